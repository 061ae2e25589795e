// Binary image operations, block files, the user dictionaries, the layout
// filter's decisions from scripted components and the photo re-typing.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ocr/manager/tests/fixture.h"

extern "C" {
// These declarations are written by hand with C linkage, so the linker matches only the name. A
// parameter type that differs from the definition would still link and pass wrong values.
int MRXColorImageExpansion(MRX_RECT* rect, int amount);
int MRXColorImageContraction(MRX_RECT* rect, int amount);
int MRXBinaryImage(int kind, const char* path);
int MRXSaveBinImageFile(const char* path);
int MRXLoadBinImageFile(const char* path);
int MRXSaveBlkFile(const char* path);
int MRXLoadBlkFile(const char* path);
int MRXClearNoiseImage(MRX_RECT* rect, int size);
int MRXSetBinaryImage(MRX_IMAGE* out);
double MRX_GetLastAngle();
int MRXColorCharUserADD(MRX_RECT* rect, unsigned short code, int a, int* b);
int MRXCharUserCHANGE(const char* path);
// INT_PTR is as wide as a pointer, so an address can travel through these parameters without
// losing its upper half.
int MRXPostProcUserADD(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d, INT_PTR e);
int MRXPostProcUserCHANGE(INT_PTR a);
int MRXCharUserDEL(int index);
int MRXSetUserDefineChar(unsigned short* codes, int count);
int MRXSetSpecialTermDict(INT_PTR a, INT_PTR b);
int MRXColorAddOneUserDict(INT_PTR a, INT_PTR b);
}

namespace {

using namespace fvocr_test;
namespace fs = std::filesystem;

// The process id in the folder name keeps test programs running at the same time out of each
// other's files. Creating a folder that already exists is no error, so a test can call this for
// each file it needs.
fs::path scratch(const char* name) {
  const fs::path folder = fs::temp_directory_path() / ("fvocr-ops-" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder / name;
}

// Most of these calls answer 17, but MRX_GetLastAngle answers 0.0 and MRXColorAddOneUserDict
// answers 0. For those two, the result alone does not show that the engine is unbound.
TEST(Unbound, OperationsAndDictionariesAnswerNotBound) {
  reset_manager();
  MRX_RECT r{0, 0, 1, 1};
  EXPECT_EQ(MRXColorImageExpansion(&r, 1), 17);
  EXPECT_EQ(MRXColorImageContraction(&r, 1), 17);
  EXPECT_EQ(MRXLoadBinImageFile("/x"), 17);
  EXPECT_EQ(MRXClearNoiseImage(&r, 1), 17);
  EXPECT_EQ(MRX_GetLastAngle(), 0.0);
  EXPECT_EQ(MRXPostProcUserADD(1, 2, 3, 4, 5), 17);
  EXPECT_EQ(MRXCharUserDEL(0), 17);
  EXPECT_EQ(MRXCharUserCHANGE("a"), 17);
  EXPECT_EQ(MRXSetSpecialTermDict(1, 2), 17);
  EXPECT_EQ(MRXColorAddOneUserDict(1, 2), 0);
}

using Operations = BoundManager;

TEST_F(Operations, ExpansionAndContractionReachTheirOwnEntries) {
  varne_test::Page page(100, 80, 8);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  MRX_RECT r{10, 10, 20, 20};
  // The two amounts differ so that value_seen tells which call came last: 3 belongs to the
  // contraction.
  EXPECT_EQ(MRXColorImageExpansion(&r, 2), 0);
  EXPECT_EQ(MRXColorImageContraction(&r, 3), 0);
  EXPECT_EQ(fake->count(3), 1);
  EXPECT_EQ(fake->count(4), 1);
  EXPECT_EQ(fake->value_seen, 3);
  EXPECT_EQ(fake->image_seen.width, 100);
}

TEST_F(Operations, BinaryImageFilesCarryThePageResolution) {
  varne_test::Page page(120, 90, 8);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 240, 200), 0);
  const fs::path tiff = scratch("page.tif");
  // Not made yet: the file stays and the answer says why.
  { std::ofstream(tiff) << "old"; }
  // A page is set at this point, yet the save answers as if there were none, because the page's
  // own binary image is still stale.
  EXPECT_EQ(MRXSaveBinImageFile(tiff.c_str()), MRX_ERR_NO_PAGE);
  EXPECT_TRUE(fs::exists(tiff));
  MRX_IMAGE mine{};
  // The result goes into the caller's structure and belongs to the caller, who has to release it
  // with free_image.
  ASSERT_EQ(MRXSetBinaryImage(&mine), 0);
  EXPECT_EQ(mine.width, 120);
  EXPECT_EQ(fvocr::page().binary_stale, 1);  // the page's own flag is untouched
  fvocr::free_image(mine);
  ASSERT_EQ(MRXBinaryImage(1, tiff.c_str()), 0);
  EXPECT_EQ(fake->args_seen[0], 0);  // variant kind - 1
  EXPECT_EQ(fake->args_seen[1], 240);
  // Kind 3 is refused with code 2, while kind 0 succeeds even without a path.
  EXPECT_EQ(MRXBinaryImage(3, tiff.c_str()), 2);
  EXPECT_EQ(MRXBinaryImage(0, nullptr), 0);
  // The same save that was refused above now succeeds, because the calls in between have made the
  // page's binary image.
  ASSERT_EQ(MRXSaveBinImageFile(tiff.c_str()), 0);
  EXPECT_EQ(fake->args_seen[0], 1);
  EXPECT_EQ(fake->args_seen[1], 240);
  EXPECT_EQ(fake->args_seen[2], 200);
  // A failed load answers its code and keeps the M image.
  unsigned char* before = fvocr::page().binary.data;
  // The fake has not been given a TIFF size yet, so the load fails. Setting the size below to the
  // page's own 120 by 90 lets it succeed.
  EXPECT_EQ(MRXLoadBinImageFile(tiff.c_str()), 1537);
  EXPECT_EQ(fvocr::page().binary.data, before);
  fake->tiff_width = 120;
  fake->tiff_height = 90;
  EXPECT_EQ(MRXLoadBinImageFile(tiff.c_str()), 0);
  // The addresses are sure to differ only if the new image is allocated before the old one is
  // released.
  EXPECT_NE(fvocr::page().binary.data, before);
  EXPECT_EQ(fvocr::page().binary_stale, 0);
  // Loading makes the page's own binary image current, but marks the one kept under dbl as stale.
  EXPECT_EQ(fvocr::page().dbl.binary_stale, 1);
  fs::remove(tiff);
}

TEST_F(Operations, OneBitPagesTouchNoFile) {
  varne_test::Page page(64, 64, 1);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  const fs::path file = scratch("one-bit.blk");
  { std::ofstream(file) << "keep"; }
  EXPECT_EQ(MRXSaveBinImageFile(file.c_str()), 0);
  // The page has no boxes, which on an 8-bit page would make this save delete the file. On a 1-bit
  // page the call returns before that, and the four bytes of "keep" survive.
  EXPECT_EQ(MRXSaveBlkFile(file.c_str()), 0);
  EXPECT_EQ(MRXLoadBlkFile(file.c_str()), 0);
  EXPECT_EQ(MRXLoadBinImageFile(file.c_str()), 0);
  EXPECT_EQ(fs::file_size(file), 4u);
  fs::remove(file);
}

TEST_F(Operations, BlockFileRoundTripClipsToThePage) {
  varne_test::Page page(200, 100, 8);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  // MRXAddRect takes a position and a size, while the stored box holds inclusive corners. The
  // second rectangle starts at 60, 10 and measures 100 by 80, so it ends at 60 + 100 - 1 = 159 and
  // 10 + 80 - 1 = 89.
  for (auto [r, type] : {std::pair{MRX_RECT{0, 0, 50, 40}, short{1}}, std::pair{MRX_RECT{60, 10, 100, 80}, short{2}}}) {
    ASSERT_EQ(MRXAddRect(&r, type), 0);
  }
  const fs::path blk = scratch("boxes.blk");
  ASSERT_EQ(MRXSaveBlkFile(blk.c_str()), 0);
  // Each box takes a record of eight 32-bit integers, or 32 bytes, and there is no header: two
  // boxes make 64.
  EXPECT_EQ(fs::file_size(blk), 64u);
  // A foreign record reaching past the page and six stray bytes.
  {
    std::ofstream out(blk, std::ios::binary | std::ios::app);
    // The record starts with x0, y0, x1, y1, kind and flag. On the 200 by 100 page the far corner
    // 400, 300 is clipped to 199, 99.
    const int32_t wide[8] = {150, 50, 400, 300, 1, 1, 0, 0};
    out.write(reinterpret_cast<const char*>(wide), sizeof wide);
    // Six bytes are less than a record, so the load ignores them and still succeeds with three
    // boxes.
    out.write("123456", 6);
  }
  // Setting the page again drops its boxes, so what the list holds after the load can only have
  // come from the file.
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);  // boxes gone
  ASSERT_EQ(MRXLoadBlkFile(blk.c_str()), 0);
  std::vector<std::array<int, 6>> boxes;
  for (auto* b = static_cast<RESERVE_BOX*>(VARNE_GetReserveBox()); b; b = b->next) {
    boxes.push_back({b->x0, b->y0, b->x1, b->y1, b->kind, b->flag});
  }
  // Type 1 is stored as kind 1 with flag 1, and type 2 as kind -2 with flag 0. The list keeps the
  // order in which the boxes were saved.
  const std::vector<std::array<int, 6>> want = {
      {0, 0, 49, 39, 1, 1}, {60, 10, 159, 89, -2, 0}, {150, 50, 199, 99, 1, 1}};
  EXPECT_EQ(boxes, want);
  // No boxes: the file goes and none is made.
  ASSERT_EQ(MRXDeleteAllRect(), 0);
  ASSERT_EQ(MRXSaveBlkFile(blk.c_str()), 0);
  EXPECT_FALSE(fs::exists(blk));
  EXPECT_EQ(MRXLoadBlkFile(blk.c_str()), 0);  // a missing file reads nothing
}

TEST_F(Operations, NoiseClearingWorksOnTheMImageAndRebuildsTheCopy) {
  varne_test::Page page(100, 60, 8);
  page.fill_rect(10, 10, 40, 40, varne_test::kBlack);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  // The copy is built first so that the noise clearing has one to discard. Without this step the
  // null check below would prove nothing.
  ASSERT_EQ(fvocr::SetCurrentImage(0, nullptr, &fvocr::page().copy), 0);
  MRX_RECT r{0, 0, 100, 60};
  ASSERT_EQ(MRXClearNoiseImage(&r, 3), 0);
  EXPECT_EQ(fake->value_seen, 3);
  EXPECT_EQ(fvocr::page().copy.data, nullptr);
  ASSERT_EQ(fvocr::SetCurrentImage(0, nullptr, &fvocr::page().copy), 0);
  const MRX_IMAGE& copy = fvocr::page().copy;
  // The copy holds eight pixels to a byte, so byte 2 of row 20 covers x 16 to 23, inside the black
  // square. Zero means that all eight are white, which shows the copy was rebuilt from the cleaned
  // image.
  EXPECT_EQ(copy.data[20 * copy.bytes_per_line + 2], 0);  // cleaned by the engine
}

TEST_F(Operations, DictionariesForwardTheirValues) {
  // The first value needs more than 32 bits, so a cast to int on the way to the engine would show
  // up here.
  EXPECT_EQ(MRXPostProcUserADD(0x7FFF12345678, 2, 3, 4, 5), 0);
  EXPECT_EQ(fake->args_seen[0], 0x7FFF12345678);
  EXPECT_EQ(fake->args_seen[4], 5);
  // A result scripted for entry 49 has to come back to the caller unchanged.
  fake->result[49] = 6;
  EXPECT_EQ(MRXPostProcUserCHANGE(9), 6);
  // A Shift_JIS path reaches the engine in wide text.
  EXPECT_EQ(MRXCharUserCHANGE("C:\\\x93\xFA\x96\x7B\\dict"), 0);
  EXPECT_EQ(fake->wide_path_seen, L"C:\\\u65E5\u672C\\dict");
  unsigned short codes[3] = {0x8140, 0x8260, 0};
  EXPECT_EQ(MRXSetUserDefineChar(codes, 2), 0);
  EXPECT_EQ(fake->args_seen[0], 2);
}

TEST_F(Operations, PatternRegistrationBuildsTheCopyOnce) {
  varne_test::Page page(100, 60, 8);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  MRX_RECT r{5, 5, 10, 10};
  int b = 0;
  EXPECT_EQ(MRXColorCharUserADD(&r, 0x82A0, 1, &b), 0);
  EXPECT_EQ(MRXColorCharUserADD(&r, 0x82A2, 1, &b), 0);
  EXPECT_EQ(fake->args_seen[0], 0x82A2);
  // The second registration reuses the copy that the first one built.
  EXPECT_EQ(fake->count(56), 1);  // boxes judged once
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
  EXPECT_EQ(MRXColorCharUserADD(&r, 0x82A0, 1, &b), MRX_ERR_NO_PAGE);
}

// ---- the layout filter ------------------------------------------------------------------

// A region list of the engine's kind over a blank 300 dpi page, filtered
// with scripted components; the types of the regions that stay.
class Filter : public BoundManager {
 protected:
  // The order matters: the base class binds the fake engine, then the page is set, and only then
  // can the copy that filter() hands to the engine be built from it.
  void SetUp() override {
    BoundManager::SetUp();
    ASSERT_EQ(MRXSetOriginalImage(page_.dib(), 300, 300), 0);
    ASSERT_EQ(fvocr::SetCurrentImage(3, nullptr, &fvocr::page().copy), 0);
  }
  // Runs the engine's layout call to get a list, filters it, and returns the x of each surviving
  // rectangle in list order. Regions in one test therefore need different x values to be told
  // apart.
  std::vector<short> filter(const std::vector<FakeRegion>& regions) {
    fake->regions = regions;
    _MRX_REGN* list = nullptr;
    fvocr::jchar().MRX2LayoutRecog(&fvocr::page().copy, nullptr, &list);
    // The filter takes the address of the head pointer because the first region may be removed
    // too.
    fvocr::FilterLayoutRegions(&list);
    std::vector<short> kept;
    for (_MRX_REGN* r = list; r; r = r->next) kept.push_back(r->rect->x);
    fvocr::jchar().MRX2FreeRegionInf(list);
    // The call above frees only the survivors, so a count of zero shows that the filter itself
    // freed the regions it removed.
    EXPECT_EQ(fake->live_nodes, 0);
    return kept;
  }
  // Appends a row of equal boxes with inclusive corners, spaced w + gap apart. With x 20, w 20 and
  // gap 4 they cover 20 to 39, 44 to 63 and so on. Earlier components stay until the test clears
  // them.
  void glyphs(short x, short y, int count, short w, short h, short gap) {
    for (int i = 0; i < count; ++i) {
      const short x0 = static_cast<short>(x + i * (w + gap));
      fake->components.push_back({x0, y, static_cast<short>(x0 + w - 1), static_cast<short>(y + h - 1)});
    }
  }
  varne_test::Page page_{1200, 800, 8};
};

TEST_F(Filter, SizeLimits) {
  // At 300 dpi a region 14 pixels wide measures 13 pixels, 3.12 points: it goes.
  glyphs(110, 110, 3, 12, 12, 2);
  // By the same measure the second region is 16 pixels high, 3.84 points, and stays.
  EXPECT_EQ(filter({{100, 100, 14, 14, 0}, {110, 110, 60, 17, 0}, {300, 300, 100, 100, 2}}),
            (std::vector<short>{110, 300}));
}

TEST_F(Filter, ComponentsOfFiveOrSixPixelsCountForNothing) {
  glyphs(20, 20, 8, 5, 6, 3);
  glyphs(20, 40, 8, 6, 5, 3);
  // Neither row counts, so the text region is left with no usable component and goes.
  EXPECT_EQ(filter({{10, 10, 200, 60, 0}}), std::vector<short>{});
}

TEST_F(Filter, AnInchHighComponentRemovesItsRegionUnlessAnotherRegionHoldsIt) {
  glyphs(20, 20, 10, 20, 20, 4);
  fake->components.push_back({300, 20, 340, 340});  // 320 pixels: 76 points
  EXPECT_EQ(filter({{10, 10, 400, 400, 0}}), std::vector<short>{});
  // The second region spans x 290 to 349 and y 10 to 349 and so encloses the tall component, which
  // no longer counts against the text region around it.
  EXPECT_EQ(filter({{10, 10, 400, 400, 0}, {290, 10, 60, 340, 2}}), (std::vector<short>{10, 290}));
}

TEST_F(Filter, ShareOfNormalComponents) {
  // Text needs 3 % of components near the mean size, white-on-black 60 %.
  glyphs(20, 20, 4, 20, 20, 4);    // mean-size characters
  glyphs(20, 60, 6, 2, 2, 4);      // specks: small
  // Four of ten components are near the mean size, 40 %, well above the 3 % that text needs.
  EXPECT_EQ(filter({{10, 10, 300, 80, 0}}), std::vector<short>{10});
  fake->components.clear();
  glyphs(420, 20, 4, 20, 20, 4);
  glyphs(420, 60, 6, 2, 2, 4);
  // 4 of 10 normal: enough for text, too few for white-on-black.
  EXPECT_EQ(filter({{410, 10, 300, 150, 128}}), std::vector<short>{});
  fake->components.clear();
  glyphs(420, 20, 7, 20, 20, 4);
  glyphs(420, 60, 3, 2, 2, 4);
  // Seven of ten is 70 %, above the limit of 60 %. Types 128 and 129 are both judged as
  // white-on-black.
  EXPECT_EQ(filter({{410, 10, 300, 150, 129}}), std::vector<short>{410});
  // A white-on-black region that stays was inverted in the copy image.
  EXPECT_EQ(fake->reversed_rects.back().x, 410);
}

TEST_F(Filter, FiguresTablesAndOtherKindsAreNeverRemoved) {
  // At 5 by 5 pixels and without components, these regions would fail the text rules. Types 2 to 5
  // are exempt from them.
  EXPECT_EQ(filter({{10, 10, 5, 5, 2}, {20, 20, 5, 5, 3}, {30, 30, 5, 5, 4}, {40, 40, 5, 5, 5}}),
            (std::vector<short>{10, 20, 30, 40}));
}

// ---- photo re-typing ----------------------------------------------------------------------

TEST(Retype, VariationOfSaturationAndValue) {
  // A row of 100 one-bit pixels is rounded up to whole 16-bit words: seven words, or 14 bytes.
  varne_test::BitImage white(100, 100, 14);  // every M-image pixel white
  varne_test::Page flat(100, 100, 24, varne_test::Colour{30, 140, 200});
  EXPECT_EQ(fvocr::PhotoRegionVaries(flat.dib(), &white.image, 0, 0, 99, 99), 0);
  varne_test::Page halves(100, 100, 24, varne_test::kWhite);
  halves.fill_rect(50, 0, 99, 99, varne_test::Colour{255, 0, 0});  // pure blue
  // White and pure blue share the value 255 but have saturations 0 and 255, so saturation alone is
  // enough to make the region vary.
  EXPECT_EQ(fvocr::PhotoRegionVaries(halves.dib(), &white.image, 0, 0, 99, 99), 1);
  // No white pixel in the M image: no pixel, no variation.
  varne_test::BitImage black(100, 100, 14);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) black.set(x, y, true);
  }
  EXPECT_EQ(fvocr::PhotoRegionVaries(halves.dib(), &black.image, 0, 0, 99, 99), 0);
  // Without a colour image the answer is -1, distinct from the 0 of a region that was measured and
  // found even.
  EXPECT_EQ(fvocr::PhotoRegionVaries(nullptr, &white.image, 0, 0, 9, 9), -1);

  MRX_RECT rects[3] = {{0, 0, 100, 100}, {0, 0, 100, 100}, {0, 0, 100, 100}};
  _MRX_REGN regions[3] = {};
  // All three regions cover the same varying area, so only the type decides: 4 becomes 2, while 2
  // and 0 stay as they are.
  const short types[3] = {4, 2, 0};
  for (int i = 0; i < 3; ++i) {
    regions[i].rect = &rects[i];
    regions[i].type = types[i];
    regions[i].next = i < 2 ? &regions[i + 1] : nullptr;
  }
  fvocr::RetypePhotoRegions(halves.dib(), &white.image, regions);
  EXPECT_EQ(regions[0].type, 2);
  EXPECT_EQ(regions[1].type, 2);
  EXPECT_EQ(regions[2].type, 0);
}

TEST(Retype, HsvOfPrimaries) {
  double h, s, v;
  fvocr::RgbToHsv(255, 0, 0, &h, &s, &v);  // blue
  EXPECT_DOUBLE_EQ(s, 255);
  EXPECT_DOUBLE_EQ(v, 255);
  fvocr::RgbToHsv(255, 255, 255, &h, &s, &v);
  EXPECT_DOUBLE_EQ(s, 0);
  fvocr::RgbToHsv(0, 0, 0, &h, &s, &v);
  EXPECT_DOUBLE_EQ(v, 0);
  // Black has no hue of its own, so the function settles on a fixed one, half of 255.
  EXPECT_DOUBLE_EQ(h, 127.5);
}

}  // namespace
