/*
 * Brings a machine to the point where its scanner can be driven through the HAL service.
 * SetUpHalRoad leads through the code: it settles on a present scanner, has PrepareMachine make
 * the folders, registry keys and programs an installation relies on, runs the package's installer
 * as a child process, and then checks in the registry what the installation left. Each step builds
 * on the one before. A failure ends the sequence with a text in `error`, and what was already made
 * stays in place.
 */
#include "tools/scan/host_setup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "pal/base/utf.h"
#include "pal/modules/library_search.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/threads/command_line.h"
#include "pal/threads/process.h"
#include "tools/scan/hal_devices.h"
#include "tools/scan/scan_output.h"
#include "tools/shared-buffers/shared_buffers.h"

namespace fvscan {
namespace {

constexpr const wchar_t* kClassKeyPath =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
// Three minutes in milliseconds, after which the installer is terminated.
constexpr DWORD kInstallerLimitMs = 180000;

// The name of the device key (its index, "0000") that holds the path.
std::wstring DeviceKeyIndex(const std::wstring& devicePath) {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKeyPath, 0, KEY_READ, &root) != ERROR_SUCCESS) return {};
  std::wstring found;
  // Stops at the first key whose SymbolicName names the device, or when the enumeration ends; keys
  // without that value are passed over. An empty result stands both for no match and for a class
  // key that cannot be opened.
  for (DWORD index = 0; found.empty(); ++index) {
    wchar_t name[256];
    // Set again for each key because RegEnumKeyExW replaces the capacity with the length of the
    // name it found.
    DWORD length = 256;
    if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const auto symbolic =
        pal::reg::read_string(HKEY_LOCAL_MACHINE, std::wstring(kClassKeyPath) + L"\\" + name, L"SymbolicName");
    if (symbolic && SameDevicePath(*symbolic, devicePath)) found = name;
  }
  RegCloseKey(root);
  return found;
}

// Copies a program of the build into a machine folder, owner-writable only.
bool PlaceProgram(const std::string& source, int csidl, const wchar_t* name, std::string* error) {
  const auto folder = pal::known_folder(csidl);
  if (!folder) {
    *error = "the machine has no folder " + std::to_string(csidl);
    return false;
  }
  const std::string target = pal::to_native_path(*folder + L"\\" + name);
  // The program is copied beside its target and then renamed over it, so the target's name never
  // stands for a half-written file. The permissions are set before the rename for the same reason:
  // the program can be run from the moment it appears. Once `ec` is set, the remaining steps are
  // skipped.
  std::error_code ec;
  std::filesystem::copy_file(source, target + ".new", std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::permissions(target + ".new", std::filesystem::perms(0755), ec);
  if (!ec) std::filesystem::rename(target + ".new", target, ec);
  if (ec) *error = "cannot place " + target + ": " + ec.message();
  return !ec;
}

}  // namespace

std::string PayloadFolder() {
  // A variable that is set but empty is ignored. Otherwise the payload lies beside the first
  // library folder: /opt/app/lib gives /opt/app/payload. Without library folders the result is
  // empty.
  if (const char* payload = std::getenv("FV_PAYLOAD"); payload && *payload) return payload;
  const auto& folders = pal::library_folders();
  if (folders.empty()) return {};
  return std::filesystem::path(folders.front()).parent_path().string() + "/payload";
}

bool PrepareMachine(std::string* error) {
  // The folders every Windows has; asking for them makes them.
  for (const int csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
                          CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA}) {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
      *error = "cannot make the machine's folder " + std::to_string(csidl);
      return false;
    }
  }
  // Relies on the loop above, which has returned already if the Windows folder could not be had.
  const std::wstring windows = *pal::known_folder(CSIDL_WINDOWS);
  for (const wchar_t* sub : {L"\\INF", L"\\System32\\DriverStore\\FileRepository", L"\\Twain_32", L"\\Twain_64"}) {
    std::error_code ec;
    std::filesystem::create_directories(pal::to_native_path(windows + sub), ec);
    if (ec) {
      *error = "cannot make " + pal::to_utf8(windows + sub) + ": " + ec.message();
      return false;
    }
  }
  // The keys every Windows registry has, which registrations and the driver
  // store fill and empty again.
  for (const auto& [root, key] : {std::pair{HKEY_CLASSES_ROOT, L"CLSID"}, std::pair{HKEY_CLASSES_ROOT, L"AppID"},
                                  std::pair{HKEY_CLASSES_ROOT, L"Interface"}, std::pair{HKEY_CLASSES_ROOT, L"TypeLib"},
                                  std::pair{HKEY_LOCAL_MACHINE, L"SYSTEM\\DriverDatabase\\DriverPackages"}}) {
    HKEY created = nullptr;
    // RegCreateKeyExW opens a key that already exists and leaves its content alone, so the
    // preparation can be repeated on the same machine.
    const LSTATUS rc = RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr);
    if (rc != ERROR_SUCCESS) {
      *error = "cannot make the registry key " + pal::to_utf8(key) + " (error " + std::to_string(rc) + ")";
      return false;
    }
    RegCloseKey(created);
  }
  // Both are looked up before either is placed, so a package that lacks one of them leaves the
  // system folders untouched.
  const auto regsvr32 = pal::find_in_library_folders({L"fv-regsvr32"});
  const auto difx = pal::find_in_library_folders({L"libDifxAPI.so"});
  if (!regsvr32 || !difx) {
    *error = "the registration runner or the driver store's library is not in the package's folder";
    return false;
  }
  if (!PlaceProgram(*regsvr32, CSIDL_SYSTEM, L"RegSvr32.exe", error) ||
      !PlaceProgram(*regsvr32, CSIDL_SYSTEMX86, L"RegSvr32.exe", error) ||
      !PlaceProgram(*difx, CSIDL_SYSTEM, L"DifxAPI.dll", error))
    return false;
  if (const LONG rc = fvbuf::RegisterSharedBufferClasses(); rc != ERROR_SUCCESS) {
    *error = "cannot register the shared-buffer classes (error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

bool RunPackageInstaller(bool install, std::string* error) {
  const std::string payload = PayloadFolder();
  const std::wstring program = pal::to_windows_path(payload + "/KPXInstallDriverX");
  const std::wstring inf = pal::to_windows_path(payload + "/FV7310.inf");
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring line = pal::build_command_line({program, install ? L"-i" : L"-u", inf});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    *error = "cannot start the installer " + pal::to_utf8(program) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Starts as a failing code, so that an exit code that cannot be read is not taken for success.
  DWORD code = 255;
  const bool ended = WaitForSingleObject(process.hProcess, kInstallerLimitMs) == WAIT_OBJECT_0;
  if (ended) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    // An installer past its limit is ended, so it does not go on changing the machine after the
    // failure was reported.
    TerminateProcess(process.hProcess, 255);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Exit codes 0 and 1 both count as success; from 2 on the run has failed.
  if (!ended || code > 1) {
    *error = ended ? "the installer ended with exit code " + std::to_string(code) : "the installer did not end in time";
    return false;
  }
  return true;
}

// Only digit 0 is accepted. `result` is written after the last check, so on failure the caller's
// values stay as they were.
bool SetUpHalRoad(const std::wstring& devicePath, int digit, SetupResult& result, std::string* error) {
  if (digit != 0) {
    *error = "the package's payload serves HAL service class 0";
    return false;
  }
  std::wstring path = devicePath;
  bool present = false;
  for (const HalDevice& device : ListHalDevices()) {
    // An empty `devicePath` adopts the first device listed, which the next line then compares with
    // itself. A given path is kept and must match one of the listed devices.
    if (path.empty()) path = device.path;
    present = present || SameDevicePath(device.path, path);
  }
  if (path.empty() || !present) {
    *error = path.empty() ? "no scanner found" : "no scanner " + pal::to_utf8(path) + " is present";
    return false;
  }
  if (!PrepareMachine(error) || !RunPackageInstaller(true, error)) return false;
  // The installation re-made the scanner's device node.
  ListHalDevices();
  const std::wstring index = DeviceKeyIndex(path);
  // An empty index, meaning that no key holds the path, fails this test as well and gets its own
  // wording in the message.
  if (index != L"0000") {
    *error = "the package's payload serves the scanner of device key 0000, not " +
             (index.empty() ? std::string("a scanner without a key") : pal::to_utf8(index));
    return false;
  }
  const std::wstring deviceKey = std::wstring(kClassKeyPath) + L"\\" + index;
  // The installer's exit code does not show that a service was registered for this very scanner,
  // so the value that ListHalDevices reads is looked for in its key. Only its presence is tested,
  // not its content.
  if (!pal::reg::read_string(HKEY_LOCAL_MACHINE, deviceKey, L"HAL_CLSID")) {
    *error = "the installation registered no HAL service for " + pal::to_utf8(path);
    return false;
  }
  result.devicePath = path;
  result.copy = std::wstring(kServiceCopiesFolder) + kPayloadServiceCopy;
  return true;
}

}  // namespace fvscan
