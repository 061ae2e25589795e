// The OCR manager's own image code: packed-DIB geometry, the BMP reader with
// its run-length decoders, the conversion to 24 bits, the JPEG codec, the
// quarter turns, the arbitrary-angle rotation and the colour-DIB work object
// that makes turned and rotated copies of a page.
//
// Every DIB handed out here is a block of the shared heap (MRX2MemAlloc),
// rows bottom-up and 4-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ocr/manager/manager.h"
#include "pal/base/bitmap.h"

namespace mrximage {

// ---- packed-DIB geometry ------------------------------------------------------

// Bytes of one row: bits × width rounded up to whole double words.
inline std::size_t RowBytes(std::int64_t width, unsigned bits) { return fvocr::dib_stride(width, bits); }

// Colour-table entries a DIB carries: biClrUsed, else 2^bits up to 8 bits.
inline unsigned PaletteEntries(const BITMAPINFOHEADER* dib) { return fvocr::dib_palette_entries(dib); }

// Offset of the pixel rows from the start of a packed DIB: header, the three
// masks that follow a 40-byte header with bit fields, the colour table.
std::size_t PixelOffset(const BITMAPINFOHEADER* dib);

inline unsigned char* DibPixels(BITMAPINFOHEADER* dib) {
  return reinterpret_cast<unsigned char*>(dib) + PixelOffset(dib);
}
inline const unsigned char* DibPixels(const BITMAPINFOHEADER* dib) {
  return reinterpret_cast<const unsigned char*>(dib) + PixelOffset(dib);
}
inline RGBQUAD* DibColours(BITMAPINFOHEADER* dib) {
  return reinterpret_cast<RGBQUAD*>(reinterpret_cast<unsigned char*>(dib) + PixelOffset(dib)) -
         PaletteEntries(dib);
}
inline const RGBQUAD* DibColours(const BITMAPINFOHEADER* dib) {
  return reinterpret_cast<const RGBQUAD*>(DibPixels(dib)) - PaletteEntries(dib);
}

// Header, colour table and pixels of an uncompressed DIB.
std::size_t DibTotalBytes(const BITMAPINFOHEADER* dib);

// Pixels per metre from dots per inch, and back (rounded).
inline LONG PelsPerMetre(int dpi) { return static_cast<LONG>((static_cast<std::int64_t>(dpi) * 10000 + 127) / 254); }
inline int DpiFromPelsPerMetre(LONG ppm) { return static_cast<int>((static_cast<std::int64_t>(ppm) * 254 + 5000) / 10000); }

// The largest picture a reader builds: each side at most 32767 pixels (what
// the page records hold) and at most this many pixels in all. A file that
// declares more is refused before anything of that size is allocated.
inline constexpr std::int64_t kMaxSide = 32767;
inline constexpr std::int64_t kMaxPixels = 160'000'000;
// The fuzz targets lower the pixel bound so that one input stays small.
void SetPixelLimitForTesting(std::int64_t pixels);
bool SizeAcceptable(std::int64_t width, std::int64_t height);

// A new zero-filled packed DIB of the shared heap with a 40-byte header, a
// zeroed colour table of 2^bits entries up to 8 bits and biSizeImage set;
// null for sizes outside the bound or no memory.
BITMAPINFOHEADER* NewDib(LONG width, LONG height, unsigned bits);

// The DIBs of the turns and the rotation (width, height, bit count →
// zero-filled packed DIB with its colour table, or null) come from the
// engine's entry; a function set here takes its place (tests, trials).
using CreateDibAreaFn = BITMAPINFOHEADER* (*)(int width, int height, int bits);
void SetCreateDibArea(CreateDibAreaFn fn);
BITMAPINFOHEADER* CreateDibArea(int width, int height, int bits);

// One debug-log line from the image code.
void Log(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- BMP --------------------------------------------------------------------

// A BMP file read into a packed DIB (1, 4, 8 or 24 bits; 16- and 32-bit files
// come back as 24 bits), or null when the file is damaged or not a BMP.
BITMAPINFOHEADER* ReadBmpFile(std::FILE* file);
// The same over the bytes of a whole file.
BITMAPINFOHEADER* ReadBmpBytes(const unsigned char* data, std::size_t size);

// Run-length decoding of data into the pixel rows of dib (uncompressed, of
// the depth of the encoding), bottom row first. 1 when the end-of-bitmap mark
// was reached; 0 when the data ends before it. Runs and moves that leave the
// picture are clipped: nothing is ever written outside the pixel rows.
int DecodeRle8(BITMAPINFOHEADER* dib, const unsigned char* data, std::size_t size);
int DecodeRle4(BITMAPINFOHEADER* dib, const unsigned char* data, std::size_t size);

// A 1-bit DIB with entry 0 white and entry 1 black, its pixel bits inverted.
void NormaliseMonoDib(BITMAPINFOHEADER* dib);

// ---- 24 bits ----------------------------------------------------------------

// A new 24-bit DIB of the same size (1, 4, 8, 16, 32 bits); the DIB itself
// for 24 bits; null for compressed rows, unusable bit fields or no memory.
BITMAPINFOHEADER* ConvertDibTo24(BITMAPINFOHEADER* dib);

// The parts of an uncompressed DIB that a conversion reads, wherever they
// lie (a packed DIB in memory, or the bytes of a file).
struct DibView {
  LONG width = 0;
  LONG height = 0;  // rows present, bottom-up
  unsigned bits = 0;
  DWORD compression = 0;
  const std::uint32_t* masks = nullptr;  // red, green, blue with bit fields
  const RGBQUAD* palette = nullptr;
  unsigned entries = 0;
  const unsigned char* pixels = nullptr;
};
DibView ViewOf(const BITMAPINFOHEADER* dib);

// Converts rows of a DIB to blue, green, red bytes. Built once per DIB;
// valid() is false for what the conversion cannot read: compressed rows,
// bit-field masks that are zero, not contiguous, overlap or exceed 8 bits.
class RowTo24 {
 public:
  explicit RowTo24(const DibView& view);
  bool valid() const { return valid_; }
  // Row r in stored order (0 is the bottom row) into out (width × 3 bytes).
  void convert(int r, unsigned char* out) const;
  const unsigned char* row(int r) const { return view_.pixels + static_cast<std::size_t>(r) * stride_; }

 private:
  DibView view_;
  std::size_t stride_ = 0;
  bool valid_ = false;
  RGBQUAD palette_[256] = {};
  std::uint32_t mask_[3] = {};  // blue, green, red
  int shift_[3] = {};
  int widen_[3] = {};
};

// A new 24-bit DIB holding the rows of view (null when they cannot be
// read or no memory); resolution fields from ppm_x, ppm_y.
BITMAPINFOHEADER* NewDib24From(const DibView& view, LONG ppm_x, LONG ppm_y);

// ---- JPEG -------------------------------------------------------------------

// A JPEG file decoded into a 24-bit DIB (grey files expanded), or null: CMYK
// files, declared sizes outside the bound, damaged or truncated data.
BITMAPINFOHEADER* ReadJpegFile(std::FILE* file);
// The same over bytes in memory.
BITMAPINFOHEADER* ReadJpegBytes(const unsigned char* data, std::size_t size);

// The picture of dib written as a baseline JPEG of the given quality with
// its density in dots per inch from the header's pixels-per-metre fields.
// The DIB is only read. False on any compression error or unusable DIB.
bool WriteJpegFile(std::FILE* file, int quality, const BITMAPINFOHEADER* dib);
// The same with the density from the given pixels-per-metre values in place
// of the header's, so a caller's DIB is never changed for a write.
bool WriteJpegFile(std::FILE* file, int quality, const BITMAPINFOHEADER* dib, LONG ppm_x, LONG ppm_y);

// ---- turns and rotation -------------------------------------------------------

// A new DIB holding the picture turned a quarter clockwise, half way or a
// quarter counter-clockwise as displayed; null for compressed or 32-bit rows
// or when no DIB can be made. 1-bit pictures go through the bit transpose.
BITMAPINFOHEADER* TurnClockwise(const BITMAPINFOHEADER* dib);
BITMAPINFOHEADER* TurnHalf(const BITMAPINFOHEADER* dib);
BITMAPINFOHEADER* TurnCounterClockwise(const BITMAPINFOHEADER* dib);
// By orientation code 1, 2 or 3; null for other codes.
BITMAPINFOHEADER* TurnByCode(const BITMAPINFOHEADER* dib, int code);

// A new DIB of the same size holding the picture rotated about its centre
// by angle degrees (clockwise as displayed for a positive angle), nearest
// source pixel; uncovered pixels 0.
BITMAPINFOHEADER* RotateDib(const BITMAPINFOHEADER* dib, double angle);

// ---- the colour-DIB work object ---------------------------------------------

struct ResolutionRequest {
  int x;
  int y;
  int unit;  // 2 dots per inch, 3 dots per centimetre
};

class ColourDibWork {
 public:
  ColourDibWork() = default;
  ~ColourDibWork();
  ColourDibWork(const ColourDibWork&) = delete;
  ColourDibWork& operator=(const ColourDibWork&) = delete;

  int Load(const BITMAPINFOHEADER* dib, ResolutionRequest res);
  int Turn(int code);
  int Rotate(float angle);
  BITMAPINFOHEADER* Export() const;

  const BITMAPINFOHEADER* dib() const { return dib_; }
  int xdpi() const { return xdpi_; }
  int ydpi() const { return ydpi_; }
  int unit() const { return unit_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void Keep(BITMAPINFOHEADER* dib);
  BITMAPINFOHEADER* dib_ = nullptr;
  int xdpi_ = 0;
  int ydpi_ = 0;
  int unit_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// Copies of a page for the callers: turned by an orientation code (0 none),
// or rotated by an angle; null on any failure.
BITMAPINFOHEADER* CopyOriginalTurned(const BITMAPINFOHEADER* dib, int xdpi, int ydpi, int code);
BITMAPINFOHEADER* CopyOriginalSloped(const BITMAPINFOHEADER* dib, int xdpi, int ydpi, double angle);

}  // namespace mrximage
