// The COM classes of the HAL service: ten classes (one per device instance
// digit, kpxhal_classes.h) with identical code. Each object serves IKPXHAL
// for one client by forwarding every method to its own client scanner
// object, and offers the IKPXHALEvents connection point (no event is ever
// fired).
//
// A program registers a class with
//   IClassFactory* factory = nullptr;
//   kpxhal::GetHalClassObject(digit, IID_IClassFactory, reinterpret_cast<void**>(&factory));
//   CoRegisterClassObject(kpxhal::kHalClasses[digit].clsid, factory, CLSCTX_LOCAL_SERVER,
//                         REGCLS_MULTIPLEUSE, &cookie);
// after it has made its CKPXHALServiceModuleBase and told it the device. The
// objects also need the shared-buffer classes registered (code 16 and Read
// create them).
#pragma once

#include "hal/service/kpxhal_scanner.h"
#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/service_module_base.h"

// The parent part of every COM class: holds the client scanner object.
template <class T>
class CHALScannnerT : public IHALScannerParent {
 public:
  // Removes the scanner object from the module's client list and deletes it.
  void ReleaseScanner() override {
    CKPXHALServiceModuleBase* module = CKPXHALServiceModuleBase::Instance();
    if (!module) return;
    std::lock_guard guard(module->ListLock());
    if (!m_pScanner) return;
    module->RemoveScanner(m_pScanner);
    delete m_pScanner;
    m_pScanner = nullptr;
  }
  void ReleaseDeadClients() override {}
  void DisableButtonThread(CKPXHALScannerBase* scanner, DWORD processId) override {
    if (CKPXHALServiceModuleBase* module = CKPXHALServiceModuleBase::Instance())
      module->DisableButtonThread(scanner, processId);
  }
  void EnableButtonThread(CKPXHALScannerBase* scanner) override {
    if (CKPXHALServiceModuleBase* module = CKPXHALServiceModuleBase::Instance()) module->EnableButtonThread(scanner);
  }

 protected:
  ~CHALScannnerT() = default;
  // Read and cleared under the module's list lock only.
  CKPXHALScannerBase* m_pScanner = nullptr;
};

namespace kpxhal {

// The implementation of the ten classes.
template <int Digit>
class CKPXHALScannerCom : public pal::com::DispatchByTable<IKPXHAL>,
                          public IConnectionPointContainer,
                          public CHALScannnerT<CKPXHALScanner> {
 public:
  static constexpr int kDigit = Digit;

  CKPXHALScannerCom() : m_events(this, DIID_IKPXHALEvents) {}

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IKPXHAL, IConnectionPointContainer>(this, iid, out);
  }

  HRESULT FinalConstruct() {
    CKPXHALServiceModuleBase* module = CKPXHALServiceModuleBase::Instance();
    if (!module) return E_UNEXPECTED;
    auto* scanner = new (std::nothrow)
        CKPXHALScanner(this, module->SymbolicName(), module->DriverFile(), module->FirmwareUpdater(), false);
    if (!scanner) return E_OUTOFMEMORY;
    {
      std::lock_guard guard(module->ListLock());
      m_pScanner = scanner;
      module->AddScanner(scanner);
    }
    module->ClientObjectCreated();
    m_counted = true;
    return S_OK;
  }

  void FinalRelease() {
    ReleaseScanner();
    if (CKPXHALServiceModuleBase* module = CKPXHALServiceModuleBase::Instance(); module && m_counted)
      module->ClientObjectReleased();
  }

  // IKPXHAL: forwarded to the scanner object, arguments and result
  // unchanged. A scanner object that the dead-client sweep released answers
  // CO_E_OBJNOTCONNECTED.
  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    Sweep();
    Request request(m_pScanner);
    return request ? request->raw_LockScanner(lPID, lpStatus, dwTimeout) : CO_E_OBJNOTCONNECTED;
  }
  HRESULT UnlockScanner(LONG* lpStatus) override {
    Request request(m_pScanner);
    return request ? request->raw_UnlockScanner(lpStatus) : CO_E_OBJNOTCONNECTED;
  }
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override {
    if (lCC == 14) Sweep();
    Request request(m_pScanner);
    return request ? request->raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut) : CO_E_OBJNOTCONNECTED;
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    Request request(m_pScanner);
    return request ? request->raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary) : CO_E_OBJNOTCONNECTED;
  }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != DIID_IKPXHALEvents) return CONNECT_E_NOCONNECTION;
    *out = &m_events;
    m_events.AddRef();
    return S_OK;
  }

  // The client scanner object (tests).
  CKPXHALScannerBase* Scanner() { return m_pScanner; }

 private:
  // A running request: the scanner object is not deleted while it lasts.
  class Request {
   public:
    explicit Request(CKPXHALScannerBase* const& slot)
        : m_module(CKPXHALServiceModuleBase::Instance()),
          m_scanner(m_module ? m_module->EnterRequest(slot) : nullptr) {}
    ~Request() {
      if (m_module) m_module->LeaveRequest(m_scanner);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    explicit operator bool() const { return m_scanner != nullptr; }
    CKPXHALScannerBase* operator->() const { return m_scanner; }

   private:
    CKPXHALServiceModuleBase* m_module;
    CKPXHALScannerBase* m_scanner;
  };

  static void Sweep() {
    if (CKPXHALServiceModuleBase* module = CKPXHALServiceModuleBase::Instance()) module->ReleaseDeadClients();
  }

  pal::com::ConnectionPoint m_events;
  bool m_counted = false;
};

// Makes the class object of class `digit` (0 to 9), answering `iid`.
// CLASS_E_CLASSNOTAVAILABLE for another digit.
HRESULT GetHalClassObject(int digit, REFIID iid, void** out);

}  // namespace kpxhal

using kPD_CLS_CKPXHALSCANNER_0 = kpxhal::CKPXHALScannerCom<0>;
using kPD_CLS_CKPXHALSCANNER_1 = kpxhal::CKPXHALScannerCom<1>;
using kPD_CLS_CKPXHALSCANNER_2 = kpxhal::CKPXHALScannerCom<2>;
using kPD_CLS_CKPXHALSCANNER_3 = kpxhal::CKPXHALScannerCom<3>;
using kPD_CLS_CKPXHALSCANNER_4 = kpxhal::CKPXHALScannerCom<4>;
using kPD_CLS_CKPXHALSCANNER_5 = kpxhal::CKPXHALScannerCom<5>;
using kPD_CLS_CKPXHALSCANNER_6 = kpxhal::CKPXHALScannerCom<6>;
using kPD_CLS_CKPXHALSCANNER_7 = kpxhal::CKPXHALScannerCom<7>;
using kPD_CLS_CKPXHALSCANNER_8 = kpxhal::CKPXHALScannerCom<8>;
using kPD_CLS_CKPXHALSCANNER_9 = kpxhal::CKPXHALScannerCom<9>;
