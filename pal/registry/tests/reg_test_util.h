// Small helpers shared by the registry tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pal/registry/registry.h"

namespace regtest {

// Owns an open key.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY key) : key_(key) {}
  ~Key() { reset(); }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  HKEY get() const { return key_; }
  PHKEY out() {
    // Closes the old handle first, so one Key can serve several calls in a row. For the same
    // reason the parent handle passed to create or open must not come from the Key that receives
    // the result.
    reset();
    return &key_;
  }
  // Gives up the handle without closing it.
  HKEY release() {
    HKEY key = key_;
    key_ = nullptr;
    return key;
  }
  void reset() {
    if (key_) RegCloseKey(key_);
    // Cleared so that a later reset or the destructor does nothing.
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

inline LSTATUS create(HKEY root, const std::wstring& path, Key& key, REGSAM access = KEY_ALL_ACCESS,
                      DWORD* disposition = nullptr) {
  return RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.out(),
                         disposition);
}

inline LSTATUS open(HKEY root, const std::wstring& path, Key& key, REGSAM access = KEY_READ) {
  return RegOpenKeyExW(root, path.c_str(), 0, access, key.out());
}

inline LSTATUS set_dword(HKEY key, const std::wstring& name, DWORD value) {
  return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

inline LSTATUS set_string(HKEY key, const std::wstring& name, const std::wstring& value) {
  // The size is in bytes and includes the terminator: "default" has 7 characters and is stored as
  // 8 WCHARs.
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

}  // namespace regtest
