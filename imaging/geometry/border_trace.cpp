/*
 * Erases black regions lying next to given stretches of rows or columns, in a bilevel work copy
 * and in the page alike. For each side, the profile picks stretch pixels, and every black
 * neighbour of one seeds a contour walk. The resulting outline is cut into spans line by line, and
 * each span is cleared in both images. The work copy doubles as the record of progress: a cleared
 * pixel no longer reads as black, so it cannot seed another region. Any nonzero return code stops
 * the remaining work.
 */
#include "imaging/geometry/border_trace.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "imaging/geometry/pixels.h"

namespace fvimg {

// Both ends are inclusive and nothing is clipped here, so the caller must pass x0 <= x1 within the
// line.
void PageBits::whiten(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const {
  std::uint8_t* line = bits + y * stride;
  switch (depth) {
    case 1: write_bits(line, x0, std::uint64_t{x1} + 1, false); break;
    case 4:
      // Two pixels share a byte, the even column in the high half. Column 5 sets the low half of
      // byte 2 and leaves column 4 as it was.
      for (std::uint32_t x = x0; x <= x1; ++x) line[x >> 1] |= (x & 1) ? 0x0F : 0xF0;
      break;
    case 8: std::memset(line + x0, 255, x1 - x0 + 1); break;
    default:
      for (std::uint32_t x = x0; x <= x1; ++x) std::memcpy(line + 3 * std::uint64_t{x}, colour, 3);
      break;
  }
}

void WorkBits::clear(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const {
  write_bits(bits + y * stride, x0, std::uint64_t{x1} + 1, false);
}

namespace {

// The neighbours the contour follower tries, in the order of each state.
constexpr int kNeighbours[4][8][2] = {
    {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}},
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}},
    {{1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}},
    {{1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}},
};
// States 0 and 1 use the first order, 2 and 4 the second, 3 and 5 the third,
// 6 and 7 the fourth.
constexpr int kOrderOfState[8] = {0, 0, 1, 2, 1, 2, 3, 3};

// The state after a step (dx, dy).
int state_after(int dx, int dy) {
  // The step must not be (0, 0), which would come out as state 4; the neighbour tables hold no
  // such step.
  if (dy == 1) return dx == 1 ? 0 : dx == 0 ? 1 : 2;
  if (dy == 0) return dx == 1 ? 3 : 4;
  return dx == 1 ? 5 : dx == 0 ? 6 : 7;
}

// The unsigned casts keep a negative x from sign-extending over the half that holds y.
std::uint64_t key_of(TracePoint p) {
  return (std::uint64_t{static_cast<std::uint32_t>(p.y)} << 32) | static_cast<std::uint32_t>(p.x);
}

}  // namespace

// The seed is taken as black without a test. Points passed twice appear twice in the outline, and
// a walk that closes ends with the seed again.
int ImgFltTraceContour(const WorkBits& work, TracePoint seed, std::vector<TracePoint>& outline) {
  outline.clear();
  try {
    const std::uint64_t limit = std::uint64_t{work.width} * work.height;
    std::unordered_set<std::uint64_t> seen;
    outline.push_back(seed);
    seen.insert(key_of(seed));
    int state = 0, repeats = 0;
    TracePoint p = seed;
    for (;;) {
      bool found = false;
      TracePoint q{};
      // The four orders are one cycle entered at different places. After a step (1, 0) the state
      // is 3, so the third order applies: (1, 1) is tried first and the way back, (-1, 0), sixth,
      // which lets the walk turn round at the end of a thin line.
      for (const auto& d : kNeighbours[kOrderOfState[state]]) {
        if (work.black(std::int64_t{p.x} + d[0], std::int64_t{p.y} + d[1])) {
          q = TracePoint{p.x + d[0], p.y + d[1]};
          found = true;
          break;
        }
      }
      if (!found) return IMG_FLT_RC_OK;  // a seed without black neighbours: one point
      if (!seen.insert(key_of(q)).second) {
        // Ends a walk that circles without meeting the seed. Any new point resets the count, and
        // the tenth repeat itself is not appended.
        if (++repeats == 10) return IMG_FLT_RC_OK;
      } else {
        repeats = 0;
      }
      outline.push_back(q);
      state = state_after(q.x - p.x, q.y - p.y);
      p = q;
      if (p == seed) return IMG_FLT_RC_OK;
      // Tested after the return to the seed, so an outline that has closed is accepted whatever
      // its length.
      if (outline.size() >= limit) {
        outline.clear();
        return IMG_FLT_RC_NOT_SUPPORTED;
      }
    }
  } catch (const std::bad_alloc&) {
    outline.clear();
    return IMG_FLT_RC_NO_MEMORY;
  }
}

void ImgFltRegionSpans(const WorkBits& work, std::int32_t y, const std::vector<TracePoint>& outline,
                       std::vector<RegionSpan>& spans) {
  std::vector<std::int32_t> xs;
  for (const TracePoint& p : outline)
    if (p.y == y) xs.push_back(p.x);
  if (xs.empty()) return;
  std::sort(xs.begin(), xs.end());
  const std::int32_t xmin = xs.front(), xmax = xs.back();
  // With a single outline column the span is one pixel, taken without looking at the work copy.
  if (xmin == xmax) {
    spans.push_back({xmax, y, 1});
    return;
  }
  auto outline_point = [&](std::int32_t x) { return std::binary_search(xs.begin(), xs.end(), x); };
  bool inside = false;
  std::int32_t start = 0;
  for (std::int32_t x = xmin; x <= xmax; ++x) {
    // Example: outline points at 2 and 9, black at 2 to 5 and 8 to 9. White at 6 closes the span
    // {5, y, 4}. Column 8 is black but no outline point, so it opens nothing; the last column then
    // searches leftwards, meets white at 7 and gives {9, y, 2}.
    if (!work.black(x, y)) {
      if (inside) spans.push_back({x - 1, y, x - start});
      inside = false;
    } else if (inside) {
      if (x == xmax) spans.push_back({xmax, y, xmax - start + 1});
    } else if (outline_point(x)) {
      if (x == xmax) {
        // Taken leftwards, to the first white pixel.
        for (std::int32_t m = 1; xmax - m >= 1; ++m) {
          if (!work.black(xmax - m, y)) {
            spans.push_back({xmax, y, m});
            break;
          }
        }
      } else {
        inside = true;
        start = x;
      }
    }
  }
}

int ImgFltWhitenRegion(const WorkBits& work, const PageBits& page, const std::vector<TracePoint>& outline) {
  if (outline.empty()) return IMG_FLT_RC_OK;
  try {
    std::int32_t top = outline[0].y, bottom = outline[0].y;
    for (const TracePoint& p : outline) {
      top = std::min(top, p.y);
      bottom = std::max(bottom, p.y);
    }
    std::vector<RegionSpan> spans;
    // A line is flagged once it has given spans and is not searched again. That ends the loop
    // below, and it means each line is searched before any of its own pixels are cleared.
    std::vector<bool> lineListed(static_cast<std::size_t>(bottom - top) + 1, false);
    auto list_line = [&](std::int32_t y) {
      const std::size_t before = spans.size();
      ImgFltRegionSpans(work, y, outline, spans);
      if (spans.size() > before) lineListed[static_cast<std::size_t>(y - top)] = true;
    };
    list_line(outline[0].y);
    // The list is also the work queue: list_line appends to it during the loop, so the size must
    // be read anew each time.
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // A copy, because appending spans may reallocate the vector and would leave a reference
      // dangling.
      const RegionSpan span = spans[i];
      if (span.length == 0) continue;
      const std::int32_t x0 = span.last - span.length + 1;
      if (x0 >= 0 && span.last < static_cast<std::int64_t>(work.width)) {
        work.clear(static_cast<std::uint32_t>(span.y), static_cast<std::uint32_t>(x0),
                   static_cast<std::uint32_t>(span.last));
        page.whiten(static_cast<std::uint32_t>(span.y), static_cast<std::uint32_t>(x0),
                    static_cast<std::uint32_t>(span.last));
      }
      spans[i].length = 0;
      for (const std::int32_t y : {span.y - 1, span.y + 1}) {
        // The range test comes first because y - top indexes the flags. Contour steps change y by
        // at most one, so going up and down from the seed's line reaches every line of the
        // outline.
        if (y >= top && y <= bottom && !lineListed[static_cast<std::size_t>(y - top)]) list_line(y);
      }
    }
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  }
  return IMG_FLT_RC_OK;
}

int BorderTracer::whiten_region(std::uint32_t x, std::uint32_t y) {
  // The contour walk relies on this test of the seed.
  if (!work_.black(x, y)) return IMG_FLT_RC_OK;
  const TracePoint seed{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  if (int rc = ImgFltTraceContour(work_, seed, outline_)) return rc;
  const int rc = ImgFltWhitenRegion(work_, page_, outline_);
  outline_.clear();
  return rc;
}

int BorderTracer::try_neighbours(std::int64_t x, std::int64_t y) {
  static constexpr int kOrder[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (const auto& d : kOrder) {
    const std::int64_t nx = x + d[0], ny = y + d[1];
    // Read afresh for each neighbour: when several belong to one region, the first whitens it and
    // the others are normally white by now. Positions outside the image read as not black, so the
    // casts below only see valid coordinates.
    if (!work_.black(nx, ny)) continue;
    if (int rc = whiten_region(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny))) return rc;
  }
  return IMG_FLT_RC_OK;
}

namespace {

// The reach of a side's stretch around line (or column) i: the smallest (or
// largest) of the profile at i and at its neighbours, -1 counting as the
// profile at i.
std::int32_t reach(const std::int32_t* profile, std::uint32_t i, std::uint32_t count, bool smallest) {
  const std::int32_t own = profile[i];
  auto of = [&](std::int64_t j) { return (j < 0 || j >= count || profile[j] == -1) ? own : profile[j]; };
  return smallest ? std::min({own, of(std::int64_t{i} - 1), of(std::int64_t{i} + 1)})
                  : std::max({own, of(std::int64_t{i} - 1), of(std::int64_t{i} + 1)});
}

}  // namespace

// One side: for each line (or column) i whose profile is neither -1 nor at
// the image edge `edge`, the stretch positions between the side's reach and
// the profile; at(i, j) names the pixel of position j in line i.
template <class At>
int BorderTracer::trace_side(const std::int32_t* profile, std::uint32_t count, std::int32_t edge, bool leading,
                             At at) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (profile[i] == -1 || profile[i] == (leading ? 0 : edge)) continue;
    if (leading) {
      const std::int32_t lo = i == 0 ? 0 : reach(profile, i, count, true);
      for (std::int32_t j = lo; j < profile[i]; ++j)
        if (int rc = at(i, j)) return rc;
    } else {
      const std::int32_t hi = i == 0 ? edge : reach(profile, i, count, false);
      for (std::int32_t j = hi; j > profile[i]; --j)
        if (int rc = at(i, j)) return rc;
    }
  }
  return IMG_FLT_RC_OK;
}

// Each profile needs one entry per image line.
int BorderTracer::trace_rows(const std::int32_t* fromLeft, const std::int32_t* fromRight) {
  const auto edge = static_cast<std::int32_t>(work_.width) - 1;
  auto at = [&](std::uint32_t y, std::int32_t x) { return try_neighbours(x, y); };
  if (int rc = trace_side(fromLeft, work_.height, edge, true, at)) return rc;
  return trace_side(fromRight, work_.height, edge, false, at);
}

int BorderTracer::trace_columns(const std::int32_t* fromTop, const std::int32_t* fromBottom) {
  const auto edge = static_cast<std::int32_t>(work_.height) - 1;
  // Here the line index is x and the stretch position is y, the reverse of trace_rows, so each
  // profile needs one entry per column.
  auto at = [&](std::uint32_t x, std::int32_t y) { return try_neighbours(x, y); };
  if (int rc = trace_side(fromTop, work_.width, edge, true, at)) return rc;
  return trace_side(fromBottom, work_.width, edge, false, at);
}

}  // namespace fvimg
