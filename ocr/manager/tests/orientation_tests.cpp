// Automatic page orientation on the fake engine: the region limits, the
// rectangle of each turned trial, the scoring and decision rules, the walk
// over the candidate regions with its progress, cancel and early stop, and
// the rotation cache.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ocr/manager/orientation.h"
#include "pal/globalmem/globalmem.h"
#include "ocr/manager/tests/fixture.h"

extern "C" {
int MRXColor_RotateImageAuto(int* orientation, int want_rotated, fvocr::RotateProgressFn progress,
                             BITMAPINFOHEADER** rotated);
int MRXInitRotateAuto(int mode);
int MRXCreateRotImage(int angle);
int MRXIsValidRegion();
int MRXIsFixAngle();
int MRXTermRotateAuto();
int MRX2ColorPartCharRecog(int mode, MRX_RECT* area, int vertical, int* state, _MRX_CandInf** out);
int MRXFreeCandInf(_MRX_CandInf* list);
int MRXFreeImage(BITMAPINFOHEADER* dib);
}

namespace {

using namespace fvocr;
using namespace fvocr_test;

constexpr int kPos61InitRotateAuto = 61;
constexpr int kPos62TermRotateAuto = 62;

bool same(const MRX_RECT& a, const MRX_RECT& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(OrientationLimits, RegionSizeLimitsAtTheirExactBounds) {
  // At 300 dpi: 6/72 inch is 25 px, 10/72 is 41, 30/72 is 125, 50/72 is 208.
  struct Case {
    int w, h;
    bool well;
  } cases[] = {
      {25, 208, true},   {24, 208, false},  // the short side's first limit
      {36, 126, true},   {36, 125, false},  // aspect exactly 3.5 passes, under it fails
      {41, 124, false},  {41, 125, false},  // thick enough, but short and square
      {41, 208, true},   {208, 41, true},   // either way round
      {208, 208, true},  {0, 500, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegionWellShaped(c.w, c.h, 300, 300), c.well) << c.w << "x" << c.h;
  }
  // The short side is measured against xdpi, the long one against ydpi.
  EXPECT_FALSE(RegionWellShaped(32, 400, 400, 300));
  EXPECT_TRUE(RegionWellShaped(33, 400, 400, 300));
  EXPECT_FALSE(RegionWellShaped(33, 165, 300, 400));
  EXPECT_TRUE(RegionWellShaped(33, 166, 300, 400));
}

// The mapped rectangle covers exactly the pixels of the region after the
// copy was turned the way the trials turn it.
TEST(OrientationLimits, TrialRectanglesFollowTheTurnsExactly) {
  const int w = 37, h = 23;
  const MRX_RECT region{5, 3, 11, 7};
  for (int angle : {0, 90, 180, 270}) {
    varne_test::BitImage bits(w, h, (w + 15) / 16 * 2);
    for (int y = region.y; y < region.y + region.height; ++y)
      for (int x = region.x; x < region.x + region.width; ++x) bits.bytes[y * bits.image.bytes_per_line + x / 8] |= 0x80 >> (x % 8);
    MRX_IMAGE image{};
    ASSERT_EQ(copy_image(bits.image, image), 0);
    if (angle == 90) {
      ASSERT_EQ(MRXRot90(&image), 0);
    }
    if (angle == 180) {
      ASSERT_EQ(MRXRot180(&image), 0);
    }
    if (angle == 270) {
      ASSERT_EQ(MRXRot270(&image), 0);
    }
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (image.data[y * image.bytes_per_line + x / 8] & (0x80 >> (x % 8))) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    const MRX_RECT want{static_cast<short>(x0), static_cast<short>(y0), static_cast<short>(x1 - x0 + 1),
                        static_cast<short>(y1 - y0 + 1)};
    const MRX_RECT got = MapTrialRect(region, angle, image.width, image.height);
    EXPECT_TRUE(same(got, want)) << angle << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height;
    free_image(image);
  }
}

// ---- scoring ---------------------------------------------------------------------------

struct Chars {
  std::vector<_MRX_CandInf> nodes;
  void add(short x, short y, short w, short h, unsigned short code, short score) {
    _MRX_CandInf c{};
    c.x = x, c.y = y, c.width = w, c.height = h;
    c.cand[0].code = code;
    c.cand[0].score = score;
    nodes.push_back(c);
  }
  const _MRX_CandInf* list() {
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
    if (!nodes.empty()) nodes.back().next = nullptr;
    return nodes.empty() ? nullptr : nodes.data();
  }
};

TEST(OrientationScore, UsableCharactersOfEachLineAndTheWrittenMinimum) {
  int score = 0, count = 0;
  {
    Chars c;  // four kanji: fewer than five written characters
    for (int i = 0; i < 4; ++i) c.add(static_cast<short>(i * 40), 0, 40, 40, 0x88A0, 300);
    ScoreOrientationCandidates(c.list(), 0, &score, &count);
    EXPECT_EQ(score, 10000);
    EXPECT_EQ(count, 0);
  }
  {
    Chars c;  // four kanji and a letter: five written, four scored
    for (int i = 0; i < 4; ++i) c.add(static_cast<short>(i * 40), 0, 40, 40, 0x88A0, 300 + i * 100);
    c.add(200, 0, 40, 40, 'A', 50);
    c.add(240, 0, 40, 40, 0x8140, 10);  // a full-width space is not written
    ScoreOrientationCandidates(c.list(), 0, &score, &count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(score, (300 + 400 + 500 + 600) / 4);
  }
  {
    Chars c;  // a character wider than twice the line's height is not scored
    for (int i = 0; i < 5; ++i) c.add(static_cast<short>(i * 40), 10, 40, 40, 0x88EA + 1, 200);
    c.add(300, 10, 80, 20, 0x82A0, 9000);  // 80 is exactly twice 40: not below the limit
    c.add(0, 0, 0, 0, 10, 0);              // line feed
    c.add(0, 100, 40, 40, 0x88EA, 10);     // excluded code
    c.add(40, 100, 40, 40, 0x8250, 600);   // second line, full-width digit
    ScoreOrientationCandidates(c.list(), 0, &score, &count);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(score, (5 * 200 + 600) / 6);
    // Read as vertical, the extent is across x: the same widths now run along.
    ScoreOrientationCandidates(c.list(), 1, &score, &count);
    EXPECT_GT(count, 0);
  }
}

TEST(OrientationScore, TallyFoldsDecidesAndSettles) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::array<int, 4>, std::array<int, 4>>> regions;  // scores, counts per trial
    int code;
    bool settled;
  } cases[] = {
      {"upright", {{{500, 1200, 1200, 1200}, {12, 12, 12, 12}}}, 0, true},
      {"half turn", {{{1200, 500, 1200, 1200}, {12, 12, 12, 12}}}, 2, true},
      {"read at 90", {{{1200, 1200, 500, 1200}, {12, 12, 12, 12}}}, 3, true},
      {"read at 270", {{{1200, 1200, 1200, 500}, {12, 12, 12, 12}}}, 1, true},
      {"tie", {{{500, 500, 1200, 1200}, {12, 12, 12, 12}}}, -1, false},
      {"exactly 910", {{{910, 1200, 1200, 1200}, {12, 12, 12, 12}}}, -1, false},
      {"909", {{{909, 1200, 1200, 1200}, {12, 12, 12, 12}}}, 0, true},
      {"four characters", {{{500, 1200, 1200, 1200}, {4, 12, 12, 12}}}, -1, false},
      {"ten characters do not settle", {{{500, 1200, 1200, 1200}, {10, 10, 10, 10}}}, 0, false},
      {"regions add up", {{{500, 1200, 1200, 1200}, {3, 3, 3, 3}}, {{700, 1300, 1300, 1300}, {3, 3, 3, 3}}}, 0, false},
      {"an unreadable region is not folded", {{{950, 1200, 1200, 1200}, {50, 50, 50, 50}}, {{1200, 800, 1200, 1200}, {11, 11, 11, 11}}}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrientationTally tally;
    for (const auto& [scores, counts] : c.regions) tally.Fold(scores.data(), counts.data());
    EXPECT_EQ(tally.Decide(), c.code);
    EXPECT_EQ(tally.Settled(), c.settled);
  }
}

TEST(OrientationScore, RotationCandidatesNeedMoreThanTen) {
  Chars c;
  for (int i = 0; i < 10; ++i) c.add(0, 0, 10, 10, 0x829F, 700);
  c.add(0, 0, 10, 10, 0x829E, 1);  // below the range
  EXPECT_EQ(ScoreRotationCandidates(c.list()), 10000);
  c.add(0, 0, 10, 10, 0x9000, 1800);
  EXPECT_EQ(ScoreRotationCandidates(c.list()), (10 * 700 + 1800) / 11);
}

// ---- regions ---------------------------------------------------------------------------

struct Regions {
  std::vector<_MRX_REGN> nodes;
  std::vector<MRX_RECT> rects;
  Regions(std::initializer_list<FakeRegion> list) {
    nodes.resize(list.size());
    rects.resize(list.size());
    std::size_t i = 0;
    for (const FakeRegion& r : list) {
      rects[i] = MRX_RECT{r.x, r.y, r.width, r.height};
      nodes[i] = _MRX_REGN{};
      nodes[i].rect = &rects[i];
      nodes[i].type = r.type;
      nodes[i].next = i + 1 < list.size() ? &nodes[i + 1] : nullptr;
      ++i;
    }
  }
  _MRX_REGN* head() { return nodes.data(); }
};

TEST(OrientationRegions, MinorityDirectionIsDropped) {
  Regions r({{100, 100, 600, 60, 0}, {100, 300, 600, 60, 0}, {800, 100, 60, 600, 1}, {900, 100, 10, 10, 1}});
  DropMinorityDirection(r.head(), 300, 300);
  EXPECT_EQ(r.nodes[0].type, 0);
  EXPECT_EQ(r.nodes[2].type, -1);
  EXPECT_EQ(r.nodes[3].type, -1);  // not well shaped, still of the smaller direction
  Regions equal({{100, 100, 600, 60, 0}, {800, 100, 60, 600, 1}});
  DropMinorityDirection(equal.head(), 300, 300);
  EXPECT_EQ(equal.nodes[0].type, 0);
  EXPECT_EQ(equal.nodes[1].type, 1);
}

TEST(OrientationRegions, OverlapWithAnotherTypeOrContainingAnother) {
  Regions r({{100, 100, 400, 400, 0}, {200, 200, 50, 50, 0}, {450, 100, 200, 100, 3}, {700, 700, 100, 100, 0},
             {700, 700, 50, 100, 0}});
  EXPECT_EQ(RegionOverlapsOther(&r.nodes[0], r.head()), 1);  // holds region 1, overlaps the table
  EXPECT_EQ(RegionOverlapsOther(&r.nodes[1], r.head()), 0);  // lies inside a region of its own type
  EXPECT_EQ(RegionOverlapsOther(&r.nodes[2], r.head()), 1);
  EXPECT_EQ(RegionOverlapsOther(&r.nodes[4], r.head()), 0);  // shares sides with its own type
}

// ---- the export on the fake engine -----------------------------------------------------

std::vector<FakeChar> reading(int n, short score, unsigned short code = 0x88A0) {
  std::vector<FakeChar> chars;
  for (int i = 0; i < n; ++i) chars.push_back(FakeChar{static_cast<short>(100 + i * 40), 100, 40, 40, code, score});
  return chars;
}
const std::vector<FakeChar> kGood = reading(12, 500);
const std::vector<FakeChar> kBad = reading(12, 1300);

std::vector<int> g_percents;
int g_cancel_at = -1;
void record_progress(int percent, int* cancel) {
  g_percents.push_back(percent);
  if (percent == g_cancel_at) *cancel = 1;
}

class Orientation : public BoundManager {
 protected:
  void SetUp() override {
    BoundManager::SetUp();
    ASSERT_EQ(MRXSetLocale(1041), 0);
    ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
    g_percents.clear();
    g_cancel_at = -1;
  }
  int run(int* orientation, int want_rotated = 0, BITMAPINFOHEADER** rotated = nullptr) {
    return MRXColor_RotateImageAuto(orientation, want_rotated, record_progress, rotated);
  }
  // The layout's regions, each with a character-size component so that the
  // layout filter keeps it.
  void script(const std::vector<FakeRegion>& regions) {
    fake->regions = regions;
    fake->components.clear();
    for (const FakeRegion& r : regions) {
      fake->components.push_back({static_cast<short>(r.x + 2), static_cast<short>(r.y + 2),
                                  static_cast<short>(r.x + 21), static_cast<short>(r.y + 21)});
    }
  }
  varne_test::Page page{1000, 1200, 1};
};

TEST_F(Orientation, DecidesTheAngleWhoseReadingScoresBest) {
  struct Case {
    const char* name;
    std::vector<std::vector<FakeChar>> readings;  // trials at 0, 180, 90, 270
    int code;
  } cases[] = {
      {"upright", {kGood, kBad, kBad, kBad}, 0},
      {"turn clockwise", {kBad, kBad, kBad, kGood}, 1},
      {"half turn", {kBad, kGood, kBad, kBad}, 2},
      {"turn counter-clockwise", {kBad, kBad, kGood, kBad}, 3},
      {"tie", {kGood, kGood, kBad, kBad}, -1},
      {"nothing readable", {kBad, kBad, kBad, kBad}, -1},
      {"a mean of exactly 910", {reading(12, 910), kBad, kBad, kBad}, -1},
      {"four scored characters", {[] { auto r = reading(4, 500); r.push_back(FakeChar{300, 100, 40, 40, 'A', 0}); return r; }(), kBad, kBad, kBad}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *fake = FakeEngineRecord{};
    script({{100, 100, 600, 60, 0}});
    fake->readings = c.readings;
    int orientation = 99;
    EXPECT_EQ(run(&orientation), 0);
    EXPECT_EQ(orientation, c.code);
    EXPECT_EQ(fake->live_nodes, 0);  // every list and region freed
    EXPECT_EQ(fake->count(kPos62TermRotateAuto), 1);
  }
}

TEST_F(Orientation, TrialsReadTheRegionTurnedOnTurnedCopies) {
  script({{100, 200, 600, 60, 0}});
  fake->readings = {kBad, kBad, kBad, kBad};
  int orientation = 0;
  ASSERT_EQ(run(&orientation), 0);
  ASSERT_EQ(fake->part_rects.size(), 4u);
  const MRX_RECT region{100, 200, 600, 60};
  EXPECT_TRUE(same(fake->part_rects[0], region));
  EXPECT_TRUE(same(fake->part_rects[1], MapTrialRect(region, 180, 1000, 1200)));
  EXPECT_TRUE(same(fake->part_rects[2], MapTrialRect(region, 90, 1200, 1000)));
  EXPECT_TRUE(same(fake->part_rects[3], MapTrialRect(region, 270, 1200, 1000)));
  EXPECT_EQ(fake->part_verticals, (std::vector<int>{0, 0, 1, 1}));
  // The last trial's image is the page turned a quarter clockwise.
  EXPECT_EQ(fake->image_seen.width, 1200);
  EXPECT_EQ(fake->image_seen.height, 1000);
  // Rotate-auto mode: opened, reading on for the upright trial, back, closed.
  EXPECT_EQ(fake->count(kPos61InitRotateAuto), 3);
  EXPECT_EQ(fake->count(kPos62TermRotateAuto), 1);
}

TEST_F(Orientation, OutsideJapaneseOnlyHorizontalReadingsScore) {
  ASSERT_EQ(MRXSetLocale(1033), 0);
  // A vertical region: read upright (not scored), skipped at 180, read
  // across at 90 and 270.
  script({{100, 100, 60, 600, 1}});
  fake->readings = {kGood, kBad, kGood};
  int orientation = 0;
  ASSERT_EQ(run(&orientation), 0);
  EXPECT_EQ(fake->part_verticals, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(orientation, 1);  // 270 read best; the upright reading did not count
}

TEST_F(Orientation, RegionsOnTheEdgeOrTooSmallLeaveThePageUndecided) {
  script({{0, 100, 600, 60, 0}, {100, 1139, 600, 61, 0}, {300, 300, 24, 300, 0}, {300, 600, 600, 60, 2}});
  int orientation = 0;
  BITMAPINFOHEADER* rotated = nullptr;
  ASSERT_EQ(run(&orientation, 1, &rotated), 0);
  EXPECT_EQ(orientation, -1);
  EXPECT_EQ(fake->count(23), 0);
  ASSERT_NE(rotated, nullptr);  // the original, unturned
  EXPECT_EQ(rotated->biWidth, 1000);
  EXPECT_EQ(rotated->biHeight, 1200);
  MRXFreeImage(rotated);
  EXPECT_EQ(g_percents, (std::vector<int>{20, 100}));
}

TEST_F(Orientation, RotatedOutputIsThePageTurnedUpright) {
  script({{100, 100, 600, 60, 0}});
  fake->readings = {kBad, kBad, kBad, kGood};
  int orientation = 0;
  BITMAPINFOHEADER* rotated = nullptr;
  ASSERT_EQ(run(&orientation, 1, &rotated), 0);
  EXPECT_EQ(orientation, 1);
  ASSERT_NE(rotated, nullptr);
  EXPECT_EQ(rotated->biWidth, 1200);
  EXPECT_EQ(rotated->biHeight, 1000);
  MRXFreeImage(rotated);
}

// Asked for a turned copy with no place to hand it out: none is made (it
// would be lost).
TEST_F(Orientation, NoTurnedCopyWithoutAPlaceForIt) {
  script({{100, 100, 600, 60, 0}});
  int first = 0;
  ASSERT_EQ(run(&first), 0);  // the page's own copies are made once
  const std::size_t before = pal::global_live_block_count();
  for (const auto& readings : {std::vector<std::vector<FakeChar>>{kBad, kBad, kBad, kGood}, {}}) {
    fake->readings = readings;
    int orientation = 0;
    ASSERT_EQ(MRXColor_RotateImageAuto(&orientation, 1, nullptr, nullptr), 0);
    EXPECT_EQ(pal::global_live_block_count(), before);
  }
}

// A fault in the engine during the trials is caught by the guard, which
// jumps past the run's frames: what the run made is still released and the
// engine leaves its orientation mode.
TEST_F(Orientation, AFaultDuringTheTrialsReleasesTheRunAndEndsTheEnginesMode) {
  script({{100, 100, 600, 60, 0}});
  fake->readings = {kGood, kBad, kBad, kBad};
  fake->fault_at = 23;  // the part recognition
  int orientation = 0;
  EXPECT_EQ(run(&orientation), 0x7FFFFFFF);
  EXPECT_EQ(orientation, -1);
  EXPECT_EQ(fake->live_nodes, 0);
  EXPECT_EQ(fake->count(kPos62TermRotateAuto), 1);
  // The next page is oriented as usual.
  fake->fault_at = 0;
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  EXPECT_EQ(run(&orientation), 0);
  EXPECT_EQ(orientation, 0);
  EXPECT_EQ(fake->count(kPos62TermRotateAuto), 2);
}

TEST_F(Orientation, ProgressStepsWithTheCandidateCount) {
  script({{100, 100, 600, 60, 0}, {100, 300, 600, 60, 0}, {100, 500, 600, 60, 0}});
  int orientation = 0;
  ASSERT_EQ(run(&orientation), 0);  // nothing read: every region is walked
  std::vector<int> want = {20};
  for (int i = 1; i <= 12; ++i) want.push_back(20 + 6 * i);
  want.push_back(100);
  EXPECT_EQ(g_percents, want);
  // More than twenty candidates: the step is below one percent.
  *fake = FakeEngineRecord{};
  std::vector<FakeRegion> many;
  for (int i = 0; i < 21; ++i) many.push_back({100, static_cast<short>(10 + i * 50), 600, 42, 0});
  script(many);
  g_percents.clear();
  ASSERT_EQ(run(&orientation), 0);
  EXPECT_EQ(g_percents.size(), 2u + 21 * 4);
  EXPECT_EQ(g_percents.front(), 20);
  EXPECT_EQ(g_percents[g_percents.size() - 2], 20);
  EXPECT_EQ(g_percents.back(), 100);
}

TEST_F(Orientation, CancelEndsWithNothingDecided) {
  script({{100, 100, 600, 60, 0}, {100, 300, 600, 60, 0}, {100, 500, 600, 60, 0}});
  fake->readings = {kGood, kBad, kBad, kBad};
  for (int at : {20, 32}) {
    SCOPED_TRACE(at);
    g_percents.clear();
    g_cancel_at = at;
    int orientation = 0;
    BITMAPINFOHEADER* rotated = nullptr;
    fake->part_rects.clear();
    EXPECT_EQ(run(&orientation, 1, &rotated), 0);
    EXPECT_EQ(orientation, -1);
    EXPECT_EQ(rotated, nullptr);
    EXPECT_EQ(g_percents.back(), 100);
    EXPECT_EQ(fake->live_nodes, 0);
  }
}

TEST_F(Orientation, WalkStopsOnceOneAngleLeadsWithMoreThanTenCharacters) {
  script({{100, 100, 600, 60, 0}, {100, 300, 600, 90, 0}});
  fake->readings = {kGood, kBad, kBad, kBad, kBad, kGood, kBad, kBad};
  int orientation = 0;
  ASSERT_EQ(run(&orientation), 0);
  EXPECT_EQ(orientation, 0);
  EXPECT_EQ(fake->part_rects.size(), 4u);  // the larger region was never read
  // Ten characters are not enough: the second region is read and decides.
  *fake = FakeEngineRecord{};
  script({{100, 100, 600, 60, 0}, {100, 300, 600, 90, 0}});
  fake->readings = {reading(10, 800), kBad, kBad, kBad, kBad, reading(30, 400), kBad, kBad};
  ASSERT_EQ(run(&orientation), 0);
  EXPECT_EQ(fake->part_rects.size(), 8u);
  EXPECT_EQ(orientation, 2);
}

TEST_F(Orientation, SmallTextFirstTablesLastOverlappedSkipped) {
  // The big text region first in page order, a table, a small text region,
  // and a smaller one overlapping the table, skipped while two clean
  // regions are left.
  script({{100, 100, 800, 120, 0}, {100, 400, 500, 300, 3}, {100, 800, 300, 60, 0}, {550, 650, 250, 60, 0}});
  int orientation = 0;
  ASSERT_EQ(run(&orientation), 0);
  ASSERT_EQ(fake->part_rects.size(), 12u);
  EXPECT_EQ(fake->part_rects[0].y, 800);  // smallest text
  EXPECT_EQ(fake->part_rects[4].y, 100);
  EXPECT_EQ(fake->part_rects[8].y, 400);  // the table, read vertical: it has no wide cells
  EXPECT_EQ(fake->part_verticals[8], 1);
  EXPECT_EQ(fake->count(25), 1);
}

// A table reads across when more of its cells are wider than tall, else
// down (a tie included).
TEST_F(Orientation, ATableReadsAcrossWhenMostOfItsCellsAreWide) {
  const FakeBox wide{0, 0, 90, 30}, tall{0, 0, 30, 90};
  struct Case {
    std::vector<FakeBox> cells;
    int vertical;
  } cases[] = {{{wide, wide, tall}, 0}, {{wide, tall}, 1}, {{tall, tall, wide}, 1}};
  for (const Case& c : cases) {
    *fake = FakeEngineRecord{};
    script({{100, 400, 500, 300, 3}});
    fake->table_cells = c.cells;
    int orientation = 0;
    ASSERT_EQ(run(&orientation), 0);
    ASSERT_FALSE(fake->part_verticals.empty());
    EXPECT_EQ(fake->part_verticals[0], c.vertical);
    EXPECT_EQ(fake->live_nodes, 0);
  }
}

TEST_F(Orientation, FailuresComeBackAsTheirCodes) {
  int orientation = 0;
  script({});
  EXPECT_EQ(run(&orientation), 256);
  EXPECT_EQ(orientation, -1);
  EXPECT_EQ(g_percents, (std::vector<int>{100}));
  script({{100, 400, 500, 300, 3}});
  fake->result[25] = 7;
  EXPECT_EQ(run(&orientation), 7);
  EXPECT_EQ(fake->live_nodes, 0);
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
  BITMAPINFOHEADER* rotated = reinterpret_cast<BITMAPINFOHEADER*>(&orientation);
  EXPECT_EQ(MRXColor_RotateImageAuto(&orientation, 1, nullptr, &rotated), 18);
  EXPECT_EQ(rotated, nullptr);
  reset_manager();
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  EXPECT_EQ(MRXColor_RotateImageAuto(&orientation, 0, nullptr, nullptr), 17);
}

// ---- the rotation cache ------------------------------------------------------------------

TEST_F(Orientation, RotationCacheScoresEachAngleAndAnswersTheBest) {
  ASSERT_EQ(MRXInitRotateAuto(0), 0);
  EXPECT_EQ(MRXIsValidRegion(), 0);
  auto read = [&](int vertical, short score) {
    *fake = FakeEngineRecord{};
    fake->readings = {reading(12, score, 0x829F)};
    MRX_RECT area{10, 10, 100, 40};
    int state = 0;
    _MRX_CandInf* list = nullptr;
    ASSERT_EQ(MRX2ColorPartCharRecog(0, &area, vertical, &state, &list), 0);
    MRXFreeCandInf(list);
  };
  read(0, 1500);
  EXPECT_EQ(MRXIsValidRegion(), 1);
  EXPECT_EQ(MRXIsFixAngle(), 0);
  ASSERT_EQ(MRXCreateRotImage(90), 0);
  EXPECT_EQ(MRXIsValidRegion(), 0);
  read(0, 700);
  EXPECT_EQ(fake->part_verticals, std::vector<int>{1});  // across after a quarter turn
  EXPECT_EQ(fake->image_seen.width, 1200);               // on the turned image
  EXPECT_EQ(fake->count(57), 1);                         // the page handed over first
  EXPECT_EQ(MRXIsFixAngle(), 1);
  ASSERT_EQ(MRXCreateRotImage(180), 0);
  read(0, 700);
  EXPECT_EQ(MRXTermRotateAuto(), 90);  // the earliest of equal scores
  EXPECT_EQ(MRXIsFixAngle(), 0);
}

TEST_F(Orientation, RotationCacheWithoutScoresAnswersZero) {
  EXPECT_EQ(MRXCreateRotImage(90), 0);  // not started: nothing to turn
  ASSERT_EQ(MRXInitRotateAuto(0), 0);
  ASSERT_EQ(MRXCreateRotImage(270), 0);
  EXPECT_EQ(MRXTermRotateAuto(), 0);
}

}  // namespace
