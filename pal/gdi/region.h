// Regions: sets of pixels kept as sorted spans, one list per line, made from
// polygons with the winding or alternate rule, combined by union, shifted,
// measured and filled into 1-bit top-down pixel buffers. Region handles join
// the area's handle table (DeleteObject releases them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pal/gdi/gdi.h"

#define ALTERNATE 1
#define WINDING 2

#define RGN_OR 2
#define RGN_COPY 5

#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

extern "C" {

// A pixel (x, y) belongs to the polygon when its centre (x + 0.5, y + 0.5)
// lies inside by the fill mode, so a rectangle's right and bottom edges are
// exclusive. Fewer than 2 points give an empty region. Null on bad input.
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
// RGN_OR (union of a and b) or RGN_COPY (a) into destination.
int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
// The bounding box, right and bottom exclusive; an empty region gives
// (0, 0, 0, 0) and NULLREGION.
int GetRgnBox(HRGN region, RECT* box);

}  // extern "C"

namespace pal::gdi {

// Sets (set true) or clears the region's pixels in a 1-bit top-down buffer
// (the most significant bit the leftmost pixel), clipped to width x height.
// False for a handle that is not a region.
bool fill_region_bits(HRGN region, std::uint8_t* bits, long width, long height, std::size_t stride, bool set);

}  // namespace pal::gdi
