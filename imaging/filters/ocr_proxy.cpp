/*
 * Binds an outside OCR library by name at run time and passes calls on to it. TqLoadEngine fills
 * one table of function pointers, and callers test their slot there before calling through it. The
 * module handle and a second copy of the wait pointer live in the shared library state, so loading
 * and unloading must change table and state together. tq_reinit_engine runs the cycle of load,
 * initialise and wait, while tq_get_ocr_version reads the version resource from the file and needs
 * nothing loaded.
 */
#include "imaging/filters/ocr_proxy.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/filters/img_flt_records.h"
#include "imaging/filters/library_state.h"
#include "pal/modules/loader.h"
#include "pal/modules/version.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/base/utf.h"

namespace fvimg {

// Indexed by TqSlot, so the order must match the enum: TqLoadEngine stores the address of entry i
// in slot i, and a swap would call the wrong function.
const char* const kTqNames[kTqSlotCount] = {
    "TqInitParam",    "TqInitEngine", "TqTerminate",     "TqAutoImgOrient",  "TqGetLcId", "TqGetPdfLcId",
    "TqConvFilePara", "TqConvFile",   "TqDeleteFreTemp", "TqWaitForFinInit", "TqZoneOcr"};

namespace {

// The folder text of the library's string 1000.
constexpr const char* kEngineFolder = "\\Tessaline\\OCREngine";

// Null means not bound. The pointers are valid only while the module stays loaded.
FARPROC g_functions[kTqSlotCount] = {};

// A bound function without arguments.
int call0(TqSlot slot) { return reinterpret_cast<int (*)()>(g_functions[slot])(); }

// Resets the state's copy too, since it points into the same module as the table.
void clear_functions() {
  for (FARPROC& f : g_functions) f = nullptr;
  library_state().TqWaitForFinInit = nullptr;
}

}  // namespace

bool tq_bound(TqSlot slot) { return g_functions[slot] != nullptr; }

std::string tq_proxy_path() {
  char folder[MAX_PATH] = {};
  // Without the folder there is no path: nothing is loaded from a buffer the
  // lookup never filled.
  if (SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder) != S_OK) return {};
  return std::string(folder) + kEngineFolder + "\\TqVidAze.dll";
}

// Succeeds once the library itself loads. An export it lacks just leaves a null slot and is
// reported by the call that needs it.
int TqLoadEngine() {
  LibraryState& state = library_state();
  const std::string path = tq_proxy_path();
  HMODULE module = path.empty() ? nullptr : LoadLibraryA(path.c_str());
  state.proxyModule = module;
  if (!module) {
    clear_functions();
    return IMG_FLT_RC_OCR_PROXY;
  }
  for (int i = 0; i < kTqSlotCount; ++i) {
    g_functions[i] = GetProcAddress(module, kTqNames[i]);
  }
  state.TqWaitForFinInit = reinterpret_cast<int (*)()>(g_functions[kTqWaitForFinInit]);
  return IMG_FLT_RC_OK;
}

int TqUnloadEngine() {
  LibraryState& state = library_state();
  if (!g_functions[kTqTerminate]) return IMG_FLT_RC_OCR_PROXY;
  // Terminate has to run while the module is still mapped. A nonzero answer is returned as it
  // came, with module and bindings kept.
  const int r = call0(kTqTerminate);
  if (r != 0) return r;
  if (!state.proxyModule) return IMG_FLT_RC_OK;
  if (!FreeLibrary(state.proxyModule)) return IMG_FLT_RC_OCR_PROXY_RELEASE;
  state.proxyModule = nullptr;
  clear_functions();
  return IMG_FLT_RC_OK;
}

// Does nothing unless the engine is in use. Mode 0 unloads, mode 1 loads and initialises unless a
// module is already held, and other modes are refused.
int tq_reinit_engine(int mode) {
  LibraryState& state = library_state();
  if (state.engineUses <= 0) return IMG_FLT_RC_OK;
  if (mode == 0) return TqUnloadEngine();
  if (mode != 1) return IMG_FLT_RC_OCR_PROXY_RELEASE;
  if (state.proxyModule) return IMG_FLT_RC_OK;
  if (int rc = TqLoadEngine()) return rc;
  if (!g_functions[kTqInitEngine]) return IMG_FLT_RC_OCR_PROXY;
  if (int r = call0(kTqInitEngine)) return r;
  if (!g_functions[kTqWaitForFinInit]) return IMG_FLT_RC_OCR_PROXY;
  return call0(kTqWaitForFinInit);
}

int tq_is_available(int number) { return number == 1 && g_functions[kTqConvFilePara] ? 0 : -1; }

int tq_forward(TqSlot slot, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d, std::intptr_t e,
               std::intptr_t f) {
  if (!g_functions[slot]) return IMG_FLT_RC_OCR_PROXY;
  return static_cast<int>(reinterpret_cast<TqForwarded>(g_functions[slot])(a, b, c, d, e, f));
}

int tq_fre_get_lcid(std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d, std::intptr_t e,
                    std::intptr_t f) {
  if (!g_functions[kTqGetLcId] || !g_functions[kTqGetPdfLcId]) return 0;
  return static_cast<int>(reinterpret_cast<TqForwarded>(g_functions[kTqGetPdfLcId])(a, b, c, d, e, f));
}

// "12,3,0,1" gives 12 and 3. "7.2" gives only 7, since no separator follows the 2, yet the result
// is still true.
bool parse_version_text(const char* text, std::int32_t* major, std::int32_t* minor) {
  if (!text) return false;
  const std::size_t length = std::strlen(text);
  if (length >= 260) return false;
  const char* first = std::strpbrk(text, ",.");
  if (!first) return true;
  if (major) *major = static_cast<std::int32_t>(std::strtol(std::string(text, first).c_str(), nullptr, 10));
  const char* rest = first + 1;
  const char* second = std::strpbrk(rest, ",.");
  if (!second) return true;
  if (minor) *minor = static_cast<std::int32_t>(std::strtol(std::string(rest, second).c_str(), nullptr, 10));
  return true;
}

int tq_get_ocr_version(std::int32_t* major, std::int32_t* minor) {
  const std::string path = tq_proxy_path();
  if (path.empty()) return IMG_FLT_RC_NOT_SUPPORTED;
  struct stat st {};
  if (::stat(pal::to_native_path(pal::from_utf8(path)).c_str(), &st) != 0) return IMG_FLT_RC_NOT_SUPPORTED;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return IMG_FLT_RC_NOT_SUPPORTED;
  std::vector<unsigned char> block;
  try {
    block.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_OCR_PROXY_RELEASE;
  }
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return IMG_FLT_RC_NOT_SUPPORTED;
  void* value = nullptr;
  UINT valueLength = 0;
  // Four bytes are copied below as two 16-bit words, language and code page, hence the length
  // test.
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &valueLength) || !value ||
      valueLength < 4) {
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
  std::uint16_t translation[2];
  std::memcpy(translation, value, sizeof translation);
  char query[64];
  // Words 0x0409 and 0x04b0 give the block name 040904b0.
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
  if (!VerQueryValueA(block.data(), query, &value, &valueLength) || !value) return IMG_FLT_RC_NOT_SUPPORTED;
  // The scan is bounded by valueLength, so a value without a terminator is not read past its end.
  const std::string text(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), valueLength));
  return parse_version_text(text.c_str(), major, minor) ? IMG_FLT_RC_OK : IMG_FLT_RC_NOT_SUPPORTED;
}

}  // namespace fvimg
