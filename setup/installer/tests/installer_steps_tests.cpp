// The installer's steps on their own: the exit status, the path checks, the
// payload lines, the version comparison, the folder removal, and the support
// library's help extraction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pal/base/utf.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"
#include "pal/testing/testing.h"
#include "setup/installer/public/outside_libraries.h"
#include "setup/installer/src/installer.h"

namespace kpxinstall {
namespace {

// Calls the installer's functions inside the test process and compares what they return with
// tables of expected values. The tests that touch files build them under fvtest::root() on the
// host and pass the same place on as a Windows path from pal::to_windows_path, so one file has two
// spellings here. Ready-made version libraries are looked up in the folder of the test program.
// The last test goes further: a child process packs a cabinet, the support library is loaded to
// unpack it, and the resulting files and log are read back.
std::string Bin() {
  const std::string self = fvtest::self_exe();
  return self.substr(0, self.find_last_of('/'));
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An exit status holds only the low byte of a code, so -2 arrives as 254 and 0xE0000247 as 0x47.
// Where that byte would be mistaken for another answer, 250 is expected instead: 256 would read as
// 0, 257 and 0xE0000301 as 1, and 0xE00002FE as the 254 of -2.
TEST(InstallerSteps, ExitStatusNeverTurnsAFailureIntoSuccess) {
  const struct {
    std::int32_t code;
    int status;
  } cases[] = {{0, 0},   {1, 1},     {-2, 254}, {-3, 253}, {-4, 252}, {-5, 251},
               {10, 10}, {0xE000020B - 0x100000000LL, 11}, {static_cast<std::int32_t>(0xE0000100u), 250},
               {static_cast<std::int32_t>(0xE0000301u), 250}, {256, 250}, {257, 250}, {static_cast<std::int32_t>(0xE00002FEu), 250},
               {static_cast<std::int32_t>(0xE0000247u), 0x47}, {-1, 250}};
  for (const auto& c : cases) EXPECT_EQ(ExitStatusOf(c.code), c.status) << std::hex << c.code;
}

// A path is judged part by part, with both slashes as separators. An empty part, such as the one
// after a trailing backslash, and a part that is exactly "." or ".." refuse the path, while "..a"
// and "a..b" are ordinary names. A colon is refused at the drive position and further in. A model
// name must be a single part.
TEST(InstallerSteps, RelativePathsAndModelNames) {
  for (const wchar_t* good : {L"a", L"a\\b", L"a/b\\c.dll", L"FV7310\\fv.pxf", L"..a", L"a..b"})
    EXPECT_TRUE(IsSafeRelativePath(good)) << pal::to_utf8(good);
  for (const wchar_t* bad : {L"", L"..", L"..\\a", L"a\\..\\b", L"a\\..", L"\\a", L"/a", L"C:a", L"C:\\a", L"a\\\\b",
                             L"a\\.\\b", L"a\\", L"a:b"})
    EXPECT_FALSE(IsSafeRelativePath(bad)) << pal::to_utf8(bad);
  for (const wchar_t* good : {L"FV7310", L"BRCT3", L"a b"}) EXPECT_TRUE(IsSafeModelName(good));
  for (const wchar_t* bad : {L"", L".", L"..", L"a\\b", L"a/b", L"C:"}) EXPECT_FALSE(IsSafeModelName(bad));
}

TEST(InstallerSteps, PayloadLines) {
  const struct {
    const wchar_t* line;
    const wchar_t* name;
    const wchar_t* folder;
    const wchar_t* sub;
    const wchar_t* file;
    const wchar_t* type;
  } cases[] = {
      {L"S.exe=38\\A\\B\\S.exe,Service", L"S.exe", L"C:\\Program Files\\", L"A\\B\\", L"S.exe", L"Service"},
      {L"x.dll=38\\x.dll", L"x.dll", L"C:\\Program Files\\", L"", L"x.dll", L""},
      {L"x.dll= 38\\x.dll,Service ", L"x.dll", L"C:\\Program Files\\", L"", L"x.dll", L"Service "},
      {L"x.dll=42\\C\\x.dll,32COMDLL,more", L"x.dll", L"C:\\Program Files (x86)\\", L"C\\", L"x.dll", L"32COMDLL,more"},
      {L"x.dll=38abc\\x.dll", L"x.dll", L"C:\\Program Files\\", L"", L"x.dll", L""},
      // Skipped: no "=", no "\", a folder the shell does not know, no name or
      // file name, and every path that would leave its folder.
      {L"x.dll", L"", L"", L"", L"", L""},
      {L"x.dll=38", L"", L"", L"", L"", L""},
      {L"x.dll=9999\\x.dll", L"", L"", L"", L"", L""},
      {L"=38\\x.dll", L"", L"", L"", L"", L""},
      {L"x.dll=38\\A\\", L"", L"", L"", L"", L""},
      {L"x.dll=38\\..\\x.dll", L"", L"", L"", L"", L""},
      {L"x.dll=38\\A\\..\\..\\x.dll", L"", L"", L"", L"", L""},
      {L"..\\x.dll=38\\x.dll", L"", L"", L"", L"", L""},
      {L"x.dll=38\\\\x.dll", L"", L"", L"", L"", L""},
      {L"x.dll=38\\E:\\x.dll", L"", L"", L"", L"", L""},
  };
  for (const auto& c : cases) {
    // All five fields are compared, so a skipped line has to come back wholly empty, with no name
    // left over.
    const PayloadEntry e = ParsePayloadLine(c.line);
    EXPECT_EQ(e.name, c.name) << pal::to_utf8(c.line);
    EXPECT_EQ(e.folder, c.folder) << pal::to_utf8(c.line);
    EXPECT_EQ(e.subFolders, c.sub) << pal::to_utf8(c.line);
    EXPECT_EQ(e.fileName, c.file) << pal::to_utf8(c.line);
    EXPECT_EQ(e.type, c.type) << pal::to_utf8(c.line);
  }
}

TEST(InstallerSteps, SourceFileIsNewer) {
  auto place = [](const char* version, const std::string& name) {
    // The library's name is CMake's C identifier of the version text.
    std::string id = std::string("_") + version;
    for (auto& c : id)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    const std::string target = fvtest::root() + "/" + name;
    // The cases share dest.dll, so without overwriting, the copy for the second case would throw.
    std::filesystem::copy_file(Bin() + "/libsetup_version_" + id + ".so", target,
                               std::filesystem::copy_options::overwrite_existing);
    return pal::to_windows_path(target);
  };
  const struct {
    const char* source;
    const char* destination;
    const char* sourceName;
    bool newer;
  } cases[] = {
      {"2, 0, 0, 0", "2, 0, 0, 0", "a.dll", false},
      {"2, 0, 0, 0", "1, 9, 9, 9", "a.dll", true},
      {"1, 9, 9, 9", "2, 0, 0, 0", "a.dll", false},
      {"1, 0, 0, 9", "1, 0, 1, 0", "a.dll", false},
      {"1, 0, 0, 1", "1.0.0.1", "a.dll", false},
      {"1, 0, 1, 0", "1, 0, 0, 9", "a.DLL", true},
      {"1, 0, 1, 0", "1, 0, 0, 9", "a.Exe", true},
      // Another extension is copied without comparing.
      {"1, 0, 0, 1", "2, 0, 0, 0", "a.ocx", true},
  };
  for (const auto& c : cases) {
    const std::wstring source = place(c.source, std::string("src-") + c.sourceName);
    const std::wstring destination = place(c.destination, "dest.dll");
    EXPECT_EQ(IsSourceFileNewer(source, destination), c.newer) << c.source << " over " << c.destination;
  }
  // A destination without version data reads "X, X, X, X", that is 0.0.0.0.
  EXPECT_TRUE(IsSourceFileNewer(place("1, 0, 0, 1", "s.dll"), L"C:\\missing.dll"));
}

TEST(InstallerSteps, FolderTreeWithAndWithoutRecursion) {
  const std::string top = fvtest::root() + "/tree";
  std::filesystem::create_directories(top + "/sub/deeper");
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // deletion starts.
  for (const char* file : {"/a.txt", "/sub/b.txt", "/sub/deeper/c.txt"}) std::ofstream(top + file) << "x";
  // Zero is success even though the folder itself remains: without recursion only the files
  // directly in it go.
  EXPECT_EQ(DeleteFolderTree(pal::to_windows_path(top), false), 0u);
  EXPECT_FALSE(std::filesystem::exists(top + "/a.txt"));
  EXPECT_TRUE(std::filesystem::exists(top + "/sub/b.txt")) << "without recursion the sub-folder stays";
  EXPECT_EQ(DeleteFolderTree(pal::to_windows_path(top), true), 0u);
  EXPECT_FALSE(std::filesystem::exists(top));
  EXPECT_EQ(DeleteFolderTree(pal::to_windows_path(top), true), 0u) << "a missing folder is done";
}

TEST(SupportLibrary, HelpEntriesThatWouldLeaveTheTargetAreRefused) {
  const std::string sources = fvtest::root() + "/src";
  std::filesystem::create_directories(sources);
  std::ofstream(sources + "/page.htm") << "<p>help</p>";
  std::ofstream(sources + "/evil.txt") << "evil";
  const std::string cab = fvtest::root() + "/HELP_ENU.CAB";
  const std::vector<std::string> args{cab, "FV7310.htm=" + sources + "/page.htm", "images\\page.htm=" + sources + "/page.htm",
                                      "..\\evil.txt=" + sources + "/evil.txt", "/abs.txt=" + sources + "/evil.txt"};
  const pid_t pid = fvtest::spawn_program(FV_MAKE_CAB, args);
  ASSERT_EQ(fvtest::wait_child(pid), 0);

  // From here ..\evil.txt would land in help, one level up, which is where its absence is checked
  // below.
  const std::string target = fvtest::root() + "/help/ENG";
  std::filesystem::create_directories(target);
  HMODULE library = LoadLibraryW(pal::from_utf8(FV_KPXUTILS).c_str());
  ASSERT_NE(library, nullptr);
  auto extract = reinterpret_cast<ExtractHELPFn>(GetProcAddress(library, "ExtractHELP"));
  ASSERT_NE(extract, nullptr);
  // Refused entries are passed over and do not make the call fail.
  EXPECT_TRUE(extract(pal::to_windows_path(cab).c_str(), pal::to_windows_path(target).c_str()));
  // The function pointer is dead after this, so the extraction has to come first.
  FreeLibrary(library);
  EXPECT_EQ(Slurp(target + "/FV7310.htm"), "<p>help</p>");
  EXPECT_EQ(Slurp(target + "/images/page.htm"), "<p>help</p>");
  EXPECT_FALSE(std::filesystem::exists(fvtest::root() + "/help/evil.txt"));
  EXPECT_FALSE(std::filesystem::exists("/abs.txt"));
  const std::string log = Slurp(fvtest::root() + "/kpxutils-standin.log");
  EXPECT_NE(log.find("refused ..\\evil.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("refused \\abs.txt"), std::string::npos) << log;
}

}  // namespace
}  // namespace kpxinstall
