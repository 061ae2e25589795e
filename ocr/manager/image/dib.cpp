// Packed-DIB geometry, the size bound of the readers, new DIBs of the shared
// heap and the image code's debug log.
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "ocr/manager/image/image.h"
#include "ocr/manager/image/link.h"
#include "ocr/manager/manager.h"
#include "ocr/segmentation/fvmrxvarne.h"

namespace mrximage {

std::size_t PixelOffset(const BITMAPINFOHEADER* dib) {
  std::size_t offset = dib->biSize;
  if (dib->biSize == 40 && dib->biCompression == 3) offset += 12;
  return offset + 4u * static_cast<std::size_t>(PaletteEntries(dib));
}

std::size_t DibTotalBytes(const BITMAPINFOHEADER* dib) {
  return PixelOffset(dib) + RowBytes(dib->biWidth, dib->biBitCount) * static_cast<std::size_t>(dib->biHeight);
}

namespace {
std::atomic<std::int64_t> pixel_limit{kMaxPixels};
std::atomic<CreateDibAreaFn> create_dib_area{nullptr};
}  // namespace

void SetPixelLimitForTesting(std::int64_t pixels) { pixel_limit = pixels > 0 ? pixels : kMaxPixels; }

bool SizeAcceptable(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= pixel_limit.load();
}

BITMAPINFOHEADER* NewDib(LONG width, LONG height, unsigned bits) {
  if (!SizeAcceptable(width, height)) return nullptr;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  const std::size_t entries = bits <= 8 ? 1u << bits : 0u;
  const std::size_t image = RowBytes(width, bits) * static_cast<std::size_t>(height);
  const std::size_t total = 40 + 4 * entries + image;
  if (total > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  // The shared heap's blocks come zero-filled.
  auto* dib = static_cast<BITMAPINFOHEADER*>(MRX2MemAlloc(static_cast<LONG>(total)));
  if (!dib) return nullptr;
  dib->biSize = 40;
  dib->biWidth = width;
  dib->biHeight = height;
  dib->biPlanes = 1;
  dib->biBitCount = static_cast<WORD>(bits);
  dib->biSizeImage = static_cast<DWORD>(image);
  return dib;
}

void SetCreateDibArea(CreateDibAreaFn fn) { create_dib_area = fn; }

// The engine makes the DIB; without a manager around (a link with no such
// entry at all), the shared heap does.
BITMAPINFOHEADER* CreateDibArea(int width, int height, int bits) {
  if (CreateDibAreaFn fn = create_dib_area.load()) return fn(width, height, bits);
  if (const auto accessor = Link().create_dib_area) {
    const auto entry = accessor();
    if (!entry || width <= 0 || height <= 0) return nullptr;
    return reinterpret_cast<BITMAPINFOHEADER*>(
        entry(static_cast<unsigned>(width), static_cast<unsigned>(height), static_cast<unsigned>(bits)));
  }
  return NewDib(width, height, static_cast<unsigned>(bits));
}

// Lines go to the manager's debug log under the image module's name.
void Log(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fvocr::debug_vprint(".\\src\\image", line, format, args);
  va_end(args);
}

}  // namespace mrximage
