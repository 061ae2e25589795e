// One run of the installer program: the argument checks, the DIFx binding,
// the install and uninstall steps and the result.
#include <exception>

#include "pal/paths/files.h"
#include "setup/installer/src/installer.h"
#include "setup/installer/utils/setup_utils.h"

namespace kpxinstall {
namespace {

constexpr std::int32_t kNotEnoughParameters = -2;
constexpr std::int32_t kTooManyParameters = -3;
constexpr std::int32_t kNoDifxLibrary = -4;
constexpr std::int32_t kUnrecognizedAction = -5;

// Logs a failed run and hands the code back unchanged, so a caller can log and return in one
// statement.
std::int32_t Fail(std::int32_t code, const std::wstring& programPath) {
  // A code that an exit status cannot carry is mapped (see ExitStatusOf);
  // the full code is kept here.
  const int status = ExitStatusOf(code);
  // For 0xE0000303 the low byte 3 is also the exit status and nothing is logged; for 0x100 the low
  // byte is 0, the status becomes 250 and the full code is logged first.
  if (status != (code & 0xFF))
    WriteDifXActionsLog(L"Exit code 0x%08X is returned as %d", static_cast<DWORD>(code), status);
  WriteDifXActionsLog(L"Error: 0x%08X\n\tUsage: %s [-i|-I|-u|-U] [<full path to inf>]", static_cast<DWORD>(code),
                      programPath.c_str());
  return code;
}

std::int32_t Finish(std::int32_t result, BOOL reboot, const std::wstring& programPath, CDifxApiLoader& difx) {
  if (result == 0) {
    WriteDifXActionsLog(L"Result: Operation successful.");
    // Turns 0 into 1, so 1 means success with a restart still due; a failure code is never
    // replaced by the flag.
    if (reboot) {
      WriteDifXActionsLog(L" (reboot required)");
      result = 1;
    }
    WriteDifXActionsLog(L"\n");
  }
  // The destructor unloads again when RunInstaller returns, so Unload must tolerate a second call.
  difx.Unload();
  if (result == 0 || result == 1) return result;
  return Fail(result, programPath);
}

void Install(const std::wstring& inf, const std::wstring& model, CDifxApiLoader& difx, BOOL& reboot,
             std::int32_t& result) {
  WriteDifXActionsLog(L"Installing: %s\n", inf.c_str());
  DeleteOldDevices(inf);
  result = static_cast<std::int32_t>(difx.DriverPackageInstall(inf, &reboot));
  WriteDifXActionsLog(L"Install DriverPackageInstall: %s %08X", inf.c_str(), static_cast<DWORD>(result));
  // With no scanner plugged in the install reports 0xE000020B; that counts as success, so result
  // goes back to 0.
  if (static_cast<DWORD>(result) == kNoSuchDevinst) {
    WriteDifXActionsLog(L"Device not currently connected.");
    result = 0;
  }
  if (IsSafeModelName(model)) {
    InstallHelpFiles(model);
  } else {
    WriteDifXActionsLog(L"The model name '%s' cannot name a folder: no help files", model.c_str());
  }
  // Runs whatever the driver package install returned, and neither this step nor the next changes
  // result.
  ProcessPayload(true);
  InstallSharedKPXUtils();
}

// False when the INF step raised an exception (the run then ends at once).
bool Uninstall(bool windows2000, const std::wstring& inf, const std::wstring& model, CDifxApiLoader& difx,
               BOOL& reboot, std::int32_t& result) {
  // The payload goes first, so its services are stopped and its servers unregistered before the
  // driver package is removed.
  ProcessPayload(false);
  try {
    const int removed = INFUninstall(windows2000, inf);
    WriteDifXActionsLog(L"INFUninstall returned 0x%08X", static_cast<DWORD>(removed));
  } catch (...) {
    WriteDifXActionsLog(L"INFUninstall threw an exception");
    return false;
  }
  std::wstring storePath;
  // Any nonzero value means no stored package; an exception leaves it so, and the path is cleared
  // in case it was partly filled.
  DWORD found = 1;
  try {
    found = difx.DriverPackageGetPath(inf, storePath);
  } catch (...) {
    WriteDifXActionsLog(L"InstallObject.DriverPackageGetPath threw an exception");
    storePath.clear();
    found = 1;
  }
  WriteDifXActionsLog(L"Uninstall DriverPackageGetPath: %s", storePath.c_str());
  // A package that the driver store does not find leaves 0 here, so removing it again still ends
  // as success.
  result = 0;
  if (found == 0) {
    WriteDifXActionsLog(L"Uninstalling: %s", storePath.c_str());
    const DWORD uninstalled = difx.DriverPackageUninstall(storePath, &reboot);
    WriteDifXActionsLog(L"Uninstall DriverPackageUninstall: %s %08X", storePath.c_str(), uninstalled);
    if (uninstalled == 1) result = 1;
  }
  // An empty model, or one that is not a plain name, would make these act on
  // the parent folders (Twain_32, the maker's Common folder, ...).
  if (IsSafeModelName(model)) {
    DeleteHelpFolders(model);
    DeleteCommonModelFolder(model);
  } else {
    WriteDifXActionsLog(L"The model name '%s' cannot name a folder: model folders kept", model.c_str());
  }
  ReleaseSharedKPXUtils();
  if (IsSafeModelName(model)) DeleteHWPropsFile(model);
  // The comparison is exact and case-sensitive.
  if (model == L"BRCT3") RemoveBRCT3GhostStorageDevices();
  return true;
}

}  // namespace

std::int32_t RunInstaller(const std::wstring& programPath, const std::vector<std::wstring>& arguments) {
  const bool windows2000 = IsWindows2000();
  WriteDifXActionsLog(L"DIFx Command Utility");
  // Both the action and the INF path are required: "-u" alone ends with -2.
  if (arguments.size() < 2) {
    WriteDifXActionsLog(L"Result: Not enough parameters");
    return Fail(kNotEnoughParameters, programPath);
  }
  if (arguments.size() > 2) {
    WriteDifXActionsLog(L"Result: Too many parameters");
    return Fail(kTooManyParameters, programPath);
  }
  CDifxApiLoader difx;
  // The system folder is tried only when the program's own folder fails. This comes before the
  // action is checked, so without a library even an unknown action returns -4.
  if (!difx.LoadFromExeFolder() && !difx.LoadFromSystemFolder()) return Fail(kNoDifxLibrary, programPath);

  const std::wstring& action = arguments[0];
  const std::wstring& inf = arguments[1];
  const std::wstring infFolder = GetFolderOfPath(inf);
  // The INF path must be full: after this change "pkg\a.inf" would be looked for below pkg itself.
  // A bare file name has no folder and keeps the current directory.
  if (!infFolder.empty()) SetCurrentDirectoryW(infFolder.c_str());
  std::wstring model;
  // An empty model makes both actions skip their model folder steps while the rest still runs.
  if (!FindINFStringInfo(inf, L"HAL_MODEL", model)) model.clear();

  BOOL reboot = FALSE;
  std::int32_t result = 0;
  if (action == L"-u" || action == L"-U") {
    // An exception in the INF step returns -5 directly, without the usage line that Fail would
    // log.
    if (!Uninstall(windows2000, inf, model, difx, reboot, result)) {
      difx.Unload();
      return kUnrecognizedAction;
    }
  } else if (action == L"-i" || action == L"-I") {
    Install(inf, model, difx, reboot, result);
  } else {
    WriteDifXActionsLog(L"Result: Unrecognized action.");
    difx.Unload();
    return Fail(kUnrecognizedAction, programPath);
  }
  return Finish(result, reboot, programPath, difx);
}

}  // namespace kpxinstall
