/*
 * Checks the tone curves, the choice among them, the lookup table built from gamma, brightness and
 * contrast, and the page steps that apply such tables or mirror, invert and decode pixels. Curves
 * are pinned by a few telling values, and tables by results worked out by hand. Page steps change
 * a TestPage in place, so tests that need the old bytes copy them first. Comparisons by
 * pixel_bytes() cover line padding too, which catches a step that disturbs bytes beyond the width.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/filters/steps.h"
#include "imaging/filters/tone.h"
#include "pixel_test_support.h"
#include "test_support.h"

namespace {

using fvtest_img::plain_params;
using fvtest_img::TestPage;
using fvtest_px::fill_grey;
using fvtest_px::pixels;

class Tone : public fvtest_img::ImagingTest {};

// Passes the red table as the custom curve, so a test that sets IMG_FLT_GAMMA_CSTM needs to fill
// gamma_r only.
std::vector<std::uint8_t> lut(const QDL_IMG_FILTER_PARAM& p, int depth = 8) {
  std::vector<std::uint8_t> t(256);
  fvimg::ImgFltToneLUT(&p, depth, p.gamma_r, t.data());
  return t;
}

TEST_F(Tone, BuiltInCurvesHoldTheirTellingValues) {
  struct Row {
    int curve, at1, at16, at64, at128, at192, firstFull;
  };
  const Row rows[] = {{2, 15, 64, 133, 192, 237, 220}, {3, 42, 106, 169, 213, 244, 219},
                      {4, 0, 25, 114, 176, 221, 254},   {5, 2, 22, 76, 140, 199, 255},
                      {6, 0, 43, 132, 186, 226, 255},   {7, 0, 0, 134, 202, 250, 200},
                      {8, 0, 39, 140, 202, 247, 205},   {9, 0, 60, 126, 180, 221, 255}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.curve);
    const std::uint8_t* c = fvimg::builtin_tone_curve(r.curve);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], r.at1);
    EXPECT_EQ(c[16], r.at16);
    EXPECT_EQ(c[64], r.at64);
    EXPECT_EQ(c[128], r.at128);
    EXPECT_EQ(c[192], r.at192);
    // Together with the next check and the rising order tested below, this fixes where the curve
    // saturates: curve 2 is still below 255 at 219 and stays at 255 from 220 on.
    EXPECT_EQ(c[r.firstFull], 255);
    EXPECT_LT(c[r.firstFull - 1], 255);
    for (int i = 1; i < 256; ++i) ASSERT_LE(c[i - 1], c[i]) << i;
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(fvimg::builtin_tone_curve(0)[i], i);
    // Curve 1 is a rounded square root over 0..255: for 64, 255 * sqrt(64 / 255) is 127.75, which
    // gives 128.
    EXPECT_EQ(fvimg::builtin_tone_curve(1)[i], std::lround(255 * std::sqrt(i / 255.0)));
  }
}

TEST_F(Tone, SrgbCurvesRoundToTheNearestLevel) {
  const std::uint8_t* enc = fvimg::srgb_encode_curve();
  const std::uint8_t* dec = fvimg::srgb_decode_curve();
  EXPECT_EQ(enc[1], 13);
  EXPECT_EQ(enc[128], 188);
  // Near black, sRGB decoding is a division by 12.92. Level 6 gives 0.46 and rounds to 0, level 7
  // gives 0.54 and rounds to 1, so truncating instead of rounding would fail at 7.
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(dec[i], 0) << i;
  EXPECT_EQ(dec[7], 1);
  EXPECT_EQ(dec[128], 55);
  EXPECT_EQ(enc[255], 255);
  EXPECT_EQ(dec[255], 255);
}

TEST_F(Tone, SelectToneTableBySetSlotAndGammaKind) {
  using fvimg::builtin_tone_curve;
  using fvimg::ImgFltSelectToneTable;
  struct Case {
    int scanner, depth, mode, kind, curve;  // curve -1: none
  };
  const Case cases[] = {
      {1, 8, IMG_FLT_DTH, IMG_FLT_GAMMA_STD, 0},         {1, 8, IMG_FLT_DTH, IMG_FLT_GAMMA_CRT, 0},
      {0, 8, IMG_FLT_DTH, IMG_FLT_GAMMA_STD, 4},         {0, 8, IMG_FLT_DTH, IMG_FLT_GAMMA_CRT, 4},
      {0, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_CRT, 1},   {0, 8, IMG_FLT_HALFTONE, IMG_FLT_GAMMA_STD, 2},
      {6, 8, IMG_FLT_DTH, IMG_FLT_GAMMA_STD, 0},         {7, 24, IMG_FLT_BINARY_OFF, IMG_FLT_GAMMA_CRT, 6},
      {14, 4, IMG_FLT_BINARY_OFF, IMG_FLT_GAMMA_STD, 8}, {14, 1, IMG_FLT_BINARY_OFF, IMG_FLT_GAMMA_STD, -1},
      {6, 24, IMG_FLT_BINARY_OFF, IMG_FLT_GAMMA_STD, 7}, {0, 8, IMG_FLT_ASEPARATION, IMG_FLT_GAMMA_STD, -1},
      {17, 8, IMG_FLT_HALFTONE, IMG_FLT_GAMMA_STD, -1},  {0, 8, IMG_FLT_HALFTONE, IMG_FLT_GAMMA_OFF, -1},
      {0, 8, IMG_FLT_HALFTONE, IMG_FLT_GAMMA_CSTM, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scanner << " " << c.depth << " " << c.mode << " " << c.kind);
    const std::uint8_t* got = ImgFltSelectToneTable(static_cast<std::uint8_t>(c.scanner), c.depth,
                                                    static_cast<std::uint8_t>(c.mode), c.kind);
    // Pointers are compared, so the selector has to hand out the shared built-in table itself; a
    // copy with equal values would fail. Null means that no built-in curve applies, as for
    // separation mode, 1-bit pages with binarisation off, and gamma that is off or custom.
    EXPECT_EQ(got, c.curve < 0 ? nullptr : builtin_tone_curve(c.curve));
  }
}

TEST_F(Tone, BrightnessAndContrastFollowTheirTables) {
  QDL_IMG_FILTER_PARAM p = plain_params();
  // Brightness is an offset from 128, here +20, and the sum is held at 255: 234 becomes 254 and
  // 235 upwards becomes 255. A value of 0 means no change, not -128, which the contrast cases
  // below rely on.
  p.bright = 148;
  auto t = lut(p);
  EXPECT_EQ(t[0], 20);
  EXPECT_EQ(t[100], 120);
  for (int i = 235; i < 256; ++i) EXPECT_EQ(t[i], 255) << i;
  EXPECT_EQ(t[234], 254);

  p = plain_params();
  // Contrast stretches distances from the middle value T[128], here by 1.4. Input 100 gives 128 -
  // 1.4 * 28 = 88.8, rounded to 89, while both ends leave the range and are clamped to 0 and 255.
  p.contrast = 200;  // 40 %
  t = lut(p);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 255);
  EXPECT_EQ(t[100], 89);

  p.contrast = 130;  // 0 %
  t = lut(p);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);

  // The slope falls to 0.2, so the whole range shrinks around 128: 128 - 25.6 rounds to 102 and
  // 128 + 25.4 rounds to 153.
  p.contrast = 5;  // -80 %
  t = lut(p);
  EXPECT_EQ(t[0], 102);
  EXPECT_EQ(t[255], 153);

  // A custom curve is the base; brightness applies before contrast reads T[128].
  p = plain_params();
  p.gamma = IMG_FLT_GAMMA_CSTM;
  for (int i = 0; i < 256; ++i) p.gamma_r[i] = static_cast<std::uint8_t>(255 - i);
  t = lut(p);
  EXPECT_EQ(t[0], 255);
  EXPECT_EQ(t[255], 0);
}

TEST_F(Tone, BlackLevelOfTheToneSettings) {
  using fvimg::conv_black_level;
  // With gamma off and neutral brightness and contrast, the result is the scanner's base level: 50
  // for scanner 0, 64 for scanners 1 and 6. Brightness 0 and 128 are both neutral.
  EXPECT_EQ(conv_black_level(0, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_OFF, 0, 0, nullptr), 50);
  EXPECT_EQ(conv_black_level(1, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_OFF, 128, 0, nullptr), 64);
  EXPECT_EQ(conv_black_level(6, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_OFF, 0, 0, nullptr), 64);
  // Gamma kind 4 gives the sRGB encoding of the base level: 50 becomes 122.4 and 64 becomes 137.2
  // before rounding.
  EXPECT_EQ(conv_black_level(0, 8, IMG_FLT_THRESHOLD, 4, 0, 0, nullptr), 122);
  EXPECT_EQ(conv_black_level(1, 8, IMG_FLT_THRESHOLD, 4, 0, 0, nullptr), 137);
  // Brightness moves level and base; the result stays inside 10..245.
  EXPECT_EQ(conv_black_level(0, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_OFF, 20, 0, nullptr), 10);
  // Against the neutral 128, brightness 20 is -108 and takes 50 below the lower limit, while 255
  // is +127 and gives 50 + 127 = 177.
  EXPECT_EQ(conv_black_level(0, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_OFF, 255, 0, nullptr), 177);
  // Contrast 40 %: 50 + 20 - 51.
  EXPECT_EQ(conv_black_level(0, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_OFF, 0, 200, nullptr), 19);
  // The DTH curve of scanner 0 is L4.
  EXPECT_EQ(conv_black_level(0, 8, IMG_FLT_DTH, IMG_FLT_GAMMA_STD, 0, 0, nullptr), fvimg::builtin_tone_curve(4)[50]);
  std::uint8_t custom[256];
  std::memset(custom, 3, sizeof custom);
  // The custom curve turns the base level into 3, which the lower limit raises to 10.
  EXPECT_EQ(conv_black_level(0, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_CSTM, 0, 0, custom), 10);
}

TEST_F(Tone, ToneStepMapsEveryDepthAndWritesTheBlackLevel) {
  for (unsigned depth : {4u, 8u, 24u}) {
    // Width 1 and 7 leave half a byte unused at 4 bpp, and the widths between them cover lines
    // with and without padding at the various depths.
    for (std::uint32_t width : {1u, 7u, 30u}) {
      SCOPED_TRACE(testing::Message() << depth << " bpp, width " << width);
      TestPage page(width, 5, depth);
      const std::vector<std::byte> before = page.pixel_bytes();
      QDL_IMG_FILTER_PARAM p = plain_params();
      p.gamma = IMG_FLT_GAMMA_CSTM;
      p.binaryMode = IMG_FLT_THRESHOLD;
      for (int i = 0; i < 256; ++i) {
        p.gamma_r[i] = static_cast<std::uint8_t>(255 - i);
        p.gamma_g[i] = static_cast<std::uint8_t>(i / 2);
        p.gamma_b[i] = static_cast<std::uint8_t>(i | 1);
      }
      page.info.orderRGB = IMG_FLT_COLOR_RGB;
      ASSERT_EQ(fvimg::ImgFltTone(&page.info, &p), 0);
      // The step passes the base level 50 of scanner 0 through the red table and stores the result
      // in the caller's parameter record.
      EXPECT_EQ(p.blackLevel, 205);  // 255 - 50
      const std::vector<std::byte> after = page.pixel_bytes();
      for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint64_t i = 0; i < page.stride(); ++i) {
          const auto was = std::to_integer<std::uint8_t>(before[y * page.stride() + i]);
          const auto now = std::to_integer<std::uint8_t>(after[y * page.stride() + i]);
          std::uint8_t want = was;  // padding stays
          if (depth == 8 && i < width) want = p.gamma_r[was];
          if (depth == 24 && i < 3 * width) {
            // In RGB order the first byte of a pixel takes the red table. The three tables differ,
            // so a swapped channel shows up.
            const std::uint8_t* table = i % 3 == 0 ? p.gamma_r : i % 3 == 1 ? p.gamma_g : p.gamma_b;
            want = table[was];
          }
          if (depth == 4 && i < (width + 1) / 2) {
            // A 4-bit pixel is scaled by 16 for the lookup and the top four bits of the result are
            // kept: 5 reads entry 80, which holds 175, and becomes 10. With an odd width the spare
            // low half of the last byte is written as 0, even if it held something else.
            const int hi = p.gamma_r[16 * (was >> 4)] >> 4, lo = p.gamma_r[16 * (was & 15)] >> 4;
            want = static_cast<std::uint8_t>((hi << 4) | ((width & 1) && i == width / 2 ? 0 : lo));
          }
          ASSERT_EQ(now, want) << "line " << y << " byte " << i;
        }
      }
    }
  }
}

TEST_F(Tone, BgrPagesTakeTheBlueTableFirst) {
  TestPage page(2, 1, 24);
  fvtest_px::fill_colour(page, [](auto, auto) { return fvtest_px::Rgb{10, 20, 30}; });
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.gamma = IMG_FLT_GAMMA_CSTM;
  // Constant tables make the result independent of the pixel values, so each byte shows directly
  // which table it went through.
  for (int i = 0; i < 256; ++i) {
    p.gamma_r[i] = 1;
    p.gamma_g[i] = 2;
    p.gamma_b[i] = 3;
  }
  page.info.orderRGB = IMG_FLT_COLOR_BGR;
  ASSERT_EQ(fvimg::ImgFltTone(&page.info, &p), 0);
  EXPECT_EQ(pixels(page)[0], 3);
  EXPECT_EQ(pixels(page)[1], 2);
  EXPECT_EQ(pixels(page)[2], 1);
}

// The selector has no built-in curve for separation mode, so the step succeeds without touching
// pixels and must not overwrite the caller's blackLevel.
TEST_F(Tone, SeparationWithABuiltInCurveLeavesThePageAndBlackLevel) {
  TestPage page(9, 3, 8);
  const std::vector<std::byte> before = page.pixel_bytes();
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.gamma = IMG_FLT_GAMMA_STD;
  p.binaryMode = IMG_FLT_ASEPARATION;
  p.blackLevel = 77;
  ASSERT_EQ(fvimg::ImgFltTone(&page.info, &p), 0);
  EXPECT_EQ(page.pixel_bytes(), before);
  EXPECT_EQ(p.blackLevel, 77);
}

TEST_F(Tone, SubAreaToneUsesTheAreaModeAndNoBrightness) {
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.gamma = IMG_FLT_GAMMA_STD;
  p.scannerID = 0;
  p.subArea2.binaryMode = IMG_FLT_HALFTONE;
  p.subArea2.brightness = 200;
  p.subArea2.dwWidth = 3;
  p.subArea2.dwHeight = 2;
  std::uint8_t region[6] = {0, 16, 64, 128, 192, 255};
  // Index 1 picks subArea2 and index 0 picks subArea1. The region is packed, 3 x 2 pixels in 6
  // bytes with no line padding. Entry 16 has to come out as plain curve 2, which is 64; applying
  // the area's brightness of 200 would add 72.
  fvimg::ImgFltSubAreaTone(&p, region, 1, 8);
  const std::uint8_t* l2 = fvimg::builtin_tone_curve(2);
  EXPECT_EQ(region[1], l2[16]);
  EXPECT_EQ(region[3], l2[128]);
  // Nothing asked: the region stays.
  QDL_IMG_FILTER_PARAM off = plain_params();
  off.subArea1.dwWidth = 6;
  off.subArea1.dwHeight = 1;
  std::uint8_t same[6] = {0, 16, 64, 128, 192, 255};
  fvimg::ImgFltSubAreaTone(&off, same, 0, 8);
  EXPECT_EQ(same[1], 16);
}

TEST_F(Tone, InvertAndMirrorTwiceGiveThePageBack) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    // At 1 bpp, width 32 fills its four bytes exactly and 33 spills one pixel into a new group of
    // four; 3, 10 and 13 end inside a byte, where mirroring has to shift as well as swap.
    for (std::uint32_t width : {1u, 3u, 10u, 13u, 32u, 33u}) {
      SCOPED_TRACE(testing::Message() << depth << " bpp, width " << width);
      TestPage page(width, 4, depth);
      const std::vector<std::byte> before = page.pixel_bytes();
      QDL_IMG_FILTER_PARAM p = plain_params();
      ASSERT_EQ(fvimg::ImgFltMirror(&page.info, &p), 0);
      // A single pixel is its own mirror image, so a change can be demanded only from wider pages.
      if (width > 1) {
        EXPECT_NE(page.pixel_bytes(), before);
      }
      ASSERT_EQ(fvimg::ImgFltMirror(&page.info, &p), 0);
      EXPECT_EQ(page.pixel_bytes(), before);
      ASSERT_EQ(fvimg::ImgFltInvert(&page.info), 0);
      EXPECT_NE(page.pixel_bytes(), before);
      ASSERT_EQ(fvimg::ImgFltInvert(&page.info), 0);
      EXPECT_EQ(page.pixel_bytes(), before);
    }
  }
}

TEST_F(Tone, MirrorReversesPixelsAndKeepsPaddingAtTheEnd) {
  TestPage colour(6, 1, 24);
  fvtest_px::fill_colour(colour, [](std::uint32_t x, auto) {
    return fvtest_px::Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(10 + x), static_cast<std::uint8_t>(20 + x)};
  });
  QDL_IMG_FILTER_PARAM p = plain_params();
  ASSERT_EQ(fvimg::ImgFltMirror(&colour.info, &p), 0);
  // Whole pixels change places while the three bytes inside each keep their order. The 18 pixel
  // bytes are followed by 2 of padding, so reversing the full 20-byte line would put padding in
  // front.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(pixels(colour)[3 * k], 5 - k);
    EXPECT_EQ(pixels(colour)[3 * k + 1], 15 - k);
    EXPECT_EQ(pixels(colour)[3 * k + 2], 25 - k);
  }
  EXPECT_EQ(pixels(colour)[18], 0);

  TestPage bilevel(10, 1, 1);
  pixels(bilevel)[0] = 0b10110000;  // pixels 0, 2, 3 black
  pixels(bilevel)[1] = 0b01000000;  // pixel 9 black
  ASSERT_EQ(fvimg::ImgFltMirror(&bilevel.info, &p), 0);
  // Pixel x moves to 9 - x, so 0, 2, 3 and 9 land on 9, 7, 6 and 0. Reversing the two bytes alone
  // would leave the 6 unused bits at the front.
  EXPECT_EQ(pixels(bilevel)[0], 0b10000000 | 0b00000011);  // pixels 0 and 6, 7
  EXPECT_EQ(pixels(bilevel)[1], 0b01000000);                // pixel 9 (was 0)
  EXPECT_EQ(pixels(bilevel)[2], 0);
  EXPECT_EQ(pixels(bilevel)[3], 0);

  TestPage grey4(3, 1, 4);
  pixels(grey4)[0] = 0x12;
  pixels(grey4)[1] = 0x30;
  ASSERT_EQ(fvimg::ImgFltMirror(&grey4.info, &p), 0);
  // Pixels 1, 2, 3 become 3, 2, 1, and the unused low half of the second byte is 0 again.
  EXPECT_EQ(pixels(grey4)[0], 0x32);
  EXPECT_EQ(pixels(grey4)[1], 0x10);
}

TEST_F(Tone, SrgbDecodeMapsEveryByteOfThePixelArea) {
  TestPage page(3, 2, 8);
  fill_grey(page, [](auto, auto) { return 128; });
  ASSERT_EQ(fvimg::ImgFltSrgbDecode(&page.info), 0);
  EXPECT_EQ(pixels(page)[0], 55);
  // The step runs over padding as well as pixels; a padding byte of 0 survives because the decode
  // curve maps 0 to 0.
  EXPECT_EQ(pixels(page)[3], 0);  // padding 0 stays 0
}

}  // namespace
