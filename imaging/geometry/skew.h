// Skew estimation on the edge image: windowed least-squares fits of the
// paper's edge profiles with a vote, the shear between top and left edge,
// corner points along the turned axes, and the all-side estimator.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

struct ProfilePoint {
  std::int32_t index;
  std::int32_t value;
};

// Least squares on a sample of one window: 1 with the negated slope of
// value over index, 0 when the window fails (flat in index, or steeper than
// 20 degrees unless unlimited).
int ImgFltFitWindowSlope(const ProfilePoint* points, int count, double* slope, int unlimited);

// The vote over overlapping windows of a profile (entries <= 0 empty): 0
// with the slope, 10 without memory, 12 without a reliable slope (slope 0).
int ImgFltFitEdgeSlope(int count, const std::int32_t* profile, double* slope, int mode);

// The fit of the stretches between corner points of an edge (from verNo 11).
int ImgFltFitEdgeByCorners(int count, const std::int32_t* profile, int valueLimit, const std::int32_t* sideA,
                           const std::int32_t* sideB, double* slope);

// Moves the corner points outward along the axes turned by atan(-slope).
void ImgFltExtendCornerPoints(CropSquarePoints* corners, const std::int32_t* profile, int count, double slope,
                              int isColumnProfile);

void ImgFltSortSlopes(double* values, int first, int last);

// The estimators on the work image inside the search box (verNo <= 9 and
// >= 10), and the corner points for a given slope. 0, 10 or 12 (no work
// image).
int ImgFltEstimateSkew(const RECT* box, double* slope, CropSquarePoints* corners);
int ImgFltEstimateSkewAndShear(int verNo, const QDL_IMG_INF* work, const RECT* box, double* slope, double* shear,
                               CropSquarePoints* corners);
int ImgFltCornerPointsForSlope(const RECT* box, double slope, CropSquarePoints* corners);

// The all-side estimator on the work image: 0 with the slope (deskew takes
// atan(-slope)), or 10.
int ImgFltDetectSkewAllSides(const RECT* box, double* slope);

struct SideResult {
  double slope = 0;
  double share = 0;
  std::int32_t valid = 0;
};
double ImgFltChooseSideSlope(const SideResult& top, const SideResult& bottom, const SideResult& left,
                             const SideResult& right);

}  // namespace fvimg
