// Blank-page detection and the colour decision on pages whose content is
// known pixel by pixel, and on generated document pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/filters/paper_color.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "imaging/geometry/page_decisions.h"
#include "imaging/geometry/tests/geometry_test_support.h"
#include "imaging/testing/page_generator.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace {

using fvgeo_test::Block;

// Checks two decisions made from a page's pixels: whether it is blank, and whether it is colour or
// black-and-white. The helpers build pages with a known number of odd pixels, or take generated
// documents, so that the expected share can be worked out by hand and compared with the reported
// one. Each decision reads a record holding its limit in hundredths of a percent and a margin to
// leave out, then fills a result that must stay untouched when the record or depth is refused. The
// grey and paper bands behind the colour decision are tested directly, and the last test runs a C
// host against the library file.
class Decisions : public fvgeo_test::GeometryTest {};

// An 8-bit page of one grey with `dark` pixels of another spread evenly.
Block grey_page(std::uint32_t w, std::uint32_t h, std::uint8_t paper, std::uint8_t mark, std::uint32_t marks) {
  Block b(w, h, 8);
  for (std::uint32_t y = 0; y < h; ++y) std::memset(b.pixels() + y * b.stride(), paper, w);
  const std::uint64_t total = std::uint64_t{w} * h;
  for (std::uint32_t i = 0; i < marks; ++i) {
    // Spreads the marks at equal steps through the page read as one long row: 100 marks on 200 x
    // 100 fall on every 200th pixel. The product is 64 bits wide because total is. With marks at 0
    // the loop does not run, so nothing is divided by zero; marks must not exceed the pixel count
    // or positions would repeat.
    const std::uint64_t at = i * total / marks;
    b.pixels()[(at / w) * b.stride() + at % w] = mark;
  }
  return b;
}

// The ratio is in hundredths of a percent, so 100 means 1 %. Fields not named here stay zero, and
// an ign of 0 leaves no margin out.
DISTIN_BLANK blank_record(std::uint8_t kind, std::uint8_t threshold, std::uint16_t ratio, std::uint16_t ign = 0) {
  DISTIN_BLANK d{};
  d.toBinKind = kind;
  d.threshold = threshold;
  d.ratio = ratio;
  d.ignWidth = ign;
  return d;
}

TEST_F(Decisions, BlankSharesDecideAsTheirRatio) {
  struct Case {
    std::uint8_t paper, mark;
    std::uint16_t ratio;
    int notBlank;
    double black;
  } cases[] = {
      {255, 0, 100, 0, 0.5},   // 0.5 % black under 1 %: blank
      {255, 0, 40, 1, 0.5},    // over 0.4 %: content
      {0, 255, 100, 0, 99.5},  // a black page with a few white specks is blank too
  };
  // The smaller of the two shares decides: with black paper and white marks, black is 99.5 % but
  // white only 0.5 %, under the 1 % limit, so notBlank is 0.
  for (const Case& c : cases) {
    Block b = grey_page(200, 100, c.paper, c.mark, 100);  // 100 of 20000 = 0.5 %
    DISTIN_BLANK d = blank_record(IMG_FLT_DISTIN_TOBIN_FTH, 128, c.ratio);
    DISTIN_BLANK_RESULT r{};
    ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&b.info, nullptr, &d, &r), 0);
    EXPECT_EQ(r.notBlank, c.notBlank);
    EXPECT_DOUBLE_EQ(r.blackRatio, c.black);
    EXPECT_DOUBLE_EQ(r.whiteRatio, 100 - c.black);
  }
}

TEST_F(Decisions, BlankRecordChecksAndSmallPages) {
  Block b = grey_page(20, 20, 100, 100, 0);
  DISTIN_BLANK_RESULT r{};
  // In turn: kind 0 with no threshold, an unknown kind, a ratio of zero and a ratio just over 5 %.
  // Kind 1 does accept a threshold of 0, as a later test relies on.
  DISTIN_BLANK bad[] = {blank_record(0, 0, 100), blank_record(2, 128, 100), blank_record(0, 128, 0),
                        blank_record(0, 128, 501)};
  for (DISTIN_BLANK& d : bad) EXPECT_EQ(fvimg::ImgFltDistinBlankCore(&b.info, nullptr, &d, &r), 13);
  // Inner 10 x 10 is under 16: the whole page at threshold 128, where the
  // page's own threshold of 50 would have made it all white.
  DISTIN_BLANK d = blank_record(0, 50, 100, 5);
  ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&b.info, nullptr, &d, &r), 0);
  EXPECT_DOUBLE_EQ(r.blackRatio, 100.0);
  // A page wholly of one value is blank even when that value is black, since the white share is 0
  // %.
  EXPECT_EQ(r.notBlank, 0);
  // A 4-bit page of 7 everywhere: the threshold 128 becomes 8, all black.
  Block four(40, 40, 4);
  // Two 4-bit pixels share a byte, so 20 bytes of 0x77 fill the 40 pixels of a line with the value
  // 7, just below the scaled threshold of 8.
  for (std::uint32_t y = 0; y < 40; ++y) std::memset(four.pixels() + y * four.stride(), 0x77, 20);
  d = blank_record(0, 128, 100);
  ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&four.info, nullptr, &d, &r), 0);
  EXPECT_DOUBLE_EQ(r.blackRatio, 100.0);
  EXPECT_EQ(r.notBlank, 0);
  // An unsupported depth leaves the result alone.
  Block odd(40, 40, 8);
  odd.info.bitsPixel = 16;
  // A marker value the function would not write itself; finding it again after the call proves the
  // result was not touched. The record d is still a valid one, so the depth alone causes the 12.
  r.notBlank = 7;
  EXPECT_EQ(fvimg::ImgFltDistinBlankCore(&odd.info, nullptr, &d, &r), 12);
  EXPECT_EQ(r.notBlank, 7);
}

TEST_F(Decisions, BlankMarginIsLeftOut) {
  // Dark edges only: blank once the margin leaves them out.
  Block b = grey_page(100, 100, 255, 0, 0);
  // Five black columns of 100 make 5 % black, well over the 1 % limit. A margin of 5 then leaves
  // columns 5 to 94, which are all white.
  for (std::uint32_t y = 0; y < 100; ++y) std::memset(b.pixels() + y * b.stride(), 0, 5);
  DISTIN_BLANK d = blank_record(0, 128, 100, 0);
  DISTIN_BLANK_RESULT r{};
  ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&b.info, nullptr, &d, &r), 0);
  EXPECT_EQ(r.notBlank, 1);
  d.ignWidth = 5;
  ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&b.info, nullptr, &d, &r), 0);
  EXPECT_EQ(r.notBlank, 0);
  EXPECT_DOUBLE_EQ(r.blackRatio, 0.0);
}

TEST_F(Decisions, BlankGeneratedPagesAtEveryDepth) {
  for (unsigned depth : {1u, 8u, 24u}) {
    for (bool text : {false, true}) {
      fvtest_img::PageSpec spec;
      spec.width = 600;
      spec.height = 800;
      spec.depth = depth;
      spec.dpi = 100;
      // The paper reaches 10 pixels past the page on each side, so no backing shows at the edges
      // to be counted as black.
      spec.paper = {-10, -10, 610, 810};
      spec.text = text;
      fvtest_img::GeneratedPage page = fvtest_img::generate_page(spec);
      // Taken before any call, so that the comparison after each one also catches a change left by
      // the kind tried before it.
      const std::vector<std::byte> before = page.block;
      QDL_IMG_INF info = page.info();
      QDL_IMG_FILTER_PARAM p{};
      for (std::uint8_t kind : {0, 1}) {
        // A 1-bit page already holds just two values, so only kind 0 is tried on it.
        if (kind == 1 && depth == 1) continue;
        DISTIN_BLANK d = blank_record(kind, 128, 10, 20);
        DISTIN_BLANK_RESULT r{};
        SCOPED_TRACE(testing::Message() << "depth " << depth << " text " << text << " kind " << int(kind));
        ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&info, &p, &d, &r), 0);
        EXPECT_EQ(r.notBlank, text ? 1 : 0);
        EXPECT_EQ(page.block, before);  // the caller's page is never changed
      }
    }
  }
}

TEST_F(Decisions, BlankPageWithOneLineOfText) {
  Block b = grey_page(800, 1000, 250, 250, 0);
  // Strokes 12 pixels wide with gaps of 6 stand in for letters: 402 dark pixels a line over 20
  // lines make 8040. Inside the margin of 20 there are 760 x 960 pixels, so about 1.1 % is black,
  // far over the limit of 0.1 %.
  for (std::uint32_t y = 480; y < 500; ++y)
    for (std::uint32_t x = 100; x < 700; ++x)
      if ((x / 6) % 3 != 0) b.pixels()[y * b.stride() + x] = 20;
  DISTIN_BLANK d = blank_record(0, 128, 10, 20);  // 0.1 %
  DISTIN_BLANK_RESULT r{};
  ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&b.info, nullptr, &d, &r), 0);
  EXPECT_EQ(r.notBlank, 1);
}

TEST_F(Decisions, BlankOfANewImageFreesOnlyItsOwnBlocks) {
  Block b = grey_page(64, 64, 255, 0, 40);
  HGLOBAL held = GlobalAlloc(GMEM_MOVEABLE, b.bytes.size());
  std::memcpy(GlobalLock(held), b.bytes.data(), b.bytes.size());
  GlobalUnlock(held);
  QDL_IMG_INF info = b.info;
  // Marks the image as one whose block is held by a handle. The decision may free its own working
  // blocks but must leave this handle to the caller.
  info.outBuffKind = IMG_FLT_MEMAREA_NEW;
  info.hOutBuff = held;
  DISTIN_BLANK d = blank_record(1, 0, 100);
  DISTIN_BLANK_RESULT r{};
  ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&info, nullptr, &d, &r), 0);
  EXPECT_EQ(info.hOutBuff, held);
  // GlobalFree returns null on success, which shows that the block was still allocated after the
  // call.
  EXPECT_EQ(GlobalFree(held), nullptr);
  // Memory running out on the way: 10, nothing left behind.
  Block colour(64, 64, 24);
  // With 0 the very next allocation fails; -1 below lifts the limit, so that it does not carry
  // over into later work.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltDistinBlankCore(&colour.info, nullptr, &d, &r), 10);
  pal::global_fail_allocations_after(-1);
}

TEST_F(Decisions, ResultFilesGoOwnerOnlyIntoTheUsersTemporaryFolder) {
  const fvgeo_test::TuningFile tuning("[Blank]\r\nfilesaveResultBlank=1\r\n[CLBW]\r\nfilesaveResultCLBW=1\r\n");
  WCHAR folder[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::filesystem::path dir = pal::to_native_path(folder);
  std::filesystem::create_directories(dir);
  // A link planted where the file goes is not followed.
  const std::filesystem::path target = dir / "elsewhere.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // decision runs.
  std::ofstream(target) << "keep";
  // Throws if the name already exists, so the folder must not hold a resultCLBW.txt from an
  // earlier run.
  std::filesystem::create_symlink(target, dir / "resultCLBW.txt");
  Block b = grey_page(100, 100, 255, 0, 50);
  DISTIN_BLANK d = blank_record(0, 128, 100);
  DISTIN_BLANK_RESULT r{};
  ASSERT_EQ(fvimg::ImgFltDistinBlankCore(&b.info, nullptr, &d, &r), 0);
  std::stringstream text;
  text << std::ifstream(dir / "resultBlank.txt").rdbuf();
  // 50 marks on 10000 pixels are 0.5 %, and the file gives both shares with two decimals.
  EXPECT_EQ(text.str(), "[blackRatio] 0.50%\n[whiteRatio] 99.50%\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "resultBlank.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Block c(50, 50, 24);
  QDL_IMG_FILTER_PARAM p{};
  DISTIN_CLBW cl{100, 0, 0, 0};
  DISTIN_CLBW_RESULT cr{};
  // The decision must still succeed although its result file cannot go where the link stands.
  ASSERT_EQ(fvimg::ImgFltDistinCLBWCore(&c.info, &p, &cl, &cr), 0);
  std::stringstream kept;
  kept << std::ifstream(target).rdbuf();
  EXPECT_EQ(kept.str(), "keep");
}

// ---- colour decision -------------------------------------------------------

TEST_F(Decisions, GreyBandEntriesOfTheTable) {
  struct Entry {
    int level, green, rLo, rHi, bLo, bHi;
  } entries[] = {
      {0, 16, 13, 19, 14, 18},    {0, 128, 116, 141, 120, 137}, {0, 250, 230, 255, 237, 255},
      {1, 16, 10, 23, 12, 20},    {1, 64, 48, 81, 53, 76},      {1, 128, 103, 155, 111, 147},
      {1, 192, 159, 228, 169, 217}, {2, 128, 79, 186, 95, 167},  {2, 192, 127, 255, 148, 243},
      {3, 16, 0, 52, 4, 39},      {3, 128, 40, 250, 68, 210},   {3, 255, 112, 255, 157, 255},
      {0, 1, 1, 1, 1, 1},
  };
  for (const Entry& e : entries) {
    const fvimg::GreyBand b = fvimg::grey_band(e.level, e.green);
    SCOPED_TRACE(testing::Message() << "level " << e.level << " green " << e.green);
    EXPECT_EQ(b.rLo, e.rLo);
    EXPECT_EQ(b.rHi, e.rHi);
    EXPECT_EQ(b.bLo, e.bLo);
    EXPECT_EQ(b.bHi, e.bHi);
  }
  // Every band holds the diagonal and widens with the level.
  for (int g = 1; g < 256; ++g) {
    // Level 0 has no narrower neighbour, so only the diagonal is checked there; from level 1 on,
    // each band must also contain the one below it.
    for (int level = 0; level < 4; ++level) {
      const fvimg::GreyBand b = fvimg::grey_band(level, g);
      EXPECT_TRUE(b.rLo <= g && g <= b.rHi && b.bLo <= g && g <= b.bHi) << level << " " << g;
      if (level > 0) {
        const fvimg::GreyBand n = fvimg::grey_band(level - 1, g);
        EXPECT_TRUE(b.rLo <= n.rLo && b.rHi >= n.rHi && b.bLo <= n.bLo && b.bHi >= n.bHi) << level << " " << g;
      }
    }
  }
  // A level above the table is the widest band.
  EXPECT_EQ(fvimg::grey_band(7, 128).rLo, fvimg::grey_band(3, 128).rLo);
}

TEST_F(Decisions, PaperBandsOfTheWorkedExamples) {
  struct Example {
    int r, g, b, lo[3], hi[3];
  } examples[] = {
      {235, 235, 235, {197, 215, 209}, {255, 255, 255}},
      {200, 190, 150, {168, 173, 130}, {234, 209, 171}},
      {128, 128, 128, {103, 115, 111}, {155, 142, 147}},
  };
  // Channels run red, green, blue here: for paper 200, 190, 150 the bands are 168 to 234, 173 to
  // 209 and 130 to 171, each around its own value. Light paper has its upper ends held at 255.
  for (const Example& e : examples) {
    const fvimg::PaperBands bands = fvimg::paper_bands(e.r, e.g, e.b);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(bands.lo[c], e.lo[c]) << e.r << " channel " << c;
      EXPECT_EQ(bands.hi[c], e.hi[c]) << e.r << " channel " << c;
    }
  }
}

// A white 24-bit page with `coloured` pure red pixels spread evenly.
Block colour_page(std::uint32_t w, std::uint32_t h, std::uint32_t coloured, std::uint32_t dpi = 200) {
  Block b(w, h, 24, dpi);
  for (std::uint32_t y = 0; y < h; ++y) std::memset(b.pixels() + y * b.stride(), 255, 3 * w);
  const std::uint64_t total = std::uint64_t{w} * h;
  for (std::uint32_t i = 0; i < coloured; ++i) {
    // Same even spacing as in grey_page, but the column is multiplied by 3 because each pixel
    // takes three bytes.
    const std::uint64_t at = i * total / coloured;
    std::uint8_t* px = b.pixels() + (at / w) * b.stride() + 3 * (at % w);
    px[0] = 0, px[1] = 0, px[2] = 255;  // blue, green, red
  }
  return b;
}

TEST_F(Decisions, ColourShareOfEveryPixel) {
  Block b = colour_page(100, 100, 100);  // 1 %
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  struct Case {
    std::uint16_t ratio;
    std::uint8_t endDistin;
    int mono;
    double share;
  } cases[] = {{100, 0, 1, 1.0}, {50, 0, 0, 0.5}, {50, 1, 0, 1.0}};
  // A share equal to the limit is still mono: 1.0 % at ratio 100. At ratio 50 the page is colour,
  // and endDistin chooses what is reported: 0 gives 0.5, the limit, while 1 counts the whole page
  // and gives 1.0.
  for (const Case& c : cases) {
    DISTIN_CLBW d{c.ratio, 0, 0, c.endDistin};
    DISTIN_CLBW_RESULT r{};
    ASSERT_EQ(fvimg::ImgFltDistinCLBWCore(&b.info, &p, &d, &r), 0);
    EXPECT_EQ(r.isMono, c.mono) << c.ratio;
    EXPECT_DOUBLE_EQ(r.colorRatio, c.share) << c.ratio;
  }
  // Below version 4 the whole-page switch is not read.
  p.verNo = 3;
  // The same record that gave 1.0 at version 11 must now give 0.5.
  DISTIN_CLBW d{50, 0, 0, 1};
  DISTIN_CLBW_RESULT r{};
  ASSERT_EQ(fvimg::ImgFltDistinCLBWCore(&b.info, &p, &d, &r), 0);
  EXPECT_DOUBLE_EQ(r.colorRatio, 0.5);
}

TEST_F(Decisions, ColourRecordChecks) {
  Block grey(50, 50, 8);
  Block colour = colour_page(50, 50, 0);
  QDL_IMG_FILTER_PARAM p{};
  DISTIN_CLBW_RESULT r{};
  r.isMono = 7;
  DISTIN_CLBW ok{100, 0, 0, 0}, zero{0, 0, 0, 0}, high{5001, 0, 0, 0};
  // An 8-bit page is refused with 13 here, whereas the blank check answers 12 to a depth it does
  // not support.
  EXPECT_EQ(fvimg::ImgFltDistinCLBWCore(&grey.info, &p, &ok, &r), 13);
  EXPECT_EQ(fvimg::ImgFltDistinCLBWCore(&colour.info, &p, &zero, &r), 13);
  EXPECT_EQ(fvimg::ImgFltDistinCLBWCore(&colour.info, &p, &high, &r), 13);
  EXPECT_EQ(r.isMono, 7);
  // A resolution too low for a millimetre cell, with a margin: no division by 0.
  colour.info.imgDpiX = 5;
  DISTIN_CLBW margin{100, 4, 0, 0};
  EXPECT_EQ(fvimg::ImgFltDistinCLBWCore(&colour.info, &p, &margin, &r), 0);
  EXPECT_EQ(r.isMono, 1);
}


fvtest_img::GeneratedPage document(fvtest_img::Rgb paper, std::uint8_t ink = 40) {
  fvtest_img::PageSpec spec;
  spec.width = 1000;
  spec.height = 1400;
  spec.depth = 24;
  spec.dpi = 150;
  spec.paper = {-10, -10, 1010, 1410};
  spec.paperColor = paper;
  spec.ink = ink;
  return fvtest_img::generate_page(spec);
}

TEST_F(Decisions, ColourDecisionOnDocumentPages) {
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  // Text on white, on pale yellow (against the paper), on dark grey paper.
  struct Case {
    const char* name;
    fvtest_img::Rgb paper;
    std::uint8_t backDistin;
    int mono;
  } cases[] = {
      {"text on white", {255, 255, 255}, 0, 1},
      {"yellow paper against white", {250, 240, 170}, 0, 0},
      {"yellow paper against its colour", {250, 240, 170}, 1, 1},
      {"dark paper against its colour", {110, 105, 100}, 1, 1},
  };
  for (const Case& c : cases) {
    fvtest_img::GeneratedPage page = document(c.paper);
    QDL_IMG_INF info = page.info();
    // The order is ratio, margin, backDistin, endDistin. With backDistin 0 the yellow paper itself
    // counts as colour; with 1 the page is measured against its own paper, leaving only the
    // neutral text. The final 1 asks for the full share, which the failure message prints.
    DISTIN_CLBW d{100, 20, c.backDistin, 1};
    DISTIN_CLBW_RESULT r{};
    ASSERT_EQ(fvimg::ImgFltDistinCLBWCore(&info, &p, &d, &r), 0) << c.name;
    EXPECT_EQ(r.isMono, c.mono) << c.name << " share " << r.colorRatio;
  }
}

TEST_F(Decisions, ColourDecisionOnLogoAndGradient) {
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  // A small red logo (2 % of the page) on a text page: colour at 1 %.
  fvtest_img::GeneratedPage page = document({255, 255, 255});
  for (std::uint32_t y = 100; y < 240; ++y)
    for (std::uint32_t x = 100; x < 240; ++x) {
      std::uint8_t* px = reinterpret_cast<std::uint8_t*>(page.pixels()) + y * page.stride() + 3 * x;
      px[0] = 30, px[1] = 30, px[2] = 220;
    }
  QDL_IMG_INF info = page.info();
  DISTIN_CLBW d{100, 20, 0, 1};
  DISTIN_CLBW_RESULT r{};
  ASSERT_EQ(fvimg::ImgFltDistinCLBWCore(&info, &p, &d, &r), 0);
  EXPECT_EQ(r.isMono, 0);
  // The margin of 20 on each side leaves 960 x 1360 pixels, so the 140 x 140 logo makes about 1.5
  // %, over the limit of 1 %.
  EXPECT_NEAR(r.colorRatio, 100.0 * 140 * 140 / (960.0 * 1360), 0.3);
  // A grey gradient from black to white is black-and-white.
  Block g(512, 300, 24, 150);
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 0; x < 512; ++x) std::memset(g.pixels() + y * g.stride() + 3 * x, x / 2, 3);
  ASSERT_EQ(fvimg::ImgFltDistinCLBWCore(&g.info, &p, &d, &r), 0);
  EXPECT_EQ(r.isMono, 1);
  EXPECT_DOUBLE_EQ(r.colorRatio, 0.0);
}

TEST_F(Decisions, PaperColourAndItsLevel) {
  fvtest_img::GeneratedPage yellow = document({250, 240, 170});
  QDL_IMG_INF info = yellow.info();
  DISTIN_CLBW margin{100, 20, 1, 0};
  std::uint8_t bgr[3] = {};
  // Returns 1 when a paper colour was found and 0 when not. The result is in blue, green, red
  // order, the reverse of the colour given to document().
  EXPECT_EQ(fvimg::ImgFltDetectBackgroundColor(&info, &margin, bgr), 1);
  // The peak is the first value of the widest three-tap sum.
  EXPECT_NEAR(bgr[0], 170, 1);
  EXPECT_NEAR(bgr[1], 240, 1);
  EXPECT_NEAR(bgr[2], 250, 1);
  // A page of noise has no paper colour: white.
  Block noise(200, 200, 24, 150);
  // A fixed seed gives the same noise on each run. The state wraps at 32 bits, and its top byte is
  // used because the low bits of such a generator repeat after short cycles.
  std::uint32_t state = 7;
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 600; ++x) noise.pixels()[y * noise.stride() + x] = (state = state * 1103515245 + 12345) >> 24;
  EXPECT_EQ(fvimg::ImgFltDetectBackgroundColor(&noise.info, &margin, bgr), 0);
  EXPECT_EQ(bgr[0], 255);
  // Dark paper measures at level 3 unless the tuning file says otherwise:
  // a faint tint that level 3 takes for grey counts as colour at level 1.
  fvtest_img::GeneratedPage dark = document({100, 112, 100});
  QDL_IMG_INF dinfo = dark.info();
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  DISTIN_CLBW d{100, 20, 1, 1};
  DISTIN_CLBW_RESULT r{};
  // The patch differs from the paper only in blue, 80 instead of 100. Its 400 x 400 pixels are
  // about 12 % of the measured area, so the answer turns on whether the tint counts as grey, not
  // on the limit.
  for (std::uint32_t y = 300; y < 700; ++y)
    for (std::uint32_t x = 300; x < 700; ++x) {
      std::uint8_t* px = reinterpret_cast<std::uint8_t*>(dark.pixels()) + y * dark.stride() + 3 * x;
      px[0] = 100, px[1] = 112, px[2] = 80;
    }
  ASSERT_EQ(fvimg::ImgFltDistinCLBWCore(&dinfo, &p, &d, &r), 0);
  EXPECT_EQ(r.isMono, 1) << r.colorRatio;
  // Created only after the first decision, which needs the default level. Page and record stay the
  // same, so the changed answer comes from this setting alone.
  const fvgeo_test::TuningFile tuning("[CLBW]\r\nshikisaNoBG=1\r\n");
  ASSERT_EQ(fvimg::ImgFltDistinCLBWCore(&dinfo, &p, &d, &r), 0);
  EXPECT_EQ(r.isMono, 0) << r.colorRatio;
}

}  // namespace

// Declared between the two unnamed namespaces because a name inside one would have internal
// linkage and could not refer to a function defined elsewhere.
extern "C" int fv_c_host_run(const char* library_path);

namespace {

TEST_F(Decisions, ACHostBindsTheExportsAndTheGlobalMemoryByName) {
  // The library's path is handed over so that the C code can load it at run time; 0 means that its
  // checks passed.
  EXPECT_EQ(fv_c_host_run(FVIMGPRO_FILE), 0);
}

}  // namespace
