// The English character engine, the handwriting engine and the figure
// engine: each loaded from the package's library folder on its first
// initialisation and bound by name in a fixed order, and the exports that
// drive them on the current page.
#include "ocr/manager/engines.h"

#include "ocr/manager/colour.h"
#include "ocr/manager/manager.h"
#include "ocr/manager/orientation.h"

namespace fvocr {

namespace {

constexpr const char* kSrcEnglish = ".\\src\\engine_abbyy";
constexpr const char* kSrcHand = ".\\src\\engine_hand";

// The returned pointer borrows the string behind other_engines_folder() when that is not empty, so
// it holds only until that string changes; the exports below use it at once in the load call.
const char* engines_folder() {
  return other_engines_folder().empty() ? package_folder() : other_engines_folder().c_str();
}

// Binds the entries of a list in order, logging each name: true when every
// one was found; binding stops at the first missing one.
#define FVOCR_BIND_OTHER(position, name, lookup, result, params)                                      \
  if (complete) {                                                                                     \
    debug_print(source, __LINE__, "%s\n", lookup);                                                    \
    e.name = reinterpret_cast<FVOCR_ENTRY_TYPE(name)>(find_entry(e.module, lookup, FVOCR_PLAIN(name))); \
    complete = e.name != nullptr;                                                                     \
  }

// The macro writes through the names e, source and complete, so the three binders must keep them.
// After a missing entry complete stays false and the remaining expansions do nothing, leaving the
// earlier pointers set in e; the initialising export decides what becomes of them.
bool bind_echar(EcharEngine& e, const char* source) {
  bool complete = true;
  FVOCR_ECHAR_ENTRIES(FVOCR_BIND_OTHER)
  return complete;
}
bool bind_hand(HandEngine& e, const char* source) {
  bool complete = true;
  FVOCR_HAND_ENTRIES(FVOCR_BIND_OTHER)
  return complete;
}
bool bind_figure(FigureEngine& e, const char* source) {
  bool complete = true;
  FVOCR_FIGURE_ENTRIES(FVOCR_BIND_OTHER)
  return complete;
}
#undef FVOCR_BIND_OTHER

}  // namespace

// Handed out by reference so that it can be assigned. The initialising exports here read it only
// while their engine has no module, so a change does not move an engine already loaded.
std::string& other_engines_folder() {
  static std::string folder;
  return folder;
}

// With the module null again, the next initialisation loads and binds from the start.
void ResetECharEntries() { echar() = EcharEngine{}; }
void ResetFigEntries() { figure() = FigureEngine{}; }

}  // namespace fvocr

using namespace fvocr;

// ---- the English engine ---------------------------------------------------------------

FVOCR_EXPORT int MRXInitECharRecog(int value) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEnglish);
    EcharEngine& e = echar();
    // Loading and binding are done once; while the module is kept, a repeated call goes straight
    // on to the callbacks and the engine's own initialisation.
    if (!e.module) {
      e.module = load_engine_library(engines_folder(), FVOCR_ECHAR_FILE);
      // The casts keep every return of the lambda an int, since a deduced return type must be the
      // same at each return.
      if (!e.module) return static_cast<int>(MRX_ERR_NO_ECHAR);
      if (!bind_echar(e, kSrcEnglish)) {
        // Without the reset the module would stay set, and the next call would skip the binding
        // and call through null pointers.
        ResetECharEntries();
        return static_cast<int>(MRX_ERR_ENTRY_MISSING);
      }
    }
    e.MRXESetFuncPtr(edit_text_line_callback(), SetCharColors);
    const int started = VARNE_Initiate();
    // The module stays bound on this path, so a later call resumes at the callbacks without
    // loading again.
    if (started != 0) return started;
    const int result = e.MRXInitECharRecog(value);
    // An engine that refused to start is forgotten, so the recognising exports answer
    // MRX_ERR_NOT_BOUND rather than call into it.
    if (result != 0) {
      ResetECharEntries();
      return result;
    }
    // The Japanese engine gets the handle only after the English one has started. If its entry is
    // not bound at this moment the hand-over is skipped and the call still succeeds.
    if (jchar().MRX2InitENGProc) jchar().MRX2InitENGProc(e.module);
    return static_cast<int>(MRX_OK);
  });
}

FVOCR_EXPORT int MRXTerminateECharRecog() {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEnglish);
    if (!echar().MRXTerminateECharRecog) return static_cast<int>(MRX_ERR_NOT_BOUND);
    // Module and entries stay bound, so MRXInitECharRecog can start the engine again without
    // loading it. The Japanese engine is told next whatever this result is.
    const int result = echar().MRXTerminateECharRecog();
    if (jchar().MRX2TerminateENGProc) jchar().MRX2TerminateENGProc();
    return result;
  });
}

FVOCR_EXPORT int MRXColorCharRecogENG(MRX_RECT* area, MRX_RECT* rect, _MRX_CandInf** out) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEnglish);
    if (MRX_IMAGE* turned = ActiveRotationImage()) {
      // An outside caller's orientation trial: the turned page as it is,
      // the reading scored for the cache's last angle.
      if (!echar().MRXCharRecogENG) return static_cast<int>(MRX_ERR_NOT_BOUND);
      SendOriginalToEngines();
      // This path makes no page image and passes rect unscaled; a failed reading returns before it
      // can be scored.
      const int result = echar().MRXCharRecogENG(turned, area, rect, out, 1);
      if (result != 0) return result;
      if (out) NoteRotationReading(*out);
      return static_cast<int>(MRX_OK);
    }
    PageState& p = page();
    MRX_RECT scaled{};
    const bool twice = p.double_active != 0;
    // With the double image active the engine reads that copy, so the rectangle goes in scaled up
    // by p.scale and the candidates are scaled down by it afterwards.
    if (twice) {
      ScaleRectUp(&scaled, rect, p.scale);
      const int made = SetCurrentDoubleImage(&p.dbl.copy);
      if (made != MRX_OK) return made;
    } else {
      const int made = SetCurrentImage(0, rect, &p.copy);
      if (made != MRX_OK) return made;
    }
    if (!echar().MRXCharRecogENG) return static_cast<int>(MRX_ERR_NOT_BOUND);
    if (!twice) return echar().MRXCharRecogENG(&p.copy, area, rect, out, 1);
    p.double_engine_flag = 1;
    // A null rect stays null for the engine instead of turning into a pointer to scaled.
    const int result = echar().MRXCharRecogENG(&p.dbl.copy, area, rect ? &scaled : nullptr, out, 1);
    p.double_engine_flag = 0;
    if (result == 0 && out) ScaleCandidatesDown(*out, p.scale);
    return result;
  });
}

FVOCR_EXPORT int MRXColorCellCharRecogENG(INT_PTR a, INT_PTR b) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEnglish);
    const int made = SetCurrentImage(2, nullptr, &page().copy);
    // The image is made before the entry is tested, so a failure here is reported ahead of
    // MRX_ERR_NOT_BOUND.
    if (made != MRX_OK) return made;
    if (!echar().MRXCellCharRecogENG) return static_cast<int>(MRX_ERR_NOT_BOUND);
    return echar().MRXCellCharRecogENG(&page().copy, a, b);
  });
}

// ---- the handwriting engine -------------------------------------------------------------

FVOCR_EXPORT int MRXInitHandCharRecog() {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcHand);
    HandEngine& e = hand();
    if (!e.module) {
      e.module = load_engine_library(engines_folder(), FVOCR_HAND_FILE);
      if (!e.module) return static_cast<int>(MRX_ERR_NO_JCHAR);
      // The entries bound before a missing one stay bound.
      if (!bind_hand(e, kSrcHand)) return static_cast<int>(MRX_ERR_ENTRY_MISSING);
    }
    // The module stays set after an incomplete binding, so on a later call this entry can still be
    // null here.
    if (e.MRXHANDInitRecog) {
      const int result = e.MRXHANDInitRecog();
      if (result != 0) return result;
    }
    return static_cast<int>(MRX_OK);
  });
}

// Returns 1 when the library was released and 0 when none was loaded or the release failed, not an
// MRX_ code.
FVOCR_EXPORT int MRXTerminateHandCharRecog() {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcHand);
    HandEngine& e = hand();
    if (!e.module) return 0;
    const int released = FreeLibrary(e.module) ? 1 : 0;
    // The entry pointers lead into the released library, so they are dropped together with the
    // handle, which FreeLibrary needed first.
    e = HandEngine{};
    return released;
  });
}

FVOCR_EXPORT int MRXHANDSetUserDefineChar(const unsigned short* codes, int count) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcHand);
    if (!hand().MRXHANDSetUserDefineChar) return static_cast<int>(MRX_ERR_NOT_BOUND);
    return hand().MRXHANDSetUserDefineChar(codes, count);
  });
}

FVOCR_EXPORT int MRXHANDSetCharClass(short char_class) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcHand);
    if (!hand().MRXHANDSetCharClass) return static_cast<int>(MRX_ERR_NOT_BOUND);
    hand().MRXHANDSetCharClass(char_class);
    // MRX_OK says only that the entry was bound and called.
    return static_cast<int>(MRX_OK);
  });
}

FVOCR_EXPORT int MRXHANDResetUserDefineChar() {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcHand);
    if (!hand().MRXHANDResetUserDefineChar) return static_cast<int>(MRX_ERR_NOT_BOUND);
    return hand().MRXHANDResetUserDefineChar();
  });
}

FVOCR_EXPORT int MRXColorPartCharRecogHand(MRX_RECT* rect, _MRX_CandInf** out, int) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcHand);
    // Cleared before anything can fail, so the caller finds null, not a stale pointer, after each
    // early return below.
    if (out) *out = nullptr;
    if (!hand().MRXHANDPartCharRecog) return static_cast<int>(MRX_ERR_NOT_BOUND);
    const int made = SetCurrentImage(0, rect, &page().copy);
    if (made != MRX_OK) return made;
    return hand().MRXHANDPartCharRecog(out, &page().copy, rect, true);
  });
}

// ---- the figure engine --------------------------------------------------------------------

FVOCR_EXPORT INT_PTR MRXColorFigRecog(int a, int b) {
  // The result is kept in a variable instead of returned at once, so that the two flags can be put
  // back below. That must happen outside the lambda, because a fault jumps out of it and skips the
  // rest of its body.
  const INT_PTR result = guarded<INT_PTR>(MRX_ERR_FAULT, [&]() -> INT_PTR {
    FVOCR_ENTRY_LOG(kSrcEngine);
    FigureEngine& e = figure();
    if (!e.module) {
      e.module = load_engine_library(engines_folder(), FVOCR_FIGURE_FILE);
      if (!e.module) return MRX_ERR_NO_FIGURE;
      if (!bind_figure(e, kSrcEngine)) {
        ResetFigEntries();
        return MRX_ERR_ENTRY_MISSING;
      }
    }
    e.MRXSetExColorFig(ExtractFigureColors, GetBoxColor);
    const int started = VARNE_Initiate();
    if (started != 0) return started;
    PageState& p = page();
    const int made = MakeBinaryImage(&p.binary);
    if (made != MRX_OK) return made;
    // The figure's colours are measured against the binary (M) image, and a
    // 1-bit original through its colour table.
    p.colour_source_flag = 0;
    // Set only once the binary image exists, just before the engine runs; the engine was given its
    // colour callbacks above.
    colour_table_flag() = 1;
    return e.MRXFigRecog(&p.binary, a, b);
  });
  // Also after a fault inside the engine.
  page().colour_source_flag = 1;
  // Early error returns pass here too, so both flags leave this export with the same values on
  // every path.
  colour_table_flag() = 0;
  return result;
}

FVOCR_EXPORT int MRXFreeFigInf(INT_PTR figure_result) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcEngine);
    // With no engine loaded there is nothing to hand the result to, and the call counts as done.
    if (!figure().module) return 0;
    if (!figure().MRXFreeFigInf) return static_cast<int>(MRX_ERR_NOT_BOUND);
    return figure().MRXFreeFigInf(figure_result);
  });
}
