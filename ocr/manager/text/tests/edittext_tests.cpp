// Text-line editing and font sizes: the size samples by code class, the
// measurements and their report in tenths of a point, and the spaces and line
// feeds inserted into recognised lists.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ocr/manager/text/text.h"

extern "C" {
int MRXCalcFontSize(_MRX_CandInf** list, MRX_RECT* area, short vertical);
int MRXCalcCellFontSize(_MRX_CandInf** list, MRX_RECT* area, short vertical);
int MRXCalcOldFontSize(_MRX_CandInf** list, MRX_RECT* area, short vertical);
void MRXGetFontSize(int* size, int* char_gap, int* line_gap);
}

using namespace fvocr;

namespace {

constexpr unsigned short kHiragana = 0x82A0;
constexpr unsigned short kKanji = 0x88A0;

// The engine's node maker, as the test's engine double.
_MRX_CandInf* make_node() { return static_cast<_MRX_CandInf*>(heap_alloc(sizeof(_MRX_CandInf))); }

// A list of characters on the shared heap, freed with every node that line
// editing inserted.
struct List {
  _MRX_CandInf* head = nullptr;
  _MRX_CandInf** tail = &head;
  List& add(unsigned short code, int x, int y, int w, int h, unsigned short flags = 0) {
    _MRX_CandInf* n = make_node();
    n->cand[0].code = code;
    n->x = static_cast<short>(x);
    n->y = static_cast<short>(y);
    n->width = static_cast<short>(w);
    n->height = static_cast<short>(h);
    n->flags = flags;
    *tail = n;
    tail = &n->next;
    return *this;
  }
  List& line_feed() { return add(10, 0, 0, 0, 0); }
  // A row of n characters of size w x h from x with the given gap.
  List& row(unsigned short code, int n, int x, int y, int w, int h, int gap) {
    for (int i = 0; i < n; ++i) add(code, x + i * (w + gap), y, w, h);
    return *this;
  }
  std::vector<unsigned short> codes() const {
    std::vector<unsigned short> out;
    for (const _MRX_CandInf* n = head; n; n = n->next) out.push_back(n->cand[0].code);
    return out;
  }
  ~List() {
    while (head) {
      _MRX_CandInf* next = head->next;
      heap_free(head);
      head = next;
    }
  }
};

class EditText : public ::testing::Test {
 protected:
  void SetUp() override {
    page().xdpi = 400;
    page().ydpi = 400;
    jchar().MRX2CreateCandInf = make_node;
  }
  void TearDown() override {
    jchar().MRX2CreateCandInf = nullptr;
    page().double_engine_flag = 0;
    page().scale = 1;
  }
  static void font_size(int& size, int& char_gap, int& line_gap) { MRXGetFontSize(&size, &char_gap, &line_gap); }
};

_MRX_CandInf node(unsigned short code, int w, int h, unsigned short flags = 0) {
  _MRX_CandInf n{};
  n.cand[0].code = code;
  n.width = static_cast<short>(w);
  n.height = static_cast<short>(h);
  n.flags = flags;
  return n;
}

TEST_F(EditText, SizeSamplesFollowTheCodeClass) {
  struct Case {
    unsigned short code;
    int w, h, limit;
    double estimate;
    bool sampled;
  } cases[] = {
      {kHiragana, 48, 50, 0, 55, true},  // max(48, 50) x 11 / 10
      {kKanji, 48, 50, 0, 50, true},     // the larger side
      {'A', 30, 40, 0, 48, true},        // h x 12 / 10
      {'g', 20, 40, 0, 52, true},        // h x 13 / 10
      {'a', 20, 20, 0, 34, true},        // no ascender: h x 1.7
      {'i', 8, 30, 0, 39.9, true},       // h x 1.33
      {'j', 8, 40, 0, 46, true},         // h x 1.15
      {',', 10, 20, 0, 0, false},        // punctuation is not sampled ...
      {',', 10, 20, -1, 20, true},       // ... unless punctuation counts
      {kHiragana, 48, 50, 55, 55, false},  // not below the limit
      {kHiragana, 48, 50, 56, 55, true},
  };
  for (const Case& c : cases) {
    int count = 0;
    double sum = 0;
    const double estimate = CharSizeSample(node(c.code, c.w, c.h), count, sum, c.limit);
    EXPECT_NEAR(estimate, c.estimate, 1e-9) << std::hex << c.code;
    EXPECT_EQ(count, c.sampled ? 1 : 0) << std::hex << c.code;
  }
}

TEST_F(EditText, HalfWidthCharactersCountHalfAUnit) {
  EXPECT_EQ(WritingUnits(node('A', 10, 10, MRX_CAND_HALF_UNIT)), 0.5);
  EXPECT_EQ(WritingUnits(node(0x8341, 10, 10, MRX_CAND_HALF_UNIT)), 0.5);  // katakana
  EXPECT_EQ(WritingUnits(node(0x8193, 10, 10, MRX_CAND_HALF_UNIT)), 0.5);  // a listed symbol
  EXPECT_EQ(WritingUnits(node(kKanji, 10, 10, MRX_CAND_HALF_UNIT)), 1.0);  // not a half-width class
  EXPECT_EQ(WritingUnits(node('A', 10, 10)), 1.0);                          // no flag
}

TEST_F(EditText, ResetGivesTenAndAHalfPoint) {
  for (const int dpi : {400, 0}) {
    page().xdpi = dpi;
    ResetFontSize();
    EXPECT_NEAR(font_measure().char_size, 58.3333333, 1e-6);
    int size, cg, lg;
    font_size(size, cg, lg);
    EXPECT_EQ(size, 105);
    EXPECT_EQ(lg, 41);
    EXPECT_EQ(cg, 0);
  }
}

TEST_F(EditText, SingleLineSizeWithoutGapSampling) {
  // Five hiragana of 48 x 50 with a gap of 7: each sampled as 55.
  List list;
  list.row(kHiragana, 5, 100, 100, 48, 50, 7);
  MRX_RECT area{90, 90, 400, 80};
  ASSERT_EQ(MRXCalcFontSize(&list.head, &area, 0), 0);
  int size, cg, lg;
  font_size(size, cg, lg);
  EXPECT_EQ(cg, 0);
  EXPECT_EQ(lg, 39);  // (int)(55 x 7.5 / 10.5)
  // 55 x 1.25 is taller than the 60 rows of text: the size becomes 60.
  EXPECT_EQ(size, 60 * 720 / 400);
  EXPECT_EQ(list.codes().size(), 5u);  // nothing inserted
}

TEST_F(EditText, GapsAreCappedAt400) {
  font_measure().char_gap = 500;
  font_measure().line_gap = 65565;
  int size, cg, lg;
  font_size(size, cg, lg);
  EXPECT_EQ(cg, 400);
  EXPECT_EQ(lg, 400);
}

TEST_F(EditText, OnlyPunctuationIsMeasuredByItsBoxes) {
  List list;
  list.row(',', 4, 100, 100, 10, 20, 10);
  MRX_RECT area{90, 90, 400, 80};
  ASSERT_EQ(MRXCalcFontSize(&list.head, &area, 0), 0);
  int size, cg, lg;
  font_size(size, cg, lg);
  EXPECT_EQ(lg, 14);  // (int)(20 x 7.5 / 10.5): the size came from the limit -1 pass
}

TEST_F(EditText, EmptyListFallsBackToTheReset) {
  MRX_RECT area{0, 0, 100, 100};
  _MRX_CandInf* empty = nullptr;
  for (auto calc : {MRXCalcFontSize, MRXCalcCellFontSize, MRXCalcOldFontSize}) {
    ASSERT_EQ(calc(&empty, &area, 0), 0);
    int size, cg, lg;
    font_size(size, cg, lg);
    EXPECT_EQ(size, 105);
    EXPECT_EQ(lg, 41);
    EXPECT_EQ(cg, 0);
  }
}

// Two lines whose gap holds two empty lines: the first at 100..149, the
// second at top 350; the measured line gap becomes 30 and the character size
// 55, and (350 - 30 - 149 - 1) is twice (30 + 55).
void two_lines(List& list, int scale) {
  list.row(kHiragana, 3, 100 * scale, 100 * scale, 48 * scale, 50 * scale, 7 * scale);
  list.line_feed();
  list.row(kHiragana, 3, 100 * scale, 350 * scale, 48 * scale, 50 * scale, 7 * scale);
  list.line_feed();
}

TEST_F(EditText, EmptyLinesBecomeLineFeeds) {
  List list;
  two_lines(list, 1);
  MRX_RECT area{0, 0, 600, 500};
  ASSERT_EQ(EditTextLine(&list.head, &area, 0, 0, 0, 0), 0);
  const std::vector<unsigned short> expected{kHiragana, kHiragana, kHiragana, 10, 10, 10,
                                             kHiragana, kHiragana, kHiragana, 10};
  EXPECT_EQ(list.codes(), expected);
  const _MRX_CandInf* inserted = list.head->next->next->next->next;
  EXPECT_EQ(inserted->inserted, -1);
  EXPECT_EQ(inserted->flags, MRX_CAND_INSERTED_LF);
  EXPECT_EQ(inserted->next->flags, MRX_CAND_INSERTED_LF);
  EXPECT_EQ(list.head->next->next->next->inserted, 0);  // the engine's own line feed
}

TEST_F(EditText, TheDoubleScalePageIsMeasuredInPagePixels) {
  page().double_engine_flag = 1;
  page().scale = 2;
  List list;
  two_lines(list, 2);
  MRX_RECT area{0, 0, 1200, 1000};
  ASSERT_EQ(EditTextLine(&list.head, &area, 0, 0, 0, 0), 0);
  EXPECT_EQ(list.codes().size(), 10u);
  EXPECT_EQ(list.head->x, 200);  // converted back to the engine's scale
  EXPECT_EQ(list.head->width, 96);
}

TEST_F(EditText, IndentationBecomesSpaces) {
  // Character size 55, character gap 5: (100 - 0 - 1) / (27.5 + 5) + 0.2 gives 3.
  List list;
  list.row(kHiragana, 4, 100, 100, 48, 50, 7 - 2);
  MRX_RECT area{0, 90, 600, 80};
  ASSERT_EQ(EditTextLine(&list.head, &area, 0, 0, 1, 0), 0);
  const std::vector<unsigned short> expected{32, 32, 32, kHiragana, kHiragana, kHiragana, kHiragana};
  EXPECT_EQ(list.codes(), expected);
  EXPECT_EQ(list.head->flags, MRX_CAND_INSERTED_SPACE);
  EXPECT_EQ(list.head->inserted, -1);
  EXPECT_EQ(font_measure().char_gap, 5);
}

TEST_F(EditText, VerticalColumnsReadRightToLeft) {
  // Two columns of hiragana; the gap between them holds one empty column.
  List list;
  list.row(kHiragana, 1, 400, 100, 50, 48, 0).add(kHiragana, 400, 160, 50, 48);
  list.line_feed();
  list.add(kHiragana, 220, 100, 50, 48).add(kHiragana, 220, 160, 50, 48).line_feed();
  MRX_RECT area{0, 90, 500, 300};
  ASSERT_EQ(EditTextLine(&list.head, &area, 1, 0, 0, 0), 0);
  // Column gap 400 - 269 + 1 = 132 with size 55: one hidden column, line gap
  // (132 - 55) / 2 = 38; from the first column's left 400 less 38 to the
  // second's right 269: (362 - 269 - 1) / 93 + 0.2 gives one line feed.
  const std::vector<unsigned short> expected{kHiragana, kHiragana, 10, 10, kHiragana, kHiragana, 10};
  EXPECT_EQ(list.codes(), expected);
}

TEST_F(EditText, ANodeThatCannotBeMadeIsReported) {
  jchar().MRX2CreateCandInf = nullptr;
  List list;
  two_lines(list, 1);
  MRX_RECT area{0, 0, 600, 500};
  EXPECT_EQ(EditTextLine(&list.head, &area, 0, 0, 0, 0), 1);
  EXPECT_EQ(list.codes().size(), 8u);
}

TEST_F(EditText, CellSizeSkipsEmptyLines) {
  // Line feeds with no character between them give a line of no units.
  List list;
  list.row(kHiragana, 2, 10, 10, 48, 50, 7).line_feed().line_feed().row(kHiragana, 2, 10, 120, 48, 50, 7);
  MRX_RECT area{0, 0, 200, 200};
  ASSERT_EQ(MRXCalcCellFontSize(&list.head, &area, 0), 0);
  EXPECT_TRUE(std::isfinite(font_measure().char_size));
  EXPECT_GT(font_measure().char_size, 0);
  ASSERT_EQ(EditTextLine(&list.head, &area, 0, 0, 0, 3), 0);
  EXPECT_TRUE(std::isfinite(font_measure().char_size));
}

TEST_F(EditText, OldEstimatorEndsALineWhereTextGoesBack) {
  // One row in the list without line feeds, but the second half starts left
  // again: the old estimator sees two lines.
  List list;
  list.row(kHiragana, 3, 100, 100, 48, 50, 7).row(kHiragana, 3, 100, 160, 48, 50, 7);
  MRX_RECT area{90, 90, 400, 200};
  ASSERT_EQ(MRXCalcOldFontSize(&list.head, &area, 0), 0);
  const double old_size = font_measure().char_size;
  ASSERT_EQ(MRXCalcFontSize(&list.head, &area, 0), 0);
  EXPECT_GT(old_size, 0);
  EXPECT_TRUE(std::isfinite(old_size));
}

}  // namespace
