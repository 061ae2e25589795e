// Resolution change, 3 x 3 smoothing and the vertical resolution change.
#include <cstring>
#include <random>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/resolution.h"
#include "imaging/filters/steps.h"
#include "test_support.h"

namespace {

using fvtest_img::TestPage;

class Resolution : public fvtest_img::ImagingTest {};

// Fills only the bytes that hold pixels and leaves the line padding alone: 37 pixels of 24 bits
// use 111 bytes of a 112-byte line. A given seed yields the same page on every run.
void randomise(TestPage& page, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::byte* p = page.pixels();
  const std::uint64_t used = (std::uint64_t{page.info.dwWidth} * page.info.bitsPixel + 7) / 8;
  for (std::uint32_t y = 0; y < page.info.dwHeight; ++y) {
    for (std::uint64_t i = 0; i < used; ++i) p[y * page.stride() + i] = std::byte(rng() & 0xFF);
  }
}

// Fits 8-bit and 24-bit pages only, as bitsPixel / 8 is 0 for smaller depths.
std::uint8_t at(TestPage& page, std::uint32_t x, std::uint32_t y, unsigned channel = 0) {
  const unsigned b = page.info.bitsPixel / 8;
  return std::to_integer<std::uint8_t>(page.pixels()[y * page.stride() + x * b + channel]);
}

// The smoothing as written out: every output from the unfiltered page.
std::vector<std::byte> reference_smooth(TestPage& page, int level) {
  // Centre, edge and corner weights. Each row adds up to 256, for example 68 + 4 x 31 + 4 x 16, so
  // the shift by 8 below keeps a flat area unchanged. Level 1 smooths most and level 3 least.
  static const int kWeights[3][3] = {{68, 31, 16}, {128, 21, 11}, {192, 11, 5}};
  const int* w = kWeights[level - 1];
  std::vector<std::byte> out = page.pixel_bytes();
  // A second copy is needed so that no output is computed from a neighbour that was already
  // smoothed.
  const std::vector<std::byte> in = out;
  const std::size_t s = page.stride();
  const std::size_t b = page.info.bitsPixel / 8;
  auto v = [&](std::size_t y, std::size_t i) { return std::to_integer<int>(in[y * s + i]); };
  for (std::size_t y = 1; y + 1 < page.info.dwHeight; ++y) {
    // i counts bytes, and neighbours lie b bytes away, so each colour channel is mixed only with
    // itself. The first and last pixel of a line are skipped.
    for (std::size_t i = b; i + b < page.info.dwWidth * b; ++i) {
      const int sum = w[0] * v(y, i) + w[1] * (v(y - 1, i) + v(y + 1, i) + v(y, i - b) + v(y, i + b)) +
                      w[2] * (v(y - 1, i - b) + v(y - 1, i + b) + v(y + 1, i - b) + v(y + 1, i + b));
      out[y * s + i] = std::byte(std::min(255, sum >> 8));
    }
  }
  return out;
}

TEST_F(Resolution, SmoothingMatchesTheKernelsOnRandomPages) {
  for (unsigned depth : {8u, 24u}) {
    for (int level = 1; level <= 3; ++level) {
      TestPage page(37, 23, depth);
      randomise(page, 7 + level);
      // Has to be computed before the call, because the filter overwrites the page.
      const auto expected = reference_smooth(page, level);
      ASSERT_EQ(fvimg::ImgFltSmoothFilter3x3(&page.info, static_cast<std::uint16_t>(level)), 0);
      EXPECT_EQ(page.pixel_bytes(), expected) << "depth " << depth << " level " << level;
    }
  }
}

TEST_F(Resolution, SmoothingTouchesOnlyTheInterior) {
  // In a 3 x 3 page only the centre has all eight neighbours, so exactly one byte may change.
  TestPage tiny(3, 3, 8);
  randomise(tiny, 3);
  const auto before = tiny.pixel_bytes();
  const auto expected = reference_smooth(tiny, 2);
  ASSERT_EQ(fvimg::ImgFltSmoothFilter3x3(&tiny.info, 2), 0);
  const auto after = tiny.pixel_bytes();
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i == tiny.stride() + 1) continue;  // the centre pixel
    EXPECT_EQ(after[i], before[i]) << i;
  }
  EXPECT_EQ(after, expected);

  // With two columns or two lines there is no interior pixel; the call succeeds and does nothing.
  for (auto [w, h] : {std::pair{2u, 9u}, std::pair{9u, 2u}}) {
    TestPage narrow(w, h, 24);
    const auto untouched = narrow.pixel_bytes();
    EXPECT_EQ(fvimg::ImgFltSmoothFilter3x3(&narrow.info, 1), 0);
    EXPECT_EQ(narrow.pixel_bytes(), untouched);
  }
}

TEST_F(Resolution, SmoothingRefusesLevelsWithoutWeightsAndLeavesBitsAlone) {
  TestPage page(16, 16, 8);
  const auto before = page.pixel_bytes();
  // Weights exist for levels 1 to 3 only; these values lie just outside that range and far beyond
  // it.
  for (std::uint16_t level : {0, 4, 255}) {
    EXPECT_EQ(fvimg::ImgFltSmoothFilter3x3(&page.info, level), IMG_FLT_RC_NOT_SUPPORTED) << level;
  }
  EXPECT_EQ(page.pixel_bytes(), before);
  // A 1-bit page is not an error, unlike a bad level: the call returns 0 and leaves it alone.
  TestPage bits(16, 16, 1);
  const auto bits_before = bits.pixel_bytes();
  EXPECT_EQ(fvimg::ImgFltSmoothFilter3x3(&bits.info, 1), 0);
  EXPECT_EQ(bits.pixel_bytes(), bits_before);

  // Makes the next allocation fail. The page must then be unchanged, so no pixel may be written
  // before the work memory is there.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltSmoothFilter3x3(&page.info, 1), IMG_FLT_RC_NO_MEMORY);
  EXPECT_EQ(page.pixel_bytes(), before);
}

TEST_F(Resolution, FilterResolutionPicksTheSmoothingFromTheRatio) {
  struct Case {
    // The level follows how far the target lies between base and current. 250 is 150 of 200 above
    // the base and gets the lightest smoothing, 150 is only 50 of 200 and gets the strongest.
    int target, base, current, level;
  } cases[] = {
      {400, 300, 600, 2}, {250, 100, 300, 3}, {150, 100, 300, 1}, {300, 100, 400, 3}, {200, 100, 300, 2},
      // Below the base the difference is negative: the strongest smoothing,
      // not the lightest a wrapped unsigned difference would give.
      {50, 100, 300, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fvimg::smoothing_level_for(c.target, c.base, c.current), c.level)
        << c.current << " -> " << c.target;
  }
}

TEST_F(Resolution, SixHundredToTwoHundredGoesThroughThreeHundred) {
  TestPage page(60, 48, 24);
  randomise(page, 11);
  page.info.imgDpiX = page.info.imgDpiY = 600;
  TestPage manual(60, 48, 24);
  // Copies header and pixels but not the record, so the resolution must be set on both records.
  std::memcpy(manual.block.data(), page.block.data(), page.block.size());
  manual.info.imgDpiX = manual.info.imgDpiY = 600;

  ASSERT_EQ(fvimg::ImgFltChangeFilterResolution(&page.info, 200), 0);
  // The same route by hand: 60 x 48 becomes 30 x 24 with smoothing 1, then 20 x 16 with smoothing
  // 2. The blocks are compared whole, headers included.
  ASSERT_EQ(fvimg::ImgFltChangeResolution(&manual.info, 300, 1), 0);
  ASSERT_EQ(fvimg::ImgFltChangeResolution(&manual.info, 200, 2), 0);
  EXPECT_EQ(page.info.dwWidth, 20u);
  EXPECT_EQ(page.info.dwHeight, 16u);
  EXPECT_EQ(page.block, manual.block);
}

TEST_F(Resolution, SameHorizontalTargetStillHalvesAFinerVerticalResolution) {
  TestPage page(30, 40, 8);
  // Only the vertical resolution is finer. The width already fits the target, while 40 lines at
  // 600 dpi become 20 at 300.
  page.info.imgDpiY = 600;
  ASSERT_EQ(fvimg::ImgFltChangeFilterResolution(&page.info, 300), 0);
  EXPECT_EQ(page.info.dwWidth, 30u);
  EXPECT_EQ(page.info.dwHeight, 20u);
  EXPECT_EQ(page.info.imgDpiX, 300u);
  EXPECT_EQ(page.info.imgDpiY, 300u);
  const fvimg::DibHeader header = fvimg::read_header(page.block.data());
  EXPECT_EQ(header.biWidth, 30);
  EXPECT_EQ(header.biHeight, 20);
  // Dots per inch to dots per metre, where adding 127, half of 254, rounds to nearest: 3000127 /
  // 254 gives 11811.
  EXPECT_EQ(header.biXPelsPerMeter, (300 * 10000 + 127) / 254);
  EXPECT_EQ(header.biYPelsPerMeter, 11811);

  TestPage same(30, 40, 8);
  const auto before = same.block;
  EXPECT_EQ(fvimg::ImgFltChangeFilterResolution(&same.info, 300), 0);
  EXPECT_EQ(same.block, before);
}

TEST_F(Resolution, NearestResamplingTakesTheCentresOfTheSourceCells) {
  TestPage page(3, 3, 8);
  randomise(page, 5);
  // Saved first, since the resampling writes its result over the source.
  std::uint8_t source[3][3];
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) source[y][x] = at(page, x, y);
  }
  ASSERT_EQ(fvimg::ImgFltChangeResolution(&page.info, 200, 0), 0);
  ASSERT_EQ(page.info.dwWidth, 2u);
  ASSERT_EQ(page.info.dwHeight, 2u);
  // 1.5 x 0.5 = 0.75 -> 0 and 1.5 x 1.5 = 2.25 -> 2, in both directions.
  EXPECT_EQ(at(page, 0, 0), source[0][0]);
  EXPECT_EQ(at(page, 1, 0), source[0][2]);
  EXPECT_EQ(at(page, 0, 1), source[2][0]);
  EXPECT_EQ(at(page, 1, 1), source[2][2]);
}

TEST_F(Resolution, ColourResamplingMovesWholePixelsInPlace) {
  TestPage page(101, 77, 24);
  randomise(page, 9);
  const auto original = page.pixel_bytes();
  // The stride shrinks with the page, from 304 bytes to 120, so the old one is kept for reading
  // the original.
  const std::size_t old_stride = page.stride();
  ASSERT_EQ(fvimg::ImgFltChangeResolution(&page.info, 120, 0), 0);
  const std::uint32_t w = page.info.dwWidth;
  const std::uint32_t h = page.info.dwHeight;
  EXPECT_EQ(w, 40u);  // 120 / 300 x 101 + 0.5 = 40.9
  EXPECT_EQ(h, 31u);
  const std::size_t stride = fvimg::dib_stride(w, 24);
  const auto* out = page.pixels();
  for (std::uint32_t j = 0; j < h; ++j) {
    const int sy = static_cast<int>(77.0 / h * (j + 0.5));
    for (std::uint32_t i = 0; i < w; ++i) {
      const int sx = static_cast<int>(101.0 / w * (i + 0.5));
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(out[j * stride + i * 3 + c], original[sy * old_stride + sx * 3 + c]) << i << "," << j;
      }
    }
  }
}

TEST_F(Resolution, RefusalsLeaveThePageAsItWas) {
  TestPage page(40, 40, 8);
  const auto before = page.block;
  // This function only reduces; one dpi above the current 300 is refused.
  EXPECT_EQ(fvimg::ImgFltChangeResolution(&page.info, 301, 0), IMG_FLT_RC_RESOLUTION);
  // 250 would reduce the width but enlarge the height, and one direction is enough for a refusal.
  page.info.imgDpiY = 200;
  EXPECT_EQ(fvimg::ImgFltChangeResolution(&page.info, 250, 0), IMG_FLT_RC_RESOLUTION);
  EXPECT_EQ(page.block, before);

  TestPage nibbles(40, 40, 4);
  // Four-bit pages cannot be resampled here, although the vertical change further down accepts
  // them.
  EXPECT_EQ(fvimg::ImgFltChangeFilterResolution(&nibbles.info, 200), IMG_FLT_RC_RESOLUTION);
  EXPECT_EQ(nibbles.info.dwWidth, 40u);
  EXPECT_EQ(nibbles.info.imgDpiX, 300u);
}

TEST_F(Resolution, PipelineStepResamplesTheLibrarysOwnBlock) {
  TestPage page(50, 50, 8);
  std::byte* block = fvimg::ImgFltAllocDIB(page.block.data(), 50, 50, 8, true);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, page.block.data(), page.block.size());
  // From here the record refers to the library's block, and the caller's block serves as the
  // untouched source for the checks below.
  fvimg::ImgFltSetOutputDIB(block, &page.info);
  const auto caller = page.block;
  ASSERT_EQ(fvimg::ImgFltChangeResolution(&page.info, 150, 0), 0);
  EXPECT_EQ(page.block, caller);
  auto* moved = static_cast<std::byte*>(GlobalLock(page.info.hOutBuff));
  EXPECT_EQ(fvimg::read_header(moved).biWidth, 25);
    // Line 0 of the result is source line (int)(2 x 0.5) = 1, column 1 is
  // source column (int)(2 x 1.5) = 3.
  EXPECT_EQ(moved[fvimg::pixel_offset(8) + 1], page.pixels()[page.stride() + 3]);
  GlobalUnlock(page.info.hOutBuff);
  // The resampled block is still owned through the record, so the test frees it.
  GlobalFree(page.info.hOutBuff);
}

TEST_F(Resolution, VerticalLinearDoublingBlendsNeighbourLinesIntoANewBlock) {
  TestPage page(5, 2, 8);
  for (std::uint32_t x = 0; x < 5; ++x) {
    page.pixels()[x] = std::byte{10};
    page.pixels()[page.stride() + x] = std::byte{200};
  }
  const auto caller = page.block;
  ASSERT_EQ(fvimg::ImgFltChangeResolutionVerticalScan(&page.info, 600, 2), 0);
  EXPECT_EQ(page.block, caller) << "the caller's block has no room for more lines";
  ASSERT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(page.info.dwHeight, 4u);
  EXPECT_EQ(page.info.imgDpiY, 600u);
  EXPECT_EQ(page.info.imgDpiX, 300u);
  auto* block = static_cast<std::byte*>(GlobalLock(page.info.hOutBuff));
  const fvimg::DibHeader header = fvimg::read_header(block);
  EXPECT_EQ(header.biHeight, 4);
  EXPECT_EQ(header.biYPelsPerMeter, 23622);
  const std::byte* lines = block + fvimg::pixel_offset(8);
  // Output lines map to source positions 0, 0.5, 1 and 1.5. The second is an even blend, 107520 /
  // 1024 = 105; the last has no line below to blend with and stays 200.
  const int expected[4] = {10, (10 * 512 + 200 * 512) / 1024, 200, 200};
  // Five 8-bit pixels are padded to a line of 8 bytes.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(std::to_integer<int>(lines[y * 8 + 2]), expected[y]) << y;
  GlobalUnlock(page.info.hOutBuff);

  // Growing the library's own block again replaces (and frees) it.
  ASSERT_EQ(fvimg::ImgFltChangeResolutionVerticalScan(&page.info, 900, 1), 0);
  // Computed from the grown page, not the first one: 4 lines x 900 / 600.
  EXPECT_EQ(page.info.dwHeight, 6u);
  GlobalFree(page.info.hOutBuff);
}

TEST_F(Resolution, VerticalReductionWorksInPlaceAndOtherModesAreRefused) {
  TestPage page(7, 9, 4);
  const auto before = page.pixel_bytes();
  const std::size_t s = page.stride();
  ASSERT_EQ(fvimg::ImgFltChangeResolutionVerticalScan(&page.info, 100, 1), 0);
  EXPECT_EQ(page.info.dwHeight, 3u);
  EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
  const auto after = page.pixel_bytes();
  for (std::size_t y = 0; y < 3; ++y) {
    EXPECT_TRUE(std::equal(after.begin() + y * s, after.begin() + (y + 1) * s, before.begin() + 3 * y * s)) << y;
  }
  TestPage other(7, 9, 8);
  const auto untouched = other.block;
  // Modes 1 and 2 are used above; 3 is refused before the page or its record changes.
  EXPECT_EQ(fvimg::ImgFltChangeResolutionVerticalScan(&other.info, 600, 3), IMG_FLT_RC_NOT_SUPPORTED);
  other.info.imgDpiY = 1;  // 65535 dpi would give 589815 lines
  EXPECT_EQ(fvimg::ImgFltChangeResolutionVerticalScan(&other.info, 65535, 1), IMG_FLT_RC_RESOLUTION);
  EXPECT_EQ(other.block, untouched);
  EXPECT_EQ(other.info.dwHeight, 9u);
}

}  // namespace
