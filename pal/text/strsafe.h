// The character-counted safe string functions: bounded formatting, copying and
// appending into fixed wide buffers. Every function leaves a terminated string
// in the destination whenever it has one to write to; a result that does not
// fit is cut and reported with STRSAFE_E_INSUFFICIENT_BUFFER. Formats follow
// the Windows rules of format.h.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "pal/base/errors.h"
#include "pal/base/types.h"

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER static_cast<HRESULT>(0x8007007Au)
#define STRSAFE_E_INVALID_PARAMETER static_cast<HRESULT>(0x80070057u)
#define STRSAFE_E_END_OF_FILE static_cast<HRESULT>(0x80070026u)

// Formats into pszDest (cchDest characters with the terminator). A null or
// invalid format, a null destination or a cchDest of 0 or above
// STRSAFE_MAX_CCH gives STRSAFE_E_INVALID_PARAMETER.
HRESULT StringCchVPrintfW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, va_list argList);
HRESULT StringCchPrintfW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, ...);

// Copies pszSrc into pszDest.
HRESULT StringCchCopyW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc);

// Appends pszSrc to the string in pszDest; a destination that holds no
// terminator within cchDest gives STRSAFE_E_INVALID_PARAMETER.
HRESULT StringCchCatW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc);

// The length of psz, which must be terminated within cchMax characters.
HRESULT StringCchLengthW(LPCWSTR psz, std::size_t cchMax, std::size_t* pcchLength);

inline HRESULT StringCchVPrintf(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, va_list argList) {
  return StringCchVPrintfW(pszDest, cchDest, pszFormat, argList);
}
inline HRESULT StringCchPrintf(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
  va_end(args);
  return hr;
}
inline HRESULT StringCchCopy(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc) {
  return StringCchCopyW(pszDest, cchDest, pszSrc);
}
inline HRESULT StringCchCat(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc) {
  return StringCchCatW(pszDest, cchDest, pszSrc);
}
inline HRESULT StringCchLength(LPCWSTR psz, std::size_t cchMax, std::size_t* pcchLength) {
  return StringCchLengthW(psz, cchMax, pcchLength);
}
