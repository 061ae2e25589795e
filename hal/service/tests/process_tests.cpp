// The scanner object served by a local server process and used by client
// processes through the COM layer: results arrive unchanged, one client's
// lock makes another busy at once, an open is refused while another
// client scans, a client killed while it holds the scanner is released
// within one sweep, and a whole duplex job is read from another process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/tests/hal_test_support.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/testing/testing.h"
#include "tools/scan/driver_session.h"
#include "tools/virtual-scanner/bus.h"

namespace {

constexpr const char* kSerial = "HALPROC";
const std::wstring kDevice = L"\\\\?\\usb#vid_3a6c&pid_3a21#HALPROC#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

bool Eventually(const std::function<bool()>& condition, int ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

HRESULT CreateHal(CComPtr<IKPXHAL>& hal) {
  return hal.CoCreateInstance(kpxhal::CLSID_KPXHALFV7310_0, nullptr, CLSCTX_LOCAL_SERVER);
}

HRESULT Control(IKPXHAL* hal, LONG cc, const wchar_t* xmlIn = nullptr, std::wstring* xmlOut = nullptr) {
  CComBSTR in;
  if (xmlIn) in = CComBSTR(xmlIn);
  BSTR out = nullptr;
  CComVariant bufIn, bufOut;
  const HRESULT hr = hal->Control(cc, in, &out, &bufIn, &bufOut);
  if (xmlOut) xmlOut->assign(out ? out : L"");
  SysFreeString(out);
  return hr;
}

// Opens and locks through a new object of the service; the object is kept.
HRESULT OpenAndLock(CComPtr<IKPXHAL>& hal, DWORD timeout) {
  HRESULT hr = CreateHal(hal);
  if (FAILED(hr)) return hr;
  if ((hr = Control(hal, KPXHAL_CC_OPEN_SCANNER)) != S_OK) return hr;
  LONG status = -1;
  return hal->LockScanner(static_cast<LONG>(getpid()), &status, timeout);
}

int ChildResult(HRESULT hr, HRESULT expected) { return hr == expected ? 0 : 100; }

// A second client: opens, then asks for the lock that another client holds,
// willing to wait args[0] ms; 0 when it was told busy (170) and pass-through
// was refused.
FV_TEST_CHILD(contend) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IKPXHAL> hal;
  const HRESULT locked = OpenAndLock(hal, static_cast<DWORD>(std::stoul(args.at(0))));
  if (locked != KPXHAL_RESULT_BUSY) return 10;
  CComBSTR out;
  CComVariant in, value;
  in.vt = VT_ARRAY | VT_UI1;
  in.parray = SafeArrayCreateVector(VT_UI1, 0, 6);
  const HRESULT passed =
      hal->Control(KPXHAL_CC_PASS_THROUGH, CComBSTR(L"0x00000000 0x00000000 0x00000000 "), &out, &in, &value);
  return ChildResult(passed, E_ACCESSDENIED);
}

// A client that opens while another scans: 0 when refused with 170.
FV_TEST_CHILD(open_while_scanning) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IKPXHAL> hal;
  if (FAILED(CreateHal(hal))) return 10;
  return ChildResult(Control(hal, KPXHAL_CC_OPEN_SCANNER), KPXHAL_RESULT_BUSY);
}

// A client that takes the scanner, says so through the event args[0] and
// waits to be killed.
FV_TEST_CHILD(hold_scanner) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IKPXHAL> hal;
  if (OpenAndLock(hal, 1000) != S_OK) return 10;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, pal::from_utf8(args.at(0)).c_str());
  if (!ready || !SetEvent(ready)) return 11;
  sleep(60);
  return 0;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fvbuf::RegisterSharedBufferClasses(), ERROR_SUCCESS);
    const std::wstring server = pal::to_windows_path(pal::to_utf8(haltest::BesideTestProgram("hal_service_test_server")));
    const std::wstring line = L"\"" + server + L"\" --serial " + pal::from_utf8(kSerial) + L" --watch " +
                              std::to_wstring(getpid());
    ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT,
                                     L"CLSID\\" + std::wstring(kpxhal::kHalClasses[0].clsidText) + L"\\LocalServer32",
                                     L"", line),
              ERROR_SUCCESS);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    if (m_scanner > 0) {
      kill(m_scanner, SIGTERM);
      fvtest::wait_child(m_scanner);
    }
  }

  // Plugs in the virtual scanner program with the feeder's sheets.
  void PlugIn(const std::vector<std::string>& rules) {
    std::vector<std::string> args = {"--serial", kSerial};
    for (const std::string& rule : rules) {
      args.push_back("--rule");
      args.push_back(rule);
    }
    m_scanner = fvtest::spawn_program(FV_VSCANNER_EXE, args);
    ASSERT_GT(m_scanner, 0);
    ASSERT_TRUE(Eventually([] { return !fvvs::list_present_devices().empty(); }));
  }

  pid_t m_scanner = -1;
};

TEST_F(ProcessTest, ResultsArriveUnchangedAndALockedScannerMakesAnotherClientBusyAtOnce) {
  PlugIn({});
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(CreateHal(hal), S_OK);
  EXPECT_EQ(Control(hal, static_cast<LONG>(0x80000004u)), E_NOTIMPL);
  EXPECT_EQ(Control(hal, KPXHAL_CC_RESET_HARDWARE), KPXHAL_RESULT_DRIVER_FAILED);
  LONG status = -1;
  EXPECT_EQ(hal->LockScanner(0, &status, 0), E_INVALIDARG);
  EXPECT_EQ(hal->Read(CComBSTR(L"x"), CComBSTR(L"None"), 9), KPXHAL_E_NOT_LOCKED);
  std::wstring list;
  EXPECT_EQ(Control(hal, KPXHAL_CC_GET_SCANNERS, nullptr, &list), S_OK);
  EXPECT_NE(list.find(kDevice), std::wstring::npos);
  ASSERT_EQ(Control(hal, KPXHAL_CC_OPEN_SCANNER), S_OK);
  EXPECT_EQ(Control(hal, KPXHAL_CC_OPEN_SCANNER), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  ASSERT_EQ(hal->LockScanner(12345, &status, 5000), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(hal->Read(CComBSTR(L"x"), CComBSTR(L"None"), 7), KPXHAL_E_BAD_SESSION_LEVEL);

  // A client willing to wait the longest is told busy at once (the service
  // would otherwise sit out its whole time-out, serving no one): well within
  // this limit, which is half the time-out.
  EXPECT_EQ(fvtest::wait_child(fvtest::spawn_child("contend", {"60000"}), kKPXHALMaxLockTimeoutMs / 2), 0);
  // The holder is served meanwhile.
  EXPECT_EQ(hal->Read(CComBSTR(L"x"), CComBSTR(L"None"), 7), KPXHAL_E_BAD_SESSION_LEVEL);
  EXPECT_EQ(hal->UnlockScanner(&status), S_OK);
  CComPtr<IKPXHAL> second;
  EXPECT_EQ(OpenAndLock(second, 1000), S_OK);
}

TEST_F(ProcessTest, AnOpenIsRefusedWhileAnotherClientScans) {
  PlugIn({"sheet front=text back=text", "sheet front=text back=text"});
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(OpenAndLock(hal, 5000), S_OK);
  haltest::ClientBuffers buffers;
  ASSERT_TRUE(haltest::MakeClientBuffers(1 << 20, 32, buffers));
  ASSERT_EQ(hal->Read(buffers.poolName, buffers.metaName, KPXHAL_BOUNDARY_END_OF_PAGE), S_OK);
  EXPECT_EQ(fvtest::wait_child(fvtest::spawn_child("open_while_scanning")), 0);
  LONG status = 0;
  EXPECT_EQ(hal->UnlockScanner(&status), S_OK);
  CComPtr<IKPXHAL> other;
  ASSERT_EQ(CreateHal(other), S_OK);
  EXPECT_EQ(Control(other, KPXHAL_CC_OPEN_SCANNER), S_OK);
}

TEST_F(ProcessTest, AClientKilledWhileHoldingTheScannerIsReleasedWithinOneSweep) {
  PlugIn({});
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"Local\\scanner-held");
  const pid_t holder = fvtest::spawn_child("hold_scanner", {"Local\\scanner-held"});
  // Ended however the test goes.
  std::unique_ptr<void, std::function<void(void*)>> reap(reinterpret_cast<void*>(1), [holder](void*) {
    kill(holder, SIGKILL);
    fvtest::wait_child(holder, 5000);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
  CloseHandle(ready);

  // While it lives, it holds the scanner: another client is told busy.
  CComPtr<IKPXHAL> probe;
  EXPECT_EQ(OpenAndLock(probe, 100), KPXHAL_RESULT_BUSY);
  probe.Release();

  // Once it is killed, the service lets the reservation go by itself (no
  // request of another client makes it look): a session of this process,
  // outside the service, can open and lock within one idle tick.
  const fvscan::DriverLibrary library;
  ASSERT_TRUE(library.Bound());
  std::string error;
  std::unique_ptr<fvscan::DriverSession> session;

  ASSERT_EQ(kill(holder, SIGKILL), 0);
  EXPECT_EQ(fvtest::wait_child(holder), 128 + SIGKILL);
  reap.release();
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually(
      [&] {
        session = std::make_unique<fvscan::DriverSession>(library.entries);
        return session->Open(kDevice, &error) && session->Lock(50, &error);
      },
      2500))
      << error;
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(2500));
}

// The whole road: a client in another process locks, opens, reads a
// duplex job sheet by sheet into its shared raster buffer with the metadata
// of each read, and unlocks.
TEST_F(ProcessTest, AClientReadsADuplexJobFromAnotherProcess) {
  PlugIn({"sheet front=colour back=text", "sheet front=text back=colour"});
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(OpenAndLock(hal, 5000), S_OK);
  ASSERT_TRUE(haltest::ChooseDuplexColour(
      [&](LONG cc, const wchar_t* in, std::wstring* out) { return Control(hal, cc, in, out); }, 150));
  haltest::ClientBuffers buffers;
  ASSERT_TRUE(haltest::MakeClientBuffers(1 << 20, 24, buffers));
  const haltest::JobRead job = haltest::ReadJob(
      [&](BSTR raster, BSTR meta, LONG boundary) { return hal->Read(raster, meta, boundary); }, buffers);
  haltest::ExpectWholeSides(job, 2);
  LONG status = -1;
  EXPECT_EQ(hal->UnlockScanner(&status), S_OK);
  EXPECT_EQ(Control(hal, KPXHAL_CC_CLOSE_SCANNER), S_OK);
}

}  // namespace
