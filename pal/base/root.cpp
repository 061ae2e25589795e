#include "pal/base/root.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pal {

std::string fv_root() {
  if (const char* env = std::getenv("FV_ROOT"); env && *env) {
    std::string root(env);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  if (geteuid() == 0) return "/var/lib/folivar7310";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/folivar7310";
}

bool make_dirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash), mode)) return false;
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The user whose files this process makes and may change: the effective
// user, unless the process took another file-system identity.
uid_t file_user() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

}  // namespace

bool private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != file_user()) return false;
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), st.st_mode & 0700) != 0) return false;
  return true;
}

namespace {

constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

bool memory_backed(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  return static_cast<long>(fs.f_type) == kTmpfsMagic || static_cast<long>(fs.f_type) == kRamfsMagic;
}

// The memory-backed folder that holds every root's runtime folder; empty when
// there is none. Chosen once per process for the same user and environment.
std::string memory_base() {
  static std::mutex lock;
  static bool chosen = false;
  static std::string base, for_xdg;
  static uid_t for_uid = 0;
  const char* xdg_env = std::getenv("XDG_RUNTIME_DIR");
  const std::string xdg = xdg_env ? xdg_env : "";
  const uid_t uid = file_user();
  std::lock_guard guard(lock);
  if (chosen && for_xdg == xdg && for_uid == uid) return base;
  chosen = true;
  for_xdg = xdg;
  for_uid = uid;
  base.clear();
  if (uid == 0 && memory_backed("/run") && private_folder("/run/folivar7310")) return base = "/run/folivar7310";
  if (!xdg.empty() && xdg[0] == '/') {
    struct stat st {};
    // The session's own runtime folder: this user's, on a memory file system.
    if (stat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && memory_backed(xdg) &&
        private_folder(xdg + "/folivar7310"))
      return base = xdg + "/folivar7310";
  }
  if (memory_backed("/dev/shm")) {
    const std::string shm = "/dev/shm/folivar7310-" + std::to_string(uid);
    if (private_folder(shm)) return base = shm;
  }
  return base;
}

// 64-bit FNV-1a of the root's path: a short name that tells roots apart.
std::string root_key(const std::string& root) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : root) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char text[32];
  std::snprintf(text, sizeof text, "root-%016" PRIx64, h);
  return text;
}

}  // namespace

std::string runtime_dir_path() {
  const std::string root = fv_root();
  const std::string base = memory_base();
  if (base.empty()) return root + "/run";
  return base + "/" + root_key(root);
}

std::string runtime_dir() {
  const std::string dir = runtime_dir_path();
  if (!make_dirs(dir, 0700)) return {};
  return dir;
}

}  // namespace pal
