// Automatic border removal on generated pages: a sheet turned a little on a
// dark backing, so that a band and wedges of backing surround it, with a
// dark bar that runs in from the paper's edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/border_trace.h"
#include "imaging/geometry/tests/geometry_test_support.h"
#include "imaging/testing/page_generator.h"

namespace {

using fvtest_img::GeneratedPage;
using fvtest_img::PointD;

class BorderRemoval : public fvgeo_test::GeometryTest {};

// Signed distance of (x, y) inside the turned sheet (positive inside).
double inside_by(const fvtest_img::PageTruth& t, double x, double y) {
  double least = 1e9;
  for (int i = 0; i < 4; ++i) {
    const PointD a = t.corners[i], b = t.corners[(i + 1) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
    // Corners run clockwise on the screen, so the inside lies to the right.
    least = std::min(least, ((x - a.x) * ey - (y - a.y) * ex) / -len);
  }
  return least;
}

// The grey of a pixel of any depth (0 black .. 255 white).
int grey_at(const GeneratedPage& page, const std::byte* pixels, std::uint32_t x, std::uint32_t y) {
  const auto* line = reinterpret_cast<const std::uint8_t*>(pixels) + y * page.stride();
  switch (page.depth) {
    case 1: return (line[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    case 4: return ((x & 1) ? line[x / 2] & 15 : line[x / 2] >> 4) * 17;
    case 8: return line[x];
    default: return std::min({line[3 * x], line[3 * x + 1], line[3 * x + 2]});
  }
}

void paint_dark(GeneratedPage& page, std::uint32_t x, std::uint32_t y) {
  auto* line = reinterpret_cast<std::uint8_t*>(page.pixels()) + y * page.stride();
  switch (page.depth) {
    case 1: line[x / 8] |= 0x80 >> (x % 8); break;
    case 4: line[x / 2] &= (x & 1) ? 0xF0 : 0x0F; break;
    case 8: line[x] = 10; break;
    default: line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = 10; break;
  }
}

QDL_IMG_FILTER_PARAM border_params() {
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 9;
  p.blackLevel = 128;
  p.autoBorder = 1;
  p.abrLimitLeft = p.abrLimitTop = p.abrLimitRight = p.abrLimitBottom = 30;  // 3 mm
  return p;
}

TEST_F(BorderRemoval, WedgesGoAndABarTouchingThePaperEdgeStays) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    fvtest_img::PageSpec spec;
    spec.width = 700;
    spec.height = 900;
    spec.depth = depth;
    spec.dpi = 150;
    spec.paper = {25, 30, 675, 870};
    spec.angleDeg = 1.5;
    GeneratedPage page = fvtest_img::generate_page(spec);
    const fvtest_img::PageTruth& t = page.truth;
    // The bar: 12 lines, from the left paper edge 200 pixels in.
    const double edge_at = t.corners[3].x + (t.corners[0].x - t.corners[3].x) * (t.corners[3].y - 450) /
                                                (t.corners[3].y - t.corners[0].y);
    const auto bar_from = static_cast<std::uint32_t>(std::floor(edge_at)) - 1;
    for (std::uint32_t y = 444; y < 456; ++y)
      for (std::uint32_t x = bar_from; x < bar_from + 200; ++x) paint_dark(page, x, y);
    const GeneratedPage before = page;
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = border_params();
    const QDL_IMG_FILTER_PARAM p_before = p;
    ASSERT_EQ(fvimg::ImgFltRemoveBorderAuto(&info, &p), 0);
    EXPECT_EQ(std::memcmp(&p, &p_before, sizeof p), 0);
    EXPECT_EQ(info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
    std::uint64_t dark_outside = 0, changed_inside = 0;
    for (std::uint32_t y = 0; y < page.height; ++y) {
      for (std::uint32_t x = 0; x < page.width; ++x) {
        const double in = inside_by(t, x + 0.5, y + 0.5);
        const int now = grey_at(page, page.pixels(), x, y);
        if (in < -1.5 && now < 200) ++dark_outside;
        // Deep inside (past the frame and the corner triangles) nothing changes.
        if (in > 40 && x > 140 && x < 560 && y > 140 && y < 760 && now != grey_at(before, before.pixels(), x, y))
          ++changed_inside;
      }
    }
    EXPECT_EQ(dark_outside, 0u);
    EXPECT_EQ(changed_inside, 0u);
    // Past the 3 mm frame the bar is still there.
    for (std::uint32_t x = bar_from + 30; x < bar_from + 200; ++x) ASSERT_LT(grey_at(page, page.pixels(), x, 450), 100) << x;
  }
}

TEST_F(BorderRemoval, AFramedPageOfAnotherDepthIsRefused) {
  fvgeo_test::Block b(40, 40, 8);
  b.info.bitsPixel = 16;
  QDL_IMG_FILTER_PARAM p = border_params();
  EXPECT_EQ(fvimg::ImgFltRemoveBorderAuto(&b.info, &p), 12);
}

TEST_F(BorderRemoval, MemoryRunningOutLeavesThePageAsItWas) {
  fvtest_img::PageSpec spec;
  spec.width = 200;
  spec.height = 260;
  spec.depth = 8;
  spec.dpi = 100;
  spec.paper = {10, 10, 190, 250};
  spec.angleDeg = 2;
  GeneratedPage page = fvtest_img::generate_page(spec);
  const std::vector<std::byte> original = page.block;
  for (long after = 0; after < 3; ++after) {
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = border_params();
    pal::global_fail_allocations_after(after);
    EXPECT_EQ(fvimg::ImgFltRemoveBorderAuto(&info, &p), 10) << after;
    pal::global_fail_allocations_after(-1);
    EXPECT_EQ(page.block, original) << after;
  }
}

// A region reached only diagonally from the stretch, a thin line that would
// bring an outline back over its own points, and a region with a hole: all
// of each is whitened, every pixel once.
TEST_F(BorderRemoval, TracedRegionsAreWhitenedWhole) {
  fvgeo_test::Bits work(40, 20);
  fvgeo_test::Block page(40, 20, 8);
  std::memset(page.pixels(), 0, page.stride() * 20);
  auto black = [&](std::uint32_t x, std::uint32_t y) { work.set(x, y); };
  // A ring with a hole.
  for (std::uint32_t y = 2; y < 10; ++y)
    for (std::uint32_t x = 5; x < 15; ++x)
      if (y < 4 || y > 7 || x < 7 || x > 12) black(x, y);
  // A one-pixel line joined diagonally to the ring's corner.
  for (std::uint32_t i = 0; i < 8; ++i) black(15 + i, 10 + i % 2);
  // A lone pixel elsewhere stays.
  black(35, 15);
  fvimg::WorkBits bits{work.data.data(), work.stride, 40, 20};
  fvimg::PageBits pixels{page.pixels(), page.stride(), 8};
  fvimg::BorderTracer tracer(bits, pixels);
  ASSERT_EQ(tracer.whiten_region(5, 2), 0);
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool was_region = (x >= 5 && x < 23 && y >= 2 && y < 12) && !(x == 35 && y == 15);
      if (x == 35 && y == 15) {
        EXPECT_TRUE(work.get(x, y));
        EXPECT_EQ(page.pixels()[y * page.stride() + x], 0);
      } else if (was_region) {
        EXPECT_FALSE(work.get(x, y)) << x << "," << y;
      }
    }
  EXPECT_EQ(page.pixels()[11 * page.stride() + 16], 255);  // the thin line, whitened in the page
  EXPECT_EQ(page.pixels()[5 * page.stride() + 9], 0);       // the hole was never black in the work copy
}

// The outline and span rules of the region whitening: a lone pixel is a
// one-point outline; a one-pixel line is followed back over its own points
// until ten come again in a row; an outline as long as the image has pixels
// is refused with 12; and on a line crossing two holes of a region the spans
// run from the outline to the first white pixel, so the holes stay white and
// the wall between them, which no outline point of the line touches, stays
// black.
TEST_F(BorderRemoval, OutlinesAndSpansOfTracedRegions) {
  fvgeo_test::Bits work(40, 12);
  fvimg::WorkBits bits{work.data.data(), work.stride, 40, 12};
  std::vector<fvimg::TracePoint> outline;

  work.set(3, 1);
  ASSERT_EQ(fvimg::ImgFltTraceContour(bits, {3, 1}, outline), 0);
  EXPECT_EQ(outline, (std::vector<fvimg::TracePoint>{{3, 1}}));

  for (int x = 0; x < 30; ++x) work.set(x, 10);
  ASSERT_EQ(fvimg::ImgFltTraceContour(bits, {0, 10}, outline), 0);
  ASSERT_EQ(outline.size(), 39u);  // 30 points, then 9 of them again; the tenth ends it
  EXPECT_EQ(outline[29], (fvimg::TracePoint{29, 10}));
  EXPECT_EQ(outline[38], (fvimg::TracePoint{20, 10}));
  fvgeo_test::Block page(40, 12, 8);
  fvimg::PageBits pixels{page.pixels(), page.stride(), 8};
  ASSERT_EQ(fvimg::ImgFltWhitenRegion(bits, pixels, outline), 0);
  for (int x = 0; x < 30; ++x) {
    EXPECT_FALSE(work.get(x, 10)) << x;
    EXPECT_EQ(page.pixels()[10 * page.stride() + x], 255) << x;
  }

  fvgeo_test::Bits pair(2, 1);
  pair.set(0, 0);
  pair.set(1, 0);
  fvimg::WorkBits pairBits{pair.data.data(), pair.stride, 2, 1};
  EXPECT_EQ(fvimg::ImgFltTraceContour(pairBits, {0, 0}, outline), 12);
  EXPECT_TRUE(outline.empty());

  // A block of lines 2 to 7, columns 5 to 24, with two holes side by side on
  // lines 4 and 5 (columns 8 to 11 and 15 to 18).
  fvgeo_test::Bits region(40, 12);
  for (std::uint32_t y = 2; y < 8; ++y)
    for (std::uint32_t x = 5; x < 25; ++x)
      if (!(y >= 4 && y <= 5 && ((x >= 8 && x <= 11) || (x >= 15 && x <= 18)))) region.set(x, y);
  fvimg::WorkBits regionBits{region.data.data(), region.stride, 40, 12};
  fvgeo_test::Block regionPage(40, 12, 8);
  fvimg::PageBits regionPixels{regionPage.pixels(), regionPage.stride(), 8};
  fvimg::BorderTracer tracer(regionBits, regionPixels);
  ASSERT_EQ(tracer.whiten_region(5, 2), 0);
  auto page_at = [&](int x, int y) { return regionPage.pixels()[y * regionPage.stride() + x]; };
  for (int x = 5; x < 25; ++x) {
    EXPECT_EQ(page_at(x, 2), 255) << x;
    EXPECT_EQ(page_at(x, 7), 255) << x;
  }
  for (int y : {4, 5}) {
    for (int x : {5, 6, 7, 19, 23, 24}) EXPECT_EQ(page_at(x, y), 255) << x << "," << y;
    for (int x : {8, 11, 15, 18}) EXPECT_EQ(page_at(x, y), 0) << "hole " << x << "," << y;
    for (int x : {12, 13, 14}) {
      EXPECT_EQ(page_at(x, y), 0) << "wall " << x << "," << y;
      EXPECT_TRUE(region.get(x, y)) << "wall " << x << "," << y;
    }
  }
}

}  // namespace
