// StartServiceW: starts a service's program from its ImagePath and waits, with
// the manager's limit, until the program's dispatcher has taken the start.
//
// The program runs detached from the caller, as a service does: it is started
// through an intermediate process that ends at once, in a session of its own,
// with /dev/null as its standard streams and no descriptors of the caller but
// the start channel. The start channel is a socket pair whose end the program inherits
// (its number in FV_SERVICE_START_FD); over it the caller sends the service's
// name and arguments and the dispatcher answers when the service runs. The
// intermediate process sends the caller a pidfd of the program, so a program
// that never answers is killed without any risk of hitting a reused pid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/services/internal.h"
#include "pal/threads/command_line.h"
#include "pal/threads/command_line.h"

extern char** environ;

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace pal::services::detail {

namespace {

// Messages on the start channel, besides the dispatcher's StartedReply.
constexpr std::uint32_t kPidfdMagic = 0x50435646;      // "FVCP": the pidfd, from the intermediate process
constexpr std::uint32_t kExecFailedMagic = 0x45435646;  // "FVCE": exec failed, with errno

DWORD error_from_errno(int err, const std::string& native) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return pal::missing_path_error(native);
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// The program file of a command line's first element, with the ".exe"
// fallback of CreateProcessW.
DWORD resolve_program(const std::wstring& program, std::string& native) {
  native = pal::to_native_path(program);
  return pal::find_program_file(native);
}

// Holds the start lock of one service: one caller at a time starts it.
class StartLock {
 public:
  StartLock(const RuntimeDir& dir, std::wstring_view name, DWORD limit_ms) {
    const std::string file = service_file_name(name) + ".lock";
    fd_ = openat(dir.fd(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    held_ = true;
  }
  ~StartLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

struct ChannelMessage {
  std::uint32_t magic;
  std::uint32_t error;
  std::int32_t pid;
};
static_assert(sizeof(ChannelMessage) == sizeof(StartedReply));

// Receives one message and, with it, a descriptor when one was sent.
ssize_t receive_message(int fd, ChannelMessage& message, int& passed_fd) {
  passed_fd = -1;
  iovec io{&message, sizeof message};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&passed_fd, CMSG_DATA(c), sizeof(int));
    }
  }
  return n;
}

// Runs in the intermediate process: sends a pidfd of the program.
[[noreturn]] void send_pidfd_and_exit(int channel, pid_t program) {
  ChannelMessage message{kPidfdMagic, 0, program};
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
  iovec io{&message, sizeof message};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  std::memset(control, 0, sizeof control);
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  if (pidfd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pidfd, sizeof(int));
  }
  sendmsg(channel, &header, MSG_NOSIGNAL);
  _exit(0);
}

// Runs in the program's process before exec; async-signal-safe calls only.
[[noreturn]] void exec_program(int channel, int devnull, const char* path, char* const* argv, char* const* envp) {
  // A service has no terminal: all three standard streams are the null device.
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  if (channel == 3) {
    fcntl(3, F_SETFD, 0);
  } else {
    dup2(channel, 3);
  }
  close_range(4, ~0u, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  if (chdir("/") != 0) {
    // Staying in the caller's folder does no harm.
  }
  execve(path, argv, envp);
  ChannelMessage message{kExecFailedMagic, static_cast<std::uint32_t>(errno), 0};
  send(3, &message, sizeof message, MSG_NOSIGNAL);
  _exit(127);
}

// Starts the program detached; on success `channel` is the caller's end of
// the start channel.
DWORD spawn_detached(const std::string& native, const std::vector<std::string>& args, int& channel) {
  std::vector<std::string> argv_text{native};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string variable = std::string(kStartFdVariable) + "=";
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, variable.c_str(), variable.size()) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(variable + "3");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return ERROR_GEN_FAILURE;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    close(devnull);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  pid_t middle = fork();
  if (middle == 0) {
    close(pair[0]);
    setsid();
    pid_t program = fork();
    if (program == 0) exec_program(pair[1], devnull, native.c_str(), argv.data(), envp.data());
    if (program < 0) _exit(1);
    send_pidfd_and_exit(pair[1], program);
  }
  close(pair[1]);
  close(devnull);
  if (middle < 0) {
    close(pair[0]);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  channel = pair[0];
  return ERROR_SUCCESS;
}

std::vector<char> start_message(std::wstring_view name, const std::vector<std::wstring>& args) {
  std::vector<std::string> parts{pal::to_utf8(name)};
  for (const auto& a : args) parts.push_back(pal::to_utf8(a));
  StartHeader header{kStartMagic, static_cast<std::uint32_t>(parts[0].size()),
                     static_cast<std::uint32_t>(parts.size() - 1)};
  std::vector<char> out(reinterpret_cast<const char*>(&header), reinterpret_cast<const char*>(&header) + sizeof header);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      const auto size = static_cast<std::uint32_t>(parts[i].size());
      out.insert(out.end(), reinterpret_cast<const char*>(&size), reinterpret_cast<const char*>(&size) + sizeof size);
    }
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

// Waits for the dispatcher's answer; kills the program when it gives none.
DWORD await_start(int channel, const std::string& native, DWORD limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int pidfd = -1;
  DWORD result = ERROR_SERVICE_REQUEST_TIMEOUT;
  for (;;) {
    // With no time left, messages already queued (the pidfd) are still read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!wait_readable(channel, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0)) break;
    ChannelMessage message{};
    int passed = -1;
    ssize_t n = receive_message(channel, message, passed);
    if (passed >= 0) {
      if (pidfd < 0) {
        pidfd = passed;
      } else {
        close(passed);
      }
    }
    // A program that ended without reading the start message resets the
    // channel; what it sent before is still queued behind that error.
    if (n < 0 && errno == ECONNRESET) continue;
    if (n <= 0) break;  // every end closed: the program ended without an answer
    if (n != sizeof message) continue;
    if (message.magic == kStartedMagic) {
      result = message.error;
      break;
    }
    if (message.magic == kExecFailedMagic) {
      result = error_from_errno(static_cast<int>(message.error), native);
      break;
    }
  }
  if (result != ERROR_SUCCESS && pidfd >= 0) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  if (pidfd >= 0) close(pidfd);
  return result;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

}  // namespace pal::services::detail

using namespace pal::services::detail;

BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
  auto service = lookup_service(hService, SERVICE_START);
  if (!service) return FALSE;
  if (dwNumServiceArgs > kMaxStartArgs || (dwNumServiceArgs > 0 && !lpServiceArgVectors))
    return fail(ERROR_INVALID_PARAMETER);
  std::vector<std::wstring> args;
  std::size_t total = 0;
  for (DWORD i = 0; i < dwNumServiceArgs; ++i) {
    if (!lpServiceArgVectors[i]) return fail(ERROR_INVALID_PARAMETER);
    args.emplace_back(lpServiceArgVectors[i]);
    total += args.back().size();
  }
  if (total > kMaxStartArgBytes / 4) return fail(ERROR_INVALID_PARAMETER);

  const std::wstring& name = service->name;
  if (remove_if_marked_and_stopped(name)) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
  const auto image = pal::reg::read_string(HKEY_LOCAL_MACHINE, service_key_path(name), L"ImagePath");
  if (!image) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, service_key_path(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    RegCloseKey(key);
    return fail(ERROR_FILE_NOT_FOUND);
  }
  if (const auto flag = read_service_dword(name, L"DeleteFlag"); flag && *flag)
    return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (read_service_dword(name, L"Start").value_or(SERVICE_DEMAND_START) == SERVICE_DISABLED)
    return fail(ERROR_SERVICE_DISABLED);

  RuntimeDir dir;
  if (!dir.ok()) return fail(ERROR_ACCESS_DENIED);
  const DWORD limit = request_timeout_ms();
  StartLock lock(dir, name, limit);
  if (!lock.held()) return fail(ERROR_SERVICE_DATABASE_LOCKED);
  if (is_active(name)) return fail(ERROR_SERVICE_ALREADY_RUNNING);

  const std::vector<std::wstring> command = pal::split_command_line(*image);
  if (command.empty() || command[0].empty()) return fail(ERROR_FILE_NOT_FOUND);
  std::string native;
  if (DWORD error = resolve_program(command[0], native); error != ERROR_SUCCESS) return fail(error);
  std::vector<std::string> program_args;
  for (std::size_t i = 1; i < command.size(); ++i) program_args.push_back(pal::to_utf8(command[i]));

  int channel = -1;
  if (DWORD error = spawn_detached(native, program_args, channel); error != ERROR_SUCCESS) return fail(error);
  const std::vector<char> message = start_message(name, args);
  const bool sent =
      send(channel, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  // When the start could not be handed over, the program is ended at once.
  const DWORD result = await_start(channel, native, sent ? limit : 0);
  close(channel);
  if (result != ERROR_SUCCESS) return fail(result);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
