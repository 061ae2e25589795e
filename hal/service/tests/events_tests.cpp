// The control handler's events reaching every client scanner object with an
// open driver session as LLD_CC_SESSION_STATE_CHANGED, against the stub
// driver: which controls pass which codes, and which pass none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "driver/lld/lld_codes.h"
#include "foundation/log/capture_log.h"
#include "hal/service/registration.h"
#include "hal/service/service_module.h"
#include "hal/service/tests/process_fixture.h"
#include "hal/service/tests/stub_driver.h"
#include "pal/devices/setupapi.h"
#include "pal/modules/loader.h"

namespace {

using kpxhal::CKPXHALServiceModuleT;

// Sends service controls into the module's HandlerEx and reads from the stub driver library which
// session-state codes came out at the other end. ModuleEvents puts three scanner objects into the
// module's client list and opens a session on two of them, so a code that is passed on arrives
// twice. The scanners and the tests meet in the stub's one state object, which records the calls
// and scripts the answers. The module is a single instance that outlives each test, so the fixture
// has to take its scanners out again. The remaining tests cover device names and trace lines.
const std::wstring kDevice = L"\\\\?\\usb#vid_3a6c&pid_3a21#EVT1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

std::wstring beside_test_program(const std::string& name) {
  const std::string exe = fvtest::self_exe();
  // Keeps the folder with its final slash: "/x/bin/tests" becomes "/x/bin/" followed by the name.
  return pal::from_utf8(exe.substr(0, exe.rfind('/') + 1) + name);
}

// A device-interface record as the dispatcher hands it over.
std::vector<std::uint32_t> broadcast(const std::wstring& name, const GUID& guid = GUID_DEVINTERFACE_IMAGE) {
  // 28 bytes is the fixed part in front of the name: three 4-byte fields and the 16-byte GUID. The
  // name follows with its terminator.
  const std::size_t bytes = 28 + (name.size() + 1) * sizeof(WCHAR);
  // Rounds up to whole 4-byte units, so 30 bytes take 8 units. Using 32-bit elements also gives
  // the record the alignment its fields need.
  std::vector<std::uint32_t> record((bytes + 3) / 4, 0);
  auto* r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
  r->dbcc_size = static_cast<DWORD>(bytes);
  r->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  r->dbcc_classguid = guid;
  std::memcpy(r->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return record;
}

class ModuleEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The key for 0001 is made before the module is initialised from a path that carries the same
    // number.
    haltest::make_device_key(L"0001", kDevice, L"Scanner E");
    ASSERT_EQ(module_.InitModuleFromPath(L"C:\\Corvantis\\FV7310\\FV7310HS_0001_0.exe"), 0);
    // The same library file that the scanners are given, so the test and the scanners share one
    // loaded copy and with it one state.
    library_ = LoadLibraryW(beside_test_program("libhal_stub_driver.so").c_str());
    ASSERT_TRUE(library_);
    // The state lives inside the library, so this pointer is valid only until FreeLibrary.
    stub_ = reinterpret_cast<stubdriver::StateFn>(GetProcAddress(library_, "StubDriverState"))();
    stub_->Reset();
    for (int i = 0; i < 3; ++i) {
      // The fixture owns these objects: the module's list holds plain pointers, and TearDown
      // deletes them.
      auto* scanner = new CKPXHALScanner(&module_, kDevice, beside_test_program("libhal_stub_driver.so"), L"", false);
      scanners_.push_back(scanner);
      module_.AddScanner(scanner);
    }
    // Two of the three open a driver session.
    for (int i = 0; i < 2; ++i) {
      BSTR out = nullptr;
      VARIANT in{}, outv{};
      ASSERT_EQ(scanners_[i]->raw_Control(14, nullptr, &out, &in, &outv), S_OK);
      // The returned string belongs to the caller; freeing a null one is allowed.
      SysFreeString(out);
    }
    // Forgets the calls made while opening the sessions, so that the tests start with an empty
    // record.
    stub_->Reset();
  }
  void TearDown() override {
    for (auto* s : scanners_) {
      // Taken out of the list before the delete, so that the module never holds a pointer to a
      // deleted scanner.
      module_.RemoveScanner(s);
      delete s;
    }
    // Comes after the scanners are gone, as stub_ and the driver code belong to this library.
    FreeLibrary(library_);
    CoUninitialize();
  }

  // The event codes the driver received since the last look.
  std::vector<DWORD> received() {
    std::vector<DWORD> out;
    std::lock_guard guard(stub_->lock);
    for (const auto& call : stub_->calls) {
      // Skips other control codes, and any call whose input is not exactly one 4-byte code.
      if (call.code != LLD_CC_SESSION_STATE_CHANGED || call.bufIn.size() != 4) continue;
      DWORD code;
      // Copied out byte by byte, because the buffer need not be aligned for a DWORD.
      std::memcpy(&code, call.bufIn.data(), 4);
      out.push_back(code);
    }
    // Clears the skipped calls too, so each look starts from nothing.
    stub_->calls.clear();
    return out;
  }

  CKPXHALServiceModuleT& module_ = CKPXHALServiceModuleT::Instance();
  HMODULE library_ = nullptr;
  stubdriver::State* stub_ = nullptr;
  std::vector<CKPXHALScanner*> scanners_;
};

// Session changes pass their type unchanged, such as 7 for a lock. Power events add 0x4000, so a
// suspend, type 4, arrives as 0x4004. Device events pass their own code, and only for this device
// and the image class. A stop passes 0. Unsupported controls answer 120,
// ERROR_CALL_NOT_IMPLEMENTED.
TEST_F(ModuleEvents, ControlsPassTheirCodesToEveryOpenSession) {
  auto own = broadcast(kDevice);
  // The same path in upper case; it must still be recognised as the module's own device.
  auto upper = broadcast(L"\\\\?\\USB#VID_3A6C&PID_3A21#EVT1#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  auto other = broadcast(L"\\\\?\\usb#vid_3a6c&pid_3a21#OTHER#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  // The right path under a different interface class, which must be ignored.
  auto otherClass = broadcast(kDevice, GUID{1, 2, 3, {4}});
  const struct {
    DWORD opcode, type;
    void* data;
    std::vector<DWORD> codes;  // what each open session receives
    DWORD result;
  } cases[] = {
      {SERVICE_CONTROL_SESSIONCHANGE, WTS_CONSOLE_CONNECT, nullptr, {1}, 0},
      {SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, nullptr, {7}, 0},
      {SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_UNLOCK, nullptr, {8}, 0},
      {SERVICE_CONTROL_SESSIONCHANGE, WTS_REMOTE_CONNECT, nullptr, {}, 0},
      {SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_REMOTE_CONTROL, nullptr, {}, 0},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr, {0x4004}, 0},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMECRITICAL, nullptr, {0x4006}, 0},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, nullptr, {0x4012}, 0},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, nullptr, {}, 0},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMPOWERSTATUSCHANGE, nullptr, {}, 0},
      {SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, own.data(), {0x8000}, 0},
      {SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEQUERYREMOVEFAILED, upper.data(), {0x8002}, 0},
      {SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVEPENDING, own.data(), {}, 0},
      {SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, other.data(), {}, 0},
      {SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, otherClass.data(), {}, 0},
      {SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, nullptr, {}, 0},
      {SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, own.data(), {0x8004}, 0},
      {SERVICE_CONTROL_SHUTDOWN, 0, nullptr, {}, 0},
      {SERVICE_CONTROL_PAUSE, 0, nullptr, {}, 0},
      {7, 0, nullptr, {}, 120},
      {12, 0, nullptr, {}, 120},
      {0, 0, nullptr, {}, 120},
      {SERVICE_CONTROL_STOP, 0, nullptr, {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "control " << c.opcode << " type " << c.type);
    EXPECT_EQ(module_.HandlerEx(c.opcode, c.type, c.data, nullptr), c.result);
    std::vector<DWORD> twice;
    // Two sessions are open, so an expected {7} becomes {7, 7}, and an empty list stays empty.
    for (DWORD code : c.codes) twice.insert(twice.end(), {code, code});
    EXPECT_EQ(received(), twice);
  }
}

TEST_F(ModuleEvents, AFailingSessionAnswers12AndTheOthersStillHearIt) {
  stub_->answers[LLD_CC_SESSION_STATE_CHANGED] = stubdriver::Fails(0x8001);
  EXPECT_EQ(scanners_[0]->SessionStateChanged(5), 12);
  EXPECT_EQ(scanners_[2]->SessionStateChanged(5), 0) << "no session: nothing is sent";
  // Drops the record of the direct calls above, so that only the notification is counted.
  stub_->calls.clear();
  module_.NotifyAllLLDs(5);
  // Both sessions are reached although the first one answers with an error, so a failure does not
  // end the round.
  EXPECT_EQ(received(), (std::vector<DWORD>{5, 5}));
}

TEST(BroadcastRecords, TheNameIsReadWithinTheRecord) {
  auto record = broadcast(kDevice);
  EXPECT_EQ(kpxhal::BroadcastDeviceName(record.data()), kDevice);
  // A record that claims fewer bytes than the name has: cut at its end.
  reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data())->dbcc_size = 28 + 4 * sizeof(WCHAR);
  // The claimed size leaves room for four characters and no terminator, so the reader has to stop
  // at the size and not search for a zero.
  EXPECT_EQ(kpxhal::BroadcastDeviceName(record.data()), kDevice.substr(0, 4));
  // 12 bytes do not even cover the fixed part of 28, so there is no name to read.
  reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data())->dbcc_size = 12;
  EXPECT_EQ(kpxhal::BroadcastDeviceName(record.data()), L"");
  // This record is complete, but its class is not the image class, so its name is not returned.
  auto other = broadcast(kDevice, GUID{9, 9, 9, {9}});
  EXPECT_EQ(kpxhal::BroadcastDeviceName(other.data()), L"");
  EXPECT_EQ(kpxhal::BroadcastDeviceName(nullptr), L"");
}

// The leading prefix and the closing GUID are dropped, letters become upper case, each & becomes
// an underscore and _ON is appended; the # between the ids and the instance stays. A path without
// a vendor id or without the closing GUID gives an empty name.
TEST(DevicePresentEvent, NameFromTheDevicePath) {
  EXPECT_EQ(kpxhal::DevicePresentEventName(
                L"\\\\?\\usb#vid_3a6c&pid_3a21#5&1a2b&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"),
            L"Global\\KPX_VID_3A6C_PID_3A21#5_1A2B_0_1_ON");
  EXPECT_EQ(kpxhal::DevicePresentEventName(L"\\\\?\\usb#pid_3a21#X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"), L"");
  EXPECT_EQ(kpxhal::DevicePresentEventName(L"\\\\?\\usb#vid_3a6c&pid_3a21#X"), L"");
  EXPECT_EQ(kpxhal::DevicePresentEventName(L""), L"");
}

// The module's operations trace themselves under its feature: the parameter
// line and the result line ("rc = ..." or "hr = ...") of each, also for the
// registration steps and the platform calls it wraps.
TEST(ModuleTraces, OperationsWriteTheirParameterAndResultLines) {
  // Has to be in place before the first call, since the traces are checked at the end in one go.
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"HAL Service Module", 0x7);
  CCaptureLog::SetFlags(L"HAL Service Module.Data", 0x7);
  CKPXHALServiceModuleT& module = CKPXHALServiceModuleT::Instance();
  EXPECT_EQ(module.ConsoleHandlerRoutine(5), TRUE);
  // A result of FALSE must be traced as well, as the line with rc = 0x00000000.
  EXPECT_EQ(module.ConsoleHandlerRoutine(2), FALSE);
  // Null arguments make the call fail, and its parameter and result lines are expected
  // nevertheless.
  EXPECT_EQ(module.RegisterDeviceNotification(nullptr, nullptr, 0), nullptr);
  EXPECT_FALSE(module.UnregisterDeviceNotification(nullptr));
  EXPECT_EQ(module.HandlerEx(SERVICE_CONTROL_INTERROGATE, 0, nullptr, nullptr), static_cast<DWORD>(NO_ERROR));
  kpxhal::ModuleIdentity orphan;  // no device key: SetCLSID fails
  // E_FAIL is 0x80004005, the value that appears in the expected hr line and in the Exited line.
  EXPECT_EQ(kpxhal::SetCLSID(orphan, {}), E_FAIL);
  // Other lines may be present and the order is free; only these have to be among them.
  EXPECT_THAT(log->Messages(),
              ::testing::IsSupersetOf(std::vector<std::wstring>{
                  L"CKPXHALServiceModuleT::ConsoleHandlerRoutine: DWORD dwCtrlType = 0x00000005",
                  L"CKPXHALServiceModuleT::ConsoleHandlerRoutine: rc = 0x00000001",
                  L"CKPXHALServiceModuleT::ConsoleHandlerRoutine: rc = 0x00000000",
                  L"CKPXHALServiceModuleT::RegisterDeviceNotification: HANDLE hRecipient = 0x00000000, "
                  L"LPVOID NotificationFilter = 0x00000000, DWORD Flags = 0x00000000",
                  L"CKPXHALServiceModuleT::RegisterDeviceNotification: rc = 0x00000000",
                  L"CKPXHALServiceModuleT::UnregisterDeviceNotification: HDEVNOTIFY Handle = 0x00000000",
                  L"CKPXHALServiceModuleT::UnregisterDeviceNotification: rc = 0x00000000",
                  L"CKPXHALServiceModuleT::HandlerEx: rc = 0x00000000",
                  L"CKPXHALScannerServiceModule::SetCLSID: void",
                  L"CKPXHALScannerServiceModule::SetCLSID: hr = 0x80004005",
                  L"CKPXHALScannerServiceModule::SetCLSID Exited: (0x80004005)",
              }));
}

}  // namespace
