/*
 * Checks the dynamic-threshold binarisation against a slow reference that recomputes each pixel's
 * window mean from scratch, then pins single decisions with hand-worked pages. Random pages go
 * through both paths and the two bit grids must match exactly, where true means black. Further
 * cases cover refused input, allocation failure and waiting for the library lock. A successful
 * call turns the page's record into a 1-bit one with a new block, so the reference has to read the
 * page first and the block has to be freed by the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "imaging/filters/dynamic_threshold.h"
#include "imaging/filters/library_state.h"
#include "pixel_test_support.h"
#include "test_support.h"

namespace {

using fvtest_img::plain_params;
using fvtest_img::TestPage;
using fvtest_px::fill_grey;
using Bits = std::vector<std::vector<bool>>;

class DynamicThreshold : public fvtest_img::ImagingTest {};

// The dynamic threshold worked out pixel by pixel from its rule: the 16 x 16
// window of every pixel summed afresh, with the 2 x 2 sharing of the interior.
Bits naive(const TestPage& page, int clamp, int level) {
  const int w = static_cast<int>(page.info.dwWidth), h = static_cast<int>(page.info.dwHeight);
  const unsigned depth = page.info.bitsPixel;
  const auto* px = reinterpret_cast<const std::uint8_t*>(page.block.data()) + fvimg::pixel_offset(depth);
  const std::uint64_t stride = page.stride();
  auto value = [&](int x, int y) {
    const std::uint8_t* line = px + y * stride;
    if (depth == 8) return int(line[x]);
    // Two pixels share a byte, the even x in the high nibble. Scaling by 16 puts 4-bit values on
    // the 8-bit scale, so 15 counts as 240 and the same clamp and level apply.
    return 16 * ((x & 1) ? line[x / 2] & 15 : line[x / 2] >> 4);
  };
  Bits out(h, std::vector<bool>(w));
  for (int y = 0; y < h; ++y) {
    // Lines 8, 10, 12, ... lend their window to the next line while line i + 9 exists.
    int wy = y;
    if (y - 1 >= 8 && (y - 1 - 8) % 2 == 0 && y - 1 + 9 <= h - 1) wy = y - 1;
    const int top = std::max(0, wy - 8), bottom = std::min(h - 1, wy + 7);
    const int lines = bottom - top + 1;
    for (int x = 0; x < w; ++x) {
      int wx = x;
      // Columns pair up only where the window has its full 16 lines. Pixel 9 then takes the window
      // of pixel 8, columns 0 to 15, provided the page is at least 16 wide.
      if (lines == 16 && (x & 1) && x - 1 >= 8 && x - 1 + 7 <= w - 1) wx = x - 1;
      const int left = std::max(0, wx - 8), right = std::min(w - 1, wx + 7);
      const int cols = right - left + 1;
      long sum = 0;
      for (int yy = top; yy <= bottom; ++yy) {
        // The clamp lifts dark pixels in the sum only; the pixel being judged keeps its raw value.
        for (int xx = left; xx <= right; ++xx) sum += std::max(value(xx, yy), clamp);
      }
      long mean = (lines == 16 && cols == 16) ? sum / 256 : sum / (lines * cols);
      mean = std::min(mean, 255L);
      const int v = value(x, y);
      // This is 35 % of the mean, rounded: a mean of 199 gives 7015 / 100 = 70. Darker pixels skip
      // the scaling below.
      const long protection = (35 * mean + 50) / 100;
      long compared = v;
      if (v >= protection) {
        if (mean == 0) {
          compared = 0;
        } else {
          const long q = 255L * v / mean, r = 255L * v % mean;
          // The pixel is scaled so that the mean maps to 255, rounded half up and capped. For 128
          // against a mean of 229, q is 142 and r is 122, which rounds to 143.
          compared = std::min(255L, q + (2 * r >= mean ? 1 : 0));
        }
      }
      out[y][x] = compared < level;
    }
  }
  return out;
}

// Runs the filter once and returns its bits, freeing the output block. The record keeps its 1-bit
// depth and a null handle afterwards, so every run needs a fresh page. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
Bits run(TestPage& page, QDL_IMG_FILTER_PARAM& p) {
  EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&page.info, &p), 0);
  EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(page.info.bitsPixel, 1);
  QDL_IMG_INF result = page.info;
  // The copy points at the locked output so that the bit reader sees the result, while the page's
  // own record keeps its original image pointer.
  result.pOrgImg = GlobalLock(page.info.hOutBuff);
  const fvimg::DibHeader header = fvimg::read_header(result.pOrgImg);
  EXPECT_EQ(header.biBitCount, 1);
  EXPECT_EQ(header.biClrUsed, 2u);
  // The palette follows the 40-byte header: entry 0 is white and entry 1 black, so a set bit is a
  // black pixel.
  const auto* palette = static_cast<const std::uint8_t*>(result.pOrgImg) + 40;
  EXPECT_EQ(palette[0], 255);
  EXPECT_EQ(palette[3], 255);
  EXPECT_EQ(palette[4], 0);
  Bits bits = fvtest_px::bits_of(result);
  GlobalUnlock(page.info.hOutBuff);
  GlobalFree(page.info.hOutBuff);
  page.info.hOutBuff = nullptr;
  return bits;
}

TEST_F(DynamicThreshold, KernelEqualsTheWindowRuleOnRandomPages) {
  std::mt19937 rng(31);
  struct Setting {
    int level;                // dth_level
    std::vector<std::uint8_t> table;  // the record's own table, empty for the presets
  };
  std::vector<std::uint8_t> own(40, 0);
  // Entries are eight bytes apart. Level 2 has the preset 60/190, so a kernel that ignored this
  // table would give itself away.
  own[8 * 2] = 30;           // dth_level 2: clamp 30
  own[8 * 2 + 2] = 40;       // output level 215
  const Setting settings[] = {{0, {}}, {3, {}}, {4, {}}, {2, own}};
  const int presets[5][2] = {{20, 190}, {40, 190}, {60, 190}, {60, 210}, {60, 234}};
  for (unsigned depth : {8u, 4u}) {
    // The sizes straddle the window limits: 8 is the least height accepted, 16 the first with a
    // full window, and 18 the first where lines share one.
    for (auto [w, h] : {std::pair{1u, 8u}, {15u, 9u}, {16u, 16u}, {17u, 17u}, {33u, 18u}, {64u, 41u}, {100u, 27u}}) {
      for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message() << depth << " bpp " << w << "x" << h << " level " << s.level
                                        << (s.table.empty() ? "" : " own table"));
        TestPage page(w, h, depth);
        // Smooth backgrounds with specks, so that every decision branch is taken.
        const int base = 120 + static_cast<int>(rng() % 120);
        fill_grey(page, [&](std::uint32_t x, std::uint32_t y) {
          int v = base + static_cast<int>((x * 3 + y * 5) % 40) - 20;
          const unsigned dice = rng() % 10;
          if (dice == 0) v = static_cast<int>(rng() % 256);
          if (dice == 1) v = static_cast<int>(rng() % 60);
          v = std::clamp(v, 0, 255);
          return depth == 8 ? v : v >> 4;
        });
        QDL_IMG_FILTER_PARAM p = plain_params();
        p.dth_level = static_cast<std::uint8_t>(s.level);
        std::vector<std::uint8_t> table = s.table;
        p.pDthPrmTbl = table.empty() ? nullptr : table.data();
        const int clamp = table.empty() ? presets[s.level][0] : 30;
        const int level = table.empty() ? presets[s.level][1] : 215;
        // The reference must run first, since it takes the depth from the record and the filter
        // changes that to 1.
        const Bits want = naive(page, clamp, level);
        ASSERT_EQ(run(page, p), want);
      }
    }
  }
}

TEST_F(DynamicThreshold, LevelsOnAUniformPage) {
  auto page_with = [](int centre) {
    auto page = std::make_unique<TestPage>(40, 40, 8);
    fill_grey(*page, [&](std::uint32_t x, std::uint32_t y) { return x == 20 && y == 20 ? centre : 200; });
    return page;
  };
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.dth_level = 0;
  auto flat = page_with(200);
  for (const auto& line : run(*flat, p)) {
    for (bool b : line) ASSERT_FALSE(b);
  }
  // The window holds 255 pixels of 200 and one of 140: 51140 / 256 = 199, the mean used here.
  auto dark = page_with(140);  // T[140][199] = 179 < 190
  const Bits d = run(*dark, p);
  EXPECT_TRUE(d[20][20]);
  EXPECT_FALSE(d[20][21]);
  auto light = page_with(160);  // T[160][199] = 205
  EXPECT_FALSE(run(*light, p)[20][20]);
  // Below 35 % of the mean a pixel is compared as it is: always black here.
  auto deep = page_with(60);
  EXPECT_TRUE(run(*deep, p)[20][20]);
}

TEST_F(DynamicThreshold, FourBitNibblesCountSixteenfold) {
  TestPage page(20, 20, 4);
  fill_grey(page, [](std::uint32_t x, auto) { return x == 3 ? 8 : 15; });  // 128 against 240
  QDL_IMG_FILTER_PARAM p = plain_params();
  const Bits bits = run(page, p);
  EXPECT_TRUE(bits[10][3]);
  EXPECT_FALSE(bits[10][10]);
}

TEST_F(DynamicThreshold, RefusesWhatItCannotRead) {
  QDL_IMG_FILTER_PARAM p = plain_params();
  TestPage seven(30, 7, 8);
  EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&seven.info, &p), IMG_FLT_RC_NO_MEMORY);
  TestPage colour(30, 30, 24);
  EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&colour.info, &p), IMG_FLT_RC_NOT_SUPPORTED);
  TestPage bilevel(30, 30, 1);
  EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&bilevel.info, &p), IMG_FLT_RC_NOT_SUPPORTED);
  TestPage grey(30, 30, 8);
  // The sides are zeroed in a copy, so the grey page stays valid for the checks that follow.
  QDL_IMG_INF empty = grey.info;
  empty.dwWidth = 0;
  EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&empty, &p), IMG_FLT_RC_NOT_SUPPORTED);
  empty = grey.info;
  empty.dwHeight = 0;
  EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&empty, &p), IMG_FLT_RC_NOT_SUPPORTED);
  p.dth_level = 5;
  EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&grey.info, &p), IMG_FLT_RC_NOT_SUPPORTED);
  EXPECT_EQ(grey.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
  p.dth_level = 0;
  // No output block: 10; no work buffer: 6; the record stays as it was.
  for (long after : {0L, 1L}) {
    pal::global_fail_allocations_after(after);
    EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&grey.info, &p), after == 0 ? IMG_FLT_RC_NO_MEMORY : IMG_FLT_RC_DTH);
    // Lifts the limit again, so that the forced failure does not reach later allocations.
    pal::global_fail_allocations_after(-1);
    EXPECT_EQ(grey.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
    EXPECT_EQ(grey.info.bitsPixel, 8);
  }
}

// The kernel's module-wide state is used under the library lock, so a second
// caller waits for the one that holds it, whatever version its host speaks.
TEST_F(DynamicThreshold, SecondCallerWaitsForTheLibraryLock) {
  TestPage page(64, 64, 8);
  QDL_IMG_FILTER_PARAM p = plain_params(0);
  std::atomic<bool> done{false};
  std::thread other;
  {
    fvimg::LibraryLock held;
    other = std::thread([&] {
      EXPECT_EQ(fvimg::ImgFltBinarizeDTH(&page.info, &p), 0);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
  }
  // The join has to come after the lock's scope ends; joining while holding it would deadlock.
  other.join();
  EXPECT_TRUE(done.load());
  GlobalFree(page.info.hOutBuff);
}

}  // namespace
