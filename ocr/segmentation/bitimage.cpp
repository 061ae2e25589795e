// One-bit recognition images: made from 1-bit DIBs, cut out, inverted and
// turned by right angles. Every image made here has 0 in the bits beyond its
// width and in its padding bytes.
#include <algorithm>

#include "ocr/segmentation/internal.h"

namespace {

using varne::kBitReverse;

// The mask of the bits of a row's last byte that hold pixels.
unsigned char last_byte_mask(int width) {
  const int used = (width - 1) % 8 + 1;
  return static_cast<unsigned char>(0xFF00u >> used);
}

// An image whose rows can be read: sizes not negative, data for a non-empty
// image, rows long enough for the width.
bool readable(const MRX_IMAGE* image) {
  if (!image || image->width < 0 || image->height < 0 || image->bytes_per_line < 0) return false;
  if (image->width == 0 || image->height == 0) return true;
  return image->data && image->bytes_per_line * 8 >= image->width;
}

inline bool pixel(const MRX_IMAGE& image, int x, int y) {
  return (image.data[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] >> (7 - (x & 7))) & 1;
}

int two_byte_row(int width) { return (width + 15) / 16 * 2; }

}  // namespace

FV_VARNE_API unsigned char* FindDIBBits(BITMAPINFOHEADER* dib) {
  if (!dib) return nullptr;
  return reinterpret_cast<unsigned char*>(dib) + dib->biSize + 4u * varne::palette_entries(dib);
}

FV_VARNE_API void* MrxReverseBit(MRX_IMAGE* image) {
  if (!image || !image->data) return image;
  const int width = std::min<int>(image->width, image->bytes_per_line * 8);
  if (image->bytes_per_line <= 0 || image->height <= 0 || width <= 0) return image;
  // Only the pixels change: the bits beyond the width and the padding bytes
  // stay 0.
  const int full = width / 8;
  const unsigned char tail = (width % 8) ? last_byte_mask(width) : 0;
  for (int y = 0; y < image->height; ++y) {
    unsigned char* row = image->data + static_cast<std::size_t>(y) * image->bytes_per_line;
    for (int i = 0; i < full; ++i) row[i] = static_cast<unsigned char>(~row[i]);
    if (tail) row[full] = static_cast<unsigned char>((row[full] ^ tail) & tail);
  }
  return image;
}

FV_VARNE_API int MrxGetImageFromDIB(BITMAPINFOHEADER* dib, MRX_IMAGE* image) {
  // A bottom-up 1-bit DIB whose sizes fit the record's 16-bit fields.
  if (!dib || !image || dib->biBitCount != 1 || dib->biWidth <= 0 || dib->biHeight <= 0 || dib->biWidth > 32767 ||
      dib->biHeight > 32767) {
    return 0;
  }
  const int width = dib->biWidth;
  const int height = dib->biHeight;
  const int bpl = two_byte_row(width);
  if (bpl > 32767) return 0;
  if (image->data) {
    MRX2MemFree(image->data);
    image->data = nullptr;
  }
  image->width = static_cast<short>(width);
  image->height = static_cast<short>(height);
  image->bytes_per_line = static_cast<short>(bpl);
  const std::size_t rows = static_cast<std::size_t>((height + 15) / 16 * 16);
  auto* data = static_cast<unsigned char*>(varne::heap_alloc(rows * bpl));
  if (!data) return 0;
  const unsigned char* bits = FindDIBBits(dib);
  const std::size_t dib_stride = varne::dib_stride(width, 1);
  const int used = (width + 7) / 8;
  const unsigned char tail = last_byte_mask(width);
  for (int i = 0; i < height; ++i) {
    const unsigned char* src = bits + static_cast<std::size_t>(height - 1 - i) * dib_stride;
    unsigned char* dst = data + static_cast<std::size_t>(i) * bpl;
    std::memcpy(dst, src, used);
    dst[used - 1] &= tail;
  }
  image->data = data;
  const unsigned char* palette = reinterpret_cast<const unsigned char*>(dib) + dib->biSize;
  if (varne::palette_entries(dib) == 2 && palette[0] == 0 && palette[1] == 0 && palette[2] == 0) {
    MrxReverseBit(image);
  }
  return 1;
}

FV_VARNE_API int MRXGetPartImage(MRX_IMAGE* dst, const MRX_IMAGE* src, MRX_RECT* rect, int align, MRX_RECT* out_rect) {
  if (!dst || !readable(src) || !rect) return 1;
  // A rectangle must start inside the source (an empty one may start on its
  // far edge) and have no negative size; its far edges are clipped to the
  // source, and the caller sees the clipped size.
  if (rect->x < 0 || rect->y < 0 || rect->width < 0 || rect->height < 0) return 1;
  if (rect->x > src->width || rect->y > src->height) return 1;
  if ((rect->x == src->width && rect->width > 0) || (rect->y == src->height && rect->height > 0)) return 1;
  if (rect->x + rect->width > src->width) rect->width = static_cast<short>(src->width - rect->x);
  if (rect->y + rect->height > src->height) rect->height = static_cast<short>(src->height - rect->y);
  if (align < 1) align = 1;
  const int width = rect->width;
  const int height = rect->height;
  const int bpl = align * ((width + 8 * align - 1) / (8 * align));
  if (bpl > 32767) return 1;
  auto* data = static_cast<unsigned char*>(varne::heap_alloc(static_cast<std::size_t>(bpl) * height));
  if (!data) return 1;
  dst->width = static_cast<short>(width);
  dst->height = static_cast<short>(height);
  dst->bytes_per_line = static_cast<short>(bpl);
  dst->data = data;
  if (out_rect) *out_rect = MRX_RECT{0, 0, static_cast<short>(width), static_cast<short>(height)};
  if (width == 0 || height == 0) return 0;
  const int shift = rect->x % 8;
  const int first = rect->x / 8;
  const int bytes = (width + 7) / 8;
  const int src_last = (src->width + 7) / 8 - 1;  // last source byte holding pixels
  const unsigned char tail = last_byte_mask(width);
  for (int y = 0; y < height; ++y) {
    const unsigned char* s = src->data + static_cast<std::size_t>(rect->y + y) * src->bytes_per_line + first;
    unsigned char* d = data + static_cast<std::size_t>(y) * bpl;
    for (int i = 0; i < bytes; ++i) {
      unsigned v = static_cast<unsigned>(s[i]) << shift;
      if (shift && first + i + 1 <= src_last) v |= s[i + 1] >> (8 - shift);
      d[i] = static_cast<unsigned char>(v);
    }
    d[bytes - 1] &= tail;
  }
  return 0;
}

FV_VARNE_API int MRXGetPartImageC(MRX_IMAGE* dst, const MRX_IMAGE* src, MRX_RECT* rect) {
  return MRXGetPartImage(dst, src, rect, 1, nullptr);
}

namespace {

// A quarter turn: counter-clockwise when ccw, else clockwise.
int quarter_turn(MRX_IMAGE* image, bool ccw) {
  if (!readable(image)) return 1;
  const int w = image->width;
  const int h = image->height;
  const int nbpl = two_byte_row(h);
  if (nbpl > 32767) return 1;
  auto* data = static_cast<unsigned char*>(varne::heap_alloc(static_cast<std::size_t>(nbpl) * w));
  if (!data) return 1;
  // Walk the source by bytes and spread each set bit into its new place.
  // Counter-clockwise: source (x, y) lands at column y of row w - 1 - x;
  // clockwise: at column h - 1 - y of row x.
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = image->data + static_cast<std::size_t>(y) * image->bytes_per_line;
    const int column = ccw ? y : h - 1 - y;
    const unsigned char bit = static_cast<unsigned char>(0x80u >> (column & 7));
    const std::size_t byte = static_cast<std::size_t>(column >> 3);
    for (int xb = 0; xb * 8 < w; ++xb) {
      unsigned v = row[xb];
      if (!v) continue;
      const int end = std::min(8, w - xb * 8);
      for (int k = 0; k < end; ++k) {
        if (v & (0x80u >> k)) {
          const int x = xb * 8 + k;
          const int new_row = ccw ? w - 1 - x : x;
          data[static_cast<std::size_t>(new_row) * nbpl + byte] |= bit;
        }
      }
    }
  }
  MRX2MemFree(image->data);
  image->data = data;
  image->width = static_cast<short>(h);
  image->height = static_cast<short>(w);
  image->bytes_per_line = static_cast<short>(nbpl);
  return 0;
}

}  // namespace

FV_VARNE_API int MRXRot90(MRX_IMAGE* image) { return quarter_turn(image, true); }

FV_VARNE_API int MRXRot270(MRX_IMAGE* image) { return quarter_turn(image, false); }

FV_VARNE_API int MRXRot180(MRX_IMAGE* image) {
  if (!readable(image)) return 1;
  const int w = image->width;
  const int h = image->height;
  const int bpl = image->bytes_per_line;
  auto* data = static_cast<unsigned char*>(varne::heap_alloc(static_cast<std::size_t>(bpl) * h));
  if (!data) return 1;
  const int bytes = (w + 7) / 8;
  const int r = w % 8;
  for (int y = 0; y < h && bytes > 0; ++y) {
    const unsigned char* s = image->data + static_cast<std::size_t>(h - 1 - y) * bpl;
    unsigned char* d = data + static_cast<std::size_t>(y) * bpl;
    const int last = bytes - 1;
    if (r == 0) {
      for (int j = 0; j < bytes; ++j) d[j] = kBitReverse[s[last - j]];
    } else {
      // The source row's pixels end r bits into its last byte: destination
      // byte j gathers the 8 pixels that end there, reversed.
      for (int j = 0; j < bytes; ++j) {
        unsigned v = static_cast<unsigned>(s[last - j]) >> (8 - r);
        if (last - j - 1 >= 0) v |= (static_cast<unsigned>(s[last - j - 1]) << r) & 0xFF;
        d[j] = kBitReverse[v & 0xFF];
      }
      d[last] &= last_byte_mask(w);
    }
  }
  MRX2MemFree(image->data);
  image->data = data;
  return 0;
}
