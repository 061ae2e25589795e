/*
 * Checks the translation between Windows paths and native ones in both directions. Drives map to
 * drive_ folders under the root, network shares to unc, device names to dev, and Z: to the native
 * root folder. The mapping works on text first, then looks at the disk to find existing names
 * whatever their case, so several tests create files before they ask. Paths that don't exist still
 * map, which is what lets new files be created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "pal/base/root.h"
#include "pal/paths/paths.h"
#include "pal/testing/testing.h"

namespace {

std::string root() { return fvtest::root(); }

// What the file holds doesn't matter here; it exists so that the lookup has a name to find. The
// path must contain a slash.
void make_file(const std::string& path) {
  ASSERT_TRUE(pal::make_dirs(path.substr(0, path.find_last_of('/')), 0700));
  std::ofstream(path) << "x";
}

// Runs a body with the current folder changed, and changes it back.
class CurrentFolder {
 public:
  // Takes a native path and uses chdir directly, so setting up the relative path tests doesn't
  // depend on the mapping they check.
  explicit CurrentFolder(const std::string& folder) {
    char* old = getcwd(nullptr, 0);
    old_ = old;
    std::free(old);
    EXPECT_TRUE(pal::make_dirs(folder, 0700));
    EXPECT_EQ(chdir(folder.c_str()), 0);
  }
  ~CurrentFolder() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

TEST(PathMapping, WindowsFormsMapUnderTheRoot) {
  const std::string r = root();
  struct Case {
    const wchar_t* windows;
    std::string native;
  } cases[] = {
      {L"C:\\ProgramData\\Corvantis\\Log.txt", r + "/drive_c/ProgramData/Corvantis/Log.txt"},
      {L"c:/mixed\\Separators/x", r + "/drive_c/mixed/Separators/x"},
      {L"D:\\data", r + "/drive_d/data"},
      {L"C:", r + "/drive_c"},
      {L"C:\\", r + "/drive_c"},
      {L"C:relative\\to\\root", r + "/drive_c/relative/to/root"},
      {L"\\rooted\\path", r + "/drive_c/rooted/path"},
      {L"C:\\a\\.\\b\\..\\c\\\\d\\", r + "/drive_c/a/c/d"},
      {L"C:\\..\\..\\etc\\passwd", r + "/drive_c/etc/passwd"},
      {L"\\\\?\\C:\\Long\\Path", r + "/drive_c/Long/Path"},
      {L"\\\\.\\E:\\x", r + "/drive_e/x"},
      {L"\\\\server\\share\\dir\\f.txt", r + "/unc/server/share/dir/f.txt"},
      {L"\\\\server\\share\\..\\..\\x", r + "/unc/server/share/x"},
      {L"\\\\?\\UNC\\server\\share\\f", r + "/unc/server/share/f"},
      {L"\\\\?\\usb#vid_3a6c&pid_3a21#5&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
       r + "/dev/usb#vid_3a6c&pid_3a21#5&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"},
      {L"Z:\\", "/"},
      {L"Z:\\usr\\lib", "/usr/lib"},
      {L"/usr/../usr/lib/", "/usr/lib"},
  };
  for (const Case& c : cases) EXPECT_EQ(pal::to_native_path(c.windows), c.native) << pal::to_utf8(c.windows);
  // The explicit length of 15 keeps the embedded null: 9 characters, the null, then 5 more. The
  // mapping must stop at the null, as a C string would.
  std::wstring with_nul(L"C:\\before\0after", 15);
  EXPECT_EQ(pal::to_native_path(with_nul), r + "/drive_c/before");
  // A path that is native already passes through and is not put under the root a second time.
  EXPECT_EQ(pal::to_native_path(pal::from_utf8(r + "/drive_c/Native")), r + "/drive_c/Native");
}

TEST(PathMapping, TheSystemDriveAlwaysExists) {
  // The result is dropped on purpose; the call is made for its side effect of creating the folder
  // for C:.
  pal::to_native_path(L"C:\\anything");
  struct stat st {};
  ASSERT_EQ(stat((root() + "/drive_c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(stat((root() + "/drive_d").c_str(), &st), 0) << "only C: is made on use";
}

TEST(PathMapping, ExistingComponentsAreFoundWithoutRegardToCase) {
  const std::string r = root();
  make_file(r + "/drive_c/Program Files (x86)/Corvantis/FV7310/HWProps.ini");
  EXPECT_EQ(pal::to_native_path(L"c:\\PROGRAM FILES (X86)\\corvantis\\fv7310\\hwprops.INI"),
            r + "/drive_c/Program Files (x86)/Corvantis/FV7310/HWProps.ini");
  // Missing components keep their spelling, after the ones that were found.
  EXPECT_EQ(pal::to_native_path(L"C:\\program files (x86)\\CORVANTIS\\New\\File.TXT"),
            r + "/drive_c/Program Files (x86)/Corvantis/New/File.TXT");
}

TEST(PathMapping, AnExactMatchWinsAndAnAmbiguousOneIsKeptAsWritten) {
  const std::string r = root();
  // Needs a file system that tells case apart, since both folders must exist side by side.
  make_file(r + "/drive_c/Twins/abc/f");
  make_file(r + "/drive_c/Twins/ABC/f");
  EXPECT_EQ(pal::to_native_path(L"C:\\twins\\abc"), r + "/drive_c/Twins/abc");
  EXPECT_EQ(pal::to_native_path(L"C:\\twins\\ABC"), r + "/drive_c/Twins/ABC");
  // Abc fits both folders and equals neither, so no choice is made. Everything after it also stays
  // as written: F is not turned into f, though both folders hold an f.
  EXPECT_EQ(pal::to_native_path(L"C:\\twins\\Abc\\F"), r + "/drive_c/Twins/Abc/F");
}

TEST(PathMapping, NonAsciiNamesFoldToo) {
  const std::string r = root();
  make_file(r + "/drive_c/Données/Über.txt");
  // Folding has to work on characters beyond ASCII; comparing UTF-8 bytes with only A to Z folded
  // would miss É against é.
  EXPECT_EQ(pal::to_native_path(L"C:\\DONNÉES\\über.TXT"), r + "/drive_c/Données/Über.txt");
}

TEST(PathMapping, RelativePathsStartAtTheCurrentFolderAndStayOnItsDrive) {
  const std::string r = root();
  CurrentFolder cwd(r + "/drive_c/Work/Here");
  EXPECT_EQ(pal::to_native_path(L"sub\\file.txt"), r + "/drive_c/Work/Here/sub/file.txt");
  EXPECT_EQ(pal::to_native_path(L".\\a\\..\\b"), r + "/drive_c/Work/Here/b");
  // The current folder is two levels below the drive, so the last two of the four steps up have no
  // effect and the path stays on C:.
  EXPECT_EQ(pal::to_native_path(L"..\\..\\..\\..\\top"), r + "/drive_c/top");
  // The lookup starts inside Here, which has no such entry. The Work folder higher up must not be
  // matched.
  EXPECT_EQ(pal::to_native_path(L"WORK"), r + "/drive_c/Work/Here/WORK");
}

TEST(PathMapping, NativePathsShowInWindowsForm) {
  const std::string r = root();
  struct Case {
    std::string native;
    const wchar_t* windows;
  } cases[] = {
      {r + "/drive_c", L"C:\\"},
      {r + "/drive_c/", L"C:\\"},
      {r + "/drive_c/Windows/System32", L"C:\\Windows\\System32"},
      {r + "/drive_d//x/", L"D:\\x"},
      {r + "/unc/server/share/f", L"\\\\server\\share\\f"},
      {"/", L"Z:\\"},
      {"/usr/lib/x.so", L"Z:\\usr\\lib\\x.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(pal::to_windows_path(c.native), c.windows) << c.native;
  // Folders under the root that are not drives show on Z: with their full path.
  for (const std::string& other : {r + "/run", r + "/drive_cc/x", r + "/drive_z"}) {
    // A drive folder needs exactly one letter, which rules out drive_cc, and drive_z is left out
    // because Z: already stands for the native root. The way back must still give the same path.
    std::wstring windows = pal::to_windows_path(other);
    EXPECT_EQ(windows.substr(0, 3), L"Z:\\") << other;
    EXPECT_EQ(pal::to_native_path(windows), other);
  }
}

TEST(PathMapping, WindowsFormRoundTrips) {
  const std::string r = root();
  // Only this file is created. The drive_f path need not exist, and /tmp goes by way of Z:, so the
  // round trip is tried with and without help from the disk.
  make_file(r + "/drive_c/Round/Trip.txt");
  for (const std::string& native : {r + "/drive_c/Round/Trip.txt", r + "/drive_f/a/b", std::string("/tmp")}) {
    EXPECT_EQ(pal::to_native_path(pal::to_windows_path(native)), native);
  }
}

}  // namespace
