// File and folder functions on Windows-form paths (mapped with
// pal::to_native_path, so any letter case finds an existing file).
//
// Files and folders that these functions create are owner-only (0600 and
// 0700); opens never follow a symbolic link in the last component. The
// read-only attribute is the owner's write permission and is honoured as
// Windows honours it, also for root: a read-only file cannot be written,
// replaced by a copy or deleted. Security attributes are accepted and not
// applied (there are no access lists here).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "pal/base/errors.h"
#include "pal/base/types.h"


#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(0xFFFFFFFFu))
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// Attributes: FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_ARCHIVE
// for a file, plus FILE_ATTRIBUTE_READONLY when the owner may not write.
// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND (the folder exists) or
// ERROR_PATH_NOT_FOUND (it does not) for a missing path.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Only FILE_ATTRIBUTE_READONLY has an effect (on files; folders ignore it);
// FILE_ATTRIBUTE_NORMAL or any other set without it makes a file writable.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// ERROR_ALREADY_EXISTS when anything of that name exists, ERROR_PATH_NOT_FOUND
// when the folder above is missing.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (not a folder), ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND.
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// ERROR_ACCESS_DENIED for a folder or a read-only file.
BOOL DeleteFileW(LPCWSTR lpFileName);
// Copies contents, permissions and the time of last write. The copy is made
// beside the destination and then renamed over it, so a failed copy leaves an
// existing destination as it was. bFailIfExists: ERROR_FILE_EXISTS when the
// destination exists. A folder as source or destination, or a read-only
// destination, gives ERROR_ACCESS_DENIED.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// Renames a file or folder. Without MOVEFILE_REPLACE_EXISTING an existing
// destination gives ERROR_ALREADY_EXISTS; a folder is never replaced
// (ERROR_ACCESS_DENIED). Between file systems a file is copied and deleted
// with MOVEFILE_COPY_ALLOWED, else ERROR_NOT_SAME_DEVICE.
// MOVEFILE_DELAY_UNTIL_REBOOT is not supported (ERROR_NOT_SUPPORTED).
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
inline BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// Searches a folder for the names that match the last component of
// lpFileName without regard to case: "*" matches any run of characters, "?"
// any one, and a trailing ".*" also matches a name without an extension (so
// "*.*" matches every name). "." and ".." are listed first (except in the
// root of a drive), then the names in case-insensitive order. The handle is
// closed with FindClose. Nothing found: INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND; a missing folder: ERROR_PATH_NOT_FOUND. FindNextFileW
// after the last name: FALSE with ERROR_NO_MORE_FILES.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// The full Windows-form path: relative paths are joined to the current
// folder, "." and ".." are resolved, separators become backslashes. Size
// rules of the folder queries; *lpFilePart (when given) points at the last
// component in the buffer, or is null when the path ends in a backslash.
// An empty name: 0 with ERROR_INVALID_NAME.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);

// The current folder in Windows form (a folder outside FV_ROOT shows on drive
// Z:), with the size rules of the folder queries.
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);

BOOL PathFileExistsW(LPCWSTR pszPath);

inline DWORD GetFileAttributes(LPCWSTR lpFileName) { return GetFileAttributesW(lpFileName); }
inline BOOL SetFileAttributes(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  return SetFileAttributesW(lpFileName, dwFileAttributes);
}
inline BOOL CreateDirectory(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  return CreateDirectoryW(lpPathName, lpSecurityAttributes);
}
inline BOOL RemoveDirectory(LPCWSTR lpPathName) { return RemoveDirectoryW(lpPathName); }
inline BOOL DeleteFile(LPCWSTR lpFileName) { return DeleteFileW(lpFileName); }
inline BOOL CopyFile(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  return CopyFileW(lpExistingFileName, lpNewFileName, bFailIfExists);
}
inline BOOL MoveFileEx(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, dwFlags);
}
inline HANDLE FindFirstFile(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  return FindFirstFileW(lpFileName, lpFindFileData);
}
inline BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  return FindNextFileW(hFindFile, lpFindFileData);
}
inline DWORD GetCurrentDirectory(DWORD nBufferLength, LPWSTR lpBuffer) {
  return GetCurrentDirectoryW(nBufferLength, lpBuffer);
}
inline BOOL SetCurrentDirectory(LPCWSTR lpPathName) { return SetCurrentDirectoryW(lpPathName); }
inline BOOL PathFileExists(LPCWSTR pszPath) { return PathFileExistsW(pszPath); }

// The C runtime's opens on Windows-form paths (narrow paths are UTF-8).
// Modes "r", "w", "a" with "+", "b", "t" and ",ccs=..." (text and encoding
// flags are accepted; no translation is made). New files are owner-only; the
// share flags are accepted and not enforced. Null with errno on failure.
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
FILE* _wfsopen(const wchar_t* filename, const wchar_t* mode, int shflag);
FILE* _fsopen(const char* filename, const char* mode, int shflag);
// 0 when the path exists with the access asked (0 existence, 2 write, 4 read,
// 6 both), else -1 with errno ENOENT, EACCES or EINVAL.
int _waccess(const wchar_t* path, int mode);
int _access(const char* path, int mode);

namespace pal {

// Windows attributes of a native path (lstat's answer for a dangling link).
DWORD attributes_of(const std::string& native);

// Replaces a file with new contents atomically: a temporary file beside it is
// written, flushed and renamed over it. The file keeps its permissions; a new
// one gets new_mode. No symbolic link is followed. 0 or the Windows error.
DWORD replace_file_contents(const std::string& native, std::string_view contents, unsigned new_mode = 0600);

}  // namespace pal
