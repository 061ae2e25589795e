// Bit images: made from 1-bit DIBs, cut out, inverted and turned, with
// padding bits kept 0 throughout.
#include <gtest/gtest.h>

#include <functional>

#include "ocr/segmentation/internal.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "ocr/segmentation/tests/fixtures.h"
#include "pal/globalmem/globalmem.h"

namespace {

using varne_test::Page;
using varne_test::Random;

// A heap image of the given size, random pixels, padding 0.
MRX_IMAGE random_image(int width, int height, int bpl, std::uint32_t seed) {
  MRX_IMAGE image{};
  image.width = static_cast<short>(width);
  image.height = static_cast<short>(height);
  image.bytes_per_line = static_cast<short>(bpl);
  // The loop below only sets bits, so unset pixels and padding are 0 because the block starts out
  // zeroed. The max keeps the request above zero bytes when height is 0.
  image.data = static_cast<unsigned char*>(MRX2MemAlloc(bpl * std::max(height, 1)));
  Random random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (random.below(3) == 0) image.data[y * bpl + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
  }
  return image;
}

// The leftmost pixel of a byte is its top bit: x = 10 reads byte 1 shifted right by 5. There is no
// check against width, which lets padding_clear read the bits behind it.
bool pixel(const MRX_IMAGE& image, int x, int y) {
  return (image.data[y * image.bytes_per_line + x / 8] >> (7 - x % 8)) & 1;
}

// Every bit beyond the width, in every row, is 0.
bool padding_clear(const MRX_IMAGE& image) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = image.width; x < image.bytes_per_line * 8; ++x) {
      if (pixel(image, x, y)) return false;
    }
  }
  return true;
}

// Gives one byte of 0 or 1 per pixel, row by row and without padding, so images with different row
// lengths can be compared. Padding has to be checked apart from this, with padding_clear.
std::vector<unsigned char> pixels_of(const MRX_IMAGE& image) {
  std::vector<unsigned char> out;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) out.push_back(pixel(image, x, y));
  }
  return out;
}

class BitImages : public varne_test::HeapChecked {
};

TEST_F(BitImages, FindDIBBitsSkipsHeaderAndPalette) {
  for (int bits : {1, 4, 8, 24}) {
    Page page(10, 3, bits);
    // Palette entries take 4 bytes and there are 2^bits of them: 8 bytes for 1 bit, 64 for 4, 1024
    // for 8. A 24-bit DIB has none here.
    const std::size_t palette = bits <= 8 ? (4u << bits) : 0;
    EXPECT_EQ(FindDIBBits(page.dib()), reinterpret_cast<unsigned char*>(page.dib()) + 40 + palette) << bits;
  }
  Page page(10, 3, 8);
  page.dib()->biClrUsed = 0x10012;  // only the low 16 bits count
  EXPECT_EQ(FindDIBBits(page.dib()), reinterpret_cast<unsigned char*>(page.dib()) + 40 + 4 * 0x12);
}

TEST_F(BitImages, ImageFromDibRoundsRowsAndKeepsBlackAsSetBits) {
  // Width 17: rows of 4 bytes, 16 rows allocated for heights 1..16; the grey
  // palette has black at entry 0, so the DIB's 0 bits become set bits.
  for (int height : {1, 5, 16, 17}) {
    Page page(17, height, 1);
    page.set(0, 0, varne_test::kBlack);
    page.set(16, height - 1, varne_test::kBlack);
    // Garbage past the width in the DIB rows must not reach the image.
    for (int y = 0; y < height; ++y) page.row(y)[3] = 0xFF;
    MRX_IMAGE image{};
    ASSERT_EQ(MrxGetImageFromDIB(page.dib(), &image), 1);
    EXPECT_EQ(image.width, 17);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.bytes_per_line, 4);
    // The height is rounded up to a multiple of 16: heights 1, 5 and 16 take 64 bytes, 17 takes
    // 128.
    EXPECT_EQ(GlobalSize(GlobalHandle(image.data)), static_cast<SIZE_T>((height + 15) / 16 * 16 * 4));
    EXPECT_TRUE(pixel(image, 0, 0));
    EXPECT_TRUE(pixel(image, 16, height - 1));
    EXPECT_FALSE(pixel(image, 1, 0));
    EXPECT_TRUE(padding_clear(image));
    MRX2MemFree(image.data);
  }
}

TEST_F(BitImages, ImageFromDibWithWhiteAtEntryZeroCopiesTheBits) {
  Page page(9, 2, 1);
  unsigned char* palette = reinterpret_cast<unsigned char*>(page.dib()) + 40;
  std::swap_ranges(palette, palette + 4, palette + 4);  // entry 0 white, 1 black
  std::memset(page.row(0), 0, 4);
  std::memset(page.row(1), 0, 4);
  page.row(1)[0] = 0x40;  // pixel 1 of the bottom row is index 1 = black
  MRX_IMAGE image{};
  ASSERT_EQ(MrxGetImageFromDIB(page.dib(), &image), 1);
  EXPECT_TRUE(pixel(image, 1, 1));
  const auto pixels = pixels_of(image);
  // A copy that still inverted the bits would count 17 of the 18 pixels as set.
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 1), 1);
  MRX2MemFree(image.data);
}

TEST_F(BitImages, ImageFromDibRefusesWhatItCannotHold) {
  MRX_IMAGE image{};
  Page grey(8, 8, 8);
  EXPECT_EQ(MrxGetImageFromDIB(grey.dib(), &image), 0);
  Page mono(8, 8, 1);
  mono.dib()->biHeight = -8;  // top-down
  EXPECT_EQ(MrxGetImageFromDIB(mono.dib(), &image), 0);
  mono.dib()->biHeight = 8;
  mono.dib()->biWidth = 40000;  // beyond the record's 16-bit width
  EXPECT_EQ(MrxGetImageFromDIB(mono.dib(), &image), 0);
  EXPECT_EQ(MrxGetImageFromDIB(nullptr, &image), 0);
  EXPECT_EQ(image.data, nullptr);
  // Memory running out leaves no data and answers 0.
  mono.dib()->biWidth = 8;
  // 0 makes the next allocation fail and -1 ends the failing. The width is back at 8 by now, so
  // memory is the one reason left for a 0 answer. The call with -1 has to follow, or later
  // allocations would fail too.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(MrxGetImageFromDIB(mono.dib(), &image), 0);
  pal::global_fail_allocations_after(-1);
  EXPECT_EQ(image.data, nullptr);
}

TEST_F(BitImages, InvertKeepsPaddingClear) {
  // 13 pixels in 4-byte rows leave 3 padding bits in the second byte and two whole padding bytes,
  // so both kinds are tested.
  MRX_IMAGE image = random_image(13, 5, 4, 7);
  const auto before = pixels_of(image);
  MrxReverseBit(&image);
  const auto after = pixels_of(image);
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_NE(before[i], after[i]);
  EXPECT_TRUE(padding_clear(image));
  for (int y = 0; y < 5; ++y) EXPECT_EQ(image.data[y * 4 + 2], 0);  // padding bytes
  MrxReverseBit(&image);
  EXPECT_EQ(pixels_of(image), before);
  MRX2MemFree(image.data);
  MRX_IMAGE empty{};
  EXPECT_EQ(MrxReverseBit(&empty), &empty);
}

TEST_F(BitImages, PartImageClipsAndAligns) {
  MRX_IMAGE src = random_image(50, 20, 8, 3);
  // rect is what is asked for, clipped what the call should leave in its place, bpl the row length
  // after rounding up to align bytes: 33 pixels need 5 bytes and become 8 with align 4, 20 pixels
  // stay at 3 with align 1.
  struct Case {
    MRX_RECT rect;
    int align;
    MRX_RECT clipped;
    int bpl;
  } cases[] = {
      {{3, 2, 33, 5}, 4, {3, 2, 33, 5}, 8},
      {{5, 1, 20, 4}, 1, {5, 1, 20, 4}, 3},
      {{40, 15, 20, 10}, 2, {40, 15, 10, 5}, 2},  // past the right and bottom edges
      {{8, 0, 16, 20}, 1, {8, 0, 16, 20}, 2},
  };
  for (const Case& k : cases) {
    // A copy is passed because the call writes the clipped size back: {40, 15, 20, 10} in a 50 x
    // 20 source becomes 10 x 5.
    MRX_RECT rect = k.rect;
    MRX_RECT out{9, 9, 9, 9};
    MRX_IMAGE dst{};
    // Success is 0 here, the reverse of MrxGetImageFromDIB, which answers 1.
    ASSERT_EQ(MRXGetPartImage(&dst, &src, &rect, k.align, &out), 0);
    EXPECT_EQ(rect.width, k.clipped.width);
    EXPECT_EQ(rect.height, k.clipped.height);
    EXPECT_EQ(dst.bytes_per_line, k.bpl);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.width, rect.width);
    for (int y = 0; y < rect.height; ++y) {
      // Start columns 3 and 5 lie inside a byte, so source bits must be shifted to reach column 0
      // of the cut; 8 and 40 start on a byte.
      for (int x = 0; x < rect.width; ++x) ASSERT_EQ(pixel(dst, x, y), pixel(src, rect.x + x, rect.y + y));
    }
    EXPECT_TRUE(padding_clear(dst));
    MRX2MemFree(dst.data);
  }
  MRX2MemFree(src.data);
}

TEST_F(BitImages, PartImageRefusesRectanglesOutsideTheSource) {
  MRX_IMAGE src = random_image(16, 16, 2, 4);
  // Empty rectangles that start beyond the right or bottom edge too: clipping
  // them would give a negative size.
  MRX_RECT cases[] = {{-1, 0, 4, 4}, {0, -3, 4, 4}, {16, 0, 4, 4}, {0, 20, 4, 4}, {2, 2, -5, 4},
                      {17, 0, 0, 4}, {40, 3, 0, 0}, {0, 17, 4, 0}, {3, 300, 0, 0}};
  for (MRX_RECT rect : cases) {
    MRX_IMAGE dst{};
    EXPECT_EQ(MRXGetPartImageC(&dst, &src, &rect), 1) << rect.x << "," << rect.y;
    EXPECT_EQ(dst.data, nullptr);
  }
  // An empty rectangle on the far edge is an empty image.
  for (MRX_RECT rect : {MRX_RECT{16, 0, 0, 4}, MRX_RECT{0, 16, 4, 0}}) {
    MRX_IMAGE dst{};
    // A start equal to the width or height is allowed as long as the size in that direction is 0;
    // {16, 0, 4, 4} above is refused. The output rectangle is optional and may be null.
    ASSERT_EQ(MRXGetPartImage(&dst, &src, &rect, 4, nullptr), 0);
    EXPECT_GE(dst.width, 0);
    EXPECT_GE(dst.height, 0);
    EXPECT_EQ(dst.width * dst.height, 0);
    MRX2MemFree(dst.data);
  }
  // This copy shares its pixel block with src, so the block is freed once, through src.
  MRX_IMAGE negative = src;
  negative.height = -2;
  MRX_RECT rect{0, 0, 4, 4};
  MRX_IMAGE dst{};
  EXPECT_EQ(MRXGetPartImageC(&dst, &negative, &rect), 1);
  MRX2MemFree(src.data);
}

// The turns against their pixel rules, on odd and even sizes.
TEST_F(BitImages, TurnsFollowTheirPixelRulesAndKeepPaddingClear) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {7, 3}, {8, 8}, {16, 5}, {17, 9}, {31, 40}, {64, 2}};
  for (const Size& s : sizes) {
    // Rows are rounded up to 16 bits, the same rule the turns use for their result: 17 pixels take
    // 4 bytes.
    const int bpl = (s.w + 15) / 16 * 2;
    MRX_IMAGE original = random_image(s.w, s.h, bpl, static_cast<std::uint32_t>(s.w * 100 + s.h));
    // source states the rule from the result's side. MRXRot90 fills its top row from the source's
    // right column, a counterclockwise quarter turn: for 7 x 3, result (0, 0) comes from (6, 0).
    // MRXRot270 fills it from the left column read upwards, which is clockwise.
    struct Turn {
      int (*turn)(MRX_IMAGE*);
      bool swaps;
      std::function<bool(const MRX_IMAGE&, int, int)> source;  // src pixel of dst (c, r)
    } turns[] = {
        {MRXRot90, true, [&](const MRX_IMAGE& o, int c, int r) { return pixel(o, s.w - 1 - r, c); }},
        {MRXRot270, true, [&](const MRX_IMAGE& o, int c, int r) { return pixel(o, r, s.h - 1 - c); }},
        {MRXRot180, false, [&](const MRX_IMAGE& o, int c, int r) { return pixel(o, s.w - 1 - c, s.h - 1 - r); }},
    };
    for (const Turn& t : turns) {
      MRX_IMAGE image = original;
      // Copying the record copies just the pointer, so the turn gets a block of its own and
      // original stays intact for the comparison.
      image.data = static_cast<unsigned char*>(MRX2MemAlloc(bpl * s.h));
      std::memcpy(image.data, original.data, bpl * s.h);
      ASSERT_EQ(t.turn(&image), 0);
      ASSERT_EQ(image.width, t.swaps ? s.h : s.w);
      ASSERT_EQ(image.height, t.swaps ? s.w : s.h);
      ASSERT_EQ(image.bytes_per_line, (image.width + 15) / 16 * 2);
      for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
          ASSERT_EQ(pixel(image, c, r), t.source(original, c, r)) << s.w << "x" << s.h << " " << c << "," << r;
        }
      }
      EXPECT_TRUE(padding_clear(image));
      MRX2MemFree(image.data);
    }
    // Round trips.
    MRX_IMAGE image = original;
    image.data = static_cast<unsigned char*>(MRX2MemAlloc(bpl * s.h));
    std::memcpy(image.data, original.data, bpl * s.h);
    ASSERT_EQ(MRXRot90(&image), 0);
    ASSERT_EQ(MRXRot270(&image), 0);
    EXPECT_EQ(pixels_of(image), pixels_of(original));
    ASSERT_EQ(MRXRot180(&image), 0);
    ASSERT_EQ(MRXRot180(&image), 0);
    EXPECT_EQ(pixels_of(image), pixels_of(original));
    // Whole blocks can be compared because padding is 0 on both sides and the row length is back
    // at its first value.
    EXPECT_EQ(std::memcmp(image.data, original.data, bpl * s.h), 0);
    MRX2MemFree(image.data);
    MRX2MemFree(original.data);
  }
}

TEST_F(BitImages, HalfTurnOfWholeBytesIsAReversedCopy) {
  MRX_IMAGE image = random_image(24, 2, 4, 9);
  std::vector<unsigned char> before(image.data, image.data + 8);
  ASSERT_EQ(MRXRot180(&image), 0);
  for (int y = 0; y < 2; ++y) {
    // 24 pixels fill three bytes exactly, so no bits move across byte borders: byte 0 of row 0 is
    // byte 2 of row 1, before[6], with its bits in reverse order.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(image.data[y * 4 + j], varne::kBitReverse[before[(1 - y) * 4 + 2 - j]]);
    EXPECT_EQ(image.data[y * 4 + 3], 0);
  }
  MRX2MemFree(image.data);
}

TEST_F(BitImages, TurnsRefuseBrokenImagesAndKeepThemWhenMemoryRunsOut) {
  MRX_IMAGE image = random_image(9, 4, 2, 5);
  const unsigned char* data = image.data;
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(MRXRot90(&image), 1);
  EXPECT_EQ(MRXRot180(&image), 1);
  EXPECT_EQ(MRXRot270(&image), 1);
  pal::global_fail_allocations_after(-1);
  // A failed turn leaves the old block in place with its old size, so the caller still owns it and
  // frees it as usual.
  EXPECT_EQ(image.data, data);
  EXPECT_EQ(image.width, 9);
  MRX_IMAGE broken = image;
  broken.width = -9;
  EXPECT_EQ(MRXRot90(&broken), 1);
  broken.width = 40;  // wider than its rows
  EXPECT_EQ(MRXRot180(&broken), 1);
  MRX2MemFree(image.data);
}

}  // namespace
