// Following the dark border regions that touch the whitened stretches of
// automatic border removal, and whitening each region in the bilevel work
// copy (1 = backing) and in the page: the region's outline is traced, and
// its lines are whitened span by span between the outline and white.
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

struct TracePoint {
  std::int32_t x, y;
  bool operator==(const TracePoint&) const = default;
};

// The outline of the black region of the work copy from a seed: the contour
// follower's walk over the eight neighbours, in the order its state (the
// direction of the last step) gives, until it is back at the seed or has come
// over points it had already ten times in a row. 0; 12 when the outline grows
// to width x height points (the list is then empty); 10 without memory.
int ImgFltTraceContour(const WorkBits& work, TracePoint seed, std::vector<TracePoint>& outline);

// One span of a region's line: columns last - length + 1 .. last of line y;
// length 0 marks a span already whitened.
struct RegionSpan {
  std::int32_t last, y, length;
};

// Appends the spans of line y of the region the outline encloses: from each
// outline point of the line to the next white pixel of the work copy (the
// rules of the span search), none for a line without outline points.
void ImgFltRegionSpans(const WorkBits& work, std::int32_t y, const std::vector<TracePoint>& outline,
                       std::vector<RegionSpan>& spans);

// Whitens the region of an outline in the work copy and in the page: the
// spans of the seed's line, then line by line those of the lines above and
// below every whitened span, within the outline's lines. White pixels inside
// the region (its holes) are never spans and stay as they are. 0, or 10
// without memory.
int ImgFltWhitenRegion(const WorkBits& work, const PageBits& page, const std::vector<TracePoint>& outline);

// The border tracer: every black neighbour of a stretch pixel starts a
// region, which is traced and whitened in the work copy and in the page.
class BorderTracer {
 public:
  BorderTracer(const WorkBits& work, const PageBits& page) : work_(work), page_(page) {}
  // Traces and whitens the region that holds (x, y). 0, 10 or 12.
  int whiten_region(std::uint32_t x, std::uint32_t y);

  // Tracers of the four sides: every black neighbour of the stretch pixels
  // around the step of the edge between a line (column) and its neighbours
  // starts a region. 0, 10 or 12.
  int trace_rows(const std::int32_t* fromLeft, const std::int32_t* fromRight);
  int trace_columns(const std::int32_t* fromTop, const std::int32_t* fromBottom);

 private:
  int try_neighbours(std::int64_t x, std::int64_t y);
  template <class At>
  int trace_side(const std::int32_t* profile, std::uint32_t count, std::int32_t edge, bool leading, At at);

  WorkBits work_;
  PageBits page_;
  std::vector<TracePoint> outline_;
};

}  // namespace fvimg
