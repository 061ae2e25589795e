// The paper colour of a page: background uniformity (the paper made one
// colour, or white), the grey level of the paper colour, and the white level
// that stretches a grey page so that its paper white becomes full white.
// ImgFltUniformBackground and ImgFltWhiteLevel are pipeline steps (steps.h).
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// The paper colour of a 24-bit page, sampled inside a margin of ignWidth
// pixels: 1 found, 0 not found. The out bytes are blue, green, red; white when
// not found. It belongs to the colour decision.
int ImgFltDetectBackgroundColor(const QDL_IMG_INF* image, const DISTIN_CLBW* margin, std::uint8_t* bgr);

// The grey level of the detected paper colour: 1 found, 0 not found or not a
// 24-bit page.
int get_paper_gray_level(const QDL_IMG_INF* image, std::uint8_t* level);

// The grey level of a paper colour: luminance over 2^24, rounded.
std::uint8_t paper_gray_level(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Background uniformity against a known paper colour (variant 0 or 1).
void uniform_background(QDL_IMG_INF* image, int variant, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace fvimg
