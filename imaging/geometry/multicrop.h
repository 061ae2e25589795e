// Several documents on one scan (found on the half-size edge image, cut out
// one by one in reading order) and one sheet divided into two pages.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/filters/img_flt_api.h"
#include "pal/base/types.h"

namespace fvimg {

// A document outline may hold at most this many points.
inline constexpr std::size_t kMaxOutlinePoints = 40704;

// Cuts the detours of an outline along the four image edges: points strictly
// between the first and the last point on an edge go (the closed outline
// read from its first point off that edge). Returns the new count.
std::size_t ImgFltCutContourAtEdges(std::int32_t width, std::int32_t height, std::vector<POINT>& points);

// Traces the outer contour (eight neighbours, clockwise) of the object whose
// first set pixel is (x, y) in a 1-bit top-down image. 0, or 10 when the
// outline would exceed kMaxOutlinePoints.
int ImgFltTraceContour(const std::uint8_t* bits, std::int64_t stride, std::int32_t width, std::int32_t height,
                       std::int32_t x, std::int32_t y, std::vector<POINT>& points);

// Orders the regions of the record: top row first, each row left to right.
void ImgFltSortMultiCrop(MULTI_CROP_INF* record, int dataUpDown);

// Registry of the region handles this thread's multi-crop made.
bool region_registered(void* handle);

int ImgProGetMultiCropInfCore(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, MULTI_CROP_INF* record);
int ImgProCropFromMultiCore(QDL_IMG_INF* input, QDL_IMG_INF* output, MULTI_CROP_INF* record, int index);
int ImgProDeleteMultiCropInfCore(MULTI_CROP_INF* record);
int ImgProDivideImageCore(QDL_IMG_INF* input, QDL_IMG_INF* output, int part);

}  // namespace fvimg
