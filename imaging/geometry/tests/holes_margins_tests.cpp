// Punch-hole removal on generated pages with holes through which the
// backing shows, and the fixed margins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "imaging/geometry/tests/failing_new.h"
#include "imaging/geometry/tests/geometry_test_support.h"
#include "imaging/testing/page_generator.h"
#include "pal/paths/mapping.h"

namespace {

using fvtest_img::GeneratedPage;
using fvtest_img::PageSpec;

class PunchHoles : public fvgeo_test::GeometryTest {};
class FixedMargins : public fvgeo_test::GeometryTest {};

int grey_at(const GeneratedPage& page, std::uint32_t x, std::uint32_t y) {
  const auto* line = reinterpret_cast<const std::uint8_t*>(page.pixels()) + y * page.stride();
  switch (page.depth) {
    case 1: return (line[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    case 4: return ((x & 1) ? line[x / 2] & 15 : line[x / 2] >> 4) * 17;
    case 8: return line[x];
    default: return std::min({line[3 * x], line[3 * x + 1], line[3 * x + 2]});
  }
}

// A cut page (paper everywhere) of 120 x 160 mm without text.
PageSpec cut_page(std::uint32_t dpi, unsigned depth) {
  PageSpec spec;
  const double mm = dpi / 25.4;
  spec.width = static_cast<std::uint32_t>(120 * mm);
  spec.height = static_cast<std::uint32_t>(160 * mm);
  spec.depth = depth;
  spec.dpi = dpi;
  spec.paper = {-10, -10, static_cast<LONG>(spec.width) + 10, static_cast<LONG>(spec.height) + 10};
  spec.text = false;
  return spec;
}

QDL_IMG_FILTER_PARAM hole_params() {
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 9;
  p.holeRemoval = 1;
  p.blackLevel = 100;
  return p;
}

// Holes of 6 mm 12 mm in from the left edge and from the top edge, a 5 mm
// square hole by the right edge, a hole straddling the left band's inner
// edge, and a thin dark line in the left band.
TEST_F(PunchHoles, HolesTakePaperColourAndTheRestStays) {
  for (std::uint32_t dpi : {200u, 300u}) {
    for (unsigned depth : {8u, 24u, 1u}) {
      SCOPED_TRACE(testing::Message() << dpi << " dpi, depth " << depth);
      const double mm = dpi / 25.4;
      PageSpec spec = cut_page(dpi, depth);
      spec.holes = {{12 * mm, 50 * mm, 6 * mm, false},
                    {12 * mm, 110 * mm, 6 * mm, false},
                    {60 * mm, 12 * mm, 6 * mm, false},
                    {spec.width - 10 * mm, 80 * mm, 5 * mm, true},
                    {25.4 * mm, 80 * mm, 6 * mm, false}};
      spec.patches = {{{static_cast<LONG>(8 * mm), static_cast<LONG>(56 * mm), static_cast<LONG>(8 * mm) + 2,
                        static_cast<LONG>(74 * mm)},
                       {20, 20, 20}}};
      GeneratedPage page = fvtest_img::generate_page(spec);
      const GeneratedPage before = page;
      QDL_IMG_INF info = page.info();
      QDL_IMG_FILTER_PARAM p = hole_params();
      ASSERT_EQ(fvimg::ImgFltRemovePunchHoles(&info, &p), 0);
      auto darkest_in = [&](const GeneratedPage& pg, double cx, double cy, double r) {
        int least = 255;
        for (auto y = static_cast<std::uint32_t>(cy - r); y < cy + r; ++y)
          for (auto x = static_cast<std::uint32_t>(cx - r); x < cx + r; ++x) least = std::min(least, grey_at(pg, x, y));
        return least;
      };
      for (int i = 0; i < 4; ++i) {
        const auto& h = spec.holes[i];
        EXPECT_LT(darkest_in(before, h.x, h.y, h.size / 4), 50) << "hole " << i;
        EXPECT_GT(darkest_in(page, h.x, h.y, h.size / 2), 200) << "hole " << i;
      }
      // The hole across the band's edge is no candidate; the line is no hole.
      EXPECT_LT(darkest_in(page, spec.holes[4].x, spec.holes[4].y, 3), 50);
      EXPECT_LT(grey_at(page, static_cast<std::uint32_t>(8 * mm), static_cast<std::uint32_t>(65 * mm)), 50);
      // Nothing changed away from the holes.
      std::uint64_t changed = 0;
      for (std::uint32_t y = 0; y < page.height; ++y)
        for (std::uint32_t x = 0; x < page.width; ++x) {
          bool near_hole = false;
          for (int i = 0; i < 4; ++i) {
            const auto& h = spec.holes[i];
            near_hole = near_hole || (std::abs(x + 0.5 - h.x) < h.size / 2 + 1.5 * mm &&
                                      std::abs(y + 0.5 - h.y) < h.size / 2 + 1.5 * mm);
          }
          if (!near_hole && grey_at(page, x, y) != grey_at(before, x, y)) ++changed;
        }
      EXPECT_EQ(changed, 0u);
    }
  }
}

TEST_F(PunchHoles, TuningChoosesBandsAndWhiteFill) {
  const double mm = 200 / 25.4;
  PageSpec spec = cut_page(200, 8);
  spec.paperColor = {200, 200, 200};
  spec.holes = {{12 * mm, 50 * mm, 6 * mm, false}, {60 * mm, 12 * mm, 6 * mm, false}};
  const fvgeo_test::TuningFile tuning("[HoleRemoval]\r\nLeft=0\r\nFillWhite=1\r\n");
  GeneratedPage page = fvtest_img::generate_page(spec);
  QDL_IMG_INF info = page.info();
  QDL_IMG_FILTER_PARAM p = hole_params();
  ASSERT_EQ(fvimg::ImgFltRemovePunchHoles(&info, &p), 0);
  EXPECT_LT(grey_at(page, static_cast<std::uint32_t>(12 * mm), static_cast<std::uint32_t>(50 * mm)), 50);  // left skipped
  EXPECT_EQ(grey_at(page, static_cast<std::uint32_t>(60 * mm), static_cast<std::uint32_t>(12 * mm)), 255);  // white, not paper grey
}

// The largest hole may be as large as the smallest: a range of one size is
// kept as given (it is raised only when smaller). At 254 dpi a tenth of a
// millimetre is a pixel.
TEST_F(PunchHoles, ARangeOfOneHoleSizeIsKept) {
  PageSpec spec = cut_page(254, 8);
  spec.holes = {{120.5, 500, 61, true}};
  auto removed = [&](const char* tuningText) {
    const fvgeo_test::TuningFile tuning(tuningText);
    GeneratedPage page = fvtest_img::generate_page(spec);
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = hole_params();
    EXPECT_EQ(fvimg::ImgFltRemovePunchHoles(&info, &p), 0);
    return grey_at(page, 120, 500) > 150;
  };
  EXPECT_TRUE(removed("[HoleRemoval]\r\nrangeMin=60\r\nrangeMax=61\r\n"));
  EXPECT_FALSE(removed("[HoleRemoval]\r\nrangeMin=60\r\nrangeMax=60\r\n"));
}

TEST_F(PunchHoles, SmallPagesAndMemory) {
  // Under 26.4 mm across: left alone.
  const double mm = 200 / 25.4;
  PageSpec spec = cut_page(200, 8);
  spec.width = static_cast<std::uint32_t>(26 * mm);
  spec.holes = {{12 * mm, 50 * mm, 6 * mm, false}};
  GeneratedPage small = fvtest_img::generate_page(spec);
  const std::vector<std::byte> original = small.block;
  QDL_IMG_INF info = small.info();
  QDL_IMG_FILTER_PARAM p = hole_params();
  ASSERT_EQ(fvimg::ImgFltRemovePunchHoles(&info, &p), 0);
  EXPECT_EQ(small.block, original);
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltRemovePunchHoles(&info, &p), 10);
  pal::global_fail_allocations_after(-1);
}

// Memory running out anywhere in the removal, the band search's component
// lists included, is reported: never 0 with holes left.
TEST_F(PunchHoles, EveryAllocationFailureIsReported) {
  FVGEO_SKIP_UNDER_ASAN();
  const double mm = 200 / 25.4;
  PageSpec spec = cut_page(200, 8);
  spec.holes = {{12 * mm, 50 * mm, 6 * mm, false}, {12 * mm, 110 * mm, 6 * mm, false}};
  const GeneratedPage original = fvtest_img::generate_page(spec);
  long n = 0;
  for (;; ++n) {
    GeneratedPage page = original;
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = hole_params();
    fvgeo_test::fail_new_after(n);
    const int rc = fvgeo_test::as_exported([&] { return fvimg::ImgFltRemovePunchHoles(&info, &p); });
    fvgeo_test::fail_new_after(-1);
    if (!fvgeo_test::new_failed()) {
      EXPECT_EQ(rc, 0);
      EXPECT_NE(page.block, original.block) << "the holes are removed";
      break;
    }
    EXPECT_EQ(rc, 10) << "allocation " << n << " failed";
    ASSERT_LT(n, 100000);
  }
  EXPECT_GT(n, 0) << "the removal allocates";
}

// The holes go into the page the mask was made of, also when that page is a
// block of the library's.
TEST_F(PunchHoles, HolesArePaintedIntoTheCurrentImage) {
  const double mm = 200 / 25.4;
  PageSpec spec = cut_page(200, 8);
  spec.holes = {{12 * mm, 50 * mm, 6 * mm, false}};
  GeneratedPage page = fvtest_img::generate_page(spec);
  HGLOBAL held = GlobalAlloc(GMEM_MOVEABLE, page.block.size());
  std::memcpy(GlobalLock(held), page.block.data(), page.block.size());
  GlobalUnlock(held);
  QDL_IMG_INF info = page.info();
  info.outBuffKind = IMG_FLT_MEMAREA_NEW;
  info.hOutBuff = held;
  std::memset(page.pixels(), 0x55, page.stride() * page.height);  // the stale caller's block
  const std::vector<std::byte> stale = page.block;
  QDL_IMG_FILTER_PARAM p = hole_params();
  ASSERT_EQ(fvimg::ImgFltRemovePunchHoles(&info, &p), 0);
  EXPECT_EQ(page.block, stale);
  const auto* pixels = static_cast<const std::uint8_t*>(GlobalLock(held)) + fvimg::pixel_offset(8);
  EXPECT_GT(pixels[static_cast<std::uint32_t>(50 * mm) * page.stride() + static_cast<std::uint32_t>(12 * mm)], 200);
  GlobalUnlock(held);
  GlobalFree(held);
}

TEST_F(FixedMargins, MarginsOfEveryVersionAndDepth) {
  // 1 bit, 3 pixels left and 2 right: only those bits of the line change.
  fvgeo_test::Block b(20, 6, 1);
  std::memset(b.pixels(), 0xFF, b.stride() * 6);
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 8;
  p.borderInterval = 0;
  p.verNo = 9;
  b.info.imgDpiX = b.info.imgDpiY = 254;  // a tenth of a millimetre is a pixel
  p.marginLeft = 3;
  p.marginRight = 2;
  p.marginTop = 1;
  p.marginBottom = 1;
  ASSERT_EQ(fvimg::ImgFltFillMargins(&b.info, &p), 0);
  for (std::uint32_t y = 1; y < 5; ++y) {
    const std::uint8_t* line = b.pixels() + y * b.stride();
    EXPECT_EQ(line[0], 0x1F);
    EXPECT_EQ(line[1], 0xFF);
    EXPECT_EQ(line[2], 0xCF);  // pixels 18 and 19 cleared, the filler bits kept
    EXPECT_EQ(line[3], 0xFF);
  }
  EXPECT_EQ(b.pixels()[0], 0);
  EXPECT_EQ(b.pixels()[2] & 0xF0, 0);
  // Below version 9 one interval serves all four edges.
  fvgeo_test::Block g(30, 30, 8);
  QDL_IMG_FILTER_PARAM old{};
  old.verNo = 8;
  old.borderInterval = 10;
  old.marginLeft = 100;
  ASSERT_EQ(fvimg::ImgFltFillMargins(&g.info, &old), 0);
  EXPECT_EQ(g.pixels()[15 * g.stride() + 9], 255);
  EXPECT_EQ(g.pixels()[15 * g.stride() + 10], 0);
  EXPECT_EQ(g.pixels()[15 * g.stride() + 19], 0);
  EXPECT_EQ(g.pixels()[15 * g.stride() + 20], 255);
  EXPECT_EQ(g.pixels()[9 * g.stride() + 15], 255);
  // Margins that meet paint the whole page white.
  fvgeo_test::Block c(10, 10, 24);
  QDL_IMG_FILTER_PARAM meet{};
  meet.verNo = 8;
  meet.borderInterval = 5;
  ASSERT_EQ(fvimg::ImgFltFillMargins(&c.info, &meet), 0);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) ASSERT_EQ(c.pixels()[y * c.stride() + x], 255);
}

}  // namespace
