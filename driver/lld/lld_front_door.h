// The front door of the driver library: the bodies of its two exports, the
// process's list of open sessions and the requests that need no session
// (device list, namespace list, schema, open).
//
// Every request runs on the caller's thread. A request on a session marks it
// busy for the call; a second request on a busy session fails at once with
// LLD_ERR_IN_USE. One lock guards the list and the busy flags; it is held only
// for lookups and changes of the list (and, for close, while the session is
// closed and destroyed), never while another request's session works.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/engine/lld_error.h"
#include "foundation/log/log_methods.h"
#include "pal/base/types.h"
#include "pal/com/types.h"

class CScannerLLD;

// What the library does when it is loaded: keeps its module (its resources
// are served from it) and puts the maker's common-files folder in front of
// PATH once per process.
void LldProcessAttach();

// The body of Control, the reset-hardware refusal aside.
BOOL DoControl(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
               size_t stBufInSize, void* pvBufOut, size_t* pstBufOutSize, BSTR* pstrResultOut);
// Control: the reset-hardware request is refused, everything else is DoControl.
BOOL ControlRequest(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
                    size_t stBufInSize, void* pvBufOut, size_t* pstBufOutSize, BSTR* pstrResultOut);
// The body of Read.
BOOL DoRead(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary);

// Finds the session a handle names and marks it busy.
LLDError LockScannerClass(void* pvDevHandle, CScannerLLD** session);
// Clears the busy mark of a session.
LLDError UnlockScannerClass(CScannerLLD* session);

// The requests without a session.
LLDError OpenScannerSession(const std::wstring& devicePath, void* pvBufOut, size_t* pstBufOutSize,
                            CScannerLLD** session);
LLDError CloseScannerSession(CScannerLLD*& session);
LLDError WriteDeviceList(BSTR* out);
LLDError WriteNamespaceList(BSTR* out);
LLDError GetSchemaForNamespace(const std::wstring& namespaceUri, BSTR* out);

// The maker's schema namespaces, in the order of the namespace list.
std::vector<std::wstring> SchemaNamespaces();

// The log context of the exports ("FV7310 LLD API").
CLogMethods& ApiLog();

// The number of open sessions (tests and the library's own bookkeeping).
std::size_t OpenSessionCount();
