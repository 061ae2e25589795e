// Generated pages for the tests and benchmarks of the segmentation runtime:
// packed DIBs (bottom-up, grey palettes for 1, 4 and 8 bits) painted in
// top-down coordinates with text lines, noisy photographs and flat panels.
#pragma once

#include <cstdint>
#include <vector>

#include "ocr/segmentation/fvmrxvarne.h"

namespace varne_test {

struct Colour {
  std::uint8_t b, g, r;
};

inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kBlack{0, 0, 0};

class Page {
 public:
  // A page filled with a colour; 1, 4 and 8 bits get a grey palette of 2,
  // 16 or 256 entries (entry 0 black) and store the nearest grey.
  Page(int width, int height, int bits, Colour fill = kWhite, int dpi = 300);

  BITMAPINFOHEADER* dib() { return reinterpret_cast<BITMAPINFOHEADER*>(block_.data()); }
  int width() const { return width_; }
  int height() const { return height_; }
  int bits() const { return bits_; }
  unsigned char* row(int y);  // counted from the top
  std::size_t stride() const { return stride_; }

  void set(int x, int y, Colour c);
  Colour get(int x, int y);
  void fill_rect(int x0, int y0, int x1, int y1, Colour c);  // inclusive

  // Lines of glyph-like strokes in the rectangle: glyphs of the given height
  // on lines pitch pixels apart.
  void text_lines(int x0, int y0, int x1, int y1, int glyph_height, int pitch, Colour ink, std::uint32_t seed);
  // A photograph: smooth blobs of colour with pixel noise.
  void noisy_photo(int x0, int y0, int x1, int y1, std::uint32_t seed);
  // A tinted panel with a faint screen of square dots pitch pixels apart.
  void flat_panel(int x0, int y0, int x1, int y1, Colour tint, Colour dot, int dot_size, int pitch);

 private:
  std::vector<unsigned char> block_;
  int width_, height_, bits_;
  std::size_t stride_;
  std::size_t offset_;
  int palette_size_;
};

// A small random generator (the same sequence on every machine).
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed ? seed : 1) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint32_t state_;
};

// A one-bit image of the given size whose bits come from a predicate.
struct BitImage {
  std::vector<unsigned char> bytes;
  MRX_IMAGE image{};
  BitImage(int width, int height, int bytes_per_line);
  bool get(int x, int y) const;
  void set(int x, int y, bool v);
};

}  // namespace varne_test
