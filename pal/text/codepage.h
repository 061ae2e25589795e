// Code-page conversion between the code's wide text and narrow byte text.
//
// Supported pages: UTF-8 (65001), which is also the ANSI and OEM code page
// (CP_ACP, CP_OEMCP, CP_THREAD_ACP), and the double-byte Japanese page 932
// and the single-byte pages 1251 and 1252, whose tables are read once from
// the system's iconv. Every other page is refused with
// ERROR_INVALID_PARAMETER.
//
// Behaviour worth knowing:
// - Bytes a page leaves undefined decode to U+FFFD (UTF-8) or U+30FB, the
//   page's own default character (932); with MB_ERR_INVALID_CHARS they fail
//   the call with ERROR_NO_UNICODE_TRANSLATION. A lead byte of 932 whose
//   next byte cannot be a trail byte decodes alone, so the next byte is kept.
//   As on Windows, the single bytes 80, A0 and FD-FF of 932 decode to U+0080
//   and U+F8F0-U+F8F3, and the bytes 1251 and 1252 leave undefined to the
//   control characters of the same number, so every single byte round-trips.
// - Wide characters a page cannot hold become the default character ('?' or
//   lpDefaultChar) and set *lpUsedDefaultChar. There is no best-fit mapping
//   ('é' never silently becomes 'e' in 1251).
// - Where 932 holds a character twice (the NEC and IBM extensions), encoding
//   picks the same bytes as the system's converter (U+2252 gives 81 E0,
//   U+2170 gives FA 40).
// - Counts are in wchar_t (32-bit) units, so a character outside the basic
//   plane counts once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pal/base/errors.h"
#include "pal/base/types.h"

using LPCCH = const CHAR*;
using LPCWCH = const WCHAR*;


#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_SYMBOL 42u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

struct CPINFO {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];
};
using LPCPINFO = CPINFO*;

// Converts cbMultiByte bytes (-1: up to and with the terminating zero) to wide
// text. With cchWideChar 0 returns the size needed; otherwise the number of
// characters written, or 0 with the last error set: ERROR_INVALID_PARAMETER
// (bad arguments, unsupported page), ERROR_INVALID_FLAGS (MB_COMPOSITE and
// MB_USEGLYPHCHARS are not supported; UTF-8 takes only MB_ERR_INVALID_CHARS),
// ERROR_INSUFFICIENT_BUFFER (nothing is written), ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);

// Converts cchWideChar characters (-1: up to and with the terminator) to
// bytes; sizes and errors as above. WC_NO_BEST_FIT_CHARS is accepted (there is
// never best fit); WC_COMPOSITECHECK, WC_DISCARDNS, WC_SEPCHARS and
// WC_DEFAULTCHAR are not supported. For CP_UTF8 lpDefaultChar and
// lpUsedDefaultChar must be null and only WC_ERR_INVALID_CHARS is taken; the
// ANSI page (CP_ACP and its kin) accepts them, so code written for a
// single-byte ANSI page keeps working: invalid characters then become the
// default character.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar);

// The ANSI and OEM code pages: UTF-8.
UINT GetACP();
UINT GetOEMCP();

// TRUE for 65001, 932, 1251 and 1252 (when the system can convert them).
BOOL IsValidCodePage(UINT CodePage);

// Maximum character size, default character and lead-byte ranges of a page.
BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo);

// Whether a byte starts a double-byte character in the page (always FALSE for
// UTF-8, hence for the ANSI page).
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
BOOL IsDBCSLeadByte(BYTE TestChar);

namespace pal {

// Lenient conversions with the rules above (default characters for what the
// page cannot hold); nullopt for an unsupported page.
std::optional<std::wstring> multibyte_to_wide(UINT code_page, std::string_view bytes);
std::optional<std::string> wide_to_multibyte(UINT code_page, std::wstring_view text);

// The code page of a run-time library locale name as the Windows library
// writes them: "Japanese_Japan.932" gives 932, "English_United States.1252"
// 1252, ".UTF-8" and "de_DE.utf8" 65001, "" (the user's default) the ANSI
// page. nullopt when the name selects no supported page ("C", ".9999").
std::optional<UINT> locale_name_code_page(std::string_view name);

}  // namespace pal
