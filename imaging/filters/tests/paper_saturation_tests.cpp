/*
 * Checks the colour, paper and sub-area filter steps by calling them directly on small pages,
 * without the driver that normally orders them. A test fills a page with known pixels, changes a
 * few fields of a plain parameter record, calls the step and compares bytes, since the steps work
 * in place on the page's record. Expected values are worked out by hand or by a formula repeated
 * in the test, so a changed rounding or order of divisions shows up here. The sub-area tests share
 * one small helper whose page comes out white and whose enabled areas come out black.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/filters/paper_color.h"
#include "imaging/filters/pipeline.h"
#include "imaging/filters/steps.h"
#include "pixel_test_support.h"
#include "test_support.h"

namespace {

using fvtest_img::plain_params;
using fvtest_img::TestPage;
using fvtest_px::fill_colour;
using fvtest_px::fill_grey;
using fvtest_px::pixels;
using fvtest_px::Rgb;

class PaperAndSaturation : public fvtest_img::ImagingTest {};

// At saturation 0 only brightness is left: for red 255, 0, 0 it is 77 * 255 = 19635, cut to 19456,
// and 19456 / 256 gives 76 in each channel.
TEST_F(PaperAndSaturation, SaturationScalesChromaOnly) {
  TestPage red(2, 1, 24);
  red.info.orderRGB = IMG_FLT_COLOR_RGB;
  fill_colour(red, [](auto, auto) { return Rgb{255, 0, 0}; });
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.saturation = 0;
  ASSERT_EQ(fvimg::ImgFltSaturation(&red.info, &p), 0);
  EXPECT_EQ(pixels(red)[0], 76);
  EXPECT_EQ(pixels(red)[1], 76);
  EXPECT_EQ(pixels(red)[2], 76);

  // 128 keeps every colour up to the rounding of the integer steps.
  std::mt19937 rng(2);
  TestPage page(50, 20, 24);
  fvtest_px::fill_random(page, rng);
  const std::vector<std::byte> before = page.pixel_bytes();
  p.saturation = 128;
  ASSERT_EQ(fvimg::ImgFltSaturation(&page.info, &p), 0);
  const std::vector<std::byte> after = page.pixel_bytes();
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The brightness loses its low byte and both colour differences are cut to integers before
    // they are multiplied back, so even the neutral scale does not return the exact input.
    ASSERT_NEAR(std::to_integer<int>(after[i]), std::to_integer<int>(before[i]), 4) << i;
  }
  // Every scale against the formula as it stands, in 32 bits.
  for (int scale = 0; scale < 256; ++scale) {
    TestPage line(600, 1, 24);
    line.info.orderRGB = IMG_FLT_COLOR_RGB;
    // The first eight random pixels are overwritten below by black, white and the pure colours,
    // where the results leave 0 to 255 most easily and need the clamp.
    fvtest_px::fill_random(line, rng);
    for (int c = 0; c < 8; ++c) {  // the corners of the colour cube
      pixels(line)[3 * c] = (c & 1) ? 255 : 0;
      pixels(line)[3 * c + 1] = (c & 2) ? 255 : 0;
      pixels(line)[3 * c + 2] = (c & 4) ? 255 : 0;
    }
    // The step overwrites the line, so the formula needs a copy of the input.
    const std::vector<std::byte> was = line.pixel_bytes();
    p.saturation = static_cast<std::uint8_t>(scale);
    ASSERT_EQ(fvimg::ImgFltSaturation(&line.info, &p), 0);
    for (int x = 0; x < 600; ++x) {
      const int r = std::to_integer<int>(was[3 * x]), g = std::to_integer<int>(was[3 * x + 1]),
                b = std::to_integer<int>(was[3 * x + 2]);
      const int y = (77 * r + 150 * g + 29 * b) & ~255;
      // The division by 256 comes before the scaling, and both divisions cut towards zero. For
      // pure red at scale 255, 32640 / 256 = 127 and 127 * 255 / 128 = 253; joining the divisions
      // or using shifts would give other values for some inputs.
      const int cr = ((128 * r - 107 * g - 21 * b) / 256) * scale / 128;
      const int cb = ((128 * b - 43 * r - 85 * g) / 256) * scale / 128;
      ASSERT_EQ(pixels(line)[3 * x], std::clamp((y + 359 * cr) / 256, 0, 255)) << scale << " " << x;
      ASSERT_EQ(pixels(line)[3 * x + 1], std::clamp((y - 88 * cb - 183 * cr) / 256, 0, 255)) << scale << " " << x;
      ASSERT_EQ(pixels(line)[3 * x + 2], std::clamp((y + 454 * cb) / 256, 0, 255)) << scale << " " << x;
    }
  }
  // More saturation moves red away from grey.
  TestPage pale(1, 1, 24);
  pale.info.orderRGB = IMG_FLT_COLOR_RGB;
  // By the formula above, brightness is 35328, cr is 30 * 255 / 128 = 59 and cb is -19, which
  // gives red 220 and green 102.
  fill_colour(pale, [](auto, auto) { return Rgb{180, 120, 120}; });
  p.saturation = 255;
  ASSERT_EQ(fvimg::ImgFltSaturation(&pale.info, &p), 0);
  EXPECT_GT(pixels(pale)[0], 200);
  EXPECT_LT(pixels(pale)[1], 110);
}

// A uniform grey page of value 100 with opposite thresholds inside and outside the areas, so a set
// bit in the result marks exactly the pixels an area has covered.
struct AreaPage {
  TestPage page{24, 20, 8};
  QDL_IMG_FILTER_PARAM p = plain_params();
  AreaPage() {
    fill_grey(page, [](auto, auto) { return 100; });
    p.binaryMode = IMG_FLT_THRESHOLD;
    p.threshold = 0;  // the page outside the areas comes out white
  }
  static void enable(IMG_FLT_SUBAREA& a, std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
    a.enable = 1;
    a.dwLeft = left;
    a.dwTop = top;
    a.dwWidth = w;
    a.dwHeight = h;
    a.binaryMode = IMG_FLT_THRESHOLD;
    a.threshold = 255;  // the area comes out black
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one. Call it once per object, as the page has become 1-bit afterwards.
  std::vector<std::vector<bool>> run() {
    EXPECT_EQ(fvimg::ImgFltSubAreas(&page.info, &p), 0);
    EXPECT_EQ(page.info.bitsPixel, 1);
    return fvtest_px::bits_of(page.info);
  }
};

TEST_F(PaperAndSaturation, SubAreaBitsArePastedIntoThePage) {
  AreaPage t;
  // Columns 5 to 17 begin and end inside a byte of the 1-bit page, so the paste has to keep the
  // neighbouring bits of both edge bytes.
  AreaPage::enable(t.p.subArea1, 5, 2, 13, 3);
  AreaPage::enable(t.p.subArea2, 30, 0, 4, 4);   // begins outside the page: disabled
  AreaPage::enable(t.p.subArea3, 20, 10, 10, 2);  // cut to the right edge
  // Dropping area 2 and cutting area 3 from 10 columns to 4 must not show in the caller's record,
  // which is compared byte for byte at the end.
  const QDL_IMG_FILTER_PARAM before = t.p;
  const auto bits = t.run();
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 24; ++x) {
      const bool first = y >= 2 && y < 5 && x >= 5 && x < 18;
      const bool third = y >= 10 && y < 12 && x >= 20;
      ASSERT_EQ(bits[y][x], first || third) << x << " " << y;
    }
  }
  EXPECT_EQ(std::memcmp(&before, &t.p, sizeof before), 0) << "the caller's record is not changed";
}

TEST_F(PaperAndSaturation, SubAreaModesAndTone) {
  {
    AreaPage t;  // threshold 0: only value 0 turns black
    AreaPage::enable(t.p.subArea1, 0, 0, 8, 8);
    // Has to follow enable(), which sets the area's threshold to 255.
    t.p.subArea1.threshold = 0;
    pixels(t.page)[3] = 0;
    const auto bits = t.run();
    EXPECT_TRUE(bits[0][3]);
    EXPECT_FALSE(bits[0][2]);
  }
  for (int scanner : {0, 12}) {
    AreaPage t;  // brightness 255 lifts 100 to 227 above the threshold 150, except for scanner 12
    t.p.scannerID = static_cast<std::uint8_t>(scanner);
    AreaPage::enable(t.p.subArea2, 0, 0, 8, 8);
    t.p.subArea2.threshold = 150;
    t.p.subArea2.brightness = 255;
    EXPECT_EQ(t.run()[4][4], scanner == 12) << scanner;
  }
  {
    AreaPage t;  // a halftone area dithers with the area's own coordinates
    AreaPage::enable(t.p.subArea1, 3, 1, 16, 8);
    t.p.subArea1.binaryMode = IMG_FLT_HALFTONE;
    t.p.subArea1.halftoneKind = IMG_FLT_BDITHER16;
    const auto bits = t.run();
    // Page pixel 3, 1 is the area's own pixel 0, 0. Dithering with page coordinates would pick a
    // different cell of the matrix.
    EXPECT_FALSE(bits[1][3]);  // 100 >= 15
    EXPECT_TRUE(bits[1][4]);   // 100 < 135
  }
  {
    AreaPage t;
    AreaPage::enable(t.p.subArea1, 3, 1, 16, 8);
    t.p.subArea1.binaryMode = IMG_FLT_HALFTONE;
    // Kind 9 fails with the same code as a failed allocation, so the code alone does not tell the
    // two apart.
    t.p.subArea1.halftoneKind = 9;
    EXPECT_EQ(fvimg::ImgFltSubAreas(&t.page.info, &t.p), IMG_FLT_RC_NO_MEMORY);
  }
  {
    AreaPage t;  // a page that stays grey takes its areas as black and white
    t.p.binaryMode = IMG_FLT_BINARY_OFF;
    AreaPage::enable(t.p.subArea1, 2, 2, 3, 3);
    // Called directly because run() expects a 1-bit result, while this page keeps its 8 bits and
    // takes the area as values 0 and 255.
    ASSERT_EQ(fvimg::ImgFltSubAreas(&t.page.info, &t.p), 0);
    EXPECT_EQ(t.page.info.bitsPixel, 8);
    EXPECT_EQ(pixels(t.page)[2 * t.page.stride() + 2], 0);
    // The area covers columns 2 to 4, so column 5 is the first one left alone.
    EXPECT_EQ(pixels(t.page)[2 * t.page.stride() + 5], 100);
  }
  {
    TestPage four(24, 20, 4);  // the areas need a grey or colour page
    QDL_IMG_FILTER_PARAM p = plain_params();
    AreaPage::enable(p.subArea1, 0, 0, 4, 4);
    EXPECT_EQ(fvimg::ImgFltSubAreas(&four.info, &p), IMG_FLT_RC_SUB_AREA);
  }
}

TEST_F(PaperAndSaturation, SubAreasRunningOutOfMemoryFreeEverything) {
  for (long after : {0L, 1L, 2L, 3L}) {
    AreaPage t;
    AreaPage::enable(t.p.subArea1, 0, 0, 8, 8);
    AreaPage::enable(t.p.subArea3, 8, 8, 8, 8);
    // Armed only around the one call. The largest count must fail too, so a change that makes the
    // step need fewer allocations can break this test.
    pal::global_fail_allocations_after(after);
    EXPECT_EQ(fvimg::ImgFltSubAreas(&t.page.info, &t.p), IMG_FLT_RC_NO_MEMORY) << after;
    pal::global_fail_allocations_after(-1);
  }
}

TEST_F(PaperAndSaturation, PaperGreyLevelAndItsDetection) {
  EXPECT_EQ(fvimg::paper_gray_level(255, 255, 255), 255);
  EXPECT_EQ(fvimg::paper_gray_level(0, 0, 0), 0);
  EXPECT_EQ(fvimg::paper_gray_level(255, 0, 0), 76);
  EXPECT_EQ(fvimg::paper_gray_level(240, 235, 220), 235);  // 234.785 rounded
  TestPage colour(40, 40, 24);
  // An arbitrary start value that shows the level is not written when no paper colour is found,
  // although the call returns 0.
  std::uint8_t level = 7;
  EXPECT_EQ(fvimg::get_paper_gray_level(&colour.info, &level), 0);  // no paper colour found
  EXPECT_EQ(level, 7);
  TestPage grey(40, 40, 8);
  EXPECT_EQ(fvimg::get_paper_gray_level(&grey.info, &level), 0);
  // Without a paper colour the uniformity step leaves the page.
  const std::vector<std::byte> before = colour.pixel_bytes();
  EXPECT_EQ(fvimg::ImgFltUniformBackground(&colour.info, 0), 0);
  EXPECT_EQ(colour.pixel_bytes(), before);
  EXPECT_EQ(fvimg::ImgFltUniformBackground(&grey.info, 0), IMG_FLT_RC_BACK_UNIFORM);
}

TEST_F(PaperAndSaturation, UniformBackgroundAgainstAPaperColour) {
  TestPage page(6, 2, 24);
  page.info.orderRGB = IMG_FLT_COLOR_RGB;
  const Rgb colours[6] = {{238, 236, 221}, {241, 233, 219}, {20, 20, 20}, {180, 180, 170}, {240, 235, 220}, {0, 0, 255}};
  fill_colour(page, [&](std::uint32_t x, auto) { return colours[x]; });
  // The paper colour is passed as red, green, blue whatever the page's order. Pixels 0 and 1 are
  // at most 2 away from it in a channel and snap to it; 180, 180, 170 is too far off and stays.
  fvimg::uniform_background(&page.info, 0, 240, 235, 220);
  const std::uint8_t* px = pixels(page);
  for (int x : {0, 1, 4}) {
    EXPECT_EQ(px[3 * x], 240) << x;
    EXPECT_EQ(px[3 * x + 1], 235) << x;
    EXPECT_EQ(px[3 * x + 2], 220) << x;
  }
  for (int x : {2, 3, 5}) EXPECT_EQ(px[3 * x], colours[x][0]) << x;

  // Variant 1: near the paper white, a little further halfway to white.
  TestPage light(3, 1, 24);
  light.info.orderRGB = IMG_FLT_COLOR_BGR;
  // The first pixel is the paper colour itself in blue-first order, and the second is 40 below it
  // in each channel.
  const Rgb stored[3] = {{230, 240, 240}, {190, 200, 200}, {20, 20, 20}};  // blue first
  fill_colour(light, [&](std::uint32_t x, auto) { return stored[x]; });
  fvimg::uniform_background(&light.info, 1, 240, 240, 230);
  const std::uint8_t* l = pixels(light);
  EXPECT_EQ(l[0], 255);
  EXPECT_EQ(l[1], 255);
  EXPECT_EQ(l[3], 222);  // (190 + 255) >> 1
  EXPECT_EQ(l[4], 227);
  EXPECT_EQ(l[5], 227);
  EXPECT_EQ(l[6], 20);
}

TEST_F(PaperAndSaturation, WhiteLevelStretchesThePaperWhite) {
  // At 300 dpi the segments are 236 pixels wide on lines 35, 46 and 57.
  TestPage page(300, 70, 8);
  // The three sampled lines hold 230, 228 and 232, and the expected results follow from the
  // lowest, 228. The 240 elsewhere must not count as paper white.
  fill_grey(page, [](std::uint32_t x, std::uint32_t y) {
    if (y == 35) return 230;
    if (y == 46) return 228;
    if (y == 57) return 232;
    return x == 0 ? 114 : 240;
  });
  QDL_IMG_FILTER_PARAM p = plain_params();
  ASSERT_EQ(fvimg::ImgFltWhiteLevel(&page.info, &p), 0);
  EXPECT_EQ(pixels(page)[0], 128);  // 114 * 255 / 228 + 0.5 = 128.0
  EXPECT_EQ(pixels(page)[1], 255);
  EXPECT_EQ(pixels(page)[35 * page.stride()], 255);  // 230 and above

  TestPage black(300, 70, 8);
  // A paper white of 0 must not lead to a division by zero: 0 stays 0 and anything above it
  // becomes 255.
  fill_grey(black, [](std::uint32_t x, std::uint32_t y) { return (y == 35 || y == 46 || y == 57) ? 0 : int(x % 3); });
  ASSERT_EQ(fvimg::ImgFltWhiteLevel(&black.info, &p), 0);
  EXPECT_EQ(pixels(black)[0], 0);
  EXPECT_EQ(pixels(black)[1], 255);
  EXPECT_EQ(pixels(black)[2], 255);

  // Two pixels share a byte with the left one in the high half, and the odd width leaves the last
  // byte of a line half used.
  TestPage nibbles(301, 70, 4);
  fill_grey(nibbles, [](std::uint32_t x, std::uint32_t y) {
    if (y == 35 || y == 46 || y == 57) return 12;
    return x == 0 ? 6 : 13;
  });
  ASSERT_EQ(fvimg::ImgFltWhiteLevel(&nibbles.info, &p), 0);
  EXPECT_EQ(pixels(nibbles)[0] >> 4, 8);    // 6 * 15 / 12 + 0.5 = 8
  EXPECT_EQ(pixels(nibbles)[0] & 15, 15);   // 13 stretches past 15

  TestPage small(200, 70, 8);  // narrower than 20 mm: left as it is
  const std::vector<std::byte> before = small.pixel_bytes();
  ASSERT_EQ(fvimg::ImgFltWhiteLevel(&small.info, &p), 0);
  EXPECT_EQ(small.pixel_bytes(), before);

  TestPage colour(300, 70, 24);
  p.whiteLevel = 1;
  // The parameter check and the step itself refuse a colour page with different codes.
  EXPECT_EQ(fvimg::ImgFltCheckParam(&colour.info, &p, IMG_FLT_STEP_WHITE_LEVEL), IMG_FLT_RC_WHITE_LEVEL);
  EXPECT_EQ(fvimg::ImgFltWhiteLevel(&colour.info, &p), IMG_FLT_RC_NOT_SUPPORTED);
}

}  // namespace
