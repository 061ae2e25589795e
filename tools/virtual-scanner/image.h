// Scan windows and the images the device makes of them.
//
// SET WINDOW gives the device one window block per window identifier; the
// block fixes the size, resolution and depth of the image that window makes of
// one side of a sheet. The device asks its ImageSource for that image when a
// sheet is fed and hands it out through READ image data. The device's own
// source draws the sheet's pages (pages.h); PatternSource draws a
// deterministic pattern, and a test may put a source of its own in their place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tools/virtual-scanner/wire.h"

namespace fvvs {

// The two forms of the window block: without and with the extended capability.
constexpr std::size_t kWindowSize = 66;
constexpr std::size_t kExtendedWindowSize = 84;
// SET WINDOW data begins with a header whose bytes 6-7 hold the block length.
constexpr std::size_t kWindowHeaderSize = 8;

// Window identifiers: bit 7 the back side, bit 6 the second (auto-colour) window.
constexpr std::uint8_t kFrontWindow = 0x00;
constexpr std::uint8_t kBackWindow = 0x80;
constexpr std::uint8_t kSecondWindow = 0x40;
bool valid_window_id(std::uint8_t id);
// 0 front, 1 back.
inline unsigned side_of(std::uint8_t window_id) { return (window_id & kBackWindow) != 0 ? 1u : 0u; }

// One window block as received, with its multi-byte fields in host order.
// Lengths and positions are in 1/1200 inch.
struct ScanWindow {
  Bytes raw;  // the block as sent, 66 or 84 bytes
  std::uint8_t id = 0;
  std::uint16_t x_resolution = 0;          // 0x02
  std::uint16_t y_resolution = 0;          // 0x04
  std::uint32_t upper_left_x = 0;          // 0x06
  std::uint32_t upper_left_y = 0;          // 0x0A
  std::uint32_t width = 0;                 // 0x0E
  std::uint32_t length = 0;                // 0x12
  std::uint8_t composition = 0;            // 0x19: 0 line art, 1 dithered, 2 grey, 5 colour
  std::uint8_t bits_per_pixel = 0;         // 0x1A
  std::uint16_t halftone_pattern = 0;      // 0x1B
  std::uint16_t bit_ordering = 0;          // 0x1E
  std::uint8_t compression = 0;            // 0x20
  std::uint32_t document_width = 0;        // 0x30
  std::uint32_t document_length = 0;       // 0x34
  std::uint16_t blank_page_threshold = 0;  // 0x46, extended form only
  std::uint16_t auto_color_ratio = 0;      // 0x48, extended form only
  std::uint32_t dog_ear_length = 0;        // 0x4C, extended form only
  std::uint32_t long_document_length = 0;  // 0x50, extended form only

  // A byte of the block; 0 past its end (the short form has no bytes 0x42 on).
  std::uint8_t byte(std::size_t offset) const { return offset < raw.size() ? raw[offset] : 0; }

  // Reads a block of 66 or 84 bytes.
  static ScanWindow parse(ByteView block);
};

// What a window's image measures.
struct ImageGeometry {
  std::uint8_t bits_per_pixel = 0;
  std::uint32_t pixels_per_line = 0;
  std::uint32_t lines = 0;
  std::uint32_t bytes_per_line = 0;
  std::uint64_t bytes() const { return static_cast<std::uint64_t>(lines) * bytes_per_line; }
};

// Pixels are the window's width and length at its resolutions; line art
// lines hold whole bytes (the pixels are cut to a multiple of 8). Bytes per
// line: pixels / 8 for 1 bit, pixels for 8 bits, 3 x pixels for 24 bits.
ImageGeometry window_geometry(const ScanWindow& window);

// The image of one side of a sheet as the device delivers it: a byte stream
// of known size (raw lines now; a compressed stream for a richer source).
class PageImage {
 public:
  virtual ~PageImage() = default;
  virtual ImageGeometry geometry() const = 0;
  virtual std::uint64_t size() const = 0;
  // Bytes [offset, offset + out.size()) of the stream; the range lies inside it.
  virtual void copy(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  // The same bytes where the image keeps them, valid as long as the image;
  // null where it does not (copy() then gives them).
  virtual const std::uint8_t* view(std::uint64_t offset, std::size_t n) const { return nullptr; }
  // Does a little of the work of making the stream's bytes ahead of the
  // reads (an image drawn as it is read draws a few more lines); true when
  // there was work to do. The bytes stay the same.
  virtual bool work_ahead() const { return false; }
};

struct Sheet;
using GammaTable = std::array<std::uint8_t, 256>;

// One side of a sheet of the paper path seen through one window.
struct PageRequest {
  const ScanWindow* window = nullptr;
  const Sheet* sheet = nullptr;
  unsigned side = 0;    // 0 front, 1 back
  unsigned number = 0;  // sheets fed since the device was made, from 0
  // The tone tables the host sent for the side by channel (0 the 1-bit or
  // second image, 1-3 red, green, blue, 4 grey); null where none applies.
  // Everything pointed to is valid only during the call.
  std::array<const GammaTable*, 5> gamma{};
};

// Where the device's images come from. `sheet` counts the sheets fed since the
// device was made, from 0.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual std::shared_ptr<PageImage> scan(const ScanWindow& window, unsigned sheet) = 0;
  // The image of a sheet's side; a source that knows nothing of sheets gives
  // its scan() of the window.
  virtual std::shared_ptr<PageImage> scan_page(const PageRequest& request) {
    return scan(*request.window, request.number);
  }
};

// Raw images of the window's geometry whose bytes depend only on the window
// identifier, the sheet and the byte's place: pattern_byte() tells each one.
class PatternSource final : public ImageSource {
 public:
  std::shared_ptr<PageImage> scan(const ScanWindow& window, unsigned sheet) override;
  static std::uint8_t pattern_byte(std::uint8_t window_id, unsigned sheet, const ImageGeometry& geometry,
                                   std::uint64_t offset);
};

}  // namespace fvvs
