/*
 * Checks the PATH set-up, the maker folder paths, the folder-tree creator, the string helpers and
 * the group grant. The tests work on the real process environment and on folders under the common
 * application-data folder, and compare state read before a call with state read after it. The PATH
 * tests use a marker name of their own for each case, because a marker that has been set stays set
 * for the rest of the process.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/utils/utils.h"
#include "pal/paths/paths.h"

namespace {

// An unset variable and an empty one both come back as an empty string.
std::wstring env(const wchar_t* name) {
  wchar_t buffer[8192];
  DWORD n = GetEnvironmentVariableW(name, buffer, 8192);
  return n ? std::wstring(buffer, n) : std::wstring();
}

// Uses the same folder constant as BuildCommonFolderPath, so the expected PATH entry is derived
// separately from the code under test. EXPECT is used because ASSERT cannot appear in a function
// that returns a value.
std::wstring common_files() {
  wchar_t folder[MAX_PATH];
  EXPECT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder)));
  return folder;
}

TEST(PrependPathOnce, PrependsOncePerMarker) {
  const std::wstring before = env(L"Path");
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(AddCommonFolderToPath(L"FvTestMarkerA"));
  const std::wstring folder = common_files() + L"\\Corvantis\\";
  EXPECT_EQ(env(L"Path"), folder + L";" + before);
  EXPECT_EQ(env(L"FvTestMarkerA"), L"true");

  // The same marker again changes nothing; another marker prepends once more.
  ASSERT_TRUE(AddCommonFolderToPath(L"FvTestMarkerA"));
  EXPECT_EQ(env(L"Path"), folder + L";" + before);
  ASSERT_TRUE(AddCommonFolderToPath(L"FvTestMarkerB"));
  // The marker alone decides: the folder is already in PATH, yet a new marker name puts it there a
  // second time.
  EXPECT_EQ(env(L"Path"), folder + L";" + folder + L";" + before);
}

TEST(PrependPathOnce, InheritedMarkerChangesNothing) {
  // Stands for a marker inherited from a parent process, whose PATH would already hold the folder.
  SetEnvironmentVariableW(L"FvTestMarkerC", L"true");
  const std::wstring before = env(L"Path");
  ASSERT_TRUE(AddCommonFolderToPath(L"FvTestMarkerC"));
  EXPECT_EQ(env(L"Path"), before);
}

TEST(MakerFolders, EndInOneBackslash) {
  std::wstring out;
  ASSERT_TRUE(GetCommonFilesMakerFolder(out));
  // The backslash, nine letters and the closing backslash make 11 characters.
  EXPECT_EQ(out.substr(out.size() - 11), L"\\Corvantis\\");
  EXPECT_EQ(out.find(L"\\\\"), std::wstring::npos);

  wchar_t appdata[MAX_PATH];
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appdata)));
  const std::wstring expected = std::wstring(appdata) + L"\\Corvantis\\Diagnostics\\LOGDATA\\";
  // One backslash at either end of the sub-path is dropped, so the three spellings must give the
  // same folder.
  for (const wchar_t* sub : {L"Diagnostics\\LOGDATA", L"\\Diagnostics\\LOGDATA\\", L"Diagnostics\\LOGDATA\\"}) {
    std::wstring path;
    ASSERT_TRUE(GetCommonAppDataFolder(L"Corvantis", sub, path, false, true)) << sub;
    EXPECT_EQ(path, expected) << sub;
  }
  std::wstring maker_only;
  // An empty sub-path must not add a second backslash after the maker folder.
  ASSERT_TRUE(GetCommonAppDataFolder(L"Corvantis", L"", maker_only, false, false));
  EXPECT_EQ(maker_only, std::wstring(appdata) + L"\\Corvantis\\");
  // Without create the folder is not made.
  EXPECT_EQ(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(CreateFolderTree, CreatesOnlyMissingLevels) {
  wchar_t appdata[MAX_PATH];
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appdata)));
  const std::wstring base = std::wstring(appdata) + L"\\Corvantis";
  // The first level is made beforehand, so the call has to step over it and create just the two
  // below.
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  std::wstring out;
  ASSERT_TRUE(GetCommonAppDataFolder(L"Corvantis", L"Diagnostics\\LOGDATA", out, true, false));
  EXPECT_NE(GetFileAttributesW((base + L"\\Diagnostics").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES);
  // An existing tree is fine.
  EXPECT_TRUE(CreateFolderTree(out, false));
}

TEST(StringFunctions, Table) {
  std::wstring device = L"\\\\?\\usb#vid_3a6c&pid_3a21#vs0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // Only the & between the two ids is there to replace, hence a count of 1.
  EXPECT_EQ(ReplaceChar(device, L'&', L'_'), 1);
  EXPECT_EQ(device.find(L'&'), std::wstring::npos);
  std::wstring two = L"vid_3a6c&pid_3a21&rev";
  EXPECT_EQ(ReplaceChar(two, L'&', L'_'), 2);

  EXPECT_EQ(GetPathFolder(L"C:\\Program Files\\Corvantis\\FV7310IP.dll"), L"C:\\Program Files\\Corvantis\\");
  // A backslash in first place does not count as the end of a folder, so the result is empty, as
  // it is for a name with no backslash at all.
  EXPECT_EQ(GetPathFolder(L"\\file"), L"");
  EXPECT_EQ(GetPathFolder(L"file"), L"");

  // The accented letter stays as it is, since only a to z are changed.
  EXPECT_EQ(ToUpperString(L"vid_3a6c&pid_\u00e9x"), L"VID_3A6C&PID_\u00e9X");
  EXPECT_TRUE(IsStringInList({L"a", L"Bc"}, L"Bc"));
  EXPECT_FALSE(IsStringInList({L"a", L"Bc"}, L"bc"));
}

}  // namespace

namespace {

TEST(GrantUsersFullAccess, OpensNewFoldersToThePackageGroupOnly) {
  // The package's group is a setting; the test uses the caller's own group,
  // which it may always give a folder.
  struct group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);
  setenv("FV_USERS_GROUP", own->gr_name, 1);
  wchar_t appdata[MAX_PATH];
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appdata)));
  const std::wstring existing = std::wstring(appdata) + L"\\Corvantis";
  ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
  // The mode is kept to show later that granting on the new levels did not touch this one.
  struct stat before {};
  ASSERT_EQ(stat(pal::to_native_path(existing).c_str(), &before), 0);

  // Two levels are missing here, and grant applies to each one the call creates.
  ASSERT_TRUE(CreateFolderTree(existing + L"\\Diagnostics\\LOGDATA\\", true));
  struct stat made {};
  ASSERT_EQ(stat(pal::to_native_path(existing + L"\\Diagnostics\\LOGDATA").c_str(), &made), 0);
  EXPECT_EQ(made.st_gid, getegid());
  // All three group bits must be set, whatever the umask took away when the folder was created.
  EXPECT_EQ(made.st_mode & S_IRWXG, static_cast<mode_t>(S_IRWXG));
  EXPECT_EQ(made.st_mode & S_IRWXO, 0u) << "other users gain nothing";
  // The level that existed already is left as it was.
  struct stat after {};
  ASSERT_EQ(stat(pal::to_native_path(existing).c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);

  // An unknown group makes the grant fail at the name lookup, before the folder is touched.
  setenv("FV_USERS_GROUP", "no-such-group-fv", 1);
  EXPECT_FALSE(GrantUsersFullAccess(existing));
  // Removed so that later tests in this process see the default group again.
  unsetenv("FV_USERS_GROUP");
}

}  // namespace
