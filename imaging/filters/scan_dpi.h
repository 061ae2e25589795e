// The scan resolution to use for a page delivered at a scaled resolution.
#pragma once

#include <cstdint>

namespace fvimg {

// A resolution near dpi x scale / 1000 whose least common multiple with dpi
// is largest, within the scanner's range (floor 150 dpi for model 5, else
// 200; ceiling 600). A base below the floor comes back unchanged.
std::int32_t ImgFltGetLcmScanDpi(std::int32_t scannerID, std::int32_t dpi, std::int32_t scale);

}  // namespace fvimg
