// Regions as sorted spans; see region.h.
#include "pal/gdi/region.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "pal/gdi/objects.h"

namespace pal::gdi {

namespace {

// Sorts and merges overlapping or touching spans of a line.
void normalise(std::vector<Span>& spans) {
  // Sorting by line and then left edge puts every span that could join another right after it, so
  // one pass is enough.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; });
  std::size_t out = 0;
  // Compacts in place: out never passes the span being read, so nothing unread is overwritten. On
  // one line [2, 5) and [5, 8) touch and become [2, 8), while [2, 5) and [6, 8) stay apart. Empty
  // spans are dropped.
  for (const Span& s : spans) {
    if (s.x1 <= s.x0) continue;
    if (out && spans[out - 1].y == s.y && s.x0 <= spans[out - 1].x1) {
      spans[out - 1].x1 = std::max(spans[out - 1].x1, s.x1);
    } else {
      spans[out++] = s;
    }
  }
  spans.resize(out);
}

// Expects normalised spans. A rectangle has the same columns in every span and no line missing.
int complexity(const Region& r) {
  if (r.spans.empty()) return NULLREGION;
  const Span& f = r.spans.front();
  for (const Span& s : r.spans)
    if (s.x0 != f.x0 || s.x1 != f.x1) return COMPLEXREGION;
  if (r.spans.back().y - f.y + 1 != static_cast<std::int64_t>(r.spans.size())) return COMPLEXREGION;
  return SIMPLEREGION;
}

HRGN keep_region(std::unique_ptr<Region> region) {
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  return static_cast<HRGN>(keep(std::move(region)));
}

// Rasterises the polygon: each edge adds its crossings with the pixel-centre
// lines of the lines it spans, so the work is linear in the edges' heights.
std::vector<Span> polygon_spans(const POINT* p, int count, int mode) {
  std::int64_t minY = LLONG_MAX, maxY = LLONG_MIN;
  for (int i = 0; i < count; ++i) {
    minY = std::min<std::int64_t>(minY, p[i].y);
    maxY = std::max<std::int64_t>(maxY, p[i].y);
  }
  std::vector<Span> spans;
  // The count is tested first, since with no points minY and maxY still hold their starting
  // extremes. A polygon without height covers no pixel centre.
  if (count < 2 || maxY <= minY) return spans;
  struct Crossing {
    double x;
    int dir;
  };
  std::vector<std::vector<Crossing>> rows(static_cast<std::size_t>(maxY - minY));
  for (int i = 0; i < count; ++i) {
    const POINT a = p[i];
    // The modulo joins the last point to the first, so the caller need not repeat the starting
    // point.
    const POINT b = p[(i + 1) % count];
    if (a.y == b.y) continue;
    const int dir = b.y > a.y ? 1 : -1;
    const std::int64_t lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
    // The upper end is left out, so a vertex shared by two edges isn't counted twice. Horizontal
    // edges were skipped above: they cross no centre line and would divide by zero.
    for (std::int64_t y = lo; y < hi; ++y) {
      const double yc = static_cast<double>(y) + 0.5;
      const double x = a.x + (yc - a.y) * (static_cast<double>(b.x) - a.x) / (static_cast<double>(b.y) - a.y);
      rows[static_cast<std::size_t>(y - minY)].push_back({x, dir});
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto& row = rows[r];
    std::sort(row.begin(), row.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
    int winding = 0;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      // Alternate mode counts crossings and fills after an odd one. Winding mode adds the edge
      // directions and fills while the sum isn't zero, so an overlap of two loops in the same
      // direction stays filled.
      winding += mode == ALTERNATE ? 1 : row[i].dir;
      const bool inside = mode == ALTERNATE ? (winding & 1) != 0 : winding != 0;
      if (!inside) continue;
      // Pixels whose centre lies in [x_i, x_{i+1}).
      const auto x0 = static_cast<std::int64_t>(std::ceil(row[i].x - 0.5));
      // Both ends round alike, so shapes that share an edge neither overlap nor leave a gap.
      // Crossings at 1.5 and 4.2 give ceil(1.0) = 1 and ceil(3.7) = 4, that is pixels 1 to 3.
      const auto x1 = static_cast<std::int64_t>(std::ceil(row[i + 1].x - 0.5));
      if (x1 > x0) spans.push_back({minY + static_cast<std::int64_t>(r), x0, x1});
    }
  }
  // Neighbouring intervals of one row can touch, and callers rely on merged spans.
  normalise(spans);
  return spans;
}

}  // namespace

bool fill_region_bits(HRGN region, std::uint8_t* bits, long width, long height, std::size_t stride, bool set) {
  std::lock_guard<std::recursive_mutex> lock(objects_mutex());
  const Region* r = find<Region>(region);
  if (!r || !bits) return false;
  for (const Span& s : r->spans) {
    if (s.y < 0 || s.y >= height) continue;
    // Clipping can leave x0 at or beyond x1, and then the loop below does nothing. The stride must
    // cover width bits, which isn't checked here.
    const std::int64_t x0 = std::max<std::int64_t>(s.x0, 0), x1 = std::min<std::int64_t>(s.x1, width);
    std::uint8_t* line = bits + static_cast<std::size_t>(s.y) * stride;
    for (std::int64_t x = x0; x < x1; ++x) {
      // Pixel 10 is in byte 10 >> 3 = 1 with mask 0x80 >> 2 = 0x20.
      const auto mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
      if (set) line[x >> 3] |= mask;
      else line[x >> 3] &= static_cast<std::uint8_t>(~mask);
    }
  }
  return true;
}

}  // namespace pal::gdi

using pal::gdi::Region;

extern "C" {

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
  if (count < 0 || (count > 0 && !points) || (fillMode != WINDING && fillMode != ALTERNATE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto region = std::make_unique<Region>();
  // Rasterised without the lock, since it reads only the caller's points; keep_region takes the
  // lock to store the result.
  region->spans = pal::gdi::polygon_spans(points, count, fillMode);
  return pal::gdi::keep_region(std::move(region));
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto region = std::make_unique<Region>();
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // The spans come out sorted, one to a line, so they need no normalising.
  if (left < right)
    for (std::int64_t y = top; y < bottom; ++y) region->spans.push_back({y, left, right});
  return pal::gdi::keep_region(std::move(region));
}

int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode) {
  std::lock_guard<std::recursive_mutex> lock(pal::gdi::objects_mutex());
  Region* d = pal::gdi::find<Region>(destination);
  const Region* ra = pal::gdi::find<Region>(a);
  // For RGN_COPY the second source isn't looked up, so its handle may be anything.
  const Region* rb = mode == RGN_OR ? pal::gdi::find<Region>(b) : nullptr;
  if (!d || !ra || (mode == RGN_OR && !rb) || (mode != RGN_OR && mode != RGN_COPY)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  // The union is built in a copy, so the destination may be one of the sources.
  std::vector<pal::gdi::Span> spans = ra->spans;
  if (rb) {
    spans.insert(spans.end(), rb->spans.begin(), rb->spans.end());
    pal::gdi::normalise(spans);
  }
  d->spans = std::move(spans);
  return pal::gdi::complexity(*d);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  std::lock_guard<std::recursive_mutex> lock(pal::gdi::objects_mutex());
  Region* r = pal::gdi::find<Region>(region);
  if (!r) return ERROR;
  // Every span moves by the same amount, which keeps the order and the gaps, so no normalising is
  // needed.
  for (auto& s : r->spans) {
    s.y += dy;
    s.x0 += dx;
    s.x1 += dx;
  }
  return pal::gdi::complexity(*r);
}

int GetRgnBox(HRGN region, RECT* box) {
  std::lock_guard<std::recursive_mutex> lock(pal::gdi::objects_mutex());
  const Region* r = pal::gdi::find<Region>(region);
  if (!r || !box) return ERROR;
  *box = RECT{0, 0, 0, 0};
  if (r->spans.empty()) return NULLREGION;
  std::int64_t l = LLONG_MAX, rt = LLONG_MIN;
  // Top and bottom come from the first and last span thanks to the sort, but the left and right
  // extremes can be on any line, so all spans are visited.
  for (const auto& s : r->spans) {
    l = std::min(l, s.x0);
    rt = std::max(rt, s.x1);
  }
  *box = RECT{static_cast<LONG>(l), static_cast<LONG>(r->spans.front().y), static_cast<LONG>(rt),
              static_cast<LONG>(r->spans.back().y + 1)};
  return pal::gdi::complexity(*r);
}

}  // extern "C"
