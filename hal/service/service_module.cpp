/*
 * Runs one scanner's COM server, either as a service or as a local server, and passes device,
 * power and session events on to scanner objects. InitModuleFromPath must come first: it fills the
 * identity and the registry values that Run and everything after it read. Run then picks the mode,
 * and both modes meet in RunServer, which registers the class and stays in RunMessageLoop until
 * WM_QUIT or stopEvent_ ends it. Control events enter through HandleControl while that loop runs,
 * so the status, the friendly name and the owned scanner each have their own lock.
 */
#include "hal/service/service_module.h"

#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "foundation/log/func_trace.h"
#include "foundation/utils/utils.h"
#include "hal/service/hal_log.h"
#include "hal/service/hal_com_object.h"
#include "hal/service/registration.h"
#include "pal/base/utf.h"
#include "pal/devices/device_watch.h"
#include "pal/devices/setupapi.h"
#include "pal/paths/paths.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/threads/messages.h"
#include "pal/threads/thread.h"

namespace kpxhal {

namespace {

// In capitals, because DevicePresentEventName searches text that has already been through upper().
constexpr const wchar_t* kStillImageSuffix = L"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// Replaces the stop-only mask that status_ starts with, once RegisterHandlers runs.
constexpr DWORD kAcceptedControls = 0xE7;

// Changes only a to z, whatever the locale, so the same device path gives the same event name in
// every process.
std::wstring upper(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

// Matches the all-capital and all-small spellings only; a mixed "Usb" is not found.
bool contains_usb(const std::wstring& name) {
  return name.find(L"USB") != std::wstring::npos || name.find(L"usb") != std::wstring::npos;
}

// Null marks a session change that HandleControl ignores: it is neither logged nor passed on.
const wchar_t* session_text(DWORD type) {
  switch (type) {
    case WTS_CONSOLE_CONNECT: return L"WTS_CONSOLE_CONNECT";
    case WTS_CONSOLE_DISCONNECT: return L"WTS_CONSOLE_DISCONNECT";
    case WTS_REMOTE_CONNECT: return L"WTS_REMOTE_CONNECT";
    case WTS_REMOTE_DISCONNECT: return L"WTS_REMOTE_DISCONNECT";
    case WTS_SESSION_LOGON: return L"WTS_SESSION_LOGON";
    case WTS_SESSION_LOGOFF: return L"WTS_SESSION_LOGOFF";
    case WTS_SESSION_LOCK: return L"WTS_SESSION_LOCK";
    case WTS_SESSION_UNLOCK: return L"WTS_SESSION_UNLOCK";
    default: return nullptr;
  }
}

// The platform takes a plain function here, so the call is routed to the single module object and
// the context pointer carries nothing the routing needs.
DWORD handler_ex(DWORD opcode, DWORD eventType, LPVOID eventData, LPVOID context) {
  return CKPXHALServiceModuleT::Instance().HandlerEx(opcode, eventType, eventData, context);
}

void service_main(DWORD argc, LPWSTR* argv) { CKPXHALServiceModuleT::Instance().ServiceMain(argc, argv); }

}  // namespace

// A path ending in usb#vid_1234&pid_5678#a1 plus the interface suffix gives the id
// VID_1234&PID_5678#A1, and so the name Global\KPX_VID_1234_PID_5678#A1_ON. Both sides of the
// event must build it the same way, or they open two different events.
std::wstring DevicePresentEventName(const std::wstring& symbolicName) {
  std::wstring name = upper(symbolicName);
  const std::size_t start = name.find(L"VID_");
  if (start == std::wstring::npos) return {};
  const std::size_t end = name.find(kStillImageSuffix);
  // A suffix that stands before the id would make end - start wrap round to a huge length, so it
  // counts as no match.
  if (end == std::wstring::npos || end < start) return {};
  std::wstring id = name.substr(start, end - start);
  ReplaceChar(id, L'&', L'_');
  return L"Global\\KPX_" + id + L"_ON";
}

std::wstring BroadcastDeviceName(const void* eventData) {
  if (!eventData) return {};
  const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(eventData);
  constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // The size is tested before the class id is read and before kNameOffset is subtracted below; a
  // smaller record would make that unsigned subtraction wrap.
  if (record->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || record->dbcc_size < kNameOffset ||
      record->dbcc_classguid != GUID_DEVINTERFACE_IMAGE)
    return {};
  // The name ends at its terminator or at the end of the record.
  const std::size_t most = (record->dbcc_size - kNameOffset) / sizeof(WCHAR);
  // With room for six characters, a four-character name and its terminator give length 4, while
  // six characters without a terminator give 6 and the scan stops at the record's end.
  std::size_t length = 0;
  while (length < most && record->dbcc_name[length] != L'\0') ++length;
  return std::wstring(record->dbcc_name, length);
}

CKPXHALServiceModuleT::CKPXHALServiceModuleT() { FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::CTOR"); }

CKPXHALServiceModuleT::~CKPXHALServiceModuleT() { FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::~CTOR"); }

// The language initialises a local static once even when several threads make the first call
// together.
CKPXHALServiceModuleT& CKPXHALServiceModuleT::Instance() {
  // Never destroyed: threads of the program may still reach it at exit.
  static auto* module = new CKPXHALServiceModuleT;
  return *module;
}

int CKPXHALServiceModuleT::InitModuleFromFileName() {
  SetModuleInstance(nullptr);
  AddCommonFolderToPath(Corvantis2010_32);
  std::wstring path(1024, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A result as long as the buffer means the path was cut short, and a cut file name could not
  // give the right identity.
  if (length == 0 || length >= path.size()) return -1;
  path.resize(length);
  return InitModuleFromPath(path);
}

// Only a file name that yields no identity makes this fail. Registry values that cannot be read
// are passed over, so the program also starts for a device whose key is incomplete. The identity
// has to be set first, because GetDeviceKeyValue reads its key path from there.
int CKPXHALServiceModuleT::InitModuleFromPath(const std::wstring& fullPath) {
  identity_ = ModuleIdentity{};
  if (IdentityFromFileName(fullPath, identity_) != 0) return -1;
  GetDeviceKeyValue(L"FIRMWARE_UPDATER", firmwareUpdater_);
  {
    std::wstring friendly;
    GetDeviceKeyValue(L"FriendlyName", friendly);
    // The registry is read before the lock is taken, so readers of the name wait only for the
    // string copy.
    std::lock_guard guard(friendlyLock_);
    friendlyName_ = friendly;
  }
  GetDeviceKeyValue(L"SymbolicName", symbolicName_);
  GetDeviceKeyValue(L"DeviceInstanceID", deviceInstanceId_);
  // What every client scanner object is made with.
  SetDevice(symbolicName_, kDriverFileName, firmwareUpdater_);
  loopThreadId_ = 0;
  // Auto-reset and initially unset: one SetEvent ends one wait, and a signal given before the loop
  // waits is kept until then. A second initialisation keeps the existing handle.
  if (!stopEvent_) stopEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return 0;
}

// On failure out keeps what it held, so callers can pass a member directly. A longer value is cut
// to 260 characters.
HRESULT CKPXHALServiceModuleT::GetDeviceKeyValue(const wchar_t* name, std::wstring& out) const {
  if (identity_.deviceKeyPath.empty()) return E_FAIL;
  auto value = pal::reg::read_string(HKEY_LOCAL_MACHINE, identity_.deviceKeyPath, name);
  if (!value) return E_FAIL;
  out = value->substr(0, 260);
  return S_OK;
}

// Returns a copy, since RunMessageLoop may replace the string while the service is running.
std::wstring CKPXHALServiceModuleT::FriendlyName() const {
  std::lock_guard guard(friendlyLock_);
  return friendlyName_;
}

void CKPXHALServiceModuleT::LogEvent(const std::wstring& text) {
  const std::string source = pal::to_utf8(identity_.serviceName);
  const std::string line = pal::to_utf8(text);
  // The C library may keep this pointer instead of copying the text, so source has to live until
  // closelog.
  openlog(source.c_str(), LOG_PID, LOG_DAEMON);
  // The text goes in as an argument and not as the format, so a percent sign in it is written as
  // it stands.
  syslog(LOG_INFO, "%s", line.c_str());
  closelog();
  if (!service_) std::fprintf(stderr, "%s: %s\n", source.c_str(), line.c_str());
}

// Returns the exit code: that of the registration switch, a registry or dispatcher error, or the
// result of the mode that ran. The embedding switch counts as a normal start.
int CKPXHALServiceModuleT::Run(const std::vector<std::wstring>& args) {
  const Switch which = FindSwitch(args);
  if (which != Switch::None && which != Switch::Embedding) {
    RegistrationOptions options;
    options.stiEsc = stiEsc_;
    return RunRegistrationSwitch(identity_, which, options);
  }
  // The AppID decides the mode: with a LocalService value the program is a
  // service, otherwise a local server.
  HKEY appid = nullptr;
  if (LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"AppID\\" + identity_.appIdText).c_str(), 0, KEY_READ, &appid);
      rc != ERROR_SUCCESS)
    return rc;
  wchar_t value[260] = {};
  DWORD size = sizeof value;
  DWORD type = 0;
  // Only the success of the query counts; the text and type of the value are not looked at. A
  // value too long for the buffer makes the query fail and so selects the local server.
  const bool isService = RegQueryValueExW(appid, L"LocalService", nullptr, &type, reinterpret_cast<BYTE*>(value),
                                          &size) == ERROR_SUCCESS;
  RegCloseKey(appid);
  if (isService) {
    std::wstring name = identity_.serviceName;
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    // Set before the dispatcher starts, because ServiceMain leads to RunServer and LogEvent, which
    // both act on it.
    service_ = true;
    // Blocks until the service has stopped; by then ServiceMain's last step has stored the exit
    // code that is returned below.
    if (!StartServiceCtrlDispatcherW(table)) return static_cast<int>(GetLastError());
    return static_cast<int>(status_.dwWin32ExitCode);
  }
  service_ = false;
  localServer_ = true;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return -1;
  // With no service copy on this system to keep it, the local server keeps
  // the device-present event itself, so that the driver finds the scanner.
  CreateDevicePresentEvent();
  // The watch reports changes only, so a scanner that was attached before the start has to be
  // looked up here.
  if (presentEvent_ && IsOnLine()) SetEvent(presentEvent_);
  WatchOwnDevice();
  const int result = RunServer();
  // The watch ends before the event is closed, because its callback sets and resets that handle.
  if (deviceWatch_) pal::devices::unwatch_devices(std::exchange(deviceWatch_, 0));
  if (presentEvent_) CloseHandle(std::exchange(presentEvent_, nullptr));
  CoUninitialize();
  return result;
}

// Without an event there is nothing to signal, so no watch is started and deviceWatch_ stays 0,
// which Run takes as nothing to undo.
void CKPXHALServiceModuleT::WatchOwnDevice() {
  if (!presentEvent_) return;
  deviceWatch_ = pal::devices::watch_devices([this](const pal::devices::DeviceChange& change) {
    if (!pal::iequals(change.path, symbolicName_)) return;
    if (change.arrived)
      SetEvent(presentEvent_);
    else
      ResetEvent(presentEvent_);
  });
}

// The lock covers both the change and the report, so two threads cannot send a half-changed
// status. Start-pending also clears the exit code and progress fields of an earlier run. With no
// handle yet the state is only stored.
void CKPXHALServiceModuleT::ReportStatus(DWORD state) {
  std::lock_guard guard(statusLock_);
  status_.dwCurrentState = state;
  if (state == SERVICE_START_PENDING) status_.dwWin32ExitCode = status_.dwCheckPoint = status_.dwWaitHint = 0;
  if (statusHandle_) SetServiceStatus(statusHandle_, &status_);
}

HRESULT CKPXHALServiceModuleT::InitializeSecurity() {
  // Declared ahead of trace, so it is destroyed after it: trace holds its address and may read the
  // final value on leaving. The other traced methods keep the same order.
  DWORD rc = 0;
  FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::InitializeSecurity");
  BindTraceResult(trace, *this, &rc, L"rc = 0x%08X", L"void");
  // The COM layer lets only this user, root and the package's users group
  // call the service.
  const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr);
  rc = static_cast<DWORD>(hr);
  return hr;
}

HDEVNOTIFY CKPXHALServiceModuleT::RegisterDeviceNotification(HANDLE recipient, void* filter, DWORD flags) {
  DWORD rc = 0;
  FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::RegisterDeviceNotification");
  BindTraceResult(trace, *this, &rc, L"rc = 0x%08X",
                  L"HANDLE hRecipient = 0x%08X, LPVOID NotificationFilter = 0x%08X, DWORD Flags = 0x%08X",
                  LogPtr(recipient), LogPtr(filter), flags);
  HDEVNOTIFY handle = RegisterDeviceNotificationW(recipient, filter, flags);
  // Only the traced copy is narrowed to 32 bits; the caller gets the full handle.
  rc = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(handle));
  return handle;
}

BOOL CKPXHALServiceModuleT::UnregisterDeviceNotification(HDEVNOTIFY handle) {
  DWORD rc = 0;
  FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::UnregisterDeviceNotification");
  BindTraceResult(trace, *this, &rc, L"rc = 0x%08X", L"HDEVNOTIFY Handle = 0x%08X", LogPtr(handle));
  // The leading :: selects the platform function; without it the method would call itself.
  const BOOL done = ::UnregisterDeviceNotification(handle);
  rc = static_cast<DWORD>(done);
  return done;
}

// Blocks for the life of the server and needs COM initialised on the calling thread. The result is
// 0 after a normal end, or the failed HRESULT when the class could not be offered.
int CKPXHALServiceModuleT::RunServer() {
  if (service_) {
    // Stored this early so that a stop control arriving before RunMessageLoop can already post
    // WM_QUIT to this thread. Security is set up before the class becomes reachable.
    loopThreadId_ = GetCurrentThreadId();
    InitializeSecurity();
  }
  IClassFactory* factory = nullptr;
  DWORD cookie = 0;
  HRESULT hr = GetHalClassObject(identity_.instanceNumber, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr))
    hr = CoRegisterClassObject(identity_.clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  // The factory may exist even though its registration failed, so it is released only if it was
  // obtained.
  if (FAILED(hr)) {
    if (factory) factory->Release();
    return hr;
  }
  if (localServer_) StartIdleMonitor();
  if (service_) {
    LogEvent(L"Service started");
    // Reported only after the class is registered, so whoever waits for the running state can
    // create objects at once.
    ReportStatus(SERVICE_RUNNING);
  }
  RunMessageLoop();
  // The monitor thread is joined before the class is revoked, since it may be suspending or
  // resuming class objects until then.
  if (localServer_) StopIdleMonitor();
  CoRevokeClassObject(cookie);
  factory->Release();
  return 0;
}

// Prepares the event and the owned scanner, takes the controls, reports start-pending, initialises
// COM and then stays in RunServer. Every exit after the status handle exists goes through finish,
// which reports the stop.
void CKPXHALServiceModuleT::ServiceMain(DWORD argc, LPWSTR* argv) {
  FV_FUNC_TRACE(trace, L"CKPXHALScannerServiceModule::ServiceMain");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    std::wstring args;
    for (DWORD i = 0; i < argc && argv && argv[i]; ++i) args += (i ? L" " : L"") + std::wstring(argv[i]);
    trace->TraceParams(nullptr, L"DWORD dwArgc = 0x%08X, LPTSTR* lpszArgv = %s", argc, args.c_str());
  }
  // What the control handler uses exists before it can be called.
  const auto noPoll = pal::reg::read_dword(HKEY_LOCAL_MACHINE, L"software\\corvantis\\KPX", L"NoButtonPoll");
  // Polling is off only if the value exists and equals the magic number; a missing value or a
  // plain 1 leaves it on.
  const bool polling = !(noPoll && *noPoll == kNoButtonPollMagic);
  CreateDevicePresentEvent();
  if (polling) {
    auto owned = std::make_shared<ServiceOwnedScanner>(
        DriverLibrary::Load(kDriverFileName), symbolicName_, firmwareUpdater_,
        OwnedScannerHooks{[this] { ReleaseDeadClients(); }, [this] { return FriendlyName(); }});
    // The scanner is built before the lock is taken, so loading the driver does not hold up
    // callers of OwnedScanner().
    std::lock_guard guard(ownedLock_);
    owned_ = std::move(owned);
  }
  // The order matters. Device notifications end first. The scanner is then moved out under the
  // lock, so OwnedScanner() returns null from then on, while a thread that already holds a copy
  // keeps the object alive. The exit code is stored before the stopped state, because ReportStatus
  // sends the whole structure.
  auto finish = [this](DWORD exitCode) {
    if (deviceNotification_) UnregisterDeviceNotification(std::exchange(deviceNotification_, nullptr));
    std::shared_ptr<ServiceOwnedScanner> owned;
    {
      std::lock_guard guard(ownedLock_);
      owned = std::move(owned_);
    }
    if (owned) owned->SessionStateChanged(kEventServiceStop);
    owned.reset();
    if (presentEvent_) CloseHandle(std::exchange(presentEvent_, nullptr));
    {
      std::lock_guard guard(statusLock_);
      status_.dwWin32ExitCode = exitCode;
    }
    ReportStatus(SERVICE_STOPPED);
  };
  // Failure has two forms: with no status handle nothing can be reported, so the routine just
  // returns; with a handle but no device notification, finish runs.
  if (!RegisterHandlers()) {
    // A service that cannot take its controls reports that it stopped
    // rather than staying start-pending.
    if (statusHandle_) finish(ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  ReportStatus(SERVICE_START_PENDING);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    finish(static_cast<DWORD>(com));
    return;
  }
  // Looked up after the notification is registered, so a scanner plugged in between the two steps
  // is not missed, though it may be announced twice.
  const bool online = IsOnLine();
  if (online && presentEvent_) SetEvent(presentEvent_);
  // A scanner attached before the registration causes no arrival broadcast, so the owned scanner
  // is told of it here.
  if (auto owned = OwnedScanner(); owned && online) owned->SessionStateChanged(kEventArrival);

  const int result = RunServer();
  CoUninitialize();
  finish(static_cast<DWORD>(result));
}

bool CKPXHALServiceModuleT::RegisterHandlers() {
  DWORD rc = 0;
  FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::RegisterHandlers");
  BindTraceResult(trace, *this, &rc, L"rc = 0x%08X", L"void");
  deviceNotification_ = nullptr;
  {
    std::lock_guard guard(statusLock_);
    // Filled in before the handler is registered, because an interrogate request answers with this
    // structure.
    status_.dwControlsAccepted = kAcceptedControls;
  }
  statusHandle_ = RegisterServiceCtrlHandlerExW(identity_.serviceName.c_str(), handler_ex, nullptr);
  if (!statusHandle_) {
    LogEvent(L"HandlerEx is not installed");
    return false;
  }
  rc = 1;
  // There is no console to watch here: a service of this system has none.
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_IMAGE;
  // With the service flag the recipient is the status handle, so these records reach handler_ex as
  // device events; the filter limits them to the image class.
  deviceNotification_ = RegisterDeviceNotification(statusHandle_, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
  if (!deviceNotification_) {
    LogEvent(L"DeviceNotificationHandler is not installed");
    rc = 0;
    return false;
  }
  return true;
}

DWORD CKPXHALServiceModuleT::HandlerEx(DWORD opcode, DWORD eventType, void* eventData, void* context) {
  DWORD rc = NO_ERROR;
  FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::HandlerEx");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParamsHex(&rc,
                          L"DWORD dwOpcode = 0x%08X,  DWORD dwEventType = 0x%08X, LPVOID lpEventData = 0x%08X, "
                          L"LPVOID lpContext = 0x%08X",
                          opcode, eventType, LogPtr(eventData), LogPtr(context));
    trace->AddOutParams(L"rc = 0x%08X", &rc, 4, nullptr);
  }
  // The result is assigned to rc before returning because trace was given the address of rc, not
  // its value.
  return rc = HandleControl(opcode, eventType, eventData);
}

DWORD CKPXHALServiceModuleT::HandleControl(DWORD opcode, DWORD eventType, void* eventData) {
  switch (opcode) {
    // The scanners hear of the stop while the message loop is still running. The loop is then
    // woken in two ways, and either is enough: WM_QUIT if its thread is known, and stopEvent_,
    // which stays set if the loop has not begun to wait.
    case SERVICE_CONTROL_STOP: {
      NotifyAllLLDs(kEventServiceStop);
      ReportStatus(SERVICE_STOP_PENDING);
      if (DWORD loop = loopThreadId_) PostThreadMessageW(loop, WM_QUIT, 0, 0);
      SetEvent(stopEvent_);
      return NO_ERROR;
    }
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: {
      std::lock_guard guard(statusLock_);
      SetServiceStatus(statusHandle_, &status_);
      return NO_ERROR;
    }
    // Only ends the loop; the owned scanner gets its stop event later, from finish in ServiceMain.
    case SERVICE_CONTROL_SHUTDOWN: SetEvent(stopEvent_); return NO_ERROR;
    // Refused quietly, unlike the unknown codes below, which also leave a log entry.
    case 6: case 7: case 8: case 9: case 10: return ERROR_CALL_NOT_IMPLEMENTED;
    case SERVICE_CONTROL_DEVICEEVENT: {
      const std::wstring name = BroadcastDeviceName(eventData);
      // A device is ours if its name equals the symbolic name or the instance id, ignoring case.
      // The empty tests keep a rejected record from matching an id that was never read.
      const bool own = !name.empty() && ((contains_usb(name) && pal::iequals(name, symbolicName_)) ||
                                         (!deviceInstanceId_.empty() && pal::iequals(name, deviceInstanceId_)));
      // The owned scanner gets device events of other devices too, and an empty name when the
      // record was rejected; the clients hear only of our own device, below.
      ForwardDeviceEvent(eventType, name, identity_.clsid);
      if (own && (eventType == kEventArrival || eventType == kEventQueryRemoveFailed || eventType == kEventRemoval)) {
        // A failed query-remove leaves the scanner attached: its event stays.
        if (presentEvent_ && eventType == kEventArrival) SetEvent(presentEvent_);
        if (presentEvent_ && eventType == kEventRemoval) ResetEvent(presentEvent_);
        NotifyAllLLDs(eventType);
      }
      return NO_ERROR;
    }
    case SERVICE_CONTROL_POWEREVENT:
      // Power and session codes share one parameter of SessionStateChanged and overlap:
      // PBT_APMRESUMECRITICAL and WTS_SESSION_LOGOFF are both 6. The offset keeps them apart, so
      // the resume arrives as 0x4006.
      if (eventType == PBT_APMSUSPEND || eventType == PBT_APMRESUMECRITICAL || eventType == PBT_APMRESUMEAUTOMATIC)
        NotifyAllLLDs(0x4000 + eventType);
      return NO_ERROR;
    case SERVICE_CONTROL_SESSIONCHANGE: {
      const wchar_t* text = session_text(eventType);
      if (!text) return NO_ERROR;
      // Remote connects and disconnects are logged but not passed to the scanners.
      if (eventType != WTS_REMOTE_CONNECT && eventType != WTS_REMOTE_DISCONNECT) NotifyAllLLDs(eventType);
      LogEvent(text);
      return NO_ERROR;
    }
    default: LogEvent(L"Bad service request"); return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Logs each control type but claims only type 5 as handled; FALSE leaves the others to the next
// handler.
BOOL CKPXHALServiceModuleT::ConsoleHandlerRoutine(DWORD ctrlType) {
  DWORD rc = FALSE;
  FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::ConsoleHandlerRoutine");
  BindTraceResult(trace, *this, &rc, L"rc = 0x%08X", L"DWORD dwCtrlType = 0x%08X", ctrlType);
  wchar_t text[64];
  std::swprintf(text, 64, L"ConsoleHandlerRoutine dwCtrlType:%08X", ctrlType);
  LogEvent(text);
  if (ctrlType == 5) {
    LogEvent(L"CTRL_LOGOFF_EVENT");
    rc = TRUE;
  }
  return static_cast<BOOL>(rc);
}

void CKPXHALServiceModuleT::NotifyAllLLDs(DWORD eventType) {
  FV_FUNC_TRACE(trace, L"CKPXHALScannerServiceModule::NotifyAllLLDs");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParams(nullptr, L"dwEventType = 0x%X", eventType);
  if (auto owned = OwnedScanner()) owned->SessionStateChanged(eventType);
  // Scanners() returns raw pointers, so the lock is held until the last call has returned;
  // otherwise a client could be removed and deleted in between.
  std::lock_guard guard(ListLock());
  for (CKPXHALScannerBase* scanner : Scanners()) scanner->SessionStateChanged(eventType);
}

// Does nothing when button polling is turned off, since no owned scanner is made then.
void CKPXHALServiceModuleT::ForwardDeviceEvent(DWORD eventType, const std::wstring& deviceName, const GUID& classId) {
  if (auto owned = OwnedScanner()) owned->DeviceEvent(eventType, deviceName, classId);
}

void CKPXHALServiceModuleT::RunMessageLoop() {
  FV_FUNC_TRACE(trace, L"CKPXHALServiceModuleT::RunMessageLoop");
  loopThreadId_ = GetCurrentThreadId();
  for (;;) {
    // A name missing at start-up is looked for again on each pass, so one written to the registry
    // later is picked up without a restart.
    if (FriendlyName().empty()) {
      std::wstring friendly;
      if (SUCCEEDED(GetDeviceKeyValue(L"FriendlyName", friendly))) {
        std::lock_guard guard(friendlyLock_);
        friendlyName_ = friendly;
      }
    }
    MSG msg{};
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      DispatchMessageW(&msg);
    }
    // The event gives WAIT_OBJECT_0 and ends the loop, while new input gives the next value and
    // leads back to PeekMessageW. Dead clients are swept only after a full tick without either.
    const DWORD result = MsgWaitForMultipleObjects(1, &stopEvent_, FALSE, kMessageLoopTickMs, QS_ALLINPUT);
    if (result == WAIT_OBJECT_0) break;
    if (result == WAIT_TIMEOUT) ReleaseDeadClients();
  }
  // From here on a stop control posts no message to this thread.
  loopThreadId_ = 0;
}

void CKPXHALServiceModuleT::CreateDevicePresentEvent() {
  const std::wstring name = DevicePresentEventName(symbolicName_);
  if (name.empty() || presentEvent_) return;
  // Manual-reset, so it shows a state: it stays set for every waiter while the scanner is
  // attached. It starts unset until IsOnLine or an arrival says otherwise.
  presentEvent_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
}

// Walks the image devices now present and compares the SymbolicName in each driver key with ours.
// A device whose key or value cannot be read is logged and skipped, so it does not hide ours
// further on.
bool CKPXHALServiceModuleT::IsOnLine() {
  FV_FUNC_TRACE(trace, L"CKPXHALScannerServiceModuleT::IsOnLine");
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    HAL_ERROR(L"SetupDiGetClassDevs FAILED with error %08X", GetLastError());
    return false;
  }
  bool found = false;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD index = 0; !found && SetupDiEnumDeviceInfo(set, index, &data); ++index) {
    const int position = static_cast<int>(index) + 1;
    HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE || !key) {
      HAL_ERROR(L"SetupDiOpenDevRegKey FAILED with error %08X dwIndex = %i", GetLastError(), position);
      continue;
    }
    wchar_t value[260] = {};
    // One character is held back from the size; as the buffer starts zeroed, a string stored
    // without a terminator still ends inside it.
    DWORD size = sizeof value - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS rc = RegQueryValueExW(key, L"SymbolicName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
      HAL_ERROR(L"RegQueryValueEx FAILED with error %08X dwIndex = %i", static_cast<unsigned>(rc), position);
    } else {
      HAL_INFO(L"IsOnLine compare '%s' vs '%s' dwIndex = %i", value, symbolicName_.c_str(), position);
      // An empty value never matches, even if our own symbolic name could not be read and is empty
      // too.
      if (value[0] && pal::iequals(value, symbolicName_)) {
        HAL_INFO(L"IsOnLine found our device '%s' dwIndex = %i", value, position);
        found = true;
      }
    }
    RegCloseKey(key);
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

void CKPXHALServiceModuleT::ClientObjectCreated() {
  ++liveClients_;
  ClientsChanged();
}

void CKPXHALServiceModuleT::ClientObjectReleased() {
  --liveClients_;
  ClientsChanged();
}

void CKPXHALServiceModuleT::DisableButtonThread(CKPXHALScannerBase* scanner, DWORD processId) {
  // The base class changes the list first, because UpdateButtonPolling decides by what the list
  // holds afterwards.
  CKPXHALServiceModuleBase::DisableButtonThread(scanner, processId);
  UpdateButtonPolling();
}

void CKPXHALServiceModuleT::EnableButtonThread(CKPXHALScannerBase* scanner) {
  CKPXHALServiceModuleBase::EnableButtonThread(scanner);
  UpdateButtonPolling();
}

void CKPXHALServiceModuleT::UpdateButtonPolling() {
  // If two clients have disabled the buttons and one enables them again, the list still has one
  // entry and polling stays off until the other follows.
  if (auto owned = OwnedScanner()) owned->SetButtonPollingEnabled(ButtonDisabledScanners().empty());
}

void CKPXHALServiceModuleT::ClientsChanged() {
  // The count has changed already; taking the lock before notifying means the monitor cannot miss
  // it between testing busy() and starting to wait.
  std::lock_guard guard(idleLock_);
  idleChanged_.notify_all();
}

// The local server ends once it has had no client for kLocalServerIdleMs.
// Its class is withdrawn first, so that no new client reaches a server that
// is about to end; a client that came meanwhile keeps it running.
void CKPXHALServiceModuleT::StartIdleMonitor() {
  // Needs no lock, as the monitor thread does not exist yet.
  idleStop_ = false;
  idleMonitor_ = std::thread([this] {
    std::unique_lock guard(idleLock_);
    auto busy = [this] { return liveClients_ != 0 || ClassObjectLocks().GetLockCount() != 0; };
    while (!idleStop_) {
      if (busy()) {
        // Woken by every client change; the class object's locks are
        // looked at again once a second.
        idleChanged_.wait_for(guard, std::chrono::seconds(1));
        continue;
      }
      // Comes back false only after the whole idle time. A client arriving after 3 of the 5
      // seconds ends the wait with true, and the full time starts afresh once it has gone. A class
      // object lock is noticed at the latest when the time is up, as the condition is tested once
      // more.
      const bool changed = idleChanged_.wait_for(guard, std::chrono::milliseconds(kLocalServerIdleMs),
                                                 [&] { return idleStop_ || busy(); });
      if (changed) continue;
      CoSuspendClassObjects();
      if (busy()) {
        CoResumeClassObjects();
        continue;
      }
      // Ends RunMessageLoop, whose caller then joins this thread through StopIdleMonitor.
      SetEvent(stopEvent_);
      return;
    }
  });
}

void CKPXHALServiceModuleT::StopIdleMonitor() {
  {
    std::lock_guard guard(idleLock_);
    idleStop_ = true;
    idleChanged_.notify_all();
  }
  // Joined after the lock is released, because the monitor needs idleLock_ to leave its wait;
  // joining inside the block would hang.
  if (idleMonitor_.joinable()) idleMonitor_.join();
}

}  // namespace kpxhal
