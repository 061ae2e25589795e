// The namespace files themselves: when they go, and files that are not what
// they should be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pal/base/root.h"
#include "pal/sync/named_object.h"
#include "pal/sync/tests/sync_test_util.h"

namespace {

using synctest::Child;
using synctest::Handle;
using synctest::kKilled;

// The namespace entries that exist now.
std::vector<std::string> entry_files() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(pal::runtime_dir() + "/objects")) {
    if (e.path().extension() == ".obj") files.push_back(e.path().filename());
  }
  return files;
}

// The file name of the namespace entry that the named event gets (the event
// exists only while this looks).
std::string entry_file_of(LPCWSTR name) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, name));
  auto files = entry_files();
  return event && files.size() == 1 ? files[0] : std::string();
}

// Opens an entry whose file holds one more page of data beyond its payload.
std::unique_ptr<pal::NamedObjectFile> open_with_data(const std::string& key) {
  bool existed = false;
  return pal::open_named_object(
      key, pal::NamedKind::mapping, 64, pal::NamedOpen::create_or_open,
      [](pal::NamedObjectFile& f) { return ftruncate(f.fd(), static_cast<off_t>(f.data_offset() + 4096)) == 0; },
      existed);
}

TEST(NamespaceFiles, TheLastHolderRemovesTheFile) {
  auto first = open_with_data("Buffer");
  ASSERT_TRUE(first);
  auto second = open_with_data("Buffer");  // joins: init does not run again
  ASSERT_TRUE(second);
  EXPECT_EQ(first->identity(), second->identity());
  EXPECT_EQ(first->data_offset() % 4096, 0u);
  first.reset();
  EXPECT_EQ(entry_files().size(), 1u);
  second.reset();
  EXPECT_TRUE(entry_files().empty());
}

// Makes the entry args[0] with data, signals args[1] and lingers.
FV_TEST_CHILD(hold_entry) {
  auto entry = open_with_data(args.at(0));
  if (!entry) return 2;
  if (!synctest::signal_ready(args.at(1))) return 3;
  synctest::linger(60000);
  return 0;
}

TEST(NamespaceFiles, EntriesOfKilledHoldersGoWhenTheNextObjectIsMade) {
  Child first = synctest::start_holder("hold_entry", {"Stale1"});
  Child second = synctest::start_holder("hold_entry", {"Stale2"});
  ASSERT_GT(first.pid, 0);
  ASSERT_GT(second.pid, 0);
  for (Child* holder : {&first, &second}) {
    ASSERT_EQ(kill(holder->pid, SIGKILL), 0);
    EXPECT_EQ(holder->wait(), kKilled);
  }
  // Nobody looked yet. (A holder killed before it closed its handle of the
  // ready event leaves that entry behind as well.)
  EXPECT_GE(entry_files().size(), 2u);
  Handle event(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Next"));
  ASSERT_TRUE(event);
  EXPECT_EQ(entry_files().size(), 1u);
}

TEST(NamespaceFiles, ALinkInPlaceOfAnEntryIsNotFollowed) {
  // Put a link to another file where the entry's file was.
  const std::string entry_name = entry_file_of(L"Global\\Linked");
  ASSERT_FALSE(entry_name.empty());
  const std::string target = fvtest::root() + "/target";
  std::ofstream(target) << "keep";
  std::filesystem::create_symlink(target, pal::runtime_dir() + "/objects/" + entry_name);

  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Linked"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(std::filesystem::file_size(target), 4u);
}

TEST(NamespaceFiles, AForeignFileUnderTheNameIsRefused) {
  const std::string entry_name = entry_file_of(L"Global\\Garbage");
  ASSERT_FALSE(entry_name.empty());
  // A file of garbage that someone holds: not an object of that name.
  const std::string path = pal::runtime_dir() + "/objects/" + entry_name;
  std::ofstream(path) << "not an object";
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Garbage"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  close(fd);
  // Nobody holds it any more: the name is free again.
  Handle event(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Garbage"));
  EXPECT_TRUE(event);
}

}  // namespace
