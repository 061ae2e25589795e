// The custom actions that the installer engine calls while it installs or
// removes the driver package. No action keeps state in memory: what passes
// from one to the next passes through the staging folder.
#include <sys/stat.h>

#include <memory>

#include "pal/devices/setupapi.h"
#include "pal/paths/mapping.h"
#include "pal/profile/profile.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/threads/clock.h"
#include "pal/threads/process.h"
#include "setup/actions/actions.h"
#include "setup/actions/exports.h"
#include "setup/installer/utils/setup_utils.h"

#ifndef ERROR_BAD_ENVIRONMENT
#define ERROR_BAD_ENVIRONMENT 10L
#endif

namespace {

constexpr DWORD kPropertyBufferLength = 1024;
constexpr DWORD kInstallWaitMs = 900000;
constexpr DWORD kUninstallWaitMs = 300000;
constexpr DWORD kFailedRun = 0xFFFFFFFFu;

// Reads CustomActionData into value; the engine's error code.
UINT ReadCustomActionData(MSIHANDLE install, std::wstring& value) {
  auto buffer = std::make_unique<wchar_t[]>(kPropertyBufferLength);
  DWORD cch = kPropertyBufferLength;
  const UINT rc = MsiGetPropertyW(install, L"CustomActionData", buffer.get(), &cch);
  value = buffer.get();
  return rc;
}

// Starts the staged installer program with the action and the INF path, and
// waits for it to the limit. The exit code, STILL_ACTIVE when it still runs,
// or the system error when it could not be started (`started` false).
DWORD RunInstaller(const wchar_t* tag, const std::wstring& staging, const std::wstring& action, const std::wstring& inf,
                   DWORD waitMs) {
  std::wstring command = L"\"" + staging + L"\\" + InstallerProgramFile() + L"\"" + action + L"\"" + inf + L"\"";
  WriteCustomActionsLog(L"%s CreateProcess: %s", tag, command.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE,
                      nullptr, staging.c_str(), &startup, &process)) {
    const DWORD error = GetLastError();
    WriteCustomActionsLog(L"%s CreateProcess failed nRet: %08X", tag, error);
    return error;
  }
  // The wait ends at its limit however many messages arrive meanwhile.
  WaitWithMessagePump(process.hProcess, waitMs);
  DWORD code = kFailedRun;
  if (GetExitCodeProcess(process.hProcess, &code)) WriteCustomActionsLog(L"%s dwExitCode: %08X", tag, code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Writes DRVCFG under Software\Corvantis\<product>, in the registry view
// given by `view`; any failure ends the sequence quietly.
void WriteDriverConfiguration(const std::wstring& product, DWORD number, REGSAM view) {
  HKEY software = nullptr, maker = nullptr, key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) != ERROR_SUCCESS) return;
  if (RegCreateKeyExW(software, L"Corvantis", 0, nullptr, 0, KEY_WRITE | view, nullptr, &maker, nullptr) ==
      ERROR_SUCCESS) {
    if (RegCreateKeyExW(maker, product.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExW(key, L"DRVCFG", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
      RegCloseKey(key);
    }
    RegCloseKey(maker);
  }
  RegCloseKey(software);
}

void DeleteModelKey(const std::wstring& model, REGSAM view) {
  HKEY maker = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis", 0, KEY_ALL_ACCESS | view, &maker) != ERROR_SUCCESS)
    return;
  SHDeleteKeyW(maker, model.c_str());
  // The maker's key goes too once it holds nothing more, so that a removal
  // leaves the machine's registry as the setup found it.
  DWORD subkeys = 1, values = 1;
  const bool empty = RegQueryInfoKeyW(maker, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                     subkeys == 0 && values == 0;
  RegCloseKey(maker);
  if (empty) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis", view, 0);
}

bool FileExists(const std::wstring& path) {
  struct stat st;
  return stat(pal::to_native_path(path).c_str(), &st) == 0;
}

// The product: the folder name just before the first "\Drivers\".
std::wstring ProductOfInfPath(const std::wstring& inf) {
  const std::size_t drivers = inf.find(L"\\Drivers\\");
  if (drivers == std::wstring::npos) return {};
  const std::size_t start = inf.rfind(L'\\', drivers == 0 ? 0 : drivers - 1);
  return start == std::wstring::npos ? inf.substr(0, drivers) : inf.substr(start + 1, drivers - start - 1);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) UINT Initialize(MSIHANDLE install) {
  MsiSetPropertyW(install, L"SEL_INSTALL2", L"1");
  const UINT result = MsiSetPropertyW(install, L"SEL_INSTALL1", L"0");
  WriteCustomActionsLog(L"Initialize END: %08X", result);
  return result;
}

__attribute__((visibility("default"))) UINT PrepareInstallation(MSIHANDLE install) {
  const bool uninstall = IsUninstall(install);
  std::wstring staging;
  if (GetTempInstallFolder(staging)) {
    WriteCustomActionsLog(L"PrepareInstallation GetTempInstallFolder: %s", staging.c_str());
    // A folder made afresh, the running account's own: nobody else can
    // place or change a file that the installer program then runs.
    if (MakeFreshStagingFolder(staging)) {
      StageInstallerFiles(install, staging, uninstall);
      SaveWIAOnlyProperty(staging, install);
    } else {
      WriteCustomActionsLog(L"PrepareInstallation: the staging folder %s cannot be made", staging.c_str());
    }
  }
  WriteCustomActionsLog(L"PrepareInstallation END: IsUninstall:%08X Err:%08X", uninstall ? 1u : 0u, 0u);
  return ERROR_SUCCESS;
}

__attribute__((visibility("default"))) UINT InstallDriver(MSIHANDLE install) {
  DWORD nRet = kFailedRun;
  std::wstring value;
  const UINT errMsi = ReadCustomActionData(install, value);
  WriteCustomActionsLog(L"Install MsiGetProperty: %08X %s", errMsi, value.c_str());
  std::wstring staging;
  if (errMsi == ERROR_SUCCESS && GetTempInstallFolder(staging)) {
    const std::wstring inf = FixupInstallPath(value);
    if (VerifyStagedFiles(install, staging, false)) nRet = RunInstaller(L"Install", staging, L" -I ", inf, kInstallWaitMs);
  }
  WriteCustomActionsLog(L"Install nRet: %08X errMsi: %08X", nRet, errMsi);
  UINT result = errMsi;
  if (nRet > 1 || errMsi != ERROR_SUCCESS) {
    WriteCustomActionsLog(L"errMsi = ERROR_BAD_ENVIRONMENT");
    result = ERROR_BAD_ENVIRONMENT;
  } else {
    std::wstring product;
    DWORD number = 0;
    if (ReadWIAOnlyProperty(product, number)) {
      WriteDriverConfiguration(product, number, KEY_WOW64_32KEY);
      if (Is64BitWindows()) WriteDriverConfiguration(product, number, KEY_WOW64_64KEY);
    }
  }
  WriteCustomActionsLog(L"InstallDriver END: %08X", result);
  return result;
}

__attribute__((visibility("default"))) UINT UninstallDriver(MSIHANDLE install) {
  DWORD nRet = kFailedRun;
  std::wstring value, inf, model;
  const UINT errMsi = ReadCustomActionData(install, value);
  WriteCustomActionsLog(L"Uninstall MsiGetProperty: %08X %s", errMsi, value.c_str());
  WriteCustomActionsLog(FileExists(value) ? L"UninstallDriver: The file %s exists"
                                          : L"UninstallDriver: The file %s does not exist",
                        value.c_str());
  std::wstring staging;
  if (errMsi == ERROR_SUCCESS) {
    inf = FixupInstallPath(value);
    wchar_t buffer[260] = {};
    GetPrivateProfileStringW(L"Strings", L"HAL_MODEL", L"", buffer, 260, inf.c_str());
    model = buffer;
    if (GetTempInstallFolder(staging) && VerifyStagedFiles(install, staging, true))
      nRet = RunInstaller(L"Uninstall", staging, L" -U ", inf, kUninstallWaitMs);
  }
  WriteCustomActionsLog(L"Uninstall nRet: %08X, errMsi: %08X", nRet, errMsi);
  if (nRet != 0 && errMsi == ERROR_SUCCESS) return ERROR_BAD_ENVIRONMENT;
  const std::wstring product = ProductOfInfPath(inf);
  if (!product.empty()) CleanupUserRegistry(product);
  // The model names a key and a folder: only a plain name is removed.
  if (!model.empty() && IsBareFileName(model)) {
    DeleteModelKey(model, KEY_WOW64_32KEY);
    if (Is64BitWindows()) DeleteModelKey(model, KEY_WOW64_64KEY);
    DeleteUserTwainFolders(model);
  } else if (!model.empty()) {
    WriteCustomActionsLog(L"UninstallDriver: %s is no model name", model.c_str());
  }
  return errMsi;
}

__attribute__((visibility("default"))) UINT CleanupInstallation(MSIHANDLE) {
  std::wstring staging;
  if (GetTempInstallFolder(staging)) DeleteFolderFiles(staging, false);
  StartService(L"stisvc", kServiceTimeOutMs);
  WriteCustomActionsLog(L"CleanupInstallation END: %08X", 0u);
  return ERROR_SUCCESS;
}

__attribute__((visibility("default"))) UINT LaunchInstallationPicture(MSIHANDLE install) {
  std::wstring value;
  const UINT result = ReadCustomActionData(install, value);
  if (result == ERROR_SUCCESS) ShowInstallationPages(FixupInstallPath(value));
  WriteCustomActionsLog(L"LaunchInstallationPicture END: %08X", result);
  return result;
}

__attribute__((visibility("default"))) UINT SignalHWChange(MSIHANDLE) {
  WriteCustomActionsLog(L"SignalHWChange START");
  // The device tree is enumerated afresh from its root: every present
  // still-image device gets (or keeps) its device key.
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE)
    WriteCustomActionsLog(L"CM_Locate_DevNode FAILED %08X", GetLastError());
  else
    SetupDiDestroyDeviceInfoList(set);
  WriteCustomActionsLog(L"SignalHWChange END: %08X", 0u);
  return ERROR_SUCCESS;
}

__attribute__((visibility("default"))) UINT CleanupRegistry(MSIHANDLE) {
  DeleteMakerKeys();
  return ERROR_SUCCESS;
}

__attribute__((visibility("default"))) UINT MSIStopRequest(MSIHANDLE) {
  WriteCustomActionsLog(L"MSIStopRequest");
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"Global\\MSIStopRequest");
  if (!event) return ERROR_SUCCESS;
  SetEvent(event);
  Sleep(5000);
  CloseHandle(event);
  for (int i = 0; i < 10; ++i) {
    Sleep(1000);
    event = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"Global\\MSIStopRequest");
    if (!event) break;
    CloseHandle(event);
  }
  return ERROR_SUCCESS;
}

}  // extern "C"
