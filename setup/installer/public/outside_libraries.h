// The entry points of the outside libraries that the installer program loads
// at run time: the driver store's DIFx library ("DifxAPIx.dll" beside the
// program, "DifxAPI.dll" in the system folder) and the maker's support
// library "KPXUtils.dll".
#pragma once

#include "pal/base/types.h"

extern "C" {

// The installer information record the DIFx calls take; the installer passes
// none.
struct INSTALLERINFO_W {
  PWSTR pApplicationId;
  PWSTR pDisplayName;
  PWSTR pProductName;
  PWSTR pMfgName;
};
using PCINSTALLERINFO_W = const INSTALLERINFO_W*;

using DIFXAPILOGCALLBACK_W = void (*)(int eventType, DWORD error, PCWSTR eventDescription, PVOID callbackContext);

using SetDifxLogCallbackWFn = void (*)(DIFXAPILOGCALLBACK_W logCallback, PVOID callbackContext);
using DriverPackageInstallWFn = DWORD (*)(PCWSTR driverPackageInfPath, DWORD flags, PCINSTALLERINFO_W installerInfo,
                                          BOOL* needReboot);
using DriverPackagePreinstallWFn = DWORD (*)(PCWSTR driverPackageInfPath, DWORD flags);
using DriverPackageGetPathWFn = DWORD (*)(PCWSTR driverPackageInfPath, PWSTR destInfPath, DWORD* numOfChars);
using DriverPackageUninstallWFn = DWORD (*)(PCWSTR driverPackageInfPath, DWORD flags, PCINSTALLERINFO_W installerInfo,
                                            BOOL* needReboot);

// KPXUtils.dll: unpacks the files of a cabinet into a folder. The result is
// not used by the installer.
using ExtractHELPFn = BOOL (*)(PCWSTR cabinetPath, PCWSTR targetFolder);

}  // extern "C"
