/*
 * Turns 4-, 8- and 24-bit pages into black and white. ImgFltBinarize picks a kernel from
 * binaryMode and the depth, and first reduces colour to 8-bit grey unless a plain threshold is
 * wanted. The threshold, dither and diffusion kernels hand a line function to make_bilevel, which
 * allocates the new page, walks the lines from top to bottom and stores the result in the record.
 * ImgFltAutoSeparation combines two binarisations of the same page, and its text mask has to be
 * made before the halftone curve overwrites the pixels. ImgFltBinarize finally moves the result
 * back into the source block if asked and if it fits.
 */
#include "imaging/filters/binarize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/dynamic_threshold.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tone.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// Eight rows of eight limits, used at row y & 7 and column x & 7. The entries of the four tables
// lie between 4 and 251, so a pixel of 0 is black and one of 255 white in every cell.
constexpr std::uint8_t kBayer64[64] = {
    4,   129, 35,  161, 12,  137, 43,  169,  //
    192, 67,  224, 98,  200, 75,  231, 106,  //
    51,  177, 20,  145, 59,  184, 27,  153,  //
    239, 114, 208, 82,  247, 122, 216, 90,   //
    16,  141, 47,  173, 8,   133, 39,  165,  //
    204, 78,  235, 110, 196, 71,  228, 102,  //
    63,  188, 31,  157, 55,  180, 24,  149,  //
    251, 126, 220, 94,  243, 118, 212, 86,
};
// A 4 x 4 pattern written out four times, so that the lookup by y & 7 and x & 7 serves it without
// a special case.
constexpr std::uint8_t kBayer16[64] = {
    15,  135, 45,  165, 15,  135, 45,  165,  //
    195, 75,  225, 105, 195, 75,  225, 105,  //
    60,  180, 30,  150, 60,  180, 30,  150,  //
    240, 120, 210, 90,  240, 120, 210, 90,   //
    15,  135, 45,  165, 15,  135, 45,  165,  //
    195, 75,  225, 105, 195, 75,  225, 105,  //
    60,  180, 30,  150, 60,  180, 30,  150,  //
    240, 120, 210, 90,  240, 120, 210, 90,
};
constexpr std::uint8_t kDot45[64] = {
    23,  93,  170, 240, 232, 162, 85,  15,   //
    77,  108, 155, 185, 178, 147, 100, 70,   //
    209, 131, 116, 39,  46,  124, 139, 216,  //
    224, 193, 54,  8,   31,  62,  201, 247,  //
    232, 162, 85,  15,  23,  93,  170, 240,  //
    178, 147, 100, 70,  77,  108, 155, 185,  //
    46,  124, 139, 216, 209, 131, 116, 39,   //
    31,  62,  201, 247, 224, 193, 54,  8,
};
constexpr std::uint8_t kDot0[64] = {
    243, 216, 173, 98,  141, 192, 228, 247,  //
    220, 177, 102, 51,  94,  137, 188, 224,  //
    180, 106, 55,  20,  47,  90,  133, 184,  //
    110, 59,  24,  4,   16,  43,  86,  129,  //
    114, 63,  27,  8,   12,  39,  82,  157,  //
    161, 118, 67,  31,  35,  78,  153, 204,  //
    208, 165, 122, 71,  75,  149, 200, 235,  //
    239, 212, 169, 126, 145, 196, 231, 251,
};

// A new 1-bit page of the image's size, or null; run(source, sourceStride,
// out, outStride) fills it and the page is handed over.
template <class Fill>
int make_bilevel(QDL_IMG_INF* image, Fill fill) {
  const CurrentImage current(*image);
  std::byte* block = ImgFltAllocDIB(current.block(), image->dwWidth, image->dwHeight, 1, true);
  if (!block) return IMG_FLT_RC_NO_MEMORY;
  auto* out = reinterpret_cast<std::uint8_t*>(block) + pixel_offset(1);
  const std::uint64_t out_stride = dib_stride(image->dwWidth, 1);
  // The input stride follows the record's depth, which lets the 4-, 8- and 24-bit kernels share
  // this loop.
  const std::uint64_t in_stride = dib_stride(image->dwWidth, image->bitsPixel);
  const std::uint8_t* in = pixels_of(current);
  // Lines are visited strictly in order; error diffusion depends on it, because each line uses the
  // errors left by the one before.
  for (std::uint32_t y = 0; y < image->dwHeight; ++y) fill(y, in + y * in_stride, out + y * out_stride);
  ImgFltSetOutputDIB(block, image);
  return IMG_FLT_RC_OK;
}

// Frees a NEW output block of an image record and clears the handle.
void free_output(QDL_IMG_INF& image) {
  if (image.hOutBuff) GlobalFree(image.hOutBuff);
  image.hOutBuff = nullptr;
}

// One line of error diffusion: errors of the previous line in `above` (column
// x at above[x + 1]), this line's errors for the next one into `below`.
// Floor selects the division of the packed form (toward minus infinity)
// and its edge rule (no error pushed outside the line).
template <bool Packed>
void diffuse_line(const std::uint8_t* in, std::uint64_t width, const int* above, int* below, std::uint8_t* out) {
  // Column 0 of the next line receives only this line's errors.
  below[0] = 0;
  // These two slots are added to before anything is assigned to them. The later slots need no
  // clearing, because below[x + 2] is assigned first and so replaces what an earlier line left
  // there.
  below[1] = 0;
  int carry = 0;
  std::uint64_t j = 0;
  unsigned bits = 0;
  for (std::uint64_t x = 0; x < width; ++x) {
    // Errors are kept undivided and weighted here: 4/8 from the left neighbour, and 1/8, 2/8 and
    // 1/8 gathered from the line above. A pixel of 200 turns white with error -55 and passes -220
    // to the right, which becomes -27 by division or -28 by the shift.
    const int sum = 4 * carry + above[x + 1];
    const int v = in[x] + (Packed ? (sum >> 3) : sum / 8);
    int e;
    if (v >= 128) {
      e = v - 255;
    } else {
      e = v;
      bits |= 0x80u >> (x & 7);
    }
    if (!Packed || x > 0) below[x] += e;
    below[x + 1] += 2 * e;
    // In the unpacked form the last pixel writes to below[width + 1], which is why each error row
    // has width + 2 entries.
    if (!Packed || x + 1 < width) below[x + 2] = e;
    carry = e;
    if ((x & 7) == 7) {
      out[j++] = static_cast<std::uint8_t>(bits);
      bits = 0;
    }
  }
  // A partial last byte keeps its unused low bits at zero; a width divisible by 8 has already
  // stored its last byte.
  if (width & 7) out[j] = static_cast<std::uint8_t>(bits);
}

// The halftone tone table of the automatic separation.
void separation_halftone_table(const QDL_IMG_FILTER_PARAM* p, int depth, std::uint8_t* h) {
  const std::uint8_t* base;
  if (p->scannerID == 1) {
    base = builtin_tone_curve(2);
  } else if (p->gamma == IMG_FLT_GAMMA_CSTM) {
    base = p->gamma_r;
  } else {
    const int kind = p->gamma == IMG_FLT_GAMMA_CRT ? IMG_FLT_GAMMA_CRT : IMG_FLT_GAMMA_STD;
    base = ImgFltSelectToneTable(p->scannerID, depth, IMG_FLT_HALFTONE, kind);
    if (!base) base = builtin_tone_curve(0);
  }
  // The curve is copied because brightness and contrast change it, and the base belongs to the
  // parameters or to a shared table.
  std::memcpy(h, base, 256);
  if (p->scannerID == 1) return;
  // Both 0 and 128 mean no change. With bright at 148, an entry of 100 becomes 120 and one of 250
  // stops at 255.
  if (p->bright != 0 && p->bright != 128) {
    for (int i = 0; i < 256; ++i) h[i] = static_cast<std::uint8_t>(std::clamp(h[i] + p->bright - 128, 0, 255));
  }
  apply_contrast(h, p->contrast);
}

int halftone(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* p) {
  if (p->halftoneKind == IMG_FLT_ERRDFSN) return ImgFltErrorDiffusion(image);
  const std::uint8_t* matrix =
      p->halftoneKind == IMG_FLT_CUSTOM_DITHER ? p->customDither : dither_matrix(p->halftoneKind);
  // An unknown kind is refused here, before a page is allocated.
  if (!matrix) return IMG_FLT_RC_HALFTONE;
  return ImgFltDither(image, matrix);
}

}  // namespace

const std::uint8_t* dither_matrix(int kind) {
  switch (kind) {
    case IMG_FLT_BDITHER64: return kBayer64;
    case IMG_FLT_BDITHER16: return kBayer16;
    case IMG_FLT_DOT45: return kDot45;
    case IMG_FLT_DOT0: return kDot0;
    default: return nullptr;
  }
}

int ImgFltThreshold8to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* p) {
  const std::uint8_t t = p->threshold;
  const std::uint64_t width = image->dwWidth;
  return make_bilevel(image, [&](std::uint32_t, const std::uint8_t* in, std::uint8_t* out) {
    // A pixel equal to the threshold is black: with 128, the value 128 is black and 129 white. The
    // dither comparison is strict instead, so there an equal value is white.
    pack_bits(out, width, [&](std::uint64_t x) { return in[x] <= t; });
  });
}

int ImgFltThreshold4to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* p) {
  const unsigned t = p->threshold;
  const std::uint64_t width = image->dwWidth;
  return make_bilevel(image, [&](std::uint32_t, const std::uint8_t* in, std::uint8_t* out) {
    pack_bits(out, width, [&](std::uint64_t x) {
      // The left pixel of a pair is in the high nibble: of the byte 0x3C, even x gives 3 and odd x
      // gives 12.
      const unsigned nibble = (x & 1) ? (in[x >> 1] & 15u) : (in[x >> 1] >> 4);
      return nibble <= t;
    });
  });
}

int ImgFltThreshold24to1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* p) {
  // The weights add up to 1000, so scaling the threshold avoids a division and its rounding. With
  // threshold 100 the limit is 100000, and a pixel of red 100, green 100, blue 101 sums to 100114
  // and is white.
  const std::uint32_t limit = 1000u * p->threshold;
  const std::uint64_t width = image->dwWidth;
  const int ri = red_index(*image), bi = 2 - ri;
  // The weighted channels as tables: three lookups and two additions a pixel.
  static constexpr auto kWeights = [] {
    std::array<std::array<std::uint32_t, 256>, 3> w{};
    for (std::uint32_t v = 0; v < 256; ++v) w[0][v] = 299 * v, w[1][v] = 587 * v, w[2][v] = 114 * v;
    return w;
  }();
  return make_bilevel(image, [&](std::uint32_t, const std::uint8_t* in, std::uint8_t* out) {
    pack_bits(out, width, [&](std::uint64_t x) {
      const std::uint8_t* px = in + 3 * x;
      return limit >= kWeights[0][px[ri]] + kWeights[1][px[1]] + kWeights[2][px[bi]];
    });
  });
}

void dither_line(const std::uint8_t* in, std::uint8_t* out, std::uint64_t width, const std::uint8_t* row) {
  // The row repeated over one chunk of pack_bits, so that the comparison
  // reads both operands in order.
  alignas(64) std::uint8_t tile[kPackChunk];
  for (std::uint64_t i = 0; i < kPackChunk; ++i) tile[i] = row[i & 7];
  alignas(64) std::uint8_t flags[kPackChunk];
  // The chunk length is a multiple of 8, so each chunk starts at column 0 of the matrix row and on
  // a whole output byte.
  for (std::uint64_t x0 = 0; x0 < width; x0 += kPackChunk) {
    const std::uint64_t n = std::min(kPackChunk, width - x0);
    const std::uint8_t* v = in + x0;
    for (std::uint64_t i = 0; i < n; ++i) flags[i] = v[i] < tile[i] ? 1 : 0;
    pack_flags(flags, out + x0 / 8, n);
  }
}

int ImgFltDither(QDL_IMG_INF* image, const std::uint8_t* matrix) {
  const std::uint64_t width = image->dwWidth;
  return make_bilevel(image, [&](std::uint32_t y, const std::uint8_t* in, std::uint8_t* out) {
    dither_line(in, out, width, matrix + 8 * (y & 7));
  });
}

int ImgFltErrorDiffusion(QDL_IMG_INF* image) {
  const std::uint64_t width = image->dwWidth;
  // Two error rows of width + 2, the first zeroed; swapped after each line.
  WorkBuffer rows(2 * (width + 2) * sizeof(int), true);
  if (!rows) return IMG_FLT_RC_NO_MEMORY;
  int* above = rows.as<int>();
  int* below = above + width + 2;
  return make_bilevel(image, [&](std::uint32_t, const std::uint8_t* in, std::uint8_t* out) {
    diffuse_line<false>(in, width, above, below, out);
    // The pointers are captured by reference, so the swap lasts into the next line's call and
    // turns this line's errors into its input.
    std::swap(above, below);
  });
}

std::uint8_t* ImgFltErrorDiffusionPacked(std::uint32_t width, std::uint32_t height, const std::uint8_t* region) {
  if (!region || width == 0) return nullptr;
  const std::uint64_t out_stride = (std::uint64_t{width} + 7) >> 3;
  // A height of zero still asks for one byte, so an empty region yields a block that can be locked
  // and is not mistaken for lack of memory.
  HGLOBAL result = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(std::max<std::uint64_t>(1, out_stride * height)));
  if (!result) return nullptr;
  WorkBuffer rows(2 * (std::uint64_t{width} + 2) * sizeof(int), true);
  if (!rows) {
    GlobalFree(result);
    return nullptr;
  }
  // The block is returned locked and only as a pointer; the caller gets the handle back with
  // GlobalHandle before freeing it.
  auto* out = static_cast<std::uint8_t*>(GlobalLock(result));
  int* above = rows.as<int>();
  int* below = above + width + 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Region lines follow each other without padding, unlike the lines of a DIB.
    diffuse_line<true>(region + std::uint64_t{y} * width, width, above, below, out + y * out_stride);
    std::swap(above, below);
  }
  return out;
}

int ImgFltAutoSeparation(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* p) {
  const std::uint32_t width = image->dwWidth, height = image->dwHeight;
  const std::uint64_t stride = dib_stride(width, 8);
  std::uint8_t contrast[256];
  for (int i = 0; i < 256; ++i) contrast[i] = static_cast<std::uint8_t>(i);
  if (p->scannerID != 1) apply_contrast(contrast, p->contrast);

  // 1-2: the text mask, by the dynamic threshold on a contrast copy.
  const CurrentImage current(*image);
  std::uint8_t* pixels = pixels_of(current);
  std::byte* copy = ImgFltAllocDIB(current.block(), width, height, 8, true);
  if (!copy) return IMG_FLT_RC_NO_MEMORY;
  {
    const std::uint8_t* in = pixels;
    auto* out = reinterpret_cast<std::uint8_t*>(copy) + pixel_offset(8);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) out[y * stride + x] = contrast[in[y * stride + x]];
    }
  }
  // The mask is made through a private record that points at the contrast copy. Its output handle
  // is cleared so that free_output can never release a block belonging to the page.
  QDL_IMG_INF text = *image;
  text.pOrgImg = copy;
  text.bitsPixel = 8;
  text.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  text.hOutBuff = nullptr;
  QDL_IMG_FILTER_PARAM text_param = *p;
  // The level is set on a copy of the parameters, so the caller's own setting survives.
  text_param.dth_level = 3;
  const int rc = ImgFltBinarizeDTH(&text, &text_param);
  // The copy is released before the result is looked at, which covers success and failure alike.
  HGLOBAL copy_handle = GlobalHandle(copy);
  GlobalUnlock(copy_handle);
  GlobalFree(copy_handle);
  if (rc) return rc;

  // 3-4: the halftone of the page through its halftone tone.
  std::uint8_t h[256];
  separation_halftone_table(p, image->bitsPixel, h);
  // From here the page's own pixels are changed, even if the halftone then fails. The mask had to
  // be finished first because it needs the original tones.
  for (std::uint32_t y = 0; y < height; ++y) map_bytes(pixels + y * stride, width, h);
  if (int ht = halftone(image, p)) {
    free_output(text);
    return ht;
  }

  // 5: text black wins over halftone white.
  const std::uint64_t bytes = dib_stride(width, 1) * height;
  auto* result = static_cast<std::uint8_t*>(GlobalLock(image->hOutBuff)) + pixel_offset(1);
  const auto* mask = static_cast<const std::uint8_t*>(GlobalLock(text.hOutBuff)) + pixel_offset(1);
  // Both pages have the same size and depth, so their bytes line up and whole lines can be
  // combined, padding included. A set bit is black, so OR keeps black from either page.
  for (std::uint64_t i = 0; i < bytes; ++i) result[i] |= mask[i];
  GlobalUnlock(text.hOutBuff);
  GlobalUnlock(image->hOutBuff);
  free_output(text);
  return IMG_FLT_RC_OK;
}

int ImgFltBinarize(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* p, int copyBack) {
  // The handle and the size below are taken before any step runs, because the grey reduction
  // lowers bitsPixel and a kernel puts its new block into the record. A size that cannot be worked
  // out counts as 0, so nothing is copied back.
  const HGLOBAL source = source_handle(*image);
  // The block the page lies in: the bilevel page goes back into it only when
  // it fits, which a colour page of a few columns does not (its block has no
  // palette); such a page stays a NEW image.
  const std::uint64_t source_bytes =
      image_block_size(image->dwWidth, image->dwHeight, image->bitsPixel, true).value_or(0);
  if (image->bitsPixel == 24 && p->binaryMode != IMG_FLT_THRESHOLD) {
    if (p->binaryMode != IMG_FLT_HALFTONE && p->binaryMode != IMG_FLT_DTH && p->binaryMode != IMG_FLT_ASEPARATION) {
      return IMG_FLT_RC_NOT_SUPPORTED;  // refused before the page is touched
    }
    if (int rc = ImgFltColorToGray8(image)) return rc;
  }
  // Read after the reduction, so a colour page arrives at the grey modes with depth 8.
  const unsigned depth = image->bitsPixel;
  int rc;
  switch (p->binaryMode) {
    case IMG_FLT_THRESHOLD:
      if (depth == 4) {
        QDL_IMG_FILTER_PARAM shifted = *p;
        // Brings the 0-255 threshold to the nibble scale, 128 becoming 8, on a copy so that the
        // caller's value stays.
        shifted.threshold = static_cast<std::uint8_t>(p->threshold >> 4);
        rc = ImgFltThreshold4to1(image, &shifted);
      } else if (depth == 8) {
        rc = ImgFltThreshold8to1(image, p);
      } else if (depth == 24) {
        rc = ImgFltThreshold24to1(image, p);
      } else {
        rc = IMG_FLT_RC_THRESHOLD;
      }
      break;
    case IMG_FLT_HALFTONE:
      rc = depth == 8 ? halftone(image, p) : IMG_FLT_RC_HALFTONE;
      break;
    case IMG_FLT_DTH: rc = ImgFltBinarizeDTH(image, p); break;
    case IMG_FLT_ASEPARATION:
      rc = depth == 8 ? ImgFltAutoSeparation(image, p) : IMG_FLT_RC_ASEPARATION;
      break;
    default: return IMG_FLT_RC_NOT_SUPPORTED;
  }
  if (rc) return rc;
  if (copyBack && image->outBuffKind == IMG_FLT_MEMAREA_NEW && image->dataDIB == IMG_FLT_ON) {
    const std::uint64_t bytes = pixel_offset(1) + std::uint64_t{image->dwHeight} * dib_stride(image->dwWidth, 1);
    // For a single colour pixel the source has 4 bytes after its header, while the bilevel page
    // needs 8 for the palette and 4 for its line, so it stays in the new block.
    if (bytes <= source_bytes) copy_back_into_source(image, source, bytes);
  }
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
