/*
 * Finds connected black components in 1-bit bitmaps and acts on them, with fills for 4, 8 and
 * 24-bit pages too; gap filling and dilation work on the bits directly. In ImgFltLabelBlobs a
 * Labeller scans the area line by line, and once a component has no run on the current line its
 * bounding box goes to finish, which whitens it, refills it or adds it to a list, depending on the
 * mode. That list is shared by the module and keeps its entries between calls until
 * rect_list_clear. ImgFltRemoveNoise runs the labeller on the page itself.
 */
#include "imaging/geometry/bilevel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/geometry/pixels.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// Gives for each byte value the position, counted from the left, of its first or last zero bit, or
// 8 when it has none. 0xE7 has zeros at positions 3 and 4, so kLeft holds 3 and kRight 4 for it.
constexpr std::array<std::uint8_t, 256> zero_table(bool leftmost) {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    std::uint8_t found = 8;
    for (int bit = 0; bit < 8; ++bit) {
      const int index = leftmost ? bit : 7 - bit;
      if (!(v & (0x80 >> index))) {
        found = static_cast<std::uint8_t>(index);
        break;
      }
    }
    table[v] = found;
  }
  return table;
}
constexpr auto kLeft = zero_table(true);
constexpr auto kRight = zero_table(false);

std::uint8_t* line_at(std::uint8_t* bits, int stride, std::int64_t y) { return bits + y * stride; }
const std::uint8_t* line_at(const std::uint8_t* bits, int stride, std::int64_t y) { return bits + y * stride; }

bool bit_at(const std::uint8_t* line, std::uint32_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }
void set_bit(std::uint8_t* line, std::uint32_t x, bool black) {
  const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
  if (black) {
    line[x >> 3] |= mask;
  } else {
    line[x >> 3] &= static_cast<std::uint8_t>(~mask);
  }
}
std::uint8_t nibble_at(const std::uint8_t* line, std::uint32_t x) {
  return x & 1 ? line[x >> 1] & 0x0F : line[x >> 1] >> 4;
}
// Value must be 0 to 15; on an odd column more than that would spill into the even neighbour's
// nibble.
void set_nibble(std::uint8_t* line, std::uint32_t x, std::uint8_t value) {
  std::uint8_t& b = line[x >> 1];
  b = x & 1 ? static_cast<std::uint8_t>((b & 0xF0) | value) : static_cast<std::uint8_t>((b & 0x0F) | (value << 4));
}
void fill_nibbles(std::uint8_t* line, std::uint32_t x0, std::uint32_t x1, std::uint8_t value) {
  if (x0 >= x1) return;
  // Odd ends share a byte with a pixel outside the range and are set singly; what is left is whole
  // bytes. Columns 3 to 7 set nibble 3 and then fill bytes 2 and 3.
  if (x0 & 1) set_nibble(line, x0++, value);
  if (x1 > x0 && (x1 & 1)) set_nibble(line, --x1, value);
  if (x1 > x0) std::memset(line + x0 / 2, value * 0x11, (x1 - x0) / 2);
}

// The ellipse inscribed in the rectangle: calls f(line, xl, xr) for the
// columns xl .. xr - 1 to whiten on each line.
template <class F>
void for_each_ellipse_span(const RECT* r, F&& f) {
  const std::int32_t w = r->right - r->left, h = r->bottom - r->top;
  if (w <= 0 || h <= 0) return;
  const double rx = w / 2.0, cx = r->left + rx, ry = h / 2.0, cy = r->top + ry;
  for (std::int32_t i = r->top; i < r->top + (h >> 1); ++i) {
    const double q = (i - cy) / ry;
    const double d = std::sqrt(std::max(0.0, 1 - q * q));
    std::int32_t xl = static_cast<std::int32_t>(cx - d * rx + 0.5);
    std::int32_t xr = static_cast<std::int32_t>(cx + d * rx + 0.5);
    xl = std::max(xl, r->left);
    xr = std::min(xr, r->right);
    if (xl < xr) {
      f(i, xl, xr);
      f(r->bottom - 1 - (i - r->top), xl, xr);
    }
  }
  // An odd height leaves one middle line, where the ellipse has its full width.
  if (h & 1) f(r->top + (h >> 1), r->left, r->right);
}

}  // namespace

const std::uint8_t kLeftmostZero[256] = {
#define FV_ROW(i) kLeft[i], kLeft[i + 1], kLeft[i + 2], kLeft[i + 3], kLeft[i + 4], kLeft[i + 5], kLeft[i + 6], kLeft[i + 7]
#define FV_ROWS(i) FV_ROW(i), FV_ROW(i + 8), FV_ROW(i + 16), FV_ROW(i + 24)
    FV_ROWS(0), FV_ROWS(32), FV_ROWS(64), FV_ROWS(96), FV_ROWS(128), FV_ROWS(160), FV_ROWS(192), FV_ROWS(224)
#undef FV_ROW
#undef FV_ROWS
};
const std::uint8_t kRightmostZero[256] = {
#define FV_ROW(i) kRight[i], kRight[i + 1], kRight[i + 2], kRight[i + 3], kRight[i + 4], kRight[i + 5], kRight[i + 6], kRight[i + 7]
#define FV_ROWS(i) FV_ROW(i), FV_ROW(i + 8), FV_ROW(i + 16), FV_ROW(i + 24)
    FV_ROWS(0), FV_ROWS(32), FV_ROWS(64), FV_ROWS(96), FV_ROWS(128), FV_ROWS(160), FV_ROWS(192), FV_ROWS(224)
#undef FV_ROW
#undef FV_ROWS
};

// ---- Component area fills --------------------------------------------------

void ImgFltWhiteRect(unsigned depth, std::uint8_t* bits, int stride, const RECT* rect) {
  if (depth == 4) return ImgFltWhiteRect4(bits, stride, rect);
  if (depth == 8 || depth == 24) {
    // Byte offsets of the two edges; at 24 bits column 10 starts at byte 30. An empty or reversed
    // rectangle must stop here, since a negative length would become a huge size in memset.
    const std::int64_t from = std::int64_t{rect->left} * depth / 8, to = std::int64_t{rect->right} * depth / 8;
    if (to <= from) return;
    for (std::int32_t y = rect->top; y < rect->bottom; ++y) std::memset(line_at(bits, stride, y) + from, 255, to - from);
    return;
  }
  ImgFltWhiteRect1(bits, stride, rect);
}

void ImgFltWhiteRect1(std::uint8_t* bits, int stride, const RECT* rect) {
  // The rectangle is not clipped against the bitmap, so it has to lie inside it.
  if (rect->right <= rect->left) return;
  for (std::int32_t y = rect->top; y < rect->bottom; ++y) {
    write_bits(line_at(bits, stride, y), rect->left, rect->right, false);
  }
}

void ImgFltWhiteRect4(std::uint8_t* bits, int stride, const RECT* rect) {
  if (rect->right <= rect->left) return;
  for (std::int32_t y = rect->top; y < rect->bottom; ++y) fill_nibbles(line_at(bits, stride, y), rect->left, rect->right, 15);
}

void ImgFltWhiteEllipse1(std::uint8_t* bits, int stride, const RECT* rect) {
  for_each_ellipse_span(rect, [&](std::int32_t y, std::int32_t xl, std::int32_t xr) {
    write_bits(line_at(bits, stride, y), xl, xr, false);
  });
}

void ImgFltWhiteEllipse4(std::uint8_t* bits, int stride, const RECT* rect) {
  for_each_ellipse_span(rect, [&](std::int32_t y, std::int32_t xl, std::int32_t xr) {
    fill_nibbles(line_at(bits, stride, y), xl, xr, 15);
  });
}

void ImgFltWhiteEllipse8(unsigned depth, std::uint8_t* bits, int stride, const RECT* rect) {
  const unsigned bytes = depth / 8;
  for_each_ellipse_span(rect, [&](std::int32_t y, std::int32_t xl, std::int32_t xr) {
    std::memset(line_at(bits, stride, y) + std::int64_t{xl} * bytes, 255, std::size_t(xr - xl) * bytes);
  });
}

namespace {

// The refill of a rectangle from the four pixels just outside it on its line
// and column, weighted by nearness. get(line, x) and put(line, x, value) work
// on one sample (a bit, a nibble or a byte of a pixel).
template <class Get, class Put>
void interpolate_rect(std::uint8_t* bits, int stride, const RECT* r, unsigned samples, Get get, Put put,
                      bool bilevel) {
  const std::int32_t w = r->right - r->left, h = r->bottom - r->top;
  if (w <= 0 || h <= 0) return;
  // The weights add up to the same total at each pixel: w + 1 for left and right together and h +
  // 1 for above and below.
  const std::int64_t total = w + h + 2;
  // The lines and columns read lie just outside the rectangle and are not written, so the fill
  // order does not affect the result; the bitmap must have those pixels.
  const std::uint8_t* above = line_at(bits, stride, r->top - 1);
  const std::uint8_t* below = line_at(bits, stride, r->bottom);
  for (std::int32_t y = r->top; y < r->bottom; ++y) {
    std::uint8_t* line = line_at(bits, stride, y);
    for (unsigned s = 0; s < samples; ++s) {
      const std::int64_t L = get(line, std::int64_t{r->left - 1} * samples + s);
      const std::int64_t R = get(line, std::int64_t{r->right} * samples + s);
      for (std::int32_t x = r->left; x < r->right; ++x) {
        const std::int64_t T = get(above, std::int64_t{x} * samples + s);
        const std::int64_t B = get(below, std::int64_t{x} * samples + s);
        // The nearer side weighs more. In a 3 by 3 rectangle the top left pixel has weights 3, 1,
        // 3, 1 and total 8; with 200 at left and above and 0 at right and below it becomes (1200 +
        // 4) / 8 = 150.
        const std::int64_t wl = r->right - x, wr = x - r->left + 1, wt = r->bottom - y, wb = y - r->top + 1;
        std::int64_t value;
        if (bilevel) {
          // A quarter of the total weight in black neighbours is enough for black, and four white
          // neighbours give white because total is at least 4.
          value = (L * wl + R * wr + T * wt + B * wb) >= total / 4 ? 1 : 0;
        } else {
          value = (L * wl + R * wr + T * wt + B * wb + total / 2) / total;
        }
        put(line, std::int64_t{x} * samples + s, value);
      }
    }
  }
}

}  // namespace

void ImgFltInterpolateRect1(std::uint8_t* bits, int stride, const RECT* rect) {
  interpolate_rect(
      bits, stride, rect, 1, [](const std::uint8_t* l, std::int64_t x) { return bit_at(l, x) ? 1 : 0; },
      [](std::uint8_t* l, std::int64_t x, std::int64_t v) { set_bit(l, x, v != 0); }, true);
}

void ImgFltInterpolateRect4(std::uint8_t* bits, int stride, const RECT* rect) {
  interpolate_rect(
      bits, stride, rect, 1, [](const std::uint8_t* l, std::int64_t x) { return nibble_at(l, x); },
      [](std::uint8_t* l, std::int64_t x, std::int64_t v) { set_nibble(l, x, static_cast<std::uint8_t>(std::min<std::int64_t>(v, 15))); },
      false);
}

void ImgFltInterpolateRect8(unsigned depth, std::uint8_t* bits, int stride, const RECT* rect) {
  interpolate_rect(
      bits, stride, rect, depth / 8, [](const std::uint8_t* l, std::int64_t x) { return l[x]; },
      [](std::uint8_t* l, std::int64_t x, std::int64_t v) { l[x] = static_cast<std::uint8_t>(std::min<std::int64_t>(v, 255)); },
      false);
}

// ---- Connected components --------------------------------------------------

std::uint64_t ImgFltCountBlack(const std::uint8_t* bits, int stride, const RECT* rect) {
  if (rect->right <= rect->left) return 0;
  std::uint64_t count = 0;
  for (std::int32_t y = rect->top; y < rect->bottom; ++y) {
    for_each_run(line_at(bits, stride, y), rect->left, rect->right, true,
                 [&](std::uint32_t first, std::uint32_t last) { count += last - first + 1; });
  }
  return count;
}

// Compares the box with its inscribed ellipse and counts the pixels that disagree: black outside
// it or white inside. Black pixels of other components in the box count as well.
int ImgFltIsElliptic(const std::uint8_t* bits, int stride, const BlobRecord* blob) {
  const std::uint32_t w = blob->maxX - blob->minX + 1, h = blob->maxY - blob->minY + 1;
  const double rx = (blob->maxX - blob->minX) / 2.0, cx = blob->minX + rx;
  const double ry = (blob->maxY - blob->minY) / 2.0, cy = blob->minY + ry;
  auto black_in = [&](const std::uint8_t* line, std::int64_t x0, std::int64_t x1) -> std::uint64_t {  // inclusive
    if (x1 < x0) return 0;
    RECT r{static_cast<LONG>(x0), 0, static_cast<LONG>(x1 + 1), 1};
    return ImgFltCountBlack(line, stride, &r);
  };
  std::uint64_t mismatch = 0;
  auto count_line = [&](std::uint32_t y, std::int64_t xl, std::int64_t xr) {
    const std::uint8_t* line = line_at(bits, stride, y);
    xl = std::clamp<std::int64_t>(xl, blob->minX, std::int64_t{blob->maxX} + 1);
    xr = std::clamp<std::int64_t>(xr, std::int64_t{blob->minX} - 1, blob->maxX);
    mismatch += black_in(line, blob->minX, xl - 1);
    if (xr >= xl) mismatch += static_cast<std::uint64_t>(xr - xl + 1) - black_in(line, xl, xr);
    mismatch += black_in(line, xr + 1, blob->maxX);
  };
  for (std::uint32_t i = blob->minY; i < blob->minY + (h >> 1); ++i) {
    const double q = ry > 0 ? (i - cy) / ry : 0;
    const double d = std::sqrt(std::max(0.0, 1 - q * q));
    const auto xl = static_cast<std::int64_t>(cx - d * rx + 0.5);
    const auto xr = static_cast<std::int64_t>(cx + d * rx + 0.5);
    count_line(i, xl, xr);
    count_line(blob->maxY - (i - blob->minY), xl, xr);
  }
  if (h & 1) {
    const std::uint8_t* line = line_at(bits, stride, blob->minY + (h >> 1));
    mismatch += w - black_in(line, blob->minX, blob->maxX);
  }
  // Fifteen percent of the box may disagree, not quite reached: in a box of 20 by 20, 59 pixels
  // pass and 60 do not.
  return mismatch * 100 < std::uint64_t{w} * h * 15 ? 1 : 0;
}

namespace {

// The module-wide list of rectangles, in global memory so that running out
// of it is seen like every other allocation.
struct RectStore {
  HGLOBAL handle = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;
};
// One list for the whole module, with nothing here to serialise access, so calls that add, read or
// clear must not run at the same time.
RectStore& rect_store() {
  static RectStore store;
  return store;
}

RECT* rect_items() {
  RectStore& s = rect_store();
  return s.handle ? static_cast<RECT*>(GlobalLock(s.handle)) : nullptr;
}
void rect_unlock() {
  RectStore& s = rect_store();
  if (s.handle) GlobalUnlock(s.handle);
}

// Adds the box unless an entry contains it, dropping entries it contains.
// False when the list could not grow.
bool add_rect(const RECT& b) {
  RectStore& s = rect_store();
  RECT* items = rect_items();
  std::size_t i = 0;
  while (i < s.count) {
    const RECT& e = items[i];
    // An equal box counts as contained, so duplicates are not stored. As no entry contains
    // another, a box that has just displaced an entry cannot itself lie inside a later one.
    if (e.left <= b.left && e.top <= b.top && b.right <= e.right && b.bottom <= e.bottom) {
      rect_unlock();
      return true;
    }
    if (b.left <= e.left && b.top <= e.top && e.right <= b.right && e.bottom <= b.bottom) {
      std::memmove(items + i, items + i + 1, (s.count - i - 1) * sizeof(RECT));
      --s.count;
      continue;
    }
    ++i;
  }
  // Unlocked before growing because the block may move; items is fetched anew afterwards.
  rect_unlock();
  if (s.count == s.capacity) {
    const std::size_t capacity = s.capacity ? s.capacity * 2 : 64;
    HGLOBAL grown = s.handle ? GlobalReAlloc(s.handle, capacity * sizeof(RECT), GMEM_MOVEABLE)
                             : GlobalAlloc(GMEM_MOVEABLE, capacity * sizeof(RECT));
    if (!grown) return false;
    s.handle = grown;
    s.capacity = capacity;
  }
  items = rect_items();
  items[s.count++] = b;
  rect_unlock();
  return true;
}

// A stretch of black on one line, both ends included; owner is an index into components_ and is -1
// until join sets it.
struct Run {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t owner;
};

// A node of a union-find forest together with the box found so far. rightmost is an index into the
// runs of the line above and has meaning while stamp equals the current line.
struct Component {
  BlobRecord box;
  std::int32_t parent;  // itself while it is a root
  std::int64_t stamp;   // the line on which rightmost was last set
  std::uint32_t rightmost;
};

// Holds the runs of two lines and the components still open, so memory grows with what a line can
// touch rather than with the size of the page.
class Labeller {
 public:
  Labeller(std::uint8_t destDepth, const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
           int destStride, const BlobLimits& limits, int mode, int margin)
      : depth_(destDepth), source_(source), sourceStride_(sourceStride), dest_(destination), destStride_(destStride),
        limits_(limits), mode_(mode), margin_(margin) {}

  ~Labeller() {
    for (HGLOBAL h : buffers_) {
      if (h) GlobalFree(h);
    }
  }

  int run() {
    const RECT& a = limits_.area;
    // Left and top are held at 0, but right and bottom are taken as given and must lie within the
    // bitmap.
    const std::int32_t left = std::max<std::int32_t>(a.left, 0), top = std::max<std::int32_t>(a.top, 0);
    if (a.right <= left || a.bottom <= top) return 1;
    // The most runs a line of the area can hold: one per two columns.
    const std::size_t maxRuns = static_cast<std::size_t>(a.right - left) / 2 + 1;
    Run* lines[2];
    for (int i = 0; i < 2; ++i) {
      buffers_[i] = GlobalAlloc(GMEM_MOVEABLE, maxRuns * sizeof(Run));
      if (!buffers_[i]) return 0;
      lines[i] = static_cast<Run*>(GlobalLock(buffers_[i]));
    }
    Run* above = lines[0];
    Run* current = lines[1];
    std::size_t nAbove = 0;
    try {
      for (std::int32_t y = top; y < a.bottom; ++y) {
        std::size_t n = 0;
        // Source and destination may be one bitmap in mode 0: a box is whitened after its last
        // line has passed, so lines still to be read are not touched.
        for_each_run(line_at(source_, sourceStride_, y), left, a.right, true,
                     [&](std::uint32_t first, std::uint32_t last) { current[n++] = Run{first, last, -1}; });
        // join comes first because finish_line recognises a completed component by a maxY that
        // join did not advance.
        join(above, nAbove, current, n, static_cast<std::uint32_t>(y));
        if (!finish_line(above, nAbove, current, n, y)) return 0;
        std::swap(above, current);
        nAbove = n;
      }
      if (!finish_line(above, nAbove, current, 0, a.bottom)) return 0;
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return 1;
  }

 private:
  std::int32_t find(std::int32_t c) {
    while (components_[c].parent != c) {
      // Path halving: each node on the way is linked to its grandparent, which keeps later
      // searches short.
      components_[c].parent = components_[components_[c].parent].parent;
      c = components_[c].parent;
    }
    return c;
  }

  std::int32_t make(const Run& run, std::uint32_t y) {
    std::int32_t id;
    // Freed slots are used again, so components_ does not grow with the number of components on
    // the page. The whole record is reset, with a stamp of -1 that matches no line.
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      id = static_cast<std::int32_t>(components_.size());
      components_.push_back({});
    }
    components_[id] = Component{{run.first, y, run.last, y}, id, -1, 0};
    return id;
  }

  void join(Run* above, std::size_t nAbove, Run* current, std::size_t n, std::uint32_t y) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Runs join when they overlap or meet at a corner: 3 to 5 above and 6 to 8 here belong
      // together, since 5 + 1 is not below 6.
      Run& c = current[i];
      while (k < nAbove && above[k].last + 1 < c.first) ++k;
      std::int32_t owner = -1;
      std::size_t j = k;
      while (j < nAbove && above[j].first <= c.last + 1) {
        const std::int32_t root = find(above[j].owner);
        if (owner < 0) {
          owner = root;
          BlobRecord& b = components_[owner].box;
          b.maxY = y;
          b.minX = std::min(b.minX, c.first);
          b.maxX = std::max(b.maxX, c.last);
        } else if (root != owner) {
          BlobRecord& s = components_[owner].box;
          const BlobRecord& q = components_[root].box;
          s.minX = std::min(s.minX, q.minX);
          s.minY = std::min(s.minY, q.minY);
          s.maxX = std::max(s.maxX, q.maxX);
          components_[root].parent = owner;
          // The merged slot is set aside rather than freed, because runs above still name it;
          // reused by make on this line, it would become a root again and lead find astray.
          merged_.push_back(root);
        }
        if (above[j].last > c.last) break;  // may touch the next run too
        // A run above that ends by c.last cannot touch the next run, which starts at c.last + 2 or
        // later.
        ++j;
      }
      k = j;
      c.owner = owner >= 0 ? owner : make(c, y);
    }
  }

  // After line y: every component without a run on line y is complete; it
  // is finished at its rightmost run of the line above, left to right.
  bool finish_line(Run* above, std::size_t nAbove, Run* current, std::size_t n, std::int64_t y) {
    // Right to left, the first run met for a component is its rightmost, and the stamp stops the
    // later ones from replacing it.
    for (std::size_t i = nAbove; i-- > 0;) {
      Component& c = components_[find(above[i].owner)];
      if (c.stamp != y) {
        c.stamp = y;
        c.rightmost = static_cast<std::uint32_t>(i);
      }
    }
    bool ok = true;
    for (std::size_t i = 0; i < nAbove; ++i) {
      const std::int32_t root = find(above[i].owner);
      Component& c = components_[root];
      if (c.rightmost == i && c.stamp == y && static_cast<std::int64_t>(c.box.maxY) < y) {
        c.stamp = -2;  // finished
        // After a failure no further boxes are acted on, but the slots are still released.
        if (ok && !finish(c.box)) ok = false;
        free_.push_back(root);
      }
    }
    // Points the runs straight at their roots, so the merged slots have no users left and can be
    // handed out again.
    for (std::size_t i = 0; i < n; ++i) current[i].owner = find(current[i].owner);
    for (std::int32_t id : merged_) free_.push_back(id);
    merged_.clear();
    return ok;
  }

  bool finish(const BlobRecord& box) {
    const std::int64_t w = std::int64_t{box.maxX} - box.minX + 1, h = std::int64_t{box.maxY} - box.minY + 1;
    // A box outside the limits is passed over and counts as success; false is kept for lack of
    // memory.
    if (w < limits_.minWidth || w > limits_.maxWidth || h < limits_.minHeight || h > limits_.maxHeight) return true;
    const RECT r{static_cast<LONG>(box.minX), static_cast<LONG>(box.minY), static_cast<LONG>(box.maxX + 1),
                 static_cast<LONG>(box.maxY + 1)};
    const RECT& a = limits_.area;
    switch (mode_) {
      case 1:
      case 3: {
        if (!(a.left < static_cast<std::int64_t>(box.minX) && static_cast<std::int64_t>(box.maxX) < a.right - 1 &&
              a.top < static_cast<std::int64_t>(box.minY) && static_cast<std::int64_t>(box.maxY) < a.bottom - 1)) {
          return true;
        }
        const std::uint64_t area = static_cast<std::uint64_t>(w * h);
        const std::uint64_t black = ImgFltCountBlack(source_, sourceStride_, &r);
        // Solid means that under a tenth of the box is white: in a box of 20 by 20, at most 39
        // pixels.
        const bool solid = (area - black) * 100 < area * 10;
        const bool elliptic = ImgFltIsElliptic(source_, sourceStride_, &box) != 0;
        if (!solid && !elliptic) return true;
        // The margin widens the fill beyond the blob but not beyond the search area.
        const RECT t{std::max<LONG>(r.left - margin_, a.left), std::max<LONG>(r.top - margin_, a.top),
                     std::min<LONG>(r.right + margin_, a.right), std::min<LONG>(r.bottom + margin_, a.bottom)};
        if (mode_ == 1) {
          if (depth_ == 4) {
            ImgFltInterpolateRect4(dest_, destStride_, &t);
          } else if (depth_ == 8 || depth_ == 24) {
            ImgFltInterpolateRect8(depth_, dest_, destStride_, &t);
          } else {
            ImgFltInterpolateRect1(dest_, destStride_, &t);
          }
        } else if (elliptic) {
          if (depth_ == 4) {
            ImgFltWhiteEllipse4(dest_, destStride_, &t);
          } else if (depth_ == 8 || depth_ == 24) {
            ImgFltWhiteEllipse8(depth_, dest_, destStride_, &t);
          } else {
            ImgFltWhiteEllipse1(dest_, destStride_, &t);
          }
        } else {
          ImgFltWhiteRect(depth_, dest_, destStride_, &t);
        }
        return true;
      }
      case 2:
        return add_rect(r);
      default:
        ImgFltWhiteRect1(dest_, destStride_, &r);
        return true;
    }
  }

  std::uint8_t depth_;
  const std::uint8_t* source_;
  int sourceStride_;
  std::uint8_t* dest_;
  int destStride_;
  BlobLimits limits_;
  int mode_;
  int margin_;
  HGLOBAL buffers_[2] = {};
  std::vector<Component> components_;
  std::vector<std::int32_t> free_;
  std::vector<std::int32_t> merged_;
};

}  // namespace

int ImgFltLabelBlobs(std::uint8_t destDepth, const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                     int destStride, const BlobLimits* limits, int mode, int margin) {
  // The destination is not checked, since mode 2 writes no pixels. A result of 0 can also mean
  // that memory ran out after some components were already dealt with.
  if (!source || !limits) return 0;
  try {
    Labeller labeller(destDepth, source, sourceStride, destination, destStride, *limits, mode, margin);
    return labeller.run();
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

RectList rect_list() {
  RectStore& s = rect_store();
  // The list stays locked only while it is read; a moveable block keeps its
  // address here because nothing reallocates it between reads.
  RECT* items = rect_items();
  rect_unlock();
  return RectList{items, s.count};
}

void rect_list_clear() {
  RectStore& s = rect_store();
  if (s.handle) GlobalFree(s.handle);
  s = RectStore{};
}

// ---- Noise removal, gap filling, dilation ----------------------------------

std::uint16_t tenths_to_pixels(std::uint16_t value, std::uint32_t dpi) {
  // There are 254 tenths of a millimetre to the inch: 10 at 300 dpi gives (3000 + 127) / 254 = 12.
  // Cutting dpi to 16 bits keeps the product within 32 bits.
  const std::uint32_t product = std::uint32_t{value} * (dpi & 0xFFFF);
  return static_cast<std::uint16_t>((product + 127) / 254);
}

namespace {

struct BilevelView {
  std::uint8_t* bits = nullptr;
  std::uint64_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The pixels of a 1-bit image record, or nothing for another depth.
BilevelView bilevel_view(QDL_IMG_INF* image, CurrentImage& current) {
  BilevelView v;
  if (image->bitsPixel != 1) return v;
  v.bits = reinterpret_cast<std::uint8_t*>(current.pixels());
  v.stride = current.stride();
  v.width = image->dwWidth;
  v.height = image->dwHeight;
  return v;
}

void invert_bits(std::uint8_t* bits, std::uint64_t bytes) {
  for (std::uint64_t i = 0; i < bytes; ++i) bits[i] = static_cast<std::uint8_t>(~bits[i]);
}

}  // namespace

int ImgFltRemoveNoise(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param) {
  if (!image || !param) return IMG_FLT_RC_RECORD;
  CurrentImage current(*image);
  const BilevelView v = bilevel_view(image, current);
  if (!v.bits) return IMG_FLT_RC_NOT_SUPPORTED;
  const std::uint64_t bytes = v.stride * v.height;
  const bool white = param->noise_kind == IMG_FLT_RMVNS_WHITE;
  // White specks are removed as black ones on the inverted page, so one search serves both
  // colours.
  if (white) invert_bits(v.bits, bytes);
  // A speck goes when both sides are at most noise_matrix: with 3, a 3 by 3 dot is removed and a
  // streak of 4 by 1 stays.
  BlobLimits limits{0, 0, param->noise_matrix, param->noise_matrix,
                    RECT{0, 0, static_cast<LONG>(v.width), static_cast<LONG>(v.height)}};
  const int done = ImgFltLabelBlobs(1, v.bits, static_cast<int>(v.stride), v.bits, static_cast<int>(v.stride),
                                    &limits, 0, 0);
  // Whatever happened, the caller gets its colours back: a half-done
  // removal of white specks must not leave the page inverted.
  if (white) invert_bits(v.bits, bytes);
  if (!done) return IMG_FLT_RC_NO_MEMORY;
  if (image->outBuffKind != IMG_FLT_MEMAREA_NEW) image->outBuffKind = IMG_FLT_MEMAREA_ORGN;
  return IMG_FLT_RC_OK;
}

void ImgFltFillGapsH(QDL_IMG_INF* image, std::uint16_t length) {
  if (!image) return;
  CurrentImage current(*image);
  const BilevelView v = bilevel_view(image, current);
  if (!v.bits) return;
  const std::uint32_t g = tenths_to_pixels(length, image->imgDpiX);
  if (g == 0) return;
  for (std::uint32_t y = 0; y < v.height; ++y) {
    std::uint8_t* line = v.bits + v.stride * y;
    for_each_run(line, 0, v.width, false, [&](std::uint32_t first, std::uint32_t last) {
      // A white run of exactly g pixels is still filled: with g = 12, 12 turns black and 13 stays
      // white.
      if (last - first + 1 <= g) write_bits(line, first, last + 1, true);
    });
  }
}

void ImgFltFillGapsV(QDL_IMG_INF* image, std::uint16_t length, std::uint16_t reach) {
  if (!image) return;
  CurrentImage current(*image);
  const BilevelView v = bilevel_view(image, current);
  if (!v.bits || v.height == 0) return;
  const std::uint32_t g = tenths_to_pixels(length, image->imgDpiX);
  // A band covers reach plus one line, limited to the height; the check for height 0 above keeps
  // height - 1 from wrapping.
  const std::uint32_t n = std::min<std::uint32_t>(tenths_to_pixels(reach, image->imgDpiX), v.height - 1) + 1;
  std::vector<std::uint32_t> count(v.width);
  // One band, walked from line `from` in steps of `dir`; a white run of 1 .. g
  // ended by a black pixel turns black.
  auto band = [&](std::int64_t from, std::int64_t dir) {
    std::fill(count.begin(), count.end(), 0u);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int64_t y = from + dir * i;
      const std::uint8_t* line = v.bits + v.stride * y;
      for (std::uint32_t x = 0; x < v.width; ++x) {
        if (!bit_at(line, x)) {
          ++count[x];
          continue;
        }
        const std::uint32_t c = count[x];
        if (c >= 1 && c <= g) {
          for (std::uint32_t k = 1; k <= c; ++k) set_bit(v.bits + v.stride * (y - dir * k), x, true);
        }
        count[x] = 0;
      }
    }
  };
  if (g == 0) return;
  band(0, 1);
  band(static_cast<std::int64_t>(v.height) - 1, -1);
}

void CNoiseReduction::Dilate(int width, int lines, const std::uint32_t* source, std::uint32_t* destination) {
  if (width <= 0 || lines <= 0) return;
  const std::size_t words = (static_cast<std::size_t>(width) + 31) / 32;
  const std::size_t bytes = words * 4;
  const unsigned rest = static_cast<unsigned>(width % 32);
  // The valid bits of the last word, in the bitmap's byte order.
  const std::uint32_t valid = rest ? ~std::uint32_t{0} << (32 - rest) : ~std::uint32_t{0};
  // For width 40 the valid bits are 0xFF000000; swapped, they lie in the first byte of the word on
  // a little-endian machine, which holds its leftmost pixels.
  lastWordMask_ = __builtin_bswap32(valid);
  const auto* src = reinterpret_cast<const std::uint8_t*>(source);
  auto* dst = reinterpret_cast<std::uint8_t*>(destination);
  // Starts from a copy, so destination and source must not overlap: the source is read unchanged
  // line by line while spread lines are ORed into the destination.
  std::memcpy(dst, src, bytes * static_cast<std::size_t>(lines));
  // Each source line spread one pixel left and right (padding bits left out),
  // then ORed into its own line and the lines above and below.
  std::vector<std::uint8_t> clean(bytes), spread(bytes);
  const std::uint8_t* maskBytes = reinterpret_cast<const std::uint8_t*>(&lastWordMask_);
  for (int y = 0; y < lines; ++y) {
    const std::uint8_t* s = src + bytes * y;
    std::memcpy(clean.data(), s, bytes);
    // Padding bits are cleared first, or a stray one would spread into the last real column.
    for (int i = 0; i < 4; ++i) clean[bytes - 4 + i] &= maskBytes[i];
    bool any = false;
    for (std::size_t i = 0; i < bytes; ++i) {
      const unsigned prev = i ? clean[i - 1] : 0, next = i + 1 < bytes ? clean[i + 1] : 0;
      // Neighbour bits cross byte borders: 0x01 followed by 0x00 becomes 0x03 followed by 0x80.
      spread[i] = static_cast<std::uint8_t>(clean[i] | (clean[i] >> 1) | (prev << 7) | (clean[i] << 1) | (next >> 7));
      any |= spread[i] != 0;
    }
    if (!any) continue;
    // The last column spreads one pixel to the right into the padding, which is cut off again
    // here.
    for (int i = 0; i < 4; ++i) spread[bytes - 4 + i] &= maskBytes[i];
    for (int dy = -1; dy <= 1; ++dy) {
      const int t = y + dy;
      if (t < 0 || t >= lines) continue;
      std::uint8_t* d = dst + bytes * t;
      for (std::size_t i = 0; i < bytes; ++i) d[i] |= spread[i];
    }
  }
}

}  // namespace fvimg
