/*
 * Loads the filter library, resolves its exports into one table and starts it, undoing the binding
 * if a step fails. The module handle marks the bound state: binding returns early when it is set,
 * unbinding when it is not. The typed accessors cast table entries by index, so they may be called
 * only while bound.
 */
#include "imaging/host/filter_binding.h"

#include <vector>

#include "pal/paths/environment.h"
#include "pal/paths/folders.h"
#include "pal/paths/module_path.h"

namespace keenra {

// Positions matter: the accessors take execute from 0, mrx_get_lcid from 11, initialize from 15,
// wait_for_fin_init from 16 and terminate from 17. A name inserted before these would make them
// cast the wrong export.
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
  // A result equal to the buffer size means the path was cut off, so it is refused like a failure.
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(self, length);
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  // The separator is kept: C:\app\host.exe has its last one at 6, and the first 7 characters give
  // C:\app\FvImgPro.dll.
  return path.substr(0, slash + 1) + L"FvImgPro.dll";
}

namespace {

void clear(FilterLibraryEntryPoints& binding) {
  binding.module = nullptr;
  for (FARPROC& entry : binding.entries) entry = nullptr;
}

}  // namespace

void put_maker_folder_on_path() {
  wchar_t common[MAX_PATH] = {};
  std::wstring folder;
  if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common) == S_OK) {
    folder = common;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    folder += L"Corvantis\\";
  }
  if (GetEnvironmentVariableW(L"TES_PATH_SET", nullptr, 0) != 0) return;
  const DWORD length = GetEnvironmentVariableW(L"Path", nullptr, 0);
  if (length == 0) return;
  std::vector<wchar_t> old(length);
  // The first call counted the terminator and this one does not, so a result of length or more
  // means Path grew in between.
  if (GetEnvironmentVariableW(L"Path", old.data(), length) >= length) return;
  const std::wstring value = folder + L";" + old.data();
  // The mark follows a successful change only, so a failed one is tried again at the next bind.
  if (SetEnvironmentVariableW(L"Path", value.c_str())) SetEnvironmentVariableW(L"TES_PATH_SET", L"true");
}

bool BindFilterLibrary(FilterLibraryEntryPoints& binding, const std::wstring& path) {
  if (binding.module) return true;
  // The maker's folder goes in front of PATH for the library's own use; the
  // library itself is loaded by absolute path.
  put_maker_folder_on_path();
  if (path.empty()) return false;
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return false;
  binding.module = module;
  for (int i = 0; i < kFilterExportCount; ++i) {
    binding.entries[i] = GetProcAddress(module, kFilterExportNames[i]);
    if (!binding.entries[i]) {
      FreeLibrary(module);
      // Clearing the handle lets a later call try again instead of taking the early return.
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
  // Terminate runs before FreeLibrary because its code lies in the library.
  if (binding.entries[17]) binding.terminate()();
  FreeLibrary(binding.module);
  clear(binding);
}

}  // namespace keenra
