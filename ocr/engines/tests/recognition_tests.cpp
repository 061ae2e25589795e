// Recognition through the Japanese and English engines' exports on pages
// drawn with real fonts at 300 dpi. The whole program shares one set of
// recognisers (they start once per thread), so it runs as one test.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <thread>

#include "ocr/engines/backend/bit_image.h"
#include "ocr/engines/backend/recogniser.h"
#include "ocr/engines/tests/engine_support.h"

namespace {

using namespace fvocr_test;
using fvtest_img::Face;

// The engine is set up once for the suite, in Japanese at 300 dpi, and the tests share that state.
// A test that changes the locale, the resolution, a callback or the rotate-auto mode puts it back
// at its end, because the tests after it start from whatever it leaves.
class Recognition : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsigned lcid = 1041;
    ASSERT_EQ(JCHAR(MRX2SetLocale)(&lcid), MRX_OK);
    const _MRX_MODE mode{32, 3, 0, 1, 1, 0, 1, 2};
    ASSERT_EQ(JCHAR(MRX2InitJCharRecog)(&mode), MRX_OK);
    // Matches the 300 dpi pages that the tests draw; the test that varies the resolution sets this
    // again for each page and returns it to 300.
    JCHAR(MRX2LayoutSetResolution)(300);
  }
  // The count is taken after the suite's setup, so blocks the engine holds from then on do not
  // matter. What a test body obtains from the shared heap (candidate lists, regions, tables) has
  // to be freed before the body ends, or TearDown fails.
  void SetUp() override { before_ = pal::global_live_block_count(); }
  void TearDown() override { EXPECT_EQ(pal::global_live_block_count(), before_) << "a shared-heap block is left live"; }

  // One part recognition of an area to its end.
  static int read(const MRX_IMAGE& image, MRX_RECT area, bool vertical, _MRX_CandInf** out) {
    // A reading starts with state 0 and has to leave -1, which is how the tests tell that it has
    // ended. The area is taken by value, so a change the engine makes to it is lost here; tests
    // that need the changed area call the export themselves.
    int state = 0;
    const int result = JCHAR(MRX2PartCharRecog)(&image, 0, &area, vertical ? 1 : 0, &state, out);
    EXPECT_EQ(state, -1);
    return result;
  }

  std::size_t before_ = 0;
};

// The orientation trials' measure: the mean distance of the characters that
// count (kanji, kana, full-width letters and digits), none under five.
struct Score {
  // Scores are distances, so lower is better. The default lies far above the 910 limit, so a list
  // with too few letters to judge ranks as a bad reading and not as a perfect one.
  int mean = 10000;
  int count = 0;
};
// Averages the first candidates' scores only. Five counted letters scoring 300, 400, 500, 600 and
// 700 give 2500 / 5 = 500; four letters give 10000 with count 4, and a null list gives 10000 with
// count 0.
Score score_of(const _MRX_CandInf* list) {
  long sum = 0;
  int count = 0;
  for (; list; list = list->next) {
    // The codes are Shift-JIS. The first range takes 0x889F and above except 0x88EA, the second
    // 0x824F to 0x8396. A full-width T (0x8273) counts, while a line feed (10) and the full-width
    // space (0x8140) add to neither the sum nor the count.
    const unsigned code = list->cand[0].code;
    if ((code >= 0x889F && code != 0x88EA) || (code >= 0x824F && code <= 0x8396)) sum += list->cand[0].score, ++count;
  }
  return count < 5 ? Score{10000, count} : Score{static_cast<int>(sum / count), count};
}

// Reads each sample whole and compares its letters with the drawn text, then checks separately
// that the line breaks are right, since the accuracy is measured on letters alone.
TEST_F(Recognition, ReadsEachLanguageAtThreeHundredDpi) {
  struct Case {
    const char* name;
    Face face;
    std::vector<std::u32string> lines;
    bool vertical;
    unsigned lcid;
    // Lowest accepted share of matching characters; the vertical case is allowed more misreadings
    // than the horizontal ones.
    double minimum;
  };
  const Case cases[] = {
      {"Japanese in gothic", Face::Gothic, fvtest_img::japanese_lines(), false, 1041, 0.95},
      {"Japanese in mincho", Face::Mincho, fvtest_img::japanese_lines(), false, 1041, 0.95},
      {"vertical Japanese", Face::Mincho, fvtest_img::japanese_columns(), true, 1041, 0.9},
      {"English, English locale", Face::Latin, fvtest_img::english_lines(), false, 1033, 0.97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The export takes a pointer to a non-const value, so the case's locale is copied into a local
    // first.
    unsigned lcid = c.lcid;
    ASSERT_EQ(JCHAR(MRX2SetLocale)(&lcid), MRX_OK);
    const auto page = bilevel_page(c.vertical ? 800 : 1900, c.vertical ? 1100 : 600,
                                   {block(fvtest_img::joined(c.lines), c.face, 60, 60, 10.5, c.vertical)});
    HeapImage image(page);
    _MRX_CandInf* list = nullptr;
    ASSERT_EQ(read(image.image, rect_of(page.truth.blockBoxes[0], 8), c.vertical, &list), MRX_OK);
    const std::u32string truth = letters_of_lines(c.lines);
    const double accuracy = character_accuracy(text_of(list), truth);
    EXPECT_GE(accuracy, c.minimum) << utf8(text_of(list));
    // Lines are separated by line feeds: one fewer than there are lines.
    int feeds = 0;
    // Each comparison adds 0 or 1, so this counts the nodes whose best candidate is a line feed.
    // Four lines must give three, with none after the last line.
    for (const _MRX_CandInf* n = list; n; n = n->next) feeds += n->cand[0].code == 10;
    EXPECT_EQ(feeds, static_cast<int>(c.lines.size()) - 1);
    JCHAR(MRX2FreeCandInf)(list);
  }
  // The last case leaves the English locale set, and the other tests expect Japanese.
  unsigned japanese = 1041;
  JCHAR(MRX2SetLocale)(&japanese);
}

// Checks the geometry of vertical reading: each character's box must lie in the column it was
// drawn in and follow the one before it, at three resolutions.
TEST_F(Recognition, VerticalCharactersComeBackInTheirColumnsOneBelowTheOther) {
  const std::vector<std::u32string>& columns = fvtest_img::japanese_columns();
  for (int dpi : {200, 300, 600}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    JCHAR(MRX2LayoutSetResolution)(dpi);
    // The page keeps its physical size while the resolution changes: 800 x 1100 pixels at 300 dpi
    // become 533 x 733 at 200 and 1600 x 2200 at 600. Multiplying before dividing matters, as 200
    // / 300 alone is 0 in integers.
    fvtest_img::PageSpec spec = fvtest_img::plain_spec(800 * dpi / 300, 1100 * dpi / 300, dpi, 1);
    spec.blocks.push_back(block(fvtest_img::joined(columns), Face::Mincho, 60.0 * dpi / 300, 60.0 * dpi / 300, 10.5, true));
    const auto page = fvtest_img::generate_page(spec);
    HeapImage image(page);
    _MRX_CandInf* list = nullptr;
    ASSERT_EQ(read(image.image, rect_of(page.truth.blockBoxes[0], 8), true, &list), MRX_OK);
    const std::vector<RECT>& truth = page.truth.lineBoxes[0];
    std::size_t column = 0;
    // The bottom edge of the previous character in the same column. With -1 the limit falls back
    // to the column's top less two pixels, so it is reset at each line feed to let the next column
    // start at the top again.
    int characters = 0, below = -1;
    for (const _MRX_CandInf* n = list; n; n = n->next) {
      const unsigned code = n->cand[0].code;
      if (code == 10) {
        ++column, below = -1;
        continue;
      }
      // A space has no ink to place, so it is neither checked nor counted, and the lower limit
      // stays that of the last real character.
      if (code == 0x8140) continue;
      // Stops the test when the list holds more line feeds than there are drawn columns, before
      // the index runs past the truth boxes.
      ASSERT_LT(column, truth.size());
      const RECT& c = truth[column];
      SCOPED_TRACE("character " + std::to_string(characters) + " at " + std::to_string(n->x) + "," +
                   std::to_string(n->y) + " " + std::to_string(n->width) + "x" + std::to_string(n->height));
      // Inside its column, below the one before it, and no longer down the
      // column than twice the column's width (how orientation scores it).
      EXPECT_GT(n->width, 0);
      EXPECT_GE(n->x, c.left - 2);
      EXPECT_LE(n->x + n->width, c.right + 2);
      // Boxes may touch but not overlap: a character at y 100 with height 40 sets the limit to
      // 140, so the next may start at 140 but not at 139.
      EXPECT_GE(n->y, std::max<int>(below, c.top - 2));
      EXPECT_LE(n->y + n->height, c.bottom + 2);
      // In a column 50 pixels wide a height of 99 passes and 100 fails, which catches two
      // characters returned as one box.
      EXPECT_LT(n->height, 2 * (c.right - c.left));
      below = n->y + n->height;
      ++characters;
    }
    // The index moves on only at line feeds between columns, so it ends one short of the number of
    // columns.
    EXPECT_EQ(column + 1, columns.size());
    // Up to two characters may be lost or merged; the count leaves out spaces and line feeds.
    EXPECT_GE(characters, static_cast<int>(letters_of_lines(columns).size()) - 2) << utf8(text_of(list));
    JCHAR(MRX2FreeCandInf)(list);
  }
  // Later tests draw their pages at 300 dpi and rely on this setting.
  JCHAR(MRX2LayoutSetResolution)(300);
}

TEST_F(Recognition, LatinLettersComeBackAsFullWidthCodesInPageCoordinates) {
  const auto page = bilevel_page(900, 300, {block(U"Tokyo 2024", Face::Latin, 120, 90, 12)});
  HeapImage image(page);
  _MRX_CandInf* list = nullptr;
  ASSERT_EQ(read(image.image, rect_of(page.truth.blockBoxes[0], 10), false, &list), MRX_OK);
  std::vector<unsigned> codes;
  // The whole sequence of best codes is compared, so a lost space, a doubled one or a stray line
  // feed fails the test just as a wrong letter does.
  for (const _MRX_CandInf* n = list; n; n = n->next) codes.push_back(n->cand[0].code);
  // T o k y o, a full-width space between the words, 2 0 2 4.
  const std::vector<unsigned> expected = {0x8273, 0x828F, 0x828B, 0x8299, 0x828F, 0x8140, 0x8251, 0x824F, 0x8251, 0x8253};
  EXPECT_EQ(codes, expected);
  // The first letter's box lies on the drawn T.
  ASSERT_NE(list, nullptr);
  // The area starts well inside the page, so a box given relative to the area would miss the drawn
  // T by far more than the three pixels allowed.
  const RECT& box = page.truth.lineBoxes[0][0];
  EXPECT_NEAR(list->x, box.left, 3);
  EXPECT_NEAR(list->y, box.top, 3);
  // Candidates after the first never score better.
  for (const _MRX_CandInf* n = list; n; n = n->next)
    for (int k = 1; k < MRX_CAND_COUNT && n->cand[k].code; ++k) EXPECT_GE(n->cand[k].score, n->cand[k - 1].score);
  JCHAR(MRX2FreeCandInf)(list);
}

// The page turned by a multiple of a quarter turn clockwise, and the area
// with it.
HeapImage turned(const HeapImage& source, int quarter, MRX_RECT& area) {
  // Both sizes are those of the source; an odd number of quarter turns swaps them for the copy.
  const int W = source.image.width, H = source.image.height;
  HeapImage out(quarter % 2 ? H : W, quarter % 2 ? W : H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Only black pixels are carried over, which relies on a new HeapImage starting out white.
      if (!source.black(x, y)) continue;
      switch (quarter) {
        case 0: out.set(x, y); break;
        // On a page 1000 x 400 the pixel (10, 20) moves to (379, 10): its distance from the bottom
        // edge becomes its distance from the left edge.
        case 1: out.set(H - 1 - y, x); break;
        case 2: out.set(W - 1 - x, H - 1 - y); break;
        case 3: out.set(y, W - 1 - x); break;
      }
    }
  // The cases below overwrite the area from its own old fields, so they read from this copy.
  const MRX_RECT a = area;
  switch (quarter) {
    // Here the far edge of the area becomes its near one, so the size is subtracted and there is
    // no "- 1" as for pixels. On a 1000 x 400 page the area {10, 20, 100, 50} becomes {330, 10,
    // 50, 100}. The arithmetic is done in int, and the casts are needed because braces refuse to
    // narrow it to short.
    case 1: area = MRX_RECT{static_cast<short>(H - a.y - a.height), a.x, a.height, a.width}; break;
    case 2: area = MRX_RECT{static_cast<short>(W - a.x - a.width), static_cast<short>(H - a.y - a.height), a.width, a.height}; break;
    case 3: area = MRX_RECT{a.y, static_cast<short>(W - a.x - a.width), a.height, a.width}; break;
    // With no turn the area stays as it was given.
    default: break;
  }
  return out;
}

// Reads four regions in all four directions between the rotate-auto entries. Upright readings must
// stay under 600, well clear of the 910 limit that the turned ones must exceed.
TEST_F(Recognition, UprightReadingsScoreBelow910AndTurnedOnesAbove) {
  struct Region {
    const char* name;
    Face face;
    std::u32string text;
    bool vertical;
  };
  const Region regions[] = {
      {"gothic lines", Face::Gothic, U"本日の会議は午後三時から\n資料は前日までに配布します", false},
      {"mincho lines", Face::Mincho, U"東京の天気は晴れで気温は\n新しい製品の説明会を開きます", false},
      {"vertical columns", Face::Mincho, U"春の花が山に咲きました\n川の水は冷たく澄んでいます", true},
      {"English lines", Face::Latin, U"Please send the reports\nto every office by Monday", false},
  };
  JCHAR(MRX2InitRotateAuto)(0);
  for (const Region& r : regions) {
    const auto page = bilevel_page(r.vertical ? 500 : 1000, r.vertical ? 800 : 400, {block(r.text, r.face, 50, 50, 10.5, r.vertical)});
    const HeapImage upright(page);
    for (int quarter = 0; quarter < 4; ++quarter) {
      SCOPED_TRACE(std::string(r.name) + " turned " + std::to_string(quarter * 90));
      // Taken anew from the upright page for each turn, because turned() rewrites the area it is
      // given.
      MRX_RECT area = rect_of(page.truth.blockBoxes[0], 6);
      const HeapImage image = turned(upright, quarter, area);
      // A quarter turn makes lines of columns and columns of lines.
      const bool vertical = r.vertical != (quarter % 2 == 1);
      _MRX_CandInf* list = nullptr;
      ASSERT_EQ(read(image.image, area, vertical, &list), MRX_OK);
      const Score score = score_of(list);
      if (quarter == 0) {
        EXPECT_LT(score.mean, 600) << utf8(text_of(list));
      } else {
        EXPECT_GT(score.mean, 910) << utf8(text_of(list));
      }
      JCHAR(MRX2FreeCandInf)(list);
    }
  }
  // Ends the mode, so that the tests which follow read without judging the turn.
  JCHAR(MRX2TermRotateAuto)();
}

// With 1 as its second argument the entry may read just a part of the region, and it writes that
// part back into the area. The test checks where the part lies, then has the turned copies read
// the very same letters.
TEST_F(Recognition, AnOrientationTrialReadsTheFirstLinesOfALargeRegion) {
  struct Case {
    const char* name;
    Face face;
    std::vector<std::u32string> lines;
    bool vertical;
  };
  const std::vector<std::u32string> longColumns = {U"春の花が山に咲きました川の水は冷たく澄んでいます明日は朝早く",
                                                   U"川の水は冷たく澄んでいます明日は朝早く出かけます春の花が",
                                                   U"明日は朝早く出かけます春の花が山に咲きました川の水は",
                                                   U"新しい製品の説明会を来月に開きます東京の天気は晴れ"};
  const Case cases[] = {{"lines", Face::Gothic, fvtest_img::japanese_lines(), false},
                        {"columns", Face::Mincho, longColumns, true}};
  JCHAR(MRX2InitRotateAuto)(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u32string> lines = c.lines;
    if (!c.vertical) {
      // Lines twice as long as the sample's.
      for (std::u32string& l : lines) l += l;
    }
    const auto page = bilevel_page(c.vertical ? 800 : 2300, c.vertical ? 1500 : 700,
                                   {block(fvtest_img::joined(lines), c.face, 50, 50, 10.5, c.vertical)});
    const HeapImage upright(page);
    const MRX_RECT region = rect_of(page.truth.blockBoxes[0], 6);
    // The call changes this copy, while the region itself is kept for the comparisons below.
    MRX_RECT area = region;
    int state = 0;
    _MRX_CandInf* list = nullptr;
    ASSERT_EQ(JCHAR(MRX2PartCharRecog)(&upright.image, 1, &area, c.vertical ? 1 : 0, &state, &list), MRX_OK);
    // A part that starts where reading starts, smaller than the region.
    EXPECT_LT(static_cast<long>(area.width) * area.height, static_cast<long>(region.width) * region.height / 2);
    EXPECT_EQ(area.y, region.y);
    if (c.vertical) {
      // Columns are read from the right, so the part must share the region's right edge;
      // horizontal lines share the left one.
      EXPECT_EQ(area.x + area.width, region.x + region.width);
    } else {
      EXPECT_EQ(area.x, region.x);
    }
    const Score upScore = score_of(list);
    EXPECT_LT(upScore.mean, 600);
    // More than ten counted letters, so the mean rests on real scores and not on the fallback for
    // fewer than five.
    EXPECT_GT(upScore.count, 10);
    JCHAR(MRX2FreeCandInf)(list);
    // The turned trials read the same part and score above 910.
    for (int quarter = 1; quarter < 4; ++quarter) {
      // Starts from the part cut by the upright trial, not from the region, so that each turned
      // trial covers the same letters.
      MRX_RECT mapped = area;
      const HeapImage image = turned(upright, quarter, mapped);
      // Kept from before the call, which may write into the mapped area, so the two can be
      // compared afterwards.
      const MRX_RECT asked = mapped;
      // The reading before this one left -1 here and a freed pointer in the list, so both are
      // reset.
      state = 0;
      list = nullptr;
      ASSERT_EQ(JCHAR(MRX2PartCharRecog)(&image.image, 1, &mapped, c.vertical != (quarter % 2 == 1) ? 1 : 0, &state, &list), MRX_OK);
      EXPECT_GT(score_of(list).mean, 910) << quarter;
      EXPECT_EQ(std::memcmp(&mapped, &asked, sizeof mapped), 0) << quarter;  // nothing more cut
      JCHAR(MRX2FreeCandInf)(list);
    }
  }
  JCHAR(MRX2TermRotateAuto)();
}

// A Latin model reads kanji and kana as Latin letters of middling distance
// whichever way they are turned, and any model reads turned Latin letters
// with confidence: only the orientation detection tells upright from upside
// down there, in a lone line as in a paragraph. Where it cannot judge (a
// heading of a few letters) the trial scores above 910 upright and turned
// alike, so that no angle wins on noise.
TEST_F(Recognition, LettersOfAnotherScriptCountOnlyWhereTheDetectionJudgesThem) {
  struct Case {
    const char* name;
    unsigned lcid;
    Face face;
    std::u32string text;
    // Judged cases use the limit of 910 and not the 600 of matching scripts, since a model reading
    // foreign letters gives larger distances even when they are upright.
    bool judged;  // upright below 910
  };
  const std::vector<std::u32string>& japanese = fvtest_img::japanese_lines();
  const std::vector<std::u32string>& english = fvtest_img::english_lines();
  const Case cases[] = {
      {"a Japanese line, English locale", 1033, Face::Mincho, japanese[3], true},
      {"Japanese lines, German locale", 1031, Face::Mincho, fvtest_img::joined(japanese), true},
      {"an English line, Japanese locale", 1041, Face::Latin, english[1], true},
      {"English lines, French locale", 1036, Face::Latin, fvtest_img::joined(english), true},
      {"a short Japanese heading, English locale", 1033, Face::Mincho, U"会議室の予約は前日", false},
      {"a short English heading, Japanese locale", 1041, Face::Latin, U"Quarterly report", false},
      {"a short English heading, English locale", 1033, Face::Latin, U"Please send it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned lcid = c.lcid;
    ASSERT_EQ(JCHAR(MRX2SetLocale)(&lcid), MRX_OK);
    // Opened after the locale is set and closed before the next case changes it, so each case has
    // a rotate-auto session of its own.
    JCHAR(MRX2InitRotateAuto)(0);
    const auto page = bilevel_page(1100, 500, {block(c.text, c.face, 50, 50, 10.5)});
    const HeapImage upright(page);
    MRX_RECT area = rect_of(page.truth.blockBoxes[0], 6);
    int state = 0;
    _MRX_CandInf* list = nullptr;
    ASSERT_EQ(JCHAR(MRX2PartCharRecog)(&upright.image, 1, &area, 0, &state, &list), MRX_OK);
    const Score up = score_of(list);
    JCHAR(MRX2FreeCandInf)(list);
    // The first trial may have cut the area, so the turn is applied to what it left; both trials
    // then read the same part of the text.
    const HeapImage image = turned(upright, 2, area);
    state = 0;
    list = nullptr;
    ASSERT_EQ(JCHAR(MRX2PartCharRecog)(&image.image, 1, &area, 0, &state, &list), MRX_OK);
    const Score down = score_of(list);
    JCHAR(MRX2FreeCandInf)(list);
    JCHAR(MRX2TermRotateAuto)();
    // Shows that the upright mean comes from counted letters. With fewer than five, score_of would
    // return 10000 and the "not judged" cases would pass without testing anything.
    EXPECT_GE(up.count, 5);
    if (c.judged) {
      EXPECT_LT(up.mean, 910);
    } else {
      EXPECT_GT(up.mean, 910);
    }
    EXPECT_GT(down.mean, 910);
  }
  unsigned lcid = 1041;
  JCHAR(MRX2SetLocale)(&lcid);
}

// The orientation trials judge one part of a page in each of its turned
// copies: a turned copy of the image judged last is answered as a detection
// of the copy itself answers, and any other image is judged afresh.
TEST_F(Recognition, ATurnedCopyOfTheJudgedImageGetsTheTurnedJudgement) {
  using fvocr::Recognisers;
  const auto page = bilevel_page(1500, 400, {block(U"Please send the reports to every office by Monday\n"
                                                   U"and keep a copy of each one for the next meeting",
                                                   Face::Latin, 50, 50, 10.5)});
  const HeapImage image(page);
  const fvocr::BitView view{image.image.data, image.image.width, image.image.height, image.image.bytes_per_line};
  // Takes in the whole image, so the copies made from it are turned pages and not turned parts.
  const fvocr::PixPtr upright = fvocr::to_pix(view, fvocr::Area{0, 0, view.width, view.height});
  ASSERT_TRUE(upright);
  for (int quads = 1; quads < 4; ++quads) {
    SCOPED_TRACE(quads);
    const fvocr::PixPtr copy(pixRotateOrth(upright.get(), quads));
    // Clears what was judged before, so that the copy is detected on its own and its answer can
    // serve as the reference.
    Recognisers::forget_turns();
    const std::optional<int> fresh = Recognisers::detect_turn(copy.get(), 300);
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, 0);
    // Without this second clearing the upright image would itself be answered as a turned copy of
    // the one just judged. Now it is judged first, as 0, and the copy after it must get the same
    // answer as its own detection gave.
    Recognisers::forget_turns();
    EXPECT_EQ(Recognisers::detect_turn(upright.get(), 300), std::optional<int>(0));
    EXPECT_EQ(Recognisers::detect_turn(copy.get(), 300), fresh);
  }
  // Paper of the same size holds no letters to judge.
  const fvocr::PixPtr blank(pixCreate(view.width, view.height, 1));
  // The matching size must not be enough for the blank image to inherit the judgement of the page
  // before it; it has to come back without a value.
  EXPECT_FALSE(Recognisers::detect_turn(blank.get(), 300));
  Recognisers::release_thread();
}

TEST_F(Recognition, LayoutTypesTextVerticalTextTablePhotoAndWhiteTitle) {
  fvtest_img::PageSpec spec = fvtest_img::plain_spec(2200, 1700, 300, 1);
  spec.blocks.push_back(block(fvtest_img::joined(fvtest_img::japanese_lines(), 3), Face::Gothic, 100, 300));
  spec.blocks.push_back(block(fvtest_img::joined(fvtest_img::japanese_columns()), Face::Mincho, 1850, 100, 10.5, true));
  fvtest_img::TextBlock title = block(U"ANNUAL REPORT", Face::Latin, 100, 80, 18);
  title.inverse = true;
  title.pad = 14;
  spec.blocks.push_back(title);
  // A ruled table of three rows and three columns, and a photograph.
  for (int i = 0; i < 4; ++i) spec.rules.push_back(RECT{100, 800 + 120 * i, 1000, 804 + 120 * i});
  // The vertical rules stand at x 100, 400, 700 and 1000 and run down to 1164, the lower edge of
  // the last horizontal rule (1160 plus 4), so the grid is closed at its corners.
  for (int j = 0; j < 4; ++j) spec.rules.push_back(RECT{100 + 300 * j, 800, 104 + 300 * j, 1164});
  spec.photos.push_back(RECT{1200, 800, 1700, 1300});
  const auto page = fvtest_img::generate_page(spec);
  HeapImage image(page);
  MRX_RECT whole{0, 0, image.image.width, image.image.height};
  _MRX_REGN* regions = nullptr;
  ASSERT_EQ(JCHAR(MRX2LayoutRecog)(&image.image, &whole, &regions), MRX_OK);
  // The type of the region that covers most of a box.
  auto type_at = [&](const RECT& box) {
    // Returned unchanged when no region overlaps the box, so a missing region shows up as a wrong
    // type.
    short type = -2;
    long best = 0;
    for (_MRX_REGN* r = regions; r; r = r->next) {
      const long x0 = std::max<long>(box.left, r->rect->x), x1 = std::min<long>(box.right, r->rect->x + r->rect->width);
      const long y0 = std::max<long>(box.top, r->rect->y), y1 = std::min<long>(box.bottom, r->rect->y + r->rect->height);
      // Each side is held at zero before multiplying; otherwise a region that misses the box in
      // both directions would give two negative sides and a positive product.
      const long overlap = std::max(0L, x1 - x0) * std::max(0L, y1 - y0);
      // Being strict, the comparison keeps the earlier region when two cover the box equally.
      if (overlap > best) best = overlap, type = r->type;
    }
    return type;
  };
  EXPECT_EQ(type_at(page.truth.blockBoxes[0]), MRX_REGION_HORIZONTAL_TEXT);
  EXPECT_EQ(type_at(page.truth.blockBoxes[1]), MRX_REGION_VERTICAL_TEXT);
  EXPECT_EQ(type_at(page.truth.blockBoxes[2]), MRX_REGION_REVERSED_HORIZONTAL);
  EXPECT_EQ(type_at(RECT{100, 800, 1004, 1164}), MRX_REGION_TABLE);
  EXPECT_EQ(type_at(RECT{1200, 800, 1700, 1300}), MRX_REGION_PHOTO);
  JCHAR(MRX2FreeRegionInf)(regions);

  // A blank page has no region.
  HeapImage blank(600, 400);
  MRX_RECT all{0, 0, 600, 400};
  // Still holds the pointer freed above; it has to be null before the call for the check that no
  // region comes back to mean anything.
  regions = nullptr;
  EXPECT_EQ(JCHAR(MRX2LayoutRecog)(&blank.image, &all, &regions), MRX_ERR_NO_REGION);
  EXPECT_EQ(regions, nullptr);
}

TEST_F(Recognition, OneCharacterAndOneAlphanumeric) {
  const auto page = bilevel_page(700, 300, {block(U"漢", Face::Gothic, 80, 80, 16), block(U"7", Face::Latin, 400, 80, 16)});
  HeapImage image(page);
  // The caller creates the node and the one-character entries fill it in. It is used again for all
  // three readings and freed once at the end.
  _MRX_CandInf* node = JCHAR(MRX2CreateCandInf)();
  ASSERT_NE(node, nullptr);
  MRX_RECT kanji = rect_of(page.truth.blockBoxes[0], 6);
  ASSERT_EQ(JCHAR(MRX2RecogOneChar)(&image.image, &kanji, node, 0), MRX_OK);
  EXPECT_EQ(node->cand[0].code, 0x8ABF);  // 漢
  EXPECT_LT(node->cand[0].score, 910);
  MRX_RECT digit = rect_of(page.truth.blockBoxes[1], 6);
  ASSERT_EQ(JCHAR(MRX2RecogOneCharENGNUM)(&image.image, &digit, node), MRX_OK);
  EXPECT_EQ(node->cand[0].code, 0x8256);  // full-width 7
  // An empty box reads as a space.
  MRX_RECT empty{600, 200, 40, 40};
  ASSERT_EQ(JCHAR(MRX2RecogOneChar)(&image.image, &empty, node, 0), MRX_OK);
  EXPECT_EQ(node->cand[0].code, 0x8140);
  JCHAR(MRX2FreeCandInf)(node);
}

// Three rules each way, at x 100, 550 and 1000 and y 100, 250 and 400, enclose four cells. One
// text stands in the top left cell and the other in the bottom right, which are expected as the
// first and last cells collected.
TEST_F(Recognition, CellsOfARuledTableAreRead) {
  fvtest_img::PageSpec spec = fvtest_img::plain_spec(1200, 600, 300, 1);
  for (int i = 0; i < 3; ++i) spec.rules.push_back(RECT{100, 100 + 150 * i, 1000, 104 + 150 * i});
  for (int j = 0; j < 3; ++j) spec.rules.push_back(RECT{100 + 450 * j, 100, 104 + 450 * j, 404});
  spec.blocks.push_back(block(U"会議室", Face::Gothic, 150, 150, 12));
  spec.blocks.push_back(block(U"Room 12", Face::Latin, 600, 300, 12));
  const auto page = fvtest_img::generate_page(spec);
  HeapImage image(page);
  MRX_RECT area{50, 50, 1100, 450};
  MRX_TABLECTL* table = nullptr;
  ASSERT_EQ(JCHAR(MRX2TableStructureRecog)(&image.image, &area, &table), MRX_OK);
  ASSERT_NE(table, nullptr);
  // These pointers lead into the table's own structures, so the table is freed only after the
  // cells have been read.
  std::vector<MRX_Cell*> cells;
  for (int t = 0; t < table->hltables->count; ++t)
    for (int k = 0; k < table->hltables->table[t]->maxIndex; ++k)
      if (MRX_Cell* c = table->hltables->table[t]->line[k]->celldata) cells.push_back(c);
  ASSERT_EQ(cells.size(), 4u);
  _MRX_CandInf* list = nullptr;
  ASSERT_EQ(JCHAR(MRX2CellCharRecog)(&image.image, cells[0], 0, &list), MRX_OK);
  EXPECT_EQ(utf8(text_of(list)), "会議室");
  JCHAR(MRX2FreeCandInf)(list);
  list = nullptr;
  ASSERT_EQ(JCHAR(MRX2CellCharRecog)(&image.image, cells[3], 0, &list), MRX_OK);
  // Drawn as "Room 12"; the compared text has no space in it.
  EXPECT_EQ(utf8(text_of(list)), "Room12");
  JCHAR(MRX2FreeCandInf)(list);
  JCHAR(MRX2FreeTableInf)(table);
}

TEST_F(Recognition, EachThreadReadsWithItsOwnRecogniser) {
  const auto page = bilevel_page(1900, 300, {block(fvtest_img::japanese_lines()[0], Face::Gothic, 60, 60)});
  HeapImage image(page);
  // Shared by both threads without change, because read() takes its own copy.
  const MRX_RECT area = rect_of(page.truth.blockBoxes[0], 8);
  std::u32string mine, theirs;
  // A value other than success, so the check after the join fails if the other thread never stores
  // a result.
  int theirResult = -1;
  // Another thread starts its own recogniser (the engine's state is shared,
  // the recognisers are not) and reads while this thread reads too.
  std::thread other([&] {
    _MRX_CandInf* list = nullptr;
    theirResult = read(image.image, area, false, &list);
    theirs = text_of(list);
    JCHAR(MRX2FreeCandInf)(list);
    JCHAR(MRX2TerminateJCharRecog)();  // drops that thread's recognisers only
  });
  _MRX_CandInf* list = nullptr;
  ASSERT_EQ(read(image.image, area, false, &list), MRX_OK);
  mine = text_of(list);
  JCHAR(MRX2FreeCandInf)(list);
  // The other thread writes its text and result through references, so they may be looked at only
  // once it has finished.
  other.join();
  EXPECT_EQ(theirResult, MRX_OK);
  EXPECT_EQ(utf8(theirs), utf8(mine));
  EXPECT_EQ(utf8(mine), utf8(letters_of(fvtest_img::japanese_lines()[0])));
  // This thread's recogniser is still there.
  list = nullptr;
  // The other thread has ended its recognition by now; a further reading here shows that this
  // thread's was not taken with it.
  ASSERT_EQ(read(image.image, area, false, &list), MRX_OK);
  EXPECT_EQ(utf8(text_of(list)), utf8(mine));
  JCHAR(MRX2FreeCandInf)(list);
}

int g_calls = 0;
// Counts the call, then returns 1 through the comma operator; a non-zero answer tells the engine
// to stop.
int stop_at_once() { return ++g_calls, 1; }

TEST_F(Recognition, TheRecognitionCallbackStopsAReading) {
  const auto page = bilevel_page(1900, 500, {block(fvtest_img::joined(fvtest_img::japanese_lines(), 3), Face::Gothic, 60, 60)});
  HeapImage image(page);
  ASSERT_EQ(JCHAR(MRX2SetRecogCallBack)(&stop_at_once), MRX_OK);
  _MRX_CandInf* list = nullptr;
  int state = 0;
  MRX_RECT area = rect_of(page.truth.blockBoxes[0], 6);
  // Calls the export directly because a stopped reading returns 3. It still ends with state -1 and
  // hands back no list, so there is nothing to free.
  EXPECT_EQ(JCHAR(MRX2PartCharRecog)(&image.image, 0, &area, 0, &state, &list), 3);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(state, -1);
  EXPECT_GT(g_calls, 0);
  JCHAR(MRX2SetRecogCallBack)(nullptr);
  state = 0;
  // The same area reads to its end once the callback is removed, so the stop leaves nothing behind
  // that blocks the next reading.
  EXPECT_EQ(JCHAR(MRX2PartCharRecog)(&image.image, 0, &area, 0, &state, &list), MRX_OK);
  EXPECT_NE(list, nullptr);
  JCHAR(MRX2FreeCandInf)(list);
}

TEST_F(Recognition, TheEnglishEngineReadsInTheSameListFormat) {
  ASSERT_EQ(ECHAR(MRXInitECharRecog)(0), MRX_OK);
  const auto page = bilevel_page(1900, 500, {block(fvtest_img::joined(fvtest_img::english_lines(), 3), Face::Latin, 60, 60)});
  HeapImage image(page);
  MRX_RECT area = rect_of(page.truth.blockBoxes[0], 8);
  _MRX_CandInf* list = nullptr;
  ASSERT_EQ(ECHAR(MRXCharRecogENG)(&image.image, &area, &area, &list, 1), MRX_OK);
  // The page holds only the first three sample lines, so the truth is cut to the same three.
  std::vector<std::u32string> lines(fvtest_img::english_lines().begin(), fvtest_img::english_lines().begin() + 3);
  EXPECT_GE(character_accuracy(text_of(list), letters_of_lines(lines)), 0.97) << utf8(text_of(list));
  int feeds = 0;
  bool fullWidth = true;
  for (const _MRX_CandInf* n = list; n; n = n->next) {
    feeds += n->cand[0].code == 10;
    // Goes false at the first code that is neither a line feed nor in the two-byte range, so a
    // plain ASCII letter in the list would fail the test.
    fullWidth = fullWidth && (n->cand[0].code == 10 || n->cand[0].code >= 0x8140);
  }
  EXPECT_EQ(feeds, 2);
  EXPECT_TRUE(fullWidth);
  // The English engine's list is freed through the Japanese engine's entry, as the two use the
  // same nodes.
  JCHAR(MRX2FreeCandInf)(list);
  EXPECT_EQ(ECHAR(MRXTerminateECharRecog)(), MRX_OK);
}

int g_edits = 0;
// Stands in for the line editing: it changes nothing, counts the call and returns 0.
int count_edit(_MRX_CandInf**, MRX_RECT*, short, int, int, short) { return ++g_edits, 0; }

// Between its rotate-auto entries the English engine reads for an
// orientation: a reading of turned letters scores above 910, and the
// manager's line editing is left out (only distances are compared).
TEST_F(Recognition, TheEnglishEngineJudgesTheTurnOfItsReadingsBetweenItsRotateAutoEntries) {
  ASSERT_EQ(ECHAR(MRXInitECharRecog)(0), MRX_OK);
  ECHAR(MRXESetFuncPtr)(&count_edit, nullptr);
  const auto page = bilevel_page(1600, 300, {block(U"Please send the reports\nto every office by Monday", Face::Latin, 50, 50)});
  const HeapImage upright(page);
  // Turns the page, reads it with or without the mode and returns its score. The edit count
  // restarts with each reading, so the checks after a call concern that reading alone.
  auto reading = [&](int quarter, bool rotateAuto) {
    MRX_RECT area = rect_of(page.truth.blockBoxes[0], 6);
    const HeapImage image = turned(upright, quarter, area);
    if (rotateAuto) ECHAR(MRXInitRotateAutoEng)();
    g_edits = 0;
    _MRX_CandInf* list = nullptr;
    // An EXPECT, since the fatal ASSERT form returns without a value and cannot be used in a
    // function that returns a Score.
    EXPECT_EQ(ECHAR(MRXCharRecogENG)(&image.image, &area, &area, &list, 1), MRX_OK);
    if (rotateAuto) ECHAR(MRXTermRotateAutoEng)();
    const Score score = score_of(list);
    JCHAR(MRX2FreeCandInf)(list);
    return score;
  };
  const Score up = reading(0, true);
  EXPECT_LT(up.mean, 600);
  EXPECT_EQ(g_edits, 0);
  const Score down = reading(2, true);
  EXPECT_GT(down.mean, 910);
  EXPECT_EQ(g_edits, 0);
  // After the mode ends, readings go through line editing again and carry
  // no judgement of their turn.
  const Score plain = reading(2, false);
  // One call for the whole area, although it holds two lines.
  EXPECT_EQ(g_edits, 1);
  // The same upside-down letters are read both times, so the difference is what the judgement of
  // the turn adds to the score.
  EXPECT_LT(plain.mean, down.mean);
  // Takes the counting function out before the engine ends, so it is not called in later tests.
  ECHAR(MRXESetFuncPtr)(nullptr, nullptr);
  EXPECT_EQ(ECHAR(MRXTerminateECharRecog)(), MRX_OK);
}

// A colour page as the OCR manager prepares it: the segmentation runtime
// binarises the page and finds its white-on-black boxes, the engine turns
// their letters black, and reads what was made.
TEST_F(Recognition, ReadsTheSegmentationRuntimesBinaryImageOfAColourPage) {
  fvtest_img::PageSpec spec = fvtest_img::plain_spec(1700, 900, 300, 24);
  spec.paperColor = fvtest_img::Rgb{250, 246, 226};
  spec.ink = 30;
  spec.blocks.push_back(block(fvtest_img::joined(fvtest_img::japanese_lines(), 2), Face::Gothic, 100, 120));
  fvtest_img::TextBlock title = block(U"お知らせ", Face::Gothic, 100, 500, 20);
  title.inverse = true;
  title.pad = 16;
  spec.blocks.push_back(title);
  fvtest_img::GeneratedPage page = fvtest_img::generate_page(spec);
  // A DIB stores its bottom line first.
  const std::size_t stride = page.stride();
  std::vector<std::byte> dib(page.block.size());
  // The header takes 40 bytes, and at 24 bits per pixel no palette follows it, so the pixels start
  // right there.
  std::memcpy(dib.data(), page.block.data(), 40);
  for (std::uint32_t y = 0; y < page.height; ++y)
    std::memcpy(dib.data() + 40 + (page.height - 1 - y) * stride, page.pixels() + y * stride, stride);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  // The runtime is emptied first, then told of the image, and only then asked to segment it.
  // Success differs between the calls: setting the image returns 1, the others 0.
  ASSERT_EQ(VARNE_RemoveAll(), 0);
  ASSERT_EQ(VARNE_SetImageInfo(header, nullptr, 300, 300), 1);
  ASSERT_EQ(VARNE_ColorSegmentation(header, nullptr, 300, 300), 0);
  HeapImage image(static_cast<int>(page.width), static_cast<int>(page.height));
  // Writes the binary page straight into the image's own buffer, with that image's line length.
  ASSERT_EQ(VARNE_TextSegmentation(header, reinterpret_cast<char*>(image.image.data), image.image.bytes_per_line,
                                   nullptr, 300, 300), 0);
  MRX_BOX_LIST* reversed = nullptr;
  for (RESERVE_BOX* box = GetBlockPtr(); box; box = box->next) {
    if (!JudgeReverse(&image.image, box)) continue;
    // The box's corners are inclusive, so the size needs the "+ 1": from 100 to 399 is 300 pixels.
    // The list node below keeps the corners themselves instead of a size.
    MRX_RECT rect{static_cast<short>(box->x0), static_cast<short>(box->y0), static_cast<short>(box->x1 - box->x0 + 1),
                  static_cast<short>(box->y1 - box->y0 + 1)};
    // Changes the letters in the image itself, so the reading and the layout below both see the
    // title as black on white.
    ASSERT_EQ(JCHAR(MRX2ImageReverseForSironuki)(&image.image, &rect), MRX_OK);
    auto* node = static_cast<MRX_BOX_LIST*>(MRX2MemAlloc(sizeof(MRX_BOX_LIST)));
    *node = MRX_BOX_LIST{static_cast<short>(box->x0), static_cast<short>(box->y0), static_cast<short>(box->x1),
                         static_cast<short>(box->y1), reversed};
    // Each node is put in front of the ones before it, so the list ends up in the opposite order
    // to the boxes.
    reversed = node;
  }
  ASSERT_EQ(JCHAR(MRX2JSetOriginalImage)(reinterpret_cast<char*>(dib.data()), 300, 300), MRX_OK);
  ASSERT_EQ(JCHAR(MRX2JSetReverseRect)(reversed), MRX_OK);
  while (reversed) {
    // Read before the node is freed, as the link goes with it. The whole list is gone before the
    // reading and layout calls start.
    MRX_BOX_LIST* next = reversed->next;
    MRX2MemFree(reversed);
    reversed = next;
  }
  _MRX_CandInf* list = nullptr;
  ASSERT_EQ(read(image.image, rect_of(page.truth.blockBoxes[0], 8), false, &list), MRX_OK);
  std::vector<std::u32string> lines(fvtest_img::japanese_lines().begin(), fvtest_img::japanese_lines().begin() + 2);
  EXPECT_GE(character_accuracy(text_of(list), letters_of_lines(lines)), 0.95) << utf8(text_of(list));
  JCHAR(MRX2FreeCandInf)(list);
  // The title, black on white in the prepared image, is reported as
  // white-on-black text.
  _MRX_REGN* regions = nullptr;
  MRX_RECT whole{0, 0, image.image.width, image.image.height};
  ASSERT_EQ(JCHAR(MRX2LayoutRecog)(&image.image, &whole, &regions), MRX_OK);
  bool title_found = false;
  const RECT& box = page.truth.blockBoxes[1];
  for (_MRX_REGN* r = regions; r; r = r->next) {
    const int cx = r->rect->x + r->rect->width / 2, cy = r->rect->y + r->rect->height / 2;
    // Looks at regions whose centre falls inside the title's box; if there are several, the last
    // one decides.
    if (cx >= box.left && cx < box.right && cy >= box.top && cy < box.bottom) title_found = r->type == MRX_REGION_REVERSED_HORIZONTAL;
  }
  EXPECT_TRUE(title_found);
  JCHAR(MRX2FreeRegionInf)(regions);
  // Clears the white-on-black boxes, so that a layout of another image is not judged by this
  // page's title.
  JCHAR(MRX2JSetReverseRect)(nullptr);
  VARNE_Terminate();
}

}  // namespace
