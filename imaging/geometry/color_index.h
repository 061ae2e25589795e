// Colour-index processing of a 24-bit page: pixels selected by colour class
// (a range in hue, saturation and value) are recoloured, everything else is
// recoloured, their areas are painted over or only reported as rectangles;
// and the judgement that names the class with the most pixels in a rectangle.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

// The integer hue (0..359), saturation and value (0..255) of one pixel.
struct PixelHsv {
  int hue, saturation, value;
};
PixelHsv pixel_hsv(int r, int g, int b);

// True when the class contains the colour; all bounds inclusive, the hue
// range wrapping when hueTo < hueFrom.
bool class_contains(const CIM_SRC_COLOR& c, int r, int g, int b);

// The 1-bit mask (lines padded to 32 bits, most significant bit first) of the
// pixels that one of the entry's classes contains. Class indexes beyond the
// table select nothing.
void ImgFltBuildColorMask(const QDL_IMG_INF& image, const std::uint8_t* pixels, std::uint64_t stride,
                          std::uint8_t* mask, std::uint64_t maskStride, const CIM_SRC_COLOR* srcColor,
                          const CIM_CLR_INDEX_INFO& entry);

// Turns a rectangle of the page before the rotation step into the
// coordinates of the page after it.
void ImgFltRotateColorRect(IMG_FLT_RECT* rect, std::uint16_t rotAngle, std::uint32_t width, std::uint32_t height);

}  // namespace fvimg
