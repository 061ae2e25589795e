// Two late clean-ups of a page's edges: filing holes in bands along the four
// edges painted over (from their surroundings, or white), and fixed margins
// painted white.
#include <algorithm>
#include <cstring>

#include "imaging/filters/binarize.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/work_buffer.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "imaging/geometry/bilevel.h"
#include "imaging/geometry/border_trace.h"
#include "imaging/geometry/masks.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// The search values in pixels.
struct HoleSearch {
  // d0 is the distance of the bands from the page edge and L their depth, so a band runs from d0
  // to d0 + L; rangeMin and rangeMax bound both the width and the height of a hole.
  std::uint32_t d0, L, rangeMin, rangeMax, margin;
  bool up, down, left, right, fillWhite;
};

HoleSearch hole_search(std::uint32_t dpi) {
  auto px = [dpi](std::uint32_t tenths) { return static_cast<std::uint32_t>(tenths_to_pixels(tenths, dpi)); };
  HoleSearch s{px(10), static_cast<std::uint32_t>(((dpi & 0xFFFF) * 244 + 127) / 254), px(38), px(120), px(5),
               true, true, true, true, false};
  if (tuning::file_path().empty()) return s;
  const tuning::HoleRemoval t = tuning::hole_removal();
  const tuning::HoleRemoval builtin;
  // A key that is missing, 0 or negative, or at its default keeps the built-in value.
  auto given = [](int value, int fallback) { return value > 0 && value != fallback; };
  // The tuning gives both depths from the page edge, while the search wants a start and a length.
  // The two are taken as a pair and only when the maximum is the larger; otherwise d0 and L keep
  // their built-in values, so the unsigned difference cannot wrap.
  const std::uint32_t min_depth = given(t.minDepth, builtin.minDepth) ? std::max(px(t.minDepth), 1u) : s.d0;
  const std::uint32_t max_depth = given(t.maxDepth, builtin.maxDepth) ? px(t.maxDepth) : s.d0 + s.L;
  if (max_depth > min_depth) {
    s.d0 = min_depth;
    s.L = max_depth - min_depth;
  }
  const bool min_given = given(t.rangeMin, builtin.rangeMin);
  if (min_given) s.rangeMin = std::max(px(t.rangeMin), 1u);
  if (given(t.rangeMax, builtin.rangeMax)) s.rangeMax = px(t.rangeMax);
  if (s.rangeMax < s.rangeMin) s.rangeMax = min_given ? s.rangeMin + 1 : 2;
  if (given(t.margin, builtin.margin)) s.margin = std::max(px(t.margin), 1u);
  s.up = t.up == 1;
  s.down = t.down == 1;
  s.left = t.left == 1;
  s.right = t.right == 1;
  s.fillWhite = t.fillWhite == 1;
  return s;
}

// The dark-pixel mask of the page, a 1-bit block of its own (locked).
std::byte* dark_mask(const QDL_IMG_INF& page, std::uint8_t blackLevel, int& rc) {
  // A bilevel page is copied because the caller alters the mask afterwards. The depths left after
  // 1 and 24 bits are binarized through a copy of the record, so that the page's own record does
  // not take the result as its new image.
  rc = IMG_FLT_RC_OK;
  if (page.bitsPixel == 1) {
    const CurrentImage current(page);
    std::byte* block = ImgFltAllocDIB(current.block(), page.dwWidth, page.dwHeight, 1, true);
    if (!block) rc = IMG_FLT_RC_NO_MEMORY;
    else std::memcpy(block + pixel_offset(1), current.pixels(), dib_stride(page.dwWidth, 1) * page.dwHeight);
    return block;
  }
  if (page.bitsPixel == 24) {
    std::byte* block = ImgFltThresholdMax24to1(&page, blackLevel);
    if (!block) rc = IMG_FLT_RC_NO_MEMORY;
    return block;
  }
  QDL_IMG_INF copy = page;
  QDL_IMG_FILTER_PARAM p{};
  p.binaryMode = IMG_FLT_THRESHOLD;
  p.threshold = blackLevel;
  if ((rc = ImgFltBinarize(&copy, &p, 0)) != IMG_FLT_RC_OK) return nullptr;
  return static_cast<std::byte*>(GlobalLock(copy.hOutBuff));
}

void invert_words(std::byte* pixels, std::uint64_t bytes) {
  auto* p = reinterpret_cast<std::uint8_t*>(pixels);
  for (std::uint64_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
}

}  // namespace

int ImgFltFindPunchHoles(QDL_IMG_INF* image, QDL_IMG_INF* work) {
  const HoleSearch s = hole_search(image->imgDpiX);
  const std::int64_t w = image->dwWidth, h = image->dwHeight;
  // A page too small for one band plus its distance from both edges is left as it is, which counts
  // as success.
  if (std::min(w, h) < std::int64_t{s.L} + 2 * s.d0) return IMG_FLT_RC_OK;
  // The side bands lose t lines at both ends but still share rangeMax lines with the top and
  // bottom bands: with L 288 and rangeMax 142, t is 146 and 288 - 146 = 142 lines overlap. A hole
  // of up to rangeMax lines near a corner thus fits whole into one of the two. When rangeMax
  // exceeds L, t is 0.
  const std::int64_t t = std::max<std::int64_t>(0, std::int64_t{s.L} - s.rangeMax);
  const std::int64_t d0 = s.d0, L = s.L;
  struct Band {
    bool on;
    RECT area;
  } bands[] = {
      {s.left, {LONG(d0), LONG(d0 + t), LONG(d0 + L), LONG(h - t - d0)}},
      {s.right, {LONG(w - L - d0), LONG(d0 + t), LONG(w - d0), LONG(h - t - d0)}},
      {s.up, {LONG(d0), LONG(d0), LONG(w - d0), LONG(d0 + L)}},
      {s.down, {LONG(d0), LONG(h - L - d0), LONG(w - d0), LONG(h - d0)}},
  };
  // The holes are painted into the page the mask was made from: its current
  // image, which may be a block of the library's.
  const CurrentImage current(*image);
  const CurrentImage mask(*work);
  const auto stride = static_cast<int>(dib_stride(image->dwWidth, image->bitsPixel));
  const auto mask_stride = static_cast<int>(dib_stride(image->dwWidth, 1));
  for (const Band& band : bands) {
    if (!band.on) continue;
    const BlobLimits limits{static_cast<std::int32_t>(s.rangeMin), static_cast<std::int32_t>(s.rangeMin),
                            static_cast<std::int32_t>(s.rangeMax), static_cast<std::int32_t>(s.rangeMax), band.area};
    // The components come from the mask, which is only read, while the painting goes into the
    // page, so a hole filled in one band does not change what the next band finds.
    if (!ImgFltLabelBlobs(image->bitsPixel, reinterpret_cast<const std::uint8_t*>(mask.pixels()), mask_stride,
                          reinterpret_cast<std::uint8_t*>(current.pixels()), stride, &limits, s.fillWhite ? 3 : 1,
                          static_cast<int>(s.margin))) {
      // No memory for the components: the holes of the bands before stay
      // removed, the others are left, and the caller hears of it.
      return IMG_FLT_RC_NO_MEMORY;
    }
  }
  return IMG_FLT_RC_OK;
}

int ImgFltRemovePunchHoles(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  if (!image || !param) return IMG_FLT_RC_RECORD;
  if (int rc = check_image_record(image)) return rc;
  int rc = IMG_FLT_RC_OK;
  std::byte* block = dark_mask(*image, param->blackLevel, rc);
  if (!block) return rc;
  const WorkBuffer mask(WorkBuffer::Adopt{}, block);
  // A record of its own lets the gap fillers and CurrentImage work on the mask: size and
  // resolution are the page's, but the depth is 1 bit and the mask stands as the original image.
  QDL_IMG_INF work = *image;
  work.pOrgImg = block;
  work.hOutBuff = nullptr;
  work.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  work.bitsPixel = 1;
  work.dataDIB = IMG_FLT_ON;
  // Dark strokes up to 0.7 mm wide are taken out of the mask: closing the
  // gaps of the inverted mask is opening the dark.
  const std::uint64_t bytes = dib_stride(image->dwWidth, 1) * image->dwHeight;
  invert_words(block + pixel_offset(1), bytes);
  ImgFltFillGapsH(&work, 7);
  // The last argument is half the page height in tenths of a millimetre plus the 7 of the gap:
  // 3300 lines at 300 dpi give 2794 / 2 + 7 = 1404. The lower bound of 1 keeps a resolution of 0
  // from being a divisor.
  ImgFltFillGapsV(&work, 7,
                  static_cast<std::uint16_t>(
                      (std::uint64_t{image->dwHeight} * 254 / std::max<std::uint32_t>(image->imgDpiX, 1)) / 2 + 7));
  invert_words(block + pixel_offset(1), bytes);
  return ImgFltFindPunchHoles(image, &work);
}

int ImgFltFillMargins(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  if (!image || !param) return IMG_FLT_RC_RECORD;
  if (int rc = check_image_record(image)) return rc;
  std::uint64_t left, top, right, bottom;
  // Records from version 9 on carry four margins in tenths of a millimetre; older ones have a
  // single interval, used as a pixel count for all four edges.
  if (param->verNo >= 9) {
    left = tenths_to_pixels(static_cast<std::uint16_t>(param->marginLeft), image->imgDpiX);
    right = tenths_to_pixels(static_cast<std::uint16_t>(param->marginRight), image->imgDpiX);
    top = tenths_to_pixels(static_cast<std::uint16_t>(param->marginTop), image->imgDpiY);
    bottom = tenths_to_pixels(static_cast<std::uint16_t>(param->marginBottom), image->imgDpiY);
  } else {
    left = top = right = bottom = param->borderInterval;
  }
  const std::uint32_t w = image->dwWidth, h = image->dwHeight;
  const CurrentImage current(*image);
  const PageBits page{reinterpret_cast<std::uint8_t*>(current.pixels()), dib_stride(w, image->bitsPixel),
                      image->bitsPixel};
  // Margins that meet or overlap leave no page between them, so everything turns white, as with 60
  // + 40 on a width of 100. Past this test h - bottom and w - right cannot go below zero.
  if (left + right >= w || top + bottom >= h) {
    for (std::uint32_t y = 0; y < h; ++y) page.whiten(y, 0, w - 1);
    return IMG_FLT_RC_OK;
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    if (y < top || y >= h - bottom) {
      page.whiten(y, 0, w - 1);
      continue;
    }
    // whiten takes its last column inclusive, hence left - 1; the test for 0 keeps that from
    // wrapping round to a huge column.
    if (left) page.whiten(y, 0, static_cast<std::uint32_t>(left - 1));
    if (right) page.whiten(y, static_cast<std::uint32_t>(w - right), w - 1);
  }
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
