#include "tools/virtual-scanner/type.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include "imaging/testing/glyphs.h"
#include "imaging/testing/sample_text.h"

namespace fvvs {

namespace {

using fvtest_img::Face;
using fvtest_img::Glyph;
using fvtest_img::GlyphFace;

constexpr double kPageDpi = 1200;
constexpr double kPointsPerUnit = 72 / kPageDpi;

// Latin: the box is a cell of the line; the font's em is this high.
constexpr std::uint32_t kLatinCell = 60;
constexpr std::uint32_t kLinePitch = 200;
constexpr double kLatinEm = 140;
constexpr double kLatinBaseline = 140;
// Japanese: squares of this size. The fine horizontal strokes of Mincho are
// thickened, so that a scan at 200 dpi still shows them.
constexpr std::uint32_t kSquare = 140;
constexpr double kMinchoEmbolden = 3;

// A glyph covers a point of the page where FreeType's coverage is at least
// half.
constexpr std::uint8_t kInkCoverage = 128;

// Everyday Japanese sentences, written without small kana, long vowel marks
// or brackets, so that they read the same in vertical writing.
constexpr std::u32string_view kPhrases[] = {
    U"駅の前に新しい図書館ができました。",
    U"毎朝六時に起きて公園を歩きます。",
    U"今年の夏は雨の日が多いそうです。",
    U"書類は三部ずつ印刷してください。",
    U"会議室の予約は前日までにお願いします。",
    U"用紙を正しい向きで台に置いてください。",
    U"読み取りが終わると画面に結果が出ます。",
    U"先週の売り上げは前の月より増えました。",
    U"山の上から町の全体が見えます。",
    U"日曜日は家族で海へ行きました。",
    U"窓口の受付時間は午前九時からです。",
    U"部品の交換は年に一度行います。",
    U"新しい機械は音が静かで速く動きます。",
    U"子供たちは庭で元気に遊んでいます。",
    U"秋には木の葉が赤や黄色に変わります。",
    U"次の電車は十分後に着きます。",
    U"この書類には名前と住所を書いてください。",
    U"毎月の報告書を部長に送ります。",
    U"古い写真を読み取り、画像として保存します。",
    U"雪が降り、道が白くなりました。",
    U"図書館では静かに本を読みます。",
    U"旅行の計画を友人と話し合いました。",
    U"机の上に地図と手帳があります。",
    U"料理の前には必ず手を洗います。",
};

std::u32string latin_characters() {
  std::u32string chars = U".,";
  for (char32_t c = U'a'; c <= U'z'; ++c) chars += c;
  for (char32_t c = U'A'; c <= U'Z'; ++c) chars += c;
  return chars;
}

std::u32string japanese_characters() {
  std::u32string chars;
  for (std::u32string_view phrase : kPhrases)
    for (char32_t c : phrase)
      if (chars.find(c) == std::u32string::npos) chars += c;
  return chars;
}

}  // namespace

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

Type::Type(Writing writing) {
  const bool latin = writing == Writing::Latin;
  const bool vertical = writing == Writing::JapaneseVertical;
  box_width_ = latin ? kLatinCell : vertical ? kLinePitch : kSquare;
  box_height_ = vertical ? kSquare : kLinePitch;
  const std::u32string chars = latin ? latin_characters() : japanese_characters();
  const std::size_t box = std::size_t{box_width_} * box_height_;
  bits_.assign(box, 0);  // glyph 0, the blank box
  try {
    const Face face = latin ? Face::Mono : vertical ? Face::Mincho : Face::Gothic;
    double em_width = kSquare, em_height = kSquare;
    if (latin) {
      // Monospaced: every advance is the cell once the em is this wide.
      const GlyphFace unit(face, 12, 12, 72);
      const double advance = unit.advance_share(U'M');
      if (!(advance > 0)) throw std::runtime_error("fonts: the Latin face has no advance");
      em_width = kLatinCell / advance;
      em_height = kLatinEm;
    }
    const GlyphFace font(face, em_width * kPointsPerUnit, em_height * kPointsPerUnit, static_cast<std::uint32_t>(kPageDpi),
                         face == Face::Mincho ? kMinchoEmbolden : 0);
    // Where the pen starts in the box and where the baseline lies.
    const double baseline = latin ? kLatinBaseline : font.em_ascent(kSquare) + (vertical ? 0.0 : (kLinePitch - kSquare) / 2.0);
    ink_top_ = box_height_;
    ink_bottom_ = 0;
    Glyph g;
    for (char32_t c : chars) {
      if (!font.render(c, g)) continue;
      std::vector<std::uint8_t> ink(box, 0);
      double left = g.left, top = baseline - g.top;
      if (!latin) left += (static_cast<double>(box_width_) - g.advance) / 2;
      if (vertical && fvtest_img::hangs_top_right(c)) left += 0.6 * kSquare, top -= 0.6 * kSquare;
      const long x0 = std::lround(left), y0 = std::lround(top);
      bool any = false;
      for (unsigned r = 0; r < g.height; ++r) {
        const long y = y0 + r;
        if (y < 0 || y >= static_cast<long>(box_height_)) continue;
        for (unsigned col = 0; col < g.width; ++col) {
          const long x = x0 + col;
          if (x < 0 || x >= static_cast<long>(box_width_) || g.coverage[std::size_t{r} * g.width + col] < kInkCoverage)
            continue;
          ink[static_cast<std::size_t>(y) * box_width_ + static_cast<std::size_t>(x)] = 1;
          ink_top_ = std::min<std::uint32_t>(ink_top_, static_cast<std::uint32_t>(y));
          ink_bottom_ = std::max<std::uint32_t>(ink_bottom_, static_cast<std::uint32_t>(y + 1));
          any = true;
        }
      }
      if (!any) continue;
      glyphs_[c] = static_cast<std::uint16_t>(bits_.size() / box);
      characters_ += c;
      bits_.insert(bits_.end(), ink.begin(), ink.end());
    }
    if (ink_bottom_ <= ink_top_) ink_top_ = ink_bottom_ = 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "virtual scanner: %s; its text pages are drawn blank\n", e.what());
    bits_.assign(box, 0);
    glyphs_.clear();
    characters_ = U" ";
    ink_top_ = ink_bottom_ = 0;
  }
}

const Type& Type::of(Writing writing) {
  static const Type latin(Writing::Latin);
  if (writing == Writing::Latin) return latin;
  static const Type japanese(Writing::Japanese);
  if (writing == Writing::Japanese) return japanese;
  static const Type vertical(Writing::JapaneseVertical);
  return vertical;
}

std::uint16_t Type::glyph(char32_t c) const {
  const auto found = glyphs_.find(c);
  return found == glyphs_.end() ? 0 : found->second;
}

void compose_line(Writing writing, std::uint64_t hash, LineRole role, std::uint32_t limit, std::uint32_t cells,
                  std::vector<std::uint16_t>& out) {
  const Type& type = Type::of(writing);
  out.assign(cells, 0);
  limit = std::min(limit, cells);
  std::uint32_t at = 0;
  auto put = [&](char32_t c) { out[at++] = type.glyph(c); };
  if (writing != Writing::Latin) {
    // Whole sentences, one after the other.
    for (std::uint64_t n = 0;; ++n) {
      const std::u32string_view phrase = kPhrases[mix(hash ^ (n << 8) ^ 3) % std::size(kPhrases)];
      if (at + phrase.size() > limit) break;
      for (char32_t c : phrase) put(c);
    }
    return;
  }
  // Words with a space between; a word now and then ends a sentence or a
  // clause, and the paragraph's last line ends with a full stop.
  bool capital = role.first;
  const std::uint32_t room = role.last && limit > 0 ? limit - 1 : limit;  // the full stop's cell
  std::int64_t last_end = -1;  // the cell after the last word put
  for (std::uint64_t n = 0;; ++n) {
    const std::uint64_t h = mix(hash ^ (n << 8) ^ 3);
    const std::string_view word = fvtest_img::kEnglishWords[h % std::size(fvtest_img::kEnglishWords)];
    const unsigned mark = (h >> 32) % 12;  // 0 a full stop, 1 a comma
    const std::uint32_t length = static_cast<std::uint32_t>(word.size()) + (mark <= 1 ? 1 : 0);
    if (at + length > room) break;
    for (std::size_t i = 0; i < word.size(); ++i)
      put(i == 0 && capital ? static_cast<char32_t>(word[i] - 'a' + 'A') : static_cast<char32_t>(word[i]));
    if (mark <= 1) put(mark == 0 ? U'.' : U',');
    capital = mark == 0;
    last_end = at;
    if (at < room) ++at;  // the space after the word
  }
  if (role.last && last_end > 0) {
    // The sentence ends here, replacing a comma or a full stop already there.
    const auto end = static_cast<std::uint32_t>(last_end);
    const std::uint16_t stop = type.glyph(U'.'), comma = type.glyph(U',');
    if (out[end - 1] == stop || out[end - 1] == comma) {
      out[end - 1] = stop;
    } else {
      out[end] = stop;
    }
  }
}

}  // namespace fvvs
