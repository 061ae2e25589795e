// The records of the PDF-compression preparation (MRXPdfPreProc,
// MRXFreeRegionImage): the caller's region list and the colour layers handed
// back. Layouts are those of the 64-bit build; the offsets the manager reads
// are pinned below. Bytes not named are never read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ocr/segmentation/fvmrxvarne.h"

// One region of the caller's list. Types: 0 horizontal text, 1 vertical
// text, 2 table, 3 figure, 4 photograph; other values count as 0. The
// resolution is read from the first region only.
struct PDF_REGION {
  short x;  // offset 0
  short y;
  short width;
  short height;
  unsigned char unused0[12];
  short type;  // offset 20
  unsigned char unused1[74];
  short xdpi;  // offset 96
  short ydpi;  // offset 98
  unsigned char unused2[12];
  PDF_REGION* next;  // offset 112, null at the end
};
static_assert(offsetof(PDF_REGION, type) == 20 && offsetof(PDF_REGION, xdpi) == 96 &&
              offsetof(PDF_REGION, ydpi) == 98 && offsetof(PDF_REGION, next) == 112);

// One colour layer: its colour (0..255 each), its mask (1 bit per pixel,
// rows top-down, most significant bit leftmost, 1 = foreground; width and
// height of the region, bytes per row (width + 15) / 16 * 2, height + 16 rows
// allocated from the shared heap) and the region's rectangle on the page.
// The mask's pixel (0, 0) is the region's top-left pixel.
struct PDF_COLOR_LAYER {
  int32_t red;
  int32_t green;
  int32_t blue;
  int32_t unused;
  MRX_IMAGE mask;  // offset 16
  MRX_RECT rect;   // offset 32
};
static_assert(offsetof(PDF_COLOR_LAYER, mask) == 16 && offsetof(PDF_COLOR_LAYER, rect) == 32 &&
              sizeof(PDF_COLOR_LAYER) == 40);

inline constexpr int PDF_LAYER_SLOTS = 512;
inline constexpr int PDF_MAX_COLOURS = 12;  // layers a region can get

// The layers of one text or table region, in the region list's order. The
// first element's count holds the number of elements in use (1 + the index
// of the last element with a layer); the others hold 0.
struct PDF_REGION_IMAGE {
  int32_t count;
  int32_t layers;  // layers of this element (at most PDF_MAX_COLOURS)
  PDF_COLOR_LAYER layer[PDF_LAYER_SLOTS];
};
static_assert(offsetof(PDF_REGION_IMAGE, layer) == 8 && sizeof(PDF_REGION_IMAGE) == 8 + 40 * 512);
