#include "imaging/host/filter_binding.h"

#include "pal/paths/module_path.h"

namespace keenra {

const char* const kFilterExportNames[kFilterExportCount] = {
    "QDL_ImgFlt_Execute",
    "QDL_ImgFlt_AdjustRGB",
    "ImgFlt_Distin_Blank",
    "ImgFlt_Distin_CLBW",
    "QDL_ImgFlt_Execute_With_Distin_CLBW",
    "ImgFltRecognizeControlSheet",
    "ImgFlt_ComposeImg",
    "QDL_ImgFlt_InitICM",
    "QDL_ImgFlt_TranslateColorICM",
    "QDL_ImgFlt_TerminateICM",
    "ImgFltIsSupportDskwCrpEnhMode",
    "ImgFltMrxGetLcId",
    "ImgFltMrxTerminate",
    "ImgFltGetLcmScanDpi",
    "ImgFltChangeResolutionVerticalScan",
    "ImgFltInitialize",
    "ImgFltWaitForFinInit",
    "ImgFltTerminate",
    "ImgFltRGBtoOptGray",
    "ImgFltMcdColor2Gray",
    "ImgFltExecutePluralFunc",
    "ImgFltConvBlackLevel",
    "ImgProGetMultiCropInf",
    "ImgProCropFromMulti",
    "ImgProDeleteMultiCropInf",
    "ImgProDivideImage",
    "ExportMyWriteImage",
};

std::wstring filter_library_path() {
  wchar_t self[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(self, length);
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  return path.substr(0, slash + 1) + L"FvImgPro.dll";
}

namespace {

void clear(FilterLibraryEntryPoints& binding) {
  binding.module = nullptr;
  for (FARPROC& entry : binding.entries) entry = nullptr;
}

}  // namespace

bool BindFilterLibrary(FilterLibraryEntryPoints& binding, const std::wstring& path) {
  if (binding.module) return true;
  if (path.empty()) return false;
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return false;
  binding.module = module;
  for (int i = 0; i < kFilterExportCount; ++i) {
    binding.entries[i] = GetProcAddress(module, kFilterExportNames[i]);
    if (!binding.entries[i]) {
      FreeLibrary(module);
      clear(binding);
      return false;
    }
  }
  QDL_INIT_INF start{};
  start.verNo = 11;
  start.useICM = 0;
  start.flags = 0;
  if (binding.initialize()(&start) != 0 || binding.wait_for_fin_init()(&start) != 0) {
    FreeLibrary(module);
    clear(binding);
    return false;
  }
  return true;
}

void UnbindFilterLibrary(FilterLibraryEntryPoints& binding) {
  if (!binding.module) return;
  if (binding.entries[17]) binding.terminate()();
  FreeLibrary(binding.module);
  clear(binding);
}

}  // namespace keenra
