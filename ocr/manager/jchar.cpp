// The jchar module: initialisation and termination of the Japanese engine and
// the exports that forward recognition, table and heap work to its bound
// entries, with the layout recognition that prepares the reserve boxes. Every
// export here runs under the guard and answers its not-bound value while the
// entry it needs is null.
#include <cstring>

#include "ocr/manager/manager.h"
#include "ocr/manager/orientation.h"

using namespace fvocr;

namespace {

// A plain int, so that lambdas returning this code beside an engine result deduce a single return
// type.
constexpr int kNotBound = MRX_ERR_NOT_BOUND;

// Keeps the no-page code and folds any other failure of the binary image into the memory code.
int binary_failure(int code) { return code == MRX_ERR_NO_PAGE ? MRX_ERR_NO_PAGE : MRX_ERR_MEMORY; }

int init_jchar(const _MRX_MODE* mode) {
  // The order is fixed: the engine module has to be up before its entries are called, and the
  // locale is set before recognition is initialised. The first step that fails gives the result.
  const int started = InitJCharEngine();
  if (started != MRX_OK) return started;
  InterfaceSettings& s = settings();
  // The default locale, 1041 for Japanese, is written into the shared settings, so it stays in
  // force for later calls. A locale chosen earlier through MRXSetLocale is left alone.
  if (s.locale == 0) s.locale = 1041;
  const int locale = jchar().MRX2SetLocale(&s.locale);
  if (locale != 0) return locale;
  return jchar().MRX2InitJCharRecog(mode);
}

// Scales one character (not the list it may head) down from the double-size page.
void scale_one_down(_MRX_CandInf* c, int scale) {
  if (!c) return;
  // The link is taken off for the call and put back afterwards; otherwise the characters that
  // follow would be scaled as well.
  _MRX_CandInf* next = c->next;
  c->next = nullptr;
  ScaleCandidatesDown(c, scale);
  c->next = next;
}

// A rectangle inside the page, for the exports that take one from the caller.
MRX_RECT feature_rect(int x, int y, int width, int height) {
  // MRX_RECT holds shorts, so the coordinates and sizes given have to stay within 32767.
  return MRX_RECT{static_cast<short>(x), static_cast<short>(y), static_cast<short>(width), static_cast<short>(height)};
}

}  // namespace

// ---- initialisation and termination -------------------------------------------------

FVOCR_EXPORT int MRXInitJChar(const _MRX_MODE* mode) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    // The mode goes straight to the engine and is not stored in the settings, unlike the kept mode
    // MRXInitJCharRecog works with.
    return init_jchar(mode);
  });
}

// The argument gives the resolution class only while no mode was kept yet.
FVOCR_EXPORT int MRXInitJCharRecog(int resolution_class) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    // A reference into the settings, so a mode filled in here is still there on the next call.
    // MRXSetProcMode writes the same field.
    _MRX_MODE& kept = settings().kept_mode;
    if (kept.resolution_class == 0) {
      kept = *IMRXConst::GetInstance()->GetDefaultMode();
      // Classes other than 1, 3 and 5 leave the default mode's own class. A first call with 3
      // keeps class 3, and a second call with 5 then still runs with 3, because the kept class is
      // no longer 0.
      if (resolution_class == 1 || resolution_class == 3 || resolution_class == 5) {
        kept.resolution_class = resolution_class;
      }
    }
    debug_print(kSrcJchar, __LINE__, "MRXInitJCharRecog(%d)実行中…\n", resolution_class);
    return init_jchar(&kept);
  });
}

FVOCR_EXPORT int MRXInitJPostProc() {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXInitJPostProc()実行中…\n");
    // Starts the engine module itself, so post-processing does not depend on an earlier
    // MRXInitJCharRecog.
    const int started = InitJCharEngine();
    if (started != MRX_OK) return started;
    return jchar().MRX2InitJPostProc();
  });
}

FVOCR_EXPORT int MRXTerminateJPostProc() {
  return guarded([&] {
    // Termination does not start the engine: with no bound entry it returns here and the image
    // state is left as it is.
    if (!jchar().MRX2TerminateJPostProc) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXTerminateJPostProc()実行中…\n");
    // The image state is dropped while the engine is still up, before its own termination runs.
    ResetImageState();
    return jchar().MRX2TerminateJPostProc();
  });
}

FVOCR_EXPORT int MRXTerminateJCharRecog() {
  return guarded([&] {
    if (!jchar().MRX2TerminateJCharRecog) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    // Same order as in MRXTerminateJPostProc: the image state goes first, then the recogniser.
    ResetImageState();
    return jchar().MRX2TerminateJCharRecog();
  });
}

FVOCR_EXPORT int MRXSetPostProcMode(int mode) {
  return guarded([&] {
    if (!jchar().MRX2SetPostProcMode0) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXSetPostProcMode(%d)実行中…\n", mode);
    return jchar().MRX2SetPostProcMode0(mode);
  });
}

// Reaches the same bound entry as MRXSetPostProcMode; the difference is the trace line left out
// here.
FVOCR_EXPORT int MRX2SetPostProcMode(int mode) {
  return guarded([&] {
    if (!jchar().MRX2SetPostProcMode0) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2SetPostProcMode0(mode);
  });
}

FVOCR_EXPORT void MRXSetRubyMode(int) {
  guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    return 0;
  });
}

FVOCR_EXPORT void MRXSetParameters(void* parameters) {
  guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    // The export has no result, so a caller cannot tell from it whether the entry was bound.
    if (jchar().MRXSetParameters) jchar().MRXSetParameters(parameters);
    return 0;
  });
}

// ---- shared heap and engine lists -----------------------------------------------------

FVOCR_EXPORT void* MRXMemAlloc(LONG bytes) {
  // The first argument is the answer for a fault caught by the guard, so a fault looks like a
  // failed allocation. Unlike MRXMemReAlloc, this call leaves no entry log.
  return guarded<void*>(nullptr, [&] { return MRX2MemAlloc(bytes); });
}

FVOCR_EXPORT void* MRXMemReAlloc(void* block, LONG bytes) {
  return guarded<void*>(nullptr, [&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    return MRX2MemReAlloc(block, bytes);
  });
}

FVOCR_EXPORT void MRXMemFree(void* block) {
  guarded([&] {
    MRX2MemFree(block);
    return 0;
  });
}

FVOCR_EXPORT _MRX_CandInf* MRXCreateCandInf() {
  // The return type is spelled out because nullptr and the entry's pointer would otherwise deduce
  // two different types.
  return guarded<_MRX_CandInf*>(nullptr, [&]() -> _MRX_CandInf* {
    if (!jchar().MRX2CreateCandInf) return nullptr;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2CreateCandInf();
  });
}

FVOCR_EXPORT int MRXFreeRegionInf(_MRX_REGN* list) {
  return guarded([&] {
    if (!jchar().MRX2FreeRegionInf) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXFreeRegionInf(%p)実行中…\n", static_cast<void*>(list));
    return jchar().MRX2FreeRegionInf(list);
  });
}

FVOCR_EXPORT int MRXFreeCandInf(_MRX_CandInf* list) {
  return guarded([&] {
    if (!jchar().MRX2FreeCandInf) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXFreeCandInf(%p)実行中…\n", static_cast<void*>(list));
    return jchar().MRX2FreeCandInf(list);
  });
}

FVOCR_EXPORT int MRXFreeTableInf(MRX_TABLECTL* table) {
  return guarded([&] {
    if (!jchar().MRX2FreeTableInf) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXFreeTableInf(%p)実行中…\n", static_cast<void*>(table));
    return jchar().MRX2FreeTableInf(table);
  });
}

FVOCR_EXPORT char MRXE_SjisToAsc(unsigned short code) {
  // A zero character stands for a fault and for a missing entry, so those cases look the same to
  // the caller.
  return guarded<char>(0, [&]() -> char {
    if (!jchar().MRXE2SjisToAsc) return 0;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRXE2SjisToAsc(code);
  });
}

FVOCR_EXPORT int MRXSetSpeedMode(int mode) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    // A missing entry is passed over and the answer is still 0, while MRXSetPostProcMode reports
    // the not-bound code in that case.
    if (jchar().MRX2SetSpeedMode) jchar().MRX2SetSpeedMode(mode);
    return 0;
  });
}

FVOCR_EXPORT int MRXSetRecogCallBack(MRX_RecogCallBack_fn callback) {
  return guarded([&] {
    if (!jchar().MRX2SetRecogCallBack) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2SetRecogCallBack(callback);
  });
}

FVOCR_EXPORT ULONG MRX2SetCharClass(ULONG char_class) {
  // A fault answers MRX_ERR_FAULT, a missing entry 0. Values coming through MRXSetCharClass are
  // already widened: 0x2001 arrives as 0xFFFFA001, which the trace line shows as -24575.
  return guarded<ULONG>(MRX_ERR_FAULT, [&]() -> ULONG {
    if (!jchar().MRX2SetCharClass0) return 0;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXSetCharClass(%d)実行中…\n", static_cast<int>(char_class));
    return jchar().MRX2SetCharClass0(char_class);
  });
}

// ---- layout and recognition ---------------------------------------------------------------

FVOCR_EXPORT int MRXColorLayoutRecog(MRX_RECT* area, _MRX_REGN** out) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXColorLayoutRecog(%p, %p)実行中…\n", static_cast<void*>(area),
                static_cast<void*>(out));
    if (!jchar().MRX2LayoutRecog) return kNotBound;
    PageState& p = page();
    if (!p.original) return static_cast<int>(MRX_ERR_NO_PAGE);
    // The out pointer is checked before the list is cleared through it. From here on each error
    // return leaves the caller a null list, while the earlier returns leave it untouched.
    if (!out) return static_cast<int>(MRX_ERR_ARGUMENT);
    *out = nullptr;
    if (p.bit_count == 1) {
      // A 1-bit page has no colours to segment, so one box covers it all. The corners are
      // inclusive: 2480 by 3508 pixels give 0, 0 to 2479, 3507.
      VARNE_AddToHead(0, 0, p.original->biWidth - 1, p.original->biHeight - 1, 1, 1);
    } else {
      const int segmented = VARNE_ColorSegmentation(p.original, p.callback, p.xdpi, p.ydpi);
      if (segmented != 0) return segmented;
    }
    // Both branches meet here: the boxes just found, or the single page box, become the reserve
    // boxes before any image is prepared. A nonzero code goes to the caller unchanged.
    const int saved = VARNE_SetReserveBox();
    if (saved != 0) return saved;
    // The boxes changed: the copy image is judged again.
    EmptyCopyImage();
    // The first argument tells SetCurrentImage the kind of work: 3 for layout, 0 for areas, tables
    // and newspaper, 1 for single characters and features, 2 for cells.
    const int prepared = SetCurrentImage(3, area, &p.copy);
    if (prepared != MRX_OK) return prepared;
    const int result = jchar().MRX2LayoutRecog(&p.copy, area, out);
    // The passes from here on run whatever the engine answered. They can do so because the list
    // was cleared above and stays null if the engine writes nothing. The engine's own code is
    // returned at the end.
    FilterLayoutRegions(out);
    for (_MRX_REGN* r = *out; r; r = r->next) {
      // Reversed text is folded into the plain types, so the two steps after the loop get a list
      // without the reversed ones.
      if (r->type == MRX_REGION_REVERSED_HORIZONTAL) r->type = MRX_REGION_HORIZONTAL_TEXT;
      if (r->type == MRX_REGION_REVERSED_VERTICAL) r->type = MRX_REGION_VERTICAL_TEXT;
    }
    RetypePhotoRegions(p.original, &p.binary, *out);
    VARNE_SetRegion(&p.binary, out);
    FVOCR_ENTRY_LOG(kSrcJchar);
    return result;
  });
}

// One step of an area recognition: the caller starts with state 0 and calls
// again with the same state until the engine has set it to -1.
FVOCR_EXPORT int MRX2ColorPartCharRecog(int mode, MRX_RECT* area, int vertical, int* state, _MRX_CandInf** out) {
  return guarded([&] {
    if (!jchar().MRX2PartCharRecog) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXColorPartCharRecog(%d, %p, %d, %p, %p)実行中…\n", mode,
                static_cast<void*>(area), vertical, static_cast<void*>(state), static_cast<void*>(out));
    PageState& p = page();
    int result;
    // An active rotation image takes precedence over the double-size page, and that over the
    // normal copy image.
    if (MRX_IMAGE* turned = ActiveRotationImage()) {
      // An outside caller's orientation trial: the turned page, its lines
      // across what they were after a quarter turn.
      SendOriginalToEngines();
      const int last = rotation_cache().last_angle;
      const bool quarter = last == 90 || last == 270;
      // A quarter turn swaps the line direction: after 90 or 270 degrees, vertical 0 is sent as 1
      // and vertical 1 as 0. After other angles the caller's value goes through as it is.
      const int direction = quarter ? (vertical ? 0 : 1) : vertical;
      result = jchar().MRX2PartCharRecog(turned, mode, area, direction, state, out);
      // Only a finished reading is noted. With a state that means it has reached -1; without one
      // the single call is the whole reading.
      if (result == 0 && (!state || *state == -1) && out) NoteRotationReading(*out);
      return result;
    }
    if (p.double_active) {
      // The enlarged rectangle is a local copy, so the caller's area keeps its page coordinates
      // for the next step.
      MRX_RECT scaled{};
      ScaleRectUp(&scaled, area, p.scale);
      const int prepared = SetCurrentDoubleImage(&p.dbl.copy);
      if (prepared != MRX_OK) return prepared;
      // The flag marks the time the engine works on the double-size page. It is lowered right
      // after the call, so that the code that follows counts as normal page work again.
      p.double_engine_flag = 1;
      // A null area stays null here; passing the zeroed rectangle instead would ask for an empty
      // area.
      result = jchar().MRX2PartCharRecog(&p.dbl.copy, mode, area ? &scaled : nullptr, vertical, state, out);
      p.double_engine_flag = 0;
      // The engine answers in double-size coordinates, so the list is brought back to page scale
      // before the caller sees it.
      if (result == 0 && out) ScaleCandidatesDown(*out, p.scale);
      // The image lasts for one step: a caller looping on state has it prepared again on each
      // call. The normal branch empties its copy image in the same way.
      free_image(p.dbl.copy);
    } else {
      const int prepared = SetCurrentImage(0, area, &p.copy);
      if (prepared != MRX_OK) return prepared;
      result = jchar().MRX2PartCharRecog(&p.copy, mode, area, vertical, state, out);
      EmptyCopyImage();
    }
    return result;
  });
}

FVOCR_EXPORT int MRXPartCharRecog_abort(_MRX_CandInf** list) {
  return guarded([&] {
    // With no entry there is nothing to abort, so the answer is 0 and not the not-bound code.
    if (!jchar().MRX2PartCharRecog_abort) return 0;
    FVOCR_ENTRY_LOG(kSrcJchar);
    PageState& p = page();
    if (p.double_active) {
      p.double_engine_flag = 1;
      jchar().MRX2PartCharRecog_abort(list);
      p.double_engine_flag = 0;
      // The entry's result is dropped, so the list is scaled whenever one was passed, without the
      // success test used in MRX2ColorPartCharRecog.
      if (list) ScaleCandidatesDown(*list, p.scale);
    } else {
      jchar().MRX2PartCharRecog_abort(list);
    }
    return 0;
  });
}

FVOCR_EXPORT int MRX2ColorCellCharRecog(MRX_Cell* cell, int value, _MRX_CandInf** out) {
  return guarded([&] {
    if (!jchar().MRX2CellCharRecog) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXColorCellCharRecog(%p, %d, %p)実行中…\n", static_cast<void*>(cell), value,
                static_cast<void*>(out));
    PageState& p = page();
    // Cells use the page-size copy image even while the double-size page is active, so their
    // results need no scaling. The image is prepared with no area and emptied after the call.
    const int prepared = SetCurrentImage(2, nullptr, &p.copy);
    if (prepared != MRX_OK) return prepared;
    const int result = jchar().MRX2CellCharRecog(&p.copy, cell, value, out);
    EmptyCopyImage();
    return result;
  });
}

namespace {

// One character on the copy image (double-size page while active); the copy
// image stays for later calls.
template <typename Call>
int recognise_one(MRX_RECT* rect, _MRX_CandInf* out, Call call) {
  // The caller supplies the engine entry as call; this function picks the image and gives it the
  // rectangle in that image's scale. The entry must have been checked for null before.
  PageState& p = page();
  if (p.double_active) {
    MRX_RECT scaled{};
    ScaleRectUp(&scaled, rect, p.scale);
    const int prepared = SetCurrentDoubleImage(&p.dbl.copy);
    if (prepared != MRX_OK) return prepared;
    p.double_engine_flag = 1;
    const int result = call(&p.dbl.copy, rect ? &scaled : nullptr);
    p.double_engine_flag = 0;
    // out is a single record of the caller's that may be linked into a list, so only this one is
    // scaled, and only after a success.
    if (result == 0) scale_one_down(out, p.scale);
    return result;
  }
  const int prepared = SetCurrentImage(1, rect, &p.copy);
  if (prepared != MRX_OK) return prepared;
  return call(&p.copy, rect);
}

}  // namespace

FVOCR_EXPORT int MRXColorRecogOneChar0(MRX_RECT* rect, _MRX_CandInf* out, int value) {
  return guarded([&] {
    if (!jchar().MRX2RecogOneChar) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return recognise_one(rect, out, [&](const MRX_IMAGE* image, MRX_RECT* r) {
      return jchar().MRX2RecogOneChar(image, r, out, static_cast<short>(value));
    });
  });
}

// The null check and the guard are those of MRXColorRecogOneChar0, called here with value 0.
FVOCR_EXPORT int MRXColorRecogOneChar(MRX_RECT* rect, _MRX_CandInf* out) { return MRXColorRecogOneChar0(rect, out, 0); }

FVOCR_EXPORT int MRXColorRecogOneCharENGNUM(MRX_RECT* rect, _MRX_CandInf* out) {
  return guarded([&] {
    if (!jchar().MRX2RecogOneCharENGNUM) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return recognise_one(rect, out, [&](const MRX_IMAGE* image, MRX_RECT* r) {
      return jchar().MRX2RecogOneCharENGNUM(image, r, out);
    });
  });
}

FVOCR_EXPORT int MRXColorNewspaperRecog(MRX_RECT* rect, int a, int b, _MRX_CandInf** out, int c) {
  return guarded([&] {
    if (!jchar().MRX2NewspaperRecog) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    PageState& p = page();
    // The engine takes two images here, the prepared one and the page's binary image, so the
    // binary one has to be made first.
    const int made = MakeBinaryImage(&p.binary);
    if (made != MRX_OK) return binary_failure(made);
    // A separate image, so the shared copy image keeps its content through this call. It starts
    // zeroed and is freed once the engine is done.
    MRX_IMAGE own{};
    const int prepared = SetCurrentImage(0, rect, &own);
    if (prepared != MRX_OK) return prepared;
    const int result = jchar().MRX2NewspaperRecog(&own, &p.binary, rect, a, b, out, c);
    free_image(own);
    return result;
  });
}

FVOCR_EXPORT int MRXColorTableStructureRecog(MRX_RECT* area, MRX_TABLECTL** out) {
  return guarded([&] {
    if (!jchar().MRX2TableStructureRecog) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    debug_print(kSrcJchar, __LINE__, "MRXColorTableStructureRecog(%p, %p)実行中…\n", static_cast<void*>(area),
                static_cast<void*>(out));
    PageState& p = page();
    // Prepared as for an area, but the copy image is not emptied afterwards and remains in the
    // page state.
    const int prepared = SetCurrentImage(0, area, &p.copy);
    if (prepared != MRX_OK) return prepared;
    return jchar().MRX2TableStructureRecog(&p.copy, area, out);
  });
}

FVOCR_EXPORT int MRXColorGetMeshFeat49(int x, int y, int width, int height, unsigned char* features) {
  return guarded([&] {
    if (!jchar().MRX2GetMeshFeat49) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    // The rectangle serves only to prepare the image; the engine receives the four numbers as they
    // came.
    MRX_RECT rect = feature_rect(x, y, width, height);
    const int prepared = SetCurrentImage(1, &rect, &page().copy);
    if (prepared != MRX_OK) return prepared;
    return jchar().MRX2GetMeshFeat49(&page().copy, x, y, width, height, features);
  });
}

// Works like MRXColorGetMeshFeat49 up to the engine entry, including the mode 1 image, which stays
// in the page state.
FVOCR_EXPORT int MRXColorGetPeriFeat49(int x, int y, int width, int height, unsigned char* features) {
  return guarded([&] {
    if (!jchar().MRX2GetPeriFeat49) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    MRX_RECT rect = feature_rect(x, y, width, height);
    const int prepared = SetCurrentImage(1, &rect, &page().copy);
    if (prepared != MRX_OK) return prepared;
    return jchar().MRX2GetPeriFeat49(&page().copy, x, y, width, height, features);
  });
}

FVOCR_EXPORT int MRXGetFilterNum(short value) {
  return guarded([&] {
    // The answer is a number, so a missing entry gives 0 and not an error code that could be taken
    // for one.
    if (!jchar().MRX2GetFilterNum) return 0;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2GetFilterNum(value);
  });
}

FVOCR_EXPORT int MRXColorCalcFilter(MRX_RECT* rect, short a, short b, short c) {
  return guarded([&] {
    if (!jchar().MRX2CalcFilter) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    PageState& p = page();
    const int made = MakeBinaryImage(&p.binary);
    // The code is passed on as it is, without the folding that MRXColorNewspaperRecog does through
    // binary_failure.
    if (made != MRX_OK) return made;
    SendOriginalToEngines();
    // The flag is 0 just for the engine call and goes back to the fixed value 1, not to a saved
    // one.
    p.colour_source_flag = 0;
    const int result = jchar().MRX2CalcFilter(&p.binary, rect, a, b, c);
    p.colour_source_flag = 1;
    return result;
  });
}

FVOCR_EXPORT int MRXGetLastFilterWeight() {
  return guarded([&] {
    // As in MRXGetFilterNum, a missing entry reads as 0.
    if (!jchar().MRX2GetLastFilterWeight) return 0;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2GetLastFilterWeight();
  });
}

namespace {

// An engine call on the binary image of a caller's DIB, with the page
// resolution replaced by the DIB's for the call.
template <typename Call>
int on_local_image(BITMAPINFOHEADER* dib, int xdpi, int ydpi, Call call) {
  // Starts zeroed, so free_image can be called on it even when making the image failed part of the
  // way.
  MRX_IMAGE local{};
  const int made = MakeLocalBinaryImage(dib, &local);
  if (made != MRX_OK) {
    free_image(local);
    return made;
  }
  PageState& p = page();
  // The page state is shared, so its resolution is only lent out: with a 300 dpi page and a 200
  // dpi DIB the engine finds 200 during the call, and later calls find 300 again.
  const int saved_x = p.xdpi, saved_y = p.ydpi;
  p.xdpi = xdpi;
  p.ydpi = ydpi;
  const int result = call(&local);
  p.xdpi = saved_x;
  p.ydpi = saved_y;
  free_image(local);
  return result;
}

}  // namespace

FVOCR_EXPORT int MRXColorGetColorFilterRect(BITMAPINFOHEADER* dib, int xdpi, int ydpi, MRX_RECT* rect, short* a,
                                            int* b, int* c) {
  return guarded([&] {
    if (!jchar().MRX2GetColorFilterRect) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    // The check for the bound entry comes first, so no binary image is made when there is nothing
    // to call.
    return on_local_image(dib, xdpi, ydpi,
                          [&](MRX_IMAGE* local) { return jchar().MRX2GetColorFilterRect(local, rect, a, b, c); });
  });
}

FVOCR_EXPORT int MRXColorCalcFilterWeight(BITMAPINFOHEADER* dib, int xdpi, int ydpi, short a, int b, int* c) {
  return guarded([&] {
    if (!jchar().MRX2CalcFilterWeight) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return on_local_image(dib, xdpi, ydpi,
                          [&](MRX_IMAGE* local) { return jchar().MRX2CalcFilterWeight(local, a, b, c); });
  });
}

// ---- tables --------------------------------------------------------------------------------

// The line list's address (pointer-sized in this build).
FVOCR_EXPORT INT_PTR MRXTBF_InitAllocLINE() {
  // The list's address is returned as a number; 0 means either a fault or a missing entry.
  return guarded<INT_PTR>(0, [&]() -> INT_PTR {
    if (!jchar().MRX2TBF_InitAllocLINE) return 0;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return reinterpret_cast<INT_PTR>(jchar().MRX2TBF_InitAllocLINE());
  });
}
// Horizontal and vertical lists are made by the same call, so the two exports are interchangeable.
FVOCR_EXPORT INT_PTR MRXTBF_InitAllocHLINE() { return MRXTBF_InitAllocLINE(); }
FVOCR_EXPORT INT_PTR MRXTBF_InitAllocVLINE() { return MRXTBF_InitAllocLINE(); }

FVOCR_EXPORT MRX_line* MRXTBF_AllocHLINE() {
  return guarded<MRX_line*>(nullptr, [&]() -> MRX_line* {
    // The entry behind this export is the general line allocator, with nothing in the call that
    // marks the line as horizontal.
    if (!jchar().MRX2TBF_AllocLINE) return nullptr;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2TBF_AllocLINE();
  });
}

FVOCR_EXPORT int MRXTBF_SetHyoptr(MRX_TABLECTL* table) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    // The answer is 0 with or without the entry, so it does not show that the table reached the
    // engine.
    if (jchar().MRX2TBF_SetHyoptr) jchar().MRX2TBF_SetHyoptr(table);
    return 0;
  });
}

FVOCR_EXPORT MRX_AloneLine* MRXTBF_AllocAloneline() {
  return guarded<MRX_AloneLine*>(nullptr, [&]() -> MRX_AloneLine* {
    if (!jchar().MRX2TBF_AllocAloneline) return nullptr;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2TBF_AllocAloneline();
  });
}

FVOCR_EXPORT int MRXSetTablePtr(MRX_TABLECTL* table) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    // Answers 0 in either case, like MRXTBF_SetHyoptr.
    if (jchar().MRX2SetTablePtr) jchar().MRX2SetTablePtr(table);
    return 0;
  });
}

FVOCR_EXPORT int MRXAppendTableLine(MRX_TABLECTL* table, short x1, short y1, short x2, short y2) {
  return guarded([&] {
    // Unlike the table setters above, the two line edits report a missing entry, so the caller can
    // tell that the table was not changed.
    if (!jchar().MRX2AppendTableLine) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2AppendTableLine(table, x1, y1, x2, y2);
  });
}

FVOCR_EXPORT int MRXDeleteTableLine(MRX_TABLECTL* table, short x1, short y1, short x2, short y2) {
  return guarded([&] {
    if (!jchar().MRX2DeleteTableLine) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2DeleteTableLine(table, x1, y1, x2, y2);
  });
}

FVOCR_EXPORT int MRXSetTableRectChangeFlag(int flag) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    if (jchar().MRX2SetTableRectChangeFlag) jchar().MRX2SetTableRectChangeFlag(flag);
    return 0;
  });
}

FVOCR_EXPORT int MRXLayoutSetResolution(LONG dpi) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcJchar);
    // Sets the resolution in the engine only; the page's xdpi and ydpi are not touched.
    if (jchar().MRX2LayoutSetResolution) jchar().MRX2LayoutSetResolution(dpi);
    return 0;
  });
}

FVOCR_EXPORT LONG MRXLayoutGetResolution() {
  // Error codes come back through the same LONG as a resolution, so the caller has to rule out
  // MRX_ERR_FAULT and MRX_ERR_NOT_BOUND before using the value.
  return guarded<LONG>(MRX_ERR_FAULT, [&]() -> LONG {
    if (!jchar().MRX2LayoutGetResolution) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcJchar);
    return jchar().MRX2LayoutGetResolution();
  });
}
