// The COM base types, result codes and flag values, with their Windows values.
//
// OLECHAR is the code's wide character (the 32-bit wchar_t of Linux); text
// that crosses a process boundary travels as UTF-16 and is converted there.
#pragma once

#include "pal/base/base.h"

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using LPBSTR = BSTR*;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using SCODE = LONG;
using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;
using DATE = double;
using DOUBLE = double;
using PSECURITY_DESCRIPTOR = void*;

// True has all bits set, so a bitwise NOT turns it into VARIANT_FALSE and back. Comparing a
// VARIANT_BOOL with 1 or with C++ true therefore fails.
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

#define LOCALE_USER_DEFAULT 0x0400u
// Both values are a sublanguage number shifted left by 10 over a neutral language: 1 gives 0x0400
// and 2 gives 0x0800.
#define LOCALE_SYSTEM_DEFAULT 0x0800u

// ---------------------------------------------------------------------------
// Result codes of COM (FACILITY_ITF, FACILITY_RPC, FACILITY_DISPATCH and the
// registry and class-factory ranges).

#define FACILITY_NULL 0
// The facility occupies the bits from 16 up in a result code: 0x80040154 is a failure of facility
// 4 with code 0x154.
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_ITF 4

// The literal needs the unsigned suffix and the cast: its top bit is set, so the HRESULT becomes
// negative, which is what FAILED tests for.
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define CO_E_ALREADYINITIALIZED static_cast<HRESULT>(0x800401F1u)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)
#define CO_E_IIDSTRING static_cast<HRESULT>(0x800401F4u)
#define CO_E_APPNOTFOUND static_cast<HRESULT>(0x800401F5u)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8u)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9u)
#define CO_E_OBJNOTREG static_cast<HRESULT>(0x800401FBu)
#define CO_E_OBJNOTCONNECTED static_cast<HRESULT>(0x800401FDu)
// This code and the next have facility 0 despite their prefix, so code that sorts errors by
// facility will not group them with the CO_E values above.
#define CO_E_NOT_SUPPORTED static_cast<HRESULT>(0x80004021u)
#define CO_E_SERVER_STOPPING static_cast<HRESULT>(0x80004028u)
#define CO_E_SERVER_EXEC_FAILURE static_cast<HRESULT>(0x80080005u)

#define REGDB_E_READREGDB static_cast<HRESULT>(0x80040150u)
#define REGDB_E_KEYMISSING static_cast<HRESULT>(0x80040152u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define REGDB_E_IIDNOTREG static_cast<HRESULT>(0x80040155u)

#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111u)

// In facility 4, codes from 0x200 up are defined by each interface, so the same number can mean
// something else when it comes from another one.
#define CONNECT_E_NOCONNECTION static_cast<HRESULT>(0x80040200u)
#define CONNECT_E_ADVISELIMIT static_cast<HRESULT>(0x80040201u)
#define CONNECT_E_CANNOTCONNECT static_cast<HRESULT>(0x80040202u)

#define RPC_E_SERVER_DIED_DNE static_cast<HRESULT>(0x80010012u)
#define RPC_E_INVALIDMETHOD static_cast<HRESULT>(0x80010104u)
#define RPC_E_SERVERFAULT static_cast<HRESULT>(0x80010105u)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
// This is the answer to a call on an object number the connection does not know; the connection
// itself remains usable.
#define RPC_E_DISCONNECTED static_cast<HRESULT>(0x80010108u)
#define RPC_E_WRONG_THREAD static_cast<HRESULT>(0x8001010Eu)
#define RPC_E_TOO_LATE static_cast<HRESULT>(0x80010119u)
#define RPC_E_INVALID_DATA static_cast<HRESULT>(0x8001010Fu)
// The facility here is 7, for wrapped Win32 errors, and not 1 as in the lines above: 0x6F7 is
// Win32 error 1783.
#define RPC_X_BAD_STUB_DATA static_cast<HRESULT>(0x800706F7u)

#define DISP_E_UNKNOWNINTERFACE static_cast<HRESULT>(0x80020001u)
#define DISP_E_MEMBERNOTFOUND static_cast<HRESULT>(0x80020003u)
#define DISP_E_PARAMNOTFOUND static_cast<HRESULT>(0x80020004u)
// In conversions this means the text is no number at all, as with "4x"; a number too large for the
// target gives DISP_E_OVERFLOW instead.
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005u)
#define DISP_E_UNKNOWNNAME static_cast<HRESULT>(0x80020006u)
#define DISP_E_NONAMEDARGS static_cast<HRESULT>(0x80020007u)
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008u)
#define DISP_E_EXCEPTION static_cast<HRESULT>(0x80020009u)
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000Au)
#define DISP_E_BADINDEX static_cast<HRESULT>(0x8002000Bu)
#define DISP_E_UNKNOWNLCID static_cast<HRESULT>(0x8002000Cu)
// Returned when an array is destroyed while its data is still being accessed; the array survives
// and can be destroyed after the release.
#define DISP_E_ARRAYISLOCKED static_cast<HRESULT>(0x8002000Du)
#define DISP_E_BADPARAMCOUNT static_cast<HRESULT>(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL static_cast<HRESULT>(0x8002000Fu)
#define DISP_E_BADCALLEE static_cast<HRESULT>(0x80020010u)
#define DISP_E_NOTACOLLECTION static_cast<HRESULT>(0x80020011u)
#define DISP_E_DIVBYZERO static_cast<HRESULT>(0x80020012u)
#define DISP_E_BUFFERTOOSMALL static_cast<HRESULT>(0x80020013u)

// ---------------------------------------------------------------------------
// Class contexts, class-object registration and apartment flags.

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_INPROC_SERVER16 0x8u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_NO_CODE_DOWNLOAD 0x400u
#define CLSCTX_NO_CUSTOM_MARSHAL 0x1000u
#define CLSCTX_ENABLE_CODE_DOWNLOAD 0x2000u
#define CLSCTX_NO_FAILURE_LOG 0x4000u
#define CLSCTX_DISABLE_AAA 0x8000u
#define CLSCTX_ENABLE_AAA 0x10000u
#define CLSCTX_FROM_DEFAULT_CONTEXT 0x20000u
#define CLSCTX_ACTIVATE_64_BIT_SERVER 0x80000u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
// The combination is 0x1 | 0x4 | 0x10 = 0x15. It leaves out the in-process handler, which
// CLSCTX_ALL adds to make 0x17.
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Single use is the absence of the other bits, so it must be compared for and cannot be tested
// with a mask.
#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u
#define REGCLS_MULTI_SEPARATE 2u
#define REGCLS_SUSPENDED 4u
#define REGCLS_SURROGATE 8u
#define REGCLS_AGILE 0x10u

// Being zero, this cannot be found with a mask; the model is told by whether
// COINIT_APARTMENTTHREADED is set.
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

// Security levels of CoInitializeSecurity (accepted; the local channel checks
// the caller's user instead, see runtime.h).
#define RPC_C_AUTHN_LEVEL_DEFAULT 0u
// The levels are ordered numbers and not flags, so they are compared and not combined.
#define RPC_C_AUTHN_LEVEL_NONE 1u
#define RPC_C_AUTHN_LEVEL_CONNECT 2u
#define RPC_C_AUTHN_LEVEL_CALL 3u
#define RPC_C_AUTHN_LEVEL_PKT 4u
#define RPC_C_AUTHN_LEVEL_PKT_INTEGRITY 5u
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6u
#define RPC_C_IMP_LEVEL_DEFAULT 0u
#define RPC_C_IMP_LEVEL_ANONYMOUS 1u
#define RPC_C_IMP_LEVEL_IDENTIFY 2u
#define RPC_C_IMP_LEVEL_IMPERSONATE 3u
#define RPC_C_IMP_LEVEL_DELEGATE 4u
#define EOAC_NONE 0x0u
#define COM_RIGHTS_EXECUTE 1u

// The name is a plain pointer, so copying an entry shares the text and destroying one does not
// free it. hr is the result for this one service, apart from the result of the call as a whole.
struct SOLE_AUTHENTICATION_SERVICE {
  DWORD dwAuthnSvc;
  DWORD dwAuthzSvc;
  OLECHAR* pPrincipalName;
  HRESULT hr;
};
