// Multi-crop and divide through the exports: cards laid on a dark backing
// (some turned), found in reading order and cut out; a sheet divided in two.
// The export wrappers only add the exception guard; the C host test binds
// the library itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "geometry_test_support.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/library_state.h"
#include "imaging/geometry/multicrop.h"
#include "imaging/testing/page_generator.h"
#include "pal/gdi/region.h"

namespace {

using fvgeo_test::Block;

constexpr std::uint32_t kDpi = 200;  // the work image is 100 dpi: 10 mm is 39 pixels there
constexpr std::uint8_t kBacking = 16, kPaper = 235;

using fvtest_img::Card;

// An 8-bit page of dark backing with light cards painted on it.
Block card_page(std::uint32_t w, std::uint32_t h, const std::vector<Card>& cards) {
  Block page(w, h, 8, kDpi);
  for (std::uint32_t y = 0; y < h; ++y) std::memset(page.pixels() + page.stride() * y, kBacking, w);
  fvtest_img::paint_cards(page.pixels(), page.stride(), w, h, cards, kPaper);
  return page;
}

QDL_IMG_FILTER_PARAM params(std::uint16_t verNo = 11) { return fvgeo_test::geometry_params(verNo); }

RECT box(const MULTI_CROP_INF& info, int i) {
  RECT r{};
  EXPECT_NE(GetRgnBox(static_cast<HRGN>(info.phRgn[i]), &r), ERROR);
  return r;
}

// The centre of region i in page pixels.
std::pair<double, double> centre(const MULTI_CROP_INF& info, int i) {
  const RECT r = box(info, i);
  return {(r.left + r.right) * 1.0, (r.top + r.bottom) * 1.0};
}

class MultiCrop : public fvgeo_test::GeometryTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(fvimg::ImgProDeleteMultiCropInfCore(&info_), 0);
    fvgeo_test::GeometryTest::TearDown();
  }
  MULTI_CROP_INF info_{};
};

TEST_F(MultiCrop, CardsComeBackInReadingOrderWhateverTheirTurnAndLineOrder) {
  // Two rows: three cards above (the middle one turned), one below; a scrap
  // of 6 mm is ignored.
  const std::vector<Card> cards = {{250, 200, 300, 200, 0}, {1050, 180, 300, 200, 0},  {650, 210, 280, 180, 12},
                                   {400, 700, 500, 300, -7}, {1000, 720, 47, 47, 0}};
  Block page = card_page(1300, 950, cards);
  QDL_IMG_FILTER_PARAM p = params();
  ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), 0);
  EXPECT_EQ(info_.workWidth, 650u);
  EXPECT_EQ(info_.workHeight, 475u);
  ASSERT_EQ(info_.rgnNum, 4);
  const int expected[] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i) {
    const auto [x, y] = centre(info_, i);
    EXPECT_NEAR(x, cards[expected[i]].cx, 12) << i;
    EXPECT_NEAR(y, cards[expected[i]].cy, 12) << i;
  }
  // The same page stored bottom line first gives the same order.
  Block turned = card_page(1300, 950, cards);
  for (std::uint32_t y = 0; y < 950; ++y)
    std::memcpy(turned.pixels() + turned.stride() * y, page.pixels() + page.stride() * (949 - y), page.stride());
  turned.info.dataUpDown = IMG_FLT_UPDOWN_TURNOVER;
  MULTI_CROP_INF other{};
  ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&turned.info, &p, &other), 0);
  ASSERT_EQ(other.rgnNum, 4);
  for (int i = 0; i < 4; ++i) {
    const auto [x, y] = centre(other, i);
    EXPECT_NEAR(x, cards[expected[i]].cx, 12) << i;
    EXPECT_NEAR(950 - y, cards[expected[i]].cy, 12) << i;
  }
  EXPECT_EQ(fvimg::ImgProDeleteMultiCropInfCore(&other), 0);
  EXPECT_EQ(other.phRgn, nullptr);
  // A second release does nothing.
  EXPECT_EQ(fvimg::ImgProDeleteMultiCropInfCore(&other), 0);
}

TEST_F(MultiCrop, OneRowGoesLeftToRightAmongSpecksAndOtherThreadsCannotUseTheList) {
  std::vector<Card> cards = {{1000, 300, 250, 300, 0}, {300, 320, 250, 340, -10}, {650, 280, 250, 300, 5}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> x(5, 1295), y(520, 795);
  for (int i = 0; i < 2000; ++i) cards.push_back({x(rng), y(rng), 3, 3, 0});
  Block page = card_page(1300, 800, cards);
  QDL_IMG_FILTER_PARAM p = params();
  ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), 0);
  ASSERT_EQ(info_.rgnNum, 3);
  EXPECT_NEAR(centre(info_, 0).first, 300, 12);
  EXPECT_NEAR(centre(info_, 1).first, 650, 12);
  EXPECT_NEAR(centre(info_, 2).first, 1000, 12);
  int other = -1;
  std::thread([&] {
    QDL_IMG_INF out{};
    other = fvimg::ImgProCropFromMultiCore(&page.info, &out, &info_, 0);
  }).join();
  EXPECT_EQ(other, IMG_FLT_RC_MULTI_CROP);
}

// The search releases and rebuilds the module-wide work image, so it holds
// the library lock whatever version the host announced: at version 10 it
// waits while another thread holds the lock. (A search that did not lock
// would be done long before the lock is given back.)
TEST_F(MultiCrop, SearchHoldsTheLibraryLockAtEveryVersion) {
  Block page = card_page(400, 300, {{200, 150, 150, 100, 0}});
  fvimg::LibraryState& state = fvimg::library_state();
  const std::uint16_t saved = state.version;
  state.version = 10;
  std::atomic<bool> done{false};
  int rc = -1, regions = -1;
  std::thread search;
  {
    const fvimg::LibraryLock held;
    search = std::thread([&] {
      QDL_IMG_FILTER_PARAM p = params(10);
      MULTI_CROP_INF info{};
      rc = fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info);
      regions = info.rgnNum;
      fvimg::ImgProDeleteMultiCropInfCore(&info);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the search ran while another thread held the library lock";
  }
  search.join();
  state.version = saved;
  EXPECT_TRUE(done);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(regions, 1);
}

TEST_F(MultiCrop, CloseCardsMergeNestedCardsGoAndBorderCardsRunAlongTheEdge) {
  struct Case {
    const char* name;
    std::vector<Card> cards;
    std::uint16_t verNo;
    int regions;
  };
  const Case cases[] = {
      {"1 mm apart", {{300, 300, 300, 300}, {458, 300, 300, 300}}, 11, 1},  // 8 px = 1 mm at 200 dpi
      {"5 mm apart", {{300, 300, 300, 300}, {490, 300, 40 + 300, 300}}, 11, 2},
      {"nested, version 11", {}, 11, 1},
      {"nested, version 10", {}, 10, 2},
      {"touching the border", {{100, 400, 200, 300}}, 11, 1},
      {"touching the top", {{400, 100, 300, 200}}, 11, 1},
      {"nothing", {}, 11, 0},
  };
  for (const Case& c : cases) {
    std::vector<Card> cards = c.cards;
    if (std::string(c.name) == "5 mm apart") cards[1] = {300 + 150 + 40 + 150, 300, 300, 300};
    if (std::string(c.name).rfind("nested", 0) == 0) {
      // An L-shaped sheet, and a card in the corner of its box but off the
      // sheet: the card's box lies inside the sheet's.
      Block page = card_page(800, 800, {{175, 400, 150, 600}, {400, 625, 600, 150}, {525, 225, 150, 150}});
      QDL_IMG_FILTER_PARAM p = params(c.verNo);
      ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), 0) << c.name;
      EXPECT_EQ(info_.rgnNum, c.regions) << c.name;
      continue;
    }
    Block page = card_page(800, 800, cards);
    QDL_IMG_FILTER_PARAM p = params(c.verNo);
    ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), 0) << c.name;
    ASSERT_EQ(info_.rgnNum, c.regions) << c.name;
    ASSERT_NE(info_.phRgn, nullptr) << c.name;
    if (std::string(c.name) == "touching the border") {
      const RECT r = box(info_, 0);
      EXPECT_LE(r.left, 0);
      // The outline runs straight along the edge: the region holds the whole
      // edge column from the card's top to its bottom.
      std::vector<std::uint8_t> bits(fvimg::dib_stride(400, 1) * 400, 0);
      ASSERT_TRUE(pal::gdi::fill_region_bits(static_cast<HRGN>(info_.phRgn[0]), bits.data(), 400, 400,
                                             fvimg::dib_stride(400, 1), true));
      for (int y = 130; y < 270; ++y) EXPECT_TRUE(bits[fvimg::dib_stride(400, 1) * y] & 0x80) << y;
    }
  }
}

TEST_F(MultiCrop, CutOutHasTheCardsSizeAndBlackensItsNeighbourReachingIn) {
  // A turned card whose box overlaps its neighbour's box.
  const std::vector<Card> cards = {{300, 300, 360, 240, 45}, {590, 590, 300, 300, 0}};
  Block page = card_page(1000, 800, cards);
  QDL_IMG_FILTER_PARAM p = params();
  ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), 0);
  ASSERT_EQ(info_.rgnNum, 2);
  EXPECT_LT(centre(info_, 0).first, centre(info_, 1).first);
  QDL_IMG_INF out{};
  EXPECT_EQ(fvimg::ImgProCropFromMultiCore(&page.info, &out, &info_, -1), IMG_FLT_RC_MULTI_CROP_INDEX);
  EXPECT_EQ(fvimg::ImgProCropFromMultiCore(&page.info, &out, &info_, 2), IMG_FLT_RC_MULTI_CROP_INDEX);
  ASSERT_EQ(fvimg::ImgProCropFromMultiCore(&page.info, &out, &info_, 1), 0);
  EXPECT_EQ(out.outBuffKind, IMG_FLT_MEMAREA_ORGN);
  EXPECT_NEAR(out.dwWidth, 300 + 8, 8);
  EXPECT_NEAR(out.dwHeight, 300 + 8, 8);
  const auto* px = static_cast<const std::uint8_t*>(out.pOrgImg) + fvimg::pixel_offset(8);
  const std::uint64_t stride = fvimg::dib_stride(out.dwWidth, 8);
  EXPECT_EQ(px[stride * (out.dwHeight / 2) + out.dwWidth / 2], kPaper);
  EXPECT_EQ(fvimg::read_header(out.pOrgImg).biWidth, static_cast<std::int32_t>(out.dwWidth));
  GlobalFree(GlobalHandle(out.pOrgImg));
  // The first card is turned: its box takes in a corner of the second card,
  // which is black in its cut-out.
  ASSERT_EQ(fvimg::ImgProCropFromMultiCore(&page.info, &out, &info_, 0), 0);
  const auto* first = static_cast<const std::uint8_t*>(out.pOrgImg) + fvimg::pixel_offset(8);
  const std::uint64_t fs = fvimg::dib_stride(out.dwWidth, 8);
  const RECT b = box(info_, 0);
  int checked = 0;
  for (std::uint32_t y = 0; y < out.dwHeight; ++y)
    for (std::uint32_t x = 0; x < out.dwWidth; ++x) {
      const double gx = b.left * 2 + x + 0.5, gy = b.top * 2 + y + 0.5;
      if (gx >= 446 && gy >= 446) {
        ASSERT_NE(first[fs * y + x], kPaper) << x << "," << y;
        ++checked;
      }
    }
  EXPECT_GT(checked, 400);
  EXPECT_EQ(first[fs * (out.dwHeight / 2) + out.dwWidth / 2], kPaper);
  GlobalFree(GlobalHandle(out.pOrgImg));
}

TEST_F(MultiCrop, ForeignHandlesAreReportedAndTheRecordStillEmptied) {
  Block page = card_page(800, 600, {{300, 300, 300, 300}});
  QDL_IMG_FILTER_PARAM p = params();
  ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), 0);
  ASSERT_EQ(info_.rgnNum, 1);
  // Filling again releases the first list.
  ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), 0);
  ASSERT_EQ(info_.rgnNum, 1);
  void* mine = info_.phRgn[0];
  HRGN foreign = CreateRectRgn(0, 0, 50, 50);
  info_.phRgn[0] = foreign;
  QDL_IMG_INF out{};
  EXPECT_EQ(fvimg::ImgProCropFromMultiCore(&page.info, &out, &info_, 0), IMG_FLT_RC_MULTI_CROP);
  EXPECT_EQ(fvimg::ImgProDeleteMultiCropInfCore(&info_), IMG_FLT_RC_MULTI_CROP);
  EXPECT_EQ(info_.phRgn, nullptr);
  EXPECT_EQ(info_.rgnNum, 0);
  EXPECT_TRUE(DeleteObject(foreign));
  EXPECT_TRUE(fvimg::region_registered(mine));
  MULTI_CROP_INF holder{};
  holder.rgnNum = 1;
  holder.phRgn = new void*[1]{mine};
  EXPECT_EQ(fvimg::ImgProDeleteMultiCropInfCore(&holder), 0);
  EXPECT_FALSE(fvimg::region_registered(mine));
}

TEST_F(MultiCrop, OutOfMemoryGivesTenAndAnEmptyList) {
  Block page = card_page(800, 600, {{300, 300, 300, 300}});
  QDL_IMG_FILTER_PARAM p = params();
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), IMG_FLT_RC_NO_MEMORY);
  pal::global_fail_allocations_after(-1);
  EXPECT_EQ(info_.rgnNum, 0);
  EXPECT_EQ(info_.phRgn, nullptr);
  ASSERT_EQ(fvimg::ImgProGetMultiCropInfCore(&page.info, &p, &info_), 0);
  QDL_IMG_INF out{};
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgProCropFromMultiCore(&page.info, &out, &info_, 0), IMG_FLT_RC_NO_MEMORY);
}

TEST(MultiCropTrace, OnePixelAndThinLinesEndAndEdgeDetoursAreCut) {
  // A one-pixel object gives a one-point outline.
  std::vector<std::uint8_t> bits(4 * 4, 0);
  bits[4 * 1] = 0x40;
  std::vector<POINT> pts;
  EXPECT_EQ(fvimg::ImgFltTraceContour(bits.data(), 4, 32, 4, 1, 1, pts), 0);
  EXPECT_EQ(pts.size(), 1u);
  // A square outline along the left edge loses its points between the first
  // and last point on that edge.
  std::vector<POINT> square = {{2, 1}, {5, 1}, {5, 5}, {0, 5}, {0, 4}, {0, 3}, {0, 2}, {0, 1}, {2, 1}};
  fvimg::ImgFltCutContourAtEdges(20, 20, square);
  EXPECT_EQ(square.size(), 6u);
  // Started on the edge, the outline keeps its way round the object.
  std::vector<POINT> fromEdge = {{0, 2}, {0, 1}, {3, 1}, {3, 4}, {0, 4}, {0, 3}, {0, 2}};
  fvimg::ImgFltCutContourAtEdges(20, 20, fromEdge);
  EXPECT_EQ(fromEdge.size(), 5u);
}

// ---- Divide ---------------------------------------------------------------------

class Divide : public fvgeo_test::GeometryTest {};

TEST_F(Divide, HalvesShareTheMiddleColumnOrLineAndTurnedPagesGiveTheSameHalf) {
  struct Case {
    int part;
    std::uint8_t upDown;
    std::uint32_t w, h;
    std::vector<std::uint8_t> given, kept;  // first column or line values
  };
  // Pixel value = column (parts 1, 2) or line (parts 3, 4), 8 bits.
  const Case cases[] = {
      {1, IMG_FLT_UPDOWN_NORMAL, 5, 3, {2, 3, 4}, {0, 1, 2}},
      {2, IMG_FLT_UPDOWN_NORMAL, 5, 3, {0, 1, 2}, {2, 3, 4}},
      {3, IMG_FLT_UPDOWN_NORMAL, 3, 5, {2, 3, 4}, {0, 1, 2}},
      {4, IMG_FLT_UPDOWN_NORMAL, 3, 5, {0, 1, 2}, {2, 3, 4}},
      {3, IMG_FLT_UPDOWN_TURNOVER, 3, 5, {0, 1, 2}, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    Block page(c.w, c.h, 8);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x)
        page.pixels()[page.stride() * y + x] = static_cast<std::uint8_t>(c.part <= 2 ? x : y);
    page.info.dataUpDown = c.upDown;
    QDL_IMG_INF out{};
    ASSERT_EQ(fvimg::ImgProDivideImageCore(&page.info, &out, c.part), 0) << c.part;
    const bool columns = c.part <= 2;
    EXPECT_EQ(out.dwWidth, columns ? 3u : c.w);
    EXPECT_EQ(out.dwHeight, columns ? c.h : 3u);
    EXPECT_EQ(page.info.dwWidth, out.dwWidth);
    EXPECT_EQ(page.info.dwHeight, out.dwHeight);
    EXPECT_EQ(fvimg::read_header(page.bytes.data()).biWidth, static_cast<std::int32_t>(page.info.dwWidth));
    const auto* got = static_cast<const std::uint8_t*>(out.pOrgImg) + fvimg::pixel_offset(8);
    const std::uint64_t os = fvimg::dib_stride(out.dwWidth, 8), is = fvimg::dib_stride(page.info.dwWidth, 8);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[columns ? i : os * i], c.given[i]) << c.part << " " << i;
      EXPECT_EQ(page.pixels()[columns ? i : is * i], c.kept[i]) << c.part << " " << i;
    }
    GlobalFree(GlobalHandle(out.pOrgImg));
  }
}

TEST_F(Divide, PartZeroIsAnOwnCopyAndBadPartsOrDepthsGive23) {
  Block page(6, 4, 8);
  page.pixels()[0] = 77;
  QDL_IMG_INF out{};
  ASSERT_EQ(fvimg::ImgProDivideImageCore(&page.info, &out, 0), 0);
  ASSERT_NE(out.pOrgImg, page.info.pOrgImg);
  EXPECT_EQ(static_cast<const std::uint8_t*>(out.pOrgImg)[fvimg::pixel_offset(8)], 77);
  EXPECT_EQ(out.dwWidth, 6u);
  GlobalFree(GlobalHandle(out.pOrgImg));
  EXPECT_EQ(fvimg::ImgProDivideImageCore(&page.info, &out, 5), IMG_FLT_RC_DIVIDE);
  EXPECT_EQ(fvimg::ImgProDivideImageCore(&page.info, &out, -1), IMG_FLT_RC_DIVIDE);
  page.info.bitsPixel = 16;
  EXPECT_EQ(fvimg::ImgProDivideImageCore(&page.info, &out, 1), IMG_FLT_RC_DIVIDE);
  page.info.bitsPixel = 8;
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgProDivideImageCore(&page.info, &out, 1), IMG_FLT_RC_NO_MEMORY);
  EXPECT_EQ(page.info.dwWidth, 6u);
}

}  // namespace
