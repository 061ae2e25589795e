// Whole completions against the fake Japanese engine bound from its folder:
// the manager's page, its M image from a 1-bit page, the engine's table entry
// and its table release.
#include <gtest/gtest.h>

#include "ocr/manager/tests/fixture.h"
#include "ocr/manager/text/tests/table_fixture.h"

using namespace fvocr;
using namespace fvocr::testing;

namespace {

class FakeEngineCompletion : public fvocr_test::BoundManager {
 protected:
  void TearDown() override {
    MRX2AutoTableLineAddTerm();
    BoundManager::TearDown();
  }
};

int drawn_bit(const FakeEngineRecord& fake, int x, int y) {
  const int bpr = fake.image_seen.bytes_per_line;
  return (fake.image_bits[static_cast<std::size_t>(y) * bpr + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// A framed table of two columns and two rows of text with no inner line.
void framed_page(varne_test::Page& pg, TestTable& table) {
  for (int y : {50, 250}) {
    table.hline(y, 50, 350);
    pg.fill_rect(50, y, 350, y, varne_test::kBlack);
  }
  for (int x : {50, 350}) {
    table.vline(x, 50, 250);
    pg.fill_rect(x, 50, x, 250, varne_test::kBlack);
  }
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 2; ++col)
      pg.fill_rect(90 + col * 150, 90 + row * 100, 150 + col * 150, 110 + row * 100, varne_test::kBlack);
}

TEST_F(FakeEngineCompletion, MissingBordersAreDrawnAndTheTableRecognisedAgain) {
  varne_test::Page pg(400, 300, 1);
  TestTable table(50, 50, 300, 200);
  framed_page(pg, table);
  ASSERT_EQ(MRXSetOriginalImage(pg.dib(), 300, 300), 0);
  ASSERT_EQ(run_job(&table.record), 0);
  EXPECT_EQ(fake->count(25), 1);
  EXPECT_EQ(fake->count(15), 1);  // the old table went back to the engine
  EXPECT_EQ((std::vector<int>{fake->rect_seen.x, fake->rect_seen.y, fake->rect_seen.width, fake->rect_seen.height}),
            (std::vector<int>{50, 50, 300, 200}));
  ASSERT_EQ(fake->image_seen.width, 400);
  // The page's own lines are there, and a new column border between the
  // columns and a row border between the rows.
  EXPECT_EQ(drawn_bit(*fake, 200, 50), 1);
  int vertical = -1, horizontal = -1;
  for (int x = 151; x < 240; ++x)
    if (drawn_bit(*fake, x, 70) && drawn_bit(*fake, x, 230)) vertical = x;
  for (int y = 111; y < 190; ++y)
    if (drawn_bit(*fake, 70, y) && drawn_bit(*fake, 330, y)) horizontal = y;
  EXPECT_NE(vertical, -1);
  EXPECT_NE(horizontal, -1);
  EXPECT_EQ(table.record.x0, 0);  // the fake engine's new (empty) table
  EXPECT_EQ(table.record.xl, 0);
  EXPECT_EQ(page().copy.data, nullptr);
}

TEST_F(FakeEngineCompletion, AnEngineFailureKeepsTheTable) {
  varne_test::Page pg(400, 300, 1);
  TestTable table(50, 50, 300, 200);
  framed_page(pg, table);
  ASSERT_EQ(MRXSetOriginalImage(pg.dib(), 300, 300), 0);
  fake->result[25] = 9;
  EXPECT_EQ(run_job(&table.record), 9);
  EXPECT_EQ(fake->count(15), 0);
  EXPECT_EQ(table.record.x0, 50);
  EXPECT_EQ(table.record.hltables, table.h.get());
}

TEST_F(FakeEngineCompletion, WithoutAPageInitAnswersOne) {
  TestTable table(50, 50, 300, 200);
  int rows = 0;
  EXPECT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 1);
  EXPECT_EQ(MRX2AutoTableLineAdd(), 2);
}

}  // namespace
