/*
 * Prints a line of text onto a page image, one character at a time. ImgFltSuperImpose splits the
 * text, turns position and font size into pixels, and has GDI draw each character, rotated as
 * needed, into a small 1-bit bitmap. ImgFltMergeGlyph then transfers that bitmap into the page's
 * pixels at any of the four depths, clipped to the page. The running x and y carry the position
 * from one character to the next, and the font height may be settled by the first. A failure
 * partway leaves the characters already merged on the page.
 */
#include "imaging/filters/imprint.h"

#include <algorithm>
#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/bilevel.h"
#include "pal/gdi/gdi.h"
#include "pal/text/codepage.h"

namespace fvimg {

namespace {

// Length of the character at the start of a text of `left` bytes.
std::size_t character_length(const unsigned char* p, std::size_t left) {
  // The length depends on the process's ANSI code page, the one the A versions of the GDI calls
  // use. The first byte is read unconditionally, so left must be at least 1.
  const UINT page = GetACP();
  std::size_t wanted = 1;
  if (page == CP_UTF8) {
    // C0, C1 and F5 to FF cannot start a UTF-8 sequence, so they fall through with a length of 1,
    // as do plain ASCII and stray continuation bytes.
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
      wanted = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
      wanted = 3;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
      wanted = 4;
    }
    if (wanted > left) return 1;
    // Continuation bytes have the form 10xxxxxx. A broken sequence counts as one byte, so the
    // split always moves on and picks up again at the next byte.
    for (std::size_t i = 1; i < wanted; ++i) {
      if ((p[i] & 0xC0) != 0x80) return 1;
    }
    return wanted;
  }
  // A lead byte with nothing after it stands alone.
  return IsDBCSLeadByte(p[0]) && left >= 2 ? 2 : 1;
}

// The glyph's bitmap and the objects of one character, released together.
struct Character {
  HDC dc;
  HFONT font = nullptr;
  HGDIOBJ old_font = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  explicit Character(HDC context) : dc(context) {}
  // Each object is deselected before it is deleted, because GDI does not delete an object still
  // selected into a device context. The context must therefore outlive this record.
  ~Character() {
    if (old_bitmap) SelectObject(dc, old_bitmap);
    if (bitmap) DeleteObject(bitmap);
    if (old_font) SelectObject(dc, old_font);
    if (font) DeleteObject(font);
  }
};

struct Context {
  HDC dc = CreateCompatibleDC(nullptr);
  ~Context() {
    if (dc) DeleteDC(dc);
  }
};

// What a merge does to one pixel of each depth.
enum class Paint { Ink, White, Invert };

// Covers the columns from `from` up to but not including `to`, with no bounds check; paint_glyph
// has clipped them. Black is a set bit at depth 1 but zero at depths 4 and 8, so ink and white
// swap their operations between the cases.
void paint_run(std::uint8_t* line, unsigned depth, int from, int to, Paint paint, const std::uint8_t ink[3]) {
  switch (depth) {
    case 1:
      for (int c = from; c < to; ++c) {
        // The leftmost pixel is the highest bit: column 10 lies in byte 1 with the mask 0x80 >> 2
        // = 0x20.
        const auto bit = static_cast<std::uint8_t>(0x80u >> (c & 7));
        std::uint8_t& b = line[c >> 3];
        b = paint == Paint::Ink ? (b | bit) : paint == Paint::White ? (b & ~bit) : (b ^ bit);
      }
      break;
    case 4:
      for (int c = from; c < to; ++c) {
        const std::uint8_t mask = (c & 1) ? 0x0F : 0xF0;
        std::uint8_t& b = line[c >> 1];
        b = paint == Paint::Ink ? (b & ~mask) : paint == Paint::White ? (b | mask) : (b ^ mask);
      }
      break;
    case 8:
      if (paint == Paint::Invert) {
        for (int c = from; c < to; ++c) line[c] = static_cast<std::uint8_t>(~line[c]);
      } else {
        std::memset(line + from, paint == Paint::Ink ? 0 : 255, static_cast<std::size_t>(to - from));
      }
      break;
    default:  // 24
      for (int c = from; c < to; ++c) {
        std::uint8_t* p = line + 3 * c;
        for (int k = 0; k < 3; ++k) {
          p[k] = paint == Paint::Ink ? ink[k] : paint == Paint::White ? 255 : static_cast<std::uint8_t>(~p[k]);
        }
      }
      break;
  }
}

// Paints the black pixels of a glyph (runs of them at a time).
void paint_glyph(const QDL_IMG_INF& image, std::uint8_t* pixels, std::uint64_t stride, const std::uint8_t* glyph,
                 std::size_t glyph_stride, int width, int height, int x, int y, Paint paint,
                 const std::uint8_t ink[3]) {
  const int page_w = static_cast<int>(image.dwWidth);
  const int page_h = static_cast<int>(image.dwHeight);
  // Clips on the left and right: with x = -3 the first glyph column used is 3, which lands on page
  // column 0. A glyph wholly outside leaves c0 at or above c1, and nothing is painted.
  const int c0 = std::max(0, -x);
  const int c1 = std::min(width, page_w - x);
  for (int r = std::max(0, -y); r < height && y + r < page_h; ++r) {
    const std::uint8_t* bits = glyph + static_cast<std::size_t>(r) * glyph_stride;
    std::uint8_t* line = pixels + static_cast<std::uint64_t>(y + r) * stride;
    int c = c0;
    while (c < c1) {
      if (!((bits[c >> 3] >> (7 - (c & 7))) & 1)) {
        ++c;
        continue;
      }
      int end = c + 1;
      while (end < c1 && ((bits[end >> 3] >> (7 - (end & 7))) & 1)) ++end;
      paint_run(line, image.bitsPixel, x + c, x + end, paint, ink);
      c = end;
    }
  }
}

}  // namespace

// Returns the rotation in tenths of a degree, counterclockwise as GDI counts it. strchr also finds
// the terminating zero of its list, hence the separate test for a zero character.
int ImgFltImprintEscapement(const std::string& character, unsigned strAngle, unsigned strDir) {
  if (character.size() == 1 && std::strchr("()=[]{|}", character[0]) && character[0] != '\0') {
    // These signs follow the line of text and ignore strAngle: a bracket in text running down is
    // turned by 2700 so that it still encloses its neighbours.
    switch (strDir) {
      case STR_DIR_TOP_TO_BOTTOM: return 2700;
      case STR_DIR_BOTTOM_TO_TOP: return 900;
      case STR_DIR_RIGHT_TO_LEFT: return 1800;
      default: return 0;
    }
  }
  // These two strokes are kept parallel to the line of text; strAngle only chooses which of the
  // two parallel positions is used.
  if (character.size() == 1 && (character[0] == '_' || character[0] == '~')) {
    if (strDir == STR_DIR_TOP_TO_BOTTOM || strDir == STR_DIR_BOTTOM_TO_TOP) {
      return strAngle == 0 || strAngle == 3 ? 2700 : 900;
    }
    return strAngle == 2 || strAngle == 3 ? 1800 : 0;
  }
  return static_cast<int>(strAngle) * 900;
}

// Joined together, the pieces give back the text byte for byte. Null and empty text both give an
// empty list.
std::vector<std::string> imprint_characters(const char* text) {
  std::vector<std::string> characters;
  if (!text) return characters;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const std::size_t n = character_length(p, left);
    characters.emplace_back(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
  }
  return characters;
}

// Expects a 1-bit glyph, top row first, with set bits for black. glyphStride must be a multiple of
// four, since the rim is computed on rows of 32-bit words. An unsupported depth returns false
// before the page is touched.
bool ImgFltMergeGlyph(QDL_IMG_INF* image, const std::uint8_t* glyph, std::size_t glyphStride, int width,
                      int height, int x, int y, unsigned drawMode, const std::uint8_t fontColor[3]) {
  const unsigned depth = image->bitsPixel;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24) return false;
  CurrentImage current(*image);
  auto* pixels = reinterpret_cast<std::uint8_t*>(current.pixels());
  const std::uint64_t stride = current.stride();
  if (drawMode == IMG_FLT_SI_OR) {
    paint_glyph(*image, pixels, stride, glyph, glyphStride, width, height, x, y, Paint::Ink, fontColor);
  } else if (drawMode == IMG_FLT_SI_HUM) {
    // A one-pixel white rim: the glyph grown in all eight directions goes
    // on in white first, then the glyph in the ink.
    std::vector<std::uint32_t> grown(glyphStride / 4 * static_cast<std::size_t>(height));
    // The grown shape has the same width and height as the glyph bitmap, so a rim appears only
    // where the caller left an empty margin around the character.
    CNoiseReduction().Dilate(width, height, reinterpret_cast<const std::uint32_t*>(glyph), grown.data());
    paint_glyph(*image, pixels, stride, reinterpret_cast<const std::uint8_t*>(grown.data()), glyphStride, width,
                height, x, y, Paint::White, fontColor);
    paint_glyph(*image, pixels, stride, glyph, glyphStride, width, height, x, y, Paint::Ink, fontColor);
  } else {
    paint_glyph(*image, pixels, stride, glyph, glyphStride, width, height, x, y, Paint::Invert, fontColor);
  }
  return true;
}

int ImgFltSuperImpose(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  if (!param || !param->SuperImpose.string || !*param->SuperImpose.string) return IMG_FLT_RC_OK;
  // Tested before check_image_record so that a wrong depth gets this code. A null image skips the
  // test and is left to that call.
  if (image && !supported_depth(image->bitsPixel)) return IMG_FLT_RC_NO_MEMORY;  // no merge for the depth
  if (int rc = check_image_record(image)) return rc;
  const IMG_FLT_SUPERIMPOSE& s = param->SuperImpose;
  std::vector<std::string> characters = imprint_characters(s.string);
  if (s.strDir == STR_DIR_BOTTOM_TO_TOP || s.strDir == STR_DIR_RIGHT_TO_LEFT) {
    std::reverse(characters.begin(), characters.end());
  }
  const std::int64_t dpi_x = image->imgDpiX & 0xFFFF;
  const std::int64_t dpi_y = image->imgDpiY & 0xFFFF;
  // 254 tenths of a millimetre make an inch, and adding 127 rounds to the nearest pixel. The
  // result is kept to 16 bits.
  int x = static_cast<std::uint16_t>((std::int64_t{s.bndRectX} * dpi_x + 127) / 254);
  int y = static_cast<std::uint16_t>((std::int64_t{s.bndRectY} * dpi_y + 127) / 254);
  int font_height = static_cast<int>((std::int64_t{s.fontSize} * dpi_y + 360) / 720);
  const int weight = s.bold == 1 ? FW_BOLD : FW_DONTCARE;
  const bool horizontal = s.strDir == STR_DIR_LEFT_TO_RIGHT || s.strDir == STR_DIR_RIGHT_TO_LEFT;
  const auto page_w = static_cast<std::int64_t>(image->dwWidth);
  const auto page_h = static_cast<std::int64_t>(image->dwHeight);
  // A character taller than the page's longer side cannot be put on it: such
  // a font (a size and resolution far beyond any page) is refused before a
  // font or a glyph of that size is made.
  if (font_height > std::max(page_w, page_h)) return IMG_FLT_RC_NO_MEMORY;

  Context context;
  if (!context.dc) return IMG_FLT_RC_NO_MEMORY;
  for (const std::string& text : characters) {
    const int e = ImgFltImprintEscapement(text, s.strAngle, s.strDir);
    // Declared inside the loop, so font and bitmap are released after every character and on each
    // early return, while the context is still alive.
    Character ch(context.dc);
    ch.font = CreateFontA(font_height, 0, e, e, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, s.fontName);
    if (!ch.font) return IMG_FLT_RC_NO_MEMORY;
    ch.old_font = SelectObject(context.dc, ch.font);
    if (!ch.old_font || ch.old_font == HGDI_ERROR) return IMG_FLT_RC_NO_MEMORY;
    SIZE extent{};
    if (!GetTextExtentPoint32A(context.dc, text.data(), static_cast<int>(text.size()), &extent)) {
      return IMG_FLT_RC_NO_MEMORY;
    }
    // A font size of zero lets GDI choose; the first character's height is then kept for the font
    // and the spacing of the rest.
    if (font_height == 0) font_height = extent.cy;
    const bool upright = e == 0 || e == 1800;
    // The margin across the character is half of what its width lacks to the font height, but at
    // least 1 to leave room for the white rim. For a height of 50 and a width of 24 it is 13.
    int l = std::max(1, (font_height - static_cast<int>(extent.cx)) / 2);
    int m = 1;
    int w = extent.cx, h = extent.cy;
    // The measured extent ignores the rotation, so for a quarter turn width and height change
    // places, and the margins with them.
    if (!upright) {
      std::swap(w, h);
      std::swap(l, m);
    }
    // A character entirely off the page is not drawn, but x and y still advance, so later
    // characters keep their places. The 64-bit sums cannot overflow.
    const bool meets = x < page_w && y < page_h && std::int64_t{x} + w > 0 && std::int64_t{y} + h > 0 && w > 0 &&
                       h > 0;
    if (meets) {
      const int gw = w + 2 * l;
      const int gh = h + 2 * m;
      struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[2];
      } info{};
      info.header.biSize = sizeof(BITMAPINFOHEADER);
      info.header.biWidth = gw;
      info.header.biHeight = -gh;  // top-down: row 0 is the glyph's top
      info.header.biPlanes = 1;
      info.header.biBitCount = 1;
      info.header.biClrUsed = 2;
      // Colour 0 is white and colour 1 black, so the set bits are the glyph's pixels, as
      // paint_glyph expects.
      info.colors[0] = {255, 255, 255, 0};
      info.colors[1] = {0, 0, 0, 0};
      void* bits = nullptr;
      ch.bitmap = CreateDIBSection(context.dc, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
      if (!ch.bitmap || !bits) return IMG_FLT_RC_NO_MEMORY;
      ch.old_bitmap = SelectObject(context.dc, ch.bitmap);
      if (!ch.old_bitmap || ch.old_bitmap == HGDI_ERROR) return IMG_FLT_RC_NO_MEMORY;
      // GDI rotates the text about its reference point, so the point moves to the corner from
      // which the turned text fills the box: bottom left for 900, bottom right for 1800, top right
      // for 2700.
      int tx = l, ty = m;
      if (e == 900) {
        ty = h + m;
      } else if (e == 1800) {
        tx = w + l;
        ty = h + m;
      } else if (e == 2700) {
        tx = w + l;
      }
      if (!TextOutA(context.dc, tx, ty, text.data(), static_cast<int>(text.size()))) return IMG_FLT_RC_NO_MEMORY;
      // Centres the character across the line of text: an upright one 24 wide and 50 high in a
      // vertical line moves right by 13.
      int gx = 0, gy = 0;
      if (horizontal) {
        if (!upright) gy = (w - h) >> 1;
      } else {
        gx = upright ? (h - w) >> 1 : (font_height - w) / 2;
      }
      // DIB rows are padded to 32 bits: a width of 50 takes two words, or 8 bytes.
      const std::size_t glyph_stride = ((static_cast<std::size_t>(gw) + 31) / 32) * 4;
      if (!ImgFltMergeGlyph(image, static_cast<const std::uint8_t*>(bits), glyph_stride, gw, gh, x + gx - l,
                            y + gy - m, s.drawMode, s.fontColor)) {
        return IMG_FLT_RC_NO_MEMORY;
      }
    }
    // The step along the line is the character's measured width when it lies along the line, and
    // the font height when it stands across it.
    if (horizontal) {
      x += upright ? w : font_height;
    } else {
      y += upright ? font_height : h;
    }
  }
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
