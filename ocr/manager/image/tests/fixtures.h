// Small DIBs and BMP files for the image tests: pixels addressed as the
// picture is displayed (row 0 at the top), a byte-wise BMP file builder and
// an owner for shared-heap blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ocr/manager/image/image.h"
#include "ocr/segmentation/fvmrxvarne.h"

namespace mrximage::testing {

struct HeapFree {
  void operator()(void* p) const { MRX2MemFree(p); }
};
using DibPtr = std::unique_ptr<BITMAPINFOHEADER, HeapFree>;

inline unsigned char* RowAt(BITMAPINFOHEADER* dib, int y) {
  return DibPixels(dib) + RowBytes(dib->biWidth, dib->biBitCount) * static_cast<std::size_t>(dib->biHeight - 1 - y);
}
inline const unsigned char* RowAt(const BITMAPINFOHEADER* dib, int y) {
  return RowAt(const_cast<BITMAPINFOHEADER*>(dib), y);
}

// A pixel value: the index for up to 8 bits, the little-endian bytes for 16
// and 24 bits.
inline std::uint32_t Get(const BITMAPINFOHEADER* dib, int x, int y) {
  const unsigned char* row = RowAt(dib, y);
  switch (dib->biBitCount) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    case 8: return row[x];
    case 16: return row[2 * x] | row[2 * x + 1] << 8;
    default: return row[3 * x] | row[3 * x + 1] << 8 | static_cast<std::uint32_t>(row[3 * x + 2]) << 16;
  }
}

inline void Set(BITMAPINFOHEADER* dib, int x, int y, std::uint32_t v) {
  unsigned char* row = RowAt(dib, y);
  switch (dib->biBitCount) {
    case 1: {
      const unsigned char bit = static_cast<unsigned char>(0x80u >> (x & 7));
      row[x >> 3] = static_cast<unsigned char>(v & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      return;
    }
    case 4:
      row[x >> 1] = static_cast<unsigned char>((x & 1) ? (row[x >> 1] & 0xF0u) | (v & 15u)
                                                        : (row[x >> 1] & 0x0Fu) | (v & 15u) << 4);
      return;
    case 8: row[x] = static_cast<unsigned char>(v); return;
    case 16:
      row[2 * x] = static_cast<unsigned char>(v);
      row[2 * x + 1] = static_cast<unsigned char>(v >> 8);
      return;
    default:
      row[3 * x] = static_cast<unsigned char>(v);
      row[3 * x + 1] = static_cast<unsigned char>(v >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(v >> 16);
  }
}

// A DIB whose every pixel has a value of its own (as far as the depth
// allows), with a grey colour table, so that any misplaced pixel shows.
inline DibPtr Patterned(int w, int h, unsigned bits, std::uint32_t seed = 1) {
  DibPtr dib(NewDib(w, h, bits));
  if (!dib) return dib;
  const unsigned entries = PaletteEntries(dib.get());
  RGBQUAD* table = entries ? DibColours(dib.get()) : nullptr;
  for (unsigned i = 0; i < entries; ++i) {
    const auto g = static_cast<BYTE>(i * 255 / (entries - 1));
    table[i] = RGBQUAD{g, g, static_cast<BYTE>(255 - g), 0};
  }
  const std::uint32_t mask = bits >= 24 ? 0xFFFFFFu : (1u << bits) - 1;
  std::uint32_t s = seed * 2654435761u + 12345u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      Set(dib.get(), x, y, (s >> 8) & mask);
    }
  }
  return dib;
}

// Pixels and colour table equal (rows compared over their whole stride, so
// padding counts too).
inline bool SamePicture(const BITMAPINFOHEADER* a, const BITMAPINFOHEADER* b) {
  if (!a || !b || a->biWidth != b->biWidth || a->biHeight != b->biHeight || a->biBitCount != b->biBitCount) {
    return false;
  }
  const std::size_t stride = RowBytes(a->biWidth, a->biBitCount);
  if (std::memcmp(DibPixels(a), DibPixels(b), stride * static_cast<std::size_t>(a->biHeight)) != 0) return false;
  const unsigned n = std::min(PaletteEntries(a), PaletteEntries(b));
  return std::memcmp(DibColours(a), DibColours(b), 4u * n) == 0;
}

// The DIBs of turns and rotations from the shared heap, as an engine would
// make them, for tests that run without an engine.
inline BITMAPINFOHEADER* HeapDibArea(int w, int h, int bits) { return NewDib(w, h, static_cast<unsigned>(bits)); }

// ---- BMP files --------------------------------------------------------------------

inline void Put16(std::vector<unsigned char>& v, std::size_t at, unsigned x) {
  v[at] = static_cast<unsigned char>(x);
  v[at + 1] = static_cast<unsigned char>(x >> 8);
}
inline void Put32(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
}

struct BmpSpec {
  int width = 4;
  int height = 3;
  unsigned bits = 8;
  unsigned compression = 0;
  unsigned header = 40;          // info header size
  unsigned colours = 0;          // biClrUsed
  unsigned table_entries = 256;  // entries written into the file
  std::vector<std::uint32_t> masks;  // written after a 40-byte header, or inside a longer one
  std::size_t gap = 0;           // bytes between the table and the pixels
  std::vector<unsigned char> pixels;
  std::int64_t off_bits = -1;    // -1: where the pixels start
  const char* magic = "BM";
  unsigned char first_colour_byte = 0x10;
};

inline std::vector<unsigned char> BuildBmp(const BmpSpec& s) {
  std::vector<unsigned char> f(14 + s.header, 0);
  f[0] = static_cast<unsigned char>(s.magic[0]);
  f[1] = static_cast<unsigned char>(s.magic[1]);
  Put32(f, 14, s.header);
  Put32(f, 18, static_cast<std::uint32_t>(s.width));
  Put32(f, 22, static_cast<std::uint32_t>(s.height));
  Put16(f, 26, 1);
  Put16(f, 28, s.bits);
  Put32(f, 30, s.compression);
  Put32(f, 38, 3937);
  Put32(f, 42, 3937);
  Put32(f, 46, s.colours);
  if (!s.masks.empty()) {
    if (s.header == 40) f.resize(f.size() + 4 * s.masks.size());
    for (std::size_t i = 0; i < s.masks.size(); ++i) Put32(f, 54 + 4 * i, s.masks[i]);
  }
  for (unsigned i = 0; i < s.table_entries; ++i) {
    const auto g = static_cast<unsigned char>(i);
    f.insert(f.end(), {i == 0 ? s.first_colour_byte : g, g, g, 0});
  }
  f.resize(f.size() + s.gap, 0xEE);
  const std::size_t start = f.size();
  f.insert(f.end(), s.pixels.begin(), s.pixels.end());
  Put32(f, 2, static_cast<std::uint32_t>(f.size()));
  Put32(f, 10, static_cast<std::uint32_t>(s.off_bits < 0 ? start : static_cast<std::size_t>(s.off_bits)));
  return f;
}

inline DibPtr ReadBmp(const std::vector<unsigned char>& f) { return DibPtr(ReadBmpBytes(f.data(), f.size())); }

}  // namespace mrximage::testing
