#include "pal/threads/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pal/threads/command_line.h"
#include "pal/threads/internal.h"
#if FV_PAL_HAVE_PATHS
#include "pal/paths/paths.h"
#endif

extern char** environ;

namespace pal {

namespace {

// The system calls themselves: the C library's header for them lacks C++
// linkage.
int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(syscall(SYS_pidfd_open, pid, flags)); }

int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned flags) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

// ---------------------------------------------------------------------------
// Reaping children whose last handle went while they still ran.

struct Reaper {
  std::mutex lock;
  std::vector<int> pidfds;
  bool running = false;
};

Reaper& reaper() {
  static Reaper* r = new Reaper;  // never destroyed, like its thread
  return *r;
}

// Collects the child of a pidfd when it has ended: true when the pidfd is done
// with (collected, or collected by someone else).
bool collect(int pidfd) {
  siginfo_t info{};
  if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0)
    return info.si_pid != 0;
  return errno != EINTR;
}

void reap_loop() {
  Reaper& r = reaper();
  for (;;) {
    std::vector<pollfd> watch;
    {
      std::lock_guard guard(r.lock);
      for (std::size_t i = 0; i < r.pidfds.size();) {
        if (collect(r.pidfds[i])) {
          close(r.pidfds[i]);
          r.pidfds[i] = r.pidfds.back();
          r.pidfds.pop_back();
        } else {
          ++i;
        }
      }
      if (r.pidfds.empty()) {
        r.running = false;
        return;
      }
      for (int fd : r.pidfds) watch.push_back(pollfd{fd, POLLIN, 0});
    }
    // New children join at the next round at the latest.
    poll(watch.data(), watch.size(), 1000);
  }
}

void adopt(int pidfd) {
  Reaper& r = reaper();
  std::lock_guard guard(r.lock);
  r.pidfds.push_back(pidfd);
  if (r.running) return;
  try {
    std::thread(reap_loop).detach();
    r.running = true;
  } catch (const std::system_error&) {
    // No thread now: the next adoption tries again.
  }
}

// ---------------------------------------------------------------------------
// Process records.

struct ProcessRecord;

// The records of the processes that this process has handles to and that have
// not been seen to end, by pid, so that every handle of one process shares one
// record (and with it what TerminateProcess and collecting learnt). A record
// that has ended leaves the table: its pid may then belong to a new process.
// The lock also guards the changing state of every record.
struct Records {
  struct Entry {
    ProcessRecord* record;
    std::weak_ptr<ProcessRecord> weak;
  };
  std::mutex lock;
  std::unordered_map<pid_t, Entry> live;
};

Records& records() {
  static Records* r = new Records;  // never destroyed: handles may outlive it
  return *r;
}

bool has_ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

struct ProcessRecord {
  ProcessRecord(pid_t p, int fd, bool our_child) : pid(p), pidfd(fd), child(our_child) {}
  ProcessRecord(const ProcessRecord&) = delete;
  ProcessRecord& operator=(const ProcessRecord&) = delete;

  const pid_t pid;
  const int pidfd;
  const bool child;  // started by us: we collect it and know its exit code

  // Guarded by records().lock.
  bool ended = false;
  bool collected = false;
  std::optional<DWORD> exit_code;
  std::optional<DWORD> terminate_code;  // given to our TerminateProcess

  DWORD code_from(const siginfo_t& info) const {
    if (info.si_code == CLD_EXITED) return static_cast<DWORD>(info.si_status);
    if (terminate_code && info.si_status == SIGKILL) return *terminate_code;
    return static_cast<DWORD>(128 + info.si_status);
  }

  // Takes the record out of the table; records().lock is held.
  void forget() {
    auto it = records().live.find(pid);
    if (it != records().live.end() && it->second.record == this) records().live.erase(it);
  }

  // Looks whether the process has ended and learns its exit code when it can;
  // records().lock is held.
  void update() {
    if (ended || !has_ended(pidfd)) return;
    siginfo_t info{};
    if (child) {
      const int rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
      if (rc == 0 && info.si_pid == 0) return;  // not collectable yet: look again later
      if (rc != 0 && errno == EINTR) return;
      ended = true;
      collected = true;
      forget();
      if (rc == 0) exit_code = code_from(info);
      return;
    }
    ended = true;
    forget();
    // Another's child, or a child of this process that is not ours (started
    // by other code): its status may be read without collecting it.
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0) {
      exit_code = code_from(info);
    }
  }

  ~ProcessRecord() {
    bool done = true;
    {
      std::lock_guard guard(records().lock);
      forget();
      if (child && !collected) done = collect(pidfd);
    }
    if (done)
      close(pidfd);
    else
      adopt(pidfd);
  }
};

void remember(const std::shared_ptr<ProcessRecord>& record) {
  std::lock_guard guard(records().lock);
  records().live[record->pid] = Records::Entry{record.get(), record};
}

// The record of a process that has not been seen to end, or null.
std::shared_ptr<ProcessRecord> find_record(pid_t pid) {
  std::shared_ptr<ProcessRecord> found;
  std::shared_ptr<ProcessRecord> ended;  // released after the lock: it may be the last owner
  {
    std::lock_guard guard(records().lock);
    auto it = records().live.find(pid);
    if (it == records().live.end()) return nullptr;
    found = it->second.weak.lock();
    if (found) {
      found->update();
      if (found->ended) ended = std::move(found);
    }
  }
  return found;
}

bool process_ended(ProcessRecord& record) {
  std::lock_guard guard(records().lock);
  record.update();
  return record.ended;
}

class ProcessObject final : public EndedWaitable {
 public:
  ProcessObject(std::shared_ptr<ProcessRecord> record, DWORD access) : record(std::move(record)), access(access) {}
  bool is_signalled() override { return process_ended(*record); }
  bool needs_polling() const override { return true; }

  const std::shared_ptr<ProcessRecord> record;
  const DWORD access;
};

// The primary thread of a process we started: it ends with the process.
class PrimaryThreadObject final : public ThreadHandleObject {
 public:
  explicit PrimaryThreadObject(std::shared_ptr<ProcessRecord> record) : record_(std::move(record)) {}
  bool is_signalled() override { return process_ended(*record_); }
  bool needs_polling() const override { return true; }
  bool exit_code(DWORD& code) override;

 private:
  std::shared_ptr<ProcessRecord> record_;
};

bool exit_code_of(ProcessRecord& record, DWORD& code) {
  if (record.pid == getpid()) {
    code = STILL_ACTIVE;
    return true;
  }
  std::lock_guard guard(records().lock);
  record.update();
  if (!record.ended) {
    code = STILL_ACTIVE;
  } else if (record.exit_code) {
    code = *record.exit_code;
  } else if (record.terminate_code) {
    code = *record.terminate_code;
  } else {
    return fail(ERROR_NOT_SUPPORTED);
  }
  return true;
}

bool PrimaryThreadObject::exit_code(DWORD& code) { return exit_code_of(*record_, code); }

// ---------------------------------------------------------------------------
// Starting programs.

// The error of a path that cannot be reached: a missing file in an existing
// folder, or a missing folder.
DWORD missing_error(const std::string& path, int err) {
  if (err == ENOENT) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return win32_error_from_errno(err);
}

// The native path of a program or folder given in Windows form or natively.
bool native_path(std::wstring_view path, std::string& out) {
#if FV_PAL_HAVE_PATHS
  out = to_native_path(path);
#else
  // Without the paths area only native paths can be reached.
  if (path.find(L'\\') != std::wstring_view::npos || (path.size() >= 2 && path[1] == L':')) {
    return fail(ERROR_PATH_NOT_FOUND);
  }
  out = to_utf8(path);
#endif
  if (out.empty()) return fail(ERROR_PATH_NOT_FOUND);
  if (out[0] != '/') {
    // Relative to the caller's current folder, not to the new program's.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return fail_with_errno();
    out = std::string(cwd) + "/" + out;
  }
  return true;
}

DWORD runnable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return missing_error(path, errno);
  if (S_ISDIR(st.st_mode) || access(path.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD find_program_file(std::string& path) {
  const DWORD error = runnable(path);
  if (error == ERROR_SUCCESS) return error;
  if (path.size() > 4) {
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    std::string bare = path.substr(0, path.size() - 4);
    if (tail == ".exe" && bare.back() != '/' && runnable(bare) == ERROR_SUCCESS) {
      path = std::move(bare);
      return ERROR_SUCCESS;
    }
  }
  return error;
}

namespace {

bool find_program(std::string& path) {
  const DWORD error = find_program_file(path);
  return error == ERROR_SUCCESS ? true : fail(error);
}

DWORD spawn_error(int err, const std::string& program) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return missing_error(program, err);
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case EAGAIN:
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return win32_error_from_errno(err);
  }
}

// Starts the program and returns its pid, or -1 with the last error set.
pid_t spawn(const std::string& program, const std::vector<std::wstring>& arguments, const std::string& folder,
            bool detached) {
  std::vector<std::string> narrow;
  narrow.reserve(arguments.size());
  for (const auto& a : arguments) narrow.push_back(to_utf8(a));
  std::vector<char*> argv;
  for (auto& a : narrow) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Handles are not file descriptors here, so nothing but the standard
  // streams is passed on.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A detached program has no terminal of its caller: its standard streams
  // are the null device and it leads a session of its own.
  if (detached) {
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  }

  // A new program starts with no blocked signals and default handlers, as a
  // new process does on Windows, whatever the calling thread had set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                          (detached ? POSIX_SPAWN_SETSID : 0)));

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(spawn_error(rc, program));
    return -1;
  }
  return pid;
}

bool signal_process(ProcessRecord& record, DWORD code) {
  std::lock_guard guard(records().lock);
  record.update();
  if (record.ended) return fail(ERROR_ACCESS_DENIED);
  const auto earlier = record.terminate_code;
  record.terminate_code = code;
  if (pidfd_send_signal(record.pidfd, SIGKILL, nullptr, 0) == 0) return true;
  const int err = errno;
  record.terminate_code = earlier;
  return fail(err == ESRCH || err == EPERM ? ERROR_ACCESS_DENIED : win32_error_from_errno(err));
}

}  // namespace

}  // namespace pal

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE GetCurrentProcess() { return FV_CURRENT_PROCESS_PSEUDO; }

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES /*processAttributes*/,
                    LPSECURITY_ATTRIBUTES /*threadAttributes*/, BOOL /*inheritHandles*/, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW /*startupInfo*/,
                    LPPROCESS_INFORMATION processInformation) {
  if (!processInformation) return pal::fail(ERROR_INVALID_PARAMETER);
  if (creationFlags & CREATE_SUSPENDED) return pal::fail(ERROR_NOT_SUPPORTED);
  if (environment) return pal::fail(ERROR_NOT_SUPPORTED);

  std::vector<std::wstring> arguments;
  if (commandLine) arguments = pal::split_command_line(commandLine);
  std::wstring program_name;
  if (applicationName && *applicationName)
    program_name = applicationName;
  else if (!arguments.empty())
    program_name = arguments.front();
  else
    return pal::fail(ERROR_INVALID_PARAMETER);
  if (arguments.empty()) arguments.push_back(program_name);

  std::string program;
  if (!pal::native_path(program_name, program) || !pal::find_program(program)) return FALSE;
  std::string folder;
  if (currentDirectory && *currentDirectory) {
    if (!pal::native_path(currentDirectory, folder)) return FALSE;
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return pal::fail(ERROR_DIRECTORY);
  }

  const pid_t pid = pal::spawn(program, arguments, folder, (creationFlags & DETACHED_PROCESS) != 0);
  if (pid < 0) return FALSE;
  // Nobody else collects our child, so its pid stays its own until we do: the
  // pidfd surely names the new program.
  const int pidfd = pal::pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int err = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return pal::fail(pal::win32_error_from_errno(err));
  }
  auto record = std::make_shared<pal::ProcessRecord>(pid, pidfd, true);
  pal::remember(record);
  HANDLE process = pal::insert_handle(std::make_shared<pal::ProcessObject>(record, PROCESS_ALL_ACCESS));
  HANDLE thread = process ? pal::insert_handle(std::make_shared<pal::PrimaryThreadObject>(record)) : nullptr;
  if (!thread) {
    // No room for the handles: the program must not run on unseen.
    const DWORD error = GetLastError();
    if (process) pal::remove_handle(process);
    pal::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
    return pal::fail(error);
  }
  processInformation->hProcess = process;
  processInformation->hThread = thread;
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

HANDLE OpenProcess(DWORD desiredAccess, BOOL /*inheritHandle*/, DWORD processId) {
  const auto pid = static_cast<pid_t>(processId);
  if (processId == 0 || pid < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<pal::ProcessRecord> record = pal::find_record(pid);
  if (!record) {
    const int pidfd = pal::pidfd_open(pid, 0);
    if (pidfd < 0) {
      // ESRCH: no such process; EINVAL: the id of a thread, not a process.
      SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER : pal::win32_error_from_errno(errno));
      return nullptr;
    }
    record = std::make_shared<pal::ProcessRecord>(pid, pidfd, false);
    pal::remember(record);
  }
  if ((desiredAccess & PROCESS_TERMINATE) && pid != getpid() &&
      pal::pidfd_send_signal(record->pidfd, 0, nullptr, 0) != 0 && errno == EPERM) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return pal::insert_handle(std::make_shared<pal::ProcessObject>(record, desiredAccess));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) return pal::fail(ERROR_INVALID_PARAMETER);
  if (process == FV_CURRENT_PROCESS_PSEUDO) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = pal::lookup_handle_as<pal::ProcessObject>(process);
  if (!object) return FALSE;
  if (!(object->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
    return pal::fail(ERROR_ACCESS_DENIED);
  }
  DWORD code = 0;
  if (!pal::exit_code_of(*object->record, code)) return FALSE;
  *exitCode = code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == FV_CURRENT_PROCESS_PSEUDO) _exit(static_cast<int>(exitCode & 0xFF));
  auto object = pal::lookup_handle_as<pal::ProcessObject>(process);
  if (!object) return FALSE;
  if (!(object->access & PROCESS_TERMINATE)) return pal::fail(ERROR_ACCESS_DENIED);
  if (object->record->pid == getpid()) _exit(static_cast<int>(exitCode & 0xFF));
  return pal::signal_process(*object->record, exitCode) ? TRUE : FALSE;
}

DWORD WTSGetActiveConsoleSessionId() { return 1; }
