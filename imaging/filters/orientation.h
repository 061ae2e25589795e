// Automatic orientation through the OCR manager: the per-page call sequence
// with its locale handling, the bilevel copy handed over, the angle map and
// the rule that turns the manager's statuses into result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// autoAngle for the manager's orientation answer: 0 -> 0, 1 -> 27000,
// 2 -> 18000, 3 -> 9000, anything else (-1: no decision) -> 65535.
std::uint16_t orientation_angle(int orientation);

// The result code for an OCR-manager status: 0 for the statuses the step
// ignores, 28 for 1, 27 for the manager's "engine missing" family; any other
// status gives 29 and appends one line to the error file when it can be
// opened and holds less than kMrxErrorFileCap bytes.
int ImgFltWriteMrxError(int status);

// The size at which the error file stops growing.
inline constexpr long kMrxErrorFileCap = 1L << 20;

// The error file: mrxError.csv in the user's own temporary folder.
std::wstring mrx_error_file();

// A locked movable 1-bpp DIB made from the page for the OCR manager
// (binarised, specks removed, lines reversed, 3 mm white margins, at most the
// first 420 mm of lines), or null. The caller unlocks and frees it.
std::byte* ImgFltMakeOcrBilevel(const QDL_IMG_INF* image);

// The number of lines of the copy for a page of this height at this
// resolution (dots per inch, above 0).
std::uint32_t ocr_copy_height(std::uint32_t height, std::uint32_t dpiY);

// ImgFltMrxGetLcId: the supported locales among the candidates, in
// candidate order, into 20 values; their number.
int mrx_get_lcid(std::int32_t* out);

}  // namespace fvimg
