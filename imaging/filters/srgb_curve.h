// The 8-bit sRGB decoding curve (sRGB to linear light).
#pragma once

#include <cstdint>

namespace fvimg {

extern const std::uint8_t kSrgbDecode[256];

}  // namespace fvimg
