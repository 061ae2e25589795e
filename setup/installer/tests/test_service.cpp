// A small service program for the installer's tests.
//
//   setup_test_service -Service | -RegServer | -UnregServer
//       registers itself as a demand-start service named after its file (the
//       file name without extension), records a local-server registration,
//       or removes both; exit code 0.
//   setup_test_service [--watch <pid>] [--stall-stop] [--stall-start]
//       run by the service manager: serves one service. --stall-stop answers
//       a stop with "stop pending" and never stops; --stall-start stays in
//       "start pending". --watch ends the program with the test process.
//
// Every run appends "<file name> <arguments...>" to FV_ROOT/setup-test-service.log.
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

#include "pal/base/utf.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/services/services.h"

namespace {

// Both stall flags are set by main before the dispatcher starts and are only read afterwards,
// which is why they are used without g_lock.
bool g_stall_stop = false;
bool g_stall_start = false;
std::mutex g_lock;
std::condition_variable g_changed;
// Guarded by g_lock. It goes from false to true and is never reset, since one run serves one
// service.
bool g_stop = false;
SERVICE_STATUS_HANDLE g_handle = nullptr;

// Fields not set here stay 0, so every report carries exit code 0, no checkpoint and no wait hint.
// g_handle must be set before the first call.
void report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  SetServiceStatus(g_handle, &status);
}

DWORD handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    // Reported before g_stop is set: once service_main wakes it reports "stopped", and a pending
    // report sent after that would overwrite the final state.
    report(SERVICE_STOP_PENDING);
    if (!g_stall_stop) {
      // Setting the flag under the lock keeps the wake-up from falling between service_main's test
      // of g_stop and its sleep, where it would be lost.
      std::lock_guard guard(g_lock);
      g_stop = true;
      g_changed.notify_all();
    }
    // A stalled stop is also answered with success, so the caller sees an accepted control and
    // then a state that stays at "stop pending".
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void service_main(DWORD, LPWSTR* argv) {
  // The name comes from the arguments the manager passes, not from the table in main, so one
  // program can serve under the name of any copy.
  g_handle = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
  if (!g_handle) return;
  report(SERVICE_START_PENDING);
  if (!g_stall_start) report(SERVICE_RUNNING);
  std::unique_lock guard(g_lock);
  // The predicate returns at once when the stop came before this line, and it ignores spurious
  // wake-ups.
  g_changed.wait(guard, [] { return g_stop; });
  guard.unlock();
  report(SERVICE_STOPPED);
}

// A pidfd becomes readable when its process ends, so the detached thread sleeps until then. _exit
// ends the whole program from that thread without waiting for service_main, which may be stalled.
void watch(pid_t pid) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) _exit(3);
  std::thread([fd] {
    pollfd p{fd, POLLIN, 0};
    // Without a time limit poll returns once the process has ended; a negative result, such as an
    // interrupting signal, just repeats it.
    while (poll(&p, 1, -1) < 0) {
    }
    _exit(3);
  }).detach();
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// returned.
std::string file_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::wstring service_name(const std::string& path) {
  std::string name = file_name(path);
  // Cuts the last extension only: "svc.exe" becomes "svc" and "a.b.exe" becomes "a.b".
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
  return pal::from_utf8(name);
}

// Called first in main, so runs that fail later are recorded too. Without FV_ROOT, or when the
// file cannot be opened, the run goes on unrecorded.
void record(int argc, char** argv) {
  const char* root = std::getenv("FV_ROOT");
  if (!root) return;
  std::string line = file_name(argv[0]);
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  if (FILE* f = std::fopen((std::string(root) + "/setup-test-service.log").c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

int register_service(const std::string& self) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return 1;
  const std::wstring name = service_name(self);
  // The quotes keep a path with spaces together as one program name when the command line is
  // split.
  const std::wstring command = L"\"" + pal::to_windows_path(self) + L"\"";
  SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  CloseServiceHandle(manager);
  if (!service) return GetLastError() == ERROR_SERVICE_EXISTS ? 0 : 1;
  CloseServiceHandle(service);
  return 0;
}

int unregister(const std::string& self) {
  const std::wstring name = service_name(self);
  if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
    if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS)) {
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  // The key that -RegServer creates. It is removed even when the manager or the service could not
  // be opened.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"FvSetupTest\\" + name).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  record(argc, argv);
  char self[4096];
  // readlink adds no terminator, so one byte is held back for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  // The file name as invoked names the service (a copy keeps its own name).
  std::string invoked = argv[0];
  // A bare name was found through the search path and holds no folder, but the registered command
  // needs a full path.
  if (invoked.find('/') == std::string::npos) invoked = self;
  // Arguments take effect in order, and the first registration switch ends the program; unknown
  // ones are ignored.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-Service") return register_service(invoked);
    if (arg == "-RegServer") {
      HKEY key = nullptr;
      const std::wstring path = L"FvSetupTest\\" + service_name(invoked);
      if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
          ERROR_SUCCESS)
        return 1;
      RegCloseKey(key);
      return 0;
    }
    if (arg == "-UnregServer") return unregister(invoked);
    // Takes the next argument as the process id and skips it; a --watch in last place is ignored.
    if (arg == "--watch" && i + 1 < argc) watch(static_cast<pid_t>(std::atoi(argv[++i])));
    if (arg == "--stall-stop") g_stall_stop = true;
    if (arg == "--stall-start") g_stall_start = true;
  }
  // A writable array, because the table's name field is not const. The row of nulls marks the
  // table's end.
  wchar_t name[] = L"SetupTestService";
  SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  // Blocks until the service has stopped, and fails when the program was not started by the
  // service manager.
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
