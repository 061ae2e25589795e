// Colour measurement of the current page's original and the callbacks that
// hand the engines the colours of characters, ruling lines, cells and
// figures (colour.cpp).
#pragma once

#include <cstdint>

#include "ocr/manager/public/mrx_engine.h"

namespace fvocr {

// 1 while a 1-bit original is measured through its colour table (figure
// recognition and the line and table callbacks); 0 normally, when a 1-bit
// original is judged from the reversed reserve boxes.
int& colour_table_flag();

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
