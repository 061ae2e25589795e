// Background recovery of a rectangle of a page.
#pragma once

#include "ocr/segmentation/internal.h"

namespace varne {

// Fills every cell of the box whose bit in the mask is set with the mean
// colour of the nearby cells whose bit is clear (rings from distance 3 until
// more than 7 samples, else the 5 x 5 window).
void fill_text_cells(const PageGeometry& image, const MRX_IMAGE& mask, const RESERVE_BOX& box);

int background_recovery(MRX_IMAGE* text_mask, MRX_IMAGE* binary, BITMAPINFOHEADER** out, MRX_RECT* rect,
                        BITMAPINFOHEADER* page, void* callback, int xdpi, int ydpi, VARNE_EXPAND expand);

}  // namespace varne
