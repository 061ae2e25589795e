// The text binarisation engine: Otsu against brute force, the linear
// borrowing against the ring walk as written, the luminance map, the
// threshold rule and the box rules of the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "ocr/segmentation/engine.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "ocr/segmentation/tests/fixtures.h"
#include "pal/globalmem/globalmem.h"

namespace {

using varne_test::Page;
using varne_test::Random;

// Otsu by definition: every candidate k from the lowest occupied level below
// the highest, the between-class value in 128-bit integers (exact), the last
// of the largest.
struct Brute {
  int threshold;
  long double value;  // largest between-class value
};
long double value_at(const std::uint64_t* h, int k) {
  unsigned __int128 n = 0, s = 0, nk = 0, sk = 0;
  for (int v = 0; v < 256; ++v) {
    n += h[v];
    s += static_cast<unsigned __int128>(h[v]) * v;
    if (v <= k) {
      nk += h[v];
      sk += static_cast<unsigned __int128>(h[v]) * v;
    }
  }
  if (nk == 0 || nk == n) return 0;
  const __int128 d = static_cast<__int128>(sk * n) - static_cast<__int128>(nk * s);
  return static_cast<long double>(d) * static_cast<long double>(d) /
         (static_cast<long double>(nk) * static_cast<long double>(n - nk));
}

Brute brute_otsu(const std::uint64_t* h) {
  unsigned __int128 n = 0, s = 0;
  int lo = -1, hi = -1;
  for (int v = 0; v < 256; ++v) {
    if (!h[v]) continue;
    if (lo < 0) lo = v;
    hi = v;
    n += h[v];
    s += static_cast<unsigned __int128>(h[v]) * v;
  }
  Brute best{lo, lo == hi ? 0.0L : -1.0L};
  for (int k = lo; k < hi; ++k) {
    const long double value = value_at(h, k);
    if (value >= best.value) best = Brute{k, value};
  }
  return best;
}

TEST(Otsu, AgreesWithTheDefinitionWithoutOverflow) {
  Random random(11);
  for (int trial = 0; trial < 200; ++trial) {
    std::uint64_t h64[256] = {};
    std::uint32_t h32[256] = {};
    // Block-sized histograms for the integer form, page-sized (A4 at 600 dpi
    // and more) for the double one.
    const int levels = 1 + random.below(6);
    for (int l = 0; l < levels; ++l) {
      const int v = random.below(256);
      const std::uint32_t small = 1 + random.below(80);
      h32[v] += small;
      h64[v] += static_cast<std::uint64_t>(small) * (trial % 2 ? 1 : 400000);
    }
    std::uint64_t h32_as64[256];
    for (int v = 0; v < 256; ++v) h32_as64[v] = h32[v];
    const Brute b32 = brute_otsu(h32_as64);
    const varne::BlockOtsu o32 = varne::otsu_integer(h32);
    std::uint64_t n = 0;
    for (auto c : h32) n += c;
    // The integer form compares truncated values: its level reaches the
    // truncated maximum, and the separability is that over N^2.
    EXPECT_EQ(static_cast<std::int64_t>(value_at(h32_as64, o32.threshold)), static_cast<std::int64_t>(b32.value));
    EXPECT_EQ(o32.separability, static_cast<std::int64_t>(b32.value) / static_cast<std::int64_t>(n * n));
    const Brute b64 = brute_otsu(h64);
    const varne::OtsuResult o64 = varne::otsu_double(h64);
    EXPECT_EQ(o64.threshold, b64.threshold) << trial;
    EXPECT_GE(o64.separability, 0);
  }
}

TEST(Otsu, SingleLevelAndTwoLevels) {
  std::uint32_t h[256] = {};
  h[77] = 256;
  EXPECT_EQ(varne::otsu_integer(h).threshold, 77);
  EXPECT_EQ(varne::otsu_integer(h).separability, 0);
  h[77] = 128;
  h[200] = 128;
  const varne::BlockOtsu two = varne::otsu_integer(h);
  EXPECT_EQ(two.threshold, 199);  // every k in 77..199 separates; the last wins
  EXPECT_EQ(two.separability, (200 - 77) * (200 - 77) / 4);
  // Full A4 600 dpi page of two levels: the 64-bit sums do not overflow.
  std::uint64_t big[256] = {};
  big[0] = 4960ull * 7016 / 2;
  big[255] = 4960ull * 7016 / 2;
  EXPECT_EQ(varne::otsu_double(big).threshold, 254);
  EXPECT_NEAR(varne::otsu_double(big).separability, 255.0 * 255 / 4, 1e-6);
}

// The borrowing as written: rings k = 1 .. max(across, down) - 2.
void borrow_plain(const int* t, const std::int64_t* s, int across, int down, double floor, int* out) {
  const int limit = std::max(across, down) - 2;
  for (int y = 0; y < down; ++y) {
    for (int x = 0; x < across; ++x) {
      const int i = y * across + x;
      out[i] = t[i];
      if (static_cast<double>(s[i]) > floor) continue;
      for (int k = 1; k <= limit; ++k) {
        long sum = 0, count = 0;
        for (int yy = y - k; yy <= y + k; ++yy) {
          for (int xx = x - k; xx <= x + k; ++xx) {
            if (std::max(std::abs(xx - x), std::abs(yy - y)) != k) continue;
            if (xx < 0 || yy < 0 || xx >= across || yy >= down) continue;
            const int j = yy * across + xx;
            if (static_cast<double>(s[j]) > floor) {
              sum += t[j];
              ++count;
            }
          }
        }
        if (count) {
          out[i] = static_cast<int>(sum / count);
          break;
        }
      }
    }
  }
}

TEST(Borrowing, LinearFormGivesTheThresholdsOfTheRingWalk) {
  Random random(5);
  for (int trial = 0; trial < 300; ++trial) {
    const int across = 1 + random.below(14);
    const int down = 1 + random.below(14);
    const int share = random.below(4);  // how rare separable blocks are
    std::vector<int> t(across * down);
    std::vector<std::int64_t> s(across * down);
    for (int i = 0; i < across * down; ++i) {
      t[i] = random.below(256);
      s[i] = random.below(share == 0 ? 2 : (share == 1 ? 10 : (share == 2 ? 60 : 400))) == 0 ? 101 + random.below(50)
                                                                                                : random.below(101);
    }
    std::vector<int> fast(across * down), plain(across * down);
    varne::borrow_thresholds(t.data(), s.data(), across, down, 100.0, fast.data());
    borrow_plain(t.data(), s.data(), across, down, 100.0, plain.data());
    ASSERT_EQ(fast, plain) << across << "x" << down << " trial " << trial;
  }
}

TEST(Borrowing, OneSeparableBlockServesEveryFlatBlockInReach) {
  const int across = 6, down = 5;
  std::vector<int> t(across * down, 200);
  std::vector<std::int64_t> s(across * down, 0);
  t[2 * across + 4] = 90;
  s[2 * across + 4] = 500;
  std::vector<int> out(across * down);
  varne::borrow_thresholds(t.data(), s.data(), across, down, 100.0, out.data());
  for (int y = 0; y < down; ++y) {
    for (int x = 0; x < across; ++x) {
      const int d = std::max(std::abs(x - 4), std::abs(y - 2));
      EXPECT_EQ(out[y * across + x], d <= 4 ? 90 : 200) << x << "," << y;
    }
  }
  // Grids of one or two blocks across and down never borrow.
  std::vector<int> t2 = {10, 20, 30, 40};
  std::vector<std::int64_t> s2 = {500, 0, 0, 0};
  std::vector<int> out2(4);
  varne::borrow_thresholds(t2.data(), s2.data(), 2, 2, 100.0, out2.data());
  EXPECT_EQ(out2, t2);
}

class Binarisation : public varne_test::HeapChecked {
 protected:
  static varne::PageGeometry geometry(Page& page) { return varne::geometry_of(page.dib(), 300, 300); }
};

TEST_F(Binarisation, LuminanceMapRoundsUpAndRepeatsTheLastColumnAndRow) {
  Page page(17, 3, 24);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 17; ++x) page.set(x, y, varne_test::Colour{static_cast<std::uint8_t>(x * 10), 50, static_cast<std::uint8_t>(y * 40)});
  }
  varne::CVARNE_CS engine;
  engine.SetImage(geometry(page), nullptr);
  varne::WorkBuffer<std::uint8_t> map;
  int w = 0, h = 0;
  ASSERT_TRUE(engine.LuminanceMap(map, w, h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 16);
  for (int y = 0; y < 16; ++y) {
    const int sy = std::min(y, 2);
    for (int x = 0; x < 32; ++x) {
      const int sx = std::min(x, 16);
      const int expected = (299 * (sy * 40) + 587 * 50 + 114 * (sx * 10)) / 1000;
      ASSERT_EQ(map[y * w + x], expected) << x << "," << y;
    }
  }
}

TEST_F(Binarisation, UniformPagesGiveNoBlack) {
  for (int bits : {8, 24, 4, 16, 32}) {
    for (std::uint8_t grey : {0, 90, 255}) {
      Page page(100, 70, bits, varne_test::Colour{grey, grey, grey});
      varne::CVARNE_CS engine;
      engine.SetImage(geometry(page), nullptr);
      varne::CBox boxes;
      boxes.AddTail(0, 0, 99, 69, 1, 0);
      std::vector<unsigned char> out(70 * 14, 0);
      ASSERT_EQ(engine.TextBinarisation(&boxes, out.data(), 14), 1);
      EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size())) << bits << " " << int(grey);
    }
  }
}

// The rule of a black pixel on a page of dark glyphs on light paper: dark
// pixels come out black, the paper white.
TEST_F(Binarisation, TextOnPaperBecomesBlackOnWhite) {
  Page page(400, 200, 24, varne_test::Colour{235, 240, 245});
  page.text_lines(20, 20, 380, 180, 24, 40, varne_test::Colour{30, 30, 40}, 3);
  varne::CVARNE_CS engine;
  engine.SetImage(geometry(page), nullptr);
  varne::CBox boxes;
  boxes.AddTail(0, 0, 399, 199, 1, 0);
  const int bpl = (400 + 15) / 16 * 2;
  std::vector<unsigned char> out(200 * bpl, 0);
  ASSERT_EQ(engine.TextBinarisation(&boxes, out.data(), bpl), 1);
  long wrong = 0, black = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) {
      const bool set = (out[y * bpl + x / 8] >> (7 - x % 8)) & 1;
      const bool ink = page.get(x, y).r < 100;
      wrong += set != ink;
      black += set;
    }
  }
  EXPECT_GT(black, 1000);
  EXPECT_EQ(wrong, 0);
}

TEST_F(Binarisation, BoxesDecideFromLargeToSmall) {
  Page page(64, 64, 8, varne_test::kBlack);
  page.fill_rect(0, 0, 39, 63, varne_test::kWhite);  // white, then black from column 40 (inside a block)
  varne::CVARNE_CS engine;
  engine.SetImage(geometry(page), nullptr);
  auto black_at = [](const std::vector<unsigned char>& out, int x, int y) { return (out[y * 8 + x / 8] >> (7 - x % 8)) & 1; };
  {
    // A not-text box inside a text box comes out white; the text box, more
    // than half black and with flag 1, is marked reversed.
    varne::CBox boxes;
    boxes.AddTail(40, 10, 50, 20, -2, 0);
    boxes.AddTail(20, 0, 63, 63, 1, 1);
    std::vector<unsigned char> out(64 * 8, 0);
    ASSERT_EQ(engine.TextBinarisation(&boxes, out.data(), 8), 1);
    EXPECT_TRUE(black_at(out, 60, 60));
    EXPECT_FALSE(black_at(out, 45, 15));
    EXPECT_FALSE(black_at(out, 10, 10));  // outside every text box
    EXPECT_EQ(boxes.head()->reversed, 1);
    EXPECT_EQ(boxes.head()->kind, 1);  // sorted: the larger box first
  }
  {
    // A text box inside a not-text box keeps its black; flag 0 is never
    // marked reversed.
    varne::CBox boxes;
    boxes.AddTail(40, 10, 50, 20, 1, 0);
    boxes.AddTail(0, 0, 63, 63, -2, 0);
    std::vector<unsigned char> out(64 * 8, 0);
    ASSERT_EQ(engine.TextBinarisation(&boxes, out.data(), 8), 1);
    EXPECT_TRUE(black_at(out, 45, 15));
    EXPECT_FALSE(black_at(out, 60, 60));
    EXPECT_EQ(boxes.GetAt(1)->reversed, 0);
  }
  {
    // Boxes reaching outside the page (as a saved file may hold) are clipped.
    varne::CBox boxes;
    boxes.AddTail(-100, -100, 5000, 5000, 1, 1);
    std::vector<unsigned char> out(64 * 8, 0);
    ASSERT_EQ(engine.TextBinarisation(&boxes, out.data(), 8), 1);
    EXPECT_TRUE(black_at(out, 63, 63));
  }
}

// A 1-bit page as wide as a header can say passes the header's checks; the
// block map of its width does not fit an int, so the page is refused before
// any memory is taken or any pixel read, and the output stays as it was.
TEST_F(Binarisation, PageTooWideForTheBlockMapIsRefused) {
  const unsigned char palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  unsigned char pixels[16] = {};
  for (const auto [width, height] : {std::pair{INT_MAX, 1}, std::pair{INT_MAX - 3, 2}, std::pair{8, INT_MAX}}) {
    varne::CVARNE_CS engine;
    const int stride = static_cast<int>((static_cast<std::int64_t>(width) + 31) / 32 * 4);
    engine.SetImage(height, width, stride, 1, 300, 300, 2, palette, pixels, nullptr, nullptr);
    varne::CBox boxes;
    boxes.AddTail(0, 0, 7, 0, 1, 0);
    std::vector<unsigned char> out(16, 0xA5);
    EXPECT_EQ(engine.TextBinarisation(&boxes, out.data(), 4), 0) << width << " x " << height;
    EXPECT_EQ(out, std::vector<unsigned char>(16, 0xA5));
  }
}

TEST_F(Binarisation, MissingBufferOrListAndMemoryFailure) {
  Page page(40, 40, 8);
  varne::CVARNE_CS engine;
  engine.SetImage(geometry(page), nullptr);
  varne::CBox boxes;
  boxes.AddTail(0, 0, 39, 39, 1, 0);
  std::vector<unsigned char> out(40 * 6, 0xA5);
  EXPECT_EQ(engine.TextBinarisation(nullptr, out.data(), 6), 0);
  EXPECT_EQ(engine.TextBinarisation(&boxes, nullptr, 6), 0);
  EXPECT_EQ(engine.TextBinarisation(&boxes, out.data(), 0), 0);
  for (long succeed : {0L, 1L, 2L, 3L, 4L}) {
    pal::global_fail_allocations_after(succeed);
    EXPECT_EQ(engine.TextBinarisation(&boxes, out.data(), 6), -1) << succeed;
    pal::global_fail_allocations_after(-1);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), static_cast<long>(out.size()));
  }
}

TEST(Engine, ParametersAndGeometry) {
  varne::CVARNE_CS engine;
  EXPECT_TRUE(engine.StartupCheck());
  EXPECT_EQ(engine.colour_count(), 64);
  EXPECT_EQ(engine.SetParameters(3, 1.5f, 32, 25, 9.0f), 0);
  EXPECT_EQ(engine.area_value(), 25000);
  EXPECT_EQ(engine.scale(), 2.0);
  EXPECT_EQ(engine.colour_count(), 32);
  engine.SetParameters(3, 1.5f, 32, 25, 0.1f);
  EXPECT_EQ(engine.scale(), 0.5);
  EXPECT_EQ(engine.SetImage(5, 6, 20, 24, 300, 300, 0, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(engine.page().width, 6);
}

}  // namespace
