// What the sources of the COM area share among themselves: apartments and
// the work queued to them, the log of refused input, the server's class table
// and the pieces of activation that the channel calls.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pal/com/runtime.h"

namespace pal::com {

class Channel;

// Writes one line to standard error:
// refused connections and messages, servers that could not be started.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Work for an apartment: `run` on its thread, or `drop` when the apartment has
// ended before the work came to run (so that a waiting client gets an answer
// and references are given back).
struct Task {
  std::function<void()> run;
  std::function<void()> drop;
};

// A single-threaded apartment (one thread, incoming work queued to it and run
// by its message loop) or the process's multithreaded apartment (work runs on
// the thread that brings it).
class Apartment : public std::enable_shared_from_this<Apartment> {
 public:
  Apartment(ApartmentKind kind, DWORD thread_id) : kind_(kind), thread_id_(thread_id) {}
  ApartmentKind kind() const { return kind_; }
  DWORD thread_id() const { return thread_id_; }
  bool alive() const { return alive_.load(); }

  // Runs the task: at once on the calling thread for the multithreaded
  // apartment; queued for a single-threaded one, where the thread's message
  // loop runs it (DispatchMessageW), one task at a time and never inside
  // another task that is running on that thread. A task for an apartment that
  // has ended is dropped.
  void submit(Task task);

  // Ends the apartment (on its own thread): queued tasks are dropped.
  void end();

  // Runs one queued task; called from the message dispatched on the thread.
  void dispatch_one();

 private:
  void post_wakeup_locked(std::unique_lock<std::mutex>& lock);

  const ApartmentKind kind_;
  const DWORD thread_id_;
  std::atomic<bool> alive_{true};
  std::mutex lock_;
  std::deque<Task> queue_;
  bool wakeup_posted_ = false;  // a dispatch message is on its way
  bool deferred_ = false;       // a dispatch came while a task ran
  int depth_ = 0;               // tasks running on the thread (0 or 1)
};

// The apartment of the calling thread: its own single-threaded one, or the
// multithreaded one when it joined it (or when it never initialised COM and
// the multithreaded apartment exists). Null when COM is not initialised here.
std::shared_ptr<Apartment> current_apartment_object();

// Sets calling_process_id() for the calls the current thread carries out.
class CallerScope {
 public:
  explicit CallerScope(DWORD pid);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  DWORD saved_;
};

// Hooks from apartment teardown into the rest of the area.
void on_apartment_ended(const std::shared_ptr<Apartment>& apartment);

// An apartment that every thread may use and whose work runs at once on the
// thread that brings it: the home of objects exported from a thread that has
// not initialised COM.
std::shared_ptr<Apartment> free_threaded_apartment();

// How a client asks a server for a class (see channel.h).
enum class ActivationMode : std::uint32_t {
  Create = 0,         // a new object of an available class object
  Claim = 1,          // take the class object (for CoGetClassObject)
  CreateClaimed = 2,  // a new object of a class object taken before
};

// The server's side of activation (server.cpp): the class object registered
// for CLSCTX_LOCAL_SERVER that serves the request. Create and Claim need an
// available class object and take a single-use one for good (Claim answers
// the class object's number in `claim`); CreateClaimed needs the class
// object numbered `claim`, still registered, and taken by this channel when
// it is single-use. CO_E_SERVER_STOPPING when none serves.
struct ServedClass {
  IUnknown* factory = nullptr;  // counted
  std::shared_ptr<Apartment> apartment;
};
HRESULT find_served_class(const GUID& clsid, Channel* channel, ActivationMode mode, std::uint32_t& claim,
                          ServedClass& out);

// The class object of this process registered for the given context (the
// in-process table of CoRegisterClassObject), counted, or null.
IUnknown* find_registered_class(const GUID& clsid, DWORD context);

// Channels ask these when they end, so that single-use classes are released
// and the server count is kept.
void on_channel_closed(Channel* channel);

// The folder of the local servers' sockets and announcements:
// The runtime folder's com/, owner-only. Empty when it cannot be made.
std::string com_runtime_dir();

}  // namespace pal::com
