/*
 * Checks the conversion of colours to Lab, the tables that box the colours near a reference, and
 * the way from HSV to RGB and back to a hue range. CDeltaE keeps state between calls: RGBtoLab
 * leaves the reference colour behind, SetFixed chooses the colour to compare, and the distance
 * functions replace one channel of it. MakeColorRange writes one red and blue box per green level.
 * The tests call these in that order and compare with known values or with a direct search.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/filters/color_space.h"
#include "test_support.h"

namespace {

using fvimg::CDeltaE;
using fvimg::ColorRangeBox;

class ColorSpace : public fvtest_img::ImagingTest {};

TEST_F(ColorSpace, WhiteIsLightnessHundred) {
  CDeltaE delta;
  double l, a, b;
  delta.RGBtoLab(255, 255, 255, &l, &a, &b);
  EXPECT_NEAR(l, 100.0, 0.01);
  EXPECT_NEAR(a, 0.0, 0.05);
  EXPECT_NEAR(b, 0.0, 0.05);
  delta.RGBtoLab(0, 0, 0, &l, &a, &b);
  EXPECT_NEAR(l, 0.0, 1e-9);
  // Pure red against the sRGB primaries.
  delta.RGBtoLab(255, 0, 0, &l, &a, &b);
  EXPECT_NEAR(l, 53.2, 0.2);
  EXPECT_NEAR(a, 80.1, 0.3);
  EXPECT_NEAR(b, 67.2, 0.3);
  // The distance functions measure from the colour set last.
  delta.SetFixed(255, 0, 0);
  // The reference and the fixed colour are both pure red, so putting 255 back as red gives
  // distance 0, while adding 10 of blue moves away from it.
  EXPECT_NEAR(delta.DistanceVaryR(255), 0.0, 1e-9);
  EXPECT_GT(delta.DistanceVaryB(10), 0.0);
}

// With a limit of 0 no colour is strictly nearer, yet the reference level and its two neighbours
// still hold the reference's red and blue as a single point.
TEST_F(ColorSpace, NothingIsWithinDistanceZero) {
  CDeltaE delta;
  double l, a, b;
  delta.RGBtoLab(100, 150, 200, &l, &a, &b);
  ColorRangeBox table[256];
  delta.MakeColorRange(100, 150, 200, 0.0, table);
  for (int g = 0; g < 256; ++g) {
    const bool boxed = g >= 149 && g <= 151;
    if (boxed) {
      EXPECT_EQ(table[g].minR, 100);
      EXPECT_EQ(table[g].maxR, 100);
      EXPECT_EQ(table[g].minB, 200);
      EXPECT_EQ(table[g].maxB, 200);
    } else {
      // An empty box is marked by a minimum above its maximum, so a plain range test on it fails
      // for any value.
      EXPECT_GT(table[g].minR, table[g].maxR) << g;
    }
  }
}

// Every colour within the distance lies inside the box of its green level.
TEST_F(ColorSpace, RangeTableHoldsEveryColourNearTheReference) {
  // The check goes one way: a colour within the limit must be inside its box, but a box may also
  // hold colours that are farther away.
  for (auto [r, g, b, limit] : {std::tuple{240, 235, 220, 42.25}, std::tuple{240, 240, 230, 169.0},
                                std::tuple{120, 60, 200, 42.25}, std::tuple{5, 250, 3, 42.25}}) {
    SCOPED_TRACE(testing::Message() << r << " " << g << " " << b << " within " << limit);
    CDeltaE delta;
    double l, a, bb;
    delta.RGBtoLab(r, g, b, &l, &a, &bb);
    ColorRangeBox table[256];
    delta.MakeColorRange(r, g, b, limit, table);
    // A separate object does the measuring, so state left by building the table cannot influence
    // it.
    CDeltaE measure;
    measure.RGBtoLab(r, g, b, &l, &a, &bb);
    int inside = 0;
    for (int G = std::max(0, g - 12); G <= std::min(255, g + 12); G += 3) {
      for (int R = 0; R < 256; R += 2) {
        measure.SetFixed(R, G, 0);
        for (int B = 0; B < 256; B += 2) {
          // The limit itself is outside: only strictly smaller distances count.
          if (measure.DistanceVaryB(B) >= limit) continue;
          ++inside;
          ASSERT_TRUE(R >= table[G].minR && R <= table[G].maxR && B >= table[G].minB && B <= table[G].maxB)
              << R << " " << G << " " << B;
        }
      }
    }
    // Without this, a search that found no colour at all would pass.
    EXPECT_GT(inside, 0);
  }
}

TEST_F(ColorSpace, HsvToRgbByHueSector) {
  std::uint8_t rgb[3];
  for (int hue = 0; hue < 360; hue += 7) {
    // Without saturation the hue has no effect, and all three channels equal the value.
    fvimg::HSV2RGB({static_cast<std::uint16_t>(hue), 0, 77}, rgb);
    ASSERT_EQ(rgb[0], 77);
    ASSERT_EQ(rgb[1], 77);
    ASSERT_EQ(rgb[2], 77);
  }
  struct Case {
    int hue, r, g, b;
  };
  // The multiples of 60 are the corners where sectors meet. Hue 30 lies halfway, and 255 * 30 / 60
  // = 127.5 is cut to 127.
  for (const Case& c : {Case{0, 255, 0, 0}, Case{60, 255, 255, 0}, Case{120, 0, 255, 0}, Case{180, 0, 255, 255},
                        Case{240, 0, 0, 255}, Case{300, 255, 0, 255}, Case{30, 255, 127, 0}}) {
    fvimg::HSV2RGB({static_cast<std::uint16_t>(c.hue), 255, 255}, rgb);
    EXPECT_EQ(rgb[0], c.r) << c.hue;
    EXPECT_EQ(rgb[1], c.g) << c.hue;
    EXPECT_EQ(rgb[2], c.b) << c.hue;
  }
  std::memset(rgb, 9, 3);
  fvimg::HSV2RGB({360, 255, 255}, rgb);
  // Hue runs from 0 to 359; for 360 the output is left untouched, so the 9 written before
  // survives.
  EXPECT_EQ(rgb[0], 9);
}

TEST_F(ColorSpace, HsvRangeOfAColourWithItsTolerance) {
  fvimg::HsvRecord low{}, high{};
  const int grey[3] = {128, 128, 128};
  fvimg::rgb_to_hsv_range(grey, &low, &high, 1);
  EXPECT_EQ(low.saturation, 0);
  EXPECT_EQ(high.saturation, 19);
  // The tolerance for this grey is 5 to either side of 128.
  EXPECT_EQ(low.value, 123);
  EXPECT_EQ(high.value, 133);

  // A red whose box straddles hue 0: the range wraps from the high hues.
  const int red[3] = {200, 30, 30};
  const int hue = fvimg::rgb_to_hsv_range(red, &low, &high, 2);
  // The return value is the lower hue. Here it is larger than the upper one, which is how a range
  // through 0 is expressed, so users of the range must allow for low above high.
  EXPECT_EQ(hue, low.hue);
  EXPECT_GT(low.hue, 300);
  EXPECT_LT(high.hue, 60);
  // The rounded term is 4256 / 512 = 8, which makes the upper value 220.
  EXPECT_EQ(high.value, 200 + 12 + (20 * 200 + 256) / 512);

  // A green well inside its sector.
  const int green[3] = {40, 200, 40};
  fvimg::rgb_to_hsv_range(green, &low, &high, 3);
  EXPECT_LT(low.hue, 120);
  EXPECT_GT(high.hue, 120);
  EXPECT_LE(low.hue, high.hue);
}

}  // namespace
