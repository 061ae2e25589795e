// 1-bit images of the engine records (rows top first, the leftmost pixel in
// the most significant bit, a set bit black) and their Leptonica form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct Pix;

namespace fvocr {

// Pages larger than this on either side are refused: the records hold 16-bit
// sizes, and no scanner page at the highest resolution comes near it.
inline constexpr int kMaxSide = 32767;

struct BitView {
  unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;
};

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
};

// True when the view describes a usable image: positive sizes within the
// bound, rows wide enough for the width, and, for a block of the shared
// heap, a block that holds every row.
bool usable(const BitView& view);

// The part of the area inside the image (empty when none).
Area clip(const BitView& view, const Area& area);

struct PixDeleter {
  void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// A Leptonica 1-bit copy of an area of the image (already clipped).
PixPtr to_pix(const BitView& view, const Area& area);
// Writes a 1-bit Leptonica image back into the area of the view.
void from_pix(const BitView& view, const Area& area, Pix* pix);

// Inverts the bits of the area in place.
void invert_area(const BitView& view, const Area& area);

}  // namespace fvocr
