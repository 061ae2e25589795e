// Colour-index processing on generated pages with colour areas: conversion
// and extraction by class, the mask and the cut-out rectangles, the colour
// judgement, and the step as a multi-output call runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/color_index.h"
#include "imaging/geometry/tests/geometry_test_support.h"
#include "imaging/testing/page_generator.h"
#include "pal/globalmem/globalmem.h"
#include "pal/modules/modules.h"

namespace fvgeo_test {
namespace {

using fvtest_img::Rgb;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{230, 20, 20};
constexpr Rgb kBlue{20, 20, 230};

// Class 0 red (wrapping hue), class 1 blue.
constexpr CIM_SRC_COLOR kRedClass{330, 128, 100, 30, 255, 255};
constexpr CIM_SRC_COLOR kBlueClass{200, 128, 100, 260, 255, 255};

// A white page at 254 dpi, so that a tenth of a millimetre is one pixel.
fvtest_img::GeneratedPage page_with(std::vector<fvtest_img::PageSpec::Patch> patches, std::uint32_t w = 400,
                                    std::uint32_t h = 300) {
  fvtest_img::PageSpec spec;
  spec.width = w;
  spec.height = h;
  spec.dpi = 254;
  spec.paper = RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  spec.paperColor = kWhite;
  spec.text = false;
  spec.patches = std::move(patches);
  return fvtest_img::generate_page(spec);
}

Rgb pixel(fvtest_img::GeneratedPage& page, std::uint32_t x, std::uint32_t y) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(page.pixels()) + page.stride() * y + 3 * x;
  return Rgb{p[2], p[1], p[0]};
}

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

CIM_INFO record(std::uint8_t kind) {
  CIM_INFO cim{};
  cim.mngKind = kind;
  cim.srcColor[0] = kRedClass;
  cim.srcColor[1] = kBlueClass;
  cim.dstColor[0] = CIM_DST_COLOR{120, 255, 255};  // green
  cim.dstColor[1] = CIM_DST_COLOR{0, 0, 255};      // white
  cim.dstClrIndexInfoNum = 1;
  cim.dstClrIndexInfo[0].srcClrIndexNum = 1;
  cim.dstClrIndexInfo[0].srcClrIndexNo[0] = 0;
  cim.dstClrIndexInfo[0].dstClrIndexNo = 0;
  return cim;
}

void free_rects(CIM_INFO& cim) {
  if (!cim.pOutRect) return;
  HGLOBAL h = GlobalHandle(cim.pOutRect);
  ASSERT_NE(h, nullptr);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
  cim.pOutRect = nullptr;
}

void expect_rect(const IMG_FLT_RECT& got, const IMG_FLT_RECT& want) {
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
      << got.left << "," << got.top << "," << got.right << "," << got.bottom;
}

using ColorIndex = GeometryTest;

TEST(ColorModel, HueSaturationValueAndWrappingClasses) {
  struct Case {
    int r, g, b, h, s, v;
  } cases[] = {
      {255, 0, 0, 0, 255, 255},   {255, 255, 255, 0, 0, 255}, {0, 0, 0, 0, 0, 0},
      {0, 255, 0, 120, 255, 255}, {0, 0, 255, 240, 255, 255}, {255, 0, 43, 350, 255, 255},
      {255, 43, 0, 10, 255, 255}, {0, 255, 255, 180, 255, 255},
  };
  for (const Case& c : cases) {
    const fvimg::PixelHsv hsv = fvimg::pixel_hsv(c.r, c.g, c.b);
    EXPECT_EQ(hsv.hue, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(hsv.saturation, c.s);
    EXPECT_EQ(hsv.value, c.v);
  }
  const CIM_SRC_COLOR wrap{330, 0, 0, 30, 255, 255};
  EXPECT_TRUE(fvimg::class_contains(wrap, 255, 0, 43));   // hue 350
  EXPECT_TRUE(fvimg::class_contains(wrap, 255, 43, 0));   // hue 10
  EXPECT_FALSE(fvimg::class_contains(wrap, 0, 255, 255)); // hue 180
  const CIM_SRC_COLOR bright{0, 0, 200, 359, 255, 255};
  EXPECT_TRUE(fvimg::class_contains(bright, 200, 200, 200));  // bounds inclusive
  EXPECT_FALSE(fvimg::class_contains(bright, 199, 199, 199));
}

TEST_F(ColorIndex, ConversionAndExtractionRecolourByClassAndSpareTheExceptionArea) {
  const RECT red{40, 40, 140, 120}, blue{220, 60, 320, 200};
  {
    auto page = page_with({{red, kRed}, {blue, kBlue}});
    QDL_IMG_INF info = page.info();
    CIM_INFO cim = record(1);
    QDL_IMG_FILTER_PARAM p{};
    ASSERT_EQ(fvimg::ImgFltColorImageManage(&info, &p, &cim), 0);
    EXPECT_TRUE(same(pixel(page, 50, 50), Rgb{0, 255, 0}));  // red became green
    EXPECT_TRUE(same(pixel(page, 139, 119), Rgb{0, 255, 0}));
    EXPECT_TRUE(same(pixel(page, 250, 100), kBlue));
    EXPECT_TRUE(same(pixel(page, 10, 10), kWhite));
    EXPECT_EQ(cim.outRectNum, 0);
  }
  {
    // Extraction keeps the red, whitens everything else except the exception
    // area over the blue patch (right and bottom reach past the page).
    auto page = page_with({{red, kRed}, {blue, kBlue}});
    QDL_IMG_INF info = page.info();
    CIM_INFO cim = record(2);
    cim.dstClrIndexInfo[0].dstClrIndexNo = 1;
    cim.dstColor[1] = CIM_DST_COLOR{0, 0, 0};  // black, so white paper changes too
    cim.exceptRect = IMG_FLT_RECT{200, 50, 5000, 5000};
    QDL_IMG_FILTER_PARAM p{};
    ASSERT_EQ(fvimg::ImgFltColorImageManage(&info, &p, &cim), 0);
    EXPECT_TRUE(same(pixel(page, 50, 50), kRed));
    EXPECT_TRUE(same(pixel(page, 10, 10), Rgb{0, 0, 0}));
    EXPECT_TRUE(same(pixel(page, 199, 250), Rgb{0, 0, 0}));
    EXPECT_TRUE(same(pixel(page, 250, 100), kBlue));
    EXPECT_TRUE(same(pixel(page, 399, 299), kWhite));
  }
}

TEST_F(ColorIndex, CutOutReportsAtMostEightAreasAndMaskPaintsThem) {
  std::vector<fvtest_img::PageSpec::Patch> patches;
  for (int i = 0; i < 9; ++i) {
    const LONG x = 20 + (i % 3) * 120, y = 20 + (i / 3) * 90;
    patches.push_back({RECT{x, y, x + 50, y + 40}, kRed});
  }
  for (std::uint8_t kind : {std::uint8_t{8}, std::uint8_t{4}}) {
    auto page = page_with(patches);
    QDL_IMG_INF info = page.info();
    CIM_INFO cim = record(kind);
    cim.areaRecInfo.minWidth = 10;
    cim.areaRecInfo.minHeight = 10;
    QDL_IMG_FILTER_PARAM p{};
    ASSERT_EQ(fvimg::ImgFltColorImageManage(&info, &p, &cim), 0);
    ASSERT_EQ(cim.outRectNum, 8);
    ASSERT_NE(cim.pOutRect, nullptr);
    for (int k = 0; k < cim.outRectNum; ++k) {
      const IMG_FLT_RECT r = cim.pOutRect[k];
      const bool matches = std::any_of(patches.begin(), patches.end(), [&](const auto& patch) {
        return patch.rect.left == r.left && patch.rect.top == r.top && patch.rect.right == r.right &&
               patch.rect.bottom == r.bottom;
      });
      EXPECT_TRUE(matches) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    // Only the mask paints; cut-out leaves the page as it was.
    const Rgb expected = kind == 4 ? Rgb{0, 255, 0} : kRed;
    EXPECT_TRUE(same(pixel(page, 25, 25), expected));
    EXPECT_TRUE(same(pixel(page, 10, 10), kWhite));
    free_rects(cim);
  }
}

TEST_F(ColorIndex, OffsetsShrinkToTheMinimumCentredAndGrowClippedToThePage) {
  // 50 wide, shrunk by 20 each side but never below 40: 40 wide, centred.
  auto page = page_with({{RECT{100, 100, 150, 160}, kRed}, {RECT{0, 10, 30, 40}, kBlue}});
  QDL_IMG_INF info = page.info();
  CIM_INFO cim = record(8);
  cim.areaRecInfo.minWidth = 40;
  cim.areaRecInfo.minHeight = 10;
  cim.areaRecInfo.offsetHor = -20;
  QDL_IMG_FILTER_PARAM p{};
  ASSERT_EQ(fvimg::ImgFltColorImageManage(&info, &p, &cim), 0);
  ASSERT_EQ(cim.outRectNum, 1);
  expect_rect(cim.pOutRect[0], {105, 100, 145, 160});
  free_rects(cim);

  // The blue area at the page's left edge grows by 15 and stays on the page.
  CIM_INFO grow = record(8);
  grow.dstClrIndexInfo[0].srcClrIndexNo[0] = 1;
  grow.areaRecInfo.offsetHor = 15;
  grow.areaRecInfo.offsetVer = 15;
  ASSERT_EQ(fvimg::ImgFltColorImageManage(&info, &p, &grow), 0);
  ASSERT_EQ(grow.outRectNum, 1);
  expect_rect(grow.pOutRect[0], {0, 0, 45, 55});
  free_rects(grow);
}

TEST_F(ColorIndex, PrecisionDropsSpecksAndJoinsNearbyAreas) {
  // Two areas 4 pixels apart and a 3-pixel speck; precision 5 pixels.
  auto page = page_with({{RECT{20, 20, 70, 60}, kRed}, {RECT{74, 20, 124, 60}, kRed}, {RECT{200, 200, 203, 203}, kRed}});
  QDL_IMG_INF info = page.info();
  CIM_INFO cim = record(8);
  cim.areaRecInfo.precision = 5;
  QDL_IMG_FILTER_PARAM p{};
  ASSERT_EQ(fvimg::ImgFltColorImageManage(&info, &p, &cim), 0);
  ASSERT_EQ(cim.outRectNum, 1);
  expect_rect(cim.pOutRect[0], {20, 20, 124, 60});
  free_rects(cim);
}

TEST(ColorIndexRect, HalfTurnMirrorsTheRectangleInThePage) {
  IMG_FLT_RECT r{10, 20, 30, 25};
  fvimg::ImgFltRotateColorRect(&r, 18000, 100, 50);
  expect_rect(r, {70, 25, 90, 30});
}

TEST_F(ColorIndex, JudgementPicksTheDominantClassOrNone) {
  // Red 100 x 60 = 6000 pixels, blue 50 x 40 = 2000.
  auto page = page_with({{RECT{20, 20, 120, 80}, kRed}, {RECT{200, 200, 250, 240}, kBlue}});
  QDL_IMG_INF info = page.info();
  const CIM_SRC_COLOR classes[2] = {kBlueClass, kRedClass};
  const std::uint8_t list[2] = {0, 1};
  struct Case {
    IMG_FLT_RECT rect;
    std::int32_t minCount, minLead;
    int winner;
    std::int32_t count, lead;
  } cases[] = {
      {{0, 0, 0, 0}, 0, 0, 1, 6000, 4000},           // whole page
      {{0, 0, 0, 0}, 6001, 0, -1, 0, 0},             // too few
      {{0, 0, 0, 0}, 0, 4001, -1, 0, 0},             // lead too small
      {{190, 190, 0, 0}, 100, 100, 0, 2000, 2000},   // only the blue area
      {{190, 190, 9000, 9000}, 0, 0, 0, 2000, 2000}, // reaches past the page: clipped
      {{-50, -50, 60, 50}, 0, 0, 1, 1200, 1200},     // starts before it: clipped
  };
  for (const Case& c : cases) {
    std::int32_t count = c.minCount, lead = c.minLead;
    const int got = fvimg::ImgFltJudgeColor(&info, classes, list, 2, &c.rect, &count, &lead);
    EXPECT_EQ(got, c.winner) << c.rect.left << "," << c.rect.top;
    if (c.winner >= 0) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(lead, c.lead);
    }
  }
  // Two classes with equal counts: the lead is 0.
  auto tie = page_with({{RECT{20, 20, 70, 60}, kRed}, {RECT{200, 200, 250, 240}, kBlue}});
  QDL_IMG_INF tie_info = tie.info();
  const IMG_FLT_RECT all{0, 0, 0, 0};
  std::int32_t count = 0, lead = 1;
  EXPECT_EQ(fvimg::ImgFltJudgeColor(&tie_info, classes, list, 2, &all, &count, &lead), -1);
  count = 0;
  lead = 0;
  EXPECT_EQ(fvimg::ImgFltJudgeColor(&tie_info, classes, list, 2, &all, &count, &lead), 0);
  EXPECT_EQ(lead, 0);
}

TEST_F(ColorIndex, PagesThatAreNot24BitAreRefused) {
  for (unsigned depth : {8u, 1u}) {
    Block block(64, 32, depth, 254);
    CIM_INFO cim = record(8);
    QDL_IMG_FILTER_PARAM p{};
    EXPECT_EQ(fvimg::ImgFltColorImageManage(&block.info, &p, &cim), IMG_FLT_RC_NOT_SUPPORTED);
    EXPECT_EQ(cim.pOutRect, nullptr);
    const IMG_FLT_RECT all{};
    std::int32_t count = 0, lead = 0;
    EXPECT_EQ(fvimg::ImgFltJudgeColor(&block.info, cim.srcColor, cim.jdgClrIndexNo, 2, &all, &count, &lead), -1);
  }
  Block block(64, 32, 24, 254);
  CIM_INFO none = record(0);
  QDL_IMG_FILTER_PARAM p{};
  EXPECT_EQ(fvimg::ImgFltColorImageManage(&block.info, &p, &none), 0);
  // A target colour beyond the three of the record is a bad record.
  CIM_INFO bad = record(1);
  bad.dstClrIndexInfo[0].dstClrIndexNo = 3;
  EXPECT_EQ(fvimg::ImgFltColorImageManage(&block.info, &p, &bad), IMG_FLT_RC_RECORD);
}

TEST_F(ColorIndex, OutOfMemoryGivesTenAndLeavesNoBlock) {
  // Two entries, both searching: each allocation in turn fails until the
  // whole call succeeds.
  int failures = 0;
  for (long ok = 0;; ++ok) {
    ASSERT_LT(ok, 50);
    auto page = page_with({{RECT{20, 20, 120, 80}, kRed}, {RECT{200, 200, 250, 240}, kBlue}});
    QDL_IMG_INF info = page.info();
    CIM_INFO cim = record(4);
    cim.dstClrIndexInfoNum = 2;
    cim.dstClrIndexInfo[1].srcClrIndexNum = 1;
    cim.dstClrIndexInfo[1].srcClrIndexNo[0] = 1;
    cim.areaRecInfo.precision = 5;
    QDL_IMG_FILTER_PARAM p{};
    pal::global_fail_allocations_after(ok);
    const int rc = fvimg::ImgFltColorImageManage(&info, &p, &cim);
    pal::global_fail_allocations_after(-1);
    if (rc == 0) {
      EXPECT_EQ(cim.outRectNum, 1);  // the last entry's area
      free_rects(cim);
      break;
    }
    ASSERT_EQ(rc, IMG_FLT_RC_NO_MEMORY) << "after " << ok << " allocations";
    EXPECT_EQ(cim.outRectNum, 0);
    EXPECT_EQ(cim.pOutRect, nullptr);
    ++failures;
  }
  EXPECT_GE(failures, 4);  // two masks, the list of rectangles, the blocks
}

// The step and the judgement as a host reaches them: one input, two outputs
// through the multi-output export.
class ColorIndexExport : public FilterLibraryTest {
 protected:
  void SetUp() override {
    FilterLibraryTest::SetUp();
    multi_ = bind<decltype(&QDL_ImgFlt_Execute_Multi)>("QDL_ImgFlt_Execute_Multi");
    ASSERT_NE(multi_, nullptr);
  }
  decltype(&QDL_ImgFlt_Execute_Multi) multi_ = nullptr;
};

TEST_F(ColorIndexExport, MultiOutputJudgesConvertsAndCutsOut) {
  auto page = page_with({{RECT{20, 20, 120, 80}, kRed}, {RECT{200, 200, 250, 240}, kBlue}});
  const std::vector<std::byte> before = page.block;
  QDL_IMG_INF input = page.info();

  // Output 0: judge between blue and red, then convert the winner to green.
  CIM_INFO judged = record(17);
  judged.dstClrIndexInfoNum = 2;
  judged.jdgClrIndexNo[0] = 1;  // blue
  judged.jdgClrIndexNo[1] = 0;  // red
  judged.dstClrIndexInfo[0].srcClrIndexNum = 1;
  judged.dstClrIndexInfo[0].srcClrIndexNo[0] = 1;
  judged.dstClrIndexInfo[1].srcClrIndexNum = 1;
  judged.dstClrIndexInfo[1].srcClrIndexNo[0] = 0;
  judged.jdgValidPixel = 100;
  judged.jdgDiffPixel1st2nd = 100;
  const CIM_INFO judged_before = judged;
  // Output 1: the blue area cut out, on a page the pipeline then turns by a
  // quarter; the rectangle is given on the turned page.
  CIM_INFO cut = record(8);
  cut.dstClrIndexInfo[0].srcClrIndexNo[0] = 1;

  QDL_IMG_FILTER_PARAM p0{}, p1{}, p2{};
  p0.verNo = p1.verNo = p2.verNo = 11;
  p1.rotAngle = 9000;
  for (QDL_IMG_FILTER_PARAM* p : {&p0, &p1, &p2}) p->binaryMode = IMG_FLT_BINARY_OFF;
  ASSERT_EQ(input.bitsPixel, 24);
  QDL_IMG_FILTER_PARAM* params[3] = {&p0, &p1, &p2};
  CIM_INFO* cims[2] = {&judged, &cut};
  QDL_IMG_INF outputs[2]{};
  ASSERT_EQ(multi_(&input, params, cims, outputs, 2), 0);

  EXPECT_EQ(judged.outJudgedClNo, 0);  // red
  CIM_INFO restored = judged;
  restored.outJudgedClNo = judged_before.outJudgedClNo;
  EXPECT_EQ(std::memcmp(&restored, &judged_before, sizeof restored), 0);
  EXPECT_EQ(cut.outRectNum, 1);
  ASSERT_NE(cut.pOutRect, nullptr);
  const IMG_FLT_RECT turned = cut.pOutRect[0];
  EXPECT_EQ(turned.right - turned.left, 40);
  EXPECT_EQ(turned.bottom - turned.top, 50);
  ASSERT_GE(turned.top, 0);
  ASSERT_GE(turned.left, 0);
  ASSERT_LE(turned.right, 300);
  ASSERT_LE(turned.bottom, 400);
  ASSERT_EQ(outputs[1].bitsPixel, 24);
  ASSERT_EQ(outputs[0].bitsPixel, 24);
  ASSERT_EQ(outputs[1].dwWidth, 300u);
  ASSERT_EQ(outputs[1].dwHeight, 400u);
  {
    auto* out1 = static_cast<std::uint8_t*>(GlobalLock(outputs[1].hOutBuff)) + fvimg::pixel_offset(24);
    const std::uint64_t s1 = fvimg::dib_stride(300, 24);
    auto blue_at = [&](std::int32_t x, std::int32_t y) {
      const std::uint8_t* q = out1 + s1 * y + 3 * x;
      return q[0] == kBlue.b && q[1] == kBlue.g && q[2] == kBlue.r;
    };
    EXPECT_TRUE(blue_at(turned.left, turned.top));
    EXPECT_TRUE(blue_at(turned.right - 1, turned.bottom - 1));
    EXPECT_FALSE(blue_at(turned.left - 1, turned.top));
    EXPECT_FALSE(blue_at(turned.right, turned.bottom - 1));
    EXPECT_FALSE(blue_at(turned.left, turned.bottom));
    GlobalUnlock(outputs[1].hOutBuff);
  }
  free_rects(cut);

  ASSERT_EQ(outputs[0].outBuffKind, IMG_FLT_MEMAREA_NEW);
  auto* out0 = static_cast<std::uint8_t*>(GlobalLock(outputs[0].hOutBuff));
  const std::uint64_t stride = page.stride();
  const std::uint8_t* px = out0 + fvimg::pixel_offset(24) + stride * 50 + 3 * 50;
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[2], 0);
  px = out0 + fvimg::pixel_offset(24) + stride * 210 + 3 * 210;
  EXPECT_EQ(px[0], kBlue.b);  // the losing class is left alone
  GlobalUnlock(outputs[0].hOutBuff);
  for (QDL_IMG_INF& out : outputs) GlobalFree(out.hOutBuff);
  EXPECT_TRUE(page.block == before);  // the caller's page is not touched
}

}  // namespace
}  // namespace fvgeo_test
