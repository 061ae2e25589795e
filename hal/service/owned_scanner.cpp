/*
 * Does the scanner work that belongs to the service itself and not to a client.
 * SessionStateChanged turns device, power and session events into starting or stopping the button
 * poller and offering or ending the firmware updater. An offer first compares two versions from
 * the driver's XML, then starts the updater through the console launcher. The process id kept from
 * that start is what ending the updater relies on. DeviceEvent separately has stale program copies
 * cleaned up on arrival.
 */
#include "hal/service/owned_scanner.h"

#include <cwctype>
#include <vector>

#include "foundation/utils/utils.h"
#include "foundation/xml/xml_store.h"
#include "hal/service/arrival_cleanup.h"
#include "hal/service/module_identity.h"
#include "pal/paths/paths.h"
#include "pal/registry/registry.h"
#include "pal/threads/command_line.h"
#include "hal/service/public/console_launcher.h"

namespace kpxhal {

namespace {

// "1.10" -> {1, 10}; nothing when a part is empty or not a number.
std::optional<std::vector<unsigned long>> version_parts(const std::wstring& text) {
  std::vector<unsigned long> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find(L'.', start);
    const std::wstring part = text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
    // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so stoul cannot
    // overflow. A trailing dot yields an empty part and is rejected here too.
    if (part.empty() || part.size() > 9) return std::nullopt;
    for (wchar_t c : part)
      if (c < L'0' || c > L'9') return std::nullopt;
    parts.push_back(std::stoul(part));
    if (dot == std::wstring::npos) return parts;
    start = dot + 1;
  }
}

void replace_first(std::wstring& text, wchar_t from, wchar_t to) {
  if (auto at = text.find(from); at != std::wstring::npos) text[at] = to;
}

// COM on the calling thread for one call: the control handler's thread
// has no apartment of its own.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    // Only a successful CoInitializeEx may be balanced, and S_FALSE counts as success. If the
    // thread already has another apartment type the call fails, and uninitializing would upset
    // that apartment's count.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

HRESULT create_launcher(IConsoleLauncher** launcher) {
  // The one console session of this system is the session of every
  // process; the launcher is activated as a local server.
  return CoCreateInstance(CLSID_ConsoleLauncher, nullptr, CLSCTX_LOCAL_SERVER, pal::com::uuid_of<IConsoleLauncher>(),
                          reinterpret_cast<void**>(launcher));
}

// A plain file name: no folder part, nothing that climbs out of the folder.
bool plain_file_name(const std::wstring& name) {
  return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos && name != L"." && name != L"..";
}

}  // namespace

// Compares part by part as numbers, not as text: default 1.10 against firmware 1aT9 becomes {1,
// 10} against {1, 9}, so the default is newer. A version that cannot be parsed answers false, and
// no update is offered.
bool FirmwareVersionIsNewer(const std::wstring& defaultVersion, const std::wstring& firmwareVersion) {
  std::wstring adjusted = firmwareVersion;
  replace_first(adjusted, L'a', L'.');
  replace_first(adjusted, L'T', L'0');
  auto newer = version_parts(defaultVersion);
  auto current = version_parts(adjusted);
  if (!newer || !current) return false;
  const std::size_t n = std::max(newer->size(), current->size());
  // Padding with zeros makes 1.2 and 1.2.0 equal; without it the longer vector would compare as
  // greater.
  newer->resize(n, 0);
  current->resize(n, 0);
  return *newer > *current;
}

DWORD GetDisableButtonsMask(const std::wstring& model) {
  return pal::reg::read_dword(HKEY_LOCAL_MACHINE, L"Software\\Corvantis\\" + model, L"DisableButtons").value_or(0);
}

// buttons_ is built from the members, since the parameters have been moved from; driver_,
// symbolicName_ and hooks_ must therefore be declared before it.
ServiceOwnedScanner::ServiceOwnedScanner(std::shared_ptr<DriverSession> driver, std::wstring symbolicName,
                                         std::wstring firmwareUpdater, OwnedScannerHooks hooks)
    : driver_(std::move(driver)), symbolicName_(std::move(symbolicName)),
      firmwareUpdater_(std::move(firmwareUpdater)), hooks_(std::move(hooks)),
      buttons_(driver_, symbolicName_,
               ButtonPollerHooks{hooks_.releaseDeadClients, hooks_.friendlyName,
                                 [] { return GetDisableButtonsMask(kShortName); }}) {}

ServiceOwnedScanner::~ServiceOwnedScanner() {
  buttons_.Stop();
  EndFirmwareUpdater();
}

bool ServiceOwnedScanner::IsFirmwareUpdateNeeded() {
  // A session of its own; the button thread's session is not touched.
  void* handle = nullptr;
  // After a successful open, the paths below all lead to the Close at the end, including those
  // where the XML is missing or unusable.
  if (!driver_ || !driver_->Open(symbolicName_, handle)) return false;
  bool needed = false;
  std::wstring xml;
  if (driver_->GetSupported(handle, xml)) {
    MSXML6StoreSTL store;
    if (store.ParseXML(xml.c_str()) && store.SeekRootNode() &&
        store.GetInt(L"/.//HardwareSettings/CanUpdateFirmware", 0) != 0) {
      std::wstring defaultVersion;
      std::wstring firmwareVersion;
      if (store.GetString(L"/.//HardwareSettings/DefaultFirmwareVersion", defaultVersion) &&
          store.GetString(L"/.//HardwareSettings/FirmwareVersion", firmwareVersion))
        needed = FirmwareVersionIsNewer(defaultVersion, firmwareVersion);
    }
  }
  driver_->Close(handle);
  return needed;
}

void ServiceOwnedScanner::OfferFirmwareUpdate() {
  // The name is checked first because it is appended to a folder to form the program path; an
  // empty name also ends here, before the driver is opened.
  if (!plain_file_name(firmwareUpdater_) || !IsFirmwareUpdateNeeded()) return;
  std::wstring folder;
  if (!GetCommonFilesMakerFolder(folder)) return;
  ComScope com;
  CComPtr<IConsoleLauncher> launcher;
  if (FAILED(create_launcher(&launcher))) return;
  // Every part is one argument, so a device path cannot add any.
  CComBSTR command(pal::build_command_line({folder + firmwareUpdater_, symbolicName_, L"1"}));
  LONG unused = 0;
  LONG process = 0;
  launcher->Start(command, 0, &unused, &process);
  // The lock covers just the store, not the launcher call. If no process id came back, 0 is stored
  // and there is nothing to end later.
  std::lock_guard guard(updaterLock_);
  updaterProcess_ = process;
}

void ServiceOwnedScanner::EndFirmwareUpdater() {
  LONG process;
  {
    std::lock_guard guard(updaterLock_);
    // Reading and clearing in one step under the lock means that two overlapping calls cannot both
    // end the same process.
    process = std::exchange(updaterProcess_, 0);
  }
  if (!process) return;
  ComScope com;
  CComPtr<IConsoleLauncher> launcher;
  if (FAILED(create_launcher(&launcher))) return;
  CComBSTR file(firmwareUpdater_);
  launcher->End(file, 0, process);
}

int ServiceOwnedScanner::SessionStateChanged(DWORD eventType) {
  // The offer runs before the poller starts, so on arrival the firmware check has closed its own
  // session by then. A console connect offers the update but leaves the poller alone.
  if (eventType == kEventArrival || eventType == kEventConsoleConnect) OfferFirmwareUpdate();
  if (eventType == kEventRemoval || eventType == kEventServiceStop) EndFirmwareUpdater();
  if (eventType == kEventArrival) buttons_.Start();
  // Suspend stops the poller but does not end a running updater, unlike removal and service stop.
  if (eventType == kEventServiceStop || eventType == kEventSuspend || eventType == kEventRemoval) buttons_.Stop();
  return 0;
}

void ServiceOwnedScanner::DeviceEvent(DWORD eventType, const std::wstring& deviceName, const GUID&) {
  if (eventType != kEventArrival) return;
  std::wstring program(1024, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
  // GetModuleFileNameW returns the buffer size when the path was cut off, so a length of 1024 is
  // refused and the cleanup never works from a truncated path.
  if (length == 0 || length >= program.size()) return;
  program.resize(length);
  CleanUpStaleCopies(symbolicName_, deviceName, program);
}

}  // namespace kpxhal
