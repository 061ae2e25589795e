// Resources of a module: data embedded at build time (cmake/FvResources.cmake)
// in the module's "fv_resources" section, found by type and number.
//
// A type is a number (RT_RCDATA, RT_VERSION, RT_STRING, ...) or a name such as
// "XML" or "BINARY" (matched without regard to case); a resource is named by
// number (MAKEINTRESOURCEW). Every resource carries the language 0x0409.
// A null module means the program. An HRSRC stays valid while its module stays
// loaded; the data that LockResource gives lie in the module's mapping and are
// read-only.
#pragma once

#include "pal/base/errors.h"
#include "pal/base/types.h"

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEW(i)
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

// The resource of that number and type (the first language). nullptr with
// ERROR_RESOURCE_DATA_NOT_FOUND (the module has no resources),
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND (a name that is
// not a number never matches), or ERROR_INVALID_HANDLE for an unknown module.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
inline HRSRC FindResource(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return FindResourceW(hModule, lpName, lpType);
}

// As FindResourceW (note the order: type before name) for a language; 0
// (neutral) takes the first language, another language that the resource does
// not have gives ERROR_RESOURCE_LANG_NOT_FOUND.
HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
inline HRSRC FindResourceEx(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
  return FindResourceExW(hModule, lpType, lpName, wLanguage);
}

// The resource's data (LoadResource and LockResource give the same address);
// nullptr with ERROR_INVALID_HANDLE for an HRSRC that FindResource did not give
// or whose module has been unloaded.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
// The size in bytes; 0 with ERROR_INVALID_HANDLE as LoadResource.
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Resources need no freeing: FALSE, as on Windows.
BOOL FreeResource(HGLOBAL hResData);

// A string of the module's string table (RT_STRING blocks of 16 counted
// UTF-16 strings) into lpBuffer: at most cchBufferMax - 1 characters and a
// terminator; the number of characters copied. 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND (or the error of FindResourceW) for a missing
// string; cchBufferMax 0 (the read-only pointer form) is not offered:
// ERROR_INVALID_PARAMETER.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
// The same in UTF-8 (the ANSI code page): at most cchBufferMax - 1 bytes, never
// a partial character; the number of bytes copied.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
inline int LoadString(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  return LoadStringW(hInstance, uID, lpBuffer, cchBufferMax);
}
