// Front/back plural processing of generated duplex sheets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/filters/plural.h"
#include "imaging/geometry/tests/geometry_test_support.h"
#include "imaging/testing/page_generator.h"

namespace {

using fvtest_img::GeneratedPage;

class Plural : public fvgeo_test::GeometryTest {};

QDL_IMG_FILTER_PARAM record() {
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  p.binaryMode = IMG_FLT_BINARY_OFF;
  p.blackLevel = 60;
  return p;
}

// The two sides of one sheet turned by `angle` on the scanner: the back
// sees the sheet mirrored, so it is turned the other way.
struct Sheet {
  GeneratedPage front, back;
  QDL_IMG_INF info[2];
  Sheet(double angle, bool blankBack, unsigned depth = 24) {
    fvtest_img::PageSpec f = fvtest_img::sheet_spec(100, 140, 100, depth, angle);
    fvtest_img::PageSpec b = fvtest_img::sheet_spec(100, 140, 100, depth, -angle);
    b.text = !blankBack;
    b.seed = 7;
    front = fvtest_img::generate_page(f);
    back = fvtest_img::generate_page(b);
    info[0] = front.info();
    info[1] = back.info();
  }
  // The call's records: both pages, four plain records, two results.
  QDL_IMG_FILTER_PARAM p[4] = {record(), record(), record(), record()};
  QDL_IMG_INF* pages[2] = {&info[0], &info[1]};
  QDL_IMG_FILTER_PARAM* params[4] = {&p[0], &p[1], &p[2], &p[3]};
  PLURAL_RESULT r[2] = {};
  PLURAL_RESULT* results[2] = {&r[0], &r[1]};
  int run(DISTIN_CLBW** clbw, DISTIN_BLANK** blank, QDL_COMPO_INF* compo) {
    return fvimg::ImgFltExecutePluralFunc(pages, params, clbw, blank, nullptr, compo, results, 0);
  }
};

// Frees the NEW blocks a call handed out: each page's and the composition's.
void free_outputs(QDL_IMG_INF* pages[2], PLURAL_RESULT* results[2]) {
  for (int i = 0; i < 2; ++i)
    if (pages[i] && pages[i]->outBuffKind == IMG_FLT_MEMAREA_NEW) GlobalFree(pages[i]->hOutBuff);
  if (results[0]->doneFlags & 0x8) GlobalFree(results[0]->outImage.hOutBuff);
}

TEST_F(Plural, TheFrontsGeometryIsMirroredOntoTheBack) {
  Sheet sheet(4, false);
  QDL_IMG_FILTER_PARAM* p = sheet.p;
  p[0].deskew = IMG_FLT_ON;
  p[0].crop = IMG_FLT_ON;
  p[2].deskew = IMG_FLT_OFF;  // overridden by the front's
  PLURAL_RESULT* r = sheet.r;
  ASSERT_EQ(sheet.run(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(p[2].deskew, IMG_FLT_SPECIFIED);
  EXPECT_EQ(p[2].crop, IMG_FLT_SPECIFIED);
  EXPECT_DOUBLE_EQ(p[2].deskewAngle, -p[0].deskewAngle);
  EXPECT_NEAR(std::abs(p[0].deskewAngle) * 180 / 3.14159265358979, 4, 0.2);
  // Both sides cut alike.
  EXPECT_NEAR(sheet.info[0].dwWidth, sheet.info[1].dwWidth, 2);
  EXPECT_NEAR(sheet.info[0].dwHeight, sheet.info[1].dwHeight, 2);
  EXPECT_EQ(r[0].outImage.dwWidth, sheet.info[0].dwWidth);
  EXPECT_EQ(r[1].outImage.dwWidth, sheet.info[1].dwWidth);
  free_outputs(sheet.pages, sheet.results);
}

TEST_F(Plural, ABlankBackIsDroppedAndNotComposed) {
  Sheet sheet(0, true);
  QDL_IMG_FILTER_PARAM* p = sheet.p;
  DISTIN_BLANK blank{};
  blank.toBinKind = IMG_FLT_DISTIN_TOBIN_FTH;
  blank.threshold = 128;
  blank.ratio = 10;
  blank.ignWidth = 40;  // past the backing around the sheet
  DISTIN_BLANK* blanks[2] = {&blank, &blank};
  QDL_COMPO_INF compo{};
  compo.type = IMG_FLT_COMP_L1R2;
  PLURAL_RESULT* r = sheet.r;
  ASSERT_EQ(sheet.run(nullptr, blanks, &compo), 0);
  EXPECT_EQ(r[0].blank.notBlank, 1);
  EXPECT_EQ(r[1].blank.notBlank, 0);
  EXPECT_EQ(r[1].doneFlags & 0x2, 0x2u);
  EXPECT_EQ(r[0].doneFlags & 0x8, 0u);
  EXPECT_EQ(r[0].outImage.pOrgImg, sheet.info[0].pOrgImg);
  EXPECT_EQ(r[0].outImage.dwWidth, sheet.info[0].dwWidth);
  free_outputs(sheet.pages, sheet.results);
}

TEST_F(Plural, ColourDecisionChoosesTheSecondStageRecord) {
  // A black-and-white sheet scanned in colour: the second stage runs the
  // black-and-white record, which makes it grey.
  Sheet sheet(0, false);
  QDL_IMG_FILTER_PARAM* p = sheet.p;
  p[1].colortoGray = 8;
  p[3].colortoGray = 8;
  DISTIN_CLBW d{100, 10, 0, 1};
  DISTIN_CLBW* clbw[2] = {&d, &d};
  PLURAL_RESULT* r = sheet.r;
  ASSERT_EQ(sheet.run(clbw, nullptr, nullptr), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r[i].doneFlags & 0x1, 0x1u);
    EXPECT_EQ(r[i].clbw.isMono, 1);
    EXPECT_EQ(r[i].outImage.bitsPixel, 8);
  }
  free_outputs(sheet.pages, sheet.results);
}

TEST_F(Plural, QuarterTurnsGoToTheComposition) {
  Sheet sheet(0, false, 8);
  QDL_IMG_FILTER_PARAM* p = sheet.p;
  p[0].rotAngle = 9000;
  p[2].rotAngle = 27000;
  QDL_COMPO_INF compo{};
  compo.type = IMG_FLT_COMP_L1R2;
  PLURAL_RESULT* r = sheet.r;
  const std::uint32_t w = sheet.info[0].dwWidth, h = sheet.info[0].dwHeight;
  ASSERT_EQ(sheet.run(nullptr, nullptr, &compo), 0);
  EXPECT_EQ(compo.rotAngle1, 1);
  EXPECT_EQ(compo.rotAngle2, 3);
  EXPECT_EQ(sheet.info[0].dwWidth, w);  // not turned by a stage
  EXPECT_EQ(r[0].doneFlags & 0x8, 0x8u);
  EXPECT_EQ(r[0].outImage.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(r[0].outImage.dwWidth, 2 * h);
  free_outputs(sheet.pages, sheet.results);
}

// Every stage may hand a page a new block: a block made by one stage and
// replaced by a later one is freed, the caller's own block never.
TEST_F(Plural, BlocksOfEarlierStagesAreFreedAndTheCallersKept) {
  Sheet sheet(3, false);
  HGLOBAL held = GlobalAlloc(GMEM_MOVEABLE, sheet.front.block.size());
  std::memcpy(GlobalLock(held), sheet.front.block.data(), sheet.front.block.size());
  GlobalUnlock(held);
  sheet.info[0].outBuffKind = IMG_FLT_MEMAREA_NEW;
  sheet.info[0].hOutBuff = held;
  QDL_IMG_FILTER_PARAM* p = sheet.p;
  for (int i : {0, 2}) {
    p[i].deskew = IMG_FLT_ON;
    p[i].crop = IMG_FLT_ON;
    p[i].binaryMode = IMG_FLT_THRESHOLD;  // the second stage makes a bilevel block
    p[i].threshold = 128;
    p[i].rotAngle = 9000;                 // and the rotation another
  }
  PLURAL_RESULT* r = sheet.r;
  const std::size_t live = pal::global_live_block_count();
  ASSERT_EQ(sheet.run(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(sheet.info[0].bitsPixel, 1);
  EXPECT_NE(sheet.info[0].hOutBuff, held);
  // The caller's block and one result block per page.
  EXPECT_EQ(pal::global_live_block_count(), live + 2);
  free_outputs(sheet.pages, sheet.results);
  EXPECT_EQ(GlobalFree(held), nullptr);
}

TEST_F(Plural, MissingRecords) {
  Sheet sheet(0, false);
  QDL_IMG_FILTER_PARAM* p = sheet.p;
  DISTIN_CLBW d{100, 10, 0, 1};
  DISTIN_CLBW* clbw[2] = {&d, nullptr};
  (void)p;
  sheet.params[1] = nullptr;
  EXPECT_EQ(sheet.run(clbw, nullptr, nullptr), 13);
  sheet.params[1] = &sheet.p[1];
  sheet.results[1] = nullptr;
  EXPECT_EQ(sheet.run(nullptr, nullptr, nullptr), 13);
}

}  // namespace

#include "imaging/filters/execute.h"

namespace {

// One execute call whose binarisation leaves a library block (a colour page
// one pixel wide: the bilevel page does not fit back) and whose rotation then
// makes another: only the last is handed out.
TEST_F(Plural, ASingleCallFreesTheBlockItsRotationReplaces) {
  fvgeo_test::Block b(1, 40, 24);
  std::memset(b.pixels(), 200, b.stride() * 40);
  QDL_IMG_FILTER_PARAM p = record();
  p.binaryMode = IMG_FLT_THRESHOLD;
  p.threshold = 128;
  p.rotAngle = 9000;
  const std::size_t live = pal::global_live_block_count();
  ASSERT_EQ(fvimg::execute(&b.info, &p), 0);
  ASSERT_EQ(b.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(b.info.dwWidth, 40u);
  EXPECT_EQ(pal::global_live_block_count(), live + 1);
  GlobalFree(b.info.hOutBuff);
}

}  // namespace
