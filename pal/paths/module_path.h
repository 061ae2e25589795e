// File names of the running program and of loaded libraries.
//
// A module handle here is the null handle (the running program) or the
// address of any byte inside a loaded library or the program (its load
// address, a function or data inside it), as dladdr resolves it; the modules
// area hands out handles of that kind. The name is the Windows form of the
// file's absolute native path (a file outside FV_ROOT shows on drive Z:).
#pragma once

#include <optional>
#include <string>

#include "pal/base/errors.h"
#include "pal/base/types.h"

// The module's file name into lpFilename: the length without the terminator.
// When it does not fit, the first nSize - 1 characters and a terminator are
// written, the result is nSize and the last error ERROR_INSUFFICIENT_BUFFER.
// An unknown module gives 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
inline DWORD GetModuleFileName(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  return GetModuleFileNameW(hModule, lpFilename, nSize);
}

// The same for a module of a process; only the current process
// (GetCurrentProcess()) is answered, any other handle gives 0 with
// ERROR_ACCESS_DENIED. A name that does not fit is truncated and terminated;
// the result is then the number of characters written.
DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize);

namespace pal {

// The absolute native path of the module's file, or nothing for an address
// that lies in no loaded file.
std::optional<std::string> module_native_path(HMODULE module);

}  // namespace pal
