/*
 * Turns grey and colour pages into 1-bit masks, at full size or from every second pixel of every
 * second line, and colour bitmaps into 8-bit grey. A mask kernel takes a Source view of the
 * record's current image, gets a new block and lets fill_mask pack the answers of its pixel test
 * into bits. The kernels differ in how they end: some return the locked block and leave the record
 * alone, the others hand it to the record and halve the resolution there. The grey copy works on a
 * bare bitmap with header instead of a record.
 */
#include "imaging/geometry/masks.h"

#include <algorithm>
#include <cstring>

#include "imaging/filters/dib.h"
#include "pal/globalmem/globalmem.h"
#include "imaging/geometry/trace.h"

namespace fvimg {
namespace {

struct Source {
  const std::uint8_t* pixels;
  std::uint64_t stride;
  std::uint32_t width;
  std::uint32_t height;
  const void* header;  // null without one
};

// The masks read the record's current image: a page handed in as a NEW block
// (pOrgImg null, or an older block of another size) is read in its block.
Source source_of(const QDL_IMG_INF* image, const CurrentImage& current) {
  const auto* block = reinterpret_cast<const std::uint8_t*>(current.block());
  const bool dib = image->dataDIB == IMG_FLT_ON;
  // Without a header the block starts with the pixels, so nothing is skipped and the new mask gets
  // no header to start from.
  return Source{block + (dib ? pixel_offset(image->bitsPixel) : 0), dib_stride(image->dwWidth, image->bitsPixel),
                image->dwWidth, image->dwHeight, dib ? block : nullptr};
}

// A new 1-bit block of the size with the page's header and the default
// bilevel palette; null without memory.
std::uint8_t* new_mask(const Source& s, std::uint32_t width, std::uint32_t height) {
  return reinterpret_cast<std::uint8_t*>(ImgFltAllocDIB(s.header, width, height, 1, true));
}

// Writes the mask lines: test(line, x) tells whether output pixel x of
// output line y (source line y * step) is black.
template <class Test>
void fill_mask(std::uint8_t* block, const Source& s, std::uint32_t width, std::uint32_t height, unsigned step,
               Test test) {
  std::uint8_t* out = block + pixel_offset(1);
  const std::uint64_t outStride = dib_stride(width, 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = s.pixels + s.stride * (std::uint64_t{y} * step);
    std::uint8_t* o = out + outStride * y;
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      unsigned byte = 0;
      for (unsigned b = 0; b < 8; ++b) byte = (byte << 1) | (test(line, x + b) ? 1u : 0u);
      o[x / 8] = static_cast<std::uint8_t>(byte);
    }
    // The rest of a line whose width is no multiple of 8. With a width of 10 the second byte tests
    // x 8 and 9 and gets six 0 bits; the width is compared first so that test is not asked about
    // pixels past the line.
    if (x < width) {
      unsigned byte = 0;
      for (unsigned b = 0; b < 8; ++b) byte = (byte << 1) | (x + b < width && test(line, x + b) ? 1u : 0u);
      o[x / 8] = static_cast<std::uint8_t>(byte);
    }
  }
}

// Hands a locked mask to the record as NEW with the resolution halved.
void hand_over_half(std::uint8_t* block, QDL_IMG_INF* image) {
  ImgFltSetOutputDIB(reinterpret_cast<std::byte*>(block), image);
  image->imgDpiX >>= 1;
  image->imgDpiY >>= 1;
}

template <unsigned Channels>
int half_background(QDL_IMG_INF* image) {
  const CurrentImage current(*image);
  const Source s = source_of(image, current);
  // Halving drops the last column or line of an odd size, so 2 * x and 2 * y stay inside the
  // source.
  const std::uint32_t w = s.width >> 1, h = s.height >> 1;
  std::uint8_t* block = new_mask(s, w, h);
  if (!block) return IMG_FLT_RC_NO_MEMORY;
  // The sample: 5 mm of the line 5 mm before the end, centred; kept inside
  // a page smaller than that.
  std::uint32_t len = std::max<std::uint32_t>(image->imgDpiY * 50 / 254, 1);
  len = std::min(len, std::max<std::uint32_t>(std::min(s.width, s.height), 1));
  const std::uint32_t sampleLine = s.height > len ? s.height - len : 0;
  const std::uint32_t sampleX = s.width > len ? (s.width - len) >> 1 : 0;
  int level[Channels];
  for (unsigned c = 0; c < Channels; ++c) {
    std::uint64_t sum = 0;
    const std::uint8_t* line = s.pixels + s.stride * sampleLine;
    for (std::uint32_t i = 0; i < len; ++i) sum += line[(sampleX + i) * Channels + c];
    level[c] = static_cast<int>(sum / len);
  }
  fill_mask(block, s, w, h, 2, [&](const std::uint8_t* line, std::uint32_t x) {
    const std::uint8_t* p = line + std::uint64_t{2} * x * Channels;
    for (unsigned c = 0; c < Channels; ++c) {
      // The levels are signed, so level - 20 may go negative without wrapping: a level of 15
      // accepts the values 0 to 35.
      if (p[c] < level[c] - 20 || p[c] > level[c] + 20) return false;
    }
    return true;
  });
  // k counts mask pixels and is worked out before the resolution is halved: 300 dpi gives 23, 600
  // dpi gives 47 and so 32, and a result of 0 becomes 32 too. The cap at the bits stored per line
  // keeps the stripe of a very narrow mask from running into the next line.
  std::uint32_t k = image->imgDpiX * 20 / 254;
  if (k < 1 || k > 31) k = 32;
  k = std::min<std::uint32_t>(k, static_cast<std::uint32_t>(dib_stride(w, 1) * 8));
  std::uint8_t* out = block + pixel_offset(1);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* o = out + dib_stride(w, 1) * y;
    for (std::uint32_t x = 0; x < k; ++x) o[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  }
  hand_over_half(block, image);
  return IMG_FLT_RC_OK;
}

}  // namespace

std::byte* ImgFltThresholdMax24to1(const QDL_IMG_INF* image, std::uint8_t threshold) {
  const CurrentImage current(*image);
  const Source s = source_of(image, current);
  std::uint8_t* block = new_mask(s, s.width, s.height);
  if (!block) return nullptr;
  // All three bytes at or below the threshold is the same as the largest of them being so: with a
  // threshold of 80, the bytes 80, 80, 81 stay white.
  fill_mask(block, s, s.width, s.height, 1, [&](const std::uint8_t* line, std::uint32_t x) {
    const std::uint8_t* p = line + std::uint64_t{3} * x;
    return p[0] <= threshold && p[1] <= threshold && p[2] <= threshold;
  });
  return reinterpret_cast<std::byte*>(block);
}

int ImgFltHalfBilevel8(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param) {
  const CurrentImage current(*image);
  const Source s = source_of(image, current);
  std::uint8_t* block = new_mask(s, s.width >> 1, s.height >> 1);
  if (!block) return IMG_FLT_RC_NO_MEMORY;
  const std::uint8_t t = param->threshold;
  fill_mask(block, s, s.width >> 1, s.height >> 1, 2,
            [&](const std::uint8_t* line, std::uint32_t x) { return line[2 * std::uint64_t{x}] <= t; });
  hand_over_half(block, image);
  return IMG_FLT_RC_OK;
}

// Source byte x holds pixels 2x and 2x + 1, so its high nibble is already the pixel wanted and x
// needs no doubling. A threshold of 15 or more makes the whole mask black.
int ImgFltHalfBilevel4(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param) {
  const CurrentImage current(*image);
  const Source s = source_of(image, current);
  std::uint8_t* block = new_mask(s, s.width >> 1, s.height >> 1);
  if (!block) return IMG_FLT_RC_NO_MEMORY;
  const std::uint8_t t = param->threshold;
  fill_mask(block, s, s.width >> 1, s.height >> 1, 2,
            [&](const std::uint8_t* line, std::uint32_t x) { return (line[x] >> 4) <= t; });
  hand_over_half(block, image);
  return IMG_FLT_RC_OK;
}

std::byte* ImgFltHalfBilevel24(const QDL_IMG_INF* image, std::uint8_t threshold) {
  const CurrentImage current(*image);
  const Source s = source_of(image, current);
  std::uint8_t* block = new_mask(s, s.width >> 1, s.height >> 1);
  if (!block) return nullptr;
  fill_mask(block, s, s.width >> 1, s.height >> 1, 2, [&](const std::uint8_t* line, std::uint32_t x) {
    const std::uint8_t* p = line + std::uint64_t{6} * x;
    return p[0] <= threshold && p[1] <= threshold && p[2] <= threshold;
  });
  return reinterpret_cast<std::byte*>(block);
}

int ImgFltHalfBackground24(QDL_IMG_INF* image) { return half_background<3>(image); }
int ImgFltHalfBackground8(QDL_IMG_INF* image) { return half_background<1>(image); }

std::byte* ImgFltCopy24to8(const void* bitmap) {
  if (!bitmap) return nullptr;
  const DibHeader header = read_header(bitmap);
  if (header.biBitCount != 24) return nullptr;
  const std::uint32_t width = static_cast<std::uint16_t>(header.biWidth);
  const std::uint32_t height = static_cast<std::uint16_t>(header.biHeight);
  std::byte* block = ImgFltAllocDIB(bitmap, width, height, 8, true);
  if (!block) {
    geometry_trace("ImgFltCopy24to8():Failed to careate New Image Area\n");
    return nullptr;
  }
  DibHeader out = read_header(block);
  out.biClrUsed = 256;
  write_header(block, out);
  // The pixels of a 24-bit bitmap are taken to follow the header directly, with no palette
  // between.
  const auto* src = static_cast<const std::uint8_t*>(bitmap) + kDibHeaderSize;
  auto* dst = reinterpret_cast<std::uint8_t*>(block) + pixel_offset(8);
  const std::uint64_t srcStride = dib_stride(width, 24), dstStride = dib_stride(width, 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* s = src + srcStride * y;
    std::uint8_t* d = dst + dstStride * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t b0 = s[3 * x], b1 = s[3 * x + 1], b2 = s[3 * x + 2];
      // The weights add up to 16777214, just under 2^24, so white gives 255 and the sum still fits
      // 32 bits. Adding 0x800000, one half, rounds: 255 in the first byte alone gives 29.07,
      // stored as 29.
      d[x] = static_cast<std::uint8_t>((b0 * 1912602u + b1 * 9848225u + b2 * 5016387u + 0x800000u) >> 24);
    }
  }
  return block;
}

}  // namespace fvimg
