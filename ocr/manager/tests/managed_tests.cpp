// The managed-caller layer on the fake engine: the region iterator, the
// candidate and nominee records, table indices, user-defined characters, the
// processing mode, and the kept image, which is never freed while it is the
// page.
#include <cstring>
#include <vector>

#include "ocr/manager/tests/fixture.h"

extern "C" {
void MRXTerminateCS();
int MRXColorLayoutRecogCS(MRX_RECT* area);
int MRXLayoutIteratorCS(MRX_RECT* rect, int* type, int* vertical);
int MRXColorPartCharRecogCS(std::int64_t* out, MRX_RECT* area, int ignored, int vertical);
int MRXFreeCandInfCS(std::int64_t list);
int MRXColorTableStructureRecogCS(int* count, std::int64_t* table, MRX_RECT* area);
int MRXColorTableColCS(int* count, std::int64_t table, int index);
int MRXFreeTableInfCS(std::int64_t table);
int MRXColorCellCharRecogCS(std::int64_t* out, MRX_RECT* cell_rect, int* cell_value, std::int64_t table, int row,
                            int col);
int MRXCreateRecogCS(void* out, std::int64_t node);
int MRXCreateRecogNextCS(void* out, std::int64_t node);
int MRXGetnThNominieeCS(void* out, std::int64_t node, int index);
int MRXSetUserDefineCharCS(const char* text);
int MRXGetImageRectCS(MRX_RECT* out);
int MRXSetImageCS(BITMAPINFOHEADER* dib);
int MRXLoadImageCS(const char* path, int page);
int MRXRotateImageAutoCS(int* orientation);
int MRXRotateImageManualCS(int orientation);
void MRXSetProcModeCS(_MRX_MODE* mode);
int MRXGetProcMode(_MRX_MODE* out);
}

namespace {

using namespace fvocr_test;

class Managed : public BoundManager {
 protected:
  void TearDown() override {
    MRXTerminateCS();
    BoundManager::TearDown();
  }
  void components_for(const std::vector<FakeRegion>& regions) {
    fake->regions = regions;
    for (const FakeRegion& r : regions) {
      fake->components.push_back({static_cast<short>(r.x + 2), static_cast<short>(r.y + 2),
                                  static_cast<short>(r.x + 21), static_cast<short>(r.y + 21)});
    }
  }
  varne_test::Page page{1000, 1200, 1};
};

TEST_F(Managed, IteratorHandsOutTheRegionsThenEnds) {
  ASSERT_EQ(MRXSetImageCS(page.dib()), 0);
  components_for({{100, 100, 600, 60, 0}, {100, 300, 60, 600, 1}, {300, 300, 400, 300, 3}});
  MRX_RECT whole{0, 0, 1000, 1200};
  ASSERT_EQ(MRXColorLayoutRecogCS(&whole), 0);
  struct Want {
    int type, vertical;
    short x;
  } want[] = {{6, 0, 100}, {6, 1, 100}, {3, 0, 300}};
  for (const Want& w : want) {
    MRX_RECT rect{};
    int type = 9, vertical = 9;
    ASSERT_EQ(MRXLayoutIteratorCS(&rect, &type, &vertical), 0);
    EXPECT_EQ(type, w.type);
    EXPECT_EQ(vertical, w.vertical);
    EXPECT_EQ(rect.x, w.x);
  }
  int type = 0, vertical = 0;
  MRX_RECT rect{};
  EXPECT_EQ(MRXLayoutIteratorCS(&rect, &type, &vertical), -1);
  EXPECT_EQ(MRXLayoutIteratorCS(&rect, &type, &vertical), -1);
  EXPECT_EQ(fake->live_nodes, 0);  // the list was released at the end
  // No region: 0, and the iterator ends at once.
  *fake = FakeEngineRecord{};
  EXPECT_EQ(MRXColorLayoutRecogCS(&whole), 0);
  EXPECT_EQ(MRXLayoutIteratorCS(&rect, &type, &vertical), -1);
}

TEST_F(Managed, CandidatesAndNomineesComeOutAsRecords) {
  ASSERT_EQ(MRXSetImageCS(page.dib()), 0);
  fake->steps = {{{10, 20, 30, 40, 0x82A0, 123}}, {{50, 20, 30, 40, 'A', 77}}};  // two steps, one list
  MRX_RECT area{0, 0, 200, 100};
  std::int64_t list = 0;
  ASSERT_EQ(MRXColorPartCharRecogCS(&list, &area, 0, 0), 0);
  ASSERT_NE(list, 0);
  struct {
    std::int64_t node;
    std::int32_t x, y, w, h;
    std::uint32_t flags;
    std::int32_t rest[3];
  } record{};
  static_assert(sizeof(record) == 40);
  // The colour the colour callbacks write, and the two values after it.
  auto* first = reinterpret_cast<_MRX_CandInf*>(static_cast<std::intptr_t>(list));
  first->colour = 0x112233;
  first->scaled3 = 444;
  first->extra = 555;
  first->cand[1].score = static_cast<short>(40000);  // a distance past 32767
  ASSERT_EQ(MRXCreateRecogCS(&record, list), 0);
  EXPECT_EQ(record.node, list);
  EXPECT_EQ(record.x, 10);
  EXPECT_EQ(record.h, 40);
  EXPECT_EQ(record.rest[0], 0x112233);
  EXPECT_EQ(record.rest[1], 444);
  EXPECT_EQ(record.rest[2], 555);
  ASSERT_EQ(MRXCreateRecogNextCS(&record, list), 0);
  EXPECT_EQ(record.x, 50);
  EXPECT_EQ(MRXCreateRecogNextCS(&record, record.node), -1);
  EXPECT_EQ(MRXCreateRecogCS(&record, 0), 2);

  struct {
    std::uint16_t character;
    std::uint16_t unused;
    std::int32_t score;
  } nominee{};
  ASSERT_EQ(MRXGetnThNominieeCS(&nominee, list, 0), 0);
  EXPECT_EQ(nominee.character, 0x3042);  // hiragana a
  EXPECT_EQ(nominee.score, 123);
  ASSERT_EQ(MRXGetnThNominieeCS(&nominee, list, 1), 0);
  EXPECT_EQ(nominee.score, 40000);  // unsigned, not sign-extended
  // A node holds ten candidates: 10 and 11 are outside it.
  EXPECT_EQ(MRXGetnThNominieeCS(&nominee, list, 9), 0);
  EXPECT_EQ(MRXGetnThNominieeCS(&nominee, list, 10), 2);
  EXPECT_EQ(MRXGetnThNominieeCS(&nominee, list, -1), 2);
  EXPECT_EQ(MRXGetnThNominieeCS(&nominee, 0, 0), 2);
  EXPECT_EQ(MRXFreeCandInfCS(list), 0);
  EXPECT_EQ(fake->live_nodes, 0);
}

TEST_F(Managed, TableIndicesOutsideTheTableAreRefused) {
  ASSERT_EQ(MRXSetImageCS(page.dib()), 0);
  // A table of one row with two lines, the second with a cell.
  MRX_HlTables tables{};
  MRX_lineTable row{};
  MRX_line lines[2] = {};
  MRX_Cell cell{};
  cell.x = 5, cell.y = 6, cell.width = 70, cell.height = 30, cell.value = -3;
  lines[1].celldata = &cell;
  row.line[0] = &lines[0];
  row.line[1] = &lines[1];
  row.maxIndex = 2;
  tables.table[0] = &row;
  tables.count = 1;
  MRX_TABLECTL table{};
  table.hltables = &tables;
  table.x0 = 100, table.y0 = 200;
  const auto handle = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&table));
  int count = 0;
  EXPECT_EQ(MRXColorTableColCS(&count, handle, 0), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(MRXColorTableColCS(&count, handle, 1), 2);
  EXPECT_EQ(MRXColorTableColCS(&count, handle, -1), 2);
  std::int64_t list = 7;
  MRX_RECT rect{};
  int value = 0;
  EXPECT_EQ(MRXColorCellCharRecogCS(&list, &rect, &value, handle, 0, 2), 2);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(MRXColorCellCharRecogCS(&list, &rect, &value, handle, 1, 0), 2);
  EXPECT_EQ(MRXColorCellCharRecogCS(&list, &rect, &value, handle, 0, 0), 0);  // no cell: nothing read
  EXPECT_EQ(fake->count(26), 0);
  fake->steps = {{{0, 0, 10, 10, 0x82A0, 1}}};
  ASSERT_EQ(MRXColorCellCharRecogCS(&list, &rect, &value, handle, 0, 1), 0);
  EXPECT_EQ(value, -3);
  EXPECT_EQ(rect.x, 105);
  EXPECT_EQ(rect.y, 206);
  EXPECT_EQ(rect.width, 70);
  EXPECT_NE(list, 0);
  MRXFreeCandInfCS(list);
  // The engine's failure comes back.
  fake->result[26] = 5;
  EXPECT_EQ(MRXColorCellCharRecogCS(&list, &rect, &value, handle, 0, 1), 5);
  EXPECT_EQ(fake->live_nodes, 0);
}

// A table the caller cannot be handed (no place for its handle, or a failed
// recognition that made one) is freed, not lost.
TEST_F(Managed, ATableNobodyIsHandedIsFreed) {
  ASSERT_EQ(MRXSetImageCS(page.dib()), 0);
  MRX_RECT area{0, 0, 200, 100};
  int count = 7;
  EXPECT_EQ(MRXColorTableStructureRecogCS(&count, nullptr, &area), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(fake->live_nodes, 0);
  fake->result[25] = 4;
  std::int64_t table = 0;
  EXPECT_EQ(MRXColorTableStructureRecogCS(&count, &table, &area), 4);
  EXPECT_EQ(table, 0);
  EXPECT_EQ(fake->live_nodes, 0);
}

// The copy of a caller's DIB is sized from its header: a header that is not
// the 40-byte one is refused before anything is copied or read past.
TEST_F(Managed, ADibWithAnotherHeaderSizeIsRefused) {
  BITMAPINFOHEADER header{};
  header.biSize = 0;
  header.biWidth = 1;
  header.biHeight = 1;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biSizeImage = 4;
  EXPECT_EQ(MRXSetImageCS(&header), MRX_ERR_BAD_DIB);
  header.biSize = 124;
  EXPECT_EQ(MRXSetImageCS(&header), MRX_ERR_BAD_DIB);
  MRX_RECT rect{};
  EXPECT_NE(MRXGetImageRectCS(&rect), 0);  // nothing kept
}

TEST_F(Managed, UserDefinedCharactersCountSixteenBitUnits) {
  // "AB" in 16-bit units: each has a zero high byte.
  const char16_t text[] = u"AB\u3042";
  EXPECT_EQ(MRXSetUserDefineCharCS(reinterpret_cast<const char*>(text)), 0);
  EXPECT_EQ(fake->count(58), 1);
  EXPECT_EQ(fake->args_seen[0], 3);
  const char16_t empty[] = u"";
  EXPECT_EQ(MRXSetUserDefineCharCS(reinterpret_cast<const char*>(empty)), 0);
  EXPECT_EQ(fake->count(58), 1);  // nothing called
  fake->result[58] = 9;
  EXPECT_EQ(MRXSetUserDefineCharCS(reinterpret_cast<const char*>(text)), 9);
}

TEST_F(Managed, ProcessingModeGivenIsApplied) {
  _MRX_MODE mode{};
  MRXGetProcMode(&mode);
  mode.size = 0;
  mode.flag3 = mode.flag3 ? 0 : 1;
  const int wanted = mode.flag3;
  MRXSetProcModeCS(&mode);
  EXPECT_EQ(mode.size, 32);
  _MRX_MODE now{};
  MRXGetProcMode(&now);
  EXPECT_EQ(now.flag3, wanted);
}

// The page state points at the kept image: a new image, a failed load and
// the end of the layer move the page away before the old image is freed
// (AddressSanitizer reports a use of a freed page).
TEST_F(Managed, KeptImageIsFreedOnlyAfterThePageLetGoOfIt) {
  ASSERT_EQ(MRXSetImageCS(page.dib()), 0);
  ASSERT_NE(fvocr::page().original, nullptr);
  EXPECT_NE(fvocr::page().original, page.dib());  // a copy
  MRX_RECT rect{};
  ASSERT_EQ(MRXGetImageRectCS(&rect), 0);
  EXPECT_EQ(rect.width, 1000);
  EXPECT_EQ(rect.height, 1200);
  varne_test::Page other(800, 600, 8);
  ASSERT_EQ(MRXSetImageCS(other.dib()), 0);
  EXPECT_EQ(fvocr::page().original->biWidth, 800);
  ASSERT_EQ(MRXRotateImageManualCS(1), 0);
  EXPECT_EQ(fvocr::page().original->biWidth, 600);
  EXPECT_EQ(MRXLoadImageCS("/no/such/file.bmp", 0), 1537);
  EXPECT_EQ(fvocr::page().original, nullptr);
  EXPECT_EQ(MRXGetImageRectCS(&rect), 18);
  ASSERT_EQ(MRXSetImageCS(page.dib()), 0);
  MRXTerminateCS();
  EXPECT_EQ(fvocr::page().original, nullptr);
}

TEST_F(Managed, RotateAutoReportsAnUndecidedPageAsUndecided) {
  ASSERT_EQ(MRXSetLocale(1041), 0);
  ASSERT_EQ(MRXSetImageCS(page.dib()), 0);
  const BITMAPINFOHEADER* before = fvocr::page().original;
  int orientation = 5;
  // No region: undecided, the page kept.
  EXPECT_EQ(MRXRotateImageAutoCS(&orientation), 0);
  EXPECT_EQ(orientation, -1);
  EXPECT_EQ(fvocr::page().original, before);
  // A region read best at 270 degrees: the page turned a quarter clockwise.
  components_for({{100, 100, 600, 60, 0}});
  std::vector<FakeChar> good, bad;
  for (short i = 0; i < 12; ++i) {
    good.push_back({static_cast<short>(100 + 40 * i), 100, 40, 40, 0x88A0, 500});
    bad.push_back({static_cast<short>(100 + 40 * i), 100, 40, 40, 0x88A0, 1300});
  }
  fake->readings = {bad, bad, bad, good};
  EXPECT_EQ(MRXRotateImageAutoCS(&orientation), 0);
  EXPECT_EQ(orientation, 1);
  EXPECT_EQ(fvocr::page().original->biWidth, 1200);
}

}  // namespace
