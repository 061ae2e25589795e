// Small helpers over packed pixel lines shared by the geometry operations:
// a view of an image's lines (in upright order, whatever the storage order),
// single samples of any depth, and bit-range fills and copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/filters/img_flt_records.h"

namespace fvimg {

struct PixelView {
  std::uint8_t* base = nullptr;
  std::uint64_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned depth = 0;
  bool turnedOver = false;  // line 0 is stored last

  std::uint8_t* line(std::uint32_t y) const {
    return base + stride * (turnedOver ? std::uint64_t{height} - 1 - y : std::uint64_t{y});
  }
};

inline PixelView view_of(const QDL_IMG_INF& image, std::byte* pixels) {
  return PixelView{reinterpret_cast<std::uint8_t*>(pixels), dib_stride(image.dwWidth, image.bitsPixel), image.dwWidth,
                   image.dwHeight, image.bitsPixel, image.dataUpDown == IMG_FLT_UPDOWN_TURNOVER};
}

// Sample x of a line: a bit, a nibble, a byte or three bytes (as b0 | b1 << 8
// | b2 << 16).
inline std::uint32_t get_sample(const std::uint8_t* line, unsigned depth, std::uint64_t x) {
  switch (depth) {
    case 1: return (line[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return x & 1 ? line[x >> 1] & 0x0Fu : line[x >> 1] >> 4;
    case 8: return line[x];
    default: {
      const std::uint8_t* p = line + 3 * x;
      return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    }
  }
}

inline void put_sample(std::uint8_t* line, unsigned depth, std::uint64_t x, std::uint32_t v) {
  switch (depth) {
    case 1: {
      const auto m = static_cast<std::uint8_t>(0x80 >> (x & 7));
      line[x >> 3] = static_cast<std::uint8_t>(v ? line[x >> 3] | m : line[x >> 3] & ~m);
      return;
    }
    case 4: {
      std::uint8_t& b = line[x >> 1];
      b = x & 1 ? static_cast<std::uint8_t>((b & 0xF0) | (v & 15)) : static_cast<std::uint8_t>((b & 0x0F) | (v << 4));
      return;
    }
    case 8: line[x] = static_cast<std::uint8_t>(v); return;
    default: {
      std::uint8_t* p = line + 3 * x;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      return;
    }
  }
}

// Sets (ones) or clears bits from .. to - 1 of a line.
void write_bits(std::uint8_t* line, std::uint64_t from, std::uint64_t to, bool ones);

// Copies count bits from bit `from` of src to bit `to` of dst; the bits of
// dst around them keep their values. Reads no byte of src past the copied
// bits.
void copy_bits(std::uint8_t* dst, std::uint64_t to, const std::uint8_t* src, std::uint64_t from, std::uint64_t count);

}  // namespace fvimg
