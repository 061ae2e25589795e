/*
 * Moves black-and-white pixels between a caller's row buffer and Leptonica images, and flips them
 * in place. The buffer is judged by usable and a rectangle is cut to the image by clip; the two
 * copies and the inversion then compute addresses straight from the rectangle without checking it
 * again, so both steps must come first. Pixels outside the rectangle keep their values even where
 * they share a byte with it.
 */
#include "ocr/engines/backend/bit_image.h"

#include <leptonica/allheaders.h>

#include <algorithm>

#include "pal/globalmem/globalmem.h"

namespace fvocr {

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

bool usable(const BitView& view) {
  if (!view.data || view.width <= 0 || view.height <= 0 || view.width > kMaxSide || view.height > kMaxSide) return false;
  if (view.bytesPerLine < (view.width + 7) / 8) return false;
  const std::size_t needed = static_cast<std::size_t>(view.bytesPerLine) * static_cast<std::size_t>(view.height);
  // Blocks of the shared heap know their size; a caller's own memory is
  // taken at its word.
  if (HGLOBAL block = GlobalHandle(view.data)) {
    if (GlobalSize(block) < needed) return false;
  }
  return true;
}

Area clip(const BitView& view, const Area& area) {
  const int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
  // The sum is taken in long so that a huge width does not wrap where long is wider than int.
  const int x1 = std::min<long>(view.width, static_cast<long>(area.x) + area.width);
  const int y1 = std::min<long>(view.height, static_cast<long>(area.y) + area.height);
  if (x1 <= x0 || y1 <= y0) return Area{x0, y0, 0, 0};
  return Area{x0, y0, x1 - x0, y1 - y0};
}

PixPtr to_pix(const BitView& view, const Area& area) {
  PixPtr pix(pixCreate(area.width, area.height, 1));
  if (!pix) return pix;
  l_uint32* lines = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  // An area starting at x = 10 has shift 2: each output byte takes the low six bits of one source
  // byte and the top two of the next.
  const int shift = area.x % 8;
  const int bytes = (area.width + 7) / 8;
  // The last source byte that holds a pixel of the area. Without this bound the shifted read could
  // run past the row, and on the bottom row past the buffer.
  const int srcLast = (area.x + area.width - 1) / 8;
  for (int r = 0; r < area.height; ++r) {
    const unsigned char* src = view.data + static_cast<std::size_t>(area.y + r) * view.bytesPerLine;
    l_uint32* line = lines + static_cast<std::size_t>(r) * wpl;
    for (int j = 0; j < bytes; ++j) {
      const int at = area.x / 8 + j;
      unsigned value = src[at];
      if (shift) {
        value = (value << shift) & 0xFF;
        if (at + 1 <= srcLast) value |= src[at + 1] >> (8 - shift);
      }
      // Leptonica keeps pixels in 32-bit words, leftmost in the highest bit, so the macro picks
      // the right byte on little-endian machines.
      SET_DATA_BYTE(line, j, value);
    }
    // Bits beyond the area's width stay white.
    const int tail = area.width % 8;
    if (tail) SET_DATA_BYTE(line, bytes - 1, GET_DATA_BYTE(line, bytes - 1) & (0xFF << (8 - tail)) & 0xFF);
  }
  return pix;
}

void from_pix(const BitView& view, const Area& area, Pix* pix) {
  const l_uint32* lines = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  // A result smaller than the area leaves the remaining pixels as they were.
  const int w = std::min<int>(area.width, pixGetWidth(pix)), h = std::min<int>(area.height, pixGetHeight(pix));
  for (int r = 0; r < h; ++r) {
    unsigned char* dst = view.data + static_cast<std::size_t>(area.y + r) * view.bytesPerLine;
    const l_uint32* line = lines + static_cast<std::size_t>(r) * wpl;
    for (int c = 0; c < w; ++c) {
      const int x = area.x + c;
      const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
      if (GET_DATA_BIT(line, c)) dst[x / 8] |= bit;
      else dst[x / 8] &= static_cast<unsigned char>(~bit);
    }
  }
}

void invert_area(const BitView& view, const Area& area) {
  if (area.width <= 0 || area.height <= 0) return;
  // Whole bytes at once; the first and last byte of a row only in the bits
  // of the area.
  const int first = area.x / 8, last = (area.right() - 1) / 8;
  // For pixels 10 to 20, head is 0x3F and tail is 0xF8.
  const auto head = static_cast<unsigned char>(0xFF >> (area.x % 8));
  const auto tail = static_cast<unsigned char>(0xFF << (7 - (area.right() - 1) % 8));
  for (int y = area.y; y < area.bottom(); ++y) {
    unsigned char* row = view.data + static_cast<std::size_t>(y) * view.bytesPerLine;
    // Both masks must be joined here: two separate XORs would flip the shared bits twice.
    if (first == last) {
      row[first] ^= static_cast<unsigned char>(head & tail);
      continue;
    }
    row[first] ^= head;
    for (int b = first + 1; b < last; ++b) row[b] = static_cast<unsigned char>(~row[b]);
    row[last] ^= tail;
  }
}

}  // namespace fvocr
