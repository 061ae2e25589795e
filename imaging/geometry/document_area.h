// Finding the paper against the dark backing: the four extreme paper points
// of a page, the edge profiles of bilevel images, and the half-size edge
// image that deskew and multi-crop work on.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

// ---- Document area --------------------------------------------------------

// The extreme paper points (top, bottom, left, right) of the page: by depth,
// plain (clean 0) or on a cleaned half-size mask (clean 1). A null area is
// the whole image. 0, 10, 12 (depth) or a failure of the mask.
int ImgFltDetectDocumentArea(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                             const RECT* area, CropSquarePoints* out);
int ImgFltFindPaperPoints1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                           const RECT* area, CropSquarePoints* out);
int ImgFltFindPaperPoints4(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                           const RECT* area, CropSquarePoints* out);
int ImgFltFindPaperPoints8(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                           const RECT* area, CropSquarePoints* out);
int ImgFltFindPaperPoints24(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                            const RECT* area, CropSquarePoints* out);

// ---- Edge profiles -------------------------------------------------------

// For every line of the area, entries still -1 get the first paper column
// seen from the left and the last seen from the right.
void ImgFltRowProfiles(const std::uint8_t* line0, std::int64_t stride, const RECT& area, std::int32_t* fromLeft,
                       std::int32_t* fromRight);
// For every column of the area, entries still -1 get the first paper line
// from the area's top and from its bottom.
void ImgFltColumnProfiles(const std::uint8_t* line0, std::int64_t stride, const RECT& area, std::int32_t* fromTop,
                          std::int32_t* fromBottom);
// One side's column profile, read in 32-bit words: every column where paper
// is found gets its line, whatever the entry held.
void ImgFltColumnProfileWords(const std::uint8_t* line0, std::int64_t strideWords, const RECT& area,
                              std::int32_t* profile, int fromTop);

// ---- Edge image ------------------------------------------------------------

// Builds the half-size edge image of the page in the module-wide work
// image: 0, 10, or a failure of the mask (the slot is then empty).
int ImgFltPrepareEdgeImage(const QDL_IMG_INF* page, const QDL_IMG_FILTER_PARAM* param);

// Keeps every second pixel of every second line of a 1-bit image, in place.
void ImgFltHalveBilevel(QDL_IMG_INF* image);

// Blackens the bright stripe along the left or right edge that the record's
// oldSpecInfo describes (never past the line).
void ImgFltRemoveWhiteLine(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);

// Copies the whole block of a 1-bit record into a new block and describes
// it in the work image slot. 0 or 10.
int make_work_copy(const QDL_IMG_INF& image);

}  // namespace fvimg
