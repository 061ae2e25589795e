// Conveniences over the registry functions.
#include <vector>

#include "pal/registry/registry.h"

namespace pal::reg {

namespace {

// Closes the key it holds when it goes.
class OpenKey {
 public:
  OpenKey() = default;
  // A failed open or create leaves `key_` null, since both registry functions clear the result
  // first, and then there is nothing to close.
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  // Use open or create once per object, as each overwrites `key_` without closing what it held.
  // The view is copied into a string because it need not end in a null.
  LSTATUS open(HKEY root, std::wstring_view subkey, REGSAM access) {
    return RegOpenKeyExW(root, std::wstring(subkey).c_str(), 0, access, &key_);
  }
  // Asks for KEY_SET_VALUE only, so the key serves for writing values and not for reading them.
  LSTATUS create(HKEY root, std::wstring_view subkey) {
    return RegCreateKeyExW(root, std::wstring(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                           nullptr, &key_, nullptr);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Creates missing keys along the path, and closes the key on every return through OpenKey.
LSTATUS write_value(HKEY root, std::wstring_view subkey, std::wstring_view value, DWORD type, const void* data,
                    std::size_t size) {
  OpenKey key;
  if (LSTATUS rc = key.create(root, subkey)) return rc;
  return RegSetValueExW(key.get(), std::wstring(value).c_str(), 0, type, static_cast<const BYTE*>(data),
                        static_cast<DWORD>(size));
}

}  // namespace

std::optional<std::wstring> read_string(HKEY root, std::wstring_view subkey, std::wstring_view value) {
  OpenKey key;
  if (key.open(root, subkey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return std::nullopt;
  std::wstring name(value);
  // Another process may make the value longer between the size query and the
  // read; then ask again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ) break;
    // One WCHAR more than the reported size: 16 bytes give 5 WCHARs and a capacity of 20, which
    // leaves room for a terminator if the stored text lacks one.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, L'\0');
    DWORD capacity = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    LSTATUS rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                                  &capacity);
    if (rc == ERROR_MORE_DATA) continue;
    // The type is tested again because another process may have replaced the value since the size
    // query.
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) break;
    std::wstring text(buffer.data(), capacity / sizeof(WCHAR));
    // For a stored "abc" with its terminator, `text` has 4 characters and is cut to 3. Without a
    // null, find gives npos and the whole text is returned.
    return text.substr(0, text.find(L'\0'));
  }
  return std::nullopt;
}

LSTATUS write_string(HKEY root, std::wstring_view subkey, std::wstring_view value, std::wstring_view data,
                     DWORD type) {
  std::wstring text(data);
  // The terminator is counted in the size, so "abc" is written as 16 bytes.
  return write_value(root, subkey, value, type, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

std::optional<DWORD> read_dword(HKEY root, std::wstring_view subkey, std::wstring_view value) {
  OpenKey key;
  if (key.open(root, subkey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD data = 0;
  // Longer data fails with ERROR_MORE_DATA, and shorter data is caught by the size test below.
  DWORD size = sizeof data;
  if (RegQueryValueExW(key.get(), std::wstring(value).c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&data),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data) {
    return std::nullopt;
  }
  return data;
}

LSTATUS write_dword(HKEY root, std::wstring_view subkey, std::wstring_view value, DWORD data) {
  return write_value(root, subkey, value, REG_DWORD, &data, sizeof data);
}

}  // namespace pal::reg
