#include "tools/scan/image_files.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "tools/scan/scan_options.h"

namespace fvscan {
namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + ShownPath(path) + ": " + std::strerror(errno);
}

// Runs `write` on a stream of a new temporary file beside `path` and renames
// the file to `path` when it succeeded; the temporary file goes otherwise.
bool WriteFileInPlace(const std::string& path, const std::function<bool(std::FILE*, std::string*)>& write,
                      std::string* error) {
  const std::string temporary = path + ".part";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = SystemError("cannot create", temporary);
    return false;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    *error = SystemError("cannot write", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  // Large writes, few calls.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  bool ok = write(file, error);
  if (std::fflush(file) != 0 && ok) {
    *error = SystemError("cannot write", temporary);
    ok = false;
  }
  if (std::fclose(file) != 0 && ok) {
    *error = SystemError("cannot write", temporary);
    ok = false;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = SystemError("cannot rename " + temporary + " to", path);
    ok = false;
  }
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

struct PngFailure {
  char message[200] = {};
  int systemError = 0;  // errno when libpng gave up, for a failed write
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  failure->systemError = errno;
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

std::size_t MinimumBytesPerLine(const RasterImage& image) {
  switch (image.kind) {
    case PixelKind::LineArt: return (static_cast<std::size_t>(image.width) + 7) / 8;
    case PixelKind::Gray: return image.width;
    case PixelKind::Rgb: return static_cast<std::size_t>(image.width) * 3;
  }
  return 0;
}

// One line in the PNG form: black is 0, the bits past the last pixel are 0,
// colour in red-green-blue order.
void ConvertLine(const RasterImage& image, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
  std::memcpy(out, in, size);
  if (image.kind == PixelKind::Rgb) {
    if (image.bgr)
      for (std::size_t i = 0; i + 2 < size; i += 3) std::swap(out[i], out[i + 2]);
    return;
  }
  if (image.whiteIsZero)
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  if (image.kind == PixelKind::LineArt && image.width % 8 != 0)
    out[size - 1] &= static_cast<std::uint8_t>(0xFF << (8 - image.width % 8));
}

// The libpng calls, apart from anything with a destructor: an error inside
// libpng comes back here by longjmp.
bool EncodePng(std::FILE* file, const RasterImage& image, std::vector<std::uint8_t>& line, PngFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  if (!png) {
    std::snprintf(failure.message, sizeof failure.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!failure.message[0]) std::snprintf(failure.message, sizeof failure.message, "out of memory");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  const int depth = image.kind == PixelKind::LineArt ? 1 : 8;
  const int colour = image.kind == PixelKind::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, image.width, image.height, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (image.dpiX > 0 && image.dpiY > 0) {
    // Pixels per metre, rounded.
    const auto perMetre = [](std::uint32_t dpi) { return static_cast<png_uint_32>((dpi * 10000ull + 127) / 254); };
    png_set_pHYs(png, info, perMetre(image.dpiX), perMetre(image.dpiY), PNG_RESOLUTION_METER);
  }
  // Scans are large: one fixed filter (no search over the five for every
  // line) and a fast level keep writing as fast as the scanner scans.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  const std::size_t size = line.size();
  // Lines that are already in the file's form go out as they are.
  const bool asTheyAre = image.kind == PixelKind::Rgb ? !image.bgr
                                                       : !image.whiteIsZero && (image.kind == PixelKind::Gray ||
                                                                                image.width % 8 == 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.lines.data() + y * image.bytesPerLine;
    if (asTheyAre) {
      png_write_row(png, in);
      continue;
    }
    ConvertLine(image, in, line.data(), size);
    png_write_row(png, line.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const RasterImage& image, std::string* error) {
  const std::size_t lineSize = MinimumBytesPerLine(image);
  if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF) {
    *error = "cannot write an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             " pixels";
    return false;
  }
  if (image.bytesPerLine < lineSize || image.lines.size() / image.bytesPerLine < image.height) {
    *error = "the image data is shorter than its size says";
    return false;
  }
  std::vector<std::uint8_t> line(lineSize);
  return WriteFileInPlace(
      path,
      [&](std::FILE* file, std::string* message) {
        PngFailure failure;
        if (EncodePng(file, image, line, failure)) return true;
        // A write the system refused (a full disk) is named by the system's
        // reason, not libpng's bare "Write Error".
        const bool refused = std::ferror(file) && failure.systemError != 0;
        *message = "cannot write " + ShownPath(path) + ": " +
                   (refused ? std::strerror(failure.systemError) : failure.message);
        return false;
      },
      error);
}

bool WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
  return WriteFileInPlace(
      path,
      [&](std::FILE* file, std::string* message) {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
          *message = SystemError("cannot write", path);
          return false;
        }
        return true;
      },
      error);
}

}  // namespace fvscan
