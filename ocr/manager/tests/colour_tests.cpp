// Colour measurement in the page original, the snapping to clean colours,
// the clustering of a line's or a table's colours, and the callbacks.
#include <cstring>
#include <vector>

#include "ocr/manager/colour.h"
#include "ocr/manager/tests/fixture.h"

namespace {

using namespace fvocr_test;
using varne_test::Colour;

constexpr uint32_t rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

TEST(SnapColour, CleansGreysAndChannels) {
  struct Case {
    int r, g, b, light;
    uint32_t out;
  };
  const Case cases[] = {
      {255, 0, 0, 0, rgb(255, 0, 0)},       // pure red stays
      {60, 60, 60, 0, rgb(0, 0, 0)},        // dark grey: black
      {200, 200, 200, 0, rgb(255, 255, 255)},  // light grey: each channel above 192
      {150, 150, 150, 0, rgb(150, 150, 150)},  // middle grey is left
      {200, 0, 0, 0, rgb(255, 0, 0)},
      {0, 0, 200, 0, rgb(0, 0, 255)},
      {150, 110, 150, 0, rgb(150, 0, 150)},  // 150 > 1.3 x 110: green goes
      {150, 116, 150, 0, rgb(150, 116, 150)},  // 1.3 x 116 = 150.8: it stays
      {200, 200, 200, 1, rgb(255, 255, 255)},  // light grey with light: white
      {30, 30, 30, 1, rgb(0, 0, 0)},        // dark with light: channels below 64
      {100, 40, 40, 1, rgb(255, 0, 0)},
      {100, 100, 100, 1, rgb(100, 100, 100)},
  };
  for (const Case& c : cases) {
    uint32_t out = 0xAB000000u;
    fvocr::SnapColour(c.r, c.g, c.b, &out, c.light);
    EXPECT_EQ(out, c.out | 0xAB000000u) << c.r << "," << c.g << "," << c.b << " light " << c.light;
  }
}

std::vector<uint32_t> cluster(std::vector<uint32_t> colours, uint32_t seed, int light = 0) {
  std::vector<uint32_t*> items;
  for (uint32_t& c : colours) items.push_back(&c);
  EXPECT_EQ(fvocr::AssignClusterColours(items.data(), static_cast<int>(items.size()), seed, light), 0);
  return colours;
}

TEST(ClusterColours, SeedsSplitAndSnap) {
  // Seed (200, 0, 0); the greys become clusters of their own, 90, 210 and
  // 240 apart, so nothing merges and both greys snap to black.
  EXPECT_EQ(cluster({rgb(10, 10, 10), rgb(40, 40, 40), rgb(200, 0, 0)}, rgb(200, 0, 0)),
            (std::vector<uint32_t>{0, 0, rgb(255, 0, 0)}));
}

TEST(ClusterColours, MergesClustersSixtyApartButNotSixtyOne) {
  // Merged, the group's mean (30, 0, 0) is a dark grey: both black.
  EXPECT_EQ(cluster({0, rgb(60, 0, 0)}, 0), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(cluster({0, rgb(61, 0, 0)}, 0), (std::vector<uint32_t>{0, rgb(61, 0, 0)}));
  // Many shades of one red end as one colour.
  const auto reds = cluster({rgb(180, 20, 20), rgb(190, 10, 10), rgb(200, 0, 0), rgb(185, 15, 25)}, rgb(200, 0, 0));
  for (uint32_t c : reds) EXPECT_EQ(c, reds[0]);
}

// A 24-bit page with the manager bound and the page current.
class Colours : public BoundManager {
 protected:
  void use(varne_test::Page& page) { ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0); }
};

TEST_F(Colours, BoxColourModesAndClipping) {
  varne_test::Page page(120, 80, 24);
  page.fill_rect(10, 10, 29, 29, Colour{0, 0, 220});     // red square (b, g, r)
  page.fill_rect(40, 10, 59, 29, Colour{200, 0, 0});     // blue square
  page.fill_rect(0, 50, 15, 79, Colour{60, 60, 60});     // dark grey at the left edge
  use(page);
  LONG c = -1;
  ASSERT_EQ(fvocr::GetBoxColor(5, 5, 30, 30, &c, 0), 0);  // black pixels only
  EXPECT_EQ(static_cast<uint32_t>(c), rgb(220, 0, 0));
  ASSERT_EQ(fvocr::GetBoxColor(40, 10, 20, 20, &c, 1), 0);  // every pixel
  EXPECT_EQ(static_cast<uint32_t>(c), rgb(0, 0, 200));
  ASSERT_EQ(fvocr::GetBoxColor(70, 10, 20, 20, &c, 2), 0);  // white bytes: the paper
  EXPECT_EQ(static_cast<uint32_t>(c), rgb(255, 255, 255));
  EXPECT_EQ(fvocr::GetBoxColor(16, 16, 8, 8, &c, 2), -1);  // every byte has ink
  // Boxes that start above or left of the page are clipped to it.
  ASSERT_EQ(fvocr::GetBoxColor(-20, 40, 30, 100, &c, 0), 0);
  EXPECT_EQ(static_cast<uint32_t>(c), rgb(60, 60, 60));
  EXPECT_EQ(fvocr::GetBoxColor(-30, 0, 20, 20, &c, 1), -1);
  EXPECT_EQ(fvocr::GetBoxColor(0, 100, 20, 20, &c, 1), -1);
  EXPECT_EQ(fvocr::GetBoxColor(0, 0, 20, 20, nullptr, 1), -1);
}

TEST_F(Colours, OneBitOriginalsAreJudgedOrMeasuredThroughTheTable) {
  varne_test::Page page(64, 32, 1);
  page.fill_rect(8, 8, 23, 23, varne_test::kBlack);
  use(page);
  LONG c = -1;
  // Judged from the reversed boxes (none here): ink is black, paper white.
  ASSERT_EQ(fvocr::GetBoxColor(0, 0, 32, 32, &c, 0), 0);
  EXPECT_EQ(c, 0);
  ASSERT_EQ(fvocr::GetBoxColor(40, 0, 16, 16, &c, 2), 0);
  EXPECT_EQ(static_cast<uint32_t>(c), rgb(255, 255, 255));
  // Through the colour table: the mean of every pixel, white above 128.
  fvocr::colour_table_flag() = 1;
  ASSERT_EQ(fvocr::GetBoxColor(8, 8, 16, 16, &c, 1), 0);
  EXPECT_EQ(c, 0);
  ASSERT_EQ(fvocr::GetBoxColor(0, 0, 64, 32, &c, 1), 0);
  EXPECT_EQ(static_cast<uint32_t>(c), rgb(255, 255, 255));
  fvocr::colour_table_flag() = 0;
}

TEST(ColoursWithoutPage, AnswerNoColour) {
  reset_manager();
  LONG c = 0;
  EXPECT_EQ(fvocr::GetBoxColor(0, 0, 10, 10, &c, 1), -1);
  unsigned char bits[2] = {0xFF, 0xFF};
  MRX_IMAGE mask{bits, 8, 2, 1, 0};
  unsigned u = 0;
  EXPECT_EQ(fvocr::ExtractFigureColors(0, 0, &mask, &u), -1);
}

TEST_F(Colours, FigureMaskIsCutAtThePage) {
  varne_test::Page page(40, 20, 24);
  page.fill_rect(32, 0, 39, 19, Colour{0, 200, 0});
  use(page);
  std::vector<unsigned char> bits(2 * 30, 0xFF);
  MRX_IMAGE mask{bits.data(), 16, 30, 2, 0};
  unsigned colour = 0;
  ASSERT_EQ(fvocr::ExtractFigureColors(32, 0, &mask, &colour), 0);
  EXPECT_EQ(colour, rgb(0, 200, 0));
  EXPECT_EQ(mask.width, 8);
  EXPECT_EQ(mask.height, 20);
  MRX_IMAGE left{bits.data(), 16, 10, 2, 0};
  EXPECT_EQ(fvocr::ExtractFigureColors(-16, 0, &left, &colour), -1);  // nothing on the page
}

_MRX_CandInf candidate(short x, short y, short w, short h, unsigned short code) {
  _MRX_CandInf c{};
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.cand[0].code = code;
  return c;
}

TEST_F(Colours, CharactersOfRedBlueAndGreyTextWithTheirSpaces) {
  varne_test::Page page(200, 40, 24);
  page.fill_rect(10, 10, 19, 29, Colour{10, 10, 210});   // red
  page.fill_rect(30, 10, 39, 29, Colour{0, 10, 205});    // red again
  page.fill_rect(60, 10, 69, 29, Colour{210, 20, 0});    // blue
  page.fill_rect(90, 10, 99, 29, Colour{120, 120, 120});  // grey
  use(page);
  std::vector<_MRX_CandInf> list = {candidate(0, 10, 8, 20, 32),  candidate(10, 10, 10, 20, 'a'),
                                    candidate(30, 10, 10, 20, 'b'), candidate(45, 10, 10, 20, 32),
                                    candidate(60, 10, 10, 20, 'c'), candidate(90, 10, 10, 20, 'd'),
                                    candidate(110, 10, 10, 20, 0x8140)};
  for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
  _MRX_CandInf* head = &list[0];
  ASSERT_EQ(fvocr::SetCharColors(&head, 0), 0);
  EXPECT_EQ(list[0].colour, 0u);  // a leading space before any character
  EXPECT_EQ(list[1].colour, rgb(255, 0, 0));
  EXPECT_EQ(list[2].colour, rgb(255, 0, 0));
  EXPECT_EQ(list[3].colour, rgb(255, 0, 0));  // a space copies the character before it
  EXPECT_EQ(list[4].colour, rgb(0, 0, 255));
  EXPECT_EQ(list[5].colour, rgb(120, 120, 120));
  EXPECT_EQ(list[6].colour, rgb(120, 120, 120));
  // With light a leading space takes every bit.
  ASSERT_EQ(fvocr::SetCharColors(&head, 1), 0);
  EXPECT_EQ(list[0].colour, 0xFFFFFFFFu);
  _MRX_CandInf* empty = nullptr;
  EXPECT_EQ(fvocr::SetCharColors(&empty, 0), 2);
  EXPECT_EQ(fvocr::SetCharColors(nullptr, 0), 2);
}

TEST_F(Colours, LightTextOnDarkInAReversedBox) {
  varne_test::Page page(200, 60, 24);
  page.fill_rect(10, 5, 189, 54, Colour{40, 30, 30});     // dark panel
  page.fill_rect(40, 20, 49, 39, Colour{235, 235, 235});  // light glyphs on it
  page.fill_rect(60, 20, 69, 39, Colour{235, 235, 235});
  use(page);
  MRX_RECT panel{10, 5, 180, 50};
  ASSERT_EQ(MRXAddRect(&panel, 1), 0);
  _MRX_CandInf c = candidate(40, 20, 10, 20, 'x');
  ASSERT_EQ(fvocr::SetCandColor(&c, 1), 0);
  EXPECT_EQ(c.colour, rgb(255, 255, 255));
  // A character box on the plain panel without ink: the light fallback.
  _MRX_CandInf none = candidate(150, 10, 4, 4, 'y');
  ASSERT_EQ(fvocr::SetCandColor(&none, 1), 0);
  EXPECT_EQ(none.colour, rgb(255, 255, 255));
  ASSERT_EQ(fvocr::SetCandColor(&none, 0), 0);
  EXPECT_EQ(none.colour, 0u);
}

// A table of one horizontal and one vertical line table, each with lines
// given in table coordinates.
struct TestTable {
  MRX_TABLECTL ctl{};
  MRX_HlTables hl{};
  MRX_VlTables vl{};
  MRX_lineTable hrow{};
  MRX_VlineTable vcol{};
  std::vector<MRX_line> hlines, vlines;
  MRX_Cell cell{};
  TestTable(short x0, short y0, std::vector<MRX_line> h, std::vector<MRX_line> v) : hlines(h), vlines(v) {
    ctl.x0 = x0;
    ctl.y0 = y0;
    ctl.hltables = &hl;
    ctl.vltables = &vl;
    hl.table[0] = &hrow;
    hl.count = 1;
    vl.table[0] = &vcol;
    vl.count = 1;
    for (std::size_t i = 0; i < hlines.size(); ++i) hrow.line[i] = &hlines[i];
    hrow.maxIndex = static_cast<short>(hlines.size());
    for (std::size_t i = 0; i < vlines.size(); ++i) vcol.line[i] = &vlines[i];
    vcol.maxIndex = static_cast<short>(vlines.size());
  }
};

MRX_line line(short x1, short y1, short x2, short y2, char width, char style = 1) {
  MRX_line l{};
  l.x1 = x1;
  l.y1 = y1;
  l.x2 = x2;
  l.y2 = y2;
  l.width = width;
  l.style = style;
  return l;
}

TEST_F(Colours, TableLinesStraightAndSlanted) {
  varne_test::Page page(200, 120, 24);
  page.fill_rect(20, 20, 179, 21, Colour{0, 0, 200});  // red rule at y 20
  page.fill_rect(20, 20, 21, 99, Colour{200, 0, 0});   // blue rule at x 20
  for (int i = 0; i <= 60; ++i) page.fill_rect(40 + 2 * i, 90 - i / 2, 41 + 2 * i, 91 - i / 2, Colour{0, 0, 200});
  use(page);
  // Table origin (10, 10): lines in table coordinates.
  TestTable t(10, 10, {line(10, 10, 169, 10, 2), line(30, 80, 150, 50, 3), line(10, 95, 100, 95, 1, 0)},
              {line(10, 10, 10, 89, 2)});
  ASSERT_TRUE(fvocr::MakeBinaryImage(&fvocr::page().binary) == 0);
  MRX_TABLECTL* ctl = &t.ctl;
  ASSERT_EQ(fvocr::SetTableColors(&ctl, &fvocr::page().binary, 0), 0);
  EXPECT_EQ(static_cast<uint32_t>(t.hlines[0].color), rgb(255, 0, 0));
  EXPECT_EQ(static_cast<uint32_t>(t.hlines[1].color), rgb(255, 0, 0));  // the slanted one
  EXPECT_EQ(static_cast<uint32_t>(t.hlines[2].color), rgb(255, 255, 255));  // style 0
  EXPECT_EQ(static_cast<uint32_t>(t.vlines[0].color), rgb(0, 0, 255));
  EXPECT_EQ(fvocr::colour_table_flag(), 0);
}

TEST_F(Colours, CellsAndSingleLines) {
  varne_test::Page page(100, 100, 24);
  page.fill_rect(20, 20, 59, 59, Colour{0, 0, 0});
  page.fill_rect(0, 70, 99, 71, Colour{0, 150, 0});
  use(page);
  TestTable t(0, 0, {line(0, 70, 99, 70, 2)}, {});
  t.cell.x = 24;
  t.cell.y = 24;
  t.cell.width = 32;
  t.cell.height = 32;
  t.hlines[0].celldata = &t.cell;
  MRX_TABLECTL* ctl = &t.ctl;
  ASSERT_EQ(fvocr::SetCellColors(&ctl, 0), 0);
  EXPECT_EQ(t.cell.colour, rgb(255, 255, 255));  // inside black: the fallback
  ASSERT_EQ(fvocr::SetCellColors(&ctl, 1), 0);
  EXPECT_EQ(t.cell.colour, 0u);
  t.cell.x = 70;
  t.cell.y = 10;
  t.cell.width = 20;
  t.cell.height = 20;
  ASSERT_EQ(fvocr::SetCellColors(&ctl, 0), 0);
  EXPECT_EQ(t.cell.colour, rgb(255, 255, 255));  // measured paper
  ASSERT_EQ(fvocr::SetHLineColors(&t.hrow, 0, 0), 0);
  EXPECT_EQ(static_cast<uint32_t>(t.hlines[0].color), rgb(0, 150, 0));  // no channel above 192, no other channel to drop
  EXPECT_EQ(fvocr::SetHLineColors(&t.hrow, 0, 5), 0);  // no line there: nothing happens
  EXPECT_EQ(fvocr::colour_table_flag(), 0);
}

}  // namespace
