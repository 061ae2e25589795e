// The deskew and crop steps of the pipeline and the rectangle helpers they
// share.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

// Edge-image corner points to page coordinates: doubled and moved one pixel
// outward.
void ImgFltScaleCorners(CropSquarePoints* corners);

// The box of the corners turned by R(-a) about the centre (truncating).
RECT ImgFltRotateRect(RECT* out, const CropSquarePoints& corners, double a, POINT centre);

// {min x, min y, max x + 1, max y + 1} of the four points.
void ImgFltSquareBounds(const CropSquarePoints& corners, RECT* out);

// Centres a rectangle that is too wide or too narrow on its own middle, and
// with clamp keeps it inside (0, 0, maxW, maxH).
void ImgFltFitRect(RECT* r, IMG_FLT_SIZE maxSize, IMG_FLT_SIZE minSize, int clampInside);

// 1 when the fixed-point turn by a would be the identity.
int ImgFltIsZeroTurn(double a);

// 1 when |tan a| <= w / h.
int ImgFltAngleFitsPage(std::uint32_t w, std::uint32_t h, double a);

// The document's box inside the search box of the edge image: columns and
// lines that are not almost wholly black. 0 or 10.
int ImgFltFindDocumentBox(const QDL_IMG_INF* edge, const RECT* search, RECT* out);

}  // namespace fvimg
