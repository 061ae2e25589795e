// The scan data path against the virtual scanner: whole simplex and duplex
// jobs, the boundaries and byte counts of their blocks, and the ways a job
// ends (no further sheet, single sheet, feed errors, jams, faults of the
// driver's own).
#include <gtest/gtest.h>

#include <map>

#include "driver/lld/tests/scan_test_support.h"

namespace lldtest {
namespace {

using ScanRead = ScanTest;

// A number element of the metadata, -1 when it is missing.
long Field(const std::wstring& meta, const wchar_t* name) {
  const std::wstring open = std::wstring(L"<") + name + L">";
  const std::size_t at = meta.find(open);
  return at == std::wstring::npos ? -1 : std::stol(meta.substr(at + open.size()));
}
std::wstring TextField(const std::wstring& meta, const wchar_t* name) {
  const std::wstring open = std::wstring(L"<") + name + L">";
  const std::wstring close = std::wstring(L"</") + name + L">";
  const std::size_t at = meta.find(open);
  const std::size_t end = meta.find(close);
  return at == std::wstring::npos || end == std::wstring::npos ? std::wstring()
                                                                : meta.substr(at + open.size(), end - at - open.size());
}

// One side image of a job as the blocks brought it.
struct SideImage {
  std::wstring side;
  size_t bytes = 0;
  long imageSize = 0;  // of the metadata of its last block
  long lines = 0;      // LineOffset + NumberOfLines of its last block
  DWORD boundary = 0;  // of its last block
};

// The side images of a job, in the order they ended (blocks that failed
// carry no metadata and count for the side of the block before).
std::vector<SideImage> SideImages(const std::vector<Block>& blocks) {
  std::vector<SideImage> done;
  std::map<std::wstring, SideImage> open;
  std::wstring lastSide = L"Front";
  for (const Block& b : blocks) {
    const std::wstring side = b.ok ? TextField(b.meta, L"Side") : lastSide;
    lastSide = side;
    SideImage& image = open[side];
    image.side = side;
    image.bytes += b.size;
    if (b.ok) {
      image.imageSize = Field(b.meta, L"ImageSize");
      image.lines = Field(b.meta, L"LineOffset") + Field(b.meta, L"NumberOfLines");
    }
    image.boundary = b.boundary;
    if (b.boundary != LLD_BOUNDARY_DATA) {
      done.push_back(image);
      open.erase(side);
    }
  }
  return done;
}

TEST_F(ScanRead, ASimplexJobDeliversEverySheetAndEndsWithTheLast) {
  Start();
  const std::vector<Block> blocks = ReadJob();
  EXPECT_EQ(Boundaries(blocks), "1 3 1 3 1 6");
  for (const Block& b : blocks) EXPECT_TRUE(b.ok) << pal::to_utf8(b.meta);
  const std::vector<SideImage> images = SideImages(blocks);
  ASSERT_EQ(images.size(), 3u);
  for (const SideImage& image : images) {
    EXPECT_EQ(image.side, L"Front");
    // Line art of 2544 pixels: 318 bytes a line, 3300 lines.
    EXPECT_EQ(image.bytes, 318u * 3300u);
    EXPECT_EQ(static_cast<long>(image.bytes), image.imageSize);
    EXPECT_EQ(image.lines, 3300);
  }
  // Every block holds whole lines and fits the caller's buffer.
  for (const Block& b : blocks) {
    EXPECT_EQ(b.size % 318, 0u);
    EXPECT_LE(b.size, 0x40000u);
  }
  EXPECT_EQ(lld.Status(handle), 2);
  EXPECT_EQ(device.scanner.state().scan.sheets, 3u);

  // The feeder is empty now: the next job ends before it starts.
  const Block next = Read();
  EXPECT_EQ(next.Code(), 7);
  EXPECT_EQ(next.boundary, LLD_BOUNDARY_END_OF_JOB);
}

TEST_F(ScanRead, ADuplexJobInterleavesTheSidesOfEachSheet) {
  struct Case {
    const char* name;
    const wchar_t* stream;
    size_t bytesPerLine;
  } cases[] = {{"line art", L"Mono", 318}, {"grey", L"Gray", 2550}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!handle) Start();
    device.Setup("sheets 2\n");
    SettingsEdit edit = Current();
    edit.Sides(c.stream, c.stream);
    Apply(edit);
    const std::vector<Block> blocks = ReadJob();
    for (const Block& b : blocks) EXPECT_TRUE(b.ok) << pal::to_utf8(b.meta);
    // Both sides come in turns within a sheet.
    EXPECT_GT(std::count_if(blocks.begin(), blocks.end(),
                            [](const Block& b) { return TextField(b.meta, L"Side") == L"Back"; }),
              1);
    const std::vector<SideImage> images = SideImages(blocks);
    ASSERT_EQ(images.size(), 4u);
    for (int sheet = 0; sheet < 2; ++sheet) {
      const SideImage& first = images[2 * sheet];
      const SideImage& second = images[2 * sheet + 1];
      EXPECT_NE(first.side, second.side);
      EXPECT_EQ(first.boundary, LLD_BOUNDARY_END_OF_SIDE);
      EXPECT_EQ(second.boundary, sheet == 0 ? LLD_BOUNDARY_END_OF_PAGE : LLD_BOUNDARY_END_OF_JOB);
      for (const SideImage* image : {&first, &second}) {
        EXPECT_EQ(image->bytes, c.bytesPerLine * 3300);
        EXPECT_EQ(static_cast<long>(image->bytes), image->imageSize);
        EXPECT_EQ(image->lines, 3300);
      }
    }
  }
}

TEST_F(ScanRead, ABackOnlyJobReturnsNoFrontBlock) {
  Start("sheets 2\n");
  SettingsEdit edit = Current();
  edit.Sides(nullptr, L"Mono");
  Apply(edit);
  const std::vector<Block> blocks = ReadJob();
  EXPECT_EQ(Boundaries(blocks), "1 3 1 6");
  for (const Block& b : blocks) {
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(TextField(b.meta, L"Side"), L"Back");
  }
  for (const SideImage& image : SideImages(blocks)) EXPECT_EQ(image.bytes, 318u * 3300u);
}

TEST_F(ScanRead, BlankSidesRemovedByTheScannerAreSkipped) {
  Start("state support.extended=1\nsheet front=text\nsheet front=blank\nsheet front=text\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", nullptr).Choose(kFrontSource + L"/DiscardBlankPages", L"On");
  Apply(edit);
  const std::vector<Block> blocks = ReadJob();
  EXPECT_EQ(Boundaries(blocks), "1 3 1 6");
  EXPECT_EQ(SideImages(blocks).size(), 2u);
  EXPECT_EQ(device.scanner.state().scan.sheets, 3u);

  // A first sheet that was blank, and no other: the job ends with "paper
  // empty" rather than "no paper loaded".
  device.Setup("sheet front=blank\n");
  const Block only = Read();
  EXPECT_FALSE(only.ok);
  EXPECT_EQ(only.Code(), 69);
  EXPECT_EQ(only.boundary, LLD_BOUNDARY_END_OF_JOB);
}

TEST_F(ScanRead, AutoColourReadsEachSideFromTheWindowTheScannerChose) {
  Start("state support.extended=1\nsheet front=colour\nsheet front=text\n");
  SettingsEdit edit = Current();
  // The colour stream, and the line-art one for pages without colour.
  edit.Sides(L"Color", nullptr).Set(StreamOf(kFrontSource, L"Mono"), true).Choose(kFrontSource + L"/AutoColor", L"On");
  Apply(edit);
  device.scanner.clear_log();
  const std::vector<Block> blocks = ReadJob();
  EXPECT_EQ(Boundaries(blocks), "1 3 1 6");
  const std::vector<SideImage> images = SideImages(blocks);
  ASSERT_EQ(images.size(), 2u);
  // The colour page on the primary window, the text page on the second one.
  EXPECT_EQ(images[0].bytes, 3u * 2550u * 3300u);
  EXPECT_EQ(images[1].bytes, 318u * 3300u);
  EXPECT_EQ(Field(blocks.back().meta, L"BitsPerPixel"), 1);
  const std::vector<std::string> commands = AllCommands(device.scanner);
  // Front only with auto colour: the primary window and its alternative.
  std::vector<int> windows;
  for (const fvvs::LogEntry& e : device.scanner.commands())
    if (e.opcode == 0x24 && e.data_out.size() > 8) windows.push_back(e.data_out[8]);
  EXPECT_EQ(windows, (std::vector<int>{0x00, 0x40}));
  EXPECT_EQ(CountOf(commands, "28/80/80"), 0);
  EXPECT_GT(CountOf(commands, "28/00/40"), 0);
  EXPECT_GT(CountOf(commands, "28/96/40"), 0);
}

TEST_F(ScanRead, AutoColourOnBothSidesReadsEachSideFromItsOwnWindow) {
  Start("state support.extended=1\nsheet front=text back=colour\nsheet front=colour back=text\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Color", L"Color")
      .Set(StreamOf(kFrontSource, L"Mono"), true)
      .Set(StreamOf(kBackSource, L"Mono"), true)
      .Choose(kFrontSource + L"/AutoColor", L"On")
      .Choose(kBackSource + L"/AutoColor", L"On");
  Apply(edit);
  const std::vector<Block> blocks = ReadJob();
  for (const Block& b : blocks) EXPECT_TRUE(b.ok) << pal::to_utf8(b.meta);
  std::map<std::wstring, size_t> bytes[2];
  int sheet = 0;
  for (const Block& b : blocks) {
    bytes[sheet][TextField(b.meta, L"Side")] += b.size;
    if (b.boundary == LLD_BOUNDARY_END_OF_PAGE) ++sheet;
  }
  EXPECT_EQ(sheet, 1);
  EXPECT_EQ(bytes[0][L"Front"], 318u * 3300u);
  EXPECT_EQ(bytes[0][L"Back"], 3u * 2550u * 3300u);
  EXPECT_EQ(bytes[1][L"Front"], 3u * 2550u * 3300u);
  EXPECT_EQ(bytes[1][L"Back"], 318u * 3300u);
}

// The feed-error settings of the extended document.
const std::wstring kDoubleFeed = L"//Item[@Name=\"Sensor\"][@Type=\"DFD\"]";

TEST_F(ScanRead, ADoubleFeedWithStopEndsTheJobAfterTheSheet) {
  Start("state support.extended=1\nsheet double-feed\nsheet\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", L"Mono").Choose(kDoubleFeed + L"/IsEnabled", L"On").Choose(kDoubleFeed + L"/Action", L"Stop");
  Apply(edit);
  const std::vector<Block> blocks = ReadJob();
  ASSERT_FALSE(blocks.empty());
  // The back of the sheet is still transferred; the block that ends it
  // brings the double feed.
  const Block& last = blocks.back();
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(last.Code(), 10);
  EXPECT_EQ(last.boundary, LLD_BOUNDARY_END_OF_JOB);
  size_t bytes = 0;
  for (const Block& b : blocks) bytes += b.size;
  EXPECT_EQ(bytes, 2u * 318u * 3300u);
  EXPECT_EQ(lld.Status(handle), 2);
}

TEST_F(ScanRead, ADoubleFeedWithStopAndContinueRestartsTheScannerAtTheNextRead) {
  Start("state support.extended=1\nsheet double-feed\nsheet\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", nullptr)
      .Choose(kDoubleFeed + L"/IsEnabled", L"On")
      .Choose(kDoubleFeed + L"/Action", L"StopAndContinue");
  Apply(edit);
  const std::vector<Block> first = ReadSheet();
  // The sheet ends as usual and its metadata tells of the double feed.
  EXPECT_TRUE(first.back().ok);
  EXPECT_EQ(first.back().boundary, LLD_BOUNDARY_END_OF_PAGE);
  EXPECT_EQ(Field(first.back().meta, L"ErrorCode"), 70) << pal::to_utf8(first.back().meta);

  device.scanner.clear_log();
  const std::vector<Block> rest = ReadJob();
  EXPECT_EQ(CountOf(AllCommands(device.scanner), "1B"), 1);
  EXPECT_EQ(Boundaries(rest), "1 6");
  EXPECT_EQ(SideImages(rest).size(), 1u);
  EXPECT_EQ(Field(rest.back().meta, L"ErrorCode"), -1);
}

// A stop-and-continue feed error on the last sheet of a single-sheet job
// ends that job; the next job starts the scanner once, with its own SCAN.
TEST_F(ScanRead, AStopAndContinueThatEndsASingleSheetJobIsNotRestartedByTheNextJob) {
  Start("state support.extended=1\nsheet double-feed\nsheet\nsheet\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", nullptr)
      .Choose(L"//OperatingModes", L"Single")
      .Choose(kDoubleFeed + L"/IsEnabled", L"On")
      .Choose(kDoubleFeed + L"/Action", L"StopAndContinue");
  Apply(edit);
  const std::vector<Block> first = ReadJob();
  EXPECT_EQ(Boundaries(first), "1 6");
  EXPECT_EQ(Field(first.back().meta, L"ErrorCode"), 70) << pal::to_utf8(first.back().meta);

  device.scanner.clear_log();
  const std::vector<Block> second = ReadJob();
  EXPECT_EQ(Boundaries(second), "1 6");
  EXPECT_TRUE(second.back().ok) << pal::to_utf8(second.back().meta);
  EXPECT_EQ(CountOf(AllCommands(device.scanner), "1B"), 1);
  EXPECT_EQ(device.scanner.state().scan.sheets, 2u);
}

// A folded corner stops the scanner after the sheet once its sensor is on;
// the sheet is delivered whole with the error in its metadata and the next
// Read starts the scanner again. With the sensor off the sheet is ordinary.
TEST_F(ScanRead, ADogEarIsReportedWithItsSheetOnlyWhenItsSensorIsOn) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "sensor on" : "sensor off");
    if (!handle) Start("state support.extended=1\n");
    device.Setup("sheet dog-ear\nsheet\n");
    SettingsEdit edit = Current();
    edit.Sides(L"Mono", L"Mono").Choose(L"//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/IsEnabled", on ? L"On" : L"Off");
    Apply(edit);
    const std::vector<Block> first = ReadSheet();
    ASSERT_TRUE(first.back().ok) << pal::to_utf8(first.back().meta);
    EXPECT_EQ(first.back().boundary, LLD_BOUNDARY_END_OF_PAGE);
    EXPECT_EQ(SideImages(first).size(), 2u);
    EXPECT_EQ(Field(first.back().meta, L"ErrorCode"), on ? 72 : -1) << pal::to_utf8(first.back().meta);

    device.scanner.clear_log();
    const std::vector<Block> rest = ReadJob();
    EXPECT_EQ(rest.back().boundary, LLD_BOUNDARY_END_OF_JOB);
    EXPECT_TRUE(rest.back().ok) << pal::to_utf8(rest.back().meta);
    EXPECT_EQ(SideImages(rest).size(), 2u);
    EXPECT_EQ(Field(rest.back().meta, L"ErrorCode"), -1);
    EXPECT_EQ(CountOf(AllCommands(device.scanner), "1B"), on ? 1 : 0);
  }
}

// A cancel between two blocks of a sheet releases the scanner and ends the
// job; the next Read starts a job of its own from the sheets still waiting.
TEST_F(ScanRead, ACancelInTheMiddleOfAJobEndsItAndTheNextReadStartsAFreshOne) {
  Start("sheets 3\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Gray", L"Gray");
  Apply(edit);
  for (int i = 0; i < 2; ++i) {
    const Block b = Read(100000);
    ASSERT_TRUE(b.ok) << pal::to_utf8(b.meta);
    ASSERT_EQ(b.boundary, LLD_BOUNDARY_DATA);
  }
  device.scanner.clear_log();
  EXPECT_EQ(lld.Simple(handle, LLD_CC_CANCEL_OPERATION).Code(), kOk);
  EXPECT_EQ(CountOf(AllCommands(device.scanner), "17"), 1);
  EXPECT_EQ(lld.Status(handle), 2);
  // A second cancel has nothing to do.
  device.scanner.clear_log();
  EXPECT_EQ(lld.Simple(handle, LLD_CC_CANCEL_OPERATION).Code(), kOk);
  EXPECT_TRUE(AllCommands(device.scanner).empty());

  const std::vector<Block> next = ReadJob();
  ASSERT_FALSE(next.empty());
  ASSERT_TRUE(next.front().ok) << pal::to_utf8(next.front().meta);
  EXPECT_EQ(Field(next.front().meta, L"Page"), 1);
  EXPECT_EQ(TextField(next.front().meta, L"Side"), L"Front");
  EXPECT_EQ(Field(next.front().meta, L"ByteOffset"), 0);
  EXPECT_EQ(CountOf(AllCommands(device.scanner), "1B"), 1);
  EXPECT_EQ(next.back().boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_TRUE(next.back().ok) << pal::to_utf8(next.back().meta);
  EXPECT_EQ(SideImages(next).size(), 4u);
}

TEST_F(ScanRead, AJamEndsTheJobWithTheSheetUnfinished) {
  Start("sheet jam-at=50\nsheet\n");
  const std::vector<Block> blocks = ReadJob();
  const Block& last = blocks.back();
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(last.Code(), 2);
  EXPECT_EQ(last.boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_EQ(last.size, 0u);
  size_t bytes = 0;
  for (const Block& b : blocks) bytes += b.size;
  EXPECT_GT(bytes, 0u);
  EXPECT_LT(bytes, 318u * 3300u);
  EXPECT_EQ(lld.Status(handle), 2);
}

TEST_F(ScanRead, ASingleSheetJobEndsAfterOneSheet) {
  Start();
  SettingsEdit edit = Current();
  edit.Choose(L"//OperatingModes", L"Single");
  Apply(edit);
  const std::vector<Block> blocks = ReadJob();
  EXPECT_EQ(Boundaries(blocks), "1 6");
  EXPECT_TRUE(blocks.back().ok);
  EXPECT_EQ(device.scanner.state().scan.sheets, 1u);
  // The next job takes the next sheet.
  EXPECT_EQ(Boundaries(ReadJob()), "1 6");
  EXPECT_EQ(device.scanner.state().scan.sheets, 2u);
}

TEST_F(ScanRead, ManualFeedWithAnEmptyFeederKeepsTheJobOpen) {
  Start("sheets 1\n");
  SettingsEdit edit = Current();
  edit.Choose(L"//AutoFeed/IsEnabled", L"Off");
  Apply(edit);
  const std::vector<Block> first = ReadSheet();
  EXPECT_TRUE(first.back().ok);
  EXPECT_EQ(first.back().boundary, LLD_BOUNDARY_END_OF_PAGE);

  for (int i = 0; i < 2; ++i) {
    const Block waiting = Read();
    EXPECT_FALSE(waiting.ok);
    EXPECT_EQ(waiting.Code(), 68);
    EXPECT_EQ(waiting.boundary, LLD_BOUNDARY_END_OF_PAGE);
    EXPECT_EQ(waiting.size, 0u);
    EXPECT_EQ(lld.Status(handle), 4);
  }
  // A sheet put in by hand is the next page of the same job.
  device.scanner.with_state([](fvvs::DeviceState& s) {
    s.feeder.sheets.push_back(fvvs::text_sheet());
    s.sensors.paper = true;
  });
  device.scanner.clear_log();
  const Block next = Read();
  EXPECT_TRUE(next.ok) << pal::to_utf8(next.meta);
  EXPECT_EQ(next.boundary, LLD_BOUNDARY_DATA);
  EXPECT_EQ(Field(next.meta, L"Page"), 2);
  EXPECT_EQ(CountOf(AllCommands(device.scanner), "1B"), 0);
  EXPECT_EQ(lld.Simple(handle, LLD_CC_CANCEL_OPERATION).Code(), kOk);
}

TEST_F(ScanRead, AControlSheetForGreyEndsAColourJobAndSelectsGrey) {
  Start("state support.extended=1\nsheet control-sheet=gray\nsheet\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Color", nullptr).Choose(L"//Item[@Name=\"Sensor\"][@Type=\"ControlSheet\"]/IsEnabled", L"On");
  Apply(edit);
  const std::vector<Block> blocks = ReadJob();
  EXPECT_EQ(Boundaries(blocks), "1 6");
  EXPECT_TRUE(blocks.back().ok);
  const Answer current = lld.Simple(handle, LLD_CC_GET_SCANNER_CURRENT_STRING);
  EXPECT_NE(current.xml.find(L"ID=\"Gray1\""), std::wstring::npos);
  EXPECT_EQ(current.xml.find(L"ID=\"Color1\""), std::wstring::npos);
}

TEST_F(ScanRead, APatchCodeIsReportedWithTheImageOfItsSheet) {
  Start("state support.extended=1\nsheet patch=T\nsheet\n");
  const std::wstring patch = L"//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]";
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", nullptr).Choose(patch + L"/IsEnabled", L"On").Choose(patch + L"/Action", L"ExcludeContinue");
  Apply(edit);
  const std::vector<Block> blocks = ReadJob();
  std::vector<std::wstring> imageEnds;
  for (const Block& b : blocks)
    if (b.ok && b.boundary != LLD_BOUNDARY_DATA) imageEnds.push_back(b.meta);
  ASSERT_EQ(imageEnds.size(), 2u) << Boundaries(blocks);
  // The patch sheet is marked for dropping; the sheet after it is not.
  EXPECT_EQ(TextField(imageEnds[0], L"PatchCode"), L"T");
  EXPECT_NE(imageEnds[0].find(L"<PageWasBlank"), std::wstring::npos);
  EXPECT_EQ(imageEnds[1].find(L"<PatchCode"), std::wstring::npos);
  EXPECT_EQ(imageEnds[1].find(L"<PageWasBlank"), std::wstring::npos);
}

// --- Faults the read path meets ---------------------------------------------------------

TEST_F(ScanRead, ABufferSmallerThanOneLineEndsTheJobCleanly) {
  Start();
  SettingsEdit edit = Current();
  edit.Sides(L"Gray", nullptr);
  Apply(edit);
  device.scanner.clear_log();
  const Block b = Read(2000);  // a grey line has 2544 bytes
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.Code(), kInvalidParameter);
  EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_EQ(b.size, 0u);
  const std::vector<std::string> commands = AllCommands(device.scanner);
  EXPECT_EQ(CountOf(commands, "28/00/00"), 0);
  EXPECT_EQ(commands.back(), "17");  // the scanner is released
  EXPECT_EQ(lld.Status(handle), 2);
  // A buffer that holds lines starts a new job.
  EXPECT_TRUE(Read().ok);
}

TEST_F(ScanRead, AnImageWithoutLineSizeIsAnErrorNotADivision) {
  // The scanner reports an image of 0 pixels a line when the side begins.
  Start("0x28/0x80 skip=1 answer 00000000000010000000000000000000\n");
  const Block b = Read();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.Code(), 0x8002);
  EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(lld.Status(handle), 2);
}

TEST_F(ScanRead, AFailedSideRecordFailsTheBlockWithItsSense) {
  Start("state support.extended=1\n0x28/0x96 check internal-error\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", nullptr).Choose(kFrontSource + L"/DiscardBlankPages", L"On");
  Apply(edit);
  const Block b = Read();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_EQ(b.size, 0u);
  EXPECT_GT(b.Code(), 0);
  EXPECT_NE(b.Code(), 7);
  EXPECT_EQ(lld.Status(handle), 2);
}

// When the buffer status fails with a jam, this model's engine state decides:
// an idle engine (state 0x10) means the scanner holds nothing, so the job ends
// as an empty feeder does; any other state keeps the jam.
TEST_F(ScanRead, ABufferStatusFailureIsJudgedByTheEngineState) {
  const struct {
    const char* engine;
    long code;
  } cases[] = {
      {"0", 2},
      {"0x10", 7},
      {"0x11", 2},
      {"0x01000010", 2},  // not a plain state code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    // Each row has a sheet of its own in the feeder.
    device.Setup(std::string("sheets 1\nstate engine=") + c.engine + "\n0x34 check jam\n");
    if (!handle) Start();
    const Block b = Read();
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.Code(), c.code);
    EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
    EXPECT_EQ(lld.Status(handle), 2);
  }
}

// A scanner that keeps answering image reads short with nothing in them
// while saying data waits: the read gives up instead of asking for ever.
TEST_F(ScanRead, ReadsThatNeverBringABytesEndTheJobWithACommunicationError) {
  Start("0x28/0x00 times=* check 0/00/00 ili info=262144\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", L"Mono");
  Apply(edit);
  const Block b = Read();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.Code(), 30);
  EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_EQ(b.size, 0u);
  EXPECT_GT(CountOf(AllCommands(device.scanner), "28/00/00"), 10);  // it did try again
  EXPECT_EQ(lld.Status(handle), 2);
}

TEST_F(ScanRead, AMetadataFailureKeepsTheEngineResult) {
  // The first sheet jams before any line.
  Start("sheet jam-at=0\nsheet\n");
  Session()->SetMetadataResourceForTesting(0xFFFF);
  // The engine's own failure is reported, not the missing metadata.
  const Block jammed = Read();
  EXPECT_EQ(jammed.Code(), 2);
  EXPECT_EQ(jammed.boundary, LLD_BOUNDARY_END_OF_JOB);

  // A block the engine read well fails for the metadata, and ends the job.
  device.scanner.clear_log();
  const Block b = Read();
  EXPECT_EQ(b.Code(), 0x8002);
  EXPECT_EQ(b.boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(AllCommands(device.scanner).back(), "17");
  EXPECT_EQ(lld.Status(handle), 2);
}

// The engine can leave the first Read of a job before any block with the
// job open (here the side records report a first sheet without images, and
// the sheet-type read of the skip fails): the scanner is scanning, so the
// session counts as running and a cancel releases it.
TEST_F(ScanRead, AJobThatFailsBeforeItsFirstBlockIsStillCancelled) {
  Start(
      "state support.extended=1\n"
      "0x28/0x96 times=2 answer 800000800000\n"
      "0x28/0x92 check internal-error\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Mono", L"Mono")
      .Choose(kFrontSource + L"/DiscardBlankPages", L"On")
      .Choose(kBackSource + L"/DiscardBlankPages", L"On")
      .Choose(L"//Item[@Name=\"Sensor\"][@Type=\"ControlSheet\"]/IsEnabled", L"On");
  Apply(edit);
  const Block b = Read();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(lld.Status(handle), 4);
  device.scanner.clear_log();
  EXPECT_EQ(lld.Simple(handle, LLD_CC_CANCEL_OPERATION).Code(), kOk);
  EXPECT_EQ(CountOf(AllCommands(device.scanner), "17"), 1);
  EXPECT_EQ(lld.Status(handle), 2);
}

}  // namespace
}  // namespace lldtest
