// Lowering a page's resolution by nearest-neighbour resampling, the 3 x 3
// smoothing that may go before it, and the change of the vertical resolution
// alone. ImgFltChangeResolution (steps.h) is the pipeline's resolution step.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

// Pixels per metre of a resolution: (dpi * 10000 + 127) / 254.
std::int32_t pels_per_meter(std::uint32_t dpi);

// The resolution change with a smoothing level chosen from the reduction
// ratio (level 3, the lightest, for a target in the upper third of the span
// from the base resolution to the current one, 1 in the lower third).
int ImgFltChangeFilterResolution(QDL_IMG_INF* image, std::uint16_t dpi);

// The smoothing level ImgFltChangeFilterResolution picks for a target from
// the current horizontal resolution (after its detour from 600 to 300 dpi).
int smoothing_level_for(std::int64_t target, std::int64_t base, std::int64_t current);

// Copies the source rectangle of the current pixels into the destination
// rectangle by nearest neighbour, in place (destination not larger than the
// source). 8 and 24 bits only (else 20); 10 when a map cannot be allocated.
int ImgFltResampleNearest(QDL_IMG_INF* image, std::byte* source, std::byte* destination, const RECT& sourceRect,
                          const RECT& destinationRect);

// 3 x 3 smoothing of the interior of an 8- or 24-bit page (1 and 4 bits are
// left alone). Levels 1 (strongest) to 3 (lightest); any other level is
// refused with 12. 10 when the work lines cannot be allocated.
int ImgFltSmoothFilter3x3(QDL_IMG_INF* image, std::uint16_t level);

// A new vertical resolution by nearest (mode 1) or linear (mode 2, for an
// increase) line interpolation. A page that grows is written into a new
// block handed to the record (a caller's block has no room for more lines);
// one that shrinks is done in place. Other modes are refused with 12, a
// result of more than 65535 lines with 20.
int ImgFltChangeResolutionVerticalScan(QDL_IMG_INF* image, std::uint16_t dpi, std::uint16_t mode);

}  // namespace fvimg
