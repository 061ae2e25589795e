/*
 * Carries out Windows file and folder calls, and a few C runtime opens and checks, on native Linux
 * paths. Names are mapped to native paths, examined with stat or lstat where a Windows rule such
 * as read-only must be applied, and errno is translated into a Windows error. Copying and
 * replacing contents share one route: fill a temporary file beside the target, then commit it by
 * rename. A search reads the whole folder at the start and keeps the sorted result behind a handle
 * until FindClose. The C runtime functions report through errno instead of the last error.
 */
#include "pal/paths/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "pal/base/handles.h"
#include "pal/base/utf.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace pal {

namespace {

// Counts 100-nanosecond ticks from 1601 and splits them into two halves. Second 0 with 500
// nanoseconds gives 116444736000000000 + 5.
FILETIME to_filetime(const timespec& ts) {
  constexpr std::int64_t kEpochDifference = 11644473600LL;  // 1601-01-01 to 1970-01-01, seconds
  std::int64_t ticks = (static_cast<std::int64_t>(ts.tv_sec) + kEpochDifference) * 10000000LL + ts.tv_nsec / 100;
  // A time before 1601 would turn into a huge unsigned value, so it becomes 0.
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

DWORD attributes_from_stat(const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Read-only means that the owner's write bit is missing; folders are never reported so, whatever
  // their mode.
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

bool is_read_only_file(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

std::string native_of(LPCWSTR path) { return to_native_path(path); }

// "/x/a" gives "/x", "/a" gives "/" and "a" gives ".", so the result is always usable as a folder.
std::string folder_of(const std::string& native) {
  std::size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : native.substr(0, slash);
}

std::string base_of(const std::string& native) {
  std::size_t slash = native.find_last_of('/');
  return slash == std::string::npos ? native : native.substr(slash + 1);
}

// A temporary file beside `native`, opened for writing; -1 with errno.
int open_temporary_beside(const std::string& native, std::string& temp_path) {
  // The temporary file must lie in the target's folder, because rename works only within one
  // filesystem. For "/d/a.txt" the template is "/d/.a.txt.XXXXXX"; mkostemp writes the final
  // letters into temp_path, which the caller needs for the rename or unlink.
  temp_path = folder_of(native) + "/." + base_of(native) + ".XXXXXX";
  return mkostemp(temp_path.data(), O_CLOEXEC);
}

// A write may take only part of the data, so the loop goes on from where it stopped. On false,
// errno still holds the reason.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Finishes a temporary file: permissions, flush, close, and the rename over
// the target (or, with no_replace, only when the target does not exist).
// Returns 0 or the Windows error; the temporary file is gone afterwards.
DWORD commit_temporary(int fd, const std::string& temp_path, const std::string& target, unsigned mode,
                       bool no_replace) {
  DWORD error = ERROR_SUCCESS;
  // Mode and contents are settled before the rename, so the target name never shows a half-written
  // file.
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) error = win32_error_from_errno(errno);
  // The descriptor is closed even after a failure, and the first error is the one kept.
  if (close(fd) != 0 && !error) error = win32_error_from_errno(errno);
  if (!error) {
    // RENAME_NOREPLACE checks and renames in one step, so a target created since the caller's own
    // check is not overwritten. Plain rename replaces the old file in one step.
    int rc = no_replace ? renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                        : rename(temp_path.c_str(), target.c_str());
    if (rc != 0) error = errno == EEXIST ? static_cast<DWORD>(ERROR_FILE_EXISTS) : win32_error_from_errno(errno);
  }
  if (error) unlink(temp_path.c_str());
  return error;
}

// Copies one file (native paths) with the rules of CopyFileW.
DWORD copy_file(const std::string& source, const std::string& target, bool fail_if_exists) {
  int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return path_error_from_errno(errno, source);
  struct stat st {};
  // The check is made on the open descriptor, so the file examined is the one that is read.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return ERROR_ACCESS_DENIED;
  }
  struct stat existing {};
  // Turns a bad target away before any data is copied. Since lstat does not follow links, a
  // symbolic link here counts as not regular and is refused.
  if (lstat(target.c_str(), &existing) == 0) {
    DWORD error = ERROR_SUCCESS;
    if (fail_if_exists) error = ERROR_FILE_EXISTS;
    else if (!S_ISREG(existing.st_mode) || is_read_only_file(existing)) error = ERROR_ACCESS_DENIED;
    if (error) {
      close(in);
      return error;
    }
  }
  std::string temp_path;
  int out = open_temporary_beside(target, temp_path);
  if (out < 0) {
    DWORD error = path_error_from_errno(errno, target);
    close(in);
    // For a target that is about to be created, "not found" can only concern its folder, hence the
    // path error.
    return error == ERROR_FILE_NOT_FOUND ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : error;
  }
  std::vector<char> buffer(1 << 16);
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = win32_error_from_errno(errno);
      break;
    }
    if (got == 0) break;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(got))) {
      error = win32_error_from_errno(errno);
      break;
    }
  }
  close(in);
  if (error) {
    close(out);
    unlink(temp_path.c_str());
    return error;
  }
  // Must come after the last write, which would change the modification time again, and before the
  // commit, which closes the descriptor. The times were taken before the source was read.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out, times);
  return commit_temporary(out, temp_path, target, st.st_mode & 07777, fail_if_exists);
}

// Windows wildcard matching without regard to case.
bool matches(std::wstring_view pattern, std::wstring_view name) {
  // Lets "*.*" match names without a dot: for "README" the star can take all six characters,
  // leaving ".*" against an empty rest.
  if (pattern == L".*" && name.empty()) return true;
  if (pattern.empty()) return name.empty();
  if (pattern[0] == L'*') {
    // The star is tried with every length from nothing to the whole rest. For "*.txt" and "a.txt"
    // the match comes at skip 1.
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
      if (matches(pattern.substr(1), name.substr(skip))) return true;
    return false;
  }
  if (name.empty()) return false;
  // "?" stands for exactly one character, so "a?" matches "ab" but not "a".
  if (pattern[0] != L'?' && fold_case(pattern[0]) != fold_case(name[0])) return false;
  return matches(pattern.substr(1), name.substr(1));
}

struct FindEntry {
  std::wstring name;
  DWORD attributes;
  FILETIME created, accessed, written;
  std::uint64_t size;
};

// Holds the results of one search as a list fixed at creation, so later changes in the folder do
// not disturb it. The index names the next entry to hand out; the lock gives each entry to one
// caller when threads share the handle.
class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<FindEntry> entries) : entries_(std::move(entries)) {}

  bool next(WIN32_FIND_DATAW& data) {
    std::lock_guard guard(lock_);
    if (index_ >= entries_.size()) return false;
    fill(entries_[index_++], data);
    return true;
  }

  static void fill(const FindEntry& entry, WIN32_FIND_DATAW& data) {
    // Clearing first also terminates the name: at most MAX_PATH - 1 characters are copied below,
    // so a longer name is cut and a zero always follows.
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = entry.attributes;
    data.ftCreationTime = entry.created;
    data.ftLastAccessTime = entry.accessed;
    data.ftLastWriteTime = entry.written;
    data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(entry.size & 0xFFFFFFFFu);
    std::size_t count = std::min<std::size_t>(entry.name.size(), MAX_PATH - 1);
    std::copy_n(entry.name.begin(), count, data.cFileName);
  }

 private:
  std::mutex lock_;
  std::vector<FindEntry> entries_;
  std::size_t index_ = 0;
};

FindEntry make_entry(const std::string& folder, const std::string& name) {
  std::string full = folder + "/" + name;
  struct stat st {};
  // stat describes the target of a symbolic link; a link that leads nowhere is described by itself
  // instead.
  if (stat(full.c_str(), &st) != 0) lstat(full.c_str(), &st);
  return {from_utf8(name), attributes_from_stat(st), to_filetime(st.st_ctim), to_filetime(st.st_atim),
          to_filetime(st.st_mtim), S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size)};
}

// Parses a CRT open mode into open flags and the fdopen mode; false when it
// is not valid.
template <class Char>
bool parse_open_mode(const Char* mode, int& flags, const char*& stdio_mode) {
  if (!mode) return false;
  std::basic_string_view<Char> text(mode);
  // Anything from a comma on, such as the encoding in "r, ccs=UTF-8", is dropped.
  if (std::size_t comma = text.find(Char(',')); comma != text.npos) text = text.substr(0, comma);
  if (text.empty()) return false;
  const bool plus = text.find(Char('+')) != text.npos;
  for (Char c : text.substr(1)) {
    // The range test must come before the narrowing cast, or a wide character such as 0x0162 would
    // pass as "b". Of the letters accepted here, only "+" and "x" affect the result.
    if (c <= 0 || c > 0x7F || !std::strchr("+btxcnNDTSR", static_cast<char>(c))) return false;
  }
  switch (text[0]) {
    case Char('r'):
      // The first letter and "+" decide everything: "w+b" gives O_RDWR, O_CREAT and O_TRUNC with
      // the stdio mode "w+".
      flags = plus ? O_RDWR : O_RDONLY;
      stdio_mode = plus ? "r+" : "r";
      break;
    case Char('w'):
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      stdio_mode = plus ? "w+" : "w";
      break;
    case Char('a'):
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      stdio_mode = plus ? "a+" : "a";
      break;
    default: return false;
  }
  // With "w" or "a" this makes open fail when the file already exists, as in "wx".
  if (text.find(Char('x')) != text.npos) flags |= O_EXCL;
  return true;
}

// Opens the descriptor itself, since fopen offers no way to refuse symbolic links or to create the
// file as owner-only.
FILE* open_stream(const std::string& native, int flags, const char* stdio_mode) {
  int fd = open(native.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, stdio_mode);
  if (!stream) {
    // close may change errno, and the caller should see why fdopen failed.
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

int access_check(const std::string& native, int mode) {
  // Only bits 2 (write) and 4 (read) may be set; 0 asks just whether the file exists.
  if (mode & ~6) {
    errno = EINVAL;
    return -1;
  }
  int how = F_OK;
  if (mode & 2) how |= W_OK;
  if (mode & 4) how |= R_OK;
  if (access(native.c_str(), how) != 0) return -1;
  struct stat st {};
  // access grants writing to a privileged process whatever the mode, so the read-only rule is
  // applied separately.
  if ((mode & 2) && stat(native.c_str(), &st) == 0 && is_read_only_file(st)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

}  // namespace

DWORD attributes_of(const std::string& native) {
  struct stat st {};
  // lstat is the second try, so a symbolic link that leads nowhere still counts as present.
  if (stat(native.c_str(), &st) != 0 && lstat(native.c_str(), &st) != 0) {
    SetLastError(path_error_from_errno(errno, native));
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes_from_stat(st);
}

// Replaces the whole contents through a temporary file, so a reader sees the old or the new
// contents and a failed write leaves the old file in place. An existing file keeps its mode;
// new_mode counts only for a new one. A symbolic link, folder or read-only file is refused.
DWORD replace_file_contents(const std::string& native, std::string_view contents, unsigned new_mode) {
  struct stat existing {};
  unsigned mode = new_mode;
  if (lstat(native.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode) || is_read_only_file(existing)) return ERROR_ACCESS_DENIED;
    mode = existing.st_mode & 07777;
  }
  std::string temp_path;
  int fd = open_temporary_beside(native, temp_path);
  if (fd < 0) {
    DWORD error = path_error_from_errno(errno, native);
    return error == ERROR_FILE_NOT_FOUND ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : error;
  }
  if (!write_all(fd, contents.data(), contents.size())) {
    DWORD error = win32_error_from_errno(errno);
    close(fd);
    unlink(temp_path.c_str());
    return error;
  }
  return commit_temporary(fd, temp_path, native, mode, false);
}

}  // namespace pal

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return pal::attributes_of(pal::native_of(lpFileName));
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesW(pal::from_utf8(lpFileName).c_str());
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  if (!lpFileName || !*lpFileName) return pal::fail(ERROR_INVALID_PARAMETER);
  std::string native = pal::native_of(lpFileName);
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return pal::fail(pal::path_error_from_errno(errno, native));
  // Attributes of folders and other special files are not stored, yet the call succeeds.
  if (!S_ISREG(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  // Read-only removes all write bits, but clearing it returns just the owner's: 0664 becomes 0444
  // and then 0644.
  if (dwFileAttributes & FILE_ATTRIBUTE_READONLY) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else mode |= S_IWUSR;
  // chmod is skipped when nothing changes, so a file owned by someone else causes no error then.
  if (mode != (st.st_mode & 07777) && chmod(native.c_str(), mode) != 0) return pal::fail_with_errno();
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName || !*lpPathName) return pal::fail(ERROR_PATH_NOT_FOUND);
  std::string native = pal::native_of(lpPathName);
  if (mkdir(native.c_str(), 0700) == 0) return TRUE;
  if (errno == ENOENT || errno == ENOTDIR) return pal::fail(ERROR_PATH_NOT_FOUND);
  return pal::fail_with_errno();
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName || !*lpPathName) return pal::fail(ERROR_PATH_NOT_FOUND);
  std::string native = pal::native_of(lpPathName);
  struct stat st {};
  // lstat sees a symbolic link itself, so a link to a folder gives ERROR_DIRECTORY and is not
  // followed.
  if (lstat(native.c_str(), &st) != 0) return pal::fail(pal::path_error_from_errno(errno, native));
  if (!S_ISDIR(st.st_mode)) return pal::fail(ERROR_DIRECTORY);
  if (rmdir(native.c_str()) == 0) return TRUE;
  if (errno == ENOTEMPTY || errno == EEXIST) return pal::fail(ERROR_DIR_NOT_EMPTY);
  return pal::fail_with_errno();
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName || !*lpFileName) return pal::fail(ERROR_PATH_NOT_FOUND);
  std::string native = pal::native_of(lpFileName);
  struct stat st {};
  if (lstat(native.c_str(), &st) != 0) return pal::fail(pal::path_error_from_errno(errno, native));
  // Linux lets a file be unlinked according to its folder's permissions, not its own, so the
  // read-only rule has to be enforced here.
  if (S_ISDIR(st.st_mode) || pal::is_read_only_file(st)) return pal::fail(ERROR_ACCESS_DENIED);
  if (unlink(native.c_str()) != 0) return pal::fail_with_errno();
  return TRUE;
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName || !*lpExistingFileName || !*lpNewFileName)
    return pal::fail(ERROR_PATH_NOT_FOUND);
  std::string source = pal::native_of(lpExistingFileName);
  std::string target = pal::native_of(lpNewFileName);
  if (DWORD error = pal::copy_file(source, target, bFailIfExists != FALSE)) return pal::fail(error);
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) return pal::fail(ERROR_NOT_SUPPORTED);
  if (!lpExistingFileName || !lpNewFileName || !*lpExistingFileName || !*lpNewFileName)
    return pal::fail(ERROR_PATH_NOT_FOUND);
  std::string source = pal::native_of(lpExistingFileName);
  std::string target = pal::native_of(lpNewFileName);
  struct stat st {};
  if (lstat(source.c_str(), &st) != 0) return pal::fail(pal::path_error_from_errno(errno, source));
  const bool replace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat existing {};
  if (lstat(target.c_str(), &existing) == 0) {
    if (!replace) return pal::fail(ERROR_ALREADY_EXISTS);
    // With replacing allowed, an existing target is still refused if either side is a folder;
    // rename alone would replace an empty folder.
    if (S_ISDIR(existing.st_mode) || S_ISDIR(st.st_mode)) return pal::fail(ERROR_ACCESS_DENIED);
  }
  // Without replacing, the kernel repeats the existence check as part of the rename, which covers
  // a target created after the lstat above.
  int rc = replace ? rename(source.c_str(), target.c_str())
                   : renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return TRUE;
  if (errno == EEXIST) return pal::fail(ERROR_ALREADY_EXISTS);
  // rename cannot cross filesystems, so a regular file is copied and then deleted, if the caller
  // allows it. The source goes only after the copy is committed; if deleting it fails, both files
  // exist and the call reports failure.
  if (errno == EXDEV) {
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(st.st_mode)) return pal::fail(ERROR_NOT_SAME_DEVICE);
    if (DWORD error = pal::copy_file(source, target, !replace)) return pal::fail(error);
    if (unlink(source.c_str()) != 0) return pal::fail_with_errno();
    return TRUE;
  }
  if (errno == ENOENT || errno == ENOTDIR) return pal::fail(ERROR_PATH_NOT_FOUND);
  return pal::fail_with_errno();
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring_view path(lpFileName);
  std::size_t cut = path.find_last_of(L"\\/");
  // "C:*.txt" has no separator, so it is split after the colon into "C:" and "*.txt".
  if (cut == std::wstring_view::npos && path.size() >= 2 && path[1] == L':') cut = 1;
  // The separator stays with the folder, so "C:\*.txt" searches "C:\" and not "C:", which is a
  // different folder in Windows terms.
  std::wstring folder(cut == std::wstring_view::npos ? L"." : path.substr(0, cut + 1));
  std::wstring pattern(cut == std::wstring_view::npos ? path : path.substr(cut + 1));
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string native = pal::to_native_path(folder);
  DIR* dir = opendir(native.c_str());
  if (!dir) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                      : pal::win32_error_from_errno(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::wstring windows_folder = pal::to_windows_path(native);
  // A root such as "C:\" is three characters long; "." and ".." are left out there.
  const bool drive_root = windows_folder.size() == 3 && windows_folder[1] == L':';
  std::vector<pal::FindEntry> dots, entries;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    const bool dot = name == "." || name == "..";
    if (dot && drive_root) continue;
    if (!pal::matches(pattern, pal::from_utf8(name))) continue;
    (dot ? dots : entries).push_back(pal::make_entry(native, name));
  }
  closedir(dir);
  // Sorting by length puts "." before "..", and both go ahead of the other entries. The rest is
  // sorted by folded name because readdir promises no order.
  std::sort(dots.begin(), dots.end(), [](const auto& a, const auto& b) { return a.name.size() < b.name.size(); });
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return pal::fold_case(a.name) < pal::fold_case(b.name); });
  dots.insert(dots.end(), entries.begin(), entries.end());
  if (dots.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<pal::FindObject>(std::move(dots));
  // Hands out the first entry, which exists because the list is not empty, so FindNextFileW goes
  // on with the second.
  find->next(*lpFindFileData);
  HANDLE handle = pal::insert_handle(find);
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto find = pal::lookup_handle_as<pal::FindObject>(hFindFile);
  if (!find) return FALSE;
  if (!lpFindFileData) return pal::fail(ERROR_INVALID_PARAMETER);
  if (!find->next(*lpFindFileData)) return pal::fail(ERROR_NO_MORE_FILES);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The type check keeps FindClose from closing another kind of handle. The removal below can
  // still fail if another thread closed the handle in between.
  if (!pal::lookup_handle_as<pal::FindObject>(hFindFile)) return FALSE;
  return pal::remove_handle(hFindFile) ? TRUE : pal::fail(ERROR_INVALID_HANDLE);
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring full = pal::full_windows_path(lpFileName);
  DWORD result = pal::copy_sized(full, lpBuffer, nBufferLength);
  if (lpFilePart) {
    *lpFilePart = nullptr;
    // A result below the buffer length means the path was copied; otherwise there is no text to
    // point into. A path ending in a separator has no file part. In "C:\a\b.txt" the last
    // separator is at index 4, so the part starts at 5.
    if (result < nBufferLength && !full.empty() && !pal::is_path_separator(full.back())) {
      std::size_t last = full.find_last_of(L'\\');
      *lpFilePart = lpBuffer + (last == std::wstring::npos ? 0 : last + 1);
    }
  }
  return result;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return pal::copy_sized(pal::to_windows_path(pal::current_native_folder()), lpBuffer, nBufferLength);
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return pal::copy_sized(pal::to_utf8(pal::to_windows_path(pal::current_native_folder())), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName || !*lpPathName) return pal::fail(ERROR_INVALID_PARAMETER);
  std::string native = pal::native_of(lpPathName);
  if (chdir(native.c_str()) == 0) return TRUE;
  // ENOTDIR can mean the name itself or a folder on the way to it. If stat finds the name, it
  // exists but is no folder.
  if (errno == ENOTDIR) {
    struct stat st {};
    if (stat(native.c_str(), &st) == 0) return pal::fail(ERROR_DIRECTORY);
  }
  return pal::fail(pal::path_error_from_errno(errno, native));
}

BOOL PathFileExistsW(LPCWSTR pszPath) {
  if (!pszPath || !*pszPath) return FALSE;
  // Built on the attributes, so folders and symbolic links that lead nowhere count as existing
  // too.
  return GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES;
}

// The sharing argument is ignored. Bad names and modes are refused with EINVAL before any file is
// touched, so an invalid "w" mode cannot empty a file.
FILE* _wfsopen(const wchar_t* filename, const wchar_t* mode, int) {
  int flags = 0;
  const char* stdio_mode = nullptr;
  if (!filename || !*filename || !pal::parse_open_mode(mode, flags, stdio_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  return pal::open_stream(pal::native_of(filename), flags, stdio_mode);
}

FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) { return _wfsopen(filename, mode, _SH_DENYNO); }

FILE* _fsopen(const char* filename, const char* mode, int) {
  int flags = 0;
  const char* stdio_mode = nullptr;
  if (!filename || !*filename || !pal::parse_open_mode(mode, flags, stdio_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  // The narrow name is widened first, so it takes the same path mapping as the wide call.
  return pal::open_stream(pal::to_native_path(pal::from_utf8(filename)), flags, stdio_mode);
}

int _waccess(const wchar_t* path, int mode) {
  if (!path || !*path) {
    // A null path is a wrong argument (EINVAL), while an empty one is treated as a name that does
    // not exist (ENOENT).
    errno = path ? ENOENT : EINVAL;
    return -1;
  }
  return pal::access_check(pal::native_of(path), mode);
}

int _access(const char* path, int mode) {
  if (!path || !*path) {
    errno = path ? ENOENT : EINVAL;
    return -1;
  }
  return pal::access_check(pal::to_native_path(pal::from_utf8(path)), mode);
}
