#include "imaging/geometry/border_trace.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/geometry/pixels.h"

namespace fvimg {

void PageBits::whiten(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const {
  std::uint8_t* line = bits + y * stride;
  switch (depth) {
    case 1: write_bits(line, x0, std::uint64_t{x1} + 1, false); break;
    case 4:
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

bool BorderTracer::whiten_region(std::uint32_t x, std::uint32_t y) {
  if (!work_.black(x, y)) return true;
  // The run of the seed, then every run that touches a whitened run in the
  // line above or below (8-connected: one column further on each side).
  auto run_at = [&](std::uint32_t line, std::uint32_t at, std::uint32_t& a, std::uint32_t& b) {
    a = b = at;
    while (a > 0 && work_.black(a - 1, line)) --a;
    while (b + 1 < work_.width && work_.black(b + 1, line)) ++b;
    work_.clear(line, a, b);
    page_.whiten(line, a, b);
  };
  try {
    stack_.clear();
    std::uint32_t a, b;
    run_at(y, x, a, b);
    stack_.push_back({y, a, b});
    while (!stack_.empty()) {
      const Seed s = stack_.back();
      stack_.pop_back();
      const std::uint32_t from = s.x0 > 0 ? s.x0 - 1 : 0;
      const std::uint32_t to = std::min(s.x1 + 1, work_.width - 1);
      for (int dy : {-1, 1}) {
        const std::int64_t line = std::int64_t{s.y} + dy;
        if (line < 0 || line >= work_.height) continue;
        for (std::uint32_t c = from; c <= to; ++c) {
          if (!work_.black(c, line)) continue;
          run_at(static_cast<std::uint32_t>(line), c, a, b);
          stack_.push_back({static_cast<std::uint32_t>(line), a, b});
          c = b + 1;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    stack_.clear();
    return false;
  }
  return true;
}

int BorderTracer::try_neighbours(std::int64_t x, std::int64_t y) {
  static constexpr int kOrder[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (const auto& d : kOrder) {
    const std::int64_t nx = x + d[0], ny = y + d[1];
    if (!work_.black(nx, ny)) continue;
    if (!whiten_region(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny))) return IMG_FLT_RC_NO_MEMORY;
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

int BorderTracer::trace_rows(const std::int32_t* fromLeft, const std::int32_t* fromRight) {
  const auto edge = static_cast<std::int32_t>(work_.width) - 1;
  auto at = [&](std::uint32_t y, std::int32_t x) { return try_neighbours(x, y); };
  if (int rc = trace_side(fromLeft, work_.height, edge, true, at)) return rc;
  return trace_side(fromRight, work_.height, edge, false, at);
}

int BorderTracer::trace_columns(const std::int32_t* fromTop, const std::int32_t* fromBottom) {
  const auto edge = static_cast<std::int32_t>(work_.height) - 1;
  auto at = [&](std::uint32_t x, std::int32_t y) { return try_neighbours(x, y); };
  if (int rc = trace_side(fromTop, work_.width, edge, true, at)) return rc;
  return trace_side(fromBottom, work_.width, edge, false, at);
}

}  // namespace fvimg
