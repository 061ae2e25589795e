// The export layer for managed callers: record pointers cross as 64-bit
// handles, the layout result stays here and is read back through an
// iterator, candidates come out as fixed records with their character in
// UTF-16, and the layer owns one page DIB (the kept image) that is the
// manager's current page and is replaced when the page is turned or
// deskewed. The kept image is never freed while the page state still points
// at it: the page is moved to the new image, or cleared, first.
#include <cstring>
#include <vector>

#include "ocr/manager/image/exports.h"
#include "ocr/manager/image/image.h"
#include "ocr/manager/manager.h"

extern "C" {
int MRXInitJCharRecog(int resolution_class);
int MRXInitJPostProc();
int MRXTerminateJPostProc();
int MRXTerminateJCharRecog();
int MRXColorLayoutRecog(MRX_RECT* area, _MRX_REGN** out);
int MRXFreeRegionInf(_MRX_REGN* list);
int MRXFreeCandInf(_MRX_CandInf* list);
int MRXFreeTableInf(MRX_TABLECTL* table);
int MRXColorTableStructureRecog(MRX_RECT* area, MRX_TABLECTL** out);
int MRX2ColorPartCharRecog(int mode, MRX_RECT* area, int vertical, int* state, _MRX_CandInf** out);
int MRX2ColorCellCharRecog(MRX_Cell* cell, int value, _MRX_CandInf** out);
int MRXSetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int ydpi);
int MRXSetUserDefineChar(unsigned short* codes, int count);
ULONG MRX2SetCharClass(ULONG char_class);
int MRXGetDefaultMode(_MRX_MODE* out);
int MRXGetProcMode(_MRX_MODE* out);
int MRXSetProcMode(const _MRX_MODE* mode);
int MRXColor_RotateImageAuto(int* orientation, int want_rotated, void (*progress)(int, int*),
                             BITMAPINFOHEADER** rotated);
}

namespace fvocr {
namespace {

constexpr const char* kSrcManaged = ".\\src\\dotNetCS";

using Handle = std::int64_t;

template <typename T>
Handle handle_of(T* p) {
  return static_cast<Handle>(reinterpret_cast<std::intptr_t>(p));
}
template <typename T>
T* pointer_of(Handle h) {
  return reinterpret_cast<T*>(static_cast<std::intptr_t>(h));
}

struct CandidateRecord {
  Handle node;
  std::int32_t x, y, width, height;
  std::uint32_t flags;
  std::int32_t colour;
  std::int32_t value96;
  std::int32_t value132;
};
static_assert(sizeof(CandidateRecord) == 40 && offsetof(CandidateRecord, value132) == 36);

struct NomineeRecord {
  std::uint16_t character;
  std::uint16_t unused;
  std::int32_t score;
};
static_assert(sizeof(NomineeRecord) == 8);

struct ManagedState {
  _MRX_REGN* regions = nullptr;
  _MRX_REGN* next = nullptr;
  BITMAPINFOHEADER* kept = nullptr;
};

ManagedState& state() {
  static ManagedState s;
  return s;
}

// Entry and exit lines of every export of the layer.
struct Logged {
  explicit Logged(int line) : line(line) { debug_print(kSrcManaged, line, "\n"); }
  ~Logged() { debug_print(kSrcManaged, line, "\n"); }
  int line;
};

void release_regions() {
  ManagedState& s = state();
  if (s.regions) MRXFreeRegionInf(s.regions);
  s.regions = nullptr;
  s.next = nullptr;
}

int kept_dpi(const BITMAPINFOHEADER* dib) {
  const std::int64_t dpi = (static_cast<std::int64_t>(dib->biXPelsPerMeter) * 254 + 5000) / 10000;
  return dpi > 0 ? static_cast<int>(dpi) : 400;
}

// Releases the kept image after the page state has let go of it.
void release_kept() {
  ManagedState& s = state();
  if (!s.kept) return;
  if (page().original == s.kept) MRXSetOriginalImage(nullptr, 0, 0);
  MRXFreeImage(s.kept);
  s.kept = nullptr;
}

// The new DIB becomes the page and the kept image; the one it replaces is
// freed only once the page has moved on. The page's result.
int keep(BITMAPINFOHEADER* dib, int dpi) {
  ManagedState& s = state();
  const int set = MRXSetOriginalImage(dib, dpi, dpi);
  if (set != MRX_OK) {
    // The page may still point at the old image or at nothing: either way
    // neither image stays the page.
    MRXSetOriginalImage(nullptr, 0, 0);
  }
  BITMAPINFOHEADER* old = s.kept;
  s.kept = dib;
  if (old && old != dib) MRXFreeImage(old);
  return set;
}

// Replacement after a turn or deskew: the new DIB takes the kept image's
// resolution fields.
int replace(BITMAPINFOHEADER* dib) {
  const BITMAPINFOHEADER* kept = state().kept;
  dib->biXPelsPerMeter = kept->biXPelsPerMeter;
  dib->biYPelsPerMeter = kept->biYPelsPerMeter;
  return keep(dib, kept_dpi(kept));
}

// A shared-heap copy of a caller's DIB (bit fields and 32 bits as 24 bits).
BITMAPINFOHEADER* copy_dib(BITMAPINFOHEADER* dib) {
  if (dib->biCompression == 3 || dib->biBitCount == 32) return mrximage::ConvertDibTo24(dib);
  // The copy's size comes from the header: a header of another size would
  // make a block the page reads past.
  if (dib->biSize != sizeof(BITMAPINFOHEADER)) return nullptr;
  unsigned colours = dib->biClrUsed;
  if (colours == 0 && dib->biBitCount <= 8) colours = 1u << dib->biBitCount;
  const std::int64_t height = dib->biHeight < 0 ? -static_cast<std::int64_t>(dib->biHeight) : dib->biHeight;
  std::size_t pixels = dib->biSizeImage;
  if (pixels == 0) pixels = static_cast<std::size_t>(height) * dib_stride(dib->biWidth, dib->biBitCount);
  const std::size_t bytes = dib->biSize + colours * sizeof(RGBQUAD) + pixels;
  auto* copy = static_cast<BITMAPINFOHEADER*>(heap_alloc(bytes));
  if (copy) std::memcpy(copy, dib, bytes);
  return copy;
}

MRX_Cell* table_cell(MRX_TABLECTL* table, int row, int col) {
  if (!table || !table->hltables) return nullptr;
  const MRX_HlTables* h = table->hltables;
  if (row < 0 || row >= h->count || row >= MRX_LINE_TABLES || !h->table[row]) return nullptr;
  const MRX_lineTable* lt = h->table[row];
  if (col < 0 || col >= lt->maxIndex || col >= MRX_LINES_PER_TABLE || !lt->line[col]) return nullptr;
  return lt->line[col]->celldata;
}

bool row_in_table(const MRX_TABLECTL* table, int row) {
  return table && table->hltables && row >= 0 && row < table->hltables->count && row < MRX_LINE_TABLES &&
         table->hltables->table[row];
}

bool col_in_row(const MRX_TABLECTL* table, int row, int col) {
  if (!row_in_table(table, row)) return false;
  const MRX_lineTable* lt = table->hltables->table[row];
  return col >= 0 && col < lt->maxIndex && col < MRX_LINES_PER_TABLE;
}

void fill_record(CandidateRecord* out, const _MRX_CandInf* node) {
  out->node = handle_of(node);
  out->x = node->x;
  out->y = node->y;
  out->width = node->width;
  out->height = node->height;
  out->flags = node->flags;
  // The node's colour and the two values after it, which the caller's record
  // knows by their places in the 32-bit node (92, 96 and 132).
  out->colour = static_cast<std::int32_t>(node->colour);
  out->value96 = node->scaled3;
  out->value132 = node->extra;
}

}  // namespace
}  // namespace fvocr

using namespace fvocr;

FVOCR_EXPORT void MRXTerminateCS() {
  Logged log(__LINE__);
  release_regions();
  release_kept();
  MRXTerminateJPostProc();
  MRXTerminateJCharRecog();
}

FVOCR_EXPORT int MRXInitJCharRecogCS(int resolution_class) {
  MRXTerminateCS();
  Logged log(__LINE__);
  const int started = MRXInitJCharRecog(resolution_class);
  if (started != MRX_OK) return started;
  return MRXInitJPostProc();
}

FVOCR_EXPORT int MRXColorLayoutRecogCS(MRX_RECT* area) {
  Logged log(__LINE__);
  release_regions();
  ManagedState& s = state();
  const int result = MRXColorLayoutRecog(area, &s.regions);
  if (result == MRX_ERR_NO_REGION) {
    release_regions();
    return MRX_OK;
  }
  s.next = s.regions;
  return result;
}

FVOCR_EXPORT int MRXLayoutIteratorCS(MRX_RECT* rect, int* type, int* vertical) {
  Logged log(__LINE__);
  ManagedState& s = state();
  if (!s.next) {
    release_regions();
    return -1;
  }
  _MRX_REGN* node = s.next;
  if (rect && node->rect) *rect = *node->rect;
  int t = -1;
  int v = 0;
  switch (node->type) {
    case 0: t = 6; break;
    case 1: t = 6; v = 1; break;
    case 2: case 3: case 4: case 5: t = node->type; break;
    default: break;
  }
  if (type) *type = t;
  if (vertical) *vertical = v;
  s.next = node->next;
  return 0;
}

FVOCR_EXPORT int MRXColorPartCharRecogCS(Handle* out, MRX_RECT* area, int, int vertical) {
  Logged log(__LINE__);
  _MRX_CandInf* list = nullptr;
  _MRX_CandInf** tail = &list;
  int state_value = 0;
  int result;
  do {
    _MRX_CandInf* step = nullptr;
    result = MRX2ColorPartCharRecog(1, area, vertical, &state_value, &step);
    if (step) {
      *tail = step;
      while (*tail) tail = &(*tail)->next;
    }
  } while (result == MRX_OK && state_value != -1);
  if (out) {
    *out = handle_of(list);
  } else if (list) {
    MRXFreeCandInf(list);
  }
  return result;
}

FVOCR_EXPORT int MRXFreeCandInfCS(Handle list) {
  Logged log(__LINE__);
  return MRXFreeCandInf(pointer_of<_MRX_CandInf>(list));
}

FVOCR_EXPORT int MRXColorTableStructureRecogCS(int* count, Handle* table, MRX_RECT* area) {
  Logged log(__LINE__);
  MRX_TABLECTL* made = nullptr;
  const int result = MRXColorTableStructureRecog(area, &made);
  if (result != MRX_OK) {
    if (made) MRXFreeTableInf(made);  // nobody can be handed it
    return result;
  }
  if (count) *count = made && made->hltables ? made->hltables->count : 0;
  if (table) {
    *table = handle_of(made);
  } else if (made) {
    MRXFreeTableInf(made);
  }
  return MRX_OK;
}

// A row outside the table answers 2 and leaves the count alone.
FVOCR_EXPORT int MRXColorTableColCS(int* count, Handle table, int index) {
  Logged log(__LINE__);
  const auto* t = pointer_of<MRX_TABLECTL>(table);
  if (!row_in_table(t, index)) return MRX_ERR_ARGUMENT;
  if (count) *count = t->hltables->table[index]->maxIndex;
  return MRX_OK;
}

FVOCR_EXPORT int MRXFreeTableInfCS(Handle table) {
  Logged log(__LINE__);
  return MRXFreeTableInf(pointer_of<MRX_TABLECTL>(table));
}

// A row or column outside the table answers 2 with no candidates.
FVOCR_EXPORT int MRXColorCellCharRecogCS(Handle* out, MRX_RECT* cell_rect, int* cell_value, Handle table, int row,
                                         int col) {
  Logged log(__LINE__);
  if (out) *out = 0;
  auto* t = pointer_of<MRX_TABLECTL>(table);
  if (!col_in_row(t, row, col)) return MRX_ERR_ARGUMENT;
  MRX_Cell* cell = table_cell(t, row, col);
  if (!cell) return MRX_OK;
  if (cell_value) *cell_value = cell->value;
  if (cell_rect) {
    *cell_rect = MRX_RECT{static_cast<short>(t->x0 + cell->x), static_cast<short>(t->y0 + cell->y), cell->width,
                          cell->height};
  }
  _MRX_CandInf* list = nullptr;
  const int result = MRX2ColorCellCharRecog(cell, 0, &list);
  if (result != MRX_OK) {
    if (list) MRXFreeCandInf(list);
    return result;
  }
  if (out) {
    *out = handle_of(list);
  } else if (list) {
    MRXFreeCandInf(list);
  }
  return MRX_OK;
}

FVOCR_EXPORT int MRXCreateRecogCS(CandidateRecord* out, Handle node) {
  Logged log(__LINE__);
  const auto* n = pointer_of<_MRX_CandInf>(node);
  if (!n || !out) return MRX_ERR_ARGUMENT;
  fill_record(out, n);
  return MRX_OK;
}

FVOCR_EXPORT int MRXCreateRecogNextCS(CandidateRecord* out, Handle node) {
  Logged log(__LINE__);
  const auto* n = pointer_of<_MRX_CandInf>(node);
  if (!n || !out) return MRX_ERR_ARGUMENT;
  if (!n->next) return -1;
  fill_record(out, n->next);
  return MRX_OK;
}

// A node holds MRX_CAND_COUNT candidates: an index past them answers 2.
FVOCR_EXPORT int MRXGetnThNominieeCS(NomineeRecord* out, Handle node, int index) {
  Logged log(__LINE__);
  const auto* n = pointer_of<_MRX_CandInf>(node);
  if (!n || !out || index < 0 || index >= MRX_CAND_COUNT) return MRX_ERR_ARGUMENT;
  const MRX_CAND& c = n->cand[index];
  out->character = c.code >= 256 ? static_cast<std::uint16_t>(tools_unicode_code(c.code)) : c.code;
  out->score = static_cast<std::uint16_t>(c.score);  // distances are unsigned 16-bit
  return MRX_OK;
}

FVOCR_EXPORT int MRXSetCharClassCS(int char_class) {
  Logged log(__LINE__);
  return static_cast<int>(MRX2SetCharClass(static_cast<ULONG>(char_class)));
}

// The text is a string of 16-bit code units ending in a zero unit; an empty
// text sets nothing. The engine's code.
FVOCR_EXPORT int MRXSetUserDefineCharCS(const char* text) {
  Logged log(__LINE__);
  if (!text) return MRX_OK;
  int count = 0;
  for (;; ++count) {
    std::uint16_t unit;
    std::memcpy(&unit, text + 2 * count, 2);
    if (unit == 0) break;
  }
  if (count == 0) return MRX_OK;
  std::vector<unsigned short> codes(static_cast<std::size_t>(count));
  std::memcpy(codes.data(), text, codes.size() * 2);
  return MRXSetUserDefineChar(codes.data(), count);
}

FVOCR_EXPORT int MRXGetImageRectCS(MRX_RECT* out) {
  Logged log(__LINE__);
  const BITMAPINFOHEADER* kept = state().kept;
  if (!kept) return MRX_ERR_NO_PAGE;
  if (out) {
    const LONG height = kept->biHeight < 0 ? -kept->biHeight : kept->biHeight;
    *out = MRX_RECT{0, 0, static_cast<short>(kept->biWidth), static_cast<short>(height)};
  }
  return MRX_OK;
}

// The copy becomes the page; the page's own result comes back.
FVOCR_EXPORT int MRXSetImageCS(BITMAPINFOHEADER* dib) {
  Logged log(__LINE__);
  if (!dib) return MRX_ERR_ARGUMENT;
  const int dpi = kept_dpi(dib);
  if (dib->biSize != sizeof(BITMAPINFOHEADER)) return MRX_ERR_BAD_DIB;
  BITMAPINFOHEADER* copy = copy_dib(dib);
  if (!copy) return MRX_ERR_MEMORY;
  return keep(copy, dpi);
}

FVOCR_EXPORT int MRXLoadImageCS(const char* path, int page_number) {
  Logged log(__LINE__);
  release_kept();
  BITMAPINFOHEADER* loaded = nullptr;
  MRXLoadImage(path, page_number, &loaded);
  if (!loaded) return MRX_ERR_FILE_OPEN;
  return keep(loaded, kept_dpi(loaded));
}

FVOCR_EXPORT int MRXSaveImageCS(const char* path, int type) {
  Logged log(__LINE__);
  return MRXSaveImage(path, type);
}

FVOCR_EXPORT int MRXSlopeImageManualCS(double angle) {
  Logged log(__LINE__);
  if (!state().kept) return MRX_ERR_NO_PAGE;
  BITMAPINFO* turned = nullptr;
  const int result = MRXColor_SlopeImageManual(static_cast<float>(angle), &turned);
  if (result != MRX_OK) return result;
  if (!turned) return MRX_ERR_MEMORY;
  return replace(&turned->bmiHeader);
}

FVOCR_EXPORT int MRXSlopeImageAutoCS(double* angle) {
  Logged log(__LINE__);
  if (!state().kept) return MRX_ERR_NO_PAGE;
  float found = 0;
  BITMAPINFO* turned = nullptr;
  const int result = MRXColor_SlopeImageAuto(&found, 1, &turned);
  if (angle) *angle = found;
  if (result != MRX_OK) return result;
  if (!turned) return MRX_ERR_MEMORY;
  return replace(&turned->bmiHeader);
}

FVOCR_EXPORT int MRXRotateImageManualCS(int orientation) {
  Logged log(__LINE__);
  if (!state().kept) return MRX_ERR_NO_PAGE;
  BITMAPINFOHEADER* turned = nullptr;
  const int result = MRXColor_RotateImageManual(orientation, &turned);
  if (result != MRX_OK) return result;
  if (!turned) return MRX_ERR_MEMORY;
  return replace(turned);
}

// A page without regions is undecided (-1) and stays as it is.
FVOCR_EXPORT int MRXRotateImageAutoCS(int* orientation) {
  Logged log(__LINE__);
  int found = -1;
  if (!state().kept) {
    if (orientation) *orientation = -1;
    return MRX_ERR_NO_PAGE;
  }
  BITMAPINFOHEADER* turned = nullptr;
  const int result = MRXColor_RotateImageAuto(&found, 1, nullptr, &turned);
  if (orientation) *orientation = found;
  if (result == MRX_ERR_NO_REGION) {
    if (turned) MRXFreeImage(turned);
    return MRX_OK;
  }
  if (result != MRX_OK) {
    if (turned) MRXFreeImage(turned);
    return result;
  }
  if (!turned) return MRX_ERR_MEMORY;
  return replace(turned);
}

FVOCR_EXPORT int MRXClearNoiseCS(int, int) {
  Logged log(__LINE__);
  return 0;
}

FVOCR_EXPORT void MRXFreeImageCS() { Logged log(__LINE__); }

FVOCR_EXPORT void MRXGetDefaultModeCS(_MRX_MODE* out) {
  Logged log(__LINE__);
  if (!out) return;
  out->size = 32;
  MRXGetDefaultMode(out);
}

FVOCR_EXPORT void MRXGetProcModeCS(_MRX_MODE* out) {
  Logged log(__LINE__);
  if (!out) return;
  out->size = 32;
  MRXGetProcMode(out);
}

// The mode given is applied, as MRXSetProcMode applies it.
FVOCR_EXPORT void MRXSetProcModeCS(_MRX_MODE* mode) {
  Logged log(__LINE__);
  if (!mode) return;
  mode->size = 32;
  MRXSetProcMode(mode);
}
