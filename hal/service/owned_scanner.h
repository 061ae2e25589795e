// The scanner object that the service itself owns: it polls the panel
// buttons, offers the firmware updater in the console session when the
// scanner's firmware is older than the one the driver library carries, and,
// when a scanner of the same model arrives, removes copies of the service
// and TWAIN data sources that no scanner uses any more. No client reaches it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hal/service/button_thread.h"
#include "hal/service/driver_calls.h"
#include "pal/com/com.h"

namespace kpxhal {

// Event codes the module passes to every scanner object.
inline constexpr DWORD kEventServiceStop = 0;
inline constexpr DWORD kEventConsoleConnect = 1;
inline constexpr DWORD kEventSuspend = 0x4004;
inline constexpr DWORD kEventResumeCritical = 0x4006;
inline constexpr DWORD kEventResumeAutomatic = 0x4012;
inline constexpr DWORD kEventArrival = 0x8000;
inline constexpr DWORD kEventQueryRemoveFailed = 0x8002;
inline constexpr DWORD kEventRemoval = 0x8004;

// What the owned scanner needs of the service module.
struct OwnedScannerHooks {
  std::function<void()> releaseDeadClients;
  std::function<std::wstring()> friendlyName;
};

// Firmware versions compared as numbers, part by part ("1.10" is newer than
// "1.9"). In the scanner's version an "a" stands for the dot and a "T" for a
// zero (the first of each), so "1a05" reads as 1.05. False when either text
// is not a dotted row of numbers.
bool FirmwareVersionIsNewer(const std::wstring& defaultVersion, const std::wstring& firmwareVersion);

// The DisableButtons mask under HKLM\Software\Corvantis\<model>; 0 when absent.
DWORD GetDisableButtonsMask(const std::wstring& model);

class ServiceOwnedScanner {
 public:
  ServiceOwnedScanner(std::shared_ptr<DriverSession> driver, std::wstring symbolicName, std::wstring firmwareUpdater,
                      OwnedScannerHooks hooks);
  ~ServiceOwnedScanner();
  ServiceOwnedScanner(const ServiceOwnedScanner&) = delete;
  ServiceOwnedScanner& operator=(const ServiceOwnedScanner&) = delete;

  // The reaction to an event code (0 always).
  int SessionStateChanged(DWORD eventType);
  // Arrival cleanup for device events of a scanner of the same model.
  void DeviceEvent(DWORD eventType, const std::wstring& deviceName, const GUID& classId);
  bool IsFirmwareUpdateNeeded();
  void SetButtonPollingEnabled(bool enabled) { buttons_.SetPollingEnabled(enabled); }
  bool ButtonThreadRunning() const { return buttons_.Running(); }

 private:
  void OfferFirmwareUpdate();
  void EndFirmwareUpdater();

  std::shared_ptr<DriverSession> driver_;
  std::wstring symbolicName_;
  std::wstring firmwareUpdater_;
  OwnedScannerHooks hooks_;
  ButtonThread buttons_;
  std::mutex updaterLock_;
  LONG updaterProcess_ = 0;
};

}  // namespace kpxhal
