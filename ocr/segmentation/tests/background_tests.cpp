// Background recovery on generated pages.
#include <gtest/gtest.h>

#include "ocr/segmentation/background.h"
#include "ocr/segmentation/engine.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "ocr/segmentation/tests/fixtures.h"
#include "pal/globalmem/globalmem.h"

namespace {

using varne_test::BitImage;
using varne_test::Colour;
using varne_test::Page;

// Thickens the strokes of a one-bit image by one pixel each way per step.
int expand_strokes(MRX_IMAGE* image, MRX_RECT*, int amount) {
  for (int step = 0; step < amount; ++step) {
    // Neighbours are read from a snapshot; reading the live image would let a pixel set in this
    // step spread on along the scan, and strokes would grow by more than one pixel.
    std::vector<unsigned char> copy(image->data, image->data + image->bytes_per_line * image->height);
    auto get = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < image->width && y < image->height &&
             ((copy[y * image->bytes_per_line + x / 8] >> (7 - x % 8)) & 1);
    };
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        // Looks at the four direct neighbours, so a single pixel becomes a plus sign and not a
        // square.
        if (get(x - 1, y) || get(x + 1, y) || get(x, y - 1) || get(x, y + 1)) {
          image->data[y * image->bytes_per_line + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
      }
    }
  }
  return 0;
}

// The binary image of a page: dark pixels set.
BitImage binary_of(Page& page) {
  // Rows are rounded up to 16 bits: 300 pixels take 38 bytes and 200 take 26, the same strides the
  // tests give their masks.
  BitImage image(page.width(), page.height(), (page.width() + 15) / 16 * 2);
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const Colour c = page.get(x, y);
      // Ink of 20, 20, 20 sums to 60 and is set; the tinted paper of 180, 210, 230 sums to 620 and
      // stays clear.
      image.set(x, y, c.r + c.g + c.b < 300);
    }
  }
  return image;
}

Colour pixel_of(BITMAPINFOHEADER* dib, int x, int y) {
  // Reads through the runtime's own geometry and pixel reader, so the same helper works on source
  // pages and on results of different depths.
  const varne::PageGeometry g = varne::geometry_of(dib, 300, 300);
  const varne::PixelReader reader(g);
  const varne::Bgr c = reader.at(g.row(y), x);
  return Colour{c.b, c.g, c.r};
}

class Background : public varne_test::RuntimeStarted {};

TEST_F(Background, TextOnATintedPageLeavesNoTrace) {
  for (int bits : {24, 32, 16}) {
    const Colour paper{180, 210, 230};
    Page page(300, 200, bits, paper);
    page.text_lines(20, 20, 280, 180, 20, 34, Colour{20, 20, 20}, 9);
    BitImage binary = binary_of(page);
    BitImage mask(300, 200, 38);
    // A non-null start value shows that the call really stores its result; the pointer is never
    // followed before that.
    BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(1);
    // Position and size, not two corners: the crop covers x 10 to 289 and y 5 to 194, hence the
    // expected 280 by 190.
    MRX_RECT rect{10, 5, 280, 190};
    ASSERT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300, 300,
                                       expand_strokes),
              VARNE_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->biWidth, 280);
    EXPECT_EQ(out->biHeight, 190);
    EXPECT_EQ(out->biSizeImage, 0u);
    // The 16-bit page drops the low three bits of each channel, so comparing with the paper
    // constant would not be exact there. The corner lies outside the text, which starts at 20,20.
    const Colour expected = pixel_of(page.dib(), 0, 0);  // the paper as the page stores it
    long off = 0;
    for (int y = 0; y < 190; ++y) {
      for (int x = 0; x < 280; ++x) {
        const Colour c = pixel_of(out, x, y);
        // Adds 1 for each pixel that differs in any channel, so one check covers all 53200 pixels
        // and its message can name the depth.
        off += std::abs(c.b - expected.b) + std::abs(c.g - expected.g) + std::abs(c.r - expected.r) > 0;
      }
    }
    EXPECT_EQ(off, 0) << bits;
    EXPECT_EQ(GetBlockPtr(), nullptr);  // no box left behind
    // The result is a separate allocation that the caller has to release.
    MRX2MemFree(out);
  }
}

TEST_F(Background, WhitePageWithOneWordChangesOnlyTheWord) {
  Page page(200, 100, 8);
  page.fill_rect(50, 40, 90, 55, varne_test::kBlack);
  BitImage binary = binary_of(page);
  BitImage mask(200, 100, 26);
  BITMAPINFOHEADER* out = nullptr;
  MRX_RECT rect{0, 0, 200, 100};
  ASSERT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300, 300,
                                     expand_strokes),
            VARNE_OK);
  for (int y = 0; y < 100; ++y) {
    // Checks the place of the word as well as its surroundings: the black bar has to become white
    // and the rest has to stay white.
    for (int x = 0; x < 200; ++x) ASSERT_EQ(pixel_of(out, x, y).r, 255) << x << "," << y;
  }
  MRX2MemFree(out);
}

TEST_F(Background, NearestPaletteEntryWithTheLowerIndexOnTies) {
  // A palette of black, two equally near greys and white: the mean 100 lies
  // between 90 and 110.
  Page page(64, 64, 8);
  // The palette follows the 40-byte header, with four bytes per entry.
  unsigned char* palette = reinterpret_cast<unsigned char*>(page.dib()) + 40;
  auto entry = [&](int i, int v) { palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<unsigned char>(v); };
  // The unused entries become black, so none of the original greys lies nearer to 100 than the two
  // test entries.
  for (int i = 0; i < 256; ++i) entry(i, 0);
  entry(1, 110);
  entry(2, 90);
  entry(3, 255);
  for (int y = 0; y < 64; ++y) {
    // Cells of 4 by 4 alternate between the two greys in equal number, which puts their mean at
    // 100, exactly 10 away from each.
    for (int x = 0; x < 64; ++x) page.row(y)[x] = (x / 4 + y / 4) % 2 ? 1 : 2;  // 110 and 90 in cells
  }
  for (int y = 24; y < 40; ++y) {
    for (int x = 24; x < 40; ++x) page.row(y)[x] = 0;  // a black mark
  }
  BitImage binary(64, 64, 8);
  for (int y = 24; y < 40; ++y) {
    // Marks the same 16 by 16 square as the black pixels, so the mark counts as text and has to be
    // filled.
    for (int x = 24; x < 40; ++x) binary.set(x, y, true);
  }
  BitImage mask(64, 64, 8);
  BITMAPINFOHEADER* out = nullptr;
  MRX_RECT rect{0, 0, 64, 64};
  // No stroke-expanding callback is passed here, and the call is still expected to succeed.
  ASSERT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300, 300, nullptr),
            VARNE_OK);
  const varne::PageGeometry g = varne::geometry_of(out, 300, 300);
  EXPECT_EQ(g.row(30)[30], 1);  // 110 wins the tie over 90: the lower index
  // A pixel away from the mark has to keep its palette index, not merely a similar colour.
  EXPECT_EQ(g.row(0)[0], page.row(0)[0]);
  MRX2MemFree(out);
}

TEST_F(Background, OneBitPagesBecomeTheirBackground) {
  Page page(40, 30, 1);
  page.fill_rect(5, 5, 30, 25, varne_test::kBlack);
  BitImage binary = binary_of(page);
  // The same page runs with an empty and with a full mask; the result has to be all white in the
  // first case and all black in the second.
  for (bool white_on_black : {false, true}) {
    BitImage mask(40, 30, 6);
    if (white_on_black) {
      for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) mask.set(x, y, true);
      }
    }
    BITMAPINFOHEADER* out = nullptr;
    // The crop covers x 2 to 34 and y 3 to 22, which takes in both the black area and its white
    // border. A plain copy would therefore fail the uniform colour check.
    MRX_RECT rect{2, 3, 33, 20};
    ASSERT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300, 300,
                                       expand_strokes),
              VARNE_OK);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 33; ++x) ASSERT_EQ(pixel_of(out, x, y).r, white_on_black ? 0 : 255);
    }
    EXPECT_EQ(GetBlockPtr(), nullptr);
    MRX2MemFree(out);
  }
}

TEST_F(Background, AllTextGivesTheCropUnchanged) {
  Page page(32, 32, 24, Colour{10, 200, 30});
  BitImage binary(32, 32, 4);
  for (int y = 0; y < 32; ++y) {
    // Every pixel is marked as text, which leaves no background to take a colour from.
    for (int x = 0; x < 32; ++x) binary.set(x, y, true);
  }
  BitImage mask(32, 32, 4);
  BITMAPINFOHEADER* out = nullptr;
  MRX_RECT rect{4, 4, 20, 20};
  ASSERT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300, 300, nullptr),
            VARNE_OK);
  // The green value differs clearly from the other two channels, so a default black or white fill
  // would be noticed.
  EXPECT_EQ(pixel_of(out, 0, 0).g, 200);
  MRX2MemFree(out);
}

TEST_F(Background, RefusalsLeaveNoResult) {
  Page page(50, 40, 24);
  BitImage binary(50, 40, 8);
  BitImage mask(50, 40, 8);
  // On the 50 by 40 page these are too wide, too tall, running past the right edge (45 + 10 = 55),
  // starting at a negative x, and of zero width.
  MRX_RECT cases[] = {{0, 0, 51, 10}, {0, 0, 10, 41}, {45, 0, 10, 10}, {-1, 0, 5, 5}, {0, 0, 0, 5}};
  for (MRX_RECT rect : cases) {
    // Starts non-null, so the null check below proves that a refused call clears the pointer.
    BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(1);
    EXPECT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300, 300, nullptr),
              VARNE_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
  }
  MRX_RECT rect{0, 0, 10, 10};
  BITMAPINFOHEADER* out = nullptr;
  for (long succeed : {0L, 1L, 2L}) {
    pal::global_fail_allocations_after(succeed);
    EXPECT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300, 300, nullptr),
              VARNE_NO_MEMORY);
    // Resets the hook directly after the call, before the next check, so the setting does not leak
    // into later allocations.
    pal::global_fail_allocations_after(-1);
    EXPECT_EQ(out, nullptr);
  }
  // Comes last because it takes the runtime away from the rest of the test. The call after it has
  // to report VARNE_FAILED, not start the runtime again.
  VARNE_Terminate();
  EXPECT_EQ(VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300, 300, nullptr),
            VARNE_FAILED);
}

TEST(FillTextCells, RingSamplesAndTheSmallWindow) {
  // A 20 x 20 24-bit image, all cells set but one ring of clear cells at
  // distance 3 around (10, 10) coloured 40: the centre takes 40.
  Page page(20, 20, 24, Colour{200, 200, 200});
  BitImage mask(20, 20, 4);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      // The larger of the two axis distances equals 3 on a square outline from 7 to 13, so the
      // centre has set cells around it until that outline is reached.
      const bool ring = std::max(std::abs(x - 10), std::abs(y - 10)) == 3;
      mask.set(x, y, !ring);
      if (ring) page.set(x, y, Colour{40, 40, 40});
    }
  }
  // The geometry refers to the page's own pixels, so the fill changes the page in place and
  // page.get() sees the result.
  const varne::PageGeometry g = varne::geometry_of(page.dib(), 300, 300);
  RESERVE_BOX box{0, 0, 19, 19, 1, 1, 0, nullptr};
  varne::fill_text_cells(g, mask.image, box);
  EXPECT_EQ(page.get(10, 10).r, 40);
  // A cell with nothing clear in reach keeps its pixel.
  Page solid(6, 6, 24, Colour{7, 8, 9});
  BitImage all(6, 6, 2);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) all.set(x, y, true);
  }
  // Here no cell is clear, so there is no colour to take and the blue value 7 has to survive.
  const varne::PageGeometry sg = varne::geometry_of(solid.dib(), 300, 300);
  varne::fill_text_cells(sg, all.image, RESERVE_BOX{0, 0, 5, 5, 1, 1, 0, nullptr});
  EXPECT_EQ(solid.get(3, 3).b, 7);
}

}  // namespace

namespace {

// With the PDF flag the text mask takes part. With g_table_flag 0 the caller's
// page itself is the target and comes back changed in place; with it set, a
// new crop comes back. What lies away from every mark keeps its colour.
TEST_F(Background, PdfFlagVariants) {
  for (int table : {0, 1}) {
    Page page(120, 80, 24, Colour{200, 220, 240});
    page.fill_rect(30, 30, 60, 40, varne_test::kBlack);
    BitImage binary = binary_of(page);
    BitImage mask(120, 80, 16);
    // These flags are globals that outlive the test body, so they are set just before the call.
    m_pdfBkgFlag = 1;
    g_table_flag = table;
    BITMAPINFOHEADER* out = nullptr;
    MRX_RECT rect{0, 0, 120, 80};
    const int result = VARNE_BackgroundRecovery(&mask.image, &binary.image, &out, &rect, page.dib(), nullptr, 300,
                                                300, expand_strokes);
    // Both flags are cleared before the first ASSERT, because a failed ASSERT leaves the function
    // and would pass the flags on to later tests.
    m_pdfBkgFlag = 0;
    g_table_flag = 0;
    ASSERT_EQ(result, VARNE_OK);
    if (table == 0) {
      EXPECT_EQ(out, page.dib());
    } else {
      EXPECT_NE(out, page.dib());
    }
    // Both sample points lie well away from the black bar at 30,30 to 60,40, so they have to show
    // the paper: red 240 here and blue 200 below.
    EXPECT_EQ(pixel_of(out, 5, 5).r, 240) << table;
    EXPECT_EQ(pixel_of(out, 110, 70).b, 200) << table;
    // In the in-place case the result is the page's own block, which belongs to its vector;
    // releasing it here would free it twice.
    if (out != page.dib()) MRX2MemFree(out);
  }
}

}  // namespace
