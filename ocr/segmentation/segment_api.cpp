// The segmentation entries: start and end of the runtime, page geometry,
// text and colour segmentation, the live and saved reserve-box lists, and the
// white-on-black judgement and inversion of boxes.
#include <algorithm>
#include <climits>

#include "ocr/segmentation/color_segment.h"
#include "ocr/segmentation/engine.h"

namespace varne {

// ---- box lists ------------------------------------------------------------------

namespace {
// The nothrow form yields null instead of throwing, which lets the list methods report a failed
// allocation through their return value. The new node starts unlinked, with a null next.
RESERVE_BOX* make_node(int x0, int y0, int x1, int y1, int kind, int flag) {
  auto* node = new (std::nothrow) RESERVE_BOX{x0, y0, x1, y1, kind, flag, 0, nullptr};
  return node;
}
}  // namespace

// Walks a pointer to the link rather than to the node, so an empty list needs no special case.
// Returns the index of the new box, for example 2 for the third one, or -1 when the allocation
// fails and the list is unchanged.
int CBox::AddTail(int x0, int y0, int x1, int y1, int kind, int flag) {
  RESERVE_BOX* node = make_node(x0, y0, x1, y1, kind, flag);
  if (!node) return -1;
  int index = 0;
  RESERVE_BOX** link = &head_;
  while (*link) {
    link = &(*link)->next;
    ++index;
  }
  *link = node;
  return index;
}

// Returns 0, the index the new box then has, or -1 when no node could be allocated.
int CBox::AddHead(int x0, int y0, int x1, int y1, int kind, int flag) {
  RESERVE_BOX* node = make_node(x0, y0, x1, y1, kind, flag);
  if (!node) return -1;
  node->next = head_;
  head_ = node;
  return 0;
}

// Index 0 or an empty list goes through AddHead; a larger index puts the box after the node at
// that index, or after the last node when the list is shorter. With A, B, C, index 1 gives A, B,
// new, C. Unlike the two Add methods it returns 1 for success and 0 for failure.
int CBox::InsertAt(int index, int x0, int y0, int x1, int y1, int kind, int flag) {
  if (index < 0) return 0;
  if (index == 0 || !head_) return AddHead(x0, y0, x1, y1, kind, flag) == 0 ? 1 : 0;
  RESERVE_BOX* after = head_;
  for (int i = 0; i < index && after->next; ++i) after = after->next;
  RESERVE_BOX* node = make_node(x0, y0, x1, y1, kind, flag);
  if (!node) return 0;
  node->next = after->next;
  after->next = node;
  return 1;
}

// Link points at whichever pointer leads to the node, head_ included, so removing the first box
// works like removing a later one. A negative index or one past the end returns 0 and changes
// nothing.
int CBox::RemoveAt(int index) {
  if (index < 0 || !head_) return 0;
  RESERVE_BOX** link = &head_;
  for (int i = 0; i < index && *link; ++i) link = &(*link)->next;
  if (!*link) return 0;
  RESERVE_BOX* node = *link;
  *link = node->next;
  delete node;
  return 1;
}

int CBox::RemoveHead() { return RemoveAt(0); }

int CBox::RemoveAll() {
  while (head_) {
    RESERVE_BOX* node = head_;
    // The head moves on before the node is deleted, because next cannot be read afterwards.
    head_ = node->next;
    delete node;
  }
  return 1;
}

// Null marks a negative index or one past the end, so a loop can use the result as its stop
// condition.
RESERVE_BOX* CBox::GetAt(int index) const {
  if (index < 0) return nullptr;
  RESERVE_BOX* node = head_;
  for (int i = 0; i < index && node; ++i) node = node->next;
  return node;
}

// Corners are inclusive, hence the width - 1 and height - 1. On a width of 10, x from 5 to 20
// becomes 5 to 9, while 12 to 20 becomes 12 to 9 and returns false. The output is written in both
// cases, so callers must test the result before using it.
bool clip_box(const RESERVE_BOX& box, int width, int height, ClippedBox& out) {
  out.x0 = std::max(box.x0, 0);
  out.y0 = std::max(box.y0, 0);
  out.x1 = std::min(box.x1, width - 1);
  out.y1 = std::min(box.y1, height - 1);
  return out.x0 <= out.x1 && out.y0 <= out.y1;
}

// ---- global state -------------------------------------------------------------------

namespace {
// The live list and the engine are created by VARNE_Initiate, the saved list by
// VARNE_SetReserveBox; VARNE_Terminate deletes all three.
CBox* g_live = nullptr;
CBox* g_saved = nullptr;
CVARNE_CS* g_engine = nullptr;

constexpr float kRatio = 1.2f;
}  // namespace

// Null until VARNE_Initiate has run and again after VARNE_Terminate.
CBox* live_boxes() { return g_live; }
CVARNE_CS* engine() { return g_engine; }

}  // namespace varne

using varne::CBox;
using varne::CVARNE_CS;

// ---- start and end ------------------------------------------------------------------

FV_VARNE_API int VARNE_Initiate() {
  // Each object is made when it is missing, so an entry can call this first without disturbing
  // boxes or engine state that already exist.
  if (!varne::g_live) {
    varne::g_live = new (std::nothrow) CBox;
    if (!varne::g_live) {
      varne::debug_print(".\\accvarne", __LINE__, "\n");
      return VARNE_NO_MEMORY;
    }
  }
  if (!varne::g_engine) {
    varne::g_engine = new (std::nothrow) CVARNE_CS;
    if (!varne::g_engine) {
      varne::debug_print(".\\accvarne", __LINE__, "\n");
      return VARNE_NO_MEMORY;
    }
    if (!varne::g_engine->StartupCheck()) {
      varne::debug_print(".\\accvarne", __LINE__, "\n");
      return VARNE_FAILED;
    }
  }
  return VARNE_OK;
}

FV_VARNE_API void VARNE_Terminate() {
  delete varne::g_live;
  delete varne::g_saved;
  delete varne::g_engine;
  // With the pointers back at null, a second call deletes nothing and a later VARNE_Initiate
  // builds new objects.
  varne::g_live = nullptr;
  varne::g_saved = nullptr;
  varne::g_engine = nullptr;
}

namespace {

// Hands the engine a page with the resolutions from its header (or the
// arguments) and the parameters every segmentation entry uses.
void give_page(CVARNE_CS& engine, const BITMAPINFOHEADER* dib, void* callback, int xdpi, int ydpi) {
  const varne::PageGeometry page = varne::geometry_of(dib, varne::resolution_of(dib->biXPelsPerMeter, xdpi),
                                                      varne::resolution_of(dib->biYPelsPerMeter, ydpi));
  engine.SetImage(page, reinterpret_cast<VARNE_PROGRESS>(callback));
  engine.SetParameters(3, varne::kRatio, 64, 25, 1.0f);
}

// The text segmentation once the runtime has started.
int text_segmentation(BITMAPINFOHEADER* dib, char* out, int out_bytes_per_line, void* callback, int xdpi, int ydpi,
                      CBox& boxes) {
  CVARNE_CS* engine = varne::engine();
  // The header is checked before give_page reads its fields, and the output pointer and stride
  // before the engine writes through them.
  if (!engine || !varne::dib_acceptable(dib) || !out || out_bytes_per_line <= 0) return VARNE_FAILED;
  give_page(*engine, dib, callback, xdpi, ydpi);
  // The run checks every allocation it makes and leaves the output untouched
  // when one fails.
  int done;
  try {
    done = engine->TextBinarisation(&boxes, reinterpret_cast<unsigned char*>(out), out_bytes_per_line);
  } catch (const std::bad_alloc&) {
    done = -1;  // raised before the output is written
  }
  // A negative result becomes the memory error, 1 is success and other values are a plain failure.
  if (done < 0) return VARNE_NO_MEMORY;
  return done == 1 ? VARNE_OK : VARNE_FAILED;
}

}  // namespace

FV_VARNE_API int VARNE_SetImageInfo(BITMAPINFOHEADER* dib, void* callback, int xdpi, int ydpi) {
  const int started = VARNE_Initiate();
  if (started != VARNE_OK) return started;
  CVARNE_CS& engine = *varne::g_engine;
  if (!dib) {
    // Without a page the engine gets zero dimensions and null pointers but still receives the
    // progress callback.
    engine.SetImage(0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, reinterpret_cast<VARNE_PROGRESS>(callback));
  } else {
    // The stride is computed as a size_t and capped at INT_MAX, because SetImage takes an int and
    // a larger value would not survive the conversion.
    const auto stride = static_cast<int>(std::min<std::size_t>(
        varne::dib_stride(dib->biWidth, dib->biBitCount), static_cast<std::size_t>(INT_MAX)));
    const auto* base = reinterpret_cast<const unsigned char*>(dib);
    // The palette begins directly after the header, at biSize bytes from its start. The
    // resolutions go in as the caller gave them; give_page combines them with the header's values
    // instead.
    engine.SetImage(dib->biHeight, dib->biWidth, stride, dib->biBitCount, xdpi, ydpi,
                    static_cast<int>(varne::palette_entries(dib)), base + dib->biSize, FindDIBBits(dib), nullptr,
                    reinterpret_cast<VARNE_PROGRESS>(callback));
  }
  engine.SetParameters(3, 1.5f, 64, 25, 1.0f);
  return 1;
}

FV_VARNE_API int VARNE_TextSegmentation(BITMAPINFOHEADER* dib, char* out, int out_bytes_per_line, void* callback,
                                        int xdpi, int ydpi) {
  const int started = VARNE_Initiate();
  if (started != VARNE_OK) return started;
  if (!varne::dib_acceptable(dib)) return VARNE_FAILED;
  CBox boxes;
  // One box covers the whole page; its corners are inclusive, so a page 100 pixels wide ends at
  // 99. It sits in a local list, so the live list is not what the engine is handed.
  if (boxes.AddTail(0, 0, dib->biWidth - 1, dib->biHeight - 1, 1, 0) < 0) return VARNE_NO_MEMORY;
  return text_segmentation(dib, out, out_bytes_per_line, callback, xdpi, ydpi, boxes);
}

FV_VARNE_API int VARNE_LocalTextSegmentation(BITMAPINFOHEADER* dib, char* out, int out_bytes_per_line,
                                             void* callback, int xdpi, int ydpi) {
  // The page is checked before the runtime starts, so an unacceptable page returns without
  // creating the engine or the live list.
  if (!varne::dib_acceptable(dib)) return VARNE_FAILED;
  CBox boxes;
  if (boxes.AddTail(0, 0, dib->biWidth - 1, dib->biHeight - 1, 1, 0) < 0) return VARNE_NO_MEMORY;
  const int started = VARNE_Initiate();
  if (started != VARNE_OK) return started;
  return text_segmentation(dib, out, out_bytes_per_line, callback, xdpi, ydpi, boxes);
}

FV_VARNE_API int VARNE_ColorSegmentation(BITMAPINFOHEADER* dib, void* callback, int xdpi, int ydpi) {
  const int started = VARNE_Initiate();
  if (started != VARNE_OK) return started;
  if (!varne::dib_acceptable(dib)) return VARNE_FAILED;
  // Empties the live and the saved list, so the boxes kept below come from this page alone.
  VARNE_RemoveAll();
  give_page(*varne::g_engine, dib, callback, xdpi, ydpi);
  bool done;
  try {
    done = varne::color_block_segmentation(*varne::g_engine, *varne::g_live);
  } catch (const std::bad_alloc&) {
    done = false;
  }
  if (!done) return VARNE_FAILED;
  CBox& live = *varne::g_live;
  // The index advances past kept boxes and stays put after a removal, since the next box then
  // moves into the same place. With kinds 1, 3, 1 the second is removed, the third is then found
  // at index 1, and index 2 ends the loop.
  for (int i = 0; RESERVE_BOX* box = live.GetAt(i);) {
    if (box->kind != 1) {
      live.RemoveAt(i);
    } else {
      ++i;
    }
  }
  return VARNE_OK;
}

FV_VARNE_API int VARNE_SetRegion(const MRX_IMAGE*, _MRX_REGN** regions) {
  const int started = VARNE_Initiate();
  if (started != VARNE_OK) return VARNE_FAILED;
  if (!regions) return VARNE_FAILED;
  // Boxes are added to what the live list already holds; nothing is cleared here.
  for (const _MRX_REGN* region = *regions; region; region = region->next) {
    // Regions of type -1 and regions without a rectangle contribute no box.
    if (region->type == -1 || !region->rect) continue;
    const bool figure = region->type == 2 || region->type == 4;
    const MRX_RECT& r = *region->rect;
    // Turns a width and height into inclusive corners: x 10 with width 5 covers 10 to 14. Types 2
    // and 4 get kind -2 and flag 0, so JudgeReverse answers 0 for them; the others get kind 1 and
    // flag 1, which it measures.
    if (VARNE_AddToTail(r.x, r.y, r.x + r.width - 1, r.y + r.height - 1, figure ? -2 : 1, figure ? 0 : 1) != 0) {
      return VARNE_FAILED;
    }
  }
  return VARNE_OK;
}

// ---- the live list ----------------------------------------------------------------

FV_VARNE_API int VARNE_AddToHead(int x0, int y0, int x1, int y1, int kind, int flag) {
  // Before the runtime has started this does nothing and still returns VARNE_OK.
  if (varne::g_live) varne::g_live->AddHead(x0, y0, x1, y1, kind, flag);
  return VARNE_OK;
}

FV_VARNE_API int VARNE_AddToTail(int x0, int y0, int x1, int y1, int kind, int flag) {
  CBox* live = varne::g_live;
  if (!live) return VARNE_OK;
  for (const RESERVE_BOX* box = live->head(); box; box = box->next) {
    // A box that covers an existing one goes to the head, so it comes before the box it encloses.
    // Equal edges count as covering. With 10,10 to 20,20 in the list, 0,0 to 50,50 goes first,
    // while 12,12 to 15,15 goes to the tail.
    if (x0 <= box->x0 && y0 <= box->y0 && x1 >= box->x1 && y1 >= box->y1) {
      live->AddHead(x0, y0, x1, y1, kind, flag);
      return VARNE_OK;
    }
  }
  live->AddTail(x0, y0, x1, y1, kind, flag);
  return VARNE_OK;
}

FV_VARNE_API int VARNE_RemoveBoxAt(MRX_RECT* rect) {
  CBox* live = varne::g_live;
  if (!live || !rect || !live->head()) return VARNE_NOT_FOUND;
  const int x1 = rect->x + rect->width - 1;
  const int y1 = rect->y + rect->height - 1;
  int index = 0;
  for (const RESERVE_BOX* box = live->head(); box; box = box->next, ++index) {
    // The rectangle must match all four inclusive corners exactly; overlap is not enough. The
    // first match is removed and later duplicates stay.
    if (box->x0 == rect->x && box->y0 == rect->y && box->x1 == x1 && box->y1 == y1) {
      // Returns at once, because RemoveAt has deleted the node the loop would step from.
      return live->RemoveAt(index) ? VARNE_OK : VARNE_FAILED;
    }
  }
  return VARNE_NOT_FOUND;
}

// Empties the lists but keeps the list objects. Node pointers obtained earlier from GetBlockPtr
// dangle after this.
FV_VARNE_API int VARNE_RemoveAll() {
  if (varne::g_live) varne::g_live->RemoveAll();
  if (varne::g_saved) varne::g_saved->RemoveAll();
  return VARNE_OK;
}

FV_VARNE_API int VARNE_SetReserveBox() {
  if (!varne::g_saved) {
    varne::g_saved = new (std::nothrow) CBox;
    if (!varne::g_saved) return VARNE_NO_MEMORY;
  } else {
    varne::g_saved->RemoveAll();
  }
  if (!varne::g_live) return VARNE_OK;
  // Copies node by node, so later changes to the live list leave the saved one alone. If an
  // allocation fails midway, the boxes copied so far remain.
  for (const RESERVE_BOX* box = varne::g_live->head(); box; box = box->next) {
    if (varne::g_saved->AddTail(box->x0, box->y0, box->x1, box->y1, box->kind, box->flag) < 0) {
      return VARNE_NO_MEMORY;
    }
  }
  return VARNE_OK;
}

FV_VARNE_API void* VARNE_GetReserveBox() {
  if (!varne::g_saved || !varne::g_live) return nullptr;
  return varne::g_live->head();
}

// Gives out the list's own first node, not a copy: the caller must not delete it, and removing
// that box makes the pointer invalid. An empty list also gives null.
FV_VARNE_API RESERVE_BOX* GetBlockPtr() { return varne::g_live ? varne::g_live->head() : nullptr; }

// ---- white-on-black boxes -----------------------------------------------------------

namespace {

// A box clipped to a readable one-bit image (false: nothing to look at).
bool box_in_image(const MRX_IMAGE* image, const RESERVE_BOX* box, varne::ClippedBox& c) {
  if (!image || !box || !image->data || image->width <= 0 || image->height <= 0 || image->bytes_per_line <= 0) {
    return false;
  }
  // A row cannot hold more pixels than its bytes have bits: width 100 with 10 bytes per line is
  // treated as 80, which keeps the byte indices inside the row.
  const int width = std::min<int>(image->width, image->bytes_per_line * 8);
  return varne::clip_box(*box, width, image->height, c);
}

// The masks of the box's first and last byte in a row, and whether they are
// the same byte.
struct RowMasks {
  int b0, b1;
  unsigned char first, last;
};

// The highest bit is the leftmost pixel. For x 3 to 12 the bytes are 0 and 1 with masks 0x1F and
// 0xF8. For x 2 to 5 both ends share byte 0, so 0x3F and 0xFC are combined to 0x3C. The box must
// already be clipped, as a negative x0 would give a negative byte index.
RowMasks row_masks(const varne::ClippedBox& c) {
  RowMasks m;
  m.b0 = c.x0 >> 3;
  m.b1 = c.x1 >> 3;
  m.first = static_cast<unsigned char>(0xFFu >> (c.x0 & 7));
  m.last = static_cast<unsigned char>(0xFFu << (7 - (c.x1 & 7)));
  if (m.b0 == m.b1) m.first = m.last = static_cast<unsigned char>(m.first & m.last);
  return m;
}

}  // namespace

FV_VARNE_API int JudgeReverse(MRX_IMAGE* image, RESERVE_BOX* box) {
  if (!box || box->kind != 1 || box->flag != 1) return 0;
  varne::ClippedBox c;
  if (!box_in_image(image, box, c)) return 0;
  const RowMasks m = row_masks(c);
  std::int64_t black = 0;
  for (int y = c.y0; y <= c.y1; ++y) {
    const unsigned char* row = image->data + static_cast<std::size_t>(y) * image->bytes_per_line;
    if (m.b0 == m.b1) {
      black += varne::kBitCount[row[m.b0] & m.first];
      continue;
    }
    // The edge bytes are masked so that pixels beside the box do not count; the bytes between them
    // lie wholly inside.
    black += varne::kBitCount[row[m.b0] & m.first] + varne::kBitCount[row[m.b1] & m.last];
    for (int b = m.b0 + 1; b < m.b1; ++b) black += varne::kBitCount[row[b]];
  }
  const std::int64_t total = (static_cast<std::int64_t>(c.x1) - c.x0 + 1) * (c.y1 - c.y0 + 1);
  // In a box of 100 pixels, 56 black and 44 white give 220 <= 224 and return 1, while 55 and 45
  // give 225 <= 220 and return 0. Black therefore has to reach five ninths of the box.
  const std::int64_t white = total - black;
  // white x 1.25 <= black, in integers.
  return 5 * white <= 4 * black ? 1 : 0;
}

FV_VARNE_API void VARNE_ReverseRect(MRX_IMAGE* image, RESERVE_BOX* box) {
  varne::ClippedBox c;
  if (!box_in_image(image, box, c)) return;
  const RowMasks m = row_masks(c);
  for (int y = c.y0; y <= c.y1; ++y) {
    unsigned char* row = image->data + static_cast<std::size_t>(y) * image->bytes_per_line;
    // XOR with the mask flips the pixels of the box and leaves its neighbours in the same byte
    // alone. Running the function twice on the same box restores the image.
    row[m.b0] ^= m.first;
    // When the box fits in one byte, first already carries both limits; a second XOR with last
    // would undo the flip.
    if (m.b0 == m.b1) continue;
    row[m.b1] ^= m.last;
    for (int b = m.b0 + 1; b < m.b1; ++b) row[b] = static_cast<unsigned char>(~row[b]);
  }
}
