// Automatic border removal: the dark backing left along the paper's edges
// after deskew and crop is turned white in the page, in place, while the
// inside of the paper stays as it is.
//
// A bilevel work copy (1 = backing) is cleaned of paper-coloured specks and
// grown a little into the paper; the inside of its paper box is blanked but
// for a frame along the edges; every line and column is whitened in the page
// from the image edge to the first paper pixel of the work copy, and the
// dark regions that touch those stretches around a corner are followed and
// whitened as well.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/filters/binarize.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "imaging/filters/work_buffer.h"
#include "imaging/geometry/bilevel.h"
#include "imaging/geometry/border_trace.h"
#include "imaging/geometry/document_area.h"
#include "imaging/geometry/masks.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// The bilevel work copy in a block of its own, freed with this object.
class WorkCopy {
 public:
  ~WorkCopy() {
    if (handle_) {
      GlobalUnlock(handle_);
      GlobalFree(handle_);
    }
  }
  // Takes a locked block.
  void adopt(std::byte* block, const QDL_IMG_INF& page) {
    handle_ = GlobalHandle(block);
    info = page;
    info.pOrgImg = block;
    info.hOutBuff = nullptr;
    info.outBuffKind = IMG_FLT_MEMAREA_ORGN;
    info.bitsPixel = 1;
    info.dataDIB = IMG_FLT_ON;
  }
  std::uint8_t* bits() const { return static_cast<std::uint8_t*>(info.pOrgImg) + pixel_offset(1); }
  QDL_IMG_INF info{};

 private:
  HGLOBAL handle_ = nullptr;
};

int make_work_bits(const QDL_IMG_INF& page, const QDL_IMG_FILTER_PARAM& param, std::uint8_t t, WorkCopy& work) {
  if (page.bitsPixel == 1) {
    const CurrentImage current(page);
    std::byte* block = ImgFltAllocDIB(current.block(), page.dwWidth, page.dwHeight, 1, true);
    if (!block) return IMG_FLT_RC_NO_MEMORY;
    std::memcpy(block + pixel_offset(1), current.pixels(), dib_stride(page.dwWidth, 1) * page.dwHeight);
    work.adopt(block, page);
    return IMG_FLT_RC_OK;
  }
  if (page.bitsPixel == 24) {
    std::byte* block = ImgFltThresholdMax24to1(&page, t);
    if (!block) return IMG_FLT_RC_NO_MEMORY;
    work.adopt(block, page);
    return IMG_FLT_RC_OK;
  }
  QDL_IMG_INF copy = page;
  QDL_IMG_FILTER_PARAM p = param;
  p.binaryMode = IMG_FLT_THRESHOLD;
  p.threshold = t;
  if (int rc = ImgFltBinarize(&copy, &p, 0)) return rc;
  work.adopt(static_cast<std::byte*>(GlobalLock(copy.hOutBuff)), page);
  return IMG_FLT_RC_OK;
}

// Blanks the inside of the paper box in the work copy but for a frame of
// the side limits, widened at each corner by a 45 degree triangle.
void clear_document_interior(WorkBits& work, std::uint32_t a, RECT box, const RECT& limits, std::uint32_t dpiY) {
  if (box.left > box.right) std::swap(box.left, box.right);
  if (box.top > box.bottom) std::swap(box.top, box.bottom);
  const std::int64_t bl = box.left, bt = box.top, br = box.right, bb = box.bottom;
  const std::int64_t w = br - bl, h = bb - bt;
  const std::int64_t L = limits.left, T = limits.top, R = limits.right, B = limits.bottom;
  if (2 * std::int64_t{a} >= std::min(w, h) || L + R >= w || T + B >= h) return;
  const std::int64_t s = (std::int64_t{dpiY & 0xFFFF} * 30 + 127) / 254 + a;
  const std::int64_t x0 = bl + L, x1 = br - R;
  const std::int64_t j = std::max(bt + s, bt + T), k = std::min(bb - B, bb - s);
  auto clear = [&](std::int64_t y, std::int64_t from, std::int64_t to) {  // to exclusive
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, work.width);
    if (y < 0 || y >= work.height || from >= to) return;
    work.clear(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - 1));
  };
  for (std::int64_t y = bt + T; y < j; ++y) clear(y, std::max(x0, bl + s - (y - bt)), std::min(x1, br - s + (y - bt)));
  for (std::int64_t y = j; y < k; ++y) clear(y, x0, x1);
  for (std::int64_t y = std::max(k, j); y < bb - B; ++y)
    clear(y, std::max(x0, bl + s - (bb - y)), std::min(x1, br - s + (bb - y)));
}

// The side limits in pixels (left, top, right, bottom widths).
RECT side_limits(const QDL_IMG_INF& page, const QDL_IMG_FILTER_PARAM& param, const tuning::BorderRemoval& tuned,
                 bool tuningKnown) {
  const std::uint32_t dx = page.imgDpiX, dy = page.imgDpiY;
  if (param.verNo >= 9) {
    return {tenths_to_pixels(static_cast<std::uint16_t>(param.abrLimitLeft), dx),
            tenths_to_pixels(static_cast<std::uint16_t>(param.abrLimitTop), dy),
            tenths_to_pixels(static_cast<std::uint16_t>(param.abrLimitRight), dx),
            tenths_to_pixels(static_cast<std::uint16_t>(param.abrLimitBottom), dy)};
  }
  const int side = tuningKnown && tuned.areaLimitSide >= 0 ? tuned.areaLimitSide : tuning::kBuiltInSideLimit;
  const int bottom = tuningKnown && tuned.areaLimitBottom >= 0 ? tuned.areaLimitBottom : param.abrFromBottom;
  const std::uint16_t s = tenths_to_pixels(static_cast<std::uint16_t>(side), dx);
  return {s, s, s, tenths_to_pixels(static_cast<std::uint16_t>(bottom), dy)};
}

// Whitens, in the work copy and in the page, every line outside the box
// and every line's ends before its first and after its last paper pixel,
// then every column's ends above its first and below its last.
void whiten_stretches(const WorkBits& work, const PageBits* page, const RECT& box, const std::int32_t* fromLeft,
                      const std::int32_t* fromRight, const std::int32_t* fromTop, const std::int32_t* fromBottom) {
  const std::uint32_t w = work.width, h = work.height;
  auto both = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
    if (page) page->whiten(y, x0, x1);
    else work.clear(y, x0, x1);
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    if (std::int64_t{y} < box.top || std::int64_t{y} >= box.bottom || fromLeft[y] == -1) {
      both(y, 0, w - 1);
      continue;
    }
    if (fromLeft[y] > 0) both(y, 0, static_cast<std::uint32_t>(fromLeft[y]) - 1);
    if (fromRight[y] + 1 < static_cast<std::int64_t>(w)) both(y, static_cast<std::uint32_t>(fromRight[y]) + 1, w - 1);
  }
  // Columns, a line at a time, over the columns whose end still reaches the
  // line: each line visits only the pixels it whitens, so the pass is linear
  // in the whitened area. From the top, a column reaches lines 0 ..
  // fromTop - 1 (all when -1); from the bottom, fromBottom + 1 .. the last.
  std::vector<std::uint32_t> active;
  auto whiten_active = [&](std::uint32_t y) {
    for (std::size_t i = 0; i < active.size();) {
      std::size_t j = i;
      while (j + 1 < active.size() && active[j + 1] == active[j] + 1) ++j;
      both(y, active[i], active[j]);
      i = j + 1;
    }
  };
  auto top_end = [&](std::uint32_t x) -> std::int64_t { return fromTop[x] == -1 ? h : fromTop[x]; };
  for (std::uint32_t x = 0; x < w; ++x)
    if (top_end(x) > 0) active.push_back(x);
  for (std::uint32_t y = 0; y < h && !active.empty(); ++y) {
    std::erase_if(active, [&](std::uint32_t x) { return top_end(x) <= y; });
    whiten_active(y);
  }
  active.clear();
  for (std::uint32_t x = 0; x < w; ++x)
    if (fromBottom[x] != -1 && fromBottom[x] + 1 < static_cast<std::int64_t>(h)) active.push_back(x);
  for (std::int64_t y = std::int64_t{h} - 1; y >= 0 && !active.empty(); --y) {
    std::erase_if(active, [&](std::uint32_t x) { return y <= fromBottom[x]; });
    whiten_active(static_cast<std::uint32_t>(y));
  }
}

}  // namespace

int ImgFltRemoveBorderAuto(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  if (!image || !param) return IMG_FLT_RC_RECORD;
  const unsigned depth = image->bitsPixel;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24) return IMG_FLT_RC_NOT_SUPPORTED;
  if (int rc = check_image_record(image)) return rc;
  QDL_IMG_FILTER_PARAM p = *param;
  const auto t = static_cast<std::uint8_t>(std::trunc(255.0 * std::pow(p.blackLevel / 255.0, 1.0 / 1.1)));
  const std::uint32_t width = image->dwWidth, height = image->dwHeight;

  WorkCopy work;
  if (int rc = make_work_bits(*image, p, t, work)) return rc;
  QDL_IMG_FILTER_PARAM noise = p;
  noise.noise_kind = IMG_FLT_RMVNS_WHITE;
  noise.noise_matrix = static_cast<std::uint16_t>(((image->imgDpiX & 0xFFFF) * 5 + 127) / 254);
  if (int rc = ImgFltRemoveNoise(&work.info, &noise)) return rc;

  const bool tuning_known = !tuning::file_path().empty();
  const tuning::BorderRemoval tuned = tuning::border_removal();
  const std::uint64_t stride = dib_stride(width, 1);
  if (depth != 1) {
    const int passes = std::max(tuned.inflationSize, 1) + (image->imgDpiX > 400 ? 1 : 0);
    WorkBuffer scratch(stride * height);
    if (!scratch) return IMG_FLT_RC_NO_MEMORY;
    CNoiseReduction dilation;
    for (int i = 0; i < passes; ++i) {
      dilation.Dilate(static_cast<int>(width), static_cast<int>(height), reinterpret_cast<std::uint32_t*>(work.bits()),
                      scratch.as<std::uint32_t>());
      std::memcpy(work.bits(), scratch.data(), stride * height);
    }
  }

  CropSquarePoints points{};
  if (int rc = ImgFltFindPaperPoints1(&work.info, &p, 0, 0, nullptr, &points)) return rc;
  const RECT box{points.left.x, points.top.y, points.right.x + 1, points.bottom.y + 1};
  WorkBits bits{work.bits(), stride, width, height};
  const int corner = tuning_known && tuned.areaLimitCorner >= 0 ? tuned.areaLimitCorner : 150;
  clear_document_interior(bits, tenths_to_pixels(static_cast<std::uint16_t>(corner), image->imgDpiX), box,
                          side_limits(*image, p, tuned, tuning_known), image->imgDpiY);

  const std::uint32_t n = std::max(width, height);
  WorkBuffer profiles(std::uint64_t{n} * 4 * sizeof(std::int32_t));
  if (!profiles) return IMG_FLT_RC_NO_MEMORY;
  std::int32_t* fromLeft = profiles.as<std::int32_t>();
  std::int32_t* fromRight = fromLeft + n;
  std::int32_t* fromTop = fromRight + n;
  std::int32_t* fromBottom = fromTop + n;
  std::fill(fromLeft, fromLeft + 4 * std::uint64_t{n}, -1);
  // The padding after the last pixel of every line counts as backing.
  if (width % 8) {
    const auto pad = static_cast<std::uint8_t>(0xFFu >> (width % 8));
    for (std::uint32_t y = 0; y < height; ++y) work.bits()[y * stride + width / 8] |= pad;
  }
  const RECT whole{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  ImgFltRowProfiles(work.bits(), static_cast<std::int64_t>(stride), whole, fromLeft, fromRight);
  ImgFltColumnProfiles(work.bits(), static_cast<std::int64_t>(stride), whole, fromTop, fromBottom);

  whiten_stretches(bits, nullptr, box, fromLeft, fromRight, fromTop, fromBottom);
  const CurrentImage current(*image);
  PageBits page{reinterpret_cast<std::uint8_t*>(current.pixels()), dib_stride(width, depth), depth};
  whiten_stretches(bits, &page, box, fromLeft, fromRight, fromTop, fromBottom);
  BorderTracer tracer(bits, page);
  if (int rc = tracer.trace_rows(fromLeft, fromRight)) return rc;
  if (int rc = tracer.trace_columns(fromTop, fromBottom)) return rc;
  if (image->outBuffKind != IMG_FLT_MEMAREA_NEW) image->outBuffKind = IMG_FLT_MEMAREA_ORGN;
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
