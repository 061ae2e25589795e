// The wait core that every waitable kernel object shares.
//
// A waitable object answers whether it is signalled and, for a wait that it
// satisfies, takes the signal (an auto-reset event resets, a semaphore counts
// down, a mutex becomes owned). Whoever changes the state of any object calls
// notify_waiters(), which bumps one epoch counter in a shared-memory page of the
// runtime folder and wakes every waiter of every process with a futex; waiters
// then look at their objects again. So a named event set by another process
// wakes a waiter here, and waits on several kinds of objects at once need no
// per-object machinery.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "pal/base/handles.h"

namespace pal {

class Waitable : public KernelObject {
 public:
  // True when the object is signalled now; takes the signal for this waiter
  // (auto-reset events reset, semaphores count down, mutexes become owned by
  // the calling thread). `abandoned` is set when the signal comes from a mutex
  // whose owner ended without releasing it.
  virtual bool try_acquire(bool& abandoned) = 0;

  // True when the object is signalled now, taking nothing (for wait-all, which
  // takes the signals only once all of them are there).
  virtual bool is_signalled() = 0;

  // Gives back a signal that try_acquire took, when a wait-all found another
  // of its objects taken meanwhile (a semaphore counts up again, an
  // auto-reset event is set again, a mutex is released).
  virtual void undo_acquire() = 0;

  // Objects whose signal is not announced by notify_waiters() (a process that
  // ended, a holder that died) say so here; the wait loop then looks again at a
  // short interval.
  virtual bool needs_polling() const { return false; }
};

// Wakes every waiter of every process of this FV_ROOT.
void notify_waiters();

// Waits for the objects with the Windows rules: any one (the first signalled
// in array order wins) or all of them, with a limit in milliseconds (INFINITE
// for none). `extra_ready`, when given, is asked at every look as one more
// object after the last (MsgWaitForMultipleObjects uses it for queued
// messages) and is never part of wait-all. Returns WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
DWORD wait_for_objects(const std::vector<std::shared_ptr<Waitable>>& objects, bool wait_all, DWORD timeout_ms,
                       const std::function<bool()>& extra_ready = {});

// Looks up waitable objects by handle; false (ERROR_INVALID_HANDLE) when any
// handle is not a waitable object.
bool lookup_waitables(const HANDLE* handles, DWORD count, std::vector<std::shared_ptr<Waitable>>& out);

}  // namespace pal
