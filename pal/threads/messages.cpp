#include "pal/threads/messages.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pal/threads/internal.h"
#include "pal/threads/thread.h"

namespace pal {

namespace {

constexpr std::size_t kQueueLimit = 10000;

// Call numbers are unique in the process, so a copy of a call's message that
// reaches DispatchMessageW on another thread finds nothing to run there.
std::atomic<WPARAM> g_next_call{1};

struct Queue {
  std::mutex lock;
  std::deque<MSG> posted;
  bool quit = false;  // PostQuitMessage was called
  int quit_code = 0;
  bool new_input = false;  // posted since the thread last looked
  bool closed = false;     // the thread has ended
  std::map<WPARAM, std::function<void()>> calls;
};

// The queues of the threads of this process, by thread id.
struct Registry {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
};

Registry& registry() {
  // Never destroyed: threads may end after this library's static destructors.
  static Registry* r = new Registry;
  return *r;
}

// The calling thread's queue, which leaves the registry when the thread ends.
struct QueueHolder {
  std::shared_ptr<Queue> queue;
  DWORD thread_id = 0;

  ~QueueHolder() {
    if (!queue) return;
    {
      Registry& r = registry();
      std::lock_guard guard(r.lock);
      auto it = r.queues.find(thread_id);
      if (it != r.queues.end() && it->second == queue) r.queues.erase(it);
    }
    // What is still queued goes here, outside the locks: a call's function
    // object may do anything when it is destroyed.
    std::deque<MSG> dropped;
    std::map<WPARAM, std::function<void()>> calls;
    {
      std::lock_guard guard(queue->lock);
      queue->closed = true;
      dropped.swap(queue->posted);
      calls.swap(queue->calls);
    }
  }
};

Queue& current_queue() {
  thread_local QueueHolder holder;
  if (!holder.queue) {
    holder.queue = std::make_shared<Queue>();
    holder.thread_id = GetCurrentThreadId();
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.queues[holder.thread_id] = holder.queue;
  }
  return *holder.queue;
}

std::shared_ptr<Queue> find_queue(DWORD thread_id) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.queues.find(thread_id);
  return it == r.queues.end() ? nullptr : it->second;
}

// Posts a message, with the call it carries when `call` is given (its number
// then becomes the message's wParam).
bool post(DWORD thread_id, MSG message, std::function<void()>* call) {
  auto queue = find_queue(thread_id);
  if (!queue) return fail(ERROR_INVALID_THREAD_ID);
  {
    std::lock_guard guard(queue->lock);
    if (queue->closed) return fail(ERROR_INVALID_THREAD_ID);
    if (queue->posted.size() >= kQueueLimit || queue->calls.size() >= kQueueLimit) {
      return fail(ERROR_NOT_ENOUGH_QUOTA);
    }
    if (call) {
      message.wParam = g_next_call.fetch_add(1);
      queue->calls.emplace(message.wParam, std::move(*call));
    }
    message.time = static_cast<DWORD>(tick_count_now());
    queue->posted.push_back(message);
    queue->new_input = true;
  }
  notify_waiters();
  return true;
}

bool passes(UINT message, UINT filter_min, UINT filter_max) {
  if (message == WM_QUIT) return true;
  if (filter_min == 0 && filter_max == 0) return true;
  return filter_min <= message && message <= filter_max;
}

// Looks for the first message that passes the filter; takes it when `remove`.
// Every look counts as the thread having seen its queue.
bool take(Queue& queue, UINT filter_min, UINT filter_max, bool remove, MSG* out) {
  std::lock_guard guard(queue.lock);
  queue.new_input = false;
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!passes(it->message, filter_min, filter_max)) continue;
    if (out) *out = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  if (queue.quit) {
    if (out) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, static_cast<DWORD>(tick_count_now()), {0, 0}};
    }
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

bool has_match(Queue& queue, UINT filter_min, UINT filter_max) {
  std::lock_guard guard(queue.lock);
  if (queue.quit) return true;
  for (const MSG& m : queue.posted)
    if (passes(m.message, filter_min, filter_max)) return true;
  return false;
}

// Null and (HWND)-1 ("thread messages only") are the windows there are.
bool thread_window(HWND hwnd) {
  if (!hwnd || hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

}  // namespace

bool post_thread_call(DWORD thread_id, std::function<void()> call) {
  current_queue();
  if (!call) return fail(ERROR_INVALID_PARAMETER);
  return post(thread_id, MSG{nullptr, FV_WM_THREAD_CALL, 0, 0, 0, {0, 0}}, &call);
}

}  // namespace pal

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  pal::current_queue();
  return pal::post(threadId, MSG{nullptr, message, wParam, lParam, 0, {0, 0}}, nullptr) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
  pal::Queue& queue = pal::current_queue();
  {
    std::lock_guard guard(queue.lock);
    queue.quit = true;
    queue.quit_code = exitCode;
    queue.new_input = true;
  }
  pal::notify_waiters();
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  pal::Queue& queue = pal::current_queue();
  if (!msg) return pal::fail(ERROR_INVALID_PARAMETER);
  if (!pal::thread_window(hwnd)) return FALSE;
  return pal::take(queue, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0, msg) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  pal::Queue& queue = pal::current_queue();
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!pal::thread_window(hwnd)) return -1;
  while (!pal::take(queue, filterMin, filterMax, true, msg)) {
    pal::wait_for_objects({}, false, INFINITE, [&] { return pal::has_match(queue, filterMin, filterMax); });
  }
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL TranslateMessage(const MSG* /*msg*/) {
  pal::current_queue();
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  pal::Queue& queue = pal::current_queue();
  if (!msg) return 0;
  if (msg->hwnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (msg->message != FV_WM_THREAD_CALL) return 0;
  std::function<void()> call;
  {
    std::lock_guard guard(queue.lock);
    auto it = queue.calls.find(msg->wParam);
    if (it == queue.calls.end()) return 0;
    call = std::move(it->second);
    queue.calls.erase(it);
  }
  call();
  return 0;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
  pal::Queue& queue = pal::current_queue();
  if (flags & MWMO_WAITALL) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (count >= MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<pal::Waitable>> objects;
  if (!pal::lookup_waitables(handles, count, objects)) return WAIT_FAILED;
  const bool posts = (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
  const bool available = (flags & MWMO_INPUTAVAILABLE) != 0;
  return pal::wait_for_objects(objects, false, milliseconds, [&] {
    if (!posts) return false;
    std::lock_guard guard(queue.lock);
    return available ? (!queue.posted.empty() || queue.quit) : queue.new_input;
  });
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}
