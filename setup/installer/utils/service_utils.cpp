// The service functions of the installer utilities and the forced end of a
// process.
#include <string>

#include "pal/base/errors.h"
#include "pal/registry/registry.h"
#include "pal/services/services.h"
#include "pal/sync/sync.h"
#include "pal/threads/clock.h"
#include "pal/threads/process.h"
#include "setup/installer/utils/setup_utils.h"

namespace {

// Ends the process behind an open handle; the messages are KillTheProcess's.
void TerminateLogged(HANDLE process) {
  if (TerminateProcess(process, 0xFFFFFFFFu)) {
    WriteCoInstallerLog(L"KillTheProcess Terminate Process successful.");
  } else {
    WriteCoInstallerLog(L"KillTheProcess Terminate Process failed with 0x%08X", GetLastError());
  }
}

// One second that keeps the thread's messages flowing.
void PauseOneSecond() {
  HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!pause) {
    Sleep(1000);
    return;
  }
  WaitWithMessagePump(pause, 1000);
  CloseHandle(pause);
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed) != FALSE;
}

// Ends the process of a service that did not stop in time. The process is
// opened first, which pins it (a process handle acts through a pidfd), and
// only then is the service asked again whether that id is still its process
// and still running: so a service that ended meanwhile, and whose id went to
// another process, never has that other process ended.
void EndServiceProcess(SC_HANDLE service, DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId);
  if (!process) {
    WriteCoInstallerLog(L"KillTheProcess Open Process failed with 0x%08X", GetLastError());
    return;
  }
  SERVICE_STATUS_PROCESS now{};
  if (processId != 0 && QueryStatus(service, now) && now.dwProcessId == processId &&
      now.dwCurrentState != SERVICE_STOPPED) {
    TerminateLogged(process);
  } else {
    WriteCoInstallerLog(L"KillTheProcess process %u is no longer the service's; not ended", processId);
  }
  CloseHandle(process);
}

// The manager and the service opened with all access, for a stop or a start.
struct ControlHandles {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  ~ControlHandles() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
  // False (logged as given) when either cannot be opened.
  bool open(const std::wstring& name, bool logServiceFailure) {
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
      WriteCoInstallerLog(L"Failed to open service manager with error %08X", GetLastError());
      return false;
    }
    service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (!service && logServiceFailure)
      WriteCoInstallerLog(L"Failed to open Service %s with error %08X", name.c_str(), GetLastError());
    return service != nullptr;
  }
};

// The poll loop's line: "<who>-QueryServiceStatusEx: ..." with the time.
void LogPoll(const wchar_t* who, const std::wstring& name, DWORD state, DWORD elapsed, DWORD timeOutMs) {
  WriteCoInstallerLog(L"%s-QueryServiceStatusEx: %s state: %s (dwCurrent-dwStart):%i dwTimeOut:%i", who, name.c_str(),
                      GetServiceStateName(state).c_str(), static_cast<int>(elapsed), static_cast<int>(timeOutMs));
}

}  // namespace

void KillTheProcess(DWORD processId) {
  // The right to end another process follows the user here; there is no
  // debug privilege to enable first.
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId);
  if (!process) {
    WriteCoInstallerLog(L"KillTheProcess Open Process failed with 0x%08X", GetLastError());
    return;
  }
  TerminateLogged(process);
  CloseHandle(process);
}

bool IsServiceInstalled(const std::wstring& name) {
  const std::wstring path = L"SYSTEM\\CurrentControlSet\\services\\" + name;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return true;
  }
  WriteCoInstallerLog(L"The service %s is not installed", name.c_str());
  return false;
}

bool IsServiceRunning(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) {
    WriteCoInstallerLog(L"Failed to open service manager with error %08X", GetLastError());
    return false;
  }
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  if (!service) {
    WriteCoInstallerLog(L"Failed to open Service %s with error %08X", name.c_str(), GetLastError());
    CloseServiceHandle(manager);
    return false;
  }
  SERVICE_STATUS_PROCESS status{};
  bool running = false;
  if (QueryStatus(service, status)) {
    WriteCoInstallerLog(L"IsServiceRunning %s state: %s", name.c_str(),
                        GetServiceStateName(status.dwCurrentState).c_str());
    running = status.dwCurrentState != SERVICE_STOPPED;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return running;
}

bool StopService(const std::wstring& name, DWORD timeOutMs) {
  WriteCoInstallerLog(L"Attempt to stop service %s", name.c_str());
  if (!IsServiceInstalled(name)) return false;
  ControlHandles handles;
  if (!handles.open(name, true)) return false;
  SC_HANDLE service = handles.service;
  SERVICE_STATUS ignored{};
  ControlService(service, SERVICE_CONTROL_STOP, &ignored);
  const DWORD start = GetTickCount();
  SERVICE_STATUS_PROCESS status{};
  if (!QueryStatus(service, status)) status.dwCurrentState = 0;
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    LogPoll(L"StopService", name, status.dwCurrentState, elapsed, timeOutMs);
    if (timeOutMs != 0 && elapsed >= timeOutMs) {
      WriteCoInstallerLog(L"StopService %s  TimeOut", name.c_str());
      EndServiceProcess(service, status.dwProcessId);
      break;
    }
    if (status.dwCurrentState < SERVICE_START_PENDING || status.dwCurrentState > SERVICE_PAUSE_PENDING) break;
    PauseOneSecond();
    if (!QueryStatus(service, status)) break;
  }
  WriteCoInstallerLog(L"StopService-QueryServiceStatusEx: %s state: %s", name.c_str(),
                      GetServiceStateName(status.dwCurrentState).c_str());
  return status.dwCurrentState == SERVICE_STOPPED;
}

bool StartService(const std::wstring& name, DWORD timeOutMs) {
  WriteCoInstallerLog(L"Attempt to start service %s", name.c_str());
  if (!IsServiceInstalled(name)) return false;
  if (IsServiceRunning(name)) return true;
  ControlHandles handles;
  if (!handles.open(name, false)) return false;
  SC_HANDLE service = handles.service;
  StartServiceW(service, 0, nullptr);
  const DWORD start = GetTickCount();
  SERVICE_STATUS_PROCESS status{};
  if (!QueryStatus(service, status)) status.dwCurrentState = 0;
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    LogPoll(L"StartService", name, status.dwCurrentState, elapsed, timeOutMs);
    if (timeOutMs != 0 && elapsed >= timeOutMs) {
      WriteCoInstallerLog(L"StartService %s  TimeOut", name.c_str());
      break;
    }
    const DWORD state = status.dwCurrentState;
    if (state != SERVICE_STOPPED && state != SERVICE_START_PENDING && state != SERVICE_STOP_PENDING &&
        state != SERVICE_CONTINUE_PENDING && state != SERVICE_PAUSE_PENDING)
      break;
    PauseOneSecond();
    if (!QueryStatus(service, status)) break;
  }
  WriteCoInstallerLog(L"StartService-QueryServiceStatusEx: %s state: %s", name.c_str(),
                      GetServiceStateName(status.dwCurrentState).c_str());
  return status.dwCurrentState == SERVICE_RUNNING;
}
