// Tone curves, the black level, the sRGB tables, invert and horizontal mirror.
//
// A tone table is 256 bytes: the built-in curves (chosen by scanner, kind of
// output and gamma kind) or the caller's own, then brightness and contrast.
// The pipeline's tone step, invert and mirror (declared in steps.h) work in
// place on the page at pOrgImg.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

using ToneTable = std::uint8_t[256];

// A curve known by its values at the levels 1, 16, 64, 128 and 192 and by the
// first level that reaches 255 (0 at 0, 255 at 255): the monotone cubic
// through those knots, rounded, non-decreasing, below 255 before firstFull.
struct CurveKnots {
  std::uint8_t at1, at16, at64, at128, at192;
  int firstFull;
};
void monotone_curve(const CurveKnots& knots, std::uint8_t* out);

// The built-in curves L0 to L9 (L0 the identity, L1 gamma 2.0).
const std::uint8_t* builtin_tone_curve(int index);

// The sRGB encoding (linear to sRGB) and decoding (sRGB to linear) curves,
// 8-bit, rounded to nearest.
const std::uint8_t* srgb_encode_curve();
const std::uint8_t* srgb_decode_curve();

// The contrast percentage of a contrast setting (index contrast >> 4).
int contrast_percent(std::uint8_t contrast);

// The built-in curve for a scanner, depth, kind of output and gamma kind, or
// null when there is none.
const std::uint8_t* ImgFltSelectToneTable(std::uint8_t scannerID, int depth, std::uint8_t binaryMode, int gammaKind);

// The tone table of a page of the given depth: base curve (custom table for
// IMG_FLT_GAMMA_CSTM, a built-in curve for STD and CRT, else the identity),
// then brightness and contrast.
void ImgFltToneLUT(const QDL_IMG_FILTER_PARAM* param, int depth, const std::uint8_t* custom, std::uint8_t* out);

// Contrast (step 3 of the tone table) applied to a table in place.
void apply_contrast(std::uint8_t* table, std::uint8_t contrast);

// The black level 10..245 that the tone settings give.
int conv_black_level(int scannerID, int depth, int binaryMode, int gammaKind, int bright, int contrast,
                         const std::uint8_t* custom);

// The tone table of sub-area 0, 1 or 2 applied to its packed 8-bit copy
// (dwHeight lines of dwWidth bytes).
void ImgFltSubAreaTone(const QDL_IMG_FILTER_PARAM* param, std::uint8_t* region, int area, int depth);

// Every byte of count bytes through a table.
void map_bytes(std::uint8_t* bytes, std::uint64_t count, const std::uint8_t* table);

}  // namespace fvimg
