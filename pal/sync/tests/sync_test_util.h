// Helpers of the synchronisation tests.
#pragma once

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "pal/sync/sync.h"
#include "pal/testing/testing.h"

namespace synctest {

// Closes its handle when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Generous limit for waits that are expected to succeed (a loaded machine may
// be slow); waits expected to time out use short limits.
constexpr DWORD kLongWait = 30000;

// The exit code that fvtest::wait_child reports for a child killed by SIGKILL.
constexpr int kKilled = 128 + SIGKILL;

inline std::wstring wide(const std::string& s) { return pal::from_utf8(s); }

// Waits for `ms` on an event that nobody sets: how a child holds what it took
// until the test kills it.
inline void linger(DWORD ms) {
  Handle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  WaitForSingleObject(never.get(), ms);
}

// Sets the named event that the test waits on before it goes on.
inline bool signal_ready(const std::string& name) {
  Handle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(name).c_str()));
  return ready && SetEvent(ready.get());
}

// A child process of the test; one that the test did not wait for (after a
// failed assertion) is killed and reaped.
struct Child {
  explicit Child(pid_t p) : pid(p) {}
  Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      fvtest::wait_child(pid);
    }
  }
  int wait() { return fvtest::wait_child(std::exchange(pid, -1)); }
  pid_t pid;
};

// Starts the child entry point `entry` with `args` and, as its last argument,
// the name of an event that it sets once it holds what the test needs; waits
// for that. The child's pid is -1 when it did not get ready.
inline Child start_holder(const std::string& entry, std::vector<std::string> args) {
  static int counter = 0;
  const std::string ready_name = "Global\\fvtest-ready-" + std::to_string(++counter);
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, wide(ready_name).c_str()));
  if (!ready) return Child(-1);
  args.push_back(ready_name);
  Child child(fvtest::spawn_child(entry, args));
  if (child.pid <= 0 || WaitForSingleObject(ready.get(), kLongWait) != WAIT_OBJECT_0) return Child(-1);
  return child;
}

}  // namespace synctest
