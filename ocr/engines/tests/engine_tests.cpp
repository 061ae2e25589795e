// The engine libraries' image, file, table and labelling entries, through
// their exports (no recogniser starts here), and the code mapping of the
// candidate lists.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <random>

#include <leptonica/allheaders.h>

#include "ocr/engines/backend/analysis.h"
#include "ocr/engines/backend/recogniser.h"
#include "ocr/engines/backend/records.h"
#include "ocr/engines/backend/text_codes.h"
#include "ocr/engines/backend/vertical_boxes.h"
#include "ocr/engines/tests/engine_support.h"

namespace {

using namespace fvocr_test;
using fvtest_img::Face;

class Engines : public ::testing::Test {
 protected:
  void SetUp() override {
    JCHAR(MRX2LayoutSetResolution)(300);
    before_ = pal::global_live_block_count();
    char pattern[] = "/tmp/fvocr-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(pal::global_live_block_count(), before_) << "a shared-heap block is left live";
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  std::string file(const char* name) const { return folder_ + "/" + name; }

  std::size_t before_ = 0;
  std::string folder_;
};

// ---- binding -------------------------------------------------------------------

TEST_F(Engines, EveryLibraryExportsEveryEntryTheManagerBinds) {
  struct Entry {
    int position;
    const char* name;
  };
#define FVOCR_TEST_NAME(position, name, lookup, result, params) Entry{position, #name},
  const std::vector<Entry> lists[] = {{FVOCR_JCHAR_ENTRIES(FVOCR_TEST_NAME)},
                                      {FVOCR_ECHAR_ENTRIES(FVOCR_TEST_NAME)},
                                      {FVOCR_HAND_ENTRIES(FVOCR_TEST_NAME)},
                                      {FVOCR_FIGURE_ENTRIES(FVOCR_TEST_NAME)}};
#undef FVOCR_TEST_NAME
  EngineLibrary* libraries[] = {&jchar(), &echar(), &hand(), &figure()};
  const std::size_t counts[] = {FVOCR_JCHAR_ENTRY_COUNT, FVOCR_ECHAR_ENTRY_COUNT, FVOCR_HAND_ENTRY_COUNT,
                                FVOCR_FIGURE_ENTRY_COUNT};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lists[i].size(), counts[i]);
    for (const Entry& e : lists[i]) EXPECT_NE(libraries[i]->find(e.name), nullptr) << e.name;
  }
  // The manager's own exports of the same plain names never stand in for
  // the engine's: each library binds its entries to itself.
  EXPECT_NE(jchar().find("MRXSetParameters"), nullptr);
}

TEST_F(Engines, LocalesAndTheirLanguageData) {
  for (unsigned lcid : {1031u, 1033u, 1034u, 1036u, 1040u, 1041u, 1046u}) {
    EXPECT_EQ(JCHAR(MRX2CheckLocale)(lcid), 1) << lcid;
  }
  for (unsigned lcid : {0u, 1042u, 2052u}) EXPECT_EQ(JCHAR(MRX2CheckLocale)(lcid), 0) << lcid;
  unsigned korean = 1042;
  EXPECT_EQ(JCHAR(MRX2SetLocale)(&korean), MRX_ERR_ARGUMENT);
  EXPECT_EQ(JCHAR(MRX2SetLocale)(nullptr), MRX_ERR_ARGUMENT);
  // A dictionary folder from outside never decides what the engine reads.
  char folder[] = "/tmp";
  EXPECT_EQ(JCHAR(MRX2SetDictPath)(folder), MRX_ERR_ARGUMENT);
}

TEST_F(Engines, TraineddataComesOnlyFromThePackageOrTheSystemFolder) {
  const std::vector<std::string> folders = fvocr::traineddata_folders();
  // The package's folder beside the module (when it was loaded by an
  // absolute path), then the system's folders.
  ASSERT_GE(folders.size(), 2u);
  const std::size_t system = folders.size() - 2;
  if (system == 1) {
    EXPECT_EQ(folders.front(), FVOCR_TEST_BIN "/tessdata");
  }
  for (std::size_t i = system; i < folders.size(); ++i) EXPECT_EQ(folders[i].rfind("/usr/share/tesseract-ocr/", 0), 0u);
  // The environment does not add a folder, and names cannot leave one.
  setenv("TESSDATA_PREFIX", folder_.c_str(), 1);
  std::ofstream(file("evil.traineddata")) << "x";
  EXPECT_FALSE(fvocr::find_traineddata("evil"));
  EXPECT_FALSE(fvocr::find_traineddata("../../tmp/evil"));
  EXPECT_EQ(fvocr::find_traineddata("jpn").value_or(""), "/usr/share/tesseract-ocr/5/tessdata");
  unsetenv("TESSDATA_PREFIX");
}

// ---- codes -----------------------------------------------------------------------

TEST_F(Engines, CodesOfTheCandidateLists) {
  struct Case {
    char32_t c;
    unsigned code;
  };
  const Case cases[] = {
      {U'A', 0x8260}, {U'Z', 0x8279}, {U'a', 0x8281}, {U'z', 0x829A}, {U'0', 0x824F}, {U'9', 0x8258},
      {U'!', 0x8149}, {U'?', 0x8148}, {U'.', 0x8144}, {U',', 0x8143}, {U'(', 0x8169}, {U'-', 0x817C},
      {U' ', 0x8140}, {0x3000, 0x8140}, {U'\n', 10}, {U'あ', 0x82A0}, {U'ア', 0x8341}, {U'漢', 0x8ABF},
      {U'。', 0x8142}, {0x1F600, 0},  // no code page 932 code
  };
  for (const Case& c : cases) EXPECT_EQ(fvocr::candidate_code(c.c), c.code) << std::hex << static_cast<unsigned>(c.c);
  // And back to single bytes through the engine's export.
  auto toAscii = JCHAR(MRXE2SjisToAsc);
  for (char a = 0x21; a < 0x7F; ++a) EXPECT_EQ(toAscii(fvocr::candidate_code(static_cast<char32_t>(a))), a) << a;
  EXPECT_EQ(toAscii(0x8140), ' ');
  EXPECT_EQ(toAscii(0x41), 'A');
  EXPECT_EQ(toAscii(0x8ABF), 0);
}

// ---- vertical readings ------------------------------------------------------------

// Characters of a column as boxes of ink: each placed character must come
// back with the box of its own ink, whatever the recogniser said of it.
TEST_F(Engines, VerticalCharactersTakeTheInkBoxesOfTheirColumn) {
  using Box = fvocr::Area;
  struct Case {
    const char* name;
    std::vector<std::vector<Box>> characters;  // per character, its strokes (page boxes)
    std::vector<Box> expected;                 // per character, its box
  };
  // A column from x 100 to 140 (40 wide), characters 40 rows apart.
  const Case cases[] = {
      {"one stroke each", {{{100, 10, 40, 36}}, {{104, 52, 30, 34}}, {{110, 95, 20, 12}}},
       {{100, 10, 40, 36}, {104, 52, 30, 34}, {110, 95, 20, 12}}},
      {"a character of three strokes above blank rows",
       {{{100, 10, 40, 6}, {102, 19, 36, 6}, {106, 28, 30, 18}}, {{101, 55, 38, 35}}},
       {{100, 10, 40, 36}, {101, 55, 38, 35}}},
      {"two characters that touch",
       {{{100, 10, 40, 40}}, {{104, 50, 32, 40}}, {{100, 100, 40, 35}}},
       {{100, 10, 40, 40}, {104, 50, 32, 40}, {100, 100, 40, 35}}},
      {"a small mark in the top right of its cell",
       {{{100, 10, 40, 38}}, {{128, 52, 9, 9}}, {{101, 92, 38, 38}}},
       {{100, 10, 40, 38}, {128, 52, 9, 9}, {101, 92, 38, 38}}},
      {"two characters read over four strokes far apart",
       {{{100, 10, 40, 30}, {100, 200, 40, 30}}, {{100, 390, 40, 30}, {100, 600, 40, 40}}},
       {{100, 10, 40, 220}, {100, 390, 40, 250}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pix* pix = pixCreate(200, 700, 1);
    ASSERT_NE(pix, nullptr);
    for (const auto& strokes : c.characters)
      for (const Box& b : strokes) pixRasterop(pix, b.x, b.y, b.width, b.height, PIX_SET, nullptr, 0, 0);
    // What the recogniser reports: no width, all at one place.
    std::vector<fvocr::Symbol> symbols(c.characters.size());
    for (fvocr::Symbol& s : symbols) s.x = 0, s.y = 120, s.width = 0, s.height = 40;
    // Its column box holds every stroke.
    int top = 700, bottom = 0;
    for (const auto& strokes : c.characters)
      for (const Box& b : strokes) top = std::min(top, b.y), bottom = std::max(bottom, b.bottom());
    fvocr::place_vertical_symbols(pix, {Box{100, top, 40, bottom - top}}, symbols);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const fvocr::Symbol& s = symbols[i];
      const Box& e = c.expected[i];
      EXPECT_EQ(std::make_tuple(s.x, s.y, s.width, s.height), std::make_tuple(e.x, e.y, e.width, e.height)) << i;
    }
    pixDestroy(&pix);
  }
}

TEST_F(Engines, VerticalCharactersStayInTheirOwnColumnAndListsRunDownIt) {
  using Box = fvocr::Area;
  Pix* pix = pixCreate(200, 200, 1);
  ASSERT_NE(pix, nullptr);
  // The first column on the right with two characters, the second on the
  // left with the ink of one, read as two.
  const Box ink[] = {{150, 10, 40, 40}, {152, 60, 36, 38}, {90, 10, 40, 40}};
  for (const Box& b : ink) pixRasterop(pix, b.x, b.y, b.width, b.height, PIX_SET, nullptr, 0, 0);
  std::vector<fvocr::Symbol> symbols(4);
  symbols[0].line = symbols[1].line = 0;
  symbols[2].line = symbols[3].line = 1;
  symbols[1].spaceBefore = true;
  symbols[1].lineEnd = true;
  for (std::size_t i = 0; i < symbols.size(); ++i) symbols[i].candidates.push_back({std::u32string(1, U"山川水水"[i]), 95});
  // The two characters of the second column share its ink.
  fvocr::place_vertical_symbols(pix, {Box{150, 10, 40, 88}, Box{90, 10, 40, 40}}, symbols);
  EXPECT_EQ(std::make_tuple(symbols[0].x, symbols[0].y, symbols[0].width, symbols[0].height), std::make_tuple(150, 10, 40, 40));
  EXPECT_EQ(std::make_tuple(symbols[1].x, symbols[1].y, symbols[1].width, symbols[1].height), std::make_tuple(152, 60, 36, 38));
  EXPECT_EQ(std::make_tuple(symbols[2].x, symbols[2].y, symbols[2].width, symbols[2].height), std::make_tuple(90, 10, 40, 20));
  EXPECT_EQ(std::make_tuple(symbols[3].x, symbols[3].y, symbols[3].width, symbols[3].height), std::make_tuple(90, 30, 40, 20));
  pixDestroy(&pix);
  // In the list, the space between two characters of a column lies between
  // them down the column, and the line feed below the column's last one.
  bool failed = true;
  _MRX_CandInf* list = fvocr::candidate_list(symbols, 0, 0, 0, true, failed);
  ASSERT_FALSE(failed);
  std::vector<std::tuple<unsigned, int, int, int, int>> got;
  for (const _MRX_CandInf* n = list; n; n = n->next) got.emplace_back(n->cand[0].code, n->x, n->y, n->width, n->height);
  const std::vector<std::tuple<unsigned, int, int, int, int>> expected = {
      {0x8E52, 150, 10, 40, 40}, {0x8140, 150, 50, 40, 10}, {0x90EC, 152, 60, 36, 38},
      {10, 152, 98, 0, 0},       {0x9085, 90, 10, 40, 20},  {0x9085, 90, 30, 40, 20}};
  EXPECT_EQ(got, expected);
  fvocr::free_candidates(list);
}

// ---- labelling -------------------------------------------------------------------

// The boxes of the 8-connected components by a plain flood fill.
std::multiset<std::tuple<int, int, int, int>> flood_fill_boxes(const HeapImage& img, int x0, int y0, int x1, int y1) {
  std::multiset<std::tuple<int, int, int, int>> boxes;
  std::vector<char> seen(static_cast<std::size_t>(img.image.width) * img.image.height, 0);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      if (!img.black(x, y) || seen[y * img.image.width + x]) continue;
      int bx0 = x, by0 = y, bx1 = x, by1 = y;
      std::deque<std::pair<int, int>> todo{{x, y}};
      seen[y * img.image.width + x] = 1;
      while (!todo.empty()) {
        auto [px, py] = todo.front();
        todo.pop_front();
        bx0 = std::min(bx0, px), by0 = std::min(by0, py), bx1 = std::max(bx1, px), by1 = std::max(by1, py);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx < x0 || ny < y0 || nx > x1 || ny > y1 || !img.black(nx, ny) || seen[ny * img.image.width + nx]) continue;
            seen[ny * img.image.width + nx] = 1;
            todo.emplace_back(nx, ny);
          }
      }
      boxes.emplace(bx0, by0, bx1, by1);
    }
  return boxes;
}

TEST_F(Engines, LabellingEqualsAFloodFill) {
  // Real letters, and random specks that touch across corners.
  const auto page = bilevel_page(600, 240, {block(U"会議 Ag%", Face::Gothic, 20, 20, 14)});
  HeapImage img(page);
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) img.set(static_cast<int>(random() % 600), 120 + static_cast<int>(random() % 120));
  struct Area {
    short x0, y0, x1, y1;
  };
  for (const Area& a : {Area{0, 0, 599, 239}, Area{13, 7, 331, 201}, Area{100, 130, 101, 131}}) {
    SCOPED_TRACE(std::to_string(a.x0) + "," + std::to_string(a.y0));
    _OUTBOX* list = nullptr;
    ASSERT_EQ(JCHAR(Ocr2GetRect)(img.image.data, img.image.bytes_per_line, a.x0, a.y0, a.x1, a.y1, &list), MRX_OK);
    std::multiset<std::tuple<int, int, int, int>> found;
    std::vector<_OUTBOX*> nodes;
    for (_OUTBOX* b = list; b; b = b->next) found.emplace(b->x0, b->y0, b->x1, b->y1), nodes.push_back(b);
    EXPECT_EQ(found, flood_fill_boxes(img, a.x0, a.y0, a.x1, a.y1));
    // Each component's own image holds its pixels and no other's.
    std::vector<MRX_IMAGE*> images(nodes.size());
    ASSERT_EQ(JCHAR(MRX2GetBrunImage)(list, &img.image, images.data(), nullptr), MRX_OK);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      ASSERT_NE(images[i], nullptr);
      EXPECT_EQ(images[i]->width, nodes[i]->x1 - nodes[i]->x0 + 1);
      EXPECT_EQ(images[i]->height, nodes[i]->y1 - nodes[i]->y0 + 1);
      MRX2MemFree(images[i]->data);
      MRX2MemFree(images[i]);
    }
    JCHAR(MRX2CsLabelFree)();
  }
  _OUTBOX* list = nullptr;
  // Rows too short for the area, and a reversed area, are refused.
  EXPECT_EQ(JCHAR(Ocr2GetRect)(img.image.data, 10, 0, 0, 599, 10, &list), MRX_ERR_ARGUMENT);
  EXPECT_EQ(JCHAR(Ocr2GetRect)(img.image.data, img.image.bytes_per_line, 50, 0, 10, 10, &list), MRX_ERR_ARGUMENT);
  EXPECT_EQ(list, nullptr);
}

// ---- skew ------------------------------------------------------------------------

TEST_F(Engines, SkewIsMeasuredWithinAFifthOfADegree) {
  const std::u32string text =
      U"Scanned pages are rarely straight: the sheet\nslips a little as the rollers take it, and the\n"
      U"lines of text run at a small angle across the\nimage. The engine measures that angle from the\n"
      U"lines themselves and turns the page back.";
  for (double angle : {-4.5, 0.0, 0.4, 2.0}) {
    SCOPED_TRACE(angle);
    fvtest_img::PageSpec spec = fvtest_img::plain_spec(1500, 900, 300, 1);
    spec.angleDeg = angle;
    spec.backing = fvtest_img::Rgb{255, 255, 255};
    spec.blocks.push_back(block(text, Face::Latin, 100, 150, 10));
    HeapImage img(fvtest_img::generate_page(spec));
    ASSERT_EQ(JCHAR(MRX2TurnImageAutoManual)(&img.image, 0.0, 1), MRX_OK);
    // The angle is the clockwise turn that straightens the page.
    EXPECT_NEAR(JCHAR(MRX2GetLastAngle)(), -angle, 0.2);
    // The turned page measures straight.
    ASSERT_EQ(JCHAR(MRX2TurnImageAutoManual)(&img.image, 0.0, 1), MRX_OK);
    EXPECT_NEAR(JCHAR(MRX2GetLastAngle)(), 0.0, 0.2);
  }
  HeapImage img(100, 100);
  EXPECT_EQ(JCHAR(MRX2TurnImageAutoManual)(&img.image, 90.0, 0), MRX_ERR_ARGUMENT);
  EXPECT_EQ(JCHAR(MRX2TurnImageAutoManual)(nullptr, 1.0, 0), MRX_ERR_ARGUMENT);
}

// ---- image operations ------------------------------------------------------------

int black_count(const HeapImage& img) {
  int n = 0;
  for (int y = 0; y < img.image.height; ++y)
    for (int x = 0; x < img.image.width; ++x) n += img.black(x, y);
  return n;
}

TEST_F(Engines, NoiseExpansionContractionAndReversal) {
  HeapImage img(200, 100);
  for (int y = 40; y < 60; ++y)
    for (int x = 40; x < 60; ++x) img.set(x, y);  // a 20 x 20 square
  img.set(10, 10), img.set(11, 10), img.set(150, 80);  // specks
  MRX_RECT whole{0, 0, 200, 100};
  ASSERT_EQ(JCHAR(MRX2ClearNoise)(&img.image, &whole, 2), MRX_OK);
  EXPECT_EQ(black_count(img), 400);
  ASSERT_EQ(JCHAR(MRX2ImageExpansion)(&img.image, &whole, 2), MRX_OK);
  EXPECT_EQ(black_count(img), 24 * 24);
  ASSERT_EQ(JCHAR(MRX2ImageContraction)(&img.image, &whole, 2), MRX_OK);
  EXPECT_EQ(black_count(img), 400);
  // Only the rectangle changes.
  MRX_RECT part{0, 0, 10, 10};
  ASSERT_EQ(JCHAR(MRX2ImageReverse)(&img.image, &part), MRX_OK);
  EXPECT_EQ(black_count(img), 500);
  ASSERT_EQ(JCHAR(MRX2ImageReverse)(&img.image, &part), MRX_OK);
  EXPECT_EQ(black_count(img), 400);
  // Exactly the rectangle's pixels flip, wherever its sides fall in a byte.
  const MRX_RECT rects[] = {{3, 1, 2, 3}, {5, 2, 11, 4}, {8, 0, 8, 2}, {13, 3, 30, 5}, {7, 4, 1, 1}, {0, 0, 40, 6}};
  for (const MRX_RECT& r : rects) {
    HeapImage pattern(40, 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 40; ++x)
        if ((x * 7 + y * 3) % 5 < 2) pattern.set(x, y);
    HeapImage flipped(40, 6);
    std::memcpy(flipped.image.data, pattern.image.data, static_cast<std::size_t>(pattern.image.bytes_per_line) * 6);
    MRX_RECT area = r;
    ASSERT_EQ(JCHAR(MRX2ImageReverse)(&flipped.image, &area), MRX_OK);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        ASSERT_EQ(flipped.black(x, y), pattern.black(x, y) != inside) << r.x << "," << r.width << " at " << x << "," << y;
      }
  }
  // White letters in a black box, with paper round the box inside the
  // rectangle: the letters turn black and the paper stays white.
  HeapImage box(100, 60);
  for (int y = 10; y < 50; ++y)
    for (int x = 10; x < 90; ++x)
      if (!(y >= 25 && y < 35 && x >= 30 && x < 70)) box.set(x, y);  // a white bar inside
  MRX_RECT around{2, 2, 96, 56};
  ASSERT_EQ(JCHAR(MRX2ImageReverseForSironuki)(&box.image, &around), MRX_OK);
  EXPECT_EQ(black_count(box), 40 * 10);
  EXPECT_TRUE(box.black(30, 25) && box.black(69, 34) && !box.black(5, 5) && !box.black(15, 15));
  MRX_RECT outside{300, 0, 10, 10};
  EXPECT_EQ(JCHAR(MRX2ImageReverseForTopic)(&img.image, &outside), MRX_ERR_ARGUMENT);
}

// An orientation trial's part ends at a blank between lines, however far
// past the size asked for, so that no line is cut through; along the lines
// it ends near the size asked for.
TEST_F(Engines, ATrialPartNeverCutsALineThrough) {
  // Lines of ink 115 pixels thick with gaps of 25 (large letters at 300
  // dpi), 900 pixels long, as rows (lines) or columns.
  struct Case {
    int across;
    int keep;  // across the lines: the size, or the end of the line it falls in
  };
  const Case cases[] = {{50, 115}, {150, 255}, {120, 120}, {140, 255}};
  for (bool vertical : {false, true}) {
    HeapImage img(vertical ? 600 : 1000, vertical ? 1000 : 600);
    for (int a = 0; a < 560; ++a)
      for (int b = 0; b < 900; ++b)
        if (a % 140 < 115 && b % 30 < 26) vertical ? img.set(599 - a, b) : img.set(b, a);
    const fvocr::BitView view{img.image.data, img.image.width, img.image.height, img.image.bytes_per_line};
    const fvocr::Area whole{0, 0, view.width, view.height};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.across) + (vertical ? " columns" : " lines"));
      const fvocr::Area part = fvocr::trial_band(view, whole, vertical, c.across, 300);
      const int across = vertical ? part.width : part.height;
      const int along = vertical ? part.height : part.width;
      EXPECT_EQ(across, c.keep);
      EXPECT_GE(along, 300);
      EXPECT_LE(along, 450);
      // The part starts where reading starts: the top, or the right.
      EXPECT_EQ(vertical ? part.right() : part.y, vertical ? view.width : 0);
    }
  }
}

TEST_F(Engines, ImagesAreCheckedAgainstTheirDeclaredSize) {
  HeapImage img(64, 64);
  MRX_IMAGE narrow = img.image;
  narrow.bytes_per_line = 4;  // rows of 32 pixels cannot hold 64
  MRX_IMAGE tall = img.image;
  tall.height = 200;  // more rows than the block holds
  MRX_IMAGE empty = img.image;
  empty.data = nullptr;
  MRX_RECT whole{0, 0, 64, 64};
  for (MRX_IMAGE* bad : {&narrow, &tall, &empty}) {
    EXPECT_EQ(JCHAR(MRX2ClearNoise)(bad, &whole, 1), MRX_ERR_ARGUMENT);
    EXPECT_EQ(JCHAR(MRX2ImageExpansion)(bad, &whole, 1), MRX_ERR_ARGUMENT);
    _MRX_REGN* regions = nullptr;
    EXPECT_EQ(JCHAR(MRX2LayoutRecog)(bad, &whole, &regions), MRX_ERR_ARGUMENT);
    int state = 0;
    _MRX_CandInf* list = nullptr;
    EXPECT_EQ(JCHAR(MRX2PartCharRecog)(bad, 0, &whole, 0, &state, &list), MRX_ERR_ARGUMENT);
    MRX_TABLECTL* table = nullptr;
    EXPECT_EQ(JCHAR(MRX2TableStructureRecog)(bad, &whole, &table), MRX_ERR_ARGUMENT);
    EXPECT_EQ(JCHAR(MRX2SaveTiff)(bad, file("x.tif").c_str(), 1, 300, 300), 2);
  }
  // A page DIB whose header claims more pixels than its block holds.
  char* dib = JCHAR(MRX2CreateDIBArea)(100, 100, 8);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(JCHAR(MRX2JSetOriginalImage)(dib, 300, 300), MRX_OK);
  reinterpret_cast<BITMAPINFOHEADER*>(dib)->biHeight = 5000;
  EXPECT_EQ(JCHAR(MRX2JSetOriginalImage)(dib, 300, 300), MRX_ERR_ARGUMENT);
  EXPECT_EQ(ECHAR(MRXESetOriginalImage)(reinterpret_cast<BITMAPINFOHEADER*>(dib), 300, 300), MRX_ERR_ARGUMENT);
  MRX2MemFree(dib);
}

// ---- files -----------------------------------------------------------------------

bool same_pixels(const MRX_IMAGE& a, const MRX_IMAGE& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const bool pa = a.data[y * a.bytes_per_line + x / 8] & (0x80 >> (x % 8));
      const bool pb = b.data[y * b.bytes_per_line + x / 8] & (0x80 >> (x % 8));
      if (pa != pb) return false;
    }
  return true;
}

TEST_F(Engines, TiffRoundTripsUncompressedGroup4AndMultiPage) {
  const HeapImage first(bilevel_page(621, 300, {block(U"第一頁 page one", Face::Gothic, 30, 30, 12)}));
  const HeapImage second(bilevel_page(500, 333, {block(U"Second page", Face::Latin, 40, 60, 14)}));
  for (short variant : {0, 1}) {
    SCOPED_TRACE(variant);
    const std::string path = file(variant ? "g4.tif" : "raw.tif");
    ASSERT_EQ(JCHAR(MRX2SaveTiff)(&first.image, path.c_str(), variant, 300, 200), MRX_OK);
    HeapImage back;
    short x = 0, y = 0;
    ASSERT_EQ(JCHAR(MRX2LoadTiff)(&back.image, path.c_str(), &x, &y), MRX_OK);
    EXPECT_TRUE(same_pixels(first.image, back.image));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(back.image.bytes_per_line, (621 + 15) / 16 * 2);
  }
  // Group 4 compresses text pages well below the raw size.
  std::ifstream g4(file("g4.tif"), std::ios::ate), raw(file("raw.tif"), std::ios::ate);
  EXPECT_LT(g4.tellg() * 4, raw.tellg());

  // A second page appended, read back by its number.
  const std::string book = file("book.tif");
  ASSERT_EQ(JCHAR(MRX2SaveTiff)(&first.image, book.c_str(), 1, 300, 300), MRX_OK);
  ASSERT_EQ(JCHAR(MRX2SaveTiff)(&second.image, book.c_str(), 3, 300, 300), MRX_OK);
  for (short page : {0, 1}) {
    HeapImage back;
    MRX_IMGEXTRA extra{0, 0, 2, 0, page, 0};
    ASSERT_EQ(JCHAR(MRX2LoadTiffEX)(&back.image, book.c_str(), &extra), MRX_OK);
    EXPECT_TRUE(same_pixels(page ? second.image : first.image, back.image)) << page;
    EXPECT_EQ(extra.xdpi, 300);
  }
  HeapImage none;
  MRX_IMGEXTRA third{0, 0, 2, 0, 2, 0};
  EXPECT_EQ(JCHAR(MRX2LoadTiffEX)(&none.image, book.c_str(), &third), 2);
  EXPECT_EQ(none.image.data, nullptr);
}

TEST_F(Engines, ColourTiffIsBinarisedAndOversizedOrForeignFilesAreRefused) {
  // A colour page in one strip of 600 rows: left half dark blue, right half
  // light yellow; the bottom rows dark all across.
  const std::string colour = file("colour.tif");
  {
    TIFF* t = TIFFOpen(colour.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 600);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 600);
    std::vector<unsigned char> row(40 * 3);
    for (int y = 0; y < 600; ++y) {
      for (int x = 0; x < 40; ++x) {
        const bool dark = x < 20 || y >= 590;
        row[3 * x] = dark ? 10 : 250, row[3 * x + 1] = dark ? 20 : 240, row[3 * x + 2] = dark ? 120 : 150;
      }
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
  }
  HeapImage page;
  short x = 0, y = 0;
  ASSERT_EQ(JCHAR(MRX2LoadTiff)(&page.image, colour.c_str(), &x, &y), MRX_OK);
  ASSERT_EQ(page.image.width, 40);
  ASSERT_EQ(page.image.height, 600);
  EXPECT_EQ(black_count(page), 20 * 590 + 40 * 10);
  EXPECT_TRUE(page.black(0, 0) && page.black(19, 300) && !page.black(20, 0) && !page.black(39, 589));
  EXPECT_TRUE(page.black(39, 590) && page.black(39, 599));

  // A page beyond the stated bound is refused before it is decoded.
  const std::string huge = file("huge.tif");
  {
    TIFF* t = TIFFOpen(huge.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 40000);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    std::vector<unsigned char> row(5000, 0);
    TIFFWriteScanline(t, row.data(), 0, 0);
    TIFFWriteScanline(t, row.data(), 1, 0);
    TIFFClose(t);
  }
  HeapImage refused;
  EXPECT_EQ(JCHAR(MRX2LoadTiff)(&refused.image, huge.c_str(), &x, &y), 2);
  EXPECT_EQ(refused.image.data, nullptr);
  std::ofstream(file("text.tif")) << "not a tiff file";
  EXPECT_EQ(JCHAR(MRX2LoadTiff)(&refused.image, file("text.tif").c_str(), &x, &y), 1537);
  EXPECT_EQ(JCHAR(MRX2LoadTiff)(&refused.image, file("missing.tif").c_str(), &x, &y), 1537);
  EXPECT_EQ(JCHAR(MRX2SaveTiff)(&page.image, (folder_ + "/no/such/folder.tif").c_str(), 1, 300, 300), 1544);
}

TEST_F(Engines, DibsAndBmpFiles) {
  for (unsigned bits : {1u, 4u, 8u, 24u}) {
    auto* dib = reinterpret_cast<BITMAPINFOHEADER*>(JCHAR(MRX2CreateDIBArea)(33, 7, bits));
    ASSERT_NE(dib, nullptr) << bits;
    EXPECT_EQ(dib->biSize, 40u);
    EXPECT_EQ(dib->biWidth, 33);
    EXPECT_EQ(dib->biHeight, 7);
    EXPECT_EQ(dib->biBitCount, bits);
    EXPECT_EQ(dib->biSizeImage, 7u * ((33 * bits + 31) / 32) * 4);
    EXPECT_EQ(dib->biClrUsed, bits <= 8 ? 1u << bits : 0u);
    MRX2MemFree(dib);
  }
  EXPECT_EQ(JCHAR(MRX2CreateDIBArea)(10, 10, 7), nullptr);
  EXPECT_EQ(JCHAR(MRX2CreateDIBArea)(0, 10, 8), nullptr);

  HeapImage img(19, 5);
  img.set(0, 0), img.set(18, 4);
  BITMAPINFOHEADER* dib = JCHAR(MRX2CreateDIB2)(&img.image, 300, 300);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->biXPelsPerMeter, 11811);
  const auto* pixels = reinterpret_cast<const unsigned char*>(dib) + 40 + 8;
  // Rows bottom-up: the top-left pixel is in the last row, the bottom-right
  // one in the first.
  EXPECT_EQ(pixels[4 * 4] & 0x80, 0x80);
  EXPECT_EQ(pixels[2] & 0x20, 0x20);
  BITMAPFILEHEADER header{};
  JCHAR(MRX2SetBITMAPFILEHADER)(&header, dib);
  EXPECT_EQ(header.bfType, 0x4D42);
  EXPECT_EQ(header.bfOffBits, 14u + 40 + 8);
  EXPECT_EQ(header.bfSize, 14u + 40 + 8 + 5 * 4);
  const std::string path = file("page.bmp");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_EQ(JCHAR(MRX2WriteBMP)(out, dib), MRX_OK);
  std::fclose(out);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<long>(in.tellg()), static_cast<long>(header.bfSize));
  MRX2MemFree(dib);
  EXPECT_EQ(JCHAR(MRX2SaveBmp)(&img.image, file("saved.bmp").c_str(), 200, 200), MRX_OK);
  EXPECT_EQ(JCHAR(MRX2SaveBmp)(&img.image, nullptr, 200, 200), 2);
}

// ---- tables ----------------------------------------------------------------------

TEST_F(Engines, TableStructureFromRulingLines) {
  // Three columns, three rows; the middle row's first two cells are merged.
  fvtest_img::PageSpec spec = fvtest_img::plain_spec(1400, 800, 300, 1);
  const int xs[] = {100, 400, 700, 1000}, ys[] = {100, 250, 400, 550};
  for (int y : ys) spec.rules.push_back(RECT{100, y, 1004, y + 4});
  for (int i = 0; i < 4; ++i) {
    const int x = xs[i];
    if (i == 1) {
      spec.rules.push_back(RECT{x, 100, x + 4, 254});
      spec.rules.push_back(RECT{x, 400, x + 4, 554});
    } else {
      spec.rules.push_back(RECT{x, 100, x + 4, 554});
    }
  }
  // Text inside the cells does not make lines.
  spec.blocks.push_back(block(U"一二三四五六七", Face::Gothic, 130, 140, 20));
  HeapImage img(fvtest_img::generate_page(spec));
  MRX_RECT area{50, 50, 1300, 700};
  MRX_TABLECTL* table = nullptr;
  ASSERT_EQ(JCHAR(MRX2TableStructureRecog)(&img.image, &area, &table), MRX_OK);
  ASSERT_NE(table, nullptr);
  EXPECT_NEAR(table->x0, 100, 2);
  EXPECT_NEAR(table->y0, 100, 2);
  EXPECT_NEAR(table->xl, 904, 3);
  EXPECT_NEAR(table->yl, 454, 3);
  EXPECT_EQ(table->co, 10000);
  ASSERT_EQ(table->hltables->count, 4);
  ASSERT_EQ(table->vltables->count, 4);
  std::vector<MRX_Cell*> cells;
  for (int t = 0; t < table->hltables->count; ++t) {
    const MRX_lineTable* row = table->hltables->table[t];
    EXPECT_NEAR(row->y, ys[t] + 2 - 100, 2);
    for (int k = 0; k < row->maxIndex; ++k) {
      EXPECT_EQ(row->line[k]->y1, row->y);
      if (row->line[k]->celldata) cells.push_back(row->line[k]->celldata);
    }
  }
  // Eight cells: three, two (one merged), three.
  ASSERT_EQ(cells.size(), 8u);
  EXPECT_NEAR(cells[3]->width, 600, 3);
  EXPECT_NEAR(cells[3]->height, 150, 3);
  // The middle vertical line table holds only its two pieces.
  EXPECT_EQ(table->vltables->table[1]->maxIndex, 2);
  JCHAR(MRX2FreeTableInf)(table);

  // No ruling lines: no table.
  HeapImage blank(300, 300);
  MRX_RECT all{0, 0, 300, 300};
  table = nullptr;
  EXPECT_EQ(JCHAR(MRX2TableStructureRecog)(&blank.image, &all, &table), MRX_ERR_NO_REGION);
  EXPECT_EQ(table, nullptr);
}

TEST_F(Engines, TheTableBuilderAddsAndRemovesLines) {
  auto* table = static_cast<MRX_TABLECTL*>(JCHAR(MRX2TBF_InitAllocLINE)());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(JCHAR(MRX2AppendTableLine)(table, 0, 50, 300, 50), MRX_OK);
  EXPECT_EQ(JCHAR(MRX2AppendTableLine)(table, 300, 0, 0, 0), MRX_OK);
  EXPECT_EQ(JCHAR(MRX2AppendTableLine)(table, 100, 0, 100, 50), MRX_OK);
  EXPECT_EQ(JCHAR(MRX2AppendTableLine)(table, 0, 0, 30, 40), MRX_ERR_ARGUMENT);  // slanted
  ASSERT_EQ(table->hltables->count, 2);
  EXPECT_EQ(table->hltables->table[0]->y, 0);  // kept in order
  EXPECT_EQ(table->hltables->table[0]->line[0]->x1, 0);
  EXPECT_EQ(table->hltables->table[0]->line[0]->x2, 300);
  EXPECT_EQ(table->vltables->count, 1);
  EXPECT_EQ(JCHAR(MRX2DeleteTableLine)(table, 300, 50, 0, 50), MRX_OK);
  EXPECT_EQ(table->hltables->table[1]->maxIndex, 0);
  EXPECT_EQ(JCHAR(MRX2DeleteTableLine)(table, 0, 50, 300, 50), MRX_ERR_ARGUMENT);
  JCHAR(MRX2TBF_SetHyoptr)(table);
  for (int i = 0; i < 3; ++i) {
    MRX_AloneLine* alone = JCHAR(MRX2TBF_AllocAloneline)();
    ASSERT_NE(alone, nullptr);
    alone->x1 = static_cast<short>(i);
  }
  EXPECT_EQ(table->alonelinenum, 3);
  EXPECT_EQ(table->aloneline[2].x1, 2);
  EXPECT_EQ(JCHAR(MRX2FreeTableInf)(table), MRX_OK);
}

// ---- features, handwriting and figures -----------------------------------------

TEST_F(Engines, MeshAndPeripheralFeatures) {
  HeapImage img(70, 70);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 10; ++x) img.set(x, y);  // the first column band all black
  unsigned char mesh[49] = {}, peri[49] = {};
  ASSERT_EQ(JCHAR(MRX2GetMeshFeat49)(&img.image, 0, 0, 70, 70, mesh), MRX_OK);
  ASSERT_EQ(JCHAR(MRX2GetPeriFeat49)(&img.image, 0, 0, 70, 70, peri), MRX_OK);
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(mesh[r * 7], 255);
    EXPECT_EQ(mesh[r * 7 + 3], 0);
    EXPECT_EQ(peri[r * 7], 255);
    EXPECT_EQ(peri[r * 7 + 6], 0);
  }
  EXPECT_EQ(JCHAR(MRX2GetMeshFeat49)(&img.image, 0, 0, 70, 70, nullptr), MRX_ERR_ARGUMENT);
}

TEST_F(Engines, HandwritingAnswersAnEmptyListAndFiguresAnEmptyResult) {
  auto& h = hand();
  EXPECT_EQ(FVOCR_ENTRY(h, MRXHANDInitRecog)(), MRX_OK);
  const unsigned short codes[] = {0x8260, 0x8261};
  EXPECT_EQ(FVOCR_ENTRY(h, MRXHANDSetUserDefineChar)(codes, 2), MRX_OK);
  EXPECT_EQ(FVOCR_ENTRY(h, MRXHANDResetUserDefineChar)(), MRX_OK);
  HeapImage img(50, 50);
  MRX_RECT rect{0, 0, 50, 50};
  _MRX_CandInf* list = reinterpret_cast<_MRX_CandInf*>(&img);
  EXPECT_EQ(FVOCR_ENTRY(h, MRXHANDPartCharRecog)(&list, &img.image, &rect, true), MRX_OK);
  EXPECT_EQ(list, nullptr);
  auto& f = figure();
  const INT_PTR result = FVOCR_ENTRY(f, MRXFigRecog)(&img.image, 0, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(FVOCR_ENTRY(f, MRXFreeFigInf)(result), MRX_OK);
}

}  // namespace
