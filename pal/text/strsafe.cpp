/*
 * Bounded string operations that check their arguments first and then, for formatting, copying and
 * appending, share put_text to write, cut and terminate the result. Lengths are measured with
 * wcsnlen, so a missing terminator does not cause an unbounded scan.
 */
#include "pal/text/strsafe.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "pal/text/format.h"

namespace {

bool valid_destination(LPWSTR dest, std::size_t cch) { return dest && cch > 0 && cch <= STRSAFE_MAX_CCH; }

// Writes text at dest, which has room for room characters and a terminator;
// cuts it when it is longer.
HRESULT put_text(LPWSTR dest, std::size_t room, std::wstring_view text) {
  // With room 3, "abcdef" is stored as "abc" plus the terminator and reported as cut. The source
  // must not overlap dest, because wmemcpy does the copying.
  const std::size_t n = text.size() <= room ? text.size() : room;
  std::wmemcpy(dest, text.data(), n);
  dest[n] = L'\0';
  return text.size() <= room ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

}  // namespace

HRESULT StringCchVPrintfW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, va_list argList) {
  if (!valid_destination(pszDest, cchDest)) return STRSAFE_E_INVALID_PARAMETER;
  std::wstring text;
  // The full text is built separately, so pszDest is not written until every argument has been
  // read.
  if (!pal::vformat_to(text, pszFormat, argList)) {
    pszDest[0] = L'\0';
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return put_text(pszDest, cchDest - 1, text);
}

HRESULT StringCchPrintfW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
  va_end(args);
  return hr;
}

HRESULT StringCchCopyW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc) {
  if (!valid_destination(pszDest, cchDest)) return STRSAFE_E_INVALID_PARAMETER;
  if (!pszSrc) {
    pszDest[0] = L'\0';
    return STRSAFE_E_INVALID_PARAMETER;
  }
  // Reads no further than can be copied, plus one to see whether it is cut.
  return put_text(pszDest, cchDest - 1, std::wstring_view(pszSrc, wcsnlen(pszSrc, cchDest)));
}

HRESULT StringCchCatW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc) {
  if (!valid_destination(pszDest, cchDest) || !pszSrc) return STRSAFE_E_INVALID_PARAMETER;
  const std::size_t used = wcsnlen(pszDest, cchDest);
  // No terminator was found, so there is no end to append at and the buffer stays unchanged.
  if (used == cchDest) return STRSAFE_E_INVALID_PARAMETER;
  const std::size_t room = cchDest - 1 - used;
  // With cchDest 8 and "abcde" present, room is 2; up to 3 source characters are examined, enough
  // to detect a cut.
  return put_text(pszDest + used, room, std::wstring_view(pszSrc, wcsnlen(pszSrc, room + 1)));
}

HRESULT StringCchLengthW(LPCWSTR psz, std::size_t cchMax, std::size_t* pcchLength) {
  // Bad arguments yield cchMax, which fails the length test below just as an unterminated string
  // does.
  std::size_t length = psz && cchMax <= STRSAFE_MAX_CCH ? wcsnlen(psz, cchMax) : cchMax;
  const bool ok = psz && cchMax <= STRSAFE_MAX_CCH && length < cchMax;
  if (pcchLength) *pcchLength = ok ? length : 0;
  return ok ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}
