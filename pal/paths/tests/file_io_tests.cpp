/*
 * Runs the file handle functions against real files below C:\Io and checks results, last errors
 * and file contents together. The tests cover how each disposition opens or fails, reading,
 * writing and seeking, the access a handle grants, and the routing of device paths to a hook.
 * Several steps build on the file position or contents left by the step before, so their order
 * matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pal/base/root.h"
#include "pal/paths/paths.h"
#include "pal/testing/testing.h"

namespace {

// Reads past the handle functions, so it shows what is really on disk. A file that cannot be
// opened reads as empty.
std::string read_native(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileHandles : public ::testing::Test {
 protected:
  // CreateFileW does not make missing folders, so the folder must be there before a test opens
  // files in it.
  void SetUp() override { ASSERT_TRUE(pal::make_dirs(pal::to_native_path(L"C:\\Io"), 0700)); }

  static HANDLE open(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
  }

  // A failed ASSERT leaves only this helper, which must return void for that; the calling test
  // goes on.
  static void write_text(HANDLE file, const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
  }
};

TEST_F(FileHandles, DispositionsCreateOpenAndReportAsWindows) {
  HANDLE file = open(L"C:\\Io\\DRVCFG.WO", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  write_text(file, "WIAONLY=1");
  EXPECT_TRUE(CloseHandle(file));
  struct stat st {};
  ASSERT_EQ(stat(pal::to_native_path(L"C:\\Io\\DRVCFG.WO").c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permissions: a new file is readable and
  // writable by its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The rows run in order on the file made above, named here in lower case, so each also checks
  // matching without regard to case. TRUNCATE_EXISTING fails for lack of write access, and 77 is
  // no disposition at all.
  struct Case {
    const wchar_t* path;
    DWORD access;
    DWORD disposition;
    bool opens;
    DWORD error;
  } cases[] = {
      {L"C:\\Io\\drvcfg.wo", GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS},
      {L"C:\\Io\\drvcfg.wo", GENERIC_READ, OPEN_EXISTING, true, ERROR_SUCCESS},
      {L"C:\\Io\\drvcfg.wo", GENERIC_READ, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {L"C:\\Io\\new.bin", GENERIC_WRITE, OPEN_ALWAYS, true, ERROR_SUCCESS},
      {L"C:\\Io\\missing.bin", GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {L"C:\\NoFolder\\x.bin", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {L"C:\\Io\\drvcfg.wo", GENERIC_READ, TRUNCATE_EXISTING, false, ERROR_INVALID_PARAMETER},
      {L"C:\\Io\\drvcfg.wo", GENERIC_READ, 77, false, ERROR_INVALID_PARAMETER},
      {L"C:\\Io", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // A stale value that no row expects, so an open that forgets to set the last error is caught,
    // also when it succeeds.
    SetLastError(12345);
    HANDLE handle = open(c.path, c.access, c.disposition);
    EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opens) << pal::to_utf8(c.path) << " " << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << pal::to_utf8(c.path) << " " << c.disposition;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  // None of the rows, failed or not, may have changed the contents.
  EXPECT_EQ(read_native(pal::to_native_path(L"C:\\Io\\DRVCFG.WO")), "WIAONLY=1");

  file = open(L"C:\\Io\\drvcfg.wo", GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(file, nullptr), 0u) << "CREATE_ALWAYS empties the file";
  CloseHandle(file);

  // The same folder was refused in the table above; the flag makes the difference.
  HANDLE folder = open(L"C:\\Io", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(folder, INVALID_HANDLE_VALUE) << "a folder opens with backup semantics";
  CloseHandle(folder);
}

TEST_F(FileHandles, ReadWriteSeekAndSize) {
  HANDLE file = open(L"C:\\Io\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  write_text(file, "hello world");

  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
  char buffer[32] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, 5, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "hello");
  // Five bytes were read, so one step forward skips the space and lands at 6, the start of
  // "world".
  EXPECT_EQ(SetFilePointer(file, 1, nullptr, FILE_CURRENT), 6u);
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "world");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u) << "end of file reads nothing and succeeds";

  // The position is 11, the end of the file, so going back 100 would land before the start.
  EXPECT_EQ(SetFilePointer(file, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // Both halves form one 64-bit distance, so a small negative number needs all bits set in the
  // high half. From the end, 11 - 5 is 6, and the high half of the new position, 0, is written
  // back.
  LONG high = -1;  // the high half of the distance -5
  EXPECT_EQ(SetFilePointer(file, -5, &high, FILE_END), 6u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(high, 0);

  LARGE_INTEGER distance, position;
  distance.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_BEGIN));
  EXPECT_EQ(position.QuadPart, 5);
  // Cuts the file at the current position 5, leaving "hello".
  ASSERT_TRUE(SetEndOfFile(file));
  // Starts at a value other than 0 to show that the call writes it.
  DWORD size_high = 7;
  EXPECT_EQ(GetFileSize(file, &size_high), 5u);
  EXPECT_EQ(size_high, 0u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 5);
  EXPECT_TRUE(FlushFileBuffers(file));
  EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));

  OVERLAPPED at {};
  // The offset replaces the file position, which stands at the end of the file, where a plain read
  // would get nothing. Three bytes from offset 1 of "hello" are "ell". No count pointer is passed,
  // so the number read is taken from InternalHigh.
  at.Offset = 1;
  ASSERT_TRUE(ReadFile(file, buffer, 3, nullptr, &at));
  EXPECT_EQ(at.InternalHigh, 3u);
  EXPECT_EQ(std::string(buffer, 3), "ell");
  CloseHandle(file);
}

TEST_F(FileHandles, AccessIsEnforced) {
  HANDLE file = open(L"C:\\Io\\ro.bin", GENERIC_WRITE, CREATE_ALWAYS);
  write_text(file, "data");
  CloseHandle(file);

  HANDLE reader = open(L"C:\\Io\\ro.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // The file itself can be written, as was just done; the refusal comes from the access this
  // handle was opened with.
  EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(reader);

  ASSERT_TRUE(SetFileAttributesW(L"C:\\Io\\ro.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(open(L"C:\\Io\\ro.bin", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  const std::string target = pal::to_native_path(L"C:\\Io\\ro.bin");
  // The link points to an existing file and the open asks only to read, yet a link as the last
  // component is expected to be refused.
  ASSERT_EQ(symlink(target.c_str(), pal::to_native_path(L"C:\\Io\\link.bin").c_str()), 0);
  EXPECT_EQ(open(L"C:\\Io\\link.bin", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  char buffer[4];
  DWORD read = 0;
  // A made-up value must be reported as an invalid handle, not followed as a pointer.
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x1234), buffer, 4, &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
}

// A stand-in for a device object of the devices area.
class FakeDevice : public pal::FileObject {
 public:
  // Replies with at most 6 bytes, without the terminator, and fewer when the buffer is smaller.
  // Writing is not overridden, so the test below sees the base class refuse it with
  // ERROR_INVALID_FUNCTION.
  BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
    const char reply[] = "status";
    DWORD count = std::min<DWORD>(size, sizeof reply - 1);
    std::memcpy(buffer, reply, count);
    if (done) *done = count;
    return TRUE;
  }
};

TEST_F(FileHandles, DevicePathsGoToTheHook) {
  const wchar_t* device = L"\\\\?\\usb#vid_3a6c&pid_3a21#1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // The prefix alone does not make a device path: a drive letter or UNC after it means a file.
  EXPECT_TRUE(pal::is_device_path(device));
  EXPECT_TRUE(pal::is_device_path(L"\\\\.\\Scanner0"));
  EXPECT_FALSE(pal::is_device_path(L"\\\\?\\C:\\Io\\x"));
  EXPECT_FALSE(pal::is_device_path(L"\\\\?\\UNC\\srv\\share\\x"));
  EXPECT_FALSE(pal::is_device_path(L"C:\\Io\\x"));

  EXPECT_EQ(open(device, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "without a hook there is no device";

  std::wstring seen;
  DWORD seen_flags = 0;
  // The hook keeps references to seen and seen_flags, so it must not be called after this test
  // ends.
  pal::set_device_open_hook([&](std::wstring_view path, DWORD, DWORD, DWORD, DWORD flags) {
    seen = path;
    seen_flags = flags;
    return pal::insert_handle(std::make_shared<FakeDevice>());
  });
  HANDLE handle = open(device, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The path has to arrive as written, prefix included, since the hook gets nothing else to
  // identify the device by.
  EXPECT_EQ(seen, device);
  EXPECT_EQ(seen_flags, FILE_FLAG_OVERLAPPED);
  char buffer[16];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(handle, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "status");
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(handle, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(CloseHandle(handle));

  // Emptied so that any call of the hook for the next path would show.
  seen.clear();
  HANDLE file = open(L"\\\\?\\C:\\Io\\plain.bin", GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(seen.empty()) << "drive paths with the long prefix are files";
  CloseHandle(file);
  // An empty function takes the hook out again, before the variables it refers to go away.
  pal::set_device_open_hook({});
}

}  // namespace
