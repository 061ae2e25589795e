// JPEG transfer: a window whose compression type is 0x81 (JPEG) and whose
// image is grey or colour receives its image as one baseline JPEG stream per
// side, at the quality of the window's compression argument (0-100) and, for
// colour, the chroma sub-sampling of window byte 0x2E (bits 4-5: 00 4:4:4,
// 01 4:1:1, 10 and 11 4:2:2).
#pragma once

#include <cstdint>
#include <memory>

#include "tools/virtual-scanner/image.h"

namespace fvvs {

constexpr std::uint8_t kJpegCompression = 0x81;

// Whether a window asks for JPEG transfer.
bool wants_jpeg(const ScanWindow& window);

// The JPEG stream of a raw image of 8 or 24 bits (its bytes are its lines,
// top down): an image of the same geometry whose bytes are the stream.
// nullptr when the raw image is of another form or the encoder fails.
std::shared_ptr<PageImage> jpeg_image(const PageImage& raw, const ScanWindow& window);

}  // namespace fvvs
