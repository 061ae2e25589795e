// Profile (INI) files with the Windows rules.
//
// - A file name without any folder ("HWProps.ini") lies in the Windows folder
//   (C:\Windows); a null file name means "win.ini" there. Other names are
//   Windows-form paths, mapped with pal::to_native_path.
// - Section and key names compare without regard to case; the first section
//   and the first key of a name are the ones read. Lines beginning with ";"
//   are comments. Blanks around names and values are dropped (around the
//   names a caller gives as well), and a value
//   enclosed in a pair of double or single quotes loses them when read with
//   GetPrivateProfileStringW.
// - Files are UTF-8 (a byte-order mark is accepted) or UTF-16LE with a
//   byte-order mark; a write keeps the file's encoding, its line ends and
//   every line it does not change byte for byte. New files are UTF-8 with
//   CRLF line ends and owner-only.
// - A write reads, changes and replaces the whole file (a temporary file
//   beside it, renamed over it) while it holds an exclusive lock that belongs
//   to that file (a lock file in the runtime folder's locks/), so writers in several
//   processes never lose each other's keys and readers always see a whole
//   file. A write waits at most 10 seconds for the lock (then FALSE with
//   ERROR_LOCK_VIOLATION).
#pragma once

#include "pal/base/errors.h"
#include "pal/base/types.h"

// With section and key: the value, or lpDefault (null counts as "", its
// trailing blanks dropped) when the file, section or key is missing (last
// error ERROR_FILE_NOT_FOUND). Result: the characters copied without the
// terminator; a value that does not fit is cut to nSize - 1 characters, the
// result is nSize - 1 and the last error ERROR_MORE_DATA.
// A null section lists the section names, a null key the keys of the section:
// each name with its terminator and one more terminator at the end; the result
// counts all but the last terminator. Names that a list cannot show are left
// out of it: an empty name (it would end the list early) and what follows a
// NUL byte in a name. A list that does not fit is cut, its
// last name ends in two terminators, the result is nSize - 2 and the last
// error ERROR_MORE_DATA. A missing file or section gives an empty list.
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);
// The same in UTF-8 (the ANSI code page); sizes count bytes, and a cut never
// splits a character.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);

// The value read as a number: blanks, an optional sign, then decimal digits or
// "0x" and hexadecimal digits, up to the first other character (no digits:
// 0); 32-bit arithmetic, so "-1" gives 0xFFFFFFFF. A missing file, section or
// key, or an empty value, gives nDefault.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

// Every "key=value" line of the section (blanks around key and value dropped,
// quotes kept; a line without "=" as it stands), each with its terminator and
// one more at the end, with the list rules above (nSize - 2 when cut).
DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);

// Sets a key, creating the file and the section when needed (the folder must
// exist: ERROR_PATH_NOT_FOUND otherwise). A null value deletes the key, a null
// key deletes the section with all its keys; deleting what is not there
// succeeds and creates nothing. All three of section, key and value null
// flush (nothing is cached, so that succeeds). A null section otherwise, a key
// holding "=", a section holding "]" or any of them or the value holding a
// line break, or a key to set that begins with ";" or "[", give FALSE with
// ERROR_INVALID_PARAMETER: such text would change the structure of the file
// instead of being stored.
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);

inline DWORD GetPrivateProfileString(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                                     DWORD nSize, LPCWSTR lpFileName) {
  return GetPrivateProfileStringW(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, lpFileName);
}
inline UINT GetPrivateProfileInt(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  return GetPrivateProfileIntW(lpAppName, lpKeyName, nDefault, lpFileName);
}
inline DWORD GetPrivateProfileSection(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  return GetPrivateProfileSectionW(lpAppName, lpReturnedString, nSize, lpFileName);
}
inline BOOL WritePrivateProfileString(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
  return WritePrivateProfileStringW(lpAppName, lpKeyName, lpString, lpFileName);
}
