// The OCR manager's table-line completion on a generated A4 table page at
// 300 dpi with 100, 1000 and 10001 ruling-line segments (fixed boxes) and one
// word-sized blob per cell, the vertical cell borders missing: the whole job,
// Init, one Add per row and Term with its passes, redraw and re-recognition
// (a table engine double that answers at once). Beside it, text-line editing
// of 1000 characters in 20 lines.
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "ocr/manager/text/text.h"

extern "C" {
int MRX2AutoTableLineAddInit(MRX_TABLECTL* table, int* rows_out);
int MRX2AutoTableLineAdd();
int MRX2AutoTableLineAddTerm();
}

namespace {

using namespace fvocr;

constexpr int kWidth = 2480, kHeight = 3508;

int recognise(const MRX_IMAGE*, MRX_RECT*, MRX_TABLECTL** out) {
  *out = static_cast<MRX_TABLECTL*>(heap_alloc(sizeof(MRX_TABLECTL)));
  return 0;
}
int free_table(MRX_TABLECTL* table) {
  heap_free(table);
  return 0;
}

// The page and its table: a grid of n x n cells over the page's text area
// whose horizontal borders are drawn as one segment per cell (the first
// `boxes` of them), no vertical border, one blob per cell.
struct TablePage {
  std::vector<MRX_lineTable> rows;
  std::vector<MRX_line> lines;
  MRX_HlTables h{};
  MRX_TABLECTL table{};
  int blobs = 0;

  explicit TablePage(int boxes) {
    PageState& p = page();
    const int bpr = (kWidth + 15) / 16 * 2;
    free_image(p.binary);
    p.binary.data = static_cast<unsigned char*>(heap_alloc(static_cast<std::size_t>(bpr) * kHeight));
    p.binary.width = kWidth;
    p.binary.height = kHeight;
    p.binary.bytes_per_line = bpr;
    p.binary_stale = 0;
    static BITMAPINFOHEADER header{};
    p.original = &header;
    const int n = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(boxes))));
    const int x0 = 140, y0 = 150, cw = 2200 / n, ch = 3200 / n;
    auto set = [&](int x, int y) { p.binary.data[static_cast<std::size_t>(y) * bpr + x / 8] |= 0x80 >> (x % 8); };
    table.x0 = x0;
    table.y0 = y0;
    table.xl = static_cast<short>(n * cw);
    table.yl = static_cast<short>(n * ch);
    rows.resize(n + 1);
    lines.resize(static_cast<std::size_t>(boxes));
    int made = 0;
    for (int r = 0; r <= n && made < boxes; ++r) {
      MRX_lineTable& t = rows[r];
      std::memset(&t, 0, sizeof t);
      t.y = static_cast<short>(r * ch);
      h.table[h.count++] = &t;
      for (int c = 0; c < n && made < boxes && t.maxIndex < MRX_LINES_PER_TABLE; ++c) {
        MRX_line& l = lines[made++];
        std::memset(&l, 0, sizeof l);
        l.x1 = static_cast<short>(c * cw);
        l.x2 = static_cast<short>(c * cw + cw - 1);
        t.line[t.maxIndex++] = &l;
        for (int x = x0 + l.x1; x <= x0 + l.x2; ++x) set(x, y0 + t.y);
      }
    }
    table.hltables = &h;
    // One word per cell, a third of the cell's size, in its middle.
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const int bx = x0 + c * cw + cw / 3, by = y0 + r * ch + ch / 3;
        for (int y = by; y < by + std::max(2, ch / 3); ++y)
          for (int x = bx; x < bx + std::max(2, cw / 3); ++x) set(x, y);
        ++blobs;
      }
    jchar().MRX2TableStructureRecog = recognise;
    jchar().MRX2FreeTableInf = free_table;
  }
  ~TablePage() {
    free_image(page().binary);
    free_image(page().copy);
    page().original = nullptr;
  }
};

void TableCompletion(benchmark::State& state) {
  const int boxes = static_cast<int>(state.range(0));
  TablePage source(boxes);
  for (auto _ : state) {
    MRX_TABLECTL table = source.table;
    int rows = 0;
    if (MRX2AutoTableLineAddInit(&table, &rows) != 0) return fvbench::Fail(state, "Init failed");
    if (table_job()->fixed.count != boxes) return fvbench::Fail(state, "wrong number of fixed boxes");
    for (int i = 0; i < rows; ++i)
      if (MRX2AutoTableLineAdd() != 0) return fvbench::Fail(state, "Add failed");
    if (MRX2AutoTableLineAddTerm() != 0) return fvbench::Fail(state, "Term failed");
  }
  state.counters["boxes"] = boxes;
  state.counters["blobs"] = source.blobs;
  state.counters["us_per_box"] =
      benchmark::Counter(static_cast<double>(boxes) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(TableCompletion)->ArgName("boxes")->Arg(100)->Arg(1000)->Arg(10001)->Unit(benchmark::kMillisecond);

_MRX_CandInf* make_node() { return static_cast<_MRX_CandInf*>(heap_alloc(sizeof(_MRX_CandInf))); }

// 1000 hiragana in 20 indented lines of 50 with an empty line between pairs.
void EditTextLines(benchmark::State& state) {
  page().xdpi = page().ydpi = 300;
  jchar().MRX2CreateCandInf = make_node;
  std::vector<_MRX_CandInf> nodes(1020);
  std::size_t inserted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(nodes.data(), 0, nodes.size() * sizeof nodes[0]);
    _MRX_CandInf* head = nullptr;
    _MRX_CandInf** tail = &head;
    std::size_t k = 0;
    for (int line = 0; line < 20; ++line) {
      for (int i = 0; i < 50; ++i) {
        _MRX_CandInf& n = nodes[k++];
        n.cand[0].code = 0x82A0;
        n.x = static_cast<short>(200 + (line % 3) * 40 + i * 44);
        n.y = static_cast<short>(100 + line * 90 + (line / 2) * 90);
        n.width = 40;
        n.height = 42;
        *tail = &n;
        tail = &n.next;
      }
      _MRX_CandInf& lf = nodes[k++];
      lf.cand[0].code = 10;
      *tail = &lf;
      tail = &lf.next;
    }
    MRX_RECT area{100, 50, 2300, 3000};
    state.ResumeTiming();
    if (EditTextLine(&head, &area, 0, 0, 1, 0) != 0) return fvbench::Fail(state, "EditTextLine failed");
    state.PauseTiming();
    inserted = 0;
    for (_MRX_CandInf* n = head; n;) {
      _MRX_CandInf* next = n->next;
      if (n->inserted == -1) {
        heap_free(n);
        ++inserted;
      }
      n = next;
    }
    state.ResumeTiming();
  }
  state.counters["inserted"] = static_cast<double>(inserted);
  jchar().MRX2CreateCandInf = nullptr;
}
BENCHMARK(EditTextLines)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
