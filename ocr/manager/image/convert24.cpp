// Conversion of DIB rows of every depth to 24 bits: colour-table lookup for
// 1, 4 and 8 bits, bit-field masks for 16 and 32 bits.
#include <algorithm>
#include <bit>
#include <cstring>

#include "ocr/manager/image/image.h"

namespace mrximage {

// The view owns nothing: its pointers lead into the DIB, which must outlive it.
DibView ViewOf(const BITMAPINFOHEADER* dib) {
  DibView v;
  v.width = dib->biWidth;
  v.height = dib->biHeight;
  v.bits = dib->biBitCount;
  v.compression = dib->biCompression;
  const auto* base = reinterpret_cast<const unsigned char*>(dib);
  if (dib->biCompression == 3) v.masks = reinterpret_cast<const std::uint32_t*>(base + 40);
  v.entries = PaletteEntries(dib);
  v.pixels = DibPixels(dib);
  // Found by stepping back from the pixels, so the table must end exactly where they begin: 256
  // entries start 1024 bytes before the first pixel.
  v.palette = reinterpret_cast<const RGBQUAD*>(v.pixels) - v.entries;
  return v;
}

// Checks the format once, so that convert() can run without tests. Each early return without
// setting valid_ marks the view as unusable, and NewDib24From then gives null.
RowTo24::RowTo24(const DibView& view) : view_(view) {
  const unsigned bits = view.bits;
  if (view.width <= 0 || view.height <= 0 || !view.pixels) return;
  stride_ = RowBytes(view.width, bits);
  if (bits == 24) {
    valid_ = view.compression == 0;
    return;
  }
  if (bits == 1 || bits == 4 || bits == 8) {
    if (view.compression != 0) return;
    // Entries beyond the table (or beyond 2^bits) stay black.
    const unsigned n = std::min(view.entries, 1u << bits);
    if (n && !view.palette) return;
    // A 4-bit view with 300 entries copies 16, as many as a nibble can index.
    std::memcpy(palette_, view.palette, 4u * n);
    valid_ = true;
    return;
  }
  if (bits != 16 && bits != 32) return;
  std::uint32_t rgb[3];
  if (view.compression == 3) {
    if (!view.masks) return;
    std::memcpy(rgb, view.masks, sizeof rgb);
  } else if (view.compression == 0) {
    // The uncompressed defaults: five bits per channel for 16-bit pixels, eight for 32-bit ones,
    // red highest.
    rgb[0] = bits == 16 ? 0x7C00u : 0xFF0000u;
    rgb[1] = bits == 16 ? 0x03E0u : 0x00FF00u;
    rgb[2] = bits == 16 ? 0x001Fu : 0x0000FFu;
  } else {
    return;
  }
  std::uint32_t seen = 0;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t m = rgb[c];
    // Empty or overlapping masks are refused, as are masks reaching past the two bytes of a 16-bit
    // pixel.
    if (m == 0 || (m & seen) || (bits == 16 && m > 0xFFFFu)) return;
    seen |= m;
    const int low = std::countr_zero(m);
    const int width = std::popcount(m);
    // One run of at most 8 bits: wider channels cannot be narrowed by the
    // shift alone, and gaps in a mask have no channel meaning.
    if (width > 8 || (m >> low) != (1u << width) - 1u) return;
    // Masks come red first but output bytes go blue first; 2 - c reverses them, so convert() can
    // index by output byte.
    mask_[2 - c] = m;
    shift_[2 - c] = low;
    widen_[2 - c] = bits == 16 ? 8 - width : 0;
  }
  valid_ = true;
}

namespace {
// The index is not checked here; the callers' shifts and masks keep it below 2^bits.
inline void Lookup(const RGBQUAD* palette, unsigned index, unsigned char* out) {
  const RGBQUAD& q = palette[index];
  out[0] = q.rgbBlue;
  out[1] = q.rgbGreen;
  out[2] = q.rgbRed;
}
}  // namespace

// Needs a valid() converter and room for three bytes per pixel; row padding in out is not written.
void RowTo24::convert(int r, unsigned char* out) const {
  const unsigned char* src = row(r);
  const LONG w = view_.width;
  switch (view_.bits) {
    case 24:
      std::memcpy(out, src, static_cast<std::size_t>(w) * 3);
      return;
    case 8:
      for (LONG x = 0; x < w; ++x) Lookup(palette_, src[x], out + 3 * x);
      return;
    case 4:
      // Even pixels sit in the high nibble, odd ones in the low.
      for (LONG x = 0; x < w; ++x) Lookup(palette_, (x & 1) ? src[x >> 1] & 0x0Fu : src[x >> 1] >> 4u, out + 3 * x);
      return;
    case 1:
      // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
      for (LONG x = 0; x < w; ++x) Lookup(palette_, (src[x >> 3] >> (7 - (x & 7))) & 1u, out + 3 * x);
      return;
    default:
      break;
  }
  const std::size_t bytes = view_.bits / 8;
  for (LONG x = 0; x < w; ++x) {
    const unsigned char* p = src + bytes * static_cast<std::size_t>(x);
    std::uint32_t px = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
    if (bytes == 4) px |= static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    for (int c = 0; c < 3; ++c) {
      // With the 16-bit defaults, 0x4210 holds 16 in each channel, and 16 << 3 gives 128 for all
      // three bytes.
      out[3 * x + c] = static_cast<unsigned char>(((px & mask_[c]) >> shift_[c]) << widen_[c]);
    }
  }
}

BITMAPINFOHEADER* NewDib24From(const DibView& view, LONG ppm_x, LONG ppm_y) {
  RowTo24 conv(view);
  if (!conv.valid()) return nullptr;
  BITMAPINFOHEADER* out = NewDib(view.width, view.height, 24);
  if (!out) return nullptr;
  out->biXPelsPerMeter = ppm_x;
  out->biYPelsPerMeter = ppm_y;
  unsigned char* dst = DibPixels(out);
  const std::size_t stride = RowBytes(view.width, 24);
  for (LONG r = 0; r < view.height; ++r) conv.convert(r, dst + stride * static_cast<std::size_t>(r));
  return out;
}

// A 24-bit DIB comes back as the same pointer, any other as a new one, so compare the two before
// freeing.
BITMAPINFOHEADER* ConvertDibTo24(BITMAPINFOHEADER* dib) {
  if (!dib) return nullptr;
  if (dib->biBitCount == 24) return dib;
  return NewDib24From(ViewOf(dib), dib->biXPelsPerMeter, dib->biYPelsPerMeter);
}

}  // namespace mrximage
