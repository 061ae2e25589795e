// Binarisation: fixed threshold, ordered dither, error diffusion, and the
// automatic text/photo separation that lays a dynamic-threshold text mask
// over a halftone. Every kernel reads the page at pOrgImg and hands a new
// 1-bit page (the source's header, the default bilevel palette, 1 = black,
// the first pixel in the most significant bit) to the image record as NEW;
// one that cannot allocate it leaves the record as it was. ImgFltBinarize is
// the pipeline's step (steps.h).
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// The 8 x 8 dither matrix of a halftone kind (IMG_FLT_BDITHER64 .. DOT0), or
// null for any other kind.
const std::uint8_t* dither_matrix(int halftoneKind);

int ImgFltThreshold8to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);
int ImgFltThreshold4to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);  // threshold on the 0-15 scale
int ImgFltThreshold24to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);
int ImgFltDither(QDL_IMG_INF* image, const std::uint8_t* matrix);
int ImgFltErrorDiffusion(QDL_IMG_INF* image);
int ImgFltAutoSeparation(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);

// Error diffusion of a packed 8-bit region (lines of width bytes): a locked
// global-memory block of height lines of (width + 7) >> 3 bytes, or null when
// memory runs out. The caller unlocks and frees it.
std::uint8_t* ImgFltErrorDiffusionPacked(std::uint32_t width, std::uint32_t height, const std::uint8_t* region);

// Packs one line of bits, most significant bit first: bit x is black(x).
template <class Black>
inline void pack_bits(std::uint8_t* out, std::uint64_t width, Black black) {
  const std::uint64_t whole = width / 8;
  for (std::uint64_t j = 0; j < whole; ++j) {
    unsigned bits = 0;
    for (unsigned k = 0; k < 8; ++k) bits |= static_cast<unsigned>(black(8 * j + k)) << (7 - k);
    out[j] = static_cast<std::uint8_t>(bits);
  }
  if (width & 7) {
    unsigned bits = 0;
    for (unsigned k = 0; k < (width & 7); ++k) bits |= static_cast<unsigned>(black(8 * whole + k)) << (7 - k);
    out[whole] = static_cast<std::uint8_t>(bits);
  }
}

}  // namespace fvimg
