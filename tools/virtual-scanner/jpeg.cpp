/*
 * Compresses a raw grey or colour page image into a JPEG stream held in memory, using libjpeg.
 * jpeg_image() checks the raw image's form, then has encode() pull it line by line through
 * PageImage::copy() and wraps the finished stream in a JpegImage. libjpeg reports fatal errors
 * through a callback that must not return, so ErrorTrap carries a jump buffer that takes control
 * back into encode(), which then returns false.
 */
#include "tools/virtual-scanner/jpeg.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace fvvs {

namespace {

// The manager must stay the first member: libjpeg knows only its address, and on_error() casts
// that back to the whole trap.
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr codec) { std::longjmp(reinterpret_cast<ErrorTrap*>(codec->err)->jump, 1); }
// Replaces the library's default, which prints messages to stderr.
void quiet(j_common_ptr) {}

// The horizontal sampling factor of the luminance for the window's chroma
// sub-sampling (the chroma channels are sampled once per factor).
int luminance_sampling(const ScanWindow& window) {
  switch ((window.byte(0x2E) >> 4) & 0x03) {
    case 0: return 1;  // 4:4:4
    case 1: return 4;  // 4:1:1
    default: return 2;  // 4:2:2
  }
}

// Keeps the raw image's geometry while size() is the length of the stream, so the two do not agree
// as they do for raw lines. The stream never changes after construction, which keeps pointers from
// view() valid for the image's life.
class JpegImage final : public PageImage {
 public:
  JpegImage(ImageGeometry geometry, Bytes stream) : geometry_(geometry), stream_(std::move(stream)) {}
  ImageGeometry geometry() const override { return geometry_; }
  std::uint64_t size() const override { return stream_.size(); }
  void copy(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  }
  const std::uint8_t* view(std::uint64_t offset, std::size_t) const override { return stream_.data() + offset; }

 private:
  ImageGeometry geometry_;
  Bytes stream_;
};

// The encoder reports failures by a jump back here; nothing with a destructor
// is made between the mark and the jump.
bool encode(const PageImage& raw, const ImageGeometry& g, int quality, int sampling, unsigned char** out,
            unsigned long* out_size, std::vector<std::uint8_t>& line) {
  jpeg_compress_struct codec;
  ErrorTrap trap;
  // Set before jpeg_create_compress(), which may already report an error through it.
  codec.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = on_error;
  trap.manager.output_message = quiet;
  // Returns 0 when the mark is set and 1 when on_error() jumps here.
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&codec);
    return false;
  }
  jpeg_create_compress(&codec);
  jpeg_mem_dest(&codec, out, out_size);
  const bool colour = g.bits_per_pixel == 24;
  codec.image_width = g.pixels_per_line;
  codec.image_height = g.lines;
  codec.input_components = colour ? 3 : 1;
  codec.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  // Needs in_color_space set first and resets the sampling factors, so the chroma choice has to
  // follow it.
  jpeg_set_defaults(&codec);
  // TRUE holds the quantisation values to the 8 bits that baseline JPEG allows.
  jpeg_set_quality(&codec, quality, TRUE);
  if (colour) {
    codec.comp_info[0].h_samp_factor = sampling;
    codec.comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) codec.comp_info[c].h_samp_factor = codec.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&codec, TRUE);
  while (codec.next_scanline < codec.image_height) {
    raw.copy(std::uint64_t{codec.next_scanline} * g.bytes_per_line, line);
    JSAMPROW row = line.data();
    jpeg_write_scanlines(&codec, &row, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  return true;
}

}  // namespace

// A 1-bit window gets false even when its compression byte asks for JPEG.
bool wants_jpeg(const ScanWindow& window) {
  return window.compression == kJpegCompression && (window.bits_per_pixel == 8 || window.bits_per_pixel == 24);
}

std::shared_ptr<PageImage> jpeg_image(const PageImage& raw, const ScanWindow& window) {
  const ImageGeometry g = raw.geometry();
  const std::uint32_t channels = g.bits_per_pixel == 24 ? 3 : g.bits_per_pixel == 8 ? 1 : 0;
  // encode() relies on these checks: lines follow each other without padding, and every offset it
  // computes lies inside the raw image.
  if (channels == 0 || g.pixels_per_line == 0 || g.lines == 0 || g.pixels_per_line > JPEG_MAX_DIMENSION ||
      g.lines > JPEG_MAX_DIMENSION || g.bytes_per_line != channels * g.pixels_per_line || raw.size() != g.bytes())
    return nullptr;
  // An argument of 0 becomes 1, and 120 becomes 100.
  const int quality = std::clamp<int>(window.byte(0x21), 1, 100);
  // Made here and not in encode(), so that the error jump skips no destructor.
  std::vector<std::uint8_t> line(g.bytes_per_line);
  unsigned char* stream = nullptr;
  unsigned long stream_size = 0;
  const bool ok = encode(raw, g, quality, luminance_sampling(window), &stream, &stream_size, line);
  std::shared_ptr<PageImage> image;
  // The stream is copied so that the image owns its bytes apart from the library's malloc buffer.
  if (ok) image = std::make_shared<JpegImage>(g, Bytes(stream, stream + stream_size));
  std::free(stream);
  return image;
}

}  // namespace fvvs
