/*
 * Writes call records or an image to a file the caller names, leaving the caller's data unchanged.
 * Both exports collect their output through OutputFile, which remembers the first failure, so
 * single writes go unchecked and finish() gives the verdict. Input is tested before the file is
 * opened, because opening it empties an existing file. A failure after that point leaves a partial
 * file behind.
 */
#include "imaging/filters/debug_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/resolution.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"

namespace fvimg {

namespace {

// A file the caller names, created or truncated, readable by its owner
// alone and never opened through a link.
class OutputFile {
 public:
  // A null or empty path, or a failed open, leaves fd_ at -1, so open() must be asked before
  // writing.
  explicit OutputFile(const char* path) {
    if (!path || !*path) return;
    fd_ = ::open(pal::to_native_path(pal::from_utf8(path)).c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  // Covers the exits that do not reach finish().
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open() const { return fd_ >= 0; }
  // Continues after a partial write until the whole size is out. Once ok_ is false, later calls
  // write nothing. A size of 0 never touches data, which may then be null.
  bool write(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (ok_ && size > 0) {
      const ssize_t n = ::write(fd_, p, size);
      if (n <= 0) {
        ok_ = false;
        break;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return ok_;
  }
  template <class T>
  bool put(T value) {
    return write(&value, sizeof value);
  }
  // Closes the file; false when anything went wrong.
  bool finish() {
    // The result of close counts because some write errors show up only there. Clearing fd_ keeps
    // the destructor from closing it again.
    const bool closed = fd_ >= 0 && ::close(fd_) == 0;
    fd_ = -1;
    return ok_ && closed;
  }

 private:
  int fd_ = -1;
  bool ok_ = true;
};

constexpr std::size_t kUpDownOffset = offsetof(QDL_IMG_INF, dataUpDown);

}  // namespace

// The layout is fixed and in native byte order: tag, image record, parameter record, text, font
// name, CIM flag and CIM record. A reader depends on this order and on the record sizes of this
// build.
int ExportWriteFilterParam(const char* path, const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param,
                           const CIM_INFO* cim) {
  if (!param) return 0;
  OutputFile file(path);
  if (!file.open()) return 0;
  // The rest of the 64 bytes is zero and is written too.
  char tag[64] = "QdlImgFlt_Data";
  // Stays zero apart from the line-order byte when there is no image.
  std::uint8_t record[sizeof(QDL_IMG_INF)] = {};
  if (image) std::memcpy(record, image, sizeof record);
  record[kUpDownOffset] = 1;  // the written image reads top line first
  file.write(tag, sizeof tag);
  file.write(record, sizeof record);
  file.write(param, sizeof *param);
  const char* text = param->SuperImpose.string;
  const auto n = static_cast<std::uint32_t>(text ? std::strlen(text) : 0);
  // The text has a presence flag before its length, while the font name below has a length only.
  // Neither is written with its closing zero.
  file.put<std::uint32_t>(n > 0 ? 1 : 0);
  file.put<std::uint32_t>(n);
  file.write(text, n);
  const char* face = param->SuperImpose.fontName;
  const auto m = static_cast<std::uint32_t>(face ? std::strlen(face) : 0);
  file.put<std::uint32_t>(m);
  file.write(face, m);
  // The record is written even when the flag is 0, so the file keeps its layout.
  file.put<std::uint32_t>(cim && cim->mngKind != 0 ? 1 : 0);
  std::uint8_t cim_bytes[sizeof(CIM_INFO)] = {};
  if (cim) std::memcpy(cim_bytes, cim, sizeof cim_bytes);
  file.write(cim_bytes, sizeof cim_bytes);
  return file.finish() ? 1 : 0;
}

int ExportMyWriteImage(const QDL_IMG_INF* image, const char* path, const void* block, int reverse) {
  if (!image) return 0;
  // Holds the image's block, locked if it is a global one, until the function returns.
  const CurrentImage current(*image);
  const auto* source = static_cast<const std::byte*>(block ? block : current.block());
  if (!source) return 0;
  // Size and depth come from the block's own header, not from the image record, so another block
  // may be passed. Heights of zero or below are refused.
  DibHeader header = read_header(source);
  const unsigned depth = header.biBitCount;
  if (header.biSize != kDibHeaderSize || !supported_depth(depth) || header.biWidth <= 0 || header.biHeight <= 0) {
    return 0;
  }
  // The resolution of the record goes into the file's copy of the header.
  header.biXPelsPerMeter = pels_per_meter(image->imgDpiX);
  header.biYPelsPerMeter = pels_per_meter(image->imgDpiY);
  const std::size_t palette = palette_bytes(depth);
  const std::uint64_t stride = dib_stride(static_cast<std::uint64_t>(header.biWidth), depth);
  const auto height = static_cast<std::uint64_t>(header.biHeight);
  OutputFile file(path);
  if (!file.open()) return 0;
  // The BMP file header has 14 bytes and the bitmap header 40; an 8-bit image adds 1024 bytes of
  // palette, so its lines start at 1078.
  const std::uint64_t offset = 54 + palette;
  file.write("BM", 2);
  file.put<std::uint32_t>(static_cast<std::uint32_t>(offset + height * stride));
  file.put<std::uint16_t>(0);
  file.put<std::uint16_t>(0);
  file.put<std::uint32_t>(static_cast<std::uint32_t>(offset));
  file.write(&header, sizeof header);
  file.write(source + kDibHeaderSize, palette);
  const std::byte* lines = source + kDibHeaderSize + palette;
  const std::uint64_t used_bits = static_cast<std::uint64_t>(header.biWidth) * depth;
  std::vector<std::byte> line(stride);
  for (std::uint64_t i = 0; i < height; ++i) {
    // A positive height means bottom line first in a BMP, so reverse 1 suits a block that holds
    // its top line first.
    const std::uint64_t y = reverse == 1 ? height - 1 - i : i;
    std::memcpy(line.data(), lines + y * stride, stride);
    // The bits after the last pixel go out cleared, whatever the block holds.
    if (used_bits % 32 != 0) {
      const std::uint64_t first = used_bits / 8;
      if (used_bits % 8) {
        // Ten pixels at 1 bit use byte 0 and two bits of byte 1: the mask is 0xC0, and bytes 2 and
        // 3 are cleared below.
        line[first] &= std::byte(0xFF << (8 - used_bits % 8));
        std::memset(line.data() + first + 1, 0, stride - first - 1);
      } else {
        std::memset(line.data() + first, 0, stride - first);
      }
    }
    if (!file.write(line.data(), stride)) break;
  }
  return file.finish() ? 1 : 0;
}

}  // namespace fvimg
