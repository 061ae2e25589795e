// Known folders, answered as on a 64-bit Windows system:
//
//   CSIDL_WINDOWS                 C:\Windows
//   CSIDL_SYSTEM                  C:\Windows\System32
//   CSIDL_SYSTEMX86               C:\Windows\SysWOW64
//   CSIDL_FONTS                   C:\Windows\Fonts
//   CSIDL_PROGRAM_FILES           C:\Program Files
//   CSIDL_PROGRAM_FILESX86        C:\Program Files (x86)
//   CSIDL_PROGRAM_FILES_COMMON    C:\Program Files\Common Files
//   CSIDL_PROGRAM_FILES_COMMONX86 C:\Program Files (x86)\Common Files
//   CSIDL_COMMON_APPDATA          C:\ProgramData
//   CSIDL_COMMON_DOCUMENTS        C:\Users\Public\Documents (and the other
//                                 CSIDL_COMMON_* media and desktop folders)
//   CSIDL_PROFILE                 C:\Users\<user>
//   CSIDL_APPDATA                 C:\Users\<user>\AppData\Roaming
//   CSIDL_LOCAL_APPDATA           C:\Users\<user>\AppData\Local
//   CSIDL_PERSONAL                C:\Users\<user>\Documents (and Desktop,
//                                 Pictures, Music, Videos)
//
// <user> is the name of the effective user (root included); the token
// (HANDLE)-1 asks for the default user's folders (C:\Users\Default\...), any
// other token for the calling user's. With FV_32BIT_WINDOWS=1 in the
// environment the answers are those of a 32-bit Windows: the x86 folders are
// the native ones and GetSystemWow64DirectoryW fails with
// ERROR_CALL_NOT_IMPLEMENTED.
//
// Every folder that a query answers exists afterwards under FV_ROOT (created
// owner-only on first use, whether or not CSIDL_FLAG_CREATE is given). The
// results are in Windows form, without a trailing backslash, except
// GetTempPathW, whose answer ends in one as on Windows.
#pragma once

#include <optional>
#include <string>

#include "pal/base/errors.h"
#include "pal/base/types.h"

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
#define CSIDL_SYSTEMX86 0x0029
#define CSIDL_PROGRAM_FILESX86 0x002a
#define CSIDL_PROGRAM_FILES_COMMON 0x002b
#define CSIDL_PROGRAM_FILES_COMMONX86 0x002c
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_COMMON_MUSIC 0x0035
#define CSIDL_COMMON_PICTURES 0x0036
#define CSIDL_COMMON_VIDEO 0x0037

#define CSIDL_FLAG_DONT_UNEXPAND 0x2000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// The folder of a CSIDL (flags in CSIDL_FLAG_MASK are accepted) into pszPath,
// which holds MAX_PATH characters. S_OK; E_INVALIDARG for an unknown CSIDL,
// a null pszPath or a dwFlags other than SHGFP_TYPE_CURRENT/DEFAULT; the
// failure of the folder's creation as an HRESULT (pszPath is then empty).
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
// The same in UTF-8 (the ANSI code page), MAX_PATH bytes.
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
inline HRESULT SHGetFolderPath(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  return SHGetFolderPathW(hwnd, csidl, hToken, dwFlags, pszPath);
}

// The folder queries with the Windows size rules: the length without the
// terminator when the text fits into uSize characters, else the size needed
// including the terminator (the buffer is then left alone); 0 with the last
// error on failure.
UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT GetSystemWow64DirectoryW(LPWSTR lpBuffer, UINT uSize);
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
inline UINT GetWindowsDirectory(LPWSTR lpBuffer, UINT uSize) { return GetWindowsDirectoryW(lpBuffer, uSize); }
inline UINT GetSystemDirectory(LPWSTR lpBuffer, UINT uSize) { return GetSystemDirectoryW(lpBuffer, uSize); }
inline DWORD GetTempPath(DWORD nBufferLength, LPWSTR lpBuffer) { return GetTempPathW(nBufferLength, lpBuffer); }

namespace pal {

// The Windows form of a known folder (flags ignored), or nothing for an
// unknown CSIDL. Creates nothing.
std::optional<std::wstring> known_folder(int csidl, HANDLE token = nullptr);

// Copies text and its terminator into a caller's buffer with the size rules
// of the folder queries above: the length without the terminator when it fits
// into `size` characters, else the size needed (buffer untouched).
DWORD copy_sized(const std::wstring& text, wchar_t* buffer, DWORD size);
DWORD copy_sized(const std::string& text, char* buffer, DWORD size);

}  // namespace pal
