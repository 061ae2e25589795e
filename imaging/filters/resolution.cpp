#include "imaging/filters/resolution.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/vector_clones.h"
#include "imaging/filters/work_buffer.h"

namespace fvimg {

namespace {

// Weights over 256 of the centre, each edge neighbour and each corner
// neighbour, for levels 1 to 3; level 1 smooths most.
struct SmoothKernel {
  std::uint32_t centre, edge, corner;
};
constexpr SmoothKernel kSmoothKernels[3] = {{68, 31, 16}, {128, 21, 11}, {192, 11, 5}};

void set_header_size(std::byte* block, std::uint32_t width, std::uint32_t height) {
  DibHeader header = read_header(block);
  header.biWidth = static_cast<std::int32_t>(width);
  header.biHeight = static_cast<std::int32_t>(height);
  write_header(block, header);
}

void set_header_resolution(std::byte* block, std::int32_t* x, std::int32_t y) {
  DibHeader header = read_header(block);
  if (x) header.biXPelsPerMeter = *x;
  header.biYPelsPerMeter = y;
  write_header(block, header);
}

// One smoothed line: out[k] for k in [b, n - b) from the unfiltered lines
// above, at and below.
FV_VECTOR_CLONES void smooth_line(std::uint8_t* __restrict out, const std::uint8_t* __restrict up, const std::uint8_t* __restrict mid,
                 const std::uint8_t* __restrict down, std::size_t n, std::size_t b, SmoothKernel k) {
  for (std::size_t i = b; i + b < n; ++i) {
    const std::uint32_t edges = up[i] + down[i] + mid[i - b] + mid[i + b];
    const std::uint32_t corners = up[i - b] + up[i + b] + down[i - b] + down[i + b];
    const std::uint32_t v = (k.centre * mid[i] + k.edge * edges + k.corner * corners) >> 8;
    out[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
}

// Line y of the vertical change: the source position's line, or for the
// linear mode the blend of it and the next.
void blend_line(std::uint8_t* __restrict out, const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                std::size_t n, std::uint32_t f, unsigned depth) {
  if (depth == 4) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t hi = ((a[i] >> 4) * (1024 - f) + (b[i] >> 4) * f) / 1024;
      const std::uint32_t lo = ((a[i] & 15u) * (1024 - f) + (b[i] & 15u) * f) / 1024;
      out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((a[i] * (1024 - f) + b[i] * f) / 1024);
}

}  // namespace

std::int32_t pels_per_meter(std::uint32_t dpi) {
  return static_cast<std::int32_t>((std::uint64_t{dpi} * 10000 + 127) / 254);
}

int ImgFltSmoothFilter3x3(QDL_IMG_INF* image, std::uint16_t level) {
  if (int rc = check_image_record(image)) return rc;
  // Another level has no weights: it would turn the whole interior black.
  if (level < 1 || level > 3) return IMG_FLT_RC_NOT_SUPPORTED;
  const std::size_t b = image->bitsPixel / 8;
  if (b == 0 || image->dwWidth < 3 || image->dwHeight < 3) return IMG_FLT_RC_OK;
  CurrentImage current(*image);
  const std::size_t stride = current.stride();
  WorkBuffer work(2 * stride);
  if (!work) return IMG_FLT_RC_NO_MEMORY;
  // The unfiltered line above the one being filtered, and the unfiltered
  // copy of that line itself, so every output comes from unfiltered values.
  auto* above = work.as<std::uint8_t>();
  auto* middle = above + stride;
  auto* pixels = reinterpret_cast<std::uint8_t*>(current.pixels());
  const std::size_t n = std::size_t{image->dwWidth} * b;
  const SmoothKernel kernel = kSmoothKernels[level - 1];
  std::memcpy(above, pixels, n);
  for (std::uint32_t y = 1; y + 1 < image->dwHeight; ++y) {
    std::uint8_t* line = pixels + y * stride;
    std::memcpy(middle, line, n);
    smooth_line(line, above, middle, line + stride, n, b, kernel);
    std::swap(above, middle);
  }
  return IMG_FLT_RC_OK;
}

int ImgFltResampleNearest(QDL_IMG_INF* image, std::byte* source, std::byte* destination, const RECT& sourceRect,
                          const RECT& destinationRect) {
  const unsigned depth = image->bitsPixel;
  if (depth != 8 && depth != 24) return IMG_FLT_RC_RESOLUTION;
  const std::size_t bpp = depth / 8;
  const std::int64_t source_width = std::int64_t{sourceRect.right} - sourceRect.left;
  const std::int64_t source_height = std::int64_t{sourceRect.bottom} - sourceRect.top;
  const std::int64_t width = std::int64_t{destinationRect.right} - destinationRect.left;
  const std::int64_t height = std::int64_t{destinationRect.bottom} - destinationRect.top;
  if (width <= 0 || height <= 0 || source_width <= 0 || source_height <= 0) return IMG_FLT_RC_OK;
  WorkBuffer column_map(static_cast<std::uint64_t>(width) * sizeof(std::uint32_t));
  WorkBuffer row_map(static_cast<std::uint64_t>(height) * sizeof(std::uint32_t));
  if (!column_map || !row_map) return IMG_FLT_RC_NO_MEMORY;
  auto* sx = column_map.as<std::uint32_t>();
  auto* sy = row_map.as<std::uint32_t>();
  const double fx = static_cast<double>(source_width) / static_cast<double>(width);
  const double fy = static_cast<double>(source_height) / static_cast<double>(height);
  for (std::int64_t i = 0; i < width; ++i) {
    sx[i] = static_cast<std::uint32_t>(static_cast<int>(fx * (static_cast<double>(i) + 0.5)) + sourceRect.left) *
            static_cast<std::uint32_t>(bpp);
  }
  for (std::int64_t j = 0; j < height; ++j) {
    sy[j] = static_cast<std::uint32_t>(static_cast<int>(fy * (static_cast<double>(j) + 0.5)) + sourceRect.top);
  }
  const std::uint64_t source_stride = dib_stride(image->dwWidth, depth);
  const std::uint64_t destination_stride = dib_stride(static_cast<std::uint64_t>(destinationRect.right), depth);
  // Every source byte lies at or after the byte it is copied to, so working
  // front to back never reads a byte already overwritten.
  for (std::int64_t j = 0; j < height; ++j) {
    const std::byte* in = source + sy[j] * source_stride;
    std::byte* out = destination + static_cast<std::uint64_t>(j + destinationRect.top) * destination_stride +
                     static_cast<std::uint64_t>(destinationRect.left) * bpp;
    if (bpp == 1) {
      for (std::int64_t i = 0; i < width; ++i) out[i] = in[sx[i]];
    } else {
      for (std::int64_t i = 0; i < width; ++i) {
        const std::byte* p = in + sx[i];
        std::byte* q = out + i * 3;
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
      }
    }
    // The padding of a narrower line is cleared, never left with old pixels.
    const std::uint64_t used = static_cast<std::uint64_t>(destinationRect.right) * bpp;
    if (destinationRect.left == 0) {
      std::memset(destination + static_cast<std::uint64_t>(j + destinationRect.top) * destination_stride + used, 0,
                  destination_stride - used);
    }
  }
  return IMG_FLT_RC_OK;
}

int ImgFltChangeResolution(QDL_IMG_INF* image, std::uint16_t dpi, int smoothingLevel) {
  if (int rc = check_image_record(image)) return rc;
  if (dpi > image->imgDpiX || dpi > image->imgDpiY || dpi == 0) return IMG_FLT_RC_RESOLUTION;
  const auto width = static_cast<std::uint32_t>(
      static_cast<int>(static_cast<double>(dpi) / image->imgDpiX * image->dwWidth + 0.5));
  const auto height = static_cast<std::uint32_t>(
      static_cast<int>(static_cast<double>(dpi) / image->imgDpiY * image->dwHeight + 0.5));
  if (smoothingLevel != 0) {
    if (int rc = ImgFltSmoothFilter3x3(image, static_cast<std::uint16_t>(smoothingLevel))) return rc;
  }
  CurrentImage current(*image);
  if (width != image->dwWidth || height != image->dwHeight) {
    // A page too small to keep a pixel is refused rather than emptied.
    if (width == 0 || height == 0) return IMG_FLT_RC_RESOLUTION;
    const RECT from{0, 0, static_cast<LONG>(image->dwWidth), static_cast<LONG>(image->dwHeight)};
    const RECT to{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    if (int rc = ImgFltResampleNearest(image, current.pixels(), current.pixels(), from, to)) return rc;
  }
  set_header_size(current.block(), width, height);
  std::int32_t ppm = pels_per_meter(dpi);
  set_header_resolution(current.block(), &ppm, ppm);
  image->dwWidth = width;
  image->dwHeight = height;
  image->imgDpiX = dpi;
  image->imgDpiY = dpi;
  return IMG_FLT_RC_OK;
}

int smoothing_level_for(std::int64_t target, std::int64_t base, std::int64_t current) {
  // Signed, so that a target below the base counts as the large reduction it
  // is instead of wrapping round to the lightest smoothing.
  if (3 * (target - base) >= 2 * (current - base)) return 3;
  if (3 * (target - base) < current - base) return 1;
  return 2;
}

int ImgFltChangeFilterResolution(QDL_IMG_INF* image, std::uint16_t dpi) {
  if (int rc = check_image_record(image)) return rc;
  if (dpi == image->imgDpiX && dpi == image->imgDpiY) return IMG_FLT_RC_OK;
  std::int64_t base = 100;
  if (image->imgDpiX == 600) {
    if (dpi < 300) {
      if (int rc = ImgFltChangeResolution(image, 300, 1)) return rc;
    } else {
      base = 300;
    }
  }
  return ImgFltChangeResolution(image, dpi, smoothing_level_for(dpi, base, image->imgDpiX));
}

int ImgFltChangeResolutionVerticalScan(QDL_IMG_INF* image, std::uint16_t dpi, std::uint16_t mode) {
  if (int rc = check_image_record(image)) return rc;
  if (dpi == image->imgDpiY) return IMG_FLT_RC_OK;
  // Any other mode would announce lines that were never written.
  if (mode != 1 && mode != 2) return IMG_FLT_RC_NOT_SUPPORTED;
  const std::uint32_t lines = image->dwHeight;
  const double wanted = static_cast<double>(dpi) * lines / image->imgDpiY + 0.5;
  if (wanted >= static_cast<double>(kMaxImageSide) + 1) return IMG_FLT_RC_RESOLUTION;
  const auto count = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(wanted));
  WorkBuffer positions(std::uint64_t{count} * sizeof(double));
  if (!positions) return IMG_FLT_RC_NO_MEMORY;
  auto* p = positions.as<double>();
  const double step = static_cast<double>(lines) / count;
  for (std::uint32_t i = 0; i < count; ++i) p[i] = i * step;

  const std::int32_t ppm = pels_per_meter(dpi);
  const unsigned depth = image->bitsPixel;
  auto nearest = [&](std::uint32_t i) {
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(static_cast<int>(p[i] + 0.5)), lines - 1);
  };
  std::byte* grown = nullptr;
  {
    CurrentImage current(*image);
    const std::uint64_t stride = current.stride();
    auto* source = reinterpret_cast<std::uint8_t*>(current.pixels());
    if (count <= lines) {
      // Fewer lines: in place, front to back (each source line lies at or
      // after the line it is copied to).
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t from = nearest(i);
        if (from != i) std::memmove(source + i * stride, source + from * stride, stride);
      }
      set_header_size(current.block(), image->dwWidth, count);
      set_header_resolution(current.block(), nullptr, ppm);
      image->dwHeight = count;
      image->imgDpiY = dpi;
      return IMG_FLT_RC_OK;
    }
    // More lines than the block holds: a new block of the new height.
    grown = ImgFltAllocDIB(current.block(), image->dwWidth, count, image->bitsPixel, true);
    if (!grown) return IMG_FLT_RC_NO_MEMORY;
    auto* out = reinterpret_cast<std::uint8_t*>(grown + pixel_offset(depth));
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* line = out + i * stride;
      if (mode == 1 || depth == 1 || i == 0) {
        std::memcpy(line, source + nearest(i) * stride, stride);
        continue;
      }
      const auto y = static_cast<std::uint32_t>(static_cast<int>(p[i]));
      const auto f = static_cast<std::uint32_t>(static_cast<int>((p[i] - y) * 1024));
      const std::uint32_t y2 = y + 1 < lines ? y + 1 : y;
      blend_line(line, source + y * stride, source + y2 * stride, stride, f, depth);
    }
    set_header_resolution(grown, nullptr, ppm);
  }
  HGLOBAL previous = image->outBuffKind == IMG_FLT_MEMAREA_NEW ? image->hOutBuff : nullptr;
  ImgFltSetOutputDIB(grown, image);
  // The library's own earlier block is replaced, so it is freed here.
  if (previous) GlobalFree(previous);
  image->imgDpiY = dpi;
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
