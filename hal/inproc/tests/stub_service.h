// A stand-in for the HAL service's scanner object, served in the test
// process: its class object is registered for CLSCTX_LOCAL_SERVER under one
// of the ten HAL classes, so the in-process HAL's activation finds it. It
// answers from a script and records every call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_classes.h"

namespace inproctest {

struct ServiceCall {
  std::string method;      // "LockScanner", "UnlockScanner", "Control", "Read"
  LONG code = 0;           // lCC, lPID or lSessionBoundary
  std::wstring text;       // strXMLIn, or the raster name of Read
  std::wstring meta;       // the metadata name of Read
  bool textNull = false;   // strXMLIn was null
  VARTYPE bufInType = VT_EMPTY;
  ULONG bufInValue = 0;    // ulVal of pvBufIn
  DWORD timeout = 0;
};

struct ServiceScript {
  HRESULT lockResult = S_OK;
  HRESULT unlockResult = S_OK;
  HRESULT readResult = S_OK;
  // The answer to Control by code (bits 0-7); codes not listed answer S_OK.
  std::function<HRESULT(LONG code)> controlResult;
  // Text handed back in *strXMLOut by Control (none when empty).
  std::wstring controlXmlOut;
  // Runs inside Read (for example to write a metadata record).
  std::function<void(BSTR raster, BSTR meta)> onRead;
  std::vector<ServiceCall> calls;
  int objectsCreated = 0;
  int objectsAlive = 0;

  // The calls of one method, in order.
  std::vector<ServiceCall> CallsOf(const std::string& method) const;
};

// Registers the stub's class object under `clsid` for the life of the
// object, with its script.
class StubServiceClass {
 public:
  explicit StubServiceClass(REFCLSID clsid = kpxhal::kHalClasses[0].clsid);
  ~StubServiceClass();
  StubServiceClass(const StubServiceClass&) = delete;
  StubServiceClass& operator=(const StubServiceClass&) = delete;

  ServiceScript& script;

 private:
  DWORD m_cookie = 0;
};

}  // namespace inproctest
