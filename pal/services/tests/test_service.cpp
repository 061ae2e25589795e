// A small service program for the services tests.
//
//   pal_services_test_service [--watch <pid>] [--accept <hex>] [--ignore-stop]
//                             [--plain-handler] [--no-handler] [--all-classes]
//                             [--no-dispatcher]
//
// It runs one service through StartServiceCtrlDispatcherW and writes what
// happens to FV_ROOT/events-<service>.log, one line per event, before the
// handler returns, so a test reads a line as soon as its control returns:
//   main <argc> <arg0>|<arg1>|...
//   control <code> <event type> null
//   control <code> <event type> device <size> <type> <class guid> <name>
//   control <code> <event type> session <cbSize> <session id>
//   dispatcher <result> <last error>
// --watch ends the program when the test process ends, so a failing test
// leaves no service behind. --no-dispatcher writes "pid <pid>" to
// FV_ROOT/no-dispatcher.pid and then waits without ever connecting.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "pal/services/services.h"

namespace {

// Runs one service whose behaviour is set by command line options and logs each call it gets. main
// parses the options and hands control to the dispatcher, which calls service_main on the
// service's start. That function opens the log, registers the handler and the device notification,
// reports running and then sleeps until a stop. The handler writes its line, and for a stop or
// shutdown it reports the pending stop and wakes service_main, which reports the end.
constexpr GUID kStillImageClass = {0x6bdd1fc6, 0x810f, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}};

struct Options {
  DWORD accept = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT |
                 SERVICE_ACCEPT_SESSIONCHANGE;
  bool ignore_stop = false;
  bool plain_handler = false;
  bool no_handler = false;
  bool all_classes = false;
} g_options;

// Guards the stop flag, the last status and the log path, which the handler and service_main both
// use.
std::mutex g_lock;
std::condition_variable g_changed;
bool g_stop = false;
SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
std::string g_log;

void log_line(const std::string& line) {
  std::lock_guard guard(g_lock);
  // The path is set when service_main starts; until then lines are dropped.
  if (g_log.empty()) return;
  // The file is opened and closed for each line, so the text is on file before the handler
  // returns.
  if (FILE* f = std::fopen(g_log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string guid_text(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

void report(DWORD state) {
  SERVICE_STATUS status;
  {
    std::lock_guard guard(g_lock);
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    // Controls are accepted only while running, so none are offered during start or after a stop
    // has begun.
    g_status.dwControlsAccepted = state == SERVICE_RUNNING ? g_options.accept : 0;
    // Copied under the lock and sent after it is released, so the lock is not held during the
    // service call.
    status = g_status;
  }
  SetServiceStatus(g_handle, &status);
}

void request_stop() {
  std::lock_guard guard(g_lock);
  g_stop = true;
  g_changed.notify_all();
}

DWORD handler_ex(DWORD control, DWORD type, LPVOID data, LPVOID context) {
  std::string line = "control " + std::to_string(control) + " " + std::to_string(type);
  if (!data) {
    line += " null";
  } else if (control == SERVICE_CONTROL_DEVICEEVENT) {
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    line += " device " + std::to_string(record->dbcc_size) + " " + std::to_string(record->dbcc_devicetype) + " " +
            guid_text(record->dbcc_classguid) + " " + pal::to_utf8(record->dbcc_name);
  } else if (control == SERVICE_CONTROL_SESSIONCHANGE) {
    const auto* record = static_cast<const WTSSESSION_NOTIFICATION*>(data);
    line += " session " + std::to_string(record->cbSize) + " " + std::to_string(record->dwSessionId);
  }
  log_line(line);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The control is logged and answered with success, but the service keeps running.
      if (g_options.ignore_stop) return NO_ERROR;
      // Reported before service_main is woken. The other way round, the pending state could
      // overwrite the final stopped state.
      report(SERVICE_STOP_PENDING);
      request_stop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: {
      SERVICE_STATUS status;
      {
        std::lock_guard guard(g_lock);
        status = g_status;
      }
      SetServiceStatus(g_handle, &status);
      return NO_ERROR;
    }
    case SERVICE_CONTROL_DEVICEEVENT:
    case SERVICE_CONTROL_POWEREVENT:
    case SERVICE_CONTROL_SESSIONCHANGE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Shares the logging and the stop logic with the Ex form. The result is dropped because this form
// returns nothing.
void plain_handler(DWORD control) { handler_ex(control, 0, nullptr, nullptr); }

void service_main(DWORD argc, LPWSTR* argv) {
  std::string line = "main " + std::to_string(argc) + " ";
  for (DWORD i = 0; i < argc; ++i) line += (i ? "|" : "") + pal::to_utf8(argv[i]);
  {
    std::lock_guard guard(g_lock);
    // argv[0] is the service name, so each service gets its own log file.
    g_log = std::string(std::getenv("FV_ROOT")) + "/events-" + pal::to_utf8(argv[0]) + ".log";
  }
  log_line(line);
  if (g_options.no_handler) return;
  g_handle = g_options.plain_handler ? RegisterServiceCtrlHandlerW(argv[0], plain_handler)
                                     : RegisterServiceCtrlHandlerExW(argv[0], handler_ex, nullptr);
  if (!g_handle) return;
  report(SERVICE_START_PENDING);

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kStillImageClass;
  // Tied to the status handle, so device events arrive as controls in the handler and not as
  // window messages.
  HDEVNOTIFY notify = RegisterDeviceNotificationW(
      g_handle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE | (g_options.all_classes ? DEVICE_NOTIFY_ALL_INTERFACE_CLASSES : 0));

  report(SERVICE_RUNNING);
  {
    std::unique_lock guard(g_lock);
    // The condition also covers a stop that arrived between the running report and this wait; its
    // wake-up alone would be lost.
    g_changed.wait(guard, [] { return g_stop; });
  }
  if (notify) UnregisterDeviceNotification(notify);
  report(SERVICE_STOPPED);
}

// Ends the program when the process `pid` ends.
void watch(pid_t pid) {
  // A pidfd becomes readable when its process ends. It names that one process, so a later reuse of
  // the number does not matter.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // If the watched process has already gone, the program ends at once.
  if (fd < 0) _exit(3);
  std::thread([fd] {
    pollfd p{fd, POLLIN, 0};
    // Repeats the wait when poll fails, for example because a signal interrupted it.
    while (poll(&p, 1, -1) < 0) {
    }
    _exit(3);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  bool no_dispatcher = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--watch" && i + 1 < argc) {
      watch(static_cast<pid_t>(std::atoi(argv[++i])));
    } else if (arg == "--accept" && i + 1 < argc) {
      g_options.accept = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 16));
    } else if (arg == "--ignore-stop") {
      g_options.ignore_stop = true;
    } else if (arg == "--plain-handler") {
      g_options.plain_handler = true;
    } else if (arg == "--no-handler") {
      g_options.no_handler = true;
    } else if (arg == "--all-classes") {
      g_options.all_classes = true;
    } else if (arg == "--no-dispatcher") {
      no_dispatcher = true;
    }
  }
  if (no_dispatcher) {
    const std::string path = std::string(std::getenv("FV_ROOT")) + "/no-dispatcher.pid";
    const std::string temp = path + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
      // The rename puts the finished file in place in one step, so a reader never finds a
      // half-written number.
      std::rename(temp.c_str(), path.c_str());
    }
    for (;;) pause();
  }
  // Only fills the table; the name that service_main logs is the one the service was installed
  // under, as it comes from its arguments.
  wchar_t name[] = L"TestService";
  SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  const BOOL ok = StartServiceCtrlDispatcherW(table);
  // Read before printf, which could change the value.
  const DWORD error = GetLastError();
  std::printf("dispatcher %d %u\n", ok, error);
  return ok ? 0 : 2;
}
