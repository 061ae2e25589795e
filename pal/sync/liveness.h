// Who holds a shared object: a process or thread named by its id and its start
// time, so that a process or thread that ended is told apart from a later one
// that got the same id.
#pragma once

#include <cstdint>

namespace pal {

struct TaskId {
  std::int32_t pid = 0;
  std::int32_t tid = 0;  // 0 for a whole process
  std::uint64_t start = 0;  // start time in clock ticks after boot
  bool empty() const { return pid == 0; }
  bool operator==(const TaskId&) const = default;
};

// The calling process (tid 0) and the calling thread.
TaskId current_process_task();
TaskId current_thread_task();

// False when the process or thread has ended: it is gone from /proc, it is a
// zombie, or its id now belongs to a later one. True when it lives or when
// /proc cannot tell (so an unreadable /proc never takes a lock away).
bool task_alive(const TaskId& task);

}  // namespace pal
