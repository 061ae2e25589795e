#include "ocr/engines/backend/vertical_boxes.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace fvocr {
namespace {

// A stretch of rows of a column, end exclusive.
struct Piece {
  int top = 0;
  int bottom = 0;
  int length() const { return bottom - top; }
};

// The ink of one column, row by row: its leftmost and rightmost black
// pixel, left > right for a blank row.
struct ColumnInk {
  Area box;
  std::vector<int> left, right;
  bool inked(int row) const { return left[row] <= right[row]; }
};

ColumnInk ink_of(Pix* image, const Area& column) {
  ColumnInk ink;
  const int w = static_cast<int>(pixGetWidth(image)), h = static_cast<int>(pixGetHeight(image));
  const int x0 = std::clamp(column.x, 0, w), x1 = std::clamp(column.right(), 0, w);
  const int y0 = std::clamp(column.y, 0, h), y1 = std::clamp(column.bottom(), 0, h);
  ink.box = Area{x0, y0, x1 - x0, y1 - y0};
  if (ink.box.empty()) return ink;
  ink.left.assign(ink.box.height, std::numeric_limits<int>::max());
  ink.right.assign(ink.box.height, std::numeric_limits<int>::min());
  const l_int32 wpl = pixGetWpl(image);
  const l_uint32* data = pixGetData(image);
  for (int r = 0; r < ink.box.height; ++r) {
    const l_uint32* line = data + static_cast<std::size_t>(y0 + r) * wpl;
    for (int x = x0; x < x1; ++x) {
      if (!GET_DATA_BIT(line, x)) continue;
      ink.left[r] = std::min(ink.left[r], x);
      ink.right[r] = x;
    }
  }
  return ink;
}

// The inked runs of rows, runs much longer than a character cut into
// character-long parts, and then the longest parts halved until there are
// at least `wanted` of them (as far as rows allow).
std::vector<Piece> pieces_of(const ColumnInk& ink, int pitch, std::size_t wanted) {
  std::vector<Piece> runs;
  for (int r = 0; r < ink.box.height;) {
    if (!ink.inked(r)) {
      ++r;
      continue;
    }
    const int top = r;
    while (r < ink.box.height && ink.inked(r)) ++r;
    runs.push_back({top, r});
  }
  std::vector<Piece> pieces;
  for (const Piece& run : runs) {
    const int parts = run.length() * 2 > pitch * 3 ? std::max(1, static_cast<int>(std::lround(double(run.length()) / pitch))) : 1;
    for (int k = 0; k < parts; ++k)
      pieces.push_back({run.top + run.length() * k / parts, run.top + run.length() * (k + 1) / parts});
  }
  while (!pieces.empty() && pieces.size() < wanted) {
    auto longest = std::max_element(pieces.begin(), pieces.end(),
                                    [](const Piece& a, const Piece& b) { return a.length() < b.length(); });
    if (longest->length() < 2) break;
    const Piece whole = *longest;
    const int middle = whole.top + whole.length() / 2;
    *longest = {whole.top, middle};
    pieces.insert(longest + 1, Piece{middle, whole.bottom});
  }
  return pieces;
}

// Joins the pieces into `count` cells in order, each cell as close to
// `pitch` rows long as the pieces allow (least squares). The index of each
// cell's first piece, with pieces.size() after the last; empty when the
// pieces cannot be shared out.
std::vector<std::size_t> cells_of(const std::vector<Piece>& pieces, std::size_t count, int pitch) {
  const std::size_t m = pieces.size();
  const double inf = std::numeric_limits<double>::infinity();
  // No cell spans more than this many rows. No piece is longer than one
  // and a half pitches, so cells of this span can always share out the
  // column: consecutive cells of a greedy packing start more than
  // length / (count - 1) rows apart. The bound keeps the work linear in
  // the pieces on a column of noise.
  const int length = pieces.back().bottom - pieces.front().top;
  const long span = std::max<long>(4L * pitch, pitch * 3L / 2 + length / std::max<long>(1, static_cast<long>(count) - 1) + 1);
  // best[i][j]: the least cost of i cells over the first j pieces.
  std::vector<std::vector<double>> best(count + 1, std::vector<double>(m + 1, inf));
  std::vector<std::vector<std::uint32_t>> from(count + 1, std::vector<std::uint32_t>(m + 1, 0));
  best[0][0] = 0;
  for (std::size_t i = 1; i <= count; ++i) {
    // Every later cell needs a piece of its own.
    for (std::size_t j = i; j + (count - i) <= m; ++j) {
      for (std::size_t k = j; k-- > i - 1;) {
        if (pieces[j - 1].bottom - pieces[k].top > span) break;
        if (best[i - 1][k] == inf) continue;
        const double off = pieces[j - 1].bottom - pieces[k].top - pitch;
        const double cost = best[i - 1][k] + off * off;
        if (cost < best[i][j]) best[i][j] = cost, from[i][j] = static_cast<std::uint32_t>(k);
      }
    }
  }
  if (best[count][m] == inf) return {};
  std::vector<std::size_t> starts(count + 1, m);
  std::size_t j = m;
  for (std::size_t i = count; i > 0; --i) {
    starts[i - 1] = from[i][j];
    j = from[i][j];
  }
  return starts;
}

void set_box(Symbol& s, const ColumnInk& ink, int top, int bottom) {
  int left = std::numeric_limits<int>::max(), right = std::numeric_limits<int>::min();
  for (int r = top; r < bottom; ++r) {
    if (!ink.inked(r)) continue;
    left = std::min(left, ink.left[r]);
    right = std::max(right, ink.right[r]);
  }
  if (left > right) left = ink.box.x, right = ink.box.right() - 1;
  s.x = left;
  s.width = right - left + 1;
  s.y = ink.box.y + top;
  s.height = bottom - top;
}

void place_column(Pix* image, const Area& column, Symbol* first, std::size_t count) {
  const ColumnInk ink = ink_of(image, column);
  if (ink.box.empty()) return;
  const int pitch = std::max(1, ink.box.width);
  const std::vector<Piece> pieces = pieces_of(ink, pitch, count);
  const std::vector<std::size_t> starts = pieces.size() < count ? std::vector<std::size_t>{} : cells_of(pieces, count, pitch);
  if (starts.empty()) {
    // Too few rows to part: the column's box shared out evenly.
    const int rows = ink.box.height;
    for (std::size_t i = 0; i < count; ++i) {
      const int top = static_cast<int>(rows * i / count), bottom = static_cast<int>(rows * (i + 1) / count);
      set_box(first[i], ink, top, std::max(bottom, top + 1));
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    set_box(first[i], ink, pieces[starts[i]].top, pieces[starts[i + 1] - 1].bottom);
}

}  // namespace

void place_vertical_symbols(Pix* image, const std::vector<Area>& columns, std::vector<Symbol>& symbols) {
  if (!image || pixGetDepth(image) != 1) return;
  for (std::size_t i = 0; i < symbols.size();) {
    std::size_t end = i;
    while (end < symbols.size() && symbols[end].line == symbols[i].line) ++end;
    const int line = symbols[i].line;
    if (line >= 0 && static_cast<std::size_t>(line) < columns.size())
      place_column(image, columns[line], symbols.data() + i, end - i);
    i = end;
  }
}

}  // namespace fvocr
