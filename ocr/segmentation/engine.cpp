// Text binarisation of the segmentation engine: a luminance map, a global
// Otsu threshold, block-wise Otsu thresholds with borrowing for flat blocks,
// a bilinear threshold surface, and the result kept inside the text boxes.
#include "ocr/segmentation/engine.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <vector>

namespace varne {

// ---- Otsu -------------------------------------------------------------------

namespace {

// Count, level sum and the lowest and highest occupied level of a histogram.
struct HistogramFacts {
  std::uint64_t total = 0;
  __int128 sum = 0;
  int lowest = -1;
  int highest = -1;
};

template <typename Count>
HistogramFacts facts_of(const Count* histogram) {
  HistogramFacts f;
  for (int v = 0; v < 256; ++v) {
    if (!histogram[v]) continue;
    if (f.lowest < 0) f.lowest = v;
    f.highest = v;
    f.total += histogram[v];
    f.sum += static_cast<__int128>(histogram[v]) * v;
  }
  return f;
}

}  // namespace

OtsuResult otsu_double(const std::uint64_t histogram[256]) {
  const HistogramFacts f = facts_of(histogram);
  const std::uint64_t total = f.total;
  const __int128 sum_total = f.sum;
  const int lowest = f.lowest;
  const int highest = f.highest;
  OtsuResult result;
  if (lowest < 0) return result;
  if (lowest == highest) {
    result.threshold = lowest;
    return result;
  }
  std::uint64_t n_k = 0;
  __int128 s_k = 0;
  double best = -1;
  for (int k = 0; k < highest; ++k) {
    n_k += histogram[k];
    s_k += static_cast<__int128>(histogram[k]) * k;
    if (k < lowest) continue;
    const __int128 diff = s_k * static_cast<__int128>(total) - static_cast<__int128>(n_k) * sum_total;
    const double d = static_cast<double>(diff);
    const double value = d * d / (static_cast<double>(n_k) * static_cast<double>(total - n_k));
    if (value >= best) {
      best = value;
      result.threshold = k;
    }
  }
  const double n = static_cast<double>(total);
  result.separability = best / (n * n);
  return result;
}

namespace {

// The integer Otsu loop in the type T: unsigned 64 bits while every square
// fits (blocks), 128 bits otherwise.
// Between two occupied levels the counts and sums do not change, so every
// candidate of such a stretch has the same value; with the last of equal
// values winning, a stretch is decided by its last level, the level before
// the next occupied one. So only the occupied levels (ascending) are visited.
template <typename T>
BlockOtsu integer_loop(const std::uint32_t* histogram, const std::uint8_t* levels, int count) {
  using S = std::conditional_t<sizeof(T) == 8, std::int64_t, __int128>;
  S total = 0;
  S sum_total = 0;
  for (int i = 0; i < count; ++i) {
    total += histogram[levels[i]];
    sum_total += static_cast<S>(histogram[levels[i]]) * levels[i];
  }
  BlockOtsu result;
  result.threshold = levels[0];
  S n_k = 0;
  S s_k = 0;
  T best = 0;
  bool any = false;
  for (int i = 0; i + 1 < count; ++i) {
    const int k = levels[i];
    n_k += histogram[k];
    s_k += static_cast<S>(histogram[k]) * k;
    const S diff = s_k * total - n_k * sum_total;
    const T magnitude = static_cast<T>(diff < 0 ? -diff : diff);
    const T square = magnitude * magnitude;
    const T classes = static_cast<T>(n_k * (total - n_k));
    // floor(square / classes) >= best exactly when square >= best x classes,
    // so the division runs only for a new best.
    if (!any || square >= best * classes) {
      best = square / classes;
      result.threshold = levels[i + 1] - 1;
      any = true;
    }
  }
  result.separability = static_cast<std::int64_t>(best / static_cast<T>(total * total));
  return result;
}

}  // namespace

BlockOtsu otsu_levels(const std::uint32_t* histogram, const std::uint8_t* levels, int count) {
  BlockOtsu result;
  if (count <= 0) return result;
  result.threshold = levels[0];
  if (count == 1) return result;
  std::uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += histogram[levels[i]];
  // |S_k N - n_k S| < 255 N^2, so its square fits 64 bits for N below 2^13.
  if (total < (1u << 13)) return integer_loop<std::uint64_t>(histogram, levels, count);
  return integer_loop<unsigned __int128>(histogram, levels, count);
}

BlockOtsu otsu_integer(const std::uint32_t histogram[256]) {
  std::uint8_t levels[256];
  int count = 0;
  for (int v = 0; v < 256; ++v) {
    if (histogram[v]) levels[count++] = static_cast<std::uint8_t>(v);
  }
  return otsu_levels(histogram, levels, count);
}

// ---- borrowing ----------------------------------------------------------------

void borrow_thresholds(const int* threshold, const std::int64_t* separability, int across, int down,
                       double floor, int* final_threshold) {
  const std::size_t count = static_cast<std::size_t>(across) * down;
  const int limit = std::max(across, down) - 2;
  std::copy(threshold, threshold + count, final_threshold);
  if (limit < 1) return;
  // The first ring around a block that holds a separable block is the ring
  // at its Chebyshev distance to the nearest separable block, d; since no
  // separable block lies nearer, that ring's separable blocks are exactly
  // those of the (2d + 1)-square around it. So a breadth-first walk with
  // eight neighbours gives d, and summed-area tables give the sum and count
  // of the thresholds of that square.
  std::vector<int> distance(count, -1);
  std::vector<std::size_t> queue;
  queue.reserve(count);
  const std::size_t stride = static_cast<std::size_t>(across) + 1;
  std::vector<std::int64_t> sums(stride * (down + 1), 0);
  std::vector<std::int64_t> counts(stride * (down + 1), 0);
  for (int y = 0; y < down; ++y) {
    std::int64_t row_sum = 0;
    std::int64_t row_count = 0;
    for (int x = 0; x < across; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * across + x;
      if (static_cast<double>(separability[i]) > floor) {
        distance[i] = 0;
        queue.push_back(i);
        row_sum += threshold[i];
        ++row_count;
      }
      const std::size_t s = (y + 1) * stride + x + 1;
      sums[s] = sums[s - stride] + row_sum;
      counts[s] = counts[s - stride] + row_count;
    }
  }
  if (queue.empty()) return;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t i = queue[head];
    const int x = static_cast<int>(i % across);
    const int y = static_cast<int>(i / across);
    const int next = distance[i] + 1;
    if (next > limit) continue;
    for (int dy = -1; dy <= 1; ++dy) {
      const int ny = y + dy;
      if (ny < 0 || ny >= down) continue;
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx;
        if (nx < 0 || nx >= across) continue;
        const std::size_t j = static_cast<std::size_t>(ny) * across + nx;
        if (distance[j] < 0) {
          distance[j] = next;
          queue.push_back(j);
        }
      }
    }
  }
  for (int y = 0; y < down; ++y) {
    for (int x = 0; x < across; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * across + x;
      const int d = distance[i];
      if (d <= 0) continue;
      const int x0 = std::max(0, x - d), x1 = std::min(across - 1, x + d);
      const int y0 = std::max(0, y - d), y1 = std::min(down - 1, y + d);
      auto area = [&](const std::vector<std::int64_t>& t) {
        return t[(y1 + 1) * stride + x1 + 1] - t[y0 * stride + x1 + 1] - t[(y1 + 1) * stride + x0] +
               t[y0 * stride + x0];
      };
      const std::int64_t n = area(counts);
      if (n > 0) final_threshold[i] = static_cast<int>(area(sums) / n);
    }
  }
}

// ---- the engine ------------------------------------------------------------------

int CVARNE_CS::SetImage(int height, int width, int stride, int bits, int xres, int yres, int palette_count,
                        const unsigned char* colour_table, unsigned char* pixels, void* reserved,
                        VARNE_PROGRESS progress) {
  page_.height = height;
  page_.width = width;
  page_.stride = stride;
  page_.bits = bits;
  page_.xres = xres;
  page_.yres = yres;
  page_.palette_count = palette_count;
  page_.colour_table = colour_table;
  page_.pixels = pixels;
  reserved_ = reserved;
  progress_ = progress;
  return 1;
}

int CVARNE_CS::SetImage(const PageGeometry& page, VARNE_PROGRESS progress) {
  return SetImage(page.height, page.width, page.stride, page.bits, page.xres, page.yres, page.palette_count,
                  page.colour_table, page.pixels, nullptr, progress);
}

int CVARNE_CS::SetParameters(int mode, float ratio, int colours, int area, float scale) {
  mode_ = mode;
  ratio_ = ratio;
  colours_ = colours;
  area_ = area * 1000;
  scale_ = std::clamp(static_cast<double>(scale), 0.5, 2.0);
  return 0;
}

namespace {

// The luminance of a row of blue, green, red pixels (Bytes apart). Integer
// arithmetic, so the vector form the compiler makes for processors that
// have it gives the same levels as the plain one.
// (Clones of a template are a GCC feature; other compilers build the one
// plain form.)
#if defined(__clang__)
#define VARNE_ROW_CLONES
#else
#define VARNE_ROW_CLONES __attribute__((target_clones("avx2", "default"), optimize("O3")))
#endif
template <int Bytes>
VARNE_ROW_CLONES void luminance_row(
    const unsigned char* __restrict row, std::uint8_t* __restrict out, int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* p = row + Bytes * x;
    out[x] = static_cast<std::uint8_t>((299u * p[2] + 587u * p[1] + 114u * p[0]) / 1000u);
  }
}

}  // namespace

namespace {

// The sides of the block map: the page's, rounded up to whole blocks. False
// when they do not fit an int, for a page wider or taller than any scan that
// the header's own checks let through.
bool block_map_sides(const PageGeometry& page, int block, int& map_width, int& map_height) {
  const std::int64_t w = (std::int64_t{page.width} + block - 1) / block * block;
  const std::int64_t h = (std::int64_t{page.height} + block - 1) / block * block;
  if (w > INT_MAX || h > INT_MAX) return false;
  map_width = static_cast<int>(w);
  map_height = static_cast<int>(h);
  return true;
}

}  // namespace

bool CVARNE_CS::LuminanceMap(WorkBuffer<std::uint8_t>& map, int& map_width, int& map_height) const {
  if (!block_map_sides(page_, block_size_, map_width, map_height)) return false;
  if (!map.allocate(static_cast<std::size_t>(map_width) * map_height)) return false;
  LuminanceRows(map.get(), map_width, 0, map_height);
  return true;
}

void CVARNE_CS::LuminanceRows(std::uint8_t* map, int map_width, int y0, int y1) const {
  const PixelReader reader(page_);
  std::uint8_t lut[256];
  if (page_.bits <= 8) {
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<std::uint8_t>(luminance(reader.palette(i)));
  }
  const int w = page_.width;
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* out = map + static_cast<std::size_t>(y) * map_width;
    if (y >= page_.height) {
      // Rows below the page repeat its last row.
      std::memcpy(out, map + static_cast<std::size_t>(page_.height - 1) * map_width, map_width);
      continue;
    }
    const unsigned char* row = page_.row(y);
    if (page_.bits == 24) {
      luminance_row<3>(row, out, w);
    } else if (page_.bits == 32 && !reader.masked()) {
      luminance_row<4>(row, out, w);
    } else if (page_.bits == 8) {
      for (int x = 0; x < w; ++x) out[x] = lut[row[x]];
    } else if (page_.bits == 4) {
      for (int x = 0; x < w; ++x) out[x] = lut[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)];
    } else if (page_.bits == 1) {
      for (int x = 0; x < w; ++x) out[x] = lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
    } else {
      for (int x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(luminance(reader.at(row, x)));
    }
    std::fill(out + w, out + map_width, out[w - 1]);
  }
}

namespace {

// Copies (or clears, with from null) the bits of the inclusive columns
// x0..x1 of one row; returns the number of set bits copied.
std::int64_t transfer_bits(unsigned char* to, const unsigned char* from, int x0, int x1) {
  const int b0 = x0 >> 3;
  const int b1 = x1 >> 3;
  const unsigned char first = static_cast<unsigned char>(0xFFu >> (x0 & 7));
  const unsigned char last = static_cast<unsigned char>(0xFFu << (7 - (x1 & 7)));
  std::int64_t count = 0;
  for (int b = b0; b <= b1; ++b) {
    unsigned char m = 0xFF;
    if (b == b0) m &= first;
    if (b == b1) m &= last;
    const unsigned char v = from ? static_cast<unsigned char>(from[b] & m) : 0;
    to[b] = static_cast<unsigned char>((to[b] & ~m) | v);
    count += kBitCount[v];
  }
  return count;
}

}  // namespace

void sort_boxes_by_area(CBox& boxes) {
  std::vector<RESERVE_BOX*> nodes;
  for (RESERVE_BOX* b = boxes.head(); b; b = b->next) nodes.push_back(b);
  auto area = [](const RESERVE_BOX* b) {
    return (static_cast<std::int64_t>(b->x1) - b->x0) * (static_cast<std::int64_t>(b->y1) - b->y0);
  };
  std::stable_sort(nodes.begin(), nodes.end(),
                   [&](const RESERVE_BOX* a, const RESERVE_BOX* b) { return area(a) > area(b); });
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
  boxes.set_head(nodes.empty() ? nullptr : nodes.front());
}

int CVARNE_CS::TextBinarisation(CBox* boxes, unsigned char* out, int out_bpl) {
  if (!boxes || !out || out_bpl <= 0 || !page_.usable()) return 0;
  sort_boxes_by_area(*boxes);
  const int height = page_.height;
  const int width = std::min<std::int64_t>(page_.width, static_cast<std::int64_t>(out_bpl) * 8);
  const std::size_t out_bytes = static_cast<std::size_t>(height) * out_bpl;

  // All working memory first, so that the caller's buffer is untouched when
  // any of it cannot be had.
  const int block = block_size_;
  int map_width, map_height;
  if (!block_map_sides(page_, block, map_width, map_height)) return 0;
  WorkBuffer<std::uint8_t> map(static_cast<std::size_t>(map_width) * map_height);
  if (!map) return -1;
  const int across = map_width / block;
  const int down = map_height / block;
  const std::size_t blocks = static_cast<std::size_t>(across) * down;
  WorkBuffer<int> block_threshold(blocks);
  WorkBuffer<std::int64_t> block_separability(blocks);
  WorkBuffer<int> final_threshold(blocks);
  auto* copy = static_cast<unsigned char*>(heap_alloc(out_bytes));
  if (!block_threshold || !block_separability || !final_threshold || !copy) {
    MRX2MemFree(copy);
    return -1;
  }

  // Block thresholds and separabilities, and the histogram of the global
  // threshold. Histograms count in four lanes, so that runs of one level do
  // not wait on the same counter.
  std::uint64_t histogram[256] = {};
  std::uint8_t lanes[4][256] = {};  // zero between blocks
  for (int by = 0; by < down; ++by) {
    // The map is made a band of blocks at a time, so the blocks read it
    // while it is fresh in the cache.
    LuminanceRows(map.get(), map_width, by * block, (by + 1) * block);
    for (int bx = 0; bx < across; ++bx) {
      // The levels of the block first: a block of one level needs no
      // histogram (its threshold is that level, its separability 0).
      std::uint8_t lo = 255, hi = 0;
      for (int y = 0; y < block; ++y) {
        const std::uint8_t* row = map.get() + static_cast<std::size_t>(by * block + y) * map_width + bx * block;
        for (int x = 0; x < block; ++x) {
          lo = std::min(lo, row[x]);
          hi = std::max(hi, row[x]);
        }
      }
      const bool whole = (bx + 1) * block <= page_.width && (by + 1) * block <= height;
      const std::size_t index = static_cast<std::size_t>(by) * across + bx;
      if (!whole) {
        // The global histogram covers the real samples only.
        for (int y = by * block; y < std::min((by + 1) * block, height); ++y) {
          const std::uint8_t* row = map.get() + static_cast<std::size_t>(y) * map_width;
          for (int x = bx * block; x < std::min((bx + 1) * block, page_.width); ++x) ++histogram[row[x]];
        }
      }
      if (lo == hi) {
        if (whole) histogram[lo] += static_cast<std::uint64_t>(block) * block;
        block_threshold[index] = lo;
        block_separability[index] = 0;
        continue;
      }
      // Count in four lanes (a block of 16 x 16 gives each at most 64
      // samples) and note which levels occur.
      std::uint64_t occurs[4] = {};
      for (int y = 0; y < block; ++y) {
        const std::uint8_t* row = map.get() + static_cast<std::size_t>(by * block + y) * map_width + bx * block;
        for (int x = 0; x < block; x += 4) {
          for (int k = 0; k < 4; ++k) {
            const std::uint8_t v = row[x + k];
            ++lanes[k][v];
            occurs[v >> 6] |= std::uint64_t{1} << (v & 63);
          }
        }
      }
      std::uint8_t levels[256];
      int count = 0;
      std::uint32_t h[256];
      for (int word = 0; word < 4; ++word) {
        for (std::uint64_t bits = occurs[word]; bits; bits &= bits - 1) {
          const int v = word * 64 + __builtin_ctzll(bits);
          h[v] = static_cast<std::uint32_t>(lanes[0][v]) + lanes[1][v] + lanes[2][v] + lanes[3][v];
          lanes[0][v] = lanes[1][v] = lanes[2][v] = lanes[3][v] = 0;
          if (whole) histogram[v] += h[v];
          levels[count++] = static_cast<std::uint8_t>(v);
        }
      }
      const BlockOtsu o = otsu_levels(h, levels, count);
      block_threshold[index] = o.threshold;
      block_separability[index] = o.separability;
    }
  }
  const int global = otsu_double(histogram).threshold + threshold_offset_;
  borrow_thresholds(block_threshold.get(), block_separability.get(), across, down, separability_floor_,
                    final_threshold.get());

  // The threshold surface, row by row: the interpolated value at every block
  // centre column for this row, then each pixel from the two centres beside it.
  std::memcpy(copy, out, out_bytes);
  const int half = block / 2;
  const std::int64_t factor = static_cast<std::int64_t>(interpolation_weight_) * 128;
  const std::int64_t divisor = static_cast<std::int64_t>(block) * block * 128;
  // (v x factor) / divisor with v >= 0: a shift when divisor / factor is a
  // power of two (the weight 1.0 gives v / 256).
  const std::int64_t quotient = factor > 0 && divisor % factor == 0 ? divisor / factor : 0;
  const int shift = quotient > 0 && (quotient & (quotient - 1)) == 0 ? __builtin_ctzll(quotient) : -1;
  std::vector<std::int64_t> column_value(static_cast<std::size_t>(across));
  // Per column: the block columns of the centres left and right of it and
  // its offset from the left one (beyond the outer centres both are the
  // nearest, so the offset does not matter).
  std::vector<int> left_centre(static_cast<std::size_t>(width));
  std::vector<int> right_centre(static_cast<std::size_t>(width));
  std::vector<std::int64_t> offset_in(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    if (x < half) {
      left_centre[x] = right_centre[x] = 0;
      offset_in[x] = 0;
    } else {
      int left = (x - half) / block;
      int right = left + 1;
      offset_in[x] = (x - half) % block;
      if (right >= across) {
        left = right = across - 1;
        offset_in[x] = 0;
      }
      left_centre[x] = left;
      right_centre[x] = right;
    }
  }
  for (int y = 0; y < height; ++y) {
    int top, bottom, r;
    if (y < half) {
      top = bottom = 0;
      r = 0;
    } else {
      top = (y - half) / block;
      r = (y - half) % block;
      bottom = top + 1;
      if (bottom >= down) {
        top = bottom = down - 1;
        r = 0;
      }
    }
    const int* t_row = final_threshold.get() + static_cast<std::size_t>(top) * across;
    const int* b_row = final_threshold.get() + static_cast<std::size_t>(bottom) * across;
    for (int bx = 0; bx < across; ++bx) {
      column_value[bx] = static_cast<std::int64_t>(block) * t_row[bx] + static_cast<std::int64_t>(r) * (b_row[bx] - t_row[bx]);
    }
    // A level is black below both the global threshold and the surface
    // (both strict). Groups of 8 pixels with no level below the global
    // threshold stay white without the surface; elsewhere the surface is
    // evaluated at each pixel from its two centre columns.
    const std::uint8_t* lum = map.get() + static_cast<std::size_t>(y) * map_width;
    unsigned char* dst = copy + static_cast<std::size_t>(y) * out_bpl;
    auto black = [&](int x) {
      const std::int64_t left = column_value[left_centre[x]];
      const std::int64_t v = block * left + offset_in[x] * (column_value[right_centre[x]] - left);
      const std::int64_t surface = shift >= 0 ? (v >> shift) : v * factor / divisor;
      return lum[x] < global && lum[x] < surface;
    };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      std::uint8_t lowest = lum[x];
      for (int k = 1; k < 8; ++k) lowest = std::min(lowest, lum[x + k]);
      if (lowest >= global) continue;
      unsigned bits = 0;
      for (int k = 0; k < 8; ++k) bits |= static_cast<unsigned>(black(x + k)) << (7 - k);
      dst[x >> 3] |= static_cast<unsigned char>(bits);
    }
    for (; x < width; ++x) {
      if (black(x)) dst[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
    }
  }

  // Keep only the text: boxes from large to small, so a smaller box decides
  // over a larger one that holds it.
  std::memset(out, 0, out_bytes);
  for (RESERVE_BOX* box = boxes->head(); box; box = box->next) {
    if (box->kind != 1 && box->kind != -2) continue;
    ClippedBox c;
    if (!clip_box(*box, width, height, c)) continue;
    std::int64_t black = 0;
    for (int y = c.y0; y <= c.y1; ++y) {
      unsigned char* row = out + static_cast<std::size_t>(y) * out_bpl;
      const unsigned char* src = box->kind == 1 ? copy + static_cast<std::size_t>(y) * out_bpl : nullptr;
      black += transfer_bits(row, src, c.x0, c.x1);
    }
    const std::int64_t half_area = (static_cast<std::int64_t>(c.x1) - c.x0) * (static_cast<std::int64_t>(c.y1) - c.y0) / 2;
    if (box->kind == 1 && black > half_area && box->flag == 1) box->reversed = 1;
  }
  MRX2MemFree(copy);
  return 1;
}

}  // namespace varne
