// Glyphs of real fonts for generated pages: the file of a face, found once
// through fontconfig, and its characters rendered by FreeType as 8-bit
// coverage. The document page generator and the virtual scanner's pages draw
// their text with these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fvtest_img {

// Faces for text drawn with real fonts.
enum class Face {
  Latin,   // DejaVu Sans
  Gothic,  // IPAGothic
  Mincho,  // IPAMincho
  Mono,    // DejaVu Sans Mono
};

// The font file of a face. A missing font is an error (std::runtime_error),
// not a silent fallback: a page drawn with another face would not be the page
// that was asked for.
std::string font_file(Face face);

// One character's glyph as FreeType renders it: `left` and `top` place the
// coverage (0 paper .. 255 ink, `width` x `height`, top row first) from the
// pen on the baseline, up being positive for `top`; `advance` in pixels.
struct Glyph {
  int left = 0;
  int top = 0;
  unsigned width = 0;
  unsigned height = 0;
  double advance = 0;
  std::vector<std::uint8_t> coverage;
};

// A face at one size: its em `width_pt` wide and `height_pt` high (in points)
// at `dpi` (equal sizes for an ordinary face, a narrower width for a
// condensed one); `embolden` pixels thicken every stroke (a face of fine
// strokes that must survive a coarse sampling).
class GlyphFace {
 public:
  GlyphFace(Face face, double width_pt, double height_pt, std::uint32_t dpi, double embolden = 0);
  ~GlyphFace();
  GlyphFace(const GlyphFace&) = delete;
  GlyphFace& operator=(const GlyphFace&) = delete;

  // The glyph of a character; false when the face cannot render it.
  bool render(char32_t c, Glyph& out) const;
  // The ascender of the sized face, pixels above the baseline.
  double ascender() const;
  // The part above the baseline of a square of `em` pixels that holds the
  // face's height (ascender to descender): where an ideograph's baseline
  // lies in its square.
  double em_ascent(double em) const;
  // The advance of a character in the face's own units over its em.
  double advance_share(char32_t c) const;
  // The top of a character's outline above the baseline in the face's own
  // units over its em (of 'x', the face's x-height).
  double top_share(char32_t c) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Punctuation that vertical Japanese writing sets in the top-right corner of
// its square instead of the bottom-left (the ideographic comma and full stop
// and their full-width Latin forms).
bool hangs_top_right(char32_t c);

}  // namespace fvtest_img
