// The objects behind GDI handles, shared by the files of this area.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pal/gdi/gdi.h"

namespace pal::gdi {

struct Object {
  virtual ~Object() = default;
  bool stock = false;
  int selections = 0;  // device contexts that hold it selected
};

struct Face;  // a FreeType face at one size (fonts.cpp)

struct Font : Object {
  std::shared_ptr<Face> face;
  std::string family;
  int escapement = 0;  // a multiple of 900, 0 to 2700
};

struct Bitmap : Object {
  LONG width = 0;
  LONG height = 0;  // lines
  bool bottom_up = true;
  WORD depth = 1;
  std::size_t stride = 0;
  std::vector<RGBQUAD> palette;
  std::unique_ptr<std::uint8_t[]> bits;
};

// A region: spans of pixels, sorted by line and then column, no two of a
// line touching (region.cpp).
struct Span {
  std::int64_t y;
  std::int64_t x0;  // inclusive
  std::int64_t x1;  // exclusive
};

struct Region : Object {
  std::vector<Span> spans;
};

struct Dc : Object {
  Font* font = nullptr;
  Bitmap* bitmap = nullptr;
  COLORREF text_color = RGB(0, 0, 0);
};

// The lock over every object of the area.
std::recursive_mutex& objects_mutex();

// The object behind a handle, of that kind; null for an unknown handle.
template <class T>
T* find(const void* handle);

// Keeps an object and gives its handle.
void* keep(std::unique_ptr<Object> object);

// The stock objects every new context starts with.
Font* stock_font();
Bitmap* stock_bitmap();

// The default font (the fallback face at the default cell); null when no
// font at all can be loaded.
// The tallest font CreateFontA makes, in pixels either way.
inline constexpr int kMaxFontHeight = 65535;

std::unique_ptr<Font> make_font(int height, int escapement, int weight, bool fixed_pitch, const char* face);

// Extent and drawing of ANSI text with a font (fonts.cpp).
bool text_extent(const Font& font, const std::wstring& text, SIZE* size);
bool draw_text(const Font& font, Bitmap& bitmap, COLORREF color, int x, int y, const std::wstring& text);

}  // namespace pal::gdi
