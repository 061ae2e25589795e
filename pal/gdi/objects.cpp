/*
 * Handles here are the addresses of heap objects, owned by one table that maps each address to its
 * object. A creating function builds the object, then hands it to the table, and the address goes
 * back to the caller as the handle. Later calls look the address up and check the object's kind
 * before they touch it, so a stale or foreign handle is turned away without being dereferenced.
 * Contexts hold plain pointers to their font and bitmap, and the selection counts stop an object
 * from being freed while a context points at it. Table and objects share one mutex, which a caller
 * must hold from lookup until it has finished with the object.
 */
#include "pal/gdi/objects.h"

#include <cstring>
#include <map>

#include "pal/text/codepage.h"

namespace pal::gdi {

namespace {

// Takes no lock itself, so whoever calls it must already hold objects_mutex().
std::map<const void*, std::unique_ptr<Object>>& table() {
  static std::map<const void*, std::unique_ptr<Object>> objects;
  return objects;
}

// Only compares the pointer with the table's keys, so an arbitrary address is harmless here: it
// just isn't found.
Object* lookup(const void* handle) {
  auto it = table().find(handle);
  return it == table().end() ? nullptr : it->second.get();
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The count rules, not a terminator, so the text need not end in a zero byte. A failed conversion
// becomes an empty text rather than an error.
std::wstring ansi_text(LPCSTR text, int count) {
  if (!text || count <= 0) return {};
  return pal::multibyte_to_wide(CP_ACP, std::string_view(text, static_cast<std::size_t>(count))).value_or(L"");
}

}  // namespace

// Recursive, so a function holding the lock can call another that takes it again on the same
// thread without deadlock.
std::recursive_mutex& objects_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// The dynamic_cast rejects a live handle of the wrong kind, and passes on the null of an unknown
// one. The pointer stays valid only until the object is deleted, so keep the lock while using it.
template <class T>
T* find(const void* handle) {
  return dynamic_cast<T*>(lookup(handle));
}
// The template's body is in this file alone, so other files can link only against the kinds
// instantiated here. A new kind of object needs its own line.
template Font* find<Font>(const void*);
template Bitmap* find<Bitmap>(const void*);
template Dc* find<Dc>(const void*);
template Region* find<Region>(const void*);

// The address is read before the move, which empties the unique_ptr. The caller must hold the
// lock.
void* keep(std::unique_ptr<Object> object) {
  void* handle = object.get();
  table()[handle] = std::move(object);
  return handle;
}

// Made once, at first use. A failure is remembered too: the null stays for the life of the
// process, and text calls on a context with no font are refused.
Font* stock_font() {
  static Font* font = [] {
    std::unique_ptr<Font> made = make_font(0, 0, FW_NORMAL, true, kFallbackFace);
    if (!made) return static_cast<Font*>(nullptr);
    made->stock = true;
    return static_cast<Font*>(keep(std::move(made)));
  }();
  return font;
}

Bitmap* stock_bitmap() {
  static Bitmap* bitmap = [] {
    auto made = std::make_unique<Bitmap>();
    made->width = made->height = 1;
    // One pixel of one bit, padded to a 4-byte line. The depth stays at its default of 1, which
    // lets TextOutA draw on a new context.
    made->stride = 4;
    made->bits.reset(new std::uint8_t[4]());
    made->palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    made->stock = true;
    return static_cast<Bitmap*>(keep(std::move(made)));
  }();
  return bitmap;
}

std::string font_family(HFONT font) {
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  const Font* f = find<Font>(font);
  return f ? f->family : std::string();
}

}  // namespace pal::gdi

using namespace pal::gdi;

extern "C" {

HDC CreateCompatibleDC(HDC hdc) {
  if (hdc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  auto dc = std::make_unique<Dc>();
  dc->font = stock_font();
  dc->bitmap = stock_bitmap();
  return static_cast<HDC>(keep(std::move(dc)));
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  Dc* dc = find<Dc>(hdc);
  if (!dc) return fail(ERROR_INVALID_HANDLE);
  // The counts go down before the erase, because erasing frees the context that holds these
  // pointers. A font left selected can then be deleted.
  if (dc->font) --dc->font->selections;
  if (dc->bitmap) --dc->bitmap->selections;
  table().erase(hdc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  Dc* dc = find<Dc>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Works for both the font and the bitmap slot. Selecting the object already in the slot takes
  // its count down and up again, say 1 to 0 to 1, and returns that same object.
  auto swap = [](auto*& slot, auto* object) -> HGDIOBJ {
    auto* previous = slot;
    if (previous) --previous->selections;
    ++object->selections;
    slot = object;
    return previous;
  };
  if (Font* font = find<Font>(h)) return swap(dc->font, font);
  if (Bitmap* bitmap = find<Bitmap>(h)) {
    // A bitmap is selected into one context at a time.
    if (bitmap->selections > 0 && dc->bitmap != bitmap && !bitmap->stock) return HGDI_ERROR;
    return swap(dc->bitmap, bitmap);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ ho) {
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  Object* object = lookup(ho);
  if (!object || dynamic_cast<Dc*>(object)) return fail(ERROR_INVALID_HANDLE);
  // Checked before the selection count, so deleting a stock object reports success and does
  // nothing, even while it is selected.
  if (object->stock) return TRUE;
  // Still selected: deleting it would leave the context drawing with freed
  // memory.
  if (object->selections > 0) return fail(ERROR_BUSY);
  table().erase(ho);
  return TRUE;
}

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName) {
  if (cWidth != 0 || bItalic || bUnderline || bStrikeOut || cHeight > kMaxFontHeight || cHeight < -kMaxFontHeight) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  std::unique_ptr<Font> font =
      make_font(cHeight, cEscapement, cWeight, (iPitchAndFamily & 3) == FIXED_PITCH, pszFaceName);
  if (!font) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HFONT>(keep(std::move(font)));
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  Dc* dc = find<Dc>(hdc);
  if (!dc || !dc->font) return fail(ERROR_INVALID_HANDLE);
  // A null string is accepted with a count of 0 and measured as empty text.
  if (!psizl || (c > 0 && !lpString) || c < 0) return fail(ERROR_INVALID_PARAMETER);
  return text_extent(*dc->font, ansi_text(lpString, c), psizl) ? TRUE : fail(ERROR_INVALID_PARAMETER);
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  Dc* dc = find<Dc>(hdc);
  if (!dc || !dc->font || !dc->bitmap) return fail(ERROR_INVALID_HANDLE);
  if ((c > 0 && !lpString) || c < 0) return fail(ERROR_INVALID_PARAMETER);
  if (dc->bitmap->depth != 1) return fail(ERROR_NOT_SUPPORTED);
  return draw_text(*dc->font, *dc->bitmap, dc->text_color, x, y, ansi_text(lpString, c))
             ? TRUE
             : fail(ERROR_INVALID_PARAMETER);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset) {
  // Cleared before any check, so a failed call leaves the caller with null rather than an old
  // pointer.
  if (ppvBits) *ppvBits = nullptr;
  const BITMAPINFOHEADER* h = pbmi ? &pbmi->bmiHeader : nullptr;
  const bool depth_ok = h && (h->biBitCount == 1 || h->biBitCount == 4 || h->biBitCount == 8 || h->biBitCount == 24);
  // The height limits also make the negation below well defined, since the most negative LONG has
  // no positive counterpart.
  if (!h || h->biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS || hSection || offset ||
      h->biCompression != BI_RGB || !depth_ok || h->biWidth <= 0 || h->biHeight == 0 || h->biWidth > 65535 ||
      h->biHeight > 65535 || h->biHeight < -65535) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = h->biWidth;
  bitmap->height = h->biHeight > 0 ? h->biHeight : -h->biHeight;
  bitmap->bottom_up = h->biHeight > 0;
  bitmap->depth = h->biBitCount;
  // Rounds the line up to whole 32-bit units: 60 pixels at 1 bit give (60 + 31) / 32 = 2 units, 8
  // bytes; 10 pixels at 24 bits give 271 / 32 = 8 units, 32 bytes.
  bitmap->stride = ((static_cast<std::size_t>(h->biWidth) * h->biBitCount + 31) / 32) * 4;
  if (h->biBitCount <= 8) {
    // A biClrUsed of 0 means the full palette, 2, 16 or 256 entries, and larger values are cut to
    // that. The caller must supply as many colours after the header as are copied here.
    std::size_t entries = h->biClrUsed ? h->biClrUsed : (1u << h->biBitCount);
    entries = std::min<std::size_t>(entries, 1u << h->biBitCount);
    bitmap->palette.assign(pbmi->bmiColors, pbmi->bmiColors + entries);
  }
  const std::size_t bytes = bitmap->stride * static_cast<std::size_t>(bitmap->height);
  bitmap->bits.reset(new (std::nothrow) std::uint8_t[bytes]());
  if (!bitmap->bits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (ppvBits) *ppvBits = bitmap->bits.get();
  // The lock is needed only now, as no other thread can reach the bitmap before it enters the
  // table. The bits belong to the bitmap and go when it is deleted.
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  return static_cast<HBITMAP>(keep(std::move(bitmap)));
}

}  // extern "C"
