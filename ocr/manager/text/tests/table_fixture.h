// A generated table page for the completion tests and the benchmark: a binary
// page installed as the current page's M image, a table record with its ruling
// lines, and a table engine double that records what it was given.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ocr/manager/text/text.h"

extern "C" {
int MRX2AutoTableLineAddInit(MRX_TABLECTL* table, int* rows_out);
int MRX2AutoTableLineAdd();
int MRX2AutoTableLineAddTerm();
int MRXAutoTableLineAddInit(MRX_TABLECTL* table, int* rows_out);
int MRXAutoTableLineAdd();
int MRXAutoTableLineAddTerm();
}

namespace fvocr::testing {

// The binary page, rows padded to 16 pixels as the M image's are.
struct TestPage {
  int width, height, bpr;
  TestPage(int w, int h) : width(w), height(h), bpr((w + 15) / 16 * 2) {
    PageState& p = page();
    free_image(p.binary);
    p.binary.data = static_cast<unsigned char*>(heap_alloc(static_cast<std::size_t>(bpr) * h));
    p.binary.width = static_cast<short>(w);
    p.binary.height = static_cast<short>(h);
    p.binary.bytes_per_line = static_cast<short>(bpr);
    p.binary_stale = 0;
    // The page's original stands for a page being open; only its presence is read.
    static BITMAPINFOHEADER header{};
    p.original = &header;
    p.xdpi = p.ydpi = 300;
  }
  ~TestPage() {
    PageState& p = page();
    free_image(p.binary);
    free_image(p.copy);
    p.original = nullptr;
    p.binary_stale = 1;
  }
  unsigned char* row(int y) const { return page().binary.data + static_cast<std::size_t>(y) * bpr; }
  void set(int x, int y) const { row(y)[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7)); }
  void fill(int x0, int y0, int x1, int y1) const {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y);
  }
};

inline const MRX_IMAGE& page_binary() { return page().binary; }
inline const MRX_IMAGE& page_copy() { return page().copy; }

inline int bit(const MRX_IMAGE& image, int x, int y) {
  return (image.data[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// A table record with its ruling lines, owned by the test. Line coordinates
// are page coordinates; the record holds them relative to its origin.
struct TestTable {
  MRX_TABLECTL record{};
  std::unique_ptr<MRX_HlTables> h = std::make_unique<MRX_HlTables>();
  std::unique_ptr<MRX_VlTables> v = std::make_unique<MRX_VlTables>();
  std::vector<std::unique_ptr<MRX_lineTable>> hrows;
  std::vector<std::unique_ptr<MRX_VlineTable>> vcols;
  std::vector<std::unique_ptr<MRX_line>> lines;

  TestTable(int x0, int y0, int xl, int yl) {
    record.x0 = static_cast<short>(x0);
    record.y0 = static_cast<short>(y0);
    record.xl = static_cast<short>(xl);
    record.yl = static_cast<short>(yl);
    std::memset(h.get(), 0, sizeof *h);
    std::memset(v.get(), 0, sizeof *v);
  }
  MRX_line* new_line(int x1, int y1, int x2, int y2) {
    lines.push_back(std::make_unique<MRX_line>());
    MRX_line* l = lines.back().get();
    std::memset(l, 0, sizeof *l);
    l->x1 = static_cast<short>(x1 - record.x0);
    l->y1 = static_cast<short>(y1 - record.y0);
    l->x2 = static_cast<short>(x2 - record.x0);
    l->y2 = static_cast<short>(y2 - record.y0);
    return l;
  }
  // A horizontal line at page row y from x1 to x2; a new line table every 128 lines.
  void hline(int y, int x1, int x2) {
    if (hrows.empty() || hrows.back()->maxIndex == MRX_LINES_PER_TABLE || hrows.back()->y != y - record.y0) {
      hrows.push_back(std::make_unique<MRX_lineTable>());
      std::memset(hrows.back().get(), 0, sizeof(MRX_lineTable));
      hrows.back()->y = static_cast<short>(y - record.y0);
      h->table[h->count++] = hrows.back().get();
    }
    MRX_lineTable& t = *hrows.back();
    t.line[t.maxIndex++] = new_line(x1, y, x2, y);
    record.hltables = h.get();
  }
  void vline(int x, int y1, int y2) {
    if (vcols.empty() || vcols.back()->maxIndex == MRX_LINES_PER_TABLE || vcols.back()->x != x - record.x0) {
      vcols.push_back(std::make_unique<MRX_VlineTable>());
      std::memset(vcols.back().get(), 0, sizeof(MRX_VlineTable));
      vcols.back()->x = static_cast<short>(x - record.x0);
      v->table[v->count++] = vcols.back().get();
    }
    MRX_VlineTable& t = *vcols.back();
    t.line[t.maxIndex++] = new_line(x, y1, x, y2);
    record.vltables = v.get();
  }
};

// The table engine double: records the image and rectangle of the
// re-recognition and answers a new record (x0 = 4321) or a failure.
struct TableEngine {
  static inline int result = 0;
  static inline int calls = 0;
  static inline int frees = 0;
  static inline int flag_during_call = -1;
  static inline MRX_RECT rect{};
  static inline std::vector<unsigned char> image;
  static inline int image_bpr = 0;

  static int recognise(const MRX_IMAGE* img, MRX_RECT* area, MRX_TABLECTL** out) {
    ++calls;
    flag_during_call = table_completion_flag();
    rect = *area;
    image.assign(img->data, img->data + image_bytes(*img));
    image_bpr = img->bytes_per_line;
    if (result != 0) return result;
    auto* fresh = static_cast<MRX_TABLECTL*>(heap_alloc(sizeof(MRX_TABLECTL)));
    fresh->x0 = 4321;
    *out = fresh;
    return 0;
  }
  static int free_table(MRX_TABLECTL* table) {
    ++frees;
    heap_free(table);
    return 0;
  }
  static void bind() {
    result = calls = frees = 0;
    flag_during_call = -1;
    jchar().MRX2TableStructureRecog = recognise;
    jchar().MRX2FreeTableInf = free_table;
  }
  static void unbind() {
    jchar().MRX2TableStructureRecog = nullptr;
    jchar().MRX2FreeTableInf = nullptr;
  }
  static int drawn(int x, int y) { return (image[static_cast<std::size_t>(y) * image_bpr + (x >> 3)] >> (7 - (x & 7))) & 1; }
};

// Runs a whole job: Init, one Add per row, Term.
inline int run_job(MRX_TABLECTL* table, int* rows = nullptr) {
  int rows_out = 0;
  if (const int r = MRX2AutoTableLineAddInit(table, &rows_out)) {
    MRX2AutoTableLineAddTerm();
    return r;
  }
  if (rows) *rows = rows_out;
  for (int i = 0; i < rows_out; ++i)
    if (const int r = MRX2AutoTableLineAdd()) {
      MRX2AutoTableLineAddTerm();
      return r;
    }
  return MRX2AutoTableLineAddTerm();
}

}  // namespace fvocr::testing
