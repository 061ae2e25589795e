// Shared pieces of the driver's tests: a virtual scanner served in-process,
// a captured log with the driver's features switched on, and the transport
// and command layer opened on the scanner.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine/tessaline_interface.h"
#include "driver/transport/usb_device.h"
#include "foundation/log/capture_log.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace fvdrv::testing {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
inline const Bytes kInquiry = {0x12, 0, 0, 0, 0x60, 0};

// The features of the classes under test, every level and their data lines.
inline void EnableDriverLog() {
  for (const wchar_t* feature : {L"Scanner Enumerator", L"Device Driver", L"USB Device", L"Tessaline Device"}) {
    CCaptureLog::SetFlags(feature, 7);
    CCaptureLog::SetFlags(std::wstring(feature) + L".Data", 7);
  }
}

inline bool Contains(const std::vector<std::wstring>& lines, const std::wstring& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}
inline int Count(const std::vector<std::wstring>& lines, const std::wstring& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// Waits (bounded) until a condition holds.
inline bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline fvvs::DeviceConfig Config(std::uint16_t pid, unsigned instance, const char* serial,
                                 std::uint16_t vid = 0x3A6C) {
  fvvs::DeviceConfig c;
  c.vid = vid;
  c.pid = pid;
  c.instance = instance;
  c.serial = serial;
  return c;
}

// The device's transfers (out, in, reset, cancel) as text lines, without the
// command entries.
inline std::vector<std::string> Wire(const fvvs::VirtualScanner& scanner) {
  std::vector<std::string> out;
  for (const auto& e : scanner.log())
    if (e.kind != fvvs::LogEntry::Kind::Command && e.kind != fvvs::LogEntry::Kind::Plug)
      out.push_back(fvvs::format_log_entry(e));
  return out;
}

// The operation codes of the commands the device received, in order.
inline std::vector<int> Opcodes(const fvvs::VirtualScanner& scanner) {
  std::vector<int> out;
  for (const auto& e : scanner.commands()) out.push_back(e.opcode);
  return out;
}

// A virtual scanner with a session's transport and command layer opened on
// it, once Open() has plugged it in. Each rig starts as a fresh process
// would: the power-off probe of the command layer is forgotten.
class ScannerRig {
 public:
  explicit ScannerRig(fvvs::DeviceConfig config = Config(0x3A21, 0, "VS0000")) : scanner(config), server(scanner) {}
  ~ScannerRig() { device.Close(); }
  ScannerRig(const ScannerRig&) = delete;
  ScannerRig& operator=(const ScannerRig&) = delete;

  void Open() {
    pal::devices::set_usb_backend_enabled(false);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    path = pal::from_utf8(server.device().path);
    device.SetUniqueName(path);
    ASSERT_TRUE(device.OpenPipes(false));
    ASSERT_TRUE(engine.SetDevice(&device));
    CTessalineInterface::ForgetPowerOffSupport();
    scanner.clear_log();
  }

  void UseScenario(std::string_view text) {
    std::string error;
    auto scenario = fvvs::Scenario::parse(text, &error);
    ASSERT_TRUE(scenario) << error;
    ASSERT_TRUE(scanner.set_scenario(std::move(*scenario), &error)) << error;
  }

  bool Run(const Bytes& cdb, void* data = nullptr, DWORD length = 0, int direction = 0) {
    return engine.DoSCSICommand(cdb.data(), static_cast<DWORD>(cdb.size()), data, length, direction, true);
  }

  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server;
  std::wstring path;
  CUSBDevice device;
  CTessalineInterface engine;
};

// A test with one scanner rig opened for it and the driver's log captured.
class ScannerTest : public ::testing::Test, public ScannerRig {
 protected:
  explicit ScannerTest(fvvs::DeviceConfig config = Config(0x3A21, 0, "VS0000")) : ScannerRig(config) {}
  using ScannerRig::Run;

  void SetUp() override {
    EnableDriverLog();
    ASSERT_NO_FATAL_FAILURE(Open());
    log->Clear();
  }

  void TearDown() override {
    device.Close();
    pal::set_device_open_hook(&pal::devices::open_device);
  }

  // Opening waits (bounded) for the device to be plugged in again, as a
  // replugged scanner would be there by the time the driver reopens it.
  void ReopenAfterReplug() {
    pal::set_device_open_hook([this](std::wstring_view p, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
      Eventually([this] { return server.plugged(); });
      return pal::devices::open_device(p, access, share, disposition, flags);
    });
  }

  std::vector<std::wstring> Messages() const { return log->Messages(); }

  ScopedCaptureLog log;
};

}  // namespace fvdrv::testing
