// The programmable fake Japanese engine (see fake_engine.h). Every entry
// counts its call, faults when the script says so and answers the scripted
// result of its position; the entries that make or take records do so from
// the shared heap as a real engine does.
#include "tools/ocr-fake-engine/fake_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

// Exports the engine's C entry points over one global record, g, which a test reaches through
// FakeEngine() to set the script before a call and to read what was seen after it. An entry passes
// its position to enter(), which logs the call, may raise a fault and supplies a result; helpers
// then copy the arguments into g and build answers from the scripted lists. The record has no
// lock, so calls are expected one at a time, and a later call overwrites single values such as
// image_seen. Nodes built by make() count in live_nodes until release() frees them.
#define FAKE_API extern "C" __attribute__((visibility("default")))

#ifndef FAKE_ENGINE_WITHOUT
// Position of one entry to leave out of the build, which gives a library that lacks that export.
// Positions start at 1, so 0 leaves nothing out. Only entries wrapped in FAKE_ENTRY (1, 2 and 84)
// react to it.
#define FAKE_ENGINE_WITHOUT 0
#endif

namespace {

FakeEngineRecord g;
// Head of the list from the last labelling, kept because MRX2CsLabelFree receives no argument
// naming what to free. The caller of Ocr2GetRect holds the same pointer, which stops being valid
// when either function releases the list.
_OUTBOX* g_labels = nullptr;
// An address no process maps (read at run time, so the store is a real one).
volatile std::uintptr_t g_unmapped = 16;

// Counts the call and raises the scripted fault: a store to an address no
// process maps, or an integer division by zero in the processor.
int enter(int position) {
  // The count and the order are stored before the fault is raised, so a test that catches the
  // fault still sees the call.
  ++g.calls[position];
  g.order.push_back(position);
  if (g.fault_at == position) {
    *reinterpret_cast<volatile int*>(g_unmapped) = 1;
  }
  if (g.divide_at == position) {
#if defined(__x86_64__)
    // Assembly is used because a division by zero is undefined in C++ and the compiler could drop
    // it. cltd extends eax into edx, then idivl divides 1 by 0. On other processors divide_at has
    // no effect.
    int zero = 0, value = 1;
    asm volatile("cltd\n\tidivl %1" : "+a"(value) : "r"(zero) : "edx");
#endif
  }
  // Void entries and some others, such as MRX2LayoutRecog, drop this value.
  return g.result[position];
}

// Allocates a record and counts it, so a test can compare live_nodes before and after a release.
// The block is not cleared here, while list builders such as MRX2LayoutRecog never write the last
// next, so they depend on zeroed memory from the heap.
template <typename T>
T* make() {
  auto* p = static_cast<T*>(MRX2MemAlloc(sizeof(T)));
  if (p) ++g.live_nodes;
  return p;
}

// Counterpart of make(). Blocks taken directly from MRX2MemAlloc, such as DIBs and component
// images, were never counted and must not be passed here, or live_nodes would drop too far.
void release(void* p) {
  if (!p) return;
  --g.live_nodes;
  MRX2MemFree(p);
}

// Copies the pixels as well as the record, because image_seen.data still points to the caller's
// memory, which may change or go after the call. With 4 bytes per line and height 10, image_bits
// holds 40 bytes; a null or empty image leaves it empty.
void see_image(const MRX_IMAGE* image) {
  g.image_seen = image ? *image : MRX_IMAGE{};
  g.image_bits.clear();
  if (image && image->data && image->bytes_per_line > 0 && image->height > 0) {
    g.image_bits.assign(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
  }
}

// rect_given tells a null rectangle from one whose fields are all zero, as rect_seen looks the
// same for both.
void see_rect(const MRX_RECT* rect) {
  g.rect_given = rect != nullptr;
  g.rect_seen = rect ? *rect : MRX_RECT{};
}

_MRX_CandInf* make_char(const FakeChar& c) {
  _MRX_CandInf* node = make<_MRX_CandInf>();
  if (node) fake_set_char(node, c);
  return node;
}

// Keeps the order of the vector by holding the address of the link to fill next, so the first node
// needs no special case. An empty vector gives null.
_MRX_CandInf* make_list(const std::vector<FakeChar>& chars) {
  _MRX_CandInf* head = nullptr;
  _MRX_CandInf** tail = &head;
  for (const FakeChar& c : chars) {
    *tail = make_char(c);
    // A failed allocation ends the list early; the nodes built so far are still returned.
    if (!*tail) break;
    tail = &(*tail)->next;
  }
  return head;
}

// Logs the rectangle before the pixels are changed, so reversed_rects lists the inversions in call
// order.
void invert(MRX_IMAGE* image, const MRX_RECT* rect) {
  if (!image || !rect) return;
  g.reversed_rects.push_back(*rect);
  // The box has inclusive corners, hence the - 1: x 10 with width 5 ends at 14.
  RESERVE_BOX box{rect->x, rect->y, rect->x + rect->width - 1, rect->y + rect->height - 1, 1, 1, 0, nullptr};
  VARNE_ReverseRect(image, &box);
}

// A fresh image of the scripted TIFF size (all white) into the record.
int load_tiff(MRX_IMAGE* image, const char* path) {
  // The path is recorded even when the load is then refused for want of a scripted size.
  g.path_seen = path ? path : "";
  if (g.tiff_width <= 0 || g.tiff_height <= 0 || !image) return 1537;
  // Rows are padded to whole 16-bit words: width 17 gives 32 / 16 * 2 = 4 bytes.
  const short bpl = static_cast<short>((g.tiff_width + 15) / 16 * 2);
  image->data = static_cast<unsigned char*>(MRX2MemAlloc(bpl * g.tiff_height));
  if (!image->data) return 1;
  // The dimensions are written only after the allocation succeeded, so a failure leaves the
  // caller's old ones in place.
  image->width = static_cast<short>(g.tiff_width);
  image->height = static_cast<short>(g.tiff_height);
  image->bytes_per_line = bpl;
  return 0;
}

}  // namespace

// Returns the same static record each time. Nothing is reset here, so scripts and counts carry
// over from one test to the next until the caller clears them.
FAKE_API FakeEngineRecord* FakeEngine() { return &g; }

// Declarations of every entry with its contract type, so a mismatch with the
// contract does not compile.
FVOCR_JCHAR_ENTRIES(FVOCR_DECLARE_ENGINE_EXPORT)

#define FAKE_ENTRY(position) (FAKE_ENGINE_WITHOUT != position)

#if FAKE_ENTRY(1)
FAKE_API void SetDebugger(void* debug) {
  enter(1);
  g.debugger = debug;
}
#endif
#if FAKE_ENTRY(2)
FAKE_API void MRXSetParameters(void* parameters) {
  enter(2);
  g.args_seen[0] = reinterpret_cast<INT_PTR>(parameters);
}
#endif
// Grows the black of an image by amount pixels in every direction (square
// neighbourhood) inside the rectangle.
void dilate_image(MRX_IMAGE* image, const MRX_RECT* rect, int amount) {
  if (!image || !image->data || !rect || amount <= 0) return;
  const int bpl = image->bytes_per_line;
  // Clips the rectangle to the image, with inclusive ends: x -2 with width 6 becomes columns 0 to
  // 3.
  const int x0 = std::max<int>(rect->x, 0), y0 = std::max<int>(rect->y, 0);
  const int x1 = std::min<int>(rect->x + rect->width, image->width) - 1;
  const int y1 = std::min<int>(rect->y + rect->height, image->height) - 1;
  // Neighbours are read from this copy; reading the image being written would let newly blackened
  // pixels grow again and spread along the scan.
  std::vector<unsigned char> before(image->data, image->data + static_cast<std::size_t>(bpl) * image->height);
  // The leftmost pixel is the highest bit of its byte: x 10 is in byte 1, shifted right by 5.
  auto get = [&](int x, int y) { return (before[static_cast<std::size_t>(y) * bpl + x / 8] >> (7 - x % 8)) & 1; };
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      bool black = false;
      for (int dy = -amount; dy <= amount && !black; ++dy) {
        for (int dx = -amount; dx <= amount && !black; ++dx) {
          const int nx = x + dx, ny = y + dy;
          // The range test comes before get(), which keeps reads inside the copy and also stops
          // black outside the rectangle from growing into it. With amount 1 a lone pixel becomes a
          // 3 by 3 square.
          black = nx >= x0 && nx <= x1 && ny >= y0 && ny <= y1 && get(nx, ny);
        }
      }
      if (black) image->data[static_cast<std::size_t>(y) * bpl + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
  }
}

FAKE_API int MRX2ImageExpansion(MRX_IMAGE* image, MRX_RECT* rect, int amount) {
  const int r = enter(3);
  // The image is recorded before the dilation, so image_bits shows what the caller passed in.
  see_image(image);
  see_rect(rect);
  g.value_seen = amount;
  if (r == 0 && g.dilate) dilate_image(image, rect, amount);
  return r;
}
FAKE_API int MRX2ImageContraction(MRX_IMAGE* image, MRX_RECT* rect, int amount) {
  const int r = enter(4);
  see_image(image);
  see_rect(rect);
  g.value_seen = amount;
  return r;
}
FAKE_API int MRX2ImageReverseForTopic(MRX_IMAGE* image, MRX_RECT* rect) {
  // Only the rectangle is recorded; the pixels stay as they are, unlike in
  // MRX2ImageReverseForSironuki, which inverts them and logs to reversed_rects.
  const int r = enter(5);
  see_rect(rect);
  return r;
}
FAKE_API int MRX2ImageReverseForSironuki(MRX_IMAGE* image, MRX_RECT* rect) {
  const int r = enter(6);
  invert(image, rect);
  return r;
}
FAKE_API int MRX2TurnImageAutoManual(MRX_IMAGE* image, double angle, int automatic) {
  const int r = enter(7);
  see_image(image);
  // MRX2GetLastAngle hands this angle back, so a test can also preset last_angle without calling
  // this entry.
  g.last_angle = angle;
  g.value_seen = automatic;
  return r;
}
FAKE_API double MRX2GetLastAngle() {
  enter(8);
  return g.last_angle;
}
FAKE_API char MRXE2SjisToAsc(unsigned short code) {
  enter(9);
  // 0x8260 is the fullwidth A of Shift-JIS; other codes give '?'.
  return code == 0x8260 ? 'A' : '?';
}
FAKE_API void MRX2SetSpeedMode(int mode) {
  enter(10);
  g.value_seen = mode;
}
FAKE_API ULONG MRX2SetCharClass0(ULONG char_class) {
  enter(11);
  g.args_seen[0] = static_cast<INT_PTR>(char_class);
  // Echoes the argument; a result scripted for this position is not used.
  return char_class;
}
FAKE_API int MRX2FreeRegionInf(_MRX_REGN* list) {
  const int r = enter(12);
  // next is read before the node is released. A region is three separate blocks, the node and its
  // two rectangles, and they are freed whatever result is scripted.
  while (list) {
    _MRX_REGN* next = list->next;
    release(list->rect);
    release(list->rect2);
    release(list);
    list = next;
  }
  return r;
}
FAKE_API _MRX_CandInf* MRX2CreateCandInf() {
  enter(13);
  return make<_MRX_CandInf>();
}
FAKE_API int MRX2FreeCandInf(_MRX_CandInf* list) {
  const int r = enter(14);
  while (list) {
    _MRX_CandInf* next = list->next;
    release(list);
    list = next;
  }
  return r;
}
FAKE_API int MRX2FreeTableInf(MRX_TABLECTL* table) {
  const int r = enter(15);
  // One release is enough, because make_table puts a table's parts in the same block as its
  // control record.
  release(table);
  return r;
}
FAKE_API int MRX2LayoutRecog(const MRX_IMAGE* image, MRX_RECT* area, _MRX_REGN** out) {
  enter(16);
  see_image(image);
  see_rect(area);
  // With no scripted regions *out keeps the value the caller gave it; with a null out no node is
  // made.
  _MRX_REGN** tail = out;
  for (const FakeRegion& fr : g.regions) {
    if (!tail) break;
    _MRX_REGN* node = make<_MRX_REGN>();
    if (!node) break;
    // The two rectangles get equal values but separate blocks, because MRX2FreeRegionInf releases
    // each of them.
    node->rect = make<MRX_RECT>();
    node->rect2 = make<MRX_RECT>();
    if (node->rect) *node->rect = MRX_RECT{fr.x, fr.y, fr.width, fr.height};
    if (node->rect2) *node->rect2 = MRX_RECT{fr.x, fr.y, fr.width, fr.height};
    node->type = fr.type;
    *tail = node;
    tail = &node->next;
  }
  // A layout_result of 0 or more is returned as it is, while a negative one derives the answer
  // from the script: 256 without regions, otherwise 0. The result from enter() plays no part.
  if (g.layout_result >= 0) return g.layout_result;
  return g.regions.empty() ? 256 : 0;
}
FAKE_API void MRXSetDiagBoxDeleteMode(int mode) {
  enter(17);
  g.value_seen = mode;
}
FAKE_API int MRX2InitJCharRecog(const _MRX_MODE* mode) {
  const int r = enter(18);
  if (mode) g.mode_seen = *mode;
  return r;
}
FAKE_API int MRX2InitJPostProc() { return enter(19); }
FAKE_API int MRX2TerminateJPostProc() { return enter(20); }
FAKE_API int MRX2TerminateJCharRecog() { return enter(21); }
FAKE_API int MRX2SetPostProcMode0(int mode) {
  const int r = enter(22);
  g.value_seen = mode;
  return r;
}
// One step per call: the scripted list of step *state; the state becomes -1
// after the last step.
FAKE_API int MRX2PartCharRecog(const MRX_IMAGE* image, int mode, MRX_RECT* area, int vertical, int* state,
                               _MRX_CandInf** out) {
  const int r = enter(23);
  see_image(image);
  see_rect(area);
  g.mode_arg_seen = mode;
  g.vertical_seen = vertical;
  if (area) g.part_rects.push_back(*area);
  g.part_verticals.push_back(vertical);
  // Scripted readings take precedence over steps: each call answers one whole list and ends at
  // once with state -1.
  if (!g.readings.empty()) {
    // The index comes from the recorded areas, so the third call with an area answers readings[2],
    // and a call without one does not advance. If no area was recorded yet, the subtraction wraps
    // to the largest value, fails the range test and gives null.
    const std::size_t next = g.part_rects.size() - 1;
    if (out) *out = next < g.readings.size() ? make_list(g.readings[next]) : nullptr;
    if (state) *state = -1;
    return r;
  }
  // A null or negative state counts as step 0. With three steps the state goes from 0 to 1, to 2
  // and then to -1, which tells the caller to stop.
  const int step = state && *state >= 0 ? *state : 0;
  if (out) *out = step < static_cast<int>(g.steps.size()) ? make_list(g.steps[step]) : nullptr;
  if (state) *state = step + 1 < static_cast<int>(g.steps.size()) ? step + 1 : -1;
  return r;
}
FAKE_API void MRX2PartCharRecog_abort(_MRX_CandInf** list) {
  enter(24);
  // Hands out a fresh copy of the last step and overwrites *list without releasing what it held.
  // Without steps *list is unchanged.
  if (list && !g.steps.empty()) *list = make_list(g.steps.back());
}
namespace {
// A table in one block, so that freeing its control record frees it all.
struct FakeTable {
  MRX_TABLECTL control;
  MRX_HlTables tables;
  MRX_lineTable row;
  MRX_line lines[8];
  MRX_Cell cells[8];
};
// release() receives the address of control, which must therefore be the address of the allocated
// block.
static_assert(offsetof(FakeTable, control) == 0);

MRX_TABLECTL* make_table() {
  // Without scripted cells the answer is a bare control record, which MRX2FreeTableInf frees in
  // the same way.
  if (g.table_cells.empty()) return make<MRX_TABLECTL>();
  FakeTable* t = make<FakeTable>();
  if (!t) return nullptr;
  std::memset(t, 0, sizeof *t);
  // The arrays hold 8 entries; further scripted cells are dropped.
  const int n = std::min<int>(static_cast<int>(g.table_cells.size()), 8);
  for (int i = 0; i < n; ++i) {
    const FakeBox& b = g.table_cells[i];
    t->cells[i].x = b.x0, t->cells[i].y = b.y0;
    // The size is the plain difference, with no + 1 as for inclusive boxes: x0 10 and x1 30 give
    // width 20.
    t->cells[i].width = static_cast<short>(b.x1 - b.x0), t->cells[i].height = static_cast<short>(b.y1 - b.y0);
    t->lines[i].celldata = &t->cells[i];
    // All cells go into a single row, one line record per cell, reached by control, tables, row,
    // line and celldata in turn.
    t->row.line[i] = &t->lines[i];
  }
  // maxIndex receives the number of cells, not the last index: 3 cells give 3.
  t->row.maxIndex = static_cast<short>(n);
  t->tables.table[0] = &t->row;
  t->tables.count = 1;
  t->control.hltables = &t->tables;
  return &t->control;
}
}  // namespace

FAKE_API int MRX2TableStructureRecog(const MRX_IMAGE* image, MRX_RECT* area, MRX_TABLECTL** out) {
  const int r = enter(25);
  see_image(image);
  see_rect(area);
  // The table is built even when the scripted result reports a failure, so the caller may have one
  // to free either way.
  if (out) *out = make_table();
  return r;
}
FAKE_API int MRX2CellCharRecog(const MRX_IMAGE* image, MRX_Cell* cell, int value, _MRX_CandInf** out) {
  const int r = enter(26);
  see_image(image);
  g.value_seen = value;
  if (out) *out = g.steps.empty() ? nullptr : make_list(g.steps[0]);
  return r;
}
namespace {
// The first character of the first step into the caller's record.
void fill_one(const MRX_IMAGE* image, MRX_RECT* rect, _MRX_CandInf* out, int value) {
  // Writes into a record the caller owns, so nothing is allocated and live_nodes stays the same.
  // If no character is scripted the record is left untouched.
  see_image(image);
  see_rect(rect);
  g.value_seen = value;
  if (out && !g.steps.empty() && !g.steps[0].empty()) fake_set_char(out, g.steps[0][0]);
}
}  // namespace
FAKE_API int MRX2RecogOneChar(const MRX_IMAGE* image, MRX_RECT* rect, _MRX_CandInf* out, int value) {
  const int r = enter(27);
  fill_one(image, rect, out, value);
  return r;
}
FAKE_API int MRX2RecogOneCharENGNUM(const MRX_IMAGE* image, MRX_RECT* rect, _MRX_CandInf* out) {
  const int r = enter(28);
  fill_one(image, rect, out, 0);
  return r;
}
FAKE_API int MRX2GetFilterNum(short value) {
  enter(29);
  return value + 1;
}
FAKE_API int MRX2CalcFilter(const MRX_IMAGE* image, MRX_RECT* rect, short a, short b, short c) {
  const int r = enter(30);
  see_image(image);
  see_rect(rect);
  return r;
}
FAKE_API int MRX2GetLastFilterWeight() { return enter(31); }
FAKE_API int MRX2NewspaperRecog(MRX_IMAGE* copy, const MRX_IMAGE* binary, MRX_RECT* rect, int a, int b,
                                _MRX_CandInf** out, int c) {
  const int r = enter(32);
  // Records the first image, copy; binary is not looked at.
  see_image(copy);
  see_rect(rect);
  if (out) *out = nullptr;
  return r;
}
FAKE_API int MRX2GetMeshFeat49(const MRX_IMAGE* image, int x, int y, int width, int height, unsigned char* features) {
  const int r = enter(33);
  see_image(image);
  return r;
}
FAKE_API int MRX2GetPeriFeat49(const MRX_IMAGE* image, int x, int y, int width, int height, unsigned char* features) {
  const int r = enter(34);
  see_image(image);
  return r;
}
FAKE_API void* MRX2TBF_InitAllocLINE() {
  enter(35);
  return nullptr;
}
FAKE_API void MRX2TBF_SetHyoptr(MRX_TABLECTL*) { enter(36); }
FAKE_API MRX_line* MRX2TBF_AllocLINE() {
  enter(37);
  return nullptr;
}
FAKE_API MRX_AloneLine* MRX2TBF_AllocAloneline() {
  enter(38);
  return nullptr;
}
FAKE_API void MRX2SetTablePtr(MRX_TABLECTL*) { enter(39); }
FAKE_API int MRX2AppendTableLine(MRX_TABLECTL*, short, short, short, short) { return enter(40); }
FAKE_API int MRX2DeleteTableLine(MRX_TABLECTL*, short, short, short, short) { return enter(41); }
FAKE_API void MRX2LayoutSetResolution(LONG dpi) {
  enter(42);
  g.resolution = dpi;
}
FAKE_API LONG MRX2LayoutGetResolution() {
  enter(43);
  return g.resolution;
}
FAKE_API void MRX2SetTableRectChangeFlag(int flag) {
  enter(44);
  g.value_seen = flag;
}
FAKE_API int MRXPostProcUserADD(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d, INT_PTR e) {
  const INT_PTR args[5] = {a, b, c, d, e};
  // Stored before enter(), so the arguments can be read even when the call faults. Entries that
  // run enter() first still show the values of an earlier call in that case.
  std::memcpy(g.args_seen, args, sizeof args);
  return enter(45);
}
FAKE_API int MRXPostProcUserDEL(INT_PTR a, INT_PTR b, INT_PTR c) {
  g.args_seen[0] = a;
  g.args_seen[1] = b;
  g.args_seen[2] = c;
  return enter(46);
}
FAKE_API int MRXPostProcUserGetRec(INT_PTR a, INT_PTR b) {
  g.args_seen[0] = a;
  g.args_seen[1] = b;
  return enter(47);
}
FAKE_API int MRXPostProcUserGetRecDate(INT_PTR a, INT_PTR b) {
  g.args_seen[0] = a;
  g.args_seen[1] = b;
  return enter(48);
}
FAKE_API int MRXPostProcUserCHANGE0(INT_PTR a) {
  g.args_seen[0] = a;
  return enter(49);
}
FAKE_API int MRX2CharUserADD(const MRX_IMAGE* image, MRX_RECT* rect, unsigned short code, int a, int* b) {
  const int r = enter(50);
  see_image(image);
  see_rect(rect);
  g.args_seen[0] = code;
  g.args_seen[1] = a;
  return r;
}
FAKE_API int MRX2CharUserDEL(int index) {
  g.args_seen[0] = index;
  return enter(51);
}
FAKE_API int MRX2CharUserGetRec(int* count, MRX_UDICT_Info* records) {
  // Reports an empty dictionary, so records is never written; the returned number is still the
  // scripted one.
  if (count) *count = 0;
  return enter(52);
}
FAKE_API int MRX2CharUserGetRecDate(int* count, MRX_UDICT_Info* records) {
  if (count) *count = 0;
  return enter(53);
}
FAKE_API int MRX2CharUserCHANGE(const wchar_t* path) {
  // A null path is recorded as "(null)", which keeps it apart from an empty one; path_seen makes
  // no such difference.
  g.wide_path_seen = path ? path : L"(null)";
  return enter(54);
}
FAKE_API int MRX2ConvertPtrDict(char* text) {
  g.path_seen = text ? text : "";
  return enter(55);
}
FAKE_API int MRX2JSetReverseRect(MRX_BOX_LIST* boxes) {
  // Cleared first, so the vector describes the last call only. The corners are copied, and the
  // caller may free its list afterwards; a null list leaves the vector empty.
  g.reversed_boxes.clear();
  for (const MRX_BOX_LIST* b = boxes; b; b = b->next) g.reversed_boxes.push_back({b->x0, b->y0, b->x1, b->y1});
  return enter(56);
}
FAKE_API int MRX2JSetOriginalImage(char* dib, int xdpi, int ydpi) {
  g.dib_seen = dib;
  g.xdpi_seen = xdpi;
  g.ydpi_seen = ydpi;
  return enter(57);
}
FAKE_API int MRX2SetUserDefineChar(unsigned short* codes, int count) {
  g.args_seen[0] = count;
  return enter(58);
}
FAKE_API int MRX2CheckUserDefineChar(unsigned short* codes, int count) {
  g.args_seen[0] = count;
  return enter(59);
}
FAKE_API void MRX2JSetFuncPtr(MRX_EditTextLine_fn a, MRX_ResetFontSize_fn b, MRX_SetCharColors_fn c,
                              MRX_GetBoxColor_fn d, MRX_SetCandColor_fn e, MRX_SetLineColors_fn f,
                              MRX_SetLineColors_fn h, MRX_SetTableColors_fn i, MRX_SetCellColors_fn j) {
  enter(60);
  // The nine pointers are kept in parameter order as untyped addresses, so a test can compare them
  // by index. They are not called here.
  void* all[9] = {reinterpret_cast<void*>(a), reinterpret_cast<void*>(b), reinterpret_cast<void*>(c),
                  reinterpret_cast<void*>(d), reinterpret_cast<void*>(e), reinterpret_cast<void*>(f),
                  reinterpret_cast<void*>(h), reinterpret_cast<void*>(i), reinterpret_cast<void*>(j)};
  std::memcpy(g.callbacks, all, sizeof all);
}
FAKE_API void MRX2InitRotateAuto(int value) {
  enter(61);
  g.value_seen = value;
}
FAKE_API void MRX2TermRotateAuto() { enter(62); }
FAKE_API int MRXSetSpecialTermDict3(INT_PTR a, INT_PTR b) {
  g.args_seen[0] = a;
  g.args_seen[1] = b;
  return enter(63);
}
FAKE_API void MRX2InitENGProc(void*) { enter(64); }
FAKE_API void MRX2TerminateENGProc() { enter(65); }
FAKE_API int MRX2SaveTiff(const MRX_IMAGE* image, const char* path, short variant, short xdpi, short ydpi) {
  const int r = enter(66);
  see_image(image);
  g.path_seen = path ? path : "";
  g.args_seen[0] = variant;
  g.args_seen[1] = xdpi;
  g.args_seen[2] = ydpi;
  // Writes a line of text in place of image data, such as "fake tiff 64 x 32", so the file exists
  // and shows the size. A scripted failure creates no file.
  if (r == 0 && path) {
    if (FILE* f = std::fopen(path, "wb")) {
      std::fprintf(f, "fake tiff %d x %d\n", image ? image->width : 0, image ? image->height : 0);
      std::fclose(f);
    }
  }
  return r;
}
FAKE_API int MRX2LoadTiff(MRX_IMAGE* image, const char* path, short* xdpi, short* ydpi) {
  const int r = enter(67);
  const int loaded = load_tiff(image, path);
  if (loaded == 0) {
    if (xdpi) *xdpi = 400;
    if (ydpi) *ydpi = 400;
  }
  // A scripted error wins over the load's own result, but the image has already been filled in by
  // then, so its data may be allocated although the call reports failure.
  return r ? r : loaded;
}
FAKE_API int MRX2LoadTiffEX(MRX_IMAGE* image, const char* path, MRX_IMGEXTRA* extra) {
  const int r = enter(68);
  const int loaded = load_tiff(image, path);
  return r ? r : loaded;
}
// A packed DIB of the shared heap: header, a black-and-white palette for
// 1 bit, zeroed rows.
FAKE_API char* MRX2CreateDIBArea(unsigned width, unsigned height, unsigned bits) {
  enter(69);
  // 1 bit gives 2 colours and 8 bits give 256; deeper formats have no palette.
  const unsigned palette = bits <= 8 ? (1u << bits) : 0;
  // DIB rows are padded to 4 bytes: 33 pixels of 1 bit give (33 + 31) / 32 * 4 = 8.
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  const std::size_t bytes = 40 + 4u * palette + stride * height;
  // The heap takes a signed 32-bit size, so anything larger is refused before the cast could
  // change it.
  if (bytes > 0x7FFFFFFF) return nullptr;
  auto* dib = static_cast<BITMAPINFOHEADER*>(MRX2MemAlloc(static_cast<LONG>(bytes)));
  if (!dib) return nullptr;
  dib->biSize = 40;
  dib->biWidth = static_cast<LONG>(width);
  dib->biHeight = static_cast<LONG>(height);
  dib->biPlanes = 1;
  dib->biBitCount = static_cast<WORD>(bits);
  dib->biSizeImage = static_cast<DWORD>(stride * height);
  auto* table = reinterpret_cast<RGBQUAD*>(dib + 1);
  // Entry 0 is left alone, and a set bit means white, the reverse of the engine's own images,
  // where a set bit is black.
  if (bits == 1) table[1] = RGBQUAD{255, 255, 255, 0};
  return reinterpret_cast<char*>(dib);
}
FAKE_API BITMAPINFOHEADER* MRX2CreateDIB2(const MRX_IMAGE* image, unsigned xdpi, unsigned ydpi) {
  enter(70);
  if (!image) return nullptr;
  // Goes through the exported entry, so one call logs positions 70 and 69, and a fault scripted
  // for 69 is raised here too. Only the size is taken over; the pixels of image are not copied.
  auto* dib = reinterpret_cast<BITMAPINFOHEADER*>(MRX2CreateDIBArea(image->width, image->height, 1));
  if (dib) {
    // Converts dots per inch to dots per metre in whole numbers: 400 * 10000 / 254 gives 15748.
    dib->biXPelsPerMeter = static_cast<LONG>(xdpi * 10000 / 254);
    dib->biYPelsPerMeter = static_cast<LONG>(ydpi * 10000 / 254);
  }
  return dib;
}
FAKE_API void MRX2SetBITMAPFILEHADER(BITMAPFILEHEADER* file_header, BITMAPINFOHEADER* info) { enter(71); }
FAKE_API int MRX2WriteBMP(FILE* file, BITMAPINFOHEADER* dib) {
  const int r = enter(72);
  // Writes the info header alone, without palette or rows.
  if (r == 0 && file && dib) std::fwrite(dib, 1, sizeof *dib, file);
  return r;
}
FAKE_API int MRX2SaveBmp(const MRX_IMAGE* image, const char* path, unsigned xdpi, unsigned ydpi) {
  const int r = enter(73);
  see_image(image);
  g.path_seen = path ? path : "";
  // Slots 1 and 2 hold the resolutions, as in MRX2SaveTiff, so a test reads both entries alike;
  // slot 0 keeps its earlier value.
  g.args_seen[1] = xdpi;
  g.args_seen[2] = ydpi;
  return r;
}
FAKE_API int MRX2GetColorFilterRect(MRX_IMAGE* image, MRX_RECT* rect, short* a, int* b, int* c) {
  const int r = enter(74);
  see_image(image);
  return r;
}
FAKE_API int MRX2CalcFilterWeight(const MRX_IMAGE* image, short a, int b, int* c) {
  const int r = enter(75);
  see_image(image);
  return r;
}
FAKE_API int MRX2ClearNoise(MRX_IMAGE* image, MRX_RECT* rect, short size) {
  const int r = enter(76);
  see_rect(rect);
  g.value_seen = size;
  // Clears the whole image, so a test sees which image was cleaned.
  if (r == 0 && image && image->data) std::memset(image->data, 0, static_cast<std::size_t>(image->bytes_per_line) * image->height);
  return r;
}
// The boxes of the 8-connected components of black pixels inside the
// rectangle (inclusive), in the order of their first pixel.
std::vector<FakeBox> label_components(const unsigned char* bits, int bpl, int x0, int y0, int x1, int y1) {
  std::vector<FakeBox> boxes;
  if (x1 < x0 || y1 < y0) return boxes;
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  // One flag per pixel of the rectangle, indexed relative to x0 and y0, so a small rectangle in a
  // large image stays cheap.
  std::vector<char> seen(static_cast<std::size_t>(w) * h, 0);
  auto black = [&](int x, int y) { return (bits[static_cast<std::size_t>(y) * bpl + x / 8] >> (7 - x % 8)) & 1; };
  // An explicit stack replaces recursion, so a large black area cannot exhaust the call stack.
  std::vector<std::pair<int, int>> stack;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // The scan goes row by row, so a component is found at its topmost pixel, the leftmost one
      // in that row.
      if (seen[static_cast<std::size_t>(y - y0) * w + (x - x0)] || !black(x, y)) continue;
      FakeBox box{static_cast<short>(x), static_cast<short>(y), static_cast<short>(x), static_cast<short>(y)};
      stack.assign(1, {x, y});
      seen[static_cast<std::size_t>(y - y0) * w + (x - x0)] = 1;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        box.x0 = static_cast<short>(std::min<int>(box.x0, px));
        box.y0 = static_cast<short>(std::min<int>(box.y0, py));
        box.x1 = static_cast<short>(std::max<int>(box.x1, px));
        box.y1 = static_cast<short>(std::max<int>(box.y1, py));
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            // Must come before the lookups below, which have no range check. It also cuts a
            // component off at the rectangle's edge.
            if (nx < x0 || nx > x1 || ny < y0 || ny > y1) continue;
            char& s = seen[static_cast<std::size_t>(ny - y0) * w + (nx - x0)];
            if (s || !black(nx, ny)) continue;
            // Marked when pushed rather than when popped, so a pixel reached from several
            // neighbours is stacked once. Diagonal steps count: black at (0,0) and (1,1) gives one
            // box from 0,0 to 1,1.
            s = 1;
            stack.push_back({nx, ny});
          }
        }
      }
      boxes.push_back(box);
    }
  }
  return boxes;
}

// The scripted components that lie inside the rectangle (or, with
// label_pixels, those of the bits), as the labelling's list (released by
// MRX2CsLabelFree).
FAKE_API int Ocr2GetRect(const unsigned char* bits, short bytes_per_line, short x0, short y0, short x1, short y1,
                         _OUTBOX** out) {
  const int r = enter(77);
  // The corners are inclusive, so x0 10 and x1 19 are logged as width 10.
  g.labelled_rects.push_back(MRX_RECT{x0, y0, static_cast<short>(x1 - x0 + 1), static_cast<short>(y1 - y0 + 1)});
  _OUTBOX** tail = out;
  std::vector<FakeBox> found = g.components;
  if (g.label_pixels && bits) found = label_components(bits, bytes_per_line, x0, y0, x1, y1);
  for (const FakeBox& b : found) {
    // A box must lie wholly inside the rectangle; one that crosses the edge is left out, not
    // clipped.
    if (!tail || b.x0 < x0 || b.y0 < y0 || b.x1 > x1 || b.y1 > y1) continue;
    _OUTBOX* node = make<_OUTBOX>();
    if (!node) break;
    node->x0 = b.x0;
    node->y0 = b.y0;
    node->x1 = b.x1;
    node->y1 = b.y1;
    *tail = node;
    tail = &node->next;
  }
  if (out) {
    // Kept for the release; an earlier labelling not yet released goes first.
    while (g_labels) {
      _OUTBOX* next = g_labels->next;
      release(g_labels);
      g_labels = next;
    }
    // The head is taken from *out, which is not written when no box is found, so the caller must
    // set *out to null before the call.
    g_labels = *out;
  }
  return r;
}
FAKE_API void MRX2CsLabelFree() {
  enter(78);
  // Leaves g_labels null, so a second call in a row frees nothing and is merely counted.
  while (g_labels) {
    _OUTBOX* next = g_labels->next;
    release(g_labels);
    g_labels = next;
  }
}
FAKE_API int MRX2ImageReverse(MRX_IMAGE* image, MRX_RECT* rect) {
  const int r = enter(79);
  invert(image, rect);
  return r;
}
// With component_images, each component gets an image of its box cut from
// the labelled image (records and bits from the shared heap, released by the
// caller).
FAKE_API int MRX2GetBrunImage(_OUTBOX* list, const MRX_IMAGE* labelled, MRX_IMAGE** images, MRX_RECT*) {
  const int r = enter(80);
  // A scripted error, or a test without component_images, returns before the caller's array is
  // touched.
  if (r != 0 || !g.component_images || !labelled || !images) return r;
  int i = 0;
  // images needs a slot for each node of the list, and the boxes must lie inside labelled, as
  // neither is checked. Image i belongs to the i-th node.
  for (const _OUTBOX* c = list; c; c = c->next, ++i) {
    // Inclusive corners again: x0 3 and x1 19 give width 17 and rows of 4 bytes.
    const int w = c->x1 - c->x0 + 1, h = c->y1 - c->y0 + 1, bpl = (w + 15) / 16 * 2;
    auto* image = static_cast<MRX_IMAGE*>(MRX2MemAlloc(sizeof(MRX_IMAGE)));
    auto* bits = static_cast<unsigned char*>(MRX2MemAlloc(bpl * h));
    if (!image || !bits) {
      MRX2MemFree(image);
      MRX2MemFree(bits);
      return 1;
    }
    *image = MRX_IMAGE{bits, static_cast<short>(w), static_cast<short>(h), static_cast<short>(bpl), 0};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Moves from the box's own coordinates to those of the labelled image; the copy starts at
        // bit 0 of its row wherever the box began.
        const int px = c->x0 + x, py = c->y0 + y;
        if ((labelled->data[static_cast<std::size_t>(py) * labelled->bytes_per_line + px / 8] >> (7 - px % 8)) & 1) {
          bits[y * bpl + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
      }
    }
    images[i] = image;
  }
  return r;
}
FAKE_API int MRX2SetRecogCallBack(MRX_RecogCallBack_fn callback) {
  // The address is only stored for the test to compare; the callback is not invoked.
  g.args_seen[0] = reinterpret_cast<INT_PTR>(callback);
  return enter(81);
}
FAKE_API int MRX2SetLocale(unsigned* lcid) {
  g.locale_seen = lcid ? *lcid : 0;
  return enter(82);
}
FAKE_API int MRX2CheckLocale(unsigned) { return enter(83); }
#if FAKE_ENTRY(84)
FAKE_API int MRX2SetDictPath(char*) { return enter(84); }
#endif
