// MTF sharpening: the scanner's optics corrected (or the page smoothed) by a
// small symmetric kernel whose weights come from fixed tables chosen by
// scanner model, resolution, the binarisation that follows and the level.
// ImgProMTF (steps.h) is the pipeline's step and the export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// A looked-up coefficient set: divisor 16, 32 or 128 and the eight weights
// c0 (centre) to c7 of the 5 x 5 geometry, or c0 to c5 of the 5 x 3 one.
struct MtfCoefficients {
  std::int32_t divisor = 16;
  std::int32_t c[8] = {};
};

// The table look-up: 0, or 12 for an unsupported scannerID, binaryMode,
// halftoneKind, led or a level outside 1 to 5.
int ImgProMTFSetup(const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, MtfCoefficients* out);

// The in-place kernels on 8- or 24-bit lines (bytesPerPixel 1 or 3), with tap
// spacings sx (pixels) and sy (lines). 0, or 10 without work memory.
// specialised false forces the general routine (for checking that the
// dedicated routines of the standard sets agree with it).
int ImgFltMTF5x5(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                 unsigned bytesPerPixel, const MtfCoefficients& k, std::uint32_t sx, std::uint32_t sy,
                 bool specialised = true);
int ImgFltMTF5x3(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                 unsigned bytesPerPixel, const MtfCoefficients& k, std::uint32_t sx, std::uint32_t sy);

// The 4-bit forms, unit spacing.
int ImgFltMTFNibble5x5(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       const MtfCoefficients& k);
int ImgFltMTFNibble5x3(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       const MtfCoefficients& k);

}  // namespace fvimg
