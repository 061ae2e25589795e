// The completion of a table-line job: the traced boxes are merged and grown
// into the table's cells, their edges aligned into common columns and rows
// and their free corners closed; the cell borders that no ruling line covers
// are drawn into a copy of the page and the engine recognises the table
// structure again on it.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "ocr/manager/text/text.h"

extern "C" int MRXFreeTableInf(MRX_TABLECTL* table);

namespace fvocr {

namespace {

int& X0(LINE_BOX& b) { return b.v[kX0]; }
int& Y0(LINE_BOX& b) { return b.v[kY0]; }
int& X1(LINE_BOX& b) { return b.v[kX1]; }
int& Y1(LINE_BOX& b) { return b.v[kY1]; }
uint32_t word(const LINE_BOX& b, int side) { return static_cast<uint32_t>(b.v[side]); }
void set_word(LINE_BOX& b, int side, uint32_t value) { b.v[side] = static_cast<int32_t>(value); }

void delete_box(LINE_BOX& b) {
  for (int side = kLeftWord; side <= kBottomWord; ++side) b.v[side] = -1;
}

std::vector<int> active_boxes(const TABLE_LINE_WORK& w) {
  std::vector<int> out;
  for (int i = 0; i < w.merged_count; ++i)
    if (box_active(w.merged[i])) out.push_back(i);
  return out;
}

void clamp_to_work(const TABLE_LINE_WORK& w, int& x0, int& y0, int& x1, int& y1) {
  x0 = std::clamp(x0, w.left, w.right);
  x1 = std::clamp(x1, w.left, w.right);
  y0 = std::clamp(y0, w.top, w.bottom);
  y1 = std::clamp(y1, w.top, w.bottom);
}

// The ruling lines by cells of the work rectangle: a proposed rectangle is
// stopped only by lines that meet it, so only those are looked at (in
// fixed-array order, as a pass over all of them would).
class LineGrid {
 public:
  explicit LineGrid(const TABLE_LINE_WORK& w) : w_(w), seen_(static_cast<std::size_t>(std::max(w.fixed.count, 0)), 0) {
    if (w.right < w.left || w.bottom < w.top) return;
    cols_ = (w.right - w.left) / kCell + 1;
    rows_ = (w.bottom - w.top) / kCell + 1;
    cells_.resize(static_cast<std::size_t>(cols_) * rows_);
    for (int i = 0; i < w.fixed.count; ++i) {
      const LINE_BOX& l = *box_at(w.fixed, i);
      for (int y = row(l.v[kFoundY0]); y <= row(l.v[kFoundY1]); ++y)
        for (int x = col(l.v[kFoundX0]); x <= col(l.v[kFoundX1]); ++x) cells_[static_cast<std::size_t>(y) * cols_ + x].push_back(i);
    }
  }
  // The lines that meet the rectangle, in array order.
  const std::vector<int>& meeting(int x0, int y0, int x1, int y1) {
    found_.clear();
    ++stamp_;
    if (cells_.empty()) return found_;
    for (int y = row(y0); y <= row(y1); ++y)
      for (int x = col(x0); x <= col(x1); ++x)
        for (const int i : cells_[static_cast<std::size_t>(y) * cols_ + x]) {
          if (seen_[i] == stamp_) continue;
          seen_[i] = stamp_;
          const LINE_BOX& l = *box_at(w_.fixed, i);
          if (l.v[kFoundX1] >= x0 && x1 >= l.v[kFoundX0] && l.v[kFoundY1] >= y0 && y1 >= l.v[kFoundY0]) found_.push_back(i);
        }
    std::sort(found_.begin(), found_.end());
    return found_;
  }

 private:
  static constexpr int kCell = 64;
  int col(int x) const { return std::clamp((x - w_.left) / kCell, 0, cols_ - 1); }
  int row(int y) const { return std::clamp((y - w_.top) / kCell, 0, rows_ - 1); }
  const TABLE_LINE_WORK& w_;
  int cols_ = 0, rows_ = 0;
  std::vector<std::vector<int>> cells_;
  std::vector<unsigned> seen_;
  unsigned stamp_ = 0;
  std::vector<int> found_;
};

// Stops a proposed rectangle of box b at the ruling lines: a box grows up to a
// line but never across it. Only a line that meets the proposed rectangle can
// stop it, and the rectangle only shrinks here.
void apply_barriers(const TABLE_LINE_WORK& w, LineGrid& lines, const LINE_BOX& b, int& nx0, int& ny0, int& nx1,
                    int& ny1) {
  const int bx0 = b.v[kX0], by0 = b.v[kY0], bx1 = b.v[kX1], by1 = b.v[kY1];
  for (const int i : lines.meeting(nx0, ny0, nx1, ny1)) {
    const LINE_BOX& l = *box_at(w.fixed, i);
    const int lx0 = l.v[kFoundX0], ly0 = l.v[kFoundY0], lx1 = l.v[kFoundX1], ly1 = l.v[kFoundY1];
    if (ly1 >= ny0 && ny1 >= ly0) {
      if (bx0 >= lx1 && nx0 < lx1) nx0 = lx1;
      if (lx0 >= bx1 && lx0 < nx1) nx1 = lx0;
    }
    if (lx1 >= nx0 && nx1 >= lx0) {
      if (by0 >= ly1 && ny0 < ly1) ny0 = ly1;
      if (ly0 >= by1 && ly0 < ny1) ny1 = ly0;
    }
  }
}

void grow_box(const TABLE_LINE_WORK& w, LineGrid& lines, LINE_BOX& b, int dx0, int dy0, int dx1, int dy1) {
  int nx0 = b.v[kX0] - dx0, ny0 = b.v[kY0] - dy0, nx1 = b.v[kX1] + dx1, ny1 = b.v[kY1] + dy1;
  apply_barriers(w, lines, b, nx0, ny0, nx1, ny1);
  clamp_to_work(w, nx0, ny0, nx1, ny1);
  b.v[kX0] = nx0;
  b.v[kY0] = ny0;
  b.v[kX1] = nx1;
  b.v[kY1] = ny1;
}

int build_merged_list(TABLE_LINE_WORK* w) {
  const int count = w->traced.count + w->fixed.count;
  heap_free(w->merged);
  w->merged = static_cast<LINE_BOX*>(heap_alloc(static_cast<std::size_t>(std::max(count, 1)) * sizeof(LINE_BOX)));
  w->merged_count = 0;
  if (!w->merged) {
    SetWorkMessage(w, "境界線追跡結果矩形情報のメモリ確保に失敗しました。");
    ResetBoxArray(&w->traced);
    return MRX_ERR_MEMORY;
  }
  SetWorkMessage(w, "境界線追跡結果矩形情報の取得に失敗しました。");
  for (int i = 0; i < w->traced.count; ++i) {
    const LINE_BOX& t = *box_at(w->traced, i);
    LINE_BOX& b = w->merged[w->merged_count++];
    for (int k = 0; k < 4; ++k) b.v[kFoundX0 + k] = b.v[kX0 + k] = t.v[kX0 + k];
    b.v[kColour] = t.v[kColour];
  }
  for (int i = 0; i < w->fixed.count; ++i) w->merged[w->merged_count++] = *box_at(w->fixed, i);
  SetWorkMessage(w, "");
  ResetBoxArray(&w->traced);
  return 0;
}

// ---- corner closing -------------------------------------------------------------------

constexpr bool is_left(int c) { return c == 0 || c == 2; }
constexpr bool is_top(int c) { return c == 0 || c == 1; }

int corner_x(const LINE_BOX& b, int c) { return is_left(c) ? b.v[kX0] : b.v[kX1]; }
int corner_y(const LINE_BOX& b, int c) { return is_top(c) ? b.v[kY0] : b.v[kY1]; }

// Ranges of a corner: x lo, x hi, y lo, y hi.
int* ranges(LINE_BOX& b, int c) { return &b.v[kCorners + 4 * c]; }

// Sets one bound of a range by the update rule: a bound at -1 takes the new
// value; the far bound only widens (only narrows for right corners); the bound
// at the box's own edge keeps its first value.
void update_bound(int& bound, int value, bool own_edge, bool shrink_only) {
  if (value == -1) return;
  if (bound == -1) {
    bound = value;
    return;
  }
  if (own_edge) return;
  bound = shrink_only ? std::min(bound, value) : std::max(bound, value);
}

bool in_range(const int* range, int value) { return range[1] != -1 && range[0] <= value && value <= range[1]; }

// The other active boxes a corner is classified against: the list, and for
// many boxes a grid of cells that each know the boxes covering them, so that a
// corner looks only at the boxes near it and along its own row or column.
class Others {
 public:
  Others(const TABLE_LINE_WORK& w, std::vector<int> active, bool allow_grid) : w_(w), active_(std::move(active)) {
    if (!allow_grid || active_.size() < kGridFrom || w.right < w.left || w.bottom < w.top) return;
    cols_ = (w.right - w.left) / kCell + 1;
    rows_ = (w.bottom - w.top) / kCell + 1;
    cells_.resize(static_cast<std::size_t>(cols_) * rows_);
    registered_.resize(static_cast<std::size_t>(w.merged_count));
    for (const int i : active_) enter(i);
  }
  const std::vector<int>& list() const { return active_; }
  bool gridded() const { return !cells_.empty(); }
  // Box i is deleted: it leaves its cells.
  void removed(int i) {
    if (!cells_.empty()) leave(i);
  }
  // Visits the boxes of the cells that a rectangle covers (a box may come
  // more than once).
  template <typename F>
  void visit(int x0, int y0, int x1, int y1, F&& f) const {
    for (int y = row(y0); y <= row(y1); ++y)
      for (int x = col(x0); x <= col(x1); ++x)
        for (const int i : cell(x, y)) f(i);
  }
  // Box i has moved: its cells follow.
  void moved(int i) {
    if (cells_.empty()) return;
    leave(i);
    enter(i);
  }

  struct Probe {
    int best = 0;     // highest class against the others (1 when none touches)
    int near_x = -1;  // largest x1 <= cx (left corner) or smallest x0 >= cx (right)
    int near_y = -1;  // largest y1 <= cy (top corner) or largest y0 >= cy (bottom)
    bool any = false;
  };
  Probe probe(int self, int c) const { return cells_.empty() ? probe_all(self, c) : probe_grid(self, c); }

 private:
  static constexpr std::size_t kGridFrom = 64;
  static constexpr int kCell = 64;

  int col(int x) const { return std::clamp((x - w_.left) / kCell, 0, cols_ - 1); }
  int row(int y) const { return std::clamp((y - w_.top) / kCell, 0, rows_ - 1); }
  std::vector<int>& cell(int cx, int cy) { return cells_[static_cast<std::size_t>(cy) * cols_ + cx]; }
  const std::vector<int>& cell(int cx, int cy) const { return cells_[static_cast<std::size_t>(cy) * cols_ + cx]; }

  void enter(int i) {
    const LINE_BOX& b = w_.merged[i];
    registered_[i] = {col(b.v[kX0]), row(b.v[kY0]), col(b.v[kX1]), row(b.v[kY1])};
    const auto& r = registered_[i];
    for (int y = r[1]; y <= r[3]; ++y)
      for (int x = r[0]; x <= r[2]; ++x) cell(x, y).push_back(i);
  }
  void leave(int i) {
    const auto& r = registered_[i];
    for (int y = r[1]; y <= r[3]; ++y)
      for (int x = r[0]; x <= r[2]; ++x) {
        std::vector<int>& c = cell(x, y);
        c.erase(std::find(c.begin(), c.end(), i));
      }
  }

  // The class of the corner against one other box, and that box's part in
  // the corner's ranges.
  void meet(Probe& pr, const LINE_BOX& p, int c, int cx, int cy, const LINE_BOX& o, bool classes) const {
    const int ox0 = o.v[kX0], oy0 = o.v[kY0], ox1 = o.v[kX1], oy1 = o.v[kY1];
    if (classes) {
      const bool on_x = cx == ox0 || cx == ox1;
      const bool on_y = cy == oy0 || cy == oy1;
      int cls = 1;
      if (on_x && on_y) cls = 3;
      else if ((on_x && oy0 <= cy && cy <= oy1) || (on_y && ox0 <= cx && cx <= ox1)) cls = 2;
      pr.best = std::max(pr.best, cls);
    }
    if (oy0 <= p.v[kY1] && p.v[kY0] <= oy1) {
      if (is_left(c)) {
        if (ox1 <= cx) pr.near_x = std::max(pr.near_x, ox1);
      } else if (ox0 >= cx && (pr.near_x == -1 || ox0 < pr.near_x)) {
        pr.near_x = ox0;
      }
    }
    if (ox0 <= p.v[kX1] && p.v[kX0] <= ox1) {
      if (is_top(c)) {
        if (oy1 <= cy) pr.near_y = std::max(pr.near_y, oy1);
      } else if (oy0 >= cy) {
        pr.near_y = std::max(pr.near_y, oy0);
      }
    }
  }

  Probe probe_all(int self, int c) const {
    const LINE_BOX& p = w_.merged[self];
    const int cx = corner_x(p, c), cy = corner_y(p, c);
    Probe pr;
    for (const int i : active_) {
      if (i == self) continue;
      pr.any = true;
      meet(pr, p, c, cx, cy, w_.merged[i], true);
    }
    return pr;
  }

  Probe probe_grid(int self, int c) const {
    const LINE_BOX& p = w_.merged[self];
    const int cx = corner_x(p, c), cy = corner_y(p, c);
    Probe pr;
    pr.any = active_.size() > 1;
    pr.best = pr.any ? 1 : 0;
    // Boxes whose edge passes through the corner cover the corner's cell.
    for (const int i : cell(col(cx), row(cy)))
      if (i != self) meet(pr, p, c, cx, cy, w_.merged[i], true);
    // Along the corner's rows (the box's rows) to the left or right, and
    // along its columns up or down, until no box further on can do better.
    Probe along, down;
    auto meet_along = [&](int i) {
      if (i != self) meet(along, p, c, cx, cy, w_.merged[i], false);
    };
    auto meet_down = [&](int i) {
      if (i != self) meet(down, p, c, cx, cy, w_.merged[i], false);
    };
    const int r0 = row(p.v[kY0]), r1 = row(p.v[kY1]);
    const int c0 = col(p.v[kX0]), c1 = col(p.v[kX1]);
    if (is_left(c)) {
      sweep(true, col(cx), 0, r0, r1, meet_along,
            [&](int x) { return along.near_x != -1 && along.near_x >= w_.left + x * kCell; });
    } else {
      sweep(true, col(cx), cols_ - 1, r0, r1, meet_along,
            [&](int x) { return along.near_x != -1 && along.near_x <= w_.left + (x + 1) * kCell - 1; });
    }
    // Above: the nearest box; below: the farthest, so from the last row back up.
    auto done_down = [&](int y) { return down.near_y != -1 && down.near_y >= w_.top + y * kCell; };
    if (is_top(c)) sweep(false, row(cy), 0, c0, c1, meet_down, done_down);
    else sweep(false, rows_ - 1, row(cy), c0, c1, meet_down, done_down);
    pr.near_x = along.near_x;
    pr.near_y = down.near_y;
    return pr;
  }

  // Visits the boxes of the cells of whole columns (or rows) from `from` to
  // `to`, across cells lo..hi of the other axis, until done(column or row).
  template <typename Visit, typename Done>
  void sweep(bool columns, int from, int to, int lo, int hi, Visit&& visit, Done&& done) const {
    const int step = from <= to ? 1 : -1;
    for (int a = from;; a += step) {
      for (int b = lo; b <= hi; ++b)
        for (const int i : columns ? cell(a, b) : cell(b, a)) visit(i);
      if (done(a) || a == to) break;
    }
  }

  const TABLE_LINE_WORK& w_;
  std::vector<int> active_;
  int cols_ = 0, rows_ = 0;
  std::vector<std::vector<int>> cells_;
  std::vector<std::array<int, 4>> registered_;
};

int classify(const TABLE_LINE_WORK& w, const Others& active, int self, int c) {
  LINE_BOX& p = w.merged[self];
  const int cx = corner_x(p, c), cy = corner_y(p, c);
  const Others::Probe pr = active.probe(self, c);
  const int best = pr.best, near_x = pr.near_x, near_y = pr.near_y;
  const bool any = pr.any;
  int* r = ranges(p, c);
  if (is_left(c)) {
    update_bound(r[0], near_x, false, false);
    update_bound(r[1], cx, true, false);
  } else {
    update_bound(r[0], cx, true, false);
    update_bound(r[1], near_x, false, true);
  }
  if (is_top(c)) {
    update_bound(r[2], near_y, false, false);
    update_bound(r[3], cy, true, false);
  } else {
    update_bound(r[2], cy, true, false);
    update_bound(r[3], near_y, false, false);
  }
  if (!any) return 0;
  const bool on_border = (is_left(c) && cx == w.left) || (!is_left(c) && cx == w.right) ||
                         (is_top(c) && cy == w.top) || (!is_top(c) && cy == w.bottom);
  return on_border ? 4 : best;
}

struct Candidate {
  int edge = -1;  // kX0, kY0, kX1 or kY1
  int to = 0;
  bool found = false;
};

// Whether moving P's edge to `to` leaves the tested corner no longer free; the
// edge and the corner's ranges are restored.
bool closes(const TABLE_LINE_WORK& w, const Others& active, int self, int edge, int to, int tested) {
  LINE_BOX& p = w.merged[self];
  const int kept = p.v[edge];
  int saved[4];
  std::memcpy(saved, ranges(p, tested), sizeof saved);
  p.v[edge] = to;
  const int cls = classify(w, active, self, tested);
  p.v[edge] = kept;
  std::memcpy(ranges(p, tested), saved, sizeof saved);
  return cls != 1;
}

bool in_corridor(const LINE_BOX& p, int edge, int to) {
  const int lo_index = edge == kX0 ? kLeftLo : edge == kX1 ? kRightLo : edge == kY0 ? kTopLo : kBottomLo;
  return p.v[lo_index] <= to && to <= p.v[lo_index + 1];
}

void consider(const TABLE_LINE_WORK& w, const Others& active, int self, Candidate& best, int edge, int to,
              int tested, int range_corner, int range_axis) {
  LINE_BOX& p = w.merged[self];
  if (!in_range(ranges(p, range_corner) + range_axis, to) || !in_corridor(p, edge, to)) return;
  const bool outward_is_smaller = edge == kX0 || edge == kY0;
  if (best.found && (outward_is_smaller ? to <= best.to : to >= best.to)) return;
  if (!closes(w, active, self, edge, to, tested)) return;
  best = Candidate{edge, to, true};
}

bool close_box(const TABLE_LINE_WORK& w, Others& active, int self) {
  LINE_BOX& p = w.merged[self];
  std::fill(&p.v[kCorners], &p.v[kCorners + 16], -1);
  int cls[4];
  for (int c = 0; c < 4; ++c) cls[c] = classify(w, active, self, c);
  bool changed = false;
  for (int c = 0; c < 4; ++c) {
    if (cls[c] != 1) continue;
    Candidate vertical, horizontal;
    for (int i = 0; i < w.merged_count; ++i) {
      if (i == self || box_deleted(w.merged[i])) continue;
      const LINE_BOX& m = w.merged[i];
      const int mx0 = m.v[kX0], my0 = m.v[kY0], mx1 = m.v[kX1], my1 = m.v[kY1];
      const int x0 = p.v[kX0], y0 = p.v[kY0], x1 = p.v[kX1], y1 = p.v[kY1];
      switch (c) {
        case 0:
          if (mx0 <= x0 && x0 <= mx1 && my1 <= y0) consider(w, active, self, vertical, kY0, my1, 1, 1, 2);
          if (my0 <= y0 && y0 <= my1 && mx1 <= x0) consider(w, active, self, horizontal, kX0, mx1, 2, 2, 0);
          break;
        case 1:
          if (mx0 <= x1 && x1 <= mx1 && my1 <= y0) consider(w, active, self, vertical, kY0, my1, 0, 0, 2);
          if (my0 <= y0 && y0 <= my1 && mx0 >= x1) consider(w, active, self, horizontal, kX1, mx0, 3, 3, 0);
          break;
        case 2:
          if (mx0 <= x0 && x0 <= mx1 && my0 >= y1) consider(w, active, self, vertical, kY1, my0, 3, 3, 2);
          if (my0 <= y1 && y1 <= my1 && mx1 <= x0) consider(w, active, self, horizontal, kX0, mx1, 0, 0, 0);
          break;
        default:
          if (mx0 <= x1 && x1 <= mx1 && my0 >= y1) consider(w, active, self, vertical, kY1, my0, 2, 2, 2);
          if (my0 <= y1 && y1 <= my1 && mx0 >= x1) consider(w, active, self, horizontal, kX1, mx0, 1, 1, 0);
          break;
      }
    }
    const Candidate* move = nullptr;
    if (horizontal.found && horizontal.to != p.v[horizontal.edge]) move = &horizontal;
    else if (vertical.found && vertical.to != p.v[vertical.edge]) move = &vertical;
    if (!move) continue;
    p.v[move->edge] = move->to;
    active.moved(self);
    changed = true;
    for (int k = 0; k < 4; ++k) {
      const bool at_edge = (move->edge == kX0 && is_left(k)) || (move->edge == kX1 && !is_left(k)) ||
                           (move->edge == kY0 && is_top(k)) || (move->edge == kY1 && !is_top(k));
      if (at_edge) cls[k] = classify(w, active, self, k);
    }
  }
  return changed;
}

// ---- edge alignment -------------------------------------------------------------------

struct Side {
  int word;      // index of the side word
  int lo;        // index of the corridor's lower value
  int position;  // index of the working coordinate
  bool near;     // left or top: moving it towards larger values makes the box smaller
};
constexpr Side kSides[4] = {
    {kLeftWord, kLeftLo, kX0, true},
    {kRightWord, kRightLo, kX1, false},
    {kTopWord, kTopLo, kY0, true},
    {kBottomWord, kBottomLo, kY1, false},
};

void align_side(TABLE_LINE_WORK& w, int k_index, int s) {
  LINE_BOX& k = w.merged[k_index];
  const Side& start = kSides[s];
  int lo = k.v[start.lo], hi = k.v[start.lo + 1];
  set_word(k, start.word, word(k, start.word) | kInGroup | kAligned);
  bool fixed_group = word(k, start.word) & kPinned;
  const int pair = s < 2 ? 0 : 2;  // the two sides of this orientation
  for (int j = 0; j < w.merged_count; ++j) {
    if (j == k_index || box_deleted(w.merged[j])) continue;
    LINE_BOX& b = w.merged[j];
    for (int t = pair; t < pair + 2; ++t) {
      const int jlo = b.v[kSides[t].lo], jhi = b.v[kSides[t].lo + 1];
      if (!(lo <= jhi && jlo <= hi)) continue;
      const uint32_t was = word(b, kSides[t].word);
      set_word(b, kSides[t].word, was | kInGroup);
      if (was & kFixedBox) fixed_group = true;
      lo = std::max(lo, jlo);
      hi = std::min(hi, jhi);
    }
  }
  const int m = (lo + hi) / 2;
  for (int j = 0; j < w.merged_count; ++j) {
    LINE_BOX& b = w.merged[j];
    if (box_deleted(b)) continue;
    for (int t = pair; t < pair + 2; ++t) {
      const Side& side = kSides[t];
      const uint32_t wd = word(b, side.word);
      if (!(wd & kInGroup)) continue;
      int& pos = b.v[side.position];
      const bool smaller = side.near ? m > pos : m < pos;
      bool move;
      if (j == k_index && t == s) move = true;
      else if (!(wd & kPinned)) move = fixed_group || !(wd & kAligned) || smaller;
      else move = fixed_group && smaller;
      // Ruling lines are barriers and never move.
      if (move && box_active(b)) pos = m;
      uint32_t next = wd;
      if (fixed_group) next |= kPinned;
      next = (next & ~kInGroup) | kAligned;
      set_word(b, side.word, next);
    }
  }
}

// ---- line lists and redraw ------------------------------------------------------------

constexpr int kListStep = 200;

struct Entry {
  uint16_t key;
  std::vector<LineSpan> spans;
};

struct Lists {
  std::vector<Entry> entries[2];  // 0 horizontal (key y), 1 vertical (key x)
  std::unordered_map<uint16_t, int> index[2];
};

void reserve_step(std::vector<LineSpan>& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() + kListStep);
}

// Stores the parts of start..end that no span stored under the key covers.
void add_span(Lists& lists, int vertical, int key, int start, int end, uint16_t flags) {
  if (start > end) std::swap(start, end);
  if (start == end || key < 0 || start < 0 || key >= 0xFFFF || end >= 0xFFFF) return;
  auto [it, fresh] = lists.index[vertical].try_emplace(static_cast<uint16_t>(key),
                                                       static_cast<int>(lists.entries[vertical].size()));
  std::vector<Entry>& entries = lists.entries[vertical];
  if (fresh) {
    if (entries.size() == entries.capacity()) entries.reserve(entries.capacity() + kListStep);
    entries.push_back(Entry{static_cast<uint16_t>(key), {}});
  }
  std::vector<LineSpan>& spans = entries[it->second].spans;
  std::vector<LineSpan> parts;
  int from = start;
  for (const LineSpan& s : spans) {
    if (s.end < from) continue;
    if (s.start > end) break;
    if (s.start > from) parts.push_back(LineSpan{static_cast<uint16_t>(from), s.start, flags});
    from = std::max(from, static_cast<int>(s.end));
    if (from >= end) break;
  }
  if (from < end) parts.push_back(LineSpan{static_cast<uint16_t>(from), static_cast<uint16_t>(end), flags});
  for (const LineSpan& part : parts) {
    reserve_step(spans);
    const auto at = std::upper_bound(spans.begin(), spans.end(), part.start,
                                     [](uint16_t v, const LineSpan& s) { return v < s.start; });
    spans.insert(at, part);
  }
}

void add_box_spans(Lists& lists, const LINE_BOX& b, uint16_t flags) {
  const int x0 = b.v[kX0], y0 = b.v[kY0], x1 = b.v[kX1], y1 = b.v[kY1];
  add_span(lists, 1, x0, y0, y1, flags);
  add_span(lists, 1, x1, y0, y1, flags);
  add_span(lists, 0, y0, x0, x1, flags);
  add_span(lists, 0, y1, x0, x1, flags);
}

int build_lists(TABLE_LINE_WORK* w, Lists& lists) {
  try {
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < w->merged_count; ++i) {
        const LINE_BOX& b = w->merged[i];
        const bool fixed = !box_deleted(b) && (word(b, kLeftWord) & kFixedBox);
        if (pass == 0 ? !fixed : !box_active(b)) continue;
        uint16_t flags = fixed ? 9 : 2;
        if (static_cast<uint32_t>(b.v[kColour]) == 0xFFFFFF) flags |= 4;
        add_box_spans(lists, b, flags);
      }
    }
  } catch (const std::bad_alloc&) {
    SetWorkMessage(w, "メモリの確保に失敗しました");
    return MRX_ERR_MEMORY;
  }
  return 0;
}

template <typename F>
void each_drawn(const Lists& lists, F&& f) {
  for (int vertical = 0; vertical < 2; ++vertical)
    for (const Entry& e : lists.entries[vertical])
      for (const LineSpan& s : e.spans)
        if (s.flags & 2) f(DrawnSpan{vertical == 1, e.key, s.start, s.end});
}

void draw_span(MRX_IMAGE& image, const DrawnSpan& s) {
  const int width = image.width, height = image.height;
  if (width <= 0 || height <= 0) return;
  auto set = [&](int x, int y) {
    image.data[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] |= static_cast<unsigned char>(0x80 >> (x & 7));
  };
  if (!s.vertical) {
    const int y = std::min(s.key, height - 1);
    const int a = std::min(s.start, width - 1), b = std::min(s.end, width - 1);
    if (a == b) return;
    for (int x = a; x <= b; ++x) set(x, y);
  } else {
    const int x = std::min(s.key, width - 1);
    const int a = std::min(s.start, height - 1), b = std::min(s.end, height - 1);
    if (a == b) return;
    for (int y = a; y <= b; ++y) set(x, y);
  }
}

// Recognises the table again on the completed copy image and replaces the
// caller's table only when that succeeds, so a failure leaves the caller's
// table as it was.
int rerecognise(TABLE_LINE_WORK* w, MRX_IMAGE& copy) {
  if (!jchar().MRX2TableStructureRecog) {
    SetWorkMessage(w, "関数ポインタが NULL です");
    return MRX_ERR_NOT_BOUND;
  }
  auto* old_copy = static_cast<MRX_TABLECTL*>(heap_alloc(sizeof(MRX_TABLECTL)));
  if (!old_copy) {
    SetWorkMessage(w, "メモリ不足です");
    return MRX_ERR_MEMORY;
  }
  std::memcpy(old_copy, w->table, sizeof(MRX_TABLECTL));
  MRX_RECT rect{static_cast<short>(w->left), static_cast<short>(w->top), static_cast<short>(w->right - w->left),
                static_cast<short>(w->bottom - w->top)};
  MRX_TABLECTL* fresh = nullptr;
  table_completion_flag() = 1;
  const int recognised = jchar().MRX2TableStructureRecog(&copy, &rect, &fresh);
  table_completion_flag() = 0;
  if (recognised != 0 || !fresh) {
    heap_free(old_copy);
    if (recognised == 0 && jchar().MRX2FreeTableInf) jchar().MRX2FreeTableInf(fresh);
    return recognised != 0 ? recognised : MRX_ERR_MEMORY;
  }
  // The old table goes through the engine's release, which frees the block.
  const int released = MRXFreeTableInf(old_copy);
  if (released != 0) {
    if (released == MRX_ERR_NOT_BOUND) heap_free(old_copy);
    if (jchar().MRX2FreeTableInf) jchar().MRX2FreeTableInf(fresh);
    return released;
  }
  std::memcpy(w->table, fresh, sizeof(MRX_TABLECTL));
  heap_free(fresh);
  return 0;
}

int redraw(TABLE_LINE_WORK* w) {
  Lists lists;
  if (const int r = build_lists(w, lists)) return r;
  PageState& p = page();
  EmptyCopyImage();
  const int made = SetCurrentImage(0, nullptr, &p.copy);
  if (made != MRX_OK || !p.copy.data) {
    SetWorkMessage(w, "コピー画像の取得に失敗しました");
    EmptyCopyImage();
    return made != MRX_OK ? made : MRX_ERR_MEMORY;
  }
  each_drawn(lists, [&](const DrawnSpan& s) { draw_span(p.copy, s); });
  const int result = rerecognise(w, p.copy);
  EmptyCopyImage();
  return result;
}

}  // namespace

namespace {

bool overlaps_strictly(const LINE_BOX& p, const LINE_BOX& q) {
  return q.v[kX0] < p.v[kX1] && p.v[kX0] < q.v[kX1] && q.v[kY0] < p.v[kY1] && p.v[kY0] < q.v[kY1];
}

// P takes Q's rectangles (clamped to the work rectangle); Q is deleted.
void merge_into(const TABLE_LINE_WORK& w, LINE_BOX& p, LINE_BOX& q) {
  int x0 = std::min(X0(p), X0(q)), y0 = std::min(Y0(p), Y0(q));
  int x1 = std::max(X1(p), X1(q)), y1 = std::max(Y1(p), Y1(q));
  clamp_to_work(w, x0, y0, x1, y1);
  X0(p) = x0, Y0(p) = y0, X1(p) = x1, Y1(p) = y1;
  int f0 = std::min(p.v[kFoundX0], q.v[kFoundX0]), g0 = std::min(p.v[kFoundY0], q.v[kFoundY0]);
  int f1 = std::max(p.v[kFoundX1], q.v[kFoundX1]), g1 = std::max(p.v[kFoundY1], q.v[kFoundY1]);
  clamp_to_work(w, f0, g0, f1, g1);
  p.v[kFoundX0] = f0, p.v[kFoundY0] = g0, p.v[kFoundX1] = f1, p.v[kFoundY1] = g1;
  delete_box(q);
}

}  // namespace

void MergeBoxes(TABLE_LINE_WORK* w, bool allow_grid) {
  const std::vector<int> active = active_boxes(*w);
  Others cells(*w, active, allow_grid);
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t a = 0; a < active.size(); ++a) {
      LINE_BOX& p = w->merged[active[a]];
      if (!box_active(p)) continue;
      if (!cells.gridded()) {
        for (std::size_t b = a + 1; b < active.size(); ++b) {
          LINE_BOX& q = w->merged[active[b]];
          if (!box_active(q) || !overlaps_strictly(p, q)) continue;
          merge_into(*w, p, q);
          merged = true;
        }
        continue;
      }
      // The same walk through the later boxes in list order, looking only at
      // those in the cells of P's rectangle.
      for (int last = active[a];;) {
        int next = INT32_MAX;
        cells.visit(p.v[kX0], p.v[kY0], p.v[kX1], p.v[kY1], [&](int i) {
          if (i > last && i < next && box_active(w->merged[i]) && overlaps_strictly(p, w->merged[i])) next = i;
        });
        if (next == INT32_MAX) break;
        merge_into(*w, p, w->merged[next]);
        cells.removed(next);
        cells.moved(active[a]);
        last = next;
        merged = true;
      }
    }
  }
}

void ExpandBoxes(TABLE_LINE_WORK* w, bool three_pixels) {
  LineGrid lines(*w);
  for (const int i : active_boxes(*w)) {
    LINE_BOX& b = w->merged[i];
    const int width = X1(b) - X0(b), height = Y1(b) - Y0(b);
    if (!three_pixels) grow_box(*w, lines, b, width / 2, height / 2, width / 2, height / 2);
    else if (height < width) grow_box(*w, lines, b, 3, 0, 3, 0);
    else grow_box(*w, lines, b, 0, 3, 0, 3);
  }
}

namespace {

// The boxes whose edge (x0, y0, x1 or y1) stands at each coordinate, kept up
// to date as boxes move, so that a contact test looks only at the boxes on
// the coordinate it needs.
class EdgeIndex {
 public:
  explicit EdgeIndex(const TABLE_LINE_WORK& w) : w_(w) {
    lo_ = std::min(w.left, w.top);
    hi_ = std::max(w.right, w.bottom);
    for (int i = 0; i < w.merged_count; ++i) {
      const LINE_BOX& b = w.merged[i];
      if (box_deleted(b)) continue;
      for (int e = 0; e < 4; ++e) {
        lo_ = std::min(lo_, b.v[kX0 + e]);
        hi_ = std::max(hi_, b.v[kX0 + e]);
      }
    }
    for (auto& edge : at_) edge.resize(static_cast<std::size_t>(hi_ - lo_ + 1));
    for (int i = 0; i < w.merged_count; ++i) {
      if (box_deleted(w.merged[i])) continue;
      for (int e = 0; e < 4; ++e) bucket(e, w.merged[i].v[kX0 + e]).push_back(i);
    }
  }
  // Moves an edge of box i to a new coordinate.
  void move(int i, int edge, int to) {
    int& pos = w_.merged[i].v[kX0 + edge];
    std::vector<int>& old = bucket(edge, pos);
    old.erase(std::find(old.begin(), old.end(), i));
    pos = to;
    bucket(edge, to).push_back(i);
  }
  // The first box in list order, other than self, whose edge stands at the
  // coordinate and that overlaps self across it (rows for a vertical edge,
  // columns for a horizontal one); -1 when none.
  int first_touching(int self, int edge, int at) const {
    if (at < lo_ || at > hi_) return -1;
    const LINE_BOX& p = w_.merged[self];
    const bool vertical = edge == 0 || edge == 2;
    int best = -1;
    for (const int q : at_[edge][static_cast<std::size_t>(at - lo_)]) {
      if (q == self || (best != -1 && q > best)) continue;
      const LINE_BOX& b = w_.merged[q];
      const bool overlap = vertical ? b.v[kY0] <= p.v[kY1] && p.v[kY0] <= b.v[kY1]
                                    : b.v[kX0] <= p.v[kX1] && p.v[kX0] <= b.v[kX1];
      if (overlap) best = q;
    }
    return best;
  }

 private:
  std::vector<int>& bucket(int edge, int at) { return at_[edge][static_cast<std::size_t>(at - lo_)]; }
  const TABLE_LINE_WORK& w_;
  int lo_, hi_;
  std::vector<std::vector<int>> at_[4];  // by edge: x0, y0, x1, y1
};

}  // namespace

void GrowToContact(TABLE_LINE_WORK* w) {
  const std::vector<int> all = active_boxes(*w);
  EdgeIndex index(*w);
  // Per side: its word, its corridor, the edge it moves (0 x0, 1 y0, 2 x1,
  // 3 y1), the facing edge of a neighbour and the direction outwards.
  struct Contact {
    int word, lo, edge, facing, outward;
  };
  constexpr Contact kContacts[4] = {
      {kLeftWord, kLeftLo, 0, 2, -1}, {kRightWord, kRightLo, 2, 0, +1},
      {kTopWord, kTopLo, 1, 3, -1},   {kBottomWord, kBottomLo, 3, 1, +1}};
  std::vector<int> pass = all;
  while (!pass.empty()) {
    std::vector<int> next;
    for (const int pi : pass) {
      LINE_BOX& p = w->merged[pi];
      for (const Contact& c : kContacts) {
        if (p.v[c.word]) continue;
        const int q = index.first_touching(pi, c.facing, p.v[kX0 + c.edge]);
        if (q < 0) continue;
        const LINE_BOX& n = w->merged[q];
        p.v[c.word] = 1;
        // The corridor runs from the nearer found edge to the farther one.
        const int mine = p.v[kFoundX0 + c.edge], theirs = n.v[kFoundX0 + c.facing];
        p.v[c.lo] = c.outward < 0 ? theirs : mine;
        p.v[c.lo + 1] = c.outward < 0 ? mine : theirs;
      }
      for (const Contact& c : kContacts) {
        if (p.v[c.word]) continue;
        const int limit = c.edge == 0 ? w->left : c.edge == 1 ? w->top : c.edge == 2 ? w->right : w->bottom;
        const int to = p.v[kX0 + c.edge] + c.outward;
        if (c.outward < 0 ? to < limit : to > limit) {
          index.move(pi, c.edge, limit);
          p.v[c.word] = 1;
          p.v[c.lo] = p.v[c.lo + 1] = limit;
        } else {
          index.move(pi, c.edge, to);
        }
      }
      if (!p.v[kLeftWord] || !p.v[kRightWord] || !p.v[kTopWord] || !p.v[kBottomWord]) next.push_back(pi);
    }
    pass = next.size() > 200 ? all : std::move(next);
  }
}

void AlignEdges(TABLE_LINE_WORK* w) {
  for (const int k : active_boxes(*w)) {
    for (int s = 0; s < 4; ++s) {
      if (!box_active(w->merged[k])) break;
      if (!(word(w->merged[k], kSides[s].word) & kAligned)) align_side(*w, k, s);
    }
  }
}

void CloseCorners(TABLE_LINE_WORK* w, bool allow_grid) {
  Others active(*w, active_boxes(*w), allow_grid);
  // Edges only move outwards to other boxes' edges, so the passes end; the
  // cap guards against a cycle all the same.
  for (int pass = 0; pass < 4 * (w->right - w->left + w->bottom - w->top + 2); ++pass) {
    bool changed = false;
    for (const int i : active.list()) changed |= close_box(*w, active, i);
    if (!changed) break;
  }
}

int CollectDrawnSpans(TABLE_LINE_WORK* w, void (*sink)(void*, const DrawnSpan&), void* context) {
  Lists lists;
  if (const int r = build_lists(w, lists)) return r;
  each_drawn(lists, [&](const DrawnSpan& s) { sink(context, s); });
  return 0;
}

int RunTableCompletion(TABLE_LINE_WORK* w) {
  if (const int r = build_merged_list(w)) return r;
  MergeBoxes(w);
  ExpandBoxes(w, false);
  MergeBoxes(w);
  ExpandBoxes(w, true);
  MergeBoxes(w);
  GrowToContact(w);
  AlignEdges(w);
  CloseCorners(w);
  return redraw(w);
}

}  // namespace fvocr
