/*
 * Straightens a page and cuts it to its document. Deskewing works on a separate edge image at half
 * the page's scale: it finds the paper's corners, takes or measures an angle and shear, turns the
 * edge image and the page through matching windows, then looks for the document in the turned edge
 * image and doubles the result into page coordinates. Cropping can run afterwards on that
 * rectangle, or on given or detected corners. Rectangles have exclusive right and bottom edges
 * while corner points are inclusive, so conversions between them add or subtract one. The edge
 * image is shared state and is released on every path once prepared.
 */
#include "imaging/geometry/deskew.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "imaging/geometry/bilevel.h"
#include "imaging/geometry/document_area.h"
#include "imaging/geometry/rotate.h"
#include "imaging/geometry/skew.h"

namespace fvimg {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxSkew = 0.3490658503988659;          // 20 degrees
constexpr double kDefaultShearLimit = 0.008726646259971648;  // 0.5 degree

// An inch has 254 tenths of a millimetre, and adding 127 rounds to the nearest pixel: 100 tenths
// at 300 dpi give 30127 / 254 = 118.
std::int64_t mm_tenths_to_pixels(std::int64_t tenths, std::uint32_t dpi) { return (dpi * tenths + 127) / 254; }

// A signed margin in tenths of a millimetre, to the nearest pixel with halves
// away from zero.
std::int64_t margin_pixels(std::int32_t margin, std::uint32_t dpi) {
  const std::int64_t product = std::int64_t{margin} * dpi;
  // No margin reaches further than a page side: the rectangle stays in the
  // range of its coordinates.
  return std::clamp<std::int64_t>((product + (margin < 0 ? -127 : 127)) / 254, -std::int64_t{kMaxImageSide},
                                  kMaxImageSide);
}

// Moves both ends outwards by the margin, or inwards if it is negative. If the result would be
// under the minimum, the margin is recomputed: 100 to 150 with margin 10 and minimum 118 takes
// margin 34 and gives 66 to 184. An odd shortfall leaves the result one pixel under the minimum.
void widen(LONG& lo, LONG& hi, std::int64_t margin, std::int64_t minimum) {
  if (2 * margin + (std::int64_t{hi} - lo) < minimum) margin = (std::int64_t{lo} - hi + minimum) / 2;
  lo = static_cast<LONG>(lo - margin);
  hi = static_cast<LONG>(hi + margin);
}

// Moves [lo, hi) inside [0, size) keeping its length (cut to size first).
void move_inside(LONG& lo, LONG& hi, std::int64_t size) {
  // Cutting to size first guarantees that the shifts below can succeed: -10 to 90 in a size of 80
  // becomes -10 to 70, then 0 to 80.
  if (std::int64_t{hi} - lo > size) hi = static_cast<LONG>(lo + size);
  if (lo < 0) {
    hi -= lo;
    lo = 0;
  }
  if (hi > size) {
    lo = static_cast<LONG>(lo - (hi - size));
    hi = static_cast<LONG>(size);
  }
}

// Covers the early returns of the deskew step; the normal path also releases the image itself,
// before the page is cut.
struct WorkRelease {
  ~WorkRelease() { release_work_image(); }
};

}  // namespace

// Converts corners found in the half-size edge image to page pixels and pushes them one pixel
// outwards, to make up for the precision lost in halving.
void ImgFltScaleCorners(CropSquarePoints* c) {
  // Taken before the doubling, the sum of two coordinates is their midpoint in doubled
  // coordinates. With left 10 and right 50 it is 60, so a top corner at 20 becomes 40, lies left
  // of the middle and moves to 39.
  const std::int32_t lxrx = c->left.x + c->right.x, tyby = c->top.y + c->bottom.y;
  for (IMG_FLT_POINT* p : {&c->top, &c->bottom, &c->left, &c->right}) {
    p->x *= 2;
    p->y *= 2;
  }
  c->left.x -= 1;
  c->right.x += 1;
  c->top.y -= 1;
  c->bottom.y += 1;
  for (IMG_FLT_POINT* p : {&c->top, &c->bottom}) p->x += p->x < lxrx ? -1 : 1;
  for (IMG_FLT_POINT* p : {&c->left, &c->right}) p->y += p->y < tyby ? -1 : 1;
}

// Turns the four corners about the centre and returns the smallest upright box around them, with
// exclusive right and bottom edges. Offsets are truncated towards the centre. A quarter turn takes
// the offset (10, 0) to (0, -10), which is upwards since y grows downwards.
RECT ImgFltRotateRect(RECT* out, const CropSquarePoints& c, double a, POINT centre) {
  const double sa = std::sin(a), ca = std::cos(a);
  RECT r{};
  bool first = true;
  for (const IMG_FLT_POINT& p : {c.top, c.bottom, c.left, c.right}) {
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    const LONG x = centre.x + static_cast<LONG>(std::trunc(dy * sa + dx * ca));
    const LONG y = centre.y + static_cast<LONG>(std::trunc(dy * ca - dx * sa));
    if (first) {
      // The box starts from the first point rather than from zero, which would otherwise pull the
      // origin into it.
      r = RECT{x, y, x + 1, y + 1};
      first = false;
    } else {
      r.left = std::min(r.left, x);
      r.top = std::min(r.top, y);
      r.right = std::max<LONG>(r.right, x + 1);
      r.bottom = std::max<LONG>(r.bottom, y + 1);
    }
  }
  if (out) *out = r;
  return r;
}

void ImgFltSquareBounds(const CropSquarePoints& c, RECT* out) {
  const std::int32_t xs[4] = {c.top.x, c.bottom.x, c.left.x, c.right.x};
  const std::int32_t ys[4] = {c.top.y, c.bottom.y, c.left.y, c.right.y};
  // The exclusive edge of a point at the largest coordinate stays in range.
  auto after = [](std::int32_t v) { return v == INT32_MAX ? v : v + 1; };
  *out = RECT{*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), after(*std::max_element(xs, xs + 4)),
              after(*std::max_element(ys, ys + 4))};
}

namespace {
// A rectangle's width or height, at most a page side either way, so that a
// caller's far-flung corner points cannot overflow the arithmetic below.
std::int64_t bounded_length(LONG lo, LONG hi) {
  return std::clamp<std::int64_t>(std::int64_t{hi} - lo, -std::int64_t{kMaxImageSide}, kMaxImageSide);
}
}  // namespace

// Brings each side between the minimum and maximum length about its middle. With clampInside the
// maximum also serves as the page size, so callers that want the rectangle on the page must pass
// the page's sides as maxSize.
void ImgFltFitRect(RECT* r, IMG_FLT_SIZE maxSize, IMG_FLT_SIZE minSize, int clampInside) {
  auto fit = [&](LONG& lo, LONG& hi, std::int32_t maxLen, std::int32_t minLen) {
    // On a page smaller than the minimum, the page size wins.
    minLen = std::min(minLen, maxLen);
    const std::int64_t len = std::int64_t{hi} - lo;
    if (len > maxLen) {
      lo = static_cast<LONG>(lo + (len - maxLen) / 2);
      hi = lo + maxLen;
    } else if (len < minLen) {
      // The difference is negative here, so the start moves back: 40 to 60 with minimum 50 becomes
      // 25 to 75.
      lo = static_cast<LONG>(lo + (len - minLen) / 2);
      hi = lo + minLen;
    }
    if (clampInside) move_inside(lo, hi, maxLen);
  };
  fit(r->left, r->right, maxSize.cx, minSize.cx);
  fit(r->top, r->bottom, maxSize.cy, minSize.cy);
}

// An angle counts as zero when its sine and cosine round to 0 and 1 in steps of 1/8192. The sine
// decides: about 0.00006 radians, or 0.0035 degrees, is the limit.
int ImgFltIsZeroTurn(double a) {
  return std::lround(std::cos(a) * 8192) == 8192 && std::lround(-std::sin(a) * 8192) == 0 ? 1 : 0;
}

// For angles under a quarter turn this asks that the tangent be at most width / height. Next to a
// limit of 20 degrees it matters for pages more than about 2.7 times as high as wide.
int ImgFltAngleFitsPage(std::uint32_t w, std::uint32_t h, double a) {
  return w * std::cos(a) >= h * std::abs(std::sin(a)) ? 1 : 0;
}

// Finds the paper inside the search area of a 1-bit image whose backing is black. Columns and then
// lines that are not almost wholly black mark its outer limits; what lies between the first and
// last of them is not examined further. An empty search area is handed back unchanged with
// success.
int ImgFltFindDocumentBox(const QDL_IMG_INF* edge, const RECT* search, RECT* out) {
  RECT S{std::max<LONG>(search->left, 0), std::max<LONG>(search->top, 0),
         std::min<LONG>(search->right, edge->dwWidth), std::min<LONG>(search->bottom, edge->dwHeight)};
  if (S.right <= S.left || S.bottom <= S.top) {
    *out = *search;
    return IMG_FLT_RC_OK;
  }
  try {
    const auto* bits = static_cast<const std::uint8_t*>(edge->pOrgImg) + (edge->dataDIB == IMG_FLT_ON ? pixel_offset(1) : 0);
    const std::uint64_t stride = dib_stride(edge->dwWidth, 1);
    std::vector<std::int32_t> columns(static_cast<std::size_t>(S.right - S.left), 0);
    // Column counts from the black runs of each line (paper lines are
    // mostly white, backing lines one run).
    std::vector<std::int32_t> delta(columns.size() + 1, 0);
    // Each black run adds 1 where it starts and takes 1 away just past its end, so a run from 3 to
    // 5 touches entries 3 and 6. The running sum later gives each column's black count without
    // visiting every pixel. The extra entry takes runs that reach the last column.
    for (LONG y = S.top; y < S.bottom; ++y) {
      for_each_run(bits + stride * y, S.left, S.right, true, [&](std::uint32_t first, std::uint32_t last) {
        ++delta[first - S.left];
        --delta[last + 1 - S.left];
      });
    }
    std::int32_t running = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = running += delta[i];
    // About one pixel in 128 may be white before a column counts as paper: at a height of 1000 the
    // limit is 1000 - 8 = 992 black pixels.
    const std::int64_t H = S.bottom - S.top, colLimit = H - (H + 64) / 128;
    RECT D{S.left, S.top, S.right, S.bottom};
    LONG first = -1, last = -1;
    for (LONG x = S.left; x < S.right; ++x) {
      if (columns[x - S.left] < colLimit) {
        if (first < 0) first = x;
        last = x;
      }
    }
    // If every column looks like backing, the full search width is kept.
    if (first >= 0) D.left = first, D.right = last + 1;
    // Lines are judged across the columns just found, so backing beside the paper does not weigh
    // in their counts.
    const std::int64_t Wd = D.right - D.left, rowLimit = Wd - (Wd + 64) / 128;
    first = last = -1;
    for (LONG y = S.top; y < S.bottom; ++y) {
      const RECT row{D.left, 0, D.right, 1};
      const auto n = static_cast<std::int64_t>(ImgFltCountBlack(bits + stride * y, static_cast<int>(stride), &row));
      if (n < rowLimit) {
        if (first < 0) first = y;
        last = y;
      }
    }
    if (first >= 0) D.top = first, D.bottom = last + 1;
    *out = D;
    return IMG_FLT_RC_OK;
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  }
}

// The order matters: the corners give the window for the turn, the turn changes both images and
// their recorded sizes, and the document is then located in the turned edge image. On success
// docRect is in coordinates of the page as the turn leaves it, and param receives the angle and
// shear applied.
int ImgFltDeskew(QDL_IMG_INF* page, QDL_IMG_FILTER_PARAM* param, RECT* docRect) {
  if (!page || !param || !docRect) return IMG_FLT_RC_RECORD;
  if (int rc = ImgFltPrepareEdgeImage(page, param)) return rc;
  // Declared after the preparation has succeeded, so the guard covers every return from here on.
  WorkRelease release;
  QDL_IMG_INF& edge = work_image();
  CropSquarePoints cp{};
  if (int rc = ImgFltFindPaperPoints1(&edge, param, 0, 0, nullptr, &cp)) return rc;
  RECT B;
  ImgFltSquareBounds(cp, &B);
  const std::int64_t mmX = mm_tenths_to_pixels(10, edge.imgDpiX), mmY = mm_tenths_to_pixels(10, edge.imgDpiY);
  const std::uint32_t pw = page->dwWidth, ph = page->dwHeight;
  // Paper under 1 mm in either direction is treated as not found: the whole page is reported and
  // nothing is turned.
  if (B.right - B.left < mmX || B.bottom - B.top < mmY) {
    *docRect = RECT{0, 0, static_cast<LONG>(pw), static_cast<LONG>(ph)};
    return IMG_FLT_RC_OK;
  }

  double W = 0, V = 0;
  bool measured = true, turn = false;
  if (param->deskew == IMG_FLT_SPECIFIED) {
    W = param->deskewAngle;
    V = param->deskewShear;
    // A turn must be a number, and a shear less than a quarter turn.
    if (!std::isfinite(W) || !std::isfinite(V) || std::abs(V) >= kPi / 2) return IMG_FLT_RC_RECORD;
    // The given angle replaces measurement, but corners matching its slope are still needed to
    // place the window.
    if (ImgFltCornerPointsForSlope(&B, std::tan(W), &cp)) return IMG_FLT_RC_NO_MEMORY;
    turn = true;
  } else {
    tuning::Deskew tune = tuning::deskew();
    // The tuning value is in hundredths of a degree, so 18000 is half a turn and 50 gives 0.5
    // degree.
    double shearLimit = tune.shearMaxAngle / 18000.0 * kPi;
    // Without a tuning file the built-in choices apply: no detection on all sides and a shear
    // limit of half a degree.
    if (tuning::file_path().empty()) {
      tune.allSideDetect = 0;
      shearLimit = kDefaultShearLimit;
    }
    if (tune.allSideDetect == 1) {
      double slope = 0;
      // A failure here ends the step, while a failed estimate in the other branch leaves the page
      // straight and goes on. This detector's slope also has the opposite sign.
      if (int rc = ImgFltDetectSkewAllSides(&B, &slope)) return rc;
      W = std::atan(-slope);
    } else {
      double slope = 0, shear = 0;
      const int rc = param->verNo <= 9 ? ImgFltEstimateSkew(&B, &slope, &cp)
                                       : ImgFltEstimateSkewAndShear(param->verNo, &edge, &B, &slope, &shear, &cp);
      if (rc) {
        W = 0;
        measured = false;
      } else {
        W = std::atan(slope);
        V = std::atan(shear);
      }
    }
    // A shear above the limit is dropped entirely, not reduced to the limit; the angle is kept.
    if (std::abs(V) > shearLimit || param->verNo < 10) V = 0;
    // From version 11 any measured angle is applied. Before that it must be at most 20 degrees and
    // fit the page's proportions, otherwise the page stays as it is.
    turn = measured && (param->verNo >= 11 || (std::abs(W) <= kMaxSkew && ImgFltAngleFitsPage(pw, ph, W)));
  }

  const std::int64_t t10x = mm_tenths_to_pixels(100, page->imgDpiX), t10y = mm_tenths_to_pixels(100, page->imgDpiY);
  const std::int64_t t25 = mm_tenths_to_pixels(25, page->imgDpiX);
  ImgFltScaleCorners(&cp);
  // Without a turn the paper's box is reported, moved onto the page, and the stored angle and
  // shear are cleared.
  if (!turn) {
    RECT r;
    ImgFltSquareBounds(cp, &r);
    move_inside(r.left, r.right, pw);
    move_inside(r.top, r.bottom, ph);
    *docRect = r;
    param->deskewAngle = 0;
    param->deskewShear = 0;
  } else {
    // Turning the corners by -W about the origin gives the paper's upright box in straightened
    // coordinates.
    RECT R = ImgFltRotateRect(nullptr, cp, -W, POINT{0, 0});
    std::int64_t mx = 0, my = 0;
    const bool margins = param->verNo >= 8 && param->crop == IMG_FLT_ON;
    if (margins) {
      mx = margin_pixels(param->cropMargin, page->imgDpiX);
      my = margin_pixels(param->cropMargin, page->imgDpiY);
      // A negative margin is held back here so that the turn keeps all of the paper; it takes
      // effect once the document has been found.
      widen(R.left, R.right, std::max<std::int64_t>(mx, 0), t10x);
      widen(R.top, R.bottom, std::max<std::int64_t>(my, 0), t10y);
    }
    // The window has to hold whatever is cut later: the fixed size, the given square plus 2.5 mm,
    // or at least 10 mm. No minimum may exceed the page.
    std::int64_t minW, minH;
    if (param->crop == IMG_FLT_OFF) {
      minW = param->fixedSize.cx, minH = param->fixedSize.cy;
    } else if (param->crop == IMG_FLT_SPECIFIED || param->crop == 3) {
      RECT sq;
      ImgFltSquareBounds(param->cropSquare, &sq);
      minW = bounded_length(sq.left, sq.right) + t25, minH = bounded_length(sq.top, sq.bottom) + t25;
    } else {
      minW = t10x, minH = t10y;
    }
    minW = std::min<std::int64_t>(minW, pw);
    minH = std::min<std::int64_t>(minH, ph);
    // Limits the window's length about its middle but does not move it onto the page, so it may
    // start at a negative coordinate.
    auto size_window = [](LONG& lo, LONG& hi, std::int64_t page, std::int64_t minimum) {
      const std::int64_t len = std::int64_t{hi} - lo;
      if (len > page) {
        lo = static_cast<LONG>(lo + (len - page) / 2);
        hi = static_cast<LONG>(lo + page);
      } else if (len < minimum) {
        lo = static_cast<LONG>(lo + (len - minimum) / 2);
        hi = static_cast<LONG>(lo + minimum);
      }
    };
    size_window(R.left, R.right, pw, minW);
    size_window(R.top, R.bottom, ph, minH);
    const double cw = std::cos(W), sw = std::sin(W);
    // The window's top left corner is turned back by W with the formula of ImgFltRotateRect, which
    // places it in the page as it still lies. The window keeps its straightened size.
    const LONG K = static_cast<LONG>(std::trunc(R.left * cw + R.top * sw));
    const LONG J = static_cast<LONG>(std::trunc(R.top * cw - R.left * sw));
    const LONG w = R.right - R.left, h = R.bottom - R.top;
    const RECT Q{K, J, K + w, J + h};
    // The same window at half scale, for the edge image.
    RECT E{K / 2, J / 2, (K + w) / 2, (J + h) / 2};
    E.right = std::min<LONG>(E.left + static_cast<LONG>(edge.dwWidth), E.right);
    E.bottom = std::min<LONG>(E.top + static_cast<LONG>(edge.dwHeight), E.bottom);
    // For a negligible angle neither image is turned, and the search uses the window clipped to
    // the edge image, still in its original coordinates.
    if (ImgFltIsZeroTurn(W)) {
      E = RECT{std::max<LONG>(E.left, 0), std::max<LONG>(E.top, 0), std::min<LONG>(edge.dwWidth, E.right),
               std::min<LONG>(edge.dwHeight, E.bottom)};
    } else {
      // The edge image turns first: when it cannot, the page is still
      // untouched and the step fails without having turned it.
      if (E.right <= E.left || E.bottom <= E.top) return IMG_FLT_RC_NO_MEMORY;
      if (ImgFltRotateByDepth(&edge, W, V, 0, 0, 1, &E) == -1) return IMG_FLT_RC_NO_MEMORY;
      // The turned edge image holds just the window, so its recorded size changes and the search
      // area restarts at the origin.
      edge.dwWidth = static_cast<std::uint32_t>(E.right - E.left);
      edge.dwHeight = static_cast<std::uint32_t>(E.bottom - E.top);
      E = RECT{0, 0, static_cast<LONG>(edge.dwWidth), static_cast<LONG>(edge.dwHeight)};
      if (ImgFltRotateByDepth(page, W, V, 0, param->smoothing != 0, 1, &Q) == -1) return IMG_FLT_RC_NO_MEMORY;
      // The record must take the window's size at once, because the limits further down are read
      // from it.
      page->dwWidth = static_cast<std::uint32_t>(w);
      page->dwHeight = static_cast<std::uint32_t>(h);
    }
    param->deskewAngle = W;
    param->deskewShear = V;
    E.left = std::max<LONG>(E.left, 0);
    E.top = std::max<LONG>(E.top, 0);
    E.right = std::min<LONG>(E.right, edge.dwWidth);
    E.bottom = std::min<LONG>(E.bottom, edge.dwHeight);
    RECT D;
    if (int rc = ImgFltFindDocumentBox(&edge, &E, &D)) return rc;
    // Back to page scale: an edge column of 50 is page column 100.
    RECT r{2 * D.left, 2 * D.top, 2 * D.right, 2 * D.bottom};
    // The signed margin is applied here, so a negative one trims the document, though not below
    // about 10 mm.
    widen(r.left, r.right, mx, t10x);
    widen(r.top, r.bottom, my, t10y);
    const std::uint32_t nw = page->dwWidth, nh = page->dwHeight;
    ImgFltFitRect(&r, IMG_FLT_SIZE{static_cast<std::int32_t>(nw), static_cast<std::int32_t>(nh)},
                  IMG_FLT_SIZE{static_cast<std::int32_t>(t10x), static_cast<std::int32_t>(t10y)}, 1);
    if (param->crop == IMG_FLT_SPECIFIED || param->crop == 3) {
      RECT sq;
      ImgFltSquareBounds(param->cropSquare, &sq);
      const auto cw2 = static_cast<LONG>(bounded_length(sq.left, sq.right));
      const auto ch2 = static_cast<LONG>(bounded_length(sq.top, sq.bottom));
      // A given size is centred on the document found: 100 to 900 with a width of 600 becomes 200
      // to 800. It is then shifted onto the page if it overhangs.
      r.left = (r.left + r.right - cw2) / 2;
      r.right = r.left + cw2;
      r.top = (r.top + r.bottom - ch2) / 2;
      r.bottom = r.top + ch2;
      move_inside(r.left, r.right, nw);
      move_inside(r.top, r.bottom, nh);
    }
    *docRect = r;
  }
  // The edge image is finished with, so it is given up before the page is cut.
  release_work_image();

  if (param->crop == IMG_FLT_OFF && param->fixedSize.cx != 0 && param->fixedSize.cy != 0) {
    const RECT& r = *docRect;
    // The four corners collapse to two, top left and bottom right, and the exclusive edges become
    // inclusive points.
    CropSquarePoints T{};
    T.top = T.left = IMG_FLT_POINT{r.left, r.top};
    T.bottom = T.right = IMG_FLT_POINT{r.right - 1, r.bottom - 1};
    param->cropSquare = T;
    const IMG_FLT_SIZE size{std::min<std::int32_t>(param->fixedSize.cx, static_cast<std::int32_t>(page->dwWidth)),
                            std::min<std::int32_t>(param->fixedSize.cy, static_cast<std::int32_t>(page->dwHeight))};
    ImgFltCutFixedSize(page, size, param->fixedPosition, T, 1, 1);
  }
  return IMG_FLT_RC_OK;
}

// Cuts the image to an area taken from the deskew rectangle, the given corners or detection, in
// that order of preference. If detection fails, image and crop square are left as they are by this
// code. On success the square in param holds the area used, in coordinates from before the cut.
int ImgFltCrop(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, const RECT* deskewRect) {
  if (!image || !param) return IMG_FLT_RC_RECORD;
  CropSquarePoints p{};
  if (param->deskew != IMG_FLT_OFF && deskewRect) {
    p.top = p.left = IMG_FLT_POINT{deskewRect->left, deskewRect->top};
    p.bottom = p.right = IMG_FLT_POINT{deskewRect->right - 1, deskewRect->bottom - 1};
  } else if (param->crop == IMG_FLT_SPECIFIED || param->crop == 3) {
    p = param->cropSquare;
  } else {
    if (int rc = ImgFltDetectDocumentArea(image, param, 0, 1, nullptr, &p)) return rc;
  }
  const std::int64_t width = image->dwWidth, height = image->dwHeight;
  // Works in 64 bits and reads the current corners, so it can be called again after the margin has
  // moved them. The corners may come in any order.
  auto bounds = [&](std::int64_t& minX, std::int64_t& minY, std::int64_t& maxX, std::int64_t& maxY) {
    const std::int64_t xs[4] = {p.top.x, p.bottom.x, p.left.x, p.right.x};
    const std::int64_t ys[4] = {p.top.y, p.bottom.y, p.left.y, p.right.y};
    minX = *std::min_element(xs, xs + 4), maxX = *std::max_element(xs, xs + 4);
    minY = *std::min_element(ys, ys + 4), maxY = *std::max_element(ys, ys + 4);
  };
  std::int64_t minX, minY, maxX, maxY;
  bounds(minX, minY, maxX, maxY);
  if (param->crop == IMG_FLT_ON && param->verNo >= 8 && param->cropMargin != 0) {
    std::int64_t mX = margin_pixels(param->cropMargin, image->imgDpiX);
    std::int64_t mY = margin_pixels(param->cropMargin, image->imgDpiY);
    const std::int64_t tenX = mm_tenths_to_pixels(100, image->imgDpiX), tenY = mm_tenths_to_pixels(100, image->imgDpiY);
    // Keeps the area at about 10 mm or more: 60 pixels with margin 5 and a minimum of 118 take
    // margin 29 instead.
    if (2 * mX + (maxX + 1 - minX) < tenX) mX = (tenX - (maxX + 1 - minX)) / 2;
    if (2 * mY + (maxY + 1 - minY) < tenY) mY = (tenY - (maxY + 1 - minY)) / 2;
    const std::int64_t left = std::max<std::int64_t>(0, minX - mX), top = std::max<std::int64_t>(0, minY - mY);
    // The limit is applied to the exclusive edge and 1 is taken off afterwards, so the last column
    // allowed is width - 1.
    const std::int64_t right = std::min(width, maxX + 1 + mX) - 1, bottom = std::min(height, maxY + 1 + mY) - 1;
    p.top = p.left = IMG_FLT_POINT{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
    p.bottom = p.right = IMG_FLT_POINT{static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
    bounds(minX, minY, maxX, maxY);
  }
  const auto full = [&] {
    p.top = p.left = IMG_FLT_POINT{0, 0};
    p.bottom = p.right = IMG_FLT_POINT{static_cast<std::int32_t>(width - 1), static_cast<std::int32_t>(height - 1)};
  };
  // Corners that span the full width and height mean the whole image, even if they are swapped or
  // shifted, and no cut is made.
  if (std::abs(std::int64_t{p.right.x} - p.left.x) + 1 == width && std::abs(std::int64_t{p.bottom.y} - p.top.y) + 1 == height) {
    full();
  } else {
    // The points' box intersected with the image; an empty intersection
    // (points beyond the image, a reversed rectangle) cuts nothing.
    const std::int64_t left = std::max<std::int64_t>(minX, 0), top = std::max<std::int64_t>(minY, 0);
    const std::int64_t right = std::min(width, maxX + 1) - 1, bottom = std::min(height, maxY + 1) - 1;
    if (right < left || bottom < top) {
      full();
    } else {
      // The cut wants exclusive edges, while the corners stored after it stay inclusive.
      ImgFltCutInPlace(image, RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right + 1),
                                   static_cast<LONG>(bottom + 1)},
                       true);
      p.top = p.left = IMG_FLT_POINT{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
      p.bottom = p.right = IMG_FLT_POINT{static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
    }
  }
  param->cropSquare = p;
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
