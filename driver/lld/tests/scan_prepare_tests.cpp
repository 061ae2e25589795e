// The start of a scan job against the virtual scanner: the commands that set
// the job up for the sides and streams of the settings, the gamma tables, the
// background line buffer, the readiness wait and the paper check.
#include <gtest/gtest.h>

#include <set>

#include "driver/lld/tests/scan_test_support.h"

namespace lldtest {
namespace {

using ScanPrepare = ScanTest;

// The window identifiers that SET WINDOW with a window carried, in order.
std::vector<int> WindowsSent(const fvvs::VirtualScanner& scanner) {
  std::vector<int> ids;
  for (const fvvs::LogEntry& e : scanner.commands())
    if (e.opcode == 0x24 && e.data_out.size() > 8) ids.push_back(e.data_out[8]);
  return ids;
}

// The gamma SENDs as "side:channel" (side 3 front, 5 back).
std::vector<std::string> GammaSent(const fvvs::VirtualScanner& scanner) {
  std::vector<std::string> out;
  for (const fvvs::LogEntry& e : scanner.commands())
    if (e.opcode == 0x2A) out.push_back(std::to_string(e.cdb[2]) + ":" + std::to_string(e.cdb[5]));
  return out;
}

TEST_F(ScanPrepare, TheFirstReadSetsTheSidesUpAndStartsTheScan) {
  struct Case {
    const char* name;
    const wchar_t* front;
    const wchar_t* back;
    std::vector<int> windows;
    std::vector<std::string> sizes;  // the image-size READs before SCAN
    std::vector<std::string> gamma;
  } cases[] = {
      {"front only, line art", L"Mono", nullptr, {0x00}, {"28/80/00"}, {"3:0", "5:0"}},
      {"duplex grey", L"Gray", L"Gray", {0x00, 0x80}, {"28/80/00", "28/80/80"}, {"3:4", "5:4"}},
      {"back only colour", nullptr, L"Color", {0x00, 0x80}, {"28/80/00", "28/80/80"},
       {"3:1", "3:2", "3:3", "5:1", "5:2", "5:3"}},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsEdit edit = Current();
    edit.Sides(c.front, c.back);
    Apply(edit);
    device.scanner.clear_log();
    const Block first = Read();
    EXPECT_TRUE(first.ok) << pal::to_utf8(first.meta);
    // The resources' tables with neutral tones stay the identity.
    EXPECT_NE(first.meta.find(L"<GammaApplied>0</GammaApplied>"), std::wstring::npos);

    const std::vector<std::string> commands = AllCommands(device.scanner);
    const auto scan = std::find(commands.begin(), commands.end(), "1B");
    ASSERT_NE(scan, commands.end());
    // Readiness first, the paper check just before SCAN.
    EXPECT_EQ(commands.front(), "00");
    EXPECT_EQ(*(scan - 1), "28/81/00");
    EXPECT_EQ(WindowsSent(device.scanner), c.windows);
    std::vector<std::string> sizes;
    for (auto it = commands.begin(); it != scan; ++it)
      if (it->starts_with("28/80/")) sizes.push_back(*it);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(GammaSent(device.scanner), c.gamma);
    EXPECT_EQ(lld.Status(handle), 4);

    // A Read while the job runs prepares nothing again.
    device.scanner.clear_log();
    EXPECT_TRUE(Read().ok);
    const std::vector<std::string> again = AllCommands(device.scanner);
    EXPECT_EQ(CountOf(again, "1B") + CountOf(again, "00") + CountOf(again, "28/93/00"), 0);
    EXPECT_TRUE(WindowsSent(device.scanner).empty());
    EXPECT_EQ(lld.Simple(handle, LLD_CC_CANCEL_OPERATION).Code(), kOk);
  }
}

// The back's window is the front's with the back's identifier and the back's
// own rotation byte (0x4A), which alternate sides turn the other way.
TEST_F(ScanPrepare, TheBackWindowKeepsTheBacksOwnRotation) {
  Start("state support.extended=1\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", L"Mono").Choose(L"//Rotations", L"90").Choose(L"//AlternateSides", L"On");
  Apply(edit);
  device.scanner.clear_log();
  ASSERT_TRUE(Read().ok);
  std::vector<std::pair<int, int>> rotations;  // window identifier, byte 0x4A
  for (const fvvs::LogEntry& e : device.scanner.commands())
    if (e.opcode == 0x24 && e.data_out.size() > 8 + 0x4A) rotations.emplace_back(e.data_out[8], e.data_out[8 + 0x4A]);
  EXPECT_EQ(rotations, (std::vector<std::pair<int, int>>{{0x00, 0x41}, {0x80, 0xC1}}));
}

TEST_F(ScanPrepare, WithoutTheGammaDownloadNoTableIsSent) {
  Start("state support.extended=1\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Gray", nullptr).Choose(StreamOf(kFrontSource, L"Gray") + L"//ColorCorrection", L"Linear");
  Apply(edit);
  device.scanner.clear_log();
  const Block first = Read();
  ASSERT_TRUE(first.ok) << pal::to_utf8(first.meta);
  EXPECT_TRUE(GammaSent(device.scanner).empty());
  // Without the download the scanner's tables are not known to be the
  // identity: the metadata says the tone was changed.
  EXPECT_NE(first.meta.find(L"<GammaApplied>1</GammaApplied>"), std::wstring::npos) << pal::to_utf8(first.meta);
}

TEST_F(ScanPrepare, TheBackgroundBufferHoldsOneLineOfEachSide) {
  struct Case {
    const char* name;
    const char* features;
    const wchar_t* stream;
    size_t lineBytes;
    BYTE front, back;
  } cases[] = {
      {"colour 300 dpi, white backgrounds", "0", L"Color", 7632, 255, 255},
      {"line art 300 dpi, black front", "0x80", L"Mono", 318, 0, 255},
      {"grey 300 dpi, black back", "0x40", L"Gray", 2544, 255, 0},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.Setup(std::string("state support.features=") + c.features + "\n");
    SettingsEdit edit = Current();
    edit.Sides(c.stream, nullptr);
    Apply(edit);
    ASSERT_TRUE(Read().ok);

    size_t size = 0;
    Caller::Request query;
    query.handle = handle;
    query.code = LLD_CC_GET_BACKGROUND_DATA;
    std::vector<BYTE> background(1);
    query.bufOut = background.data();
    query.bufOutSize = &size;
    EXPECT_EQ(lld.Call(query).Code(), kInvalidParameter);
    ASSERT_EQ(size, 2 * c.lineBytes);
    background.assign(size, 0x5A);
    query.bufOut = background.data();
    const Answer served = lld.Call(query);
    ASSERT_TRUE(served.ok) << pal::to_utf8(served.result);
    EXPECT_EQ(std::count(background.begin(), background.begin() + c.lineBytes, c.front), c.lineBytes);
    EXPECT_EQ(std::count(background.begin() + c.lineBytes, background.end(), c.back), c.lineBytes);
    // The metadata of the last block comes with it.
    EXPECT_NE(served.xml.find(L"<Result>"), std::wstring::npos);
    EXPECT_EQ(lld.Simple(handle, LLD_CC_CANCEL_OPERATION).Code(), kOk);
  }
}

TEST_F(ScanPrepare, AnEmptyFeederEndsTheJobBeforeScan) {
  Start("feeder empty\n");
  device.scanner.clear_log();
  const Block b = Read();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.Code(), 7);
  EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_EQ(b.size, 0u);
  const std::vector<std::string> commands = AllCommands(device.scanner);
  EXPECT_EQ(CountOf(commands, "1B"), 0);
  EXPECT_EQ(CountOf(commands, "28/81/00"), 1);
  // The session is locked again and the next Read tries a new job.
  EXPECT_EQ(lld.Status(handle), 2);
  device.scanner.clear_log();
  EXPECT_EQ(Read().Code(), 7);
  EXPECT_EQ(CountOf(AllCommands(device.scanner), "00"), 1);
}

// A refused SCAN is an empty feeder only when the scanner says so or says
// nothing; whatever else it reports comes back as its own code.
TEST_F(ScanPrepare, ARefusedScanReportsWhatTheScannerSaid) {
  struct Case {
    const char* rule;
    long code;
  } const cases[] = {
      {"0x1B check no-paper\n", 7},
      {"0x1B check 0/00/00\n", 7},
      {"0x1B check cover-open\n", 4},
      {"0x1B check jam\n", 2},
      {"0x1B check internal-error\n", 11},
      {"0x1B check lamp-failure\n", 18},
      {"0x1B disconnect\n", 0x8000},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Each rule refuses the next SCAN once; the session stays locked, so the
    // next Read starts a new job.
    device.Setup(c.rule);
    const Block b = Read();
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.Code(), c.code);
    EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
  }
}

TEST_F(ScanPrepare, TheReadinessWaitRepeatsWhileTheScannerIsNotReady) {
  Start("0x00 times=3 check not-ready\n");
  device.scanner.clear_log();
  EXPECT_TRUE(Read().ok);
  EXPECT_EQ(CountOf(AllCommands(device.scanner), "00"), 4);

  // Another sense ends the preparation with its code.
  EXPECT_EQ(lld.Simple(handle, LLD_CC_CANCEL_OPERATION).Code(), kOk);
  device.Setup("state cover=open\n");
  const Block b = Read();
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.Code(), 0);
  EXPECT_NE(b.Code(), 3);
  EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
}

TEST_F(ScanPrepare, AReadBeforeTheLockChangesNothing) {
  handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  std::vector<BYTE> buffer(64, 0xAB);
  size_t size = buffer.size();
  DWORD boundary = 12345;
  BSTR meta = nullptr;
  EXPECT_FALSE(DoRead(handle, buffer.data(), &size, &meta, &boundary));
  const std::wstring result = Take(meta);
  EXPECT_NE(result.find(L"<ErrorCode>32775</ErrorCode>"), std::wstring::npos) << pal::to_utf8(result);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(boundary, 12345u);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), 64);
  EXPECT_TRUE(device.scanner.commands().empty() || CountOf(AllCommands(device.scanner), "1B") == 0);
  EXPECT_EQ(lld.Status(handle), 1);
}

}  // namespace
}  // namespace lldtest
