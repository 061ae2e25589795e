// FV7310HS as a running program: a local server started by activation that
// ends after its last client, a service started through the service manager
// that answers its status and stops, device events injected and real (a
// scanner plugged into the virtual bus and pulled out), and clients of a
// server that dies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/service_module.h"
#include "hal/service/tests/process_fixture.h"
#include "pal/devices/setupapi.h"
#include "pal/devices/vbus_presence.h"
#include "pal/services/services.h"
#include "pal/sync/sync.h"

namespace {

// The processes that run a file.
std::vector<pid_t> processes_of(const std::wstring& copy) {
  std::vector<pid_t> out;
  const std::string target = std::filesystem::weakly_canonical(pal::to_native_path(copy)).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.string() == target) out.push_back(std::stoi(name));
  }
  return out;
}

pal::vbus::PresentDevice bus_device(unsigned instance, const std::string& serial) {
  pal::vbus::PresentDevice d;
  d.vid = 0x3A6C;
  d.pid = 0x3A21;
  d.instance = instance;
  d.serial = serial;
  d.socket = std::to_string(instance) + ".sock";
  d.path = pal::vbus::device_interface_path(d.vid, d.pid, serial);
  d.process = getpid();
  return d;
}

// Whether the device-present event of a device exists and is set.
bool present(const std::wstring& path) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kpxhal::DevicePresentEventName(path).c_str());
  if (!event) return false;
  const bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  CloseHandle(event);
  return set;
}

class HalProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override {
    CoUninitialize();
    for (pid_t pid : processes_of(copy_)) kill(pid, SIGKILL);
  }

  // A copy of the given device index and digit, registered with `how`.
  void install(const std::wstring& index, int digit, const std::string& serial, const char* how) {
    path_ = haltest::device_path(serial);
    const std::wstring file = L"FV7310HS_" + index + L"_" + std::to_wstring(digit) + L".exe";
    haltest::make_device_key(index, path_, L"Scanner " + index, haltest::kCopiesFolder + file);
    copy_ = haltest::install_copy(file);
    clsid_ = kpxhal::kHalClasses[static_cast<std::size_t>(digit)].clsid;
    ASSERT_EQ(haltest::run_copy(copy_, {how}), 0);
  }

  HRESULT create(CComPtr<IKPXHAL>& out) { return out.CoCreateInstance(clsid_, nullptr, CLSCTX_LOCAL_SERVER); }

  std::wstring copy_;
  std::wstring path_;
  CLSID clsid_{};
};

TEST_F(HalProcess, LocalServerStartsByActivationAndEndsAfterItsLastClient) {
  install(L"0001", 0, "LOCAL1", "-RegServer");
  CComPtr<IKPXHAL> first;
  ASSERT_EQ(create(first), S_OK);
  const auto servers = processes_of(copy_);
  ASSERT_EQ(servers.size(), 1u);
  CComPtr<IKPXHAL> second;
  ASSERT_EQ(create(second), S_OK);
  EXPECT_EQ(processes_of(copy_), servers) << "both objects come from one server";
  LONG status = 7;
  EXPECT_EQ(first->LockScanner(0, &status, 0), E_INVALIDARG);

  first.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(kpxhal::kLocalServerIdleMs + 1000));
  EXPECT_EQ(processes_of(copy_), servers) << "a client still holds an object";
  second.Release();
  EXPECT_TRUE(haltest::eventually([&] { return processes_of(copy_).empty(); }, 20000));
}

TEST_F(HalProcess, LocalServerKeepsThePresentEventOfItsDevice) {
  install(L"0003", 2, "LOCAL3", "-RegServer");
  pal::vbus::PresenceFile plugged;
  ASSERT_TRUE(plugged.publish(bus_device(3, "LOCAL3"), nullptr));
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(create(hal), S_OK);
  EXPECT_TRUE(present(path_));
  plugged.withdraw();
  EXPECT_TRUE(haltest::eventually([&] { return !present(path_); }));
  ASSERT_TRUE(plugged.publish(bus_device(3, "LOCAL3"), nullptr));
  EXPECT_TRUE(haltest::eventually([&] { return present(path_); }));
}

class HalService : public HalProcess {
 protected:
  void TearDown() override {
    if (!name_.empty()) {
      SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      SC_HANDLE service = OpenServiceW(manager, name_.c_str(), SERVICE_ALL_ACCESS);
      SERVICE_STATUS status{};
      if (service) ControlService(service, SERVICE_CONTROL_STOP, &status);
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
    }
    HalProcess::TearDown();
  }

  void start_service(const std::wstring& index, int digit, const std::string& serial) {
    install(index, digit, serial, "-Service");
    name_ = L"FV7310HS_" + index + L"_" + std::to_wstring(digit);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = OpenServiceW(manager_, name_.c_str(), SERVICE_ALL_ACCESS);
    ASSERT_TRUE(service_);
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(haltest::eventually([&] { return state() == SERVICE_RUNNING; }));
  }

  DWORD state() {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service_, &status) ? status.dwCurrentState : 0;
  }

  void TearDownHandles() {
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
  }

  std::wstring name_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(HalService, StartedAskedForItsStatusAndStopped) {
  start_service(L"0004", 4, "SVC4");
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(status.dwControlsAccepted, 0xE7u);
  // Activation of the class reaches the running service.
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(create(hal), S_OK);
  ASSERT_EQ(processes_of(copy_).size(), 1u);
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(haltest::eventually([&] { return state() == SERVICE_STOPPED; }));
  EXPECT_TRUE(haltest::eventually([&] { return processes_of(copy_).empty(); }));
  // The client of a stopped service gets an error, not a hang.
  LONG s = 0;
  EXPECT_EQ(hal->UnlockScanner(&s), RPC_E_DISCONNECTED);
  TearDownHandles();
}

TEST_F(HalService, AClientOfAKilledServiceGetsAnError) {
  start_service(L"0005", 5, "SVC5");
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(create(hal), S_OK);
  for (pid_t pid : processes_of(copy_)) kill(pid, SIGKILL);
  LONG s = 0;
  EXPECT_EQ(hal->UnlockScanner(&s), RPC_E_DISCONNECTED);
  EXPECT_TRUE(haltest::eventually([&] { return state() == SERVICE_STOPPED; }));
  TearDownHandles();
}

TEST_F(HalService, InjectedDeviceEventsKeepThePresentEvent) {
  start_service(L"0006", 6, "SVC6");
  EXPECT_FALSE(present(path_)) << "not plugged in at the start";
  const struct {
    DWORD type;
    const wchar_t* device;
    bool present_after;
  } steps[] = {
      {DBT_DEVICEARRIVAL, path_.c_str(), true},
      // A failed query-remove leaves the scanner attached.
      {DBT_DEVICEQUERYREMOVEFAILED, path_.c_str(), true},
      // Another scanner's removal is not ours.
      {DBT_DEVICEREMOVECOMPLETE, L"\\\\?\\usb#vid_3a6c&pid_3a21#OTHER#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", true},
      {DBT_DEVICEREMOVECOMPLETE, path_.c_str(), false},
      {DBT_DEVICEARRIVAL, path_.c_str(), true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.type);
    DWORD result = 1;
    ASSERT_EQ(pal::services::send_device_event(name_, step.type, step.device, GUID_DEVINTERFACE_IMAGE, &result),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(present(path_), step.present_after);
  }
  // Controls the service does not know answer 120.
  DWORD result = 0;
  EXPECT_EQ(pal::services::send_power_event(name_, PBT_APMPOWERSTATUSCHANGE, &result),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(result, 0u);
  TearDownHandles();
}

TEST_F(HalService, PluggingTheScannerInAndOutIsSeenByTheService) {
  start_service(L"0007", 7, "SVC7");
  pal::vbus::PresenceFile plugged;
  ASSERT_TRUE(plugged.publish(bus_device(7, "SVC7"), nullptr));
  EXPECT_TRUE(haltest::eventually([&] { return present(path_); }));
  plugged.withdraw();
  EXPECT_TRUE(haltest::eventually([&] { return !present(path_); }));
  TearDownHandles();
}

// The whole road of a press: the virtual scanner's panel, the driver's
// button poll on the service-owned scanner's own session, the named event.
TEST_F(HalService, APanelPressOnThePluggedInScannerSetsItsEvent) {
  start_service(L"0008", 3, "SVC8");
  std::vector<std::unique_ptr<HANDLE, void (*)(HANDLE*)>> events;
  std::vector<std::wstring> names;
  for (bool simplex : {true, false})
    for (int n = 0; n < 10; ++n) {
      names.push_back(kpxhal::FunctionEventName(L"Scanner 0008", simplex, n));
      events.emplace_back(new HANDLE(CreateEventW(nullptr, TRUE, FALSE, names.back().c_str())), [](HANDLE* h) {
        CloseHandle(*h);
        delete h;
      });
    }
  const pid_t scanner = fvtest::spawn_program(FV_VSCANNER_EXE, {"--instance", "8", "--serial", "SVC8", "--rule",
                                                                "press button=3 at=1500"});
  ASSERT_GT(scanner, 0);
  std::wstring fired;
  const bool set = haltest::eventually(
      [&] {
        for (std::size_t i = 0; i < events.size(); ++i)
          if (WaitForSingleObject(*events[i], 0) == WAIT_OBJECT_0) fired = names[i];
        return !fired.empty();
      },
      30000);
  kill(scanner, SIGTERM);
  fvtest::wait_child(scanner);
  ASSERT_TRUE(set);
  EXPECT_NE(fired.find(L"!DUPLEX:F"), std::wstring::npos) << pal::to_utf8(fired);
  // Pulled out: the service sees it and the event that lets the driver
  // open the scanner goes.
  EXPECT_TRUE(haltest::eventually([&] { return !present(path_); }));
  TearDownHandles();
}

}  // namespace
