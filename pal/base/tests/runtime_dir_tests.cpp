// The runtime folder: on a memory file system, owner-only, one per root, one
// per user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pal/base/root.h"
#include "pal/testing/testing.h"

namespace {

bool on_memory_fs(const std::string& path) {
  struct statfs fs {};
  return statfs(path.c_str(), &fs) == 0 && (fs.f_type == 0x01021994 || fs.f_type == 0x858458f6);
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

// Sets FV_ROOT for the life of the object.
class RootSwitch {
 public:
  explicit RootSwitch(const std::string& root) { setenv("FV_ROOT", root.c_str(), 1); }
  ~RootSwitch() { setenv("FV_ROOT", fvtest::root().c_str(), 1); }
};

TEST(RuntimeFolder, LiesInMemoryAndOnlyItsUserMayEnter) {
  if (!on_memory_fs("/dev/shm")) GTEST_SKIP() << "no memory file system at /dev/shm";
  const std::string dir = pal::runtime_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(on_memory_fs(dir)) << dir;
  EXPECT_EQ(dir.rfind(fvtest::root(), 0), std::string::npos) << "not under FV_ROOT on disk: " << dir;
  // The folder and the one that holds every root's folder: this user's only.
  for (const std::string& folder : {dir, std::filesystem::path(dir).parent_path().string()}) {
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, geteuid()) << folder;
    EXPECT_EQ(st.st_mode & 077, 0u) << folder;
  }
  EXPECT_EQ(pal::runtime_dir_path(), dir);
}

TEST(RuntimeFolder, EachRootHasItsOwnAndProcessesOfARootMeet) {
  const std::string mine = pal::runtime_dir();
  ASSERT_FALSE(mine.empty());
  const std::string other_root = fvtest::root() + "/other";
  std::string other;
  {
    RootSwitch to(other_root);
    other = pal::runtime_dir();
  }
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other, mine);
  EXPECT_EQ(pal::runtime_dir(), mine);
  // A trailing slash names the same root.
  {
    RootSwitch to(fvtest::root() + "/");
    EXPECT_EQ(pal::runtime_dir_path(), mine);
  }
  // A child of this root finds the same folder.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(pal::runtime_dir() == mine ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::error_code ec;
  std::filesystem::remove_all(other, ec);
}

TEST(RuntimeFolder, TheSessionsRuntimeFolderIsUsedWhenThereIsOne) {
  if (geteuid() == 0 && on_memory_fs("/run")) GTEST_SKIP() << "root keeps its runtime state under /run";
  if (!on_memory_fs("/dev/shm")) GTEST_SKIP() << "no memory file system at /dev/shm";
  std::string xdg = "/dev/shm/fvtest-xdg-XXXXXX";
  ASSERT_NE(mkdtemp(xdg.data()), nullptr);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = old ? old : "";
  setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  const std::string dir = pal::runtime_dir();
  const unsigned base_mode = mode_of(xdg + "/folivar7310");
  if (old) setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(dir.rfind(xdg + "/folivar7310/root-", 0), 0u) << dir;
  EXPECT_EQ(base_mode & 07777, 0700u);
  std::error_code ec;
  std::filesystem::remove_all(xdg, ec);
}

TEST(PrivateFolder, TakesOnlyAFolderOfThisUser) {
  const std::string r = fvtest::root();
  // Made when missing, owner-only.
  EXPECT_TRUE(pal::private_folder(r + "/made"));
  EXPECT_EQ(mode_of(r + "/made"), 0700u);
  // A folder others could enter is closed to them.
  ASSERT_EQ(mkdir((r + "/open").c_str(), 0700), 0);
  ASSERT_EQ(chmod((r + "/open").c_str(), 0777), 0);
  EXPECT_TRUE(pal::private_folder(r + "/open"));
  EXPECT_EQ(mode_of(r + "/open"), 0700u);
  // A link in its place is not followed, and its target keeps its mode.
  ASSERT_EQ(mkdir((r + "/target").c_str(), 0755), 0);
  std::filesystem::create_symlink(r + "/target", r + "/linked");
  EXPECT_FALSE(pal::private_folder(r + "/linked"));
  EXPECT_EQ(mode_of(r + "/target"), 0755u);
  // A file in its place is refused.
  std::ofstream(r + "/file") << "x";
  EXPECT_FALSE(pal::private_folder(r + "/file"));
  // Another user's folder is refused and left as it is.
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir((r + "/theirs").c_str(), 0755), 0);
    ASSERT_EQ(chown((r + "/theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(pal::private_folder(r + "/theirs"));
    EXPECT_EQ(mode_of(r + "/theirs"), 0755u);
  }
}

TEST(RuntimeFolder, TwoUsersFoldersNeverMeet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  if (!on_memory_fs("/dev/shm")) GTEST_SKIP() << "no memory file system at /dev/shm";
  const std::string mine = pal::runtime_dir();
  ASSERT_FALSE(mine.empty());
  // The same root, seen by another user: a folder of that user elsewhere.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    unsetenv("XDG_RUNTIME_DIR");
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const std::string path = pal::runtime_dir_path();
    if (write(pipe_fds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) _exit(3);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string theirs;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) theirs.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string their_base = std::filesystem::path(theirs).parent_path().string();
  EXPECT_NE(their_base, std::filesystem::path(mine).parent_path().string());
  EXPECT_EQ(mine.rfind(their_base + "/", 0), std::string::npos);
  struct stat st {};
  if (lstat(their_base.c_str(), &st) == 0) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

}  // namespace
