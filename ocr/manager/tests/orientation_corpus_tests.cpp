// Automatic orientation with our Japanese engine on generated pages: English
// and Japanese lines with white titles, a table and a photograph, Japanese
// columns (vertical writing) with a white title and a photograph, and pages
// of paragraphs that end in a lone short line, scanned upright, upside down
// and sideways at several resolutions, each in the locale the engine is
// started with. Every text page is decided right in its own locale, and in
// another where its writing is scored; a blank page, a page of photographs
// only and columns where vertical writing is not scored stay undecided. One
// program, so the recognisers start once per locale.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/testing/page_generator.h"
#include "imaging/testing/sample_text.h"
#include "ocr/manager/image/image.h"
#include "ocr/manager/orientation.h"
#include "ocr/segmentation/testing/test_pages.h"

extern "C" {
int MRXSetOCRPath(const char* folder);
int MRXSetLocale(unsigned lcid);
int MRXInitJCharRecog(int resolution_class);
int MRXInitJPostProc();
int MRXTerminateJPostProc();
int MRXTerminateJCharRecog();
int MRXSetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int ydpi);
int MRXColor_RotateImageAuto(int* orientation, int want_rotated, fvocr::RotateProgressFn progress,
                             BITMAPINFOHEADER** rotated);
}

namespace {

using fvtest_img::Face;
using fvtest_img::TextBlock;

enum class Kind { EnglishLines, JapaneseLines, JapaneseColumns, EnglishLoneLine, JapaneseLoneLine, Blank, PhotosOnly };

const char* name_of(Kind k) {
  switch (k) {
    case Kind::EnglishLines: return "English lines";
    case Kind::JapaneseLines: return "Japanese lines";
    case Kind::JapaneseColumns: return "Japanese columns";
    case Kind::EnglishLoneLine: return "English paragraphs and a lone line";
    case Kind::JapaneseLoneLine: return "Japanese paragraphs and a lone line";
    case Kind::Blank: return "blank";
    case Kind::PhotosOnly: return "photographs only";
  }
  return "";
}

TextBlock text_block(std::u32string text, Face face, double x, double y, double size, bool vertical = false) {
  TextBlock b;
  b.text = std::move(text);
  b.face = face;
  b.x = x;
  b.y = y;
  b.sizePt = size;
  b.vertical = vertical;
  return b;
}

// A sheet of 148 × 210 mm (A5) at the resolution, drawn upright.
fvtest_img::GeneratedPage draw(Kind kind, std::uint32_t dpi) {
  const auto mm = [dpi](double v) { return v * dpi / 25.4; };
  fvtest_img::PageSpec spec = fvtest_img::plain_spec(static_cast<std::uint32_t>(mm(148)),
                                                     static_cast<std::uint32_t>(mm(210)), dpi, 1);
  const auto rect = [&](double x0, double y0, double x1, double y1) {
    return RECT{static_cast<LONG>(mm(x0)), static_cast<LONG>(mm(y0)), static_cast<LONG>(mm(x1)), static_cast<LONG>(mm(y1))};
  };
  switch (kind) {
    case Kind::EnglishLines: {
      TextBlock title = text_block(U"Quarterly report", Face::Latin, mm(15), mm(15), 16);
      title.inverse = true;
      title.pad = mm(2);
      spec.blocks.push_back(title);
      spec.blocks.push_back(text_block(fvtest_img::joined(fvtest_img::english_lines()), Face::Latin, mm(15), mm(35), 10.5));
      spec.photos.push_back(rect(90, 120, 135, 160));
      spec.blocks.push_back(text_block(fvtest_img::joined(fvtest_img::english_lines()), Face::Latin, mm(15), mm(170), 10.5));
      break;
    }
    case Kind::JapaneseLines: {
      TextBlock title = text_block(U"会議のお知らせ", Face::Gothic, mm(15), mm(15), 16);
      title.inverse = true;
      title.pad = mm(2);
      spec.blocks.push_back(title);
      spec.blocks.push_back(text_block(fvtest_img::joined(fvtest_img::japanese_lines()), Face::Mincho, mm(15), mm(35), 10.5));
      // A table of two rows and three columns with text in its cells.
      for (double y : {90.0, 102.0, 114.0}) spec.rules.push_back(rect(15, y, 135, y + 0.3));
      for (double x : {15.0, 55.0, 95.0, 134.7}) spec.rules.push_back(rect(x, 90, x + 0.3, 114.3));
      const char32_t* cells[] = {U"東京支店", U"大阪支店", U"名古屋支店", U"営業部長", U"技術部長", U"総務部長"};
      for (int i = 0; i < 6; ++i) {
        spec.blocks.push_back(text_block(cells[i], Face::Gothic, mm(18 + 40 * (i % 3)), mm(93 + 12 * (i / 3)), 10.5));
      }
      spec.photos.push_back(rect(90, 130, 135, 170));
      break;
    }
    case Kind::JapaneseColumns: {
      TextBlock title = text_block(U"会議のお知らせ", Face::Gothic, mm(122), mm(20), 16, true);
      title.inverse = true;
      title.pad = mm(2);
      spec.blocks.push_back(title);
      spec.blocks.push_back(text_block(fvtest_img::joined(fvtest_img::japanese_columns()), Face::Mincho, mm(90), mm(20),
                                       12, true));
      spec.blocks.push_back(text_block(fvtest_img::joined(fvtest_img::japanese_columns()), Face::Mincho, mm(40), mm(20),
                                       12, true));
      spec.photos.push_back(rect(20, 130, 128, 190));
      break;
    }
    case Kind::EnglishLoneLine:
    case Kind::JapaneseLoneLine: {
      // The lone line is the smallest region, so the trials read it first;
      // a Latin model reads this one, of kanji and kana, better upside down.
      const bool japanese = kind == Kind::JapaneseLoneLine;
      const std::vector<std::u32string>& lines = japanese ? fvtest_img::japanese_lines() : fvtest_img::english_lines();
      const Face face = japanese ? Face::Mincho : Face::Latin;
      spec.blocks.push_back(text_block(fvtest_img::joined(lines), face, mm(15), mm(35), 10.5));
      spec.blocks.push_back(text_block(fvtest_img::joined(lines), face, mm(15), mm(80), 10.5));
      spec.blocks.push_back(text_block(lines[3], face, mm(15), mm(180), 10.5));
      break;
    }
    case Kind::Blank:
      break;
    case Kind::PhotosOnly:
      spec.photos.push_back(rect(15, 20, 133, 95));
      spec.photos.push_back(rect(15, 110, 133, 190));
      break;
  }
  return fvtest_img::generate_page(spec);
}

// The generated 1-bit page as the manager's packed DIB (bottom-up, palette
// entry 0 black), in a block of the shared heap.
BITMAPINFOHEADER* to_dib(const fvtest_img::GeneratedPage& page) {
  BITMAPINFOHEADER* dib = mrximage::NewDib(static_cast<LONG>(page.width), static_cast<LONG>(page.height), 1);
  if (!dib) return nullptr;
  const LONG ppm = mrximage::PelsPerMetre(static_cast<int>(page.dpi));
  dib->biXPelsPerMeter = ppm;
  dib->biYPelsPerMeter = ppm;
  RGBQUAD* colours = mrximage::DibColours(dib);
  colours[0] = RGBQUAD{0, 0, 0, 0};
  colours[1] = RGBQUAD{255, 255, 255, 0};
  const std::size_t stride = mrximage::RowBytes(page.width, 1);
  unsigned char* rows = mrximage::DibPixels(dib);
  const auto* source = reinterpret_cast<const unsigned char*>(page.pixels());
  for (std::uint32_t y = 0; y < page.height; ++y) {
    unsigned char* out = rows + static_cast<std::size_t>(page.height - 1 - y) * stride;
    const unsigned char* in = source + y * page.stride();
    for (std::size_t i = 0; i < stride; ++i) out[i] = static_cast<unsigned char>(~in[i]);
  }
  return dib;
}

class OrientationCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(MRXSetOCRPath(FVOCR_TEST_BIN), 0); }
  static void TearDownTestSuite() {
    MRXSetOriginalImage(nullptr, 0, 0);
    stop();
  }
  // Starts the engine in a locale, as the filter library does when the
  // locale changes: the engine reads with that locale's model.
  static void use_locale(unsigned lcid) {
    if (lcid == locale_) return;
    stop();
    ASSERT_EQ(MRXSetLocale(lcid), 0);
    ASSERT_EQ(MRXInitJCharRecog(3), 0);
    ASSERT_EQ(MRXInitJPostProc(), 0);
    locale_ = lcid;
  }
  static void stop() {
    if (locale_ == 0) return;
    MRXTerminateJPostProc();
    MRXTerminateJCharRecog();
    locale_ = 0;
  }
  static inline unsigned locale_ = 0;
};

TEST_F(OrientationCorpus, EveryTextPageIsTurnedUprightAndTheOthersStayUndecided) {
  // The turns to try of each case (applied to the upright sheet) and the
  // orientation code that brings each back.
  struct Turn {
    int applied;
    int expected;
  };
  const std::vector<Turn> all = {{0, 0}, {1, 3}, {2, 2}, {3, 1}};
  // Outside the Japanese locale only horizontal readings are scored:
  // columns are read there only sideways, so no angle may win.
  const bool undecided = true;
  struct Case {
    unsigned locale;
    Kind kind;
    std::uint32_t dpi;
    std::vector<Turn> turns;
    bool undecided = false;
  };
  // Grouped by locale, which restarts the engine.
  const Case cases[] = {
      {1033, Kind::EnglishLines, 300, all},
      {1033, Kind::EnglishLines, 200, {{2, 2}}},
      {1033, Kind::EnglishLines, 600, {{1, 3}}},
      {1033, Kind::JapaneseLoneLine, 300, {{0, 0}}},
      {1033, Kind::JapaneseColumns, 300, {{0, 0}}, undecided},
      {1041, Kind::JapaneseLines, 300, all},
      {1041, Kind::JapaneseLines, 200, {{3, 1}}},
      {1041, Kind::JapaneseLines, 600, {{2, 2}}},
      {1041, Kind::JapaneseColumns, 300, all},
      {1041, Kind::JapaneseColumns, 200, {{2, 2}}},
      {1041, Kind::JapaneseColumns, 600, {{1, 3}}},
      {1041, Kind::EnglishLoneLine, 300, {{2, 2}}},
      {1041, Kind::Blank, 300, {{0, 0}}},
      {1041, Kind::PhotosOnly, 300, {{2, 0}}},
      {1031, Kind::JapaneseLines, 300, {{2, 2}}},
      {1031, Kind::EnglishLoneLine, 300, {{1, 3}}},
      {1031, Kind::JapaneseLoneLine, 300, {{3, 1}}},
  };
  for (const Case& c : cases) {
    use_locale(c.locale);
    const fvtest_img::GeneratedPage page = draw(c.kind, c.dpi);
    BITMAPINFOHEADER* upright = to_dib(page);
    ASSERT_NE(upright, nullptr);
    const bool text = c.kind != Kind::Blank && c.kind != Kind::PhotosOnly;
    for (const Turn& t : c.turns) {
      SCOPED_TRACE(std::string(name_of(c.kind)) + " at " + std::to_string(c.dpi) + " dpi turned by code " +
                   std::to_string(t.applied) + " in locale " + std::to_string(c.locale));
      BITMAPINFOHEADER* scanned = t.applied == 0 ? upright : mrximage::TurnByCode(upright, t.applied);
      ASSERT_NE(scanned, nullptr);
      ASSERT_EQ(MRXSetOriginalImage(scanned, static_cast<int>(c.dpi), static_cast<int>(c.dpi)), 0);
      int orientation = 99;
      const int result = MRXColor_RotateImageAuto(&orientation, 0, nullptr, nullptr);
      EXPECT_TRUE(result == 0 || (!text && result == 256)) << result;
      EXPECT_EQ(orientation, text && !c.undecided ? t.expected : -1);
      ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
      if (scanned != upright) fvocr::heap_free(scanned);
    }
    fvocr::heap_free(upright);
  }
}

}  // namespace
