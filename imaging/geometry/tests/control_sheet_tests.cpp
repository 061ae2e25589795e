// Control sheets on generated pages: every orientation, mirrored, inverted,
// turned over, and the codes that are no sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/geometry/control_sheet.h"
#include "imaging/geometry/tests/geometry_test_support.h"
#include "imaging/testing/page_generator.h"

namespace {

using fvtest_img::GeneratedPage;
using fvtest_img::PageSpec;

class ControlSheet : public fvgeo_test::GeometryTest {};

GeneratedPage sheet(int number, double angle, unsigned depth = 8, double wideMm = 5.0) {
  PageSpec spec = fvtest_img::sheet_spec(210, 297, 150, depth, angle);
  spec.text = false;
  spec.controlCode.number = number;
  spec.controlCode.wideMm = wideMm;
  return fvtest_img::generate_page(spec);
}

int recognise(GeneratedPage& page, std::uint32_t rotKind, int mirror = 0, int invert = 0) {
  QDL_IMG_INF info = page.info();
  return fvimg::ImgFltRecognizeControlSheet(&info, mirror, rotKind, invert);
}

TEST_F(ControlSheet, EveryOrientationReadsTheSameNumber) {
  struct Case {
    double angle;
    std::uint32_t rotKind;
  } cases[] = {{0, IMG_FLT_ANGLE_0}, {180, IMG_FLT_ANGLE_180}, {-90, IMG_FLT_ANGLE_90}, {90, IMG_FLT_ANGLE_270}};
  for (const Case& c : cases) {
    GeneratedPage page = sheet(37, c.angle);
    const std::vector<std::byte> before = page.block;
    EXPECT_EQ(recognise(page, c.rotKind), 0x0307) << c.angle;
    EXPECT_EQ(page.block, before);
    // Read the wrong way round it is no sheet.
    EXPECT_EQ(recognise(page, (c.rotKind + 2) % 4), 0) << c.angle;
  }
  for (unsigned depth : {1u, 4u, 24u}) {
    GeneratedPage page = sheet(90, 0, depth);
    EXPECT_EQ(recognise(page, IMG_FLT_ANGLE_0), 0x0900) << depth;
  }
}

TEST_F(ControlSheet, MirroredAndInvertedPages) {
  GeneratedPage page = sheet(58, 0);
  auto* px = reinterpret_cast<std::uint8_t*>(page.pixels());
  for (std::uint32_t y = 0; y < page.height; ++y) std::reverse(px + y * page.stride(), px + y * page.stride() + page.width);
  EXPECT_EQ(recognise(page, IMG_FLT_ANGLE_0, 0), 0x0204);  // read backwards: the digits of the mirrored bars
  EXPECT_EQ(recognise(page, IMG_FLT_ANGLE_0, 1), 0x0508);
  for (std::uint64_t i = 0; i < page.stride() * page.height; ++i) px[i] = static_cast<std::uint8_t>(255 - px[i]);
  EXPECT_EQ(recognise(page, IMG_FLT_ANGLE_0, 1, 0), 0);
  EXPECT_EQ(recognise(page, IMG_FLT_ANGLE_0, 1, 1), 0x0508);
}

TEST_F(ControlSheet, CodesThatAreNoSheet) {
  GeneratedPage zero = sheet(0, 0);
  EXPECT_EQ(recognise(zero, IMG_FLT_ANGLE_0), 0);  // 00 reads as no sheet
  GeneratedPage wide = sheet(37, 0, 8, 7.5);       // a bar wider than 7 mm
  EXPECT_EQ(recognise(wide, IMG_FLT_ANGLE_0), 0);
  GeneratedPage plain = sheet(-1, 0);
  EXPECT_EQ(recognise(plain, IMG_FLT_ANGLE_0), 0);
}

// A page too short for the band and one too narrow for the scan line are
// no sheet; nothing beyond their pixels is read (the sanitizer build checks).
TEST_F(ControlSheet, ShortAndNarrowPages) {
  for (auto [w, h] : {std::pair{1240u, 100u}, std::pair{300u, 1754u}, std::pair{1240u, 250u}}) {
    std::vector<std::byte> block(*fvimg::image_block_size(w, h, 1, true));
    fvgeo_test::Block b(w, h, 1, 150);
    std::memset(b.pixels(), 0xAA, b.stride() * h);
    EXPECT_EQ(fvimg::ImgFltRecognizeControlSheet(&b.info, 0, IMG_FLT_ANGLE_0, 0), 0);
    EXPECT_EQ(fvimg::ImgFltRecognizeControlSheet(&b.info, 0, IMG_FLT_ANGLE_180, 0), 0);
    EXPECT_EQ(fvimg::ImgFltRecognizeControlSheet(&b.info, 0, IMG_FLT_ANGLE_90, 0), 0);
    EXPECT_EQ(fvimg::ImgFltRecognizeControlSheet(&b.info, 0, IMG_FLT_ANGLE_270, 0), 0);
  }
}

// A turned-over 1-bit page is read bottom line first; the caller's bitmap
// is never flipped.
TEST_F(ControlSheet, TurnedOverPageIsReadInPlace) {
  GeneratedPage page = sheet(42, 0, 1);
  auto* px = reinterpret_cast<std::uint8_t*>(page.pixels());
  for (std::uint32_t y = 0; y < page.height / 2; ++y)
    std::swap_ranges(px + y * page.stride(), px + (y + 1) * page.stride(), px + (page.height - 1 - y) * page.stride());
  const std::vector<std::byte> stored = page.block;
  QDL_IMG_INF info = page.info();
  info.dataUpDown = IMG_FLT_UPDOWN_TURNOVER;
  EXPECT_EQ(fvimg::ImgFltRecognizeControlSheet(&info, 0, IMG_FLT_ANGLE_0, 0), 0x0402);
  EXPECT_EQ(page.block, stored);
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltRecognizeControlSheet(&info, 0, IMG_FLT_ANGLE_0, 0), 0x0402);  // needs no memory
  pal::global_fail_allocations_after(-1);
}

}  // namespace
