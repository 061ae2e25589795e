// The two exports of the driver library libFV7310LD.so, as the HAL service
// binds them by name.
//
// Control runs one control code (lld_codes.h) on the caller's thread. Every
// call that has somewhere to put it (pstrResultOut not null) receives a new
// Result XML in *pstrResultOut, and *pstrXMLOut a new BSTR where the
// operation produces text; the caller frees both. The handle that
// LLD_CC_OPEN_SCANNER writes into pvBufOut is pointer-sized and opaque.
//
// Read delivers the next block of a scan job of an open, locked session:
// *pstActualSizeOut is the buffer's capacity on the way in and the bytes
// delivered on the way out; on failure *pstrMetaOut receives the Result XML.
#pragma once

#include <cstddef>

#include "pal/base/types.h"
#include "pal/com/types.h"

#define FV_LLD_EXPORT __attribute__((visibility("default")))

extern "C" {

FV_LLD_EXPORT BOOL Control(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
                           size_t stBufInSize, void* pvBufOut, size_t* pstBufOutSize, BSTR* pstrResultOut);

FV_LLD_EXPORT BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                        DWORD* pdwBoundary);

}  // extern "C"

// The types of the two exports, for callers that bind them by name.
using LLDControlFn = BOOL(void*, DWORD, BSTR, BSTR*, void*, size_t, void*, size_t*, BSTR*);
using LLDReadFn = BOOL(void*, BYTE*, size_t*, BSTR*, DWORD*);
