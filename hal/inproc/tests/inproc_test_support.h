// Shared pieces of the in-process HAL's tests: an object of the coclass made
// in the test process, next to the stub service, and calls with owned
// arguments.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/log/capture_log.h"
#include "hal/inproc/inproc_module.h"
#include "hal/inproc/tests/stub_service.h"

namespace inproctest {

inline constexpr const wchar_t* kFeature = L"CKPXHALScannerInProc Interface";
inline constexpr const wchar_t* kDataFeature = L"CKPXHALScannerInProc Interface.Data";

// The open request for HAL class `index`, as the panel sends it.
std::wstring OpenXml(int index = 0);

// The answer of one Control call.
struct ControlAnswer {
  HRESULT hr = E_UNEXPECTED;
  std::wstring xml;
  bool xmlSet = false;
};

// A test in a single-threaded apartment with the stub service registered
// under HAL class 0 and one in-process HAL object.
class InprocTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ControlAnswer Control(LONG lCC, const wchar_t* xmlIn = nullptr);
  // Code 14 for class `index`; expects S_OK.
  void Open(int index = 0);
  HRESULT Lock(LONG pid = 1234);
  HRESULT Read(LONG boundary = 3, const wchar_t* raster = L"Raster", const wchar_t* meta = L"None");

  // Turns every line of the object's features on.
  void TraceEverything();

  std::unique_ptr<StubServiceClass> stub;
  CComPtr<IKPXHAL> hal;
  ScopedCaptureLog log;
};

}  // namespace inproctest
