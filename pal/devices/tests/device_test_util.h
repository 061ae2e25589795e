// Shared pieces of the devices area's tests: a virtual scanner served
// in-process, and overlapped transfers with their own event.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/devices/setupapi.h"
#include "pal/paths/paths.h"
#include "pal/sync/sync.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace fvdev::testing {

// Long enough for a loaded machine.
constexpr DWORD kWait = 20000;

inline std::wstring path_of(const fvvs::DeviceServer& server) { return pal::from_utf8(server.device().path); }

// One overlapped transfer: its record, its event and its buffer.
struct Overlapped {
  Overlapped() {
    record.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Overlapped() { CloseHandle(record.hEvent); }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  // Waits for the event; then the transfer's result (0 or its error) and
  // byte count.
  DWORD finish(HANDLE file, DWORD* bytes = nullptr, DWORD wait = kWait) {
    if (WaitForSingleObject(record.hEvent, wait) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
    DWORD n = 0;
    DWORD error = GetOverlappedResult(file, &record, &n, FALSE) ? 0 : GetLastError();
    if (bytes) *bytes = n;
    return error;
  }

  OVERLAPPED record{};
};

// Starts a transfer; the call must report it pending.
inline void start_write(HANDLE file, const std::vector<std::uint8_t>& data, Overlapped& o) {
  DWORD done = 0;
  ASSERT_FALSE(WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &done, &o.record));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
}
inline void start_read(HANDLE file, std::vector<std::uint8_t>& buffer, Overlapped& o) {
  DWORD done = 0;
  ASSERT_FALSE(ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &done, &o.record));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
}
inline DWORD pipe_control(HANDLE file, DWORD code, DWORD pipe) {
  Overlapped o;
  DWORD returned = 0;
  if (DeviceIoControl(file, code, &pipe, sizeof pipe, nullptr, 0, &returned, &o.record)) return 0;
  if (GetLastError() != ERROR_IO_PENDING) return GetLastError();
  return o.finish(file);
}

// A virtual scanner plugged in for the test.
class VirtualDevice : public ::testing::Test {
 protected:
  explicit VirtualDevice(fvvs::DeviceConfig config = {}) : scanner(config), server(scanner) {}

  void SetUp() override {
    pal::devices::set_usb_backend_enabled(false);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
  }

  void use_scenario(std::string_view text) {
    std::string error;
    auto scenario = fvvs::Scenario::parse(text, &error);
    ASSERT_TRUE(scenario) << error;
    scanner.set_scenario(std::move(*scenario));
  }

  HANDLE open(DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileW(path_of(server).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_SYSTEM, nullptr);
  }

  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server;
};

}  // namespace fvdev::testing
