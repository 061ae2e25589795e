// MTF sharpening: the table look-up, the kernels against a plain reference,
// the dedicated routines against the general one, and the dispatch.
#include <cstring>
#include <random>
#include <vector>

#include "imaging/filters/mtf.h"
#include "imaging/filters/steps.h"
#include "test_support.h"

namespace {

using fvimg::MtfCoefficients;
using fvtest_img::TestPage;

// Checks MTF sharpening in three layers: ImgProMTFSetup turns model, resolution, level and mode
// into a set of weights, ImgFltMTF5x5 and ImgFltMTF5x3 apply such a set, and ImgProMTF joins the
// two and chooses the routine. Most filter tests fill a page with seeded noise, compute the
// expected pixels with a slow reference, then run the library and compare. The filters work in
// place, so the reference must be computed before the filter runs.
class Mtf : public fvtest_img::ImagingTest {};

// Fills only the bytes that hold pixels and leaves the padding as it was. For 4-bit pages of odd
// width the spare half of the last byte is random too: 11 pixels are 44 bits, so 6 bytes are
// written.
void randomise(TestPage& page, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const std::uint64_t used = (std::uint64_t{page.info.dwWidth} * page.info.bitsPixel + 7) / 8;
  for (std::uint32_t y = 0; y < page.info.dwHeight; ++y) {
    for (std::uint64_t i = 0; i < used; ++i) page.pixels()[y * page.stride() + i] = std::byte(rng() & 0xFF);
  }
}

void fill(TestPage& page, std::uint8_t value) {
  std::memset(page.pixels(), value, page.stride() * page.info.dwHeight);
}

// At most eight weights may be given. Those left out keep the value a new MtfCoefficients has, and
// the reference reads them as well.
MtfCoefficients coefficients(std::int32_t divisor, std::initializer_list<std::int32_t> weights) {
  MtfCoefficients k;
  k.divisor = divisor;
  int i = 0;
  for (std::int32_t w : weights) k.c[i++] = w;
  return k;
}

// The power of two for the divisors in use: 128 is 2^7 and 32 is 2^5. Any other value is taken as
// 16, so a set with a new divisor needs a case here.
int shift_of(int divisor) { return divisor == 128 ? 7 : divisor == 32 ? 5 : 4; }

// The 5 x 5 or 5 x 3 kernel written out tap by tap on an unfiltered copy.
std::vector<std::byte> reference(TestPage& page, const MtfCoefficients& k, std::uint32_t sx, std::uint32_t sy,
                                 bool five_by_three) {
  // Each tap reads this untouched copy. Reading from the output would mix already filtered
  // neighbours into later pixels.
  const std::vector<std::byte> in = page.pixel_bytes();
  std::vector<std::byte> out = in;
  const std::int64_t b = page.info.bitsPixel / 8;
  const std::int64_t s = static_cast<std::int64_t>(page.stride());
  const std::int64_t w = page.info.dwWidth;
  const std::int64_t h = page.info.dwHeight;
  // The flat kernel reaches one spacing up and down, the square one two. The sizes are signed, so
  // on a page smaller than the reach the loops do not run at all instead of wrapping to huge
  // bounds.
  const std::int64_t ry = five_by_three ? sy : 2 * sy;
  auto v = [&](std::int64_t x, std::int64_t y, std::int64_t c) { return std::to_integer<int>(in[y * s + x * b + c]); };
  for (std::int64_t y = ry; y < h - ry; ++y) {
    for (std::int64_t x = 2 * sx; x < w - 2 * sx; ++x) {
      for (std::int64_t c = 0; c < b; ++c) {
        const std::int64_t X = sx, Y = sy;
        // Weights belong to groups of taps that mirror each other. pair_h adds a tap and its
        // opposite through the centre; four adds the pairs for dy and -dy, which makes all four
        // mirror images. It is meant for taps off both axes, since with dy = 0 each tap would
        // count twice.
        auto pair_h = [&](std::int64_t dx, std::int64_t dy) { return v(x + dx, y + dy, c) + v(x - dx, y - dy, c); };
        auto four = [&](std::int64_t dx, std::int64_t dy) { return pair_h(dx, dy) + pair_h(dx, -dy); };
        int sum = k.c[0] * v(x, y, c) + k.c[1] * pair_h(X, 0) + k.c[2] * pair_h(2 * X, 0) + k.c[3] * pair_h(0, Y);
        if (five_by_three) {
          // In the 5 x 3 form weights 4 and 5 are both four-tap groups, giving 1 + 3 x 2 + 2 x 4 =
          // 15 taps. Weight 4 means something else in the 5 x 5 form, so a set fits only one of
          // the kernels.
          sum += k.c[4] * four(X, Y) + k.c[5] * four(2 * X, Y);
        } else {
          // Weight 6 covers eight taps, two steps one way and one the other; weight 7 covers the
          // corners. Together that is 1 + 4 x 2 + 4 + 8 + 4 = 25 taps.
          sum += k.c[4] * pair_h(0, 2 * Y) + k.c[5] * four(X, Y) + k.c[6] * (four(X, 2 * Y) + four(2 * X, Y)) +
                 k.c[7] * four(2 * X, 2 * Y);
        }
        // Sharpening can leave the byte range, so the value is clamped. With {40, -4, -2, -4, -2},
        // a centre of 10 among neighbours of 200 gives 400 - 4800 = -4400, shifted -275, stored as
        // 0.
        out[y * s + x * b + c] = std::byte(std::clamp(sum >> shift_of(k.divisor), 0, 255));
      }
    }
  }
  return out;
}

// Multiplies each weight by the number of taps it serves, so it must change together with the
// groups in reference(). For example {40, -4, -2, -4, -2} gives 40 - 24 = 16, and the 5 x 3 set
// {30, 7, 0, 8, -6, -1} gives 30 + 30 - 28 = 32.
int sum_of(const MtfCoefficients& k, bool five_by_three) {
  if (five_by_three) return k.c[0] + 2 * (k.c[1] + k.c[2] + k.c[3]) + 4 * (k.c[4] + k.c[5]);
  return k.c[0] + 2 * (k.c[1] + k.c[2] + k.c[3] + k.c[4]) + 4 * k.c[5] + 8 * k.c[6] + 4 * k.c[7];
}

QDL_IMG_FILTER_PARAM sharpen(std::uint8_t scanner, std::uint8_t mtf, std::uint8_t binary = IMG_FLT_THRESHOLD,
                             std::uint8_t halftone = 0) {
  QDL_IMG_FILTER_PARAM p = fvtest_img::plain_params();
  p.scannerID = scanner;
  p.mtf = mtf;
  p.binaryMode = binary;
  p.halftoneKind = halftone;
  return p;
}

// The page only carries the depth and the horizontal resolution into the look-up; its pixels play
// no part. A caller that passes no rc sees a refusal only through the weights it gets back.
MtfCoefficients look_up(std::uint8_t scanner, std::uint32_t dpi, std::uint8_t mtf, std::uint8_t binary,
                        std::uint8_t halftone = 0, unsigned depth = 8, std::uint8_t led = 0, int* rc = nullptr) {
  TestPage page(8, 8, depth);
  page.info.imgDpiX = dpi;
  QDL_IMG_FILTER_PARAM p = sharpen(scanner, mtf, binary, halftone);
  p.led = led;
  MtfCoefficients k;
  const int result = fvimg::ImgProMTFSetup(&page.info, &p, &k);
  if (rc) *rc = result;
  return k;
}

void expect_set(const MtfCoefficients& k, int divisor, std::initializer_list<int> weights) {
  EXPECT_EQ(k.divisor, divisor);
  int i = 0;
  for (int w : weights) EXPECT_EQ(k.c[i++], w) << "weight " << i - 1;
  // Weights missing from the list must be 0. {16} with divisor 16 is therefore the identity: 16 x
  // v / 16 = v.
  for (; i < 8; ++i) EXPECT_EQ(k.c[i], 0) << "weight " << i;
}

TEST_F(Mtf, LooksUpTheTablesEntries) {
  // scannerID 2 at 300 dpi is band 1: LOW under a fixed threshold is K7.
  expect_set(look_up(2, 300, IMG_FLT_MTF_LOW, IMG_FLT_THRESHOLD), 16, {40, -4, -2, -4, -2});
  expect_set(look_up(0, 300, IMG_FLT_MTF_NONE, IMG_FLT_THRESHOLD), 16, {16});
  // Only scannerID 0 gives error diffusion a class of its own.
  expect_set(look_up(5, 200, IMG_FLT_MTF_MEDIUM, IMG_FLT_HALFTONE, IMG_FLT_ERRDFSN), 16, {28, -2, -1, -2, -1});
  expect_set(look_up(0, 600, IMG_FLT_MTF_HIGH, IMG_FLT_HALFTONE, IMG_FLT_BDITHER64), 16, {96, -16, -8, -16});
  expect_set(look_up(10, 200, IMG_FLT_MTF_SMOOTH, IMG_FLT_THRESHOLD), 16, {8, 1, 1, 1, 1});
  // scannerID 15: band limits 301 and 501, divisor 128.
  expect_set(look_up(15, 300, IMG_FLT_MTF_NONE, IMG_FLT_THRESHOLD), 128, {196, -9, -3, -4, -2, -4, -2});
  expect_set(look_up(15, 301, IMG_FLT_MTF_SMOOTH, IMG_FLT_THRESHOLD), 128, {44, 7, 2, 15, 2, 4, 2});
  expect_set(look_up(15, 600, IMG_FLT_MTF_SMOOTH, IMG_FLT_BINARY_OFF, 0, 24), 128, {26, 10, 3, 17, 3, 5, 2});
}

TEST_F(Mtf, UnpacksThePackedEntriesOfTheFiveByThreeModels) {
  expect_set(look_up(1, 200, IMG_FLT_MTF_NONE, IMG_FLT_THRESHOLD), 16, {16});
  expect_set(look_up(1, 200, IMG_FLT_MTF_LOW, IMG_FLT_THRESHOLD), 16, {36, -6, 2, -6});
  expect_set(look_up(6, 200, IMG_FLT_MTF_SMOOTH, IMG_FLT_DTH), 16, {12, 0, 1, 1});
  expect_set(look_up(1, 200, IMG_FLT_MTF_NONE, IMG_FLT_BINARY_OFF), 32, {24, 1, 0, 1, 1});
  // Weight 32 over divisor 32 changes nothing, so for this model LOW without binarisation leaves
  // the page as it is.
  expect_set(look_up(1, 200, IMG_FLT_MTF_LOW, IMG_FLT_BINARY_OFF), 32, {32});
  expect_set(look_up(6, 200, IMG_FLT_MTF_MEDIUM, IMG_FLT_BINARY_OFF), 32, {30, 7, 0, 8, -6, -1});
  expect_set(look_up(6, 200, IMG_FLT_MTF_HIGH, IMG_FLT_BINARY_OFF, 0, 24), 32, {34, 11, 0, 16, -12, -2});
  expect_set(look_up(1, 200, IMG_FLT_MTF_SMOOTH, IMG_FLT_BINARY_OFF), 32, {18, 1, 1, 1, 1, 1});
  expect_set(look_up(1, 600, IMG_FLT_MTF_HIGH, IMG_FLT_THRESHOLD, 0, 8, IMG_FLT_DROPOUT_BLUE), 16,
             {92, -12, -10, -16});
}

// A set that sums to its divisor keeps flat areas at their brightness, because v x divisor /
// divisor is v again. One wrong weight in a table entry would lighten or darken whole pages, so
// every combination in the loops is tried.
TEST_F(Mtf, EverySetSumsToItsDivisor) {
  const std::uint8_t modes[] = {IMG_FLT_THRESHOLD, IMG_FLT_HALFTONE, IMG_FLT_DTH, IMG_FLT_ASEPARATION,
                                IMG_FLT_BINARY_OFF};
  for (std::uint8_t scanner = 0; scanner <= 16; ++scanner) {
    // 300 with 301 and 500 with 501 stand on either side of the band limits of scannerID 15.
    for (std::uint32_t dpi : {150u, 300u, 301u, 400u, 450u, 500u, 501u, 600u}) {
      for (std::uint8_t mode : modes) {
        for (std::uint8_t halftone : {0, 3}) {
          for (unsigned depth : {8u, 24u}) {
            for (std::uint8_t level = 1; level <= 5; ++level) {
              for (std::uint8_t led = 0; led <= 3; ++led) {
                // Starts as a value that fails the check, so a return code that is not written
                // cannot pass for success.
                int rc = -1;
                const MtfCoefficients k = look_up(scanner, dpi, level, mode, halftone, depth, led, &rc);
                ASSERT_EQ(rc, 0);
                // These two models use 5 x 3 sets, whose weights 4 and 5 count four taps each.
                const bool packed = scanner == 1 || scanner == 6;
                ASSERT_EQ(sum_of(k, packed), k.divisor)
                    << "scanner " << int(scanner) << " dpi " << dpi << " mode " << int(mode) << " level "
                    << int(level);
              }
            }
          }
        }
      }
    }
  }
}

TEST_F(Mtf, RefusesWhatHasNoTableEntry) {
  // Each row breaks one input and leaves the others valid: a model above 16, levels outside 1 to
  // 5, an unknown binary mode, an unknown halftone kind, and an led value above 3 on a model whose
  // entries depend on it. The refusal must come before the first pixel is written.
  struct Case {
    std::uint8_t scanner, mtf, binary, halftone, led;
  } cases[] = {
      {17, IMG_FLT_MTF_LOW, IMG_FLT_THRESHOLD, 0, 0},
      {2, 0x80, IMG_FLT_THRESHOLD, 0, 0},  // the wide bit alone: level 0
      {2, 6, IMG_FLT_THRESHOLD, 0, 0},
      {2, 0x7F, IMG_FLT_THRESHOLD, 0, 0},
      {2, IMG_FLT_MTF_LOW, 4, 0, 0},
      {2, IMG_FLT_MTF_LOW, IMG_FLT_HALFTONE, 6, 0},
      {6, IMG_FLT_MTF_LOW, IMG_FLT_THRESHOLD, 0, 4},
  };
  for (const Case& c : cases) {
    TestPage page(32, 32, 8);
    randomise(page, 1);
    const auto before = page.pixel_bytes();
    QDL_IMG_FILTER_PARAM p = sharpen(c.scanner, c.mtf, c.binary, c.halftone);
    p.led = c.led;
    EXPECT_EQ(fvimg::ImgProMTF(&page.info, &p), IMG_FLT_RC_NOT_SUPPORTED)
        << int(c.scanner) << " " << int(c.mtf) << " " << int(c.binary);
    EXPECT_EQ(page.pixel_bytes(), before);
  }
}

TEST_F(Mtf, FlatPagesAndTheIdentityStayAsTheyAre) {
  // The models include a 5 x 3 one (1) and one with divisor 128 (15), so both kernel shapes and
  // several divisors are run on flat pages.
  for (std::uint8_t scanner : {0, 1, 2, 4, 10, 15}) {
    for (std::uint8_t level = 1; level <= 5; ++level) {
      for (std::uint8_t value : {0, 77, 255}) {
        TestPage page(21, 17, 24);
        fill(page, value);
        const auto before = page.pixel_bytes();
        QDL_IMG_FILTER_PARAM p = sharpen(scanner, level, IMG_FLT_BINARY_OFF);
        ASSERT_EQ(fvimg::ImgProMTF(&page.info, &p), 0);
        EXPECT_EQ(page.pixel_bytes(), before) << int(scanner) << " level " << int(level);
      }
    }
  }
  TestPage page(33, 29, 8);
  randomise(page, 4);
  const auto before = page.pixel_bytes();
  // Noise shows what a flat page cannot: a weight on a neighbour would change it even if the set
  // had the right sum.
  QDL_IMG_FILTER_PARAM none = sharpen(0, IMG_FLT_MTF_NONE);
  ASSERT_EQ(fvimg::ImgProMTF(&page.info, &none), 0);
  EXPECT_EQ(page.pixel_bytes(), before);
}

TEST_F(Mtf, KernelsMatchTheirTapByTapDefinition) {
  // The smallest page, 5 x 5, has a single pixel that the square kernel can reach and three for
  // the 5 x 3 one. Unequal spacings such as 3 and 2 would show a routine that swaps the two
  // directions.
  struct Case {
    unsigned depth;
    std::uint32_t w, h, sx, sy;
  } cases[] = {{8, 31, 27, 1, 1}, {24, 19, 23, 1, 1}, {8, 40, 30, 3, 2}, {24, 25, 33, 2, 3}, {8, 5, 5, 1, 1}};
  const MtfCoefficients sets[] = {
      coefficients(16, {40, -4, -2, -4, -2}),                    // K7: sharpening that clips
      coefficients(16, {8, 1, 1, 1, 1}),                         // K16
      coefficients(128, {586, -54, -16, -46, -15, -27, -11, 0}),  // every group in use
      coefficients(32, {16, 4, 1, 2, 1}),                        // the wide smoothing set
  };
  int seed = 1;
  for (const Case& c : cases) {
    for (const MtfCoefficients& k : sets) {
      TestPage page(c.w, c.h, c.depth);
      randomise(page, ++seed);
      // Must come before the filter call, which overwrites the page.
      const auto expected = reference(page, k, c.sx, c.sy, false);
      ASSERT_EQ(fvimg::ImgFltMTF5x5(reinterpret_cast<std::uint8_t*>(page.pixels()), page.stride(), c.w, c.h,
                                    c.depth / 8, k, c.sx, c.sy),
                0);
      EXPECT_EQ(page.pixel_bytes(), expected) << c.w << "x" << c.h << " spacing " << c.sx << "," << c.sy;
    }
    const MtfCoefficients k53 = coefficients(32, {30, 7, 0, 8, -6, -1});
    TestPage page(c.w, c.h, c.depth);
    randomise(page, ++seed);
    const auto expected = reference(page, k53, c.sx, c.sy, true);
    ASSERT_EQ(fvimg::ImgFltMTF5x3(reinterpret_cast<std::uint8_t*>(page.pixels()), page.stride(), c.w, c.h,
                                  c.depth / 8, k53, c.sx, c.sy),
              0);
    EXPECT_EQ(page.pixel_bytes(), expected) << "5x3 " << c.w << "x" << c.h;
  }
}

TEST_F(Mtf, DedicatedRoutinesGiveTheGeneralRoutinesResult) {
  // Fifteen sets with divisor 16 and five weights, from the identity through smoothing to strong
  // sharpening. Each sums to 16, as in 116 - 2 x 50.
  const int kStandard[15][5] = {{16, 0, 0, 0, 0},     {2, 2, 2, 2, 1},      {4, 2, 1, 2, 1},     {6, 2, 0, 2, 1},
                                {6, 2, 1, 2, 0},      {28, -2, -1, -2, -1}, {36, -4, -2, -4, 0}, {40, -4, -2, -4, -2},
                                {52, -6, -3, -6, -3}, {56, -8, -4, -8, 0},  {64, -8, -4, -8, -4}, {76, -12, -6, -12, 0},
                                {88, -12, -6, -12, -6}, {96, -16, -8, -16, 0}, {116, -20, -10, -20, 0}};
  std::uint32_t seed = 100;
  for (const auto& set : kStandard) {
    const MtfCoefficients k = coefficients(16, {set[0], set[1], set[2], set[3], set[4]});
    for (unsigned depth : {8u, 24u}) {
      for (auto [w, h, sx, sy] : {std::array<std::uint32_t, 4>{67, 41, 1, 1}, {130, 50, 5, 4}, {9, 9, 1, 1}}) {
        TestPage special(w, h, depth);
        randomise(special, ++seed);
        TestPage general(w, h, depth);
        // Both pages have the same size and depth, so their blocks are equally long, and the copy
        // gives both routines the same input.
        std::memcpy(general.block.data(), special.block.data(), special.block.size());
        // The last argument chooses between a routine made for the set and the general one. A
        // dedicated routine must give the same bytes, so a change to one has to be made in the
        // other as well.
        auto run = [&](TestPage& page, bool dedicated) {
          return fvimg::ImgFltMTF5x5(reinterpret_cast<std::uint8_t*>(page.pixels()), page.stride(), w, h, depth / 8,
                                     k, sx, sy, dedicated);
        };
        ASSERT_EQ(run(special, true), 0);
        ASSERT_EQ(run(general, false), 0);
        EXPECT_EQ(special.pixel_bytes(), general.pixel_bytes()) << "c0 " << set[0] << " depth " << depth;
      }
    }
  }
}

TEST_F(Mtf, BordersKeepTheirValuesAndSmallPagesAreLeftAlone) {
  TestPage page(40, 30, 24);
  randomise(page, 8);
  const auto before = page.pixel_bytes();
  QDL_IMG_FILTER_PARAM p = sharpen(2, IMG_FLT_MTF_HIGH);
  ASSERT_EQ(fvimg::ImgProMTF(&page.info, &p), 0);
  const auto after = page.pixel_bytes();
  // Makes the border check meaningful: a filter that did nothing would keep the borders too.
  EXPECT_NE(after, before);
  const std::size_t s = page.stride();
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      // With unit spacing the kernel reaches two pixels each way, so on 40 x 30 only columns 2 to
      // 37 and rows 2 to 27 may change.
      if (y >= 2 && y < 28 && x >= 2 && x < 38) continue;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(after[y * s + x * 3 + c], before[y * s + x * 3 + c]) << x << "," << y;
    }
  }
  // A side of four pixels has no place for a centre with two neighbours on both sides. That counts
  // as success with nothing done, not as an error.
  for (auto [w, h] : {std::pair{4u, 40u}, std::pair{40u, 4u}}) {
    TestPage small(w, h, 8);
    const auto untouched = small.pixel_bytes();
    EXPECT_EQ(fvimg::ImgProMTF(&small.info, &p), 0);
    EXPECT_EQ(small.pixel_bytes(), untouched);
  }
}

TEST_F(Mtf, DispatchFollowsTheModelAndDepth) {
  QDL_IMG_FILTER_PARAM p = sharpen(7, IMG_FLT_MTF_HIGH);
  TestPage bits(32, 32, 1);
  const auto before = bits.pixel_bytes();
  EXPECT_EQ(fvimg::ImgProMTF(&bits.info, &p), 0) << "less than a byte a pixel: nothing to do";
  EXPECT_EQ(bits.pixel_bytes(), before);
  p.scannerID = 0;
  // The same 1-bit page is an error for scannerID 0 and 6 but was accepted for 7, so the model
  // decides how a depth below 8 is answered.
  EXPECT_EQ(fvimg::ImgProMTF(&bits.info, &p), IMG_FLT_RC_NOT_SUPPORTED);
  p.scannerID = 6;
  EXPECT_EQ(fvimg::ImgProMTF(&bits.info, &p), IMG_FLT_RC_NOT_SUPPORTED);

  // A 24-bit page with the wide bit and SMOOTH on scannerID 6: the fixed
  // 5 x 3 smoothing set with unit spacing.
  TestPage colour(30, 20, 24);
  randomise(colour, 12);
  const auto expected = reference(colour, coefficients(32, {16, 4, 1, 3, 0, 0}), 1, 1, true);
  // The 0x80 bit is added to the level and is not a level itself. With SMOOTH here it replaces the
  // table's set by a fixed one.
  QDL_IMG_FILTER_PARAM smooth = sharpen(6, 0x80 | IMG_FLT_MTF_SMOOTH, IMG_FLT_BINARY_OFF);
  ASSERT_EQ(fvimg::ImgProMTF(&colour.info, &smooth), 0);
  EXPECT_EQ(colour.pixel_bytes(), expected);

  // Other levels keep their set and space the taps about 3 mm apart: 36
  // pixels at 300 dpi, so a page narrower than 4 x 36 + 1 is left alone.
  QDL_IMG_FILTER_PARAM wide = sharpen(2, 0x80 | IMG_FLT_MTF_LOW);
  // One column less than the 145 needed, so no centre has all its taps on the page.
  TestPage narrow(144, 200, 8);
  randomise(narrow, 13);
  const auto narrow_before = narrow.pixel_bytes();
  ASSERT_EQ(fvimg::ImgProMTF(&narrow.info, &wide), 0);
  EXPECT_EQ(narrow.pixel_bytes(), narrow_before);
  TestPage broad(160, 150, 8);
  randomise(broad, 14);
  // The taps reach 72 pixels each way, so only columns 72 to 87 and rows 72 to 77 are filtered.
  // The weights are those the table gives for LOW without the wide bit.
  const auto broad_expected = reference(broad, coefficients(16, {40, -4, -2, -4, -2}), 36, 36, false);
  ASSERT_EQ(fvimg::ImgProMTF(&broad.info, &wide), 0);
  EXPECT_EQ(broad.pixel_bytes(), broad_expected);
}

// The 4-bit forms: nibbles of a byte filtered apart, sum / divisor
// truncating toward zero.
std::vector<std::byte> reference_nibbles(TestPage& page, const MtfCoefficients& k, bool five_by_three) {
  const std::vector<std::byte> in = page.pixel_bytes();
  std::vector<std::byte> out = in;
  const std::int64_t s = static_cast<std::int64_t>(page.stride());
  const std::int64_t w = page.info.dwWidth;
  const std::int64_t h = page.info.dwHeight;
  auto v = [&](std::int64_t x, std::int64_t y) {
    const int b = std::to_integer<int>(in[y * s + (x >> 1)]);
    // The left pixel of a pair is in the upper half of the byte: even x takes the high nibble, odd
    // x the low one.
    return (x & 1) ? (b & 15) : (b >> 4);
  };
  const std::int64_t reach = five_by_three ? 1 : 2;
  // Pixels are handled in pairs from x = 2, so the end is rounded up to a whole byte. Width 12
  // gives 10, the usual w - 2. Width 11 also gives 10, one pixel further than w - 2, and its last
  // tap reads the spare nibble after the row's end. The filter must match that too.
  const std::int64_t last = 2 + 2 * ((w - 4 + 1) / 2);
  for (std::int64_t y = reach; y < h - reach; ++y) {
    for (std::int64_t x = 2; x < last; ++x) {
      auto pr = [&](std::int64_t dx, std::int64_t dy) { return v(x + dx, y + dy) + v(x - dx, y - dy); };
      auto four = [&](std::int64_t dx, std::int64_t dy) { return pr(dx, dy) + pr(dx, -dy); };
      int sum = k.c[0] * v(x, y) + k.c[1] * pr(1, 0) + k.c[2] * pr(2, 0) + k.c[3] * pr(0, 1);
      if (five_by_three) {
        sum += k.c[4] * four(1, 1) + k.c[5] * four(2, 1);
      } else {
        sum += k.c[4] * pr(0, 2) + k.c[5] * four(1, 1) + k.c[6] * (four(1, 2) + four(2, 1)) + k.c[7] * four(2, 2);
      }
      // A 4-bit pixel holds 0 to 15. The division differs from a shift only for negative sums,
      // which the clamp turns into 0 either way.
      const int value = std::clamp(sum / k.divisor, 0, 15);
      std::byte& b = out[y * s + (x >> 1)];
      // Writes one half of the byte and keeps the other, which belongs to the neighbouring pixel.
      b = (x & 1) ? ((b & std::byte{0xF0}) | std::byte(value)) : ((b & std::byte{0x0F}) | std::byte(value << 4));
    }
  }
  return out;
}

TEST_F(Mtf, FourBitPagesWorkTwoPixelsAByte) {
  // Odd widths take the path with the spare nibble, 12 the even one. Width 5 leaves a single pair,
  // columns 2 and 3.
  for (std::uint32_t w : {11u, 12u, 5u}) {
    TestPage page(w, 13, 4);
    randomise(page, w);
    QDL_IMG_FILTER_PARAM p = sharpen(0, IMG_FLT_MTF_HIGH);
    MtfCoefficients k;
    // The weights come from the library's own look-up, so this test judges the 4-bit kernel and
    // not the table.
    ASSERT_EQ(fvimg::ImgProMTFSetup(&page.info, &p, &k), 0);
    const auto expected = reference_nibbles(page, k, false);
    ASSERT_EQ(fvimg::ImgProMTF(&page.info, &p), 0);
    EXPECT_EQ(page.pixel_bytes(), expected) << "width " << w;

    TestPage page3(w, 13, 4);
    randomise(page3, w + 50);
    QDL_IMG_FILTER_PARAM p3 = sharpen(1, 0x80 | IMG_FLT_MTF_SMOOTH);
    const auto expected3 = reference_nibbles(page3, coefficients(32, {16, 4, 1, 3, 0, 0}), true);
    ASSERT_EQ(fvimg::ImgProMTF(&page3.info, &p3), 0);
    EXPECT_EQ(page3.pixel_bytes(), expected3) << "5x3 width " << w;
  }
}

TEST_F(Mtf, ReportsMissingWorkMemoryWithThePageUnchanged) {
  TestPage page(32, 32, 8);
  randomise(page, 2);
  const auto before = page.pixel_bytes();
  QDL_IMG_FILTER_PARAM p = sharpen(2, IMG_FLT_MTF_HIGH);
  // Set only once the page, its copy and the parameters are ready, so that the failing allocation
  // is one made inside ImgProMTF. The work memory has to be obtained before the first pixel is
  // written, otherwise the page would be left half filtered.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgProMTF(&page.info, &p), IMG_FLT_RC_NO_MEMORY);
  EXPECT_EQ(page.pixel_bytes(), before);
}

}  // namespace
