// Control-sheet recognition: the two-digit number of a sheet that carries
// it as a bar code (two of five, narrow spaces) in a band near its top edge.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// The sheet's number as (first digit << 8) | second digit, or 0 for no
// control sheet (and for any failure). rotKind (low byte) tells how the sheet
// lies on the page, bMirror that the page is mirrored, bInvert that its black
// and white are swapped. The caller's page is never changed.
int ImgFltRecognizeControlSheet(const QDL_IMG_INF* image, int bMirror, std::uint32_t rotKind, int bInvert);

// Decodes one scan line of bits (most significant first).
int ImgFltDecodeControlSheetLine(const std::uint8_t* bits, std::uint32_t length, int bMirror, std::uint32_t rotKind,
                                 int bInvert, std::uint32_t dpiX, std::uint32_t dpiY);

}  // namespace fvimg
