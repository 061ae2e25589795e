/*
 * Asks a service to stop, follows its state about once a second, and ends its process if the time
 * limit runs out first. The state read on one pass drives the next: it is logged, used to get a
 * process handle while the service is still alive, and then tested against the limit and for a
 * settled state. The handle must be taken before the limit is tested, because the forced end works
 * only through it. Each stage leaves a line in the installation log, and failing to write that
 * line does not affect the outcome.
 */
#include "foundation/utils/stop_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/utils/install_utils.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/services/services.h"
#include "pal/sync/sync.h"
#include "pal/text/format.h"
#include "pal/threads/clock.h"
#include "pal/threads/process.h"

namespace {

std::wstring format_text(const wchar_t* format, va_list args) {
  const int length = _vscwprintf(format, args);
  if (length < 0) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  if (vswprintf_s(buffer.data(), buffer.size(), format, args) < 0) return {};
  return std::wstring(buffer.data(), static_cast<std::size_t>(length));
}

// One line of the installation log: the local time stamp (milliseconds always
// 000), the message, CR LF; a line feed in the message becomes CR LF, and each
// character is written as one byte. Nothing is written when the folder
// C:\Log does not exist; it is never created.
void WriteCoInstallerLog(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring message = format_text(format, args);
  va_end(args);

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const std::time_t now = std::time(nullptr);
  // If the clock or the conversion fails, the stamp is written with zeros and the message is still
  // logged.
  std::tm local{};
  if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local)) {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d/%02d/%02d %02d:%02d:%02d:%03d ", year, month, day, hour, minute, second, 0);
  std::string line = stamp;
  for (wchar_t c : message) {
    if (c == L'\n') {
      line += "\r\n";
    } else {
      // A character above 0xFF has no one-byte form here and is written as a question mark.
      line += static_cast<char>(c <= 0xFF ? static_cast<unsigned char>(c) : '?');
    }
  }
  line += "\r\n";

  const std::string path = pal::to_native_path(L"C:\\Log\\CoInstaller.log");
  // O_CREAT makes the file but not its folder, so a missing folder ends in a failed open and a
  // silent return. O_APPEND puts each line at the end of the file, and O_NOFOLLOW refuses a
  // symbolic link in the file's place.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

// A value outside the seven known states keeps the first format, so the 0 that StopService stores
// after a failed first query is logged as "Undefine 00000000".
std::wstring GetServiceStateName(DWORD state) {
  const wchar_t* format = L"Undefine %08X";
  switch (state) {
    case SERVICE_STOPPED: format = L"SERVICE_STOPPED %08X"; break;
    case SERVICE_START_PENDING: format = L"SERVICE_START_PENDING %08X"; break;
    case SERVICE_STOP_PENDING: format = L"SERVICE_STOP_PENDING %08X"; break;
    case SERVICE_RUNNING: format = L"SERVICE_RUNNING %08X"; break;
    case SERVICE_CONTINUE_PENDING: format = L"SERVICE_CONTINUE_PENDING %08X"; break;
    case SERVICE_PAUSE_PENDING: format = L"SERVICE_PAUSE_PENDING %08X"; break;
    case SERVICE_PAUSED: format = L"SERVICE_PAUSED %08X"; break;
  }
  wchar_t text[64];
  swprintf_s(text, format, state);
  return text;
}

bool query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed) != FALSE;
}

// Relies on the numeric order of the states: 2 (start pending) to 6 (pause pending) count, which
// includes running, 4. Stopped (1), paused (7) and the failed-query value 0 end the wait.
bool still_going(DWORD state) { return state >= SERVICE_START_PENDING && state <= SERVICE_PAUSE_PENDING; }

// A handle of the service's process that is known to be that process: it is
// opened by pid and kept only when a status read after the opening still
// names the same, living process (the status check tells a reused pid
// apart). The process is then ended through the handle, never by pid.
class ServiceProcess {
 public:
  ~ServiceProcess() { reset(); }

  void track(SC_HANDLE service, DWORD pid) {
    // The handle already held pins the process, so later passes with the same pid need no new
    // opening or check.
    if (pid == pid_ && handle_) return;
    reset();
    if (pid == 0) return;
    HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!handle) return;
    SERVICE_STATUS_PROCESS check{};
    if (query(service, check) && check.dwProcessId == pid && check.dwCurrentState != SERVICE_STOPPED) {
      handle_ = handle;
      pid_ = pid;
    } else {
      CloseHandle(handle);
    }
  }

  void terminate(DWORD pid) {
    // Does nothing when no checked handle is held or when the status now names another pid.
    if (handle_ && pid == pid_) TerminateProcess(handle_, 0xFFFFFFFFu);
  }

 private:
  // Handle and pid are cleared together, so a stale pid can never match in track or terminate.
  void reset() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    pid_ = 0;
  }
  HANDLE handle_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace

bool StopService(const std::wstring& serviceName, DWORD timeOutMs) {
  const wchar_t* name = serviceName.c_str();
  WriteCoInstallerLog(L"Attempt to stop service %s", name);

  HKEY key = nullptr;
  const std::wstring key_path = L"SYSTEM\\CurrentControlSet\\services\\" + serviceName;
  // The registry key tells a service that is not installed apart from one that cannot be opened,
  // and each case has its own log line.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    WriteCoInstallerLog(L"The service %s is not installed", name);
    return false;
  }
  RegCloseKey(key);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    WriteCoInstallerLog(L"Failed to open service manager with error %08X", GetLastError());
    return false;
  }
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
  if (!service) {
    WriteCoInstallerLog(L"Failed to open Service %s with error %08X", name, GetLastError());
    CloseServiceHandle(manager);
    return false;
  }

  SERVICE_STATUS stop_status{};
  // The result is not looked at: a service that refuses the request is still followed by the loop
  // and meets the time limit.
  ControlService(service, SERVICE_CONTROL_STOP, &stop_status);
  const DWORD start = GetTickCount();
  SERVICE_STATUS_PROCESS status{};
  // State 0 is not a going state, so the loop logs once and leaves, and the function returns
  // false.
  if (!query(service, status)) status.dwCurrentState = 0;
  ServiceProcess process;

  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    WriteCoInstallerLog(L"StopService-QueryServiceStatusEx: %s state: %s (dwCurrent-dwStart):%i dwTimeOut:%i", name,
                        GetServiceStateName(status.dwCurrentState).c_str(), static_cast<int>(elapsed),
                        static_cast<int>(timeOutMs));
    // Comes before the limit test so that even a limit reached on the first pass finds a handle to
    // end the process with.
    if (still_going(status.dwCurrentState)) process.track(service, status.dwProcessId);
    // A limit of 0 means no limit: the loop then runs until the state settles or a query fails.
    if (timeOutMs != 0 && elapsed >= timeOutMs) {
      WriteCoInstallerLog(L"StopService %s  TimeOut", name);
      process.terminate(status.dwProcessId);
      break;
    }
    if (!still_going(status.dwCurrentState)) break;
    // Nothing sets this event, so waiting on it is a one-second pause that still dispatches
    // messages. The limit is tested between pauses, so it can be overrun by about that long.
    HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (pause) {
      WaitWithMessagePump(pause, 1000);
      CloseHandle(pause);
    }
    if (!query(service, status)) break;
  }

  WriteCoInstallerLog(L"StopService-QueryServiceStatusEx: %s state: %s", name,
                      GetServiceStateName(status.dwCurrentState).c_str());
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // The status is not read again after a forced end, so a service terminated while it was running
  // gives false.
  return status.dwCurrentState == SERVICE_STOPPED;
}
