// Colour block segmentation: local-contrast regions of the feature maps,
// labelled, judged by the regularity of their darkness profiles and handed
// to the box list in page coordinates.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "ocr/segmentation/color_segment.h"

namespace varne {

namespace {

// One horizontal stretch of set cells; indices are 32-bit so that every run
// of any map has its own number.
struct Run {
  // Both ends are inclusive: a run over columns 3 to 7 has first 3 and last 7.
  std::int32_t first;
  std::int32_t last;
  std::int32_t row;
};

// Each step hooks a node to its grandparent, so later searches get shorter. With the chain 5, 3,
// 1, 0 a search from 5 leaves 5 under 1 and returns 0.
std::int32_t find_root(std::vector<std::int32_t>& parent, std::int32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

// Two-pass labelling over runs instead of cells: runs are collected row by row, touching ones are
// joined in a union-find forest, then each kept component is painted. Labels start at 1, so label
// c belongs to regions[c - 1] and 0 means background or a dropped component. Box edges are
// inclusive. When memory runs out it returns false and the outputs may be partly filled.
bool label_regions(const std::uint8_t* mask, int m, int n, std::vector<std::int32_t>& labels,
                   std::vector<Region>& regions) {
  regions.clear();
  try {
    labels.assign(static_cast<std::size_t>(m) * n, 0);
    std::vector<Run> runs;
    runs.reserve(1000);
    std::vector<std::int32_t> row_start(static_cast<std::size_t>(m) + 1, 0);
    for (int i = 0; i < m; ++i) {
      row_start[i] = static_cast<std::int32_t>(runs.size());
      const std::uint8_t* row = mask + static_cast<std::size_t>(i) * n;
      for (int j = 0; j < n;) {
        if (!row[j]) {
          ++j;
          continue;
        }
        const int first = j;
        while (j < n && row[j]) ++j;
        runs.push_back(Run{first, j - 1, i});
      }
    }
    // The extra entry closes the last row, so row i always owns the runs from row_start[i] up to
    // row_start[i + 1].
    row_start[m] = static_cast<std::int32_t>(runs.size());
    // Runs of consecutive rows touch when their ranges overlap or meet at a
    // corner (8-connectivity).
    std::vector<std::int32_t> parent(runs.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (int i = 1; i < m; ++i) {
      std::int32_t above = row_start[i - 1];
      const std::int32_t above_end = row_start[i];
      // The cursor above only moves forward, because runs are sorted by column within a row. A run
      // above ending at column 4 touches one starting at 5 by its corner; one ending at 3 is
      // skipped for good.
      for (std::int32_t r = row_start[i]; r < row_start[i + 1]; ++r) {
        while (above < above_end && runs[above].last < runs[r].first - 1) ++above;
        // A second cursor is used because the last run above may also touch the next run of this
        // row.
        for (std::int32_t a = above; a < above_end && runs[a].first <= runs[r].last + 1; ++a) {
          const std::int32_t ra = find_root(parent, a);
          const std::int32_t rr = find_root(parent, r);
          // The smaller index becomes the root, so a root is the first run of its component.
          if (ra != rr) parent[std::max(ra, rr)] = std::min(ra, rr);
        }
      }
    }
    // Components in the order of their first run; those of at most 2 runs
    // are dropped.
    std::vector<std::int32_t> run_count(runs.size(), 0);
    for (std::size_t r = 0; r < runs.size(); ++r) ++run_count[find_root(parent, static_cast<std::int32_t>(r))];
    std::vector<std::int32_t> number(runs.size(), 0);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const std::int32_t root = find_root(parent, static_cast<std::int32_t>(r));
      if (run_count[root] <= 2) continue;
      if (!number[root]) {
        // Runs come in row order, so y0 is final here and only the other three edges can still
        // grow.
        regions.push_back(Region{runs[r].first, runs[r].last, runs[r].row, runs[r].row});
        number[root] = static_cast<std::int32_t>(regions.size());
      }
      const std::int32_t label = number[root];
      Region& box = regions[label - 1];
      box.x0 = std::min(box.x0, runs[r].first);
      box.x1 = std::max(box.x1, runs[r].last);
      box.y1 = std::max(box.y1, runs[r].row);
      std::int32_t* row = labels.data() + static_cast<std::size_t>(runs[r].row) * n;
      std::fill(row + runs[r].first, row + runs[r].last + 1, label);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Peaks and valleys are recorded alternately, a valley only after a peak. On a plateau neither
// test holds, so a peak is placed at its last sample; a profile that falls from the start has a
// peak at 0.
bool periodic_profile(const std::vector<double>& v) {
  const int size = static_cast<int>(v.size());
  std::vector<int> peaks;
  std::vector<int> valleys;
  enum { kStart, kPeak, kValley } last = kStart;
  for (int i = 0; i + 1 < size; ++i) {
    if (v[i] > v[i + 1] && last != kPeak) {
      peaks.push_back(i);
      last = kPeak;
    } else if (v[i] < v[i + 1] && last == kPeak) {
      valleys.push_back(i);
      last = kValley;
    }
  }
  auto mean_at = [&](const std::vector<int>& at) {
    if (at.empty()) return 0.0;
    double sum = 0;
    for (int i : at) sum += v[i];
    return sum / static_cast<double>(at.size());
  };
  const double mp = mean_at(peaks);
  const double mv = mean_at(valleys);
  const int k = static_cast<int>(peaks.size()) - 1;
  // At least three peaks, hence two gaps, are needed to judge regularity.
  if (k <= 1) return false;
  double sum = 0;
  for (int i = 0; i < k; ++i) sum += peaks[i + 1] - peaks[i];
  const double mean = sum / k;
  double squares = 0;
  for (int i = 0; i < k; ++i) {
    const double d = (peaks[i + 1] - peaks[i]) - mean;
    squares += d * d;
  }
  const double deviation = std::sqrt(squares / k);
  // The gaps may deviate by less than half their mean, and valleys must lie more than a quarter of
  // the mean peak below it. Peaks at 2, 6 and 10 have mean gap 4 and deviation 0; with mean peak
  // 8, a mean valley of 5 passes (2 < 3) and 7 does not (2 < 1).
  return mean > 1 && deviation / mean < 0.5 && 0.25 * mp < mp - mv;
}

// Returns -1 for nearly even brightness, 0 when the cells span no area, 1 when either profile is
// periodic, else -2. The loops stop before the box's inclusive last row and column.
int judge_region(const std::vector<std::int32_t>& labels, int n, std::int32_t label, const Region& box,
                 const FloatMatrix& brightness) {
  // Flat: the spread of brightness over the region's cells.
  float sum = 0;
  int count = 0;
  for (int y = box.y0; y < box.y1; ++y) {
    for (int x = box.x0; x < box.x1; ++x) {
      if (labels[static_cast<std::size_t>(y) * n + x] != label) continue;
      sum += brightness.at(y, x);
      ++count;
    }
  }
  // With no cells counted this avoids a division by zero; the spread is then 0 and the result -1.
  count = std::max(count, 1);
  const float mean = sum / static_cast<float>(count);
  float squares = 0;
  int min_row = box.y1, max_row = box.y0 - 1, min_col = box.x1, max_col = box.x0 - 1;
  float f = 0;
  for (int y = box.y0; y < box.y1; ++y) {
    for (int x = box.x0; x < box.x1; ++x) {
      if (labels[static_cast<std::size_t>(y) * n + x] != label) continue;
      const float v = brightness.at(y, x);
      squares += (v - mean) * (v - mean);
      min_row = std::min(min_row, y);
      max_row = std::max(max_row, y);
      min_col = std::min(min_col, x);
      max_col = std::max(max_col, x);
      f = std::max(f, v);
    }
  }
  if (std::sqrt(squares / static_cast<float>(count)) < 10.0f) return -1;
  // This also guarantees that both profiles have at least one entry, which the minimum search
  // below relies on.
  if (max_col <= min_col || max_row <= min_row) return 0;
  // Darkness profiles of the rows and columns the region uses.
  std::vector<double> rows(static_cast<std::size_t>(max_row - min_row), 0.0);
  std::vector<double> columns(static_cast<std::size_t>(max_col - min_col), 0.0);
  for (int y = min_row; y < max_row; ++y) {
    for (int x = min_col; x < max_col; ++x) {
      if (labels[static_cast<std::size_t>(y) * n + x] != label) continue;
      // f is the region's brightest value, so darkness is never negative.
      const double dark = static_cast<double>(f) - brightness.at(y, x);
      rows[y - min_row] += dark;
      columns[x - min_col] += dark;
    }
  }
  // The floor is removed because the depth test in periodic_profile is relative to peak height:
  // peaks of 108 over valleys of 105 would fail, but with a floor of 100 they become 8 and 5 and
  // pass.
  for (auto* profile : {&rows, &columns}) {
    const double low = *std::min_element(profile->begin(), profile->end());
    for (double& v : *profile) v -= low;
  }
  return (periodic_profile(rows) || periodic_profile(columns)) ? 1 : -2;
}

bool color_block_segmentation(CVARNE_CS& engine, CBox& boxes) {
  const VARNE_PROGRESS progress = engine.progress();
  auto report = [&](int percent) {
    if (progress) progress(percent);
  };
  report(5);
  FloatMatrix hue, edge, brightness;
  if (!colour_features(engine, hue, edge, brightness)) return false;
  report(35);
  const int m = brightness.rows();
  const int n = brightness.columns();
  const std::size_t cells = static_cast<std::size_t>(m) * n;
  WorkBuffer<std::uint8_t> contrast(cells);
  WorkBuffer<std::uint8_t> eroded(cells);
  if (!contrast || !eroded) return false;
  // Page pixels per map cell, taken from the height and used for both axes. A 2480 x 3508 page
  // gives a 361 x 512 map and a scale of about 6.85; at a yres of 300 a region must then be more
  // than 13.1 cells high.
  const double scale = static_cast<double>(engine.page().height) / m;
  const double min_height = 0.3 * engine.page().yres / scale;
  const double min_width = 0.3 * engine.page().xres / scale;
  std::vector<std::int32_t> labels;
  std::vector<Region> regions;
  // The first pass looks for contrast in brightness. The edge map is tried only if that pass met a
  // page-sized region, and boxes already added stay in the list.
  for (int pass = 1; pass <= 2; ++pass) {
    // The contrast step only clears cells, so the mask must be full again before each pass.
    std::fill(contrast.get(), contrast.get() + cells, 1);
    std::fill(eroded.get(), eroded.get() + cells, 1);
    local_contrast_mask(pass == 1 ? brightness : edge, contrast.get(), pass == 1 ? 40 : 90);
    erode3x3(contrast.get(), eroded.get(), m, n);
    if (!label_regions(eroded.get(), m, n, labels, regions)) return false;
    bool page_sized = false;
    for (std::size_t c = 0; c < regions.size(); ++c) {
      const Region& r = regions[c];
      const auto label = static_cast<std::int32_t>(c + 1);
      std::int64_t count = 0;
      for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) count += labels[static_cast<std::size_t>(y) * n + x] == label;
      }
      const std::int64_t area = static_cast<std::int64_t>(r.y1 - r.y0) * (r.x1 - r.x0);
      // The region must fill more than a fifth of its box, which drops thin or scattered shapes.
      if (!(count > area / 5 && (r.y1 - r.y0) > min_height && (r.x1 - r.x0) > min_width)) continue;
      if (static_cast<double>(area) > 0.8 * m * n) {
        page_sized = true;
        continue;
      }
      const int kind = judge_region(labels, n, label, r, brightness);
      // Negative kinds are passed on too; nothing is filtered by kind here. Coordinates are
      // truncated to whole page pixels.
      if (boxes.AddTail(static_cast<int>(r.x0 * scale), static_cast<int>(r.y0 * scale),
                        static_cast<int>(r.x1 * scale), static_cast<int>(r.y1 * scale), kind, 1) < 0) {
        return false;
      }
    }
    report(35 + 15 * pass);
    if (!page_sized) break;
  }
  report(100);
  return true;
}

}  // namespace varne
