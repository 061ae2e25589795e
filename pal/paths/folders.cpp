/*
 * Turns folder identifiers into Windows-form paths and makes sure the folder exists before its
 * path is handed out. A request runs through known_folder, which only builds the string, then
 * ensure_folder, which maps it to a native path and creates it, and last copy_sized, which applies
 * the buffer size rules. The SHGetFolderPath pair reports failure as an HRESULT, while the other
 * queries return 0 and set the last error. Nothing is cached here, so each call works out the path
 * and checks the folder again.
 */
#include "pal/paths/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"

namespace pal {

namespace {

// The name becomes a single path component, so one that is empty or holds a slash, backslash or
// colon is refused. The fallback is built from the number: uid 1000 without a usable entry gives
// "user1000". The strings in entry point into buffer, so the name must be converted before buffer
// goes away.
std::wstring user_name() {
  uid_t uid = geteuid();
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* result = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name &&
      result->pw_name[0] && !std::strpbrk(result->pw_name, "/\\:")) {
    return from_utf8(result->pw_name);
  }
  return L"user" + std::to_wstring(uid);
}

std::wstring profile_folder(HANDLE token) {
  if (token == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1))) return L"C:\\Users\\Default";
  return L"C:\\Users\\" + user_name();
}

// Creates the folder of a Windows-form path; 0 or the Windows error.
DWORD ensure_folder(const std::wstring& folder) {
  std::string native = to_native_path(folder);
  if (make_dirs(native, 0700)) return ERROR_SUCCESS;
  // Callers read 0 as success, so a failed creation whose errno maps to ERROR_SUCCESS still has to
  // give a nonzero error.
  DWORD error = win32_error_from_errno(errno);
  return error == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : error;
}

// A result below size means the text was copied; a larger one is the size to allocate.
// "C:\Windows" has 10 characters: size 11 copies it and returns 10, size 10 returns 11 and writes
// nothing. A null buffer counts as size 0, so it asks for the needed size.
template <class Char>
DWORD copy_sized_impl(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (!buffer) size = 0;
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = Char();
  return static_cast<DWORD>(text.size());
}

// A folder query: the folder, created, or 0 with the last error.
template <class Char>
UINT folder_query(int csidl, Char* buffer, UINT size) {
  // The optional is used unchecked, so csidl must be one that known_folder has a case for. The
  // folder is created even when the caller only asks for the size.
  std::optional<std::wstring> folder = known_folder(csidl);
  if (DWORD error = ensure_folder(*folder)) {
    SetLastError(error);
    return 0;
  }
  if constexpr (sizeof(Char) == 1) {
    return copy_sized(to_utf8(*folder), buffer, size);
  } else {
    return copy_sized(*folder, buffer, size);
  }
}

}  // namespace

std::optional<std::wstring> known_folder(int csidl, HANDLE token) {
  const bool x86 = is_32bit_windows();
  const std::wstring program_files = L"C:\\Program Files";
  const std::wstring program_files_x86 = x86 ? program_files : L"C:\\Program Files (x86)";
  // Clears the flag bits first: 0x801a (CSIDL_FLAG_CREATE with CSIDL_APPDATA) becomes 0x001a.
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_WINDOWS: return L"C:\\Windows";
    case CSIDL_SYSTEM: return L"C:\\Windows\\System32";
    case CSIDL_SYSTEMX86: return x86 ? L"C:\\Windows\\System32" : L"C:\\Windows\\SysWOW64";
    case CSIDL_FONTS: return L"C:\\Windows\\Fonts";
    case CSIDL_PROGRAM_FILES: return program_files;
    case CSIDL_PROGRAM_FILESX86: return program_files_x86;
    case CSIDL_PROGRAM_FILES_COMMON: return program_files + L"\\Common Files";
    case CSIDL_PROGRAM_FILES_COMMONX86: return program_files_x86 + L"\\Common Files";
    case CSIDL_COMMON_APPDATA: return L"C:\\ProgramData";
    case CSIDL_COMMON_DOCUMENTS: return L"C:\\Users\\Public\\Documents";
    case CSIDL_COMMON_DESKTOPDIRECTORY: return L"C:\\Users\\Public\\Desktop";
    case CSIDL_COMMON_MUSIC: return L"C:\\Users\\Public\\Music";
    case CSIDL_COMMON_PICTURES: return L"C:\\Users\\Public\\Pictures";
    case CSIDL_COMMON_VIDEO: return L"C:\\Users\\Public\\Videos";
    case CSIDL_PROFILE: return profile_folder(token);
    case CSIDL_APPDATA: return profile_folder(token) + L"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA: return profile_folder(token) + L"\\AppData\\Local";
    case CSIDL_PERSONAL: return profile_folder(token) + L"\\Documents";
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return profile_folder(token) + L"\\Desktop";
    case CSIDL_MYPICTURES: return profile_folder(token) + L"\\Pictures";
    case CSIDL_MYMUSIC: return profile_folder(token) + L"\\Music";
    case CSIDL_MYVIDEO: return profile_folder(token) + L"\\Videos";
    default: return std::nullopt;
  }
}

DWORD copy_sized(const std::wstring& text, wchar_t* buffer, DWORD size) { return copy_sized_impl(text, buffer, size); }
DWORD copy_sized(const std::string& text, char* buffer, DWORD size) { return copy_sized_impl(text, buffer, size); }

}  // namespace pal

namespace {

template <class Char>
HRESULT get_folder_path(int csidl, HANDLE token, DWORD flags, Char* path) {
  if (!path) return E_INVALIDARG;
  // Emptied before the other checks, so every later failure leaves an empty string, including a
  // path that is too long, since copy_sized then writes nothing.
  path[0] = Char();
  if (flags != SHGFP_TYPE_CURRENT && flags != SHGFP_TYPE_DEFAULT) return E_INVALIDARG;
  std::optional<std::wstring> folder = pal::known_folder(csidl, token);
  if (!folder) return E_INVALIDARG;
  if (DWORD error = pal::ensure_folder(*folder)) return HRESULT_FROM_WIN32(error);
  DWORD copied;
  if constexpr (sizeof(Char) == 1) {
    // The limit counts UTF-8 bytes here, so a user name outside ASCII can make this form fail
    // where the wide one fits.
    copied = pal::copy_sized(pal::to_utf8(*folder), path, MAX_PATH);
  } else {
    copied = pal::copy_sized(*folder, path, MAX_PATH);
  }
  if (copied >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  return S_OK;
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  return get_folder_path(csidl, hToken, dwFlags, pszPath);
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath) {
  return get_folder_path(csidl, hToken, dwFlags, pszPath);
}

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return pal::folder_query(CSIDL_WINDOWS, lpBuffer, uSize); }
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return pal::folder_query(CSIDL_WINDOWS, lpBuffer, uSize); }
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) { return pal::folder_query(CSIDL_SYSTEM, lpBuffer, uSize); }

UINT GetSystemWow64DirectoryW(LPWSTR lpBuffer, UINT uSize) {
  if (pal::is_32bit_windows()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  return pal::folder_query(CSIDL_SYSTEMX86, lpBuffer, uSize);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::wstring folder = *pal::known_folder(CSIDL_LOCAL_APPDATA) + L"\\Temp";
  if (DWORD error = pal::ensure_folder(folder)) {
    SetLastError(error);
    return 0;
  }
  // The backslash is added before copying, so it counts in the length: for a user "ann" the result
  // is 32 and the buffer needs 33 characters.
  return pal::copy_sized(folder + L"\\", lpBuffer, nBufferLength);
}
