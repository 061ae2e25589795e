/*
 * Fixture helpers that run an in-process HAL object against a stub service class. SetUp starts
 * COM, then the stub, then the object, and TearDown undoes this in reverse. The call helpers wrap
 * plain strings as BSTRs and return the HRESULT for the test to judge.
 */
#include "hal/inproc/tests/inproc_test_support.h"

namespace inproctest {

std::wstring OpenXml(int index) {
  return std::wstring(L"<HAL_CLSID>") + kpxhal::kHalClasses[index].clsidText + L"</HAL_CLSID>";
}

void InprocTest::SetUp() {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  stub = std::make_unique<StubServiceClass>();
  ASSERT_EQ(pal::com::ComObject<CKPXHALFV7310InProc>::create(nullptr, IID_IKPXHAL, reinterpret_cast<void**>(&hal)),
            S_OK);
}

void InprocTest::TearDown() {
  // The object goes first because it may still hold a service made by the stub; CoUninitialize
  // must follow the last release.
  hal.Release();
  stub.reset();
  CCaptureLog::SetFlags(kFeature, 0);
  CCaptureLog::SetFlags(kDataFeature, 0);
  CoUninitialize();
}

ControlAnswer InprocTest::Control(LONG lCC, const wchar_t* xmlIn) {
  CComBSTR in(xmlIn);
  BSTR out = nullptr;
  CComVariant bufIn;
  CComVariant bufOut;
  ControlAnswer answer;
  answer.hr = hal->Control(lCC, in, &out, &bufIn, &bufOut);
  // Keeps a null output apart from an empty string, which would both leave xml empty.
  answer.xmlSet = out != nullptr;
  if (out) answer.xml.assign(out, SysStringLen(out));
  SysFreeString(out);
  return answer;
}

void InprocTest::Open(int index) {
  const std::wstring xml = OpenXml(index);
  ASSERT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, xml.c_str()).hr, S_OK);
}

HRESULT InprocTest::Lock(LONG pid) {
  LONG status = -1;
  return hal->LockScanner(pid, &status, 1000);
}

HRESULT InprocTest::Read(LONG boundary, const wchar_t* raster, const wchar_t* meta) {
  CComBSTR r(raster);
  CComBSTR m(meta);
  return hal->Read(r, m, boundary);
}

void InprocTest::TraceEverything() {
  CCaptureLog::SetFlags(kFeature, 7);
  CCaptureLog::SetFlags(kDataFeature, 7);
}

}  // namespace inproctest
