// BSTR: a length-prefixed wide string. The pointer points at the first
// character; the 32-bit byte length sits immediately before it and a null
// character follows the data, so a BSTR also reads as an ordinary wide string
// (up to its first embedded null). A null BSTR is distinct from an empty one:
// SysAllocString(nullptr) is null, SysAllocString(L"") an allocated string of
// length 0. Both have length 0.
#pragma once

#include "pal/com/types.h"

BSTR SysAllocString(const OLECHAR* psz);
// A string of len characters copied from strIn; with a null strIn the
// characters are zero. Null when the memory cannot be had or len is too large.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// A string of len bytes (not characters) copied from psz, or zero bytes.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replaces *pbstr by a new copy of psz (which may point into *pbstr); the old
// string is freed. FALSE, with *pbstr unchanged, when memory runs out.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);
