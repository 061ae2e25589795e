/*
 * Builds packed bitmaps in memory and paints synthetic content into them, so segmentation code can
 * run on pages whose content is known. One block holds the header, the grey palette and the
 * bottom-up rows, and row() maps a top-down y into it. The painters work through fill_rect and
 * set, which clip to the page; set also converts a colour to the page's depth. Random content
 * comes from a seed, so equal arguments repaint an equal page. The separate one-bit image keeps
 * its pixels in a vector that its image header points into.
 */
#include "ocr/segmentation/testing/test_pages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varne_test {

namespace {
// Rows are padded to whole 4-byte units: 10 pixels of 24 bits need 30 bytes and get 32.
std::size_t stride_of(int width, int bits) { return static_cast<std::size_t>((bits * width + 31) / 32 * 4); }
// The weights add up to 1000, so white gives exactly 255.
int grey_of(Colour c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; }
}  // namespace

Page::Page(int width, int height, int bits, Colour fill, int dpi)
    : width_(width), height_(height), bits_(bits), stride_(stride_of(width, bits)) {
  palette_size_ = bits <= 8 ? (1 << bits) : 0;
  offset_ = 40 + 4 * static_cast<std::size_t>(palette_size_);
  // Zero fill also settles the header fields not assigned below, such as the compression field,
  // where 0 means uncompressed.
  block_.assign(offset_ + stride_ * height, 0);
  BITMAPINFOHEADER* h = dib();
  h->biSize = 40;
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<WORD>(bits);
  // Converts dots per inch to pixels per metre with rounding: 300 becomes 11811.
  h->biXPelsPerMeter = h->biYPelsPerMeter = static_cast<LONG>(dpi * 1000 / 25.4 + 0.5);
  for (int i = 0; i < palette_size_; ++i) {
    // Spreads the entries evenly from 0 to 255, in steps of 17 for 16 entries.
    const auto v = static_cast<unsigned char>(i * 255 / (palette_size_ - 1));
    unsigned char* e = block_.data() + 40 + 4 * i;
    e[0] = e[1] = e[2] = v;
  }
  // Painting comes last, because it needs the palette size, offset and stride set above.
  fill_rect(0, 0, width - 1, height - 1, fill);
}

unsigned char* Page::row(int y) { return block_.data() + offset_ + static_cast<std::size_t>(height_ - 1 - y) * stride_; }

void Page::set(int x, int y, Colour c) {
  // Points off the page are ignored here, whereas get() expects coordinates inside it.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  unsigned char* r = row(y);
  switch (bits_) {
    case 1:
    case 4:
    case 8: {
      const int levels = palette_size_ - 1;
      // Adding 127 rounds to the nearest level: on a one-bit page grey 127 gives 0 and 128 gives
      // 1.
      const int index = (grey_of(c) * levels + 127) / 255;
      if (bits_ == 8) {
        r[x] = static_cast<unsigned char>(index);
      } else if (bits_ == 4) {
        unsigned char& t = r[x >> 1];
        // Even x uses the high half of the byte and odd x the low half; the other half is kept.
        t = static_cast<unsigned char>((x & 1) ? ((t & 0xF0) | index) : ((t & 0x0F) | (index << 4)));
      } else {
        const unsigned char m = static_cast<unsigned char>(0x80u >> (x & 7));
        r[x >> 3] = static_cast<unsigned char>(index ? (r[x >> 3] | m) : (r[x >> 3] & ~m));
      }
      break;
    }
    case 16: {
      // Five bits per channel, blue lowest. The low three bits are lost, so 210 reads back from
      // get() as 208.
      const unsigned w = (c.b >> 3) | ((c.g >> 3) << 5) | ((c.r >> 3) << 10);
      r[2 * x] = static_cast<unsigned char>(w);
      r[2 * x + 1] = static_cast<unsigned char>(w >> 8);
      break;
    }
    default: {
      unsigned char* p = r + static_cast<std::size_t>(x) * (bits_ / 8);
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
}

Colour Page::get(int x, int y) {
  const unsigned char* r = row(y);
  auto palette = [&](unsigned i) {
    const unsigned char* e = block_.data() + 40 + 4 * i;
    return Colour{e[0], e[1], e[2]};
  };
  switch (bits_) {
    case 1: return palette((r[x >> 3] >> (7 - (x & 7))) & 1);
    case 4: return palette((x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4));
    case 8: return palette(r[x]);
    case 16: {
      const unsigned w = r[2 * x] | (r[2 * x + 1] << 8);
      return Colour{static_cast<std::uint8_t>((w & 31) * 8), static_cast<std::uint8_t>(((w >> 5) & 31) * 8),
                    static_cast<std::uint8_t>(((w >> 10) & 31) * 8)};
    }
    default: {
      const unsigned char* p = r + static_cast<std::size_t>(x) * (bits_ / 8);
      return Colour{p[0], p[1], p[2]};
    }
  }
}

void Page::fill_rect(int x0, int y0, int x1, int y1, Colour c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width_ - 1);
  y1 = std::min(y1, height_ - 1);
  // Writes 24-bit rows directly instead of going through set() per pixel; the corners are already
  // clipped.
  if (bits_ == 24 && x0 <= x1) {
    for (int y = y0; y <= y1; ++y) {
      unsigned char* p = row(y) + 3 * static_cast<std::size_t>(x0);
      for (int x = x0; x <= x1; ++x, p += 3) {
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      }
    }
    return;
  }
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) set(x, y, c);
  }
}

void Page::text_lines(int x0, int y0, int x1, int y1, int glyph_height, int pitch, Colour ink, std::uint32_t seed) {
  Random random(seed);
  // Height 20 gives glyphs 15 wide with strokes of 2. Heights below 3 leave no range for below(),
  // which would then divide by zero; pitch must be positive for the loop to end.
  const int glyph_width = glyph_height * 3 / 4;
  const int stroke = std::max(1, glyph_height / 8);
  for (int top = y0; top + glyph_height <= y1; top += pitch) {
    int x = x0;
    while (x + glyph_width <= x1) {
      if (random.below(6) == 0) {  // a space between words
        x += glyph_width;
        continue;
      }
      // Two to four strokes per glyph: verticals, horizontals.
      const int strokes = 2 + random.below(3);
      for (int s = 0; s < strokes; ++s) {
        if (random.below(2)) {
          const int sx = x + random.below(glyph_width - stroke);
          fill_rect(sx, top, sx + stroke - 1, top + glyph_height - 1, ink);
        } else {
          const int sy = top + random.below(glyph_height - stroke);
          fill_rect(x, sy, x + glyph_width - 1, sy + stroke - 1, ink);
        }
      }
      x += glyph_width + glyph_width / 4;
    }
  }
}

void Page::noisy_photo(int x0, int y0, int x1, int y1, std::uint32_t seed) {
  Random random(seed);
  struct Blob {
    double x, y, radius;
    Colour c;
  };
  std::vector<Blob> blobs;
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  for (int i = 0; i < 6; ++i) {
    // Braced initialisers are evaluated left to right, so the random draws happen in a fixed
    // order.
    blobs.push_back(Blob{x0 + random.below(w) * 1.0, y0 + random.below(h) * 1.0, std::max(w, h) / 4.0 + random.below(std::max(w, h) / 4 + 1),
                         Colour{static_cast<std::uint8_t>(random.below(200)), static_cast<std::uint8_t>(random.below(200)),
                                static_cast<std::uint8_t>(random.below(200))}});
  }
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // The base colour has weight 1, so the division below stays defined where the blobs fade to
      // nothing.
      double b = 90, g = 110, r = 130, weight = 1;
      for (const Blob& blob : blobs) {
        const double d = std::hypot(x - blob.x, y - blob.y) / blob.radius;
        const double k = std::exp(-d * d) * 3;
        b += k * blob.c.b;
        g += k * blob.c.g;
        r += k * blob.c.r;
        weight += k;
      }
      // Noise in cells of 6 pixels, so that the reduced samples keep it.
      const std::uint32_t cell = static_cast<std::uint32_t>((y / 6) * 7919 + (x / 6)) * 2654435761u ^ seed;
      // Yields noise from -80 to 80; the clamp below keeps the channel within a byte.
      const int noise = static_cast<int>((cell >> 7) % 161) - 80;
      auto channel = [&](double v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v / weight) + noise, 0, 255));
      };
      set(x, y, Colour{channel(b), channel(g), channel(r)});
    }
  }
}

void Page::flat_panel(int x0, int y0, int x1, int y1, Colour tint, Colour dot, int dot_size, int pitch) {
  fill_rect(x0, y0, x1, y1, tint);
  // Draws a dot only where it fits whole inside the panel.
  for (int y = y0; y + dot_size - 1 <= y1; y += pitch) {
    for (int x = x0; x + dot_size - 1 <= x1; x += pitch) fill_rect(x, y, x + dot_size - 1, y + dot_size - 1, dot);
  }
}

BitImage::BitImage(int width, int height, int bytes_per_line) {
  bytes.assign(static_cast<std::size_t>(bytes_per_line) * std::max(height, 1), 0);
  // Points into the vector's buffer. Moving the object keeps that buffer, but a copy would still
  // point at the bytes of its source.
  image.data = bytes.data();
  image.width = static_cast<short>(width);
  image.height = static_cast<short>(height);
  image.bytes_per_line = static_cast<short>(bytes_per_line);
}

bool BitImage::get(int x, int y) const {
  return (bytes[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] >> (7 - (x & 7))) & 1;
}

void BitImage::set(int x, int y, bool v) {
  unsigned char& b = bytes[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)];
  const unsigned char m = static_cast<unsigned char>(0x80u >> (x & 7));
  b = static_cast<unsigned char>(v ? (b | m) : (b & ~m));
}

}  // namespace varne_test
