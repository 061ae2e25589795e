// Regions against naive references: every pixel centre tested against the
// polygon's winding number, unions and shifts checked pixel by pixel.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pal/gdi/region.h"

namespace {

constexpr long kW = 64, kH = 48;
// One bit per pixel, so a 64 pixel row takes exactly 8 bytes with no padding.
constexpr std::size_t kStride = 8;

std::vector<std::uint8_t> pixels(HRGN r) {
  std::vector<std::uint8_t> bits(kStride * kH, 0);
  EXPECT_TRUE(pal::gdi::fill_region_bits(r, bits.data(), kW, kH, kStride, true));
  return bits;
}

// The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 with a shift of 5.
bool bit(const std::vector<std::uint8_t>& b, long x, long y) { return (b[y * kStride + (x >> 3)] >> (7 - (x & 7))) & 1; }

// Winding number of the polygon around (px, py).
int winding(const std::vector<POINT>& p, double px, double py) {
  int w = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const POINT a = p[i], b = p[(i + 1) % p.size()];
    const double cross = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
    // Only edges to the right of the point count, plus one for rising y and minus one for falling
    // y. The edge (10,0)-(10,10) seen from (5,5) gives cross 50 and adds one. Each edge takes in
    // its lower y and leaves out its upper one, so a vertex shared by two edges is not counted
    // twice and horizontal edges add nothing.
    if (a.y <= py && b.y > py && cross > 0) ++w;
    if (b.y <= py && a.y > py && cross < 0) --w;
  }
  return w;
}

TEST(Region, PolygonMatchesWindingAndAlternateRulesOnRandomPolygons) {
  std::mt19937 rng(7);
  // Vertices reach up to 4 pixels outside the bitmap, so clipping at all four sides is exercised
  // too.
  std::uniform_int_distribution<int> xs(-4, kW + 3), ys(-4, kH + 3), n(3, 9);
  for (int round = 0; round < 200; ++round) {
    std::vector<POINT> p(n(rng));
    for (auto& q : p) q = POINT{xs(rng), ys(rng)};
    for (int mode : {WINDING, ALTERNATE}) {
      HRGN r = CreatePolygonRgn(p.data(), static_cast<int>(p.size()), mode);
      ASSERT_NE(r, nullptr);
      const auto got = pixels(r);
      for (long y = 0; y < kH; ++y)
        for (long x = 0; x < kW; ++x) {
          const int w = winding(p, x + 0.5, y + 0.5);
          // The parity of the winding number equals the parity of the crossings. An area wound
          // twice is therefore inside for WINDING and outside for ALTERNATE.
          const bool in = mode == WINDING ? w != 0 : (w & 1) != 0;
          ASSERT_EQ(bit(got, x, y), in) << "round " << round << " mode " << mode << " at " << x << "," << y;
        }
      EXPECT_TRUE(DeleteObject(r));
    }
  }
}

TEST(Region, RectangleBoxIsRightAndBottomExclusiveAndEmptyRegionsHaveAZeroBox) {
  const POINT rect[] = {{2, 3}, {12, 3}, {12, 8}, {2, 8}};
  HRGN r = CreatePolygonRgn(rect, 4, WINDING);
  RECT box;
  EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.top, 3);
  EXPECT_EQ(box.right, 12);
  EXPECT_EQ(box.bottom, 8);
  const POINT one[] = {{5, 5}};
  HRGN dot = CreatePolygonRgn(one, 1, WINDING);
  EXPECT_EQ(GetRgnBox(dot, &box), NULLREGION);
  EXPECT_EQ(box.right, 0);
  DeleteObject(r);
  DeleteObject(dot);
}

TEST(Region, UnionAndOffsetAgreeWithPixelwiseReference) {
  const POINT a[] = {{1, 1}, {20, 4}, {6, 30}};
  const POINT b[] = {{15, 10}, {40, 10}, {40, 40}, {15, 40}};
  HRGN ra = CreatePolygonRgn(a, 3, WINDING), rb = CreatePolygonRgn(b, 4, WINDING);
  const auto pa = pixels(ra), pb = pixels(rb);
  HRGN u = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(u, ra, rb, RGN_OR), COMPLEXREGION);
  EXPECT_EQ(OffsetRgn(u, 3, -2), COMPLEXREGION);
  const auto pu = pixels(u);
  for (long y = 0; y < kH; ++y)
    for (long x = 0; x < kW; ++x) {
      // Undoes the shift: pixel (12,8) of the moved union comes from (9,10) in the originals.
      // Source pixels outside the bitmap count as empty, which holds because both shapes end by x
      // = 40 and y = 40.
      const long sx = x - 3, sy = y + 2;
      const bool want = sx >= 0 && sx < kW && sy < kH && (bit(pa, sx, sy) || bit(pb, sx, sy));
      ASSERT_EQ(bit(pu, x, y), want) << x << "," << y;
    }
  for (HRGN h : {ra, rb, u}) EXPECT_TRUE(DeleteObject(h));
}

TEST(Region, HandlesThatAreNotRegionsAreRefused) {
  RECT box;
  int dummy = 0;
  EXPECT_EQ(GetRgnBox(reinterpret_cast<HRGN>(&dummy), &box), ERROR);
  EXPECT_EQ(OffsetRgn(nullptr, 1, 1), ERROR);
  HRGN r = CreateRectRgn(0, 0, 4, 4);
  // From here on r is a stale handle, and each later call must refuse it.
  EXPECT_TRUE(DeleteObject(r));
  EXPECT_EQ(GetRgnBox(r, &box), ERROR);
  EXPECT_FALSE(DeleteObject(r));
  std::uint8_t bits[4] = {};
  EXPECT_FALSE(pal::gdi::fill_region_bits(r, bits, 8, 1, 4, true));
}

}  // namespace
