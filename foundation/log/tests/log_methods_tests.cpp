/*
 * Checks the logging methods that a class gets from the family macro: finding the published log
 * object, registering the feature name and its ".Data" partner, sending lines at their levels and
 * writing large texts to dump files. Tests publish a capturing log object, call the methods on
 * small classes and read back the lines. The dump tests also look at the files themselves. Dump
 * names carry the time of registration, so those that expect a file ask for the log object first,
 * which registers the class.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/log/capture_log.h"
#include "foundation/log/log_methods.h"
#include "foundation/log/log_platform.h"
#include "pal/base/utf.h"
#include "pal/testing/testing.h"

namespace {

namespace fs = std::filesystem;

// Has no logging code of its own, so everything the tests call on it comes from the macro.
class ScannerPart {
  FV_LOG_METHOD_FAMILY(L"KPX Test Part");

 public:
  virtual ~ScannerPart() = default;
};

// A derived logging class declares the family again; its family answers.
class DerivedPart : public ScannerPart {
  FV_LOG_METHOD_FAMILY(L"KPX Derived Part");
};

// Opens in binary mode so that CR LF pairs arrive unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogMethods, NothingBeforePublicationThenRegistersBothNames) {
  ScannerPart part;
  EXPECT_EQ(part._getFeatureFlag(), 0u);
  EXPECT_EQ(part.GetLogObject(), nullptr);
  EXPECT_EQ(part.GetFeatureName(), L"");
  part._LogFmtError(L"dropped");  // no log object: nothing to send, no failure

  ScopedCaptureLog log;
  // The flags are set by name before the part has registered; its registration then finds the same
  // cell and reads 3.
  CCaptureLog::SetFlags(L"KPX Test Part", 3);
  EXPECT_EQ(part._getFeatureFlag(), 3u);  // registers on the way
  EXPECT_EQ(part.GetFeatureName(), L"KPX Test Part");
  EXPECT_EQ(part.GetDataFeatureName(), L"KPX Test Part.Data");
  const auto names = CLogInterface::GetFeatureNames();
  EXPECT_NE(std::find(names.begin(), names.end(), L"KPX Test Part.Data"), names.end());
  EXPECT_EQ(part._getDataFlag(), 0u);
  CCaptureLog::SetFlags(L"KPX Test Part.Data", 4);
  EXPECT_EQ(part._getDataFlag(), 4u);  // the live cell
  EXPECT_TRUE(log->Lines().empty());
}

TEST(LogMethods, EachOperationSendsItsLevelUnderItsName) {
  ScopedCaptureLog log;
  ScannerPart part;
  part._LogFmtError(L"e %d", 1);
  part._LogFmtWarn(L"w %s", L"two");
  part._LogFmtInfo(L"i %S", "three");
  part._LogDataFmtError(L"value %d", 3);
  part._LogDataFmtWarn(L"dw");
  part._LogDataFmtInfo(L"di 0x%08X", 0xABu);
  const auto lines = log->Lines();
  ASSERT_EQ(lines.size(), 6u);
  struct Expect {
    DWORD level;
    const wchar_t* feature;
    const wchar_t* message;
  } expected[] = {
      {1, L"KPX Test Part", L"e 1"},        {2, L"KPX Test Part", L"w two"},
      {4, L"KPX Test Part", L"i three"},    {1, L"KPX Test Part.Data", L"value 3"},
      {2, L"KPX Test Part.Data", L"dw"},    {4, L"KPX Test Part.Data", L"di 0x000000AB"},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].level, expected[i].level) << i;
    EXPECT_EQ(lines[i].feature, expected[i].feature) << i;
    EXPECT_EQ(lines[i].message, expected[i].message) << i;
    EXPECT_EQ(lines[i].pid, static_cast<DWORD>(getpid()));
    // The thread id in a line is the kernel's id, so it is compared with gettid and not with a
    // pthread handle.
    EXPECT_EQ(lines[i].tid, static_cast<DWORD>(syscall(SYS_gettid)));
    EXPECT_TRUE(std::regex_match(pal::to_utf8(lines[i].timeStamp),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})")));
  }
}

TEST(LogMethods, MostDerivedFamilyAnswersAndBaseCallsReachIt) {
  ScopedCaptureLog log;
  DerivedPart part;
  ScannerPart& base = part;
  // No flags were ever set for this name, yet the line arrives: the methods send without testing
  // the flags, which is left to the caller. The call through the base reference still uses the
  // derived family's name.
  base._LogFmtWarn(L"from base");
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0].feature, L"KPX Derived Part");
}

TEST(LogMethods, SetLogObject2SwitchesHolderAndRegistersAgain) {
  ScopedCaptureLog module_log;
  ScannerPart part;
  part._LogFmtInfo(L"one");
  CLogInterfacePtr host_holder;
  auto host_log = std::make_shared<CCaptureLog>();
  host_holder.Set(host_log);
  // The part is given the address of a holder, not a log object, so the holder must live as long
  // as the part uses it.
  part.SetLogObject2(&host_holder);
  part._LogFmtInfo(L"two");
  EXPECT_EQ(module_log->Messages(), std::vector<std::wstring>{L"one"});
  EXPECT_EQ(host_log->Messages(), std::vector<std::wstring>{L"two"});
  // A null holder does not bring back the module's holder. The part has no log object from then
  // on, and "three" is dropped.
  part.SetLogObject2(nullptr);
  EXPECT_EQ(part.GetLogObject(), nullptr);
  part._LogFmtInfo(L"three");
  EXPECT_EQ(host_log->Messages().size(), 1u);
}

TEST(LogMethods, FailingLogObjectNeverReachesTheCaller) {
  ScopedCaptureLog log;
  // Given without a count, the failure hits both "boom" lines. They are lost without an exception,
  // and the later "fine" shows that the part and its log object still work.
  log->ThrowOn(L"boom");
  ScannerPart part;
  EXPECT_NO_THROW(part._LogFmtError(L"boom %d", 1));
  EXPECT_NO_THROW(part._LogDataFmtInfo(L"boom"));
  part._LogFmtError(L"fine");
  EXPECT_EQ(log->Messages(), std::vector<std::wstring>{L"fine"});
}

// Dump files land in the dump folder, which tests create (or leave missing)
// under this process's FV_ROOT.
class DumpFiles : public ::testing::Test {
 protected:
  // Local time three hours east of UTC, so the UTC stamp of the names shows.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "FVT-3", 1);
    tzset();
    // This only works out the path. The folder itself is made by MakeFolder, so a test can also
    // run without it.
    ASSERT_TRUE(fvlog::DumpFolder(folder_));
    native_ = fvlog::NativePath(folder_);
  }
  void TearDown() override {
    if (old_tz_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_tz_.c_str(), 1);
    tzset();
  }
  void MakeFolder() { fs::create_directories(native_); }

  // The name logged in the last "LARGE FILE %s" line.
  std::wstring LastDumpName(const CCaptureLog& log) {
    const auto lines = log.Lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->message.rfind(L"LARGE FILE ", 0) == 0) return it->message.substr(11);
    return L"<none>";
  }

  std::wstring folder_;
  std::string native_;
  std::string old_tz_;
};

TEST_F(DumpFiles, NamesCountUpAndContentIsTextMode) {
  MakeFolder();
  ScopedCaptureLog log;
  ScannerPart part;
  // Taken before the log object is first asked for, because that call registers the class and
  // fixes the time stamp used in the file names.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(part.GetLogObject());
  part._LogDataFileXML(L"Supported", L"<a>\n<b>\u00e9</b>\n</a>", LogEntryInfo);
  const std::wstring first = LastDumpName(*log);
  part._LogDataFile(L"Buffer", L"plain", LogEntryWarning);
  const std::wstring second = LastDumpName(*log);

  // folder\ + "YYYY-MM-DD HH.MM.SS" (UTC of the registration) + -0000-feature-tag.ext
  const std::wregex pattern(std::wstring(L"(.*)\\\\(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2})\\.(\\d{2})\\.(\\d{2})") +
                            L"-(\\d{4})-KPX Test Part-(\\w+)\\.(\\w+)");
  std::wsmatch m;
  ASSERT_TRUE(std::regex_match(first, m, pattern)) << first;
  EXPECT_EQ(m[1].str(), folder_);  // the folder ends in a backslash, so two precede the stamp
  EXPECT_EQ(m[8].str(), L"0000");
  EXPECT_EQ(m[9].str(), L"Supported");
  EXPECT_EQ(m[10].str(), L"xml");
  std::tm stamp{};
  // The tm structure counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  stamp.tm_year = std::stoi(m[2].str()) - 1900;
  stamp.tm_mon = std::stoi(m[3].str()) - 1;
  stamp.tm_mday = std::stoi(m[4].str());
  stamp.tm_hour = std::stoi(m[5].str());
  stamp.tm_min = std::stoi(m[6].str());
  stamp.tm_sec = std::stoi(m[7].str());
  // Reads the stamp as UTC. With the zone set three hours east, a stamp in local time would lie in
  // the future and fail the next check.
  const auto registered = std::chrono::system_clock::from_time_t(timegm(&stamp));
  EXPECT_LE(registered, std::chrono::system_clock::now());
  // The stamp holds whole seconds, so the start time is cut to seconds too and given one second of
  // slack.
  EXPECT_GE(registered, std::chrono::time_point_cast<std::chrono::seconds>(before) - std::chrono::seconds(1));

  ASSERT_TRUE(std::regex_match(second, m, pattern)) << second;
  EXPECT_EQ(m[8].str(), L"0001");
  EXPECT_EQ(m[10].str(), L"txt");

  // Each line feed is written as CR LF, and the accented letter becomes its two UTF-8 bytes, with
  // no byte-order mark in front.
  EXPECT_EQ(read_file(fvlog::NativePath(first)), "<a>\r\n<b>\xc3\xa9</b>\r\n</a>");
  EXPECT_EQ(read_file(fvlog::NativePath(second)), "plain");
  struct stat st {};
  ASSERT_EQ(stat(fvlog::NativePath(first).c_str(), &st), 0);
  // The mask keeps the permission bits only: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto lines = log->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 4u);
  EXPECT_EQ(lines[0].feature, L"KPX Test Part.Data");
  EXPECT_EQ(lines[1].level, 2u);
}

TEST_F(DumpFiles, ExistingFilesAndLinksAreNeverOverwritten) {
  MakeFolder();
  ScopedCaptureLog log;
  ScannerPart part;
  ASSERT_TRUE(part.GetLogObject());
  part._LogDataFile(L"T", L"first", LogEntryInfo);
  const std::wstring first = LastDumpName(*log);
  ASSERT_NE(first.find(L"-0000-"), std::wstring::npos);
  // Another writer took the next two names: a file and a link to a file
  // outside the folder.
  std::wstring taken = first, linked = first;
  // Only the number changes. The time stamp stays that of the part's single registration, so these
  // are exactly the names it would try next.
  taken.replace(taken.find(L"-0000-"), 6, L"-0001-");
  linked.replace(linked.find(L"-0000-"), 6, L"-0002-");
  { std::ofstream(fvlog::NativePath(taken)) << "other"; }
  const std::string outside = fvtest::root() + "/outside-target";
  // The link points to a file that does not exist. Opening the name through the link would create
  // that file, so its absence later proves the link was not followed.
  ASSERT_EQ(symlink(outside.c_str(), fvlog::NativePath(linked).c_str()), 0);

  part._LogDataFile(L"T", L"second", LogEntryInfo);
  const std::wstring second = LastDumpName(*log);
  // Number 1 is taken by the file and number 2 by the link, so the dump moves on to 3.
  EXPECT_NE(second.find(L"-0003-"), std::wstring::npos) << second;
  EXPECT_EQ(read_file(fvlog::NativePath(taken)), "other");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(read_file(fvlog::NativePath(second)), "second");
}

// Both objects usually register within the same second and use the same feature and tag, so both
// would start with the same -0000- name. The second must move to another number instead of
// replacing the first file.
TEST_F(DumpFiles, TwoObjectsOfOneClassKeepBothDumps) {
  MakeFolder();
  ScopedCaptureLog log;
  ScannerPart a, b;
  ASSERT_TRUE(a.GetLogObject());
  ASSERT_TRUE(b.GetLogObject());
  a._LogDataFile(L"Same", L"from a", LogEntryInfo);
  const std::wstring name_a = LastDumpName(*log);
  b._LogDataFile(L"Same", L"from b", LogEntryInfo);
  const std::wstring name_b = LastDumpName(*log);
  EXPECT_NE(name_a, name_b);
  EXPECT_EQ(read_file(fvlog::NativePath(name_a)), "from a");
  EXPECT_EQ(read_file(fvlog::NativePath(name_b)), "from b");
}

TEST_F(DumpFiles, EmptyTextAndUnloggedClass) {
  MakeFolder();
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"KPX Test Part", 4);
  ScannerPart part;
  ASSERT_TRUE(part.GetLogObject());
  // An empty text makes no file. It gives "<NULLSTRING>" under the feature name and then a name
  // line with nothing after the prefix, at the level passed in.
  part._LogDataFileXML(L"Empty", L"", LogEntryError);
  auto lines = log->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, L"<NULLSTRING>");
  EXPECT_EQ(lines[0].feature, L"KPX Test Part");
  EXPECT_EQ(lines[1].message, L"LARGE FILE ");
  EXPECT_EQ(lines[1].level, 1u);
  EXPECT_TRUE(fs::is_empty(native_));

  // Class 8: the file is written, no line names it; the empty text took no
  // number.
  log->Clear();
  part._LogDataFileXML(L"Quiet", L"<x/>", static_cast<LogEntryClass>(8));
  EXPECT_TRUE(log->Lines().empty());
  int files = 0;
  for (const auto& entry : fs::directory_iterator(native_)) {
    ++files;
    // The number is still 0000, so the empty text before it did not use one up.
    EXPECT_NE(entry.path().filename().string().find("-0000-KPX Test Part-Quiet.xml"), std::string::npos);
  }
  EXPECT_EQ(files, 1);
  part._LogDataFileXML(nullptr, L"<x/>", LogEntryInfo);  // no tag: nothing at all
  EXPECT_TRUE(log->Lines().empty());
}

// The folder is deliberately not created. The dump is lost without an error, but the log still
// names the file it would have been, and the folder is not made on the way.
TEST_F(DumpFiles, MissingFolderWritesNothingButNamesTheFile) {
  ScopedCaptureLog log;
  ScannerPart part;
  ASSERT_TRUE(part.GetLogObject());
  part._LogDataFile(L"Lost", L"text", LogEntryInfo);
  const std::wstring name = LastDumpName(*log);
  EXPECT_NE(name.find(L"-0000-KPX Test Part-Lost.txt"), std::wstring::npos) << name;
  EXPECT_EQ(name.rfind(folder_, 0), 0u);
  EXPECT_FALSE(fs::exists(native_));
}

TEST_F(DumpFiles, NoDumpsBeforeRegistration) {
  // With the folder in place, an empty result can only come from the missing registration, since
  // no log object is published here.
  MakeFolder();
  ScannerPart part;
  part._LogDataFile(L"Early", L"text", LogEntryInfo);
  EXPECT_TRUE(fs::is_empty(native_));
}

}  // namespace
