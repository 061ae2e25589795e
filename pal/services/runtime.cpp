// Runtime files of services: names, the runtime folder, status records,
// registry records and the control-socket transport.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/services/internal.h"
#include "pal/sync/liveness.h"

namespace pal::services::detail {

namespace {

constexpr std::uint32_t kStatusMagic = 0x52535646;  // "FVSR"

// The status record as it stands in its file.
struct StatusFile {
  std::uint32_t magic;
  // Set to sizeof(StatusFile) by write_status. read_status refuses any other value, so changing
  // this struct makes records written with a different size unreadable rather than misread.
  std::uint32_t size;
  SERVICE_STATUS status;
  std::int32_t pid;
  std::uint32_t reserved;
  // Goes into the TaskId together with pid, so liveness is judged on the pair and not on a process
  // number alone.
  std::uint64_t start_time;
};

// Accepts the effective user or root. The same rule covers the runtime folder, status files,
// socket files and connected peers.
bool owner_ok(uid_t uid) { return uid == geteuid() || uid == 0; }

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// The time left is worked out again on each round, so signals that interrupt poll cannot stretch
// the deadline. A true result may also mean a hang-up or socket error, which the caller's next
// recv or send then reports. With the deadline already past, poll still runs once with timeout 0,
// so a ready descriptor succeeds.
bool poll_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

Clock::time_point deadline_after(DWORD ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

// ---------------------------------------------------------------------------
// Names.

bool valid_service_name(std::wstring_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (wchar_t c : name) {
    // The name becomes a single component of the registry path in service_key_path, so separators
    // must not appear in it.
    if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::wstring fold_name(std::wstring_view name) { return pal::fold_case(name); }

// Works on the folded name, so spellings that differ only in case share the same files. Other
// bytes are percent-escaped: a folded name "a b" gives "a%20b".
std::string service_file_name(std::wstring_view name) {
  const std::string utf8 = pal::to_utf8(fold_name(name));
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // A dot is kept except in first place, so ".x" becomes "%2Ex" and the result is never a
    // hidden, "." or ".." entry.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || (c == '.' && i != 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  // A socket address holds little more than 100 bytes: long names use a hash
  // of the folded name instead.
  if (out.size() > 64) {
    // 64-bit FNV-1a over the folded UTF-8 bytes. The result is "~" plus 16 hex digits, 17
    // characters in all; "~" is never left plain above, so a hashed name cannot equal an escaped
    // one.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : utf8) {
      h ^= c;
      h *= 1099511628211ull;
    }
    out = "~";
    for (int shift = 60; shift >= 0; shift -= 4) out += hex[(h >> shift) & 0xF];
  }
  return out;
}

std::wstring service_key_path(std::wstring_view name) {
  return L"SYSTEM\\CurrentControlSet\\services\\" + std::wstring(name);
}

// ---------------------------------------------------------------------------
// The runtime folder.

RuntimeDir::RuntimeDir() {
  const std::string base = pal::runtime_dir();
  if (base.empty()) return;
  const std::string dir = base + "/services";
  // An existing folder is accepted here because the checks below decide whether it may be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  // The checks run on the opened descriptor, which later calls also use, so replacing the path
  // afterwards does not change which folder was checked. O_NOFOLLOW refuses a symbolic link as the
  // last component.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // No group or other permission bit may be set: 0700 passes, while 0750 leaves 0050 after the
  // mask and is refused.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !owner_ok(st.st_uid) || (st.st_mode & 0077) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

RuntimeDir::~RuntimeDir() {
  if (fd_ >= 0) close(fd_);
}

std::string RuntimeDir::path_of(const std::string& file) const {
  // Going through the descriptor keeps the path short however long the base folder is, which
  // matters for the socket address limit. The path works only in this process and only while this
  // RuntimeDir is alive.
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + file;
}

// ---------------------------------------------------------------------------
// Status records.

bool write_status(std::wstring_view name, const StatusRecord& record) {
  RuntimeDir dir;
  if (!dir.ok()) return false;
  static std::atomic<unsigned> counter{0};
  const std::string file = service_file_name(name) + ".status";
  // The process id separates processes and the counter separates calls within one process, so
  // concurrent writers do not collide on the O_EXCL open.
  const std::string temp = file + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  int fd = openat(dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  StatusFile data{};
  data.magic = kStatusMagic;
  data.size = sizeof data;
  data.status = record.status;
  data.pid = record.pid;
  data.start_time = record.start_time;
  const bool written = ::write(fd, &data, sizeof data) == static_cast<ssize_t>(sizeof data);
  close(fd);
  // The rename replaces the old record in one step, so readers find either the previous record or
  // the complete new one. On failure the temporary file is removed and the old record stays.
  if (!written || renameat(dir.fd(), temp.c_str(), dir.fd(), file.c_str()) != 0) {
    unlinkat(dir.fd(), temp.c_str(), 0);
    return false;
  }
  return true;
}

std::optional<StatusRecord> read_status(std::wstring_view name) {
  RuntimeDir dir;
  if (!dir.ok()) return std::nullopt;
  const std::string file = service_file_name(name) + ".status";
  // O_NONBLOCK keeps the open from hanging if the entry is a FIFO; the regular-file test below
  // then rejects it.
  int fd = openat(dir.fd(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  StatusFile data{};
  const bool good = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owner_ok(st.st_uid) &&
                    st.st_size == static_cast<off_t>(sizeof data) &&
                    ::read(fd, &data, sizeof data) == static_cast<ssize_t>(sizeof data);
  close(fd);
  if (!good || data.magic != kStatusMagic || data.size != sizeof data) return std::nullopt;
  // Valid states run from 1 (SERVICE_STOPPED) to 7 (SERVICE_PAUSED); anything outside makes the
  // whole record count as absent.
  if (data.status.dwCurrentState < SERVICE_STOPPED || data.status.dwCurrentState > SERVICE_PAUSED) return std::nullopt;
  StatusRecord record;
  record.status = data.status;
  record.pid = data.pid;
  record.start_time = data.start_time;
  return record;
}

void remove_status(std::wstring_view name) {
  RuntimeDir dir;
  if (!dir.ok()) return;
  const std::string file = service_file_name(name) + ".status";
  unlinkat(dir.fd(), file.c_str(), 0);
}

namespace {

bool record_process_alive(const StatusRecord& record) {
  if (record.pid <= 0) return false;
  return pal::task_alive(pal::TaskId{record.pid, 0, record.start_time});
}

}  // namespace

// Combines the stored record with a liveness check, since a process that dies leaves its last
// record behind. For example, a record saying SERVICE_RUNNING whose process is gone yields
// SERVICE_STOPPED with ERROR_PROCESS_ABORTED. With no readable record the result is stopped with
// exit code 0.
SERVICE_STATUS_PROCESS effective_status(std::wstring_view name, DWORD type) {
  SERVICE_STATUS_PROCESS out{};
  out.dwServiceType = type;
  out.dwCurrentState = SERVICE_STOPPED;
  const auto record = read_status(name);
  if (!record) return out;
  if (record->status.dwCurrentState != SERVICE_STOPPED && record_process_alive(*record)) {
    out.dwServiceType = record->status.dwServiceType ? record->status.dwServiceType : type;
    out.dwCurrentState = record->status.dwCurrentState;
    out.dwControlsAccepted = record->status.dwControlsAccepted;
    out.dwWin32ExitCode = record->status.dwWin32ExitCode;
    out.dwServiceSpecificExitCode = record->status.dwServiceSpecificExitCode;
    out.dwCheckPoint = record->status.dwCheckPoint;
    out.dwWaitHint = record->status.dwWaitHint;
    out.dwProcessId = static_cast<DWORD>(record->pid);
    return out;
  }
  if (record->status.dwCurrentState == SERVICE_STOPPED) {
    out.dwWin32ExitCode = record->status.dwWin32ExitCode;
    out.dwServiceSpecificExitCode = record->status.dwServiceSpecificExitCode;
  } else {
    // The process ended without reporting that it stopped.
    out.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  }
  return out;
}

bool is_active(std::wstring_view name) {
  // The type passed here is only a fallback for the output and does not affect the answer. Pending
  // and paused states count as active.
  return effective_status(name, SERVICE_WIN32_OWN_PROCESS).dwCurrentState != SERVICE_STOPPED;
}

// ---------------------------------------------------------------------------
// Registry records.

bool service_key_exists(std::wstring_view name) {
  HKEY key = nullptr;
  const std::wstring path = service_key_path(name);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::optional<DWORD> read_service_dword(std::wstring_view name, const wchar_t* value) {
  return pal::reg::read_dword(HKEY_LOCAL_MACHINE, service_key_path(name), value);
}

void remove_service(std::wstring_view name) {
  const std::wstring key = service_key_path(name);
  // The key goes first, so request_service already answers that the service does not exist while
  // the runtime files are being removed.
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  remove_status(name);
  RuntimeDir dir;
  if (dir.ok()) {
    const std::string sock = service_file_name(name) + ".sock";
    unlinkat(dir.fd(), sock.c_str(), 0);
  }
}

bool remove_if_marked_and_stopped(std::wstring_view name) {
  const auto flag = read_service_dword(name, L"DeleteFlag");
  // A missing or zero flag leaves the service alone, and a marked service keeps its records until
  // it is no longer active.
  if (!flag || *flag == 0 || is_active(name)) return false;
  remove_service(name);
  return true;
}

DWORD request_timeout_ms() {
  const auto value =
      pal::reg::read_dword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control", L"ServicesPipeTimeout");
  // A value of 0 is treated like a missing one and gives 30 seconds, not an immediate timeout.
  return value && *value ? *value : 30000;
}

// ---------------------------------------------------------------------------
// Socket transport.

bool read_exact(int fd, void* data, std::size_t size, DWORD timeout_ms) {
  // One deadline covers the whole transfer, however many pieces it arrives in. A size of 10 may
  // take a recv of 4 and another of 6.
  const auto deadline = deadline_after(timeout_ms);
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    if (!poll_for(fd, POLLIN, deadline)) return false;
    // MSG_DONTWAIT keeps recv from blocking past the deadline if the data is gone after poll;
    // EAGAIN simply leads back to poll.
    ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      // The peer closed before all bytes came. Part of the buffer may already be overwritten.
      return false;
    } else if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t size, DWORD timeout_ms) {
  const auto deadline = deadline_after(timeout_ms);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    if (!poll_for(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd, p, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  return owner_ok(cred.uid);
}

bool wait_readable(int fd, DWORD ms) { return poll_for(fd, POLLIN, deadline_after(ms)); }

bool make_socket_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Equality is refused too, because the copy below needs one more byte for the terminator.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

DWORD send_request(std::wstring_view name, const Request& request, std::string_view device_path, Reply& reply) {
  RuntimeDir dir;
  if (!dir.ok()) return ERROR_ACCESS_DENIED;
  const std::string file = service_file_name(name) + ".sock";
  struct stat st {};
  if (fstatat(dir.fd(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ERROR_SERVICE_NOT_ACTIVE;
  if (!S_ISSOCK(st.st_mode) || !owner_ok(st.st_uid)) return ERROR_ACCESS_DENIED;

  sockaddr_un address{};
  if (!make_socket_address(dir.path_of(file), address)) return ERROR_SERVICE_NOT_ACTIVE;
  const DWORD limit = request_timeout_ms();
  // Connecting, sending and reading the reply share this deadline, so each step gets only what the
  // earlier ones left over.
  const auto deadline = deadline_after(limit);

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  // Closes the socket on every return path below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  // A full backlog answers EAGAIN on a Unix socket: try again until the limit.
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && remaining_ms(deadline) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (errno == EAGAIN) return ERROR_SERVICE_REQUEST_TIMEOUT;
    return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE;
  }
  // The file's owner was checked above, but this checks the process behind the connection, before
  // any request bytes are sent.
  if (!peer_allowed(fd)) return ERROR_ACCESS_DENIED;

  // The raw bytes of the request go first, then the device path without a terminator or a length
  // added here.
  std::string message(reinterpret_cast<const char*>(&request), sizeof request);
  message.append(device_path);
  if (!write_all(fd, message.data(), message.size(), static_cast<DWORD>(remaining_ms(deadline)))) {
    // The status is read again to tell a service that ended during the exchange from one that is
    // still alive but did not complete it.
    return is_active(name) ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE;
  }
  if (!read_exact(fd, &reply, sizeof reply, static_cast<DWORD>(remaining_ms(deadline)))) {
    return is_active(name) ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE;
  }
  if (reply.magic != kReplyMagic) return ERROR_SERVICE_REQUEST_TIMEOUT;
  return ERROR_SUCCESS;
}

DWORD request_service(std::wstring_view name, const Request& request, std::string_view device_path, Reply& reply) {
  // The name is validated before it is used to build a registry path. A missing key takes
  // precedence over the inactive answer.
  if (!valid_service_name(name) || !service_key_exists(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (!is_active(name)) return ERROR_SERVICE_NOT_ACTIVE;
  return send_request(name, request, device_path, reply);
}

}  // namespace pal::services::detail
