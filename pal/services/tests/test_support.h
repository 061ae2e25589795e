// Helpers for tests that run the test service program (pal_services_test_service).
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pal/paths/mapping.h"
#include "pal/services/services.h"
#include "pal/sync/sync.h"
#include "pal/testing/testing.h"
#include "pal/threads/process.h"

namespace fvsvc {

inline constexpr GUID kStillImageClass = {0x6bdd1fc6, 0x810f, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}};

// The test service program, next to the test program.
inline std::string service_program() {
  const std::string self = fvtest::self_exe();
  return self.substr(0, self.find_last_of('/')) + "/pal_services_test_service";
}

// The program's command line in Windows form; the program ends with the test.
inline std::wstring image_path(const std::string& options = {}) {
  return L"\"" + pal::to_windows_path(service_program()) + L"\" --watch " + std::to_wstring(getpid()) +
         (options.empty() ? L"" : L" " + pal::from_utf8(options));
}

// Creates a demand-start service for a command line; true on success.
inline bool install(const std::wstring& name, const std::wstring& command_line,
                    DWORD start_type = SERVICE_DEMAND_START) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, start_type, SERVICE_ERROR_NORMAL,
                                     command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

// A service handle with all access, closed when it goes.
class Service {
 public:
  explicit Service(const std::wstring& name, DWORD access = SERVICE_ALL_ACCESS) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager_) handle_ = OpenServiceW(manager_, name.c_str(), access);
  }
  ~Service() {
    if (handle_) CloseServiceHandle(handle_);
    if (manager_) CloseServiceHandle(manager_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  SERVICE_STATUS_PROCESS status() const {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    QueryServiceStatusEx(handle_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof s, &needed);
    return s;
  }

  // Polls the status until it reads `state` (or the limit is reached).
  bool wait_for(DWORD state, int limit_ms = 60000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (status().dwCurrentState != state) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE handle_ = nullptr;
};

// Waits for a process to end; true when it ended (or was already gone).
inline bool wait_process_end(DWORD pid, DWORD limit_ms = 60000) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  const DWORD result = WaitForSingleObject(process, limit_ms);
  CloseHandle(process);
  return result == WAIT_OBJECT_0;
}

// Ends a service's process if it still runs (test clean-up).
inline void kill_service(const std::wstring& name) {
  Service service(name, SERVICE_QUERY_STATUS);
  if (!service) return;
  const SERVICE_STATUS_PROCESS s = service.status();
  if (s.dwCurrentState == SERVICE_STOPPED || s.dwProcessId == 0) return;
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, s.dwProcessId)) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 60000);
    CloseHandle(process);
  }
}

// The lines the test service wrote for a service.
inline std::vector<std::string> log_lines(const std::wstring& name) {
  std::vector<std::string> lines;
  std::ifstream in(fvtest::root() + "/events-" + pal::to_utf8(name) + ".log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string last_log_line(const std::wstring& name) {
  auto lines = log_lines(name);
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace fvsvc
