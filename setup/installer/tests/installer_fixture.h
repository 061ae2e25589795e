// The installer program run as the setup custom actions run it: a staging
// folder with a copy of the package's payload, on a prepared machine with
// virtual scanners plugged in, under the test's own FV_ROOT.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/devices/setupapi.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/testing/testing.h"
#include "tools/scan/host_setup.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace kpxtest {

inline constexpr const wchar_t* kClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a file afresh: a staged file may be a link to the payload's own.
inline void Write(const std::string& path, const std::string& text) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string Native(const std::wstring& windows) { return pal::to_native_path(windows); }

// A virtual scanner served in this process while it lives.
struct PluggedScanner {
  explicit PluggedScanner(std::uint16_t pid, unsigned instance, const std::string& serial) : scanner(config(pid, instance, serial)), server(scanner) {}
  static fvvs::DeviceConfig config(std::uint16_t pid, unsigned instance, const std::string& serial) {
    fvvs::DeviceConfig c;
    c.pid = pid;
    c.instance = instance;
    c.serial = serial;
    return c;
  }
  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server;
};

// A snapshot of everything an installation may touch: the files and folders
// of drive C: (the logs left out) with their modes and sizes, and every
// registry key and value.
struct Snapshot {
  std::map<std::string, std::string> files;
  std::map<std::wstring, std::wstring> registry;
};

inline void DumpKey(HKEY root, const std::wstring& prefix, const std::wstring& path, Snapshot& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  out.registry[prefix + path] = L"<key>";
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD nameLength = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size + 4);
    nameLength = 16384;
    RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size);
    std::wstring text = std::to_wstring(type) + L":";
    for (DWORD b = 0; b < size; ++b) text += std::to_wstring(data[b]) + L",";
    out.registry[prefix + path + L"|" + std::wstring(name, nameLength)] = text;
  }
  std::vector<std::wstring> subs;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.emplace_back(name, length);
  }
  RegCloseKey(key);
  for (const auto& sub : subs) DumpKey(root, prefix, path.empty() ? sub : path + L"\\" + sub, out);
}

inline Snapshot TakeSnapshot() {
  Snapshot s;
  const std::filesystem::path drive = Native(L"C:\\");
  for (auto it = std::filesystem::recursive_directory_iterator(drive); it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string relative = std::filesystem::relative(it->path(), drive).string();
    if (relative.rfind("Log", 0) == 0) continue;
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    s.files[relative] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        (S_ISREG(st.st_mode) ? std::to_string(st.st_size) : std::string("dir"));
  }
  DumpKey(HKEY_LOCAL_MACHINE, L"HKLM\\", L"", s);
  DumpKey(HKEY_CURRENT_USER, L"HKCU\\", L"", s);
  DumpKey(HKEY_USERS, L"HKU\\", L"", s);
  return s;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    pal::devices::set_usb_backend_enabled(false);
    ASSERT_TRUE(std::filesystem::create_directories(Native(L"C:\\Log")));
    std::string error;
    ASSERT_TRUE(fvscan::PrepareMachine(&error)) << error;
    Stage();
  }

  // A staging folder holding the payload (big files linked, not copied).
  void Stage() {
    staging_ = fvtest::root() + "/staging";
    std::filesystem::create_directories(staging_);
    std::filesystem::permissions(staging_, std::filesystem::perms(0755));
    for (const auto& entry : std::filesystem::directory_iterator(FV_PAYLOAD_DIR)) {
      const auto target = std::filesystem::path(staging_) / entry.path().filename();
      std::error_code ec;
      std::filesystem::create_hard_link(entry.path(), target, ec);
      if (ec) std::filesystem::copy_file(entry.path(), target);
    }
  }

  // Plugs a scanner in and lets the enumeration give it its device key.
  PluggedScanner& Plug(std::uint16_t pid = 0x3A21, unsigned instance = 0, const std::string& serial = "VS0000") {
    scanners_.push_back(std::make_unique<PluggedScanner>(pid, instance, serial));
    std::string error;
    EXPECT_TRUE(scanners_.back()->server.start(&error)) << error;
    Enumerate();
    return *scanners_.back();
  }

  static void Enumerate() {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
  }

  std::wstring Inf() const { return pal::to_windows_path(staging_ + "/FV7310.inf"); }

  // Runs the staged installer with the arguments; its exit code.
  int Run(const std::vector<std::string>& args, const std::string& program = "KPXInstallDriverX") {
    const pid_t pid = fvtest::spawn_program(staging_ + "/" + program, args, fvtest::root() + "/installer.out",
                                            fvtest::root() + "/installer.err");
    return pid > 0 ? fvtest::wait_child(pid, 120000) : -1;
  }
  int Install() { return Run({"-i", pal::to_utf8(Inf())}); }
  int Uninstall() { return Run({"-u", pal::to_utf8(Inf())}); }

  std::string DifxLog() const { return Slurp(Native(L"C:\\Log\\DifXActions.log")); }
  void ClearLogs() { Write(Native(L"C:\\Log\\DifXActions.log"), ""); }

  // The lines of the DifXActions log, without their CR LF.
  std::vector<std::string> DifxLines() const {
    std::vector<std::string> lines;
    std::string text = DifxLog();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  static std::optional<std::wstring> DeviceValue(const std::wstring& index, const wchar_t* value) {
    return pal::reg::read_string(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\" + index, value);
  }

  std::string staging_;
  std::vector<std::unique_ptr<PluggedScanner>> scanners_;
};

}  // namespace kpxtest
