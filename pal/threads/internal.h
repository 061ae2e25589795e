// What the sources of the threads area share among themselves.
#pragma once

#include "pal/base/wait.h"

namespace pal {

// An object that is signalled for good once something has ended (a thread, a
// process): every waiter sees the signal and no wait takes it.
class EndedWaitable : public Waitable {
 public:
  bool try_acquire(bool& abandoned) override {
    abandoned = false;
    return is_signalled();
  }
  void undo_acquire() override {}
};

// The object behind a thread handle: one of our threads, or the primary
// thread of a process we started.
class ThreadHandleObject : public EndedWaitable {
 public:
  // STILL_ACTIVE while the thread runs, then its exit code; false with the
  // last error set when the code cannot be known.
  virtual bool exit_code(DWORD& code) = 0;
};

// The tick count as GetTickCount64 answers it, without running the manual
// clock's hook or step (for time stamps the layer takes for itself).
ULONGLONG tick_count_now();

}  // namespace pal
