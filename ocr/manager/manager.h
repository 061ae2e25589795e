// Internal interface of the OCR manager libduriruzarad.so, shared by its
// modules (and by the image modules in image/): the process-wide page state
// with its derived images, the bound engine entries, the interface settings,
// the debug log, the export guard and the shared heap.
//
// The library serves one caller thread at a time and starts no thread; all
// state here is process-wide and unlocked.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "ocr/manager/public/mrx_engine.h"
#include "ocr/manager/public/mrx_result.h"
#include "ocr/segmentation/fvmrxvarne.h"
#include "pal/base/bitmap.h"
#include "pal/base/types.h"
#include "pal/modules/loader.h"

#define FVOCR_EXPORT extern "C" __attribute__((visibility("default")))

namespace fvocr {

// ---- shared heap --------------------------------------------------------------

// A zero-filled block of the shared heap (MRX2MemAlloc), for sizes that may
// exceed a LONG: null when the size does not fit or the heap refuses.
void* heap_alloc(std::size_t bytes);
inline void heap_free(void* block) { MRX2MemFree(block); }

// Frees an image record's data and empties the record (width, height and
// bytes per line too).
void free_image(MRX_IMAGE& image);
// Bytes of a one-bit image record's rows.
inline std::size_t image_bytes(const MRX_IMAGE& image) {
  return static_cast<std::size_t>(image.bytes_per_line > 0 ? image.bytes_per_line : 0) *
         static_cast<std::size_t>(image.height > 0 ? image.height : 0);
}
// A new shared-heap copy of an image's rows into out (whose old data is not
// freed): 0, or 1 when the block cannot be had (out then unchanged).
int copy_image(const MRX_IMAGE& source, MRX_IMAGE& out);

// ---- debug log ----------------------------------------------------------------

// The process's one log object (also published through g_pDebug).
MRXDebug& debug();
// MRXDebug::SetLevel, SetStream and Print.
void debug_set_level(int level);
void debug_set_stream(FILE* stream);
void debug_print(const char* source, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void debug_vprint(const char* source, int line, const char* format, va_list args);

// Source module names of the log lines.
inline constexpr const char* kSrcInterface = ".\\src\\interface";
inline constexpr const char* kSrcJchar = ".\\src\\jchar";
inline constexpr const char* kSrcEngine = ".\\src\\engine";
inline constexpr const char* kSrcTool = ".\\src\\tool";
inline constexpr const char* kSrcDict = ".\\src\\dict";
inline constexpr const char* kSrcPdf = ".\\src\\pdfcompress";

// An export's entry line: the source module and line with the empty message.
#define FVOCR_ENTRY_LOG(source) ::fvocr::debug_print(source, __LINE__, "\n")

// ---- export guard -------------------------------------------------------------

// Runs body() inside the guard: an access violation (SIGSEGV, SIGBUS) or a
// division by zero (SIGFPE) raised on this thread while it runs is caught,
// written as a crash report to the system log under the source "vidaze", the
// page and engine state are reset, and fault_value is returned instead of the
// body's result. Faults on threads outside a guard go to the handler that was
// installed before the manager's. Guards nest per thread.
int run_guarded(int (*body)(void*), void* context);

template <typename R, typename F>
R guarded(R fault_value, F&& body) {
  struct Context {
    F* body;
    R result;
  } context{&body, fault_value};
  const int caught = run_guarded(
      [](void* c) {
        auto* ctx = static_cast<Context*>(c);
        ctx->result = (*ctx->body)();
        return 0;
      },
      &context);
  return caught ? fault_value : context.result;
}

template <typename F>
int guarded(F&& body) {
  return guarded<int>(MRX_ERR_FAULT, std::forward<F>(body));
}

// Where crash reports go: the system log by default; tests capture them.
using EventSink = void (*)(const char* source, const char* text);
void set_event_sink(EventSink sink);
// The last crash report's text (empty before the first).
const char* last_crash_report();
// True once the fault handler is installed (on the first guarded call).
bool guard_installed();

// ---- interface settings ---------------------------------------------------------

inline constexpr std::size_t kEngineFolderRoom = 512;  // 511 characters and the terminator

struct InterfaceSettings {
  unsigned locale = 0;                     // LCID of the next engine initialisation
  char engine_folder[kEngineFolderRoom] = {};  // MRXSetOCRPath's folder
  _MRX_MODE kept_mode = {};                // the last mode given to MRXSetProcMode
  int double_switch = 1;                   // flag 5 of the last mode
  FILE* log_file = nullptr;                // the stream MRXSetLogFile opened
};
InterfaceSettings& settings();

// ---- engine bindings ------------------------------------------------------------

#define FVOCR_ENTRY_MEMBER(position, name, lookup, result, params) FVOCR_ENTRY_TYPE(name) name = nullptr;

// The Japanese engine: its module (null while not loaded) and one pointer per
// entry of the binding list, null until bound.
struct JcharEngine {
  HMODULE module = nullptr;
  FVOCR_JCHAR_ENTRIES(FVOCR_ENTRY_MEMBER)
};
struct EcharEngine {
  HMODULE module = nullptr;
  FVOCR_ECHAR_ENTRIES(FVOCR_ENTRY_MEMBER)
};
struct HandEngine {
  HMODULE module = nullptr;
  FVOCR_HAND_ENTRIES(FVOCR_ENTRY_MEMBER)
};
struct FigureEngine {
  HMODULE module = nullptr;
  FVOCR_FIGURE_ENTRIES(FVOCR_ENTRY_MEMBER)
};

// The bound entries: e.g. jchar().MRX2CreateDIBArea, null when not bound.
JcharEngine& jchar();
EcharEngine& echar();
HandEngine& hand();
FigureEngine& figure();

// Loads and binds the Japanese engine: 0, 65539 (library missing or not
// allowed), 16 (an entry missing; nothing stays bound).
int LoadJCharEngine();
// Loads on first use, hands over the callbacks, starts the segmentation
// runtime: 0 or the first failure code.
int InitJCharEngine();
// Forgets the module and every entry pointer (the library stays loaded).
void ResetJCharEntries();

// The package's library folder (the folder of libduriruzarad.so), native form.
const char* package_folder();
// Loads an engine library file from a folder (Windows-form or native) when the
// file is there and neither it nor the folder can be written by others: the
// module, or null. The path tried is logged.
HMODULE load_engine_library(const char* folder, const char* file);
// Looks an entry up under its exact name and then under its plain name.
FARPROC find_entry(HMODULE module, const char* lookup, const char* plain);

// ---- page state -------------------------------------------------------------------

struct DoubleScaleData {
  BITMAPINFOHEADER* dib = nullptr;  // the enlarged page, owned by the up-scaler
  MRX_IMAGE binary = {};
  int binary_stale = 1;
  MRX_IMAGE copy = {};
};

struct PageState {
  BITMAPINFOHEADER* original = nullptr;  // the caller's packed DIB, not copied
  int xdpi = 0;
  int ydpi = 0;
  void* callback = nullptr;  // segmentation callback, kept and passed on
  int bit_count = 0;
  MRX_IMAGE binary = {};  // the M image
  int binary_stale = 1;
  MRX_IMAGE copy = {};  // empty (null data) when it must be rebuilt
  int double_active = 0;
  int scale = 1;  // double_active + 1
  DoubleScaleData dbl;
  int double_engine_flag = 0;  // 1 while an engine works on the double-size copy
  int colour_source_flag = 1;  // 0 while the colour callbacks read the M image
  int first_page = 1;
};
PageState& page();

// Image preparation (results: 0, 1, 17, 18 or a segmentation-runtime code).
int MakeBinaryImage(MRX_IMAGE* image);
int MakeDoubleImage();
int MakeLocalBinaryImage(BITMAPINFOHEADER* dib, MRX_IMAGE* out);
int SetCurrentImage(int mode, MRX_RECT* rect, MRX_IMAGE* out);
int SetCurrentDoubleImage(MRX_IMAGE* out);
void SendOriginalToEngines();
void SendDoubleToEngines();
int IsDoubleScaleTarget(const BITMAPINFOHEADER* dib, int xdpi, int ydpi);
int IsValidDib(const BITMAPINFOHEADER* dib);
int IsPointInReversedBox(int x, int y);
void ScaleRectUp(MRX_RECT* out, const MRX_RECT* in, int scale);
void ScaleRectDown(MRX_RECT* out, const MRX_RECT* in, int scale);
void ScaleCandidatesUp(_MRX_CandInf* list, int scale);
void ScaleCandidatesDown(_MRX_CandInf* list, int scale);
// Empties the copy image (frees its data).
void EmptyCopyImage();
// Releases the page and everything derived from it, then the up-scaler.
void ResetImageState();
// Page and flags after a caught fault: as ResetImageState, flags to their
// defaults.
void reset_after_fault();

// ---- the double-size up-scaler ------------------------------------------------------

int EnsureResizer();
void ReleaseResizer();
// The 24-bit packed DIB enlarged twice (factor 2 only), owned by the up-scaler
// until the next call or ReleaseResizer; null on failure.
BITMAPINFOHEADER* ScaleDib(const BITMAPINFOHEADER* dib, int factor);

// ---- layout ---------------------------------------------------------------------------

void FilterLayoutRegions(_MRX_REGN** head);
int CopyAndReverseImage(const MRX_IMAGE* source, MRX_IMAGE* destination, MRX_RECT* rect);
void RetypePhotoRegions(const BITMAPINFOHEADER* original, const MRX_IMAGE* m_image, _MRX_REGN* list);
int PhotoRegionVaries(const BITMAPINFOHEADER* dib, const MRX_IMAGE* m_image, int x0, int y0, int x1, int y1);
void RgbToHsv(double blue, double green, double red, double* hue, double* saturation, double* value);

// ---- packed DIBs ----------------------------------------------------------------------

// Palette entries of a DIB: biClrUsed when set, else 2^bits up to 8 bits.
unsigned dib_palette_entries(const BITMAPINFOHEADER* dib);
inline std::size_t dib_stride(std::int64_t width, unsigned bits) {
  return static_cast<std::size_t>((static_cast<std::int64_t>(bits) * width + 31) / 32 * 4);
}
// The pixels of a packed DIB (after the header and its colour table).
const unsigned char* dib_bits(const BITMAPINFOHEADER* dib);

}  // namespace fvocr
