// Events, semaphores and mutexes, and the waits on them.
//
// Each object's state is a small record guarded by a robust process-shared
// mutex: in the named object's shared file for named objects, on the heap for
// unnamed ones, so both kinds run the same code. Every change that may satisfy
// a wait is announced with notify_waiters().
#include <cerrno>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "pal/sync/liveness.h"
#include "pal/sync/named_object.h"
#include "pal/sync/sync.h"

namespace pal {

namespace {

void init_guard(pthread_mutex_t* guard) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(guard, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Holds an object's guard. A process that died holding it leaves the state as
// it was between two plain stores, which every operation accepts.
class Guard {
 public:
  explicit Guard(pthread_mutex_t* m) : m_(m) {
    if (pthread_mutex_lock(m_) == EOWNERDEAD) pthread_mutex_consistent(m_);
  }
  ~Guard() { pthread_mutex_unlock(m_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  pthread_mutex_t* m_;
};

struct EventState {
  pthread_mutex_t guard;
  std::uint32_t manual_reset;
  std::uint32_t signalled;
};

constexpr int kMaxTakers = 128;

struct Taker {
  TaskId process;
  std::int32_t count;
};

struct SemaphoreState {
  pthread_mutex_t guard;
  std::int32_t count;
  std::int32_t maximum;
  std::uint32_t track_takers;
  Taker takers[kMaxTakers];
};

struct MutexState {
  pthread_mutex_t guard;
  TaskId owner;
  std::uint32_t recursion;
  // When the ownership was taken from an owner that died, that owner, so that
  // a wait-all that gives the mutex back leaves it abandoned as it was.
  std::uint32_t took_abandoned;
  TaskId dead_owner;
  std::uint32_t dead_recursion;
};

// What every event, semaphore and mutex handle shares: the state, where it
// lives, and the access the handle was opened with.
class SyncBase : public Waitable {
 public:
  SyncBase(DWORD access, ObjectIdentity identity) : access_(access), identity_(identity) {}
  DWORD access() const { return access_; }
  ObjectIdentity identity() const { return identity_; }

 private:
  DWORD access_;
  ObjectIdentity identity_;
};

template <class State>
class SyncObject : public SyncBase {
 public:
  using StateType = State;

  SyncObject(std::unique_ptr<State> own, DWORD access)
      : SyncBase(access, {0, reinterpret_cast<std::uintptr_t>(own.get())}), own_(std::move(own)), s_(own_.get()) {}
  SyncObject(std::unique_ptr<NamedObjectFile> file, DWORD access)
      : SyncBase(access, file->identity()), file_(std::move(file)), s_(static_cast<State*>(file_->payload())) {}
  ~SyncObject() override {
    if (own_) pthread_mutex_destroy(&own_->guard);
  }

  bool named() const { return file_ != nullptr; }

 protected:
  std::unique_ptr<NamedObjectFile> file_;
  std::unique_ptr<State> own_;
  State* s_;
};

class Event final : public SyncObject<EventState> {
 public:
  using SyncObject::SyncObject;

  static void init(EventState& s, bool manual_reset, bool initial_state) {
    s.manual_reset = manual_reset ? 1 : 0;
    s.signalled = initial_state ? 1 : 0;
  }

  bool try_acquire(bool& abandoned) override {
    abandoned = false;
    Guard g(&s_->guard);
    if (!s_->signalled) return false;
    if (!s_->manual_reset) s_->signalled = 0;
    return true;
  }
  bool is_signalled() override {
    Guard g(&s_->guard);
    return s_->signalled != 0;
  }
  void undo_acquire() override { set(true); }

  void set(bool signalled) {
    {
      Guard g(&s_->guard);
      s_->signalled = signalled ? 1 : 0;
    }
    if (signalled) notify_waiters();
  }
};

class Semaphore final : public SyncObject<SemaphoreState> {
 public:
  using SyncObject::SyncObject;

  static void init(SemaphoreState& s, LONG initial, LONG maximum, bool named) {
    s.count = initial;
    s.maximum = maximum;
    s.track_takers = named ? 1 : 0;
  }

  bool try_acquire(bool& abandoned) override {
    abandoned = false;
    bool reclaimed;
    bool taken = false;
    {
      Guard g(&s_->guard);
      reclaimed = reclaim_dead();
      if (s_->count > 0) {
        --s_->count;
        record(current_process_task(), 1);
        taken = true;
      }
    }
    if (reclaimed) notify_waiters();
    return taken;
  }
  bool is_signalled() override {
    bool reclaimed;
    bool signalled;
    {
      Guard g(&s_->guard);
      reclaimed = reclaim_dead();
      signalled = s_->count > 0;
    }
    if (reclaimed) notify_waiters();
    return signalled;
  }
  void undo_acquire() override {
    {
      Guard g(&s_->guard);
      if (s_->count < s_->maximum) ++s_->count;
      trim_records(1);
    }
    notify_waiters();
  }
  // A taker that dies announces nothing: waiters look again while they wait.
  bool needs_polling() const override { return named(); }

  // ReleaseSemaphore: refuses a count that would pass the maximum.
  bool release(LONG count, LONG& previous) {
    {
      Guard g(&s_->guard);
      if (count > s_->maximum - s_->count) return false;
      previous = s_->count;
      s_->count += count;
      trim_records(count);
    }
    notify_waiters();
    return true;
  }

 private:
  // Gives back the counts of takers that died; true when any came back.
  bool reclaim_dead() {
    if (!s_->track_takers || s_->count >= s_->maximum) return false;
    bool any = false;
    for (Taker& t : s_->takers) {
      if (t.count <= 0 || task_alive(t.process)) continue;
      LONG room = s_->maximum - s_->count;
      s_->count += t.count < room ? t.count : room;
      t = Taker{};
      any = true;
    }
    return any;
  }

  // Counts a take by this process.
  void record(const TaskId& me, std::int32_t count) {
    if (!s_->track_takers) return;
    Taker* free_slot = nullptr;
    for (Taker& t : s_->takers) {
      if (t.count > 0 && t.process == me) {
        t.count += count;
        return;
      }
      if (t.count <= 0 && !free_slot) free_slot = &t;
    }
    // A full table leaves the take unrecorded (it is not given back on death).
    if (free_slot) *free_slot = Taker{me, count};
  }

  // Every release pays back recorded takes: the caller's own first, then
  // those of others (a producer's release pays for a consumer's take), so a
  // taker that dies later gives back only what it still holds.
  void trim_records(std::int32_t given) {
    if (!s_->track_takers) return;
    const TaskId me = current_process_task();
    auto pay = [&](Taker& t) {
      std::int32_t paid = t.count < given ? t.count : given;
      t.count -= paid;
      given -= paid;
      if (t.count == 0) t = Taker{};
    };
    for (Taker& t : s_->takers) {
      if (t.count > 0 && t.process == me) {
        pay(t);
        break;
      }
    }
    for (Taker& t : s_->takers) {
      if (given <= 0) break;
      if (t.count > 0) pay(t);
    }
  }
};

class Mutex final : public SyncObject<MutexState> {
 public:
  using SyncObject::SyncObject;

  static void init(MutexState& s, bool initial_owner) {
    if (initial_owner) {
      s.owner = current_thread_task();
      s.recursion = 1;
    }
  }

  bool try_acquire(bool& abandoned) override {
    abandoned = false;
    const TaskId me = current_thread_task();
    Guard g(&s_->guard);
    if (s_->owner.empty()) {
      s_->owner = me;
      s_->recursion = 1;
      s_->took_abandoned = 0;
      return true;
    }
    if (s_->owner == me) {
      ++s_->recursion;
      return true;
    }
    if (task_alive(s_->owner)) return false;
    s_->dead_owner = s_->owner;
    s_->dead_recursion = s_->recursion;
    s_->took_abandoned = 1;
    s_->owner = me;
    s_->recursion = 1;
    abandoned = true;
    return true;
  }
  bool is_signalled() override {
    const TaskId me = current_thread_task();
    Guard g(&s_->guard);
    return s_->owner.empty() || s_->owner == me || !task_alive(s_->owner);
  }
  void undo_acquire() override {
    {
      Guard g(&s_->guard);
      if (!(s_->owner == current_thread_task())) return;
      if (s_->recursion > 1) {
        --s_->recursion;
      } else if (s_->took_abandoned) {
        s_->owner = s_->dead_owner;
        s_->recursion = s_->dead_recursion;
        s_->took_abandoned = 0;
      } else {
        s_->owner = TaskId{};
        s_->recursion = 0;
      }
    }
    notify_waiters();
  }
  // An owner that ends announces nothing: waiters look again while they wait.
  bool needs_polling() const override { return true; }

  bool release() {
    {
      Guard g(&s_->guard);
      if (!(s_->owner == current_thread_task())) return false;
      if (--s_->recursion > 0) return true;
      s_->owner = TaskId{};
      s_->took_abandoned = 0;
    }
    notify_waiters();
    return true;
  }
};

// Creates or opens an event, semaphore or mutex. `init` fills in the state of
// a new object (its argument tells whether the object is named).
template <class Object, class Init>
HANDLE open_sync_object(NamedKind kind, LPCWSTR name, NamedOpen mode, DWORD access, Init init) {
  using State = typename Object::StateType;
  std::string key;
  if (!object_name_key(name, key)) return nullptr;
  std::shared_ptr<Object> object;
  bool existed = false;
  if (key.empty()) {
    if (mode == NamedOpen::open_existing) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto state = std::make_unique<State>();
    init_guard(&state->guard);
    init(*state, false);
    object = std::make_shared<Object>(std::move(state), access);
  } else {
    auto file = open_named_object(
        key, kind, sizeof(State), mode,
        [&](NamedObjectFile& f) {
          auto* state = new (f.payload()) State{};
          init_guard(&state->guard);
          init(*state, true);
          return true;
        },
        existed);
    if (!file) return nullptr;
    object = std::make_shared<Object>(std::move(file), access);
  }
  HANDLE handle = insert_handle(std::move(object));
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

template <class Object>
HANDLE open_existing(NamedKind kind, LPCWSTR name, DWORD access) {
  return open_sync_object<Object>(kind, name, NamedOpen::open_existing, access,
                                  [](typename Object::StateType&, bool) {});
}

// What a wait-all compares to refuse the same object twice.
ObjectIdentity wait_identity(const std::shared_ptr<Waitable>& w) {
  if (auto* sync = dynamic_cast<const SyncBase*>(w.get())) return sync->identity();
  return {0, reinterpret_cast<std::uintptr_t>(w.get())};
}

}  // namespace

}  // namespace pal

using pal::NamedKind;
using pal::NamedOpen;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return pal::open_sync_object<pal::Event>(NamedKind::event, name, NamedOpen::create_or_open, EVENT_ALL_ACCESS,
                                           [&](pal::EventState& s, bool) {
                                             pal::Event::init(s, manualReset != FALSE, initialState != FALSE);
                                           });
}

HANDLE OpenEventW(DWORD desiredAccess, BOOL, LPCWSTR name) {
  return pal::open_existing<pal::Event>(NamedKind::event, name, desiredAccess);
}

namespace {
BOOL change_event(HANDLE event, bool signalled) {
  auto object = pal::lookup_handle_as<pal::Event>(event);
  if (!object) return FALSE;
  if (!(object->access() & EVENT_MODIFY_STATE)) return pal::fail(ERROR_ACCESS_DENIED);
  object->set(signalled);
  return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE event) { return change_event(event, true); }
BOOL ResetEvent(HANDLE event) { return change_event(event, false); }

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return pal::open_sync_object<pal::Semaphore>(NamedKind::semaphore, name, NamedOpen::create_or_open,
                                               SEMAPHORE_ALL_ACCESS, [&](pal::SemaphoreState& s, bool named) {
                                                 pal::Semaphore::init(s, initialCount, maximumCount, named);
                                               });
}

HANDLE OpenSemaphoreW(DWORD desiredAccess, BOOL, LPCWSTR name) {
  return pal::open_existing<pal::Semaphore>(NamedKind::semaphore, name, desiredAccess);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto object = pal::lookup_handle_as<pal::Semaphore>(semaphore);
  if (!object) return FALSE;
  if (!(object->access() & SEMAPHORE_MODIFY_STATE)) return pal::fail(ERROR_ACCESS_DENIED);
  if (releaseCount <= 0) return pal::fail(ERROR_INVALID_PARAMETER);
  LONG previous = 0;
  if (!object->release(releaseCount, previous)) return pal::fail(ERROR_TOO_MANY_POSTS);
  if (previousCount) *previousCount = previous;
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return pal::open_sync_object<pal::Mutex>(NamedKind::mutex, name, NamedOpen::create_or_open, MUTEX_ALL_ACCESS,
                                           [&](pal::MutexState& s, bool) { pal::Mutex::init(s, initialOwner != FALSE); });
}

HANDLE OpenMutexW(DWORD desiredAccess, BOOL, LPCWSTR name) {
  return pal::open_existing<pal::Mutex>(NamedKind::mutex, name, desiredAccess);
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = pal::lookup_handle_as<pal::Mutex>(mutex);
  if (!object) return FALSE;
  return object->release() ? TRUE : pal::fail(ERROR_NOT_OWNER);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitForMultipleObjects(1, &handle, FALSE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<pal::Waitable>> objects;
  if (!pal::lookup_waitables(handles, count, objects)) return WAIT_FAILED;
  if (waitAll) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      for (std::size_t j = i + 1; j < objects.size(); ++j) {
        if (pal::wait_identity(objects[i]) == pal::wait_identity(objects[j])) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }
  return pal::wait_for_objects(objects, waitAll != FALSE, milliseconds);
}
