// Fonts over fontconfig (finding a face by name) and FreeType (1-bit
// glyphs).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <strings.h>

#include <algorithm>
#include <cmath>

#include "pal/gdi/objects.h"

namespace pal::gdi {

namespace {

constexpr int kDefaultCell = 16;

// FreeType and fontconfig, alive while any face is.
struct Library {
  // Either pointer may be null after a failed start; make_font() checks both before using them.
  FT_Library freetype = nullptr;
  FcConfig* config = nullptr;
  Library() {
    if (FT_Init_FreeType(&freetype) != 0) freetype = nullptr;
    config = FcInitLoadConfigAndFonts();
  }
  ~Library() {
    if (config) FcConfigDestroy(config);
    if (freetype) FT_Done_FreeType(freetype);
  }
};

std::shared_ptr<Library> library() {
  // Each Face holds its own reference, so a face that outlives this static at program exit still
  // finds FreeType alive.
  static std::shared_ptr<Library> shared = std::make_shared<Library>();
  return shared;
}

struct Match {
  std::string file;
  int index = 0;
  int weight = FC_WEIGHT_REGULAR;
  std::string family;
  bool named = false;  // the family asked for was found
};

// Fontconfig answers with the closest font it has even when the family is missing, so a result
// alone does not mean the name was found; `named` tells the two apart.
Match match(FcConfig* config, const char* name, bool bold, bool fixed) {
  Match result;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return result;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  if (fixed) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // FcFontMatch() expects both substitutions to have been made: the configuration's rules first,
  // then defaults for what is still unset.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult outcome = FcResultNoMatch;
  FcPattern* found = FcFontMatch(config, pattern, &outcome);
  FcPatternDestroy(pattern);
  if (!found) return result;
  FcChar8* file = nullptr;
  // The string belongs to `found`, so it is copied before the pattern is destroyed.
  if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) result.file = reinterpret_cast<char*>(file);
  FcPatternGetInteger(found, FC_INDEX, 0, &result.index);
  FcPatternGetInteger(found, FC_WEIGHT, 0, &result.weight);
  FcChar8* family = nullptr;
  // A font may carry several family names, for instance in different languages. Any of them may
  // match, ignoring case; otherwise the first is reported.
  for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    if (i == 0) result.family = reinterpret_cast<char*>(family);
    if (strcasecmp(reinterpret_cast<char*>(family), name) == 0) {
      result.named = true;
      result.family = reinterpret_cast<char*>(family);
    }
  }
  FcPatternDestroy(found);
  return result;
}

int quarter_turns(int escapement) {
  // The angle is in tenths of a degree and goes to the nearest quarter: 440 gives 0, 460 gives 1,
  // 3600 gives 0, and -900 gives -1, which becomes 3.
  const int turns = static_cast<int>(std::lround(escapement / 900.0)) % 4;
  return turns < 0 ? turns + 4 : turns;
}

}  // namespace

struct Face {
  // Members are destroyed after the destructor body has run, so the library is still there for
  // FT_Done_Face().
  std::shared_ptr<Library> owner;
  FT_Face face = nullptr;
  int cell = kDefaultCell;
  int ascent = 0;
  FT_Pos embolden = 0;  // 26.6 strength of a synthetic bold, 0 none
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

std::unique_ptr<Font> make_font(int height, int escapement, int weight, bool fixed_pitch, const char* name) {
  std::shared_ptr<Library> lib = library();
  if (!lib->freetype || !lib->config) return nullptr;
  const bool bold = weight >= FW_SEMIBOLD;
  Match chosen;
  if (name && *name) chosen = match(lib->config, name, bold, fixed_pitch);
  // The fallback replaces the first match completely, and its own result is accepted whether or
  // not it was found by name.
  if (!chosen.named) chosen = match(lib->config, kFallbackFace, bold, fixed_pitch);
  if (chosen.file.empty()) return nullptr;
  auto face = std::make_shared<Face>();
  face->owner = lib;
  if (FT_New_Face(lib->freetype, chosen.file.c_str(), chosen.index, &face->face) != 0) {
    // Keeps ~Face() from releasing a face that was never opened.
    face->face = nullptr;
    return nullptr;
  }
  FT_Face f = face->face;
  FT_Select_Charmap(f, FT_ENCODING_UNICODE);
  // The cell is the Windows ascent plus descent of the face, scaled.
  double up = f->ascender;
  // FreeType gives the descender as a negative number below the baseline; `down` is a positive
  // distance.
  double down = -f->descender;
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      up = os2->usWinAscent;
      down = os2->usWinDescent;
    }
  }
  if (up + down <= 0 || f->units_per_EM == 0) return nullptr;
  double em;
  // A positive height is the whole cell, a negative one the em size. With 2000 units per em, up
  // 1900 and down 500, height 24 gives em 24 * 2000 / 2400 = 20, and height -20 gives cell 20 *
  // 2400 / 2000 = 24. Both have ascent 24 * 1900 / 2400 = 19.
  if (height > 0) {
    face->cell = height;
    em = static_cast<double>(height) * f->units_per_EM / (up + down);
  } else if (height < 0) {
    em = -static_cast<double>(height);
    face->cell = std::max(1, static_cast<int>(std::lround(em * (up + down) / f->units_per_EM)));
  } else {
    face->cell = kDefaultCell;
    em = kDefaultCell * f->units_per_EM / (up + down);
  }
  face->ascent = static_cast<int>(std::lround(face->cell * up / (up + down)));
  // The size is passed in 1/64 points; at 72 dpi a point is a pixel, so an em of 20 pixels is
  // 1280.
  if (FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) return nullptr;
  // Bold is synthesized when the font found is lighter than demibold: 1/24 of the em, but at least
  // half a pixel (32). At 20 pixels per em this is 20 * 64 / 24 = 53. It reads the scaled metrics,
  // so the size must be set first.
  if (bold && chosen.weight < FC_WEIGHT_DEMIBOLD) face->embolden = std::max<FT_Pos>(32, f->size->metrics.y_ppem * 64 / 24);
  auto font = std::make_unique<Font>();
  font->face = face;
  font->family = chosen.family;
  font->escapement = quarter_turns(escapement) * 900;
  return font;
}

namespace {

// Loads a character's glyph, emboldened when the font asks; its advance in
// pixels.
bool load(const Face& face, wchar_t ch, bool render, int* advance) {
  FT_Face f = face.face;
  // A character the face lacks maps to glyph 0, the face's missing-glyph shape, and is not an
  // error.
  const FT_UInt glyph = FT_Get_Char_Index(f, static_cast<FT_ULong>(ch));
  if (FT_Load_Glyph(f, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return false;
  FT_GlyphSlot slot = f->glyph;
  // Must come before rendering, which turns the outline into a bitmap. The advance grows by the
  // same strength and is rounded: 640 + 53 + 32 = 725, shifted by 6, gives 11 pixels.
  if (face.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Embolden(&slot->outline, face.embolden);
  *advance = static_cast<int>((slot->advance.x + face.embolden + 32) >> 6);
  if (render && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return false;
  return true;
}

int nearest_index(const Bitmap& bitmap, COLORREF color) {
  // A COLORREF keeps red in its lowest byte.
  const int r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  int best = 0;
  long best_distance = -1;
  for (std::size_t i = 0; i < bitmap.palette.size(); ++i) {
    const RGBQUAD& q = bitmap.palette[i];
    const long d = (q.rgbRed - r) * (q.rgbRed - r) + (q.rgbGreen - g) * (q.rgbGreen - g) +
                   (q.rgbBlue - b) * (q.rgbBlue - b);
    // On a tie the lower index wins; an empty palette gives 0.
    if (best_distance < 0 || d < best_distance) {
      best = static_cast<int>(i);
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

// Adds up the same rounded advances that move the pen in draw_text(). The size is that of
// unrotated text, and empty text gives width 0 with the full cell height.
bool text_extent(const Font& font, const std::wstring& text, SIZE* size) {
  long width = 0;
  for (wchar_t ch : text) {
    int advance = 0;
    if (!load(*font.face, ch, false, &advance)) return false;
    width += advance;
  }
  size->cx = static_cast<LONG>(width);
  size->cy = font.face->cell;
  return true;
}

bool draw_text(const Font& font, Bitmap& bitmap, COLORREF color, int x, int y, const std::wstring& text) {
  // The bitmap holds one bit per pixel, so the color comes down to setting bits or, when palette
  // entry 0 is nearest, clearing them.
  const bool ink = nearest_index(bitmap, color) != 0;
  const int turns = font.escapement / 900;
  // Here u runs along the text and v down from the top of the cell. With x 10, y 50, u 3 and v 2,
  // turns 0 to 3 plot (13,52), (12,46), (6,47) and (7,53).
  auto plot = [&](long u, long v) {
    long px, py;
    switch (turns) {
      case 1: px = x + v; py = y - u - 1; break;
      case 2: px = x - u - 1; py = y - v - 1; break;
      case 3: px = x - v - 1; py = y + u; break;
      default: px = x + u; py = y + v; break;
    }
    // Clips each pixel, so text may start or end outside the bitmap.
    if (px < 0 || py < 0 || px >= bitmap.width || py >= bitmap.height) return;
    const long row = bitmap.bottom_up ? bitmap.height - 1 - py : py;
    std::uint8_t& byte = bitmap.bits[static_cast<std::size_t>(row) * bitmap.stride + static_cast<std::size_t>(px / 8)];
    // The leftmost pixel is the highest bit: px 10 lies in byte 1 under mask 0x20.
    const auto bit = static_cast<std::uint8_t>(0x80u >> (px % 8));
    byte = ink ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
  };
  long pen = 0;
  for (wchar_t ch : text) {
    int advance = 0;
    // When a glyph fails, the characters before it stay drawn.
    if (!load(*font.face, ch, true, &advance)) return false;
    // The face has a single glyph slot that the next load() overwrites, so this glyph is plotted
    // before moving on.
    const FT_GlyphSlot slot = font.face->face->glyph;
    const FT_Bitmap& glyph = slot->bitmap;
    for (unsigned r = 0; r < glyph.rows; ++r) {
      const unsigned char* line = glyph.buffer + static_cast<long>(r) * glyph.pitch;
      for (unsigned c = 0; c < glyph.width; ++c) {
        // bitmap_top counts upward from the baseline, so with ascent 19 and top 14 the first row
        // lands at v = 5.
        if (line[c / 8] & (0x80u >> (c % 8))) plot(pen + slot->bitmap_left + c, font.face->ascent - slot->bitmap_top + r);
      }
    }
    pen += advance;
  }
  return true;
}

}  // namespace pal::gdi
