/*
 * Follows the staging folder from its creation to the program run from it: rows of the installer
 * database become files, the files are checked, the program runs, and its exit code decides the
 * action's result and the registry changes. Tests open a session first, then call
 * MakeFreshStagingFolder or PrepareInstallation, then the action they examine, since the later
 * calls work on what the earlier ones left. Opening another session changes the properties and
 * rows behind install_ but leaves the staged files where they are, and one test relies on that.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "pal/registry/registry.h"
#include "setup/actions/actions.h"
#include "setup/actions/exports.h"
#include "setup/actions/tests/actions_fixture.h"

namespace kpxactions_test {
namespace {

// Asks for the path without making the folder. A failure is recorded with EXPECT because ASSERT
// works only in functions that return void.
std::wstring Staging() {
  std::wstring folder;
  EXPECT_TRUE(GetTempInstallFolder(folder));
  return folder;
}

class Staged : public Installation {};

TEST_F(Staged, DriverConfigurationFileCarriesNameAndNumber) {
  // DRVCFG is read as hexadecimal after "0x" and written in decimal behind the short name: "0x0A"
  // is 10 and gives "FV7310_10". Reading back splits at the last "_", so "My_Scanner_3" gives
  // "My_Scanner" and 3. For the refused 16 the name is still returned.
  struct Case {
    const char* drvcfg;
    const char* shortName;
    const wchar_t* text;
    bool accepted;
    const wchar_t* name;
    DWORD number;
  } cases[] = {
      {"0x0A", "FV7310", L"FV7310_10", true, L"FV7310", 10},
      {"10", "FV7310", L"FV7310_0", true, L"FV7310", 0},   // not written "0x": 0
      {"0x3", "My_Scanner", L"My_Scanner_3", true, L"My_Scanner", 3},  // only the last "_" separates
      {"0x10", "FV7310", L"FV7310_16", false, L"FV7310", 0},  // above 15: refused
  };
  for (const Case& c : cases) {
    Open({{"DRVCFG", c.drvcfg}, {"ShortName", c.shortName}}, {});
    const std::wstring staging = Staging();
    ASSERT_TRUE(MakeFreshStagingFolder(staging));
    SaveWIAOnlyProperty(staging, install_);
    const std::string bytes = Slurp(Native(staging + L"\\DRVCFG.WO"));
    EXPECT_EQ(pal::from_utf16le_bytes(bytes.data(), bytes.size()), c.text) << c.drvcfg;
    // "FV7310_10" has 9 characters and must take exactly 18 bytes as UTF-16LE.
    EXPECT_EQ(bytes.size(), 2 * std::wstring(c.text).size()) << "no BOM, no terminator";
    std::wstring name;
    // 99 lies outside the accepted range, so a number that was never set shows up in the
    // comparison.
    DWORD number = 99;
    EXPECT_EQ(ReadWIAOnlyProperty(name, number), c.accepted) << c.drvcfg;
    EXPECT_EQ(name, c.name);
    if (c.accepted) {
      EXPECT_EQ(number, c.number);
    }
  }
  // Nothing after the last "_" reads as 0; no "_" at all is refused.
  const std::wstring staging = Staging();
  // The staging folder of the last case still exists, so these texts can be written straight over
  // its file.
  for (const auto& [text, accepted] : {std::pair<std::u16string, bool>{u"FV7310_", true}, {u"FV7310", false}}) {
    std::string bytes;
    // Puts a zero byte after each character, which is UTF-16LE as long as the text is plain ASCII.
    for (char16_t ch : text) bytes += {static_cast<char>(ch), '\0'};
    Write(Native(staging + L"\\DRVCFG.WO"), bytes);
    std::wstring name;
    DWORD number = 99;
    EXPECT_EQ(ReadWIAOnlyProperty(name, number), accepted);
    if (accepted) {
      EXPECT_EQ(number, 0u);
    }
  }
}

TEST_F(Staged, RemovalWritesNoDriverConfigurationFile) {
  Open({{"DRVCFG", "0x1"}, {"ShortName", "FV7310"}, {"REMOVE", "ALL"}}, {});
  const std::wstring staging = Staging();
  ASSERT_TRUE(MakeFreshStagingFolder(staging));
  SaveWIAOnlyProperty(staging, install_);
  EXPECT_FALSE(std::filesystem::exists(Native(staging + L"\\DRVCFG.WO")));
  // The text is still composed and logged for a removal; just the file is left out.
  EXPECT_NE(Log().find("SaveWIAOnlyProperty:FV7310_1\r\n\r\n"), std::string::npos) << Log();
}

TEST(FixupInstallPath, InsertsTheProductFolderWhenThePathIsMissing) {
  const std::string d = pal::to_native_path(L"D:\\");
  std::filesystem::create_directories(d);
  // An existing path comes back unchanged. Otherwise the product folder is inserted under Program
  // Files if the file is found there. If neither file exists, the answer is the "(x86)" folder, or
  // plain Program Files on 32-bit Windows.
  struct Case {
    std::vector<std::wstring> existing;
    bool windows32;
    std::wstring expected;
  } cases[] = {
      {{L"D:\\Setup\\Drivers\\x.inf"}, false, L"D:\\Setup\\Drivers\\x.inf"},
      {{L"D:\\Program Files\\Corvantis\\Setup\\Drivers\\x.inf"}, false,
       L"D:\\Program Files\\Corvantis\\Setup\\Drivers\\x.inf"},
      {{}, false, L"D:\\Program Files (x86)\\Corvantis\\Setup\\Drivers\\x.inf"},
      {{}, true, L"D:\\Program Files\\Corvantis\\Setup\\Drivers\\x.inf"},
  };
  for (const Case& c : cases) {
    // Empties the drive, or the file of an earlier case would be found again and decide the next
    // one.
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    for (const auto& file : c.existing) Write(pal::to_native_path(file), "inf");
    if (c.windows32) setenv("FV_32BIT_WINDOWS", "1", 1);
    EXPECT_EQ(FixupInstallPath(L"D:\\Setup\\Drivers\\x.inf"), c.expected);
    // Runs even after a failed comparison, so the 32-bit setting does not reach later cases or
    // tests.
    unsetenv("FV_32BIT_WINDOWS");
  }
  // A path without a drive has no place to insert the folder and stays as it is.
  EXPECT_EQ(FixupInstallPath(L"relative\\x.inf"), L"relative\\x.inf");
}

TEST_F(Staged, ExtractionReplacesTheTargetAndNeverWritesThroughALink) {
  Open({}, {{"Row", "new data"}});
  const std::wstring staging = Staging();
  ASSERT_TRUE(MakeFreshStagingFolder(staging));
  const std::string target = Native(staging + L"\\row.bin");
  // The old text has 23 characters and the new one 8, so a write that did not cut the file would
  // leave a tail.
  Write(target, "old data that is longer");
  EXPECT_EQ(ExtractBinaryStream(install_, L"Row", staging + L"\\row.bin"), 0u);
  EXPECT_EQ(Slurp(target), "new data");
  const std::string outside = fvtest::root() + "/outside.txt";
  Write(outside, "keep");
  std::filesystem::remove(target);
  // Opening the target for writing would follow this link and overwrite outside.txt. The link
  // itself has to be replaced by an ordinary file.
  std::filesystem::create_symlink(outside, target);
  EXPECT_EQ(ExtractBinaryStream(install_, L"Row", staging + L"\\row.bin"), 0u);
  EXPECT_EQ(Slurp(outside), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ExtractBinaryStream(install_, L"Missing", staging + L"\\m.bin"), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
  // The quotes must count as part of the row's name. Pasted into the query text, they would form a
  // condition that is true for all rows and would bring back the data of "Row".
  EXPECT_EQ(ExtractBinaryStream(install_, L"Row' OR '1'='1", staging + L"\\m.bin"),
            static_cast<UINT>(ERROR_NO_MORE_ITEMS));
  // A row that is not found must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(Native(staging + L"\\m.bin")));
}

TEST_F(Staged, TheStagingFolderIsMadeAfreshAndOwnerOnly) {
  const std::wstring staging = Staging();
  const std::string native = Native(staging);
  const std::string elsewhere = fvtest::root() + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  Write(elsewhere + "/planted.exe", "x");
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  // A link to a filled folder stands where the staging folder belongs. It must be replaced,
  // neither used as it is nor followed while clearing.
  std::filesystem::create_directory_symlink(elsewhere, native);
  ASSERT_TRUE(MakeFreshStagingFolder(staging));
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link that was still there and report a
  // folder.
  ASSERT_EQ(lstat(native.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "/planted.exe")) << "the link's target is left alone";
  EXPECT_TRUE(std::filesystem::is_empty(native));
}

TEST_F(Staged, PayloadNamesStayInsideTheStagingFolder) {
  // The rows with path parts in their names really exist, so a missing file below means that the
  // name was refused and not that the lookup failed.
  Open({}, {{"a.dll", "A"}, {"..\\evil.dll", "E"}, {"sub\\b.dll", "B"}});
  const std::wstring staging = Staging();
  ASSERT_TRUE(MakeFreshStagingFolder(staging));
  const std::string ini = fvtest::root() + "/paths.ini";
  // The part before "=" names both the row and the file; the last line has no "=" and must do no
  // harm.
  Write(ini, "[Win64]\na.dll=42\\x\\a.dll\n..\\evil.dll=42\\x\\e.dll\nsub\\b.dll=42\\x\\b.dll\nnoequals\n");
  ExtractPayloadFiles(install_, staging, pal::to_windows_path(ini));
  EXPECT_EQ(Slurp(Native(staging + L"\\a.dll")), "A");
  // This is where "..\evil.dll" would land if it were joined to the staging folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Native(staging)).parent_path() / "evil.dll"));
  EXPECT_FALSE(std::filesystem::exists(Native(staging + L"\\sub")));
  // A section that fills its buffer was cut: nothing is staged from it.
  std::string longSection = "[Win64]\na.dll=42\\x\\a.dll\n";
  // Adds lines until the text passes 2200 characters. a.dll stays in front, so it would be staged
  // if the cut section were used in part.
  for (int i = 0; longSection.size() < 2200; ++i) longSection += "filler" + std::to_string(i) + ".dll=42\\x\\y.dll\n";
  Write(ini, longSection);
  // Takes away the copy from the first extraction, which would otherwise look like a result of the
  // second.
  std::filesystem::remove(Native(staging + L"\\a.dll"));
  ExtractPayloadFiles(install_, staging, pal::to_windows_path(ini));
  EXPECT_FALSE(std::filesystem::exists(Native(staging + L"\\a.dll")));
}

// The installer program's rows, as PrepareInstallation stages them.
std::map<std::string, std::string> ProgramRows() {
  // The program is a small shell script, so it can really be started. BinaryTablePaths lists
  // FV7310LD.dll, which makes that row a staged payload file as well.
  return {{"KPXDrvInstallX", "#!/bin/sh\nexit 0\n"}, {"DIFxAPIx", "difx"}, {"KPXUtilsX", "utils"},
          {"BinaryTablePaths", "[Win64]\nFV7310LD.dll=42\\x\\FV7310LD.dll\n"}, {"FV7310LD.dll", "driver"}};
}

TEST_F(Staged, StagedFilesAreCheckedBeforeTheyRun) {
  Open({{"ShortName", "FV7310"}, {"DRVCFG", "0x1"}}, ProgramRows());
  ASSERT_EQ(PrepareInstallation(install_), 0u);
  const std::wstring staging = Staging();
  EXPECT_TRUE(VerifyStagedFiles(install_, staging, false));
  const std::string program = Native(staging + L"\\KPXDrvInstallX.exe");
  const std::string payload = Native(staging + L"\\FV7310LD.dll");
  // Each change breaks one condition: the content, the owner-only write permission (0720 lets the
  // group write), being a regular file, having a single link, being there at all, or the folder's
  // mode of 0700.
  struct Tamper {
    const char* what;
    std::function<void()> apply;
  } tampers[] = {
      {"changed payload", [&] { std::ofstream(payload, std::ios::app) << "x"; }},
      {"group-writable program", [&] { chmod(program.c_str(), 0720); }},
      {"program replaced by a link", [&] {
         // The link leads to the unchanged program, so its content still matches and the link
         // itself must be noticed.
         std::filesystem::rename(program, program + ".real");
         std::filesystem::create_symlink(program + ".real", program);
       }},
      {"second link to the program", [&] { std::filesystem::create_hard_link(program, program + ".2"); }},
      {"program missing", [&] { std::filesystem::remove(program); }},
      {"staging folder open to others", [&] { chmod(Native(staging).c_str(), 0755); }},
  };
  for (const Tamper& t : tampers) {
    // Staging again undoes the previous change, and the check after it proves that the refusal
    // comes from the change just applied.
    ASSERT_EQ(PrepareInstallation(install_), 0u);
    ASSERT_TRUE(VerifyStagedFiles(install_, staging, false));
    t.apply();
    EXPECT_FALSE(VerifyStagedFiles(install_, staging, false)) << t.what;
  }
  // A row without a recorded checksum is not run either.
  ASSERT_EQ(PrepareInstallation(install_), 0u);
  // The staged files stay as they were, but the new session carries no checksums for them.
  Open({{"ShortName", "FV7310"}}, {});
  EXPECT_FALSE(VerifyStagedFiles(install_, staging, false));
}

TEST_F(Staged, ARefusedProgramIsNotStartedAndTheInstallFails) {
  auto rows = ProgramRows();
  const std::string marker = fvtest::root() + "/ran";
  rows["KPXDrvInstallX"] = "#!/bin/sh\ntouch " + marker + "\nexit 0\n";
  Open({{"ShortName", "FV7310"}, {"DRVCFG", "0x1"}, {"CustomActionData", "C:\\P\\Drivers\\FV7310.inf"}}, rows);
  ASSERT_EQ(PrepareInstallation(install_), 0u);
  std::ofstream(Native(Staging() + L"\\KPXDrvInstallX.exe"), std::ios::app) << "touch " << marker << "2\n";
  // A refused program gives the same result 10 as one that ran and failed, and no DRVCFG value is
  // written.
  EXPECT_EQ(InstallDriver(install_), 10u);
  EXPECT_FALSE(std::filesystem::exists(marker + "2"));
  EXPECT_FALSE(pal::reg::read_string(HKEY_LOCAL_MACHINE, L"Software\\Corvantis\\FV7310", L"DRVCFG").has_value());
  // Untouched, it runs and the configuration is written.
  ASSERT_EQ(PrepareInstallation(install_), 0u);
  EXPECT_EQ(InstallDriver(install_), 0u);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(Staged, InitializeSetsTheSelectionAndLogsWithoutTheLogFolderNothing) {
  Open({}, {});
  EXPECT_EQ(Initialize(install_), 0u);
  wchar_t value[8];
  DWORD cch = 8;
  ASSERT_EQ(MsiGetPropertyW(install_, L"SEL_INSTALL2", value, &cch), 0u);
  EXPECT_EQ(std::wstring(value), L"1");
  // The call stores the value's length here, so the capacity must be set again before the next
  // one.
  cch = 8;
  ASSERT_EQ(MsiGetPropertyW(install_, L"SEL_INSTALL1", value, &cch), 0u);
  EXPECT_EQ(std::wstring(value), L"0");
  EXPECT_NE(Log().find(" Initialize END: 00000000\r\n"), std::string::npos);
  std::filesystem::remove_all(Native(L"C:\\Log"));
  // A missing log folder is no error: the action succeeds and does not make the folder.
  EXPECT_EQ(Initialize(install_), 0u);
  EXPECT_FALSE(std::filesystem::exists(Native(L"C:\\Log")));
}

}  // namespace
}  // namespace kpxactions_test

namespace kpxactions_test {
namespace {

// The installer program as a script that exits with the code given.
std::map<std::string, std::string> ExitingProgram(int code) {
  // Keeps the other rows, because PrepareInstallation stages them along with the program.
  auto rows = ProgramRows();
  rows["KPXDrvInstallX"] = "#!/bin/sh\nexit " + std::to_string(code) + "\n";
  return rows;
}

TEST_F(Staged, ExitCodesOfTheInstallerProgramMapToTheResults) {
  // Exit code 1 is the one that the two actions judge differently: an installation accepts it, a
  // removal fails with 10. Codes from 2 upwards fail both.
  struct Case {
    int exitCode;
    UINT install, uninstall;
  } cases[] = {{0, 0, 0}, {1, 0, 10}, {2, 10, 10}, {255, 10, 10}};
  const std::string inf = Native(L"C:\\Program Files\\Corvantis\\FV7310\\Drivers\\FV7310.inf");
  // CustomActionData names C:\FV7310\Drivers\FV7310.inf, which this test never makes. The INF is
  // here instead, so the path gets the product folder inserted, and the command line checked at
  // the end shows the Program Files path.
  Write(inf, "[Strings]\nHAL_MODEL=\"FV7310\"\n");
  for (const Case& c : cases) {
    Open({{"ShortName", "FV7310"}, {"DRVCFG", "0x2"}, {"CustomActionData", "C:\\FV7310\\Drivers\\FV7310.inf"}},
         ExitingProgram(c.exitCode));
    // Clears the value of the previous case, so that "written" speaks for this installation alone.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis");
    ASSERT_EQ(PrepareInstallation(install_), 0u);
    EXPECT_EQ(InstallDriver(install_), c.install) << c.exitCode;
    DWORD value = 0, size = 4;
    HKEY key = nullptr;
    const bool written =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis\\FV7310", 0, KEY_READ, &key) == ERROR_SUCCESS &&
        RegQueryValueExW(key, L"DRVCFG", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
    EXPECT_EQ(written, c.install == 0) << c.exitCode;
    if (written) {
      EXPECT_EQ(value, 2u);
    }
    // Turns the open session into a removal; the staging after it gives UninstallDriver a program
    // of its own to run.
    MsiSetPropertyW(install_, L"REMOVE", L"ALL");
    ASSERT_EQ(PrepareInstallation(install_), 0u);
    EXPECT_EQ(UninstallDriver(install_), c.uninstall) << c.exitCode;
  }
  EXPECT_NE(Log().find("Install CreateProcess: \"C:\\ProgramData\\KPXDrvInstall\\KPXDrvInstallX.exe\" -I "
                       "\"C:\\Program Files\\Corvantis\\FV7310\\Drivers\\FV7310.inf\"\r\n"),
            std::string::npos)
      << Log();
}

TEST_F(Staged, RemovalTakesTheModelKeyByTheInfAndUserKeysByThePath) {
  const std::wstring user = L"S-1-5-21-0-0-0-1001\\Software\\Corvantis\\KPX 1.0\\FV7310";
  // The two keys are found in different ways. The model key takes its name from HAL_MODEL in the
  // INF; the user key takes it from the folder above Drivers, here FV7310. Case one has a model
  // but no Drivers folder, the other two the reverse, and a HAL_MODEL with path parts counts as no
  // model.
  struct Case {
    const char* inf;
    const char* infText;
    bool modelKeyGone, userKeyGone;
  } cases[] = {
      {"C:\\Setup\\FV7310.inf", "[Strings]\nHAL_MODEL=FV7310\n", true, false},       // no Drivers folder
      {"C:\\FV7310\\Drivers\\FV7310.inf", "[Strings]\nOTHER=1\n", false, true},     // no model
      {"C:\\FV7310\\Drivers\\FV7310.inf", "[Strings]\nHAL_MODEL=..\\..\\x\n", false, true},  // no model name
  };
  for (const Case& c : cases) {
    Write(Native(pal::from_utf8(c.inf)), c.infText);
    HKEY key = nullptr;
    // The subkey makes sure that a removal takes the whole tree and not just an empty key.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis\\FV7310\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    RegCloseKey(key);
    RegCreateKeyExW(HKEY_USERS, user.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
    Open({{"ShortName", "FV7310"}, {"REMOVE", "ALL"}, {"CustomActionData", c.inf}}, ExitingProgram(0));
    ASSERT_EQ(PrepareInstallation(install_), 0u);
    // A key that cannot be named is left in place without making the removal fail.
    EXPECT_EQ(UninstallDriver(install_), 0u) << c.inf;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis\\FV7310", 0, KEY_READ, &key) != 0,
              c.modelKeyGone)
        << c.infText;
    if (key) RegCloseKey(key);
    key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, user.c_str(), 0, KEY_READ, &key) != 0, c.userKeyGone) << c.inf;
    if (key) RegCloseKey(key);
    key = nullptr;
  }
}

}  // namespace
}  // namespace kpxactions_test
