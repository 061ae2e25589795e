// A program built on the foundation logs to a file through the package's
// configuration server once its configuration enables a feature.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/diag/diag_server.h"
#include "foundation/diag/diag_sink.h"
#include "foundation/log/log_methods.h"
#include "test_support.h"

namespace {

using namespace fvdiagconfigtest;

class BaseDriver {
  FV_LOG_METHOD_FAMILY(L"KPX Base LLD");

 public:
  virtual ~BaseDriver() = default;
  void Open(int attempt) {
    if ((_getFeatureFlag() & LogEntryError) && GetLogObject()) _LogFmtError(L"open failed, attempt %d", attempt);
    if ((_getFeatureFlag() & LogEntryInfo) && GetLogObject()) _LogFmtInfo(L"opening, attempt %d", attempt);
  }
};

class UsbDevice {
  FV_LOG_METHOD_FAMILY(L"USB Device");

 public:
  virtual ~UsbDevice() = default;
  void Write(int bytes) {
    // The feature test comes first (it registers both names).
    if ((_getFeatureFlag() & LogEntryError) && GetLogObject() && bytes < 0) _LogFmtError(L"bad size %d", bytes);
    if ((_getDataFlag() & LogEntryInfo) && GetLogObject()) _LogDataFmtInfo(L"wrote %d bytes", bytes);
  }
};

// The lines of the log file without their time stamps.
std::vector<std::string> logged(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    const std::size_t ids = line.find(" [");
    lines.push_back(ids == std::string::npos ? line : line.substr(ids + 1));
  }
  return lines;
}

TEST(EndToEnd, AProgramLogsThroughTheServerAsItsConfigurationSays) {
  ASSERT_EQ(run_program(FVDIAGCONFIG_PROGRAM, {"register"}), 0);
  write_config(
      "[FV7310]\n"
      "KPX Base LLD=1\n"
      "[Output]\n"
      "FV7310=C:\\ProgramData\\Corvantis\\Diagnostics\\driver.log\n");
  const std::string logFile = native(L"C:\\ProgramData\\Corvantis\\Diagnostics\\driver.log");
  const std::string ids = "[" + std::to_string(getpid()) + ":";

  SetDiagSinkEnvironment(nullptr);  // the module's own: COM and DiagConfigServer
  StartDiagSink(L"Corvantis", L"FV7310");
  ASSERT_NE(GetModuleLogHolder()->Get(), nullptr);

  BaseDriver driver;
  UsbDevice device;
  driver.Open(1);
  device.Write(64);
  std::vector<std::string> lines = logged(logFile);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(ids, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("] ERROR FV7310.KPX Base LLD: open failed, attempt 1"), std::string::npos) << lines[0];

  // The configuration changes while the program runs: the base driver is
  // switched off and the device's data lines on.
  write_config(
      "[FV7310]\n"
      "USB Device.Data=4\n"
      "[Output]\n"
      "FV7310=C:\\ProgramData\\Corvantis\\Diagnostics\\driver.log\n");
  ASSERT_TRUE(eventually([&] { return driver._getFeatureFlag() == 0 && device._getDataFlag() == 4; }));
  driver.Open(2);
  device.Write(128);
  lines = logged(logFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("] INFO FV7310.USB Device.Data: wrote 128 bytes"), std::string::npos) << lines[1];

  StopDiagSink();
  EXPECT_EQ(GetModuleLogHolder()->Get(), nullptr);
  EXPECT_EQ(CLogInterface::InstanceCount(), 0);
  device.Write(256);
  EXPECT_EQ(logged(logFile).size(), 2u);
}

// The sink withdraws its change handler when it stops, and then lets go of
// what the handler reaches (in a library, the code itself): a handler call
// that is still running when Unadvise returns would outlive both.
TEST(EndToEnd, NoChangeHandlerIsStillRunningWhenUnadviseReturns) {
  ASSERT_EQ(run_program(FVDIAGCONFIG_PROGRAM, {"register"}), 0);
  write_config("[FV7310]\nKPX Base LLD=1\n");
  std::shared_ptr<DiagSinkEnvironment> environment = DefaultDiagSinkEnvironment();
  ASSERT_TRUE(SUCCEEDED(environment->EnterApartment()));
  {
    std::shared_ptr<DiagServerConnection> server = environment->CreateServer();
    ASSERT_NE(server, nullptr);
    server->SetCompany(L"Corvantis");
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    server->Advise([&] {
      ++started;
      // Long enough for Unadvise to be called while the handler runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ++finished;
    });
    write_config("[FV7310]\nKPX Base LLD=2\n");
    ASSERT_TRUE(eventually([&] { return started.load() > 0; }));
    server->Unadvise();
    EXPECT_EQ(finished.load(), started.load());
  }
  environment->LeaveApartment();
}

}  // namespace
