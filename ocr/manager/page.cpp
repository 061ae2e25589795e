// The current page and the images derived from it (the engine and tool
// modules): the original DIB, its binary (M) image, the copy image the
// engines recognise (white-on-black boxes inverted), the double-size page of
// small colour originals, the reserve boxes and background recovery.
#include <cstring>

#include "ocr/manager/colour.h"
#include "ocr/manager/manager.h"
#include "ocr/manager/orientation.h"

namespace fvocr {

// ---- shared heap and image records ---------------------------------------------------

void* heap_alloc(std::size_t bytes) {
  // The allocator takes a signed 32-bit LONG, so a larger request would arrive truncated or
  // negative. It is refused here, and callers treat null as lack of memory.
  if (bytes > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return MRX2MemAlloc(static_cast<LONG>(bytes));
}

// Clears the whole record, not just the buffer. A null data pointer is what tells SetCurrentImage
// and SetCurrentDoubleImage to prepare the copy again.
void free_image(MRX_IMAGE& image) {
  heap_free(image.data);
  image = MRX_IMAGE{};
}

// Overwrites out without freeing what it held, so out must be empty. On a failed allocation out
// stays untouched.
int copy_image(const MRX_IMAGE& source, MRX_IMAGE& out) {
  const std::size_t bytes = image_bytes(source);
  // An empty image still gets one byte, so that data is non-null after a success and null can keep
  // meaning "not prepared".
  auto* data = static_cast<unsigned char*>(heap_alloc(bytes ? bytes : 1));
  if (!data) return MRX_ERR_MEMORY;
  if (bytes && source.data) std::memcpy(data, source.data, bytes);
  out.data = data;
  out.width = source.width;
  out.height = source.height;
  out.bytes_per_line = source.bytes_per_line;
  out.reserved = 0;
  return MRX_OK;
}

// ---- packed DIBs ------------------------------------------------------------------------

unsigned dib_palette_entries(const BITMAPINFOHEADER* dib) {
  // A zero biClrUsed stands for the full table of the depth: 256 entries at 8 bits, 2 at 1 bit,
  // and none at 24 bits.
  if (dib->biClrUsed) return dib->biClrUsed;
  return dib->biBitCount <= 8 ? 1u << dib->biBitCount : 0u;
}

const unsigned char* dib_bits(const BITMAPINFOHEADER* dib) {
  // In a packed DIB the pixels follow the header and its 4-byte palette entries. An 8-bit page
  // with a full table starts its pixels at 40 + 4 * 256 = 1064, a 24-bit page without a table at
  // 40.
  return reinterpret_cast<const unsigned char*>(dib) + dib->biSize + 4u * dib_palette_entries(dib);
}

PageState& page() {
  static PageState p;
  return p;
}

// Pages the image records can describe (16-bit sizes), uncompressed, with a
// colour table no larger than the depth has colours (at most 256 for 24 bits).
int IsValidDib(const BITMAPINFOHEADER* dib) {
  if (!dib || dib->biSize != 40) return 0;
  // Negative heights, which mark top-down rows, are refused as well, so code that walks the rows
  // may count on bottom-up order.
  if (dib->biWidth <= 0 || dib->biWidth > 32767 || dib->biHeight <= 0 || dib->biHeight > 32767) return 0;
  const unsigned bits = dib->biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
  if (dib->biCompression != 0) return 0;
  const unsigned most_colours = bits <= 8 ? 1u << bits : 256u;
  if (dib->biClrUsed > most_colours) return 0;
  const std::size_t image = dib_stride(dib->biWidth, bits) * static_cast<std::size_t>(dib->biHeight);
  // Zero is a legal biSizeImage for an uncompressed DIB. Any other value must match the computed
  // size exactly.
  if (dib->biSizeImage != 0 && dib->biSizeImage != image) return 0;
  return 1;
}

int IsDoubleScaleTarget(const BITMAPINFOHEADER* dib, int xdpi, int ydpi) {
  if (!dib || dib->biBitCount != 24 || xdpi > 200 || ydpi > 200) return 0;
  const LONG w = dib->biWidth, h = dib->biHeight;
  // The same limits are tried in both orientations: 2339 x 1654 fails the first pair on its width
  // but passes the second.
  return (w <= 1984 && h <= 2808) || (h <= 1984 && w <= 2808) ? 1 : 0;
}

// The copy depends on the reserve boxes, so the exports that add or delete boxes call this. The
// next SetCurrentImage then judges and inverts them afresh.
void EmptyCopyImage() { free_image(page().copy); }

namespace {

void free_derived_images(PageState& p) {
  free_image(p.binary);
  free_image(p.copy);
  free_image(p.dbl.binary);
  free_image(p.dbl.copy);
  p.dbl.dib = nullptr;  // the up-scaler keeps its buffer
  // MakeBinaryImage and MakeDoubleImage look at these flags and not at the data pointers, so
  // freeing the images without setting them would leave empty records passing as current.
  p.binary_stale = 1;
  p.dbl.binary_stale = 1;
  p.first_page = 0;
}

// Replaces the page in a fixed order: the old boxes and derived images go first, then the new DIB
// is validated, and only then is it stored and announced to the runtime. A null dib ends the page
// and leaves the stored resolution unchanged.
int set_original_image(BITMAPINFOHEADER* dib, int xdpi, int ydpi) {
  PageState& p = page();
  if (jchar().MRX2LayoutSetResolution) jchar().MRX2LayoutSetResolution(xdpi);
  // This runs before the DIB is validated. A null dib gives 0, and the branch for an invalid one
  // sets double_active and scale back.
  p.double_active = settings().double_switch && IsDoubleScaleTarget(dib, xdpi, ydpi) ? 1 : 0;
  p.scale = p.double_active + 1;
  p.double_engine_flag = 0;
  const int removed = VARNE_RemoveAll();
  if (removed != 0) return removed;
  free_derived_images(p);
  // Cleared before validation, so a rejected DIB leaves no page and MakeBinaryImage answers
  // MRX_ERR_NO_PAGE.
  p.original = nullptr;
  if (dib && !IsValidDib(dib)) {
    // The runtime forgets the old page too: its pixels belong to the caller,
    // who may free them once a new page is handed over.
    VARNE_SetImageInfo(nullptr, p.callback, xdpi, ydpi);
    p.double_active = 0;
    p.scale = 1;
    return MRX_ERR_BAD_DIB;
  }
  if (!dib) {
    VARNE_Terminate();
    return MRX_OK;
  }
  // Only the pointer is kept. MakeBinaryImage and the engines read the pixels later, so the caller
  // must keep the DIB alive until another page or null is set.
  p.original = dib;
  p.xdpi = xdpi;
  p.ydpi = ydpi;
  const int started = VARNE_Initiate();
  if (started != 0) return started;
  const int info = VARNE_SetImageInfo(dib, p.callback, xdpi, ydpi);
  // Success is 1 for this call, whereas VARNE_RemoveAll and VARNE_Initiate report it as 0.
  if (info != 1) return info;
  p.bit_count = dib->biBitCount;
  p.binary_stale = 1;
  if (p.double_active) EnsureResizer();
  return MRX_OK;
}

// A node of the reversed-box list, appended at *tail.
bool append_box(MRX_BOX_LIST**& tail, int x0, int y0, int x1, int y1) {
  auto* node = static_cast<MRX_BOX_LIST*>(heap_alloc(sizeof(MRX_BOX_LIST)));
  if (!node) return false;
  node->x0 = static_cast<short>(x0);
  node->y0 = static_cast<short>(y0);
  node->x1 = static_cast<short>(x1);
  node->y1 = static_cast<short>(y1);
  *tail = node;
  // The caller's cursor moves on to the new node's link, so boxes stay in the order they were
  // inverted and no append has to walk the list.
  tail = &node->next;
  return true;
}

void free_box_list(MRX_BOX_LIST* list) {
  while (list) {
    // The link is read before the node is freed, since the node may not be touched afterwards.
    MRX_BOX_LIST* next = list->next;
    heap_free(list);
    list = next;
  }
}

// Hands the reversed boxes to each bound engine, then frees them.
void hand_over_boxes(MRX_BOX_LIST* list) {
  // The list may be null when no box was reversed. It is passed on all the same, so the engines
  // are told about that case too.
  if (jchar().MRX2JSetReverseRect) jchar().MRX2JSetReverseRect(list);
  if (echar().MRXESetReverseRect) echar().MRXESetReverseRect(list);
  free_box_list(list);
}

bool whole_image(const MRX_IMAGE& image, int x0, int y0, int x1, int y1) {
  // Box corners are inclusive: an image 100 wide is covered by x0 = 0 and x1 = 99.
  return x0 == 0 && y0 == 0 && x1 == image.width - 1 && y1 == image.height - 1;
}

// Inverts a white-on-black area of a copy image: the whole image by the
// runtime, a part by the engine (by the runtime while no engine is bound).
void invert_area(MRX_IMAGE* image, RESERVE_BOX* box, MRX_RECT rect) {
  // The choice depends on the box, not on rect. In mode 4 of SetCurrentImage a box covering the
  // whole image therefore inverts all of it, even when the requested area is smaller.
  if (whole_image(*image, box->x0, box->y0, box->x1, box->y1)) {
    VARNE_ReverseRect(image, box);
  } else if (jchar().MRX2ImageReverseForSironuki) {
    jchar().MRX2ImageReverseForSironuki(image, &rect);
  } else {
    // Turns the rectangle back into inclusive corners: x = 10 and width = 5 give x1 = 14. The box
    // is built alone, with no successor.
    RESERVE_BOX area{rect.x, rect.y, rect.x + rect.width - 1, rect.y + rect.height - 1, box->kind, box->flag, 0,
                     nullptr};
    VARNE_ReverseRect(image, &area);
  }
}

// Inclusive corners to position and size: 10 to 14 becomes x = 10, width = 5.
MRX_RECT rect_of(int x0, int y0, int x1, int y1) {
  return MRX_RECT{static_cast<short>(x0), static_cast<short>(y0), static_cast<short>(x1 - x0 + 1),
                  static_cast<short>(y1 - y0 + 1)};
}

bool box_contains(const RESERVE_BOX& b, int x0, int y0, int x1, int y1) {
  return b.x0 <= x0 && b.y0 <= y0 && b.x1 >= x1 && b.y1 >= y1;
}

// Reduces the codes of the image makers, including those of the segmentation runtime, to the two
// that the SetCurrent functions report for a missing binary image.
int binary_failure(int code) { return code == MRX_ERR_NO_PAGE ? MRX_ERR_NO_PAGE : MRX_ERR_MEMORY; }

}  // namespace

namespace {

using Segmentation = int (*)(BITMAPINFOHEADER*, char*, int, void*, int, int);

// The text image of a colour or grey DIB into a new shared-heap record:
// 0, 1 (no memory) or the segmentation runtime's code (out unchanged).
int segment_into(Segmentation segment, BITMAPINFOHEADER* dib, int bytes_per_line, int xdpi, int ydpi,
                 MRX_IMAGE& out) {
  const LONG width = dib->biWidth, height = dib->biHeight;
  auto* data = static_cast<unsigned char*>(heap_alloc(static_cast<std::size_t>(bytes_per_line) * height));
  if (!data) return MRX_ERR_MEMORY;
  const int made = segment(dib, reinterpret_cast<char*>(data), bytes_per_line, page().callback, xdpi, ydpi);
  if (made != 0) {
    heap_free(data);
    return made;
  }
  out.data = data;
  out.width = static_cast<short>(width);
  out.height = static_cast<short>(height);
  out.bytes_per_line = static_cast<short>(bytes_per_line);
  return MRX_OK;
}

}  // namespace

// The stale flag belongs to the page, not to the record passed in, so image should be
// page().binary. While the flag is clear, any other record would come back unfilled.
int MakeBinaryImage(MRX_IMAGE* image) {
  PageState& p = page();
  if (!p.original) return MRX_ERR_NO_PAGE;
  if (!p.binary_stale) return MRX_OK;
  free_image(*image);
  if (p.bit_count != 1) {
    // Rows are padded to 16 bits: a width of 100 gives (115 / 16) * 2 = 14 bytes. The double-size
    // and local images pad to 32 bits instead, which gives 16 bytes for the same width.
    const int made = segment_into(VARNE_TextSegmentation, p.original, (p.original->biWidth + 15) / 16 * 2, p.xdpi,
                                  p.ydpi, *image);
    if (made != MRX_OK) return made;
  } else if (MrxGetImageFromDIB(p.original, image) == 0) {
    return MRX_ERR_MEMORY;
  }
  // Cleared only after a success, so the call after a failure tries again.
  p.binary_stale = 0;
  return MRX_OK;
}

int MakeDoubleImage() {
  PageState& p = page();
  if (!p.original) return MRX_ERR_NO_PAGE;
  if (!p.dbl.binary_stale) return MRX_OK;
  free_image(p.dbl.binary);
  // The scaled DIB stays in the up-scaler's buffer and must not be freed here. The resolution
  // handed to the segmentation below is scaled with it, so 200 dpi at scale 2 is passed as 400.
  p.dbl.dib = ScaleDib(p.original, p.scale);
  if (!p.dbl.dib) return MRX_ERR_MEMORY;
  const int made = segment_into(VARNE_TextSegmentation, p.dbl.dib, (p.dbl.dib->biWidth + 31) / 32 * 4,
                                p.xdpi * p.scale, p.ydpi * p.scale, p.dbl.binary);
  if (made != MRX_OK) return made;
  p.dbl.binary_stale = 0;
  return MRX_OK;
}

// Works on a DIB apart from the page: it neither reads nor sets the stale flags, and takes only
// the resolution and callback from the page. What out held before is not freed.
int MakeLocalBinaryImage(BITMAPINFOHEADER* dib, MRX_IMAGE* out) {
  if (!IsValidDib(dib) || !out) return MRX_ERR_ARGUMENT;
  if (dib->biBitCount != 1) {
    const int made = segment_into(VARNE_LocalTextSegmentation, dib, (dib->biWidth + 31) / 32 * 4, page().xdpi,
                                  page().ydpi, *out);
    if (made != MRX_OK) return made;
  } else if (MrxGetImageFromDIB(dib, out) == 0) {
    return MRX_ERR_MEMORY;
  }
  // One box over the entire image lets JudgeReverse decide about it as a whole. Kind 1 and flag 1
  // are what MRXAddRect gives a type 1 rectangle.
  RESERVE_BOX whole{0, 0, out->width - 1, out->height - 1, 1, 1, 0, nullptr};
  if (JudgeReverse(out, &whole) == 1) VARNE_ReverseRect(out, &whole);
  return MRX_OK;
}

int SetCurrentImage(int mode, MRX_RECT* rect, MRX_IMAGE* out) {
  if (!out) return MRX_ERR_ARGUMENT;
  // An existing copy is reused whatever mode and rect say. Only the original is sent again,
  // because the engines may have been given the double-size page in between.
  if (out->data) {
    SendOriginalToEngines();
    return MRX_OK;
  }
  PageState& p = page();
  const int made = MakeBinaryImage(&p.binary);
  if (made != MRX_OK) return binary_failure(made);
  if (copy_image(p.binary, *out) != MRX_OK) return MRX_ERR_MEMORY;
  int result = MRX_OK;
  MRX_BOX_LIST* list = nullptr;
  MRX_BOX_LIST** tail = &list;
  if (mode >= 0 && mode <= 3) {
    for (RESERVE_BOX* box = GetBlockPtr(); box; box = box->next) {
      // The judgement is made on the copy as earlier boxes left it. A box nested in an inverted
      // one can thus be inverted a second time, which IsPointInReversedBox accounts for.
      if (JudgeReverse(out, box) != 1) {
        box->reversed = 0;
        continue;
      }
      invert_area(out, box, rect_of(box->x0, box->y0, box->x1, box->y1));
      box->reversed = 1;
      if (!append_box(tail, box->x0, box->y0, box->x1, box->y1)) {
        result = MRX_ERR_MEMORY;
        break;
      }
    }
  } else if (mode == 4) {
    MRX_RECT area = rect ? *rect : MRX_RECT{0, 0, out->width, out->height};
    const int ax1 = area.x + area.width - 1, ay1 = area.y + area.height - 1;
    for (RESERVE_BOX* box = GetBlockPtr(); box; box = box->next) {
      const RESERVE_BOX b = *box;
      const bool encloses = box_contains(b, area.x, area.y, ax1, ay1);
      const bool inside = b.x0 >= area.x && b.y0 >= area.y && b.x1 <= ax1 && b.y1 <= ay1;
      // Boxes that only partly overlap the area are passed over and keep their old reversed mark.
      // With an area from 100 to 199, a box from 50 to 150 neither encloses it nor lies inside.
      if (!encloses && !inside) continue;
      if (JudgeReverse(out, box) != 1) {
        box->reversed = 0;
        continue;
      }
      invert_area(out, box, area);
      box->reversed = 1;
      if (!append_box(tail, box->x0, box->y0, box->x1, box->y1)) {
        result = MRX_ERR_MEMORY;
        break;
      }
    }
  } else {
    result = MRX_ERR_NOT_BOUND;
  }
  // Runs on failure too, because it is also what frees the nodes collected so far.
  hand_over_boxes(list);
  if (result != MRX_OK) {
    // A copy that was not prepared is not kept: the next call prepares it.
    free_image(*out);
    return result;
  }
  SendOriginalToEngines();
  return MRX_OK;
}

int SetCurrentDoubleImage(MRX_IMAGE* out) {
  if (!out) return MRX_ERR_ARGUMENT;
  if (out->data) {
    SendDoubleToEngines();
    return MRX_OK;
  }
  PageState& p = page();
  int made = MakeBinaryImage(&p.binary);
  if (made == MRX_OK) made = MakeDoubleImage();
  if (made != MRX_OK) return binary_failure(made);
  if (copy_image(p.dbl.binary, *out) != MRX_OK) return MRX_ERR_MEMORY;
  MRX_BOX_LIST* list = nullptr;
  MRX_BOX_LIST** tail = &list;
  const int s = p.scale;
  int result = MRX_OK;
  for (RESERVE_BOX* box = GetBlockPtr(); box; box = box->next) {
    // Judging and inverting need double-size coordinates, but the page's list must keep the
    // original ones. A scaled copy is used for the work, and the outcome is written to the real
    // box.
    RESERVE_BOX scaled = *box;
    scaled.x0 *= s;
    scaled.y0 *= s;
    scaled.x1 *= s;
    scaled.y1 *= s;
    scaled.next = nullptr;
    if (JudgeReverse(out, &scaled) != 1) {
      box->reversed = 0;
      continue;
    }
    invert_area(out, &scaled, rect_of(scaled.x0, scaled.y0, scaled.x1, scaled.y1));
    box->reversed = 1;
    if (!append_box(tail, scaled.x0, scaled.y0, scaled.x1, scaled.y1)) {
      result = MRX_ERR_MEMORY;
      break;
    }
  }
  hand_over_boxes(list);
  if (result != MRX_OK) {
    free_image(*out);
    return result;
  }
  SendDoubleToEngines();
  return MRX_OK;
}

void SendOriginalToEngines() {
  PageState& p = page();
  if (jchar().MRX2JSetOriginalImage) {
    jchar().MRX2JSetOriginalImage(reinterpret_cast<char*>(p.original), p.xdpi, p.ydpi);
  }
  if (echar().MRXESetOriginalImage) echar().MRXESetOriginalImage(p.original, p.xdpi, p.ydpi);
}

void SendDoubleToEngines() {
  PageState& p = page();
  // The resolution must grow with the picture, so that sizes the engines derive from it agree with
  // dbl.dib.
  const int x = p.xdpi * p.scale, y = p.ydpi * p.scale;
  if (jchar().MRX2JSetOriginalImage) jchar().MRX2JSetOriginalImage(reinterpret_cast<char*>(p.dbl.dib), x, y);
  if (echar().MRXESetOriginalImage) echar().MRXESetOriginalImage(p.dbl.dib, x, y);
}

int IsPointInReversedBox(int x, int y) {
  int inside = 0;
  for (const RESERVE_BOX* box = GetBlockPtr(); box; box = box->next) {
    if (box->reversed == 1 && x >= box->x0 && x <= box->x1 && y >= box->y0 && y <= box->y1) ++inside;
  }
  // Each reversed box around the point inverted it once, so only an odd count leaves it inverted.
  // A point in two nested reversed boxes gives 0.
  return inside % 2;
}

// ---- double-size coordinates -------------------------------------------------------------

void ScaleRectUp(MRX_RECT* out, const MRX_RECT* in, int scale) {
  // out and in may be the same rectangle, since each field is read before that field is written.
  if (!out || !in) return;
  *out = *in;
  if (scale <= 1) return;
  out->x = static_cast<short>(in->x * scale);
  out->y = static_cast<short>(in->y * scale);
  out->width = static_cast<short>(in->width * scale);
  out->height = static_cast<short>(in->height * scale);
}

void ScaleRectDown(MRX_RECT* out, const MRX_RECT* in, int scale) {
  if (!out || !in) return;
  *out = *in;
  if (scale <= 1) return;
  out->x = static_cast<short>(in->x / scale);
  out->y = static_cast<short>(in->y / scale);
  // Sizes round up at scale 2 while positions round down: a width of 5 becomes 3 and a width of 4
  // stays 2, but x = 7 becomes 3. A one-pixel size therefore never drops to zero.
  out->width = static_cast<short>((in->width + 1) / scale);
  out->height = static_cast<short>((in->height + 1) / scale);
}

// Changes the list in place, so it must run just once per reading; a second call would shrink the
// results again.
void ScaleCandidatesDown(_MRX_CandInf* list, int scale) {
  if (scale <= 1) return;
  for (_MRX_CandInf* c = list; c; c = c->next) {
    c->x = static_cast<short>(c->x / scale);
    c->y = static_cast<short>(c->y / scale);
    c->width = static_cast<short>((c->width + 1) / scale);
    c->height = static_cast<short>((c->height + 1) / scale);
    c->scaled1 = (c->scaled1 + 1) / scale;
    c->scaled2 = (c->scaled2 + 1) / scale;
    c->scaled3 = (c->scaled3 + 1) / scale;
    c->x2 = static_cast<short>(c->x2 / scale);
    c->y2 = static_cast<short>(c->y2 / scale);
    c->width2 = static_cast<short>((c->width2 + 1) / scale);
    c->height2 = static_cast<short>((c->height2 + 1) / scale);
  }
}

// Not an exact inverse of ScaleCandidatesDown: at scale 2 a width of 5 goes down to 3 and comes
// back as 6.
void ScaleCandidatesUp(_MRX_CandInf* list, int scale) {
  if (scale <= 1) return;
  for (_MRX_CandInf* c = list; c; c = c->next) {
    c->x = static_cast<short>(c->x * scale);
    c->y = static_cast<short>(c->y * scale);
    c->width = static_cast<short>(c->width * scale);
    c->height = static_cast<short>(c->height * scale);
    c->scaled1 *= scale;
    c->scaled2 *= scale;
    c->scaled3 *= scale;
    c->x2 = static_cast<short>(c->x2 * scale);
    c->y2 = static_cast<short>(c->y2 * scale);
    c->width2 = static_cast<short>(c->width2 * scale);
    c->height2 = static_cast<short>(c->height2 * scale);
  }
}

void ResetImageState() {
  // The null page goes first because it drops dbl.dib, which points into the buffer that
  // ReleaseResizer gives up.
  set_original_image(nullptr, page().xdpi, page().ydpi);
  ReleaseResizer();
}

// Once the page is dropped here, MakeBinaryImage answers MRX_ERR_NO_PAGE until the caller sets a
// page again.
void reset_after_fault() {
  ReleaseOrientationRun();
  PageState& p = page();
  p.double_engine_flag = 0;
  p.colour_source_flag = 1;
  colour_table_flag() = 0;
  ResetImageState();
}

}  // namespace fvocr

using namespace fvocr;

FVOCR_EXPORT int MRXSetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int ydpi) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEngine);
    debug_print(kSrcEngine, __LINE__, "MRXSetOriginalImage(%p, %d, %d)実行中…\n", static_cast<void*>(dib), xdpi, ydpi);
    return set_original_image(dib, xdpi, ydpi);
  });
}

// Only stores the values for later segmentation and engine calls. Images already made, and the
// choice of double size, stay as they are.
FVOCR_EXPORT void MRXSetResolution(int xdpi, int ydpi) {
  page().xdpi = xdpi;
  page().ydpi = ydpi;
}

FVOCR_EXPORT void MRXSetCallBackFunction(void* callback) { page().callback = callback; }

FVOCR_EXPORT int MRXAddRect(MRX_RECT* rect, short type) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEngine);
    // The copy is dropped before the arguments are checked, so even a refused rectangle costs a
    // new preparation.
    EmptyCopyImage();
    PageState& p = page();
    int kind = 0, flag = 0;
    if (type == 1) {
      kind = 1;
      flag = 1;
    } else if (type == 2 || type == 3) {
      kind = -2;
      flag = 0;
    } else {
      return static_cast<int>(MRX_ERR_ARGUMENT);
    }
    if (!rect || !p.original) return static_cast<int>(MRX_ERR_ARGUMENT);
    const MRX_RECT r = *rect;
    // The sums are computed as int, so x = 30000 with width = 10000 compares as 40000 and does not
    // wrap round as a short would.
    if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.x + r.width > p.original->biWidth ||
        r.y + r.height > p.original->biHeight) {
      return static_cast<int>(MRX_ERR_ARGUMENT);
    }
    return VARNE_AddToTail(r.x, r.y, r.x + r.width - 1, r.y + r.height - 1, kind, flag) != 0
               ? static_cast<int>(MRX_ERR_SEGMENTATION)
               : static_cast<int>(MRX_OK);
  });
}

FVOCR_EXPORT int MRXDeleteRect(MRX_RECT* rect) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEngine);
    EmptyCopyImage();
    if (!rect) return static_cast<int>(MRX_ERR_ARGUMENT);
    return VARNE_RemoveBoxAt(rect);
  });
}

FVOCR_EXPORT int MRXDeleteAllRect() {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEngine);
    EmptyCopyImage();
    VARNE_RemoveAll();
    return static_cast<int>(MRX_OK);
  });
}

// Background recovery of a rectangle: a packed DIB of the shared heap with
// the text removed, or null. It needs the Japanese engine's expansion entry.
FVOCR_EXPORT BITMAPINFOHEADER* MRXGetBgndImage(MRX_RECT* rect) {
  return guarded<BITMAPINFOHEADER*>(nullptr, [&]() -> BITMAPINFOHEADER* {
    FVOCR_ENTRY_LOG(kSrcTool);
    PageState& p = page();
    if (!jchar().MRX2ImageExpansion || !rect) return nullptr;
    // Mode 0 judges every reserve box and ignores rect. The call also brings p.binary up to date,
    // which the recovery below reads together with the copy.
    if (SetCurrentImage(0, rect, &p.copy) != MRX_OK) return nullptr;
    const MRX_RECT r = *rect;
    if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.x + r.width > p.original->biWidth ||
        r.y + r.height > p.original->biHeight) {
      return nullptr;
    }
    BITMAPINFOHEADER* result = nullptr;
    // The runtime gets a copy, so anything it writes there does not reach the caller's rectangle.
    MRX_RECT area = r;
    const int recovered = VARNE_BackgroundRecovery(&p.binary, &p.copy, &result, &area, p.original, p.callback,
                                                   p.xdpi, p.ydpi, jchar().MRX2ImageExpansion);
    // Only this code discards the result; with any other, whatever the runtime left in result goes
    // to the caller, who then owns it.
    if (recovered == MRX_ERR_SEGMENTATION) {
      heap_free(result);
      return nullptr;
    }
    return result;
  });
}
