// Colour to grey, colour dropout and colour calibration.
//
// The 24-bit to grey conversions reduce the page in the caller's own block:
// the grey lines and their palette are written over the colour lines, front
// to back, with only the first few lines (those whose output would overwrite
// unread input) going through a work buffer. ImgFltColorToGray8, ImgFltColorToGray4,
// ImgFltGray8ToGray4 and ImgFltOptimalGray are pipeline steps (steps.h).
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// The luminance sum of a pixel over 2^24: 0.299, 0.587, 0.114.
inline constexpr std::uint32_t kLumaR = 5016387;
inline constexpr std::uint32_t kLumaG = 9848225;
inline constexpr std::uint32_t kLumaB = 1912602;

// Grey from one channel (type 1 red, 4 blue, else green), or luminance grey
// when type & 7 is 7. 0, 10, 12 (not a 24-bit page) or 13 (a bad record).
int rgb_to_opt_gray(QDL_IMG_INF* image, int type);

// The range dropout: ranges of the table tested on every pixel at or below
// the threshold; mode 0 drops the colours found, mode 1 keeps only them.
// 0, 10 or 25.
int mcd_color_to_gray(QDL_IMG_INF* image, int mode, const ColorRangeEntry* table, int threshold);

// The linear colour calibration of a scanner: 1 done or nothing to do, 0 not
// a 24-bit page.
int calib_color_linear(QDL_IMG_INF* image, int index);

// The 3 x 3 matrix correction of raw scanner lines.
void adjust_rgb(std::uint8_t* data, int width, int height, int mode, int split, const AdjustRGBMatrix* matrix1,
                const AdjustRGBMatrix* matrix2);

// The hue (0..359) and saturation (0..255) of a colour, with integer
// divisions truncating toward zero: the form every colour range of the library
// is tested in. Value is the largest channel.
struct Hsv {
  int hue, sat, val;
};
Hsv rgb_to_hsv(int r, int g, int b);

}  // namespace fvimg
