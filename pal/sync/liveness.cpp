#include "pal/sync/liveness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pal {

namespace {

enum class StatResult { alive, gone, unknown };

struct TaskStat {
  char state = 0;
  long threads = 0;
  std::uint64_t start = 0;
};

// Reads the state, thread count and start time of /proc/<pid>/stat or
// /proc/<pid>/task/<tid>/stat.
StatResult read_stat(std::int32_t pid, std::int32_t tid, TaskStat& out) {
  char path[64];
  if (tid) {
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
  } else {
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? StatResult::gone : StatResult::unknown;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  int read_errno = errno;
  close(fd);
  if (n <= 0) return n < 0 && read_errno == ESRCH ? StatResult::gone : StatResult::unknown;
  buf[n] = 0;
  // The command name in parentheses may hold spaces and ')': fields follow the
  // last ')'. After it come the state (field 3), the thread count (field 20)
  // and the start time (field 22).
  char* p = std::strrchr(buf, ')');
  if (!p || p[1] != ' ' || !p[2]) return StatResult::unknown;
  p += 2;
  out.state = *p;
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return StatResult::unknown;
    ++p;
    if (field + 1 == 20) out.threads = std::strtol(p, nullptr, 10);
  }
  char* end = nullptr;
  out.start = std::strtoull(p, &end, 10);
  return end == p ? StatResult::unknown : StatResult::alive;
}

std::uint64_t start_time_of(std::int32_t pid, std::int32_t tid) {
  TaskStat stat;
  return read_stat(pid, tid, stat) == StatResult::alive ? stat.start : 0;
}

}  // namespace

TaskId current_process_task() {
  static thread_local TaskId cached;
  const std::int32_t pid = getpid();
  if (cached.pid != pid) cached = {pid, 0, start_time_of(pid, 0)};
  return cached;
}

TaskId current_thread_task() {
  static thread_local TaskId cached;
  const std::int32_t pid = getpid();
  if (cached.pid != pid) {
    const std::int32_t tid = gettid();
    cached = {pid, tid, start_time_of(pid, tid)};
  }
  return cached;
}

bool task_alive(const TaskId& task) {
  if (task.empty()) return false;
  TaskStat stat;
  switch (read_stat(task.pid, task.tid, stat)) {
    case StatResult::gone: return false;
    case StatResult::unknown: return true;
    case StatResult::alive: break;
  }
  // A start time of 0 was unknown when the task was recorded.
  if (task.start != 0 && stat.start != task.start) return false;
  if (stat.state == 'X' || stat.state == 'x') return false;
  // A zombie thread has ended. A process whose main thread is a zombie lives
  // on while it has other threads; a dead process keeps a count of one.
  if (stat.state == 'Z') return task.tid == 0 && stat.threads > 1;
  return true;
}

}  // namespace pal
