/*
 * Measures colour differences in L*a*b*, tabulates the colours near a reference, and converts
 * between RGB and integer HSV. CDeltaE keeps the reference that RGBtoLab stores; its distances and
 * MakeColorRange measure against it, so RGBtoLab must run first, and SetFixed before the two Vary
 * functions. The HSV functions keep no state.
 */
#include "imaging/filters/color_space.h"

#include <algorithm>
#include <cmath>

#include "imaging/filters/color_gray.h"

namespace fvimg {

namespace {

// RGB to XYZ from the sRGB primaries and the D65 white point.
struct Matrix {
  // Rows are X, Y, Z and columns are R, G, B.
  double m[3][3];
};

// Each primary is known only by its chromaticity, so it is first written with Y = 1 and then
// scaled by s, chosen so that equal full channels add up to the white point.
Matrix make_rgb_to_xyz() {
  const double xs[3] = {0.64, 0.30, 0.15};
  const double ys[3] = {0.33, 0.60, 0.06};
  const double xw = 0.3127, yw = 0.3290;
  double p[3][3];
  for (int c = 0; c < 3; ++c) {
    // For red this gives X = 0.64 / 0.33 = 1.939 and, two lines on, Z = 0.03 / 0.33 = 0.091.
    p[0][c] = xs[c] / ys[c];
    p[1][c] = 1.0;
    p[2][c] = (1 - xs[c] - ys[c]) / ys[c];
  }
  const double w[3] = {xw / yw, 1.0, (1 - xw - yw) / yw};
  // Solve p * s = w by Cramer's rule.
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det3(p);
  double s[3];
  for (int c = 0; c < 3; ++c) {
    double q[3][3];
    for (int i = 0; i < 3; ++i) {
      // Column c of p is replaced by w, as Cramer's rule asks for unknown c.
      for (int j = 0; j < 3; ++j) q[i][j] = j == c ? w[i] : p[i][j];
    }
    s[c] = det3(q) / d;
  }
  Matrix m{};
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) m.m[i][c] = p[i][c] * s[c];
  }
  return m;
}

// Built on the first call and shared by later ones.
const Matrix& rgb_to_xyz() {
  static const Matrix m = make_rgb_to_xyz();
  return m;
}

// White in percent. Channels run to 255 rather than 100, so xyz_to_lab scales these by 2.55: white
// has Y = 255 = 100 * 2.55, a ratio of 1.
constexpr double kWhite[3] = {95.05, 100.0, 108.9};

// The straight part near zero avoids the cube root's steep start. At 0 it gives 16/116, which
// makes L exactly 0 up to rounding.
double lab_f(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

void xyz_to_lab(const double xyz[3], double* l, double* a, double* b) {
  const double fx = lab_f(xyz[0] / (kWhite[0] * 2.55));
  const double fy = lab_f(xyz[1] / (kWhite[1] * 2.55));
  const double fz = lab_f(xyz[2] / (kWhite[2] * 2.55));
  *l = 116 * fy - 16;
  *a = 500 * (fx - fy);
  *b = 200 * (fy - fz);
}

// Neighbour directions as (delta R, delta B).
constexpr int kDir[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
int delta_r(int d) { return kDir[d]; }
// The same table read two places on gives the blue step: direction 0 is (-1, +1), 1 is (0, +1), 3
// is (+1, 0). Odd directions are straight and even ones diagonal.
int delta_b(int d) { return kDir[(d + 2) % 8]; }

// The minimum lies above the maximum, which is what empty() tests.
constexpr ColorRangeBox kEmpty{255, 0, 255, 0};

bool empty(const ColorRangeBox& box) { return box.minR > box.maxR || box.minB > box.maxB; }

void widen(ColorRangeBox& box, int r, int b) {
  box.minR = static_cast<std::uint8_t>(std::min<int>(box.minR, r));
  box.maxR = static_cast<std::uint8_t>(std::max<int>(box.maxR, r));
  box.minB = static_cast<std::uint8_t>(std::min<int>(box.minB, b));
  box.maxB = static_cast<std::uint8_t>(std::max<int>(box.maxB, b));
}

}  // namespace

CDeltaE::CDeltaE() = default;
CDeltaE::~CDeltaE() = default;

// Besides returning the values, this makes the colour the reference for later distances.
void CDeltaE::RGBtoLab(int r, int g, int b, double* l, double* a, double* bStar) {
  const Matrix& m = rgb_to_xyz();
  double xyz[3];
  for (int i = 0; i < 3; ++i) xyz[i] = m.m[i][0] * r + m.m[i][1] * g + m.m[i][2] * b;
  xyz_to_lab(xyz, l, a, bStar);
  refL_ = *l;
  refA_ = *a;
  refB_ = *bStar;
}

// No square root is taken, so limits must be squared too: a difference of 10 is a limit of 100.
double CDeltaE::distance(double x, double y, double z) const {
  const double xyz[3] = {x, y, z};
  double l, a, b;
  xyz_to_lab(xyz, &l, &a, &b);
  return (l - refL_) * (l - refL_) + (a - refA_) * (a - refA_) + (b - refB_) * (b - refB_);
}

double CDeltaE::distance_rb(int r, int g, int b) const {
  const Matrix& m = rgb_to_xyz();
  double xyz[3];
  for (int i = 0; i < 3; ++i) xyz[i] = m.m[i][0] * r + m.m[i][1] * g + m.m[i][2] * b;
  return distance(xyz[0], xyz[1], xyz[2]);
}

void CDeltaE::SetFixed(int r, int g, int b) {
  fixedR_ = r;
  fixedG_ = g;
  fixedB_ = b;
}

double CDeltaE::DistanceVaryR(int r) { return distance_rb(r, fixedG_, fixedB_); }
double CDeltaE::DistanceVaryB(int b) { return distance_rb(fixedR_, fixedG_, b); }

// Works one green level at a time: in the red-blue plane of that level it walks the edge of the
// region within the limit and keeps the bounding box of the walk. The table must have room for 256
// entries.
void CDeltaE::MakeColorRange(int r, int g, int b, double limit, ColorRangeBox* table) {
  std::fill(table, table + 256, kEmpty);
  r = std::clamp(r, 0, 255);
  g = std::clamp(g, 0, 255);
  b = std::clamp(b, 0, 255);
  // One level: seed, the climb to the contour, and the contour trace. False
  // when the trace took no step.
  auto level = [&](int e, int toward) {
    int sr = r, sb = b;
    // Away from the reference level the region shifts, so the seed is sought in the neighbour
    // level's box grown by one on each side. With no hit, the seed stays at the reference red and
    // blue.
    if (toward >= 0 && !empty(table[toward])) {
      const ColorRangeBox& n = table[toward];
      bool found = false;
      for (int R = std::max(n.minR - 1, 0); R <= std::min(n.maxR + 1, 255) && !found; ++R) {
        for (int B = std::min(n.maxB + 1, 255); B >= std::max(n.minB - 1, 0); --B) {
          if (distance_rb(R, e, B) < limit) {
            sr = R;
            sb = B;
            found = true;
            break;
          }
        }
      }
    }
    while (sb + 1 <= 255 && distance_rb(sr, e, sb + 1) <= limit) ++sb;
    while (sr - 1 >= 0 && distance_rb(sr - 1, e, sb) <= limit) --sr;
    ColorRangeBox& box = table[e];
    box = {static_cast<std::uint8_t>(sr), static_cast<std::uint8_t>(sr), static_cast<std::uint8_t>(sb),
           static_cast<std::uint8_t>(sb)};
    int cr = sr, cb = sb, last = 3;
    int steps = 0;
    // A contour of one level has at most 4 * 256 * 256 steps; the bound only
    // keeps a degenerate trace from running on.
    for (int guard = 0; guard < 4 * 256 * 256; ++guard) {
      // Resuming the search just behind the last move keeps the walk along the edge: after
      // direction 3 it starts at 2, after direction 2 at 0.
      const int first = (last & 1) ? last + 7 : last + 6;  // one or two steps back, mod 8
      bool moved = false;
      for (int k = 0; k < 8; ++k) {
        const int d = (first + k) % 8;
        const int nr = cr + delta_r(d), nb = cb + delta_b(d);
        // The borders of the channel range count as outside the region.
        if (nr < 0 || nr > 255 || nb < 0 || nb > 255) continue;
        if (distance_rb(nr, e, nb) < limit) {
          cr = nr;
          cb = nb;
          last = d;
          moved = true;
          break;
        }
      }
      if (!moved) break;
      ++steps;
      widen(box, cr, cb);
      // Back at the seed, the contour is closed.
      if (cr == sr && cb == sb) break;
    }
    return steps > 0;
  };
  // The reference level has no neighbour to seed from, and must come first because both directions
  // start from its box.
  level(g, -1);
  bool up = g < 255, down = g > 0;
  // The two directions end independently, at the channel limit or at the first level whose trace
  // takes no step. From g = 254, upward stops after 255 while downward goes on.
  for (int k = 1; up || down; ++k) {
    if (up) {
      if (g + k > 255) {
        up = false;
      } else if (!level(g + k, g + k - 1)) {
        up = false;
      }
    }
    if (down) {
      if (g - k < 0) {
        down = false;
      } else if (!level(g - k, g - k + 1)) {
        down = false;
      }
    }
  }
}

void HSV2RGB(const HSVValue& hsv, std::uint8_t* rgb) {
  const int h = hsv.hue, s = hsv.saturation, v = hsv.value;
  if (h >= 360) return;
  // The smallest channel; with saturation 0 it equals v, and so does the ramp, which gives grey.
  const int q = (255 - s) * v / 255;
  // 15300 is 60 * 255. Hue 30 at full saturation and value gives (15300 - 30 * 255) * 255 / 15300
  // = 127, so the colour is (255, 127, 0).
  auto ramp = [&](int distance) { return (15300 - distance * s) * v / 15300; };
  int r, g, b;
  if (h < 60) {
    r = v, g = ramp(60 - h), b = q;
  } else if (h < 120) {
    g = v, r = ramp(h - 60), b = q;
  } else if (h < 180) {
    g = v, r = q, b = ramp(180 - h);
  } else if (h < 240) {
    b = v, r = q, g = ramp(h - 180);
  } else if (h < 300) {
    b = v, g = q, r = ramp(300 - h);
  } else {
    r = v, g = q, b = ramp(h - 300);
  }
  rgb[0] = static_cast<std::uint8_t>(r);
  rgb[1] = static_cast<std::uint8_t>(g);
  rgb[2] = static_cast<std::uint8_t>(b);
}

// Spreads each channel by a tolerance that grows with its level, converts the eight corners of the
// resulting RGB box, and takes the extremes.
int rgb_to_hsv_range(const int* rgb, HsvRecord* low, HsvRecord* high, int type) {
  int slope = 9, offset = 3;
  if (type == 2) slope = 20, offset = 12;
  if (type == 3) slope = 20, offset = 10;
  int lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    const int v = std::clamp(rgb[c], 0, 255);
    // Adding 256 rounds the division. A level of 200 with the default type gives 3 + 2056 / 512 =
    // 7, so 193..207.
    const int d = offset + (slope * v + 256) / 512;
    lo[c] = std::max(v - d, 0);
    hi[c] = std::min(v + d, 255);
  }
  bool marked[360] = {};
  // Limits start reversed so that the first corner sets them.
  HsvRecord l{0, 255, 255}, h{0, 0, 0};
  for (int corner = 0; corner < 8; ++corner) {
    // Each bit of corner picks the high or low end of one channel: 5 is high red, low green, high
    // blue.
    const Hsv c = rgb_to_hsv((corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]);
    marked[c.hue] = true;
    l.saturation = std::min(l.saturation, c.sat);
    h.saturation = std::max(h.saturation, c.sat);
    l.value = std::min(l.value, c.val);
    h.value = std::max(h.value, c.val);
  }
  // Hue is a circle, so plain minimum and maximum would fail around 0. The range is what remains
  // outside the longest unmarked run: marks at 350 and 10 leave the run 11..349, hence low 350 and
  // high 10. A low above the high means the range passes through 0.
  int best_start = -1, best_length = 0;
  for (int i = 0; i < 360; ++i) {
    // Only the first hue of a run, one that follows a marked hue, is measured.
    if (marked[i] || !marked[(i + 359) % 360]) continue;
    int length = 0;
    while (length < 360 && !marked[(i + length) % 360]) ++length;
    if (length > best_length) best_start = i, best_length = length;
  }
  if (best_start >= 0) {
    l.hue = (best_start + best_length) % 360;
    h.hue = best_start == 0 ? 0 : (best_start + 359) % 360;
  }
  if (low) *low = l;
  if (high) *high = h;
  return l.hue;
}

}  // namespace fvimg
