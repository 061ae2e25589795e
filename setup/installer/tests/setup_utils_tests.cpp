// The installation's logs, the formatter, the 64-bit test and file versions
// (the pumping wait is tested with the foundation's users of it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "pal/paths/mapping.h"
#include "pal/testing/testing.h"
#include "setup/installer/utils/setup_utils.h"

namespace {

// A file that cannot be opened reads as an empty string, so a log that was never written fails a
// comparison with its text instead of stopping the test.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string log_folder() { return pal::to_native_path(kSetupLogFolder); }
std::string difx_log() { return pal::to_native_path(kDifXActionsLogPath); }
std::string coinstaller_log() { return pal::to_native_path(kCoInstallerLogPath); }

// The version test looks for setup_test_service in this folder, so both programs must be built
// into the same one.
std::string bin_folder() {
  const std::string self = fvtest::self_exe();
  return self.substr(0, self.find_last_of('/'));
}

TEST(SetupLogs, AreSilentWithoutTheFolderAndNeverCreateIt) {
  // Both calls must run before mkdir below: the stat that follows then shows that neither log made
  // the folder on its own.
  WriteDifXActionsLog(L"lost %d", 1);
  WriteCoInstallerLog(L"lost %d", 2);
  struct stat st;
  EXPECT_NE(stat(log_folder().c_str(), &st), 0) << "the log folder must never be created";

  ASSERT_EQ(mkdir(log_folder().c_str(), 0700), 0);
  WriteDifXActionsLog(L"Install DriverPackageInstall: %s %08X", L"C:\\x.inf", 0xE000020Bu);
  WriteDifXActionsLog(L"Result: Operation successful.");
  // The exact match also shows that the line written before the folder existed was dropped, not
  // kept for later, and that the second call appended rather than replaced the first.
  EXPECT_EQ(read_file(difx_log()), "Install DriverPackageInstall: C:\\x.inf E000020B\r\nResult: Operation successful.\r\n");
  struct stat file;
  ASSERT_EQ(stat(difx_log().c_str(), &file), 0);
  // 077 picks out the group and other bits, which creation with 0600 leaves at zero.
  EXPECT_EQ(file.st_mode & 077, 0u) << "the log is created owner-only";
}

TEST(SetupLogs, CoInstallerLinesCarryALocalTimeStamp) {
  ASSERT_EQ(mkdir(log_folder().c_str(), 0700), 0);
  WriteCoInstallerLog(L"Attempt to stop service %s", L"S");
  const std::string text = read_file(coinstaller_log());
  // "YYYY/MM/DD hh:mm:ss:000 " then the message.
  ASSERT_GE(text.size(), 24u);
  // The date takes 10 characters, a space 1 and the time 8, so ":000 " starts at 19 and the
  // message at 24. The clock's digits vary from run to run, so just the fixed places are compared.
  EXPECT_EQ(text.substr(19, 5), ":000 ");
  EXPECT_EQ(text[4], '/');
  EXPECT_EQ(text.substr(24), "Attempt to stop service S\r\n");
}

TEST(SetupLogs, SymbolicLinkInPlaceOfTheLogIsNotFollowed) {
  ASSERT_EQ(mkdir(log_folder().c_str(), 0700), 0);
  const std::string target = fvtest::root() + "/elsewhere.txt";
  { std::ofstream(target) << "kept"; }
  // The link sits exactly where the log would be created; a write that followed it would add a
  // line to the target and change "kept".
  ASSERT_EQ(symlink(target.c_str(), difx_log().c_str()), 0);
  WriteDifXActionsLog(L"must not land");
  EXPECT_EQ(read_file(target), "kept");
}

TEST(SetupLogs, TimeStampAndBytes) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 2;
  t.wDay = 3;
  t.wHour = 14;
  t.wMinute = 5;
  t.wSecond = 9;
  // A value other than zero, to show that the stamp prints 000 whatever the field holds.
  t.wMilliseconds = 765;
  EXPECT_EQ(setup_utils::CoInstallerTimeStamp(&t), L"2026/02/03 14:05:09:000 ");
  // The year has no padding and so prints as one 0, while the other fields are padded to their
  // width.
  EXPECT_EQ(setup_utils::CoInstallerTimeStamp(nullptr), L"0/00/00 00:00:00:000 ");

  // The closing CR LF is added even after a message that ends in a line feed, hence the doubled
  // one. U+00E9 still fits one byte (E9); the two characters of the last row lie above U+00FF and
  // give one '?' each.
  const struct {
    std::wstring message;
    std::string bytes;
  } cases[] = {
      {L"", "\r\n"},
      {L"plain", "plain\r\n"},
      {L"RemoveBRCT3GhostStorageDevices\n", "RemoveBRCT3GhostStorageDevices\r\n\r\n"},
      {L"Error: 0x1\n\tUsage", "Error: 0x1\r\n\tUsage\r\n"},
      {L"caf\u00e9", "caf\xe9\r\n"},
      {L"\u65e5本", "??\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(setup_utils::LogBytes(c.message), c.bytes);
}

TEST(SetupUtils, FormatAndServiceStateNames) {
  EXPECT_EQ(FormatCString(L"%s:%d:%S", L"wide", 42, "narrow"), L"wide:42:narrow");
  // Far longer than a typical fixed buffer, so a formatter that cut its output would fail here.
  EXPECT_EQ(FormatCString(L"%s", std::wstring(5000, L'a').c_str()).size(), 5000u);
  // 0 and 8 lie just outside the named range 1 to 7; 0xFFFFFFFF shows that the number is printed
  // unsigned.
  const struct {
    DWORD state;
    const wchar_t* text;
  } names[] = {
      {1, L"SERVICE_STOPPED 00000001"},       {2, L"SERVICE_START_PENDING 00000002"},
      {3, L"SERVICE_STOP_PENDING 00000003"},  {4, L"SERVICE_RUNNING 00000004"},
      {5, L"SERVICE_CONTINUE_PENDING 00000005"}, {6, L"SERVICE_PAUSE_PENDING 00000006"},
      {7, L"SERVICE_PAUSED 00000007"},        {8, L"Undefine 00000008"},
      {0, L"Undefine 00000000"},              {0xFFFFFFFFu, L"Undefine FFFFFFFF"},
  };
  for (const auto& n : names) EXPECT_EQ(GetServiceStateName(n.state), n.text) << n.state;
}

TEST(SetupUtils, Is64BitWindowsFollowsTheSystemNotTheBuild) {
  EXPECT_TRUE(Is64BitWindows());
  // The same process must change its answer at once, so a result cached by the first call would
  // fail the next check.
  setenv("FV_32BIT_WINDOWS", "1", 1);
  EXPECT_FALSE(Is64BitWindows());
  unsetenv("FV_32BIT_WINDOWS");
}

TEST(SetupUtils, FileVersionStringAsItStands) {
  EXPECT_EQ(GetFileVersionString(pal::to_windows_path(bin_folder() + "/setup_test_service")), L"1, 2, 3, 4");
  const std::string plain = fvtest::root() + "/plain.dll";
  { std::ofstream(plain) << "no version here"; }
  // A file without version data and a path that does not exist give the same text, so callers
  // cannot tell the two apart.
  EXPECT_EQ(GetFileVersionString(pal::to_windows_path(plain)), L"X, X, X, X");
  EXPECT_EQ(GetFileVersionString(L"C:\\missing\\file.dll"), L"X, X, X, X");
}

}  // namespace
