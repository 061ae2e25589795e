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

#include "hal/service/module_identity.h"
#include "hal/service/owned_scanner.h"
#include "pal/com/com.h"
#include "pal/services/services.h"

namespace kpxhal {

// A client scanner object as the module sees it: the event codes reach it.
class ClientScannerEvents {
 public:
  virtual int SessionStateChanged(DWORD eventType) = 0;

 protected:
  ~ClientScannerEvents() = default;
};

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

class CKPXHALServiceModuleT {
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

  // The creator of the selected class's objects; the class object that the
  // run step registers hands every creation to it.
  using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);
  void SetClassCreator(Creator creator) { creator_ = creator; }

  // Service mode.
  void ServiceMain(DWORD argc, LPWSTR* argv);
  bool RegisterHandlers();
  DWORD HandlerEx(DWORD opcode, DWORD eventType, void* eventData, void* context);
  BOOL ConsoleHandlerRoutine(DWORD ctrlType);
  void RunMessageLoop();
  void NotifyAllLLDs(DWORD eventType);
  void ForwardDeviceEvent(DWORD eventType, const std::wstring& deviceName, const GUID& classId);
  void CreateDevicePresentEvent();
  bool IsOnLine();
  HANDLE DevicePresentEvent() const { return presentEvent_; }
  ServiceOwnedScanner* OwnedScanner() const { return owned_.get(); }

  // The client scanner objects: added when a COM object is made, removed
  // when it goes. The local server ends once none is left for a while.
  void AddScanner(ClientScannerEvents* scanner);
  void RemoveScanner(ClientScannerEvents* scanner);
  size_t ClientCount() const;
  // The button-disable list: polling runs exactly while it is empty.
  void DisableButtonThread(ClientScannerEvents* scanner, DWORD processId);
  void EnableButtonThread(ClientScannerEvents* scanner);
  // The dead-client sweep (run on every idle tick and by the button thread).
  void ReleaseDeadClients();
  void SetDeadClientSweep(std::function<void()> sweep) { sweep_ = std::move(sweep); }

  // Writes an information entry to the event log (syslog, source the
  // service name); outside service mode also to standard error.
  void LogEvent(const std::wstring& text);

 private:
  CKPXHALServiceModuleT() = default;
  int RunServer();  // ATL's run step, both modes
  void ReportStatus(DWORD state);
  void StartIdleMonitor();
  void StopIdleMonitor();
  void ClientsChanged();
  void WatchOwnDevice();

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
  std::unique_ptr<ServiceOwnedScanner> owned_;
  Creator creator_ = nullptr;

  mutable std::recursive_mutex listLock_;
  std::vector<ClientScannerEvents*> clients_;
  std::recursive_mutex buttonLock_;
  std::vector<ClientScannerEvents*> buttonDisabled_;
  std::vector<std::pair<ClientScannerEvents*, DWORD>> buttonPids_;
  std::function<void()> sweep_;

  // The local server's shutdown after its last client.
  std::mutex idleLock_;
  std::condition_variable idleChanged_;
  bool idleStop_ = false;
  bool localServer_ = false;
  std::thread idleMonitor_;
};

}  // namespace kpxhal
