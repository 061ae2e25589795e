/*
 * Turns a face and a character into a coverage bitmap: font_file asks fontconfig for the path,
 * GlyphFace opens and sizes that file with FreeType, and render copies the glyph out. Paths are
 * kept for the life of the process under a mutex. A GlyphFace has no lock, and render and the
 * share methods all load into the face's single glyph slot, so one object must not serve two
 * threads at once. Set-up failures throw std::runtime_error, while a failed render returns false.
 */
#include "imaging/testing/glyphs.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace fvtest_img {

std::string font_file(Face face) {
  static std::mutex mutex;
  // Indexed by the enumerator's value, so a further Face needs a slot here and a family name
  // below.
  static std::string files[4];
  const char* family = face == Face::Latin    ? "DejaVu Sans"
                       : face == Face::Gothic ? "IPAGothic"
                       : face == Face::Mincho ? "IPAMincho"
                                              : "DejaVu Sans Mono";
  const auto index = static_cast<std::size_t>(face);
  // Held through the whole look-up, so threads asking together search one after another. A failure
  // throws before anything is stored, and the next call searches again.
  std::lock_guard<std::mutex> lock(mutex);
  if (!files[index].empty()) return files[index];
  // A configuration of our own, released after the look-up, so that
  // nothing of fontconfig stays behind.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) throw std::runtime_error("fonts: fontconfig cannot start");
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  // FcFontMatch expects both substitutions to have been applied to the pattern.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // This returns the nearest font, perhaps of another family, so the name is compared below.
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  std::string file;
  if (match) {
    FcChar8* found_family = nullptr;
    FcChar8* path = nullptr;
    bool same = false;
    // A font can list several family names; one exact match is enough.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &found_family) == FcResultMatch; ++i) {
      if (std::string(reinterpret_cast<const char*>(found_family)) == family) same = true;
    }
    // `path` points into `match`, so it is copied before the pattern is destroyed.
    if (same && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
  }
  FcConfigDestroy(config);
  if (file.empty()) throw std::runtime_error(std::string("fonts: font not installed: ") + family);
  files[index] = file;
  return file;
}

// Owns the FreeType handles and closes the face before its library. The null checks matter when
// the constructor throws half way: impl_ already exists then, and is destroyed with whatever was
// opened.
struct GlyphFace::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FT_Pos embolden = 0;  // 26.6
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

GlyphFace::GlyphFace(Face face, double width_pt, double height_pt, std::uint32_t dpi, double embolden)
    : impl_(std::make_unique<Impl>()) {
  impl_->embolden = static_cast<FT_Pos>(std::lround(embolden * 64));
  const std::string file = font_file(face);
  if (FT_Init_FreeType(&impl_->library)) throw std::runtime_error("fonts: FreeType cannot start");
  if (FT_New_Face(impl_->library, file.c_str(), 0, &impl_->face)) throw std::runtime_error("fonts: cannot open " + file);
  // Sizes are in 1/64 point: 12 pt is 768, and at 72 dpi gives an em of 12 pixels.
  if (FT_Set_Char_Size(impl_->face, static_cast<FT_F26Dot6>(std::lround(width_pt * 64)),
                       static_cast<FT_F26Dot6>(std::lround(height_pt * 64)), dpi, dpi)) {
    throw std::runtime_error("fonts: cannot size the font");
  }
}

// Defined here because Impl is incomplete in the header.
GlyphFace::~GlyphFace() = default;

bool GlyphFace::render(char32_t c, Glyph& out) const {
  const FT_GlyphSlot slot = impl_->face->glyph;
  // Thickening works on outlines, so this path refuses embedded bitmaps and renders only after the
  // strokes have grown. The advance stays that of the plain glyph.
  if (impl_->embolden > 0) {
    if (FT_Load_Char(impl_->face, c, FT_LOAD_NO_BITMAP) || slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    if (FT_Outline_Embolden(&slot->outline, impl_->embolden) || FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return false;
  } else if (FT_Load_Char(impl_->face, c, FT_LOAD_RENDER)) {
    return false;
  }
  const FT_Bitmap& bitmap = slot->bitmap;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.width = bitmap.width;
  out.height = bitmap.rows;
  out.advance = slot->advance.x / 64.0;
  out.coverage.resize(std::size_t{out.width} * out.height);
  // Copied row by row, since FreeType's pitch may be larger than the width while `coverage` has no
  // padding.
  for (unsigned r = 0; r < out.height; ++r) {
    std::memcpy(out.coverage.data() + std::size_t{r} * out.width, bitmap.buffer + r * bitmap.pitch, out.width);
  }
  return true;
}

double GlyphFace::ascender() const { return impl_->face->size->metrics.ascender / 64.0; }

// The descender is negative, so the difference is the full height: with 880 and -120, an em of 100
// gives 88.
double GlyphFace::em_ascent(double em) const {
  const FT_Face f = impl_->face;
  return em * f->ascender / double(f->ascender - f->descender);
}

namespace {

// One of a character's glyph metrics in the face's own units over its em; 0
// when the face has no such character.
double metric_share(FT_Face f, char32_t c, FT_Pos FT_Glyph_Metrics::*metric) {
  if (FT_Load_Char(f, c, FT_LOAD_NO_SCALE) || f->units_per_EM == 0) return 0;
  return static_cast<double>(f->glyph->metrics.*metric) / f->units_per_EM;
}

}  // namespace

double GlyphFace::advance_share(char32_t c) const { return metric_share(impl_->face, c, &FT_Glyph_Metrics::horiAdvance); }

double GlyphFace::top_share(char32_t c) const { return metric_share(impl_->face, c, &FT_Glyph_Metrics::horiBearingY); }

bool hangs_top_right(char32_t c) { return c == U'\u3001' || c == U'\u3002' || c == U'\uFF0C' || c == U'\uFF0E'; }

}  // namespace fvtest_img
