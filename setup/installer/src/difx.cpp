// The binding of the driver store's DIFx library, with one reload from the
// system folder when a call answers kDifxReloadAndRetry.
#include "pal/base/errors.h"
#include "pal/modules/loader.h"
#include "pal/paths/folders.h"
#include "setup/installer/public/outside_libraries.h"
#include "setup/installer/src/installer.h"
#include "setup/installer/utils/setup_utils.h"

namespace kpxinstall {

// Calls the DIFx functions through pointers that are looked up at run time, so the program starts
// without the library. Either Load method must succeed before a call does anything useful; both
// end in BindEntryPoints, which fills module_ and the entry pointers together. The three
// DriverPackage methods all go through CallWithRetry, which may exchange the library in the middle
// of a call.
const wchar_t* CDifxApiLoader::ExeFolderLibraryName() {
#ifdef KPX_INSTALL_DRIVER_X86
  return L"DifxAPI.dll";
#else
  return L"DifxAPIx.dll";
#endif
}

bool CDifxApiLoader::LoadFromExeFolder() {
  // No separator is added, so the folder has to come with its trailing backslash.
  return BindEntryPoints(GetFolderOfPath(GetExePath()) + ExeFolderLibraryName());
}

bool CDifxApiLoader::LoadFromSystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // 0 is a failure; a length of MAX_PATH or more means that the buffer was too small and holds no
  // usable path.
  if (length == 0 || length >= MAX_PATH) return false;
  return BindEntryPoints(std::wstring(folder) + L"\\DifxAPI.dll");
}

bool CDifxApiLoader::BindEntryPoints(const std::wstring& path) {
  WriteDifXActionsLog(L"Load DIFxAPI: %s", path.c_str());
  // Only a library that nobody but root or this user can have put there is
  // loaded, and only by its absolute path.
  if (!IsTrustedLibraryFile(path)) {
    WriteDifXActionsLog(L"LoadLibrary %s failed with error code %08X", path.c_str(),
                        static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return false;
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    WriteDifXActionsLog(L"LoadLibrary %s failed with error code %08X", path.c_str(), GetLastError());
    return false;
  }
  // The old library goes only once the new one is loaded, so a failed load leaves the earlier
  // binding usable.
  Unload();
  module_ = module;
  // A missing function leaves its pointer null and the load still counts as successful;
  // CallWithRetry reports it when it is needed.
  setLogCallback_ = reinterpret_cast<void*>(GetProcAddress(module, "SetDifxLogCallbackW"));
  getPath_ = reinterpret_cast<void*>(GetProcAddress(module, "DriverPackageGetPathW"));
  uninstall_ = reinterpret_cast<void*>(GetProcAddress(module, "DriverPackageUninstallW"));
  install_ = reinterpret_cast<void*>(GetProcAddress(module, "DriverPackageInstallW"));
  preinstall_ = reinterpret_cast<void*>(GetProcAddress(module, "DriverPackagePreinstallW"));
  return true;
}

void CDifxApiLoader::Clear() {
  setLogCallback_ = getPath_ = uninstall_ = install_ = preinstall_ = nullptr;
}

void CDifxApiLoader::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  // The pointers lead into the library just released and must not outlive it.
  Clear();
}

// Takes the member, not its value, because a reload changes the pointer. The second answer is
// final, even if it asks for a reload again.
template <class Call>
DWORD CDifxApiLoader::CallWithRetry(void* CDifxApiLoader::*entry, Call call) {
  if (!(this->*entry)) return kDifxEntryMissing;
  DWORD result = call(this->*entry);
  if (result != kDifxReloadAndRetry) return result;
  Unload();
  if (!LoadFromSystemFolder()) return kDifxReloadAndRetry;
  if (!(this->*entry)) return kDifxEntryMissing;
  return call(this->*entry);
}

DWORD CDifxApiLoader::DriverPackageInstall(const std::wstring& inf, BOOL* reboot) {
  return CallWithRetry(&CDifxApiLoader::install_, [&](void* entry) {
    return reinterpret_cast<DriverPackageInstallWFn>(entry)(inf.c_str(), kDifxForce | kDifxLegacyMode, nullptr, reboot);
  });
}

DWORD CDifxApiLoader::DriverPackageGetPath(const std::wstring& inf, std::wstring& storePath) {
  wchar_t buffer[520];
  DWORD result = CallWithRetry(&CDifxApiLoader::getPath_, [&](void* entry) {
    // Reset for each attempt: the length is also an output, and text of the first try must not
    // remain.
    buffer[0] = L'\0';
    DWORD length = 520;
    return reinterpret_cast<DriverPackageGetPathWFn>(entry)(inf.c_str(), buffer, &length);
  });
  buffer[519] = L'\0';
  // Without an entry point the function may never have run, and the buffer would hold no defined
  // text.
  storePath = result == kDifxEntryMissing ? std::wstring() : buffer;
  return result;
}

DWORD CDifxApiLoader::DriverPackageUninstall(const std::wstring& storePath, BOOL* reboot) {
  return CallWithRetry(&CDifxApiLoader::uninstall_, [&](void* entry) {
    return reinterpret_cast<DriverPackageUninstallWFn>(entry)(storePath.c_str(), kDifxDeleteFiles | kDifxForce,
                                                                nullptr, reboot);
  });
}

}  // namespace kpxinstall
