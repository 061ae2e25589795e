// The interfaces of the COM area's tests, remotable through their method
// tables: one with the shape of the HAL's scanner interface and a probe that
// reports what the server sees.
#pragma once

#include "pal/com/com.h"

// The shape of the HAL's scanner interface (a dual interface).
struct ITestScanner : IDispatch {
  virtual HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
  virtual HRESULT UnlockScanner(LONG* lpStatus) = 0;
  virtual HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;
  virtual HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;

 protected:
  ~ITestScanner() = default;
};

struct ITestProbe : IUnknown {
  // The server's process id, the calling process as the server knows it, the
  // object's number in the server and the number of objects alive there.
  virtual HRESULT Identify(DWORD* serverPid, DWORD* callerPid, LONG* objectNumber, LONG* liveObjects) = 0;
  // Hands every value back.
  virtual HRESULT Echo(BSTR text, const VARIANT* value, SAFEARRAY* bytes, LONGLONG big, REFGUID id, BSTR* textOut,
                       VARIANT* valueOut, SAFEARRAY** bytesOut, LONGLONG* bigOut, GUID* idOut) = 0;
  // Answers `result` after setting *out to 42.
  virtual HRESULT Fail(LONG result, LONG* out) = 0;
  // Throws a C++ exception.
  virtual HRESULT Throw() = 0;
  // Pumps the thread's messages (as a message-pumping wait does) until a call
  // message came and was dispatched, or the time ran out; notes "pumped".
  virtual HRESULT PumpUntilCall(LONG timeoutMs) = 0;
  virtual HRESULT Note(LPCOLESTR text) = 0;
  // The notes so far, separated by commas.
  virtual HRESULT TakeLog(BSTR* log) = 0;
  // A new object of the server.
  virtual HRESULT NewChild(ITestProbe** child) = 0;
  // Ends the server process at once.
  virtual HRESULT Exit() = 0;

 protected:
  ~ITestProbe() = default;
};

FV_INTERFACE_ID(ITestScanner, "{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F11}");
FV_INTERFACE_ID(ITestProbe, "{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F12}");

// Classes of the test server and the test library.
inline constexpr CLSID CLSID_TestServer = pal::com::make_guid(L"{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F21}");
inline constexpr CLSID CLSID_TestInproc = pal::com::make_guid(L"{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F22}");

// Named event the server sets when PumpUntilCall starts pumping.
inline constexpr const wchar_t* kPumpingEvent = L"Local\\fvcomtest-pumping";
// Named event that lets a server started with --never-register end.
inline constexpr const wchar_t* kQuitEvent = L"Local\\fvcomtest-quit";
