// Helpers of the pixel-filter tests: pages filled by a rule or at random, the
// pixels of a page read back, and the bits of a 1-bit page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "imaging/filters/dib.h"
#include "test_support.h"

namespace fvtest_px {

using Rgb = std::array<std::uint8_t, 3>;

inline std::uint8_t* pixels(fvtest_img::TestPage& page) { return reinterpret_cast<std::uint8_t*>(page.pixels()); }

// Sets the value of every pixel of an 8-bit page (or the nibble of a 4-bit
// page) from value(x, y).
inline void fill_grey(fvtest_img::TestPage& page, const std::function<int(std::uint32_t, std::uint32_t)>& value) {
  const unsigned depth = page.info.bitsPixel;
  for (std::uint32_t y = 0; y < page.info.dwHeight; ++y) {
    std::uint8_t* line = pixels(page) + y * page.stride();
    for (std::uint32_t x = 0; x < page.info.dwWidth; ++x) {
      const int v = value(x, y);
      if (depth == 8) {
        line[x] = static_cast<std::uint8_t>(v);
      } else {
        std::uint8_t& b = line[x / 2];
        b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (v & 15)) : static_cast<std::uint8_t>((b & 0x0F) | (v << 4));
      }
    }
  }
}

// Sets every pixel of a 24-bit page from colour(x, y) as stored bytes.
inline void fill_colour(fvtest_img::TestPage& page, const std::function<Rgb(std::uint32_t, std::uint32_t)>& colour) {
  for (std::uint32_t y = 0; y < page.info.dwHeight; ++y) {
    std::uint8_t* line = pixels(page) + y * page.stride();
    for (std::uint32_t x = 0; x < page.info.dwWidth; ++x) {
      const Rgb c = colour(x, y);
      line[3 * x] = c[0];
      line[3 * x + 1] = c[1];
      line[3 * x + 2] = c[2];
    }
  }
}

inline void fill_random(fvtest_img::TestPage& page, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  const std::uint64_t used = (std::uint64_t{page.info.dwWidth} * page.info.bitsPixel + 7) / 8;
  for (std::uint32_t y = 0; y < page.info.dwHeight; ++y) {
    std::uint8_t* line = pixels(page) + y * page.stride();
    for (std::uint64_t i = 0; i < used; ++i) line[i] = static_cast<std::uint8_t>(byte(rng));
    const unsigned tail = static_cast<unsigned>((std::uint64_t{page.info.dwWidth} * page.info.bitsPixel) & 7);
    if (tail) line[used - 1] = static_cast<std::uint8_t>(line[used - 1] & (0xFF << (8 - tail)));
  }
}

// The page of a record as its lines (after header and palette).
inline const std::uint8_t* lines(const QDL_IMG_INF& image) {
  return static_cast<const std::uint8_t*>(image.pOrgImg) + fvimg::pixel_offset(image.bitsPixel);
}

inline bool bit(const std::uint8_t* line, std::uint64_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }

// The bits of a 1-bit page at pOrgImg, line by line.
inline std::vector<std::vector<bool>> bits_of(const QDL_IMG_INF& image) {
  std::vector<std::vector<bool>> out(image.dwHeight, std::vector<bool>(image.dwWidth));
  const std::uint64_t stride = fvimg::dib_stride(image.dwWidth, 1);
  for (std::uint32_t y = 0; y < image.dwHeight; ++y) {
    for (std::uint32_t x = 0; x < image.dwWidth; ++x) out[y][x] = bit(lines(image) + y * stride, x);
  }
  return out;
}

}  // namespace fvtest_px
