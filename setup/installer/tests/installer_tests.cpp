// The installer program, run as a process from a staging folder holding the
// package's payload.
#include <gmock/gmock.h>

#include "pal/services/services.h"
#include "pal/threads/process.h"
#include "setup/installer/tests/installer_fixture.h"

namespace kpxtest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Stages a machine with the Installer fixture, runs the real program and judges it by its exit
// status and by what it leaves behind. Plug adds a scanner, Install and Uninstall run the program
// and return its status, and files, registry values and log lines are then read back. A script
// file decides what the driver store answers to the next calls. Effects add up within a test,
// since a second Install works on the machine the first one left; ClearLogs is called where only
// the next run's lines should count.
constexpr const wchar_t* kCountKey = L"SOFTWARE\\Corvantis\\CommonFiles\\64";
constexpr const wchar_t* kShared = L"C:\\Program Files\\Common Files\\Corvantis\\KPXUtils.dll";
// The trailing backslash lets file names be appended directly.
constexpr const wchar_t* kCopies = L"C:\\Program Files (x86)\\Corvantis\\FV7310\\";

// Empty when the value is absent, which is not the same as a count of zero: the tests use
// EXPECT_FALSE(Count()) for "never counted".
std::optional<DWORD> Count() { return pal::reg::read_dword(HKEY_LOCAL_MACHINE, kCountKey, L"KPXUtils.dll"); }
bool Exists(const std::wstring& path) { return std::filesystem::exists(Native(path)); }

TEST_F(Installer, InstallAndUninstallLeaveTheMachineAsItWas) {
  Plug();
  // Taken after Plug, so the scanner's own node belongs to the state that has to come back.
  const Snapshot before = TakeSnapshot();

  ASSERT_EQ(Install(), 0) << DifxLog();
  // The driver is on the scanner's node, the payload deployed and registered.
  EXPECT_EQ(DeviceValue(L"0000", L"DriverDesc"), L"Oradel Folivar 7310");
  EXPECT_EQ(DeviceValue(L"0000", L"HAL_MODEL"), L"FV7310");
  EXPECT_EQ(DeviceValue(L"0000", L"InfPath"), L"oem0.inf");
  EXPECT_EQ(DeviceValue(L"0000", L"HAL_PATH"), std::wstring(kCopies) + L"FV7310HS_0000_0.exe");
  EXPECT_TRUE(DeviceValue(L"0000", L"HAL_CLSID")) << "the HAL service copy registered itself for the scanner";
  for (const wchar_t* file : {L"FV7310HS_0000_0.exe", L"FV7310LD.dll", L"FV7310IP.dll"})
    EXPECT_TRUE(Exists(std::wstring(kCopies) + file)) << pal::to_utf8(file);
  struct stat st;
  // The permission bits are read from the host file system, so the Windows path has to go through
  // Native first.
  ASSERT_EQ(stat(Native(kCopies).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the folder of the service programs is writable by its owner only";
  EXPECT_EQ(st.st_uid, geteuid());
  // The trailing 0 is the registration's result, so this shows that it succeeded and not just that
  // it was tried.
  EXPECT_THAT(Slurp(fvtest::root() + "/regsvr32-standin.log"), HasSubstr("/s C:\\Program Files (x86)\\Corvantis\\FV7310\\FV7310IP.dll -> 0"));
  // The help of the three languages in the payload, for both Twain folders.
  for (const wchar_t* twain : {L"Twain_32", L"Twain_64"})
    for (const wchar_t* language : {L"ENG", L"DEU", L"FRA"})
      EXPECT_TRUE(Exists(L"C:\\Windows\\" + std::wstring(twain) + L"\\FV7310\\" + language + L"\\FV7310.htm"));
  // A language without help in the payload must not leave an empty folder either.
  EXPECT_FALSE(Exists(L"C:\\Windows\\Twain_32\\FV7310\\ITA"));
  EXPECT_TRUE(Exists(kShared));
  EXPECT_EQ(Count(), 1u);
  EXPECT_THAT(DifxLines(), Contains("Result: Operation successful."));

  // A second install upgrades in place and counts the shared library again;
  // the same version is not copied over.
  ClearLogs();
  ASSERT_EQ(Install(), 0) << DifxLog();
  // The count follows installs, not copies: it goes from 1 to 2 although no file was copied.
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(DeviceValue(L"0000", L"InfPath"), L"oem0.inf");
  EXPECT_THAT(DifxLog(), ::testing::Not(HasSubstr("Copy file from")));

  // With two installs counted, an uninstall keeps the shared library.
  ASSERT_EQ(Uninstall(), 0) << DifxLog();
  // The count drops from 2 to 1, so the shared library stays, while the model's own copies and its
  // help are not counted and go with the first uninstall.
  EXPECT_EQ(Count(), 1u);
  EXPECT_TRUE(Exists(kShared));
  EXPECT_FALSE(Exists(std::wstring(kCopies) + L"FV7310HS_0000_0.exe"));
  EXPECT_FALSE(Exists(L"C:\\Windows\\Twain_32\\FV7310"));

  ASSERT_EQ(Uninstall(), 0) << DifxLog();
  // Taking back the last count removes the file itself.
  EXPECT_FALSE(Exists(kShared));
  // The scanner is still plugged in: the next look gives it a fresh node.
  Enumerate();
  const Snapshot after = TakeSnapshot();
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(after.registry, before.registry);
}

// The log shows the full code and the process returns its low byte: -5 is 0xFFFFFFFB in the log
// and 0xFB, that is 251, as the status. The action has to match as a whole, so "-in", "i" and "/i"
// are all unknown.
TEST_F(Installer, ExitCodesAndTheUsageLine) {
  const std::string inf = pal::to_utf8(Inf());
  // The usage line repeats the program's path as it was started, in host spelling.
  const std::string self = staging_ + "/KPXInstallDriverX";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* result;  // the result line, if any
    const char* code;    // the code in the usage line
  } cases[] = {
      {{}, 254, "Result: Not enough parameters", "FFFFFFFE"},
      {{"-i"}, 254, "Result: Not enough parameters", "FFFFFFFE"},
      {{"-i", inf, "extra"}, 253, "Result: Too many parameters", "FFFFFFFD"},
      {{"-x", inf}, 251, "Result: Unrecognized action.", "FFFFFFFB"},
      {{"-in", inf}, 251, "Result: Unrecognized action.", "FFFFFFFB"},
      {{"i", inf}, 251, "Result: Unrecognized action.", "FFFFFFFB"},
      {{"/i", inf}, 251, "Result: Unrecognized action.", "FFFFFFFB"},
  };
  for (const auto& c : cases) {
    ClearLogs();
    EXPECT_EQ(Run(c.args), c.status) << c.result;
    const auto lines = DifxLines();
    EXPECT_THAT(lines, Contains(c.result));
    // Guards the index size() - 2 below, which would wrap around on an empty log.
    ASSERT_GE(lines.size(), 2u);
    // The order at the end of the log is fixed: the error code comes second to last and the usage
    // line last.
    EXPECT_EQ(lines[lines.size() - 2], std::string("Error: 0x") + c.code);
    EXPECT_EQ(lines.back(), "\tUsage: " + self + " [-i|-I|-u|-U] [<full path to inf>]");
  }
  // Upper and lower case mean the same; no scanner: installed all the same.
  for (const char* action : {"-I", "-i"}) {
    ClearLogs();
    EXPECT_EQ(Run({action, inf}), 0) << DifxLog();
    EXPECT_THAT(DifxLines(), Contains("Device not currently connected."));
  }
  // The first uninstall takes the driver out of the store, so the second one finds nothing there.
  EXPECT_EQ(Run({"-U", inf}), 0);
  EXPECT_EQ(Run({"-u", inf}), 0) << "uninstalling what is not in the store still succeeds";
}

// Both places have to be emptied, because the program falls back from the library beside it to the
// one in the system folder. With neither present it ends with -4, seen here as 252, before it
// deploys or counts anything.
TEST_F(Installer, WithoutADifxLibraryNothingIsDone) {
  std::filesystem::remove(staging_ + "/DifxAPIx.dll");
  std::filesystem::remove(Native(L"C:\\Windows\\System32\\DifxAPI.dll"));
  EXPECT_EQ(Install(), 252);
  const auto lines = DifxLines();
  EXPECT_EQ(lines.back(), "\tUsage: " + staging_ + "/KPXInstallDriverX [-i|-I|-u|-U] [<full path to inf>]");
  EXPECT_FALSE(Exists(std::wstring(kCopies) + L"FV7310LD.dll"));
  EXPECT_FALSE(Count());
}

// Being refused a library is not fatal here: the install still returns 0, because the driver
// library has a second place to come from and the run goes on without the support library.
TEST_F(Installer, ALibraryOthersCanWriteIsNotLoaded) {
  // The folder beside the program is open to everyone: its library is
  // refused and the one of the system folder is used.
  std::filesystem::permissions(staging_, std::filesystem::perms(0777));
  EXPECT_EQ(Install(), 0) << DifxLog();
  // Code 5 is the Windows error for denied access, so the log tells a refusal from a missing file.
  EXPECT_THAT(DifxLog(), HasSubstr("LoadLibrary " + pal::to_utf8(pal::to_windows_path(staging_)) +
                                   "\\DifxAPIx.dll failed with error code 00000005"));
  EXPECT_THAT(Slurp(fvtest::root() + "/difx-standin.log"), HasSubstr("DifxAPI.dll DriverPackageInstallW"));
  EXPECT_THAT(Slurp(fvtest::root() + "/kpxutils-standin.log"), ::testing::IsEmpty()) << "nor is the support library";
  std::filesystem::permissions(staging_, std::filesystem::perms(0755));
}

// Each script line answers one call with a result code, and calls beyond the script succeed. One
// line with 10 therefore fails the first call and lets the retry through, while two lines fail
// both.
TEST_F(Installer, TheDriverStoreAsksToReloadAndRetry) {
  const std::string script = fvtest::root() + "/difx-standin.script";
  // Once: the library is reloaded from the system folder and the call
  // repeated there.
  Plug();
  Write(script, "DriverPackageInstallW 10\n");
  EXPECT_EQ(Install(), 0) << DifxLog();
  const std::string calls = Slurp(fvtest::root() + "/difx-standin.log");
  // "DifxAPIx.dll" does not contain "DifxAPI.dll", so this check and the one for the system
  // library cannot be met by the same line.
  EXPECT_THAT(calls, HasSubstr("DifxAPIx.dll DriverPackageInstallW"));
  EXPECT_THAT(calls, HasSubstr("-> 0x0000000A"));
  EXPECT_THAT(calls, HasSubstr("DifxAPI.dll DriverPackageInstallW"));
  EXPECT_THAT(DifxLog(), HasSubstr("Load DIFxAPI: C:\\Windows\\System32\\DifxAPI.dll"));

  // Twice: the second 10 is the result, after the other steps ran.
  ClearLogs();
  Write(script, "DriverPackageInstallW 10\nDriverPackageInstallW 10\n");
  EXPECT_EQ(Install(), 10);
  auto lines = DifxLines();
  EXPECT_THAT(lines, Contains(HasSubstr("FV7310.inf 0000000A")));
  // The error line holds the full code; 10 fits an exit status and is returned unchanged.
  EXPECT_EQ(lines[lines.size() - 2], "Error: 0x0000000A");
  // Nothing was uninstalled in between, so the earlier install of this test gave 1 and this failed
  // one makes it 2.
  EXPECT_EQ(Count(), 2u) << "the shared library was counted all the same";

  // A reboot request makes the result 1; a failure code that does not fit an
  // exit status is mapped, never to success.
  ClearLogs();
  Write(script, "DriverPackageInstallW 0 reboot\n");
  EXPECT_EQ(Install(), 1);
  EXPECT_THAT(DifxLines(), Contains(" (reboot required)"));
  // The low byte of 0xE0000100 is 0 and would report success, so 250 is returned and the log keeps
  // the real code.
  Write(script, "DriverPackageInstallW 0xE0000100\n");
  EXPECT_EQ(Install(), 250);
  EXPECT_THAT(DifxLines(), Contains("Exit code 0xE0000100 is returned as 250"));
  // Here the low byte is 0x47, which stands for no other result, so it is passed through.
  Write(script, "DriverPackageInstallW 0xE0000247\n");
  EXPECT_EQ(Install(), 0x47);
  // Uninstall: the store's 1 is passed on as it is.
  Write(script, "DriverPackageUninstallW 1\n");
  EXPECT_EQ(Uninstall(), 1);
}

// Two units of one model and one unit of another share the machine. Install and uninstall must
// tell them apart by their identifiers, since the description of the third contains that of the
// first two.
TEST_F(Installer, DevicesAreRemovedByHardwareIdentifier) {
  Plug(0x3A21, 0, "FIRST");
  Plug(0x3A21, 1, "SECOND");
  // Another model whose description merely contains this model's.
  Plug(0x3A22, 2, "PLUS");
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\0002", L"DriverDesc",
                                   L"Oradel Folivar 7310 Plus"),
            ERROR_SUCCESS);
  ASSERT_EQ(Install(), 0) << DifxLog();
  // Install removed the first node only and put the driver on both units.
  int removedFirst = 0;
  // The wording "returned non zero" marks a removal that worked, so counting these lines counts
  // removed nodes.
  for (const auto& line : DifxLines())
    removedFirst += line == "DeleteOldDevices: SetupDiCallClassInstaller & SetupDiSetClassInstallParams returned non zero";
  EXPECT_EQ(removedFirst, 1);
  // The first unit lost its node and still carries the driver, so it was found again after the
  // removal.
  EXPECT_EQ(DeviceValue(L"0000", L"InfPath"), L"oem0.inf");
  EXPECT_EQ(DeviceValue(L"0001", L"InfPath"), L"oem0.inf");
  EXPECT_EQ(DeviceValue(L"0002", L"DriverDesc"), L"Oradel Folivar 7310 Plus");

  // The other model's installed INF lists one of this model's ISIS files:
  // that one stays, the model's own goes, and their folder stays with it.
  const std::wstring other = std::wstring(kClassKey) + L"\\0002";
  // HAL_MODEL and InfPath are what make the third node look like an installed model whose INF the
  // uninstall has to consult.
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, other, L"HAL_MODEL", L"FV7310P"), ERROR_SUCCESS);
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, other, L"InfPath", L"oem7.inf"), ERROR_SUCCESS);
  // This INF writes the path with a backslash and the model's own INF with a slash. Both must
  // count as the same file, or shared.pxf would be deleted while the other model still lists it.
  Write(Native(L"C:\\Windows\\INF\\oem7.inf"),
        "[Version]\r\nSignature=\"$Windows NT$\"\r\n[ZelFolder.ISIS]\r\nFV7310\\shared.pxf,1\r\n");
  // Only the text before the first comma is the path, so own.pxf is found although further fields
  // follow it.
  Write(staging_ + "/FV7310.inf",
        Slurp(staging_ + "/FV7310.inf") + "\r\n[ZelFolder.ISIS]\r\nFV7310/shared.pxf,1\r\nFV7310/own.pxf,1,2\r\n");
  std::filesystem::create_directories(Native(L"C:\\Windows\\RORUVUZ\\FV7310"));
  for (const wchar_t* file : {L"shared.pxf", L"own.pxf"}) Write(Native(L"C:\\Windows\\RORUVUZ\\FV7310\\" + std::wstring(file)), "isis");

  ClearLogs();
  ASSERT_EQ(Uninstall(), 0) << DifxLog();
  EXPECT_TRUE(Exists(L"C:\\Windows\\RORUVUZ\\FV7310\\shared.pxf"));
  EXPECT_FALSE(Exists(L"C:\\Windows\\RORUVUZ\\FV7310\\own.pxf"));
  // Only the INF copy of the removed driver goes; oem7.inf belongs to the model that stays.
  EXPECT_TRUE(Exists(L"C:\\Windows\\INF\\oem7.inf"));
  EXPECT_FALSE(DeviceValue(L"0000", L"DriverDesc"));
  EXPECT_FALSE(DeviceValue(L"0001", L"DriverDesc"));
  EXPECT_EQ(DeviceValue(L"0002", L"DriverDesc"), L"Oradel Folivar 7310 Plus") << "the other model is kept";
  int removed = 0;
  for (const auto& line : DifxLines()) removed += line == "SetupDiCallClassInstaller & SetupDiSetClassInstallParams returned non zero";
  // Unlike the install, which removed one node, the uninstall removes both units of the model.
  EXPECT_EQ(removed, 2);
  EXPECT_THAT(DifxLines(), Contains("Friendly name did not match"));
  EXPECT_THAT(DifxLines(), Contains("INFUninstall returned 0x00000000"));
  EXPECT_FALSE(Exists(L"C:\\Windows\\INF\\oem0.inf"));
}

// The program writes logs only into a folder that already exists and does not create it. The exit
// status and the deployed files are the same as with logging, for a good run and for a refused
// action.
TEST_F(Installer, LogsStaySilentWithoutTheLogFolder) {
  std::filesystem::remove_all(Native(L"C:\\Log"));
  EXPECT_EQ(Install(), 0);
  EXPECT_EQ(Run({"-x", pal::to_utf8(Inf())}), 251);
  EXPECT_FALSE(Exists(L"C:\\Log"));
  EXPECT_TRUE(Exists(std::wstring(kCopies) + L"FV7310LD.dll"));
}

}  // namespace
}  // namespace kpxtest

namespace kpxtest {
namespace {

// Four sources of paths are tried: the name and the target of an INI line, the ISIS list of the
// INF, and the INF name in the registry. In each case the harmful entry is skipped and the rest of
// the run still completes.
TEST_F(Installer, PathsFromTheIniTheInfAndTheRegistryStayInTheirFolders) {
  Plug();
  // up.txt and drive.txt exist in the staging folder, so their absence at the target comes from
  // the path check and not from a missing source.
  for (const char* name : {"plain.txt", "up.txt", "drive.txt"}) Write(staging_ + "/" + name, name);
  Write(staging_ + "/BinaryTablePaths.ini",
        "[Win64]\r\n"
        "..\\plain.txt=38\\Corvantis\\Safe\\evil.txt\r\n"
        "up.txt=38\\..\\..\\up.txt\r\n"
        "drive.txt=38\\D:\\drive.txt\r\n"
        "plain.txt=38\\Corvantis\\Safe\\plain.txt\r\n");
  std::string inf = Slurp(staging_ + "/FV7310.inf");
  // ISIS entries are relative to C:\Windows\RORUVUZ, so ..\win.ini points at C:\Windows\win.ini,
  // which has to survive the uninstall.
  inf += "\r\n[ZelFolder.ISIS]\r\n..\\win.ini,1\r\nFV7310/fv7310.pxf,1\r\n";
  Write(staging_ + "/FV7310.inf", inf);
  Write(Native(L"C:\\Windows\\win.ini"), "keep");
  std::filesystem::create_directories(Native(L"C:\\Windows\\RORUVUZ\\FV7310"));
  Write(Native(L"C:\\Windows\\RORUVUZ\\FV7310\\fv7310.pxf"), "isis");
  Write(Native(L"C:\\Windows\\INF\\keep.inf"), "keep");

  ASSERT_EQ(Install(), 0) << DifxLog();
  // The good line comes last in the section and is still deployed, so a refused line does not end
  // the section.
  EXPECT_TRUE(Exists(L"C:\\Program Files\\Corvantis\\Safe\\plain.txt"));
  EXPECT_FALSE(Exists(L"C:\\Program Files\\Corvantis\\Safe\\evil.txt"));
  EXPECT_FALSE(Exists(L"C:\\up.txt"));
  EXPECT_FALSE(Exists(L"D:\\drive.txt"));
  EXPECT_THAT(DifxLog(), HasSubstr("ProcessPayload: up.txt=38\\..\\..\\up.txt leaves its folder: skipped"));
  // The registry's INF name must be an OEM copy's.
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\0000", L"InfPath", L"keep.inf"),
            ERROR_SUCCESS);

  ASSERT_EQ(Uninstall(), 0) << DifxLog();
  // The deletion climbs upwards: once the file is gone, the emptied FV7310 and then RORUVUZ are
  // removed too.
  EXPECT_FALSE(Exists(L"C:\\Windows\\RORUVUZ")) << "the model's ISIS file and its folders went";
  EXPECT_EQ(Slurp(Native(L"C:\\Windows\\win.ini")), "keep");
  EXPECT_EQ(Slurp(Native(L"C:\\Windows\\INF\\keep.inf")), "keep");
  EXPECT_THAT(DifxLog(), HasSubstr("InfPath keep.inf is not the name of an OEM INF copy: not removed"));
  EXPECT_FALSE(Exists(L"C:\\Program Files\\Corvantis"));
}

// The first line of the section is valid and its source exists. If the part that fits were used,
// plain.txt would be deployed, so the missing folder shows that the section is dropped as a whole.
TEST_F(Installer, ASectionTooLongForItsBufferDeploysNothing) {
  Write(staging_ + "/plain.txt", "plain");
  std::string ini = "[Win64]\r\nplain.txt=38\\Corvantis\\plain.txt\r\n";
  // Adds lines until the text has at least 2100 characters.
  for (int i = 0; ini.size() < 2100; ++i) ini += "filler" + std::to_string(i) + ".txt=38\\Corvantis\\filler.txt\r\n";
  Write(staging_ + "/BinaryTablePaths.ini", ini);
  EXPECT_EQ(Install(), 0) << DifxLog();
  EXPECT_FALSE(Exists(L"C:\\Program Files\\Corvantis"));
  // Uninstalling with no count leaves no count key behind.
  EXPECT_EQ(Uninstall(), 0);
  EXPECT_EQ(Uninstall(), 0);
  HKEY key = nullptr;
  // The count key lies below this one, so if the parent cannot be opened, no part of the branch is
  // left.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvantis", 0, KEY_READ, &key), ERROR_SUCCESS);
}

// The model name becomes the last part of folders that are deleted on uninstall. Empty, it would
// mean Twain_32 itself, and ".." would mean C:\Windows; the keep files show that nothing of the
// kind was removed.
TEST_F(Installer, AModelNameThatIsNoPlainNameTouchesNoFolder) {
  for (const char* model : {"", "..", "..\\\\Twain"}) {
    // Read from the payload folder on each round, because the staged copy no longer holds the text
    // searched for after the first one.
    std::string inf = Slurp(FV_PAYLOAD_DIR "/FV7310.inf");
    const std::size_t at = inf.find("HAL_MODEL=\"FV7310\"");
    ASSERT_NE(at, std::string::npos);
    // 18 is the length of HAL_MODEL="FV7310" with both quotes.
    inf.replace(at, 18, std::string("HAL_MODEL=\"") + model + "\"");
    Write(staging_ + "/FV7310.inf", inf);
    Write(Native(L"C:\\Windows\\Twain_32\\keep.txt"), "keep");
    std::filesystem::create_directories(Native(L"C:\\Program Files\\Common Files\\Corvantis\\Common"));
    Write(Native(L"C:\\Program Files\\Common Files\\Corvantis\\Common\\keep.txt"), "keep");
    EXPECT_EQ(Install(), 0) << DifxLog();
    EXPECT_EQ(Uninstall(), 0) << DifxLog();
    EXPECT_EQ(Slurp(Native(L"C:\\Windows\\Twain_32\\keep.txt")), "keep") << model;
    EXPECT_EQ(Slurp(Native(L"C:\\Program Files\\Common Files\\Corvantis\\Common\\keep.txt")), "keep") << model;
    EXPECT_THAT(DifxLog(), HasSubstr("cannot name a folder")) << model;
  }
}

// Returns "missing" when the manager or the service cannot be opened, and leaves *pid untouched
// then. States other than running and stopped are reported as "pending".
std::string StatusOf(const std::wstring& name, DWORD* pid = nullptr) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS) : nullptr;
  std::string state = "missing";
  if (service) {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof s, &needed);
    state = s.dwCurrentState == SERVICE_RUNNING ? "running" : s.dwCurrentState == SERVICE_STOPPED ? "stopped" : "pending";
    if (pid) *pid = s.dwProcessId;
    CloseServiceHandle(service);
  }
  if (manager) CloseServiceHandle(manager);
  return state;
}

// A failed assertion leaves the test before its uninstall, with the service still running, so
// TearDown ends that process. The pid check skips a service that is registered but has no process.
class ServicePayload : public Installer {
 protected:
  void TearDown() override {
    DWORD pid = 0;
    if (StatusOf(L"S", &pid) != "missing" && pid != 0) {
      if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
    }
  }
};

TEST_F(ServicePayload, AServiceIsRegisteredStartedStoppedAndRemovedWithItsFolders) {
  const std::string self = fvtest::self_exe();
  std::filesystem::copy_file(self.substr(0, self.find_last_of('/')) + "/setup_test_service", staging_ + "/S.exe");
  // The two lines differ in the case of the type: only "Service" makes the program run the file,
  // while T.exe is merely copied.
  Write(staging_ + "/BinaryTablePaths.ini", "[Win64]\r\nS.exe=38\\A\\B\\S.exe,Service\r\nT.exe=38\\T.exe,service\r\n");
  std::filesystem::copy_file(staging_ + "/S.exe", staging_ + "/T.exe");

  ASSERT_EQ(Install(), 0) << DifxLog();
  EXPECT_EQ(StatusOf(L"S"), "running");
  // Both levels are checked, because the installer creates A as well as B on the way to the file.
  for (const wchar_t* folder : {L"C:\\Program Files\\A", L"C:\\Program Files\\A\\B"}) {
    struct stat st;
    ASSERT_EQ(stat(Native(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << pal::to_utf8(folder);
  }
  const std::string runs = Slurp(fvtest::root() + "/setup-test-service.log");
  EXPECT_THAT(runs, HasSubstr("S.exe -Service"));
  // A type written in lower case is no service: copied, nothing run.
  EXPECT_TRUE(Exists(L"C:\\Program Files\\T.exe"));
  EXPECT_THAT(runs, ::testing::Not(HasSubstr("T.exe")));
  const std::string coinstaller = Slurp(Native(L"C:\\Log\\CoInstaller.log"));
  EXPECT_THAT(coinstaller, HasSubstr("Attempt to start service S\r\n"));

  ASSERT_EQ(Uninstall(), 0) << DifxLog();
  // "missing" and not "stopped": the registration itself has to be gone.
  EXPECT_EQ(StatusOf(L"S"), "missing");
  EXPECT_THAT(Slurp(fvtest::root() + "/setup-test-service.log"), HasSubstr("S.exe -UnregServer"));
  EXPECT_THAT(Slurp(Native(L"C:\\Log\\CoInstaller.log")),
              HasSubstr("StopService-QueryServiceStatusEx: S state: SERVICE_STOPPED 00000001\r\n"));
  // B and then A are removed once they are empty.
  EXPECT_FALSE(Exists(L"C:\\Program Files\\A"));
  EXPECT_FALSE(Exists(L"C:\\Program Files\\T.exe"));
}

}  // namespace
}  // namespace kpxtest

namespace kpxtest {
namespace {

// The model name is compared with regard to case, so "brct3" removes nothing and "BRCT3" removes
// the device. The order of the two matters: the first round must leave the device in place for the
// second.
TEST_F(Installer, GhostStorageDevicesGoOnlyWithTheirOwnModel) {
  for (const char* model : {"brct3", "BRCT3"}) {
    std::string inf = Slurp(FV_PAYLOAD_DIR "/FV7310.inf");
    inf.replace(inf.find("HAL_MODEL=\"FV7310\""), 18, std::string("HAL_MODEL=\"") + model + "\"");
    Write(staging_ + "/FV7310.inf", inf);
    // The fixture keeps its scanners between rounds, so the device is plugged in once and stays
    // node 0000.
    if (scanners_.empty()) Plug(0x3A25, 3, "ghost");
    ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\0000", L"DriverDesc", L"Cart"),
              ERROR_SUCCESS);
    ClearLogs();
    EXPECT_EQ(Uninstall(), 0) << DifxLog();
    const bool own = std::string(model) == "BRCT3";
    EXPECT_EQ(DeviceValue(L"0000", L"DriverDesc").has_value(), !own) << model;
    // The log must name the device in just the round that removes it; its serial "ghost" appears
    // there in upper case.
    EXPECT_EQ(DifxLog().find("RemoveBRCT3GhostStorageDevices Remove: USB\\VID_3A6C&PID_3A25\\GHOST") != std::string::npos, own)
        << DifxLog();
  }
}

TEST_F(Installer, TheOtherBuildTriesItsOwnLibraryBesideIt) {
  const std::string self = fvtest::self_exe();
  const std::string bin = self.substr(0, self.find_last_of('/'));
  std::filesystem::copy_file(bin + "/KPXInstallDriver", staging_ + "/KPXInstallDriver");
  std::filesystem::copy_file(bin + "/libDifxAPI.so", staging_ + "/DifxAPI.dll");
  // Without its neighbour the program can only have found DifxAPI.dll, and the folder in the log
  // line rules out the copy in the system folder.
  std::filesystem::remove(staging_ + "/DifxAPIx.dll");
  EXPECT_EQ(Run({"-i", pal::to_utf8(Inf())}, "KPXInstallDriver"), 0) << DifxLog();
  EXPECT_THAT(DifxLines(), Contains("Load DIFxAPI: " + pal::to_utf8(pal::to_windows_path(staging_)) + "\\DifxAPI.dll"));
}

}  // namespace
}  // namespace kpxtest
