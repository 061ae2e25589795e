// Test support for FV7310HS as a program: per-device copies of the built
// program in the package's folder, device keys, runs of a copy with a
// command line, and a snapshot of the whole registry for diffs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pal/base/utf.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/testing/testing.h"

namespace haltest {

inline const std::wstring kCopiesFolder = L"C:\\Program Files (x86)\\Corvantis\\FV7310\\";
inline const std::wstring kClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";

inline std::wstring device_path(const std::string& serial) {
  return L"\\\\?\\usb#vid_3a6c&pid_3a21#" + pal::from_utf8(serial) + L"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

// Copies the built program into the copies' folder under `fileName`;
// answers the copy's Windows-form path.
inline std::wstring install_copy(const std::wstring& fileName, const std::wstring& folder = kCopiesFolder) {
  const std::string native_folder = pal::to_native_path(folder);
  std::filesystem::create_directories(native_folder);
  const std::string target = native_folder + "/" + pal::to_utf8(fileName);
  std::filesystem::copy_file(FV_HAL_EXE, target, std::filesystem::copy_options::overwrite_existing);
  chmod(target.c_str(), 0755);
  return folder + fileName;
}

// The device's key under the still-image class, as the installation and the
// enumeration leave it.
inline void make_device_key(const std::wstring& index, const std::wstring& symbolic, const std::wstring& friendly,
                            const std::wstring& halPath = L"") {
  const std::wstring key = kClassKey + index;
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, key, L"SymbolicName", symbolic), ERROR_SUCCESS);
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, key, L"FriendlyName", friendly), ERROR_SUCCESS);
  if (!halPath.empty()) {
    ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, key, L"HAL_PATH", halPath), ERROR_SUCCESS);
  }
}

// Runs a copy with arguments and answers its exit code (-1: did not end).
inline int run_copy(const std::wstring& copy, const std::vector<std::string>& args, int limitMs = 60000) {
  const pid_t pid = fvtest::spawn_program(pal::to_native_path(copy), args, "/dev/null", "/dev/null");
  if (pid <= 0) return -2;
  return fvtest::wait_child(pid, limitMs);
}

using Snapshot = std::map<std::wstring, std::wstring>;

inline void snapshot_key(HKEY root, const std::wstring& path, Snapshot& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  out[path] = L"(key)";
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD name_length = 512;
    alignas(8) BYTE data[8192];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &name_length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::wstring text;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      text = std::wstring(reinterpret_cast<const wchar_t*>(data));
    } else if (type == REG_DWORD) {
      text = L"dword:" + std::to_wstring(*reinterpret_cast<const DWORD*>(data));
    } else if (type == REG_MULTI_SZ) {
      for (const wchar_t* p = reinterpret_cast<const wchar_t*>(data); *p; p += std::wcslen(p) + 1)
        text += std::wstring(p) + L";";
    } else {
      text = L"type " + std::to_wstring(type) + L", " + std::to_wstring(size) + L" bytes";
    }
    out[path + L"\\@" + name] = text;
  }
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD length = 512;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  RegCloseKey(key);
  for (const auto& sub : subkeys) snapshot_key(root, path.empty() ? sub : path + L"\\" + sub, out);
}

// Every key and value of the machine and the users, by path.
inline Snapshot registry_snapshot() {
  Snapshot out;
  snapshot_key(HKEY_LOCAL_MACHINE, L"", out);
  Snapshot users;
  snapshot_key(HKEY_USERS, L"", users);
  for (auto& [k, v] : users) out[L"USERS\\" + k] = v;
  return out;
}

// What `after` holds that `before` does not or holds differently.
inline Snapshot added(const Snapshot& before, const Snapshot& after) {
  Snapshot out;
  for (const auto& [k, v] : after) {
    auto it = before.find(k);
    if (it == before.end() || it->second != v) out[k] = v;
  }
  return out;
}

inline bool eventually(const std::function<bool()>& condition, int limitMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace haltest
