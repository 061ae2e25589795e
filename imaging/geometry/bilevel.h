// The bilevel core of the page analyses: fills of component areas, the
// connected-component engine with its module-wide list of rectangles, noise
// removal, gap filling and dilation.
//
// Bilevel images: a 1 bit is black, a 0 bit white, the most significant bit
// of a byte the leftmost pixel. Rectangles exclude right and bottom.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

// ---- Runs of one line ------------------------------------------------------

// Calls f(first, last) for every maximal run of pixels of the given colour
// (black: 1 bits) in columns x0 .. x1 - 1 of a packed line, left to right,
// reading 64 bits at a time.
template <class F>
void for_each_run(const std::uint8_t* line, std::uint32_t x0, std::uint32_t x1, bool black, F&& f);

// The index (0 = most significant bit) of the leftmost and of the rightmost
// 0 bit of each byte value; 8 for 0xFF, which has none.
extern const std::uint8_t kLeftmostZero[256];
extern const std::uint8_t kRightmostZero[256];

// ---- Component area fills --------------------------------------------------

void ImgFltWhiteRect(unsigned depth, std::uint8_t* bits, int stride, const RECT* rect);
void ImgFltWhiteRect1(std::uint8_t* bits, int stride, const RECT* rect);
void ImgFltWhiteRect4(std::uint8_t* bits, int stride, const RECT* rect);
void ImgFltWhiteEllipse1(std::uint8_t* bits, int stride, const RECT* rect);
void ImgFltWhiteEllipse4(std::uint8_t* bits, int stride, const RECT* rect);
void ImgFltWhiteEllipse8(unsigned depth, std::uint8_t* bits, int stride, const RECT* rect);
void ImgFltInterpolateRect1(std::uint8_t* bits, int stride, const RECT* rect);
void ImgFltInterpolateRect4(std::uint8_t* bits, int stride, const RECT* rect);
void ImgFltInterpolateRect8(unsigned depth, std::uint8_t* bits, int stride, const RECT* rect);

// ---- Connected components --------------------------------------------------

struct BlobLimits {
  std::int32_t minWidth;
  std::int32_t minHeight;
  std::int32_t maxWidth;
  std::int32_t maxHeight;
  RECT area;
};

// The inclusive box of a component.
struct BlobRecord {
  std::uint32_t minX, minY, maxX, maxY;
};

// Labels the 8-connected black components of the area in one pass and acts
// on each that passes the size filter as soon as it is complete: mode 0
// whitens its box in the 1-bit destination, 1 refills a solid or elliptic
// component away from the area's edge from its surroundings, 2 records its
// box in the list of rectangles, 3 whitens such a component (its ellipse or
// its box). Other modes act as 0. Returns 1, or 0 when memory ran out
// (line buffers, component records or the list of rectangles could not
// grow); nothing is left allocated then.
int ImgFltLabelBlobs(std::uint8_t destDepth, const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                     int destStride, const BlobLimits* limits, int mode, int margin);

// Black pixels in the rectangle (an empty width counts nothing).
std::uint64_t ImgFltCountBlack(const std::uint8_t* bits, int stride, const RECT* rect);

// 1 when under 15 % of the component's box disagrees with its inscribed
// ellipse.
int ImgFltIsElliptic(const std::uint8_t* bits, int stride, const BlobRecord* blob);

// The module-wide list of rectangles that mode 2 fills: its user empties it
// before a labelling and reads it afterwards.
struct RectList {
  const RECT* items;
  std::size_t count;
};
RectList rect_list();
void rect_list_clear();

// ---- Noise removal, gap filling, dilation ----------------------------------

// Removes black (RMVNS_BLACK) or white (RMVNS_WHITE) specks of at most
// noise_matrix pixels each way from a 1-bit image, in place. 0 or 10; on 10
// the image is as it was before the call.
int ImgFltRemoveNoise(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);

// Blackens white runs of 1 .. length (tenths of a millimetre) along lines.
void ImgFltFillGapsH(QDL_IMG_INF* image, std::uint16_t length);

// Blackens white runs of 1 .. length along columns, in a band of reach at
// the top and at the bottom of the image.
void ImgFltFillGapsV(QDL_IMG_INF* image, std::uint16_t length, std::uint16_t reach);

// Tenths of a millimetre as pixels: (value x dpi + 127) / 254 on the low 16
// bits of both, the result truncated to 16 bits.
std::uint16_t tenths_to_pixels(std::uint16_t value, std::uint32_t dpi);

class CNoiseReduction {
 public:
  virtual ~CNoiseReduction() = default;
  // Grows the black of a bitmap of 32-bit padded lines by one pixel in all
  // eight directions; source and destination are separate buffers.
  void Dilate(int width, int lines, const std::uint32_t* source, std::uint32_t* destination);

 private:
  std::uint32_t lastWordMask_ = 0;
};

// ---- Inline -----------------------------------------------------------------

namespace detail {
// 64 pixels from column x (which is a multiple of 64 relative to the line),
// most significant bit first, reading only bytes below end.
inline std::uint64_t load64(const std::uint8_t* line, std::uint32_t byte, std::uint32_t endByte) {
  std::uint64_t v = 0;
  if (byte + 8 <= endByte) {
    for (int i = 0; i < 8; ++i) v = (v << 8) | line[byte + i];
    return v;
  }
  for (int i = 0; i < 8; ++i) v = (v << 8) | (byte + i < endByte ? line[byte + i] : 0u);
  return v;
}
}  // namespace detail

template <class F>
void for_each_run(const std::uint8_t* line, std::uint32_t x0, std::uint32_t x1, bool black, F&& f) {
  if (x0 >= x1) return;
  const std::uint32_t endByte = (x1 + 7) / 8;
  std::uint32_t base = x0 & ~63u;
  bool open = false;
  std::uint32_t start = 0;
  for (; base < x1; base += 64) {
    std::uint64_t v = detail::load64(line, base / 8, endByte);
    if (!black) v = ~v;
    // Columns outside [x0, x1) count as the other colour.
    if (base < x0) v &= ~std::uint64_t{0} >> (x0 - base);
    if (x1 - base < 64) v &= ~(~std::uint64_t{0} >> (x1 - base));
    std::uint32_t pos = 0;
    while (pos < 64) {
      if (!open) {
        const std::uint64_t rest = pos ? v << pos : v;
        if (rest == 0) break;
        pos += static_cast<std::uint32_t>(__builtin_clzll(rest));
        open = true;
        start = base + pos;
      }
      // Ones from pos on; shifted-in bits are zeros, so the count never
      // passes the chunk's end.
      const std::uint64_t inverse = ~(pos ? v << pos : v);
      const std::uint32_t ones = inverse == 0 ? 64 : static_cast<std::uint32_t>(__builtin_clzll(inverse));
      if (ones >= 64 - pos) break;  // the run goes on into the next chunk
      pos += ones;
      f(start, base + pos - 1);
      open = false;
    }
  }
  if (open) f(start, x1 - 1);
}

}  // namespace fvimg
