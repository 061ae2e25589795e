// The server side: class objects registered with CoRegisterClassObject, the
// process count of CoAddRefServerProcess, the socket on which a local server
// listens and the announcements of its classes in the runtime folder.
//
// Names in the runtime folder's com/ (a folder of this user only, mode 0700):
//   srv-<pid>-<nonce>                 the server's socket (mode 0600)
//   cls-{CLSID}-<pid>-<nonce>-<n>     an empty file (mode 0600) for each class
//                                     object available to clients
//   launch-{CLSID}                    the lock that orders launches of a class
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/com/channel.h"
#include "pal/com/server.h"

namespace pal::com {

namespace {

// One class object as registered, keyed in the state by its cookie. The flags suspended and taken
// are kept apart because CoResumeClassObjects clears only the first: a single-use object that has
// gone to a client stays unavailable after a resume.
struct Registration {
  GUID clsid{};
  // The registration's own reference. Whoever erases the entry must release it, and does so after
  // the state lock is given up.
  IUnknown* factory = nullptr;  // counted
  DWORD context = 0;
  DWORD flags = 0;
  std::shared_ptr<Apartment> apartment;
  bool suspended = false;
  bool taken = false;           // a single-use class object that served its client
  // Only compared, never called through or counted. on_channel_closed clears it, so a later
  // channel at the same address is not mistaken for the one that took the object.
  Channel* taken_by = nullptr;  // the channel that took it, while it is open
  // Empty means that no file exists; announce and withdraw rely on this to do nothing when called
  // twice.
  std::string announcement;     // the file name while announced
};

// Everything here is read and written under lock. The fields listener, dir, nonce and socket_name
// are filled together by ensure_listener, so a listener of 0 or more means the other three are
// valid.
struct ServerState {
  std::mutex lock;
  std::map<DWORD, Registration> registrations;
  // Starts at 1, so 0 can stand for no registration in CoRegisterClassObject.
  DWORD next_cookie = 1;
  ULONG process_count = 0;
  int listener = -1;
  std::string dir;
  std::string nonce;
  std::string socket_name;
};

// Allocated once and never deleted: the detached accept thread and the exit handler may still need
// it while statics are being destroyed.
ServerState& state() {
  static auto* s = new ServerState;
  return *s;
}

bool serves_locally(const Registration& r) { return (r.context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) != 0; }
// REGCLS_SINGLEUSE is 0 and has no bit to test, so single use is the absence of both multiple-use
// bits. REGCLS_SUSPENDED alone therefore still counts as single use.
bool single_use(const Registration& r) { return (r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0; }
// The condition for having an announcement file and for being handed to a new client. Code that
// makes it false for an announced entry must also call withdraw.
bool available(const Registration& r) { return serves_locally(r) && !r.suspended && !r.taken; }

std::string clsid_text(const GUID& clsid) { return pal::to_utf8(guid_to_string(clsid)); }

void remove_files_at_exit() {
  ServerState& s = state();
  // A thread that still holds the lock while the process ends leaves the
  // files to the clients, which remove those of servers that have ended.
  std::unique_lock guard(s.lock, std::try_to_lock);
  if (!guard.owns_lock() || s.dir.empty()) return;
  for (auto& [cookie, r] : s.registrations)
    if (!r.announcement.empty()) unlink((s.dir + "/" + r.announcement).c_str());
  if (!s.socket_name.empty()) unlink((s.dir + "/" + s.socket_name).c_str());
}

// Runs on its own detached thread for the life of the process. A descriptor is either closed here
// when the peer is refused or handed to Channel::start.
void accept_loop(int listener) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        // When descriptors or memory run out, the waiting connection stays queued and accept4
        // would fail again at once; the pause keeps the loop from spinning.
        if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      log_line("the server socket failed (%s); no more clients are accepted", std::strerror(errno));
      return;
    }
    // The kernel supplies these credentials, so the process and user do not depend on anything the
    // client sends.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
      ::close(fd);
      continue;
    }
    if (!peer_may_call(peer.uid)) {
      log_line("refused a connection from process %d of user %u", static_cast<int>(peer.pid),
               static_cast<unsigned>(peer.uid));
      ::close(fd);
      continue;
    }
    Channel::start(fd, Channel::Role::Server, peer.pid, peer.uid);
  }
}

// Makes the server socket on first need. Under the state lock.
HRESULT ensure_listener(ServerState& s) {
  if (s.listener >= 0) return S_OK;
  std::string dir = com_runtime_dir();
  if (dir.empty()) return E_ACCESSDENIED;
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != sizeof random) return E_FAIL;
  // Eight bytes give 16 hex digits plus the final null. Each snprintf writes two digits and a null
  // that the next one overwrites: byte 0x0a at i = 1 puts "0a" at offsets 2 and 3.
  char nonce[17];
  for (int i = 0; i < 8; ++i) std::snprintf(nonce + 2 * i, 3, "%02x", random[i]);
  std::string name = "srv-" + std::to_string(getpid()) + "-" + nonce;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HRESULT_FROM_WIN32(pal::win32_error_from_errno(errno));
  UnixAddress address;
  if (!address.set(dir, name) || bind(fd, address.get(), address.size()) != 0) {
    // Saved first because close may change errno.
    int err = errno;
    ::close(fd);
    return HRESULT_FROM_WIN32(pal::win32_error_from_errno(err));
  }
  const std::string path = dir + "/" + name;
  // The mode is set before listen, since no client can connect until the socket listens.
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
    int err = errno;
    ::close(fd);
    unlink(path.c_str());
    return HRESULT_FROM_WIN32(pal::win32_error_from_errno(err));
  }
  try {
    // Starting a thread can throw. The state is still untouched then, so the next call begins
    // again with a new name.
    std::thread(accept_loop, fd).detach();
  } catch (...) {
    ::close(fd);
    unlink(path.c_str());
    return E_OUTOFMEMORY;
  }
  s.listener = fd;
  s.dir = dir;
  s.nonce = nonce;
  s.socket_name = name;
  // Reached once per process, because later calls return at the listener check.
  std::atexit(remove_files_at_exit);
  return S_OK;
}

// Makes the registration's announcement file. Under the state lock.
HRESULT announce(ServerState& s, DWORD cookie, Registration& r) {
  if (!r.announcement.empty()) return S_OK;
  HRESULT hr = ensure_listener(s);
  if (FAILED(hr)) return hr;
  std::string name = "cls-" + clsid_text(r.clsid) + "-" + std::to_string(getpid()) + "-" + s.nonce + "-" +
                     std::to_string(cookie);
  // O_EXCL makes an existing name an error instead of reusing it. Within one process the cookie
  // keeps the names of several registrations of one class apart.
  int fd = open((s.dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return HRESULT_FROM_WIN32(pal::win32_error_from_errno(errno));
  ::close(fd);
  r.announcement = name;
  return S_OK;
}

void withdraw(ServerState& s, Registration& r) {
  if (r.announcement.empty()) return;
  unlink((s.dir + "/" + r.announcement).c_str());
  r.announcement.clear();
}

// The caller holds the state lock. Entries remain registered with their factories, so
// CoResumeClassObjects can announce them again.
void suspend_all(ServerState& s) {
  for (auto& [cookie, r] : s.registrations) {
    r.suspended = true;
    withdraw(s, r);
  }
}

}  // namespace

// Fills the address for bind or connect. The object must outlive that call, because the path may
// run through dir_fd_, which the destructor closes.
bool UnixAddress::set(const std::string& dir, const std::string& name) {
  std::memset(&address_, 0, sizeof address_);
  address_.sun_family = AF_UNIX;
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
  std::string path = dir + "/" + name;
  // The final null must fit too: with the 108 bytes of sun_path on Linux, a path of 107 characters
  // is used directly and one of 108 takes the detour.
  if (path.size() >= sizeof address_.sun_path) {
    // Too long for the address: go through a descriptor of the folder.
    dir_fd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return false;
    path = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + name;
    if (path.size() >= sizeof address_.sun_path) return false;
  }
  std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
  // The length counts the null: a 20-character path gives the offset of sun_path plus 21.
  length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

UnixAddress::~UnixAddress() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::string com_runtime_dir() {
  std::string run = pal::runtime_dir();
  if (run.empty()) return {};
  std::string dir = run + "/com";
  if (!pal::make_dirs(dir, 0700)) return {};
  // Only a folder of our own: never follow a link someone else placed here.
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the S_ISDIR test even when it points
  // to a folder.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    log_line("the folder %s is not a folder of this user; local servers cannot be used", dir.c_str());
    return {};
  }
  // Takes away access for group and others: 0755 & 077 is 055, so such a folder is set to 0700.
  if ((st.st_mode & 077) != 0) chmod(dir.c_str(), 0700);
  return dir;
}

// Admits the server's own user, root, and members of one group, whether it is their primary or a
// supplementary group. Any failed lookup refuses the peer.
bool peer_may_call(uid_t uid) {
  if (uid == geteuid() || uid == 0) return true;
  const char* setting = std::getenv("FV_USERS_GROUP");
  const std::string group_name = setting && *setting ? setting : "scanner";
  std::vector<char> buffer(16384);
  group grp{};
  group* found_group = nullptr;
  if (getgrnam_r(group_name.c_str(), &grp, buffer.data(), buffer.size(), &found_group) != 0 || !found_group)
    return false;
  const gid_t gid = found_group->gr_gid;
  // The strings of pw point into this buffer, so it must live until getgrouplist has read pw_name.
  std::vector<char> user_buffer(16384);
  passwd pw{};
  passwd* user = nullptr;
  if (getpwuid_r(uid, &pw, user_buffer.data(), user_buffer.size(), &user) != 0 || !user) return false;
  if (user->pw_gid == gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // On a negative result count holds the number of groups needed. A user in 80 groups fails with
  // room for 64, and the second call succeeds with room for 80.
  if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

// Narrower than peer_may_call: membership of the group does not count here.
bool server_trusted(uid_t uid) { return uid == geteuid() || uid == 0; }

std::vector<Announcement> announcements_of(const GUID& clsid) {
  std::vector<Announcement> found;
  std::string dir = com_runtime_dir();
  if (dir.empty()) return found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  const std::string prefix = "cls-" + clsid_text(clsid) + "-";
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // <pid>-<nonce>-<cookie>
    std::string rest = name.substr(prefix.size());
    std::size_t a = rest.find('-');
    // For "4321-00ff00ff00ff00ff-3", a is 4 and b is 21, so the socket is
    // "srv-4321-00ff00ff00ff00ff", the name ensure_listener gave it. A name lacking either dash is
    // skipped.
    std::size_t b = a == std::string::npos ? a : rest.find('-', a + 1);
    if (b == std::string::npos) continue;
    char* end = nullptr;
    long pid = std::strtol(rest.c_str(), &end, 10);
    // The number must end exactly at the first dash, which rejects text such as "43x1".
    if (end != rest.c_str() + a || pid <= 0) continue;
    Announcement an;
    an.dir = dir;
    an.file = name;
    an.socket = "srv-" + rest.substr(0, b);
    an.pid = static_cast<pid_t>(pid);
    found.push_back(std::move(an));
  }
  closedir(d);
  return found;
}

void remove_stale(const Announcement& a) {
  // Signal 0 only tests for the process. A failure such as EPERM means it exists under another
  // user, so only ESRCH allows the files to be removed.
  if (kill(a.pid, 0) == 0 || errno != ESRCH) return;
  unlink((a.dir + "/" + a.file).c_str());
  unlink((a.dir + "/" + a.socket).c_str());
}

// Finds a class object for a client and returns its factory with a reference that the caller must
// release. Modes other than CreateClaimed choose an object and store its cookie in claim;
// CreateClaimed looks that cookie up again.
HRESULT find_served_class(const GUID& clsid, Channel* channel, ActivationMode mode, std::uint32_t& claim,
                          ServedClass& out) {
  ServerState& s = state();
  std::lock_guard guard(s.lock);
  Registration* chosen = nullptr;
  if (mode == ActivationMode::CreateClaimed) {
    // Suspended and taken are not checked here, so a client with a claim can still finish after a
    // suspend. A single-use object answers only the channel that took it.
    auto it = s.registrations.find(claim);
    if (it != s.registrations.end() && it->second.clsid == clsid && serves_locally(it->second) &&
        (!single_use(it->second) || it->second.taken_by == channel))
      chosen = &it->second;
  } else {
    // The map is ordered by cookie, so the oldest available registration wins.
    for (auto& [cookie, r] : s.registrations) {
      if (r.clsid == clsid && available(r)) {
        chosen = &r;
        claim = cookie;
        break;
      }
    }
    if (chosen && single_use(*chosen)) {
      // Choosing and taking happen under one lock, so two clients cannot both get a single-use
      // object.
      chosen->taken = true;
      chosen->taken_by = channel;
      withdraw(s, *chosen);
    }
  }
  if (!chosen) return CO_E_SERVER_STOPPING;
  chosen->factory->AddRef();
  out.factory = chosen->factory;
  out.apartment = chosen->apartment;
  return S_OK;
}

// Matches when any context bit is shared, whether or not the entry is suspended or taken. The
// caller owns the returned reference.
IUnknown* find_registered_class(const GUID& clsid, DWORD context) {
  ServerState& s = state();
  std::lock_guard guard(s.lock);
  for (auto& [cookie, r] : s.registrations) {
    if (r.clsid == clsid && (r.context & context)) {
      r.factory->AddRef();
      return r.factory;
    }
  }
  return nullptr;
}

void on_channel_closed(Channel* channel) {
  ServerState& s = state();
  std::lock_guard guard(s.lock);
  for (auto& [cookie, r] : s.registrations)
    if (r.taken_by == channel) r.taken_by = nullptr;
}

void on_apartment_ended(const std::shared_ptr<Apartment>& apartment) {
  // Class objects registered in the apartment are revoked, and what clients
  // hold of its objects is released, here on the apartment's own thread.
  std::vector<IUnknown*> factories;
  {
    ServerState& s = state();
    std::lock_guard guard(s.lock);
    for (auto it = s.registrations.begin(); it != s.registrations.end();) {
      if (it->second.apartment == apartment) {
        withdraw(s, it->second);
        factories.push_back(it->second.factory);
        it = s.registrations.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Release can run the object's own code, which may call back into these functions; the lock is
  // not recursive, so it must be free by now.
  for (IUnknown* f : factories) f->Release();
  for (auto& channel : Channel::open_channels()) channel->release_apartment_exports(apartment);
}

}  // namespace pal::com

using pal::com::ServerState;

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister) {
  if (!lpdwRegister || !pUnk) return E_INVALIDARG;
  *lpdwRegister = 0;
  auto apartment = pal::com::current_apartment_object();
  if (!apartment) return CO_E_NOTINITIALIZED;
  ServerState& s = pal::com::state();
  std::lock_guard guard(s.lock);
  const DWORD cookie = s.next_cookie++;
  pal::com::Registration r;
  r.clsid = rclsid;
  r.factory = pUnk;
  r.context = dwClsContext;
  r.flags = flags;
  r.apartment = std::move(apartment);
  r.suspended = (flags & REGCLS_SUSPENDED) != 0;
  // Suspended objects and those without a local context get no file and do not cause a socket to
  // be made; CoResumeClassObjects announces suspended local ones later.
  if (pal::com::available(r)) {
    HRESULT hr = pal::com::announce(s, cookie, r);
    if (FAILED(hr)) {
      pal::com::log_line("cannot announce class %s (0x%08X)", pal::com::clsid_text(rclsid).c_str(),
                         static_cast<unsigned>(hr));
      return hr;
    }
  }
  // Taken only after announcing has succeeded, so the failure path has no reference to give back.
  pUnk->AddRef();
  s.registrations.emplace(cookie, std::move(r));
  *lpdwRegister = cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* factory = nullptr;
  {
    ServerState& s = pal::com::state();
    std::lock_guard guard(s.lock);
    auto it = s.registrations.find(dwRegister);
    if (it == s.registrations.end()) return E_INVALIDARG;
    pal::com::withdraw(s, it->second);
    factory = it->second.factory;
    s.registrations.erase(it);
  }
  // Outside the lock, for the same reason as in on_apartment_ended.
  factory->Release();
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  ServerState& s = pal::com::state();
  std::lock_guard guard(s.lock);
  pal::com::suspend_all(s);
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  ServerState& s = pal::com::state();
  std::lock_guard guard(s.lock);
  HRESULT result = S_OK;
  for (auto& [cookie, r] : s.registrations) {
    r.suspended = false;
    if (pal::com::available(r)) {
      HRESULT hr = pal::com::announce(s, cookie, r);
      // One failure does not stop the others from being announced; the first failure is what the
      // caller gets.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  return result;
}

// Raising the count from 0 does not undo an earlier suspension; that takes CoResumeClassObjects.
ULONG CoAddRefServerProcess() {
  ServerState& s = pal::com::state();
  std::lock_guard guard(s.lock);
  return ++s.process_count;
}

ULONG CoReleaseServerProcess() {
  ServerState& s = pal::com::state();
  std::lock_guard guard(s.lock);
  // The count is unsigned, so an unmatched release at 0 would otherwise wrap to 4294967295.
  if (s.process_count > 0) --s.process_count;
  // As on Windows: a server whose count reaches 0 takes no new clients.
  if (s.process_count == 0) pal::com::suspend_all(s);
  return s.process_count;
}
