// The text imprint: escapements, positions and advances, the merges, what is
// skipped, and the characters of the text.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "imaging/filters/imprint.h"
#include "imaging/filters/steps.h"
#include "imaging/testing/page_generator.h"
#include "test_support.h"

namespace {

using fvtest_img::TestPage;

// Prints short texts onto small pages and judges the result by the pixels that changed. text()
// builds the parameter record, fill() or randomise() prepares the paper, ImgFltSuperImpose draws
// into the page in place, and changed() or a pixel count measures the ink. Expected places follow
// from integer arithmetic on tenths of a millimetre and tenths of a point at the page's
// resolution. The last test sends the same kind of record through the library's execute call
// instead of calling the step directly.
class Imprint : public fvtest_img::ImagingTest {};

// Covers whole lines with their padding, so loops that later count over the full stride find only
// paper value in the padding. On a 24-bit page the value goes to all three channels.
void fill(TestPage& page, std::uint8_t value) { std::memset(page.pixels(), value, page.stride() * page.info.dwHeight); }

// The fixed generator and seed give the same noise on every run; the cast keeps the low 8 bits of
// each number.
void randomise(TestPage& page, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < page.stride() * page.info.dwHeight; ++i) page.pixels()[i] = std::byte(rng());
}

// The record keeps the string's pointer, not a copy, so the text must live as long as the record
// is used. The defaults mean 10 mm from the left and the top and a 12 point font: 100 tenths of a
// millimetre, 120 tenths of a point.
QDL_IMG_FILTER_PARAM text(const char* string, std::uint8_t mode, std::uint8_t dir, std::uint8_t angle = 0,
                          std::int32_t x = 100, std::int32_t y = 100, std::uint16_t size = 120) {
  QDL_IMG_FILTER_PARAM p = fvtest_img::plain_params();
  p.SuperImpose.string = const_cast<char*>(string);
  p.SuperImpose.fontName = const_cast<char*>("DejaVu Sans Mono");
  p.SuperImpose.drawMode = mode;
  p.SuperImpose.strDir = dir;
  p.SuperImpose.strAngle = angle;
  p.SuperImpose.bndRectX = x;
  p.SuperImpose.bndRectY = y;
  p.SuperImpose.fontSize = size;
  return p;
}

// The box of the pixels that differ from the background value (8 bits).
struct Box {
  // Right and bottom lie one past the last pixel: a single pixel at (5, 7) gives left 5, right 6
  // and width 1. With no changed pixel the start values remain, so right is -1 and the width
  // negative; tests use right to tell an empty page.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};
// Reads one byte per pixel and so works for 8-bit pages only. Padding is not looked at, because x
// stops at the page's width.
Box changed(TestPage& page, std::uint8_t background) {
  Box b;
  for (std::uint32_t y = 0; y < page.info.dwHeight; ++y) {
    for (std::uint32_t x = 0; x < page.info.dwWidth; ++x) {
      if (std::to_integer<std::uint8_t>(page.pixels()[y * page.stride() + x]) == background) continue;
      b.left = std::min<int>(b.left, x);
      b.top = std::min<int>(b.top, y);
      b.right = std::max<int>(b.right, x + 1);
      b.bottom = std::max<int>(b.bottom, y + 1);
    }
  }
  return b;
}

TEST_F(Imprint, EscapementsFollowTheCharacterAngleAndDirection) {
  // Escapements are tenths of a degree. The letters turn by angle x 900 whatever the direction:
  // angle 3 gives 2700. The brackets, "=" and "|" follow the direction and ignore the angle. "_"
  // and "~" do the same in vertical text, but in the horizontal rows they give 1800 for angle 3
  // and 0 for angle 1, which is neither the angle's value nor the direction's.
  struct Case {
    const char* ch;
    unsigned angle, dir;
    int escapement;
  } cases[] = {
      {"(", 0, STR_DIR_TOP_TO_BOTTOM, 2700}, {"}", 2, STR_DIR_BOTTOM_TO_TOP, 900},
      {"=", 1, STR_DIR_RIGHT_TO_LEFT, 1800}, {"|", 3, STR_DIR_LEFT_TO_RIGHT, 0},
      {"_", 0, STR_DIR_TOP_TO_BOTTOM, 2700}, {"~", 1, STR_DIR_BOTTOM_TO_TOP, 900},
      {"_", 3, STR_DIR_LEFT_TO_RIGHT, 1800}, {"~", 1, STR_DIR_RIGHT_TO_LEFT, 0},
      {"A", 0, STR_DIR_TOP_TO_BOTTOM, 0},    {"A", 3, STR_DIR_LEFT_TO_RIGHT, 2700},
      {"\xE3\x81\x82", 2, STR_DIR_LEFT_TO_RIGHT, 1800},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fvimg::ImgFltImprintEscapement(c.ch, c.angle, c.dir), c.escapement) << c.ch << " " << c.angle;
  }
}

TEST_F(Imprint, CharactersNeverReadPastTheEndOfTheText) {
  using V = std::vector<std::string>;
  // The literal is split before B because a hex escape takes every hex digit that follows, and B
  // is one.
  EXPECT_EQ(fvimg::imprint_characters("A\xC3\xA9" "B"), (V{"A", "\xC3\xA9", "B"}));
  // The lead byte announces three bytes but only two are there, so each byte becomes a character
  // of its own rather than the reader going on past the terminator.
  EXPECT_EQ(fvimg::imprint_characters("A\xE3\x81"), (V{"A", "\xE3", "\x81"})) << "a sequence cut short";
  EXPECT_EQ(fvimg::imprint_characters("\xC3"), (V{"\xC3"})) << "a lead byte at the very end";
  EXPECT_TRUE(fvimg::imprint_characters(nullptr).empty());
}

TEST_F(Imprint, PositionAndHeightComeFromTenthsOfMillimetresAndPoints) {
  TestPage page(400, 300, 8);
  fill(page, 255);
  QDL_IMG_FILTER_PARAM p = text("M", IMG_FLT_SI_OR, STR_DIR_LEFT_TO_RIGHT);
  ASSERT_EQ(fvimg::ImgFltSuperImpose(&page.info, &p), 0);
  const Box b = changed(page, 255);
  // x = (100 x 300 + 127) / 254 = 118, F = (120 x 300 + 360) / 720 = 50.
  EXPECT_GE(b.left, 118);
  // Leaves ten pixels for the blank space a glyph may have on its left side.
  EXPECT_LT(b.left, 128);
  EXPECT_GE(b.top, 118);
  EXPECT_LE(b.bottom, 118 + 50);
  EXPECT_GT(b.height(), 25);
}

// A font taller than the page's longer side is refused before any font is
// made (a size and resolution of 16 bits each would overflow the platform's
// font height, or spend seconds growing one glyph); a font as tall as the
// page still prints.
TEST_F(Imprint, FontsTallerThanThePageAreRefused) {
  // The height in lines is (size x dpi + 360) / 720 and the longer side is 400. Size 1000 at 300
  // dpi gives 417 and is refused; size 960 gives exactly 400 and prints, so the limit itself is
  // allowed.
  struct Case {
    std::uint32_t dpi;
    std::uint16_t size;
    int rc;
  } cases[] = {{65535, 65535, 10}, {1200, 65535, 10}, {300, 1000, 10}, {300, 960, 0}, {300, 120, 0}};
  for (const Case& c : cases) {
    TestPage page(400, 300, 8);
    fill(page, 255);
    page.info.imgDpiX = page.info.imgDpiY = c.dpi;
    QDL_IMG_FILTER_PARAM p = text("W", IMG_FLT_SI_HUM, STR_DIR_LEFT_TO_RIGHT, 0, 0, 0, c.size);
    EXPECT_EQ(fvimg::ImgFltSuperImpose(&page.info, &p), c.rc) << c.dpi << " dpi, size " << c.size;
    // An untouched page leaves right at its start value of -1.
    if (c.rc) EXPECT_EQ(changed(page, 255).right, -1) << "a refused imprint left ink";
  }
}

// The box of the ink a text leaves on a white 8-bit page of the size.
Box inked_box(std::uint32_t width, std::uint32_t height, const char* string, std::uint8_t dir) {
  // Uses the default position and size of text(), so boxes from pages of different sizes can be
  // compared. A failed call is reported but still returns a box.
  TestPage page(width, height, 8);
  fill(page, 255);
  QDL_IMG_FILTER_PARAM p = text(string, IMG_FLT_SI_OR, dir);
  EXPECT_EQ(fvimg::ImgFltSuperImpose(&page.info, &p), 0);
  return changed(page, 255);
}

TEST_F(Imprint, HorizontalTextAdvancesByWidthAndKeepsBracketsUpright) {
  const Box m = inked_box(600, 300, "M", STR_DIR_LEFT_TO_RIGHT);
  const Box mm = inked_box(600, 300, "MM", STR_DIR_LEFT_TO_RIGHT);
  EXPECT_EQ(mm.height(), m.height());
  // The box of two letters is one advance plus one letter's ink, so it exceeds twice the ink only
  // if the advance includes the blank space around the glyph.
  EXPECT_GT(mm.width(), 2 * m.width());  // the second M starts one advance on
  const Box paren = inked_box(600, 300, "(", STR_DIR_LEFT_TO_RIGHT);
  EXPECT_GT(paren.height(), paren.width()) << "a bracket of horizontal text is upright";
}

TEST_F(Imprint, VerticalTextAdvancesDownByTheHeightAndTurnsBrackets) {
  const Box b = inked_box(300, 600, "MM", STR_DIR_TOP_TO_BOTTOM);
  // The first M starts 50 lines above the second, and the second adds its own height, which an
  // earlier test puts above 25. The narrow width then shows that both stand in one column.
  EXPECT_GT(b.height(), 50 + 25) << "the second M stands F = 50 lines lower";
  EXPECT_LT(b.width(), 40);
  const Box paren = inked_box(300, 600, "(", STR_DIR_TOP_TO_BOTTOM);
  EXPECT_GT(paren.width(), paren.height()) << "turned to follow the vertical line";
}

// Both texts start at the same position, so "AB7" laid out from right to left must match "7BA"
// from left to right pixel for pixel. The last check rules out that the pages agree merely because
// both are blank.
TEST_F(Imprint, RightToLeftLaysTheCharactersOutInReverse) {
  TestPage reversed(600, 200, 8), forward(600, 200, 8);
  fill(reversed, 255);
  fill(forward, 255);
  QDL_IMG_FILTER_PARAM r = text("AB7", IMG_FLT_SI_OR, STR_DIR_RIGHT_TO_LEFT);
  QDL_IMG_FILTER_PARAM f = text("7BA", IMG_FLT_SI_OR, STR_DIR_LEFT_TO_RIGHT);
  ASSERT_EQ(fvimg::ImgFltSuperImpose(&reversed.info, &r), 0);
  ASSERT_EQ(fvimg::ImgFltSuperImpose(&forward.info, &f), 0);
  EXPECT_EQ(reversed.pixel_bytes(), forward.pixel_bytes());
  EXPECT_GT(changed(reversed, 255).right, 0);
}

TEST_F(Imprint, XorTwiceGivesThePageBackAtEveryDepth) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (std::uint8_t dir : {STR_DIR_LEFT_TO_RIGHT, STR_DIR_TOP_TO_BOTTOM}) {
      for (std::uint8_t angle = 0; angle < 4; ++angle) {
        TestPage page(211, 190, depth);
        randomise(page, depth + dir + angle);
        const auto before = page.pixel_bytes();
        // Position 20 is pixel 24 and size 60 is 25 lines at 300 dpi. Nine characters going down
        // need 225 lines on a page of 190, so the text also runs over the bottom edge, and the cut
        // must come out the same both times.
        QDL_IMG_FILTER_PARAM p = text("Fv(7310)_", IMG_FLT_SI_XOR, dir, angle, 20, 20, 60);
        ASSERT_EQ(fvimg::ImgFltSuperImpose(&page.info, &p), 0);
        // Without this check a call that draws nothing would pass the comparison after the second
        // one.
        EXPECT_NE(page.pixel_bytes(), before);
        ASSERT_EQ(fvimg::ImgFltSuperImpose(&page.info, &p), 0);
        EXPECT_EQ(page.pixel_bytes(), before) << "depth " << depth << " dir " << int(dir) << " angle " << int(angle);
      }
    }
  }
}

TEST_F(Imprint, XorIsBlackOnWhiteAndWhiteOnBlack) {
  for (std::uint8_t paper : {255, 0}) {
    TestPage page(300, 120, 8);
    fill(page, paper);
    QDL_IMG_FILTER_PARAM p = text("H", IMG_FLT_SI_XOR, STR_DIR_LEFT_TO_RIGHT, 0, 20, 20);
    ASSERT_EQ(fvimg::ImgFltSuperImpose(&page.info, &p), 0);
    int text_pixels = 0;
    for (std::size_t i = 0; i < page.stride() * 120; ++i) {
      const auto v = std::to_integer<std::uint8_t>(page.pixels()[i]);
      if (v != paper) {
        // Each changed pixel must be the full inverse of the paper: 0 on 255, or 255 on 0. A grey
        // edge pixel would fail here, so the glyphs have to be drawn without smoothing.
        EXPECT_EQ(v, 255 - paper);
        ++text_pixels;
      }
    }
    EXPECT_GT(text_pixels, 50);
  }
}

TEST_F(Imprint, HumGivesTheInkAWhiteRimAndColourUsesTheFontColour) {
  TestPage page(300, 150, 8);
  fill(page, 0);  // black paper
  QDL_IMG_FILTER_PARAM p = text("O", IMG_FLT_SI_HUM, STR_DIR_LEFT_TO_RIGHT, 0, 20, 20);
  ASSERT_EQ(fvimg::ImgFltSuperImpose(&page.info, &p), 0);
  const Box rim = changed(page, 0);
  EXPECT_GT(rim.width(), 10);
  int white = 0;
  // Counts over the full stride; the padding was filled with 0 and adds nothing.
  for (std::size_t i = 0; i < page.stride() * 150; ++i) white += std::to_integer<int>(page.pixels()[i]) == 255;
  EXPECT_GT(white, 20) << "the rim is white; the glyph itself is ink (black) on black";

  TestPage colour(300, 150, 24);
  fill(colour, 255);
  QDL_IMG_FILTER_PARAM c = text("I", IMG_FLT_SI_OR, STR_DIR_LEFT_TO_RIGHT, 0, 20, 20);
  c.SuperImpose.fontColor[0] = 10;
  c.SuperImpose.fontColor[1] = 20;
  c.SuperImpose.fontColor[2] = 200;
  ASSERT_EQ(fvimg::ImgFltSuperImpose(&colour.info, &c), 0);
  int inked = 0;
  for (std::size_t y = 0; y < 150; ++y) {
    for (std::size_t x = 0; x < 300; ++x) {
      const std::byte* px = colour.pixels() + y * colour.stride() + 3 * x;
      // The paper is 255 and the ink's first channel is 10, so the first byte is enough to tell
      // them apart. The three font colour bytes must arrive in the pixel in the same order.
      if (std::to_integer<int>(px[0]) == 255) continue;
      EXPECT_EQ(std::to_integer<int>(px[0]), 10);
      EXPECT_EQ(std::to_integer<int>(px[1]), 20);
      EXPECT_EQ(std::to_integer<int>(px[2]), 200);
      ++inked;
    }
  }
  EXPECT_GT(inked, 20);
}

TEST_F(Imprint, TextOffThePageIsSkippedAndEdgesAreCut) {
  TestPage page(200, 100, 8);
  fill(page, 255);
  const auto before = page.pixel_bytes();
  // 2000 tenths of a millimetre is column 2362 at 300 dpi, far beyond the 200 columns. Text that
  // misses the page is no error.
  QDL_IMG_FILTER_PARAM off = text("ABC", IMG_FLT_SI_OR, STR_DIR_LEFT_TO_RIGHT, 0, 2000, 10);
  EXPECT_EQ(fvimg::ImgFltSuperImpose(&page.info, &off), 0);
  EXPECT_EQ(page.pixel_bytes(), before);
  QDL_IMG_FILTER_PARAM below = text("ABC", IMG_FLT_SI_OR, STR_DIR_TOP_TO_BOTTOM, 0, 10, 900);
  EXPECT_EQ(fvimg::ImgFltSuperImpose(&page.info, &below), 0);
  EXPECT_EQ(page.pixel_bytes(), before);
  // Starting near the right edge: the first character is cut at the edge,
  // the rest lies off the page.
  QDL_IMG_FILTER_PARAM edge = text("WWW", IMG_FLT_SI_OR, STR_DIR_LEFT_TO_RIGHT, 0, 160, 10);
  EXPECT_EQ(fvimg::ImgFltSuperImpose(&page.info, &edge), 0);
  const Box b = changed(page, 255);
  EXPECT_GT(b.width(), 0);
  EXPECT_EQ(b.right, 200);
  QDL_IMG_FILTER_PARAM empty = text("", IMG_FLT_SI_OR, STR_DIR_LEFT_TO_RIGHT);
  TestPage untouched(50, 50, 8);
  const auto u = untouched.pixel_bytes();
  EXPECT_EQ(fvimg::ImgFltSuperImpose(&untouched.info, &empty), 0);
  EXPECT_EQ(untouched.pixel_bytes(), u);
  untouched.info.bitsPixel = 16;  // a depth without a merge
  QDL_IMG_FILTER_PARAM some = text("A", IMG_FLT_SI_OR, STR_DIR_LEFT_TO_RIGHT);
  // The default position, pixel 118, lies off this page of 50 x 50, so the depth is refused even
  // where no ink would land.
  EXPECT_EQ(fvimg::ImgFltSuperImpose(&untouched.info, &some), IMG_FLT_RC_NO_MEMORY);
}

TEST_F(Imprint, AMissingFaceFallsBackAndBoldInksMore) {
  auto inked = [](const char* face, std::uint8_t bold) {
    TestPage page(300, 120, 8);
    fill(page, 255);
    QDL_IMG_FILTER_PARAM p = text("Hi", IMG_FLT_SI_OR, STR_DIR_LEFT_TO_RIGHT, 0, 20, 20);
    p.SuperImpose.fontName = const_cast<char*>(face);
    p.SuperImpose.bold = bold;
    EXPECT_EQ(fvimg::ImgFltSuperImpose(&page.info, &p), 0);
    int n = 0;
    // Counts pixels of pure black, the ink colour here; the white paper and padding do not count.
    for (std::size_t i = 0; i < page.stride() * 120; ++i) n += std::to_integer<int>(page.pixels()[i]) == 0;
    return n;
  };
  const int regular = inked("DejaVu Sans Mono", 0);
  // Equal counts of black pixels stand for the same face having been used.
  EXPECT_EQ(inked("No Such Face", 0), regular) << "the documented fallback face";
  EXPECT_EQ(inked(nullptr, 0), regular);
  EXPECT_GT(inked("DejaVu Sans Mono", 1), regular);
}

// Goes through the library's execute entry point, so the imprint is tested together with the
// handling of the records around it.
class ImprintedExecute : public fvtest_img::LibraryTest {};

TEST_F(ImprintedExecute, TheExecuteCallEndorsesAGeneratedPage) {
  fvtest_img::PageSpec spec = fvtest_img::a4_spec(200, 24, 0);
  // Without generated text on the page, the imprint is what the search for changed bytes should
  // find.
  spec.text = false;
  fvtest_img::GeneratedPage page = fvtest_img::generate_page(spec);
  QDL_IMG_INF info = page.info();
  // Copies the whole block with its header, so the final comparison also shows a damaged header.
  const std::vector<std::byte> before = page.block;
  QDL_IMG_FILTER_PARAM p = text("FV-7310 0042", IMG_FLT_SI_XOR, STR_DIR_LEFT_TO_RIGHT, 0, 200, 200, 100);
  p.verNo = 11;
  ASSERT_EQ(api_.execute(&info, &p), 0);
  ASSERT_EQ(info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
  // Ink only in the band of the text: 20 mm down (157 lines at 200 dpi), one
  // line of 100 / 720 inch (28 lines) tall, with the glyph's one-line margin.
  const std::size_t stride = page.stride();
  int inked = 0;
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::size_t i = 0; i < page.width * 3u; ++i) {
      // The pixels lie at the end of the block. The block's size less height x stride is therefore
      // where they start in the copy, and y x stride + i is added to that.
      if (page.pixels()[y * stride + i] == before[page.block.size() - page.height * stride + y * stride + i]) continue;
      ASSERT_GE(y, 157u - 1);
      ASSERT_LT(y, 157u + 28 + 1);
      ++inked;
    }
  }
  // Counts bytes, not pixels, and a 24-bit pixel has three. The limit is 20 changed bytes for each
  // of the 12 characters.
  EXPECT_GT(inked, 12 * 20);
  // The first call answered that the result is in the caller's buffer, so the same record still
  // describes the page, and a second XOR must undo the first.
  ASSERT_EQ(api_.execute(&info, &p), 0);
  EXPECT_EQ(page.block, before);
}

}  // namespace
