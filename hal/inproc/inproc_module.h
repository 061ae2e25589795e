// CKPXHALFV7310InProc, the coclass of libFV7310IP.so: the dual interfaces
// IKPXHAL, IKPXMemMgr, IKPXUIModule and IKPXModule over the object of
// CKPXHALScannerInProc. Every method forwards unchanged to the operation of
// the same meaning; the object can be aggregated, counts its references
// thread-safely and holds one lock of the module while it lives.
#pragma once

#include "hal/inproc/scanner_inproc.h"

// The interfaces are called through their method tables, so their IDispatch
// parts answer no type information.
class CKPXHALFV7310InProc : public pal::com::DispatchByTable<IKPXHAL>,
                            public pal::com::DispatchByTable<IKPXMemMgr>,
                            public pal::com::DispatchByTable<IKPXUIModule>,
                            public pal::com::DispatchByTable<IKPXModule>,
                            public CKPXHALScannerInProc {
 public:
  CKPXHALFV7310InProc();
  ~CKPXHALFV7310InProc() override;

  // The module's locks (objects alive and LockServer calls).
  static pal::com::ModuleLocks& Locks();

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IKPXHAL, IKPXMemMgr, IKPXUIModule, IKPXModule>(this, iid, out);
  }

  IKPXMemMgr* GetMemMgr() override { return static_cast<IKPXMemMgr*>(this); }

  // IKPXHAL (and IKPXModule's Control).
  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    return raw_LockScanner(lPID, lpStatus, dwTimeout);
  }
  HRESULT UnlockScanner(LONG* lpStatus) override { return raw_UnlockScanner(lpStatus); }
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override {
    return raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    return raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
  }

  // IKPXModule.
  HRESULT Configure(IUnknown* pPipeline, IKPXModule* modPrecursor, LONG lPosition, IUnknown* pJob,
                    BSTR strSettings) override {
    return CKPXHALScannerInProc::Configure(pPipeline, modPrecursor, lPosition, pJob, strSettings);
  }
  HRESULT Produce(IUnknown* plData) override { return CKPXHALScannerInProc::Produce(plData); }

  // IKPXMemMgr.
  HRESULT CreateMMFile(BSTR strName, LONG lReqSize) override {
    return CKPXHALScannerInProc::CreateMMFile(strName, lReqSize);
  }
  HRESULT ReleaseMMFile(BSTR strName) override { return CKPXHALScannerInProc::ReleaseMMFile(strName); }

  // IKPXUIModule.
  HRESULT DLLPath(BSTR* strDLLPath) override { return raw_DLLPath(strDLLPath); }
};
