// Following the dark border regions that touch the whitened stretches of
// automatic border removal, and whitening each region in the bilevel work
// copy (1 = backing) and in the page.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// The page's pixels and how to whiten a run of them.
struct PageBits {
  std::uint8_t* bits;
  std::uint64_t stride;
  unsigned depth;  // 1, 4, 8 or 24
  std::uint8_t colour[3] = {255, 255, 255};  // 24 bits: the bytes written
  // Makes columns x0 .. x1 (inclusive) of line y white.
  void whiten(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const;
};

// The 1-bit work copy.
struct WorkBits {
  std::uint8_t* bits;
  std::uint64_t stride;
  std::uint32_t width, height;
  bool black(std::int64_t x, std::int64_t y) const {
    return x >= 0 && y >= 0 && x < width && y < height && ((bits[y * stride + x / 8] >> (7 - x % 8)) & 1);
  }
  void clear(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const;  // x0 .. x1 inclusive
};

// The region tracer: whitens the 8-connected black region of the work copy
// that holds (x, y) in the work copy and in the page, a run of a line at a
// time, so every pixel is visited once. Its stack of runs grows as needed
// and is kept between regions. False when memory runs out (the region may
// then be partly whitened).
class BorderTracer {
 public:
  BorderTracer(const WorkBits& work, const PageBits& page) : work_(work), page_(page) {}
  bool whiten_region(std::uint32_t x, std::uint32_t y);

  // Tracers of the four sides: every black neighbour of the stretch pixels
  // around the step of the edge between a line (column) and its neighbours
  // starts a region. 0 or 10.
  int trace_rows(const std::int32_t* fromLeft, const std::int32_t* fromRight);
  int trace_columns(const std::int32_t* fromTop, const std::int32_t* fromBottom);

 private:
  int try_neighbours(std::int64_t x, std::int64_t y);
  template <class At>
  int trace_side(const std::int32_t* profile, std::uint32_t count, std::int32_t edge, bool leading, At at);

  struct Seed {
    std::uint32_t y, x0, x1;
  };
  WorkBits work_;
  PageBits page_;
  std::vector<Seed> stack_;
};

}  // namespace fvimg
