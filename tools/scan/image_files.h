// Writing scanned images as files: PNG for raw lines, the bytes as they came
// for JPEG streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fvscan {

enum class PixelKind {
  LineArt,  // 1 bit per pixel, most significant bit first
  Gray,     // 8 bits per pixel
  Rgb,      // 24 bits per pixel, 3 bytes per pixel
};

// Raw image lines as the scanner delivered them.
struct RasterImage {
  PixelKind kind = PixelKind::Gray;
  std::uint32_t width = 0;   // pixels per line
  std::uint32_t height = 0;  // lines
  std::size_t bytesPerLine = 0;
  // Line art and grey: 0 is white, so a 1 bit (or 255) is black. PNG has 0
  // for black, so such an image is inverted on the way out.
  bool whiteIsZero = false;
  // Colour: the bytes of a pixel are blue, green, red.
  bool bgr = false;
  std::uint32_t dpiX = 0;  // 0: not recorded in the file
  std::uint32_t dpiY = 0;
  std::span<const std::uint8_t> lines;  // height * bytesPerLine bytes at least
};

// Writes the image as a PNG file: grey 1-bit, grey 8-bit or RGB 8-bit per
// channel, with the resolution in its pHYs chunk. The file is written under a
// temporary name beside it and renamed into place, so that a failure never
// leaves a partial file under the final name; an existing file of that name
// is replaced. False with a message.
bool WritePng(const std::string& path, const RasterImage& image, std::string* error);

// Writes bytes as a file, in the same way.
bool WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error);

}  // namespace fvscan
