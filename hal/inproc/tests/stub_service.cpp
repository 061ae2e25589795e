/*
 * Serves a scripted scanner object through COM and records what it is asked. StubServiceClass
 * resets the one global script and registers a class factory; activation then creates StubService
 * objects, which log each call in that script before they answer from it. A test therefore sets
 * answers and reads calls through the same reference, and one StubServiceClass should live at a
 * time.
 */
#include "hal/inproc/tests/stub_service.h"

#include <gtest/gtest.h>

namespace inproctest {
namespace {

// Global because COM creates the objects through a plain function, which has no way to hand them a
// script.
ServiceScript g_script;

ServiceCall Call(const char* method, LONG code) {
  ServiceCall call;
  call.method = method;
  call.code = code;
  return call;
}

class StubService : public pal::com::DispatchByTable<IKPXHAL> {
 public:
  StubService() {
    ++g_script.objectsCreated;
    ++g_script.objectsAlive;
  }
  ~StubService() { --g_script.objectsAlive; }

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IKPXHAL>(this, iid, out);
  }

  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    ServiceCall call = Call("LockScanner", lPID);
    call.timeout = dwTimeout;
    g_script.calls.push_back(call);
    if (lpStatus) *lpStatus = 0;
    return g_script.lockResult;
  }
  HRESULT UnlockScanner(LONG* lpStatus) override {
    g_script.calls.push_back(Call("UnlockScanner", 0));
    if (lpStatus) *lpStatus = 0;
    return g_script.unlockResult;
  }
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override {
    ServiceCall call = Call("Control", lCC);
    // Recorded apart from the text, since a null and an empty string both leave `text` empty.
    call.textNull = strXMLIn == nullptr;
    if (strXMLIn) call.text = strXMLIn;
    if (pvBufIn) {
      call.bufInType = pvBufIn->vt;
      call.bufInValue = pvBufIn->ulVal;
    }
    g_script.calls.push_back(call);
    if (strXMLOut && !g_script.controlXmlOut.empty()) *strXMLOut = SysAllocString(g_script.controlXmlOut.c_str());
    // Scripts see bits 0-7 alone, while the recorded code keeps all bits: 0x10E is looked up as
    // 0x0E.
    return g_script.controlResult ? g_script.controlResult(lCC & 0xFF) : S_OK;
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    ServiceCall call = Call("Read", lSessionBoundary);
    if (strMMRasterName) call.text = strMMRasterName;
    if (strMMMetaData) call.meta = strMMMetaData;
    // Recorded before onRead runs, so the script's function already finds this call in the list.
    g_script.calls.push_back(call);
    if (g_script.onRead) g_script.onRead(strMMRasterName, strMMMetaData);
    return g_script.readResult;
  }
};

pal::com::ModuleLocks g_locks;

HRESULT CreateStub(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<StubService>::create(outer, iid, out);
}

}  // namespace

std::vector<ServiceCall> ServiceScript::CallsOf(const std::string& method) const {
  std::vector<ServiceCall> found;
  for (const ServiceCall& call : calls)
    if (call.method == method) found.push_back(call);
  return found;
}

StubServiceClass::StubServiceClass(REFCLSID clsid) : script(g_script) {
  // Clears answers, calls and counters of the test before; `script` refers to the same object and
  // stays valid.
  g_script = ServiceScript{};
  CComPtr<IUnknown> factory;
  EXPECT_EQ(pal::com::ClassFactory::create(CreateStub, &g_locks, IID_IUnknown, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &m_cookie), S_OK);
}

StubServiceClass::~StubServiceClass() { CoRevokeClassObject(m_cookie); }

}  // namespace inproctest
