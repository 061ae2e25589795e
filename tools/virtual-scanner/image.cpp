/*
 * Turns a window block into numbers, the numbers into an image size, and the size into a test
 * pattern. ScanWindow::parse() decodes the block, and window_geometry() derives pixels, lines and
 * bytes from it. PatternSource::scan() puts that geometry into a PatternImage, which stores no
 * pixels: its copy() asks pattern_byte() for each byte by its offset. A read therefore gives the
 * same bytes in whatever pieces or order it is made.
 */
#include "tools/virtual-scanner/image.h"

namespace fvvs {

// Passes 0x00, 0x40, 0x80 and 0xC0; any of the lower six bits set, as in 0x01, fails.
bool valid_window_id(std::uint8_t id) { return (id & ~(kBackWindow | kSecondWindow)) == 0; }

ScanWindow ScanWindow::parse(ByteView block) {
  ScanWindow w;
  // Filled before the fields, since byte() reads from raw.
  w.raw.assign(block.begin(), block.end());
  // A field that does not lie wholly inside the block reads as 0, so a 66-byte block leaves those
  // from 0x46 on at 0.
  auto u16 = [&](std::size_t at) { return at + 2 <= block.size() ? get_be16(block.data() + at) : std::uint16_t{0}; };
  auto u32 = [&](std::size_t at) { return at + 4 <= block.size() ? get_be32(block.data() + at) : std::uint32_t{0}; };
  w.id = w.byte(0x00);
  w.x_resolution = u16(0x02);
  w.y_resolution = u16(0x04);
  w.upper_left_x = u32(0x06);
  w.upper_left_y = u32(0x0A);
  w.width = u32(0x0E);
  w.length = u32(0x12);
  w.composition = w.byte(0x19);
  w.bits_per_pixel = w.byte(0x1A);
  w.halftone_pattern = u16(0x1B);
  w.bit_ordering = u16(0x1E);
  w.compression = w.byte(0x20);
  w.document_width = u32(0x30);
  w.document_length = u32(0x34);
  w.blank_page_threshold = u16(0x46);
  w.auto_color_ratio = u16(0x48);
  w.dog_ear_length = u32(0x4C);
  w.long_document_length = u32(0x50);
  return w;
}

ImageGeometry window_geometry(const ScanWindow& window) {
  ImageGeometry g;
  g.bits_per_pixel = window.bits_per_pixel;
  // The product is taken in 64 bits because width times resolution can exceed 32. A width of 10200
  // at 300 dpi gives 2550 pixels.
  g.pixels_per_line = static_cast<std::uint32_t>(std::uint64_t{window.width} * window.x_resolution / 1200);
  g.lines = static_cast<std::uint32_t>(std::uint64_t{window.length} * window.y_resolution / 1200);
  switch (window.bits_per_pixel) {
    case 1:
      // 2550 pixels are cut to 2544, which makes 318 bytes.
      g.pixels_per_line -= g.pixels_per_line % 8;
      g.bytes_per_line = g.pixels_per_line / 8;
      break;
    case 8: g.bytes_per_line = g.pixels_per_line; break;
    // Any depth but 1 and 8 is laid out as three bytes per pixel.
    default: g.bytes_per_line = 3 * g.pixels_per_line; break;
  }
  return g;
}

std::uint8_t PatternSource::pattern_byte(std::uint8_t window_id, unsigned sheet, const ImageGeometry& geometry,
                                         std::uint64_t offset) {
  // An empty geometry has no line length to divide by.
  const std::uint64_t y = geometry.bytes_per_line ? offset / geometry.bytes_per_line : 0;
  const std::uint64_t column = geometry.bytes_per_line ? offset % geometry.bytes_per_line : 0;
  // Each window and sheet gets its own shade, so misplaced data shows.
  const std::uint64_t shade = sheet * 16u + window_id;
  switch (geometry.bits_per_pixel) {
    case 1:  // squares of 32 x 32 pixels
      // Four bytes of a line are 32 pixels, so the colour flips every 4 columns and every 32
      // lines.
      return ((column / 4 + y / 32 + shade) & 1) != 0 ? 0xFF : 0x00;
    case 8:  // a diagonal gradient
      // The cast wraps the sum at 256: 250 + 10 gives 4.
      return static_cast<std::uint8_t>(column + y + shade);
    default: {  // red across, green down, blue by window and sheet
      const std::uint64_t x = column / 3;
      switch (column % 3) {
        case 0: return static_cast<std::uint8_t>(x);
        case 1: return static_cast<std::uint8_t>(y);
        default: return static_cast<std::uint8_t>(shade + (x + y) / 2);
      }
    }
  }
}

namespace {

// Holds copies of the identifier and the geometry, so it does not depend on the window after
// scan() returns.
class PatternImage final : public PageImage {
 public:
  PatternImage(std::uint8_t window_id, unsigned sheet, ImageGeometry geometry)
      : window_id_(window_id), sheet_(sheet), geometry_(geometry) {}
  ImageGeometry geometry() const override { return geometry_; }
  std::uint64_t size() const override { return geometry_.bytes(); }
  void copy(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = PatternSource::pattern_byte(window_id_, sheet_, geometry_, offset + i);
  }

 private:
  std::uint8_t window_id_;
  unsigned sheet_;
  ImageGeometry geometry_;
};

}  // namespace

std::shared_ptr<PageImage> PatternSource::scan(const ScanWindow& window, unsigned sheet) {
  return std::make_shared<PatternImage>(window.id, sheet, window_geometry(window));
}

}  // namespace fvvs
