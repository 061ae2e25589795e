// The arrival cleanup in a temporary tree of copies and data sources, and
// the firmware offer through the stand-in launcher and updater.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/log/capture_log.h"
#include "hal/service/arrival_cleanup.h"
#include "hal/service/owned_scanner.h"
#include "hal/service/tests/fake_driver.h"
#include "hal/service/tests/process_fixture.h"
#include "pal/services/services.h"
#include "pal/threads/process.h"

namespace {

namespace fs = std::filesystem;
using haltest::kCopiesFolder;

// Runs CleanUpStaleCopies and ServiceOwnedScanner against real files, registry values, service
// entries and child processes, and judges them by what is left or logged afterwards. The helpers
// at the top make and look up that state by Windows path. ArrivalCleanup sets up one copy in use
// and two stale ones; its tests add their own files or values and then call clean() with an
// arriving device. FirmwareOffer registers the launcher first, then feeds session events to a
// scanner and reads the logs that the launcher and the updater write.
bool exists(const std::wstring& windows) {
  std::error_code ec;
  // Looks at the link itself and not at its target, so a link counts as present even when it
  // points nowhere. An error in the lookup gives false instead of an exception.
  return fs::exists(fs::symlink_status(pal::to_native_path(windows), ec));
}

bool service_exists(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // The handle is closed by now; only whether it was ever opened matters here.
  return service != nullptr;
}

// Returns void because ASSERT_TRUE can only be used in a function without a result.
void create_service(const std::wstring& name, const std::wstring& path) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Demand start means that nothing runs the copy on its own; the tests need only the entry in the
  // service manager.
  SC_HANDLE service =
      CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(service) << GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

void touch(const std::wstring& windows) {
  const std::string native = pal::to_native_path(windows);
  fs::create_directories(fs::path(native).parent_path());
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before its mode is set.
  std::ofstream(native) << "x";
  // Sets the mode explicitly, so that the result does not depend on the umask of the test run.
  chmod(native.c_str(), 0644);
}

class ArrivalCleanup : public ::testing::Test {
 protected:
  // Builds the three copies in order: running_ is named by the key of scanner 0001, shared_ has a
  // service and an AppID entry but no device key, and alone_ is registered by running it.
  void SetUp() override {
    // Scanner 0001 uses the copy FV7310HS_0001_1.exe, which runs the cleanup.
    running_ = haltest::install_copy(L"FV7310HS_0001_1.exe");
    haltest::make_device_key(L"0001", own_, L"Scanner A", running_);
    // A stale copy of the same class as a used one: its service and its
    // AppID entry go, the class stays for the other copy.
    shared_ = haltest::install_copy(L"FV7310HS_0004_1.exe");
    // The path is quoted, as is usual for a service's command line.
    create_service(L"FV7310HS_0004_1", L"\"" + shared_ + L"\"");
    ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT, L"AppID\\FV7310HS_0004_1.EXE", L"AppID", L"{x}"),
              ERROR_SUCCESS);
    // A stale copy of a class of its own, registered: it unregisters itself.
    haltest::make_device_key(L"0005", haltest::device_path("OLD5"), L"Old scanner");
    alone_ = haltest::install_copy(L"FV7310HS_0005_2.exe");
    // The copy is run as a program of its own and must exit with 0, which means that its
    // registration is finished before a test starts.
    ASSERT_EQ(haltest::run_copy(alone_, {"-RegServer"}), 0);
    // Proves that the class key was written; without this check its absence after the cleanup
    // would prove nothing.
    ASSERT_TRUE(pal::reg::read_string(HKEY_CLASSES_ROOT, kClass2 + L"\\LocalServer32", L""));
  }

  // Keeps the scanner's own device and the running copy fixed, so a test varies only the device
  // that arrives.
  void clean(const std::wstring& device) { kpxhal::CleanUpStaleCopies(own_, device, running_); }

  const std::wstring own_ = haltest::device_path("OWN1");
  const std::wstring kClass2 = L"CLSID\\{E1C1E835-E7A6-4581-8BAE-0D0A9CF7623C}";
  std::wstring running_, shared_, alone_;
};

// NEW9 has no device key in this fixture. The copy named by key 0001 must survive, while the other
// two go together with their service, AppID and class entries.
TEST_F(ArrivalCleanup, RemovesCopiesNoScannerUses) {
  clean(haltest::device_path("NEW9"));
  EXPECT_TRUE(exists(running_));
  EXPECT_FALSE(exists(shared_));
  EXPECT_FALSE(service_exists(L"FV7310HS_0004_1"));
  EXPECT_FALSE(pal::reg::read_string(HKEY_CLASSES_ROOT, L"AppID\\FV7310HS_0004_1.EXE", L"AppID"));
  EXPECT_FALSE(exists(alone_));
  EXPECT_FALSE(pal::reg::read_string(HKEY_CLASSES_ROOT, kClass2 + L"\\LocalServer32", L"")) << "unregistered itself";
}

// A stale copy that shares its class but has no service: the cleanup says so
// in the scanner object's log, not on a terminal.
TEST_F(ArrivalCleanup, AServiceThatCannotBeOpenedIsLogged) {
  // Must exist before clean() runs, since the message is looked up in what this object captured.
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"CKPXHALScannerBase Interface", 0x7);
  // No service is created for this copy, so opening one fails; the file must be deleted all the
  // same.
  const std::wstring unserviced = haltest::install_copy(L"FV7310HS_0006_1.exe");
  clean(haltest::device_path("NEW9"));
  EXPECT_FALSE(exists(unserviced));
  // Contains lets other lines stand beside this one, because the fixture's own stale copies are
  // cleaned in the same call.
  EXPECT_THAT(log->Messages(), ::testing::Contains(L"DeviceEvent: Cannot open service FV7310HS_0006_1"));
}

// The first path has the vendor id 3a6c with another product id, the second the product id 3a21
// with another vendor id. A comparison of only one of the two ids would therefore show up here,
// and so would an empty path taken for a match.
TEST_F(ArrivalCleanup, AnotherModelArrivingCleansNothing) {
  clean(L"\\\\?\\usb#vid_3a6c&pid_1234#X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  clean(L"\\\\?\\usb#vid_04b8&pid_3a21#X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  clean(L"");
  EXPECT_TRUE(exists(shared_));
  EXPECT_TRUE(exists(alone_));
  EXPECT_TRUE(service_exists(L"FV7310HS_0004_1"));
}

TEST_F(ArrivalCleanup, RunsOnlyThePackagesOwnCopies) {
  // A link with a copy's name, a copy others may change and a file of
  // another form: none of them is run or deleted.
  const std::string folder = pal::to_native_path(kCopiesFolder);
  const std::string elsewhere = fvtest::root() + "/elsewhere";
  // The script leaves a file named "ran" behind, which is how the test learns whether anything
  // executed it.
  std::ofstream(elsewhere) << "#!/bin/sh\ntouch " << fvtest::root() << "/ran\n";
  chmod(elsewhere.c_str(), 0755);
  // The link's name has the form of a real copy, so only a look at the file type can tell it
  // apart.
  fs::create_symlink(elsewhere, folder + "/FV7310HS_0006_3.exe");
  const std::wstring writable = haltest::install_copy(L"FV7310HS_0007_4.exe");
  // Mode 0777 lets group and others write to the copy; its name and place are otherwise those of a
  // normal one.
  chmod(pal::to_native_path(writable).c_str(), 0777);
  touch(kCopiesFolder + L"FV7310HS_0008_5.exe.bak");
  // Two digits stand where the other copies have four, so the name does not have the form of a
  // copy.
  touch(kCopiesFolder + L"FV7310HS_08_5.exe");
  clean(haltest::device_path("NEW9"));
  // exists() does not follow links, so this checks that the link itself is still there.
  EXPECT_TRUE(exists(kCopiesFolder + L"FV7310HS_0006_3.exe"));
  EXPECT_TRUE(exists(writable));
  EXPECT_TRUE(exists(kCopiesFolder + L"FV7310HS_0008_5.exe.bak"));
  EXPECT_TRUE(exists(kCopiesFolder + L"FV7310HS_08_5.exe"));
  EXPECT_FALSE(fs::exists(fvtest::root() + "/ran"));
}

TEST_F(ArrivalCleanup, RemovesDataSourcesNoScannerNames) {
  const std::wstring sources = L"C:\\Windows\\twain_32\\FV7310\\";
  touch(sources + L"FV7310xyz.ds");
  touch(sources + L"FV7310xyz.dll");
  touch(sources + L"FV7310abc.ds");
  touch(sources + L"FV7310abc.dll");
  // The value is written as fv7310ABC.ds while the file is FV7310abc.ds, so the names have to be
  // compared without regard to case.
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, haltest::kClassKey + L"0001", L"TWAIN_DS_PATH",
                                   sources + L"fv7310ABC.ds"),
            ERROR_SUCCESS);
  clean(haltest::device_path("NEW9"));
  EXPECT_FALSE(exists(sources + L"FV7310xyz.ds"));
  EXPECT_FALSE(exists(sources + L"FV7310xyz.dll"));
  EXPECT_TRUE(exists(sources + L"FV7310abc.ds"));
  EXPECT_TRUE(exists(sources + L"FV7310abc.dll"));
}

TEST(DeviceIds, ReadFromThePath) {
  // Both start at 1, a value that neither call may leave behind.
  unsigned vid = 1, pid = 1;
  kpxhal::DeviceIds(L"\\\\?\\USB#VID_3A6C&PID_3A21#X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", vid, pid);
  EXPECT_EQ(vid, 0x3A6Cu);
  EXPECT_EQ(pid, 0x3A21u);
  // The variables still hold 0x3A6C and 0x3A21 from the first call, so the zeros show that a path
  // without ids resets them.
  kpxhal::DeviceIds(L"nothing", vid, pid);
  EXPECT_EQ(vid, 0u);
  EXPECT_EQ(pid, 0u);
}

// The firmware offer: the launcher starts the updater with the device path
// and " 1"; the removal ends it.
class FirmwareOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK means that COM was not yet initialised on this thread; TearDown gives back this one
    // initialisation.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    launcherLog_ = fvtest::root() + "/launcher.log";
    const pid_t reg = fvtest::spawn_program(FV_LAUNCHER_EXE, {"-RegServer", "--log", launcherLog_});
    // Waits for the registration to end, since a scanner can start the launcher only once it is
    // registered.
    ASSERT_EQ(fvtest::wait_child(reg), 0);
    const std::string common = pal::to_native_path(L"C:\\Program Files (x86)\\Common Files\\Corvantis");
    fs::create_directories(common);
    // Overwriting keeps SetUp from failing when an earlier test has left the file in place.
    fs::copy_file(FV_UPDATER_EXE, common + "/KPXFWUpd", fs::copy_options::overwrite_existing);
  }
  void TearDown() override { CoUninitialize(); }

  // A file that does not exist gives an empty list, so callers can poll for a log that is yet to
  // be written or check that none was.
  std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::string launcherLog_;
};

TEST_F(FirmwareOffer, StartsTheUpdaterForTheDeviceAndEndsItOnRemoval) {
  auto driver = std::make_shared<haltest::FakeDriver>();
  // The versions must be compared part by part: 1.9 is older than 1.10 because 9 is less than 10,
  // although it would be the larger one as text or as a decimal number.
  driver->supported =
      L"<Scanner><HardwareSettings><CanUpdateFirmware>1</CanUpdateFirmware><DefaultFirmwareVersion>1.10"
      L"</DefaultFirmwareVersion><FirmwareVersion>1.9</FirmwareVersion></HardwareSettings></Scanner>";
  const std::wstring device = haltest::device_path("FW1");
  kpxhal::ServiceOwnedScanner scanner(driver, device, L"KPXFWUpd.exe", {});
  scanner.SessionStateChanged(kpxhal::kEventArrival);
  const std::string updaterLog = fvtest::root() + "/firmware-updater.log";
  // The updater is a separate process that writes its log some time after the event call returns,
  // hence the polling.
  ASSERT_TRUE(haltest::eventually([&] { return !lines(updaterLog).empty(); }));
  EXPECT_EQ(lines(updaterLog)[0], "started " + pal::to_utf8(device) + "|1");
  // Has to be an ASSERT, because the next line reads the first element.
  ASSERT_EQ(lines(launcherLog_).size(), 1u);
  const std::string start = lines(launcherLog_)[0];
  EXPECT_THAT(start, ::testing::StartsWith("start "));
  EXPECT_THAT(start, ::testing::HasSubstr("KPXFWUpd.exe|" + pal::to_utf8(device) + "|1 -> "));
  // The process id is the text after the last space: a line ending in "-> 4711" gives 4711.
  const DWORD pid = static_cast<DWORD>(std::stoul(start.substr(start.rfind(' ') + 1)));

  scanner.SessionStateChanged(kpxhal::kEventRemoval);
  ASSERT_EQ(lines(launcherLog_).size(), 2u);
  EXPECT_EQ(lines(launcherLog_)[1], "end KPXFWUpd.exe " + std::to_string(pid) + " -> ok");
  // Signal 0 delivers nothing and only asks whether the process exists. It may take a moment to
  // disappear, so the question is repeated.
  EXPECT_TRUE(haltest::eventually([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }));
}

TEST_F(FirmwareOffer, NoOfferWhenTheFirmwareIsCurrent) {
  auto driver = std::make_shared<haltest::FakeDriver>();
  driver->supported =
      L"<Scanner><HardwareSettings><CanUpdateFirmware>1</CanUpdateFirmware><DefaultFirmwareVersion>1.02"
      L"</DefaultFirmwareVersion><FirmwareVersion>1.02</FirmwareVersion></HardwareSettings></Scanner>";
  kpxhal::ServiceOwnedScanner scanner(driver, haltest::device_path("FW2"), L"KPXFWUpd.exe", {});
  scanner.SessionStateChanged(kpxhal::kEventArrival);
  // A console connect is a second occasion for an offer and must pass without one too.
  scanner.SessionStateChanged(kpxhal::kEventConsoleConnect);
  scanner.SessionStateChanged(kpxhal::kEventRemoval);
  // An empty log also covers the removal: with no updater started, there is no "end" request
  // either.
  EXPECT_TRUE(lines(launcherLog_).empty());
}

TEST_F(FirmwareOffer, AnUpdaterNameWithAFolderIsNotStarted) {
  auto driver = std::make_shared<haltest::FakeDriver>();
  driver->supported =
      L"<Scanner><HardwareSettings><CanUpdateFirmware>1</CanUpdateFirmware><DefaultFirmwareVersion>1.10"
      L"</DefaultFirmwareVersion><FirmwareVersion>1.9</FirmwareVersion></HardwareSettings></Scanner>";
  // The firmware is out of date here, as in the first test, so only the folder in the name can be
  // what prevents the start.
  kpxhal::ServiceOwnedScanner scanner(driver, haltest::device_path("FW3"), L"..\\..\\evil.exe", {});
  scanner.SessionStateChanged(kpxhal::kEventArrival);
  EXPECT_TRUE(lines(launcherLog_).empty());
}

}  // namespace
