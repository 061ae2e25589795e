// The fake English, handwriting and figure engines (see fake_engine.h): one
// source, built once per engine (FAKE_ENGINE_KIND 1 English, 2 handwriting,
// 3 figure). Every entry counts its call and answers the scripted result of
// its position; recognitions make candidate lists from the shared heap and
// call the colour callbacks the manager handed over.
#include "tools/ocr-fake-engine/fake_engine.h"

// C linkage keeps the plain names in the export table, so a lookup by name finds them.
#define FAKE_API extern "C" __attribute__((visibility("default")))

#ifndef FAKE_ENGINE_WITHOUT
#define FAKE_ENGINE_WITHOUT 0
#endif
// The default 0 matches no position, so each entry is built. Only wrapped entries can be left out:
// 6 in the English build, 3 in the handwriting one, 2 in the figure one. Another number changes
// nothing.
#define FAKE_ENTRY(position) (FAKE_ENGINE_WITHOUT != (position))

namespace {

FakeOtherRecord g;

// Positions are numbered per engine and index both arrays unchecked, so they must stay below
// kFakeOtherPositions.
int enter(int position) {
  ++g.calls[position];
  return g.result[position];
}

// Copies the structs, so the record does not depend on the caller's arguments afterwards. A null
// rectangle is kept as zeros; rect_given tells it from a real one of zeros.
void see(const MRX_IMAGE* image, MRX_RECT* rect) {
  g.image_seen = image ? *image : MRX_IMAGE{};
  g.rect_given = rect != nullptr;
  g.rect_seen = rect ? *rect : MRX_RECT{};
}

// The scripted characters as a list of the shared heap.
_MRX_CandInf* make_list() {
  _MRX_CandInf* head = nullptr;
  // Points at the link to fill next: first head, then the last node's next. This keeps the
  // script's order without a special case for the first node; an empty script gives a null list.
  _MRX_CandInf** tail = &head;
  for (const FakeChar& c : g.chars) {
    auto* node = static_cast<_MRX_CandInf*>(MRX2MemAlloc(sizeof(_MRX_CandInf)));
    if (!node) break;
    fake_set_char(node, c);
    *tail = node;
    tail = &node->next;
  }
  return head;
}

}  // namespace

FAKE_API FakeOtherRecord* FakeOther() { return &g; }

#if FAKE_ENGINE_KIND == 1
FAKE_API int MRXTerminateECharRecog() { return enter(1); }
FAKE_API int MRXInitECharRecog(int value) {
  g.args_seen[0] = value;
  return enter(2);
}
FAKE_API int MRXCharRecogENG(const MRX_IMAGE* image, MRX_RECT* area, MRX_RECT* rect, _MRX_CandInf** out, int value) {
  const int r = enter(3);
  see(image, rect);
  g.area_seen = area ? *area : MRX_RECT{};
  g.args_seen[0] = value;
  // A scripted failure is still counted and recorded, but leaves *out untouched.
  if (r != 0 || !out) return r;
  *out = make_list();
  // The colours of the line, as a real engine asks for them.
  if (g.callbacks[1] && *out) g.callback_result = reinterpret_cast<MRX_SetCharColors_fn>(g.callbacks[1])(out, 0);
  return 0;
}
FAKE_API int MRXCellCharRecogENG(const MRX_IMAGE* image, INT_PTR a, INT_PTR b) {
  see(image, nullptr);
  g.args_seen[0] = a;
  g.args_seen[1] = b;
  return enter(4);
}
FAKE_API int MRXESetOriginalImage(BITMAPINFOHEADER* dib, int, int) {
  g.dib_seen = dib;
  return enter(5);
}
#if FAKE_ENTRY(6)
FAKE_API void MRXESetFuncPtr(MRX_EditTextLine_fn edit, MRX_SetCharColors_fn colours) {
  enter(6);
  // Only stored here; the colour callback runs in a later MRXCharRecogENG, and only when that
  // makes a non-empty list.
  g.callbacks[0] = reinterpret_cast<void*>(edit);
  g.callbacks[1] = reinterpret_cast<void*>(colours);
}
#endif
FAKE_API int MRXESetReverseRect(MRX_BOX_LIST*) { return enter(7); }
FAKE_API void MRXInitRotateAutoEng() { enter(8); }
FAKE_API void MRXTermRotateAutoEng() { enter(9); }
#endif

#if FAKE_ENGINE_KIND == 2
FAKE_API int MRXHANDInitRecog() { return enter(1); }
FAKE_API void MRXHANDSetCharClass(short char_class) {
  enter(2);
  g.char_class = char_class;
}
#if FAKE_ENTRY(3)
FAKE_API int MRXHANDSetUserDefineChar(const unsigned short* codes, int count) {
  // Null codes or a count of 0 or less make an empty range, which clears the list kept from an
  // earlier call.
  g.codes_seen.assign(codes, codes + (codes && count > 0 ? count : 0));
  return enter(3);
}
#endif
FAKE_API int MRXHANDResetUserDefineChar() { return enter(4); }
FAKE_API int MRXHANDPartCharRecog(_MRX_CandInf** out, const MRX_IMAGE* image, MRX_RECT* rect, bool horizontal) {
  const int r = enter(5);
  see(image, rect);
  g.args_seen[0] = horizontal;
  if (r == 0 && out) *out = make_list();
  return r;
}
#endif

#if FAKE_ENGINE_KIND == 3
FAKE_API INT_PTR MRXFigRecog(MRX_IMAGE* binary, int a, int b) {
  const int r = enter(1);
  see(binary, nullptr);
  g.args_seen[0] = a;
  g.args_seen[1] = b;
  // The callback is asked even when a failure is scripted, unlike in the English engine.
  if (g.callbacks[1]) {
    const MRX_RECT& box = g.colour_box;
    g.callback_result =
        reinterpret_cast<MRX_GetBoxColor_fn>(g.callbacks[1])(box.x, box.y, box.width, box.height, &g.colour_seen, 0);
  }
  return r != 0 ? r : g.figure;
}
#if FAKE_ENTRY(2)
FAKE_API int MRXFreeFigInf(INT_PTR figure) {
  // Slot 2 leaves the two arguments kept by MRXFigRecog intact.
  g.args_seen[2] = figure;
  return enter(2);
}
#endif
FAKE_API void MRXSetExColorFig(MRX_ExtractFigureColors_fn extract, MRX_GetBoxColor_fn box) {
  enter(3);
  g.callbacks[0] = reinterpret_cast<void*>(extract);
  g.callbacks[1] = reinterpret_cast<void*>(box);
}
#endif
