// The BMP reader. Every field of the file is checked against the file's own
// size before it is used: the info header, the bit-field masks and the
// colour table must lie inside the file, the pixel offset may leave a gap
// after them but must not point into them or past the end, run-length data
// never writes outside the picture. The result is a packed DIB with a 40-byte
// header and a full colour table, whatever header version the file had.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ocr/manager/image/image.h"
#include "ocr/segmentation/fvmrxvarne.h"

namespace mrximage {

namespace {

std::uint32_t le32(const unsigned char* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::size_t kFileHeader = 14;

// Writes pixels of one depth into a DIB, dropping what lies outside it.
class RlePainter {
 public:
  RlePainter(BITMAPINFOHEADER* dib, unsigned bits)
      : px_(DibPixels(dib)), stride_(RowBytes(dib->biWidth, bits)), w_(dib->biWidth), h_(dib->biHeight), bits_(bits) {}

  bool done() const { return y_ >= h_; }
  void line_end() {
    x_ = 0;
    ++y_;
  }
  void move(unsigned dx, unsigned dy) {
    x_ = std::min<std::int64_t>(x_ + dx, w_);
    y_ += dy;
  }
  void put(unsigned value) {
    if (x_ < w_ && y_ < h_) {
      unsigned char* row = px_ + stride_ * static_cast<std::size_t>(y_);
      if (bits_ == 8) {
        row[x_] = static_cast<unsigned char>(value);
      } else if (x_ & 1) {
        row[x_ >> 1] = static_cast<unsigned char>((row[x_ >> 1] & 0xF0u) | (value & 0x0Fu));
      } else {
        row[x_ >> 1] = static_cast<unsigned char>((row[x_ >> 1] & 0x0Fu) | (value & 0x0Fu) << 4);
      }
    }
    if (x_ < w_) ++x_;
  }

 private:
  unsigned char* px_;
  std::size_t stride_;
  std::int64_t w_;
  std::int64_t h_;
  unsigned bits_;
  std::int64_t x_ = 0;
  std::int64_t y_ = 0;
};

int DecodeRle(BITMAPINFOHEADER* dib, const unsigned char* data, std::size_t size, unsigned bits) {
  if (!dib || dib->biBitCount != bits || dib->biWidth <= 0 || dib->biHeight <= 0) return 0;
  RlePainter paint(dib, bits);
  std::size_t i = 0;
  while (i + 2 <= size) {
    const unsigned n = data[i];
    const unsigned c = data[i + 1];
    i += 2;
    if (n > 0) {
      // An encoded run: one index, or two alternating nibbles.
      for (unsigned k = 0; k < n; ++k) paint.put(bits == 8 ? c : (k & 1) ? c & 0x0Fu : c >> 4);
      continue;
    }
    switch (c) {
      case 0:
        paint.line_end();
        break;
      case 1:
        return 1;
      case 2:
        if (i + 2 > size) return 0;
        paint.move(data[i], data[i + 1]);
        i += 2;
        break;
      default: {
        // An absolute run of c pixels, padded to a 16-bit boundary.
        std::size_t bytes = bits == 8 ? c : (c + 1) / 2;
        if (i + bytes > size) return 0;
        for (unsigned k = 0; k < c; ++k) {
          const unsigned char b = data[i + (bits == 8 ? k : k / 2)];
          paint.put(bits == 8 ? b : (k & 1) ? b & 0x0Fu : b >> 4);
        }
        i += bytes + (bytes & 1);
        break;
      }
    }
    // Past the top row nothing more can be drawn: the picture is complete.
    if (paint.done()) return 1;
  }
  return 0;
}

BITMAPINFOHEADER* Refuse(int line, const char* why) {
  Log(line, "BMP refused: %s\n", why);
  return nullptr;
}

}  // namespace

int DecodeRle8(BITMAPINFOHEADER* dib, const unsigned char* data, std::size_t size) {
  return DecodeRle(dib, data, size, 8);
}

int DecodeRle4(BITMAPINFOHEADER* dib, const unsigned char* data, std::size_t size) {
  return DecodeRle(dib, data, size, 4);
}

void NormaliseMonoDib(BITMAPINFOHEADER* dib) {
  RGBQUAD* table = DibColours(dib);
  table[0] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
  if (PaletteEntries(dib) > 1) table[1] = RGBQUAD{0, 0, 0, 0};
  const std::size_t stride = RowBytes(dib->biWidth, dib->biBitCount);
  unsigned char* px = DibPixels(dib);
  const std::size_t used = (static_cast<std::size_t>(dib->biWidth) + 7) / 8;
  const unsigned tail = static_cast<unsigned>(dib->biWidth) & 7u;
  const unsigned char keep = tail ? static_cast<unsigned char>(0xFFu << (8 - tail)) : 0xFFu;
  for (LONG r = 0; r < dib->biHeight; ++r) {
    unsigned char* row = px + stride * static_cast<std::size_t>(r);
    for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<unsigned char>(~row[i]);
    // The bits past the width carry no pixel: they stay 0 as in every row
    // this library writes.
    row[used - 1] &= keep;
    std::memset(row + used, 0, stride - used);
  }
}

BITMAPINFOHEADER* ReadBmpBytes(const unsigned char* data, std::size_t size) {
  if (!data || size < kFileHeader + 40) return Refuse(__LINE__, "file shorter than its headers");
  if (!((data[0] == 'B' && data[1] == 'M') || (data[0] == 'M' && data[1] == 'B'))) {
    return Refuse(__LINE__, "no BMP signature");
  }
  const std::uint32_t off_bits = le32(data + 10);
  const unsigned char* info = data + kFileHeader;
  BITMAPINFOHEADER h;
  std::memcpy(&h, info, sizeof h);
  if (h.biSize < 40 || h.biSize > size - kFileHeader) return Refuse(__LINE__, "info header size");
  if (h.biWidth <= 0 || h.biHeight == 0) return Refuse(__LINE__, "empty picture");
  if (h.biHeight < 0) return Refuse(__LINE__, "rows stored top-down");
  const unsigned bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return Refuse(__LINE__, "bit count");
  }
  const DWORD comp = h.biCompression;
  const bool comp_ok = comp == 0 || (comp == 1 && bits == 8) || (comp == 2 && bits == 4) ||
                       (comp == 3 && (bits == 16 || bits == 32));
  if (!comp_ok) return Refuse(__LINE__, "compression for this bit count");
  if (!SizeAcceptable(h.biWidth, h.biHeight)) return Refuse(__LINE__, "picture larger than the bound");

  // Masks: inside a header of 52 bytes or more, else the three double words
  // after a 40-byte header.
  std::uint32_t masks[3] = {};
  std::size_t table_start = kFileHeader + h.biSize;
  if (comp == 3) {
    if (h.biSize == 40) {
      if (size < kFileHeader + 52) return Refuse(__LINE__, "bit-field masks past the end");
      table_start += 12;
    } else if (h.biSize < 52) {
      return Refuse(__LINE__, "bit-field masks past the header");
    }
    for (int c = 0; c < 3; ++c) masks[c] = le32(info + 40 + 4 * c);
  }

  // Colour table: the entries the header declares; at most 2^bits of them
  // can be meant for 1-, 4- and 8-bit pixels.
  const std::uint64_t declared = h.biClrUsed ? h.biClrUsed : (bits <= 8 ? 1u << bits : 0u);
  const unsigned entries = bits <= 8 ? static_cast<unsigned>(std::min<std::uint64_t>(declared, 1u << bits)) : 0;
  if (table_start + 4ull * entries > size) return Refuse(__LINE__, "colour table past the end");
  std::uint64_t pixel_start;
  if (off_bits == 0) {
    pixel_start = table_start + 4ull * declared;
    if (pixel_start > size) return Refuse(__LINE__, "colour table past the end");
  } else {
    if (off_bits < table_start + 4ull * entries) return Refuse(__LINE__, "pixel offset inside the headers");
    if (off_bits > size) return Refuse(__LINE__, "pixel offset past the end");
    pixel_start = off_bits;
  }
  const unsigned char* pixels = data + pixel_start;
  const std::size_t available = size - static_cast<std::size_t>(pixel_start);
  const unsigned char* table = data + table_start;

  if (comp == 1 || comp == 2) {
    BITMAPINFOHEADER* dib = NewDib(h.biWidth, h.biHeight, bits);
    if (!dib) return Refuse(__LINE__, "no memory");
    std::memcpy(DibColours(dib), table, 4u * entries);
    dib->biXPelsPerMeter = h.biXPelsPerMeter;
    dib->biYPelsPerMeter = h.biYPelsPerMeter;
    const int ok = comp == 1 ? DecodeRle8(dib, pixels, available) : DecodeRle4(dib, pixels, available);
    if (!ok) {
      MRX2MemFree(dib);
      return Refuse(__LINE__, "run-length data ends before its end mark");
    }
    return dib;
  }

  // Uncompressed: a file cut short keeps the whole rows it holds.
  const std::size_t stride = RowBytes(h.biWidth, bits);
  const LONG rows = static_cast<LONG>(std::min<std::uint64_t>(static_cast<std::uint64_t>(h.biHeight), available / stride));
  if (rows <= 0) return Refuse(__LINE__, "no whole pixel row");
  if (rows < h.biHeight) Log(__LINE__, "BMP cut short: %d of %d rows\n", static_cast<int>(rows), static_cast<int>(h.biHeight));

  if (bits == 16 || bits == 32) {
    DibView view;
    view.width = h.biWidth;
    view.height = rows;
    view.bits = bits;
    view.compression = comp;
    view.masks = masks;
    view.pixels = pixels;
    BITMAPINFOHEADER* dib = NewDib24From(view, h.biXPelsPerMeter, h.biYPelsPerMeter);
    if (!dib) return Refuse(__LINE__, "bit-field masks unusable or no memory");
    return dib;
  }

  BITMAPINFOHEADER* dib = NewDib(h.biWidth, rows, bits);
  if (!dib) return Refuse(__LINE__, "no memory");
  dib->biXPelsPerMeter = h.biXPelsPerMeter;
  dib->biYPelsPerMeter = h.biYPelsPerMeter;
  if (entries) std::memcpy(DibColours(dib), table, 4u * entries);
  std::memcpy(DibPixels(dib), pixels, stride * static_cast<std::size_t>(rows));
  if (bits == 1 && entries && table[0] == 0) NormaliseMonoDib(dib);
  return dib;
}

BITMAPINFOHEADER* ReadBmpFile(std::FILE* file) {
  if (!file) return nullptr;
  // The rest of the file from where it stands, in one piece: sized once
  // when the file can tell its length, grown as it comes otherwise.
  std::vector<unsigned char> bytes;
  const long here = std::ftell(file);
  if (here >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end > static_cast<long>(INT32_MAX)) return Refuse(__LINE__, "file larger than 2 GB");
    if (end > here) bytes.reserve(static_cast<std::size_t>(end - here));
    std::fseek(file, here, SEEK_SET);
  }
  unsigned char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (bytes.size() + n > static_cast<std::size_t>(INT32_MAX)) return Refuse(__LINE__, "file larger than 2 GB");
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(file)) return Refuse(__LINE__, "read error");
  return ReadBmpBytes(bytes.data(), bytes.size());
}

}  // namespace mrximage
