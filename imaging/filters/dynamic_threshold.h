// Dynamic-threshold binarisation: every pixel is normalised by the mean of
// its 16 x 16 neighbourhood and compared with the output level of the
// dth_level preset (or of the record's own table).
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// A 4- or 8-bit page at pOrgImg to a new 1-bit page handed over as NEW.
// 0; 10 fewer than 8 lines or no output block; 6 no work buffer; 12 a depth
// other than 4 or 8, no width or height, a dth_level without a preset or
// table entry, or a record without header.
int ImgFltBinarizeDTH(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);

// The decision table of one clamp and output level: for each mean M, a pixel
// value v is black exactly when v < table[M].
void dth_black_limits(int outputLevel, std::uint16_t* table);

}  // namespace fvimg
