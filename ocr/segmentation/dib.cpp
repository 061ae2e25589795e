// The runtime's rules for packed DIBs: palette entry count, geometry and the
// pixel rule every procedure uses to read colours.
#include <cmath>

#include "ocr/segmentation/internal.h"

namespace varne {

// Turns a packed DIB header into a page description and reads single pixels from it as blue,
// green, red. A header is first vetted, then geometry_of locates the colour table and pixels
// behind it, and a PixelReader built from that geometry prepares its palette or channel masks
// once, so each later pixel read is only a lookup or some shifts. The palette entry count ties
// these together, since it fixes where the pixels start.
unsigned palette_entries(const BITMAPINFOHEADER* dib) {
  const unsigned used = dib->biClrUsed & 0xFFFFu;
  if (used) return used;
  switch (dib->biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

namespace {
bool depth_supported(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}
}  // namespace

bool dib_acceptable(const BITMAPINFOHEADER* dib) {
  if (!dib || dib->biSize < 40) return false;
  // A negative height, which marks a top-down DIB, is refused here too.
  if (dib->biWidth <= 0 || dib->biHeight <= 0) return false;
  if (!depth_supported(dib->biBitCount)) return false;
  // Uncompressed rows, or rows with bit masks for 16 and 32 bits.
  if (dib->biCompression != 0 && !(dib->biCompression == 3 && (dib->biBitCount == 16 || dib->biBitCount == 32))) {
    return false;
  }
  // geometry_of narrows the stride to int, so a larger one must be turned away first.
  return dib_stride(dib->biWidth, dib->biBitCount) <= static_cast<std::size_t>(INT32_MAX);
}

PageGeometry geometry_of(const BITMAPINFOHEADER* dib, int xres, int yres) {
  PageGeometry g;
  g.height = dib->biHeight;
  g.width = dib->biWidth;
  g.xres = xres;
  g.yres = yres;
  g.bits = dib->biBitCount;
  g.stride = static_cast<int>(dib_stride(dib->biWidth, dib->biBitCount));
  g.palette_count = static_cast<int>(palette_entries(dib));
  const auto* base = reinterpret_cast<const unsigned char*>(dib);
  g.colour_table = base + dib->biSize;
  // With a 40-byte header, 8 bits and biClrUsed 0, the pixels start at 40 + 4 x 256 = 1064.
  g.pixels = const_cast<unsigned char*>(base) + dib->biSize + 4u * static_cast<unsigned>(g.palette_count);
  return g;
}

// SetImage stores its arguments unchecked, so TextBinarisation relies on this test before it
// touches a row.
bool PageGeometry::usable() const {
  if (width <= 0 || height <= 0 || !pixels || !depth_supported(bits)) return false;
  if (stride < static_cast<std::int64_t>(dib_stride(width, static_cast<unsigned>(bits)))) return false;
  if (bits <= 8 && (!colour_table || palette_count <= 0)) return false;
  // For these depths a non-empty table holds the channel masks, and three entries are needed.
  if ((bits == 16 || bits == 32) && palette_count != 0 && (!colour_table || palette_count < 3)) return false;
  return true;
}

int resolution_of(LONG pels_per_metre, int fallback) {
  // Rounds to the nearest integer: 3780 gives 96.012, so 96; values from 0 to 19 give 0 and take
  // the fallback.
  const int dpi = static_cast<int>(pels_per_metre * 25.4 / 1000 + 0.5);
  return dpi == 0 ? fallback : dpi;
}

std::uint8_t PixelReader::Mask::take(std::uint32_t value) const {
  if (width == 0) return 0;
  const std::uint32_t bits = (value & mask) >> shift;
  // Masks wider than 8 bits keep their top 8 bits; narrower ones are shifted
  // up, as the 5-5-5 rule multiplies its 5 bits by 8.
  return static_cast<std::uint8_t>(width > 8 ? bits >> (width - 8) : bits << (8 - width));
}

// Expects a page that passes usable(), because the colour table is read without a null check.
PixelReader::PixelReader(const PageGeometry& page) : page_(page) {
  if (page.bits <= 8) {
    const int count = page.palette_count < 256 ? page.palette_count : 256;
    for (int i = 0; i < count; ++i) {
      const unsigned char* e = page.colour_table + 4 * i;
      palette_[i] = Bgr{e[0], e[1], e[2]};
    }
  } else if ((page.bits == 16 || page.bits == 32) && page.palette_count != 0) {
    masked_ = true;
    for (int c = 0; c < 3; ++c) {
      std::uint32_t m;
      std::memcpy(&m, page.colour_table + 4 * c, 4);
      Mask& mask = masks_[c];
      mask.mask = m;
      // The bit-scan builtins are undefined for 0. For 0x7E0 the shift is 5 and the width 32 - 21
      // - 5 = 6.
      if (m) {
        mask.shift = __builtin_ctz(m);
        mask.width = 32 - __builtin_clz(m) - mask.shift;
      }
    }
  }
}

Bgr PixelReader::palette(unsigned index) const { return palette_[index & 0xFF]; }

Bgr PixelReader::at(const unsigned char* row, int x) const {
  switch (page_.bits) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
    case 1: return palette_[(row[x >> 3] >> (7 - (x & 7))) & 1];
    case 4: return palette_[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)];
    case 8: return palette_[row[x]];
    case 16: {
      const std::uint32_t w = row[2 * x] | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8);
      // The masks are stored red, green, blue, hence the reversed indices.
      if (masked_) return Bgr{masks_[2].take(w), masks_[1].take(w), masks_[0].take(w)};
      return Bgr{static_cast<std::uint8_t>((w & 0x1F) * 8), static_cast<std::uint8_t>(((w >> 5) & 0x1F) * 8),
                 static_cast<std::uint8_t>(((w >> 10) & 0x1F) * 8)};
    }
    case 24: return Bgr{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    default: {
      const unsigned char* p = row + 4 * x;
      if (masked_) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return Bgr{masks_[2].take(w), masks_[1].take(w), masks_[0].take(w)};
      }
      return Bgr{p[0], p[1], p[2]};
    }
  }
}

}  // namespace varne
