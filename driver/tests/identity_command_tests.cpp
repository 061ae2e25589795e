// Identification, configuration and status commands against the virtual
// scanner: the records in host order, the firmware revision rule, the serial
// number text, and answers that do not fit their records.
#include <gtest/gtest.h>

#include "driver/tests/command_test_util.h"
#include "tools/virtual-scanner/commands.h"

namespace fvdrv::testing {
namespace {

// Sends identification, configuration and status commands to a virtual scanner and checks what
// reaches the caller's records, the session object and the process-wide copy of the support
// information. A test opens a rig, usually through OpenRig() with scenario text that sets the
// device's state or makes a command fail, then calls the command layer. Where the scenario is not
// enough, the test changes the device's state or replaces a command's handler between calls.
// Failures are read back from the kept sense, and outputs are often filled with marker values
// first so that an unwanted write shows.
TEST(IdentityCommands, RecordsComeBackWithTheirFieldsInHostOrder) {
  auto rig = OpenRig(0x3A21,
                     "state support.memory=1024 support.features=0xC3 support.extended=1 firmware=2.05 "
                     "engine=0x11000000 engine.value=0x01020304 board.byte2=1 max-lines=12345 paper=0 "
                     "document-size=15");
  CTessalineInterface& e = rig->engine;

  InquiryData inquiry{};
  ASSERT_TRUE(e.Inquiry(&inquiry));
  EXPECT_EQ(inquiry.byQualifierDevType, kScannerDeviceType);
  // The names are padded with spaces to a fixed width, so the length is passed and the padding is
  // part of the comparison.
  EXPECT_EQ(std::string(inquiry.byVendorID, 8), "ORADEL  ");
  EXPECT_EQ(std::string(inquiry.byProductID, 16), "Folivar 7310    ");
  EXPECT_EQ(std::string(inquiry.byProductRevLvl, 4), "1.02");

  SupportInfo support{};
  ASSERT_TRUE(e.ReadSupportInfo(&support));
  EXPECT_EQ(support.bySupportedFeatures, 0xC3);
  // The unary plus makes a plain value of the field, so EXPECT_EQ does not bind a reference to a
  // member of the record.
  EXPECT_EQ(+support.wTotalMemorySize, 1024);
  EXPECT_EQ(+support.wMinXRes, 50);
  EXPECT_EQ(+support.wMinYRes, 50);
  EXPECT_EQ(+support.wMaxXRes, 600);
  EXPECT_EQ(+support.wMaxYRes, 600);
  EXPECT_EQ(+support.wStepXRes, 1);
  EXPECT_EQ(+support.wStepYRes, 1);
  EXPECT_EQ(support.bysRGB & kSupportExtendedCapability, kSupportExtendedCapability);
  // A successful read also updates the copy shared by the process, already in host order like the
  // caller's record.
  EXPECT_EQ(HexOf(CTessalineInterface::SupportInfoCopy()), HexOf(support));

  FirmwareVersionRecord version{};
  // The marker bytes show whether the call clears the part of the record that the scanner does not
  // fill.
  std::memset(&version, 0xEE, sizeof version);
  ASSERT_TRUE(e.GetVersion(&version));
  EXPECT_EQ(std::string(version.byVersion, 4), "2.05");
  // The 7310 group answers 24 bytes; the last four are not the scanner's.
  EXPECT_EQ(HexOf(version).substr(48), "00000000");

  EngineState state{};
  ASSERT_TRUE(e.GetScannerState(&state));
  EXPECT_EQ(+state.dwState, 0x11000000u);
  EXPECT_EQ(+state.dwValue, 0x01020304u);

  BoardsVersion boards{};
  const Cdb board = GetBoardsVersionCdb();
  ASSERT_TRUE(e.DoSCSICommand(board.data(), board.length, &boards, sizeof boards, CTessalineInterface::kDataIn, true));
  EXPECT_EQ(boards.byBoards[2], 1);

  MaxScanLinesRecord lines{};
  const Cdb longest = GetMaxScanLinesCdb();
  ASSERT_TRUE(
      e.DoSCSICommand(longest.data(), longest.length, &lines, sizeof lines, CTessalineInterface::kDataIn, true));
  // A record fetched straight through DoSCSICommand stays in wire order, unlike those of the
  // methods above: 12345 arrives as 0x30, 0x39 and has to be converted here.
  EXPECT_EQ(GetBE16(lines.byMaxLines), 12345);

  BYTE paper = 0xEE, size = 0xEE;
  ASSERT_TRUE(e.ReadDocument(&paper, &size));
  EXPECT_EQ(paper, 0);
  EXPECT_EQ(size, 0x0F);
  // Only the paper sensor changes, so the second read must report new paper and the same size.
  rig->scanner.with_state([](fvvs::DeviceState& s) { s.sensors.paper = true; });
  ASSERT_TRUE(e.ReadDocument(&paper, &size));
  EXPECT_EQ(paper, 1);
  EXPECT_EQ(size, 0x0F);
}

TEST(IdentityCommands, TheDataBufferStatusTellsTheBytesReadyAndTheirSide) {
  auto rig = OpenRig(0x3A21);
  rig->scanner.set_image_source(std::make_shared<SizedImages>(65536));
  CTessalineInterface& e = rig->engine;
  SupportInfo support{};
  ASSERT_TRUE(e.ReadSupportInfo(&support));
  // Both sides get a window, so that the scan leaves one image for the front and one for the back.
  for (BYTE id : {kWindowFront, kWindowBack}) {
    SetWindowData w = GreyWindow(id);
    ASSERT_TRUE(e.SetWindow(&w));
  }
  ASSERT_TRUE(e.Scan());

  DWORD filled = 0;
  BYTE window = 0xEE;
  ASSERT_TRUE(e.GetDataBufferStatus(&filled, &window));
  EXPECT_EQ(filled, 65536u);
  EXPECT_EQ(window, kWindowFront);
  // The front image read, the back one waits.
  Bytes buffer(65536);
  bool eom = false, ili = false;
  DWORD read = 0;
  // The third argument picks the side: false reads the front here, true reads the back further
  // down.
  ASSERT_TRUE(e.ReadImageData(65536, buffer.data(), false, eom, read, ili, 0, false));
  ASSERT_TRUE(e.GetDataBufferStatus(&filled, &window));
  EXPECT_EQ(filled, 65536u);
  EXPECT_EQ(window, kWindowBack);

  // Nothing left: the query fails and the outputs keep their values.
  ASSERT_TRUE(e.ReadImageData(65536, buffer.data(), true, eom, read, ili, 0, false));
  // Neither value could come from the earlier answers, so a write by the failing call would be
  // noticed.
  filled = 7;
  window = 9;
  EXPECT_FALSE(e.GetDataBufferStatus(&filled, &window));
  EXPECT_EQ(e.SenseToError(&e.KeptSense()), 7u);
  EXPECT_EQ(filled, 7u);
  EXPECT_EQ(window, 9);
}

TEST(IdentityCommands, TheFirstRevisionDecidesWhetherTheFirmwareIsNewEnough) {
  // The revision needed depends on the product: 1.10 is enough for 0x3A22 but not for 0x3A15,
  // which passes at 1.11. For 0x3A08 even 9.99 fails.
  const struct {
    std::uint16_t pid;
    const char* revision;
    bool newEnough;
  } cases[] = {
      {0x3A21, "1.03", true},  {0x3A21, "1.02", false}, {0x3A22, "1.10", true}, {0x3A22, "0.99", false},
      {0x3A15, "1.10", false}, {0x3A15, "1.11", true},  {0x3A16, "2.00", true}, {0x3A08, "9.99", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.revision) + " on " + std::to_string(c.pid));
    auto rig = OpenRig(c.pid, std::string("state revision=") + c.revision);
    // The check works from the revision that Inquiry() stores in the object, so it stays false
    // until an INQUIRY has succeeded.
    EXPECT_FALSE(rig->engine.IsFirmwareNewEnough()) << "before any INQUIRY";
    InquiryData inquiry{};
    ASSERT_TRUE(rig->engine.Inquiry(&inquiry));
    EXPECT_EQ(rig->engine.FirmwareRevision(), c.revision);
    EXPECT_EQ(rig->engine.IsFirmwareNewEnough(), c.newEnough);
  }

  // A later INQUIRY does not change the object's revision.
  auto rig = OpenRig(0x3A21);
  InquiryData inquiry{};
  ASSERT_TRUE(rig->engine.Inquiry(&inquiry));
  // 1.03 would pass on this product, as the table shows. The caller's record gets the new text
  // while the object goes on answering from 1.02.
  rig->scanner.with_state([](fvvs::DeviceState& s) { s.config.revision = "1.03"; });
  ASSERT_TRUE(rig->engine.Inquiry(&inquiry));
  EXPECT_EQ(std::string(inquiry.byProductRevLvl, 4), "1.03");
  EXPECT_EQ(rig->engine.FirmwareRevision(), "1.02");
  EXPECT_FALSE(rig->engine.IsFirmwareNewEnough());
}

TEST(IdentityCommands, TheSerialNumberEndsAtItsFirstZeroByte) {
  for (const char* serial : {"ABCDEFGHIJ123456", "AB"}) {
    SCOPED_TRACE(serial);
    // Static, so the count goes on over the loop's passes: the first scanner is instance 100, the
    // second 101.
    static unsigned instance = 100;
    ScannerRig rig(Config(0x3A21, instance++, serial));
    ASSERT_NO_FATAL_FAILURE(rig.Open());
    std::wstring text = L"before";
    ASSERT_TRUE(rig.engine.GetSN(text));
    EXPECT_EQ(text, pal::from_utf8(serial));
  }
  // The check condition applies to operation code 0xE0 with data type 0x92; a failed read must
  // leave the caller's text alone.
  auto rig = OpenRig(0x3A21, "0xE0/0x92 check jam");
  std::wstring text = L"before";
  EXPECT_FALSE(rig->engine.GetSN(text));
  EXPECT_EQ(text, L"before");
}

TEST(IdentityCommands, AFailedSupportReadLeavesTheProcessCopy) {
  // skip=1 lets the first read through to fill the shared copy with 2048, and the second one
  // fails.
  auto rig = OpenRig(0x3A21, "state support.memory=2048\n0x28/0x93 skip=1 check internal-error");
  SupportInfo support{};
  ASSERT_TRUE(rig->engine.ReadSupportInfo(&support));
  SupportInfo again{};
  EXPECT_FALSE(rig->engine.ReadSupportInfo(&again));
  EXPECT_EQ(+CTessalineInterface::SupportInfoCopy().wTotalMemorySize, 2048);
}

// An answer shorter than its record, with a good status, fails as a lost
// connection would; the caller's record holds nothing past the data.
TEST(IdentityCommands, AnswersShorterThanTheirRecordsAreCommunicationErrors) {
  using Op = std::function<bool(CTessalineInterface&)>;
  const struct {
    const char* name;
    std::uint16_t pid;
    std::uint8_t opcode;
    int type;  // -1: the operation code has no data types
    // Fewer bytes than the method needs on that product. The firmware version shows the
    // difference: 24 bytes are a full answer for 0x3A21 but too short for 0x3A16.
    std::size_t sent;
    Op op;
  } cases[] = {
      {"INQUIRY", 0x3A21, fvvs::kInquiry, -1, 36,
       [](auto& e) {
         InquiryData d{};
         return e.Inquiry(&d);
       }},
      {"support information", 0x3A21, fvvs::kRead, 0x93, 20,
       [](auto& e) {
         SupportInfo s{};
         return e.ReadSupportInfo(&s);
       }},
      {"firmware version, 7310 group", 0x3A21, fvvs::kVendorRead, 0x83, 20,
       [](auto& e) {
         FirmwareVersionRecord r{};
         return e.GetVersion(&r);
       }},
      {"firmware version, others", 0x3A16, fvvs::kVendorRead, 0x83, 24,
       [](auto& e) {
         FirmwareVersionRecord r{};
         return e.GetVersion(&r);
       }},
      {"engine state", 0x3A21, fvvs::kVendorRead, 0x01, 8,
       [](auto& e) {
         EngineState s{};
         return e.GetScannerState(&s);
       }},
      {"data buffer status", 0x3A21, fvvs::kGetDataBufferStatus, -1, 11,
       [](auto& e) {
         DWORD n = 0;
         BYTE w = 0;
         return e.GetDataBufferStatus(&n, &w);
       }},
      {"document counter", 0x3A21, fvvs::kVendorRead, 0x86, 4,
       [](auto& e) {
         DocumentCounter c{};
         return e.GetCounter(&c);
       }},
      {"feed-error state", 0x3A21, fvvs::kVendorRead, 0xAE, 2,
       [](auto& e) {
         FeedErrorState s{};
         return e.GetKeyEventAE(&s);
       }},
      {"timers", 0x3A21, fvvs::kVendorRead, 0x9E, 2,
       [](auto& e) {
         WORD s, p;
         return e.GetSleepTime(s, p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = OpenRig(c.pid);
    const std::size_t sent = c.sent;
    // The status is good and no sense is raised, so the length alone makes the method fail.
    const fvvs::CommandEntry shorter{fvvs::DataPhase::In, [sent](const fvvs::CommandContext&, fvvs::DeviceState&) {
                                       return fvvs::Reply::good(Bytes(sent, 0x5A));
                                     }};
    // Several rows share an operation code and differ in the data type; naming the type replaces
    // the handler for that type only.
    if (c.type < 0)
      rig->scanner.set_command(c.opcode, shorter);
    else
      rig->scanner.set_command(c.opcode, static_cast<std::uint8_t>(c.type), shorter);
    EXPECT_FALSE(c.op(rig->engine));
    EXPECT_EQ(rig->engine.SenseToError(&rig->engine.KeptSense()), LLD_ERR_CANNOT_CONNECT);
    // The length received is still available after the failure, which tells a short answer from
    // one that never came.
    EXPECT_EQ(rig->engine.LastDataLength(), sent);
  }

  // The bytes behind a short answer are zero, not the status block that
  // followed the data.
  auto rig = OpenRig(0x3A21);
  rig->scanner.set_command(fvvs::kVendorRead, 0x86,
                           {fvvs::DataPhase::In, [](const fvvs::CommandContext&, fvvs::DeviceState&) {
                              return fvvs::Reply::good(Bytes(4, 0x5A));
                            }});
  // With 14 bytes asked and 4 sent, the last ten must be zero: neither the 0xEE filled in here nor
  // bytes of the status block.
  Bytes record(14, 0xEE);
  const Cdb cdb = Cdb10(kOpVendorRead, 0, 0x86, 0, 0, 14);
  // The raw command succeeds on the same 4-byte answer that makes GetCounter() fail above. The
  // length check belongs to the methods, so a direct caller has to compare LastDataLength()
  // itself.
  ASSERT_TRUE(rig->engine.DoSCSICommand(cdb.data(), cdb.length, record.data(), 14, CTessalineInterface::kDataIn, true));
  EXPECT_EQ(fvvs::hex(record), "5a5a5a5a00000000000000000000");
}

}  // namespace
}  // namespace fvdrv::testing
