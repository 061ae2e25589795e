// The autotablelineadd module: the automatic table-line completion job. Init
// turns the ruling lines of an engine-made table into fixed boxes and opens the
// job, each Add scans one raster row of the work rectangle and traces the
// outer boundary of every black blob not close to a ruling line, and Term runs
// the completion over the traced boxes and closes the job.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "ocr/manager/text/text.h"

namespace fvocr {

namespace {

constexpr int kGrowStep = 128;
constexpr int kErase = 10;  // pixels around a ruling line that read white

TABLE_LINE_WORK* g_job = nullptr;
int g_completion_flag = 0;
// Traced boxes that may still hold pixels of the rows to come (their bottom
// is at or below the current row), so that a row's pixels are tested against
// these only.
std::vector<int> g_live_boxes;
// The fixed boxes near each band of kBandRows rows of the open job's work
// rectangle, so that a pixel read without the erased copy passes over the
// ruling lines near its row only; the answer is that of a pass over all.
constexpr int kBandRows = 32;
std::vector<std::vector<int>> g_bands;
const TABLE_LINE_WORK* g_banded = nullptr;

void index_bands(const TABLE_LINE_WORK& w) {
  g_bands.clear();
  g_banded = nullptr;
  if (w.bottom < w.top) return;
  g_bands.resize(static_cast<std::size_t>((w.bottom - w.top) / kBandRows + 1));
  for (int i = 0; i < w.fixed.count; ++i) {
    const LINE_BOX& b = *box_at(w.fixed, i);
    const int y0 = std::max(b.v[kFoundY0] - kErase, w.top);
    const int y1 = std::min(b.v[kFoundY1] + kErase, w.bottom);
    if (y0 > y1) continue;
    for (int band = (y0 - w.top) / kBandRows; band <= (y1 - w.top) / kBandRows; ++band) g_bands[band].push_back(i);
  }
  g_banded = &w;
}

bool marker_valid(const BOX_ARRAY& a) { return std::memcmp(a.marker, kBoxArrayMarker, sizeof a.marker) == 0; }

void release_job(TABLE_LINE_WORK* work) {
  if (!work) return;
  heap_free(work->merged);
  work->merged = nullptr;
  ResetBoxArray(&work->fixed);
  ResetBoxArray(&work->traced);
  heap_free(work->area_copy);
  work->area_copy = nullptr;
  if (g_banded == work) {
    g_bands.clear();
    g_banded = nullptr;
  }
  heap_free(work);
  g_live_boxes.clear();
}

// Checks the context before a pixel read, naming the first bad value.
bool work_valid(TABLE_LINE_WORK* w) {
  if (!w) return false;
  const char* fault = nullptr;
  if (!w->bits) fault = "画像データのポインタが不正です";
  else if (w->width <= 0) fault = "画像データの幅が不正です";
  else if (w->height <= 0) fault = "画像データの高さが不正です";
  else if (w->bytes_per_row <= 0) fault = "画像データの幅方向のバイト数が不正です";
  else if (w->left < 0) fault = "矩形領域の左位置の値が不正です";
  else if (w->top < 0) fault = "矩形領域の上位置の値が不正です";
  else if (w->right <= 0) fault = "矩形領域の右位置の値が不正です(right < 0)";
  else if (w->bottom <= 0) fault = "矩形領域の下位置の値が不正です";
  else if (w->left > w->width) fault = "矩形領域の左位置の値が不正です";
  else if (w->top > w->height) fault = "矩形領域の上位置の値が不正です";
  else if (w->right > w->width) fault = "矩形領域の右位置の値が不正です(right > width)";
  else if (w->bottom > w->height) fault = "矩形領域の下位置の値が不正です";
  if (!fault) return true;
  SetWorkMessage(w, fault);
  return false;
}

int image_bit(const unsigned char* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
void clear_bit(unsigned char* row, int x) { row[x >> 3] &= static_cast<unsigned char>(~(0x80 >> (x & 7))); }

// The last byte of a row that the work rectangle reaches: a right edge at the
// image width (one past the last pixel) stays inside the row.
int last_row_byte(const TABLE_LINE_WORK& w) { return std::min(w.right / 8, w.bytes_per_row - 1); }

void fixed_box(LINE_BOX& b, int x1, int y1, int x2, int y2, int32_t colour, int type) {
  std::memset(&b, 0, sizeof b);
  b.v[kFoundX0] = b.v[kX0] = x1;
  b.v[kFoundY0] = b.v[kY0] = y1;
  b.v[kFoundX1] = b.v[kX1] = x2;
  b.v[kFoundY1] = b.v[kY1] = y2;
  for (int side = kLeftWord; side <= kBottomWord; ++side) b.v[side] = 0x20000003;
  b.v[kLeftWord] = type == 1 ? 0x30000003 : 0x28000003;
  b.v[kLeftLo] = b.v[kLeftHi] = x1;
  b.v[kRightLo] = b.v[kRightHi] = x2;
  b.v[kTopLo] = b.v[kTopHi] = y1;
  b.v[kBottomLo] = b.v[kBottomHi] = y2;
  b.v[kColour] = colour;
}

// Calls f(line table, line) for every line of every line table, in order,
// up to the first non-zero result.
template <typename Tables, typename F>
int each_line(const Tables* tables, F&& f) {
  if (!tables) return 0;
  const int count = std::clamp<int>(tables->count, 0, MRX_LINE_TABLES);
  for (int k = 0; k < count; ++k) {
    const auto* lt = tables->table[k];
    if (!lt) continue;
    const int lines = std::clamp<int>(lt->maxIndex, 0, MRX_LINES_PER_TABLE);
    for (int m = 0; m < lines; ++m) {
      if (!lt->line[m]) continue;
      if (const int r = f(*lt, *lt->line[m])) return r;
    }
  }
  return 0;
}

int append_fixed_boxes(TABLE_LINE_WORK* w, const MRX_TABLECTL& t) {
  LINE_BOX box;
  const int r = each_line(t.hltables, [&](const MRX_lineTable& lt, const MRX_line& l) {
    fixed_box(box, t.x0 + l.x1, t.y0 + lt.y, t.x0 + l.x2, t.y0 + lt.y, l.color, 1);
    return AppendToBoxArray(w, &w->fixed, &box, sizeof box);
  });
  if (r) return r;
  return each_line(t.vltables, [&](const MRX_VlineTable& lt, const MRX_line& l) {
    fixed_box(box, t.x0 + lt.x, t.y0 + l.y1, t.x0 + lt.x, t.y0 + l.y2, l.color, 2);
    return AppendToBoxArray(w, &w->fixed, &box, sizeof box);
  });
}

// The work rectangle's rows with the pixels near every ruling line cleared,
// so that a pixel read costs no pass over the fixed boxes.
void make_area_copy(TABLE_LINE_WORK* w) {
  const int first_byte = w->left / 8;
  const int last_byte = last_row_byte(*w);
  const int rows = w->bottom - w->top + 1;
  const int row_bytes = last_byte - first_byte + 1;
  if (rows <= 0 || row_bytes <= 0 || w->top >= w->height) return;
  auto* copy = static_cast<unsigned char*>(heap_alloc(static_cast<std::size_t>(rows) * row_bytes));
  if (!copy) {
    SetWorkMessage(w, "画像領域のコピー：メモリ確保に失敗しました");
    return;
  }
  const int first_pixel = first_byte * 8;
  const int last_pixel = last_byte * 8 + 7;
  for (int r = 0; r < rows; ++r) {
    unsigned char* dst = copy + static_cast<std::size_t>(r) * row_bytes;
    const int y = w->top + r;
    if (y < w->height) std::memcpy(dst, w->bits + static_cast<std::size_t>(y) * w->bytes_per_row + first_byte, row_bytes);
    for (int x = first_pixel; x < w->left; ++x) clear_bit(dst, x - first_pixel);
    for (int x = w->right + 1; x <= last_pixel; ++x) clear_bit(dst, x - first_pixel);
  }
  for (int i = 0; i < w->fixed.count; ++i) {
    const LINE_BOX& b = *box_at(w->fixed, i);
    const int y0 = std::max(b.v[kFoundY0] - kErase, w->top);
    const int y1 = std::min(b.v[kFoundY1] + kErase, w->bottom);
    const int x0 = std::max(b.v[kFoundX0] - kErase, first_pixel);
    const int x1 = std::min(b.v[kFoundX1] + kErase, last_pixel);
    for (int y = y0; y <= y1; ++y) {
      unsigned char* dst = copy + static_cast<std::size_t>(y - w->top) * row_bytes;
      for (int x = x0; x <= x1; ++x) clear_bit(dst, x - first_pixel);
    }
  }
  w->area_copy = copy;
  w->copy_bytes_per_row = row_bytes;
}

int init_job(MRX_TABLECTL* table, int* rows_out) {
  if (MakeBinaryImage(&page().binary) != MRX_OK || !page().binary.data) return MRX_ERR_MEMORY;
  if (!table || !rows_out) return MRX_ERR_ARGUMENT;
  const MRX_IMAGE& image = page().binary;
  if (const char* folder = table_dump_folder()) DumpTableInput(folder, image, table);
  *rows_out = 0;

  // A job still open is given up: its context is released, not leaked.
  release_job(g_job);
  g_job = nullptr;
  auto* w = static_cast<TABLE_LINE_WORK*>(heap_alloc(sizeof(TABLE_LINE_WORK)));
  if (!w) return MRX_ERR_MEMORY;
  g_job = w;
  ResetBoxArray(&w->fixed);
  w->fixed.element_size = sizeof(LINE_BOX);
  if (const int r = append_fixed_boxes(w, *table)) return w->last_result = r;

  if (w->fixed.count == 0) {
    w->left = table->x0;
    w->top = table->y0;
    w->right = table->x0 + table->xl;
    w->bottom = table->y0 + table->yl;
  } else {
    int left = INT_MAX, top = INT_MAX, right = 0, bottom = 0;
    for (int i = 0; i < w->fixed.count; ++i) {
      const LINE_BOX& b = *box_at(w->fixed, i);
      left = std::min(left, b.v[kX0]);
      top = std::min(top, b.v[kY0]);
      right = std::max(right, b.v[kX1]);
      bottom = std::max(bottom, b.v[kY1]);
    }
    w->left = left;
    w->top = top;
    w->right = right;
    w->bottom = bottom;
  }
  if (w->left == -1) w->left = 0;
  if (w->top == -1) w->top = 0;
  if (w->right == -1) w->right = image.width;
  if (w->bottom == -1) w->bottom = image.height - 1;

  w->bits = image.data;
  w->width = image.width;
  w->height = image.height;
  w->bytes_per_row = image.bytes_per_line;
  w->current_row = w->top;
  w->table = table;
  if (w->fixed.count > 10000) make_area_copy(w);
  if (!w->area_copy) index_bands(*w);
  ResetBoxArray(&w->traced);
  w->traced.element_size = sizeof(LINE_BOX);
  *rows_out = w->bottom - w->top;
  w->initialised = 1;
  w->last_result = 0;
  return 0;
}

bool in_live_box(const TABLE_LINE_WORK& w, int x, int y) {
  for (const int i : g_live_boxes) {
    const LINE_BOX& b = *box_at(w.traced, i);
    if (x >= b.v[kX0] && x <= b.v[kX1] && y >= b.v[kY0] && y <= b.v[kY1]) return true;
  }
  return false;
}

int scan_row(TABLE_LINE_WORK* w, int y) {
  // Boxes that end above this row hold none of its pixels.
  std::erase_if(g_live_boxes, [&](int i) { return box_at(w->traced, i)->v[kY1] < y; });
  if (y < 0 || y >= w->height) return 0;
  const unsigned char* row = w->bits + static_cast<std::size_t>(y) * w->bytes_per_row;
  const int last_byte = last_row_byte(*w);
  const int word_end = std::min((w->right / 32) * 4, last_byte + 1);
  for (int byte = (w->left / 32) * 4; byte <= last_byte; ++byte) {
    if (byte % 4 == 0 && byte + 4 <= word_end && (row[byte] | row[byte + 1] | row[byte + 2] | row[byte + 3]) == 0) {
      byte += 3;
      continue;
    }
    if (row[byte] == 0) continue;
    for (int x = std::max(byte * 8, w->left); x < byte * 8 + 8 && x < w->right; ++x) {
      // A pixel inside a box already traced is skipped whatever it reads.
      if (in_live_box(*w, x, y)) continue;
      int value = 0;
      if (const int r = ReadTablePixel(w, x, y, &value)) return r;
      if (!value) continue;
      int right = x;
      if (const int r = TraceBoundary(w, x, y, &right)) return r;
      g_live_boxes.push_back(w->traced.count - 1);
      // The rest of the new box on this row is skipped.
      x = std::max(x, right);
      if (x / 8 > byte) {
        byte = x / 8 - 1;
        break;
      }
    }
  }
  return 0;
}

int add_row() {
  TABLE_LINE_WORK* w = g_job;
  if (!w) return MRX_ERR_ARGUMENT;
  if (w->current_row >= w->bottom) {
    SetWorkMessage(w, "AutoTableLineAdd: 呼出し回数が多すぎます");
    return w->last_result = MRX_ERR_ARGUMENT;
  }
  if (!w->initialised) {
    SetWorkMessage(w, "AutoTableLineAdd: 初期化が終了していません");
    return w->last_result = MRX_ERR_ARGUMENT;
  }
  const int result = scan_row(w, w->current_row);
  if (result == 0) ++w->current_row;
  return w->last_result = result;
}

int term_job() {
  TABLE_LINE_WORK* w = g_job;
  if (!w) return MRX_ERR_ARGUMENT;
  int result = 0;
  if (w->last_result != 0 || w->current_row < w->bottom) {
    result = 0;
  } else if (!w->initialised) {
    SetWorkMessage(w, "AutoTableLineAddTerm: 初期化が終了していません");
    result = MRX_ERR_ARGUMENT;
  } else {
    result = RunTableCompletion(w);
  }
  release_job(w);
  g_job = nullptr;
  return result;
}

// The neighbour of a pixel in one of the eight directions (1 east, counting
// anticlockwise; y grows downwards).
constexpr int kDx[9] = {0, 1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[9] = {0, 0, -1, -1, -1, 0, 1, 1, 1};

int next_direction(TABLE_LINE_WORK* w, int x, int y, int start, int* found) {
  int seen[9];
  std::fill(std::begin(seen), std::end(seen), -1);
  auto read = [&](int d, int* value) {
    if (seen[d] < 0) {
      if (const int r = ReadTablePixel(w, x + kDx[d], y + kDy[d], &seen[d])) return r;
    }
    *value = seen[d];
    return 0;
  };
  int s = start;
  for (int step = 0; step < 8; ++step) {
    const int n = s % 8 + 1;
    int a = 0, b = 0;
    if (const int r = read(s, &a)) return r;
    if (!a) {
      if (const int r = read(n, &b)) return r;
      if (b) {
        *found = n;
        return 0;
      }
    }
    s = n;
  }
  *found = 0;
  return 0;
}

}  // namespace

TABLE_LINE_WORK* table_job() { return g_job; }
int& table_completion_flag() { return g_completion_flag; }

void SetWorkMessage(TABLE_LINE_WORK* work, const char* text) {
  if (!work) return;
  const std::string sjis = to_sjis(text);
  std::strncpy(work->message, sjis.c_str(), sizeof work->message - 1);
  work->message[sizeof work->message - 1] = 0;
}

void ResetBoxArray(BOX_ARRAY* array) {
  if (!array) return;
  if (marker_valid(*array)) heap_free(array->storage);
  std::memset(array, 0, sizeof *array);
  std::memcpy(array->marker, kBoxArrayMarker, sizeof array->marker);
}

int AppendToBoxArray(TABLE_LINE_WORK* work, BOX_ARRAY* array, const void* element, int size) {
  const char* fault = nullptr;
  if (!array) fault = "配列追加：配列情報引数のポインタが不正です";
  else if (!element) fault = "配列追加：追加データ引数が不正です";
  else if (size <= 0) fault = "配列追加：追加データサイズ引数が不正です";
  else if (!marker_valid(*array)) fault = "配列追加：配列情報引数が不正です";
  else if (array->element_size != 0 && array->element_size != size) fault = "配列追加：追加データサイズ引数が不正です";
  if (fault) {
    SetWorkMessage(work, fault);
    return MRX_ERR_ARGUMENT;
  }
  if (array->count % kGrowStep == 0) {
    const std::size_t stride = static_cast<std::size_t>(size);
    auto* grown = static_cast<unsigned char*>(heap_alloc((static_cast<std::size_t>(array->count) + kGrowStep) * stride));
    if (!grown) {
      SetWorkMessage(work, "配列追加：メモリ確保に失敗しました");
      return MRX_ERR_MEMORY;
    }
    if (array->storage) std::memcpy(grown, array->storage, static_cast<std::size_t>(array->count) * stride);
    heap_free(array->storage);
    array->storage = grown;
  }
  std::memcpy(array->storage + static_cast<std::size_t>(array->count) * size, element, size);
  array->count += 1;
  return 0;
}

int ReadTablePixel(TABLE_LINE_WORK* w, int x, int y, int* value) {
  if (!work_valid(w)) return MRX_ERR_ARGUMENT;
  if (!value) {
    SetWorkMessage(w, "ドット値受取用領域のポインタが不正です");
    return MRX_ERR_ARGUMENT;
  }
  *value = 0;
  if (x < w->left || x > w->right || y < w->top || y > w->bottom) return 0;
  if (x >= w->width || y >= w->height) return 0;
  if (w->area_copy) {
    const int first_pixel = (w->left / 8) * 8;
    *value = image_bit(w->area_copy + static_cast<std::size_t>(y - w->top) * w->copy_bytes_per_row, x - first_pixel);
    return 0;
  }
  auto near_line = [&](int i) {
    const LINE_BOX& b = *box_at(w->fixed, i);
    return x >= b.v[kFoundX0] - kErase && x <= b.v[kFoundX1] + kErase && y >= b.v[kFoundY0] - kErase &&
           y <= b.v[kFoundY1] + kErase;
  };
  if (g_banded == w) {
    for (const int i : g_bands[static_cast<std::size_t>((y - w->top) / kBandRows)])
      if (near_line(i)) return 0;
  } else {
    for (int i = 0; i < w->fixed.count; ++i)
      if (near_line(i)) return 0;
  }
  *value = image_bit(w->bits + static_cast<std::size_t>(y) * w->bytes_per_row, x);
  return 0;
}

long long TraceStepLimit(const TABLE_LINE_WORK& w) {
  const long long width = std::max(0, w.right - w.left) + 1LL;
  const long long height = std::max(0, w.bottom - w.top) + 1LL;
  // Every boundary pixel is passed at most four times by a closed trace.
  return 4 * width * height + 16;
}

int TraceBoundary(TABLE_LINE_WORK* w, int x, int y, int* right) {
  int x0 = x, y0 = y, x1 = x, y1 = y;
  int cx = x, cy = y;
  bool have1 = false, have2 = false;
  int p1x = 0, p1y = 0, p2x = 0, p2y = 0;
  int d = 0;
  if (const int r = next_direction(w, cx, cy, 5, &d)) return r;
  // A boundary that never closes is cut at the step limit; the box keeps what
  // was traced.
  for (long long steps = TraceStepLimit(*w); d != 0 && steps > 0; --steps) {
    const int px = cx, py = cy;
    cx += kDx[d];
    cy += kDy[d];
    x0 = std::min(x0, cx);
    y0 = std::min(y0, cy);
    x1 = std::max(x1, cx);
    y1 = std::max(y1, cy);
    if (have2 && px == p1x && py == p1y && cx == p2x && cy == p2y) break;
    if (!have1) {
      have1 = true;
      p1x = cx;
      p1y = cy;
    } else if (!have2) {
      have2 = true;
      p2x = cx;
      p2y = cy;
    }
    if (const int r = next_direction(w, cx, cy, ((d + 3) % 8) + 1, &d)) return r;
  }
  LINE_BOX box;
  std::memset(&box, 0, sizeof box);
  box.v[kX0] = x0;
  box.v[kY0] = y0;
  box.v[kX1] = x1;
  box.v[kY1] = y1;
  box.v[kColour] = 0xFFFFFF;
  if (const int r = AppendToBoxArray(w, &w->traced, &box, sizeof box)) return r;
  if (right) *right = x1;
  return 0;
}

}  // namespace fvocr

using namespace fvocr;

namespace {
constexpr const char* kSrc = ".\\src\\autotablelineadd";

template <typename F>
int traced(F&& body) {
  debug_print(kSrc, __LINE__, "\n");
  const int result = body();
  debug_print(kSrc, __LINE__, "%d\n", result);
  return result;
}

int job_init(MRX_TABLECTL* table, int* rows_out) {
  return traced([&] {
    return init_job(table, rows_out);
  });
}
int job_add() { return traced([] { return add_row(); }); }
int job_term() { return traced([] { return term_job(); }); }
}  // namespace

FVOCR_EXPORT int MRX2AutoTableLineAddInit(MRX_TABLECTL* table, int* rows_out) {
  return guarded([&] { return job_init(table, rows_out); });
}
FVOCR_EXPORT int MRX2AutoTableLineAdd() {
  return guarded([] { return job_add(); });
}
FVOCR_EXPORT int MRX2AutoTableLineAddTerm() {
  return guarded([] { return job_term(); });
}

FVOCR_EXPORT int MRXAutoTableLineAddInit(MRX_TABLECTL* table, int* rows_out) { return job_init(table, rows_out); }
FVOCR_EXPORT int MRXAutoTableLineAdd() { return job_add(); }
FVOCR_EXPORT int MRXAutoTableLineAddTerm() { return job_term(); }
