// Colour feature maps: reduced samples, k-means colour quantisation, hue,
// saturation, brightness and edge strength, and the mask operations of the
// colour block segmentation.
#include <algorithm>
#include <cmath>

#include "ocr/segmentation/color_segment.h"

namespace varne {

void FloatMatrix::resize(int rows, int columns, float fill) {
  rows_ = std::max(rows, 0);
  columns_ = std::max(columns, 0);
  values_.assign(static_cast<std::size_t>(rows_) * columns_, fill);
}

float FloatMatrix::minimum() const {
  if (values_.empty()) return 0.0f;
  return *std::min_element(values_.begin(), values_.end());
}

FloatMatrix FloatMatrix::minus(float value) const {
  FloatMatrix out = *this;
  for (float& v : out.values_) v -= value;
  return out;
}

void sample_size(int page_width, int page_height, int& m, int& n) {
  const std::int64_t w = page_width;
  const std::int64_t h = page_height;
  if (w >= h) {
    n = static_cast<int>(std::min<std::int64_t>(w, 512));
    m = static_cast<int>(h * n / w);
  } else if (h <= 512) {
    n = static_cast<int>(w);
    m = static_cast<int>(h);
  } else {
    n = static_cast<int>(w * 512 / h);
    m = 512;
  }
}

namespace {

// The nearest of k centres by squared distance: a centre is taken only when
// strictly nearer than 195075 and than every earlier one, so the lowest
// index wins ties; -1 when none is. The distances are integers, so the
// vector form the compiler makes where the processor has it answers alike.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) int nearest_centre(
    const int* __restrict cb, const int* __restrict cg, const int* __restrict cr, int k, Bgr s,
    int* __restrict distance) {
  for (int c = 0; c < k; ++c) {
    const int db = s.b - cb[c], dg = s.g - cg[c], dr = s.r - cr[c];
    distance[c] = db * db + dg * dg + dr * dr;
  }
  int best = 195075;
  for (int c = 0; c < k; ++c) best = std::min(best, distance[c]);
  if (best >= 195075) return -1;
  for (int c = 0; c < k; ++c) {
    if (distance[c] == best) return c;
  }
  return -1;
}

}  // namespace

bool quantised_samples(const CVARNE_CS& engine, std::vector<Bgr>& samples, int& m, int& n) {
  const PageGeometry& page = engine.page();
  if (!page.usable()) return false;
  sample_size(page.width, page.height, m, n);
  if (m <= 0 || n <= 0) return false;
  try {
    samples.assign(static_cast<std::size_t>(m) * n, Bgr{0, 0, 0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  const PixelReader reader(page);
  for (int i = 0; i < m; ++i) {
    const int r = static_cast<int>(static_cast<std::int64_t>(i) * page.height / m);
    for (int j = 0; j < n; ++j) {
      const int c = static_cast<int>(static_cast<std::int64_t>(j) * page.width / n);
      int sum_b = 0, sum_g = 0, sum_r = 0, count = 0;
      for (int y = std::max(r - 1, 0); y <= std::min(r + 1, page.height - 1); ++y) {
        const unsigned char* row = page.row(y);
        for (int x = std::max(c - 1, 0); x <= std::min(c + 1, page.width - 1); ++x) {
          const Bgr p = reader.at(row, x);
          sum_b += p.b;
          sum_g += p.g;
          sum_r += p.r;
          ++count;
        }
      }
      samples[static_cast<std::size_t>(i) * n + j] = Bgr{static_cast<std::uint8_t>(sum_b / count),
                                                         static_cast<std::uint8_t>(sum_g / count),
                                                         static_cast<std::uint8_t>(sum_r / count)};
    }
  }
  const int k = std::min(engine.colour_count(), 4096);
  if (k < 2) return true;
  // Each centre moves to the mean of the samples it took so far. The mean is
  // kept as sums: updating it as (sample + n x centre) / (n + 1) in integers
  // truncates at every step and drags a busy centre down to the darkest of
  // its samples.
  std::vector<int> cb(static_cast<std::size_t>(k)), cg(cb.size()), cr(cb.size()), distance(cb.size());
  std::vector<std::int64_t> count(cb.size(), 0), sum_b(cb.size(), 0), sum_g(cb.size(), 0), sum_r(cb.size(), 0);
  for (int c = 0; c < k; ++c) cb[c] = cg[c] = cr[c] = c * 255 / (k - 1);
  auto nearest = [&](const Bgr& s) { return nearest_centre(cb.data(), cg.data(), cr.data(), k, s, distance.data()); };
  for (const Bgr& s : samples) {
    const int c = nearest(s);
    if (c < 0) continue;
    sum_b[c] += s.b;
    sum_g[c] += s.g;
    sum_r[c] += s.r;
    ++count[c];
    cb[c] = static_cast<int>(sum_b[c] / count[c]);
    cg[c] = static_cast<int>(sum_g[c] / count[c]);
    cr[c] = static_cast<int>(sum_r[c] / count[c]);
  }
  for (int c = 0; c < k; ++c) {
    cb[c] = std::clamp(cb[c], 0, 255);
    cg[c] = std::clamp(cg[c], 0, 255);
    cr[c] = std::clamp(cr[c], 0, 255);
  }
  // The centres stay put now: a run of equal samples needs one search.
  Bgr last{0, 0, 0};
  int last_centre = -2;
  for (Bgr& s : samples) {
    const Bgr original = s;
    const int c = (last_centre != -2 && original.b == last.b && original.g == last.g && original.r == last.r)
                      ? last_centre
                      : nearest(original);
    last = original;
    last_centre = c;
    if (c < 0) continue;
    s = Bgr{static_cast<std::uint8_t>(cb[c]), static_cast<std::uint8_t>(cg[c]), static_cast<std::uint8_t>(cr[c])};
  }
  return true;
}

bool colour_features(const CVARNE_CS& engine, FloatMatrix& hue, FloatMatrix& saturation_edge,
                     FloatMatrix& brightness) {
  std::vector<Bgr> samples;
  int m = 0, n = 0;
  if (!quantised_samples(engine, samples, m, n)) return false;
  hue.resize(m, n);
  saturation_edge.resize(m, n);
  brightness.resize(m, n);
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      const Bgr& s = samples[static_cast<std::size_t>(i) * n + j];
      const double r = s.r, g = s.g, b = s.b;
      const double max = std::max({r, g, b});
      const double min = std::min({r, g, b});
      double sat = 0;
      double h = 0;
      if (max != 0) {
        sat = (max - min) / max;
        if (sat != 0) {
          if (r == max) {
            h = 60 * ((g - b) / (max - min));
          } else if (g == max) {
            h = 60 * ((b - r) / (max - min) + 2);
          } else {
            h = 60 * ((r - g) / (max - min) + 4);
          }
        }
      }
      hue.ref(i, j) = static_cast<float>((std::sin(h / 360 * pi) + 1) * 127.5);
      saturation_edge.ref(i, j) = static_cast<float>(sat * 255);
      brightness.ref(i, j) = static_cast<float>(max);
    }
  }
  // Edge strength, in place over the saturation: every neighbour used lies
  // later in row order, so each still holds its saturation.
  for (int i = 0; i + 1 < m; ++i) {
    for (int j = 0; j + 1 < n; ++j) {
      auto distance = [&](int i2, int j2) {
        const double ds = static_cast<double>(saturation_edge.at(i, j)) - saturation_edge.at(i2, j2);
        const double dv = static_cast<double>(brightness.at(i, j)) - brightness.at(i2, j2);
        const double dh = static_cast<double>(hue.at(i, j)) - hue.at(i2, j2);
        return static_cast<float>(std::sqrt((ds * ds + dv * dv + dh * dh) / 3));
      };
      const float e = std::max({distance(i + 1, j), distance(i + 1, j + 1), distance(i, j + 1)});
      saturation_edge.ref(i, j) = e;
    }
  }
  return true;
}

void local_contrast_mask(const FloatMatrix& x, std::uint8_t* mask, int threshold) {
  const int m = x.rows();
  const int n = x.columns();
  if (m <= 6 || n <= 6) return;
  std::vector<int> value(static_cast<std::size_t>(m) * n);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) value[static_cast<std::size_t>(i) * n + j] = static_cast<int>(x.at(i, j));
  }
  // Rows above the current one count with their new mask, the current and
  // lower rows with the mask before the scan: each row's results are kept
  // aside and written when the row is done.
  std::vector<int> column_max(n), column_min(n);
  std::vector<std::uint8_t> row_result(n);
  for (int i = 3; i < m - 3; ++i) {
    for (int j = 0; j < n; ++j) {
      int hi = 0, lo = 255;
      for (int y = i - 3; y <= i + 3; ++y) {
        const std::size_t k = static_cast<std::size_t>(y) * n + j;
        if (!mask[k]) continue;
        hi = std::max(hi, value[k]);
        lo = std::min(lo, value[k]);
      }
      column_max[j] = hi;
      column_min[j] = lo;
    }
    for (int j = 3; j < n - 3; ++j) {
      int hi = 0, lo = 255;
      for (int c = j - 3; c <= j + 3; ++c) {
        hi = std::max(hi, column_max[c]);
        lo = std::min(lo, column_min[c]);
      }
      const std::size_t k = static_cast<std::size_t>(i) * n + j;
      row_result[j] = (hi - lo < threshold) ? 0 : mask[k];
    }
    for (int j = 3; j < n - 3; ++j) mask[static_cast<std::size_t>(i) * n + j] = row_result[j];
  }
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i < 3 || i >= m - 3 || j < 3 || j >= n - 3) mask[static_cast<std::size_t>(i) * n + j] = 0;
    }
  }
}

void erode3x3(const std::uint8_t* in, std::uint8_t* out, int m, int n) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      bool all = i > 0 && j > 0 && i + 1 < m && j + 1 < n;
      for (int y = i - 1; all && y <= i + 1; ++y) {
        for (int x = j - 1; all && x <= j + 1; ++x) all = in[static_cast<std::size_t>(y) * n + x] != 0;
      }
      out[static_cast<std::size_t>(i) * n + j] = all ? 1 : 0;
    }
  }
}

void dilate3x3(const std::uint8_t* in, std::uint8_t* out, int m, int n) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      bool any = false;
      for (int y = std::max(i - 1, 0); !any && y <= std::min(i + 1, m - 1); ++y) {
        for (int x = std::max(j - 1, 0); !any && x <= std::min(j + 1, n - 1); ++x) {
          any = in[static_cast<std::size_t>(y) * n + x] != 0;
        }
      }
      out[static_cast<std::size_t>(i) * n + j] = any ? 1 : 0;
    }
  }
}

}  // namespace varne
