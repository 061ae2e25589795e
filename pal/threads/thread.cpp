/*
 * Runs threads as detached pthreads and reports on them through waitable handles. CreateThread
 * puts a ThreadObject in the handle table, passes a StartBlock to thread_main and blocks until the
 * new thread has written its id. The handle's object and the thread share one ThreadRecord, so
 * either may go first. The start routine's result is stored when it returns, but counts only once
 * EndMark has set `ended`. The calls that take a handle answer the pseudo handle themselves and
 * look up other values in the table.
 */
#include "pal/threads/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "pal/threads/internal.h"

namespace pal {

namespace {

// What a thread handle keeps of its thread.
struct ThreadRecord {
  // Set with release and read with acquire, so a reader that sees true also sees the final
  // exit_code, which is a plain field.
  std::atomic<bool> ended{false};
  DWORD exit_code = STILL_ACTIVE;  // written before `ended` is set
  DWORD id = 0;
};

class ThreadObject final : public ThreadHandleObject {
 public:
  explicit ThreadObject(std::shared_ptr<ThreadRecord> record) : record_(std::move(record)) {}

  bool is_signalled() override { return record_->ended.load(std::memory_order_acquire); }

  bool exit_code(DWORD& code) override {
    // The stored code is not read before the end is seen, as the thread may be writing it. A
    // routine that itself returns 259 looks the same as a running one, so only a wait tells them
    // apart.
    code = is_signalled() ? record_->exit_code : STILL_ACTIVE;
    return true;
  }

 private:
  std::shared_ptr<ThreadRecord> record_;
};

// Shared by the creator and the new thread, and freed by whichever lets go last. CreateThread may
// return while the thread is still inside notify_all, so the condition variable must not live on
// the creator's stack.
struct StartBlock {
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  std::shared_ptr<ThreadRecord> record;
  std::mutex lock;
  std::condition_variable started;
  bool id_known = false;
};

// Marks the thread ended when the thread's thread-local objects are destroyed.
// It is the thread's first thread-local object, so it goes last: waiters see
// the thread end only after everything the thread kept for itself is gone.
struct EndMark {
  std::shared_ptr<ThreadRecord> record;
  ~EndMark() {
    if (!record) return;
    record->ended.store(true, std::memory_order_release);
    // Comes after the store, so that a waiter woken by it finds the thread ended when it looks
    // again.
    notify_waiters();
  }
};

void* thread_main(void* argument) {
  std::shared_ptr<StartBlock> block;
  {
    // pthread_create passes one plain pointer, so the shared_ptr travels in a heap cell that this
    // thread now owns and frees.
    std::unique_ptr<std::shared_ptr<StartBlock>> owner(static_cast<std::shared_ptr<StartBlock>*>(argument));
    block = std::move(*owner);
  }
  // Has to stay above the call to GetCurrentThreadId and anything else that may build a
  // thread_local object, as these are destroyed in reverse order.
  thread_local EndMark end_mark;
  end_mark.record = block->record;
  block->record->id = GetCurrentThreadId();
  {
    std::lock_guard guard(block->lock);
    block->id_known = true;
  }
  block->started.notify_all();

  const LPTHREAD_START_ROUTINE start = block->start;
  const LPVOID parameter = block->parameter;
  std::shared_ptr<ThreadRecord> record = block->record;
  // Dropped before the routine runs, which may take as long as the program does; that is why its
  // fields were copied out first.
  block.reset();
  record->exit_code = start(parameter);
  return nullptr;
}

}  // namespace

}  // namespace pal

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*attributes*/, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto record = std::make_shared<pal::ThreadRecord>();
  // The handle exists before the thread, so a full table never leaves a
  // thread running that nobody can wait for.
  HANDLE handle = pal::insert_handle(std::make_shared<pal::ThreadObject>(record));
  if (!handle) return nullptr;

  auto block = std::make_shared<pal::StartBlock>();
  block->start = start;
  block->parameter = parameter;
  block->record = record;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Nobody joins these threads, so the system frees each one's resources when it ends.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  std::size_t default_stack = 0;
  pthread_attr_getstacksize(&attributes, &default_stack);
  if (stackSize > default_stack) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 8388609 becomes 8392704. Zero, or a size up
    // to the default, does not get here and keeps the default.
    pthread_attr_setstacksize(&attributes, (stackSize + page - 1) / page * page);
  }
  auto* argument = new std::shared_ptr<pal::StartBlock>(block);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, pal::thread_main, argument);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    // No thread took over the heap cell, so it is freed here, and the handle inserted earlier is
    // taken back.
    delete argument;
    pal::remove_handle(handle);
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : pal::win32_error_from_errno(rc));
    return nullptr;
  }
  {
    // The id is the new thread's own; it tells it first thing.
    std::unique_lock guard(block->lock);
    // The condition also covers a thread that reported its id before this wait began, and wakeups
    // without a cause.
    block->started.wait(guard, [&] { return block->id_known; });
  }
  if (threadId) *threadId = record->id;
  return handle;
}

DWORD GetCurrentThreadId() {
  // Asks the system once per thread and keeps the answer.
  thread_local DWORD id = static_cast<DWORD>(gettid());
  return id;
}

HANDLE GetCurrentThread() { return FV_CURRENT_THREAD_PSEUDO; }

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (!exitCode) return pal::fail(ERROR_INVALID_PARAMETER);
  if (thread == FV_CURRENT_THREAD_PSEUDO) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = pal::lookup_handle_as<pal::ThreadHandleObject>(thread);
  if (!object) return FALSE;
  // Goes through a local so that *exitCode stays as it was when the object gives no code.
  DWORD code = 0;
  if (!object->exit_code(code)) return FALSE;
  *exitCode = code;
  return TRUE;
}

BOOL TerminateThread(HANDLE thread, DWORD /*exitCode*/) {
  // The pseudo handle means the calling thread, which is running by definition.
  if (thread == FV_CURRENT_THREAD_PSEUDO) return pal::fail(ERROR_NOT_SUPPORTED);
  auto object = pal::lookup_handle_as<pal::ThreadHandleObject>(thread);
  if (!object) return FALSE;
  if (object->is_signalled()) return TRUE;
  return pal::fail(ERROR_NOT_SUPPORTED);
}

BOOL SetThreadPriority(HANDLE thread, int /*priority*/) {
  if (thread == FV_CURRENT_THREAD_PSEUDO) return TRUE;
  return pal::lookup_handle_as<pal::ThreadHandleObject>(thread) ? TRUE : FALSE;
}
