/*
 * Checks the Win32 file calls against real files on a POSIX system. A test usually puts files in
 * place through native paths, acts on them through Windows paths, often in another case, and then
 * compares the return value, the last error and the bytes or mode found on disk. The last error
 * and errno are shared state that later calls can overwrite, so they are read straight after the
 * call under test. Steps within a test build on each other: a refused call is followed by a look
 * at what it left untouched, and later calls rely on the files that earlier ones made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pal/base/root.h"
#include "pal/paths/paths.h"
#include "pal/testing/testing.h"

namespace {

std::string native(const wchar_t* windows) { return pal::to_native_path(windows); }

// The path must hold a slash, because all before the last one is made as the parent folder. The
// assertion needs a void function, and it ends only this helper, not the calling test.
void write_native(const std::string& path, const std::string& text) {
  ASSERT_TRUE(pal::make_dirs(path.substr(0, path.find_last_of('/')), 0700));
  // The stream is a temporary, so the file is flushed and closed when this statement ends and the
  // next check sees all the bytes. An existing file is cut to nothing first but keeps its mode.
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened gives an empty string, just as an empty file does, so callers
// compare with text that isn't empty.
std::string read_native(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses lstat, so a link would report its own mode and not that of its target. The mask drops the
// file type bits: 0100700 for a regular file becomes 0700.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lists names in the order the find calls give them, with the dot entries included. It passes a
// native folder with a wildcard added, so it also relies on FindFirstFileW taking native paths. A
// failed search gives an empty list.
std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pal::from_utf8(folder + "/*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  // The first call has already filled data, so the name is stored before FindNextFileW overwrites
  // it.
  do names.push_back(pal::to_utf8(data.cFileName));
  while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

TEST(FileAttributes, TellFoldersFilesReadOnlyAndWhatIsMissing) {
  write_native(native(L"C:\\Data\\File.txt"), "abc");
  EXPECT_EQ(GetFileAttributesW(L"C:\\data"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"c:\\DATA\\file.TXT"), FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Data\\File.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Data\\File.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // Setting NORMAL drops the read-only bit, but NORMAL is not what reads back: a plain file
  // reports ARCHIVE.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Data\\File.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Data\\File.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesA("C:\\Data\\File.txt"), FILE_ATTRIBUTE_ARCHIVE);

  // The error depends on where the path breaks. If only the last component is missing it is
  // FILE_NOT_FOUND; if a parent is missing, or is a file as in File.txt\Below, it is
  // PATH_NOT_FOUND. The empty path counts as the second kind.
  struct Missing {
    const wchar_t* path;
    DWORD error;
  } missing[] = {
      {L"C:\\Data\\Nothing.txt", ERROR_FILE_NOT_FOUND},
      {L"C:\\NoFolder\\Nothing.txt", ERROR_PATH_NOT_FOUND},
      {L"C:\\Data\\File.txt\\Below", ERROR_PATH_NOT_FOUND},
      {L"", ERROR_PATH_NOT_FOUND},
  };
  for (const Missing& m : missing) {
    // Three rows in a row expect the same error, so without this reset a call that set none would
    // pass on the value left by the row before.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(m.path), INVALID_FILE_ATTRIBUTES) << pal::to_utf8(m.path);
    EXPECT_EQ(GetLastError(), m.error) << pal::to_utf8(m.path);
  }
  EXPECT_FALSE(SetFileAttributesW(L"C:\\Data\\Nothing.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(PathFileExistsW(L"C:\\DATA"));
  EXPECT_FALSE(PathFileExistsW(L"C:\\Data\\Nothing.txt"));
}

TEST(Folders, CreateAndRemoveWithTheWindowsErrors) {
  EXPECT_TRUE(CreateDirectoryW(L"C:\\Tree", nullptr));
  // New folders are open to their owner alone, with no bits for group or others.
  EXPECT_EQ(mode_of(native(L"C:\\Tree")), 0700u);
  EXPECT_TRUE(CreateDirectoryW(L"C:\\tree\\Level\\", nullptr)) << "a trailing backslash is fine";
  EXPECT_EQ(GetFileAttributesW(L"C:\\Tree\\Level"), FILE_ATTRIBUTE_DIRECTORY);

  // The folder exists under another spelling, so this must be refused. On a case-sensitive disk a
  // plain mkdir would make a second folder here.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\TREE", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\Missing\\Level", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // This file makes Level non-empty and also serves as the row that asks to remove a file as if it
  // were a folder.
  write_native(native(L"C:\\Tree\\Level\\f.txt"), "x");
  struct Removal {
    const wchar_t* path;
    DWORD error;
  } refused[] = {
      {L"C:\\Tree", ERROR_DIR_NOT_EMPTY},
      {L"C:\\Tree\\Level\\f.txt", ERROR_DIRECTORY},
      {L"C:\\Tree\\Gone", ERROR_FILE_NOT_FOUND},
      {L"C:\\Gone\\Gone", ERROR_PATH_NOT_FOUND},
  };
  for (const Removal& r : refused) {
    EXPECT_FALSE(RemoveDirectoryW(r.path)) << pal::to_utf8(r.path);
    EXPECT_EQ(GetLastError(), r.error) << pal::to_utf8(r.path);
  }
  // The tree has to go from the bottom up, since a folder that still holds something is refused
  // with ERROR_DIR_NOT_EMPTY.
  ASSERT_TRUE(DeleteFileW(L"C:\\TREE\\LEVEL\\F.TXT"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\Tree\\Level"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\Tree"));
}

TEST(DeleteFile, RefusesFoldersAndReadOnlyFiles) {
  write_native(native(L"C:\\Del\\ro.txt"), "x");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Del\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // POSIX unlink looks at the folder's permissions and not at the file's, so a bare unlink would
  // succeed here. The refusal has to come from a check of the read-only attribute.
  EXPECT_FALSE(DeleteFileW(L"C:\\Del\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(L"C:\\Del"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(L"C:\\Del\\none.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Clearing the attributes first, as the uninstaller does, lets it go.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Del\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(L"C:\\Del\\ro.txt"));
}

TEST(CopyFile, CopiesContentsAndModeAndKeepsTheTargetOnRefusal) {
  const std::string source = native(L"C:\\Src\\prog.exe");
  write_native(source, "program bytes");
  // A stream creates files without execute bits, so the source gets them here. Finding 0700 on the
  // target then shows that the mode was copied and not just defaulted.
  chmod(source.c_str(), 0700);
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Dst", nullptr));
  // The last argument is the fail-if-exists flag. TRUE succeeds here because the target is not
  // there yet; the same call is refused further down.
  ASSERT_TRUE(CopyFileW(L"C:\\SRC\\Prog.exe", L"C:\\Dst\\prog.exe", TRUE));
  const std::string target = native(L"C:\\Dst\\prog.exe");
  EXPECT_EQ(read_native(target), "program bytes");
  EXPECT_EQ(mode_of(target), 0700u);

  // Source and target now differ, so the reads below can tell a refused copy (still "program
  // bytes") from one that went through ("new bytes").
  write_native(source, "new bytes");
  EXPECT_FALSE(CopyFileW(L"C:\\Src\\prog.exe", L"C:\\Dst\\prog.exe", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(read_native(target), "program bytes");
  ASSERT_TRUE(CopyFileW(L"C:\\Src\\prog.exe", L"C:\\Dst\\prog.exe", FALSE));
  EXPECT_EQ(read_native(target), "new bytes");

  // Permission to overwrite does not reach a read-only target: FALSE as the last argument still
  // ends in access denied.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Dst\\prog.exe", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CopyFileW(L"C:\\Src\\prog.exe", L"C:\\Dst\\prog.exe", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(CopyFileW(L"C:\\Src\\none.exe", L"C:\\Dst\\none.exe", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(L"C:\\Src\\prog.exe", L"C:\\NoSuchFolder\\prog.exe", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder can't be the source of a copy, and the error is access denied although the folder
  // exists.
  EXPECT_FALSE(CopyFileW(L"C:\\Src", L"C:\\Dst\\folder", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The exact list also shows that the refused copies to none.exe and folder created nothing. It
  // depends on the dot entries coming first.
  EXPECT_EQ(folder_entries(native(L"C:\\Dst")), (std::vector<std::string>{".", "..", "prog.exe"}))
      << "no temporary file is left behind";
}

TEST(MoveFile, ReplacesOnlyWhenAsked) {
  write_native(native(L"C:\\Mv\\a.txt"), "a");
  write_native(native(L"C:\\Mv\\b.txt"), "b");
  // Without the replace flag an existing target stops the move. POSIX rename would overwrite it
  // silently, so the target's text is checked as well as the error.
  EXPECT_FALSE(MoveFileExW(L"C:\\Mv\\a.txt", L"C:\\Mv\\b.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(read_native(native(L"C:\\Mv\\b.txt")), "b");
  ASSERT_TRUE(MoveFileExW(L"C:\\MV\\A.TXT", L"C:\\Mv\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(read_native(native(L"C:\\Mv\\b.txt")), "a");
  EXPECT_EQ(GetFileAttributesW(L"C:\\Mv\\a.txt"), INVALID_FILE_ATTRIBUTES);
  // Moves a whole folder. Its remaining file, b.txt, must then be reachable under the new name.
  ASSERT_TRUE(MoveFileW(L"C:\\Mv", L"C:\\Moved"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Moved\\b.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(MoveFileExW(L"C:\\Gone", L"C:\\Other", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

class FindFiles : public ::testing::Test {
 protected:
  // Runs before each test of this fixture. Every file holds its own name as text, which fixes its
  // size: b.txt is 5 bytes long. A failed assertion here keeps the test body from running.
  void SetUp() override {
    for (const char* name : {"b.txt", "A.TXT", "c.dat", "noext"}) write_native(native(L"C:\\Find") + "/" + name, name);
    ASSERT_TRUE(pal::make_dirs(native(L"C:\\Find\\Sub"), 0700));
  }

  // Collects the names that match a pattern. The error is written only when the search can't
  // start, so a caller that passes it should expect an empty result.
  static std::vector<std::string> find(const wchar_t* pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE handle = FindFirstFileW(pattern, &data);
    if (handle == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    do names.push_back(pal::to_utf8(data.cFileName));
    while (FindNextFileW(handle, &data));
    // FindNextFileW returns false both at the end and on failure; only this error tells a complete
    // list from one that was cut short. It is read before FindClose can change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(handle));
    return names;
  }
};

TEST_F(FindFiles, MatchesWildcardsWithoutRegardToCase) {
  using Names = std::vector<std::string>;
  // The order matters: dot entries first, then names sorted without regard to case. Sorting by
  // bytes would put Sub ahead of b.txt. As the patterns below show, *.* also matches names without
  // a dot, and NOEXT.* matches noext.
  const Names all = {".", "..", "A.TXT", "b.txt", "c.dat", "noext", "Sub"};
  struct Case {
    const wchar_t* pattern;
    Names names;
  } cases[] = {
      {L"C:\\Find\\*", all},
      {L"C:\\find\\*.*", all},
      {L"C:\\Find\\*.txt", {"A.TXT", "b.txt"}},
      {L"C:\\Find\\?.DAT", {"c.dat"}},
      {L"C:\\Find\\NOEXT.*", {"noext"}},
      {L"C:\\Find\\B.Txt", {"b.txt"}},
      {L"C:\\Find\\s*", {"Sub"}},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.pattern), c.names) << pal::to_utf8(c.pattern);
}

TEST_F(FindFiles, ReportsWhatItFoundAndWhyNothing) {
  WIN32_FIND_DATAW data;
  // The pattern matches Sub alone, so the very next step has to report the end of the search.
  HANDLE handle = FindFirstFileW(L"C:\\Find\\s*", &data);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(FindNextFileW(handle, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(handle));
  // The first close ended the handle's life, so a second one must fail with an error and not
  // release anything twice.
  EXPECT_FALSE(FindClose(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A name without wildcards is a valid pattern that finds just that entry, a common way to read a
  // file's size and time.
  handle = FindFirstFileW(L"C:\\Find\\b.txt", &data);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  // A FILETIME counts 100-nanosecond steps from 1601, so any present-day time has a non-zero high
  // half. Zero would mean the field was never filled in.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(handle);

  DWORD error = 0;
  EXPECT_TRUE(find(L"C:\\Find\\zzz*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(find(L"C:\\NoFolder\\*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A trailing backslash leaves no name to match, which counts as nothing found and not as a
  // listing of the folder.
  EXPECT_TRUE(find(L"C:\\Find\\", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The root of a drive has no "." and "..".
  std::vector<std::string> root = find(L"C:\\*");
  EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), "Find"), 1);
}

// Changes the current folder for the life of the object.
class CurrentFolder {
 public:
  // The old folder is saved before anything changes. With a null buffer getcwd allocates the
  // string, so it is copied and then freed. The new folder is made first because
  // SetCurrentDirectoryW refuses one that is missing.
  explicit CurrentFolder(const wchar_t* windows) {
    char* old = getcwd(nullptr, 0);
    old_ = old;
    std::free(old);
    EXPECT_TRUE(pal::make_dirs(pal::to_native_path(windows), 0700));
    EXPECT_TRUE(SetCurrentDirectoryW(windows));
  }
  // The current folder belongs to the whole process, so it must be put back even when an assertion
  // leaves the test early; otherwise later relative paths would start in the wrong place.
  ~CurrentFolder() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

TEST(CurrentFolderAndFullPaths, FollowTheCurrentFolder) {
  CurrentFolder cwd(L"C:\\Work\\Here");
  wchar_t buffer[MAX_PATH];
  // On success the count leaves out the terminator: C:\Work\Here has 12 characters. A buffer of 12
  // has no room for the terminator, so the last call in this group returns the needed size, 13.
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 12u);
  EXPECT_STREQ(buffer, L"C:\\Work\\Here");
  char narrow[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, narrow), 12u);
  EXPECT_STREQ(narrow, "C:\\Work\\Here");
  EXPECT_EQ(GetCurrentDirectoryW(12, buffer), 13u);

  // Paths are resolved as text, and these files need not exist. Climbing past the root stops
  // there, so four steps up from C:\Work\Here give C:\x. A path that ends in a separator, or is
  // just a drive, has no file part.
  struct Case {
    const wchar_t* input;
    const wchar_t* full;
    const wchar_t* file_part;
  } cases[] = {
      {L"name.txt", L"C:\\Work\\Here\\name.txt", L"name.txt"},
      {L"..\\Other\\.\\x.ini", L"C:\\Work\\Other\\x.ini", L"x.ini"},
      {L"..\\..\\..\\..\\x", L"C:\\x", L"x"},
      {L"D:/a/b/", L"D:\\a\\b\\", nullptr},
      {L"\\\\?\\C:\\long\\p", L"C:\\long\\p", L"p"},
      {L"\\\\srv\\share\\f", L"\\\\srv\\share\\f", L"f"},
      {L"C:", L"C:\\", nullptr},
  };
  for (const Case& c : cases) {
    // Starts as a non-null marker, so the rows that expect null prove that the call really wrote
    // null.
    LPWSTR file_part = reinterpret_cast<LPWSTR>(1);
    DWORD length = GetFullPathNameW(c.input, MAX_PATH, buffer, &file_part);
    EXPECT_EQ(std::wstring(buffer, length), c.full) << pal::to_utf8(c.input);
    if (c.file_part) EXPECT_STREQ(file_part, c.file_part) << pal::to_utf8(c.input);
    else EXPECT_EQ(file_part, nullptr) << pal::to_utf8(c.input);
  }
  // The full path C:\Work\Here\name.txt has 21 characters, so a buffer of 5 gets the answer 22,
  // terminator included.
  EXPECT_EQ(GetFullPathNameW(L"name.txt", 5, buffer, nullptr), 22u);
  EXPECT_EQ(GetFullPathNameW(L"", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

  write_native(pal::to_native_path(L"C:\\Work\\Here\\file"), "x");
  // The name resolves against the current folder and exists, but it is a file. That gives
  // ERROR_DIRECTORY, where the missing folder below gives ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(SetCurrentDirectoryW(L"file"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\Work\\Missing"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(RuntimeOpens, MapPathsAndStayOwnerOnly) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\temp", nullptr));
  FILE* out = _wfopen(L"C:\\TEMP\\resultBlank.txt", L"wt");
  ASSERT_NE(out, nullptr);
  std::fputs("[ratio] 0.5\n", out);
  std::fclose(out);
  const std::string path = native(L"C:\\temp\\resultBlank.txt");
  EXPECT_EQ(read_native(path), "[ratio] 0.5\n");
  // A plain fopen would create the file as 0666 less the umask, often 0644. The mapped open has to
  // leave out group and others whatever the umask is.
  EXPECT_EQ(mode_of(path), 0600u);

  FILE* append = _fsopen("C:\\temp\\resultBlank.txt", "a+", _SH_DENYWR);
  ASSERT_NE(append, nullptr);
  std::fputs("more\n", append);
  std::fclose(append);
  EXPECT_EQ(read_native(path), "[ratio] 0.5\nmore\n");

  errno = 0;
  EXPECT_EQ(_wfopen(L"C:\\temp\\none.txt", L"rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A mode string is refused if its first letter is unknown, as here, or if a later one is, as in
  // rz below.
  EXPECT_EQ(_wfopen(L"C:\\temp\\x.txt", L"q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_wfopen(L"C:\\temp\\x.txt", L"rz"), nullptr);
  EXPECT_EQ(errno, EINVAL);

  // The link points at the file written above. Had the open followed it, mode w would have emptied
  // that file, so the text is read again afterwards.
  ASSERT_EQ(symlink(path.c_str(), native(L"C:\\temp\\link.txt").c_str()), 0);
  EXPECT_EQ(_wfopen(L"C:\\temp\\link.txt", L"w"), nullptr) << "a link in a shared folder is not followed";
  EXPECT_EQ(read_native(path), "[ratio] 0.5\nmore\n");

  EXPECT_EQ(_waccess(L"C:\\temp\\resultBlank.txt", 6), 0);
  EXPECT_EQ(_access("C:\\temp\\none.txt", 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // The mode argument is 0 for existence, 2 for write, 4 for read and 6 for both. Read-only leaves
  // reading allowed and turns writing into EACCES, while 1 is no valid mode and gives EINVAL.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\temp\\resultBlank.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(_waccess(L"C:\\temp\\resultBlank.txt", 4), 0);
  EXPECT_EQ(_waccess(L"C:\\temp\\resultBlank.txt", 2), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_waccess(L"C:\\temp\\resultBlank.txt", 1), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
