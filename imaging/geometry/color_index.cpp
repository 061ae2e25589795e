// Colour-index processing: the pipeline step and the colour judgement of a
// multi-output call.
#include "imaging/geometry/color_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "imaging/filters/color_space.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/bilevel.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

constexpr int kMaxEntries = 8;
constexpr int kMaxClasses = 8;
constexpr int kMaxRects = 8;
constexpr int kDstColors = 3;

enum : std::uint8_t { kConvert = 1, kExtract = 2, kMask = 4, kCutOut = 8 };

// Bytes 0 and 2 of a stored pixel as red and blue: the stored order for RGB
// images, reversed for every other order.
struct ByteOrder {
  int red, blue;
  explicit ByteOrder(const QDL_IMG_INF& image)
      : red(image.orderRGB == IMG_FLT_COLOR_RGB ? 0 : 2), blue(image.orderRGB == IMG_FLT_COLOR_RGB ? 2 : 0) {}
};

bool in_range(int v, int from, int to) { return v >= from && v <= to; }

bool hue_in(const CIM_SRC_COLOR& c, int h) {
  if (c.hueTo < c.hueFrom) return h >= c.hueFrom || h <= c.hueTo;
  return in_range(h, c.hueFrom, c.hueTo);
}

int hue_of(int r, int g, int b, int max, int min) {
  const int d = max - min;
  if (d == 0 || max == 0) return 0;
  int h;
  if (r == max) {
    h = (g - b) * 60 / d;
  } else if (g == max) {
    h = (b - r) * 60 / d + 120;
  } else {
    h = (r - g) * 60 / d + 240;
  }
  if (h < 0) h += 360;
  if (h >= 360) h -= 360;
  return h;
}

// The first of the listed classes that contains the pixel, or -1; V and S
// are computed once, H only when a class's V and S tests pass.
int first_class(const CIM_SRC_COLOR* srcColor, const std::uint8_t* indexes, int count, int r, int g, int b) {
  const int max = std::max({r, g, b});
  const int min = std::min({r, g, b});
  const int s = max == 0 ? 0 : (max - min) * 255 / max;
  int h = -1;
  for (int i = 0; i < count; ++i) {
    if (indexes[i] >= kMaxClasses) continue;
    const CIM_SRC_COLOR& c = srcColor[indexes[i]];
    if (!in_range(max, c.valFrom, c.valTo) || !in_range(s, c.satFrom, c.satTo)) continue;
    if (h < 0) h = s == 0 ? 0 : hue_of(r, g, b, max, min);
    if (hue_in(c, h)) return i;
  }
  return -1;
}

// first_class with the answer for the last colour kept: pages are mostly
// runs of one colour (paper, flat tints), so most pixels skip the tests.
class ClassOfPixel {
 public:
  ClassOfPixel(const CIM_SRC_COLOR* srcColor, const std::uint8_t* indexes, int count)
      : srcColor_(srcColor), indexes_(indexes), count_(count) {}
  int operator()(int r, int g, int b) {
    const std::uint32_t key = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
    if (key != lastKey_) {
      lastKey_ = key;
      last_ = first_class(srcColor_, indexes_, count_, r, g, b);
    }
    return last_;
  }

 private:
  const CIM_SRC_COLOR* srcColor_;
  const std::uint8_t* indexes_;
  int count_;
  std::uint32_t lastKey_ = 0xFFFFFFFFu;  // no colour has this key
  int last_ = -1;
};

bool bit_at(const std::uint8_t* line, std::uint32_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }

// The target colour in the image's byte order.
void target_bytes(const QDL_IMG_INF& image, const CIM_DST_COLOR& dst, std::uint8_t out[3]) {
  std::uint8_t rgb[3] = {0, 0, 0};
  HSV2RGB(HSVValue{dst.hue, dst.sat, dst.val}, rgb);
  const ByteOrder order(image);
  out[order.red] = rgb[0];
  out[1] = rgb[1];
  out[order.blue] = rgb[2];
}

// Writes the colour into every pixel whose mask bit equals `selected`.
void paint_by_mask(std::uint8_t* pixels, std::uint64_t stride, std::uint32_t width, std::uint32_t height,
                   const std::uint8_t* mask, std::uint64_t maskStride, bool selected, const std::uint8_t colour[3]) {
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* line = pixels + stride * y;
    const std::uint8_t* m = mask + maskStride * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (bit_at(m, x) == selected) std::memcpy(line + 3 * x, colour, 3);
    }
  }
}

// A value in tenths of a millimetre as signed pixels, rounded away from zero
// by half a pixel.
std::int32_t signed_pixels(std::int32_t tenths, std::uint32_t dpi) {
  const std::int64_t v = static_cast<std::int64_t>(tenths) * dpi;
  return static_cast<std::int32_t>((v + (tenths > 0 ? 127 : -127)) / 254);
}

// Widens [lo, hi) by d each side (clipped to 0 .. limit), or shrinks it by
// |d| each side but never below minSize.
void widen(std::int32_t& lo, std::int32_t& hi, std::int32_t d, std::int32_t minSize, std::int32_t limit) {
  if (d >= 0) {
    lo = std::max(0, lo - d);
    hi = std::min(limit, hi + d);
    return;
  }
  const std::int32_t size = hi - lo;
  std::int32_t by = -d;
  if (size - 2 * by <= minSize) by = std::max(0, (size - minSize) / 2);
  lo += by;
  hi -= by;
}

struct Mask {
  QDL_IMG_INF record{};
  std::byte* block = nullptr;
  std::uint8_t* bits = nullptr;
  std::uint64_t stride = 0;

  ~Mask() {
    if (block) {
      HGLOBAL h = GlobalHandle(block);
      GlobalUnlock(h);
      GlobalFree(h);
    }
  }
  bool make(const QDL_IMG_INF& image, const std::byte* imageBlock) {
    block = ImgFltAllocDIB(imageBlock, image.dwWidth, image.dwHeight, 1, image.dataDIB == IMG_FLT_ON);
    if (!block) return false;
    record = image;
    record.bitsPixel = 1;
    record.outBuffKind = IMG_FLT_MEMAREA_ORGN;
    record.pOrgImg = block;
    record.hOutBuff = nullptr;
    stride = dib_stride(image.dwWidth, 1);
    bits = reinterpret_cast<std::uint8_t*>(block) + (image.dataDIB == IMG_FLT_ON ? pixel_offset(1) : 0);
    return true;
  }
  void invert() {
    const std::uint64_t n = stride * record.dwHeight;
    for (std::uint64_t i = 0; i < n; ++i) bits[i] = static_cast<std::uint8_t>(~bits[i]);
  }
};

// The exception area in pixels, clipped to the image; empty when it holds
// no pixel.
RECT except_pixels(const QDL_IMG_INF& image, const IMG_FLT_RECT& r) {
  auto px = [](std::int32_t v, std::uint32_t dpi) {
    return static_cast<LONG>(tenths_to_pixels(static_cast<std::uint16_t>(v), dpi));
  };
  RECT e{px(r.left, image.imgDpiX), px(r.top, image.imgDpiY), px(r.right, image.imgDpiX), px(r.bottom, image.imgDpiY)};
  e.right = std::min<LONG>(e.right, static_cast<LONG>(image.dwWidth));
  e.bottom = std::min<LONG>(e.bottom, static_cast<LONG>(image.dwHeight));
  return e;
}

void clean_mask(Mask& mask, const CIM_INFO& cim) {
  const QDL_IMG_INF& image = mask.record;
  const IMG_FLT_RECT& ex = cim.exceptRect;
  const bool any_except = ex.left || ex.top || ex.right || ex.bottom;
  if ((cim.mngKind & (kConvert | kExtract | kMask | kCutOut)) && any_except) {
    const RECT e = except_pixels(image, ex);
    const bool set = cim.mngKind & kExtract;
    for (LONG y = e.top; y < e.bottom; ++y) {
      std::uint8_t* line = mask.bits + mask.stride * y;
      for (LONG x = e.left; x < e.right; ++x) {
        const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (x & 7));
        line[x >> 3] = set ? (line[x >> 3] | m) : (line[x >> 3] & ~m);
      }
    }
  }
  if (cim.mngKind & (kMask | kCutOut)) {
    const auto precision = static_cast<std::uint16_t>(cim.areaRecInfo.precision);
    const auto reach = static_cast<std::uint16_t>(
        precision + (image.imgDpiY ? static_cast<std::uint64_t>(image.dwHeight) * 254 / image.imgDpiY : 0) / 2);
    mask.invert();
    ImgFltFillGapsH(&mask.record, precision);
    ImgFltFillGapsV(&mask.record, precision, reach);
    mask.invert();
    ImgFltFillGapsH(&mask.record, precision);
    ImgFltFillGapsV(&mask.record, precision, reach);
  }
}

// The bounding rectangles of at most eight areas of the mask, widened or
// shrunk by the offsets. -1 when memory ran out.
int find_color_areas(const Mask& mask, std::int32_t minW, std::int32_t minH, std::int32_t dx, std::int32_t dy,
                     IMG_FLT_RECT* out) {
  const auto w = static_cast<std::int32_t>(mask.record.dwWidth);
  const auto h = static_cast<std::int32_t>(mask.record.dwHeight);
  rect_list_clear();
  const BlobLimits limits{minW, minH, w, h, RECT{0, 0, w, h}};
  if (!ImgFltLabelBlobs(1, mask.bits, static_cast<int>(mask.stride), mask.bits, static_cast<int>(mask.stride),
                        &limits, 2, 0)) {
    rect_list_clear();
    return -1;
  }
  const RectList list = rect_list();
  const int n = static_cast<int>(std::min<std::size_t>(list.count, kMaxRects));
  for (int i = 0; i < n; ++i) {
    IMG_FLT_RECT r{list.items[i].left, list.items[i].top, list.items[i].right, list.items[i].bottom};
    widen(r.left, r.right, dx, minW, w);
    widen(r.top, r.bottom, dy, minH, h);
    out[i] = r;
  }
  rect_list_clear();
  return n;
}

void paint_rects(std::uint8_t* pixels, std::uint64_t stride, const QDL_IMG_INF& image, const IMG_FLT_RECT* rects,
                 int n, const std::uint8_t colour[3]) {
  for (int i = 0; i < n; ++i) {
    const std::int32_t l = std::max(0, std::min(rects[i].left, rects[i].right));
    const std::int32_t r = std::min<std::int64_t>(image.dwWidth, std::max(rects[i].left, rects[i].right));
    const std::int32_t t = std::max(0, std::min(rects[i].top, rects[i].bottom));
    const std::int32_t b = std::min<std::int64_t>(image.dwHeight, std::max(rects[i].top, rects[i].bottom));
    for (std::int32_t y = t; y < b; ++y) {
      std::uint8_t* line = pixels + stride * y;
      for (std::int32_t x = l; x < r; ++x) std::memcpy(line + 3 * x, colour, 3);
    }
  }
}

void free_locked(void* p) {
  if (!p) return;
  HGLOBAL h = GlobalHandle(p);
  GlobalUnlock(h);
  GlobalFree(h);
}

}  // namespace

PixelHsv pixel_hsv(int r, int g, int b) {
  const int max = std::max({r, g, b});
  const int min = std::min({r, g, b});
  const int s = max == 0 ? 0 : (max - min) * 255 / max;
  return PixelHsv{s == 0 ? 0 : hue_of(r, g, b, max, min), s, max};
}

bool class_contains(const CIM_SRC_COLOR& c, int r, int g, int b) {
  const std::uint8_t index = 0;
  return first_class(&c, &index, 1, r, g, b) == 0;
}

void ImgFltBuildColorMask(const QDL_IMG_INF& image, const std::uint8_t* pixels, std::uint64_t stride,
                          std::uint8_t* mask, std::uint64_t maskStride, const CIM_SRC_COLOR* srcColor,
                          const CIM_CLR_INDEX_INFO& entry) {
  const ByteOrder order(image);
  ClassOfPixel class_of(srcColor, entry.srcClrIndexNo, std::min<int>(entry.srcClrIndexNum, kMaxClasses));
  for (std::uint32_t y = 0; y < image.dwHeight; ++y) {
    const std::uint8_t* line = pixels + stride * y;
    std::uint8_t* m = mask + maskStride * y;
    for (std::uint32_t x = 0; x < image.dwWidth; ++x) {
      const std::uint8_t* p = line + 3 * x;
      if (class_of(p[order.red], p[1], p[order.blue]) >= 0) {
        m[x >> 3] = static_cast<std::uint8_t>(m[x >> 3] | (0x80 >> (x & 7)));
      }
    }
  }
}

void ImgFltRotateColorRect(IMG_FLT_RECT* rect, std::uint16_t rotAngle, std::uint32_t width, std::uint32_t height) {
  // The box of the corners turned by R(-a) about (0, 0), truncating, as the
  // rotation step turns the page. Sine and cosine are snapped at right
  // angles: sin(pi) is not 0 in doubles, and a half turn would otherwise move
  // some corners by a pixel and others not.
  const double a = rotAngle / 18000.0 * std::numbers::pi;
  auto snap = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : std::abs(std::abs(v) - 1) < 1e-12 ? std::copysign(1.0, v) : v; };
  const double sa = snap(std::sin(a)), ca = snap(std::cos(a));
  auto turned = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    IMG_FLT_RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const IMG_FLT_POINT p : {IMG_FLT_POINT{l, t}, IMG_FLT_POINT{r, t}, IMG_FLT_POINT{l, b}, IMG_FLT_POINT{r, b}}) {
      const auto x = static_cast<std::int32_t>(std::trunc(p.y * sa + p.x * ca));
      const auto y = static_cast<std::int32_t>(std::trunc(p.y * ca - p.x * sa));
      box = IMG_FLT_RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                         std::max(box.bottom, y + 1)};
    }
    return box;
  };
  const IMG_FLT_RECT page = turned(0, 0, static_cast<std::int32_t>(width) - 1, static_cast<std::int32_t>(height) - 1);
  const IMG_FLT_RECT r = turned(rect->left, rect->top, rect->right - 1, rect->bottom - 1);
  *rect = IMG_FLT_RECT{r.left - page.left, r.top - page.top, r.right - page.left, r.bottom - page.top};
}

int ImgFltColorImageManage(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, CIM_INFO* cim) {
  if (!image || !cim) return IMG_FLT_RC_RECORD;
  if (cim->mngKind == 0) return IMG_FLT_RC_OK;
  // Colour classes are ranges of hue: only 24-bit pages have one.
  if (image->bitsPixel != 24) return IMG_FLT_RC_NOT_SUPPORTED;
  const int entries = std::min<int>(cim->dstClrIndexInfoNum, kMaxEntries);
  for (int i = 0; i < entries; ++i) {
    if (cim->dstClrIndexInfo[i].dstClrIndexNo >= kDstColors) return IMG_FLT_RC_RECORD;
  }
  const CIM_AREA_REC_INFO& area = cim->areaRecInfo;
  const std::int32_t minW = tenths_to_pixels(static_cast<std::uint16_t>(area.minWidth), image->imgDpiX);
  const std::int32_t minH = tenths_to_pixels(static_cast<std::uint16_t>(area.minHeight), image->imgDpiY);
  const std::int32_t dx = signed_pixels(area.offsetHor, image->imgDpiX);
  const std::int32_t dy = signed_pixels(area.offsetVer, image->imgDpiY);
  const bool searches = cim->mngKind & (kMask | kCutOut);
  // The rectangles of this call replace whatever the record held; a block an
  // earlier entry of this call made is freed when a later one replaces it.
  if (searches) {
    cim->outRectNum = 0;
    cim->pOutRect = nullptr;
  }

  // The mask is built from the current image and every change is painted
  // into that same image.
  CurrentImage current(*image);
  auto* pixels = reinterpret_cast<std::uint8_t*>(current.pixels());
  const std::uint64_t stride = current.stride();
  const int rc = [&]() -> int {
   try {
    for (int i = 0; i < entries; ++i) {
      const CIM_CLR_INDEX_INFO& entry = cim->dstClrIndexInfo[i];
      Mask mask;
      if (!mask.make(*image, current.block())) return IMG_FLT_RC_NO_MEMORY;
      ImgFltBuildColorMask(*image, pixels, stride, mask.bits, mask.stride, cim->srcColor, entry);
      clean_mask(mask, *cim);
      std::uint8_t colour[3];
      target_bytes(*image, cim->dstColor[entry.dstClrIndexNo], colour);
      if (cim->mngKind & kConvert) {
        paint_by_mask(pixels, stride, image->dwWidth, image->dwHeight, mask.bits, mask.stride, true, colour);
      }
      if (cim->mngKind & kExtract) {
        paint_by_mask(pixels, stride, image->dwWidth, image->dwHeight, mask.bits, mask.stride, false, colour);
      }
      if (!searches) continue;
      IMG_FLT_RECT found[kMaxRects];
      const int n = find_color_areas(mask, minW, minH, dx, dy, found);
      if (n < 0) return IMG_FLT_RC_NO_MEMORY;
      if (cim->mngKind & kMask) paint_rects(pixels, stride, *image, found, n, colour);
      free_locked(cim->pOutRect);
      cim->pOutRect = nullptr;
      cim->outRectNum = 0;
      if (n == 0) continue;
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof(IMG_FLT_RECT) * static_cast<SIZE_T>(n));
      if (!h) return IMG_FLT_RC_NO_MEMORY;
      auto* block = static_cast<IMG_FLT_RECT*>(GlobalLock(h));
      std::copy(found, found + n, block);
      if (param && param->rotAngle != 0) {
        for (int k = 0; k < n; ++k) ImgFltRotateColorRect(&block[k], param->rotAngle, image->dwWidth, image->dwHeight);
      }
      cim->pOutRect = block;
      cim->outRectNum = n;
    }
    return IMG_FLT_RC_OK;
   } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;  // the gap fills' column counters
   }
  }();
  // A failed call hands out no rectangles, so nothing is left for the
  // caller to free on an error.
  if (rc != IMG_FLT_RC_OK && searches) {
    free_locked(cim->pOutRect);
    cim->pOutRect = nullptr;
    cim->outRectNum = 0;
  }
  return rc;
}

int ImgFltJudgeColor(QDL_IMG_INF* image, const CIM_SRC_COLOR* srcColor, const std::uint8_t* jdgClrIndexNo, int classes,
                     const IMG_FLT_RECT* judgeRect, std::int32_t* minCount, std::int32_t* minLead) {
  if (!image || !srcColor || !jdgClrIndexNo || !judgeRect || !minCount || !minLead) return -1;
  if (image->bitsPixel != 24 || classes <= 0) return -1;
  classes = std::min(classes, kMaxClasses);
  // The area in pixels, clipped to the page: a rectangle reaching past it
  // judges only what lies on it.
  auto px = [](std::int32_t v, std::uint32_t dpi, std::uint32_t limit) {
    const std::int64_t p = static_cast<std::int64_t>(dpi) * v / 254;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(p, 0, limit));
  };
  const std::uint32_t w = image->dwWidth, h = image->dwHeight;
  const std::uint32_t x0 = px(judgeRect->left, image->imgDpiX, w);
  const std::uint32_t y0 = px(judgeRect->top, image->imgDpiY, h);
  const std::uint32_t x1 = judgeRect->right == 0 ? w : px(judgeRect->right, image->imgDpiX, w);
  const std::uint32_t y1 = judgeRect->bottom == 0 ? h : px(judgeRect->bottom, image->imgDpiY, h);

  std::int64_t counts[kMaxClasses] = {};
  {
    CurrentImage current(*image);
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(current.pixels());
    const std::uint64_t stride = current.stride();
    const ByteOrder order(*image);
    ClassOfPixel class_of(srcColor, jdgClrIndexNo, classes);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* line = pixels + stride * y;
      for (std::uint32_t x = x0; x < x1; ++x) {
        const std::uint8_t* p = line + 3 * x;
        const int k = class_of(p[order.red], p[1], p[order.blue]);
        if (k >= 0) ++counts[k];
      }
    }
  }
  int winner = 0;
  for (int i = 1; i < classes; ++i) {
    if (counts[i] > counts[winner]) winner = i;
  }
  std::int64_t second = 0;
  for (int i = 0; i < classes; ++i) {
    if (i != winner) second = std::max(second, counts[i]);
  }
  const std::int64_t lead = counts[winner] - second;
  if (counts[winner] < *minCount || lead < *minLead) return -1;
  *minCount = static_cast<std::int32_t>(std::min<std::int64_t>(counts[winner], INT32_MAX));
  *minLead = static_cast<std::int32_t>(std::min<std::int64_t>(lead, INT32_MAX));
  return winner;
}

}  // namespace fvimg
