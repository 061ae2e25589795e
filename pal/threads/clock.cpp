/*
 * Supplies the tick count, sleeping and calendar time, with a manual clock that tests can switch
 * on. While it is on, tick reads come from a stored value that may grow by a step per read, after
 * an optional hook has run. Sleep and the calendar functions keep using real time.
 */
#include "pal/threads/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "pal/threads/internal.h"

namespace {

// Counts time spent suspended too. For example, 12 s and 345678901 ns give 12345.
ULONGLONG real_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// The manual clock. The hook is kept behind a shared pointer so a call can run
// it outside the lock while another thread replaces it.
struct ManualClock {
  std::atomic<bool> on{false};
  std::atomic<ULONGLONG> value{0};
  std::atomic<ULONGLONG> step{0};
  std::mutex hook_lock;
  std::shared_ptr<const std::function<void()>> hook;
};

ManualClock& manual_clock() {
  // Never destroyed: other libraries' static destructors may still read the
  // tick count.
  static ManualClock* clock = new ManualClock;
  return *clock;
}

thread_local bool t_in_hook = false;

void run_hook(ManualClock& clock) {
  // A hook may read the tick count itself, and without this check that read would run the hook
  // again without end.
  if (t_in_hook) return;
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard guard(clock.hook_lock);
    hook = clock.hook;
  }
  if (!hook) return;
  // A destructor clears the mark, so it is also cleared when the hook throws.
  struct Mark {
    Mark() { t_in_hook = true; }
    ~Mark() { t_in_hook = false; }
  } mark;
  (*hook)();
}

void fill_system_time(const tm& parts, long milliseconds, LPSYSTEMTIME out) {
  // The tm structure counts years from 1900 and months from 0.
  out->wYear = static_cast<WORD>(parts.tm_year + 1900);
  out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out->wDay = static_cast<WORD>(parts.tm_mday);
  out->wHour = static_cast<WORD>(parts.tm_hour);
  out->wMinute = static_cast<WORD>(parts.tm_min);
  out->wSecond = static_cast<WORD>(parts.tm_sec);
  out->wMilliseconds = static_cast<WORD>(milliseconds);
}

void current_time(LPSYSTEMTIME out, bool local) {
  if (!out) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  const time_t seconds = ts.tv_sec;
  if (local)
    localtime_r(&seconds, &parts);
  else
    gmtime_r(&seconds, &parts);
  fill_system_time(parts, ts.tv_nsec / 1000000, out);
}

}  // namespace

ULONGLONG GetTickCount64() {
  ManualClock& clock = manual_clock();
  if (!clock.on.load(std::memory_order_acquire)) return real_ticks();
  run_hook(clock);
  // Returns the value before the step: from 1000 with step 5, reads give 1000, then 1005. The hook
  // runs first, so time it adds is already included.
  return clock.value.fetch_add(clock.step.load(std::memory_order_relaxed), std::memory_order_acq_rel);
}

// Keeps the low 32 bits, so the count wraps after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

namespace pal {

// Reads the time without running the hook or taking a step.
ULONGLONG tick_count_now() {
  ManualClock& clock = manual_clock();
  return clock.on.load(std::memory_order_acquire) ? clock.value.load() : real_ticks();
}

}  // namespace pal

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // The loop makes the wait endless, as each sleep ends after a day.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void GetSystemTime(LPSYSTEMTIME systemTime) { current_time(systemTime, false); }
void GetLocalTime(LPSYSTEMTIME systemTime) { current_time(systemTime, true); }

namespace pal::test_clock {

void set_manual(bool manual) {
  ManualClock& clock = manual_clock();
  if (manual) {
    // Stored before the switch, so a thread that sees the clock on also sees its starting value.
    clock.value.store(real_ticks());
    clock.on.store(true, std::memory_order_release);
    return;
  }
  clock.on.store(false, std::memory_order_release);
  clock.step.store(0);
  std::lock_guard guard(clock.hook_lock);
  clock.hook.reset();
}

bool is_manual() { return manual_clock().on.load(std::memory_order_acquire); }

void set(ULONGLONG ticks) { manual_clock().value.store(ticks); }

void advance(ULONGLONG milliseconds) { manual_clock().value.fetch_add(milliseconds); }

void set_step(ULONGLONG milliseconds) { manual_clock().step.store(milliseconds); }

void set_hook(std::function<void()> hook) {
  ManualClock& clock = manual_clock();
  // A call that has already copied the old hook may still run it after this returns.
  std::lock_guard guard(clock.hook_lock);
  if (hook)
    clock.hook = std::make_shared<const std::function<void()>>(std::move(hook));
  else
    clock.hook.reset();
}

}  // namespace pal::test_clock
