// Colour measurement of the current page's original and the callbacks that
// hand the engines the colours of characters, ruling lines, cells and
// figures (colour.cpp).
#pragma once

#include <cstdint>

#include <cstddef>

#include "ocr/manager/manager.h"
#include "ocr/manager/public/mrx_engine.h"

namespace fvocr {

// 1 while a 1-bit original is measured through its colour table (figure
// recognition and the line and table callbacks); 0 normally, when a 1-bit
// original is judged from the reversed reserve boxes.
int& colour_table_flag();

// Reads pixels of a packed DIB: the colour of (x, y) (top-down page
// coordinates, inside the page) added to the sums; false for a depth that
// cannot be read. Indices past the colour table read as black.
class OriginalReader {
 public:
  explicit OriginalReader(const BITMAPINFOHEADER* dib)
      : dib_(dib),
        bits_(dib_bits(dib)),
        palette_(reinterpret_cast<const unsigned char*>(dib) + dib->biSize),
        entries_(dib_palette_entries(dib)),
        stride_(dib_stride(dib->biWidth, dib->biBitCount)),
        height_(dib->biHeight) {}

  bool add(int x, int y, long& r, long& g, long& b) const {
    const unsigned char* row = bits_ + static_cast<std::size_t>(height_ - 1 - y) * stride_;
    switch (dib_->biBitCount) {
      case 1: return add_index((row[x >> 3] >> (7 - (x & 7))) & 1, r, g, b);
      case 4: return add_index((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4, r, g, b);
      case 8: return add_index(row[x], r, g, b);
      case 16: {
        const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
        r += ((v >> 10) & 31) * 8;
        g += ((v >> 5) & 31) * 8;
        b += (v & 31) * 8;
        return true;
      }
      case 24:
      case 32: {
        const unsigned char* p = row + static_cast<std::size_t>(x) * (dib_->biBitCount / 8);
        b += p[0];
        g += p[1];
        r += p[2];
        return true;
      }
      default: return false;
    }
  }

 private:
  // An index past the colour table reads as black.
  bool add_index(unsigned index, long& r, long& g, long& b) const {
    if (index < entries_) {
      const unsigned char* q = palette_ + 4u * index;
      b += q[0];
      g += q[1];
      r += q[2];
    }
    return true;
  }

  const BITMAPINFOHEADER* dib_;
  const unsigned char* bits_;
  const unsigned char* palette_;
  unsigned entries_;
  std::size_t stride_;
  LONG height_;
};


// Snaps a measured colour to a clean one; out receives red, green and blue
// in its three low bytes (0x00BBGGRR), its fourth byte is kept.
void SnapColour(int red, int green, int blue, uint32_t* out, int light);

// Groups item colours (0x00BBGGRR) into at most eight clusters seeded with
// seed, merges clusters 60 or less apart and writes each group's snapped
// colour into the items: 0, or 1 when memory runs out.
int AssignClusterColours(uint32_t* const* items, int count, uint32_t seed, int light);

extern "C" {
int GetBoxColor(int x, int y, int width, int height, LONG* colour, int mode);
int ExtractFigureColors(int x, int y, MRX_IMAGE* mask, unsigned* colour);
int SetCharColors(_MRX_CandInf** list, int light);
int SetCandColor(_MRX_CandInf* candidate, int light);
int SetHLineColors(MRX_lineTable* lines, int light, int index);
int SetVLineColors(MRX_lineTable* lines, int light, int index);
int SetTableColors(MRX_TABLECTL** table, MRX_IMAGE* page, int light);
int SetCellColors(MRX_TABLECTL** table, int light);
}

}  // namespace fvocr
