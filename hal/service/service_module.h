// The module object of FV7310HS: the per-device identity learnt from the
// file name, the choice between service and local-server mode, the service
// main routine with its control handler and message loop, the events passed
// to every scanner object, the device-present event and the list of client
// scanner objects. There is one, CKPXHALServiceModuleT::Instance().
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/log_methods.h"
#include "hal/service/module_identity.h"
#include "hal/service/owned_scanner.h"
#include "hal/service/service_module_base.h"
#include "pal/com/com.h"
#include "pal/services/services.h"

namespace kpxhal {

// The hidden switch that turns button polling off (HKLM\software\corvantis\KPX,
// DWORD NoButtonPoll).
inline constexpr DWORD kNoButtonPollMagic = 0x4E4F4250;  // "NOBP"
// The local server ends this long after its last client went.
inline constexpr DWORD kLocalServerIdleMs = 5000;
inline constexpr DWORD kMessageLoopTickMs = 2000;

// "Global\KPX_<device id>_ON", the event that tells the driver library that
// the scanner is attached; empty when the device path has no "VID_" part or
// no still-image interface part.
std::wstring DevicePresentEventName(const std::wstring& symbolicName);

// The device path of a device-interface broadcast record of the still-image
// class, read no further than the record's own size; empty otherwise.
std::wstring BroadcastDeviceName(const void* eventData);

class CKPXHALServiceModuleT : public CKPXHALServiceModuleBase {
  FV_LOG_METHOD_FAMILY(L"HAL Service Module");

 public:
  static CKPXHALServiceModuleT& Instance();

  // Start-up from the program's own file name: 0 or -1.
  int InitModuleFromFileName();
  int InitModuleFromPath(const std::wstring& fullPath);
  HRESULT GetDeviceKeyValue(const wchar_t* name, std::wstring& out) const;
  void SetStiEsc(bool on) { stiEsc_ = on; }

  // ATL's start step: a registration switch, or the start in the mode the
  // AppID's LocalService value chooses. The result is the exit code.
  int Run(const std::vector<std::wstring>& args);

  const ModuleIdentity& Identity() const { return identity_; }
  const std::wstring& SymbolicName() const { return symbolicName_; }
  const std::wstring& DeviceInstanceId() const { return deviceInstanceId_; }
  const std::wstring& FirmwareUpdater() const { return firmwareUpdater_; }
  std::wstring FriendlyName() const;
  bool IsService() const { return service_; }

  // Service mode.
  void ServiceMain(DWORD argc, LPWSTR* argv);
  bool RegisterHandlers();
  DWORD HandlerEx(DWORD opcode, DWORD eventType, void* eventData, void* context);
  BOOL ConsoleHandlerRoutine(DWORD ctrlType);
  // The platform calls, traced.
  HRESULT InitializeSecurity();
  HDEVNOTIFY RegisterDeviceNotification(HANDLE recipient, void* filter, DWORD flags);
  BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
  void RunMessageLoop();
  void NotifyAllLLDs(DWORD eventType);
  void ForwardDeviceEvent(DWORD eventType, const std::wstring& deviceName, const GUID& classId);
  void CreateDevicePresentEvent();
  bool IsOnLine();
  HANDLE DevicePresentEvent() const { return presentEvent_; }
  // The service-owned scanner, shared with whichever thread uses it while
  // the service main routine lets it go.
  std::shared_ptr<ServiceOwnedScanner> OwnedScanner() const {
    std::lock_guard guard(ownedLock_);
    return owned_;
  }

  // The client COM objects alive, and the class object's locks: the local
  // server ends once both have been zero for a while.
  void ClientObjectCreated() override;
  void ClientObjectReleased() override;
  LONG LiveClients() const { return liveClients_; }
  // The button-disable list: the service-owned scanner polls exactly while
  // it is empty.
  void DisableButtonThread(CKPXHALScannerBase* scanner, DWORD processId) override;
  void EnableButtonThread(CKPXHALScannerBase* scanner) override;

  // Writes an information entry to the event log (syslog, source the
  // service name); outside service mode also to standard error.
  void LogEvent(const std::wstring& text);

 private:
  CKPXHALServiceModuleT();
  ~CKPXHALServiceModuleT();
  int RunServer();  // ATL's run step, both modes
  DWORD HandleControl(DWORD opcode, DWORD eventType, void* eventData);
  void ReportStatus(DWORD state);
  void StartIdleMonitor();
  void StopIdleMonitor();
  void ClientsChanged();
  void WatchOwnDevice();
  void UpdateButtonPolling();

  ModuleIdentity identity_;
  std::wstring symbolicName_;
  std::wstring deviceInstanceId_;
  std::wstring firmwareUpdater_;
  mutable std::mutex friendlyLock_;
  std::wstring friendlyName_;
  bool stiEsc_ = false;

  bool service_ = false;
  SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
  std::mutex statusLock_;
  SERVICE_STATUS status_{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  HDEVNOTIFY deviceNotification_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  std::atomic<DWORD> loopThreadId_{0};
  HANDLE presentEvent_ = nullptr;
  std::uint64_t deviceWatch_ = 0;
  mutable std::mutex ownedLock_;
  std::shared_ptr<ServiceOwnedScanner> owned_;
  std::atomic<LONG> liveClients_{0};

  // The local server's shutdown after its last client.
  std::mutex idleLock_;
  std::condition_variable idleChanged_;
  bool idleStop_ = false;
  bool localServer_ = false;
  std::thread idleMonitor_;
};

}  // namespace kpxhal
