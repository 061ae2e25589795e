// The part of the service module that the scanner objects rely on: the
// device they serve (its identifier and driver library), the list of client
// scanner objects, the dead-client sweep, the list of clients that switched
// the button poller off, and the service-owned scanner object.
//
// The FV7310HS program makes one module (its CKPXHALServiceModuleT derives
// from this class), tells it the device with SetDevice, and hands the class
// objects of hal_com_object.h to CoRegisterClassObject. The module is the
// process's one instance (Instance()) from its construction to its
// destruction.
//
// Locks: the list lock (re-entrant) guards the client list and every
// scanner pointer of the COM objects; the button lock nests inside it. The
// sweep holds the list lock throughout and passes over objects whose
// requests are running, so no object is deleted under a running request.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hal/service/kpxhal_scanner.h"
#include "hal/service/scanner_parent.h"

class CKPXHALServiceModuleBase : public IHALScannerParent {
 public:
  CKPXHALServiceModuleBase();
  virtual ~CKPXHALServiceModuleBase();
  CKPXHALServiceModuleBase(const CKPXHALServiceModuleBase&) = delete;
  CKPXHALServiceModuleBase& operator=(const CKPXHALServiceModuleBase&) = delete;

  // The module of this process, or null.
  static CKPXHALServiceModuleBase* Instance();

  // The device that new client objects serve: its SymbolicName, the driver
  // library ("FV7310LD.dll" or an absolute path, see CKPXHALScannerBase) and
  // the FIRMWARE_UPDATER file name.
  void SetDevice(const std::wstring& symbolicName, const std::wstring& driverFile,
                 const std::wstring& firmwareUpdater);
  std::wstring SymbolicName();
  std::wstring DriverFile();
  std::wstring FirmwareUpdater();

  // The client list.
  void AddScanner(CKPXHALScannerBase* scanner);
  // Removes the first entry equal to the scanner and switches its
  // button-disable entry off.
  void RemoveScanner(CKPXHALScannerBase* scanner);
  std::vector<CKPXHALScannerBase*> Scanners();
  std::recursive_mutex& ListLock() { return m_listLock; }

  // A request of a COM object on its scanner object: the scanner that
  // `slot` holds now (null when the sweep released it), counted as running
  // until LeaveRequest.
  CKPXHALScannerBase* EnterRequest(CKPXHALScannerBase* const& slot);
  void LeaveRequest(CKPXHALScannerBase* scanner);

  // The service-owned scanner object (null while none exists).
  void SetServiceScanner(CKPXHALScannerBase* scanner);
  CKPXHALScannerBase* ServiceScanner();

  // The scanner objects that switched button polling off, in order.
  std::vector<CKPXHALScannerBase*> ButtonDisabledScanners();

  // IHALScannerParent, as the parent of the service-owned object.
  void ReleaseScanner() override {}
  void ReleaseDeadClients() override;
  void DisableButtonThread(CKPXHALScannerBase* scanner, DWORD processId) override;
  void EnableButtonThread(CKPXHALScannerBase* scanner) override;

  // Called when a client COM object is made and when it goes; the program
  // counts its clients here (a local server ends after its last one).
  virtual void ClientObjectCreated() {}
  virtual void ClientObjectReleased() {}

  // The locks of the class objects (LockServer).
  pal::com::ModuleLocks& ClassObjectLocks() { return m_classLocks; }

 private:
  std::recursive_mutex m_listLock;
  std::recursive_mutex m_buttonLock;
  std::mutex m_deviceLock;
  std::wstring m_symbolicName;
  std::wstring m_driverFile = L"FV7310LD.dll";
  std::wstring m_firmwareUpdater;
  std::vector<CKPXHALScannerBase*> m_clients;
  std::vector<CKPXHALScannerBase*> m_buttonDisabled;
  std::map<CKPXHALScannerBase*, DWORD> m_buttonPids;
  CKPXHALScannerBase* m_serviceScanner = nullptr;
  pal::com::ModuleLocks m_classLocks;
};
