/*
 * Creates COM objects that stand in for a scanner without a device: their scanner calls check the
 * arguments they need, clear the outputs they were given and then fail. The constructor and
 * destructor enter and remove the object in the service module's list, so the module sees it
 * exactly as long as it exists. Automation calls offer no type information and dispatch nothing.
 */
#include "hal/service/unbound_scanner_class.h"

#include "hal/service/public/kpxhal.h"
#include "hal/service/service_module.h"

namespace kpxhal {

namespace {

class UnboundScanner : public IKPXHAL, public ClientScannerEvents {
 public:
  UnboundScanner() { CKPXHALServiceModuleT::Instance().AddScanner(this); }
  ~UnboundScanner() { CKPXHALServiceModuleT::Instance().RemoveScanner(this); }

  HRESULT InternalQueryInterface(REFIID iid, void** out) { return pal::com::query_interfaces<IKPXHAL>(this, iid, out); }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD) override {
    // The arguments are checked before the status is written, so a zero lPID leaves the caller's
    // status untouched.
    if (lPID == 0 || !lpStatus) return E_INVALIDARG;
    *lpStatus = 0;
    return E_FAIL;
  }
  HRESULT UnlockScanner(LONG* lpStatus) override {
    if (!lpStatus) return E_INVALIDARG;
    *lpStatus = 0;
    return E_FAIL;
  }
  HRESULT Control(LONG, BSTR, BSTR* strXMLOut, VARIANT*, VARIANT*) override {
    // A null string lets the caller free the result without a special case, although the call
    // fails.
    if (strXMLOut) *strXMLOut = nullptr;
    return E_FAIL;
  }
  HRESULT Read(BSTR, BSTR, LONG) override { return E_FAIL; }

  int SessionStateChanged(DWORD) override { return 0; }
};

}  // namespace

HRESULT CreateUnboundScanner(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<UnboundScanner>::create(outer, iid, out);
}

}  // namespace kpxhal
