// The single-filter exports of the colour and tone filters as an outside
// caller binds them by name.
#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "imaging/filters/img_flt_api.h"
#include "pixel_test_support.h"
#include "test_support.h"

namespace {

using fvtest_img::TestPage;
using fvtest_px::fill_colour;
using fvtest_px::Rgb;

// Each test looks the exports up in the loaded library by name, so a wrong export name fails here
// even when the header declares it.
class PixelExports : public fvtest_img::LibraryTest {
 protected:
  template <class F>
  F bind(const char* name) {
    // The cast takes its type from the header's prototype and is not checked at run time. The
    // failure is only recorded, because ASSERT macros cannot be used in a function that returns a
    // value.
    auto f = reinterpret_cast<F>(GetProcAddress(api_.module, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
};

TEST_F(PixelExports, ColourExportsWorkAndRefuseBadRecords) {
  auto opt_gray = bind<decltype(&ImgFltRGBtoOptGray)>("ImgFltRGBtoOptGray");
  auto dropout = bind<decltype(&ImgFltMcdColor2Gray)>("ImgFltMcdColor2Gray");
  auto calib = bind<decltype(&ImgFltCalibColorLinear)>("ImgFltCalibColorLinear");
  auto adjust = bind<decltype(&QDL_ImgFlt_AdjustRGB)>("QDL_ImgFlt_AdjustRGB");
  auto black = bind<decltype(&ImgFltConvBlackLevel)>("ImgFltConvBlackLevel");
  auto hsv = bind<decltype(&RGB2HSVRange)>("RGB2HSVRange");
  auto paper = bind<decltype(&ImgFltGetPaperGrayLevel)>("ImgFltGetPaperGrayLevel");
  // Stops the test before a null pointer from bind() could be called.
  ASSERT_FALSE(HasFailure());

  TestPage page(40, 30, 24);
  page.info.orderRGB = IMG_FLT_COLOR_RGB;
  fill_colour(page, [](auto, auto) { return Rgb{200, 40, 40}; });
  EXPECT_EQ(opt_gray(&page.info, 1), 0);
  EXPECT_EQ(page.info.bitsPixel, 8);
  // 200 is the largest channel of (200, 40, 40); a weighted luminance would give about 88.
  EXPECT_EQ(fvtest_px::lines(page.info)[0], 200);
  EXPECT_EQ(opt_gray(&page.info, 1), IMG_FLT_RC_NOT_SUPPORTED);  // grey already

  TestPage colour(40, 30, 24);
  colour.info.orderRGB = IMG_FLT_COLOR_RGB;
  fill_colour(colour, [](auto, auto) { return Rgb{200, 40, 40}; });
  // Only the first entry is filled; the other five are zero.
  const ColorRangeEntry red[6] = {{1151, 298, 89, 255, 128, 255}};
  EXPECT_EQ(dropout(&colour.info, 0, red, 192), 0);
  EXPECT_EQ(fvtest_px::lines(colour.info)[0], 192);

  EXPECT_EQ(opt_gray(nullptr, 1), IMG_FLT_RC_RECORD);
  EXPECT_EQ(dropout(nullptr, 0, red, 0), IMG_FLT_RC_RECORD);
  QDL_IMG_INF lying = page.info;
  lying.bitsPixel = 24;  // the header says 8
  EXPECT_EQ(opt_gray(&lying, 2), IMG_FLT_RC_RECORD);
  // Unlike opt_gray, this export answers 0 for the lying record and for null, so 0 is no proof
  // that it changed a page.
  EXPECT_EQ(calib(&lying, 2), 0);
  EXPECT_EQ(calib(nullptr, 2), 0);

  std::vector<std::uint8_t> raw = {10, 20, 30};
  adjust(raw.data(), 1, 1, 0, 0, nullptr, nullptr);  // no matrix: nothing happens
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{10, 20, 30}));

  EXPECT_EQ(black(0, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_OFF, 0, 0, nullptr), 50);
  EXPECT_EQ(black(0, 8, IMG_FLT_THRESHOLD, IMG_FLT_GAMMA_CSTM, 0, 0, nullptr), 50);

  const std::int32_t grey[3] = {128, 128, 128};
  std::int32_t low[3] = {}, high[3] = {};
  hsv(grey, low, high, 1);
  // The value of this grey is 128, so the lower bound lies 5 below it.
  EXPECT_EQ(low[2], 123);
  EXPECT_EQ(high[1], 19);

  std::uint8_t level = 0;
  // Here 1 means a level was found and 0 that none was, the reverse of the return codes above.
  EXPECT_EQ(paper(nullptr, &level), 0);
  EXPECT_EQ(paper(&colour.info, &level), 0);

  // A page on white paper, in the caller's block and as a NEW block the
  // library handed out: the same level either way.
  TestPage sheet(120, 90, 24);
  fill_colour(sheet, [](auto, auto) { return Rgb{230, 230, 230}; });
  std::uint8_t in_block = 0;
  ASSERT_EQ(paper(&sheet.info, &in_block), 1);
  EXPECT_NEAR(in_block, 230, 1);
  HGLOBAL held = GlobalAlloc(GMEM_MOVEABLE, sheet.block.size());
  std::memcpy(GlobalLock(held), sheet.block.data(), sheet.block.size());
  GlobalUnlock(held);
  std::memset(sheet.pixels(), 0, sheet.stride() * 90);  // the stale caller's block
  QDL_IMG_INF handed = sheet.info;
  handed.outBuffKind = IMG_FLT_MEMAREA_NEW;
  handed.hOutBuff = held;
  // With no pointer to the caller's block, the level can only come from the handle.
  handed.pOrgImg = nullptr;
  std::uint8_t in_new = 0;
  EXPECT_EQ(paper(&handed, &in_new), 1);
  EXPECT_EQ(in_new, in_block);
  // The export only reads the block; the handle still belongs to the test.
  GlobalFree(held);
}

}  // namespace
