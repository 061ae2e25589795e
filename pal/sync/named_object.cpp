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

// SHA-256, for the file names of objects: a client cannot make two names share
// a file, and the stored name is compared anyway.
class Sha256 {
 public:
  Sha256() : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

  void update(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      block_[used_++] = data[i];
      if (used_ == 64) {
        compress();
        used_ = 0;
      }
    }
    length_ += size;
  }

  std::array<unsigned char, 32> finish() {
    std::uint64_t bits = length_ * 8;
    unsigned char pad = 0x80;
    update(&pad, 1);
    unsigned char zero = 0;
    while (used_ != 56) update(&zero, 1);
    unsigned char len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(len, 8);
    std::array<unsigned char, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(h_[i / 4] >> (24 - 8 * (i % 4)));
    return out;
  }

 private:
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress() {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = (std::uint32_t{block_[4 * i]} << 24) | (std::uint32_t{block_[4 * i + 1]} << 16) |
             (std::uint32_t{block_[4 * i + 2]} << 8) | std::uint32_t{block_[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  std::uint32_t h_[8];
  unsigned char block_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

// The file name of an object: the first 128 bits of the name's hash in hex.
std::string file_name_for(const std::string& key) {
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
