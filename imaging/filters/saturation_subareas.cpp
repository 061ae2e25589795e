// Saturation and sub-area binarisation.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/filters/binarize.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tone.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

bool neutral(std::uint8_t v) { return v == 0 || v == 128; }

// Global-memory blocks of one sub-area run, freed on every path.
class Blocks {
 public:
  ~Blocks() {
    for (HGLOBAL h : blocks_) free(h);
  }
  std::uint8_t* make(std::uint64_t bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(std::max<std::uint64_t>(bytes, 1)));
    if (!h) return nullptr;
    blocks_.push_back(h);
    return static_cast<std::uint8_t*>(GlobalLock(h));
  }
  // Takes over a locked block made elsewhere.
  std::uint8_t* adopt(std::uint8_t* locked) {
    if (locked) blocks_.push_back(GlobalHandle(locked));
    return locked;
  }
  void release(std::uint8_t* locked) {
    if (!locked) return;
    HGLOBAL h = GlobalHandle(locked);
    blocks_.erase(std::remove(blocks_.begin(), blocks_.end(), h), blocks_.end());
    free(h);
  }

 private:
  static void free(HGLOBAL h) {
    GlobalUnlock(h);
    GlobalFree(h);
  }
  std::vector<HGLOBAL> blocks_;
};

// Clips an area to the page; false when nothing of it is left.
bool clip(IMG_FLT_SUBAREA& a, std::uint32_t width, std::uint32_t height) {
  if (a.enable != 1) return false;
  auto fit = [&](std::uint32_t start, std::uint32_t& length, std::uint32_t limit) {
    if (std::uint64_t{start} + length > limit) {
      if (start < limit) {
        length = limit - start;
      } else {
        a.enable = 0;
        a.dwWidth = 0;
      }
    }
  };
  fit(a.dwLeft, a.dwWidth, width);
  if (a.enable == 1) fit(a.dwTop, a.dwHeight, height);
  if (a.dwWidth == 0 || a.dwHeight == 0) a.enable = 0;
  return a.enable == 1;
}

// The bilevel result of an area (lines of (width + 7) >> 3 bytes), or null
// for no memory or an unknown halftone.
std::uint8_t* bilevel_area(const IMG_FLT_SUBAREA& a, const std::uint8_t* grey, Blocks& blocks) {
  const std::uint64_t w = a.dwWidth, h = a.dwHeight;
  const std::uint64_t out_stride = (w + 7) >> 3;
  if (a.binaryMode != IMG_FLT_THRESHOLD && a.halftoneKind == IMG_FLT_ERRDFSN) {
    return blocks.adopt(ImgFltErrorDiffusionPacked(a.dwWidth, a.dwHeight, grey));
  }
  const std::uint8_t* matrix = nullptr;
  if (a.binaryMode != IMG_FLT_THRESHOLD) {
    matrix = a.halftoneKind == IMG_FLT_CUSTOM_DITHER ? a.customDither : dither_matrix(a.halftoneKind);
    if (!matrix) return nullptr;
  }
  std::uint8_t* out = blocks.make(out_stride * h);
  if (!out) return nullptr;
  const std::uint8_t t = a.threshold;
  for (std::uint64_t j = 0; j < h; ++j) {
    const std::uint8_t* in = grey + j * w;
    if (matrix) {
      dither_line(in, out + j * out_stride, w, matrix + 8 * (j & 7));
    } else {
      pack_bits(out + j * out_stride, w, [&](std::uint64_t k) { return in[k] <= t; });
    }
  }
  return out;
}

// Pastes an area's bits into the 1-bit page at (dwLeft, dwTop); the page bits
// around the span keep their values.
void ImgFltPasteBilevelArea(const IMG_FLT_SUBAREA& a, const std::uint8_t* bits, std::uint8_t* page,
                            std::uint64_t page_stride) {
  const std::uint64_t w = a.dwWidth;
  const std::uint64_t in_stride = (w + 7) >> 3;
  const unsigned shift = a.dwLeft & 7;
  for (std::uint64_t j = 0; j < a.dwHeight; ++j) {
    const std::uint8_t* in = bits + j * in_stride;
    std::uint8_t* line = page + (a.dwTop + j) * page_stride + (a.dwLeft >> 3);
    for (std::uint64_t b = 0; b < in_stride; ++b) {
      const unsigned valid = static_cast<unsigned>(std::min<std::uint64_t>(8, w - 8 * b));
      const unsigned mask = (0xFF00u >> valid) & 0xFFu;  // the valid bits of this area byte
      const unsigned value = in[b] & mask;
      // The byte's bits land in page bytes b and b + 1 from the area's start.
      const unsigned wide_mask = (mask << 8) >> shift, wide_value = (value << 8) >> shift;
      line[b] = static_cast<std::uint8_t>((line[b] & ~(wide_mask >> 8)) | (wide_value >> 8));
      if (wide_mask & 0xFF) {
        line[b + 1] = static_cast<std::uint8_t>((line[b + 1] & ~wide_mask) | (wide_value & 0xFF));
      }
    }
  }
}

// Areas on a page that stays grey: black and white grey levels.
void paste_grey_area(const IMG_FLT_SUBAREA& a, const std::uint8_t* bits, std::uint8_t* page, std::uint64_t stride) {
  const std::uint64_t in_stride = (std::uint64_t{a.dwWidth} + 7) >> 3;
  for (std::uint64_t j = 0; j < a.dwHeight; ++j) {
    const std::uint8_t* in = bits + j * in_stride;
    std::uint8_t* line = page + (a.dwTop + j) * stride + a.dwLeft;
    for (std::uint64_t k = 0; k < a.dwWidth; ++k) line[k] = ((in[k >> 3] >> (7 - (k & 7))) & 1) ? 0 : 255;
  }
}

}  // namespace

int ImgFltSaturation(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* p) {
  if (image->bitsPixel != 24) return IMG_FLT_RC_SATURATION;
  const int s = p->saturation;
  // Per pixel, with L = (77 R + 150 G + 29 B) with its low 8 bits cleared:
  //   Cr = ((128 R - 107 G - 21 B) / 256) * s / 128, Cb = ((128 B - 43 R - 85 G) / 256) * s / 128,
  //   R' = (L + 359 Cr) / 256, G' = (L - 88 Cb - 183 Cr) / 256, B' = (L + 454 Cb) / 256,
  // each limited to 0..255, divisions truncating. L is a multiple of 256, so
  // for the limited result each quotient equals L / 256 plus the floor of the
  // chroma term over 256 (a negative sum ends at 0 either way); split as below,
  // every intermediate fits 16 bits, which the vector unit works in eight at
  // a time.
  for_each_planes24<std::int16_t>(*image, [&](std::int16_t* r, std::int16_t* g, std::int16_t* b, std::uint64_t n) {
    const std::int16_t scale = static_cast<std::int16_t>(s);
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto luma = static_cast<std::int16_t>(
          static_cast<std::uint16_t>(77 * r[i] + 150 * g[i] + 29 * b[i]) >> 8);
      const auto cr_raw = static_cast<std::int16_t>(128 * r[i] - 107 * g[i] - 21 * b[i]);
      const auto cb_raw = static_cast<std::int16_t>(128 * b[i] - 43 * r[i] - 85 * g[i]);
      const auto cr = static_cast<std::int16_t>(static_cast<std::int16_t>(cr_raw / 256) * scale / 128);
      const auto cb = static_cast<std::int16_t>(static_cast<std::int16_t>(cb_raw / 256) * scale / 128);
      // 359 Cr = 256 Cr + 103 Cr; 454 Cb = 512 Cb - 58 Cb; -183 Cr = -256 Cr + 73 Cr.
      const int red = luma + cr + (static_cast<std::int16_t>(103 * cr) >> 8);
      const int blue = luma + 2 * cb + (static_cast<std::int16_t>(-58 * cb) >> 8);
      const auto p = static_cast<std::int16_t>(73 * cr), q = static_cast<std::int16_t>(-88 * cb);
      const int green = luma - cr + (p >> 8) + (q >> 8) + (((p & 255) + (q & 255)) >> 8);
      r[i] = static_cast<std::int16_t>(std::clamp(red, 0, 255));
      g[i] = static_cast<std::int16_t>(std::clamp(green, 0, 255));
      b[i] = static_cast<std::int16_t>(std::clamp(blue, 0, 255));
    }
  });
  return IMG_FLT_RC_OK;
}

int ImgFltSubAreas(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  if (image->bitsPixel == 24) {
    // A page that could not become grey is not binarised as if it were.
    if (int rc = ImgFltColorToGray8(image)) return rc;
  }
  if (image->bitsPixel != 8) return IMG_FLT_RC_SUB_AREA;
  QDL_IMG_FILTER_PARAM p = *param;
  IMG_FLT_SUBAREA* areas[3] = {&p.subArea1, &p.subArea2, &p.subArea3};
  const std::uint32_t width = image->dwWidth, height = image->dwHeight;
  const std::uint64_t stride = dib_stride(width, 8);
  Blocks blocks;
  std::uint8_t* grey[3] = {};
  const CurrentImage page(*image);
  for (int i = 0; i < 3; ++i) {
    IMG_FLT_SUBAREA& a = *areas[i];
    if (!clip(a, width, height)) continue;
    grey[i] = blocks.make(std::uint64_t{a.dwWidth} * a.dwHeight);
    if (!grey[i]) return IMG_FLT_RC_NO_MEMORY;
    const std::uint8_t* from = pixels_of(page) + a.dwTop * stride + a.dwLeft;
    for (std::uint64_t j = 0; j < a.dwHeight; ++j) {
      std::memcpy(grey[i] + j * a.dwWidth, from + j * stride, a.dwWidth);
    }
  }
  if (p.gamma != IMG_FLT_GAMMA_OFF || !neutral(p.bright) || !neutral(p.contrast)) {
    QDL_IMG_FILTER_PARAM tone = p;
    if (p.binaryMode == IMG_FLT_THRESHOLD || p.binaryMode == IMG_FLT_DTH || p.binaryMode == IMG_FLT_ASEPARATION) {
      tone.gamma = 0;
      tone.bright = 0;
    }
    if (int rc = ImgFltTone(image, &tone)) return rc;
  }
  std::uint8_t* bits[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (!grey[i]) continue;
    IMG_FLT_SUBAREA& a = *areas[i];
    const std::uint64_t bytes = std::uint64_t{a.dwWidth} * a.dwHeight;
    if (p.scannerID == 12) {
      ImgFltSubAreaTone(&p, grey[i], i, image->bitsPixel);
    } else if (!neutral(a.brightness)) {
      const int delta = a.brightness - 128;
      for (std::uint64_t k = 0; k < bytes; ++k) grey[i][k] = static_cast<std::uint8_t>(std::clamp(grey[i][k] + delta, 0, 255));
    }
    bits[i] = bilevel_area(a, grey[i], blocks);
    if (!bits[i]) return IMG_FLT_RC_NO_MEMORY;
  }
  for (std::uint8_t*& g : grey) {
    blocks.release(g);
    g = nullptr;
  }
  if (p.binaryMode != IMG_FLT_BINARY_OFF) {
    if (int rc = ImgFltBinarize(image, &p, 1)) return rc;
  }
  const CurrentImage result(*image);
  for (int i = 0; i < 3; ++i) {
    if (!bits[i]) continue;
    if (image->bitsPixel == 1) {
      ImgFltPasteBilevelArea(*areas[i], bits[i], pixels_of(result), dib_stride(width, 1));
    } else {
      paste_grey_area(*areas[i], bits[i], pixels_of(result), stride);
    }
  }
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
