/*
 * Checks the private profile functions, the Win32 calls that read and write INI files, by
 * comparing their results, last-error codes and the exact bytes left on disk. Most tests write a
 * file through its native path, call the API with the Windows path or a bare name, then read the
 * native file back. Tests built on the fixture share one sample file, written again before each of
 * them; the others make their own files. The last part runs several processes, then several
 * threads, against one file to show that no update is lost.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pal/base/root.h"
#include "pal/paths/paths.h"
#include "pal/profile/profile.h"
#include "pal/testing/testing.h"

namespace {

const wchar_t* const kFile = L"C:\\Program Files (x86)\\Corvantis\\FV7310\\HWProps.ini";

// ASSERT_TRUE needs a function returning void and leaves just this helper when it fails, so the
// calling test carries on. The path must contain a slash, since the part before the last one is
// the folder to create. The temporary stream closes at the end of its statement, so the bytes are
// on disk before the next API call.
void write_native(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(pal::make_dirs(path.substr(0, path.find_last_of('/')), 0700));
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened gives an empty string, so comparing with non-empty text also proves
// that the file exists.
std::string read_native(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string file_bytes() { return read_native(pal::to_native_path(kFile)); }

// The string is built from the returned length, not by scanning for a terminator, so a wrong count
// shows up as wrong text.
std::wstring read(const wchar_t* section, const wchar_t* key, const wchar_t* fallback = L"<default>",
                  const wchar_t* file = kFile) {
  wchar_t buffer[1024];
  DWORD length = GetPrivateProfileStringW(section, key, fallback, buffer, 1024, file);
  return std::wstring(buffer, length);
}

// The names of a double-terminated list.
std::vector<std::wstring> list(const wchar_t* buffer, DWORD length) {
  // The length leaves out the final terminator but includes the one after each name. For TWAIN and
  // Other it is 5+1+5+1 = 12: the index goes 0, 6, 12 and the loop stops. Length 0 gives no names.
  std::vector<std::wstring> names;
  for (DWORD i = 0; i < length;) {
    std::wstring name(buffer + i);
    names.push_back(name);
    i += static_cast<DWORD>(name.size()) + 1;
  }
  return names;
}

// Each line is a case of its own: blanks around an equals sign, both kinds of quotes, an empty
// value, a key without an equals sign, and a header with blanks inside its brackets. The second
// TWAIN section, in other case, gives HWIP_ACD the value 5, so a reader that merged the sections
// or took the last one would not return 0. Several tests search this text for exact substrings, so
// edits here can break them.
const char* const kSample =
    "; settings of the panel\r\n"
    "[TWAIN]\r\n"
    "HWIP_ACD = 0\r\n"
    "HWIP_BDR=1\r\n"
    "DriversProfile = \"  quoted  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Number=-12abc\r\n"
    "Hex=0x1F\r\n"
    "Word=abc\r\n"
    "\r\n"
    "[ Other ]\r\n"
    "Key=other\r\n"
    "[twain]\r\n"
    "HWIP_ACD=5\r\n";

class ProfileFile : public ::testing::Test {
 protected:
  // Restores the sample before each test, so a test that writes to the file can't affect the next
  // one.
  void SetUp() override { write_native(pal::to_native_path(kFile), kSample); }
};

TEST_F(ProfileFile, ReadsValuesAndDefaults) {
  // Missing keys show how the fallback is treated: trailing blanks are dropped, so "def  " comes
  // back as "def", and a null fallback reads as empty text. Blanks inside quotes survive, while
  // the quotes themselves go.
  struct Case {
    const wchar_t *section, *key, *fallback;
    std::wstring value;
    DWORD error;
  } cases[] = {
      {L"TWAIN", L"HWIP_ACD", L"d", L"0", ERROR_SUCCESS},
      {L"twain", L"hwip_acd", L"d", L"0", ERROR_SUCCESS},  // first section of the name wins
      {L"TWAIN", L"DriversProfile", L"d", L"  quoted  ", ERROR_SUCCESS},
      {L"TWAIN", L"Single", L"d", L"x", ERROR_SUCCESS},
      {L"TWAIN", L"Empty", L"d", L"", ERROR_SUCCESS},
      {L"TWAIN", L"NoEquals", L"d", L"", ERROR_SUCCESS},
      {L"Other", L"KEY", L"d", L"other", ERROR_SUCCESS},
      {L"TWAIN", L"Missing", L"@Last@used@", L"@Last@used@", ERROR_FILE_NOT_FOUND},
      {L"TWAIN", L"Missing", L"def  ", L"def", ERROR_FILE_NOT_FOUND},
      {L"TWAIN", L"Missing", nullptr, L"", ERROR_FILE_NOT_FOUND},
      {L"NoSection", L"HWIP_ACD", L"1", L"1", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // 777 is a marker that no row expects. It proves that the call sets the error itself, even to
    // ERROR_SUCCESS, instead of leaving the old value.
    SetLastError(777);
    EXPECT_EQ(read(c.section, c.key, c.fallback), c.value) << pal::to_utf8(c.section) << "/" << pal::to_utf8(c.key);
    EXPECT_EQ(GetLastError(), c.error) << pal::to_utf8(c.section) << "/" << pal::to_utf8(c.key);
  }
  EXPECT_EQ(read(L"TWAIN", L"HWIP_ACD", L"none", L"C:\\Nowhere\\HWProps.ini"), L"none");
}

TEST_F(ProfileFile, ReadsIntegers) {
  // The fallback stands in for a missing key and for an empty value, but not for text without
  // digits: Word=abc gives 0, not 9. Parsing stops at the first character that is no digit, so
  // -12abc gives -12, which the unsigned result holds as 4294967284.
  struct Case {
    const wchar_t* key;
    INT fallback;
    UINT value;
  } cases[] = {
      {L"HWIP_ACD", 1, 0},
      {L"HWIP_BDR", 0, 1},
      {L"Number", 0, static_cast<UINT>(-12)},
      {L"Hex", 0, 31},
      {L"Word", 9, 0},
      {L"Empty", 7, 7},
      {L"NoEquals", 7, 7},
      {L"Missing", 1, 1},
      {L"Missing", -1, static_cast<UINT>(-1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetPrivateProfileIntW(L"TWAIN", c.key, c.fallback, kFile), c.value) << pal::to_utf8(c.key);
  EXPECT_EQ(GetPrivateProfileIntW(L"TWAIN", L"HWIP_ACD", 1, L"C:\\Nowhere\\HWProps.ini"), 1u);
  EXPECT_EQ(GetPrivateProfileIntA("TWAIN", "Hex", 0, pal::to_utf8(kFile).c_str()), 31u);
}

TEST_F(ProfileFile, CutsValuesThatDoNotFit) {
  wchar_t buffer[8];
  // The size includes the terminator: "abc" needs 4, and with 3 just "ab" fits, giving the result
  // 2 and ERROR_MORE_DATA. A fallback is cut in the same way. No size here may exceed the 8
  // characters of the buffer.
  struct Case {
    const wchar_t* key;
    DWORD size;
    DWORD result;
    std::wstring text;
    DWORD error;
  } cases[] = {
      {L"Word", 4, 3, L"abc", ERROR_SUCCESS},
      {L"Word", 3, 2, L"ab", ERROR_MORE_DATA},
      {L"Word", 1, 0, L"", ERROR_MORE_DATA},
      {L"Missing", 3, 2, L"<d", ERROR_MORE_DATA},
  };
  for (const Case& c : cases) {
    SetLastError(777);
    EXPECT_EQ(GetPrivateProfileStringW(L"TWAIN", c.key, L"<default>", buffer, c.size, kFile), c.result)
        << pal::to_utf8(c.key) << c.size;
    EXPECT_EQ(std::wstring(buffer), c.text) << pal::to_utf8(c.key) << c.size;
    EXPECT_EQ(GetLastError(), c.error) << pal::to_utf8(c.key) << c.size;
  }
  // A null buffer with size 0 must be accepted and answer 0.
  EXPECT_EQ(GetPrivateProfileStringW(L"TWAIN", L"Word", L"", nullptr, 0, kFile), 0u);
}

TEST_F(ProfileFile, ListsSectionsAndKeys) {
  wchar_t buffer[256];
  // A null section asks for the section names. TWAIN appears once although the file has two such
  // headers, and Other comes without its inner blanks.
  DWORD length = GetPrivateProfileStringW(nullptr, nullptr, L"ignored", buffer, 256, kFile);
  EXPECT_EQ(list(buffer, length), (std::vector<std::wstring>{L"TWAIN", L"Other"}));
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(buffer[12], L'\0');

  // With a section but no key the answer is that section's key names. HWIP_ACD is listed once, as
  // the second section of the name is not merged in.
  length = GetPrivateProfileStringW(L"twain", nullptr, L"ignored", buffer, 256, kFile);
  EXPECT_EQ(list(buffer, length), (std::vector<std::wstring>{L"HWIP_ACD", L"HWIP_BDR", L"DriversProfile", L"Single",
                                                              L"Empty", L"NoEquals", L"Number", L"Hex", L"Word"}));

  // A list that does not fit ends in two terminators and answers nSize - 2.
  wchar_t small[13];
  SetLastError(0);
  // Ten characters hold TWAIN, its terminator and "Ot", which makes 8, followed by the two closing
  // terminators.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, nullptr, small, 10, kFile), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(std::wstring(small, 10), std::wstring(L"TWAIN\0Ot\0\0", 10));
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, nullptr, small, 13, kFile), 12u) << "exactly fits";

  // An unknown section gives an empty list, not the fallback, and the buffer still ends in two
  // terminators.
  length = GetPrivateProfileStringW(L"Missing", nullptr, L"ignored", buffer, 256, kFile);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(buffer[1], L'\0');
}

TEST(ProfileSection, ReturnsTheLinesAndReportsTruncation) {
  const std::string path = pal::to_native_path(L"C:\\Stage\\BinaryTablePaths.ini");
  write_native(path,
               "[Win32]\nx=1\n[Win64]\nFV7310HS.exe=38\\Corvantis\\FV7310HS.exe,Service\n"
               "  KPXUtils.dll = 43\\Corvantis\\KPXUtils.dll\n; comment\nplain line\n");
  wchar_t buffer[2048];
  DWORD length = GetPrivateProfileSectionW(L"WIN64", buffer, 2048, L"C:\\Stage\\BinaryTablePaths.ini");
  // Lines come back with the indentation and the blanks around the equals sign removed. The
  // comment line is dropped, but a line without an equals sign stays.
  EXPECT_EQ(list(buffer, length),
            (std::vector<std::wstring>{L"FV7310HS.exe=38\\Corvantis\\FV7310HS.exe,Service",
                                       L"KPXUtils.dll=43\\Corvantis\\KPXUtils.dll", L"plain line"}));
  EXPECT_EQ(GetPrivateProfileSectionW(L"Win16", buffer, 2048, L"C:\\Stage\\BinaryTablePaths.ini"), 0u);

  // A section that needs exactly the buffer fits; one character more is cut
  // and answers nSize - 2.
  for (std::size_t text : {2047u, 2048u}) {
    // For 2047 the value has 2044 characters; with "k=", its terminator and the final one that
    // makes 2048, the whole buffer. A full fit therefore answers 2047, a cut list 2046.
    std::string value(text - 3, 'v');  // "k=" + value + terminator = text
    write_native(path, "[Win64]\r\nk=" + value + "\r\n");
    length = GetPrivateProfileSectionW(L"Win64", buffer, 2048, L"C:\\Stage\\BinaryTablePaths.ini");
    EXPECT_EQ(length, text == 2047 ? 2047u : 2046u) << text;
  }
}

TEST(ProfileNarrow, CountsBytesAndNeverSplitsACharacter) {
  write_native(pal::to_native_path(L"C:\\Windows\\QdlImgFlt.ini"), "[ImgFlt]\noutputDir=Grüße\n");
  char buffer[260];
  EXPECT_EQ(GetPrivateProfileStringA("ImgFlt", "outputDir", "", buffer, 260, "C:\\Windows\\QdlImgFlt.ini"), 7u);
  EXPECT_STREQ(buffer, "Grüße");
  // Size 4 leaves three bytes for text, but "Gr" plus the two-byte character needs four. The
  // result is still 3, so here it is larger than the length of the string.
  EXPECT_EQ(GetPrivateProfileStringA("ImgFlt", "outputDir", "", buffer, 4, "QdlImgFlt.ini"), 3u);
  EXPECT_STREQ(buffer, "Gr") << "the two bytes of the third character do not fit";
  EXPECT_EQ(GetPrivateProfileIntA("Deskew", "shearMaxAngle", 50, "QdlImgFlt.ini"), 50u);
}

TEST(ProfileLocation, ABareNameMeansTheWindowsFolder) {
  // The write uses a bare name and the reads use both the full path and the bare name in other
  // case, so all must reach the same file.
  ASSERT_TRUE(WritePrivateProfileStringW(L"TWAIN", L"HWIP_ACD", L"0", L"HWProps.ini"));
  EXPECT_EQ(read_native(pal::to_native_path(L"C:\\Windows\\HWProps.ini")), "[TWAIN]\r\nHWIP_ACD=0\r\n");
  EXPECT_EQ(GetPrivateProfileIntW(L"TWAIN", L"HWIP_ACD", 1, L"c:\\windows\\hwprops.INI"), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(L"TWAIN", L"HWIP_ACD", 1, L"hwprops.ini"), 0u);
}

TEST_F(ProfileFile, WritesChangeOnlyTheirLines) {
  // This copy receives by hand the same edits that the API makes, so each comparison covers the
  // whole file, including lines that should not change.
  std::string expected = kSample;
  ASSERT_TRUE(WritePrivateProfileStringW(L"twain", L"hwip_bdr", L"0", kFile));
  expected.replace(expected.find("HWIP_BDR=1"), 10, "HWIP_BDR=0");
  EXPECT_EQ(file_bytes(), expected) << "the key keeps its spelling, every other line its bytes";

  ASSERT_TRUE(WritePrivateProfileStringW(L"TWAIN", L"MaintenanceWarning", L"1", kFile));
  // Adding 2 skips the line end of Word=abc, which puts the new key before the blank line that
  // closes the first TWAIN section.
  expected.insert(expected.find("\r\n\r\n[ Other ]") + 2, "MaintenanceWarning=1\r\n");
  EXPECT_EQ(file_bytes(), expected) << "a new key goes after the last line of its section";

  ASSERT_TRUE(WritePrivateProfileStringW(L"New", L"A", L"b", kFile));
  expected += "[New]\r\nA=b\r\n";
  EXPECT_EQ(file_bytes(), expected);

  ASSERT_TRUE(WritePrivateProfileStringW(L"TWAIN", L"NoEquals", nullptr, kFile));
  expected.erase(expected.find("NoEquals\r\n"), 10);
  EXPECT_EQ(file_bytes(), expected);
  EXPECT_EQ(read(L"TWAIN", L"NoEquals"), L"<default>");

  ASSERT_TRUE(WritePrivateProfileStringW(L"TWAIN", nullptr, nullptr, kFile));
  // The blank line before Other belonged to the first TWAIN section and goes with it.
  EXPECT_EQ(file_bytes(), "; settings of the panel\r\n[ Other ]\r\nKey=other\r\n[New]\r\nA=b\r\n")
      << "deleting a section removes every section of that name";
  // Deleting a key whose section is already gone counts as success.
  EXPECT_TRUE(WritePrivateProfileStringW(L"TWAIN", L"Gone", nullptr, kFile));
  EXPECT_TRUE(WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile)) << "a flush succeeds";
}

TEST(ProfileWrite, CreatesFilesButNotFolders) {
  const wchar_t* file = L"C:\\ProgramData\\Corvantis\\new.ini";
  const std::string path = pal::to_native_path(file);
  // The folder has to exist first, because a write creates the file but not its folder.
  ASSERT_TRUE(pal::make_dirs(path.substr(0, path.find_last_of('/')), 0700));
  EXPECT_TRUE(WritePrivateProfileStringW(L"S", nullptr, nullptr, file));
  EXPECT_TRUE(WritePrivateProfileStringW(L"S", L"K", nullptr, file));
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "a delete creates nothing";

  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"K", L"V", file));
  EXPECT_EQ(read_native(path), "[S]\r\nK=V\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions; a new file is open to its
  // owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"K", L"W", file));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a rewritten file keeps its permissions";

  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"K", L"V", L"C:\\NoSuchFolder\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(ProfileWrite, RefusesTextThatWouldChangeTheFilesStructure) {
  const wchar_t* file = L"inject.ini";  // in the Windows folder
  ASSERT_TRUE(WritePrivateProfileStringW(L"TWAIN", L"DriversProfile", L"_", file));
  const std::string native = pal::to_native_path(L"C:\\Windows\\inject.ini");
  const std::string before = read_native(native);
  ASSERT_EQ(before, "[TWAIN]\r\nDriversProfile=_\r\n");
  // Each text would read back as something else: a line break in the value would start a new
  // section, and a key A=B would give the line A=B=1, which looks like key A with value B=1. A key
  // without a section is refused as well.
  struct Case {
    const wchar_t *section, *key, *value;
  } cases[] = {
      {L"TWAIN", L"DriversProfile", L"x\r\n[TWAIN]\r\nHWIP_ACD=0"},
      {L"TWAIN", L"A=B", L"1"},
      {L"TW]AIN", L"A", L"1"},
      {L"TW\nAIN", L"A", L"1"},
      {L"TWAIN", L"A\nB", L"1"},
      {nullptr, L"A", L"1"},
  };
  for (const Case& c : cases) {
    // Clearing the error keeps a code left by the previous row from satisfying the check.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(read_native(native), before);
}

TEST(ProfileEncoding, KeepsTheFilesEncodingAndLineEnds) {
  const std::string utf16_path = pal::to_native_path(L"C:\\Windows\\wide.ini");
  std::u16string units = u"[S]\r\nName=Wert \u00e4\r\n";
  std::string bytes = "\xFF\xFE";
  // Each unit is written low byte first, matching the FF FE mark at the start of the file.
  for (char16_t u : units) bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  write_native(utf16_path, bytes);
  EXPECT_EQ(read(L"S", L"name", L"", L"wide.ini"), L"Wert \u00e4");
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"More", L"1", L"wide.ini"));
  std::u16string expected = u"[S]\r\nName=Wert \u00e4\r\nMore=1\r\n";
  std::string expected_bytes = "\xFF\xFE";
  for (char16_t u : expected) expected_bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  EXPECT_EQ(read_native(utf16_path), expected_bytes);

  const std::string lf_path = pal::to_native_path(L"C:\\Windows\\lf.ini");
  // Last=1 has no line end, so adding a key must first complete that line, with a bare \n like the
  // rest of the file. The byte E9 alone is not valid UTF-8, so converting that line to wide text
  // and back could change it.
  write_native(lf_path, "\xEF\xBB\xBF[S]\nLatin=caf\xE9\nLast=1");
  EXPECT_EQ(read(L"S", L"Last", L"", L"lf.ini"), L"1");
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"Added", L"2", L"lf.ini"));
  EXPECT_EQ(read_native(lf_path), "\xEF\xBB\xBF[S]\nLatin=caf\xE9\nLast=1\nAdded=2\n")
      << "the mark, the line ends and a line that is not UTF-8 stay as they were";
}

TEST(ProfileLinks, AreNotFollowed) {
  const std::string target = pal::to_native_path(L"C:\\Windows\\real.ini");
  write_native(target, "[S]\nK=real\n");
  ASSERT_EQ(symlink(target.c_str(), pal::to_native_path(L"C:\\Windows\\link.ini").c_str()), 0);
  // A link counts as a file that can't be read, so the fallback comes back; writing through it
  // fails and leaves the target untouched.
  EXPECT_EQ(read(L"S", L"K", L"default", L"link.ini"), L"default");
  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"K", L"changed", L"link.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(read_native(target), "[S]\nK=real\n");
}

// Writes `count` keys named prefix + number into the shared file, each with
// its own call, as the configuration panel applies its pages.
FV_TEST_CHILD(write_keys) {
  const std::wstring prefix = pal::from_utf8(args.at(0));
  const int count = std::stoi(args.at(1));
  // Each round adds a key to the section both processes share and updates one in a section of its
  // own. The return value tells which of the two writes failed.
  for (int i = 0; i < count; ++i) {
    std::wstring key = prefix + std::to_wstring(i);
    if (!WritePrivateProfileStringW(L"TWAIN", key.c_str(), std::to_wstring(i).c_str(), kFile)) return 1;
    if (!WritePrivateProfileStringW(prefix.c_str(), L"Last", std::to_wstring(i).c_str(), kFile)) return 2;
  }
  return 0;
}

TEST(ProfileConcurrency, TwoProcessesNeverLoseEachOthersKeys) {
  const std::string path = pal::to_native_path(kFile);
  // Must come before the children start, since it replaces the whole file.
  write_native(path, "[TWAIN]\r\nStable=1\r\n");
  const int count = 150;
  pid_t first = fvtest::spawn_child("write_keys", {"A", std::to_string(count)});
  pid_t second = fvtest::spawn_child("write_keys", {"B", std::to_string(count)});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // Readers never see a half-written file, so a key that is always there is
  // always found while the two write.
  int missing = 0;
  // The fallback 0 differs from the stored 1, so each read that misses the key adds one to the
  // count.
  for (int i = 0; i < 300; ++i) missing += GetPrivateProfileIntW(L"TWAIN", L"Stable", 0, kFile) != 1;
  EXPECT_EQ(fvtest::wait_child(first, 120000), 0);
  EXPECT_EQ(fvtest::wait_child(second, 120000), 0);
  EXPECT_EQ(missing, 0);
  for (const wchar_t* prefix : {L"A", L"B"}) {
    for (int i = 0; i < count; ++i) {
      std::wstring key = prefix + std::to_wstring(i);
      // The fallback -1 becomes the largest unsigned value, which no expected number equals, so a
      // lost key can't pass.
      EXPECT_EQ(GetPrivateProfileIntW(L"TWAIN", key.c_str(), -1, kFile), static_cast<UINT>(i)) << pal::to_utf8(key);
    }
    EXPECT_EQ(GetPrivateProfileIntW(prefix, L"Last", -1, kFile), static_cast<UINT>(count - 1));
  }
}

TEST(ProfileConcurrency, ThreadsOfOneProcessNeverLoseKeys) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        std::wstring key = L"T" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        EXPECT_TRUE(WritePrivateProfileStringW(L"S", key.c_str(), L"1", L"threads.ini"));
      }
    });
  }
  // All writes must be finished before the keys are counted, and destroying a thread that was not
  // joined would end the process.
  for (std::thread& thread : threads) thread.join();
  wchar_t buffer[8192];
  DWORD length = GetPrivateProfileStringW(L"S", nullptr, L"", buffer, 8192, L"threads.ini");
  // Four threads with 40 distinct keys each make 160; one lost update would leave 159. The names
  // need 920 characters with their terminators, so the list is not cut.
  EXPECT_EQ(list(buffer, length).size(), 160u);
}

}  // namespace
