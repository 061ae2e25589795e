// Locale identifiers and the locale facts that the components ask for.
//
// The system and user default locales are the process's POSIX locale: the
// first of LC_ALL and LANG that is set ("de_DE.UTF-8" is German in Germany;
// "C", "POSIX" and "C.UTF-8" count as English in the United States). They are
// read on every call. Known language and territory pairs have their Windows
// locale identifiers; any other pair is LOCALE_CUSTOM_DEFAULT, whose facts
// come from the environment's territory.
#pragma once

#include "pal/base/errors.h"
#include "pal/base/types.h"

using LCID = DWORD;
using LCTYPE = DWORD;
using LANGID = WORD;
using GEOID = LONG;

#define LOCALE_NEUTRAL 0x0000u
#define LOCALE_INVARIANT 0x007Fu
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_CUSTOM_DEFAULT 0x0C00u

#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_USE_CP_ACP 0x40000000u
#define LOCALE_RETURN_NUMBER 0x20000000u
#define LOCALE_IGEOID 0x0000005Bu

#define GEOID_NOT_AVAILABLE (-1)

// One fact of a locale; only LOCALE_IGEOID, the geographical identifier of the
// locale's territory (244 United States, 39 Canada, 166 Mexico, ...), is
// answered. With LOCALE_RETURN_NUMBER the value is a DWORD written into
// lpLCData (one WCHAR holds it), else decimal text. A territory without a
// known identifier answers GEOID_NOT_AVAILABLE. cchData 0 asks for the size.
// Errors: ERROR_INVALID_PARAMETER (an unknown locale, bad buffer arguments),
// ERROR_INVALID_FLAGS (another LCTYPE), ERROR_INSUFFICIENT_BUFFER.
int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);
inline int GetLocaleInfo(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  return GetLocaleInfoW(Locale, LCType, lpLCData, cchData);
}

LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();

// The calling thread's locale: the user default until SetThreadLocale changes
// it. SetThreadLocale takes a known identifier, LOCALE_CUSTOM_DEFAULT, or
// LOCALE_SYSTEM_DEFAULT / LOCALE_USER_DEFAULT (stored as what they stand for);
// anything else gives FALSE with ERROR_INVALID_PARAMETER.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID Locale);
