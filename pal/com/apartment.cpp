// Apartments: CoInitialize(Ex), CoUninitialize and the queue of work that
// each single-threaded apartment's message loop runs.
#include <syslog.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "pal/com/internal.h"
#include "pal/threads/messages.h"
#include "pal/threads/process.h"
#include "pal/threads/thread.h"

namespace pal::com {

namespace {

struct ThreadState {
  int count = 0;
  ApartmentKind kind = ApartmentKind::None;
  std::shared_ptr<Apartment> apartment;

  // A thread that ends without CoUninitialize leaves its objects alive (as
  // on Windows), but work still queued for it is answered, not left waiting.
  ~ThreadState() {
    if (count > 0 && kind == ApartmentKind::SingleThreaded && apartment) apartment->end();
  }
};

thread_local ThreadState t_state;
thread_local DWORD t_caller = 0;

// The process's multithreaded apartment while it has members. Never freed:
// threads may still look at it while the process ends.
struct MtaState {
  std::mutex lock;
  std::shared_ptr<Apartment> apartment;
  int members = 0;
};
MtaState& mta_state() {
  static auto* state = new MtaState;
  return *state;
}

std::atomic<bool> g_security_set{false};
std::atomic<std::int64_t> g_activation_timeout{-1};

}  // namespace

void log_line(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "fvpal_com[%d]: %s\n", static_cast<int>(getpid()), text);
  // A server started by activation has no terminal (its standard error is the
  // null device): the system log keeps its lines.
  syslog(LOG_USER | LOG_WARNING, "fvpal_com[%d]: %s", static_cast<int>(getpid()), text);
}

void Apartment::submit(Task task) {
  if (kind_ == ApartmentKind::MultiThreaded) {
    if (alive_) {
      task.run();
    } else if (task.drop) {
      task.drop();
    }
    return;
  }
  std::unique_lock lock(lock_);
  if (!alive_) {
    lock.unlock();
    if (task.drop) task.drop();
    return;
  }
  queue_.push_back(std::move(task));
  if (!wakeup_posted_ && !deferred_) post_wakeup_locked(lock);
}

void Apartment::post_wakeup_locked(std::unique_lock<std::mutex>& lock) {
  wakeup_posted_ = true;
  std::weak_ptr<Apartment> self = weak_from_this();
  const DWORD thread = thread_id_;
  lock.unlock();
  const bool posted = pal::post_thread_call(thread, [self] {
    if (auto apartment = self.lock()) apartment->dispatch_one();
  });
  const DWORD error = posted ? 0 : GetLastError();
  lock.lock();
  if (posted) return;
  wakeup_posted_ = false;
  if (error == ERROR_INVALID_THREAD_ID) {
    // The thread has gone without ending its apartment.
    lock.unlock();
    end();
    lock.lock();
  } else {
    log_line("cannot post a call to thread %u (error %u); it stays queued", thread, error);
  }
}

void Apartment::dispatch_one() {
  std::unique_lock lock(lock_);
  wakeup_posted_ = false;
  if (!alive_) return;
  if (depth_ > 0) {
    // A wait inside a running call pumps messages: the next call waits until
    // the running one has returned to the loop.
    deferred_ = true;
    return;
  }
  if (queue_.empty()) return;
  Task task = std::move(queue_.front());
  queue_.pop_front();
  ++depth_;
  lock.unlock();
  task.run();
  lock.lock();
  --depth_;
  deferred_ = false;
  if (alive_ && !queue_.empty() && !wakeup_posted_) post_wakeup_locked(lock);
}

void Apartment::end() {
  std::deque<Task> dropped;
  {
    std::lock_guard guard(lock_);
    alive_ = false;
    dropped.swap(queue_);
  }
  for (auto& task : dropped)
    if (task.drop) task.drop();
}

std::shared_ptr<Apartment> current_apartment_object() {
  if (t_state.count > 0) return t_state.apartment;
  auto& mta = mta_state();
  std::lock_guard guard(mta.lock);
  return mta.apartment;
}

ApartmentKind current_apartment() {
  if (t_state.count > 0) return t_state.kind;
  auto& mta = mta_state();
  std::lock_guard guard(mta.lock);
  return mta.apartment ? ApartmentKind::MultiThreaded : ApartmentKind::None;
}

std::shared_ptr<Apartment> free_threaded_apartment() {
  static auto* apartment = new std::shared_ptr<Apartment>(std::make_shared<Apartment>(ApartmentKind::MultiThreaded, 0));
  return *apartment;
}

CallerScope::CallerScope(DWORD pid) : saved_(t_caller) { t_caller = pid; }
CallerScope::~CallerScope() { t_caller = saved_; }

DWORD calling_process_id() { return t_caller ? t_caller : GetCurrentProcessId(); }

DWORD activation_timeout_ms() {
  std::int64_t set = g_activation_timeout.load();
  if (set >= 0) return static_cast<DWORD>(set);
  if (const char* env = std::getenv("FV_COM_ACTIVATION_TIMEOUT_MS"); env && *env) {
    char* end = nullptr;
    unsigned long value = std::strtoul(env, &end, 10);
    if (end && *end == 0 && value <= 0xFFFFFFFFul) return static_cast<DWORD>(value);
  }
  return 30000;
}

void set_activation_timeout_ms(DWORD ms) { g_activation_timeout = ms; }

}  // namespace pal::com

using pal::com::ApartmentKind;

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  auto& state = pal::com::t_state;
  const ApartmentKind wanted =
      (dwCoInit & COINIT_APARTMENTTHREADED) ? ApartmentKind::SingleThreaded : ApartmentKind::MultiThreaded;
  if (state.count > 0) {
    if (state.kind != wanted) return RPC_E_CHANGED_MODE;
    ++state.count;
    return S_FALSE;
  }
  if (wanted == ApartmentKind::SingleThreaded) {
    // The thread's message queue exists from now on, so that calls can be
    // posted to it before its loop first looks.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    state.apartment = std::make_shared<pal::com::Apartment>(wanted, GetCurrentThreadId());
  } else {
    auto& mta = pal::com::mta_state();
    std::lock_guard guard(mta.lock);
    if (!mta.apartment) mta.apartment = std::make_shared<pal::com::Apartment>(wanted, 0);
    ++mta.members;
    state.apartment = mta.apartment;
  }
  state.kind = wanted;
  state.count = 1;
  return S_OK;
}

void CoUninitialize() {
  auto& state = pal::com::t_state;
  if (state.count == 0) return;
  if (--state.count > 0) return;
  std::shared_ptr<pal::com::Apartment> apartment = std::move(state.apartment);
  const ApartmentKind kind = state.kind;
  state.kind = ApartmentKind::None;
  if (kind == ApartmentKind::SingleThreaded) {
    apartment->end();
    pal::com::on_apartment_ended(apartment);
    return;
  }
  std::shared_ptr<pal::com::Apartment> ended;
  {
    auto& mta = pal::com::mta_state();
    std::lock_guard guard(mta.lock);
    if (--mta.members == 0) ended = std::move(mta.apartment);
  }
  if (ended) {
    ended->end();
    pal::com::on_apartment_ended(ended);
  }
}

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD, void*,
                             DWORD, void*) {
  return pal::com::g_security_set.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

DWORD CoGetCurrentProcess() { return GetCurrentProcessId(); }
