#include "imaging/filters/library_state.h"

#include <cstring>

#include "imaging/filters/ocr_proxy.h"
#include "pal/base/utf.h"
#include "pal/paths/module_path.h"
#include "pal/paths/splitpath.h"

namespace fvimg {

LibraryState::LibraryState() { InitializeCriticalSection(&lock); }
LibraryState::~LibraryState() { DeleteCriticalSection(&lock); }

namespace {
// Created when the library is loaded, destroyed when it is unloaded.
LibraryState g_state;
}  // namespace

LibraryState& library_state() { return g_state; }

LibraryLock::LibraryLock() { EnterCriticalSection(&g_state.lock); }
LibraryLock::~LibraryLock() { LeaveCriticalSection(&g_state.lock); }

ModuleNames& module_names() {
  static ModuleNames names;
  return names;
}

namespace {

template <class F>
bool bind(HMODULE module, const char* name, F& slot) {
  FARPROC address = GetProcAddress(module, name);
  slot = reinterpret_cast<F>(address);
  return address != nullptr;
}

bool bind_first_twelve(HMODULE module, OcrManagerFunctions& f) {
  return bind(module, "_MRXInitJCharRecog@4", f.MRXInitJCharRecog) &&
         bind(module, "_MRXInitJPostProc@0", f.MRXInitJPostProc) &&
         bind(module, "_MRXSetOriginalImage@12", f.MRXSetOriginalImage) &&
         bind(module, "_MRXTerminateJCharRecog@0", f.MRXTerminateJCharRecog) &&
         bind(module, "_MRXTerminateJPostProc@0", f.MRXTerminateJPostProc) &&
         bind(module, "_MRXGetProcMode@4", f.MRXGetProcMode) && bind(module, "_MRXSetProcMode@4", f.MRXSetProcMode) &&
         bind(module, "_MRXColor_RotateImageAuto@16", f.MRXColor_RotateImageAuto) &&
         bind(module, "_MRXCheckLocale@4", f.MRXCheckLocale) && bind(module, "_MRXSetLocale@4", f.MRXSetLocale) &&
         bind(module, "_MRXSetCharClass@4", f.MRXSetCharClass) &&
         bind(module, "_MRXSetPostProcMode@4", f.MRXSetPostProcMode);
}

int give_up_ocr_manager(HMODULE module) {
  FreeLibrary(module);
  g_state.ocr = OcrManagerFunctions{};
  return IMG_FLT_RC_OCR_UNAVAILABLE;
}

// Drive (at most 2 characters) and folder (at most 255) of a module path,
// joined, or empty when the path cannot be split.
std::string module_folder(const char* path) {
  const std::wstring wide = pal::from_utf8(path);
  wchar_t drive[_MAX_DRIVE] = {};
  wchar_t dir[_MAX_DIR] = {};
  if (_wsplitpath_s(wide.c_str(), drive, _MAX_DRIVE, dir, _MAX_DIR, nullptr, 0, nullptr, 0) != 0) return {};
  return pal::to_utf8(std::wstring(drive) + dir);
}

}  // namespace

int ImgFltLoadOcrManager() {
  if (g_state.ocrModule) return IMG_FLT_RC_OK;
  HMODULE module = LoadLibraryA(module_names().ocrManager.c_str());
  if (!module) return IMG_FLT_RC_OCR_UNAVAILABLE;
  OcrManagerFunctions& f = g_state.ocr;
  if (!bind_first_twelve(module, f)) return give_up_ocr_manager(module);
  char path[MAX_PATH] = {};
  // The pseudo handle of the current process, as GetCurrentProcess gives it.
  const DWORD length = GetModuleFileNameExA(FV_CURRENT_PROCESS_PSEUDO, module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return give_up_ocr_manager(module);
  if (!bind(module, "_MRXSetOCRPath@4", f.MRXSetOCRPath)) return give_up_ocr_manager(module);
  std::string folder = module_folder(path);
  if (folder.size() >= 3) {
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    if (f.MRXSetOCRPath(folder.c_str()) != 0) return give_up_ocr_manager(module);
  }
  g_state.ocrModule = module;
  return IMG_FLT_RC_OK;
}

void ImgFltMrxTerminate() {
  OcrManagerFunctions& f = g_state.ocr;
  if (g_state.ocrLocale != 0) {
    if (f.MRXTerminateJPostProc && f.MRXTerminateJPostProc() == 0 && f.MRXTerminateJCharRecog) {
      f.MRXTerminateJCharRecog();
    }
    g_state.ocrLocale = 0;
  }
  if (g_state.ocrModule && FreeLibrary(g_state.ocrModule)) {
    g_state.ocrModule = nullptr;
    f = OcrManagerFunctions{};
  }
}

bool ocr_locale_supported(std::uint32_t lcid) {
  return g_state.ocr.MRXCheckLocale && g_state.ocr.MRXCheckLocale(lcid) == 1;
}

int QDL_ImgFlt_InitICM() {
  // A module kept from an earlier, incomplete binding is released first, so
  // that binding again never piles up loads of the same module.
  QDL_ImgFlt_TerminateICM();
  g_state.icmModule = LoadLibraryA(module_names().colorManagement.c_str());
  if (!g_state.icmModule) return 0;
  for (int i = 0; i < 8; ++i) {
    g_state.icm[i] = GetProcAddress(g_state.icmModule, kColorManagementNames[i]);
    if (!g_state.icm[i]) return 0;
  }
  return 1;
}

void QDL_ImgFlt_TerminateICM() {
  if (!g_state.icmModule) return;
  FreeLibrary(g_state.icmModule);
  g_state.icmModule = nullptr;
  for (FARPROC& function : g_state.icm) function = nullptr;
}

int initialize(QDL_INIT_INF* info) {
  if (!info) return IMG_FLT_RC_RECORD;
  info->flags = 0;
  g_state.version = info->verNo;
  if (info->verNo <= 8) return IMG_FLT_RC_VERSION;
  if (info->useICM == 1 && (g_state.icmUses > 0 || QDL_ImgFlt_InitICM() == 1)) {
    info->flags |= QDL_INIT_FLAG_ICM;
    ++g_state.icmUses;
  }
  if (g_state.ocrUses > 0 || ImgFltLoadOcrManager() == IMG_FLT_RC_OK) {
    info->flags |= QDL_INIT_FLAG_OCR;
    ++g_state.ocrUses;
  }
  return IMG_FLT_RC_OK;
}

int wait_for_fin_init(QDL_INIT_INF* info) {
  if (!info) return IMG_FLT_RC_RECORD;
  if (info->verNo < 10) return IMG_FLT_RC_VERSION;
  int result = IMG_FLT_RC_OK;
  // A caller that asks for the OCR engine gets the proxy loaded here, the
  // first time; a proxy that is not installed leaves the engine unready.
  if (g_state.engineUses <= 0 && (info->flags & QDL_INIT_FLAG_OCR_ENGINE) && !g_state.proxyModule &&
      !g_state.TqWaitForFinInit) {
    TqLoadEngine();
  }
  if (g_state.engineUses > 0) {
    info->flags |= QDL_INIT_FLAG_OCR_ENGINE;
    ++g_state.engineUses;
  } else if ((info->flags & QDL_INIT_FLAG_OCR_ENGINE) && g_state.TqWaitForFinInit) {
    const int answer = g_state.TqWaitForFinInit();
    if (answer == 0) {
      info->flags |= QDL_INIT_FLAG_OCR_ENGINE;
      ++g_state.engineUses;
    } else {
      info->flags &= ~QDL_INIT_FLAG_OCR_ENGINE;
      result = answer == 65535 ? IMG_FLT_RC_OK : answer;
    }
  } else {
    info->flags &= ~QDL_INIT_FLAG_OCR_ENGINE;
  }
  // The library lock exists for the library's whole life; nothing to create.
  return result;
}

int terminate() {
  if (g_state.version >= 9 && g_state.ocrUses > 0 && --g_state.ocrUses == 0) ImgFltMrxTerminate();
  if (g_state.icmUses > 0 && --g_state.icmUses == 0) QDL_ImgFlt_TerminateICM();
  // The lock stays: another host may hold it or wait for it. The OCR engine
  // uses are not counted down.
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
