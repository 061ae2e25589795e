// Loading libraries and binding their exports.
//
// A library name as the components write it is mapped to our file:
//   X.dll   -> libX.so     (FvImgPro.dll -> libFvImgPro64.so: one build per
//                           architecture, the 64-bit one)
//   X.exe   -> X           (programs carry no suffix)
//   X       -> as X.dll    (a name without extension)
//   libX.so -> libX.so     (a name already in our form is kept)
// A file of the name as written is tried after the mapped one. Names are
// matched without regard to case.
//
// Where a library is looked for:
//   - a Windows-form or native absolute path: the mapped file in that folder
//     (an installed copy); when it is not there, the library is looked for as a
//     bare name (below);
//   - a bare name: first the built-in system libraries ("Version.dll",
//     "kernel32.dll", ...), then the package's library folder, the folder that
//     holds libfvpal_modules.so (build/<cfg>/bin in a build tree, the
//     package's lib folder when installed).
// Nothing else decides what code runs: no LD_LIBRARY_PATH, PATH or current
// folder; a relative path with folders is refused. The system's loader still
// resolves the dependencies of a loaded library as it always does.
//
// An HMODULE of a loaded library or program is the base address of its
// mapping, so GetModuleFileNameW (paths area) names its file. A built-in system
// library is a pseudo module: an address inside libfvpal_modules.so whose
// GetProcAddress answers from the exports registered for it, and which is
// never unloaded.
#pragma once

#include <string_view>

#include "pal/base/errors.h"
#include "pal/base/types.h"

// An export as GetProcAddress gives it, to be cast to its real type. It is
// void (*)() rather than a function returning INT_PTR because that is the type
// from and to which g++ lets a function pointer be cast without a warning.
using FARPROC = void (*)();
using PUINT = UINT*;

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// Loads a library (see above) and counts one more use of it. nullptr with
// ERROR_MOD_NOT_FOUND when no file is found or it cannot be loaded,
// ERROR_INVALID_PARAMETER for a null or empty name.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
inline HMODULE LoadLibrary(LPCWSTR lpLibFileName) { return LoadLibraryW(lpLibFileName); }

// As LoadLibraryW. LOAD_WITH_ALTERED_SEARCH_PATH is accepted (a library found
// by absolute path has its dependencies resolved by the system's loader from
// its own run path); hFile must be null; other flags give
// ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
inline HMODULE LoadLibraryEx(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  return LoadLibraryExW(lpLibFileName, hFile, dwFlags);
}

// Counts one use less; the library is unloaded when its last use made by
// LoadLibrary or GetModuleHandleExW goes. FALSE with ERROR_INVALID_HANDLE for a
// null handle or one that has no use left. A pseudo module always gives TRUE.
BOOL FreeLibrary(HMODULE hLibModule);

// The address of an export of the module itself (not of the libraries it
// depends on). A decorated name "_Name@8" or "?Name@@<signature>" also finds
// the plain "Name".
// nullptr with ERROR_PROC_NOT_FOUND for a missing export (or an ordinal),
// ERROR_INVALID_HANDLE for a null or unknown module.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// A module already in the process, without counting a use: nullptr names the
// program; a bare name is matched against the file names of the loaded
// libraries (mapped as above) and the built-in system libraries; a path names
// the file it resolves to. nullptr with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
inline HMODULE GetModuleHandle(LPCWSTR lpModuleName) { return GetModuleHandleW(lpModuleName); }

// As GetModuleHandleW; with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the name is
// an address inside the module (the way a library finds its own module).
// Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT a use is counted, which
// FreeLibrary gives back. FALSE with ERROR_INVALID_PARAMETER for other flags or
// a null phModule, ERROR_MOD_NOT_FOUND when there is no such module.
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

namespace pal {

// Adds an export of a built-in system library: library is its Windows name
// ("version.dll", "kernel32.dll"; ".dll" is added to a name without
// extension, case does not matter), name the export's plain name. A later
// registration of the same name replaces the earlier one. The areas of the
// platform layer register their functions from a static initialiser of their
// library; the modules area registers "version.dll" (GetFileVersionInfoSizeW/A,
// GetFileVersionInfoW/A, VerQueryValueW/A) and kernel32's
// GetSystemWow64DirectoryW. Any library name with a registered export, and the
// fixed system names kernel32, user32, advapi32, shell32, psapi, version,
// mscms, wtsapi32 and setupapi, loads as a pseudo module.
void register_builtin_export(std::wstring_view library, std::string_view name, FARPROC function);

// The module whose mapping holds the address (the library or program it lies
// in), or nullptr.
HMODULE module_from_address(const void* address);

}  // namespace pal
