/*
 * Tests the bilevel image operations by comparing them with slow, direct versions written out
 * here, or with small shapes whose result can be counted by hand. They cover component labelling,
 * white and interpolated fills, black counting, noise removal, gap filling, dilation and the
 * zero-bit tables. Random bitmaps come from fixed seeds, so a failure can be repeated. The
 * rectangle list and the allocation failure switch are global state, which the tests must reset
 * after use so that later ones start clean.
 */
#include "imaging/geometry/bilevel.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <tuple>

#include "geometry_test_support.h"

namespace fvgeo_test {
namespace {

using fvimg::BlobLimits;

// Both corners are inclusive, unlike a RECT. The ordering lets two lists be sorted and compared
// whatever order the components were found in.
struct Box {
  std::uint32_t minX, minY, maxX, maxY;
  auto key() const { return std::tie(minX, minY, maxX, maxY); }
  bool operator<(const Box& o) const { return key() < o.key(); }
  bool operator==(const Box& o) const { return key() == o.key(); }
};

// Breadth-first 8-connected components of the black pixels inside the area.
std::vector<Box> reference_components(const Bits& b, RECT area) {
  std::vector<std::uint8_t> seen(std::size_t{b.width} * b.height, 0);
  std::vector<Box> boxes;
  // Neighbours outside the area are ignored, so a component that crosses its border is boxed by
  // its inner part alone.
  auto inside = [&](long x, long y) { return x >= area.left && x < area.right && y >= area.top && y < area.bottom; };
  for (long y = area.top; y < area.bottom; ++y) {
    for (long x = area.left; x < area.right; ++x) {
      if (!b.get(x, y) || seen[y * b.width + x]) continue;
      Box box{std::uint32_t(x), std::uint32_t(y), std::uint32_t(x), std::uint32_t(y)};
      std::queue<std::pair<long, long>> q;
      q.push({x, y});
      // Marked when queued, not when taken out, so that no pixel enters the queue twice.
      seen[y * b.width + x] = 1;
      while (!q.empty()) {
        auto [cx, cy] = q.front();
        q.pop();
        box.minX = std::min<std::uint32_t>(box.minX, cx);
        box.maxX = std::max<std::uint32_t>(box.maxX, cx);
        box.minY = std::min<std::uint32_t>(box.minY, cy);
        box.maxY = std::max<std::uint32_t>(box.maxY, cy);
        for (long dy = -1; dy <= 1; ++dy)
          for (long dx = -1; dx <= 1; ++dx) {
            const long nx = cx + dx, ny = cy + dy;
            if (!inside(nx, ny) || !b.get(nx, ny) || seen[ny * b.width + nx]) continue;
            seen[ny * b.width + nx] = 1;
            q.push({nx, ny});
          }
      }
      boxes.push_back(box);
    }
  }
  return boxes;
}

// Runs the labelling in mode 2, which needs no destination and reports through the global
// rectangle list. The list is emptied before the call, to drop older entries, and again after
// copying.
std::vector<Box> labelled_rects(const Bits& b, BlobLimits limits) {
  fvimg::rect_list_clear();
  EXPECT_EQ(fvimg::ImgFltLabelBlobs(1, b.data.data(), int(b.stride), nullptr, 0, &limits, 2, 0), 1);
  std::vector<Box> out;
  const fvimg::RectList list = fvimg::rect_list();
  for (std::size_t i = 0; i < list.count; ++i) {
    const RECT& r = list.items[i];
    // RECT ends are exclusive: right = 7 becomes maxX = 6.
    out.push_back({std::uint32_t(r.left), std::uint32_t(r.top), std::uint32_t(r.right - 1), std::uint32_t(r.bottom - 1)});
  }
  fvimg::rect_list_clear();
  return out;
}

// The boxes that no other box contains, once each.
std::vector<Box> maximal(std::vector<Box> boxes) {
  std::sort(boxes.begin(), boxes.end());
  // Duplicates must go first: two equal boxes would each contain the other, and both would be
  // lost.
  boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
  std::vector<Box> out;
  for (const Box& a : boxes) {
    bool contained = false;
    for (const Box& b : boxes) {
      if (&a != &b && b.minX <= a.minX && b.minY <= a.minY && a.maxX <= b.maxX && a.maxY <= b.maxY) contained = true;
    }
    if (!contained) out.push_back(a);
  }
  return out;
}

class Labelling : public GeometryTest {};

// Each random bitmap is checked twice: the rectangles of mode 2 against the outermost reference
// boxes, and the in-place whitening of mode 0 against boxes cleared one by one.
TEST_F(Labelling, MatchesBreadthFirstReferenceOnRandomBitmaps) {
  struct Case {
    std::uint32_t w, h;
    double density;
    RECT area;
  };
  // The areas include a strip two columns wide inside one byte (5 to 7) and one that crosses the
  // 32-bit boundary at column 64 (61 to 69), where masks at both ends matter.
  const Case cases[] = {
      {64, 48, 0.3, {0, 0, 64, 48}},   {97, 61, 0.45, {0, 0, 97, 61}},  {97, 61, 0.55, {3, 2, 90, 59}},
      {33, 40, 0.2, {5, 1, 7, 39}},    {200, 150, 0.4, {0, 0, 200, 150}}, {130, 70, 0.5, {61, 0, 69, 70}},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      const Bits b = random_bits(c.w, c.h, c.density, seed++);
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " seed " << seed - 1);
      // The upper limits exceed any bitmap used here, so no component is dropped for its size.
      const BlobLimits all{0, 0, 1 << 20, 1 << 20, c.area};
      std::vector<Box> got = labelled_rects(b, all);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, maximal(reference_components(b, c.area)));

      // Mode 0 whitens exactly the boxes of the components that pass.
      for (int limit : {1, 2, 4}) {
        Bits expected = b;
        // Components are taken from the untouched bitmap b, so clearing one box cannot split or
        // remove another component before its turn. The whole box turns white, including pixels of
        // other components inside it.
        for (const Box& box : reference_components(b, c.area)) {
          // Bounds are inclusive, hence the + 1: columns 3 to 4 are a width of 2 and pass limit 2.
          if (box.maxX - box.minX + 1 > std::uint32_t(limit) || box.maxY - box.minY + 1 > std::uint32_t(limit)) continue;
          for (std::uint32_t y = box.minY; y <= box.maxY; ++y)
            for (std::uint32_t x = box.minX; x <= box.maxX; ++x) expected.set(x, y, false);
        }
        Bits actual = b;
        const BlobLimits small{0, 0, limit, limit, c.area};
        // Source and destination are the same buffer, so this also proves that whitening does not
        // disturb the labelling still in progress.
        ASSERT_EQ(fvimg::ImgFltLabelBlobs(1, actual.data.data(), int(actual.stride), actual.data.data(),
                                          int(actual.stride), &small, 0, 0), 1);
        EXPECT_TRUE(actual == expected) << "limit " << limit;
      }
    }
  }
}

TEST_F(Labelling, LinesWithMoreRunsThanAFixedBufferHold) {
  // 12000 single-pixel runs on one line, and a comb joined at the bottom.
  Bits b(24002, 4);
  for (std::uint32_t x = 0; x < b.width; x += 2) b.set(x, 0);
  for (std::uint32_t x = 0; x < b.width; x += 2) b.set(x, 2);
  for (std::uint32_t x = 0; x < b.width; ++x) b.set(x, 3);
  const BlobLimits all{0, 0, 1 << 20, 1 << 20, {0, 0, LONG(b.width), 4}};
  std::vector<Box> got = labelled_rects(b, all);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, maximal(reference_components(b, all.area)));
  ASSERT_EQ(got.size(), 12002u);  // 12001 dots and the comb
}

TEST_F(Labelling, ShapesOfTheRules) {
  // Diagonal chain is one component; a U joined at the bottom is one; two
  // pixels one column apart are two.
  Bits b(40, 12);
  // These pixels touch only at their corners, so they form one component under the 8-neighbour
  // rule alone.
  for (int i = 0; i < 6; ++i) b.set(1 + i, 1 + i);
  for (int y = 1; y < 10; ++y) b.set(12, y), b.set(18, y);
  for (int x = 12; x <= 18; ++x) b.set(x, 10);
  // Column 26 stays white between the two pixels, which is enough to keep them apart.
  b.set(25, 3);
  b.set(27, 3);
  const BlobLimits all{0, 0, 1000, 1000, {0, 0, 40, 12}};
  std::vector<Box> got = labelled_rects(b, all);
  std::sort(got.begin(), got.end());
  const std::vector<Box> expected{{1, 1, 6, 6}, {12, 1, 18, 10}, {25, 3, 25, 3}, {27, 3, 27, 3}};
  EXPECT_EQ(got, expected);

  // A ring with a dot inside leaves the ring's rectangle alone.
  Bits ring(20, 20);
  for (int i = 2; i < 18; ++i) ring.set(i, 2), ring.set(i, 17), ring.set(2, i), ring.set(17, i);
  // The dot is a component of its own, but its box lies inside the ring's and is therefore not
  // reported.
  ring.set(9, 9);
  got = labelled_rects(ring, BlobLimits{0, 0, 100, 100, {0, 0, 20, 20}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Box{2, 2, 17, 17}));
}

// Lets the labelling fail at three successive allocations; each must come back as 0 instead of a
// crash or a partial success.
TEST_F(Labelling, RunsOutOfMemoryCleanly) {
  const Bits b = random_bits(300, 200, 0.4, 9);
  for (long fail : {0L, 1L, 2L}) {
    pal::global_fail_allocations_after(fail);
    const BlobLimits all{0, 0, 1000, 1000, {0, 0, 300, 200}};
    Bits copy = b;
    const int rc = fvimg::ImgFltLabelBlobs(1, copy.data.data(), int(copy.stride), nullptr, 0, &all, 2, 0);
    // Switched off before the checks, so that nothing after the tested call is made to fail.
    pal::global_fail_allocations_after(-1);
    // Line buffers first, then the list of rectangles: each failure shows.
    EXPECT_EQ(rc, 0) << fail;
    // A failed run may have stored some rectangles, which must not leak into the next round.
    fvimg::rect_list_clear();
  }
}

TEST_F(Labelling, HoleModesRefillOrWhitenSolidComponentsAwayFromTheEdge) {
  // An 8-bit page with a dark square hole and a mask marking it.
  Block page(40, 30, 8);
  // One grey level for the whole page: whatever the weights, interpolating between neighbours of
  // 200 gives 200 again, so the expected result is exact.
  std::memset(page.pixels(), 200, page.stride() * 30);
  Bits mask(40, 30);
  // The hole is 8 by 6 pixels, black on the page and set in the mask.
  for (int y = 10; y < 16; ++y)
    for (int x = 10; x < 18; ++x) mask.set(x, y), page.pixels()[page.stride() * y + x] = 0;
  // A hollow component (a frame) is neither solid nor elliptic.
  for (int i = 25; i < 35; ++i) mask.set(i, 5), mask.set(i, 14), mask.set(25, i - 20), mask.set(34, i - 20);
  const BlobLimits limits{0, 0, 100, 100, {0, 0, 40, 30}};
  // Mode 1 takes the components from the mask and refills their place on the page.
  ASSERT_EQ(fvimg::ImgFltLabelBlobs(8, mask.data.data(), int(mask.stride), page.pixels(), int(page.stride()), &limits, 1, 1), 1);
  // The loops reach one pixel beyond the hole on each side, so damage to its surroundings would
  // show too.
  for (int y = 9; y < 17; ++y)
    for (int x = 9; x < 19; ++x) EXPECT_EQ(page.pixels()[page.stride() * y + x], 200) << x << "," << y;

  Bits dest(40, 30);
  // An all-black destination makes each whitened pixel visible.
  std::memset(dest.data.data(), 0xFF, dest.data.size());
  ASSERT_EQ(fvimg::ImgFltLabelBlobs(1, mask.data.data(), int(mask.stride), dest.data.data(), int(dest.stride), &limits, 3, 0), 1);
  EXPECT_FALSE(dest.get(12, 12));  // the square: its box whitened
  EXPECT_TRUE(dest.get(9, 12));
  EXPECT_TRUE(dest.get(30, 10));   // the frame stays

  // Touching the area's edge: left alone.
  Bits edge(20, 20);
  for (int y = 0; y < 5; ++y)
    for (int x = 3; x < 8; ++x) edge.set(x, y);
  Bits target(20, 20);
  std::memset(target.data.data(), 0xFF, target.data.size());
  const BlobLimits l2{0, 0, 100, 100, {0, 0, 20, 20}};
  ASSERT_EQ(fvimg::ImgFltLabelBlobs(1, edge.data.data(), int(edge.stride), target.data.data(), int(target.stride), &l2, 3, 0), 1);
  EXPECT_TRUE(target.get(4, 2));
}

// ---- Fills against naive code ----

class Fills : public GeometryTest {};

// Fills a rectangle or an ellipse on a patterned page and compares each pixel with a rule worked
// out per pixel, inside the shape and outside it.
TEST_F(Fills, RectanglesAndEllipsesAtEveryDepthTouchOnlyTheirPixels) {
  // A single pixel, a full line and spans that start or end within a byte; the last one reaches
  // the final column of a 37 pixel line.
  const RECT rects[] = {{3, 2, 29, 9}, {5, 1, 6, 2}, {0, 0, 37, 1}, {7, 3, 20, 12}, {31, 4, 37, 13}};
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (const RECT& r : rects) {
      for (bool ellipse : {false, true}) {
        Block page(37, 14, depth);
        const std::uint64_t stride = page.stride();
        // The pattern stays below 97, so at 8 and 24 bits no byte is white beforehand and a missed
        // pixel cannot pass unnoticed.
        for (std::uint64_t i = 0; i < stride * 14; ++i) page.pixels()[i] = static_cast<std::uint8_t>(i * 37 % 97);
        std::vector<std::uint8_t> before(page.pixels(), page.pixels() + stride * 14);
        if (ellipse) {
          if (depth == 1) fvimg::ImgFltWhiteEllipse1(page.pixels(), int(stride), &r);
          else if (depth == 4) fvimg::ImgFltWhiteEllipse4(page.pixels(), int(stride), &r);
          else fvimg::ImgFltWhiteEllipse8(depth, page.pixels(), int(stride), &r);
        } else {
          fvimg::ImgFltWhiteRect(depth, page.pixels(), int(stride), &r);
        }
        // Naive: which pixels should be white.
        const int w = r.right - r.left, h = r.bottom - r.top;
        // Gives the expected shape. Ellipse lines are computed for the upper half and mirrored for
        // the lower one; with an odd height the middle line is white over the full width.
        auto whitened = [&](int x, int y) {
          if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
          if (!ellipse) return true;
          if ((h & 1) && y == r.top + h / 2) return true;
          int i = y < r.top + h / 2 ? y : r.bottom - 1 - (y - r.top);
          if (i >= r.top + h / 2) return false;
          const double rx = w / 2.0, cx = r.left + rx, ry = h / 2.0, cy = r.top + ry;
          const double d = std::sqrt(1 - (i - cy) * (i - cy) / (ry * ry));
          return x >= int(cx - d * rx + 0.5) && x < int(cx + d * rx + 0.5);
        };
        for (int y = 0; y < 14; ++y) {
          for (int x = 0; x < 37; ++x) {
            const std::uint8_t* now = page.pixels() + stride * y;
            const std::uint8_t* old = before.data() + stride * y;
            int value, oldValue, white;
            if (depth == 1) {
              // White is a cleared bit at this depth, while deeper pages use the highest value.
              value = (now[x / 8] >> (7 - x % 8)) & 1, oldValue = (old[x / 8] >> (7 - x % 8)) & 1, white = 0;
            } else if (depth == 4) {
              value = (now[x / 2] >> (x % 2 ? 0 : 4)) & 15, oldValue = (old[x / 2] >> (x % 2 ? 0 : 4)) & 15, white = 15;
            } else {
              const int bpp = depth / 8;
              // Joins the first and the last byte of a pixel into one number, so a single
              // comparison covers both; at 8 bits they are the same byte.
              value = now[x * bpp] | now[x * bpp + bpp - 1] << 8;
              oldValue = old[x * bpp] | old[x * bpp + bpp - 1] << 8;
              white = 255 | 255 << 8;
            }
            ASSERT_EQ(value, whitened(x, y) ? white : oldValue)
                << "depth " << depth << " ellipse " << ellipse << " rect " << r.left << "," << r.top << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST_F(Fills, InterpolationWeightsTheFourNeighbours) {
  // 8 bits: exact against the formula.
  Block page(20, 12, 24);
  const std::uint64_t stride = page.stride();
  for (std::uint64_t i = 0; i < stride * 12; ++i) page.pixels()[i] = static_cast<std::uint8_t>((i * 53) % 251);
  std::vector<std::uint8_t> before(page.pixels(), page.pixels() + stride * 12);
  const RECT r{4, 3, 13, 9};
  fvimg::ImgFltInterpolateRect8(24, page.pixels(), int(stride), &r);
  // The sum of the four weights: the horizontal pair adds up to width + 1 and the vertical pair to
  // height + 1, here 10 + 7 = 17.
  const int W = (r.right - r.left) + (r.bottom - r.top) + 2;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 3; ++c) {
        // Reads the saved copy, since the page itself has already been changed.
        auto at = [&](int px, int py) { return int(before[stride * py + 3 * px + c]); };
        int expected = at(x, y);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
          // The nearer neighbour weighs more: at x = 4 the left one counts 9 and the right one 1.
          // Adding W / 2 rounds to the nearest value. The neighbours lie one pixel outside the
          // rectangle, so it must not touch the page's border.
          expected = (at(r.left - 1, y) * (r.right - x) + at(r.right, y) * (x - r.left + 1) + at(x, r.top - 1) * (r.bottom - y) +
                      at(x, r.bottom) * (y - r.top + 1) + W / 2) / W;
        }
        ASSERT_EQ(page.pixels()[stride * y + 3 * x + c], expected) << x << "," << y << "," << c;
      }

  // 1 bit: a horizontal black line through a hole is drawn through it.
  Bits b(40, 9);
  for (int x = 0; x < 40; ++x) b.set(x, 4);
  const RECT hole{10, 2, 30, 7};
  for (int y = hole.top; y < hole.bottom; ++y)
    for (int x = hole.left; x < hole.right; ++x) b.set(x, y, true);
  fvimg::ImgFltInterpolateRect1(b.data.data(), int(b.stride), &hole);
  for (int x = hole.left; x < hole.right; ++x) {
    // By the formula above, the left and right neighbours would carry 21 of 27 parts, so the black
    // line wins over the white above and below.
    EXPECT_TRUE(b.get(x, 4)) << x;
    EXPECT_FALSE(b.get(x, 2)) << x;
  }

  // 4 bits, inside one byte pair: neighbours outside keep their values.
  Block nib(9, 5, 4);
  // High nibbles are 15 and low nibbles follow the byte's position, so a mix-up of the two halves
  // of a byte changes the result.
  for (std::uint64_t i = 0; i < nib.stride() * 5; ++i) nib.pixels()[i] = 0xF0 | static_cast<std::uint8_t>(i % 16);
  std::vector<std::uint8_t> old(nib.pixels(), nib.pixels() + nib.stride() * 5);
  // A single pixel in the low half of a byte; its left neighbour shares that byte and must survive
  // the write.
  const RECT one{3, 2, 4, 3};
  fvimg::ImgFltInterpolateRect4(nib.pixels(), int(nib.stride()), &one);
  auto nibble = [&](const std::uint8_t* p, int x, int y) { return (p[nib.stride() * y + x / 2] >> (x % 2 ? 0 : 4)) & 15; };
  const int L = nibble(old.data(), 2, 2), R = nibble(old.data(), 4, 2), T = nibble(old.data(), 3, 1), B = nibble(old.data(), 3, 3);
  // The four weights are all 1 here: neighbours 15, 15, 9 and 9 give (48 + 2) / 4 = 12.
  EXPECT_EQ(nibble(nib.pixels(), 3, 2), (L * 1 + R * 1 + T * 1 + B * 1 + 2) / 4);
  EXPECT_EQ(nibble(nib.pixels(), 2, 2), L);
}

TEST_F(Fills, CountBlackMasksPartialBytes) {
  const Bits b = random_bits(77, 9, 0.5, 3);
  // The second rectangle lies inside one byte, the third has partial bytes at both ends, and the
  // last has right below left and must count 0.
  for (const RECT r : {RECT{0, 0, 77, 9}, RECT{3, 1, 5, 8}, RECT{9, 2, 70, 3}, RECT{10, 0, 5, 9}}) {
    std::uint64_t expected = 0;
    for (long y = r.top; y < r.bottom; ++y)
      for (long x = r.left; x < r.right; ++x) expected += b.get(x, y);
    EXPECT_EQ(fvimg::ImgFltCountBlack(b.data.data(), int(b.stride), &r), expected);
  }
}

// ---- Noise removal, gaps, dilation ----

class Cleaning : public GeometryTest {};

// Copies line by line, because the page keeps its pixels behind its own accessor and stride. The
// default of 254 dpi makes ten pixels a millimetre.
Block bits_block(const Bits& b, std::uint32_t dpi = 254) {
  Block page(b.width, b.height, 1, dpi);
  for (std::uint32_t y = 0; y < b.height; ++y) std::memcpy(page.pixels() + page.stride() * y, b.data.data() + b.stride * y, b.stride);
  return page;
}
Bits bits_of(Block& page) {
  Bits b(page.info.dwWidth, page.info.dwHeight);
  for (std::uint32_t y = 0; y < b.height; ++y) std::memcpy(b.line(y), page.pixels() + page.stride() * y, b.stride);
  return b;
}

// Size 1 removes a lone pixel but must leave a pair of neighbours, first for black specks on white
// and then for white specks on black.
TEST_F(Cleaning, NoiseRemovalOfSinglePixels) {
  Bits b(30, 10);
  b.set(3, 3);              // isolated
  b.set(10, 3), b.set(11, 3);  // a pair
  Block page = bits_block(b);
  QDL_IMG_FILTER_PARAM p{};
  p.noise_matrix = 1;
  p.noise_kind = IMG_FLT_RMVNS_BLACK;
  ASSERT_EQ(fvimg::ImgFltRemoveNoise(&page.info, &p), 0);
  Bits after = bits_of(page);
  EXPECT_FALSE(after.get(3, 3));
  EXPECT_TRUE(after.get(10, 3));
  EXPECT_TRUE(after.get(11, 3));

  // White specks: a single white pixel in black is filled.
  Bits black(30, 10);
  std::memset(black.data.data(), 0xFF, black.data.size());
  black.set(5, 5, false);
  // Two white pixels side by side are larger than the speck size and must stay open.
  black.set(20, 5, false), black.set(21, 5, false);
  Block page2 = bits_block(black);
  p.noise_kind = IMG_FLT_RMVNS_WHITE;
  ASSERT_EQ(fvimg::ImgFltRemoveNoise(&page2.info, &p), 0);
  Bits after2 = bits_of(page2);
  EXPECT_TRUE(after2.get(5, 5));
  EXPECT_FALSE(after2.get(20, 5));

  // noise_matrix 0 changes nothing.
  p.noise_matrix = 0;
  Block page3 = bits_block(b);
  ASSERT_EQ(fvimg::ImgFltRemoveNoise(&page3.info, &p), 0);
  EXPECT_TRUE(bits_of(page3) == b);
}

// Running out of memory must be reported and must leave the page bit for bit as it was, so that a
// caller can carry on with it.
TEST_F(Cleaning, FailedNoiseRemovalGivesThePageBackAsItWas) {
  const Bits b = random_bits(64, 40, 0.7, 5);
  Block page = bits_block(b);
  QDL_IMG_FILTER_PARAM p{};
  p.noise_matrix = 3;
  p.noise_kind = IMG_FLT_RMVNS_WHITE;
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltRemoveNoise(&page.info, &p), IMG_FLT_RC_NO_MEMORY);
  pal::global_fail_allocations_after(-1);
  EXPECT_TRUE(bits_of(page) == b);
}

// Compares horizontal and vertical gap filling with direct loops over random bitmaps, for gap
// lengths from 0 up and for reaches within and beyond the page.
TEST_F(Cleaning, GapFillsAgainstNaiveCode) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    const Bits b = random_bits(83, 50, 0.6, seed);
    // 254 dpi: tenths of a millimetre are pixels.
    for (std::uint16_t g : {0, 1, 3, 7}) {
      Block page = bits_block(b, 254);
      fvimg::ImgFltFillGapsH(&page.info, g);
      Bits expected = b;
      for (std::uint32_t y = 0; y < b.height; ++y) {
        std::uint32_t x = 0;
        while (x < b.width) {
          if (b.get(x, y)) { ++x; continue; }
          std::uint32_t e = x;
          while (e < b.width && !b.get(e, y)) ++e;
          // A white run counts whether or not black bounds it on both sides, so runs at the start
          // or end of a line are closed too. With g = 0 nothing is, since a run has at least one
          // pixel.
          if (e - x <= g) for (std::uint32_t k = x; k < e; ++k) expected.set(k, y);
          x = e;
        }
      }
      ASSERT_TRUE(bits_of(page) == expected) << "H seed " << seed << " g " << g;
    }
    // The reach of 200 exceeds the 50 lines and is cut to the page; the reach of 0 looks at one
    // line from either end.
    for (auto [g, reach] : {std::pair<int, int>{2, 10}, {4, 200}, {1, 0}}) {
      Block page = bits_block(b, 254);
      fvimg::ImgFltFillGapsV(&page.info, std::uint16_t(g), std::uint16_t(reach));
      Bits expected = b;
      const std::uint32_t n = std::min<std::uint32_t>(reach, b.height - 1) + 1;
      // The second pass comes from the bottom and works on the result of the first, not on the
      // original bitmap.
      for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
          std::uint32_t count = 0;
          for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t y = pass == 0 ? i : b.height - 1 - i;
            if (!expected.get(x, y)) { ++count; continue; }
            if (count >= 1 && count <= std::uint32_t(g))
              for (std::uint32_t k = 1; k <= count; ++k) expected.set(x, pass == 0 ? y - k : y + k);
            count = 0;
          }
        }
      }
      ASSERT_TRUE(bits_of(page) == expected) << "V seed " << seed << " g " << g << " reach " << reach;
    }
  }
}

TEST_F(Cleaning, DilationAgainstNaiveCode) {
  // Widths just below, at and beyond multiples of 32, where a pixel has to spread into the
  // neighbouring word, and pages of a single line or pixel.
  for (auto [w, h] : {std::pair<int, int>{1, 1}, {31, 5}, {32, 7}, {65, 9}, {100, 1}}) {
    const Bits b = [&] {
      Bits r = random_bits(w, h, 0.08, w * 7 + h);
      // Fill bits after the last pixel must never spread.
      for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = r.width; x < r.stride * 8; ++x) r.line(y)[x / 8] |= std::uint8_t(0x80 >> (x % 8));
      return r;
    }();
    // The dilation works on 32-bit words and writes to a second buffer, so a pixel it has just set
    // cannot spread further.
    std::vector<std::uint32_t> src(b.data.size() / 4), dst(src.size());
    std::memcpy(src.data(), b.data.data(), b.data.size());
    fvimg::CNoiseReduction().Dilate(w, h, src.data(), dst.data());
    Bits out(w, h);
    std::memcpy(out.data.data(), dst.data(), out.data.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A pixel is black when it or one of its eight neighbours inside the page is black; the
        // bounds keep the set fill bits out of the expectation.
        bool any = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && nx < w && ny >= 0 && ny < h && b.get(nx, ny)) any = true;
          }
        ASSERT_EQ(out.get(x, y), any) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

// Positions count from the left, with 0 for the highest bit: 0x80 has its first zero at 1, and
// 0x0F its last zero at 3.
TEST_F(Cleaning, ZeroBitTables) {
  EXPECT_EQ(fvimg::kLeftmostZero[0x00], 0);
  EXPECT_EQ(fvimg::kLeftmostZero[0x80], 1);
  EXPECT_EQ(fvimg::kLeftmostZero[0xFE], 7);
  EXPECT_EQ(fvimg::kRightmostZero[0x00], 7);
  EXPECT_EQ(fvimg::kRightmostZero[0x7F], 0);
  EXPECT_EQ(fvimg::kRightmostZero[0x0E], 7);
  EXPECT_EQ(fvimg::kRightmostZero[0x0F], 3);
}

}  // namespace
}  // namespace fvgeo_test
