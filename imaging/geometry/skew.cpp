/*
 * Estimates how far a scanned page is turned, and how far it is sheared, from a 1-bit edge image.
 * The image is reduced to four profiles, one position per column for top and bottom and one per
 * line for left and right, and straight lines are fitted to these. The first estimators let
 * overlapping windows of one edge vote on a slope, then push the corner points outward along the
 * turned axes. The all-side estimator fits the four sides in pieces, drops the pieces that stray
 * and picks the more parallel pair of opposite sides. Unless a caller passes its own image, the
 * estimators read the shared work image, so that must be filled first.
 */
#include "imaging/geometry/skew.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/document_area.h"
#include "imaging/geometry/trace.h"

namespace fvimg {
namespace {

// Tangent of 20 degrees, the steepest window slope accepted while the limit is on.
constexpr double kTan20 = 0.363970234266202;

// The edge-image traces, in Shift_JIS as the debugger output shows them.
constexpr const char kTopFailed[] = "\x8f\xe3\x95\xd3\x8e\xb8\x94\x73\x81\x49\n";  // 上辺失敗！
constexpr const char kNoAngle[] =
    "\x8f\xe3\x89\xba\x8b\xa4\x82\xc9\x8a\x70\x93\x78\x82\xaa\x8e\xe6\x82\xea\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x49\n";  // 上下共に角度が取れなかった！
constexpr const char kNoLeft[] =
    "\x8d\xb6\x95\xd3\x82\xcc\x8a\x70\x93\x78\x82\xaa\x8e\xe6\x82\xea\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x49\n";  // 左辺の角度が取れなかった！

// In top and bottom the index is a column and the value a line; in left and right it is the other
// way round. The vote and the corner search skip values of 0 or less.
struct Profiles {
  std::vector<std::int32_t> top, bottom, left, right;
};

// The four profiles of the work image over the box: columns read in words,
// lines in bytes.
Profiles build_profiles(const QDL_IMG_INF& work, const RECT& box, std::int32_t columnStart) {
  Profiles p;
  // Columns that the profile calls leave alone keep columnStart. Callers pass -1 or 0, and the
  // vote skips both.
  p.top.assign(work.dwWidth, columnStart);
  p.bottom.assign(work.dwWidth, columnStart);
  p.left.assign(work.dwHeight, -1);
  p.right.assign(work.dwHeight, -1);
  // A buffer stored as a DIB has its header and palette in front of the pixels, which is what the
  // offset steps over.
  const auto* bits = static_cast<const std::uint8_t*>(work.pOrgImg) + (work.dataDIB == IMG_FLT_ON ? pixel_offset(1) : 0);
  const std::int64_t stride = static_cast<std::int64_t>(dib_stride(work.dwWidth, 1));
  // The profiles have one entry per column or line of the image, so a box reaching past it must be
  // cut down before it is used for indexing.
  RECT clipped{std::max<LONG>(box.left, 0), std::max<LONG>(box.top, 0), std::min<LONG>(box.right, work.dwWidth),
               std::min<LONG>(box.bottom, work.dwHeight)};
  // DIB lines are padded to four bytes, so stride / 4 is exact. The last argument selects the
  // upper profile (1) or the lower one (0).
  ImgFltColumnProfileWords(bits, stride / 4, clipped, p.top.data(), 1);
  ImgFltColumnProfileWords(bits, stride / 4, clipped, p.bottom.data(), 0);
  ImgFltRowProfiles(bits, stride, clipped, p.left.data(), p.right.data());
  return p;
}

// Each call starts from the corners the previous one left, so the four points end up as extremes
// over all four profiles. The corners passed in must already hold usable points. The last argument
// tells whether the index is x (1) or y (0).
void extend_all(CropSquarePoints* corners, const Profiles& p, double slope) {
  ImgFltExtendCornerPoints(corners, p.top.data(), static_cast<int>(p.top.size()), slope, 1);
  ImgFltExtendCornerPoints(corners, p.bottom.data(), static_cast<int>(p.bottom.size()), slope, 1);
  ImgFltExtendCornerPoints(corners, p.left.data(), static_cast<int>(p.left.size()), slope, 0);
  ImgFltExtendCornerPoints(corners, p.right.data(), static_cast<int>(p.right.size()), slope, 0);
}

bool has_work_image(const QDL_IMG_INF& work) { return work.pOrgImg && work.bitsPixel == 1 && work.dwWidth && work.dwHeight; }

}  // namespace

// Fits a line through an even sample of the window, not through each point: 160 points give step
// 10 and 16 samples. On failure *slope is left unwritten, so callers must test the result first.
int ImgFltFitWindowSlope(const ProfilePoint* points, int count, double* slope, int unlimited) {
  int step = std::max(count >> 4, 2);
  int N = count / step;
  // Three points give step 2 and a single sample, which fixes no line; the retry takes two samples
  // at step 1.
  if (N < 2) {
    N = 2;
    step = count / 2;
  }
  // A count below 2 ends here, since there are no two points to join.
  if (step <= 0) return 0;
  // Sums in 64 bits: index times value overflows 32 bits on long pages.
  std::int64_t Sx = 0, Sy = 0, Sxy = 0, Sxx = 0;
  for (int k = 0; k < N; ++k) {
    const ProfilePoint& p = points[k * step];
    Sx += p.index;
    Sy += p.value;
    Sxy += std::int64_t{p.index} * p.value;
    Sxx += std::int64_t{p.index} * p.index;
  }
  // Zero only when the sampled indexes are all equal; the sums are integers, so the comparison is
  // exact.
  const std::int64_t den = N * Sxx - Sx * Sx;
  if (den == 0) return 0;
  // The two products are swapped against the usual formula, which negates the slope: points (0, 0)
  // and (10, 1) give (10 - 20) / 100 = -0.1.
  const double s = static_cast<double>(Sx * Sy - N * Sxy) / static_cast<double>(den);
  if (!unlimited && (s < -kTan20 || s > kTan20)) return 0;
  *slope = s;
  return 1;
}

// Both bounds are inclusive. An empty list arrives as last = -1 and is left alone.
void ImgFltSortSlopes(double* values, int first, int last) {
  if (last > first) std::sort(values + first, values + last + 1);
}

// Slides a window of half the valid entries along the edge, fits each position and averages the
// densest cluster of slopes, so dents and dirt on part of the edge are outvoted. Mode 1 lifts the
// 20 degree limit and asks for a larger cluster.
int ImgFltFitEdgeSlope(int count, const std::int32_t* profile, double* slope, int mode) {
  try {
    std::vector<ProfilePoint> points;
    for (int i = 0; i < count; ++i) {
      // The original index travels with the value, so closing up the gaps does not bend the line.
      if (profile[i] > 0) points.push_back({i, profile[i]});
    }
    const int valid = static_cast<int>(points.size());
    if (valid < 32) {
      *slope = 0;
      return IMG_FLT_RC_NOT_SUPPORTED;
    }
    // With 1000 valid entries, half is 500, c is 7 and there are 71 windows; the last covers
    // entries 490 to 989 and so stays inside the list.
    const int half = valid / 2, n = valid - half, c = std::max(n >> 6, 1), windows = n / c;
    std::vector<double> slopes;
    slopes.reserve(static_cast<std::size_t>(windows));
    for (int k = 0; k < windows; ++k) {
      double s;
      if (ImgFltFitWindowSlope(points.data() + std::int64_t{k} * c, half, &s, mode == 1)) slopes.push_back(s);
    }
    const int j = static_cast<int>(slopes.size());
    // At least 40 percent of the windows must have given a slope: of 71 windows, 28 are too few
    // and 29 are enough.
    if (10 * j < 4 * windows) {
      *slope = 0;
      return IMG_FLT_RC_NOT_SUPPORTED;
    }
    // Sorting turns a cluster of similar slopes into a run of neighbours, which the search below
    // relies on.
    ImgFltSortSlopes(slopes.data(), 0, j - 1);
    // Two slopes agree when they drift apart by less than 1.5 pixels over half a list of entries;
    // for 500 entries that is 0.003.
    const double t = 1.5 / half;
    int best = 0, bestCount = 0;
    for (int a = 0; a + 3 <= j; ++a) {
      int cnt = 0;
      for (int k = a + 1; k < j && slopes[k] - slopes[a] < t; ++k) ++cnt;
      // The strict comparison keeps the first of equally large clusters, the one with the lowest
      // slopes.
      if (cnt > bestCount) bestCount = cnt, best = a;
    }
    // Too few slopes give no cluster at all: no slope rather than the mean
    // of nothing.
    const int quorum = mode == 1 ? j / 4 : j / 8;
    // The quorum is an integer division and becomes 0 for short lists, so an empty cluster needs
    // its own test.
    if (bestCount == 0 || bestCount < quorum) {
      *slope = 0;
      return IMG_FLT_RC_NOT_SUPPORTED;
    }
    double sum = 0;
    for (int k = 0; k < bestCount; ++k) sum += slopes[best + k];
    *slope = sum / bestCount;
    return IMG_FLT_RC_OK;
  } catch (const std::bad_alloc&) {
    // *slope is not written on this path.
    return IMG_FLT_RC_NO_MEMORY;
  }
}

// Looks for pixels that lie on this edge and on a neighbouring side at once, and fits the stretch
// between the first such pixels of both sides and the one between the last.
int ImgFltFitEdgeByCorners(int count, const std::int32_t* P, int valueLimit, const std::int32_t* sideA,
                           const std::int32_t* sideB, double* slope) {
  int cA = -1, dA = -1, cB = -1, dB = -1;
  for (int i = 0; i < count; ++i) {
    // The value is used as an index into sideA and sideB, so valueLimit must not exceed their
    // length.
    if (!(P[i] > 0 && P[i] < valueLimit)) continue;
    // The same pixel seen from two directions: P[40] = 25 together with sideA[25] = 40.
    if (sideA[P[i]] == i) {
      if (cA < 0) cA = i;
      dA = i;
    }
    if (sideB[P[i]] == i) {
      if (cB < 0) cB = i;
      dB = i;
    }
  }
  // Without a shared pixel the stretch falls back to the end of the edge: the start for the first
  // fit, the last entry for the second.
  if (cA < 0) cA = 0, dA = count - 1;
  if (cB < 0) cB = 0, dB = count - 1;
  // Passing P + from renumbers the entries from 0, which leaves a slope unchanged.
  auto fit = [&](int from, int to, double* s) -> int {
    if (to < from) return IMG_FLT_RC_NOT_SUPPORTED;
    return ImgFltFitEdgeSlope(to - from + 1, P + from, s, 1);
  };
  double s1 = 0, s2 = 0;
  const int r1 = fit(cA, cB, &s1), r2 = fit(dA, dB, &s2);
  // Tested first, because two failures would otherwise be reported as an edge without a slope.
  if (r1 == IMG_FLT_RC_NO_MEMORY || r2 == IMG_FLT_RC_NO_MEMORY) return IMG_FLT_RC_NO_MEMORY;
  if (r1 && r2) {
    *slope = 0;
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
  // Of two slopes the flatter one wins.
  if (!r1 && !r2) {
    *slope = std::abs(s1) < std::abs(s2) ? s1 : s2;
    return IMG_FLT_RC_OK;
  }
  // A lone slope of 45 degrees or more is taken as belonging to the perpendicular side and turned
  // by a right angle: 4 becomes -0.25.
  const double g = r1 ? s2 : s1;
  *slope = (g > -1 && g < 1) ? g : -1 / g;
  return IMG_FLT_RC_OK;
}

void ImgFltExtendCornerPoints(CropSquarePoints* corners, const std::int32_t* profile, int count, double slope,
                              int isColumnProfile) {
  // The slope comes in negated, so atan(-slope) is the angle of the edge itself. u then runs along
  // the edge and v across it; at slope 0 they are plain x and y.
  const double b = std::atan(-slope), cb = std::cos(b), sb = std::sin(b);
  auto u_of = [&](double x, double y) { return x * cb + y * sb; };
  auto v_of = [&](double x, double y) { return y * cb - x * sb; };
  const IMG_FLT_POINT* pts[4] = {&corners->top, &corners->bottom, &corners->left, &corners->right};
  double uMin = 0, uMax = 0, vMin = 0, vMax = 0;
  // The limits span all four given points, whatever their roles, so a profile point replaces a
  // corner only when it lies beyond each of them.
  for (int i = 0; i < 4; ++i) {
    const double u = u_of(pts[i]->x, pts[i]->y), v = v_of(pts[i]->x, pts[i]->y);
    if (i == 0 || u < uMin) uMin = u;
    if (i == 0 || u > uMax) uMax = u;
    if (i == 0 || v < vMin) vMin = v;
    if (i == 0 || v > vMax) vMax = v;
  }
  for (int i = 0; i < count; ++i) {
    if (profile[i] <= 0) continue;
    const IMG_FLT_POINT p = isColumnProfile ? IMG_FLT_POINT{i, profile[i]} : IMG_FLT_POINT{profile[i], i};
    const double u = u_of(p.x, p.y), v = v_of(p.x, p.y);
    // One point cannot pass both limits of an axis, but it may become a corner on u and on v. Ties
    // keep the earlier point.
    if (u < uMin) {
      corners->left = p;
      uMin = u;
    } else if (u > uMax) {
      corners->right = p;
      uMax = u;
    }
    if (v < vMin) {
      corners->top = p;
      vMin = v;
    } else if (v > vMax) {
      corners->bottom = p;
      vMax = v;
    }
  }
}

// Takes the slope from the top edge and turns to the bottom edge only when the top gives none. Two
// failed edges still count as success with slope 0, so the page passes as upright.
int ImgFltEstimateSkew(const RECT* box, double* slope, CropSquarePoints* corners) {
  const QDL_IMG_INF& work = work_image();
  if (!has_work_image(work)) return IMG_FLT_RC_NOT_SUPPORTED;
  try {
    const Profiles p = build_profiles(work, *box, -1);
    double s = 0;
    int rc = ImgFltFitEdgeSlope(static_cast<int>(p.top.size()), p.top.data(), &s, 0);
    if (rc == IMG_FLT_RC_NOT_SUPPORTED) {
      geometry_trace(kTopFailed);
      rc = ImgFltFitEdgeSlope(static_cast<int>(p.bottom.size()), p.bottom.data(), &s, 0);
      if (rc == IMG_FLT_RC_NOT_SUPPORTED) {
        s = 0;
        geometry_trace(kNoAngle);
        rc = IMG_FLT_RC_OK;
      }
    }
    if (rc == IMG_FLT_RC_NO_MEMORY) s = 0;
    // The corners are extended even when the fit ran out of memory, then with slope 0.
    extend_all(corners, p, s);
    *slope = s;
    return rc;
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  }
}

// Adds the shear to the skew, taken from how far the left edge departs from a right angle to the
// top or bottom one. A null workImage selects the shared work image.
int ImgFltEstimateSkewAndShear(int verNo, const QDL_IMG_INF* workImage, const RECT* box, double* slope, double* shear,
                               CropSquarePoints* corners) {
  const QDL_IMG_INF& work = workImage ? *workImage : work_image();
  if (!has_work_image(work)) return IMG_FLT_RC_NOT_SUPPORTED;
  try {
    const Profiles p = build_profiles(work, *box, 0);
    const int W = static_cast<int>(work.dwWidth), H = static_cast<int>(work.dwHeight);
    bool outOfMemory = false;
    // Callers see only whether a slope was found, so running out of memory is kept in a flag of
    // its own. From verNo 11 an edge without a vote gets a second try through its corner pixels.
    auto edge = [&](const std::vector<std::int32_t>& profile, int limit, const std::vector<std::int32_t>& a,
                    const std::vector<std::int32_t>& b, double* s) {
      int rc = ImgFltFitEdgeSlope(static_cast<int>(profile.size()), profile.data(), s, 0);
      if (rc == IMG_FLT_RC_NOT_SUPPORTED && verNo >= 11) {
        rc = ImgFltFitEdgeByCorners(static_cast<int>(profile.size()), profile.data(), limit, a.data(), b.data(), s);
      }
      if (rc == IMG_FLT_RC_NO_MEMORY) outOfMemory = true;
      return rc == IMG_FLT_RC_OK;
    };
    double s = 0;
    // Values of the top profile are line numbers that index left and right, hence the limit H; the
    // left edge below uses W for the same reason.
    if (!edge(p.top, H, p.left, p.right, &s)) {
      geometry_trace(kTopFailed);
      if (!edge(p.bottom, H, p.left, p.right, &s)) {
        s = 0;
        geometry_trace(kNoAngle);
      }
    }
    double sh = 0, sL = 0;
    if (!outOfMemory) {
      if (edge(p.left, W, p.top, p.bottom, &sL)) {
        // For a page turned without shear the two negated slopes cancel: s = -0.05 and sL = 0.05
        // give 0, while sL = 0.08 gives -0.03.
        sh = -(sL + s);
      } else {
        geometry_trace(kNoLeft);
      }
    }
    // The corners are still extended, but slope and shear keep what the caller put there.
    if (outOfMemory) {
      extend_all(corners, p, 0);
      return IMG_FLT_RC_NO_MEMORY;
    }
    ImgFltExtendCornerPoints(corners, p.top.data(), W, s, 1);
    ImgFltExtendCornerPoints(corners, p.bottom.data(), W, s, 1);
    ImgFltExtendCornerPoints(corners, p.left.data(), H, s, 0);
    ImgFltExtendCornerPoints(corners, p.right.data(), H, s, 0);
    *slope = s;
    *shear = sh;
    return IMG_FLT_RC_OK;
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  }
}

// Serves a slope that is already known: the profiles only move the corners and nothing is fitted.
int ImgFltCornerPointsForSlope(const RECT* box, double slope, CropSquarePoints* corners) {
  const QDL_IMG_INF& work = work_image();
  if (!has_work_image(work)) return IMG_FLT_RC_NOT_SUPPORTED;
  try {
    extend_all(corners, build_profiles(work, *box, -1), slope);
    return IMG_FLT_RC_OK;
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  }
}

// ---- All sides --------------------------------------------------------------

namespace {

struct Segment {
  double slope;
  bool valid;
};

// Ordinary least squares of value over index on the non-empty entries at
// from, from + step, ... below to.
bool least_squares(const std::int32_t* profile, std::int64_t from, std::int64_t to, std::int64_t step, double* slope) {
  std::int64_t N = 0, Sx = 0, Sy = 0, Sxy = 0, Sxx = 0;
  for (std::int64_t i = from; i < to; i += step) {
    // Only negative entries are empty here; 0 is a valid position, unlike in the vote.
    if (profile[i] < 0) continue;
    ++N;
    Sx += i;
    Sy += profile[i];
    Sxy += i * profile[i];
    Sxx += i * i;
  }
  // The slope keeps its own sign here, where ImgFltFitWindowSlope negates it.
  const std::int64_t den = N * Sxx - Sx * Sx;
  if (N < 2 || den == 0) return false;
  *slope = static_cast<double>(N * Sxy - Sx * Sy) / static_cast<double>(den);
  return true;
}

void fit_range(const std::int32_t* profile, std::int64_t a, std::int64_t b, std::int64_t divisions, SideResult* r) {
  // Samples about as many points as there are divisions: 1000 entries at 25 divisions are read at
  // every 40th.
  const std::int64_t step = std::max<std::int64_t>(std::abs(b - a) / divisions, 1);
  double s = 0;
  if (least_squares(profile, a, b, step, &s)) {
    r->slope = s;
    r->valid = 1;
  } else {
    r->slope = 0;
    r->valid = 0;
  }
}

// Fits a side piece by piece, compares each piece with the median slope, blanks those that stray
// in the caller's profile and fits the rest. The profile is therefore used up by the call.
void fit_side_segments(std::int32_t* profile, std::int64_t a, std::int64_t b, std::int64_t tenMm, SideResult* r) {
  // A resolution of 0 gives a piece length of 0, which must not reach the division.
  std::int64_t L = std::max<std::int64_t>(tenMm, 1);
  std::int64_t d = std::abs(b - a) / L;
  // An odd number of pieces makes the median the slope of one piece: 2000 entries at 118 give 16,
  // changed to 17 pieces of 117. A range shorter than one piece becomes a single piece.
  if (d % 2 == 0) {
    d = d + 1;
    L = static_cast<std::uint16_t>(std::abs(b - a) / d);
  }
  const std::int64_t f = std::max<std::int64_t>(L / 10, 1);
  std::vector<Segment> segments(static_cast<std::size_t>(d));
  for (std::int64_t k = 0; k < d; ++k) {
    double s = 0;
    const std::int64_t from = a + k * L, to = from + L - 1;  // indices up to from + L - 2
    const bool ok = L >= 2 && least_squares(profile, from, to, f, &s);
    // A piece without a fit enters the median as slope 0.
    segments[k] = {ok ? s : 0, ok};
  }
  std::vector<double> sorted(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) sorted[i] = segments[i].slope;
  ImgFltSortSlopes(sorted.data(), 0, static_cast<int>(sorted.size()) - 1);
  const std::size_t m = sorted.size();
  const double median = m % 2 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2;
  std::vector<bool> stray(segments.size());
  std::int64_t strays = 0;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    // The deviation is in percent of the median: 0.023 against 0.02 is 15 and strays. A median of
    // 0 cannot be divided by, so there the plain difference counts and anything steeper than 0.1
    // strays.
    const double dev = median != 0 ? std::abs((median - segments[k].slope) / median) * 100
                                   : std::abs(median - segments[k].slope) * 100;
    stray[k] = dev > 10;
    strays += stray[k];
  }
  r->share = static_cast<double>(strays) / static_cast<double>(d) * 100;
  // Of 17 pieces, 6 strays (35.3 percent) are too many to drop. The whole range is then fitted on
  // a finer sample, and the high share stays in the result for the choice between sides.
  if (r->share > 35) {
    fit_range(profile, a, b, 100, r);
    return;
  }
  for (std::int64_t k = 0; k < d; ++k) {
    if (!stray[k]) continue;
    for (std::int64_t i = a + k * L; i < a + k * L + L && i <= b; ++i) profile[i] = -1;
  }
  fit_range(profile, a, b, 25, r);
}

enum class Side { Top, Bottom, Left, Right };

void fit_side(std::int32_t* profile, std::int64_t n, Side side, const QDL_IMG_INF& work, SideResult* r) {
  // Ten millimetres in pixels, rounded: 300 dpi gives 118.
  const std::int64_t tenX = (std::int64_t{work.imgDpiX} * 100 + 127) / 254;
  const std::int64_t tenY = (std::int64_t{work.imgDpiY} * 100 + 127) / 254;
  const bool columns = side == Side::Top || side == Side::Bottom;
  const std::int64_t trim = columns ? tenX : tenY;
  // The first run of entries from index 0.
  std::int64_t s0 = 0;
  while (s0 < n && profile[s0] < 0) ++s0;
  std::int64_t s1 = s0;
  while (s1 + 1 < n && profile[s1 + 1] >= 0) ++s1;
  std::int64_t from = 0, to = n - 1;
  // Cuts ten millimetres off both ends of the run, where the side meets its neighbours: 100 to
  // 2000 becomes 218 to 1882.
  if (s0 < n && s1 - s0 > trim) from = s0 + trim, to = s1 - trim;
  // The extreme point of the stretch.
  const std::int64_t limit = columns ? std::int64_t{work.dwHeight} - 1 : std::int64_t{work.dwWidth} - 1;
  std::int64_t g = -1;
  if (side == Side::Top || side == Side::Left) {
    for (std::int64_t i = from; i <= to; ++i) {
      if (profile[i] >= 0 && profile[i] < limit && (g < 0 || profile[i] < profile[g])) g = i;
    }
    if (g < 0) g = from;
  } else {
    for (std::int64_t i = from; i <= to; ++i) {
      if (profile[i] >= 0 && (g < 0 || profile[i] > profile[g])) g = i;
    }
    if (g < 0) g = to;
  }
  std::int64_t r0 = 1;
  while (r0 < n && profile[r0] < 0) ++r0;
  std::int64_t r1 = r0;
  while (r1 + 1 < n && profile[r1 + 1] >= 0) ++r1;
  if (r0 >= n) r0 = r1 = n - 1;
  std::int64_t a, b;
  // On a turned page the outermost point is near a corner, and the longer part beside it is the
  // straight edge. With a run of 100 to 2000 and g = 300, the fit goes from 300 to the far end.
  if (std::abs(g - r0) <= std::abs(g - r1)) {
    a = g, b = to;
  } else {
    a = from, b = g;
  }
  if (a > b) std::swap(a, b);
  fit_side_segments(profile, a, b, tenX, r);
}

}  // namespace

// Weighs top with bottom and left with right; within a pair the side with fewer strays gives the
// slope. Left and right measure x over y, which for a turned rectangle has the opposite sign, so
// their slope is negated.
double ImgFltChooseSideSlope(const SideResult& T, const SideResult& B, const SideResult& L, const SideResult& R) {
  auto pick = [](const SideResult& x, const SideResult& y) { return y.share >= x.share ? x.slope : y.slope; };
  const bool tb = T.valid && B.valid, lr = L.valid && R.valid;
  if (tb && T.slope == B.slope) return pick(T, B);
  if (lr && L.slope == R.slope) return -pick(L, R);
  // A pair counts only when both its sides were fitted; a single good side is not used.
  if (!tb && !lr) return 0;
  if (tb && !lr) return pick(T, B);
  if (lr && !tb) return -pick(L, R);
  auto parallel = [](double p, double q) {
    // The cosine of the angle between two lines, as a magnitude: 1 for parallel ones, about 0.71
    // for slopes 0 and 1.
    return std::abs((p * q + 1) / (std::sqrt(p * p + 1) * std::sqrt(q * q + 1)));
  };
  return parallel(T.slope, B.slope) > parallel(L.slope, R.slope) ? pick(T, B) : -pick(L, R);
}

int ImgFltDetectSkewAllSides(const RECT* box, double* slope) {
  // Not const, because the padding bits of the work image are overwritten below.
  QDL_IMG_INF& work = work_image();
  if (!has_work_image(work)) return IMG_FLT_RC_NOT_SUPPORTED;
  try {
    // The same two buffers serve columns first and lines afterwards, so they take the longer side.
    const std::size_t n = std::max(work.dwWidth, work.dwHeight);
    std::vector<std::int32_t> a(n, -1), b(n, -1);
    auto* bits = static_cast<std::uint8_t*>(work.pOrgImg) + (work.dataDIB == IMG_FLT_ON ? pixel_offset(1) : 0);
    const std::uint64_t stride = dib_stride(work.dwWidth, 1);
    // Padding bits count as background.
    for (std::uint32_t y = 0; y < work.dwHeight; ++y) {
      std::uint8_t* line = bits + stride * y;
      for (std::uint64_t x = work.dwWidth; x < stride * 8; ++x) line[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    const RECT clipped{std::max<LONG>(box->left, 0), std::max<LONG>(box->top, 0),
                       std::min<LONG>(box->right, work.dwWidth), std::min<LONG>(box->bottom, work.dwHeight)};
    SideResult T, B, L, R;
    ImgFltColumnProfiles(bits, static_cast<std::int64_t>(stride), clipped, a.data(), b.data());
    fit_side(a.data(), work.dwWidth, Side::Top, work, &T);
    fit_side(b.data(), work.dwWidth, Side::Bottom, work, &B);
    // The column pass leaves its values and blanked pieces behind, which would pass for line
    // entries.
    std::fill(a.begin(), a.end(), -1);
    std::fill(b.begin(), b.end(), -1);
    ImgFltRowProfiles(bits, static_cast<std::int64_t>(stride), clipped, a.data(), b.data());
    fit_side(a.data(), work.dwHeight, Side::Left, work, &L);
    fit_side(b.data(), work.dwHeight, Side::Right, work, &R);
    *slope = ImgFltChooseSideSlope(T, B, L, R);
    return IMG_FLT_RC_OK;
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  }
}

}  // namespace fvimg
