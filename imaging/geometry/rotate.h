// Rotation by any angle, the in-place cut to a rectangle, and the rotation
// step of the pipeline.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

// The fixed-point turn: steps in 1/8192 pixel from one output pixel to the
// next (C, S) and from one output line to the next (rowDx, rowDy), the start
// of output pixel (0, 0) and the output size.
struct RotationSetup {
  std::int32_t C = 0, S = 0;
  std::int32_t rowDx = 0, rowDy = 0;
  std::int64_t startX = 0, startY = 0;
  std::uint32_t width = 0, height = 0;
};

// Computes the turn by theta with shear phi for a mode (0 the window in
// place, 1 the whole turned page, 2 a square of the longer side). False when
// an output side would exceed 65535, or when a new output (modes 1 and 2)
// would hold more than four times the page's pixels and four megapixels.
bool ImgFltSetupRotation(const QDL_IMG_INF* image, double theta, double phi, int mode, const RECT* window,
                         RotationSetup* setup);

// Output lines that mode 0 holds back so that no source pixel is overwritten
// before it is read; the corners are mapped with the line step given, so
// the shear is accounted for.
std::uint32_t ImgFltInPlaceLag(std::uint32_t pageWidth, std::uint32_t outWidth, std::uint32_t outHeight,
                               POINT origin, std::int32_t C, std::int32_t S, std::int32_t rowDx, std::int32_t rowDy,
                               unsigned bitsPixel);

// Turns the page: output pixel (u, v) takes the page at origin + R(-theta)(u
// + v tan phi, v). Mode 0 writes the window's turn into the page's own
// buffer (header width and height set; the record's are the caller's to
// set) and returns 0; modes 1 and 2 return the new locked bitmap. -1 when
// memory runs out, an output side would exceed 65535 or the depth is not 1,
// 4, 8 or 24. Positions outside the page take black or white (128 in every
// byte for a YCC page).
std::intptr_t ImgFltRotateByDepth(QDL_IMG_INF* image, double theta, double phi, int mode, int interpolate,
                                  int fillBlack, const RECT* window);

// The same turn as mode 0, written into a new locked bitmap of the window's
// size instead of in place: the reference the in-place turn must equal.
std::intptr_t ImgFltRotateWindowCopy(QDL_IMG_INF* image, double theta, double phi, int interpolate, int fillBlack,
                                     const RECT* window);

// Cuts the current image to the rectangle in place: the rectangle's pixels
// move to the start of the buffer at the new line length, parts of it
// outside the image take the fill colour, and the header and the record get
// the new size. The rectangle must not be wider or higher than the image.
void ImgFltCutInPlace(QDL_IMG_INF* image, const RECT& rect, bool fillBlack);

// Cuts the page to w x h around the corner points (LEFT, RIGHT or CENTER;
// top-aligned or centred) and fills what lies outside the corners' box.
void ImgFltCutFixedSize(QDL_IMG_INF* image, IMG_FLT_SIZE size, int position, const CropSquarePoints& corners,
                        int topAligned, int fillBlack);

}  // namespace fvimg
