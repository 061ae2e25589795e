// An in-process server for the COM area's tests: exports DllGetClassObject
// and DllCanUnloadNow for CLSID_TestInproc, whose objects can be aggregated.
#include <unistd.h>

#include "pal/com/tests/test_interfaces.h"

namespace {

// Shared by the objects and the class factory; DllCanUnloadNow reads its count to decide whether
// the library is still in use.
pal::com::ModuleLocks g_locks;

class InprocObject : public ITestProbe {
 public:
  // Each object holds one lock for its lifetime, so the library cannot report itself unused while
  // an object exists.
  InprocObject() { g_locks.Lock(); }
  ~InprocObject() { g_locks.Unlock(); }

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<ITestProbe>(this, iid, out);
  }

  HRESULT Identify(DWORD* serverPid, DWORD* callerPid, LONG* number, LONG* live) override {
    // The object lives in the client's own process, so this is the client's process id as well.
    if (serverPid) *serverPid = static_cast<DWORD>(getpid());
    if (callerPid) *callerPid = pal::com::calling_process_id();
    if (number) *number = 1;
    // Reports the library's lock count, to which each living object adds one.
    if (live) *live = g_locks.GetLockCount();
    return S_OK;
  }
  HRESULT Echo(BSTR, const VARIANT*, SAFEARRAY*, LONGLONG, REFGUID, BSTR*, VARIANT*, SAFEARRAY**, LONGLONG*,
               GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT Fail(LONG result, LONG* out) override {
    if (out) *out = 42;
    return result;
  }
  HRESULT Throw() override { return E_NOTIMPL; }
  HRESULT PumpUntilCall(LONG) override { return E_NOTIMPL; }
  HRESULT Note(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT TakeLog(BSTR*) override { return E_NOTIMPL; }
  HRESULT NewChild(ITestProbe**) override { return E_NOTIMPL; }
  HRESULT Exit() override { return E_NOTIMPL; }
};

// The class factory calls this for each new object and passes the outer object on, which is what
// allows aggregation.
HRESULT create_object(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<InprocObject>::create(outer, iid, out);
}

}  // namespace

// C linkage and default visibility keep the plain name exported, so that a loader can look it up.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_TestInproc) return CLASS_E_CLASSNOTAVAILABLE;
  return pal::com::ClassFactory::create(create_object, &g_locks, iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // S_FALSE means that the library must stay loaded.
  return g_locks.GetLockCount() == 0 ? S_OK : S_FALSE;
}
