/*
 * Checks the in-place reductions of 24-bit pages to 8-bit or 4-bit grey against slow reference
 * versions written here, together with hue and saturation, calibration and matrix correction. A
 * typical test fills a page, works out the expected lines from the untouched colours, runs the
 * reduction, then reads palette and lines back from the same block. That order matters, because
 * the reduction overwrites its own input and changes the depth in the page's record. The helpers
 * read that record, so after a reduction they find the grey lines at the offset and stride of the
 * new depth.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/filters/color_gray.h"
#include "imaging/filters/pipeline.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tone.h"
#include "pixel_test_support.h"
#include "test_support.h"

namespace {

using fvtest_img::plain_params;
using fvtest_img::TestPage;
using fvtest_px::fill_colour;
using fvtest_px::pixels;
using fvtest_px::Rgb;

class ColorGray : public fvtest_img::ImagingTest {};

// The weights add up to 16777214, two less than 1 << 24, so the top byte of the sum is the grey
// and 1 << 23 rounds it. White gives 4286578178, which still fits 32 bits and yields 255; pure red
// gives 1287567293, which is 76 after >> 24 and 4 after >> 28.
std::uint32_t luma(int r, int g, int b) { return 5016387u * r + 9848225u * g + 1912602u * b + (1u << 23); }

// Hue and saturation with plain divisions.
fvimg::Hsv plain_hsv(int r, int g, int b) {
  const int mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  // Black has no largest channel to divide by, so its saturation is set to 0. For (200, 40, 40)
  // the spread is 160, and 160 * 255 / 200 gives 204.
  const int sat = mx ? d * 255 / mx : 0;
  int hue = 0;
  if (sat) {
    // A non-zero saturation means a non-zero spread d, so the divisions are defined. Ties go to
    // red first, then to green. Division cuts toward zero before the wrap below: (200, 40, 50)
    // gives -600 / 160 = -3, which becomes 357.
    hue = r == mx ? (g - b) * 60 / d : g == mx ? (b - r) * 60 / d + 120 : (r - g) * 60 / d + 240;
    if (hue < 0) hue += 360;
  }
  return {hue, sat, mx};
}

// The reduced page computed plainly, out of place: header and palette of the
// new depth, then the lines, for a reduction of each pixel to a value.
template <class Value>
std::vector<std::uint8_t> reduced(const TestPage& page, unsigned depth, Value value) {
  const std::uint32_t w = page.info.dwWidth, h = page.info.dwHeight;
  const std::uint64_t s = fvimg::dib_stride(w, depth), s24 = fvimg::dib_stride(w, 24);
  // Zero filling sets the padding bytes and the unused low nibble of an odd 4-bit line to 0. Whole
  // strides are compared later, so a reduction has to write those zeros too.
  std::vector<std::uint8_t> out(h * s, 0);
  // A 24-bit page has no palette, so its lines start straight after the 40-byte header.
  const auto* in = reinterpret_cast<const std::uint8_t*>(page.block.data()) + 40;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* px = in + y * s24 + 3 * x;
      const int v = value(px);
      if (depth == 8) {
        out[y * s + x] = static_cast<std::uint8_t>(v);
      } else {
        // Even pixels take the high nibble and odd ones the low. The value must be 0 to 15, since
        // a larger one at an odd x would spill into its neighbour.
        out[y * s + x / 2] |= static_cast<std::uint8_t>((x & 1) ? v : v << 4);
      }
    }
  }
  return out;
}

// The record's current depth locates the lines, so this gives the grey page only once the
// reduction has updated bitsPixel. It looks in the caller's block, which suits steps that work in
// place, and returns padding as well as pixels.
std::vector<std::uint8_t> grey_lines(const TestPage& page) {
  const auto* start = reinterpret_cast<const std::uint8_t*>(page.block.data()) + fvimg::pixel_offset(page.info.bitsPixel);
  return {start, start + fvimg::dib_stride(page.info.dwWidth, page.info.bitsPixel) * page.info.dwHeight};
}

// Record and header must both carry the new depth. A failed ASSERT leaves only this helper, and
// the calling test goes on.
void expect_grey_page(const TestPage& page, unsigned depth) {
  ASSERT_EQ(page.info.bitsPixel, depth);
  const fvimg::DibHeader header = fvimg::read_header(page.block.data());
  EXPECT_EQ(header.biBitCount, depth);
  const auto* palette = reinterpret_cast<const std::uint8_t*>(page.block.data()) + 40;
  const unsigned entries = 1u << depth;
  for (unsigned i = 0; i < entries; ++i) {
    // Sixteen levels are spread over 0 to 255 in steps of 17, so entry 15 is 255, while 256 levels
    // map to themselves.
    const unsigned grey = depth == 8 ? i : i * 17;
    ASSERT_EQ(palette[4 * i], grey);
    ASSERT_EQ(palette[4 * i + 2], grey);
  }
}

TEST_F(ColorGray, WhiteAndPureRed) {
  for (unsigned depth : {8u, 4u}) {
    // The colour lines take 30 * 120 = 3600 bytes, and the 8-bit page needs 30 * 40 for its lines
    // plus 1024 for its palette, 2224 in all.
    TestPage page(40, 30, 24);  // large enough to hold its grey page and palette
    fill_colour(page, [](std::uint32_t x, auto) { return x == 0 ? Rgb{255, 255, 255} : Rgb{255, 0, 0}; });
    page.info.orderRGB = IMG_FLT_COLOR_RGB;
    ASSERT_EQ(depth == 8 ? fvimg::ImgFltColorToGray8(&page.info) : fvimg::ImgFltColorToGray4(&page.info), 0);
    expect_grey_page(page, depth);
    const std::vector<std::uint8_t> g = grey_lines(page);
    if (depth == 8) {
      EXPECT_EQ(g[0], 255);
      EXPECT_EQ(g[1], 76);
    } else {
      // Two pixels share a byte: white is 15 and red 4, which makes 0xF4, and the next two red
      // pixels make 0x44.
      EXPECT_EQ(g[0], 0xF4);
      EXPECT_EQ(g[1], 0x44);
    }
  }
}

// Every in-place reduction against the plain one, over odd and even widths,
// heights that need the work buffer for some or all lines, and both orders.
TEST_F(ColorGray, InPlaceReductionsEqualThePlainOnes) {
  // The fixed seed lets a failing combination repeat with the same pixels.
  std::mt19937 rng(17);
  struct Kind {
    const char* name;
    unsigned depth;
    std::function<int(QDL_IMG_INF*)> run;
    std::function<int(const std::uint8_t*, bool)> value;  // pixel, red first
  };
  // The hue limits here are on a finer scale than the degrees of the plain rule below: 1151 pairs
  // with 269, 298 with 69, 639 with 149 and 1364 with 319. Change both places together. The four
  // entries not listed are zero.
  const ColorRangeEntry table[6] = {{1151, 298, 89, 255, 128, 255}, {639, 1364, 13, 255, 141, 255}};
  const std::vector<Kind> kinds = {
      {"grey 8", 8, fvimg::ImgFltColorToGray8,
       [](const std::uint8_t* p, bool rf) { return luma(p[rf ? 0 : 2], p[1], p[rf ? 2 : 0]) >> 24; }},
      {"grey 4", 4, fvimg::ImgFltColorToGray4,
       [](const std::uint8_t* p, bool rf) { return luma(p[rf ? 0 : 2], p[1], p[rf ? 2 : 0]) >> 28; }},
      {"red channel", 8, [](QDL_IMG_INF* i) { return fvimg::rgb_to_opt_gray(i, 1); },
       [](const std::uint8_t* p, bool) { return p[0]; }},  // YCC counts as red first here
      {"green channel", 8, [](QDL_IMG_INF* i) { return fvimg::rgb_to_opt_gray(i, 2); },
       [](const std::uint8_t* p, bool) { return p[1]; }},
      {"dropout", 8, [&](QDL_IMG_INF* i) { return fvimg::mcd_color_to_gray(i, 0, table, 200); },
       [](const std::uint8_t* p, bool rf) {
         // For the YCC order rf is false, so the luminance kinds weigh the third byte as red,
         // unlike the channel kinds, which take their byte by position.
         const int r = p[rf ? 0 : 2], g = p[1], b = p[rf ? 2 : 0];
         const std::uint32_t y = luma(r, g, b);
         // The rounding constant is taken off again so that the unrounded luminance is compared: a
         // pixel at 200.3 counts as brighter than 200 and keeps its grey. The threshold is shifted
         // in 64 bits because 200 << 24 does not fit a signed 32-bit int.
         if (std::uint64_t(y - (1u << 23)) > (std::uint64_t(200) << 24)) return int(y >> 24);
         const fvimg::Hsv c = plain_hsv(r, g, b);
         // This range runs from 269 up through 0 to 69, so its two hue limits are joined with
         // "or"; the second range does not wrap and uses "and".
         const bool first = c.val >= 128 && c.sat >= 89 && (c.hue >= 269 || c.hue <= 69);
         const bool second = c.val >= 141 && c.sat >= 13 && c.hue >= 149 && c.hue <= 319;
         return (first || second) ? 200 : int(y >> 24);
       }},
  };
  for (const Kind& kind : kinds) {
    // The widths give lines with and without padding: 8 pixels fill exactly 24 bytes, while 9 need
    // 27 and are padded to 28.
    for (std::uint32_t width : {2u, 3u, 5u, 8u, 9u, 17u, 33u, 100u}) {
      for (std::uint32_t height : {1u, 2u, 7u, 40u}) {
        for (std::uint8_t order : {std::uint8_t{IMG_FLT_COLOR_RGB}, std::uint8_t{IMG_FLT_COLOR_YCC}}) {
          SCOPED_TRACE(testing::Message() << kind.name << " " << width << "x" << height << " order " << int(order));
          TestPage page(width, height, 24);
          fvtest_px::fill_random(page, rng);
          page.info.orderRGB = order;
          const bool red_first = order == IMG_FLT_COLOR_RGB;
          // The expected lines have to be computed before the reduction runs, since it destroys
          // the colours they come from.
          const std::vector<std::uint8_t> want =
              reduced(page, kind.depth, [&](const std::uint8_t* p) { return kind.value(p, red_first); });
          const std::uint64_t s24 = fvimg::dib_stride(width, 24), sn = fvimg::dib_stride(width, kind.depth);
          // The palette must fit into what the shorter lines free. At 100 x 7 and 8 bits, 2100
          // bytes hold 700 + 1024; at 33 x 7, 700 bytes cannot hold 252 + 1024.
          const bool fits = height * s24 >= height * sn + fvimg::palette_bytes(kind.depth);
          const std::vector<std::byte> before = page.pixel_bytes();
          const int rc = kind.run(&page.info);
          // A refusal must leave the record and the pixels as they were, so that the caller still
          // has a usable colour page.
          if (!fits) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(page.info.bitsPixel, 24);
            EXPECT_EQ(page.pixel_bytes(), before);
            continue;
          }
          ASSERT_EQ(rc, 0);
          expect_grey_page(page, kind.depth);
          ASSERT_EQ(grey_lines(page), want);
        }
      }
    }
  }
}

// When a grey line is as long as a colour line, nothing is freed for the palette and extra height
// does not help: 50 lines take 200 bytes in either depth, and the 8-bit palette would need 1024
// more.
TEST_F(ColorGray, PagesTooSmallForTheGreyPageAreRefusedUnchanged) {
  // One pixel wide: both strides are 4 bytes.
  TestPage narrow(1, 50, 24);
  const std::vector<std::byte> before = narrow.pixel_bytes();
  EXPECT_EQ(fvimg::ImgFltColorToGray8(&narrow.info), IMG_FLT_RC_NO_MEMORY);
  EXPECT_EQ(fvimg::rgb_to_opt_gray(&narrow.info, 4), IMG_FLT_RC_NO_MEMORY);
  // A null table is reported before the size or depth of the page is looked at; the grey page
  // below gets the same code.
  EXPECT_EQ(fvimg::mcd_color_to_gray(&narrow.info, 0, nullptr, 0), IMG_FLT_RC_COLOR_RANGE);
  EXPECT_EQ(narrow.pixel_bytes(), before);
  EXPECT_EQ(narrow.info.bitsPixel, 24);
  // Not a colour page.
  TestPage grey(4, 4, 8);
  EXPECT_EQ(fvimg::rgb_to_opt_gray(&grey.info, 1), IMG_FLT_RC_NOT_SUPPORTED);
  EXPECT_EQ(fvimg::ImgFltColorToGray8(&grey.info), IMG_FLT_RC_NOT_SUPPORTED);
  EXPECT_EQ(fvimg::mcd_color_to_gray(&grey.info, 0, nullptr, 0), IMG_FLT_RC_COLOR_RANGE);
}

TEST_F(ColorGray, ReductionRunningOutOfMemoryLeavesThePage) {
  TestPage page(20, 20, 24);
  const std::vector<std::byte> before = page.pixel_bytes();
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltColorToGray8(&page.info), IMG_FLT_RC_NO_MEMORY);
  pal::global_fail_allocations_after(-1);
  EXPECT_EQ(page.pixel_bytes(), before);
  EXPECT_EQ(page.info.bitsPixel, 24);
}

// Mode 0 replaces the colours inside the ranges and mode 1 those outside them. With a table that
// matches nothing, mode 0 must equal plain grey and mode 1 must turn the whole page into one
// value.
TEST_F(ColorGray, RangeDropoutModes) {
  const ColorRangeEntry none[6] = {};
  for (int mode : {0, 1}) {
    for (int t : {0, 150}) {
      TestPage page(40, 30, 24);
      page.info.orderRGB = IMG_FLT_COLOR_RGB;
      fill_colour(page, [](std::uint32_t x, std::uint32_t y) {
        return Rgb{static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8), 7};
      });
      const std::vector<std::uint8_t> grey =
          reduced(page, 8, [](const std::uint8_t* p) { return luma(p[0], p[1], p[2]) >> 24; });
      ASSERT_EQ(fvimg::mcd_color_to_gray(&page.info, mode, none, t), 0);
      const std::vector<std::uint8_t> got = grey_lines(page);
      for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
          // A width of 40 needs no padding, so the stride equals the width.
          const std::size_t i = y * 40 + x;
          // In mode 1 a threshold of 0 stands for white, 255. Otherwise even pixels brighter than
          // the threshold, such as the grey of 207 at the last corner, become 150.
          ASSERT_EQ(got[i], mode == 0 ? grey[i] : (t == 0 ? 255 : t)) << mode << " " << t;
        }
      }
    }
  }
}

// The first page goes through the pipeline with only the optimal grey step selected, the other two
// call the step directly. The same parameter record is reused, so each part depends on the fields
// set just before it.
TEST_F(ColorGray, OptimalGreyDropsRedInkForScannerZero) {
  TestPage page(40, 30, 24);
  page.info.orderRGB = IMG_FLT_COLOR_RGB;
  fill_colour(page, [](std::uint32_t x, auto) { return x < 4 ? Rgb{200, 40, 40} : Rgb{40, 40, 200}; });
  QDL_IMG_FILTER_PARAM p = plain_params(10);
  p.scannerID = 0;
  p.optimalGray = 1;
  ASSERT_EQ(fvimg::ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, IMG_FLT_STEP_OPTIMAL_GRAY), 0);
  const std::vector<std::uint8_t> g = grey_lines(page);
  EXPECT_EQ(g[0], 192);  // red ink becomes the threshold (its grey is 88)
  // This grey is 58, darker than the threshold, so it is the hue and not the brightness that keeps
  // it.
  EXPECT_EQ(g[4], luma(40, 40, 200) >> 24);  // blue ink keeps its grey
  // Scanner 1 drops by channel: the red channel.
  TestPage channel(40, 30, 24);
  channel.info.orderRGB = IMG_FLT_COLOR_RGB;
  fill_colour(channel, [](auto, auto) { return Rgb{200, 40, 30}; });
  p.scannerID = 1;
  ASSERT_EQ(fvimg::ImgFltOptimalGray(&channel.info, &p), 0);
  // The luminance of (200, 40, 30) is 87, so 200 can only come from the red byte.
  EXPECT_EQ(grey_lines(channel)[0], 200);
  // 7 is plain luminance.
  TestPage plain(40, 30, 24);
  fill_colour(plain, [](auto, auto) { return Rgb{30, 40, 200}; });
  p.scannerID = 0;
  p.optimalGray = 7;
  ASSERT_EQ(fvimg::ImgFltOptimalGray(&plain.info, &p), 0);
  // The order of this page is left as created, which is blue first: the bytes 30, 40, 200 are
  // weighed as red 200 and give 87. Read red first they would give 55.
  EXPECT_EQ(grey_lines(plain)[0], luma(200, 40, 30) >> 24);
}

// The results must be equal, not merely close, since a hue or saturation one off at a range limit
// would change which pixels are dropped.
TEST_F(ColorGray, HueAndSaturationWithExactDivisions) {
  std::mt19937 rng(5);
  for (int i = 0; i < 200000; ++i) {
    const int r = rng() & 255, g = rng() & 255, b = rng() & 255;
    const fvimg::Hsv c = fvimg::rgb_to_hsv(r, g, b);
    const fvimg::Hsv want = plain_hsv(r, g, b);
    ASSERT_EQ(c.val, want.val);
    ASSERT_EQ(c.sat, want.sat) << r << " " << g << " " << b;
    ASSERT_EQ(c.hue, want.hue) << r << " " << g << " " << b;
  }
  const fvimg::Hsv red = fvimg::rgb_to_hsv(200, 40, 40);
  EXPECT_EQ(red.hue, 0);
  EXPECT_EQ(red.sat, 204);
  EXPECT_EQ(red.val, 200);
}

// The reduction stays in the caller's block, which the output kind confirms. The palette shrinks
// from 1024 to 64 bytes, so the lines also move towards the header, and grey_lines looks for them
// at the new offset.
TEST_F(ColorGray, Grey8ToGrey4KeepsTheHighNibbles) {
  for (std::uint32_t width : {1u, 4u, 7u}) {
    TestPage page(width, 3, 8);
    fvtest_px::fill_grey(page, [](std::uint32_t x, std::uint32_t y) { return int(x * 37 + y * 90) & 255; });
    ASSERT_EQ(fvimg::ImgFltGray8ToGray4(&page.info), 0);
    EXPECT_EQ(page.info.bitsPixel, 4);
    EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
    EXPECT_EQ(fvimg::read_header(page.block.data()).biClrUsed, 16u);
    const std::vector<std::uint8_t> g = grey_lines(page);
    const std::uint64_t s4 = fvimg::dib_stride(width, 4);
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The low nibble is cut off, not rounded: the pixel at x 1, y 1 is 127 and becomes 7.
        const int v = ((x * 37 + y * 90) & 255) >> 4;
        const int got = (x & 1) ? g[y * s4 + x / 2] & 15 : g[y * s4 + x / 2] >> 4;
        ASSERT_EQ(got, v) << width << " " << x << " " << y;
      }
      // An odd width leaves half a byte at the end of the pixels, and it must be cleared instead
      // of keeping old data.
      if (width & 1) {
        EXPECT_EQ(g[y * s4 + width / 2] & 15, 0);
      }
    }
  }
}

TEST_F(ColorGray, CalibrationByScannerIndex) {
  TestPage page(4, 2, 24);
  fill_colour(page, [](std::uint32_t x, auto) { return Rgb{static_cast<std::uint8_t>(60 * x), 100, 200}; });
  const std::vector<std::byte> before = page.pixel_bytes();
  // Index 6 reports success without changing a byte, so the later call with index 4 still starts
  // from the colours filled in above.
  EXPECT_EQ(fvimg::calib_color_linear(&page.info, 6), 1);
  EXPECT_EQ(page.pixel_bytes(), before);
  TestPage grey(4, 2, 8);
  // A page that is not 24-bit is answered with 0, the failure value here.
  EXPECT_EQ(fvimg::calib_color_linear(&grey.info, 2), 0);

  // Scanner 4, identity curves: red' = (1402 R - 206 G - 204 B) >> 10.
  page.info.orderRGB = 0;  // red first
  EXPECT_EQ(fvimg::calib_color_linear(&page.info, 4), 1);
  const std::uint8_t* px = pixels(page) + 3;  // (60, 100, 200)
  // The products are summed at full precision and shifted once: 84120 - 20600 - 40800 = 22720
  // gives 22. In the same way green becomes 100 and blue 217. The sum is clamped because dark reds
  // can make it negative.
  EXPECT_EQ(px[0], std::max(0, 1402 * 60 - 206 * 100 - 204 * 200) >> 10);
  EXPECT_EQ(px[1], std::min(255, (-188 * 60 + 1281 * 100 - 69 * 200) >> 10));
  EXPECT_EQ(px[2], std::min(255, (-5 * 60 - 133 * 100 + 1184 * 200) >> 10));

  // Scanner 2's red curve holds its known values.
  std::uint8_t curve[256];
  // The six values are pinned at inputs 1, 16, 64, 128, 192 and 255, and the curve must pass
  // through them exactly.
  fvimg::monotone_curve({3, 19, 68, 126, 179, 255}, curve);
  EXPECT_EQ(curve[1], 3);
  EXPECT_EQ(curve[16], 19);
  EXPECT_EQ(curve[64], 68);
  EXPECT_EQ(curve[128], 126);
  EXPECT_EQ(curve[192], 179);
  EXPECT_EQ(curve[255], 255);
}

TEST_F(ColorGray, MatrixCorrectionOfRawLines) {
  // The second member is the right shift applied to the sums, so 1024 with a shift of 10 is a
  // factor of one.
  AdjustRGBMatrix identity{{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, 10};
  // Raw lines have no header and no padding: each of the 3 lines is three planes of 5 bytes.
  std::vector<std::uint8_t> data(3 * 5 * 3);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> before = data;
  fvimg::adjust_rgb(data.data(), 5, 3, 0, 0, &identity, nullptr);
  EXPECT_EQ(data, before);
  // Mode 0 mixes the three planes of a line from their old values; results
  // are clamped.
  AdjustRGBMatrix swap{{0, 1, 0, 0, 0, 1, 4, 0, 0}, 0};
  std::vector<std::uint8_t> line = {10, 20, 30, 100};  // one line of width 1, then a byte beyond it
  fvimg::adjust_rgb(line.data(), 1, 1, 0, 0, &swap, nullptr);
  EXPECT_EQ(line[0], 20);
  EXPECT_EQ(line[1], 30);
  // Four times the old first plane, 10. Had the first result, 20, been stored before this row was
  // computed, the answer would be 80.
  EXPECT_EQ(line[2], 40);
  // The byte after the line shows that nothing is written past three times the width.
  EXPECT_EQ(line[3], 100);
  // Mode 1 with its row identity-like matrix: row r picks the r-th argument.
  AdjustRGBMatrix pick{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 0};
  std::vector<std::uint8_t> pairs = {1, 2, 3, 4, 5, 6};  // width 1: P0 1, P1 2; P2 3, P3 4; last line Q0 5, Q1 6
  fvimg::adjust_rgb(pairs.data(), 1, 3, 1, 0, &pick, nullptr);
  // P2 <- P2, P1 <- P1, P3 <- P3, P0 <- P0; Q0 <- Q0 (row 2 of (P2, Q1, Q0)), Q1 <- Q1.
  EXPECT_EQ(pairs, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  // The split uses the second matrix for the right half.
  AdjustRGBMatrix zero{{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0};
  std::vector<std::uint8_t> halves(3 * 4, 9);
  // The split falls in the middle of each plane, so the pattern 9, 9, 0, 0 repeats three times
  // within the one line.
  fvimg::adjust_rgb(halves.data(), 4, 1, 0, 1, &identity, &zero);
  EXPECT_EQ(halves, (std::vector<std::uint8_t>{9, 9, 0, 0, 9, 9, 0, 0, 9, 9, 0, 0}));
}

}  // namespace
