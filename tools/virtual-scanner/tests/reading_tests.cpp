// The generated text pages read as the text they carry: a page of each
// writing, drawn at 300 dpi as a window draws it, recognised by Tesseract,
// gives back the page's own lines in their order (vertical columns from right
// to left).
#include <gtest/gtest.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/testing/sample_text.h"
#include "tools/virtual-scanner/pages.h"

namespace fvvs::testing {
namespace {

// Decodes NUL-terminated UTF-8 into code points, so that texts are compared by character and not
// by byte. The pointer must not be null.
std::u32string utf32(const char* utf8) {
  std::u32string out;
  for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
    char32_t c = *p;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
    // The bytes E3 81 82 start as 3 and become 0x3042. A byte that is no continuation ends the
    // loop early, so a cut-off sequence does not run past the closing NUL.
    for (++p; more > 0 && (*p & 0xC0) == 0x80; --more, ++p) c = (c << 6) | (*p & 0x3F);
    out += c;
  }
  return out;
}

// Recognition may break lines or put blanks where the page has none, so both texts go through here
// before they are compared. Only U+0020 and the newline are dropped.
std::u32string without_spaces(const std::u32string& text) {
  std::u32string out;
  for (char32_t c : text)
    if (c != U' ' && c != U'\n') out += c;
  return out;
}

TEST(Reading, EachWritingReadsBackAsItsOwnLines) {
  const struct Case {
    const char* name;
    Writing writing;
    const char* language;
    tesseract::PageSegMode mode;
  } cases[] = {
      {"English", Writing::Latin, "eng", tesseract::PSM_SINGLE_BLOCK},
      {"Japanese across", Writing::Japanese, "jpn", tesseract::PSM_SINGLE_BLOCK},
      {"Japanese in columns", Writing::JapaneseVertical, "jpn_vert", tesseract::PSM_SINGLE_BLOCK_VERT_TEXT},
  };
  // A 4 x 3 inch paper at 300 dpi: 1200 x 900 pixels.
  constexpr double kWidth = 4800, kLength = 3600, kStep = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet sheet = text_sheet();
    sheet.seed = 11;
    sheet.sides[0].page.writing = c.writing;
    const PageArt art(sheet, 0, kWidth, kLength);
    std::u32string want;
    for (std::uint32_t line = 0; line < art.lines(); ++line) want += art.line_text(line);
    want = without_spaces(want);
    // Keeps a nearly empty page from counting as a successful reading.
    ASSERT_GT(want.size(), 100u);

    const auto width = static_cast<int>(kWidth / kStep), height = static_cast<int>(kLength / kStep);
    std::vector<double> xs(static_cast<std::size_t>(width));
    // Samples at pixel centres: pixel 0 lies at 2 and pixel 1199 at 4798, in 1/1200 inch.
    for (int p = 0; p < width; ++p) xs[static_cast<std::size_t>(p)] = (p + 0.5) * kStep;
    // The columns are the same for every row, so one plan serves the whole page.
    const ColumnPlan plan = art.plan_columns(xs);
    std::vector<Rgb> row(xs.size());
    std::vector<unsigned char> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      art.draw_row(art.row_terms((y + 0.5) * kStep), plan, row.data());
      for (int x = 0; x < width; ++x) grey[static_cast<std::size_t>(y) * width + x] = row[static_cast<std::size_t>(x)].g;
    }

    tesseract::TessBaseAPI api;
    ASSERT_EQ(api.Init(nullptr, c.language, tesseract::OEM_LSTM_ONLY), 0) << "no traineddata for " << c.language;
    api.SetPageSegMode(c.mode);
    // One byte per pixel and `width` bytes per line, without padding.
    api.SetImage(grey.data(), width, height, 1, width);
    api.SetSourceResolution(300);
    // GetUTF8Text hands over an array made with new[], which the caller must free with delete[].
    const std::unique_ptr<char[]> text(api.GetUTF8Text());
    ASSERT_TRUE(text);
    const std::u32string got = without_spaces(utf32(text.get()));
    EXPECT_GE(fvtest_img::character_accuracy(got, want), 0.95) << text.get();
    api.End();
  }
}

}  // namespace
}  // namespace fvvs::testing
