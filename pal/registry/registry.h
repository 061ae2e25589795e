// The registry: keys and typed values under HKEY_LOCAL_MACHINE, HKEY_USERS,
// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT, kept in one SQLite database,
// FV_ROOT/registry.db, that every process of the same FV_ROOT shares.
//
// How it stands on Linux:
// - Key and value names compare without regard to case (simple upper-case
//   folding) and keep the case in which they were first written. Subkeys
//   enumerate sorted by their upper-cased names; values in the order in which
//   they were first written (overwriting a value keeps its place).
// - HKEY_CURRENT_USER is the key "S-1-5-21-0-0-0-<uid>" under HKEY_USERS, named
//   after the effective user id, so code that walks the hives of HKEY_USERS
//   finds it. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes: reads
//   and writes both go there.
// - There is one registry view: KEY_WOW64_32KEY and KEY_WOW64_64KEY are
//   accepted (not both at once) and reach the same keys.
// - There are no per-key security descriptors: every key may be opened with
//   any access (the database file itself is readable by its owner only). The
//   access a key was opened with is enforced: a key opened with KEY_READ
//   refuses value writes and subkey creation with ERROR_ACCESS_DENIED.
// - Sizes: a WCHAR is 4 bytes here, and every byte count of the W functions
//   is counted in these units. A REG_SZ value "abc" with its terminator
//   occupies 4 * sizeof(WCHAR) = 16 bytes; a caller sizes its buffers with
//   sizeof(buffer) or count * sizeof(WCHAR) and receives WCHARs. The size of
//   REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ data must be a multiple of
//   sizeof(WCHAR) (otherwise ERROR_INVALID_PARAMETER). Text is stored as UTF-8.
//   When stored text lacks its terminator and the caller's buffer has room for
//   one more WCHAR, a terminator is added after the data (not counted in the
//   size returned).
// - A handle whose key was deleted (by any process) answers ERROR_KEY_DELETED;
//   closed and made-up handles answer ERROR_INVALID_HANDLE. Key handles are
//   kernel handles, so CloseHandle closes them as well.
// - Last-write times and key classes are not kept: they read as zero and "".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pal/base/base.h"

using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000u))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002u))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003u))))

// Access rights of keys.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_WOW64_RES 0x0300u
#define KEY_READ 0x00020019u
#define KEY_EXECUTE 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_ALL_ACCESS 0x000F003Fu

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Options and dispositions of RegCreateKeyExW. A volatile key is kept like a
// non-volatile one.
#define REG_OPTION_RESERVED 0x0000u
#define REG_OPTION_NON_VOLATILE 0x0000u
#define REG_OPTION_VOLATILE 0x0001u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES securityAttributes, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegFlushKey(HKEY key);

// A null data pointer asks for the size only; a buffer that is too small gives
// ERROR_MORE_DATA with the size needed in *cbData.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM samDesired, DWORD reserved);
// Deletes a subkey with all its subkeys and values; with a null subkey, the
// subkeys and values of `key` itself, which stays.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Deletes a subkey with all its subkeys and values.
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey);

// Name lengths are in characters: on input the buffer's size including the
// terminator, on output the name's length without it.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD cchClass, LPFILETIME lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD cbData);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptorSize, LPFILETIME lastWriteTime);

// The unsuffixed names the components call.
inline LSTATUS RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) {
  return RegOpenKeyExW(key, subKey, options, samDesired, result);
}
inline LSTATUS RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                              REGSAM samDesired, LPSECURITY_ATTRIBUTES securityAttributes, PHKEY result,
                              LPDWORD disposition) {
  return RegCreateKeyExW(key, subKey, reserved, keyClass, options, samDesired, securityAttributes, result,
                         disposition);
}
inline LSTATUS RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD cbData) {
  return RegQueryValueExW(key, valueName, reserved, type, data, cbData);
}
inline LSTATUS RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                             DWORD cbData) {
  return RegSetValueExW(key, valueName, reserved, type, data, cbData);
}
inline LSTATUS RegDeleteValue(HKEY key, LPCWSTR valueName) { return RegDeleteValueW(key, valueName); }
inline LSTATUS RegDeleteKey(HKEY key, LPCWSTR subKey) { return RegDeleteKeyW(key, subKey); }
inline LSTATUS RegDeleteKeyEx(HKEY key, LPCWSTR subKey, REGSAM samDesired, DWORD reserved) {
  return RegDeleteKeyExW(key, subKey, samDesired, reserved);
}
inline LSTATUS RegDeleteTree(HKEY key, LPCWSTR subKey) { return RegDeleteTreeW(key, subKey); }
inline LSTATUS SHDeleteKey(HKEY key, LPCWSTR subKey) { return SHDeleteKeyW(key, subKey); }
inline LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR keyClass,
                            LPDWORD cchClass, LPFILETIME lastWriteTime) {
  return RegEnumKeyExW(key, index, name, cchName, reserved, keyClass, cchClass, lastWriteTime);
}
inline LSTATUS RegEnumValue(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD reserved,
                            LPDWORD type, LPBYTE data, LPDWORD cbData) {
  return RegEnumValueW(key, index, valueName, cchValueName, reserved, type, data, cbData);
}
inline LSTATUS RegQueryInfoKey(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                               LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                               LPDWORD maxValueLen, LPDWORD securityDescriptorSize, LPFILETIME lastWriteTime) {
  return RegQueryInfoKeyW(key, keyClass, cchClass, reserved, subKeys, maxSubKeyLen, maxClassLen, values,
                          maxValueNameLen, maxValueLen, securityDescriptorSize, lastWriteTime);
}

// Thin conveniences over the functions above for the platform layer and
// tests. Readers answer nothing when the key or value is missing or of another
// type; writers create the key when needed and answer the registry error.
namespace pal::reg {

// A REG_SZ or REG_EXPAND_SZ value (not expanded), up to its first null.
std::optional<std::wstring> read_string(HKEY root, std::wstring_view subkey, std::wstring_view value);
LSTATUS write_string(HKEY root, std::wstring_view subkey, std::wstring_view value, std::wstring_view data,
                     DWORD type = REG_SZ);

// A REG_DWORD value.
std::optional<DWORD> read_dword(HKEY root, std::wstring_view subkey, std::wstring_view value);
LSTATUS write_dword(HKEY root, std::wstring_view subkey, std::wstring_view value, DWORD data);

}  // namespace pal::reg
