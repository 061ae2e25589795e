// Bilevel masks of grey and colour pages for the page analyses, at full or
// half size (every second pixel of every second line), and the 8-bit grey
// copy of a colour page.
//
// A mask is a 1-bit block made from the page's header (default bilevel
// palette); a set (black) bit marks a pixel that meets the kernel's test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// Full size, 24 bits: black where all three bytes are <= threshold. The new
// block, locked and not handed over; null when memory runs out.
std::byte* ImgFltThresholdMax24to1(const QDL_IMG_INF* image, std::uint8_t threshold);

// Half size, 8 bits: black where the value is <= param->threshold. 0 or 10;
// the mask is handed to the record as NEW with the resolution halved.
int ImgFltHalfBilevel8(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);

// Half size, 4 bits: black where the high nibble of the source byte is <=
// param->threshold (0-15 scale). As ImgFltHalfBilevel8.
int ImgFltHalfBilevel4(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);

// Half size, 24 bits: black where all three bytes are <= threshold. The new
// block, locked and not handed over; null when memory runs out.
std::byte* ImgFltHalfBilevel24(const QDL_IMG_INF* image, std::uint8_t threshold);

// Half size: black where every channel lies within 20 of the background
// level sampled over 5 mm near the end of the page; the first 2 mm of every
// line are set as well. 0 or 10, handed over as NEW with the resolution
// halved.
int ImgFltHalfBackground24(QDL_IMG_INF* image);
int ImgFltHalfBackground8(QDL_IMG_INF* image);

// An 8-bit grey copy of a 24-bit bitmap with header (0.299 R + 0.587 G +
// 0.114 B in 24-bit fixed point, to the nearest integer), as a new locked
// block that the caller frees; null for another depth or without memory.
std::byte* ImgFltCopy24to8(const void* bitmap);

}  // namespace fvimg
