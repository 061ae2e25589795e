// Firmware download through Control against the virtual scanner: an image
// handed in with its Firmware document, the library's own image, the checks
// that come before anything is sent, and failures on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/lld/tests/inproc_fixture.h"

namespace lldtest {
namespace {

// Sends the two firmware write requests to a virtual scanner and judges them by the answer code,
// by the commands the scanner logged and by the image and commit count it holds afterwards. The
// log is emptied once the session is ready, so what it shows later comes from the request under
// test. CommandsOf and WriteBuffers narrow that log down, and ChunkOffset reads back where a chunk
// was aimed. A write with a supplied image needs an open and locked session; the write of the
// library's own image needs just an open one.
constexpr long kImageRefused = 15;
constexpr long kInternalError = 11;  // 4/08/82
// The image goes out in pieces of this size: 216 * 8192 = 1769472 bytes, so the last piece is a
// full one too.
constexpr std::size_t kChunk = 8192;

std::wstring FirmwareDocument(const std::wstring& size, const std::wstring& offset) {
  return L"<Firmware><Master Size=\"" + size + L"\" Offset=\"" + offset + L"\"/></Firmware>";
}

// An image of the model's size whose bytes tell their position.
std::vector<BYTE> TestImage() {
  std::vector<BYTE> image(kFirmwareImageSize);
  // i >> 13 is the number of the 8192-byte chunk. Without it the pattern would repeat every 256
  // bytes and all chunks would be equal, so a swapped or repeated chunk would go unnoticed. Byte 0
  // is 0, while byte 8192, the first of chunk 1, is 0 ^ 1 = 1.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>((i * 7) ^ (i >> 13));
  return image;
}

// Drops log entries of other kinds, so that an index into the result counts commands in the order
// they were sent.
std::vector<fvvs::LogEntry> CommandsOf(const VirtualDevice& device) {
  std::vector<fvvs::LogEntry> out;
  for (const fvvs::LogEntry& e : device.scanner.commands())
    if (e.kind == fvvs::LogEntry::Kind::Command) out.push_back(e);
  return out;
}

// Keeps the WRITE BUFFER commands in sending order, the closing empty one included; a complete
// download therefore gives 217 entries, not 216.
std::vector<fvvs::LogEntry> WriteBuffers(const VirtualDevice& device) {
  std::vector<fvvs::LogEntry> out;
  for (const fvvs::LogEntry& e : CommandsOf(device))
    if (e.opcode == 0x3B) out.push_back(e);
  return out;
}

// The offset is big-endian in bytes 2 to 5 of the command: 00 00 20 00 is 0x2000 = 8192, the
// second chunk. The bytes are widened to 32 unsigned bits first, because shifting a promoted int
// by 24 could reach its sign bit.
std::uint32_t ChunkOffset(const fvvs::LogEntry& e) {
  return (std::uint32_t{e.cdb[2]} << 24) | (std::uint32_t{e.cdb[3]} << 16) | (std::uint32_t{e.cdb[4]} << 8) | e.cdb[5];
}

class FirmwareTest : public ScannerTest {
 protected:
  // The request holds bare pointers into doc and buffer, so both must live until Call returns.
  // Where the image lies is told by the document alone; bufInSize is the whole buffer, padding
  // included.
  Answer WriteFirmware(void* handle, const std::wstring& doc, std::vector<BYTE>& buffer) {
    Caller::Request r;
    r.handle = handle;
    r.code = LLD_CC_WRITE_FIRMWARE;
    r.xmlIn = doc.c_str();
    r.bufIn = buffer.data();
    r.bufInSize = buffer.size();
    return lld.Call(r);
  }
  // An open, locked session with the scanner's log emptied.
  void* Locked() {
    void* handle = Open(device.path);
    // EXPECT is used here because a fatal ASSERT can't be used in a function that returns a value.
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(lld.Lock(handle, 0).Code(), kOk);
    // Clearing comes last, so that the commands of the open and the lock don't count in the tests'
    // command lists.
    device.scanner.clear_log();
    return handle;
  }
};

using FirmwareWrite = FirmwareTest;

TEST_F(FirmwareWrite, ImageGoesOutIn216ChunksAndTheEmptyChunkCommitsIt) {
  void* handle = Locked();
  const std::vector<BYTE> image = TestImage();
  // The image lies at offset 64 with other bytes before and after it.
  std::vector<BYTE> buffer(64 + image.size() + 10, 0xEE);
  std::copy(image.begin(), image.end(), buffer.begin() + 64);

  const Answer a = WriteFirmware(handle, FirmwareDocument(L"1769472", L"64"), buffer);
  ASSERT_EQ(a.Code(), kOk) << a.result;

  // The scanner is brought to a known state first.
  const std::vector<fvvs::LogEntry> commands = CommandsOf(device);
  const std::vector<std::uint8_t> before = {0x00, 0x12, 0x28, 0x00, 0x00, 0x24};
  // Stops the test here if too few commands were logged, since the fixed indexes below would run
  // past the end.
  ASSERT_GT(commands.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(commands[i].opcode, before[i]) << i;
  EXPECT_EQ(commands[1].transfer_length, 96u);
  EXPECT_EQ(commands[2].transfer_length, 32u);
  EXPECT_EQ(commands[5].transfer_length, 0u);

  // 216 data chunks and the empty one make 217. The last data chunk starts at 215 * 8192 = 1761280
  // and ends exactly at 1769472.
  const std::vector<fvvs::LogEntry> chunks = WriteBuffers(device);
  ASSERT_EQ(chunks.size(), 217u);
  for (std::size_t i = 0; i < 216; ++i) {
    EXPECT_EQ(ChunkOffset(chunks[i]), i * kChunk) << i;
    EXPECT_EQ(chunks[i].data_out_length, kChunk) << i;
  }
  EXPECT_EQ(ChunkOffset(chunks[216]), 0u);
  EXPECT_EQ(chunks[216].transfer_length, 0u);

  const fvvs::FirmwareBuffer firmware = device.scanner.state().firmware;
  EXPECT_EQ(firmware.commits, 1u);
  // Comparing the whole image also proves that offset 64 was honoured: a start that is one byte
  // off would bring in a 0xEE from the padding.
  EXPECT_TRUE(firmware.installed == fvvs::Bytes(image.begin(), image.end()));
  // The session goes on as before.
  EXPECT_EQ(lld.Status(handle), 2);
}

TEST_F(FirmwareWrite, DocumentsThatDoNotDescribeTheImageAreRefusedBeforeTheScannerIsTouched) {
  void* handle = Locked();
  // The 100 spare bytes set the limits for the cases below: offset 100 would still fit, offset 101
  // ends one byte behind the buffer.
  std::vector<BYTE> buffer(kFirmwareImageSize + 100);
  const std::wstring whole = std::to_wstring(kFirmwareImageSize);
  struct Case {
    std::wstring doc;
    long code;
  };
  // The expected codes show the order of the checks: the values must parse, then the range must
  // fit, then the size must be the model's. Size 33 gets as far as the range check, while 32 is
  // refused as a value. The offset 9223372036854775807 is the largest signed 64-bit number, so
  // adding the size to it must not wrap round and seem to fit.
  const Case cases[] = {
      {FirmwareDocument(L"32", L"0"), kInvalidXmlValue},
      {FirmwareDocument(L"-5", L"0"), kInvalidXmlValue},
      {FirmwareDocument(L"0x1B0000", L"0"), kInvalidXmlValue},
      {FirmwareDocument(L"1769472 ", L"0"), kInvalidXmlValue},
      {FirmwareDocument(L"", L"0"), kInvalidXmlValue},
      {FirmwareDocument(whole, L"-1"), kInvalidXmlValue},
      {FirmwareDocument(whole, L"ten"), kInvalidXmlValue},
      {FirmwareDocument(whole, L"99999999999999999999"), kInvalidXmlValue},
      {L"<Firmware><Master Size=\"1769472\"/></Firmware>", kInvalidXmlValue},
      {L"<Firmware><Master Offset=\"0\"/></Firmware>", kInvalidXmlValue},
      {L"<Image><Master Size=\"1769472\" Offset=\"0\"/></Image>", kInvalidXmlValue},
      {L"<Firmware><Master", kInvalidXmlValue},
      // The image must lie inside the buffer.
      {FirmwareDocument(whole, L"101"), kInvalidParameter},
      {FirmwareDocument(std::to_wstring(kFirmwareImageSize + 101), L"0"), kInvalidParameter},
      {FirmwareDocument(L"33", L"9223372036854775807"), kInvalidParameter},
      {FirmwareDocument(L"9223372036854775807", L"100"), kInvalidParameter},
      // Inside the buffer, but not of the model's size.
      {FirmwareDocument(L"1000", L"0"), kImageRefused},
      {FirmwareDocument(std::to_wstring(kFirmwareImageSize + 1), L"0"), kImageRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pal::to_utf8(c.doc));
    EXPECT_EQ(WriteFirmware(handle, c.doc, buffer).Code(), c.code);
  }
  // The log isn't cleared between the cases, so this one look covers them all.
  EXPECT_TRUE(device.scanner.commands().empty());

  ASSERT_EQ(lld.Simple(handle, LLD_CC_UNLOCK_SCANNER).Code(), kOk);
  // The document and buffer are valid this time, which leaves the missing lock as the reason for
  // the refusal.
  EXPECT_EQ(WriteFirmware(handle, FirmwareDocument(whole, L"0"), buffer).Code(), kWrongSequence);
  EXPECT_TRUE(WriteBuffers(device).empty());
}

TEST_F(FirmwareWrite, FailuresOnTheWayAreReported) {
  struct Case {
    const char* scenario;
    long code;
    std::size_t writeBuffers;  // WRITE BUFFER commands sent
  };
  // The failing command itself counts: with "fail-chunk 5" five are logged, and with skip=216 the
  // data chunks pass and the 217th command, the commit, fails.
  const Case cases[] = {
      {"fail-chunk 5\n", kInternalError, 5},      // the fifth chunk fails; nothing follows it
      {"fail-chunk 216\n", kInternalError, 216},  // the last one
      {"0x3B skip=216 check internal-error\n", kInternalError, 217},  // the commit
      {"0x24 check internal-error\n", kInternalError, 0},             // the SET WINDOW before
      {"0x12 check internal-error\n", kInternalError, 0},             // the INQUIRY before
      {"0x00 skip=1 check internal-error\n", kInternalError, 0},      // the second TEST UNIT READY
      {"0x00 check not-ready\n", kOk, 217},  // the first TEST UNIT READY may fail
  };
  const std::vector<BYTE> image = TestImage();
  std::vector<BYTE> buffer(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    void* handle = Locked();
    // The same scanner serves all the cases, so the commit count is compared with its value before
    // the request, not with zero.
    const unsigned commits = device.scanner.state().firmware.commits;
    // The fault is set after Locked(), so that it can't hit the commands of the open or the lock.
    device.Setup(c.scenario);
    const Answer a = WriteFirmware(handle, FirmwareDocument(std::to_wstring(image.size()), L"0"), buffer);
    EXPECT_EQ(a.Code(), c.code) << a.result;
    EXPECT_EQ(WriteBuffers(device).size(), c.writeBuffers);
    EXPECT_EQ(device.scanner.state().firmware.commits, commits + (c.code == kOk ? 1u : 0u));
    device.Setup("");
    EXPECT_EQ(lld.Simple(handle, LLD_CC_CLOSE_SCANNER).Code(), kOk);
  }
}

using FirmwareDefault = FirmwareTest;

TEST_F(FirmwareDefault, WritesTheLibraryImageOnlyWhenTheScannerMayAndNeedsIt) {
  struct Case {
    const char* state;
    long code;
    const char* installed;  // the start of the image the scanner takes, or nothing sent
  };
  // board.byte2 decides which library image the version is compared with: 1.02 for 0 and 2.00 for
  // 1. That is why firmware 1.02 is current in the first case but is replaced in the last.
  const Case cases[] = {
      {"state firmware=1.02 board.byte2=0\n", kOk, nullptr},   // already the library's 1.02
      {"state firmware=2.00 board.byte2=1\n", kOk, nullptr},   // already the library's 2.00
      {"state firmware=T.23 board.byte2=0\n", kNotImplemented, nullptr},  // may not be replaced
      {"state firmware=1.01 board.byte2=0\n", kOk, "FV7310 synthetic test image 132, chunk 000"},
      {"state firmware=1.02 board.byte2=1\n", kOk, "FV7310 synthetic test image 133, chunk 000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    device.Setup(c.state);
    void* handle = Open(device.path);
    ASSERT_NE(handle, nullptr);
    // With the open's commands gone, an empty log further down means that the request decided
    // without asking the scanner anything.
    device.scanner.clear_log();
    const unsigned commits = device.scanner.state().firmware.commits;
    // No lock is needed.
    const Answer a = lld.Simple(handle, LLD_CC_WRITE_DEFAULT_FIRMWARE);
    EXPECT_EQ(a.Code(), c.code) << a.result;
    const fvvs::FirmwareBuffer firmware = device.scanner.state().firmware;
    if (c.installed) {
      EXPECT_EQ(WriteBuffers(device).size(), 217u);
      EXPECT_EQ(firmware.commits, commits + 1);
      const std::string start(c.installed);
      // Guards the iterator arithmetic below. The text at the start is enough to tell which of the
      // two images was sent.
      ASSERT_GE(firmware.installed.size(), start.size());
      EXPECT_EQ(std::string(firmware.installed.begin(), firmware.installed.begin() + start.size()), start);
    } else {
      EXPECT_TRUE(device.scanner.commands().empty());
    }
    EXPECT_EQ(lld.Simple(handle, LLD_CC_CLOSE_SCANNER).Code(), kOk);
  }
}

}  // namespace
}  // namespace lldtest
