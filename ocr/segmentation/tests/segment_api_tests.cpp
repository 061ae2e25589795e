// The segmentation entries and the reserve-box lists.
#include <gtest/gtest.h>

#include <vector>

#include "ocr/segmentation/engine.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "ocr/segmentation/tests/fixtures.h"
#include "pal/globalmem/globalmem.h"

namespace {

using varne_test::BitImage;
using varne_test::Page;

// A copy of a list entry that can be compared by value. It leaves out the link and the reversed
// mark, so tests that care about the mark read it from the list itself.
struct Box {
  int x0, y0, x1, y1, kind, flag;
  bool operator==(const Box&) const = default;
};

// Copies the live list from its head, so a comparison checks the order as well as the boxes. A
// null head gives an empty vector.
std::vector<Box> live() {
  std::vector<Box> out;
  for (RESERVE_BOX* b = GetBlockPtr(); b; b = b->next) out.push_back(Box{b->x0, b->y0, b->x1, b->y1, b->kind, b->flag});
  return out;
}

class Api : public varne_test::RuntimeStarted {};

// Uses plain TEST because the fixture would already have started the runtime.
TEST(ApiLifecycle, NothingBeforeTheStartAndAgainAfterTheEnd) {
  EXPECT_EQ(GetBlockPtr(), nullptr);
  EXPECT_EQ(VARNE_AddToTail(0, 0, 1, 1, 1, 1), 0);  // no list: nothing added
  MRX_RECT r{0, 0, 2, 2};
  EXPECT_EQ(VARNE_RemoveBoxAt(&r), VARNE_NOT_FOUND);
  EXPECT_EQ(VARNE_Initiate(), VARNE_OK);
  EXPECT_EQ(VARNE_Initiate(), VARNE_OK);
  EXPECT_NE(varne::engine(), nullptr);
  VARNE_AddToTail(0, 0, 1, 1, 1, 1);
  EXPECT_NE(GetBlockPtr(), nullptr);
  // One end is enough after two starts: the starts are not counted.
  VARNE_Terminate();
  EXPECT_EQ(GetBlockPtr(), nullptr);
  EXPECT_EQ(varne::engine(), nullptr);
  EXPECT_EQ(varne::live_boxes(), nullptr);
}

// A new box goes before the first box it encloses, otherwise to the end. The third box, 5 to 25,
// holds 10 to 20 and so lands ahead of it, while 30 to 40 keeps its place behind. AddToHead makes
// no such check.
TEST_F(Api, AddToTailPutsAnEnclosingBoxFirst) {
  VARNE_AddToTail(10, 10, 20, 20, 1, 1);
  VARNE_AddToTail(30, 30, 40, 40, -2, 0);
  VARNE_AddToTail(5, 5, 25, 25, 1, 0);  // holds the first
  VARNE_AddToHead(0, 0, 1, 1, 1, 1);
  const std::vector<Box> expected = {
      {0, 0, 1, 1, 1, 1}, {5, 5, 25, 25, 1, 0}, {10, 10, 20, 20, 1, 1}, {30, 30, 40, 40, -2, 0}};
  EXPECT_EQ(live(), expected);
  EXPECT_EQ(GetBlockPtr()->reversed, 0);
}

TEST_F(Api, RemoveBoxAtMatchesTheInclusiveCorners) {
  VARNE_AddToTail(10, 20, 15, 24, 1, 1);
  VARNE_AddToTail(10, 20, 14, 24, 1, 1);
  VARNE_AddToTail(10, 20, 14, 24, 1, 0);  // encloses its equal: goes first
  // The rectangle is an origin and a size, while boxes hold inclusive corners: 10 + 5 - 1 = 14 and
  // 20 + 5 - 1 = 24. The box ending at 15 therefore does not match. Of the two equal boxes only
  // the first in the list is removed, the one with flag 0.
  MRX_RECT r{10, 20, 5, 5};
  EXPECT_EQ(VARNE_RemoveBoxAt(&r), VARNE_OK);
  const std::vector<Box> expected = {{10, 20, 15, 24, 1, 1}, {10, 20, 14, 24, 1, 1}};
  EXPECT_EQ(live(), expected);
  MRX_RECT none{0, 0, 5, 5};
  EXPECT_EQ(VARNE_RemoveBoxAt(&none), VARNE_NOT_FOUND);
  EXPECT_EQ(VARNE_RemoveBoxAt(nullptr), VARNE_NOT_FOUND);
  VARNE_RemoveAll();
  EXPECT_EQ(VARNE_RemoveBoxAt(&r), VARNE_NOT_FOUND);
}

TEST_F(Api, ReserveBoxesAppearOnlyAfterTheFirstSave) {
  VARNE_AddToTail(1, 2, 3, 4, 1, 1);
  EXPECT_EQ(VARNE_GetReserveBox(), nullptr);
  EXPECT_EQ(VARNE_SetReserveBox(), VARNE_OK);
  // The same pointer is expected: the save opens access to the live list and the caller gets no
  // copy. The boxes must not be used after the list is cleared.
  EXPECT_EQ(VARNE_GetReserveBox(), GetBlockPtr());
  VARNE_AddToTail(5, 6, 7, 8, 1, 1);  // added after the save: still in the live list returned
  int count = 0;
  for (auto* b = static_cast<RESERVE_BOX*>(VARNE_GetReserveBox()); b; b = b->next) ++count;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(VARNE_RemoveAll(), VARNE_OK);
  EXPECT_EQ(VARNE_GetReserveBox(), nullptr);  // live list empty
}

// Types 0 and 3 give kind 1 with flag 1, types 2 and 4 give kind -2 with flag 0, and type -1 adds
// no box. The size becomes an inclusive corner, as in 20 + 5 - 1 = 24.
TEST_F(Api, SetRegionTypesBecomeKinds) {
  MRX_RECT rects[] = {{0, 0, 10, 10}, {20, 20, 5, 5}, {40, 40, 8, 8}, {60, 60, 4, 4}, {70, 70, 2, 2}};
  _MRX_REGN regions[5] = {};
  const short types[] = {0, 2, -1, 4, 3};
  for (int i = 0; i < 5; ++i) {
    regions[i].rect = &rects[i];
    regions[i].type = types[i];
    regions[i].next = i < 4 ? &regions[i + 1] : nullptr;
  }
  _MRX_REGN* list = regions;
  EXPECT_EQ(VARNE_SetRegion(nullptr, &list), VARNE_OK);
  const std::vector<Box> expected = {
      {0, 0, 9, 9, 1, 1}, {20, 20, 24, 24, -2, 0}, {60, 60, 63, 63, -2, 0}, {70, 70, 71, 71, 1, 1}};
  EXPECT_EQ(live(), expected);
  EXPECT_EQ(VARNE_SetRegion(nullptr, nullptr), VARNE_FAILED);
}

TEST_F(Api, SetImageInfoAnswersOneForSuccess) {
  Page page(30, 20, 24);
  EXPECT_EQ(VARNE_SetImageInfo(page.dib(), nullptr, 200, 150), 1);
  EXPECT_EQ(varne::engine()->page().width, 30);
  EXPECT_EQ(varne::engine()->page().xres, 200);  // the arguments, not the header
  // 30 pixels of 3 bytes take 90 bytes, and DIB rows are padded to a multiple of 4, which gives
  // 92.
  EXPECT_EQ(varne::engine()->page().stride, 92);
  EXPECT_EQ(varne::engine()->ratio(), 1.5f);
  // A null page still answers 1, but it clears the stored page, as the width of 0 shows.
  EXPECT_EQ(VARNE_SetImageInfo(nullptr, nullptr, 200, 150), 1);
  EXPECT_EQ(varne::engine()->page().width, 0);
  VARNE_Terminate();
  EXPECT_EQ(VARNE_SetImageInfo(page.dib(), nullptr, 1, 1), 1);  // starts the runtime itself
}

TEST_F(Api, JudgeReverseCountsTheInclusiveBox) {
  BitImage image(16, 16, 2);
  // A 10 x 10 box at (3, 2): 56 black pixels judge it white-on-black, 55 do not.
  int placed = 0;
  for (int y = 2; y <= 11 && placed < 56; ++y) {
    for (int x = 3; x <= 12 && placed < 56; ++x, ++placed) image.set(x, y, true);
  }
  RESERVE_BOX box{3, 2, 12, 11, 1, 1, 0, nullptr};
  EXPECT_EQ(JudgeReverse(&image.image, &box), 1);
  // The fill runs row by row: rows 2 to 6 take 50 pixels and row 7 takes the other six, x 3 to 8,
  // so the last one is at (8, 7).
  image.set(8, 7, false);  // the 56th pixel
  EXPECT_EQ(JudgeReverse(&image.image, &box), 0);
  for (int x = 0; x < 16; ++x) image.set(x, 0, true);  // outside the box: no effect
  EXPECT_EQ(JudgeReverse(&image.image, &box), 0);
  box.flag = 0;
  // Puts the count back to 56, so that only the flag, and then the kind, can cause the answer 0.
  image.set(8, 7, true);
  EXPECT_EQ(JudgeReverse(&image.image, &box), 0);  // only flag 1 and kind 1 are judged
  box.flag = 1;
  box.kind = -2;
  EXPECT_EQ(JudgeReverse(&image.image, &box), 0);
  // Lies wholly outside the 16 x 16 image, so no pixel is left to count.
  RESERVE_BOX outside{40, 40, 50, 50, 1, 1, 0, nullptr};
  EXPECT_EQ(JudgeReverse(&image.image, &outside), 0);
}

TEST_F(Api, ReverseRectInvertsExactlyTheBox) {
  BitImage image(20, 3, 4);
  image.bytes[0] = 0x0F;
  RESERVE_BOX box{3, 0, 5, 2, 1, 1, 0, nullptr};
  VARNE_ReverseRect(&image.image, &box);
  // Columns 3 to 5 are the bits 0x10, 0x08 and 0x04, together 0x1C. With 4 bytes a row, bytes[4]
  // below is the same place in row 1.
  EXPECT_EQ(image.bytes[0], 0x0F ^ 0x1C);
  EXPECT_EQ(image.bytes[1], 0);
  EXPECT_EQ(image.bytes[4], 0x1C);
  VARNE_ReverseRect(&image.image, &box);
  EXPECT_EQ(image.bytes[0], 0x0F);
  EXPECT_EQ(image.bytes[4], 0);
  // Across bytes, and clipped to the width: the padding stays 0.
  RESERVE_BOX wide{6, 1, 400, 1, 1, 1, 0, nullptr};
  // Columns 6 to 19 are inverted: the last two bits of byte 4, all of byte 5 and the first four
  // bits of byte 6.
  VARNE_ReverseRect(&image.image, &wide);
  EXPECT_EQ(image.bytes[4], 0x03);
  EXPECT_EQ(image.bytes[5], 0xFF);
  EXPECT_EQ(image.bytes[6], 0xF0);
  EXPECT_EQ(image.bytes[7], 0x00);
  // The top lies below the bottom, so the box is empty and row 2 stays as it was.
  RESERVE_BOX upside{0, 2, 5, 1, 1, 1, 0, nullptr};
  VARNE_ReverseRect(&image.image, &upside);
  EXPECT_EQ(image.bytes[8], 0);
}

TEST_F(Api, TextSegmentationFillsTheCallersRows) {
  Page page(120, 50, 24, varne_test::Colour{240, 240, 240});
  page.fill_rect(10, 10, 30, 20, varne_test::Colour{20, 20, 20});
  page.dib()->biXPelsPerMeter = 0;  // the argument stands in
  const int bpl = (120 + 15) / 16 * 2;
  // Both entries have the same signature and must give the same picture on this evenly lit page.
  for (auto entry : {VARNE_TextSegmentation, VARNE_LocalTextSegmentation}) {
    std::vector<char> out(50 * bpl, 0);
    ASSERT_EQ(entry(page.dib(), out.data(), bpl, nullptr, 150, 150), VARNE_OK);
    EXPECT_EQ(varne::engine()->page().xres, 150);
    // Only the horizontal value was cleared in the header, so the vertical one still comes from
    // there and the argument of 150 is ignored.
    EXPECT_EQ(varne::engine()->page().yres, 300);
    long black = 0;
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 120; ++x) {
        const bool set = (static_cast<unsigned char>(out[y * bpl + x / 8]) >> (7 - x % 8)) & 1;
        // fill_rect takes inclusive corners, so the dark area is 21 x 11 pixels.
        EXPECT_EQ(set, x >= 10 && x <= 30 && y >= 10 && y <= 20) << x << "," << y;
        black += set;
      }
    }
    EXPECT_EQ(black, 21 * 11);
    EXPECT_EQ(GetBlockPtr(), nullptr);  // the global lists are not touched
  }
}

TEST_F(Api, TextSegmentationRefusals) {
  Page page(40, 30, 8);
  // Filled with a pattern so that a write by any refused call shows up in the count at the end.
  std::vector<char> out(30 * 6, 0x11);
  EXPECT_EQ(VARNE_TextSegmentation(nullptr, out.data(), 6, nullptr, 300, 300), VARNE_FAILED);
  EXPECT_EQ(VARNE_TextSegmentation(page.dib(), nullptr, 6, nullptr, 300, 300), VARNE_FAILED);
  EXPECT_EQ(VARNE_TextSegmentation(page.dib(), out.data(), -6, nullptr, 300, 300), VARNE_FAILED);
  page.dib()->biWidth = -40;
  EXPECT_EQ(VARNE_TextSegmentation(page.dib(), out.data(), 6, nullptr, 300, 300), VARNE_FAILED);
  // Each spoiled header field is put back before the next case, so that every refusal has a single
  // cause.
  page.dib()->biWidth = 40;
  page.dib()->biCompression = 1;
  EXPECT_EQ(VARNE_LocalTextSegmentation(page.dib(), out.data(), 6, nullptr, 300, 300), VARNE_FAILED);
  page.dib()->biCompression = 0;
  // Working memory that cannot be had: 1, and the rows untouched.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(VARNE_TextSegmentation(page.dib(), out.data(), 6, nullptr, 300, 300), VARNE_NO_MEMORY);
  pal::global_fail_allocations_after(-1);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0x11), static_cast<long>(out.size()));
}

}  // namespace

namespace {

// Small and odd pages of every depth through every entry that reads pages:
// each answers a code and touches nothing outside its buffers.
TEST_F(Api, SmallPagesOfEveryDepth) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {1, 40}, {40, 1}, {17, 3}, {600, 2}};
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    for (const Size& s : sizes) {
      Page page(s.w, s.h, bits, varne_test::Colour{30, 60, 90});
      page.fill_rect(0, 0, s.w / 2, s.h / 2, varne_test::kWhite);
      const int bpl = (s.w + 15) / 16 * 2;
      // Four spare bytes follow the rows and the last of them holds a mark. For 17 x 3 a row takes
      // 4 bytes, so the rows end at byte 12 and the mark is byte 15.
      std::vector<char> out(static_cast<std::size_t>(bpl) * s.h + 4, 0);
      out[out.size() - 1] = 0x5A;
      EXPECT_EQ(VARNE_TextSegmentation(page.dib(), out.data(), bpl, nullptr, 300, 300), VARNE_OK);
      EXPECT_EQ(out.back(), 0x5A);
      const int colour = VARNE_ColorSegmentation(page.dib(), nullptr, 300, 300);
      // Pages this small may have nothing to segment, so either code is accepted; no other may
      // come back.
      EXPECT_TRUE(colour == VARNE_OK || colour == VARNE_FAILED);
      BitImage binary(s.w, s.h, bpl);
      BitImage mask(s.w, s.h, bpl);
      BITMAPINFOHEADER* result = nullptr;
      MRX_RECT rect{0, 0, static_cast<short>(s.w), static_cast<short>(s.h)};
      EXPECT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &result, &rect, page.dib(), nullptr, 300, 300,
                                         nullptr),
                VARNE_OK);
      // The recovered picture is handed over to the caller. Left unfreed, it would fail the block
      // count in the fixture's TearDown.
      MRX2MemFree(result);
    }
  }
  VARNE_RemoveAll();
}

}  // namespace
