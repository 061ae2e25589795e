/*
 * Checks the functions that turn a page into a 1-bit mask, by threshold or by likeness to the
 * background, the grey copy of a colour page, and the border and hole removals that work from a
 * mask. The tests write known pixels into a Block, call one function and read single result bits
 * with mask_bit, where a set bit means dark enough or like the background. Some functions put the
 * new block into the record, others return a pointer to it. Either way the test must free it,
 * since the fixture counts the live blocks.
 */
#include "imaging/geometry/masks.h"

#include <cstring>

#include "geometry_test_support.h"
#include "imaging/filters/steps.h"
#include "imaging/testing/page_generator.h"

namespace fvgeo_test {
namespace {

class Masks : public GeometryTest {};

// The width must be that of the mask, not of the page it came from, because the line length is
// computed from it. The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
bool mask_bit(const std::byte* block, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(block) + fvimg::pixel_offset(1) + fvimg::dib_stride(width, 1) * y;
  return (p[x / 8] >> (7 - x % 8)) & 1;
}

// The record's NEW block, locked, freed by the guard.
struct NewBlock {
  HGLOBAL handle;
  std::byte* block;
  explicit NewBlock(const QDL_IMG_INF& info)
      : handle(info.hOutBuff), block(static_cast<std::byte*>(GlobalLock(info.hOutBuff))) {}
  // Frees the block at the end of the scope, also when an assertion leaves the test early. The
  // lock taken above is held until then, so block stays valid.
  ~NewBlock() { GlobalFree(handle); }
};

TEST_F(Masks, HalfSizeSamplesEverySecondPixelOfEverySecondLine) {
  // An odd size, so that halving has to drop the last column and line: 5 / 2 = 2.
  Block page(5, 5, 8, 300);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) page.pixels()[page.stride() * y + x] = static_cast<std::uint8_t>(y * 5 + x);
  QDL_IMG_FILTER_PARAM p{};
  // The threshold itself still counts as dark: of the sampled values 0, 2, 10 and 12, only 12
  // stays clear.
  p.threshold = 10;
  ASSERT_EQ(fvimg::ImgFltHalfBilevel8(&page.info, &p), 0);
  EXPECT_EQ(page.info.dwWidth, 2u);
  EXPECT_EQ(page.info.dwHeight, 2u);
  EXPECT_EQ(page.info.bitsPixel, 1);
  EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(page.info.imgDpiX, 150u);
  NewBlock out(page.info);
  // Pixels (0,0)=0, (2,0)=2, (0,2)=10, (2,2)=12.
  EXPECT_TRUE(mask_bit(out.block, 2, 0, 0));
  EXPECT_TRUE(mask_bit(out.block, 2, 1, 0));
  EXPECT_TRUE(mask_bit(out.block, 2, 0, 1));
  EXPECT_FALSE(mask_bit(out.block, 2, 1, 1));
  fvimg::DibHeader h = fvimg::read_header(out.block);
  EXPECT_EQ(h.biBitCount, 1);
  EXPECT_EQ(h.biClrUsed, 2u);
}

TEST_F(Masks, ThresholdsAtEveryDepth) {
  Block colour(6, 4, 24);
  std::uint8_t* px = colour.pixels();
  // A pixel is dark only if its largest channel is within the threshold of 50: {10, 10, 200} and
  // {51, 0, 0} fail on one channel, while {50, 50, 50} just passes.
  const std::uint8_t pixels[6][3] = {{10, 10, 10}, {10, 10, 200}, {50, 50, 50}, {51, 0, 0}, {0, 0, 0}, {255, 255, 255}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) std::memcpy(px + colour.stride() * y + 3 * x, pixels[x], 3);
  // The result comes back as a pointer and the record still describes the colour page, so the same
  // record serves the half-size call below.
  std::byte* full = fvimg::ImgFltThresholdMax24to1(&colour.info, 50);
  ASSERT_NE(full, nullptr);
  const bool expected[6] = {true, false, true, false, true, false};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(mask_bit(full, 6, x, 3), expected[x]) << x;
  GlobalFree(GlobalHandle(full));
  std::byte* half = fvimg::ImgFltHalfBilevel24(&colour.info, 50);
  ASSERT_NE(half, nullptr);
  EXPECT_TRUE(mask_bit(half, 3, 0, 1));
  EXPECT_TRUE(mask_bit(half, 3, 1, 1));   // pixel 2
  EXPECT_TRUE(mask_bit(half, 3, 2, 1));   // pixel 4
  GlobalFree(GlobalHandle(half));

  Block grey4(7, 2, 4);
  // Pixel x gets the value 2x, from 0 to 12; even pixels go into the high nibble, odd ones into
  // the low.
  for (int x = 0; x < 7; ++x) {
    std::uint8_t& b = grey4.pixels()[x / 2];
    b |= static_cast<std::uint8_t>((x * 2) << (x % 2 ? 0 : 4));
  }
  QDL_IMG_FILTER_PARAM p{};
  // Compared with the nibble as stored, not scaled to 0..255: 4 is still dark, 8 is not.
  p.threshold = 4;
  ASSERT_EQ(fvimg::ImgFltHalfBilevel4(&grey4.info, &p), 0);
  NewBlock out(grey4.info);
  EXPECT_EQ(grey4.info.dwWidth, 3u);
  // Output x reads the high nibble of byte x: pixels 0, 2, 4 = 0, 4, 8.
  EXPECT_TRUE(mask_bit(out.block, 3, 0, 0));
  EXPECT_TRUE(mask_bit(out.block, 3, 1, 0));
  EXPECT_FALSE(mask_bit(out.block, 3, 2, 0));
}

TEST_F(Masks, BackgroundLikeness) {
  // 300 dpi: a 59-pixel sample and the first 23 pixels of every line set.
  Block page(200, 120, 24, 300);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x) {
      std::uint8_t* p = page.pixels() + page.stride() * y + 3 * x;
      p[0] = p[1] = p[2] = 100;
      // The background is 100 in each channel and a difference of 20 still counts as like it: 120
      // passes, 121 does not. One deviating channel is enough to fail. The coordinates are even so
      // that the half-size mask samples these pixels: (100, 20) becomes (50, 10).
      if (x == 100 && y == 20) p[2] = 121;
      if (x == 102 && y == 20) p[2] = 120;
      if (x == 60 && y == 20) p[0] = 200;
    }
  ASSERT_EQ(fvimg::ImgFltHalfBackground24(&page.info), 0);
  NewBlock out(page.info);
  EXPECT_FALSE(mask_bit(out.block, 100, 50, 10));
  EXPECT_TRUE(mask_bit(out.block, 100, 51, 10));
  EXPECT_FALSE(mask_bit(out.block, 100, 30, 10));
  for (int x = 0; x < 23; ++x) EXPECT_TRUE(mask_bit(out.block, 100, x, 3));

  // A page smaller than its sample is sampled inside itself.
  Block tiny(4, 3, 8, 600);
  std::memset(tiny.pixels(), 90, tiny.stride() * 3);
  ASSERT_EQ(fvimg::ImgFltHalfBackground8(&tiny.info), 0);
  NewBlock t(tiny.info);
  EXPECT_TRUE(mask_bit(t.block, 2, 1, 0));
}

TEST_F(Masks, OutOfMemoryLeavesTheRecord) {
  Block page(50, 40, 8);
  const QDL_IMG_INF before = page.info;
  QDL_IMG_FILTER_PARAM p{};
  // Stays in force for the three calls that follow, each of which has to report the failure in its
  // own way: a result code, or null where a pointer is returned.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltHalfBilevel8(&page.info, &p), IMG_FLT_RC_NO_MEMORY);
  EXPECT_EQ(fvimg::ImgFltHalfBilevel24(&page.info, 1), nullptr);
  EXPECT_EQ(fvimg::ImgFltHalfBackground8(&page.info), IMG_FLT_RC_NO_MEMORY);
  pal::global_fail_allocations_after(-1);
  // The record still describes the caller's page after the failures, with no half-made output in
  // it.
  EXPECT_EQ(std::memcmp(&before, &page.info, sizeof before), 0);
}

TEST_F(Masks, GreyCopyOfAColourPage) {
  Block page(3, 2, 24);
  // The bytes are blue, green, red, so these are red, white and green. Their greys are weighted:
  // 0.299 * 255 gives 76 for red and 0.587 * 255 gives 150 for green.
  const std::uint8_t pixels[3][3] = {{0, 0, 255}, {255, 255, 255}, {0, 255, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) std::memcpy(page.pixels() + page.stride() * y + 3 * x, pixels[x], 3);
  std::byte* grey = fvimg::ImgFltCopy24to8(page.bytes.data());
  ASSERT_NE(grey, nullptr);
  const auto* g = reinterpret_cast<const std::uint8_t*>(grey) + fvimg::pixel_offset(8);
  EXPECT_EQ(g[0], 76);
  EXPECT_EQ(g[1], 255);
  EXPECT_EQ(g[2], 150);
  // A line of 3 grey pixels is padded to 4 bytes, so this is the last pixel of the second line.
  EXPECT_EQ(g[4 + 2], 150);
  const fvimg::DibHeader h = fvimg::read_header(grey);
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_EQ(h.biClrUsed, 256u);
  // The palette follows the 40-byte header with 4 bytes an entry; entry i is the grey i, with its
  // fourth byte 0.
  const auto* palette = reinterpret_cast<const std::uint8_t*>(grey) + 40;
  EXPECT_EQ(palette[4 * 77 + 0], 77);
  EXPECT_EQ(palette[4 * 77 + 3], 0);
  GlobalFree(GlobalHandle(grey));

  // Only a 24-bit page is converted; for another depth the result is null and there is nothing to
  // free.
  Block eight(3, 2, 8);
  EXPECT_EQ(fvimg::ImgFltCopy24to8(eight.bytes.data()), nullptr);
}

// Border and punch-hole removal of a 24-bit page handed in as a NEW block (as
// the plural entry hands out its outputs): the mask is made from that block,
// whether pOrgImg is null or an older, smaller block, and the result is the
// one the same page gives in the caller's block.
TEST_F(Masks, RemovalsMaskTheCurrentBlockOfANewPage) {
  const double mm = 150 / 25.4;
  fvtest_img::PageSpec spec;
  spec.width = 700;
  spec.height = 900;
  spec.depth = 24;
  spec.dpi = 150;
  // The paper ends 25 to 30 pixels inside the page and is tilted, which leaves backing at the
  // edges for the border removal; the hole gives the other removal its work.
  spec.paper = {25, 30, 675, 870};
  spec.angleDeg = 1.5;
  spec.holes = {{12 * mm, 50 * mm, 6 * mm, false}};
  using Entry = int (*)(QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*);
  QDL_IMG_FILTER_PARAM border{};
  border.verNo = 9;
  border.blackLevel = 128;
  border.autoBorder = 1;
  border.abrLimitLeft = border.abrLimitTop = border.abrLimitRight = border.abrLimitBottom = 30;
  QDL_IMG_FILTER_PARAM holes{};
  holes.verNo = 9;
  holes.holeRemoval = 1;
  holes.blackLevel = 100;
  const struct {
    const char* name;
    Entry entry;
    QDL_IMG_FILTER_PARAM param;
  } cases[] = {{"border", fvimg::ImgFltRemoveBorderAuto, border}, {"holes", fvimg::ImgFltRemovePunchHoles, holes}};
  for (const auto& c : cases) {
    fvtest_img::GeneratedPage expected = fvtest_img::generate_page(spec);
    const std::vector<std::byte> original = expected.block;
    QDL_IMG_INF info = expected.info();
    QDL_IMG_FILTER_PARAM p = c.param;
    ASSERT_EQ(c.entry(&info, &p), 0) << c.name;
    // Without a visible change here, the comparison below would also pass for a removal that does
    // nothing.
    ASSERT_NE(expected.block, original) << c.name;
    // Far smaller than the page, so a mask made from this block instead of the held one could not
    // give the expected result.
    Block older(16, 16, 24);
    for (void* orgImg : {static_cast<void*>(nullptr), static_cast<void*>(older.bytes.data())}) {
      SCOPED_TRACE(testing::Message() << c.name << (orgImg ? ", older block" : ", null pOrgImg"));
      HGLOBAL held = GlobalAlloc(GMEM_MOVEABLE, original.size());
      std::memcpy(GlobalLock(held), original.data(), original.size());
      GlobalUnlock(held);
      // Only the three fields that say where the image lies are replaced; size, depth and
      // resolution stay those of the first run.
      QDL_IMG_INF page = info;
      page.pOrgImg = orgImg;
      page.outBuffKind = IMG_FLT_MEMAREA_NEW;
      page.hOutBuff = held;
      // The entries take the parameters through a writable pointer, so each run starts from a
      // fresh copy.
      p = c.param;
      ASSERT_EQ(c.entry(&page, &p), 0);
      // The removal paints into the block it was given, so the handle stays the test's own and is
      // freed once, below.
      EXPECT_EQ(page.hOutBuff, held);
      const auto* now = static_cast<const std::byte*>(GlobalLock(held));
      EXPECT_EQ(std::memcmp(now, expected.block.data(), original.size()), 0);
      GlobalUnlock(held);
      GlobalFree(held);
    }
  }
}

}  // namespace
}  // namespace fvgeo_test
