// GDI: device contexts, drawing objects and device-independent bitmaps, as
// far as the components use them; our Linux implementation.
//
// Fonts and text:
// - CreateFontA finds the face by name through fontconfig (family names
//   compared without regard to case). A face that is not installed is
//   replaced by the fallback face kFallbackFace ("DejaVu Sans Mono", of the
//   Debian package fonts-dejavu-core), of the same weight; without that either,
//   by whatever fontconfig offers for the fallback's name. The pitch is a
//   preference of that choice (FIXED_PITCH asks for a monospaced face).
// - The height is the cell height in pixels (ascent plus descent), as a
//   positive height asks for; a negative height is the character height
//   (the em) and 0 a default cell of 16 pixels. Width must be 0 (the face's
//   own proportions). A height beyond 65535 pixels either way, taller than
//   any page, is refused (ERROR_INVALID_PARAMETER).
// - A weight of 600 or more picks a bold face, or emboldens the regular one
//   when the family has none.
// - Escapement and orientation are tenths of a degree counter-clockwise;
//   text runs in the escapement's direction, which is rounded to the nearest
//   quarter turn (0, 900, 1800, 2700).
// - Glyphs are rendered by FreeType as 1-bit images (no anti-aliasing); the
//   shapes are the font's, not another engine's. GetTextExtentPoint32A
//   gives the unrotated extent: the sum of the advances by the cell height.
// - TextOutA draws the text colour (black) at the reference point, the top
//   left of the unrotated text cell, turned with the escapement around it.
//   The text is in the ANSI code page. The cell background is not painted,
//   and only a 1-bit DIB section can be drawn on; the text colour becomes the
//   palette entry nearest to it.
//
// Bitmaps: CreateDIBSection makes a zero-filled device-independent bitmap
// of 1, 4, 8 or 24 bits a pixel, lines padded to 4 bytes, bottom-up for a
// positive biHeight and top-down for a negative one.
//
// Handles are checked: an object this area did not make, one deleted
// already or one still selected into a device context is refused. A memory
// device context starts with a stock font (the fallback face, default cell)
// and a stock 1 x 1 bitmap selected; stock objects are never deleted.
#pragma once

#include <string>

#include "pal/base/bitmap.h"
#include "pal/base/errors.h"
#include "pal/base/types.h"

using COLORREF = DWORD;
using LPSIZE = SIZE*;

#define RGB(r, g, b) \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))

#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_SEMIBOLD 600
#define FW_BOLD 700

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define NONANTIALIASED_QUALITY 3
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2

#define BI_RGB 0u
#define DIB_RGB_COLORS 0u

#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<LONG_PTR>(-1)))


struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

extern "C" {

// A memory device context; hdc must be null (compatible with the screen).
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

// Selects a font or bitmap into the context and gives back the one it
// replaces; null (ERROR_INVALID_HANDLE) for an unknown context or object.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ ho);

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName);

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl);
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);

// hSection must be null (the bits are the area's own memory) and usage
// DIB_RGB_COLORS; BI_RGB only.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset);

}  // extern "C"

namespace pal::gdi {

inline constexpr const char* kFallbackFace = "DejaVu Sans Mono";

// The family name of the face a font was made with (empty for a handle
// that is not a font).
std::string font_family(HFONT font);

}  // namespace pal::gdi
