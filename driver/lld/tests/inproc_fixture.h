// The fixture of the tests that link the library's code: the library set up
// as when it is loaded, a virtual scanner announced to it, the exports'
// bodies as the Control and Read of the tests, and a captured log with the
// library's features switched on.
#pragma once

#include <memory>
#include <string>

#include "driver/lld/lld_front_door.h"
#include "driver/lld/scanner_lld.h"
#include "driver/lld/tests/lld_test_support.h"
#include "foundation/log/capture_log.h"

namespace lldtest {

inline void EnableLibraryLog() {
  for (const wchar_t* feature : {L"FV7310 LLD API", L"KPX 7310 LLD"}) {
    CCaptureLog::SetFlags(feature, 7);
    CCaptureLog::SetFlags(std::wstring(feature) + L".Data", 7);
  }
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pal::devices::set_usb_backend_enabled(false);
    EnableLibraryLog();
    LldProcessAttach();
  }

  // Sessions left open by a test are closed, so no test leaves the
  // scanner reserved.
  void TearDown() override {
    for (void* handle : m_opened) lld.Simple(handle, LLD_CC_CLOSE_SCANNER);
  }

  // An open that the fixture closes at the end.
  void* Open(const std::wstring& path, Answer* answer = nullptr) {
    void* handle = lld.Open(path, answer);
    if (handle) m_opened.push_back(handle);
    return handle;
  }
  static CScannerLLD* SessionOf(void* handle) { return static_cast<CScannerLLD*>(handle); }

  bool Logged(const std::wstring& text) const {
    for (const std::wstring& line : log->Messages())
      if (line == text) return true;
    return false;
  }

  ScopedCaptureLog log;
  Caller lld{&ControlRequest};

 private:
  std::vector<void*> m_opened;
};

// With one virtual scanner plugged in and announced.
class ScannerTest : public LibraryTest {
 protected:
  explicit ScannerTest(fvvs::DeviceConfig config = Config(0, "VS0000")) : device(std::move(config)) {}

  void SetUp() override {
    LibraryTest::SetUp();
    device.Start();
  }
  void TearDown() override {
    LibraryTest::TearDown();
    device.server.stop();
  }

  VirtualDevice device;
};

}  // namespace lldtest
