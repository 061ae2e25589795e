// Preparation of a page for a compressed PDF: colour layers of text and
// table regions, and the cleanup of the page picture behind them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ocr/manager/pdf.h"
#include "ocr/manager/tests/fixture.h"

extern "C" {
// On success this returns 0 and hands out an array through out, which the tests index in the order
// of the region list. The page itself is changed as well, since text strokes are painted over. The
// caller owns the array and gives it back with MRXFreeRegionImage, which these tests call with a
// null region list.
int MRXPdfPreProc(BITMAPINFOHEADER* dib, PDF_REGION* regions, PDF_REGION_IMAGE** out);
void MRXFreeRegionImage(PDF_REGION* regions, PDF_REGION_IMAGE* images);
}

namespace {

using namespace fvocr_test;
using varne_test::Colour;

// Value initialisation leaves next null, so a single region is already a complete list. One dpi
// value serves both axes, and passing 0 builds the region without a resolution that the refusal
// test needs.
PDF_REGION region(short x, short y, short w, short h, short type, short dpi = 300) {
  PDF_REGION r{};
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  r.type = type;
  r.xdpi = dpi;
  r.ydpi = dpi;
  return r;
}

// Glyph-like blocks of 8 x 12 pixels, 6 apart, from (x, y) on.
void glyphs(varne_test::Page& page, int x, int y, int count, Colour ink) {
  // Both corners of fill_rect are inclusive, so x to x + 7 is 8 pixels. The counter covers columns
  // 2 to 5 and rows 4 to 7 of a block: for a glyph at (20, 20) that is x 22 to 25 and y 24 to 27,
  // which is why the tests probe (24, 26) for a hole.
  for (int i = 0; i < count; ++i) {
    page.fill_rect(x + 14 * i, y, x + 14 * i + 7, y + 11, ink);
    page.fill_rect(x + 14 * i + 2, y + 4, x + 14 * i + 5, y + 7, varne_test::kWhite);  // a counter
  }
}

class Pdf : public BoundManager {
 protected:
  void SetUp() override {
    BoundManager::SetUp();
    fake->label_pixels = true;
    fake->dilate = true;
    // The count is taken after the base fixture is set up, so blocks the fixture itself holds are
    // not mistaken for leaks of the code under test.
    heap_before = pal::global_live_block_count();
  }
  void TearDown() override {
    // The result has to go before the count is compared, or the array of a passing test would be
    // reported as a leak. A test that frees it early must set images to null, otherwise it is
    // freed a second time here.
    if (images) MRXFreeRegionImage(nullptr, images);
    images = nullptr;
    EXPECT_EQ(pal::global_live_block_count(), heap_before + 0) << "shared-heap blocks left";
    BoundManager::TearDown();
  }
  int prepare(varne_test::Page& page, std::vector<PDF_REGION>& list) {
    // The links point into the vector's own storage, so the vector must not grow or move between
    // this loop and the call. Each call may overwrite images, so a result from an earlier call has
    // to be freed first.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
    return MRXPdfPreProc(page.dib(), list.data(), &images);
  }
  static bool mask_at(const PDF_COLOR_LAYER& l, int x, int y) {
    // Masks hold one bit per pixel with the leftmost pixel in the highest bit, and x and y count
    // from the region's corner, not the page's. For x = 10 the bit is in byte 1, shifted down by 7
    // - 2 = 5.
    return (l.mask.data[static_cast<std::size_t>(y) * l.mask.bytes_per_line + x / 8] >> (7 - x % 8)) & 1;
  }
  // The colours of an element's layers, sorted (equally frequent colours
  // come in any order).
  static std::vector<std::vector<int>> colours(const PDF_REGION_IMAGE& e) {
    std::vector<std::vector<int>> out;
    for (int l = 0; l < e.layers; ++l) out.push_back({e.layer[l].red, e.layer[l].green, e.layer[l].blue});
    std::sort(out.begin(), out.end());
    return out;
  }
  static const PDF_COLOR_LAYER& layer_of(const PDF_REGION_IMAGE& e, int red) {
    for (int l = 0; l < e.layers; ++l) {
      if (e.layer[l].red == red) return e.layer[l];
    }
    // The failure is recorded without ending the test, so a reference still has to be returned. It
    // falls back to the first layer, and the checks that follow may then fail as well.
    ADD_FAILURE() << "no layer of red " << red;
    return e.layer[0];
  }

  PDF_REGION_IMAGE* images = nullptr;
  std::size_t heap_before = 0;
};

TEST_F(Pdf, OneBitPageGivesOneBlackLayerOfTheBinaryImage) {
  varne_test::Page page(100, 40, 1);
  glyphs(page, 10, 10, 5, varne_test::kBlack);
  std::vector<PDF_REGION> list = {region(0, 0, 100, 40, 3)};  // any type
  ASSERT_EQ(prepare(page, list), 0);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->count, 1);
  ASSERT_EQ(images->layers, 1);
  const PDF_COLOR_LAYER& l = images->layer[0];
  EXPECT_EQ(std::vector<int>({l.red, l.green, l.blue}), std::vector<int>({0, 0, 0}));
  EXPECT_EQ(l.rect.width, 100);
  EXPECT_EQ(l.rect.height, 40);
  MRX_IMAGE binary{};
  ASSERT_NE(MrxGetImageFromDIB(page.dib(), &binary), 0);
  ASSERT_EQ(l.mask.bytes_per_line, binary.bytes_per_line);
  // The mask must equal the page's own binary image byte for byte, row padding included, so the
  // row lengths are compared first.
  EXPECT_EQ(std::memcmp(l.mask.data, binary.data, fvocr::image_bytes(binary)), 0);
  fvocr::free_image(binary);
}

TEST_F(Pdf, TwoAndThreeTextColoursGiveOneLayerEach) {
  varne_test::Page page(300, 120, 24);
  // The initialiser runs blue, green, red, while colours() lists red first. This ink therefore
  // shows up below as {200, 0, 0}, and the next one as {10, 10, 190}.
  glyphs(page, 20, 20, 6, Colour{0, 0, 200});    // red
  glyphs(page, 120, 20, 6, Colour{190, 10, 10});  // blue
  glyphs(page, 20, 70, 6, Colour{0, 0, 200});
  glyphs(page, 120, 70, 6, Colour{190, 10, 10});
  glyphs(page, 220, 70, 5, Colour{20, 160, 20});  // green, in the second region only
  std::vector<PDF_REGION> list = {region(10, 10, 280, 40, 0), region(10, 60, 290, 40, 2), region(0, 0, 5, 5, 3)};
  ASSERT_EQ(prepare(page, list), 0);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images[0].count, 2);  // the figure gets no element
  EXPECT_EQ(colours(images[0]), (std::vector<std::vector<int>>{{10, 10, 190}, {200, 0, 0}}));
  EXPECT_EQ(colours(images[1]), (std::vector<std::vector<int>>{{10, 10, 190}, {20, 160, 20}, {200, 0, 0}}));
  // The red layer's mask holds the red strokes, not the blue ones nor the counters.
  const PDF_COLOR_LAYER& red = layer_of(images[0], 200);
  EXPECT_EQ(red.rect.x, 10);
  EXPECT_EQ(red.mask.width, 280);
  // Mask rows are padded to 16 bits: 280 pixels need 35 bytes, and (280 + 15) / 16 * 2 gives 36.
  EXPECT_EQ(red.mask.bytes_per_line, (280 + 15) / 16 * 2);
  EXPECT_TRUE(mask_at(red, 20 - 10, 20 - 10));
  EXPECT_FALSE(mask_at(red, 24 - 10, 26 - 10));
  EXPECT_FALSE(mask_at(red, 120 - 10, 20 - 10));
  EXPECT_TRUE(mask_at(layer_of(images[0], 10), 120 - 10, 20 - 10));
  // The text is gone from the page: strokes take the paper's grey, the
  // paper around them stays.
  for (int x : {20, 27, 120, 220}) {
    // Row 75 crosses the counters of the lower glyphs, which start at y = 70, so the columns are
    // chosen on strokes: 20 and 27 are the outer edges of the first red glyph, 120 and 220 the
    // left edges of a blue and a green one.
    const Colour c = page.get(x, 75);
    EXPECT_GE(c.r, 230) << x;
    EXPECT_GE(c.g, 230) << x;
    EXPECT_GE(c.b, 230) << x;
  }
}

TEST_F(Pdf, TheEnginesComponentImagesGiveTheSameLayers) {
  // With this switch the fake engine supplies the component images itself. One region has dark
  // text on paper and the other light text on a dark ground, so both polarities go through that
  // path.
  fake->component_images = true;
  varne_test::Page page(300, 120, 24);
  glyphs(page, 20, 20, 6, Colour{0, 0, 200});
  glyphs(page, 120, 20, 6, Colour{190, 10, 10});
  page.fill_rect(10, 60, 289, 110, Colour{30, 20, 20});
  for (int i = 0; i < 6; ++i) page.fill_rect(30 + 24 * i, 75, 30 + 24 * i + 9, 75 + 13, Colour{240, 240, 240});
  std::vector<PDF_REGION> list = {region(10, 10, 280, 40, 0), region(10, 60, 280, 51, 0)};
  ASSERT_EQ(prepare(page, list), 0);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(colours(images[0]), (std::vector<std::vector<int>>{{10, 10, 190}, {200, 0, 0}}));
  EXPECT_TRUE(mask_at(layer_of(images[0], 200), 20 - 10, 20 - 10));
  EXPECT_FALSE(mask_at(layer_of(images[0], 200), 24 - 10, 26 - 10));
  ASSERT_EQ(images[1].layers, 1);
  EXPECT_GE(images[1].layer[0].red, 200);
  EXPECT_TRUE(mask_at(images[1].layer[0], 35 - 10, 80 - 60));
}

TEST_F(Pdf, CloseGreysMergeButRedAndGreyNever) {
  varne_test::Page page(300, 60, 24);
  glyphs(page, 20, 20, 4, Colour{20, 20, 20});
  glyphs(page, 80, 20, 4, Colour{70, 70, 70});    // squared distance 7500: one colour
  // Its squared distance to the grey of 70 is 30² + 10² + 10² = 1100, far less than the 7500 at
  // which the two greys merge. Distance alone would join them, so the test shows that chroma is
  // decided separately.
  glyphs(page, 140, 20, 4, Colour{60, 60, 100});  // a dark red, near the greys but chromatic
  std::vector<PDF_REGION> list = {region(10, 10, 280, 40, 0)};
  ASSERT_EQ(prepare(page, list), 0);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->layers, 2);
  // Both greys cover the same number of pixels, so the merged colour is their plain mean, (20 +
  // 70) / 2 = 45.
  EXPECT_EQ(colours(images[0]), (std::vector<std::vector<int>>{{45, 45, 45}, {100, 60, 60}}));
}

TEST_F(Pdf, GreysFarApartStayTwoLayers) {
  varne_test::Page page(200, 60, 24);
  glyphs(page, 20, 20, 4, Colour{20, 20, 20});
  // 60² * 3 = 10800. Together with the 7500 of the test above this brackets the merging limit, so
  // a changed limit must stay between the two values.
  glyphs(page, 100, 20, 4, Colour{80, 80, 80});  // squared distance 10800
  std::vector<PDF_REGION> list = {region(10, 10, 180, 40, 1)};
  ASSERT_EQ(prepare(page, list), 0);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->layers, 2);
}

TEST_F(Pdf, LargeComponentsAreNoText) {
  varne_test::Page page(400, 260, 24);
  page.fill_rect(20, 20, 239, 239, Colour{0, 0, 200});  // 220 pixels: 52 points at 300 dpi
  std::vector<PDF_REGION> list = {region(10, 10, 380, 240, 7)};  // type 7 counts as text
  ASSERT_EQ(prepare(page, list), 0);
  // A text region in which no text is found still yields an array, with zero layers. This differs
  // from a list of figures only, where the pointer stays null.
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->layers, 0);
  EXPECT_EQ(images->count, 0);
}

TEST_F(Pdf, WhiteOnBlackTextIsLabelledOnTheInvertedImageAndStaysDark) {
  varne_test::Page page(300, 80, 24);
  page.fill_rect(10, 10, 289, 69, Colour{30, 20, 20});
  for (int i = 0; i < 8; ++i) page.fill_rect(30 + 24 * i, 30, 30 + 24 * i + 9, 30 + 13, Colour{240, 240, 240});
  std::vector<PDF_REGION> list = {region(10, 10, 280, 60, 0)};
  ASSERT_EQ(prepare(page, list), 0);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->layers, 1);
  const PDF_COLOR_LAYER& light = images->layer[0];
  EXPECT_GE(light.red, 200);
  EXPECT_TRUE(mask_at(light, 35 - 10, 35 - 10));
  EXPECT_FALSE(mask_at(light, 20 - 10, 20 - 10));
  // The light strokes take the ground's hue at luminance 100: dark, no block fill.
  const Colour c = page.get(35, 36);
  EXPECT_LT(c.r, 140);
  EXPECT_LT(c.g, 140);
  EXPECT_LT(c.b, 140);
}

TEST_F(Pdf, RegionsAtThePageEdgesStayInsideThePicture) {
  varne_test::Page page(120, 40, 24);
  glyphs(page, 0, 0, 3, Colour{0, 0, 200});
  glyphs(page, 70, 27, 4, Colour{0, 0, 200});
  // Regions closer than 8 pixels to each edge, one reaching past the page.
  std::vector<PDF_REGION> list = {region(0, 0, 50, 20, 0), region(65, 22, 80, 30, 0), region(-5, -5, 3, 3, 0)};
  ASSERT_EQ(prepare(page, list), 0);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images[1].layer[0].rect.width, 55);  // cut at the page
  EXPECT_EQ(images[1].layer[0].rect.height, 18);
  EXPECT_EQ(images[2].layers, 0);
}

TEST_F(Pdf, TheRingAroundCharactersTakesTheBackgroundUpToTheRightEdge) {
  varne_test::Page page(100, 40, 24);
  // Strokes with a pale fringe that the binary image leaves white, one of
  // them close to the page's right edge.
  for (const int x : {20, 86}) {
    // For x = 86 the fringe covers columns 85 to 94 and the page ends at 99, so only five columns
    // of paper remain to its right. The probes below are the fringe's outermost columns.
    page.fill_rect(x - 1, 9, x + 8, 22, Colour{215, 215, 250});
    page.fill_rect(x, 10, x + 7, 21, Colour{0, 0, 200});
  }
  std::vector<PDF_REGION> list = {region(0, 0, 100, 40, 0)};
  ASSERT_EQ(prepare(page, list), 0);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->layers, 1);
  for (const int x : {19, 28, 85, 94}) {
    const Colour c = page.get(x, 15);
    EXPECT_EQ(c.r, 255) << x;  // the fringe is gone: the paper's colour
    EXPECT_EQ(c.g, 255) << x;
  }
}

TEST_F(Pdf, EightBitPagesGetTheBlockFillOnlyWithAGreyRamp) {
  for (const bool ramp : {true, false}) {
    varne_test::Page page(200, 60, 8);
    glyphs(page, 20, 20, 8, varne_test::kBlack);
    if (!ramp) {
      // A tinted table: entry 255 becomes a pale yellow.
      auto* palette = reinterpret_cast<unsigned char*>(page.dib()) + page.dib()->biSize;
      // Palette entries are four bytes with blue first, so this lowers only the blue of entry 255.
      palette[4 * 255] = 200;
    }
    std::vector<PDF_REGION> list = {region(10, 10, 180, 40, 0)};
    ASSERT_EQ(prepare(page, list), 0) << ramp;
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->layers, 1);
    // The stroke's inner pixels: the block mean of the paper, or left black.
    EXPECT_EQ(page.row(25)[21] > 200, ramp) << "ramp " << ramp << " value " << int(page.row(25)[21]);
    // The next round overwrites the pointer, so this round's array is released here.
    MRXFreeRegionImage(nullptr, images);
    images = nullptr;
  }
}

TEST_F(Pdf, TheCallersPageComesBack) {
  varne_test::Page current(150, 90, 24);
  ASSERT_EQ(MRXSetOriginalImage(current.dib(), 200, 200), 0);
  MRX_RECT box{10, 10, 50, 30};
  ASSERT_EQ(MRXAddRect(&box, 1), 0);
  ASSERT_EQ(fvocr::MakeBinaryImage(&fvocr::page().binary), 0);
  // The address is kept, not the contents: the same buffer must be back in place afterwards, not a
  // rebuilt copy.
  const unsigned char* binary = fvocr::page().binary.data;
  varne_test::Page pdf(300, 60, 24);
  glyphs(pdf, 20, 20, 4, Colour{0, 0, 200});
  std::vector<PDF_REGION> list = {region(10, 10, 280, 40, 0)};
  ASSERT_EQ(prepare(pdf, list), 0);
  const fvocr::PageState& p = fvocr::page();
  EXPECT_EQ(p.original, current.dib());
  EXPECT_EQ(p.xdpi, 200);
  EXPECT_EQ(p.ydpi, 200);
  EXPECT_EQ(p.binary.data, binary);
  EXPECT_EQ(p.binary.width, 150);
  ASSERT_NE(GetBlockPtr(), nullptr);
  // Ten plus a width of 50 ends at column 59, because x1 is inclusive.
  EXPECT_EQ(GetBlockPtr()->x1, 59);
  MRXFreeRegionImage(nullptr, images);
  images = nullptr;
  // current is a local object, so the manager's page state must let go of it before this function
  // returns.
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
}

TEST_F(Pdf, RefusedAndEmptyCalls) {
  varne_test::Page page(100, 40, 24);
  glyphs(page, 10, 10, 3, Colour{0, 0, 200});
  std::vector<PDF_REGION> zero = {region(0, 0, 100, 40, 0, 0)};
  EXPECT_EQ(prepare(page, zero), MRX_ERR_ARGUMENT);  // no resolution
  EXPECT_EQ(MRXPdfPreProc(page.dib(), nullptr, &images), MRX_ERR_ARGUMENT);
  std::vector<PDF_REGION> figures = {region(0, 0, 100, 40, 3), region(0, 0, 100, 40, 4)};
  const Colour before = page.get(12, 12);
  EXPECT_EQ(prepare(page, figures), 0);
  EXPECT_EQ(images, nullptr);  // nothing handed out
  EXPECT_EQ(page.get(12, 12).r, before.r);
  // Only the header is copied and no pixels follow it, so the bit depth has to be refused before
  // any pixel is read.
  BITMAPINFOHEADER bad = *page.dib();
  bad.biBitCount = 7;
  std::vector<PDF_REGION> text = {region(0, 0, 100, 40, 0)};
  EXPECT_EQ(MRXPdfPreProc(&bad, text.data(), &images), MRX_ERR_NO_PAGE);
  EXPECT_EQ(images, nullptr);
  // Without the engine's labelling no layer can be made.
  fvocr::jchar().Ocr2GetRect = nullptr;
  EXPECT_EQ(prepare(page, text), MRX_ERR_NOT_BOUND);
  EXPECT_EQ(images, nullptr);
  MRXFreeRegionImage(nullptr, nullptr);
}

}  // namespace
