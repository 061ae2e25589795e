// A setup and a removal run from the package's installer database through the
// engine stand-in, the custom actions and the real installer program.
#include <sstream>

#include "pal/paths/folders.h"
#include "setup/installer/tests/installer_fixture.h"

namespace {

using kpxtest::Native;
using kpxtest::Slurp;

// Runs the engine as a process of its own, so the tests judge a run by its exit code, its printed
// action lines, the registry and the files. Machine state carries over from one Engine call to the
// next within a test.
class SetupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    pal::devices::set_usb_backend_enabled(false);
    // The tests read CustomActions.log and DifXActions.log from this folder, so it must exist
    // before the engine runs.
    ASSERT_TRUE(std::filesystem::create_directories(Native(L"C:\\Log")));
    std::string error;
    ASSERT_TRUE(fvscan::PrepareMachine(&error)) << error;
    // The folders that the platform makes on first query exist already on a
    // machine: ask for them before the first snapshot.
    wchar_t path[MAX_PATH];
    for (int csidl : {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
                      CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_SYSTEM, CSIDL_SYSTEMX86})
      SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
  }

  // Runs the engine stand-in; its exit code, and the action results it printed.
  int Engine(const std::string& verb, std::string* out = nullptr) {
    const std::string outPath = fvtest::root() + "/engine.out";
    const pid_t pid = fvtest::spawn_program(FV_SETUP_ENGINE, {verb, FV_SETUP_DATABASE}, outPath,
                                            fvtest::root() + "/engine.err");
    // A process that could not be started gives -1, which none of the tests expects as a code.
    const int code = pid > 0 ? fvtest::wait_child(pid, 120000) : -1;
    // Joins both streams, so a failed check can print the engine's error text too.
    if (out) *out = Slurp(outPath) + Slurp(fvtest::root() + "/engine.err");
    return code;
  }

  static void Script(const std::string& lines) {
    // Truncates, so each call replaces the previous script, and an empty string leaves no scripted
    // answers.
    std::ofstream(fvtest::root() + "/difx-standin.script", std::ios::trunc) << lines;
  }

  // The view flag chooses the 32-bit or the 64-bit side of the registry. A missing key, a missing
  // value and a value of another type all give nullopt.
  static std::optional<DWORD> DriverConfiguration(REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis\\FV7310", 0, KEY_READ | view, &key) != 0)
      return std::nullopt;
    // The size goes in as the buffer's capacity, so longer data makes the query fail instead of
    // overrunning the value.
    DWORD value = 0, size = 4, type = 0;
    const LSTATUS rc = RegQueryValueExW(key, L"DRVCFG", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != 0 || type != REG_DWORD) return std::nullopt;
    return value;
  }

  // Gives an empty text when both snapshots agree. The loops over a report what changed or
  // vanished, the loops over b only what was added, so a changed entry is named once.
  static std::string Diff(const kpxtest::Snapshot& a, const kpxtest::Snapshot& b) {
    std::ostringstream text;
    for (const auto& [k, v] : a.files)
      if (!b.files.count(k) || b.files.at(k) != v) text << "file changed or gone: " << k << "\n";
    for (const auto& [k, v] : b.files)
      if (!a.files.count(k)) text << "file left: " << k << "\n";
    for (const auto& [k, v] : a.registry)
      if (!b.registry.count(k) || b.registry.at(k) != v) text << "key changed or gone: " << pal::to_utf8(k) << "\n";
    for (const auto& [k, v] : b.registry)
      if (!a.registry.count(k)) text << "key left: " << pal::to_utf8(k) << "\n";
    return text.str();
  }
};

TEST_F(SetupRun, SetupAndRemovalLeaveTheRootAsItWas) {
  const kpxtest::Snapshot before = kpxtest::TakeSnapshot();
  std::string out;
  ASSERT_EQ(Engine("install", &out), 0) << out << Slurp(Native(L"C:\\Log\\CustomActions.log"));
  EXPECT_NE(out.find("InstallDriver 0\n"), std::string::npos) << out;
  // The configuration must be readable by 32-bit and by 64-bit programs, so both views are asked.
  EXPECT_EQ(DriverConfiguration(KEY_WOW64_32KEY), 1u);
  EXPECT_EQ(DriverConfiguration(KEY_WOW64_64KEY), 1u);
  EXPECT_TRUE(std::filesystem::exists(Native(L"C:\\Program Files\\Corvantis\\FV7310\\Drivers\\FV7310.inf")));
  EXPECT_FALSE(std::filesystem::exists(Native(L"C:\\ProgramData\\KPXDrvInstall"))) << "the staging folder is gone";
  EXPECT_NE(kpxtest::Slurp(Native(L"C:\\Log\\DifXActions.log")).find("Result: Operation successful."),
            std::string::npos);

  ASSERT_EQ(Engine("remove", &out), 0) << out << Slurp(Native(L"C:\\Log\\CustomActions.log"));
  EXPECT_NE(out.find("UninstallDriver 0\n"), std::string::npos) << out;
  EXPECT_EQ(Diff(before, kpxtest::TakeSnapshot()), "");
}

TEST_F(SetupRun, InstallerExitCodesMapToTheActionsResults) {
  // A package call that succeeds but wants a restart still counts as an installed driver; error 5
  // becomes action result 10 and leaves no configuration.
  struct Case {
    const char* script;
    const char* install;
    bool configured;
  } cases[] = {
      {"DriverPackageInstallW 0 reboot\n", "InstallDriver 0\n", true},  // done, restart needed
      {"DriverPackageInstallW 5\n", "InstallDriver 10\n", false},        // failed
      {"", "InstallDriver 0\n", true},
  };
  for (const Case& c : cases) {
    Script(c.script);
    // Without this the value written by the first case would still be there and the failed second
    // case would seem configured.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis\\FV7310");
    std::string out;
    // The exit code is left unchecked because the second case is meant to fail.
    Engine("install", &out);
    EXPECT_NE(out.find(c.install), std::string::npos) << c.script << out;
    EXPECT_EQ(DriverConfiguration(KEY_WOW64_64KEY).has_value(), c.configured) << c.script;
  }
  // A removal whose installer run asks for a restart fails and removes
  // nothing of the users' or the model's keys.
  HKEY key = nullptr;
  // Gives the current user a key for the model, so the two removals below have something to keep
  // and then to take.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Corvantis\\KPX 1.0\\FV7310", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            0);
  RegCloseKey(key);
  // The last case above left the driver configured, so this removal starts from an installed
  // state. The same restart request that an installation accepts makes a removal return 10.
  Script("DriverPackageUninstallW 0 reboot\n");
  std::string out;
  EXPECT_EQ(Engine("remove", &out), 1);
  EXPECT_NE(out.find("UninstallDriver 10\n"), std::string::npos) << out;
  EXPECT_TRUE(DriverConfiguration(KEY_WOW64_64KEY).has_value());
  // The key was made without a default value, so being able to open it is enough.
  EXPECT_TRUE(pal::reg::read_string(HKEY_CURRENT_USER, L"Software\\Corvantis\\KPX 1.0\\FV7310", L"").has_value() ||
              RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Corvantis\\KPX 1.0\\FV7310", 0, KEY_READ, &key) == 0);
  // Then a removal that succeeds takes the user's key away.
  Script("");
  EXPECT_EQ(Engine("remove", &out), 0) << out;
  // The user's whole Corvantis key must be gone, not just the model's key below it.
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Corvantis", 0, KEY_READ, &key), 0);
}

}  // namespace
