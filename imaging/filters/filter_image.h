// What the colour, tone and binarisation filters share: the current image's
// pixels, the hand-back of a new page into the block the page was read from,
// and the walk over the pixels of a colour page. Work memory is work_buffer.h's.
//
// The filters read and write the current image of a record (dib.h's
// CurrentImage): the caller's block at pOrgImg, or the block behind hOutBuff
// when the record arrives with a NEW image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/filters/work_buffer.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

inline std::uint8_t* pixels_of(const CurrentImage& current) {
  return reinterpret_cast<std::uint8_t*>(current.pixels());
}

// The block a record's page lies in now: the NEW block, or null for pOrgImg.
inline HGLOBAL source_handle(const QDL_IMG_INF& image) {
  return image.outBuffKind == IMG_FLT_MEMAREA_NEW ? image.hOutBuff : nullptr;
}

// A kernel has handed a smaller page over as NEW: its first `bytes` bytes go
// back into the block the page was read from (`source`, or pOrgImg when
// null), which holds it, and the new block is freed.
inline void copy_back_into_source(QDL_IMG_INF* image, HGLOBAL source, std::uint64_t bytes) {
  HGLOBAL made = image->hOutBuff;
  const void* from = GlobalLock(made);
  void* to = source ? GlobalLock(source) : image->pOrgImg;
  std::memcpy(to, from, static_cast<std::size_t>(bytes));
  if (source) GlobalUnlock(source);
  GlobalUnlock(made);
  GlobalFree(made);
  image->hOutBuff = source;
  image->outBuffKind = source ? IMG_FLT_MEMAREA_NEW : IMG_FLT_MEMAREA_ORGN;
}

// Red's byte in a 24-bit pixel: the first for IMG_FLT_COLOR_RGB, else the
// third (BGR and YCC alike); blue's is the other outer byte.
inline int red_index(const QDL_IMG_INF& image) { return image.orderRGB == IMG_FLT_COLOR_RGB ? 0 : 2; }

// Calls f(px) for every pixel of a 24-bit current image, px its three bytes,
// line by line in place.
template <class F>
void for_each_pixel24(const QDL_IMG_INF& image, F f) {
  const std::uint64_t stride = dib_stride(image.dwWidth, 24);
  const CurrentImage current(image);
  std::uint8_t* pixels = pixels_of(current);
  if (!pixels) return;
  for (std::uint32_t y = 0; y < image.dwHeight; ++y) {
    std::uint8_t* px = pixels + y * stride;
    for (std::uint32_t x = 0; x < image.dwWidth; ++x, px += 3) f(px);
  }
}

// The pixels of a 24-bit current image as three channel planes of Value
// (red, green, blue by the record's order), a chunk of one line at a time:
// f(r, g, b, n) may rewrite the n values of each plane, which then go back
// into the line. A kernel over plain arrays is one the compiler vectorises.
template <class Value, class F>
void for_each_planes24(const QDL_IMG_INF& image, F f) {
  constexpr std::uint64_t kChunk = 256;
  const int ri = red_index(image), bi = 2 - ri;
  const std::uint64_t stride = dib_stride(image.dwWidth, 24);
  const CurrentImage current(image);
  std::uint8_t* pixels = pixels_of(current);
  if (!pixels) return;
  alignas(64) Value r[kChunk], g[kChunk], b[kChunk];
  for (std::uint32_t y = 0; y < image.dwHeight; ++y) {
    std::uint8_t* line = pixels + y * stride;
    for (std::uint64_t x0 = 0; x0 < image.dwWidth; x0 += kChunk) {
      const std::uint64_t n = std::min<std::uint64_t>(kChunk, image.dwWidth - x0);
      std::uint8_t* px = line + 3 * x0;
      for (std::uint64_t i = 0; i < n; ++i) {
        r[i] = px[3 * i + ri];
        g[i] = px[3 * i + 1];
        b[i] = px[3 * i + bi];
      }
      f(r, g, b, n);
      for (std::uint64_t i = 0; i < n; ++i) {
        px[3 * i + ri] = static_cast<std::uint8_t>(r[i]);
        px[3 * i + 1] = static_cast<std::uint8_t>(g[i]);
        px[3 * i + bi] = static_cast<std::uint8_t>(b[i]);
      }
    }
  }
}

}  // namespace fvimg
