// The table-line completion job: Init, one Add per row and Term, the fixed
// boxes from ruling lines, the pixel rule and the boundary trace.
#include <gtest/gtest.h>

#include "ocr/manager/text/tests/table_fixture.h"

using namespace fvocr;
using namespace fvocr::testing;

namespace {

// Drives the completion job through its C entries and looks into the open job between calls. Init
// builds the job from the current page and a table record, Add takes one row, and Term closes the
// job, going to the table engine only if exactly the announced number of rows was fed. Page, job
// and the engine double's counters are global: TestPage installs the page, table_job() gives the
// job and TableEngine records the calls. Messages live in the job, so they have to be read before
// Term.
std::string message() { return table_job() ? table_job()->message : ""; }

class TableJob : public ::testing::Test {
 protected:
  void SetUp() override { TableEngine::bind(); }
  void TearDown() override {
    // Term comes before unbind because a test may leave a job with all its rows fed, and closing
    // that can call the engine. With no job open it just answers 2.
    MRX2AutoTableLineAddTerm();
    TableEngine::unbind();
  }
  // Returns only the last answer, so an earlier failure does not show; with no rows the result is
  // 0.
  static int feed(int rows) {
    int last = 0;
    for (int i = 0; i < rows; ++i) last = MRX2AutoTableLineAdd();
    return last;
  }
};

// Without ruling lines the work rectangle is the record's own: right is 20 + 100 and bottom 30 +
// 80. Rows are counted in page coordinates, so the job starts at 30, not 0.
TEST_F(TableJob, ATableWithoutLinesWorksOnItsRectangle) {
  TestPage page(200, 150);
  TestTable table(20, 30, 100, 80);
  int rows = -1;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  EXPECT_EQ(rows, 80);
  const TABLE_LINE_WORK& w = *table_job();
  EXPECT_EQ(w.left, 20);
  EXPECT_EQ(w.top, 30);
  EXPECT_EQ(w.right, 120);
  EXPECT_EQ(w.bottom, 110);
  EXPECT_EQ(w.current_row, 30);
}

// Horizontal lines come before vertical ones in the array. The record holds their ends relative to
// its origin (10, 20), and the boxes have them in page coordinates again: x 0 to 200 becomes 10 to
// 210.
TEST_F(TableJob, RulingLinesBecomeFixedBoxes) {
  TestPage page(300, 200);
  TestTable table(10, 20, 200, 100);
  table.hline(20, 10, 210);
  table.vline(10, 20, 120);
  table.lines[0]->color = 0x123456;
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  const TABLE_LINE_WORK& w = *table_job();
  ASSERT_EQ(w.fixed.count, 2);
  const LINE_BOX& h = *box_at(w.fixed, 0);
  const LINE_BOX& v = *box_at(w.fixed, 1);
  EXPECT_EQ((std::vector<int>(h.v, h.v + 8)), (std::vector<int>{10, 20, 210, 20, 10, 20, 210, 20}));
  EXPECT_EQ(static_cast<uint32_t>(h.v[kLeftWord]), 0x30000003u);
  EXPECT_EQ(static_cast<uint32_t>(h.v[kTopWord]), 0x20000003u);
  EXPECT_EQ(static_cast<uint32_t>(v.v[kLeftWord]), 0x28000003u);
  EXPECT_EQ(h.v[kLeftLo], 10);
  EXPECT_EQ(h.v[kRightHi], 210);
  EXPECT_EQ(h.v[kColour], 0x123456);
  EXPECT_EQ((std::vector<int>(v.v, v.v + 4)), (std::vector<int>{10, 20, 10, 120}));
  // The rectangle spans the lines.
  EXPECT_EQ(w.left, 10);
  EXPECT_EQ(w.top, 20);
  EXPECT_EQ(w.right, 210);
  EXPECT_EQ(w.bottom, 120);
  EXPECT_EQ(rows, 100);
}

// A pixel 10 pixels from a ruling line reads white, 11 pixels away it reads
// as in the image; with the erased area copy (more than 10000 lines) the same.
void check_pixel_rule(int extra_lines) {
  TestPage page(400, 300);
  TestTable table(0, 0, 399, 299);
  table.hline(100, 50, 350);
  table.hline(0, 0, 399);  // the frame: the work rectangle spans the lines
  table.hline(299, 0, 399);
  // These only raise the count: 3 lines make no erased copy, 10003 do. At x 0 to 1 and y 290 their
  // margin stays clear of the points checked below.
  for (int i = 0; i < extra_lines; ++i) table.hline(290, 0, 1);  // far away
  page.fill(0, 0, 399, 299);
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  TABLE_LINE_WORK* w = table_job();
  EXPECT_EQ(w->area_copy != nullptr, extra_lines >= 10000);
  // The margin is measured on each axis alone: (40, 90) is 10 left of and 10 above the line's end
  // at (50, 100) and reads white, although it is about 14 pixels away.
  struct Case {
    int x, y, value;
  } cases[] = {{200, 90, 0}, {200, 89, 1}, {200, 110, 0}, {200, 111, 1}, {40, 100, 0}, {39, 100, 1}, {360, 100, 0},
               {361, 100, 1}, {40, 90, 0}, {39, 89, 1}, {200, 100, 0}};
  for (const Case& c : cases) {
    int value = -1;
    ASSERT_EQ(ReadTablePixel(w, c.x, c.y, &value), 0);
    EXPECT_EQ(value, c.value) << c.x << "," << c.y << " lines " << extra_lines;
  }
  // Outside the work rectangle everything is white.
  int value = -1;
  EXPECT_EQ(ReadTablePixel(w, 351, 100, &value), 0);
  // Row 300 is below the rectangle's bottom, 299, and also past the page's last row, so there is
  // no pixel to read.
  EXPECT_EQ(ReadTablePixel(w, 0, 300, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ReadTablePixel(w, 1, 1, nullptr), 2);
  EXPECT_EQ(message(), to_sjis("ドット値受取用領域のポインタが不正です"));
}

TEST_F(TableJob, PixelsNearRulingLinesReadWhite) { check_pixel_rule(0); }
TEST_F(TableJob, TheErasedCopyKeepsThePixelRule) { check_pixel_rule(10000); }

// Breaks the open job by hand. The right edge is put back before the next field is broken, so the
// second message can only be about the byte count.
TEST_F(TableJob, InvalidContextsAreNamed) {
  TestPage page(100, 100);
  TestTable table(0, 0, 50, 50);
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  TABLE_LINE_WORK* w = table_job();
  int value = 0;
  w->right = 101;
  EXPECT_EQ(ReadTablePixel(w, 1, 1, &value), 2);
  EXPECT_EQ(message(), to_sjis("矩形領域の右位置の値が不正です(right > width)"));
  w->right = 50;
  w->bytes_per_row = 0;
  EXPECT_EQ(ReadTablePixel(w, 1, 1, &value), 2);
  EXPECT_EQ(message(), to_sjis("画像データの幅方向のバイト数が不正です"));
  EXPECT_EQ(ReadTablePixel(nullptr, 1, 1, &value), 2);
}

// The same null table answers 1 without a page and 2 with one, so the page is looked for first. A
// failed Init leaves no job behind.
TEST_F(TableJob, CallsOutOfOrderAnswerTwo) {
  EXPECT_EQ(MRX2AutoTableLineAdd(), 2);
  EXPECT_EQ(MRX2AutoTableLineAddTerm(), 2);
  EXPECT_EQ(MRXAutoTableLineAdd(), 2);
  EXPECT_EQ(MRXAutoTableLineAddTerm(), 2);
  int rows = 0;
  EXPECT_EQ(MRX2AutoTableLineAddInit(nullptr, &rows), 1);  // no page yet
  TestPage page(100, 100);
  EXPECT_EQ(MRX2AutoTableLineAddInit(nullptr, &rows), 2);
  TestTable table(0, 0, 50, 50);
  EXPECT_EQ(MRX2AutoTableLineAddInit(&table.record, nullptr), 2);
  EXPECT_EQ(table_job(), nullptr);
}

// The table has 60 rows, so the 61st Add is refused. The job stays open with its message, and Term
// still answers 0 but skips the engine.
TEST_F(TableJob, OneAddTooManyClosesWithoutCompletion) {
  TestPage page(100, 100);
  page.fill(20, 20, 30, 30);
  TestTable table(0, 0, 60, 60);
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  EXPECT_EQ(feed(rows), 0);
  EXPECT_EQ(MRX2AutoTableLineAdd(), 2);
  EXPECT_EQ(message(), to_sjis("AutoTableLineAdd: 呼出し回数が多すぎます"));
  EXPECT_EQ(MRX2AutoTableLineAddTerm(), 0);
  EXPECT_EQ(TableEngine::calls, 0);
  EXPECT_EQ(table.record.x0, 0);
  EXPECT_EQ(table_job(), nullptr);
}

// With 59 of 60 rows fed, Term answers 0 just as after a full job; only the engine's count and the
// unchanged record show the difference.
TEST_F(TableJob, TooFewAddsLeaveTheTable) {
  TestPage page(100, 100);
  page.fill(20, 20, 30, 30);
  TestTable table(0, 0, 60, 60);
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  feed(rows - 1);
  EXPECT_EQ(MRX2AutoTableLineAddTerm(), 0);
  EXPECT_EQ(TableEngine::calls, 0);
  EXPECT_EQ(table.record.xl, 60);
}

// The first job has taken 5 of its 60 rows when it is replaced. Nothing carries over: the 20 rows
// and the start at row 10 come from the second table.
TEST_F(TableJob, ASecondInitReplacesTheOpenJob) {
  TestPage page(100, 100);
  TestTable first(0, 0, 60, 60), second(10, 10, 30, 20);
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&first.record, &rows), 0);
  feed(5);
  ASSERT_EQ(MRX2AutoTableLineAddInit(&second.record, &rows), 0);
  EXPECT_EQ(rows, 20);
  EXPECT_EQ(table_job()->current_row, 10);
  EXPECT_EQ(feed(rows), 0);
  EXPECT_EQ(MRX2AutoTableLineAddTerm(), 0);
  // The single call belongs to the second job; the first was dropped without completion. The page
  // is blank, so a fully fed job goes to the engine even with no blob to trace.
  EXPECT_EQ(TableEngine::calls, 1);
  EXPECT_EQ(second.record.x0, 4321);
}

// The traced boxes of the blobs drawn on a page, after all rows are fed.
std::vector<std::vector<int>> traced_boxes(const TestPage&, TestTable& table) {
  // The boxes are read while the job still holds them, so Term is left to TearDown.
  int rows = 0;
  EXPECT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  for (int i = 0; i < rows; ++i) EXPECT_EQ(MRX2AutoTableLineAdd(), 0);
  std::vector<std::vector<int>> out;
  const TABLE_LINE_WORK& w = *table_job();
  for (int i = 0; i < w.traced.count; ++i) {
    const LINE_BOX& b = *box_at(w.traced, i);
    out.push_back({b.v[kX0], b.v[kY0], b.v[kX1], b.v[kY1]});
    EXPECT_EQ(b.v[kColour], 0xFFFFFF);
  }
  return out;
}

TEST_F(TableJob, BlobsAreTracedToTheirBoxes) {
  TestPage page(200, 100);
  page.set(15, 12);                    // one pixel
  page.fill(40, 10, 60, 30);           // a solid block
  // These pixels touch only at their corners and still give one box, so the trace follows diagonal
  // neighbours too.
  for (int i = 0; i < 20; ++i) page.set(80 + i, 10 + i);  // a diagonal stroke
  // A ring: its hole's pixels lie inside the box and start no trace.
  page.fill(120, 10, 160, 50);
  for (int y = 15; y <= 45; ++y)
    for (int x = 125; x <= 155; ++x) page.row(y)[x >> 3] &= static_cast<unsigned char>(~(0x80 >> (x & 7)));
  page.fill(135, 25, 140, 30);  // a dot inside the ring
  TestTable table(0, 0, 199, 99);
  const auto boxes = traced_boxes(page, table);
  // A shape's place depends on its first pixel, row by row and then from the left. Three shapes
  // begin at row 10, so the single pixel at row 12 comes last although it is leftmost.
  const std::vector<std::vector<int>> expected{
      {40, 10, 60, 30}, {80, 10, 99, 29}, {120, 10, 160, 50}, {15, 12, 15, 12}};  // in trace order
  EXPECT_EQ(boxes, expected);
}

TEST_F(TableJob, ABlobOnTheBorderIsCutByIt) {
  TestPage page(100, 100);
  page.fill(0, 0, 99, 99);
  TestTable table(20, 20, 40, 30);  // rectangle 20..60 x 20..50
  const auto boxes = traced_boxes(page, table);
  ASSERT_EQ(boxes.size(), 1u);
  // Right and bottom belong to the box. Only 30 rows are fed, 20 to 49, yet the trace goes down to
  // row 50.
  EXPECT_EQ(boxes[0], (std::vector<int>{20, 20, 60, 50}));
}

TEST_F(TableJob, ARightEdgeAtTheImageWidthStaysInTheRow) {
  // A width that is a multiple of 16: the rows have no padding byte, and the
  // rectangle's right edge lies one pixel past the last one.
  TestPage page(64, 40);
  // At x = 64 the byte index is 64 >> 3 = 8, which is already the first byte of the next row.
  ASSERT_EQ(page.bpr, 8);
  page.fill(56, 5, 63, 10);
  TestTable table(0, 0, 64, 39);
  const auto boxes = traced_boxes(page, table);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (std::vector<int>{56, 5, 63, 10}));
}

TEST_F(TableJob, BoxArraysCheckTheirArguments) {
  BOX_ARRAY array;
  std::memset(&array, 0, sizeof array);
  LINE_BOX box{};
  EXPECT_EQ(AppendToBoxArray(nullptr, &array, &box, sizeof box), 2);  // no marker
  // The reset sets the marker that an append looks for; the element size is given after it, and an
  // append with another size is refused.
  ResetBoxArray(&array);
  array.element_size = sizeof box;
  EXPECT_EQ(AppendToBoxArray(nullptr, nullptr, &box, sizeof box), 2);
  EXPECT_EQ(AppendToBoxArray(nullptr, &array, nullptr, sizeof box), 2);
  EXPECT_EQ(AppendToBoxArray(nullptr, &array, &box, 0), 2);
  EXPECT_EQ(AppendToBoxArray(nullptr, &array, &box, 4), 2);
  // One box is reused for all the appends, so finding 127 and 299 afterwards shows that the array
  // keeps copies.
  for (int i = 0; i < 300; ++i) {
    box.v[0] = i;
    ASSERT_EQ(AppendToBoxArray(nullptr, &array, &box, sizeof box), 0);
  }
  EXPECT_EQ(array.count, 300);
  EXPECT_EQ(box_at(array, 299)->v[0], 299);
  EXPECT_EQ(box_at(array, 127)->v[0], 127);
  ResetBoxArray(&array);
  EXPECT_EQ(array.count, 0);
}

// Takes the same course as a full run through the MRX2 entries: 60 rows, then one engine call.
TEST_F(TableJob, TheUnguardedEntriesRunTheSameJob) {
  TestPage page(100, 100);
  page.fill(20, 20, 30, 30);
  TestTable table(0, 0, 60, 60);
  int rows = 0;
  ASSERT_EQ(MRXAutoTableLineAddInit(&table.record, &rows), 0);
  for (int i = 0; i < rows; ++i) ASSERT_EQ(MRXAutoTableLineAdd(), 0);
  EXPECT_EQ(MRXAutoTableLineAddTerm(), 0);
  EXPECT_EQ(TableEngine::calls, 1);
}

}  // namespace
