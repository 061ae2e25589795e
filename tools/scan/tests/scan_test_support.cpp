/*
 * Reads image files back into plain structs that tests can compare, and provides fresh folders and
 * sorted name lists. ReadPng, ReadJpegHeader and ReadJpeg open the file, hand it to a decoding
 * helper and close it whatever the helper returns. Errors inside libpng and libjpeg arrive by
 * longjmp, so each helper catches the jump itself and turns it into false. The pixel buffers
 * belong to the callers, so a jump skips none of their destructors.
 */
#include "tools/scan/tests/scan_test_support.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace fvscantest {
namespace {

// The libpng calls of ReadPng, apart from anything with a destructor.
bool DecodePng(std::FILE* file, PngFile& out, std::vector<std::uint8_t>& pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // One exit for two cases: no info struct, where the destroy call gets null for it, and an error
  // in the libpng calls below, which jumps back to this setjmp.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  out.colourType = png_get_color_type(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  // A pHYs chunk without a unit gives an aspect ratio and no density, so ppmX and ppmY stay 0
  // then.
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    out.ppmX = x;
    out.ppmY = y;
  }
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  pixels.resize(rowBytes * out.height);
  for (std::uint32_t row = 0; row < out.height; ++row) png_read_row(png, pixels.data() + row * rowBytes, nullptr);
  // Reads the chunks behind the image data, so a file cut off after its last row fails too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

PngFile ReadPng(const std::string& path) {
  PngFile out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    out.error = "cannot open " + path;
    return out;
  }
  std::vector<std::uint8_t> pixels;
  out.ok = DecodePng(file, out, pixels);
  std::fclose(file);
  if (!out.ok) {
    out.error = "not a readable PNG: " + path;
    return out;
  }
  // The buffer holds rows of equal length: 6000 bytes at height 20 make 300 a row. The test keeps
  // a height of 0 from dividing.
  const std::size_t rowBytes = out.height ? pixels.size() / out.height : 0;
  for (std::uint32_t row = 0; row < out.height; ++row)
    out.rows.emplace_back(pixels.begin() + row * rowBytes, pixels.begin() + (row + 1) * rowBytes);
  return out;
}

namespace {

struct JpegErrors {
  // Has to stay the first member: OnJpegError casts info->err, the address of this manager, to the
  // whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

// error_exit must not return to libjpeg, and the standard handler ends the process.
void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }

// The libjpeg calls; an error inside libjpeg comes back here by longjmp.
// With `rows` the image is decoded too, and a stream that libjpeg had to
// warn about (cut short, corrupt data) does not count as read.
bool DecodeJpeg(std::FILE* file, JpegHeader& out, std::vector<std::vector<std::uint8_t>>* rows) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  if (ok) {
    out.width = info.image_width;
    out.height = info.image_height;
    out.components = info.num_components;
  }
  if (ok && rows) {
    jpeg_start_decompress(&info);
    rows->assign(info.output_height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(info.output_width) * info.output_components));
    while (info.output_scanline < info.output_height) {
      // libjpeg advances output_scanline by the lines it delivered, so it serves as both loop
      // counter and row index.
      JSAMPROW row = (*rows)[info.output_scanline].data();
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    ok = errors.manager.num_warnings == 0;
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

}  // namespace

JpegHeader ReadJpegHeader(const std::string& path) {
  JpegHeader out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return out;
  out.ok = DecodeJpeg(file, out, nullptr);
  std::fclose(file);
  return out;
}

JpegFile ReadJpeg(const std::string& path) {
  JpegFile out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return out;
  out.header.ok = DecodeJpeg(file, out.header, &out.rows);
  std::fclose(file);
  // Decoding can fail after some rows were filled; the caller gets none of them.
  if (!out.header.ok) out.rows.clear();
  return out;
}

std::string NewFolder(const std::string& name) {
  const std::string folder = fvtest::root() + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fvscantest
