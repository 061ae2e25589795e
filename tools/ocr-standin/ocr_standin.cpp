// The stand-in OCR manager (see ocr_standin.h). Exported under the plain
// names; the loader finds them for the decorated names the filter library
// binds.
#include "tools/ocr-standin/ocr_standin.h"

#include "imaging/filters/dib.h"
#include "imaging/filters/ocr_manager_api.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#define OCR_STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

using Header = fvimg::DibHeader;

// Declared ahead because make_initial calls it while g_state is being initialised.
void read_script(OcrStandinStateRecord& s);

// The record as the library loads: the real locale rule, then the script.
OcrStandinStateRecord make_initial() {
  // Zeroes the whole record, so the statuses start at 0. The locale status needs -1, since 0 would
  // accept every locale. The script is read last so that it can override both.
  OcrStandinStateRecord s{};
  s.setLocaleStatus = -1;
  read_script(s);
  return s;
}

// Initialised as the library loads, so the environment variable must be set before that. Later
// changes go through the exported record.
OcrStandinStateRecord g_state = make_initial();
// Kept apart from the record: MRXGetProcMode hands back what MRXSetProcMode last stored, or zeros
// before the first call.
ocr_manager_api::MrxMode g_mode{};

// Compares whole identifiers, not the primary language: 1033 is accepted, while 2057, which has
// the same low ten bits, is not.
bool supported(std::uint32_t lcid) {
  switch (lcid) {
    case 1031: case 1033: case 1034: case 1036: case 1040: case 1041: case 1046: return true;
    default: return false;
  }
}

// Reads FV_OCR_STANDIN once, when the library is loaded.
void read_script(OcrStandinStateRecord& s) {
  const char* script = std::getenv("FV_OCR_STANDIN");
  if (!script) return;
  std::string text(script);
  std::size_t at = 0;
  // For "orientation=1,rotate=18" the first comma is at 13, so the item is characters 0 to 12 and
  // the next starts at 14. The last item ends at the text's size, 23, and at becomes 24, which
  // ends the loop.
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    at = end + 1;
    const std::size_t eq = item.find('=');
    // An item without "=" is skipped and the rest are still read.
    if (eq == std::string::npos) continue;
    const std::string key = item.substr(0, eq);
    // atoi gives 0 for a value that does not start with a number, which is the same as scripting
    // 0.
    const int value = std::atoi(item.c_str() + eq + 1);
    // Keys are compared exactly, without trimming, so a space after a comma makes the key unknown.
    // Unknown keys are ignored.
    if (key == "orientation") s.orientation = value;
    else if (key == "rotate") s.rotateStatus = value;
    else if (key == "image") s.setImageStatus = value;
    else if (key == "charrecog") s.initCharRecogStatus = value;
    else if (key == "postproc") s.initPostProcStatus = value;
    else if (key == "setlocale") s.setLocaleStatus = value;
    else if (key == "termchar") s.terminateCharRecogStatus = value;
    else if (key == "termpost") s.terminatePostProcStatus = value;
    else if (key == "ocrpath") s.setOcrPathResult = value;
  }
}

void drop_page() { g_state.currentPage = nullptr; }

}  // namespace

OCR_STANDIN_API OcrStandinStateRecord* OcrStandinState() { return &g_state; }

OCR_STANDIN_API int MRXInitJCharRecog(int resolutionClass) {
  ++g_state.initCharRecogCalls;
  g_state.lastResolutionClass = resolutionClass;
  return g_state.initCharRecogStatus;
}
OCR_STANDIN_API int MRXInitJPostProc() {
  ++g_state.initPostProcCalls;
  return g_state.initPostProcStatus;
}
OCR_STANDIN_API int MRXSetOriginalImage(void* dib, int dpiX, int dpiY) {
  ++g_state.setImageCalls;
  // Null means drop the page. It returns 0 whatever setImageStatus says and keeps the last
  // resolution and header values.
  if (!dib) {
    drop_page();
    return 0;
  }
  g_state.lastDpiX = dpiX;
  g_state.lastDpiY = dpiY;
  Header h;
  std::memcpy(&h, dib, sizeof h);
  // Only the pointer is kept, not the pixels. The caller must keep the buffer alive until it
  // passes null or calls one of the terminate functions, because the rotation reads the header
  // again. The page is held even when setImageStatus reports a failure.
  g_state.currentPage = dib;
  g_state.pageWidth = h.biWidth;
  g_state.pageHeight = h.biHeight;
  g_state.pageBitCount = h.biBitCount;
  g_state.pageXPelsPerMeter = h.biXPelsPerMeter;
  g_state.pageYPelsPerMeter = h.biYPelsPerMeter;
  return g_state.setImageStatus;
}
OCR_STANDIN_API int MRXTerminateJCharRecog() {
  ++g_state.terminateCharRecogCalls;
  // Either terminate function drops the page, so a rotation after it answers 18 until a new image
  // is set.
  drop_page();
  return g_state.terminateCharRecogStatus;
}
OCR_STANDIN_API int MRXTerminateJPostProc() {
  ++g_state.terminatePostProcCalls;
  drop_page();
  return g_state.terminatePostProcStatus;
}
OCR_STANDIN_API int MRXGetProcMode(ocr_manager_api::MrxMode* mode) {
  ++g_state.getModeCalls;
  if (mode) *mode = g_mode;
  return 0;
}
OCR_STANDIN_API int MRXSetProcMode(const ocr_manager_api::MrxMode* mode) {
  ++g_state.setModeCalls;
  if (mode) {
    g_mode = *mode;
    // A second copy for the test to read; the values must fit the eight integers of lastMode.
    std::memcpy(g_state.lastMode, mode->values, sizeof mode->values);
  }
  return 0;
}
OCR_STANDIN_API int MRXColor_RotateImageAuto(int* orientation, int, void*, void** rotated) {
  ++g_state.rotateCalls;
  // The outputs are set first, so each failing return below leaves "no decision" and no image.
  if (orientation) *orientation = -1;
  if (rotated) *rotated = nullptr;
  if (!g_state.currentPage) return 18;
  Header h;
  std::memcpy(&h, g_state.currentPage, sizeof h);
  // Reads the header through the kept pointer and compares it with the values copied at hand-over.
  // A page changed from 100 to 200 pixels wide, for example, sets the flag, which stays set; the
  // call itself still goes on.
  if (h.biWidth != g_state.pageWidth || h.biHeight != g_state.pageHeight || h.biBitCount != g_state.pageBitCount) {
    g_state.stalePageSeen = 1;
  }
  if (g_state.rotateStatus != 0) return g_state.rotateStatus;
  if (orientation) *orientation = g_state.orientation;
  return 0;
}
OCR_STANDIN_API int MRXCheckLocale(std::uint32_t lcid) {
  ++g_state.checkLocaleCalls;
  // Here 1 means supported, while MRXSetLocale answers 0 for the same locale.
  return supported(lcid) ? 1 : 0;
}
OCR_STANDIN_API int MRXSetLocale(std::uint32_t lcid) {
  ++g_state.setLocaleCalls;
  g_state.lastLocale = lcid;
  // Any status from 0 up replaces the rule; a negative one leaves the decision to supported(). The
  // locale is recorded even when refused.
  if (g_state.setLocaleStatus >= 0) return g_state.setLocaleStatus;
  return supported(lcid) ? 0 : 2;
}
OCR_STANDIN_API int MRXSetCharClass(int) { return 0; }
OCR_STANDIN_API int MRXSetPostProcMode(int) { return 0; }
#ifndef OCR_STANDIN_WITHOUT_SET_OCR_PATH
OCR_STANDIN_API int MRXSetOCRPath(const char* folder) {
  ++g_state.setOcrPathCalls;
  // A null or empty folder is counted but leaves lastFolder as it was, and the scripted result is
  // not used.
  if (!folder || !*folder) return 2;
  // Copies at most 599 characters; the last byte, zero since the record was made, ends a longer
  // path.
  std::strncpy(g_state.lastFolder, folder, sizeof g_state.lastFolder - 1);
  return g_state.setOcrPathResult;
}
#endif

// The functions have the types the filter library calls them with.
static_assert(std::is_same_v<decltype(MRXInitJCharRecog), ocr_manager_api::InitJCharRecog>);
// The loader finds functions by name alone, so a differing signature would show only at run time.
// These checks stop the build instead.
static_assert(std::is_same_v<decltype(MRXInitJPostProc), ocr_manager_api::InitJPostProc>);
static_assert(std::is_same_v<decltype(MRXSetOriginalImage), ocr_manager_api::SetOriginalImage>);
static_assert(std::is_same_v<decltype(MRXTerminateJCharRecog), ocr_manager_api::TerminateJCharRecog>);
static_assert(std::is_same_v<decltype(MRXTerminateJPostProc), ocr_manager_api::TerminateJPostProc>);
static_assert(std::is_same_v<decltype(MRXGetProcMode), ocr_manager_api::GetProcMode>);
static_assert(std::is_same_v<decltype(MRXSetProcMode), ocr_manager_api::SetProcMode>);
static_assert(std::is_same_v<decltype(MRXColor_RotateImageAuto), ocr_manager_api::Color_RotateImageAuto>);
static_assert(std::is_same_v<decltype(MRXCheckLocale), ocr_manager_api::CheckLocale>);
static_assert(std::is_same_v<decltype(MRXSetLocale), ocr_manager_api::SetLocale>);
static_assert(std::is_same_v<decltype(MRXSetCharClass), ocr_manager_api::SetCharClass>);
static_assert(std::is_same_v<decltype(MRXSetPostProcMode), ocr_manager_api::SetPostProcMode>);
#ifndef OCR_STANDIN_WITHOUT_SET_OCR_PATH
// Needs the same condition as the function, as decltype cannot name one that is not declared.
static_assert(std::is_same_v<decltype(MRXSetOCRPath), ocr_manager_api::SetOCRPath>);
#endif
