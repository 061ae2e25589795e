/*
 * Checks binarisation by comparing the 1-bit output with flags worked out in the test, pixel by
 * pixel, from a saved copy of the page or the formula that filled it. The step tests call the
 * binarise entry or the packed error diffusion directly, and their helper turns a page into lines
 * of flags, true for black, freeing a block the step allocated. Refusals are judged by return code
 * and by what must survive in the page. The last tests go through the library's execute call and
 * look at the record, the header and the share of black on paper and backing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/filters/binarize.h"
#include "imaging/filters/steps.h"
#include "imaging/testing/page_generator.h"
#include "pixel_test_support.h"
#include "test_support.h"

namespace {

using fvtest_img::plain_params;
using fvtest_img::TestPage;
using fvtest_px::fill_colour;
using fvtest_px::fill_grey;
using fvtest_px::pixels;
using fvtest_px::Rgb;
using Bits = std::vector<std::vector<bool>>;

class Binarize : public fvtest_img::ImagingTest {};

// Binarises through the pipeline's entry with the copy back: the 1-bit page
// then lies in the caller's block, or in a new block when the caller's
// cannot hold it (a colour page of a few columns).
Bits binarised(TestPage& page, QDL_IMG_FILTER_PARAM& p) {
  // Taken before the call, because this size decides which of the two blocks the result must end
  // up in.
  const std::size_t caller_bytes = page.block.size();
  EXPECT_EQ(fvimg::ImgFltBinarize(&page.info, &p, 1), 0);
  EXPECT_EQ(page.info.bitsPixel, 1);
  // 48 is the 40-byte header plus two palette entries of four bytes. A one-column colour page
  // already has four-byte lines, so its 1-bit form saves nothing per line and still needs the
  // palette.
  const std::uint64_t bilevel_bytes = 48 + page.info.dwHeight * fvimg::dib_stride(page.info.dwWidth, 1);
  // A copy of the record, so that pointing it at the new block leaves the page's own pointer
  // alone.
  QDL_IMG_INF result = page.info;
  if (bilevel_bytes > caller_bytes) {
    EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
    result.pOrgImg = GlobalLock(page.info.hOutBuff);
  } else {
    EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
  }
  const fvimg::DibHeader header = fvimg::read_header(result.pOrgImg);
  EXPECT_EQ(header.biBitCount, 1);
  EXPECT_EQ(header.biClrUsed, 2u);
  Bits bits = fvtest_px::bits_of(result);
  // The flags are already copied out, so the block can go. Handle and kind are reset to keep the
  // record from naming freed memory.
  if (page.info.outBuffKind == IMG_FLT_MEMAREA_NEW) {
    GlobalUnlock(page.info.hOutBuff);
    GlobalFree(page.info.hOutBuff);
    page.info.hOutBuff = nullptr;
    page.info.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  }
  return bits;
}

// Calls the predicate with (x, y) but stores by line first, matching the [y][x] order of the flags
// read from a page.
Bits expected(std::uint32_t w, std::uint32_t h, const std::function<bool(std::uint32_t, std::uint32_t)>& black) {
  Bits out(h, std::vector<bool>(w));
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) out[y][x] = black(x, y);
  }
  return out;
}

// The widths fall on either side of the 8-pixel byte and the 32-pixel line unit of a 1-bit page,
// and the thresholds include both ends of the range.
TEST_F(Binarize, FixedThresholdAtEveryDepth) {
  std::mt19937 rng(3);
  for (std::uint32_t width : {1u, 7u, 9u, 31u, 33u}) {
    for (int t : {0, 100, 255}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " threshold " << t);
      QDL_IMG_FILTER_PARAM p = plain_params();
      p.binaryMode = IMG_FLT_THRESHOLD;
      p.threshold = static_cast<std::uint8_t>(t);

      TestPage grey(width, 5, 8);
      fvtest_px::fill_random(grey, rng);
      // The source is saved first because the copy back overwrites the page's block, and the
      // expectation still has to read the old values.
      std::vector<std::uint8_t> v(pixels(grey), pixels(grey) + grey.stride() * 5);
      const std::uint64_t s8 = grey.stride();
      EXPECT_EQ(binarised(grey, p), expected(width, 5, [&](auto x, auto y) { return v[y * s8 + x] <= t; }));

      TestPage nibbles(width, 5, 4);
      fvtest_px::fill_random(nibbles, rng);
      std::vector<std::uint8_t> n(pixels(nibbles), pixels(nibbles) + nibbles.stride() * 5);
      const std::uint64_t s4 = nibbles.stride();
      EXPECT_EQ(binarised(nibbles, p), expected(width, 5, [&](auto x, auto y) {
                  const int b = n[y * s4 + x / 2];
                  // An even column is the high nibble, an odd one the low. The threshold is cut to
                  // four bits too: 100 becomes 6, so nibbles 0 to 6 are black.
                  return ((x & 1) ? b & 15 : b >> 4) <= (t >> 4);
                }));

      for (std::uint8_t order : {std::uint8_t{IMG_FLT_COLOR_RGB}, std::uint8_t{IMG_FLT_COLOR_BGR}}) {
        TestPage colour(width, 5, 24);
        fvtest_px::fill_random(colour, rng);
        colour.info.orderRGB = order;
        std::vector<std::uint8_t> c(pixels(colour), pixels(colour) + colour.stride() * 5);
        const std::uint64_t s24 = colour.stride();
        EXPECT_EQ(binarised(colour, p), expected(width, 5, [&](auto x, auto y) {
                    const std::uint8_t* px = &c[y * s24 + 3 * x];
                    const int r = order == IMG_FLT_COLOR_RGB ? px[0] : px[2], b = order == IMG_FLT_COLOR_RGB ? px[2] : px[0];
                    // The weights add up to 1000, so a neutral pixel behaves as in the 8-bit case:
                    // r = g = b = 100 gives 100000 against 1000 x 100 and is black, 101 is white.
                    return 1000 * t >= 299 * r + 587 * px[1] + 114 * b;
                  }));
      }
    }
  }
}

TEST_F(Binarize, OrderedDitherOfAFlatGrey) {
  TestPage page(16, 8, 8);
  fill_grey(page, [](auto, auto) { return 100; });
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.binaryMode = IMG_FLT_HALFTONE;
  p.halftoneKind = IMG_FLT_BDITHER16;
  const int tile[4][4] = {{15, 135, 45, 165}, {195, 75, 225, 105}, {60, 180, 30, 150}, {240, 120, 210, 90}};
  const Bits bits = binarised(page, p);
  int black = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      // Ten of the tile's sixteen entries exceed 100, and the 16 x 8 page holds eight whole tiles,
      // which gives the 80 black pixels counted below.
      ASSERT_EQ(bits[y][x], tile[y % 4][x % 4] > 100) << x << " " << y;
      black += bits[y][x];
    }
  }
  EXPECT_EQ(black, 10 * 8);  // ten of every sixteen

  // Every built-in matrix: black where value < matrix[y mod 8][x mod 8].
  for (int kind : {IMG_FLT_BDITHER64, IMG_FLT_DOT45, IMG_FLT_DOT0}) {
    // Neither 20 nor 11 is a multiple of 8, so the matrix is also cut off at the right and last
    // lines.
    TestPage ramp(20, 11, 8);
    fill_grey(ramp, [](std::uint32_t x, std::uint32_t y) { return int(x * 13 + y * 7) & 255; });
    p.halftoneKind = static_cast<std::uint8_t>(kind);
    const std::uint8_t* m = fvimg::dither_matrix(kind);
    EXPECT_EQ(binarised(ramp, p), expected(20, 11, [&](std::uint32_t x, std::uint32_t y) {
                return int((x * 13 + y * 7) & 255) < m[8 * (y % 8) + x % 8];
              }));
  }
}

TEST_F(Binarize, CustomDitherOfOneLevelIsAThreshold) {
  std::mt19937 rng(8);
  std::uint8_t custom[64];
  std::memset(custom, 128, sizeof custom);
  TestPage a(37, 9, 8), b(37, 9, 8);
  fvtest_px::fill_random(a, rng);
  // Both pages must start out identical, since each is overwritten by its own binarisation.
  std::memcpy(pixels(b), pixels(a), a.stride() * 9);
  QDL_IMG_FILTER_PARAM dither = plain_params();
  dither.binaryMode = IMG_FLT_HALFTONE;
  dither.halftoneKind = IMG_FLT_CUSTOM_DITHER;
  dither.customDither = custom;
  QDL_IMG_FILTER_PARAM threshold = plain_params();
  threshold.binaryMode = IMG_FLT_THRESHOLD;
  // Dither blackens values strictly below the matrix entry, the threshold values up to and
  // including it, so a matrix of 128 equals a threshold of 127.
  threshold.threshold = 127;
  EXPECT_EQ(binarised(a, dither), binarised(b, threshold));
}

TEST_F(Binarize, ErrorDiffusionCarriesTheErrorToTheRight) {
  TestPage page(8, 3, 8);
  fill_grey(page, [](auto, auto) { return 128; });
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.binaryMode = IMG_FLT_HALFTONE;
  p.halftoneKind = IMG_FLT_ERRDFSN;
  const Bits bits = binarised(page, p);
  EXPECT_FALSE(bits[0][0]);  // 128 >= 128: white, error -127
  EXPECT_TRUE(bits[0][1]);   // 128 - 63 = 65: black
  // A flat grey comes out about half black.
  int black = 0;
  for (const auto& line : bits) {
    for (bool b : line) black += b;
  }
  // Of 24 pixels about half should be black, as 128 is close to half of 255. The margin accepts 9
  // to 15.
  EXPECT_NEAR(black, 12, 3);

  // White stays white and black stays black.
  TestPage white(9, 4, 8), dark(9, 4, 8);
  // Pure white and pure black leave no error to pass on, so no stray pixel may appear, not even in
  // the ninth column, which starts a new byte.
  fill_grey(white, [](auto, auto) { return 255; });
  fill_grey(dark, [](auto, auto) { return 0; });
  EXPECT_EQ(binarised(white, p), expected(9, 4, [](auto, auto) { return false; }));
  EXPECT_EQ(binarised(dark, p), expected(9, 4, [](auto, auto) { return true; }));
}

TEST_F(Binarize, PackedErrorDiffusionHasNoPadding) {
  const std::uint8_t region[2 * 10] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                       0,   0,   0,   0,   0,   0,   0,   0,   0,   255};
  // The input lines follow each other without padding, ten bytes apiece. The result arrives as a
  // bare pointer that the caller must release.
  std::uint8_t* out = fvimg::ImgFltErrorDiffusionPacked(10, 2, region);
  ASSERT_NE(out, nullptr);
  // The handle is recovered from the pointer, as the size query, the unlock and the free all work
  // on it.
  HGLOBAL handle = GlobalHandle(out);
  EXPECT_EQ(GlobalSize(handle), 4u);  // two lines of two bytes
  EXPECT_FALSE(fvtest_px::bit(out, 0));
  EXPECT_TRUE(fvtest_px::bit(out, 1));  // 128 + floor(-508 / 8) = 64
  // The second line begins at byte 2, where a page padded to four bytes would begin it at byte 4.
  EXPECT_TRUE(fvtest_px::bit(out + 2, 0));
  GlobalUnlock(handle);
  GlobalFree(handle);
}

TEST_F(Binarize, SeparationLaysTheTextMaskOverTheHalftone) {
  TestPage page(40, 40, 8);
  // White paper with a light-grey stroke: the halftone leaves it white (150
  // diffuses to white among white), the text mask marks it black.
  fill_grey(page, [](std::uint32_t x, std::uint32_t y) { return x == 20 && y >= 10 && y < 30 ? 150 : 255; });
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.binaryMode = IMG_FLT_ASEPARATION;
  p.halftoneKind = IMG_FLT_ERRDFSN;
  p.scannerID = 1;  // the fixed halftone curve L2 lifts 150 to 232
  const Bits bits = binarised(page, p);
  for (std::uint32_t y = 10; y < 30; ++y) EXPECT_TRUE(bits[y][20]) << y;
  EXPECT_FALSE(bits[5][5]);
  // This point is paper five columns right of the stroke, so the mask must not spread that far;
  // the one before it lies well away from the stroke.
  EXPECT_FALSE(bits[20][25]);
  EXPECT_EQ(p.dth_level, 0);  // the caller's level is left as it was

  TestPage unknown(40, 40, 8);
  // A kind that is not known must be refused with the halftone code, and the record must not claim
  // a new block.
  p.halftoneKind = 9;
  EXPECT_EQ(fvimg::ImgFltBinarize(&unknown.info, &p, 1), IMG_FLT_RC_HALFTONE);
  EXPECT_EQ(unknown.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
}

TEST_F(Binarize, RefusalsLeaveThePageAlone) {
  for (unsigned depth : {8u, 24u}) {
    TestPage page(30, 30, depth);
    const std::vector<std::byte> before = page.pixel_bytes();
    QDL_IMG_FILTER_PARAM p = plain_params();
    p.binaryMode = IMG_FLT_BINARY_OFF;
    EXPECT_EQ(fvimg::ImgFltBinarize(&page.info, &p, 1), IMG_FLT_RC_NOT_SUPPORTED);
    // An unknown mode number gets the same answer as binarisation switched off.
    p.binaryMode = 7;
    EXPECT_EQ(fvimg::ImgFltBinarize(&page.info, &p, 1), IMG_FLT_RC_NOT_SUPPORTED);
    EXPECT_EQ(page.pixel_bytes(), before);
    EXPECT_EQ(page.info.bitsPixel, depth);
  }
  TestPage bilevel(30, 30, 1);
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.binaryMode = IMG_FLT_THRESHOLD;
  // A page that is already 1-bit is turned down with the threshold code, not the general
  // not-supported one.
  EXPECT_EQ(fvimg::ImgFltBinarize(&bilevel.info, &p, 1), IMG_FLT_RC_THRESHOLD);
  TestPage grey(30, 30, 8);
  p.binaryMode = IMG_FLT_HALFTONE;
  p.halftoneKind = IMG_FLT_CUSTOM_DITHER;  // without its table
  EXPECT_EQ(fvimg::ImgFltBinarize(&grey.info, &p, 1), IMG_FLT_RC_HALFTONE);
  p.halftoneKind = IMG_FLT_BDITHER64;
  // The first allocation is made to fail. The check after it does not abort the test, so the limit
  // is lifted again even if the code returned is wrong.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltBinarize(&grey.info, &p, 1), IMG_FLT_RC_NO_MEMORY);
  pal::global_fail_allocations_after(-1);
  EXPECT_EQ(grey.info.bitsPixel, 8);
  EXPECT_EQ(grey.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
}

TEST_F(Binarize, WithoutCopyBackTheNewPageIsHandedOver) {
  TestPage page(30, 9, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.binaryMode = IMG_FLT_THRESHOLD;
  p.threshold = 128;
  // With the last argument 0 the result goes to a new block although the caller's could hold it.
  ASSERT_EQ(fvimg::ImgFltBinarize(&page.info, &p, 0), 0);
  ASSERT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(page.info.bitsPixel, 1);
  // Thirty pixels need four bytes, so nine lines take 36 and the block 84 in all. It now belongs
  // to the caller, hence the free.
  EXPECT_EQ(GlobalSize(page.info.hOutBuff), 48u + 9 * 4);
  GlobalFree(page.info.hOutBuff);
}

// The pipeline with every binarisation mode on a generated page gives a 1-bit
// page of the page's size in the caller's block.
class BinarizeLibrary : public fvtest_img::StartedLibraryTest {};

// One row of the tables below; the plain and the dynamic threshold rows give the kind as 0.
struct Mode {
  int binaryMode, halftoneKind;
};

TEST_F(BinarizeLibrary, EveryModeThroughExecute) {
  const Mode modes[] = {{IMG_FLT_THRESHOLD, 0},        {IMG_FLT_HALFTONE, IMG_FLT_ERRDFSN},
                        {IMG_FLT_HALFTONE, IMG_FLT_DOT45}, {IMG_FLT_DTH, 0},
                        {IMG_FLT_ASEPARATION, IMG_FLT_BDITHER64}};
  for (unsigned depth : {8u, 24u}) {
    for (const Mode& m : modes) {
      for (bool turned : {false, true}) {
        SCOPED_TRACE(testing::Message() << depth << " bpp, mode " << m.binaryMode << " kind " << m.halftoneKind);
        TestPage page(101, 67, depth, turned);
        QDL_IMG_FILTER_PARAM p = plain_params();
        p.binaryMode = static_cast<std::uint8_t>(m.binaryMode);
        p.halftoneKind = static_cast<std::uint8_t>(m.halftoneKind);
        p.threshold = 128;
        // Tone and inversion are requested as well, so the binarisation runs here among other
        // steps.
        p.gamma = IMG_FLT_GAMMA_STD;
        p.contrast = 160;
        p.invert = 1;
        ASSERT_EQ(api_.execute(&page.info, &p), 0);
        EXPECT_EQ(page.info.bitsPixel, 1);
        EXPECT_EQ(page.info.dwWidth, 101u);
        EXPECT_EQ(page.info.dwHeight, 67u);
        EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
        // Read from the caller's own memory, not from the record, to prove that the 1-bit page was
        // really copied back. Unequal sides would show up swapped dimensions.
        const fvimg::DibHeader header = fvimg::read_header(page.block.data());
        EXPECT_EQ(header.biBitCount, 1);
        EXPECT_EQ(header.biWidth, 101);
        EXPECT_EQ(header.biHeight, 67);
        // The caller's parameters must come back with the values they went in with.
        EXPECT_EQ(p.gamma, IMG_FLT_GAMMA_STD);
        EXPECT_EQ(p.blackLevel, 0);
      }
    }
  }
}

// On a document page every mode keeps the paper mostly white with its text
// black, and every mode but the dynamic threshold the dark backing black (the
// dynamic threshold judges a pixel against its neighbourhood, so a uniform
// backing counts as paper there).
TEST_F(BinarizeLibrary, EveryModeOnADocumentPage) {
  const Mode modes[] = {{IMG_FLT_THRESHOLD, 0}, {IMG_FLT_HALFTONE, IMG_FLT_ERRDFSN}, {IMG_FLT_HALFTONE, IMG_FLT_DOT0},
                        {IMG_FLT_DTH, 0},       {IMG_FLT_ASEPARATION, IMG_FLT_ERRDFSN}};
  for (unsigned depth : {8u, 24u}) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(testing::Message() << depth << " bpp, mode " << m.binaryMode << " kind " << m.halftoneKind);
      fvtest_img::GeneratedPage page = fvtest_img::generate_page(fvtest_img::sheet_spec(80, 60, 150, depth, 0.0));
      QDL_IMG_INF image = page.info();
      QDL_IMG_FILTER_PARAM p = plain_params();
      p.binaryMode = static_cast<std::uint8_t>(m.binaryMode);
      p.halftoneKind = static_cast<std::uint8_t>(m.halftoneKind);
      p.threshold = 128;
      ASSERT_EQ(api_.execute(&image, &p), 0);
      ASSERT_EQ(image.bitsPixel, 1);
      ASSERT_EQ(image.outBuffKind, IMG_FLT_MEMAREA_ORGN);
      const Bits bits = fvtest_px::bits_of(image);
      const RECT paper = page.truth.rect;
      long paper_black = 0, paper_all = 0, backing_black = 0, backing_all = 0;
      for (std::uint32_t y = 0; y < image.dwHeight; ++y) {
        for (std::uint32_t x = 0; x < image.dwWidth; ++x) {
          // A band of three pixels on each side of the paper's edge counts as neither area. With
          // left at 50, columns 47 to 52 are skipped, and blurred or slightly shifted edges cannot
          // tip the shares.
          const bool inside = LONG(x) >= paper.left + 3 && LONG(x) < paper.right - 3 && LONG(y) >= paper.top + 3 &&
                              LONG(y) < paper.bottom - 3;
          const bool outside = LONG(x) < paper.left - 3 || LONG(x) >= paper.right + 3 || LONG(y) < paper.top - 3 ||
                               LONG(y) >= paper.bottom + 3;
          if (inside) paper_black += bits[y][x], ++paper_all;
          if (outside) backing_black += bits[y][x], ++backing_all;
        }
      }
      if (m.binaryMode != IMG_FLT_DTH) {
        // Strictly more than nine tenths, so an empty backing area fails too instead of passing
        // with zero counts.
        EXPECT_GT(backing_black, backing_all * 9 / 10);
      }
      EXPECT_LT(paper_black, paper_all * 3 / 10);
      // The lower bound rejects a page that came out entirely white, which the limit of three
      // tenths alone would accept.
      EXPECT_GT(paper_black, 0);  // the text
    }
  }
}

}  // namespace
