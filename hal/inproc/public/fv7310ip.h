// The identifiers of the in-process HAL libFV7310IP.so: its class, AppID,
// type library and the one interface whose marshalling it registers.
#pragma once

#include "pal/com/guid.h"

// KPXHALFV7310InProc, the in-process HAL's class. The device key's
// INPROC_CLSID value names it.
inline constexpr CLSID CLSID_KPXHALFV7310InProc = pal::com::make_guid(L"{6B236442-F555-43c8-987A-A7858DD08262}");
inline constexpr GUID APPID_FV7310IP = pal::com::make_guid(L"{A225CFFC-3BEE-4516-857D-6C6F8CD436E4}");
inline constexpr GUID LIBID_KPXHALFV7310InProcLib = pal::com::make_guid(L"{857D8D0D-717D-4959-B800-181A1311933D}");
// IKPXHALFV7310InProc: a dual interface with no methods of its own; the class
// does not implement it, the library only registers its marshalling.
inline constexpr IID IID_IKPXHALFV7310InProc = pal::com::make_guid(L"{F4642763-BEF8-4E70-A553-115E96710DBC}");

// The ProgIDs of the class.
inline constexpr const wchar_t* kFV7310IPProgId = L"KPXHALFV7310InProc.KPXHALFV7310InProc.1";
inline constexpr const wchar_t* kFV7310IPVersionIndependentProgId = L"KPXHALFV7310InProc.KPXHALFV7310InProc";
