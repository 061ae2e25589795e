/*
 * Checks the bitmap block layer: allocation with header and palette, handing a block over as
 * output, flipping, copying and filling rectangles, and validating image records. Expected pixels
 * come from a bit-by-bit reader that shares no code with the functions under test. The image
 * record decides which block is current, the caller's own or a new global one, and several tests
 * depend on that switch. Blocks are allocated locked, and handing one over unlocks it, after which
 * whoever holds the record has to free it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/filters/dib.h"
#include "test_support.h"

namespace {

using fvimg::dib_stride;
using fvtest_img::ImagingTest;
using fvtest_img::TestPage;

class Dib : public ImagingTest {};

// Bits [x * depth, (x + 1) * depth) of a line, most significant first.
std::uint32_t pixel(const std::byte* line, std::uint64_t x, unsigned depth) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < depth; ++i) {
    // For depth 4 and x 3 the bits are 12 to 15, which are the low nibble of byte 1. Reading bit
    // by bit works for any depth and start without special cases.
    const std::uint64_t bit = x * depth + i;
    value = value << 1 | ((std::to_integer<unsigned>(line[bit / 8]) >> (7 - bit % 8)) & 1u);
  }
  return value;
}

// At 1 bpp a set bit is black; at the other depths black is zero. The expected fill of areas
// outside an image depends on this.
std::uint32_t black(unsigned depth) { return depth == 1 ? 1u : 0u; }

TEST_F(Dib, AllocatesZeroFilledImagesWithTheirPalettes) {
  TestPage colour(5, 3, 24);
  TestPage bilevel(9, 2, 1);
  // A bilevel template with its own palette: black and white swapped.
  std::memset(bilevel.block.data() + 40, 0, 4);
  // Only blue, green and red are set; the fourth byte of the entry stays as it was and is expected
  // to be 0.
  std::memset(bilevel.block.data() + 44, 0xFF, 3);

  struct Case {
    const char* name;
    // A template's palette is copied only when its depth matches; otherwise, or without a
    // template, the new image gets the default palette of its own depth.
    const void* templ;
    std::uint16_t depth;
    std::uint32_t clr_used;
    std::vector<std::uint8_t> first_entries;  // blue, green, red, reserved of entries 0 and 1
  };
  const std::vector<Case> cases = {
      {"24 from 24", colour.block.data(), 24, 0, {}},
      {"8 from 24: grey palette", colour.block.data(), 8, 256, {0, 0, 0, 0, 1, 1, 1, 0}},
      {"4 without template", nullptr, 4, 16, {0, 0, 0, 0, 17, 17, 17, 0}},
      {"1 from 1: palette copied", bilevel.block.data(), 1, 2, {0, 0, 0, 0, 255, 255, 255, 0}},
      {"1 from 24: default palette", colour.block.data(), 1, 2, {255, 255, 255, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::byte* block = fvimg::ImgFltAllocDIB(c.templ, 13, 7, c.depth, true);
    ASSERT_NE(block, nullptr);
    // The function returns a locked pointer, so the handle is looked up from it, and the block is
    // unlocked before it is freed.
    HGLOBAL handle = GlobalHandle(block);
    // At 1 bpp a line of 13 pixels takes 4 bytes, so the block is 40 + 8 + 28 = 76 bytes.
    EXPECT_EQ(GlobalSize(handle), 40 + fvimg::palette_bytes(c.depth) + 7 * dib_stride(13, c.depth));
    const fvimg::DibHeader header = fvimg::read_header(block);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 13);
    EXPECT_EQ(header.biHeight, 7);
    EXPECT_EQ(header.biBitCount, c.depth);
    EXPECT_EQ(header.biClrUsed, c.clr_used);
    for (std::size_t i = 0; i < c.first_entries.size(); ++i) {
      EXPECT_EQ(std::to_integer<unsigned>(block[40 + i]), c.first_entries[i]) << "palette byte " << i;
    }
    const std::byte* lines = block + fvimg::pixel_offset(c.depth);
    // The check covers whole strides, so padding has to be zero as well.
    for (std::uint64_t i = 0; i < 7 * dib_stride(13, c.depth); ++i) ASSERT_EQ(lines[i], std::byte{0}) << i;
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
}

// Sides above 65535 and a depth of 16 are refused with null, the same answer as a failed
// allocation, so callers cannot tell the reasons apart.
TEST_F(Dib, AllocationRefusesWhatTheLibraryCannotHold) {
  EXPECT_EQ(fvimg::ImgFltAllocDIB(nullptr, 65536, 1, 8, true), nullptr);
  EXPECT_EQ(fvimg::ImgFltAllocDIB(nullptr, 1, 70000, 8, true), nullptr);
  EXPECT_EQ(fvimg::ImgFltAllocDIB(nullptr, 16, 16, 16, true), nullptr);
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltAllocDIB(nullptr, 16, 16, 8, true), nullptr);
  // Allocation works normally again from here; the next block depends on it.
  pal::global_fail_allocations_after(-1);
  // Without header the block holds the lines alone.
  std::byte* lines = fvimg::ImgFltAllocDIB(nullptr, 3, 2, 24, false);
  ASSERT_NE(lines, nullptr);
  HGLOBAL handle = GlobalHandle(lines);
  // Three pixels take 9 bytes, padded to 12, so two lines make 24.
  EXPECT_EQ(GlobalSize(handle), 2 * dib_stride(3, 24));
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// The size and depth in the record come from the block's header, not from the page before. A flags
// value of 0 means a lock count of 0, so the new owner can lock or free the handle.
TEST_F(Dib, SetOutputDibHandsTheBlockOverUnlocked) {
  TestPage page(10, 4, 8);
  std::byte* block = fvimg::ImgFltAllocDIB(page.block.data(), 3, 2, 1, true);
  fvimg::ImgFltSetOutputDIB(block, &page.info);
  EXPECT_EQ(page.info.dwWidth, 3u);
  EXPECT_EQ(page.info.dwHeight, 2u);
  EXPECT_EQ(page.info.bitsPixel, 1);
  EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(GlobalHandle(block), page.info.hOutBuff);
  EXPECT_EQ(GlobalFlags(page.info.hOutBuff), 0u);
  GlobalFree(page.info.hOutBuff);
}

TEST_F(Dib, FlipSwapsWholeLinesAndKeepsTheMiddleOne) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (std::uint32_t height : {1u, 2u, 3u, 6u}) {
      SCOPED_TRACE(testing::Message() << depth << " bpp, height " << height);
      TestPage page(7, height, depth);
      const std::vector<std::byte> before = page.pixel_bytes();
      ASSERT_EQ(fvimg::ImgFltFlipVertical(&page.info), 0);
      // Lines move as a unit with their padding. A height of 1 and the middle line of 3 must come
      // out unchanged.
      EXPECT_EQ(page.pixel_bytes(), fvtest_img::reversed_lines(before, page.stride()));
    }
  }
}

TEST_F(Dib, FlipWorksOnTheNewBlockAndReportsMissingMemory) {
  TestPage page(9, 3, 4);
  std::byte* block = fvimg::ImgFltAllocDIB(page.block.data(), 9, 3, 4, true);
  // The new block has the same size and depth as the page's own, so both have the same length and
  // the whole content can be copied.
  std::memcpy(block, page.block.data(), page.block.size());
  fvimg::ImgFltSetOutputDIB(block, &page.info);
  const std::vector<std::byte> before = page.pixel_bytes();
  ASSERT_EQ(fvimg::ImgFltFlipVertical(&page.info), 0);
  const void* flipped = GlobalLock(page.info.hOutBuff);
  EXPECT_EQ(fvtest_img::lines_of(flipped, page.info), fvtest_img::reversed_lines(before, page.stride()));
  EXPECT_EQ(page.pixel_bytes(), before) << "the caller's block is not the current image";
  GlobalUnlock(page.info.hOutBuff);

  // Flipping needs working memory. When it cannot be had, the new block must still show the result
  // of the first flip and not a half-swapped image.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltFlipVertical(&page.info), IMG_FLT_RC_NO_MEMORY);
  pal::global_fail_allocations_after(-1);
  EXPECT_EQ(fvtest_img::lines_of(GlobalLock(page.info.hOutBuff), page.info),
            fvtest_img::reversed_lines(before, page.stride()));
  GlobalUnlock(page.info.hOutBuff);
  GlobalFree(page.info.hOutBuff);
}

// Every pixel of the copy is the source pixel or black outside the image,
// padding included, for every depth and rectangles that reach out on all
// sides and start at odd bit offsets.
TEST_F(Dib, RectangleCopyMatchesThePixelRule) {
  const std::vector<RECT> rects = {
      {0, 0, 13, 5}, {3, 1, 10, 4}, {-5, 0, 13, 5}, {-3, 2, 17, 7}, {5, 3, 6, 4}, {11, 0, 20, 5}, {2, -2, 9, 3},
  };
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (const RECT& r : rects) {
      SCOPED_TRACE(testing::Message() << depth << " bpp, rect " << r.left << "," << r.top << "," << r.right << ","
                                      << r.bottom);
      TestPage page(13, 5, depth, false, depth + 3);
      const std::uint64_t out_stride = dib_stride(static_cast<std::uint64_t>(r.right - r.left), depth);
      // The pattern 0x5A makes bytes that the copy forgets to write stand out, in padding too.
      std::vector<std::byte> out(out_stride * static_cast<std::uint64_t>(r.bottom - r.top), std::byte{0x5A});
      if (depth < 8) {
        fvimg::ImgFltCopyRectBit(&page.info, r, page.pixels(), out.data());
      } else {
        fvimg::ImgFltCopyRectByte(&page.info, r, page.pixels(), out.data());
      }
      // At 24 bpp a unit is one byte and unit i belongs to pixel i / 3; at lower depths a unit is
      // a whole pixel.
      const unsigned units = depth == 24 ? 8 : depth;  // compare 24 bpp byte by byte
      const std::uint64_t scale = depth == 24 ? 3 : 1;
      for (std::int64_t k = 0; k < r.bottom - r.top; ++k) {
        const std::byte* line = out.data() + static_cast<std::uint64_t>(k) * out_stride;
        for (std::uint64_t i = 0; i < out_stride * 8 / units; ++i) {
          const std::int64_t x = r.left + static_cast<std::int64_t>(i / scale);
          const std::int64_t y = r.top + k;
          // The last condition turns padding to black. For the rectangle from -5 to 13 at 1 bpp,
          // bits 0 to 4 lie left of the image, 5 to 17 come from the source, and 18 to 31 are
          // padding.
          const bool inside = x >= 0 && x < 13 && y >= 0 && y < 5 && x < r.right &&
                              static_cast<std::uint64_t>(i) < static_cast<std::uint64_t>(r.right - r.left) * scale;
          const std::uint32_t expected =
              inside ? pixel(page.line(static_cast<std::uint32_t>(y)).data(),
                             static_cast<std::uint64_t>(x) * scale + i % scale, units)
                     : black(depth);
          ASSERT_EQ(pixel(line, i, units), expected) << "line " << k << " unit " << i;
        }
      }
    }
  }
}

// Copying within one buffer works because the output lines are no longer than the source lines and
// start no later, so data is read before it is overwritten.
TEST_F(Dib, RectangleCopyInPlaceEqualsTheCopyElsewhere) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    SCOPED_TRACE(depth);
    TestPage page(37, 9, depth);
    const RECT r{3, 2, 30, 9};
    std::vector<std::byte> elsewhere(dib_stride(27, depth) * 7);
    // The reference copy reads from a snapshot, and the in-place copy runs last because it
    // destroys its source.
    std::vector<std::byte> source = page.pixel_bytes();
    auto copy = depth < 8 ? fvimg::ImgFltCopyRectBit : fvimg::ImgFltCopyRectByte;
    copy(&page.info, r, source.data(), elsewhere.data());
    copy(&page.info, r, page.pixels(), page.pixels());
    EXPECT_EQ(std::vector<std::byte>(page.pixels(), page.pixels() + elsewhere.size()), elsewhere);
  }
}

TEST_F(Dib, FillOutsideTheWholeImageChangesOnlyThePadding) {
  TestPage page(100, 3, 1);  // 100 pixels: 28 padding bits in each 128-bit line
  const std::vector<std::byte> before = page.pixel_bytes();
  // With a last argument of 0 the area outside gets one-bits, which is black at this depth; 1
  // writes zero-bits.
  fvimg::ImgFltFillOutsideRect(&page.info, page.pixels(), RECT{0, 0, 100, 3}, 0);
  for (std::uint32_t y = 0; y < 3; ++y) {
    const std::vector<std::byte> line = page.line(y);
    for (std::uint64_t bit = 0; bit < 128; ++bit) {
      const unsigned now = pixel(line.data(), bit, 1);
      const unsigned was = pixel(before.data() + y * 16, bit, 1);
      ASSERT_EQ(now, bit < 100 ? was : 1u) << "line " << y << " bit " << bit;
    }
  }
  fvimg::ImgFltFillOutsideRect(&page.info, page.pixels(), RECT{0, 0, 100, 3}, 1);
  // The padding was zero at the start, so clearing it again restores the page exactly.
  EXPECT_EQ(page.pixel_bytes(), before);
}

TEST_F(Dib, FillOutsideFollowsTheRectangleAtEveryDepth) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    // Besides a plain rectangle there is one with its corners reversed, one reaching beyond the
    // image, and one of zero width, which keeps nothing.
    for (const RECT& r : {RECT{2, 1, 9, 4}, RECT{9, 4, 2, 1}, RECT{-3, -1, 20, 2}, RECT{5, 2, 5, 3}}) {
      SCOPED_TRACE(testing::Message() << depth << " bpp, " << r.left << "," << r.top << "," << r.right << ","
                                      << r.bottom);
      TestPage page(11, 5, depth);
      const std::vector<std::byte> before = page.pixel_bytes();
      fvimg::ImgFltFillOutsideRect(&page.info, page.pixels(), r, 1);
      const std::int64_t left = std::min(r.left, r.right), right = std::max(r.left, r.right);
      const std::int64_t top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
      for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint64_t bit = 0; bit < page.stride() * 8; ++bit) {
          const std::int64_t x = static_cast<std::int64_t>(bit / depth);
          // The limit of 11 leaves padding out of the kept area, even for the rectangle that
          // reaches to 20.
          const bool kept = y >= top && y < bottom && x >= left && x < right && x < 11;
          const unsigned was = pixel(before.data() + y * page.stride(), bit, 1);
          ASSERT_EQ(pixel(page.line(y).data(), bit, 1), kept ? was : 0u) << "line " << y << " bit " << bit;
        }
      }
    }
  }
}

TEST_F(Dib, FillInsideSetsExactlyTheRectangle) {
  TestPage bilevel(40, 2, 1);
  std::memset(bilevel.pixels(), 0, bilevel.stride() * 2);
  fvimg::ImgFltFillInsideRect(40, 2, 1, bilevel.pixels(), RECT{8, 0, 12, 1});
  // Pixels 8 to 11 are the upper half of byte 1, and black is a set bit, hence 0xF0.
  EXPECT_EQ(bilevel.line(0)[1], std::byte{0xF0});
  for (std::size_t i = 0; i < bilevel.stride(); ++i) {
    if (i != 1) {
      EXPECT_EQ(bilevel.line(0)[i], std::byte{0}) << i;
    }
    EXPECT_EQ(bilevel.line(1)[i], std::byte{0}) << i;
  }
  // Grey: black is 0, inside a reversed rectangle clipped to the image.
  TestPage grey(6, 4, 8);
  std::memset(grey.pixels(), 0xFF, grey.stride() * 4);
  fvimg::ImgFltFillInsideRect(6, 4, 8, grey.pixels(), RECT{10, 3, 4, -1});
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const bool inside = y < 3 && x >= 4 && x < 6;
      EXPECT_EQ(grey.line(y)[x], inside ? std::byte{0} : std::byte{0xFF}) << y << "," << x;
    }
  }
}

// Each case spoils one field of a fresh, valid record. Unsupported values are reported before the
// record is compared with the header: depth 16 and width 0 also differ from the header, yet answer
// "not supported", while depth 4 is supported and answers as a mismatch.
TEST_F(Dib, ImageRecordsMustDescribeTheirBlocks) {
  struct Case {
    const char* name;
    void (*spoil)(TestPage&);
    int code;
  };
  const std::vector<Case> cases = {
      {"as made", [](TestPage&) {}, 0},
      {"no block", [](TestPage& p) { p.info.pOrgImg = nullptr; }, IMG_FLT_RC_RECORD},
      {"width differs from header", [](TestPage& p) { p.info.dwWidth = 12; }, IMG_FLT_RC_RECORD},
      {"height differs from header", [](TestPage& p) { p.info.dwHeight = 2; }, IMG_FLT_RC_RECORD},
      {"depth differs from header", [](TestPage& p) { p.info.bitsPixel = 4; }, IMG_FLT_RC_RECORD},
      {"header of another size",
       [](TestPage& p) {
         auto h = fvimg::read_header(p.block.data());
         h.biSize = 124;
         fvimg::write_header(p.block.data(), h);
       },
       IMG_FLT_RC_RECORD},
      {"NEW without a block", [](TestPage& p) { p.info.outBuffKind = IMG_FLT_MEMAREA_NEW; }, IMG_FLT_RC_RECORD},
      {"depth 16", [](TestPage& p) { p.info.bitsPixel = 16; }, IMG_FLT_RC_NOT_SUPPORTED},
      {"no header", [](TestPage& p) { p.info.dataDIB = IMG_FLT_OFF; }, IMG_FLT_RC_NOT_SUPPORTED},
      {"width 0", [](TestPage& p) { p.info.dwWidth = 0; }, IMG_FLT_RC_NOT_SUPPORTED},
      {"width above 65535", [](TestPage& p) { p.info.dwWidth = 65536; }, IMG_FLT_RC_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPage page(13, 3, 8);
    c.spoil(page);
    EXPECT_EQ(fvimg::check_image_record(&page.info), c.code);
  }
  EXPECT_EQ(fvimg::check_image_record(nullptr), IMG_FLT_RC_RECORD);

  // A NEW block smaller than the image it claims to hold.
  TestPage page(13, 3, 8);
  // The image needs 40 + 1024 + 3 * 16 = 1112 bytes. The 100 copied bytes hold the whole header,
  // which agrees with the record, so only the size of the block can give it away.
  HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 100);
  std::memcpy(GlobalLock(small), page.block.data(), 100);
  GlobalUnlock(small);
  page.info.outBuffKind = IMG_FLT_MEMAREA_NEW;
  page.info.hOutBuff = small;
  EXPECT_EQ(fvimg::check_image_record(&page.info), IMG_FLT_RC_RECORD);
  GlobalFree(small);
}

}  // namespace
