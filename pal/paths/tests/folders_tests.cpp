/*
 * Checks the calls that report well-known Windows folders, both the path they return and the real
 * folder behind it. Expected paths are built from fixed text and the current user's name, then
 * compared with the answers from SHGetFolderPath and the directory queries. The default answers
 * are those of a 64-bit Windows; one test switches to the 32-bit ones through an environment
 * variable, which is process-wide and so is cleared again by a guard object. Buffers start with
 * marker text, so a call that writes nothing can be told from one that writes an empty string.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pal/paths/paths.h"
#include "pal/testing/testing.h"

namespace {

// Goes by the effective user id and not by a variable such as USER, so the expected profile path
// doesn't depend on the environment.
std::wstring user() { return pal::from_utf8(getpwuid(geteuid())->pw_name); }

std::wstring folder(int csidl, HANDLE token = nullptr) {
  wchar_t path[MAX_PATH] = L"unchanged";
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, path);
  EXPECT_EQ(hr, S_OK) << csidl;
  return path;
}

// False for a missing path as well as for one that is too open. Any bit for group or others fails
// it: 0700 & 077 is 0, but 0750 & 077 is 050.
bool is_owner_only_folder(const std::wstring& windows) {
  struct stat st {};
  return stat(pal::to_native_path(windows).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
}

// Sets FV_32BIT_WINDOWS for the life of the object.
struct ThirtyTwoBitWindows {
  ThirtyTwoBitWindows() { setenv("FV_32BIT_WINDOWS", "1", 1); }
  // Removes the variable and does not bring back an earlier value.
  ~ThirtyTwoBitWindows() { unsetenv("FV_32BIT_WINDOWS"); }
};

TEST(KnownFolders, AnswerAsA64BitWindowsAndExistAfterTheCall) {
  const std::wstring home = L"C:\\Users\\" + user();
  struct Case {
    int csidl;
    std::wstring windows;
  } cases[] = {
      {CSIDL_WINDOWS, L"C:\\Windows"},
      {CSIDL_SYSTEM, L"C:\\Windows\\System32"},
      {CSIDL_SYSTEMX86, L"C:\\Windows\\SysWOW64"},
      {CSIDL_PROGRAM_FILES, L"C:\\Program Files"},
      {CSIDL_PROGRAM_FILESX86, L"C:\\Program Files (x86)"},
      {CSIDL_PROGRAM_FILES_COMMON, L"C:\\Program Files\\Common Files"},
      {CSIDL_PROGRAM_FILES_COMMONX86, L"C:\\Program Files (x86)\\Common Files"},
      {CSIDL_COMMON_APPDATA, L"C:\\ProgramData"},
      {CSIDL_COMMON_DOCUMENTS, L"C:\\Users\\Public\\Documents"},
      {CSIDL_PROFILE, home},
      {CSIDL_APPDATA, home + L"\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, home + L"\\AppData\\Local"},
      {CSIDL_PERSONAL, home + L"\\Documents"},
      {CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, L"C:\\ProgramData"},
      {38, L"C:\\Program Files"},
  };
  // The order matters: asking for the folder is what should make it exist, so the check on disk
  // comes after the call.
  for (const Case& c : cases) {
    EXPECT_EQ(folder(c.csidl), c.windows) << c.csidl;
    EXPECT_TRUE(is_owner_only_folder(c.windows)) << c.csidl;
  }
  // A token of -1 asks for the default user's profile and not the caller's.
  EXPECT_EQ(folder(CSIDL_LOCAL_APPDATA, reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1))),
            L"C:\\Users\\Default\\AppData\\Local");
}

TEST(KnownFolders, RefuseWhatTheyDoNotKnow) {
  wchar_t path[MAX_PATH] = L"unchanged";
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
  // An unknown folder number clears the buffer, so a caller that ignores the result sees an empty
  // path and not old text.
  EXPECT_STREQ(path, L"");
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 7, path), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, nullptr), E_INVALIDARG);
}

TEST(KnownFolders, NarrowFormIsUtf8) {
  char path[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_STREQ(path, "C:\\Program Files (x86)");
  char windows[MAX_PATH] = {};
  EXPECT_EQ(GetWindowsDirectoryA(windows, MAX_PATH), 10u);
  EXPECT_STREQ(windows, "C:\\Windows");
}

TEST(KnownFolders, ThirtyTwoBitWindowsHasNoWow64Folders) {
  // Has to be in place before the calls below. The x86 folders then fall back to the plain ones,
  // and the Wow64 query fails outright.
  ThirtyTwoBitWindows setting;
  EXPECT_EQ(folder(CSIDL_PROGRAM_FILESX86), L"C:\\Program Files");
  EXPECT_EQ(folder(CSIDL_PROGRAM_FILES_COMMONX86), L"C:\\Program Files\\Common Files");
  EXPECT_EQ(folder(CSIDL_SYSTEMX86), L"C:\\Windows\\System32");
  wchar_t path[MAX_PATH] = L"unchanged";
  SetLastError(0);
  EXPECT_EQ(GetSystemWow64DirectoryW(path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

TEST(FolderQueries, FollowTheWindowsSizeRules) {
  const std::wstring expected = L"C:\\Windows\\SysWOW64";
  const UINT length = static_cast<UINT>(expected.size());
  wchar_t buffer[64];
  // On success the result leaves out the terminator; when the buffer is too small it is the size
  // needed, terminator included. The path has 19 characters, so sizes 64 and 20 return 19, while
  // 19 and 1 return 20 and leave the buffer alone.
  struct Case {
    UINT size;
    UINT result;
    bool written;
  } cases[] = {{64, length, true}, {length + 1, length, true}, {length, length + 1, false}, {1, length + 1, false}};
  for (const Case& c : cases) {
    // Refilled for each row, or the path written by the row before would hide a missing or an
    // unwanted write.
    std::wcscpy(buffer, L"untouched");
    EXPECT_EQ(GetSystemWow64DirectoryW(buffer, c.size), c.result) << c.size;
    EXPECT_EQ(std::wstring(buffer), c.written ? expected : L"untouched") << c.size;
  }
  EXPECT_EQ(GetSystemWow64DirectoryW(nullptr, 0), length + 1);
  EXPECT_EQ(GetWindowsDirectoryW(buffer, 64), 10u);
  EXPECT_STREQ(buffer, L"C:\\Windows");
  EXPECT_EQ(GetSystemDirectoryW(buffer, 64), 19u);
  EXPECT_STREQ(buffer, L"C:\\Windows\\System32");
}

TEST(FolderQueries, TempPathEndsInABackslashAndExists) {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, buffer);
  std::wstring expected = L"C:\\Users\\" + user() + L"\\AppData\\Local\\Temp\\";
  EXPECT_EQ(std::wstring(buffer, length), expected);
  EXPECT_TRUE(is_owner_only_folder(expected));
  // Too small a buffer follows the same rule: the result is the full length plus one for the
  // terminator.
  EXPECT_EQ(GetTempPathW(3, buffer), expected.size() + 1);
}

}  // namespace
