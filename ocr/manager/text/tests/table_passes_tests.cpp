// The completion passes on hand-made box lists, and whole completions of
// generated table pages through the table engine double.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "ocr/manager/text/tests/table_fixture.h"

using namespace fvocr;
using namespace fvocr::testing;

namespace {

using Rect = std::vector<int>;

// A work context over a rectangle with a merged list built by hand.
struct Work {
  TABLE_LINE_WORK w{};
  std::vector<LINE_BOX> boxes;
  Work(int left, int top, int right, int bottom) {
    w.left = left, w.top = top, w.right = right, w.bottom = bottom;
    ResetBoxArray(&w.fixed);
    ResetBoxArray(&w.traced);
  }
  ~Work() {
    ResetBoxArray(&w.fixed);
    ResetBoxArray(&w.traced);
  }
  void traced(int x0, int y0, int x1, int y1) {
    LINE_BOX b{};
    const int r[4] = {x0, y0, x1, y1};
    for (int k = 0; k < 4; ++k) b.v[kFoundX0 + k] = b.v[kX0 + k] = r[k];
    b.v[kColour] = 0xFFFFFF;
    boxes.push_back(b);
    sync();
  }
  void line(int x1, int y1, int x2, int y2) {
    LINE_BOX b{};
    const int r[4] = {x1, y1, x2, y2};
    for (int k = 0; k < 4; ++k) b.v[kFoundX0 + k] = b.v[kX0 + k] = r[k];
    for (int s = kLeftWord; s <= kBottomWord; ++s) b.v[s] = 0x20000003;
    b.v[kLeftWord] = y1 == y2 ? 0x30000003 : 0x28000003;
    b.v[kLeftLo] = b.v[kLeftHi] = x1;
    b.v[kRightLo] = b.v[kRightHi] = x2;
    b.v[kTopLo] = b.v[kTopHi] = y1;
    b.v[kBottomLo] = b.v[kBottomHi] = y2;
    AppendToBoxArray(&w, &w.fixed, &b, sizeof b);
    boxes.push_back(b);
    sync();
  }
  void sync() {
    w.merged = boxes.data();
    w.merged_count = static_cast<int>(boxes.size());
  }
  Rect rect(int i) const { return {boxes[i].v[kX0], boxes[i].v[kY0], boxes[i].v[kX1], boxes[i].v[kY1]}; }
  bool deleted(int i) const { return box_deleted(boxes[i]); }
  std::vector<DrawnSpan> spans() {
    std::vector<DrawnSpan> out;
    EXPECT_EQ(CollectDrawnSpans(&w, [](void* c, const DrawnSpan& s) { static_cast<std::vector<DrawnSpan>*>(c)->push_back(s); }, &out), 0);
    return out;
  }
};

std::vector<std::tuple<bool, int, int, int>> as_tuples(const std::vector<DrawnSpan>& spans) {
  std::vector<std::tuple<bool, int, int, int>> out;
  for (const DrawnSpan& s : spans) out.emplace_back(s.vertical, s.key, s.start, s.end);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TablePasses, OnlyStrictOverlapsMerge) {
  Work k(0, 0, 200, 200);
  k.traced(10, 10, 30, 30);
  k.traced(30, 10, 50, 30);  // shares only the edge x = 30
  k.traced(45, 20, 70, 40);  // overlaps the second
  k.traced(100, 100, 120, 120);
  MergeBoxes(&k.w);
  EXPECT_FALSE(k.deleted(0));
  EXPECT_FALSE(k.deleted(1));
  EXPECT_TRUE(k.deleted(2));
  EXPECT_EQ(k.rect(1), (Rect{30, 10, 70, 40}));
  EXPECT_EQ(k.rect(3), (Rect{100, 100, 120, 120}));
}

TEST(TablePasses, MergesAlikeWithAndWithoutTheGrid) {
  // Many overlapping boxes: chains of merges, boxes that come to overlap only
  // after a merge, boxes that merely share an edge.
  auto make = [](Work& k) {
    unsigned seed = 777;
    auto next = [&seed](int n) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
    };
    for (int i = 0; i < 300; ++i) {
      const int x0 = next(950), y0 = next(950);
      k.traced(x0, y0, x0 + 5 + next(40), y0 + 5 + next(40));
    }
  };
  Work grid(0, 0, 999, 999), plain(0, 0, 999, 999);
  make(grid);
  make(plain);
  MergeBoxes(&grid.w, true);
  MergeBoxes(&plain.w, false);
  int deleted = 0;
  for (std::size_t i = 0; i < grid.boxes.size(); ++i) {
    EXPECT_EQ(std::vector<int>(grid.boxes[i].v, grid.boxes[i].v + 12),
              std::vector<int>(plain.boxes[i].v, plain.boxes[i].v + 12)) << i;
    deleted += plain.deleted(static_cast<int>(i));
  }
  EXPECT_GT(deleted, 20);
}

TEST(TablePasses, GrowthStopsAtRulingLines) {
  Work k(0, 0, 200, 200);
  k.traced(60, 50, 80, 70);  // width 20, height 20: grows by 10 on every side
  k.line(55, 40, 55, 90);    // a vertical line 5 left of it ...
  k.line(20, 45, 140, 45);   // ... and a horizontal one 5 above
  ExpandBoxes(&k.w, false);
  EXPECT_EQ(k.rect(0), (Rect{55, 45, 90, 80}));
  // Nearer lines: the edge stops on them and never crosses.
  Work n(0, 0, 200, 200);
  n.traced(60, 50, 80, 70);
  n.line(58, 0, 58, 190);
  ExpandBoxes(&n.w, false);
  EXPECT_EQ(n.rect(0)[0], 58);  // on the line's right end, never across it
}

TEST(TablePasses, ThreePixelsAlongTheLongerSide) {
  Work k(0, 0, 200, 200);
  k.traced(50, 50, 80, 60);  // wide
  k.traced(100, 50, 110, 90);  // tall
  ExpandBoxes(&k.w, true);
  EXPECT_EQ(k.rect(0), (Rect{47, 50, 83, 60}));
  EXPECT_EQ(k.rect(1), (Rect{100, 47, 110, 93}));
}

TEST(TablePasses, BoxesGrowUntilTheyTouch) {
  // An odd gap of 5 between two boxes: they meet because the second sees the
  // first one's new edge within the same pass.
  Work k(0, 0, 100, 40);
  k.traced(10, 10, 20, 20);
  k.traced(26, 10, 36, 20);
  GrowToContact(&k.w);
  const Rect a = k.rect(0), b = k.rect(1);
  EXPECT_EQ(a[2], b[0]);
  EXPECT_EQ(a[0], 0);    // the rectangle's edge
  EXPECT_EQ(b[2], 100);
  EXPECT_EQ(a[1], 0);
  EXPECT_EQ(a[3], 40);
  EXPECT_EQ(k.boxes[0].v[kRightWord], 1);
  // The corridor between them runs from the first's found right to the second's found left.
  EXPECT_EQ(k.boxes[0].v[kRightLo], 20);
  EXPECT_EQ(k.boxes[0].v[kRightHi], 26);
  EXPECT_EQ(k.boxes[0].v[kLeftLo], 0);
  EXPECT_EQ(k.boxes[0].v[kLeftHi], 0);
}

TEST(TablePasses, AlignmentPinsAGroupToARulingLine) {
  // Two boxes stacked in a column: their left corridors overlap each other and
  // a vertical line's, so both left edges move onto the line.
  Work k(0, 0, 200, 200);
  k.traced(30, 10, 60, 40);
  k.traced(28, 50, 60, 80);
  k.line(25, 0, 25, 100);
  for (int i = 0; i < 2; ++i) {
    k.boxes[i].v[kLeftLo] = 20, k.boxes[i].v[kLeftHi] = 30 - 2 * i;
    k.boxes[i].v[kRightLo] = k.boxes[i].v[kRightHi] = 60 + i * 50;  // kept apart
    k.boxes[i].v[kTopLo] = k.boxes[i].v[kTopHi] = 10 + i * 40;
    k.boxes[i].v[kBottomLo] = k.boxes[i].v[kBottomHi] = 40 + i * 40;
  }
  k.boxes[2].v[kTopLo] = k.boxes[2].v[kTopHi] = 300;  // keep the line out of the row groups
  k.boxes[2].v[kBottomLo] = k.boxes[2].v[kBottomHi] = 300;
  AlignEdges(&k.w);
  EXPECT_EQ(k.rect(0)[0], 25);
  EXPECT_EQ(k.rect(1)[0], 25);
  EXPECT_EQ(k.rect(2), (Rect{25, 0, 25, 100}));  // the line itself never moves
  EXPECT_TRUE(static_cast<uint32_t>(k.boxes[0].v[kLeftWord]) & kPinned);
  EXPECT_TRUE(static_cast<uint32_t>(k.boxes[1].v[kLeftWord]) & kAligned);
}

TEST(TablePasses, ALoneBoxHasNoCornerToClose) {
  Work k(0, 0, 100, 100);
  k.traced(10, 10, 30, 30);
  k.line(0, 50, 100, 50);
  CloseCorners(&k.w);
  EXPECT_EQ(k.rect(0), (Rect{10, 10, 30, 30}));
}

TEST(TablePasses, AFreeCornerClosesOnItsNeighbour) {
  // Two boxes in a row with a gap: the first one's top-right corner is free
  // and its right edge moves onto the second one's left edge, which closes
  // its bottom-right corner there too; the second then has no free corner
  // towards the first.
  Work k(0, 0, 100, 100);
  k.traced(10, 10, 40, 40);
  k.traced(60, 10, 90, 40);
  for (LINE_BOX& b : k.boxes) {
    b.v[kLeftLo] = 0, b.v[kLeftHi] = 100, b.v[kRightLo] = 0, b.v[kRightHi] = 100;
    b.v[kTopLo] = 0, b.v[kTopHi] = 100, b.v[kBottomLo] = 0, b.v[kBottomHi] = 100;
  }
  CloseCorners(&k.w);
  EXPECT_EQ(k.rect(0), (Rect{10, 10, 60, 40}));
  EXPECT_EQ(k.rect(1), (Rect{60, 10, 90, 40}));
  // Outside its corridor the edge does not move.
  Work n(0, 0, 100, 100);
  n.traced(10, 10, 40, 40);
  n.traced(60, 10, 90, 40);
  for (LINE_BOX& b : n.boxes) {
    b.v[kLeftLo] = b.v[kLeftHi] = b.v[kX0];
    b.v[kRightLo] = b.v[kRightHi] = b.v[kX1];
    b.v[kTopLo] = b.v[kTopHi] = b.v[kY0];
    b.v[kBottomLo] = b.v[kBottomHi] = b.v[kY1];
  }
  CloseCorners(&n.w);
  EXPECT_EQ(n.rect(0), (Rect{10, 10, 40, 40}));
}

TEST(TablePasses, CornersCloseAlikeWithAndWithoutTheGrid) {
  // Enough boxes for the grid: jittered boxes in a 12 x 12 layout with gaps
  // of different widths, some cells empty.
  auto make = [](Work& k) {
    unsigned seed = 12345;
    auto next = [&seed](int n) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
    };
    for (int r = 0; r < 12; ++r)
      for (int c = 0; c < 12; ++c) {
        if (next(7) == 0) continue;
        const int x0 = c * 80 + next(15), y0 = r * 80 + next(15);
        k.traced(x0, y0, x0 + 40 + next(30), y0 + 40 + next(30));
      }
    k.line(0, 500, 999, 500);
    for (LINE_BOX& b : k.boxes) {
      if (!box_active(b)) continue;
      b.v[kLeftLo] = b.v[kRightLo] = b.v[kTopLo] = b.v[kBottomLo] = 0;
      b.v[kLeftHi] = b.v[kRightHi] = b.v[kTopHi] = b.v[kBottomHi] = 999;
    }
  };
  Work grid(0, 0, 999, 999), plain(0, 0, 999, 999);
  make(grid);
  make(plain);
  ASSERT_GT(grid.boxes.size(), 100u);
  CloseCorners(&grid.w, true);
  CloseCorners(&plain.w, false);
  int moved = 0;
  for (std::size_t i = 0; i < grid.boxes.size(); ++i) {
    EXPECT_EQ(grid.rect(static_cast<int>(i)), plain.rect(static_cast<int>(i))) << i;
    EXPECT_TRUE(std::equal(grid.boxes[i].v + kCorners, grid.boxes[i].v + kCorners + 16, plain.boxes[i].v + kCorners)) << i;
  }
  Work before(0, 0, 999, 999);
  make(before);
  for (std::size_t i = 0; i < before.boxes.size(); ++i) moved += before.rect(static_cast<int>(i)) != plain.rect(static_cast<int>(i));
  EXPECT_GT(moved, 0);  // the layout does close corners
}

TEST(TablePasses, SpansSplitAgainstRulingLines) {
  Work k(0, 0, 200, 200);
  k.line(10, 50, 100, 50);     // horizontal at y 50 from 10 to 100
  k.traced(40, 50, 150, 90);   // its top border runs past the line's end
  k.traced(20, 100, 60, 120);  // free of lines
  const auto spans = as_tuples(k.spans());
  const std::vector<std::tuple<bool, int, int, int>> expected{
      {false, 50, 100, 150},  // from the line's end point on
      {false, 90, 40, 150},   {false, 100, 20, 60}, {false, 120, 20, 60},
      {true, 20, 100, 120},   {true, 40, 50, 90},   {true, 60, 100, 120}, {true, 150, 50, 90},
  };
  EXPECT_EQ(spans, expected);
}

TEST(TablePasses, ABorderOnALineDrawsNothing) {
  Work k(0, 0, 200, 200);
  k.line(10, 50, 100, 50);
  k.line(10, 90, 100, 90);
  k.line(10, 50, 10, 90);
  k.line(100, 50, 100, 90);
  k.traced(10, 50, 100, 90);
  EXPECT_TRUE(k.spans().empty());
}

// ---- whole completions ---------------------------------------------------------

class Completion : public ::testing::Test {
 protected:
  void SetUp() override { TableEngine::bind(); }
  void TearDown() override {
    MRX2AutoTableLineAddTerm();
    TableEngine::unbind();
  }
};

// Two columns of text in a frame with no divider: the completion draws the
// missing column border and the row border between them.
TEST_F(Completion, CellsSeparatedBySpaceGetTheirBorders) {
  TestPage page(400, 300);
  TestTable table(50, 50, 300, 200);
  table.hline(50, 50, 350);
  table.hline(250, 50, 350);
  table.vline(50, 50, 250);
  table.vline(350, 50, 250);
  page.fill(50, 50, 350, 50);
  page.fill(50, 250, 350, 250);
  page.fill(50, 50, 50, 250);
  page.fill(350, 50, 350, 250);
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 2; ++col) page.fill(90 + col * 150, 90 + row * 100, 150 + col * 150, 110 + row * 100);
  ASSERT_EQ(run_job(&table.record), 0);
  EXPECT_EQ(TableEngine::calls, 1);
  EXPECT_EQ(TableEngine::frees, 1);  // the old table went back to the engine
  EXPECT_EQ(TableEngine::flag_during_call, 1);
  EXPECT_EQ(table_completion_flag(), 0);
  EXPECT_EQ(table.record.x0, 4321);  // the new table
  EXPECT_EQ((std::vector<int>{TableEngine::rect.x, TableEngine::rect.y, TableEngine::rect.width,
                              TableEngine::rect.height}),
            (std::vector<int>{50, 50, 300, 200}));
  // A vertical border somewhere between the columns, a horizontal one between the rows.
  int vertical = -1, horizontal = -1;
  for (int x = 151; x < 240; ++x)
    if (TableEngine::drawn(x, 75) && TableEngine::drawn(x, 225)) vertical = x;
  for (int y = 111; y < 190; ++y)
    if (TableEngine::drawn(100, y) && TableEngine::drawn(300, y)) horizontal = y;
  EXPECT_NE(vertical, -1);
  EXPECT_NE(horizontal, -1);
  EXPECT_EQ(page.row(150)[vertical >> 3] & (0x80 >> (vertical & 7)), 0);  // drawn into the copy only
}

TEST_F(Completion, AFullGridDrawsNothingNew) {
  TestPage page(400, 300);
  TestTable table(50, 50, 300, 200);
  for (int y : {50, 150, 250}) {
    table.hline(y, 50, 350);
    page.fill(50, y, 350, y);
  }
  for (int x : {50, 200, 350}) {
    table.vline(x, 50, 250);
    page.fill(x, 50, x, 250);
  }
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 2; ++col) page.fill(90 + col * 150, 90 + row * 100, 150 + col * 150, 110 + row * 100);
  ASSERT_EQ(run_job(&table.record), 0);
  ASSERT_EQ(TableEngine::calls, 1);
  // The copy equals the page: every border lies on a ruling line.
  const MRX_IMAGE& m = page_binary();
  EXPECT_TRUE(std::equal(TableEngine::image.begin(), TableEngine::image.end(), m.data));
}

TEST_F(Completion, AFrameWithoutTextIsRecognisedAsItIs) {
  TestPage page(200, 200);
  TestTable table(20, 20, 100, 100);
  table.hline(20, 20, 120);
  table.hline(120, 20, 120);
  table.vline(20, 20, 120);
  table.vline(120, 20, 120);
  ASSERT_EQ(run_job(&table.record), 0);
  EXPECT_EQ(TableEngine::calls, 1);
  EXPECT_EQ(std::count(TableEngine::image.begin(), TableEngine::image.end(), 0), TableEngine::image.size());
}

TEST_F(Completion, AFailedRecognitionKeepsTheOldTable) {
  TestPage page(200, 200);
  page.fill(50, 50, 60, 60);
  TestTable table(20, 20, 100, 100);
  TableEngine::result = 77;
  EXPECT_EQ(run_job(&table.record), 77);
  EXPECT_EQ(table.record.x0, 20);
  EXPECT_EQ(table.record.xl, 100);
  EXPECT_EQ(TableEngine::frees, 0);
  EXPECT_EQ(table_completion_flag(), 0);
  EXPECT_EQ(page_binary().data != nullptr, true);
  EXPECT_EQ(page_copy().data, nullptr);  // released
}

TEST_F(Completion, AnUnboundEngineKeepsTheOldTable) {
  TestPage page(200, 200);
  page.fill(50, 50, 60, 60);
  TestTable table(20, 20, 100, 100);
  TableEngine::unbind();
  EXPECT_EQ(run_job(&table.record), 17);
  EXPECT_EQ(table.record.x0, 20);
  EXPECT_EQ(table.record.yl, 100);
}

TEST_F(Completion, ATableAtThePageBottomDrawsOnTheLastRow) {
  TestPage page(100, 100);
  page.fill(30, 80, 40, 90);
  TestTable table(10, 50, 80, 50);  // bottom = 100, one past the last row
  ASSERT_EQ(run_job(&table.record), 0);
  ASSERT_EQ(TableEngine::calls, 1);
  bool last_row = false;
  for (int x = 10; x < 90; ++x) last_row |= TableEngine::drawn(x, 99) != 0;
  EXPECT_TRUE(last_row);
}

TEST_F(Completion, MoreThanTenThousandLinesUseTheErasedCopy) {
  TestPage page(1200, 1000);
  TestTable table(0, 0, 1199, 999);
  // 10001 short ruling lines on a grid of rows, text blobs between them.
  int made = 0;
  for (int y = 5; y < 1000 && made < 10001; y += 10)
    for (int x = 0; x + 8 < 1200 && made < 10001; x += 10, ++made) table.hline(y, x, x + 8);
  ASSERT_EQ(made, 10001);
  table.hline(999, 0, 1199);      // the frame's bottom
  page.fill(600, 950, 604, 954);  // far from every line
  page.fill(600, 100, 604, 104);  // within 10 pixels of lines: erased
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  EXPECT_NE(table_job()->area_copy, nullptr);
  for (int i = 0; i < rows; ++i) ASSERT_EQ(MRX2AutoTableLineAdd(), 0);
  ASSERT_EQ(table_job()->traced.count, 1);
  EXPECT_EQ(box_at(table_job()->traced, 0)->v[kY0], 950);
  EXPECT_EQ(MRX2AutoTableLineAddTerm(), 0);
}

}  // namespace
