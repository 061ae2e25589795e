// Small helpers of the threads area's tests.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "pal/base/wait.h"
#include "pal/threads/thread.h"

namespace threadtest {

// A generous limit for every wait that should end: reached only when the code
// is broken, never on a slow machine.
constexpr DWORD kLongWait = 60000;

// A gate that threads wait at until the test opens it.
class Gate {
 public:
  void wait() const { passed_.wait(); }
  void open() { open_.set_value(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> passed_ = open_.get_future().share();
};

inline bool ready(std::future<void>& f) {
  return f.wait_for(std::chrono::milliseconds(kLongWait)) == std::future_status::ready;
}

inline DWORD wait_one(HANDLE handle, DWORD milliseconds) {
  std::vector<std::shared_ptr<pal::Waitable>> objects;
  if (!pal::lookup_waitables(&handle, 1, objects)) return WAIT_FAILED;
  return pal::wait_for_objects(objects, false, milliseconds);
}

// Runs `body` on a new thread through CreateThread; its result is the thread's
// exit code.
inline HANDLE start_thread(std::function<DWORD()> body, DWORD* thread_id = nullptr) {
  auto* heap = new std::function<DWORD()>(std::move(body));
  HANDLE handle = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        std::unique_ptr<std::function<DWORD()>> owned(static_cast<std::function<DWORD()>*>(p));
        return (*owned)();
      },
      heap, 0, thread_id);
  if (!handle) delete heap;
  return handle;
}

}  // namespace threadtest
