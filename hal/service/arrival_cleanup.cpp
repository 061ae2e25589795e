/*
 * Removes service copies and data sources that no device key names, once an arriving device shows
 * the same vendor and product id as the service's own scanner. CleanUpStaleCopies drives the work:
 * it takes the folder prefix from the running program's path, lists candidates by pattern and puts
 * them through ownership and registry checks before anything is stopped, run or deleted. Service
 * copies must also pass a strict name check, because they may be executed. The registry is
 * searched again for each candidate, so no result is carried over from one file to the next.
 */
#include "hal/service/arrival_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <cwctype>

#include "foundation/log/log_methods.h"
#include "foundation/utils/stop_service.h"
#include "hal/service/module_identity.h"
#include "pal/base/utf.h"
#include "pal/paths/paths.h"
#include "pal/registry/registry.h"
#include "pal/services/services.h"
#include "pal/sync/sync.h"
#include "pal/threads/command_line.h"
#include "pal/threads/process.h"

namespace kpxhal {

namespace {

constexpr const wchar_t* kClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// The names in a folder that match a pattern.
std::vector<std::wstring> find_files(const std::wstring& pattern) {
  // Holds bare names, so callers put the folder in front again. No match and an unreadable folder
  // both give an empty list, which leaves the callers' loops with nothing to do.
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return out;
}

// A file that the package itself may have put there: a regular file (not a
// link) of this user or root that nobody else may change.
bool own_regular_file(const std::wstring& path) {
  struct stat st {};
  const std::string native = pal::to_native_path(path);
  // lstat does not follow a link, so a link is judged as itself and fails the regular-file test
  // even when its target would pass.
  if (lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  // Mode 0755 passes, while 0775 or 0757 is refused for its group or other write bit.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// <prefix>HS_<4 characters>_<digit>.exe, for the folder's own prefix.
bool copy_name(const std::wstring& file, const std::wstring& prefix, ModuleIdentity& id) {
  const std::wstring head = prefix + L"HS_";
  // The length test comes first and makes the later positions valid. With prefix "AB" the head
  // "ABHS_" has 5 characters, so "ABHS_0001_1.exe" must have 5 + 4 + 2 + 4 = 15, with the second
  // underscore at position 9.
  if (file.size() != head.size() + 4 + 2 + 4 || !pal::iequals(std::wstring_view(file).substr(0, head.size()), head) ||
      !pal::iequals(std::wstring_view(file).substr(file.size() - 4), L".exe") || file[head.size() + 4] != L'_')
    return false;
  return IdentityFromFileName(L"\\" + file, id) == 0;
}

// Runs a stale copy's own unregistration, with a limit on the wait.
bool run_unregistration(const std::wstring& program) {
  // CreateProcessW may write to its command line, so the line needs a modifiable string of its
  // own.
  std::wstring line = pal::build_command_line({program, L"-UnregServer"});
  const std::wstring folder = program.substr(0, program.find_last_of(L'\\') + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      folder.c_str(), &startup, &info))
    return false;
  // True means that the process ended within the limit, whatever its exit code. After a forced
  // end, a second wait of up to 5 seconds lets the process go before its handles are closed.
  bool done = WaitForSingleObject(info.hProcess, kUnregisterLimitMs) == WAIT_OBJECT_0;
  if (!done) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 5000);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return done;
}

// The cleanup is the scanner object's DeviceEvent: its lines go under that
// class's feature.
CLogMethods& device_event_log() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // being destroyed.
  static auto* family = new CLogMethods(L"CKPXHALScannerBase Interface");
  return *family;
}

void delete_service(const std::wstring& name) {
  CLogMethods& log = device_event_log();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    if ((log._getFeatureFlag() & LogEntryError) && log.GetLogObject())
      log._LogFmtError(L"DeviceEvent: Cannot open service manager");
    return;
  }
  if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), 0xF003F)) {
    // The service manager only marks the service here; it disappears once it has stopped and the
    // open handles to it are closed.
    DeleteService(service);
    CloseServiceHandle(service);
  } else if ((log._getFeatureFlag() & LogEntryError) && log.GetLogObject()) {
    log._LogFmtError(L"DeviceEvent: Cannot open service %s", name.c_str());
  }
  CloseServiceHandle(manager);
}

}  // namespace

bool FindDeviceKeyByValue(const std::wstring& name, const std::wstring& value) {
  const std::wstring wanted = lower(value);
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return false;
  bool found = false;
  for (DWORD index = 0; !found; ++index) {
    wchar_t sub[256];
    // Set anew on each turn, because the call replaces the buffer size with the length of the name
    // it found.
    DWORD length = 256;
    if (RegEnumKeyExW(root, index, sub, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    auto text = pal::reg::read_string(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\" + sub, name);
    // A key without the value never matches, not even when the wanted text is empty.
    found = text && lower(text->substr(0, 259)) == wanted;
  }
  RegCloseKey(root);
  return found;
}

void DeviceIds(const std::wstring& path, unsigned& vid, unsigned& pid) {
  vid = pid = 0;
  const std::wstring text = lower(path);
  const std::size_t at = text.find(L"vid_");
  if (at == std::wstring::npos) return;
  // 17 characters cover "vid_" and "&pid_" with four digits each, so %x cannot run on into what
  // follows the product id. "vid_12ab&pid_0034" gives 0x12ab and 0x34; when the product part does
  // not parse, the second scan keeps the vendor id alone.
  const std::wstring ids = text.substr(at, 17);
  unsigned v = 0, p = 0;
  if (std::swscanf(ids.c_str(), L"vid_%x&pid_%x", &v, &p) == 2) {
    vid = v;
    pid = p;
  } else if (std::swscanf(ids.c_str(), L"vid_%x", &v) == 1) {
    vid = v;
  }
}

namespace {

// A known folder with a backslash at its end.
bool folder_with_backslash(int csidl, std::wstring& out) {
  wchar_t folder[MAX_PATH] = {};
  // On failure `out` keeps its former content.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) return false;
  out = folder;
  if (out.empty() || out.back() != L'\\') out += L'\\';
  return true;
}

}  // namespace

bool GetProgramFilesFolder(std::wstring& out) { return folder_with_backslash(CSIDL_PROGRAM_FILESX86, out); }
bool GetWindowsFolder(std::wstring& out) { return folder_with_backslash(CSIDL_WINDOWS, out); }

void CleanUpStaleCopies(const std::wstring& ownSymbolicName, const std::wstring& deviceName,
                        const std::wstring& programPath) {
  unsigned ownVid, ownPid, vid, pid;
  DeviceIds(ownSymbolicName, ownVid, ownPid);
  // Without this test, two paths without readable ids would count as the same model, 0 and 0.
  if (ownVid == 0 || ownPid == 0) return;
  DeviceIds(deviceName, vid, pid);
  if (vid != ownVid || pid != ownPid) return;

  const std::size_t slash = programPath.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash == 0) return;
  // For "C:\Apps\AB\ABHS_0001_1.exe" the folder is "C:\Apps\AB" and the prefix "AB", which then
  // names both the subfolders searched and the start of the file names.
  const std::wstring folder = programPath.substr(0, slash);
  const std::wstring prefix = folder.substr(folder.find_last_of(L'\\') + 1);
  if (prefix.empty()) return;

  std::wstring programFiles;
  if (GetProgramFilesFolder(programFiles)) {
    const std::wstring copies = programFiles + L"Corvantis\\" + prefix + L"\\";
    // Listed once, before any deletion. The inner loop below goes through the same list and may
    // meet names already deleted, so it asks the registry about each one.
    const std::vector<std::wstring> files = find_files(copies + prefix + L"HS_*.exe");
    for (const std::wstring& file : files) {
      ModuleIdentity stale;
      const std::wstring path = copies + file;
      if (!copy_name(file, prefix, stale) || !own_regular_file(path)) continue;
      // The running copy is never its own stale copy, whatever the keys say.
      if (pal::iequals(path, programPath)) continue;
      // Still the copy of some scanner.
      if (FindDeviceKeyByValue(L"HAL_PATH", path)) continue;
      // Another copy in use serves the same class: its registration stays.
      bool shared = false;
      for (const std::wstring& other : files) {
        ModuleIdentity id;
        if (other != file && copy_name(other, prefix, id) && id.instanceNumber == stale.instanceNumber &&
            FindDeviceKeyByValue(L"HAL_PATH", copies + other)) {
          shared = true;
          break;
        }
      }
      // The service is named after its file up to the first dot: "ABHS_0001_1.exe" runs as
      // "ABHS_0001_1".
      const std::wstring service = file.substr(0, file.find(L'.'));
      // Stopping comes before unregistration and deletion, so that the service is asked to let go
      // of its file first.
      StopService(service, kStopServiceLimitMs);
      // A shared class rules out running the copy's own unregistration. Only what carries this
      // file's name goes: its service and its AppID entry.
      if (shared) {
        delete_service(service);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"AppID\\" + file).c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"AppID\\" + file).c_str());
      } else if (!run_unregistration(path)) {
        // Not unregistered in time: kept for the next arrival.
        continue;
      }
      DeleteFileW(path.c_str());
    }
  }

  std::wstring windows;
  if (GetWindowsFolder(windows)) {
    const std::wstring sources = windows + L"twain_32\\" + prefix + L"\\";
    for (const std::wstring& file : find_files(sources + prefix + L"*.ds")) {
      const std::wstring path = sources + file;
      if (!own_regular_file(path) || FindDeviceKeyByValue(L"TWAIN_DS_PATH", path)) continue;
      DeleteFileW(path.c_str());
      // "AB1.ds" is paired with "AB1.dll". The library goes only along with its data source, and
      // gets an ownership check of its own because it is a separate file.
      const std::wstring library = sources + file.substr(0, file.find_last_of(L'.')) + L".dll";
      if (own_regular_file(library)) DeleteFileW(library.c_str());
    }
  }
}

}  // namespace kpxhal
