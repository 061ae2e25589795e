// The type and the words of the generated text pages.
//
// Each writing has its font and its box: the share of the page one character
// takes, in page units of 1/1200 inch. Every glyph of the writing's character
// set is rendered once, at 1200 dpi, into its box as ink (1) or paper (0), so
// that drawing a page only looks glyphs up.
//
// - Latin: DejaVu Sans Mono, condensed so that its advance is the box's
//   width (60 units); the box is one text line high (200 units), with the
//   baseline 140 units down.
// - Japanese, horizontal: IPAGothic in squares of 140 units, each box 140
//   wide and one line (200) high, the square in the middle of the line.
// - Japanese, vertical: IPAMincho in the same squares, each box one column
//   (200 units) wide and one square (140) high; the ideographic comma and
//   full stop sit in the top-right corner of their square.
//
// The lines are made of words from a fixed list of English words (with
// capitals at the start of a paragraph and of a sentence, commas and full
// stops), or of whole phrases from a fixed list of Japanese sentences.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/virtual-scanner/sheet.h"

namespace fvvs {

class Type {
 public:
  // The glyphs of a writing, rendered on first use. A font that is not
  // installed leaves the writing without glyphs: its pages are blank paper,
  // and a line on standard error says why.
  static const Type& of(Writing writing);

  std::uint32_t box_width() const { return box_width_; }
  std::uint32_t box_height() const { return box_height_; }
  // Row `y` of glyph `glyph`'s box: box_width() bytes, 1 where it inks.
  // Glyph 0 is the blank box (a space, or a character the font lacks).
  const std::uint8_t* row(std::uint16_t glyph, std::uint32_t y) const {
    return bits_.data() + (std::size_t{glyph} * box_height_ + y) * box_width_;
  }
  // The rows of the box some glyph inks: [ink_top, ink_bottom).
  std::uint32_t ink_top() const { return ink_top_; }
  std::uint32_t ink_bottom() const { return ink_bottom_; }
  // The glyph of a character, 0 when the type has none, and back.
  std::uint16_t glyph(char32_t c) const;
  char32_t character(std::uint16_t glyph) const { return glyph < characters_.size() ? characters_[glyph] : U' '; }

 private:
  explicit Type(Writing writing);

  std::uint32_t box_width_ = 0, box_height_ = 0;
  std::uint32_t ink_top_ = 0, ink_bottom_ = 0;
  std::vector<std::uint8_t> bits_;
  std::unordered_map<char32_t, std::uint16_t> glyphs_;
  std::u32string characters_ = U" ";  // by glyph
};

// What a line of text is in its paragraph.
struct LineRole {
  bool first = false;  // the paragraph's first line
  bool last = false;   // its last line, which ends a sentence
};

// The glyphs of a line of `cells` boxes in `writing`, drawn from `hash` (the
// same hash, role and lengths give the same line): whole words or phrases up
// to `limit` boxes, blank (0) after them.
void compose_line(Writing writing, std::uint64_t hash, LineRole role, std::uint32_t limit, std::uint32_t cells,
                  std::vector<std::uint16_t>& out);

// The hash the pages draw their text from.
std::uint64_t mix(std::uint64_t x);

}  // namespace fvvs
