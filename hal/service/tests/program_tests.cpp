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
#include <fstream>

#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/service_module.h"
#include "hal/service/tests/process_fixture.h"
#include "pal/base/root.h"
#include "pal/devices/setupapi.h"
#include "pal/devices/vbus_presence.h"
#include "pal/services/services.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/public/meta_buffer.h"
#include "pal/sync/sync.h"
#include "tools/shared-buffers/shared_buffers.h"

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
  return pal::vbus::make_present_device(0x3A6C, 0x3A21, instance, serial, getpid());
}

// The function events of the button-launch application for a scanner, as
// that application would create them.
class FunctionEvents {
 public:
  explicit FunctionEvents(const std::wstring& friendly) {
    for (bool simplex : {true, false})
      for (int n = 0; n < 10; ++n) {
        names_.push_back(kpxhal::FunctionEventName(friendly, simplex, n));
        handles_.push_back(CreateEventW(nullptr, TRUE, FALSE, names_.back().c_str()));
      }
  }
  ~FunctionEvents() {
    for (HANDLE h : handles_) CloseHandle(h);
  }
  // The name of an event that is set, or empty.
  std::wstring fired() const {
    for (std::size_t i = 0; i < handles_.size(); ++i)
      if (WaitForSingleObject(handles_[i], 0) == WAIT_OBJECT_0) return names_[i];
    return {};
  }

 private:
  std::vector<std::wstring> names_;
  std::vector<HANDLE> handles_;
};

// A control code without texts or buffers.
HRESULT plain_control(IKPXHAL* hal, LONG code) {
  CComBSTR out;
  VARIANT in{}, outv{};
  const HRESULT hr = hal->Control(code, nullptr, &out, &in, &outv);
  VariantClear(&in);
  VariantClear(&outv);
  return hr;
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

TEST_F(HalService, ActivationStartsTheRegisteredService) {
  install(L"0002", 1, "SVC2", "-Service");
  name_ = L"FV7310HS_0002_1";
  manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  service_ = OpenServiceW(manager_, name_.c_str(), SERVICE_ALL_ACCESS);
  ASSERT_TRUE(service_);
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOPPED));
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(create(hal), S_OK);
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
  // A service is not a local server: it stays after its last client.
  hal.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(kpxhal::kLocalServerIdleMs + 1000));
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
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

// A service whose start fails after it took its controls (here: it cannot
// offer its class, the COM layer's folder being no folder) reports that it
// stopped, with the failure as its exit code, instead of staying start-pending.
TEST_F(HalService, AFailedStartIsReportedAsStopped) {
  install(L"0008", 8, "SVC8", "-Service");
  name_ = L"FV7310HS_0008_8";
  manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  service_ = OpenServiceW(manager_, name_.c_str(), SERVICE_ALL_ACCESS);
  ASSERT_TRUE(service_);
  const std::string com = pal::runtime_dir() + "/com";
  std::filesystem::remove_all(com);
  { std::ofstream(com) << "not a folder"; }
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(haltest::eventually([&] { return state() == SERVICE_STOPPED; }));
  SERVICE_STATUS status{};
  EXPECT_TRUE(QueryServiceStatus(service_, &status));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(E_ACCESSDENIED));
  EXPECT_TRUE(haltest::eventually([&] { return processes_of(copy_).empty(); }));
  std::filesystem::remove(com);
  name_.clear();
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
  FunctionEvents events(L"Scanner 0008");
  const pid_t scanner = fvtest::spawn_program(FV_VSCANNER_EXE, {"--instance", "8", "--serial", "SVC8", "--rule",
                                                                "press button=3 at=1500"});
  ASSERT_GT(scanner, 0);
  std::wstring fired;
  const bool set = haltest::eventually([&] { return !(fired = events.fired()).empty(); }, 30000);
  kill(scanner, SIGTERM);
  fvtest::wait_child(scanner);
  ASSERT_TRUE(set);
  EXPECT_NE(fired.find(L"!DUPLEX:F"), std::wstring::npos) << pal::to_utf8(fired);
  // Pulled out: the service sees it and the event that lets the driver
  // open the scanner goes.
  EXPECT_TRUE(haltest::eventually([&] { return !present(path_); }));
  TearDownHandles();
}

// Done when: with the virtual scanner plugged in, a client in another
// process opens the scanner, locks it, reads a side into its raster pool and
// unlocks it, through the service that the service manager started.
TEST_F(HalService, AClientLocksScansAndUnlocksThroughTheService) {
  ASSERT_EQ(fvbuf::RegisterSharedBufferClasses(), ERROR_SUCCESS);
  const pid_t scanner = fvtest::spawn_program(FV_VSCANNER_EXE, {"--instance", "9", "--serial", "SVC9"});
  ASSERT_GT(scanner, 0);
  ASSERT_TRUE(haltest::eventually([] {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    const bool any = SetupDiEnumDeviceInfo(set, 0, &data);
    SetupDiDestroyDeviceInfoList(set);
    return any;
  }));
  start_service(L"0009", 9, "SVC9");
  ASSERT_TRUE(haltest::eventually([&] { return present(path_); }));

  CComPtr<IRasterBlocks> pool;
  ASSERT_EQ(pool.CoCreateInstance(CLSID_RasterBlocks), S_OK);
  ASSERT_EQ(pool->AllocateBlocks(1 << 20, 8), S_OK);
  CComPtr<IUnknown> buffer;
  ASSERT_EQ(pool->GetBuffer(&buffer), S_OK);
  CComBSTR poolName;
  ASSERT_EQ(CComQIPtr<INamedBuffer>(buffer)->GetName(&poolName), S_OK);
  CComPtr<IVBuffer> meta;
  ASSERT_EQ(meta.CoCreateInstance(CLSID_VBuffer), S_OK);
  ASSERT_EQ(meta->Create(kpxhal::kMetaBufferSize, CComBSTR(kpxhal::kMetaBufferName)), S_OK);
  CComBSTR metaName;
  ASSERT_EQ(meta->GetName(&metaName), S_OK);

  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(create(hal), S_OK);
  LONG status = 0;
  auto control = [&](LONG code) { return plain_control(hal, code); };
  ASSERT_EQ(control(KPXHAL_CC_OPEN_SCANNER), S_OK);
  ASSERT_EQ(hal->LockScanner(static_cast<LONG>(getpid()), &status, 5000), S_OK);
  EXPECT_EQ(hal->Read(poolName, metaName, KPXHAL_BOUNDARY_END_OF_SIDE), S_OK);
  ASSERT_EQ(pool->SelectBlock(0), S_OK);
  ULONGLONG filled = 0;
  pool->GetFilledSize(&filled);
  EXPECT_GT(filled, 0u);
  BYTE* view = nullptr;
  ASSERT_EQ(meta->MapView(0, 0, &view), S_OK);
  kpxhal::MetaBufferRecord record{};
  EXPECT_TRUE(kpxhal::ReadMetaBufferRecord(view, kpxhal::kMetaBufferSize, record));
  EXPECT_GT(record.xmlBytes, 2u);
  meta->UnmapView(view);
  EXPECT_EQ(control(KPXHAL_CC_CLOSE_SCANNER), S_OK);
  EXPECT_EQ(hal->UnlockScanner(&status), S_OK);

  kill(scanner, SIGTERM);
  fvtest::wait_child(scanner);
  // Unplugged: seen by the service, and its client's next open fails.
  EXPECT_TRUE(haltest::eventually([&] { return !present(path_); }));
  EXPECT_NE(control(KPXHAL_CC_OPEN_SCANNER), S_OK);
  TearDownHandles();
}

// The device-present event gates the driver's open: a removal told to the
// service (while the scanner is in fact still there) keeps clients out until
// the next arrival.
TEST_F(HalService, ThePresentEventGatesTheDriversOpen) {
  const pid_t scanner = fvtest::spawn_program(FV_VSCANNER_EXE, {"--instance", "3", "--serial", "SVC3"});
  ASSERT_GT(scanner, 0);
  start_service(L"0003", 3, "SVC3");
  ASSERT_TRUE(haltest::eventually([&] { return present(path_); }));
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(create(hal), S_OK);
  auto control = [&](LONG code) { return plain_control(hal, code); };
  ASSERT_EQ(pal::services::send_device_event(name_, DBT_DEVICEREMOVECOMPLETE, path_, GUID_DEVINTERFACE_IMAGE),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(present(path_));
  EXPECT_NE(control(KPXHAL_CC_OPEN_SCANNER), S_OK);
  ASSERT_EQ(pal::services::send_device_event(name_, DBT_DEVICEARRIVAL, path_, GUID_DEVINTERFACE_IMAGE),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(control(KPXHAL_CC_OPEN_SCANNER), S_OK);
  EXPECT_EQ(control(KPXHAL_CC_CLOSE_SCANNER), S_OK);
  kill(scanner, SIGTERM);
  fvtest::wait_child(scanner);
  TearDownHandles();
}

// A client switches button polling off and on again: a press while it is
// off sets no event (and is dropped when polling resumes); the next press
// does.
TEST_F(HalService, AClientSwitchesButtonPollingOffAndOn) {
  constexpr int kFirstPressMs = 6000;
  constexpr int kSecondPressMs = 14000;
  FunctionEvents events(L"Scanner 0004");
  const auto plugged = std::chrono::steady_clock::now();
  const pid_t scanner = fvtest::spawn_program(
      FV_VSCANNER_EXE, {"--instance", "4", "--serial", "SVC4B", "--rule",
                        "press button=3 at=" + std::to_string(kFirstPressMs), "--rule",
                        "press button=3 at=" + std::to_string(kSecondPressMs)});
  ASSERT_GT(scanner, 0);
  start_service(L"0004", 2, "SVC4B");
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(create(hal), S_OK);
  auto switch_polling = [&](LONG code) {
    CComBSTR out;
    VARIANT in{}, outv{};
    in.vt = VT_UI4;
    in.ulVal = static_cast<ULONG>(getpid());
    const HRESULT hr = hal->Control(code, nullptr, &out, &in, &outv);
    VariantClear(&in);
    VariantClear(&outv);
    return hr;
  };
  ASSERT_EQ(switch_polling(KPXHAL_CC_DISABLE_BUTTON_THREAD), S_OK);
  const auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - plugged).count();
  };
  if (since() > kFirstPressMs - 1000) {
    kill(scanner, SIGTERM);
    fvtest::wait_child(scanner);
    GTEST_SKIP() << "the machine was too slow to switch polling off before the first press";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kFirstPressMs + 2000 - since()));
  EXPECT_EQ(events.fired(), L"") << "a press while polling is off";
  ASSERT_EQ(switch_polling(KPXHAL_CC_ENABLE_BUTTON_THREAD), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(events.fired(), L"") << "the press seen first after polling resumed is dropped";
  EXPECT_TRUE(haltest::eventually([&] { return !events.fired().empty(); }, kSecondPressMs + 15000 - since()));
  kill(scanner, SIGTERM);
  fvtest::wait_child(scanner);
  TearDownHandles();
}

// With the hidden switch set, the service polls no buttons (and has no
// service-owned scanner) but still keeps the present event.
TEST_F(HalService, TheHiddenSwitchTurnsButtonPollingOff) {
  ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"software\\corvantis\\KPX", L"NoButtonPoll",
                                  kpxhal::kNoButtonPollMagic),
            ERROR_SUCCESS);
  FunctionEvents events(L"Scanner 0006");
  const pid_t scanner = fvtest::spawn_program(FV_VSCANNER_EXE, {"--instance", "6", "--serial", "SVC6B", "--rule",
                                                                "press button=3 at=1500"});
  ASSERT_GT(scanner, 0);
  start_service(L"0006", 5, "SVC6B");
  EXPECT_TRUE(haltest::eventually([&] { return present(path_); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_EQ(events.fired(), L"");
  kill(scanner, SIGTERM);
  fvtest::wait_child(scanner);
  EXPECT_TRUE(haltest::eventually([&] { return !present(path_); }));
  TearDownHandles();
}

}  // namespace
