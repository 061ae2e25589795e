#include "pal/sync/named_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pal/base/errors.h"
#include "pal/base/root.h"
#include "pal/base/sha256.h"
#include "pal/base/utf.h"

namespace pal {

namespace {

constexpr std::uint32_t kMagic = 0x4F4E5646;  // "FVNO"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kMaxKeyBytes = MAX_PATH * 4;

struct FileHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t kind;
  std::uint32_t name_length;
  std::uint64_t payload_size;
  char name[kMaxKeyBytes];
};

constexpr std::size_t kPayloadOffset = 2048;
static_assert(sizeof(FileHeader) <= kPayloadOffset);

// How long create, open and close wait for the namespace lock. It is only ever
// held for a few file operations, so reaching this means a holder hangs.
constexpr auto kNamespaceLockLimit = std::chrono::seconds(30);

// The file name of an object: the first 128 bits of the name's hash in hex.
std::string file_name_for(const std::string& key) {
  // A client cannot make two names share a file, and the stored name is
  // compared anyway.
  Sha256 hash;
  hash.update(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  auto digest = hash.finish();
  static const char hex[] = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 16; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return name + ".obj";
}

// The flock on the namespace's lock file that orders create, open and remove
// across processes (and across threads: each lock opens the file anew).
class NamespaceLock {
 public:
  explicit NamespaceLock(const std::string& dir) {
    fd_ = open((dir + "/namespace.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = win32_error_from_errno(errno);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kNamespaceLockLimit;
    auto pause = std::chrono::microseconds(100);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        error_ = errno == EWOULDBLOCK ? static_cast<DWORD>(ERROR_TIMEOUT) : win32_error_from_errno(errno);
        close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(5)) pause *= 2;
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) close(fd_);
  }
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;

  bool locked() const { return fd_ >= 0; }
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = 0;
};

std::size_t file_size_for(std::size_t payload_size) {
  const std::size_t page = 4096;
  return (kPayloadOffset + payload_size + page - 1) / page * page;
}

// Removes the files of objects whose holders are all gone, other than `keep`.
// Runs under the namespace lock.
void sweep_dead_objects(const std::string& dir, const std::string& keep) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.ends_with(".obj")) continue;
    std::string path = dir + "/" + e->d_name;
    if (path == keep) continue;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(path.c_str());
    }
    close(fd);
  }
  closedir(d);
}

std::nullptr_t fail_null(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

bool object_name_key(std::wstring_view name, std::string& key) {
  key.clear();
  if (name.empty()) return true;
  if (name.size() > MAX_PATH) return fail(ERROR_INVALID_NAME);
  for (wchar_t c : name) {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp == 0 || c == L'/' || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail(ERROR_INVALID_NAME);
  }
  for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")}) {
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty() || name.find(L'\\') != std::wstring_view::npos) return fail(ERROR_INVALID_NAME);
  key = to_utf8(name);
  return true;
}

bool object_name_key(LPCWSTR name, std::string& key) {
  if (!name) {
    key.clear();
    return true;
  }
  // Stop looking one past the limit: a longer name is refused either way.
  std::size_t length = 0;
  while (length <= MAX_PATH && name[length] != 0) ++length;
  return object_name_key(std::wstring_view(name, length), key);
}

// Builds and takes apart NamedObjectFile, whose members are private.
struct NamedObjectAccess {
  static FileHeader* header(NamedObjectFile& f) { return static_cast<FileHeader*>(f.map_); }

  static bool map(NamedObjectFile& f, std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd_, 0);
    if (p == MAP_FAILED) return false;
    f.map_ = p;
    f.map_size_ = size;
    f.payload_ = static_cast<char*>(p) + kPayloadOffset;
    return true;
  }

  static std::unique_ptr<NamedObjectFile> open(const std::string& key, NamedKind kind, std::size_t payload_size,
                                                NamedOpen mode, const std::function<bool(NamedObjectFile&)>& init,
                                                bool& existed) {
    existed = false;
    if (key.empty() || key.size() > kMaxKeyBytes) return fail_null(ERROR_INVALID_NAME);
    std::string run = runtime_dir();
    if (run.empty()) return fail_null(ERROR_PATH_NOT_FOUND);
    std::string dir = run + "/objects";
    if (!make_dirs(dir, 0700)) return fail_null(ERROR_PATH_NOT_FOUND);

    NamespaceLock lock(dir);
    if (!lock.locked()) return fail_null(lock.error());

    std::unique_ptr<NamedObjectFile> file(new NamedObjectFile);
    file->dir_ = dir;
    file->path_ = dir + "/" + file_name_for(key);
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (mode == NamedOpen::create_or_open ? O_CREAT : 0);
    file->fd_ = ::open(file->path_.c_str(), flags, 0600);
    if (file->fd_ < 0) return fail_null(errno == ENOENT ? ERROR_FILE_NOT_FOUND : win32_error_from_errno(errno));
    struct stat st {};
    if (fstat(file->fd_, &st) != 0) return fail_null(win32_error_from_errno(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return fail_null(ERROR_ACCESS_DENIED);
    file->identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    const std::size_t size = file_size_for(payload_size);

    if (flock(file->fd_, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds the file: it is new, or every holder of the old object
      // is gone. Either way the object starts afresh.
      if (mode == NamedOpen::open_existing) {
        unlink(file->path_.c_str());
        return fail_null(ERROR_FILE_NOT_FOUND);
      }
      if (ftruncate(file->fd_, 0) != 0 || ftruncate(file->fd_, static_cast<off_t>(size)) != 0 || !map(*file, size)) {
        DWORD error = win32_error_from_errno(errno);
        unlink(file->path_.c_str());
        return fail_null(error);
      }
      FileHeader* h = header(*file);
      h->magic = kMagic;
      h->version = kVersion;
      h->kind = static_cast<std::uint32_t>(kind);
      h->name_length = static_cast<std::uint32_t>(key.size());
      h->payload_size = payload_size;
      std::memcpy(h->name, key.data(), key.size());
      if (init && !init(*file)) {
        DWORD error = GetLastError();
        unlink(file->path_.c_str());
        return fail_null(error ? error : ERROR_GEN_FAILURE);
      }
      flock(file->fd_, LOCK_SH);
      file->held_ = true;
      sweep_dead_objects(dir, file->path_);
      return file;
    }
    if (errno != EWOULDBLOCK) return fail_null(win32_error_from_errno(errno));

    // Held by others: join them once the header shows the same name and kind.
    if (flock(file->fd_, LOCK_SH) != 0) return fail_null(win32_error_from_errno(errno));
    FileHeader found{};
    if (pread(file->fd_, &found, sizeof found, 0) != static_cast<ssize_t>(sizeof found) || found.magic != kMagic ||
        found.version != kVersion || found.name_length != key.size() ||
        std::memcmp(found.name, key.data(), key.size()) != 0 || found.kind != static_cast<std::uint32_t>(kind) ||
        found.payload_size != payload_size || static_cast<std::size_t>(st.st_size) < size) {
      return fail_null(ERROR_INVALID_HANDLE);
    }
    if (!map(*file, size)) return fail_null(win32_error_from_errno(errno));
    file->held_ = true;
    existed = true;
    return file;
  }

  static void release(NamedObjectFile& f) {
    if (f.held_) {
      NamespaceLock lock(f.dir_);
      struct stat st {};
      // The last holder removes the object, unless its path meanwhile names
      // another file.
      if (lock.locked() && flock(f.fd_, LOCK_EX | LOCK_NB) == 0 && stat(f.path_.c_str(), &st) == 0 &&
          static_cast<std::uint64_t>(st.st_ino) == f.identity_.inode &&
          static_cast<std::uint64_t>(st.st_dev) == f.identity_.device) {
        unlink(f.path_.c_str());
      }
      // Closing inside the namespace lock: an opener must not see our flock
      // after we decided that the object stays.
      munmap(f.map_, f.map_size_);
      close(f.fd_);
      f.map_ = nullptr;
      f.fd_ = -1;
      return;
    }
    if (f.map_) munmap(f.map_, f.map_size_);
    if (f.fd_ >= 0) close(f.fd_);
  }
};

NamedObjectFile::~NamedObjectFile() { NamedObjectAccess::release(*this); }

std::unique_ptr<NamedObjectFile> open_named_object(const std::string& key, NamedKind kind, std::size_t payload_size,
                                                   NamedOpen mode, const std::function<bool(NamedObjectFile&)>& init,
                                                   bool& existed) {
  return NamedObjectAccess::open(key, kind, payload_size, mode, init, existed);
}

}  // namespace pal
