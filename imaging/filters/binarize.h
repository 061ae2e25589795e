// Binarisation: fixed threshold, ordered dither, error diffusion, and the
// automatic text/photo separation that lays a dynamic-threshold text mask
// over a halftone. Every kernel reads the page at pOrgImg and hands a new
// 1-bit page (the source's header, the default bilevel palette, 1 = black,
// the first pixel in the most significant bit) to the image record as NEW;
// one that cannot allocate it leaves the record as it was. ImgFltBinarize is
// the pipeline's step (steps.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// The 8 x 8 dither matrix of a halftone kind (IMG_FLT_BDITHER64 .. DOT0), or
// null for any other kind.
const std::uint8_t* dither_matrix(int halftoneKind);

int ImgFltThreshold8to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);
int ImgFltThreshold4to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);  // threshold on the 0-15 scale
int ImgFltThreshold24to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);
int ImgFltDither(QDL_IMG_INF* image, const std::uint8_t* matrix);
int ImgFltErrorDiffusion(QDL_IMG_INF* image);
int ImgFltAutoSeparation(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);

// Error diffusion of a packed 8-bit region (lines of width bytes): a locked
// global-memory block of height lines of (width + 7) >> 3 bytes, or null when
// memory runs out. The caller unlocks and frees it.
std::uint8_t* ImgFltErrorDiffusionPacked(std::uint32_t width, std::uint32_t height, const std::uint8_t* region);

// Packs count 0/1 flags into bits, most significant bit first.
inline void pack_flags(const std::uint8_t* flags, std::uint8_t* out, std::uint64_t count) {
  std::uint64_t j = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Flag k of eight lands in bit 7 - k of the top byte of the product.
    for (; j + 8 <= count; j += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, flags + j, 8);
      out[j / 8] = static_cast<std::uint8_t>((eight * 0x8040201008040201ull) >> 56);
    }
  }
  for (; j < count; j += 8) {
    unsigned bits = 0;
    for (std::uint64_t k = j; k < count && k < j + 8; ++k) bits |= unsigned{flags[k]} << (7 - (k - j));
    out[j / 8] = static_cast<std::uint8_t>(bits);
  }
}

// Pixels decided at a time by pack_bits; every chunk starts at a multiple of it.
inline constexpr std::uint64_t kPackChunk = 512;

// Packs one line of bits, most significant bit first: bit x is black(x).
// The decisions are made a chunk at a time into a flag array, a loop the
// compiler vectorises, and then packed.
template <class Black>
inline void pack_bits(std::uint8_t* out, std::uint64_t width, Black black) {
  alignas(64) std::uint8_t flags[kPackChunk];
  for (std::uint64_t x0 = 0; x0 < width; x0 += kPackChunk) {
    const std::uint64_t n = std::min(kPackChunk, width - x0);
    for (std::uint64_t i = 0; i < n; ++i) flags[i] = black(x0 + i) ? 1 : 0;
    pack_flags(flags, out + x0 / 8, n);
  }
}

// One line of ordered dither: black where in[x] < row[x mod 8], row being
// the matrix row of the line.
void dither_line(const std::uint8_t* in, std::uint8_t* out, std::uint64_t width, const std::uint8_t* row);

}  // namespace fvimg
