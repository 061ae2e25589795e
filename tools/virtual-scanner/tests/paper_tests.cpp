// The paper path: scans as the driver runs them, command by command, with
// the answers, block sizes and records the scanner gives.
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstring>

#include "tools/virtual-scanner/pages.h"
#include "tools/virtual-scanner/tests/helpers.h"
#include "tools/virtual-scanner/tests/scan_helpers.h"

namespace fvvs::testing {
namespace {

// Letter paper at 100 dpi: 850 x 1100 pixels.
constexpr std::uint32_t kLetterWidth = 10200, kLetterLength = 13200;

// Width and length count 1200 to the inch, so the pixels follow from the resolution: 10200 * 100 /
// 1200 = 850 and 13200 * 100 / 1200 = 1100. Continuous feeding is on, so one SCAN works through
// the whole batch unless a test changes that.
TestWindow letter(std::uint8_t id, std::uint8_t composition, std::uint8_t bits, std::uint16_t dpi = 100) {
  TestWindow w;
  w.id = id;
  w.composition = composition;
  w.bits = bits;
  w.dpi = dpi;
  w.width = kLetterWidth;
  w.length = kLetterLength;
  w.continuous = true;
  return w;
}

TEST(PaperPath, DataFollowsTheWindowAtEveryDepthAndResolutionSimplexAndDuplex) {
  // The expected values are written out by hand rather than computed, so they check the scanner's
  // rounding as well. A line of one-bit pixels is cut down to whole bytes: 850 pixels at 100 dpi
  // become 848, which is 106 bytes, and 1275 at 150 dpi become 1272, which is 159.
  struct Case {
    const char* name;
    std::uint8_t composition, bits;
    std::uint16_t dpi;
    std::uint32_t pixels, lines, bytes_per_line;
  };
  const Case cases[] = {
      {"colour 100 dpi", 5, 24, 100, 850, 1100, 2550},  {"colour 150 dpi", 5, 24, 150, 1275, 1650, 3825},
      {"grey 100 dpi", 2, 8, 100, 850, 1100, 850},      {"grey 200 dpi", 2, 8, 200, 1700, 2200, 1700},
      {"line art 100 dpi", 0, 1, 100, 848, 1100, 106},  {"line art 150 dpi", 0, 1, 150, 1272, 1650, 159},
      {"dithered 200 dpi", 1, 1, 200, 1696, 2200, 212},
  };
  for (const Case& c : cases) {
    for (bool duplex : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (duplex ? ", duplex" : ", simplex"));
      Engine e;
      // This replaces the three-sheet batch that an engine holds by default, so exactly one sheet
      // is expected below.
      e.use("sheets 1");
      set_window(e, letter(0x00, c.composition, c.bits, c.dpi));
      if (duplex) set_window(e, letter(0x80, c.composition, c.bits, c.dpi));
      // The size is asked for before SCAN, so it has to follow from the window alone. The same
      // pair is compared again with the size read along with each image.
      EXPECT_EQ(image_size(e, 0x00), (std::pair{c.pixels, c.lines}));
      ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
      const Job job = read_job(e, 0x40000);
      // The checks below index into the sheets and sides, so a wrong count must end the test here
      // and not merely be noted.
      ASSERT_EQ(job.sheets.size(), 1u);
      const auto& sides = job.sheets[0].images;
      ASSERT_EQ(sides.size(), duplex ? 2u : 1u);
      for (const auto& [id, image] : sides) {
        EXPECT_EQ(image.bytes.size(), std::size_t{c.lines} * c.bytes_per_line) << int(id);
        EXPECT_EQ(image.size, (std::pair{c.pixels, c.lines}));
      }
      EXPECT_EQ(job.end, senses::kNoPaper);
    }
  }
}

// All steps run on one engine in table order, and each answer depends on the commands before it: a
// window's size can be read once that window is set, and SCAN comes last, when tables, windows and
// patch record are in place.
TEST(PaperPath, AJobPreparedInTheDriversOrderIsAnsweredCommandByCommand) {
  Engine e;
  e.use("sheet front=colour back=text patch=2\nsheets 1");
  TestWindow front = letter(0x00, 2, 8, 200);
  front.continuous = true;
  // The copy is taken after the front is complete, so the two windows differ in nothing but their
  // id.
  TestWindow back = front;
  back.id = 0x80;
  // Builds the data SET WINDOW sends: a header whose bytes 6 and 7 hold the length of one window
  // block, then the block itself. Each call carries one window, so front and back go out as two
  // commands of 0x4A = 74 bytes.
  auto window_data = [](const TestWindow& w) {
    Bytes data(kWindowHeaderSize, 0);
    put_be16(&data[6], kWindowSize);
    return join(data, window_block(w, false));
  };
  // Ten header bytes, left at zero, and 256 entries make 266 bytes, the 0x010A announced in the
  // table commands. Entry i holds i, so the table leaves grey values as they are.
  Bytes table(266, 0);
  for (int i = 0; i < 256; ++i) table[10 + i] = static_cast<std::uint8_t>(i);
  // 13 bytes written out and 73 zeros make 86, the 0x56 in the command's length field. The two
  // must change together.
  const Bytes patch = join(from_hex("0000 0000 0000 0640 0840 80 80 00"), Bytes(73, 0));
  struct Step {
    const char* cdb;
    Bytes out;
    std::uint32_t in;
    const char* answer;  // hex of the data read
  };
  const Step steps[] = {
      {"00 00 00 00 00 00", {}, 0, ""},                                   // ready?
      {"24 00 00 00 00 00 00 00 00 00", {}, 0, ""},                       // no windows
      {"28 00 93 00 00 00 00 00 20 00", {}, 32, "00000200003200320258025800010001"
                                                "0000000000000000000000000000000000"},
      {"2A 00 03 00 00 04 00 01 0A 00", table, 0, ""},                    // front grey table
      {"2A 00 05 00 00 04 00 01 0A 00", table, 0, ""},                    // back grey table
      {"24 00 00 00 00 00 00 00 4A 00", window_data(front), 0, ""},
      {"28 00 80 00 00 00 00 00 10 00", {}, 16, "000006a40000089800000000000000000000"},
      {"24 00 00 00 00 00 00 00 4A 00", window_data(back), 0, ""},
      {"28 00 80 00 00 80 00 00 10 00", {}, 16, "000006a40000089800000000000000000000"},
      {"E6 00 00 00 00 00 00 00 56 00", patch, 0, ""},
      {"28 00 81 00 00 00 00 00 06 00", {}, 6, "200000000000"},           // paper
      {"1B 00 00 00 00 00", {}, 0, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.cdb);
    const Sent s = e.run(step.cdb, step.in, step.out);
    EXPECT_EQ(s.status, 0);
    // Passing the expected text through from_hex and hex gives both sides the same spelling. It is
    // then cut to the bytes asked for, since a table entry may be written longer: for in = 16 the
    // first 32 digits count. With in = 0 both sides are empty.
    EXPECT_EQ(hex(s.data), hex(from_hex(step.answer)).substr(0, 2 * step.in));
  }
  // Blocks of at most 0x40000 bytes in whole lines, as the driver reads them.
  const Job job = read_job(e, 0x40000 / 1700 * 1700);
  // The first line of the setup puts in one sheet and "sheets 1" adds another behind it, so the
  // directives add up.
  ASSERT_EQ(job.sheets.size(), 2u);
  for (const SheetRead& sheet : job.sheets) {
    ASSERT_EQ(sheet.images.size(), 2u);
    for (const auto& [id, image] : sheet.images) {
      // Grey takes one byte a pixel, so a full side is 1700 * 2200 = 3740000 bytes, put together
      // from many blocks.
      EXPECT_EQ(image.bytes.size(), 1700u * 2200) << int(id);
      EXPECT_EQ(image.size, (std::pair{1700u, 2200u}));
    }
  }
  EXPECT_EQ(job.end, senses::kNoPaper);
  EXPECT_EQ(hex(e.run("28 00 90 00 00 00 00 00 06 00", 6).data), "000000000000");  // the last sheet carried none
}

// Each step asks which window has data, then reads from it. The order of the table is the order in
// which the scanner must offer the bands, so a step cannot be moved or left out without upsetting
// those after it.
TEST(PaperPath, TheDuplexBuffersFillByTurnsAndTheReadsInterleave) {
  Engine e;
  // The band limit is in bytes: 2000 bytes are 20 lines of 100 grey pixels, so a side of 5000
  // bytes comes as 2000, 2000 and 1000.
  e.use("state band=2000\nsheets 1");
  set_duplex(e, small(0x00, 2, 8));  // 100 x 50 grey: 5000 bytes a side, bands of 20 lines
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  struct Step {
    const char* what;
    std::uint8_t window;  // the buffer status names it, then a read of 4096 bytes from it
    std::uint32_t buffered;
    std::uint32_t read;
    bool eom;
  };
  const Step steps[] = {
      {"front band 1", 0x00, 2000, 2000, false}, {"back band 1", 0x80, 2000, 2000, false},
      {"front band 2", 0x00, 2000, 2000, false}, {"back band 2", 0x80, 2000, 2000, false},
      {"front band 3", 0x00, 1000, 1000, true},  {"back band 3", 0x80, 1000, 1000, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(buffer_status(e), (std::pair{step.window, step.buffered}));
    // The read asks for more than a band holds, so each one comes up short. The sense data then
    // tells by how much: 4096 - 2000 = 2096 for a full band and 4096 - 1000 = 3096 for the last.
    // EOM is set with the last band alone.
    const Read r = read(e, step.window, 4096);
    EXPECT_EQ(r.data.size(), step.read);
    ASSERT_TRUE(r.sense);
    EXPECT_TRUE(r.sense->ili);
    EXPECT_EQ(r.sense->eom, step.eom);
    EXPECT_EQ(r.sense->information, 4096 - step.read);
    // Skipped after the front's last band, since that side has ended and is no longer waiting for
    // data. The extra read must not disturb the turns: the next step still expects the back's
    // band.
    if (step.window == 0x00 && !step.eom) {
      // The front's buffer is empty while the back's band waits: nothing more of the front yet.
      const Read none = read(e, 0x00, 4096);
      // An empty answer without EOM means "not yet": ILI is set and the whole 4096 bytes are
      // reported as not delivered.
      EXPECT_TRUE(none.data.empty());
      ASSERT_TRUE(none.sense);
      EXPECT_TRUE(none.sense->ili && !none.sense->eom);
      EXPECT_EQ(none.sense->information, 4096u);
    }
  }
  // Both sides of the one sheet have ended, so the buffer status is refused instead of reporting
  // zero bytes.
  EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), senses::kNoPaper);
}

TEST(PaperPath, ContinuousFeedingTakesEverySheetAndSingleSheetOnePerScan) {
  for (bool continuous : {true, false}) {
    SCOPED_TRACE(continuous ? "continuous" : "single sheet");
    Engine e;
    e.use("sheets 3");
    TestWindow w = small(0x00, 2, 8);
    w.continuous = continuous;
    set_window(e, w);
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    const Job job = read_job(e, 0x10000);
    EXPECT_EQ(job.sheets.size(), continuous ? 3u : 1u);
    // Both modes end with the same sense, although single-sheet feeding leaves two sheets in the
    // feeder. It marks the end of this scan's sheets; the paper status read below tells whether
    // the feeder is empty, with 0x20 in its first byte while paper is left.
    EXPECT_EQ(job.end, senses::kNoPaper);
    EXPECT_EQ(e.state().counters.documents, continuous ? 3u : 1u);
    EXPECT_EQ(hex(e.run("28 00 81 00 00 00 00 00 06 00", 6).data).substr(0, 2), continuous ? "00" : "20");
    if (!continuous) {
      // The next SCAN takes the next sheet.
      ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
      EXPECT_EQ(read_job(e, 0x10000).sheets.size(), 1u);
      // The counter runs on across scans: one sheet from each of the two.
      EXPECT_EQ(e.state().counters.documents, 2u);
    }
  }
}

// No batch is set up here, so the test sees what a new engine holds. Changing that default breaks
// this test, while those that call use() with their own sheets set their own batch.
TEST(PaperPath, TheDefaultBatchIsThreeDuplexTextSheets) {
  Engine e;
  set_duplex(e, letter(0x00, 2, 8));
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  const Job job = read_job(e, 0x40000);
  ASSERT_EQ(job.sheets.size(), 3u);
  std::vector<Bytes> pages;
  for (const auto& sheet : job.sheets) {
    ASSERT_EQ(sheet.images.size(), 2u);
    for (const auto& [id, image] : sheet.images) {
      // Text: mostly paper with some ink.
      const auto ink = std::count(image.bytes.begin(), image.bytes.end(), page_layout::kInk);
      // At one byte a pixel, the count of ink bytes is the count of inked pixels. A side has 850 *
      // 1100 = 935000, so the bounds are more than 10000 and less than 233750.
      EXPECT_GT(ink, 10000) << int(id);
      EXPECT_LT(ink, static_cast<std::ptrdiff_t>(image.bytes.size() / 4)) << int(id);
      pages.push_back(image.bytes);
    }
  }
  // Compares each of the six sides with those after it, 15 pairs in all, so that a sheet or side
  // delivered twice would show up.
  for (std::size_t i = 0; i < pages.size(); ++i)
    for (std::size_t j = i + 1; j < pages.size(); ++j) EXPECT_NE(pages[i], pages[j]) << i << " " << j;
}

TEST(PaperPath, OnlyTheBackWindowGivesOnlyTheBackImage) {
  Engine e;
  e.use("sheet front=colour back=text");
  set_window(e, small(0x80, 5, 24));
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  // The first buffer status already names 0x80; no turn is given to a front without a window. A
  // side of 100 x 50 pixels at three bytes each is 15000 bytes.
  EXPECT_EQ(buffer_status(e), (std::pair{std::uint8_t{0x80}, 15000u}));
  EXPECT_EQ(side_info(e, 0x00), "800000800000");  // no front image on this sheet
  EXPECT_EQ(side_info(e, 0x80), "000000800000");
  // Asking about the front side is allowed, but reading image data from a window that was not set
  // is refused.
  EXPECT_EQ(e.refused("28 00 00 00 00 00 00 10 00 00"), senses::kInvalidWindows);
  EXPECT_EQ(read_all(e, 0x80, 0x10000).size(), 15000u);
  // Reading the side to its end sets 0x80 in the first byte of its record. A side that has no
  // image on the sheet, like the front above, shows the same value.
  EXPECT_EQ(side_info(e, 0x80), "800000800000");
}

TEST(PaperPath, AutoColourDeliversEachSideOnThePrimaryOrTheSecondWindow) {
  Engine e;
  e.use("state support.extended=1\nsheet front=colour back=text\nsheet front=text back=colour");
  // Each side gets two windows: the primary in colour with auto colour on, and a second in grey
  // whose id has 0x40 added, giving 0x40 for the front and 0xC0 for the back.
  for (std::uint8_t side : {0x00, 0x80}) {
    TestWindow colour = small(side, 5, 24);
    colour.auto_colour = true;
    colour.continuous = true;
    set_window(e, colour);
    TestWindow grey = small(side | 0x40, 2, 8);
    set_window(e, grey);
  }
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  struct Expect {
    // The fourth byte of the record tells where the side went: 0x80 for the primary window, as
    // with a colour side here, and 0 for the second.
    const char* front_info;
    const char* back_info;
    std::uint8_t front_window, back_window;
    std::size_t front_bytes, back_bytes;
  };
  const Expect sheets[] = {
      {"000000800000", "000000000000", 0x00, 0xC0, 15000, 5000},
      {"000000000000", "000000800000", 0x40, 0x80, 5000, 15000},
  };
  for (const Expect& x : sheets) {
    EXPECT_EQ(buffer_status(e).first, x.front_window);
    EXPECT_EQ(side_info(e, 0x00), x.front_info);
    EXPECT_EQ(side_info(e, 0x40), x.front_info);  // either window tells about the side
    EXPECT_EQ(side_info(e, 0x80), x.back_info);
    EXPECT_EQ(image_size(e, x.back_window).first, 100u);
    // The window that does not apply has nothing on this sheet.
    const Read other = read(e, x.front_window ^ 0x40, 100);
    // EOM comes with the empty answer, so a host can tell this window from one whose next band is
    // still to come.
    EXPECT_TRUE(other.data.empty() && other.sense && other.sense->eom);
    // Both sides must be read to the end before the next round, which expects the buffer status to
    // name the second sheet's front. The sizes show which format was sent: 15000 bytes in colour,
    // 5000 in grey.
    EXPECT_EQ(read_all(e, x.front_window, 0x10000).size(), x.front_bytes);
    EXPECT_EQ(read_all(e, x.back_window, 0x10000).size(), x.back_bytes);
  }
  EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), senses::kNoPaper);
}

TEST(PaperPath, BlankSidesAreRemovedOnlyWhenTheWindowAsksForIt) {
  for (bool detection : {false, true}) {
    SCOPED_TRACE(detection ? "blank-page detection" : "no detection");
    Engine e;
    e.use("state support.extended=1\n"
          "sheet front=text back=blank\nsheet front=blank back=blank\nsheet front=blank back=text");
    TestWindow w = small(0x00, 2, 8);
    w.blank_pages = detection;
    w.continuous = true;
    set_duplex(e, w);
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    const Job job = read_job(e, 0x10000);
    if (!detection) {
      ASSERT_EQ(job.sheets.size(), 3u);
      const Bytes& blank = job.sheets[0].images.at(0x80).bytes;
      // Without detection a blank side is delivered like any other, and all 100 * 50 of its bytes
      // have the paper value.
      EXPECT_EQ(std::count(blank.begin(), blank.end(), page_layout::kPaper), 5000);
      continue;
    }
    // The sheet without anything on it never shows; the others show one side each.
    ASSERT_EQ(job.sheets.size(), 2u);
    EXPECT_EQ(job.sheets[0].images.size(), 1u);
    EXPECT_TRUE(job.sheets[0].images.contains(0x00));
    // The record is taken as the sheet starts, so the removed back is marked as ended before
    // anything has been read.
    EXPECT_EQ(job.sheets[0].back_info_at_start, "800000800000");
    EXPECT_EQ(job.sheets[1].images.size(), 1u);
    EXPECT_TRUE(job.sheets[1].images.contains(0x80));
    EXPECT_EQ(job.sheets[1].front_info_at_start, "800000800000");
    // The counter counts sheets fed, not sheets delivered, so the one removed entirely is
    // included.
    EXPECT_EQ(e.state().counters.documents, 3u);
  }
}

TEST(PaperPath, ABlankFirstSheetRemovedAloneLeavesNoPaperAndItsRecord) {
  Engine e;
  e.use("state support.extended=1\nsheet front=blank back=blank");
  TestWindow w = small(0x00, 2, 8);
  w.blank_pages = true;
  set_window(e, w);
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  // SCAN was accepted, and the lack of an image shows only when the host asks for the buffer. The
  // side's record can still be read after that refusal.
  EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), senses::kNoPaper);
  EXPECT_EQ(side_info(e, 0x00), "800000800000");
}

TEST(PaperPath, ManualFeedWaitsForSheetsPutInByHandUntilItsTimeOut) {
  Engine e;
  e.use("sheet front=text\nsheet front=colour at=5000");
  TestWindow w = small(0x00, 2, 8);
  w.manual_feed = true;
  w.continuous = true;
  set_window(e, w);
  ASSERT_EQ(e.run("E1 00 8D 00 00 00 00 00 02 00", 0, from_hex("000A")).status, 0);  // 10 s
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  EXPECT_EQ(read_all(e, 0x00, 0x10000).size(), 5000u);

  // The feeder is empty: the scanner waits, with nothing in its buffer.
  EXPECT_EQ(paper_flag(e), 0);
  // The clock counts milliseconds and moves only when the test sets it. The second sheet arrives
  // at 5000, so at 4000 the buffer status must succeed with nothing available rather than be
  // refused.
  e.clock->set(4000);
  EXPECT_EQ(hex(e.run("34 00 00 00 00 00 00 00 0C 00", 12).data), "000009000000000000000000");
  e.clock->set(5000);
  EXPECT_EQ(paper_flag(e), 1);  // the hand put a sheet in
  EXPECT_EQ(buffer_status(e), (std::pair{std::uint8_t{0x00}, 5000u}));
  EXPECT_EQ(read_all(e, 0x00, 0x10000).size(), 5000u);
  EXPECT_EQ(e.state().counters.documents, 2u);

  // The wait for the next sheet begins when the host asks for it: given up
  // once 10 s have passed.
  EXPECT_EQ(buffer_status(e), (std::pair{std::uint8_t{0x00}, 0u}));
  // One millisecond short of the limit. The buffer status asked at 5000 began the wait, so it ends
  // at 5000 + 10000 = 15000, and that moment itself already counts as too late.
  e.clock->set(14999);
  EXPECT_EQ(buffer_status(e), (std::pair{std::uint8_t{0x00}, 0u}));
  e.clock->set(15000);
  EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), senses::kNoPaper);
  // Giving up the wait also ends the scan, so it is not left running for a sheet that comes later.
  EXPECT_FALSE(e.state().scan.running);
}

TEST(PaperPath, AnEmptyFeederRefusesScanUnlessManualFeedWaitsForPaper) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual feed" : "automatic feed");
    Engine e;
    e.use("feeder empty\nsheet front=text at=1000");
    TestWindow w = small(0x00, 2, 8);
    w.manual_feed = manual;
    set_window(e, w);
    // The sheet is due at 1000 and the clock has not reached that, so the feeder counts as empty
    // in both cases. Only the window's manual feed setting decides what SCAN does about it.
    EXPECT_EQ(paper_flag(e), 0);
    if (!manual) {
      EXPECT_EQ(e.refused("1B 00 00 00 00 00"), senses::kNoPaper);
      continue;
    }
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);  // no time-out sent: it waits without limit
    e.clock->set(900);
    EXPECT_EQ(buffer_status(e), (std::pair{std::uint8_t{0x00}, 0u}));
    e.clock->set(1000);
    EXPECT_EQ(buffer_status(e), (std::pair{std::uint8_t{0x00}, 5000u}));
  }
}

// The window bits of the detection settings.
struct Detection {
  bool double_feed = false, stop = false, folded_corners = false;
};

// The flagged sheet lies between two plain ones, so the record can be seen to appear with it and
// to clear with the next. A double feed halts the feeder only with the stop setting, while a
// detected folded corner halts it without one.
TEST(PaperPath, DoubleFeedsAndFoldedCornersAreFlaggedAndMayHaltTheFeeder) {
  struct Case {
    const char* name;
    const char* flag;  // of the second of three sheets
    Detection detection;
    bool flagged;      // the feed-error record says so while that sheet is read
    bool halts;        // the job stops after it; SCAN goes on with the third sheet
    std::uint8_t record_bit;
  };
  const Case cases[] = {
      {"double feed, stop", "double-feed", {true, true, false}, true, true, 0x02},
      {"double feed, detection only", "double-feed", {true, false, false}, true, false, 0x02},
      {"double feed, no detection", "double-feed", {false, false, false}, false, false, 0x02},
      {"folded corner", "dog-ear", {false, false, true}, true, true, 0x04},
      {"folded corner, no detection", "dog-ear", {false, false, false}, false, false, 0x04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.use(std::string("sheets 1\nsheet front=text back=text ") + c.flag + "\nsheets 1");
    TestWindow w = small(0x00, 2, 8);
    w.continuous = true;
    w.double_feed = c.detection.double_feed;
    w.double_feed_stop = c.detection.stop;
    w.folded_corners = c.detection.folded_corners;
    set_duplex(e, w);
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    // The flags are in the second of the record's four bytes. Each call reads them afresh, because
    // the record follows the sheet being delivered.
    auto record = [&] { return e.run("E0 00 AE 00 00 00 00 00 04 00", 4).data.at(1); };
    read_sheet(e);
    EXPECT_EQ(record(), 0);
    // Asking for the buffer status brings the next sheet up, and from then on the record speaks of
    // that sheet. Without this call the check below would still see the first sheet's record.
    ASSERT_EQ(buffer_status(e).second, 5000u);  // the second sheet comes
    EXPECT_EQ(record(), c.flagged ? c.record_bit : 0);
    read_sheet(e);
    EXPECT_EQ(record(), c.flagged ? c.record_bit : 0);  // still there after the sheet went out
    if (c.halts) {
      EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), senses::kNoPaper);
      // The windows stay set after a halt, so a bare SCAN goes on with the sheets left in the
      // feeder.
      ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);  // continue
    }
    EXPECT_EQ(buffer_status(e).second, 5000u);
    EXPECT_EQ(record(), 0);  // the third sheet went through cleanly
    read_sheet(e);
    EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), senses::kNoPaper);
    EXPECT_EQ(e.state().counters.documents, 3u);
  }
}

TEST(PaperPath, SpecialSheetsAndPatchCodesAreReportedPerSideWhenWatchedFor) {
  struct Case {
    const char* name;
    const char* sheet;
    bool control_sheets, separation, patch_codes;
    const char* front_type;  // READ data type 0x92
    const char* back_type;
    const char* front_patch;  // READ data type 0x90
    const char* back_patch;
  };
  // A mark without a suffix is on the front; "@back" and "@both" place it elsewhere. A patch code
  // is reported as a character in the last byte: 0x54 is "T" and 0x32 is "2". Some cases watch for
  // everything except the mark on the sheet, to show that the three settings work separately.
  const Case cases[] = {
      {"control sheet for grey", "control-sheet=gray", true, false, false, "0105", "0000", "000000000000", "000000000000"},
      {"control sheet, not watched", "control-sheet=gray", false, true, true, "0000", "0000", "000000000000", "000000000000"},
      {"error diffusion on both sides", "control-sheet=error-diffusion@both", true, false, false, "0203", "0203",
       "000000000000", "000000000000"},
      {"a user setting by its code", "control-sheet=0x0904@back", true, false, false, "0000", "0904", "000000000000",
       "000000000000"},
      {"separation sheet", "separation", false, true, false, "0001", "0000", "000000000000", "000000000000"},
      {"patch T", "patch=T", false, false, true, "0000", "0000", "000000000054", "000000000000"},
      {"patch 2 on the back", "patch=2@back", false, false, true, "0000", "0000", "000000000000", "000000000032"},
      {"patch code without its parameters", "patch=3", true, true, false, "0000", "0000", "000000000000",
       "000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.use(std::string("sheet front=text back=text ") + c.sheet);
    TestWindow w = small(0x00, 2, 8);
    w.control_sheets = c.control_sheets;
    w.separation = c.separation;
    set_duplex(e, w);
    // Patch codes are not watched through a window setting as the other two are: the scanner looks
    // for them once this record has been sent, which must happen before SCAN.
    if (c.patch_codes) {
      const Bytes record = join(from_hex("0000 0000 0000 0064 0032 80 80 00"), Bytes(73, 0));
      ASSERT_EQ(e.run("E6 00 00 00 00 00 00 00 56 00", 0, record).status, 0);
    }
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    // The sheet is read out first, so the records must outlast its image data.
    read_sheet(e);
    // The page byte is not checked: the driver sends the sheet number there.
    EXPECT_EQ(hex(e.run("28 00 92 00 01 00 00 00 02 00", 2).data), c.front_type);
    EXPECT_EQ(hex(e.run("28 00 92 00 01 80 00 00 02 00", 2).data), c.back_type);
    EXPECT_EQ(hex(e.run("28 00 90 00 FF 00 00 00 06 00", 6).data), c.front_patch);
    EXPECT_EQ(hex(e.run("28 00 90 00 FF 80 00 00 06 00", 6).data), c.back_patch);
  }
}

TEST(PaperPath, ASeparationSheetHaltsTheFeederWhenTheWindowSaysStop) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "go on");
    Engine e;
    e.use("sheet separation\nsheets 1");
    TestWindow w = small(0x00, 2, 8);
    w.continuous = true;
    w.separation = true;
    w.separation_stop = stop;
    set_window(e, w);
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    // The separation sheet is itself delivered in both cases. With stop the job ends after it and
    // the plain sheet stays in the feeder.
    EXPECT_EQ(read_job(e, 0x10000).sheets.size(), stop ? 1u : 2u);
  }
}

TEST(PaperPath, AJamStopsBothSidesPartWayAndIsTakenOutForTheNextScan) {
  Engine e;
  e.use("state band=1000\nsheet front=text back=text jam-at=50\nsheets 1");
  TestWindow w = small(0x00, 2, 8);
  w.continuous = true;
  set_duplex(e, w);
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  // Half of each side (25 of 50 lines) comes out in bands of 10 lines.
  std::size_t front = 0, back = 0;
  // A band is 1000 bytes, so three rounds bring 1000 + 1000 + 500 = 2500 bytes a side. Reading
  // must stop there, as the next read on either side is refused.
  for (int band = 0; band < 3; ++band) {
    front += read(e, 0x00, 4096).data.size();
    back += read(e, 0x80, 4096).data.size();
  }
  EXPECT_EQ(front, 2500u);
  EXPECT_EQ(back, 2500u);
  const Sense jam{0x3, 0x80, 0x01};
  // The jam is reported only once the lines scanned before it have been collected. It then answers
  // reads of both windows and the buffer status alike, and asking once does not clear it.
  EXPECT_EQ(e.refused("28 00 00 00 00 00 00 10 00 00"), jam);
  EXPECT_EQ(e.refused("28 00 00 00 00 80 00 10 00 00"), jam);
  EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), jam);
  EXPECT_EQ(side_info(e, 0x00), "000000800000");  // the side never ended

  // The host gives the job up; a new scan starts with the next sheet.
  ASSERT_EQ(e.run("24 00 00 00 00 00 00 00 00 00").status, 0);
  // The empty SET WINDOW has dropped the windows, so they must be set again before SCAN.
  set_duplex(e, small(0x00, 2, 8));
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  const Job job = read_job(e, 0x10000);
  ASSERT_EQ(job.sheets.size(), 1u);
  EXPECT_EQ(job.sheets[0].images.at(0x00).bytes.size(), 5000u);
  // The jammed sheet counts as fed, although it was never delivered whole.
  EXPECT_EQ(e.state().counters.documents, 2u);
}

// A JPEG stream decoded: its size and components, and the samples.
struct Decoded {
  // Stays false unless the whole stream was decoded. The other fields may already be filled in
  // when a stream fails part way, so check this one first.
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  int components = 0;
  Bytes samples;
};

struct DecodeTrap {
  // Must stay the first member: decode_error turns a pointer to the manager back into a pointer to
  // the whole trap.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that its error handler does not return, and its standard one ends the process.
// Jumping back to decode_into lets a bad stream fail one test instead of the whole run.
[[noreturn]] void decode_error(j_common_ptr codec) { std::longjmp(reinterpret_cast<DecodeTrap*>(codec->err)->jump, 1); }

// The results are written through references to objects in the caller. That matters because
// longjmp runs no destructors: a vector local to this function could leak or be left in an unknown
// state after an error.
bool decode_into(const Bytes& stream, Decoded& out, Bytes& samples) {
  jpeg_decompress_struct codec;
  DecodeTrap trap;
  codec.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = decode_error;
  // The jump target is set before the decoder is created, so an error in any libjpeg call below
  // lands here and the decoder is released on that path too.
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&codec);
    return false;
  }
  jpeg_create_decompress(&codec);
  // libjpeg reads straight from this memory without copying it, so the stream must outlive the
  // decoding.
  jpeg_mem_src(&codec, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&codec, TRUE);
  jpeg_start_decompress(&codec);
  // The output size and component count are settled by jpeg_start_decompress, so they cannot be
  // read earlier.
  out.width = codec.output_width;
  out.height = codec.output_height;
  out.components = codec.output_components;
  const std::size_t line = std::size_t{codec.output_width} * codec.output_components;
  samples.resize(line * codec.output_height);
  while (codec.output_scanline < codec.output_height) {
    // jpeg_read_scanlines moves output_scanline on by the lines it delivered, so the row address
    // is worked out again on each pass and the loop ends by itself.
    JSAMPROW row = samples.data() + line * codec.output_scanline;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  return true;
}

Decoded decode(const Bytes& stream) {
  Decoded d;
  Bytes samples;
  d.ok = decode_into(stream, d, samples);
  d.samples = std::move(samples);
  return d;
}

TEST(PaperPath, JpegTransferSendsOneStreamPerSideThatDecodesToTheWindowsSize) {
  struct Case {
    const char* name;
    std::uint8_t composition, bits;
    std::uint16_t dpi;
    int components;
  };
  const Case cases[] = {{"colour 200 dpi", 5, 24, 200, 3}, {"grey 150 dpi", 2, 8, 150, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.use("state band=100000\nsheet front=colour back=text");
    TestWindow w = letter(0x00, c.composition, c.bits, c.dpi);
    w.jpeg_quality = 80;
    set_duplex(e, w);
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    // Taken before the job is read, so it holds the size of the front's first band, to be compared
    // with the whole stream at the end.
    const auto [window, buffered] = buffer_status(e);
    EXPECT_EQ(window, 0x00);
    const Job job = read_job(e, 0x40000);
    ASSERT_EQ(job.sheets.size(), 1u);
    for (const auto& [id, image] : job.sheets[0].images) {
      SCOPED_TRACE(int(id));
      // 8.5 by 11 inches in whole numbers: at 200 dpi 85 * 200 / 10 = 1700 and 11 * 200 = 2200; at
      // 150 dpi 1275 and 1650.
      const std::uint32_t pixels = 85 * c.dpi / 10, lines = 11 * c.dpi;
      EXPECT_EQ(image.size, (std::pair{pixels, lines}));  // the image size record tells the pixels
      EXPECT_LT(image.bytes.size(), std::size_t{pixels} * lines * c.components / 2);  // compressed
      const Decoded d = decode(image.bytes);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.width, pixels);
      EXPECT_EQ(d.height, lines);
      EXPECT_EQ(d.components, c.components);
      // The samples are addressed as three bytes a pixel, so this applies to colour alone, and
      // only the front has the colour area.
      if (id == 0x00 && c.components == 3) {
        // The colour area's middle is coloured, the paper above it white.
        const std::size_t middle = (std::size_t{lines} * 475 / 1000 * pixels + pixels * 40 / 100) * 3;
        const int r = d.samples[middle], g = d.samples[middle + 1], b = d.samples[middle + 2];
        EXPECT_GT(std::max({r, g, b}) - std::min({r, g, b}), 80);
        const std::size_t corner = (std::size_t{lines} / 40 * pixels + pixels / 40) * 3;
        // JPEG does not keep values exactly, so near-white is accepted rather than exactly 255.
        EXPECT_GT(d.samples[corner], 240);
      }
    }
    EXPECT_GT(buffered, 0u);
    EXPECT_LT(buffered, job.sheets[0].images.at(0x00).bytes.size());  // the stream comes in bands too
  }
}

}  // namespace
}  // namespace fvvs::testing
