// The debug log as the library sets it up when it is loaded: a child of this
// test program loads it with the environment under test and writes one line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ocr/manager/tests/fixture.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/testing/testing.h"

extern "C" void MRXSetLog(const char* source, int line, const char* text);

// Runs in a process of its own, because the log takes its settings when the library loads and the
// parent is past that point. The text carries %s and %d without arguments: it must reach the file
// as it is, not be used as a format.
FV_TEST_CHILD(log_one_line) {
  MRXSetLog(".\\src\\probe", 7, "caller text %s %d\n");
  return 0;
}

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path documents_log() {
  char folder[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, folder), S_OK);
  return fs::path(pal::to_native_path(pal::from_utf8(folder))) / "sdk_roraver.log";
}

// A null argument means the variable is absent, not empty. Both are set or removed before the
// spawn, so values from the outer environment cannot leak into the child, and removed again
// afterwards for the next run.
int run_child(const char* path, const char* level) {
  if (path) setenv("MRX_LOG_PATH", path, 1); else unsetenv("MRX_LOG_PATH");
  if (level) setenv("MRX_LOG_LEVEL", level, 1); else unsetenv("MRX_LOG_LEVEL");
  const int code = fvtest::wait_child(fvtest::spawn_child("log_one_line"));
  unsetenv("MRX_LOG_PATH");
  unsetenv("MRX_LOG_LEVEL");
  return code;
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("fvocr-log-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    // A log left by an earlier run would spoil the existence checks. TearDown leaves this file in
    // place, so it is cleared here.
    fs::remove(documents_log());
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(Log, NothingIsWrittenWithoutALevel) {
  ASSERT_EQ(run_child(nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(documents_log()));
  const fs::path file = folder_ / "log.txt";
  ASSERT_EQ(run_child(file.c_str(), nullptr), 0);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(run_child(file.c_str(), "0"), 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Log, LevelTwoWritesTheHeaderAndEveryLineWithItsPrefix) {
  const fs::path file = folder_ / "log.txt";
  { std::ofstream(file) << "kept\n"; }
  ASSERT_EQ(run_child(file.c_str(), "2"), 0);
  const std::string text = read(file);
  const std::regex want(
      "kept\n-{34}\n[0-9]+::\\(0\\)::OS:[0-9]+\n[0-9]+::\\.\\\\src\\\\probe\\(7\\)::caller text %s %d\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // A file the log creates is its owner's alone.
  const fs::path fresh = folder_ / "fresh.txt";
  ASSERT_EQ(run_child(fresh.c_str(), "1"), 0);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits. An ordinary creation under umask 022 would give 0644 here.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Log, OnlyAnAbsolutePathIsTakenAndLinksAreNotFollowed) {
  ASSERT_EQ(run_child("relative.log", "1"), 0);
  EXPECT_FALSE(fs::exists("relative.log"));
  // The relative path is passed over, but logging goes on in the default file.
  EXPECT_TRUE(fs::exists(documents_log()));
  const fs::path target = folder_ / "target.txt";
  const fs::path link = folder_ / "link.txt";
  { std::ofstream(target) << "target\n"; }
  fs::create_symlink(target, link);
  // The child still ends with 0: a refused link costs the log, not the program.
  ASSERT_EQ(run_child(link.c_str(), "1"), 0);
  EXPECT_EQ(read(target), "target\n");
}

}  // namespace
