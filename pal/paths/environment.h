// Environment variables of the process, with the Windows rules.
//
// Names compare without regard to case, as on Windows: a variable that
// already exists under a name that equals the given one without regard to
// case is read, changed or deleted under its existing name, so "Path"
// reaches PATH. A new variable is made with the name as given. Changes are
// made under one lock and are inherited by child processes. Values are kept
// as UTF-8 in the process environment.
#pragma once

#include "pal/base/errors.h"
#include "pal/base/types.h"

// The value into lpBuffer: the length without the terminator when it fits
// into nSize characters, else the size needed including the terminator (with
// nSize 0 and a null buffer this asks for the size). A missing variable gives
// 0 with ERROR_ENVVAR_NOT_FOUND; an empty value gives 0 with ERROR_SUCCESS.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);

// Sets a variable; a null value deletes it (deleting a missing variable
// succeeds). A null or empty name, or one holding "=", gives FALSE with
// ERROR_INVALID_PARAMETER.
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);

inline DWORD GetEnvironmentVariable(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  return GetEnvironmentVariableW(lpName, lpBuffer, nSize);
}
inline BOOL SetEnvironmentVariable(LPCWSTR lpName, LPCWSTR lpValue) { return SetEnvironmentVariableW(lpName, lpValue); }
