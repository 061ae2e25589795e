// The button polling of the service-owned scanner: a thread with a driver
// session of its own polls the two panel buttons every 250 ms and, on a
// press, sets the named events of the button-launch application; the event
// names carry the feed mode (by button) and the function number the panel
// shows.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hal/service/driver_calls.h"
#include "pal/base/types.h"

namespace kpxhal {

inline constexpr const wchar_t* kButtonEventIdentifier = L"5DDD559D-788E-4F09-906D-705D4E3DF977";
inline constexpr const wchar_t* kButton2Item = L"/Scanner/Buttons/List/Item[@ID=\"Button2\"]";
inline constexpr const wchar_t* kButton3Item = L"/Scanner/Buttons/List/Item[@ID=\"Button3\"]";
inline constexpr const wchar_t* kSegmentItem = L"/Scanner/Indicators/List/Item[@ID=\"Segment1\"]";

inline constexpr DWORD kButtonPollMs = 250;
inline constexpr DWORD kButtonBackOffMs = 2000;
// The longest the thread's start and stop are waited for.
inline constexpr DWORD kButtonThreadWaitMs = 60000;

// Bits of the DisableButtons mask.
inline constexpr DWORD kIgnoreButton2 = 0x1;
inline constexpr DWORD kIgnoreButton3 = 0x2;
inline constexpr DWORD kIgnoreLongButton2 = 0x10000;
inline constexpr DWORD kIgnoreLongButton3 = 0x20000;

// "Global\{id}!<friendly name>!SIMPLEX:F<n>!<n-1>" for Button2,
// "...!DUPLEX:F<n>!<n+8>" for Button3.
std::wstring FunctionEventName(const std::wstring& friendlyName, bool button2, int function);
// "Global\{id}!<friendly name>!Configure".
std::wstring ConfigureEventName(const std::wstring& friendlyName);

// What the poller needs around it.
struct ButtonPollerHooks {
  std::function<void()> releaseDeadClients;  // the module's dead-client sweep
  std::function<std::wstring()> friendlyName;
  std::function<DWORD()> disableMask;        // read once when the thread starts
};

// One poller: the state of the loop and its ticks. Run() is the thread's
// body; Tick() is one poll, exposed for tests.
class ButtonPoller {
 public:
  ButtonPoller(std::shared_ptr<DriverSession> driver, std::wstring device, ButtonPollerHooks hooks,
               std::shared_ptr<std::atomic<bool>> pollingEnabled);

  // Opens the poller's own session; false when the open failed.
  bool Open();
  void Close();
  // One tick: answers the wait before the next one.
  DWORD Tick();

  void* handle() const { return handle_; }

 private:
  std::shared_ptr<DriverSession> driver_;
  std::wstring device_;
  ButtonPollerHooks hooks_;
  std::shared_ptr<std::atomic<bool>> enabled_;
  void* handle_ = nullptr;
  DWORD mask_ = 0;
  bool skipNextPress_ = false;
};

// The thread around a poller. Start and Stop may come from the service
// thread and from the control handler's thread at once: they are taken one
// at a time. The thread stops only by its own choice: Stop asks it through
// its stop event and waits (pumping the waiting thread's messages); a thread
// that does not end in time is left to end by itself, never killed.
class ButtonThread {
 public:
  ButtonThread(std::shared_ptr<DriverSession> driver, std::wstring device, ButtonPollerHooks hooks);
  ~ButtonThread();
  ButtonThread(const ButtonThread&) = delete;
  ButtonThread& operator=(const ButtonThread&) = delete;

  // Starts the thread unless it runs; true when it runs (its session opened).
  bool Start(DWORD waitMs = kButtonThreadWaitMs);
  // Asks the thread to end and waits for it; true when it ended in time.
  bool Stop(DWORD waitMs = kButtonThreadWaitMs);
  bool Running() const;

  // Polling switched off by clients (the button-disable list not empty).
  void SetPollingEnabled(bool enabled) { *enabled_ = enabled; }
  bool PollingEnabled() const { return *enabled_; }

 private:
  struct Shared;

  std::shared_ptr<DriverSession> driver_;
  std::wstring device_;
  ButtonPollerHooks hooks_;
  std::shared_ptr<std::atomic<bool>> enabled_;
  mutable std::mutex guard_;  // start and stop, one at a time
  std::shared_ptr<Shared> running_;
};

}  // namespace kpxhal
