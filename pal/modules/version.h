// Version information of a file, read from its version resource (type
// RT_VERSION, number 1) without loading the file: the file's ELF section
// headers locate the resource section and every offset and size is checked
// against the section and the file.
//
// The buffer that GetFileVersionInfoW fills starts with the resource as it is
// stored (VS_VERSIONINFO, UTF-16LE); behind it lie a wide (UTF-32) and a UTF-8
// copy of every string value, to which VerQueryValueW and VerQueryValueA
// point, because WCHAR is 32 bits here. GetFileVersionInfoSizeW counts that
// room, so the buffer must be of the size it gave.
#pragma once

#include "pal/base/errors.h"
#include "pal/base/types.h"
#include "pal/modules/loader.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// The size of the buffer for GetFileVersionInfoW (*lpdwHandle is set to 0).
// The file is a Windows-form or native path; a bare name is looked for among
// the loaded libraries' file names and then as LoadLibraryW looks for it
// (mapped names included). 0 with ERROR_FILE_NOT_FOUND (or
// ERROR_PATH_NOT_FOUND) for a missing file, ERROR_RESOURCE_TYPE_NOT_FOUND for a
// file without version information, ERROR_BAD_FORMAT for a damaged file.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
inline DWORD GetFileVersionInfoSize(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  return GetFileVersionInfoSizeW(lptstrFilename, lpdwHandle);
}

// Fills lpData (dwLen bytes). FALSE with the errors above, or
// ERROR_INSUFFICIENT_BUFFER when dwLen is smaller than the size
// GetFileVersionInfoSizeW gives (nothing is cut short).
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
inline BOOL GetFileVersionInfo(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  return GetFileVersionInfoW(lptstrFilename, dwHandle, dwLen, lpData);
}

// A value of the buffer that GetFileVersionInfoW filled:
//   "\"                          the VS_FIXEDFILEINFO, *puLen its size;
//   "\VarFileInfo\Translation"   {WORD language, WORD code page} pairs, *puLen
//                                in bytes;
//   "\StringFileInfo\040904b0\FileVersion" (any string) the text, *puLen in
//                                characters with the terminator (bytes for
//                                VerQueryValueA, whose text is UTF-8).
// Keys are matched without regard to case. FALSE with
// ERROR_RESOURCE_TYPE_NOT_FOUND for a missing value, ERROR_INVALID_PARAMETER
// for null arguments or a buffer that GetFileVersionInfo did not fill.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);
inline BOOL VerQueryValue(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  return VerQueryValueW(pBlock, lpSubBlock, lplpBuffer, puLen);
}
