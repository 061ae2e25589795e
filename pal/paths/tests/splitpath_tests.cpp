/*
 * Checks how wide paths are taken apart into drive, folder, name and extension and put together
 * again. Tables of paths with their expected parts cover the calls that succeed. Separate checks
 * then cover missing arguments and short buffers, where a short buffer must also come back empty.
 * Buffers start out as "?" so that one the call never wrote to cannot pass for an empty result.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "pal/paths/paths.h"

namespace {

struct Split {
  wchar_t drive[_MAX_DRIVE] = L"?";
  wchar_t dir[_MAX_DIR] = L"?";
  wchar_t fname[_MAX_FNAME] = L"?";
  wchar_t ext[_MAX_EXT] = L"?";
  errno_t run(const wchar_t* path) {
    return _wsplitpath_s(path, drive, _MAX_DRIVE, dir, _MAX_DIR, fname, _MAX_FNAME, ext, _MAX_EXT);
  }
};

TEST(SplitPath, TakesPathsApartAsTheRuntimeDoes) {
  struct Case {
    const wchar_t* path;
    const wchar_t *drive, *dir, *fname, *ext;
  } cases[] = {
      {L"C:\\ProgramData\\Corvantis\\Diagnostics\\LOGDATA\\", L"C:", L"\\ProgramData\\Corvantis\\Diagnostics\\LOGDATA\\",
       L"", L""},
      {L"C:\\a\\b\\name.ext", L"C:", L"\\a\\b\\", L"name", L".ext"},
      {L"name.tar.gz", L"", L"", L"name.tar", L".gz"},
      {L"\\dir.x\\file", L"", L"\\dir.x\\", L"file", L""},
      {L"C:file", L"C:", L"", L"file", L""},
      {L"a/b\\c.d", L"", L"a/b\\", L"c", L".d"},
      {L".hidden", L"", L"", L"", L".hidden"},
      {L"", L"", L"", L"", L""},
  };
  for (const Case& c : cases) {
    // A fresh object per case keeps the parts of one path from passing as those of the next.
    Split s;
    ASSERT_EQ(s.run(c.path), 0) << pal::to_utf8(c.path);
    EXPECT_STREQ(s.drive, c.drive) << pal::to_utf8(c.path);
    EXPECT_STREQ(s.dir, c.dir) << pal::to_utf8(c.path);
    EXPECT_STREQ(s.fname, c.fname) << pal::to_utf8(c.path);
    EXPECT_STREQ(s.ext, c.ext) << pal::to_utf8(c.path);
  }
}

TEST(SplitPath, ReportsBadArgumentsAndShortBuffersWithEmptyResults) {
  wchar_t drive[3] = L"?", dir[256] = L"?";
  // Only the drive and the folder, as the folder-tree creator asks for them.
  EXPECT_EQ(_wsplitpath_s(L"C:\\a\\b\\c.txt", drive, 3, dir, 256, nullptr, 0, nullptr, 0), 0);
  EXPECT_STREQ(drive, L"C:");
  EXPECT_STREQ(dir, L"\\a\\b\\");

  // The folder part has 302 characters, 300 plus two backslashes, and cannot fit into 256. The
  // drive would fit, yet it must come back empty as well.
  std::wstring long_dir = L"C:\\" + std::wstring(300, L'x') + L"\\";
  EXPECT_EQ(_wsplitpath_s(long_dir.c_str(), drive, 3, dir, 256, nullptr, 0, nullptr, 0), ERANGE);
  EXPECT_STREQ(drive, L"") << "every buffer is emptied on an error";
  EXPECT_STREQ(dir, L"");

  // "C:" takes three units with its terminator, so two are one too few.
  wchar_t small_drive[2] = L"?";
  EXPECT_EQ(_wsplitpath_s(L"C:\\x", small_drive, 2, nullptr, 0, nullptr, 0, nullptr, 0), ERANGE);
  EXPECT_STREQ(small_drive, L"");

  // A null path is refused, and so is a buffer whose pointer and size disagree: a pointer with
  // size 0, or null with size 3.
  EXPECT_EQ(_wsplitpath_s(nullptr, drive, 3, dir, 256, nullptr, 0, nullptr, 0), EINVAL);
  EXPECT_EQ(_wsplitpath_s(L"C:\\x", drive, 0, dir, 256, nullptr, 0, nullptr, 0), EINVAL);
  EXPECT_EQ(_wsplitpath_s(L"C:\\x", nullptr, 3, dir, 256, nullptr, 0, nullptr, 0), EINVAL);
}

TEST(MakePath, JoinsPartsAsTheRuntimeDoes) {
  struct Case {
    const wchar_t *drive, *dir, *fname, *ext, *path;
  } cases[] = {
      {L"C", L"\\a", L"n", L"e", L"C:\\a\\n.e"},
      {L"C:", L"\\a\\", L"n", L".e", L"C:\\a\\n.e"},
      {L"C:", L"\\a\\b", nullptr, nullptr, L"C:\\a\\b\\"},
      {nullptr, L"a/", nullptr, nullptr, L"a/"},
      {L"", L"", L"n", L"", L"n"},
      {nullptr, nullptr, nullptr, nullptr, L""},
  };
  for (const Case& c : cases) {
    wchar_t path[MAX_PATH] = L"?";
    ASSERT_EQ(_wmakepath_s(path, MAX_PATH, c.drive, c.dir, c.fname, c.ext), 0) << pal::to_utf8(c.path);
    EXPECT_STREQ(path, c.path);
  }
  wchar_t small[8] = L"?";
  EXPECT_EQ(_wmakepath_s(small, 8, L"C:", L"\\folder\\", L"name", L"ext"), ERANGE);
  EXPECT_STREQ(small, L"");
  // The joined text has 7 characters, counting the backslash added after the folder, and the
  // terminator fills the eighth unit.
  EXPECT_EQ(_wmakepath_s(small, 8, L"C:", L"\\abc", nullptr, nullptr), 0) << "exactly fits";
  EXPECT_STREQ(small, L"C:\\abc\\");
  EXPECT_EQ(_wmakepath_s(nullptr, 8, L"C:", nullptr, nullptr, nullptr), EINVAL);
  EXPECT_EQ(_wmakepath_s(small, 0, L"C:", nullptr, nullptr, nullptr), EINVAL);
}

}  // namespace
