/*
 * Implements Windows file handles on top of Linux file descriptors. CreateFileW either hands a
 * device path to the registered hook or opens the file itself and stores a DiskFile in the handle
 * table. The other handle calls look the object up and forward to its virtual methods, whose base
 * versions mostly refuse, so a device object overrides just what it supports. Seeking and
 * truncation of a DiskFile run under its own mutex, while a global mutex guards the hook.
 */
#include "pal/paths/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "pal/base/errors.h"
#include "pal/paths/files.h"
#include "pal/paths/mapping.h"

namespace pal {

BOOL FileObject::read(void*, DWORD, DWORD*, OVERLAPPED*) { return fail(ERROR_INVALID_FUNCTION); }
BOOL FileObject::write(const void*, DWORD, DWORD*, OVERLAPPED*) { return fail(ERROR_INVALID_FUNCTION); }
BOOL FileObject::flush() { return fail(ERROR_INVALID_FUNCTION); }
BOOL FileObject::seek(LONGLONG, DWORD, LONGLONG*) { return fail(ERROR_INVALID_FUNCTION); }
BOOL FileObject::size(LONGLONG*) { return fail(ERROR_INVALID_FUNCTION); }
BOOL FileObject::set_end() { return fail(ERROR_INVALID_FUNCTION); }

namespace {

// One matching bit is enough to grant a direction, and GENERIC_ALL stands in both masks, so it
// grants reading and writing.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

// An ordinary file or folder on disk.
class DiskFile final : public FileObject {
 public:
  // Takes ownership of fd: the destructor closes it, so nobody else may.
  DiskFile(int fd, bool readable, bool writable) : fd_(fd), readable_(readable), writable_(writable) {}
  ~DiskFile() override { close(fd_); }

  BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    if (!readable_) return fail(ERROR_ACCESS_DENIED);
    // With an OVERLAPPED record the lambda gets an offset and uses pread, which leaves the file
    // position alone; without one it gets null, and read advances the position.
    return transfer(done, overlapped, [&](off_t* at) {
      return at ? pread(fd_, buffer, size, *at) : ::read(fd_, buffer, size);
    });
  }

  BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    if (!writable_) return fail(ERROR_ACCESS_DENIED);
    return transfer(done, overlapped, [&](off_t* at) {
      return at ? pwrite(fd_, buffer, size, *at) : ::write(fd_, buffer, size);
    });
  }

  BOOL flush() override {
    if (!writable_) return fail(ERROR_ACCESS_DENIED);
    return fsync(fd_) == 0 ? TRUE : fail_with_errno();
  }

  BOOL seek(LONGLONG distance, DWORD method, LONGLONG* position) override {
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) return fail(ERROR_INVALID_PARAMETER);
    // Finding the base and moving are two steps; the lock keeps other seek and set_end calls on
    // this object from coming between them.
    std::lock_guard guard(lock_);
    off_t base = 0;
    if (whence != SEEK_SET) {
      struct stat st {};
      // The base is worked out here instead of passing whence to the final lseek, so that a target
      // before the start can be told from other errors before anything moves.
      if (whence == SEEK_CUR) base = lseek(fd_, 0, SEEK_CUR);
      else if (fstat(fd_, &st) == 0) base = st.st_size;
      else return fail_with_errno();
      if (base < 0) return fail_with_errno();
    }
    // From position 10, a distance of -20 would give -10 and fails with ERROR_NEGATIVE_SEEK. For
    // forward moves the limit is tested by subtraction, because base + distance itself could
    // overflow. The position is unchanged in both cases.
    if ((distance < 0 && base + distance < 0) || (distance > 0 && base > INT64_MAX - distance))
      return fail(distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    off_t target = base + distance;
    // A target past the end is accepted for ordinary files; the file grows only when something is
    // written there or set_end is called.
    if (lseek(fd_, target, SEEK_SET) < 0) return fail_with_errno();
    if (position) *position = target;
    return TRUE;
  }

  // Whatever is not a regular file, such as a folder, succeeds with size 0.
  BOOL size(LONGLONG* size) override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return fail_with_errno();
    *size = S_ISREG(st.st_mode) ? st.st_size : 0;
    return TRUE;
  }

  BOOL set_end() override {
    if (!writable_) return fail(ERROR_ACCESS_DENIED);
    std::lock_guard guard(lock_);
    // The current position becomes the new length, so callers seek first. At position 100 in a
    // 40-byte file this extends it to 100 bytes, the added 60 reading as zeros.
    off_t here = lseek(fd_, 0, SEEK_CUR);
    if (here < 0 || ftruncate(fd_, here) != 0) return fail_with_errno();
    return TRUE;
  }

  DWORD file_type() override { return FILE_TYPE_DISK; }

 private:
  // Shared frame of read and write: it works out the offset, runs io and reports the count. It
  // makes one successful transfer and does not loop to fill the request, so a short count is still
  // TRUE, and a read at the end of the file gives TRUE with 0 bytes.
  template <class Io>
  BOOL transfer(DWORD* done, OVERLAPPED* overlapped, Io io) {
    if (!done && !overlapped) return fail(ERROR_INVALID_PARAMETER);
    off_t at = 0;
    // The high half is widened before the shift, which would not fit in 32 bits. OffsetHigh 1 with
    // Offset 16 gives 4294967312.
    if (overlapped) at = static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
    ssize_t count;
    do {
      count = io(overlapped ? &at : nullptr);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      if (done) *done = 0;
      // Linux gives EBADF when a descriptor is not open for the wanted direction, which matches a
      // Windows access error.
      return errno == EBADF ? fail(ERROR_ACCESS_DENIED) : fail_with_errno();
    }
    if (done) *done = static_cast<DWORD>(count);
    if (overlapped) {
      overlapped->Internal = 0;
      overlapped->InternalHigh = static_cast<ULONG_PTR>(count);
    }
    return TRUE;
  }

  std::mutex lock_;
  int fd_;
  bool readable_;
  bool writable_;
};

std::mutex& hook_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Call with hook_lock held: a std::function must not be read while another thread assigns it.
DeviceOpenHook& hook() {
  static DeviceOpenHook* hook = new DeviceOpenHook;
  return *hook;
}

HANDLE fail_handle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void set_device_open_hook(DeviceOpenHook new_hook) {
  std::lock_guard guard(hook_lock());
  hook() = std::move(new_hook);
}

// Needs two separators, "?" or ".", a separator and at least one more character. "\\.\name" leaves
// "name" and is a device path; "\\?\C:\x" leaves "C:\x" and is refused by the colon test;
// "\\?\UNC\server" is refused by the UNC test. The size check of 5 makes the fixed indexes valid.
bool is_device_path(std::wstring_view path) {
  if (path.size() < 5 || !is_path_separator(path[0]) || !is_path_separator(path[1]) || (path[2] != L'?' && path[2] != L'.') ||
      !is_path_separator(path[3]))
    return false;
  std::wstring_view rest = path.substr(4);
  if (rest.size() >= 2 && rest[1] == L':') return false;
  if (rest.size() >= 4 && iequals(rest.substr(0, 3), L"UNC") && is_path_separator(rest[3])) return false;
  return true;
}

}  // namespace pal

// Works in two stages: lstat looks at the name so that the Windows error for its kind can be
// chosen, then open does the work. The open flags repeat the important conditions, since the name
// may change between the two.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName || !*lpFileName) return pal::fail_handle(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
  if (pal::is_device_path(lpFileName)) {
    pal::DeviceOpenHook hook;
    {
      // The hook is copied under the lock and called after its release, so a hook that itself
      // calls CreateFileW on a device path or replaces the hook does not deadlock.
      std::lock_guard guard(pal::hook_lock());
      hook = pal::hook();
    }
    if (!hook) return pal::fail_handle(ERROR_FILE_NOT_FOUND);
    return hook(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
  }
  const bool readable = (dwDesiredAccess & pal::kReadAccess) != 0;
  const bool writable = (dwDesiredAccess & pal::kWriteAccess) != 0;
  // O_NOFOLLOW makes open refuse a symbolic link put in place after the lstat below; O_CLOEXEC
  // keeps the descriptor from programs started by exec.
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!writable) return pal::fail_handle(ERROR_INVALID_PARAMETER);
      flags |= O_TRUNC;
      break;
    default: return pal::fail_handle(ERROR_INVALID_PARAMETER);
  }
  std::string native = pal::to_native_path(lpFileName);
  struct stat st {};
  const bool existed = lstat(native.c_str(), &st) == 0;
  if (existed) {
    if (S_ISLNK(st.st_mode)) return pal::fail_handle(ERROR_ACCESS_DENIED);
    if (dwCreationDisposition == CREATE_NEW) return pal::fail_handle(ERROR_FILE_EXISTS);
    if (S_ISDIR(st.st_mode)) {
      if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || writable) return pal::fail_handle(ERROR_ACCESS_DENIED);
      // The flags are replaced, not extended: O_CREAT or O_TRUNC from the disposition would make
      // open fail on a folder.
      flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    } else if (writable && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
      // The owner's write bit is tested here because open would let a privileged process write
      // despite it.
      return pal::fail_handle(ERROR_ACCESS_DENIED);
    } else if ((flags & O_TRUNC) && !writable) {
      return pal::fail_handle(ERROR_ACCESS_DENIED);
    }
  } else if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
    return pal::fail_handle(pal::missing_path_error(native));
  }
  // A folder already has its full flags. With neither access requested the file is opened
  // O_RDONLY, but the DiskFile gets both directions false and refuses reads and writes.
  if (!(flags & O_DIRECTORY)) flags |= readable && writable ? O_RDWR : writable ? O_WRONLY : O_RDONLY;
  // Emptying the file needs a writable descriptor on Linux, also for a
  // CREATE_ALWAYS handle without write access; the handle still refuses writes.
  if ((flags & O_TRUNC) && !writable) flags = (flags & ~O_ACCMODE) | O_RDWR;
  // Used only when open creates the file, and narrowed further by the umask. Mode 0400 does not
  // stop the creating descriptor from writing, so a new read-only file can still be filled.
  mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
  int fd = open(native.c_str(), flags, mode);
  if (fd < 0) {
    // Reached when the file appeared after the lstat and O_EXCL caught it; ELOOP below is the same
    // case for a symbolic link.
    if (errno == EEXIST) return pal::fail_handle(ERROR_FILE_EXISTS);
    if (errno == ELOOP) return pal::fail_handle(ERROR_ACCESS_DENIED);
    if (errno == ENOENT || errno == ENOTDIR) return pal::fail_handle(ERROR_PATH_NOT_FOUND);
    return pal::fail_handle(pal::win32_error_from_errno(errno));
  }
  // From here the DiskFile owns the descriptor and closes it when its last reference goes, so a
  // failed insert needs no close of its own.
  HANDLE handle = pal::insert_handle(std::make_shared<pal::DiskFile>(fd, readable, writable));
  if (!handle) return INVALID_HANDLE_VALUE;
  // Set as the last step, so that no earlier call can overwrite what the caller reads.
  SetLastError(existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return handle;
}

namespace {
// The shared pointer keeps the object, and so its descriptor, alive for the whole call even if
// another thread closes the handle meanwhile.
std::shared_ptr<pal::FileObject> file_of(HANDLE handle) { return pal::lookup_handle_as<pal::FileObject>(handle); }
}  // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  auto file = file_of(hFile);
  if (!file) return FALSE;
  // A null buffer is accepted for a transfer of 0 bytes.
  if (!lpBuffer && nNumberOfBytesToRead) return pal::fail(ERROR_INVALID_PARAMETER);
  return file->read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) return pal::fail(ERROR_INVALID_PARAMETER);
  return file->write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = file_of(hFile);
  return file ? file->flush() : FALSE;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto file = file_of(hFile);
  return file ? file->set_end() : FALSE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = file_of(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  LONGLONG distance = lDistanceToMove;
  // Without the high part the low one is a signed distance, so -16 moves back. With it, the low
  // part is plain bits: high -1 and low -16 join to -16, but high 0 and low -16 move forward by
  // 4294967280. The cast to DWORD stops sign extension from overwriting the high half.
  if (lpDistanceToMoveHigh)
    distance = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                     static_cast<DWORD>(lDistanceToMove));
  LONGLONG before = 0;
  LONGLONG position = 0;
  // The first seek moves nothing; it records where to return to if the result cannot be reported.
  if (!file->seek(0, FILE_CURRENT, &before) || !file->seek(distance, dwMoveMethod, &position))
    return INVALID_SET_FILE_POINTER;
  if (!lpDistanceToMoveHigh && position > 0xFFFFFFFFLL) {
    // The position cannot be told in 32 bits: Windows refuses the move.
    file->seek(before, FILE_BEGIN, nullptr);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Position 5368709120 is returned as 1 in the high part and 1073741824 in the low part.
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(position) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<ULONGLONG>(position) & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto file = file_of(hFile);
  if (!file) return FALSE;
  LONGLONG position = 0;
  // No way back is needed here as in SetFilePointer, since the 64-bit result can hold every
  // position.
  if (!file->seek(liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = file_of(hFile);
  if (!file) return INVALID_FILE_SIZE;
  LONGLONG size = 0;
  if (!file->size(&size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<ULONGLONG>(size) & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (!lpFileSize) return pal::fail(ERROR_INVALID_PARAMETER);
  LONGLONG size = 0;
  if (!file->size(&size)) return FALSE;
  lpFileSize->QuadPart = size;
  return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
  auto file = file_of(hFile);
  if (!file) return FILE_TYPE_UNKNOWN;
  // FILE_TYPE_UNKNOWN is also the default answer of a valid object, so the cleared last error is
  // what separates it from a failed lookup.
  SetLastError(ERROR_SUCCESS);
  return file->file_type();
}
