#include "tools/scan/host_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "pal/base/utf.h"
#include "pal/modules/library_search.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/threads/process.h"
#include "tools/scan/hal_devices.h"
#include "tools/scan/scan_output.h"
#include "tools/shared-buffers/shared_buffers.h"

namespace fvscan {
namespace {

constexpr const wchar_t* kClassKeyPath =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr DWORD kRegistrationLimitMs = 60000;

// The name of the device key (its index, "0000") that holds the path.
std::wstring DeviceKeyIndex(const std::wstring& devicePath) {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKeyPath, 0, KEY_READ, &root) != ERROR_SUCCESS) return {};
  std::wstring found;
  for (DWORD index = 0; found.empty(); ++index) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const auto symbolic =
        pal::reg::read_string(HKEY_LOCAL_MACHINE, std::wstring(kClassKeyPath) + L"\\" + name, L"SymbolicName");
    if (symbolic && SameDevicePath(*symbolic, devicePath)) found = name;
  }
  RegCloseKey(root);
  return found;
}

// Runs the program with one argument and waits for its exit code.
bool Run(const std::wstring& program, const wchar_t* argument, DWORD& code) {
  std::wstring line = L"\"" + program + L"\" " + argument;
  STARTUPINFOW startup{};
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  const bool ended = WaitForSingleObject(process.hProcess, kRegistrationLimitMs) == WAIT_OBJECT_0;
  if (ended) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended;
}

}  // namespace

bool SetUpHalRoad(const std::wstring& devicePath, int digit, SetupResult& result, std::string* error) {
  if (digit < 0 || digit > 9) {
    *error = "the HAL service class must be 0 to 9";
    return false;
  }
  // The enumeration makes the device keys of the present scanners.
  std::wstring path = devicePath;
  bool present = false;
  for (const HalDevice& device : ListHalDevices()) {
    if (path.empty()) path = device.path;
    present = present || SameDevicePath(device.path, path);
  }
  if (path.empty() || !present) {
    *error = path.empty() ? "no scanner found" : "no scanner " + pal::to_utf8(path) + " is present";
    return false;
  }
  const std::wstring index = DeviceKeyIndex(path);
  if (index.size() != 4) {
    *error = "the scanner " + pal::to_utf8(path) + " has no device key";
    return false;
  }

  const auto service = pal::find_in_library_folders({L"FV7310HS"});
  if (!service) {
    *error = "the HAL service program FV7310HS is not in the package's folder";
    return false;
  }
  const std::wstring copy =
      std::wstring(kServiceCopiesFolder) + L"FV7310HS_" + index + L"_" + std::to_wstring(digit) + L".exe";
  const std::string native = pal::to_native_path(copy);
  // Copied beside and renamed into place, so that a copy that is running
  // (a service still serving, or ending after its last client) is replaced
  // rather than written over.
  const std::string fresh = native + ".new";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(native).parent_path(), ec);
  if (!ec) std::filesystem::copy_file(*service, fresh, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec && chmod(fresh.c_str(), 0755) != 0) ec = std::error_code(errno, std::generic_category());
  if (!ec) std::filesystem::rename(fresh, native, ec);
  if (ec) {
    *error = "cannot copy the HAL service to " + native + ": " + ec.message();
    std::filesystem::remove(fresh, ec);
    return false;
  }
  const std::wstring deviceKey = std::wstring(kClassKeyPath) + L"\\" + index;
  if (pal::reg::write_string(HKEY_LOCAL_MACHINE, deviceKey, L"HAL_PATH", copy) != ERROR_SUCCESS) {
    *error = "cannot write the device key " + pal::to_utf8(deviceKey);
    return false;
  }
  DWORD code = 1;
  if (!Run(copy, L"-RegServer", code) || code != 0) {
    *error = "the HAL service's registration failed (exit code " + std::to_string(code) + ")";
    return false;
  }

  if (const LONG rc = fvbuf::RegisterSharedBufferClasses(); rc != ERROR_SUCCESS) {
    *error = "cannot register the shared-buffer classes (error " + std::to_string(rc) + ")";
    return false;
  }
  HMODULE inproc = LoadLibraryW(L"FV7310IP.dll");
  using RegisterFn = HRESULT (*)();
  auto reg = inproc ? reinterpret_cast<RegisterFn>(GetProcAddress(inproc, "DllRegisterServer")) : nullptr;
  const HRESULT hr = reg ? reg() : E_FAIL;
  if (inproc) FreeLibrary(inproc);
  if (FAILED(hr)) {
    *error = "cannot register the in-process HAL FV7310IP";
    return false;
  }
  result.devicePath = path;
  result.copy = copy;
  return true;
}

}  // namespace fvscan
