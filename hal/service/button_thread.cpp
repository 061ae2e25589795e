/*
 * Turns button presses read from the scanner into named events. ButtonPoller has to be opened
 * before its ticks and closed after them; ButtonThread runs that sequence on a detached thread.
 * The two sides meet in a shared block that holds the poller, a running flag and the stop, started
 * and finished events. The thread keeps its own reference to the block, so both stay valid when a
 * wait times out or the ButtonThread is destroyed first. The clients' polling switch lives outside
 * the block and keeps its setting across restarts.
 */
#include "hal/service/button_thread.h"

#include <cwchar>
#include <thread>

#include "foundation/utils/install_utils.h"
#include "pal/com/com.h"
#include "pal/sync/sync.h"

namespace kpxhal {

namespace {

// Sets a named event of the button-launch application when it exists.
bool set_named_event(const std::wstring& name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!event) return false;
  SetEvent(event);
  CloseHandle(event);
  return true;
}

}  // namespace

std::wstring FunctionEventName(const std::wstring& friendlyName, bool button2, int function) {
  // Functions 1 to 9 give 0 to 8 for Button2 and 9 to 17 for Button3, so the indexes do not
  // overlap: function 3 ends in "SIMPLEX:F3!2" or "DUPLEX:F3!11".
  const int index = button2 ? function - 1 : function + 8;
  return L"Global\\{" + std::wstring(kButtonEventIdentifier) + L"}!" + friendlyName + L"!" +
         (button2 ? L"SIMPLEX" : L"DUPLEX") + L":F" + std::to_wstring(function) + L"!" + std::to_wstring(index);
}

std::wstring ConfigureEventName(const std::wstring& friendlyName) {
  return L"Global\\{" + std::wstring(kButtonEventIdentifier) + L"}!" + friendlyName + L"!Configure";
}

ButtonPoller::ButtonPoller(std::shared_ptr<DriverSession> driver, std::wstring device, ButtonPollerHooks hooks,
                           std::shared_ptr<std::atomic<bool>> pollingEnabled)
    : driver_(std::move(driver)), device_(std::move(device)), hooks_(std::move(hooks)),
      enabled_(std::move(pollingEnabled)) {}

bool ButtonPoller::Open() {
  mask_ = hooks_.disableMask ? hooks_.disableMask() : 0;
  skipNextPress_ = false;
  void* handle = nullptr;
  if (!driver_ || !driver_->Open(device_, handle)) return false;
  // Stored only after success, so Close after a failed first open makes no driver call.
  handle_ = handle;
  return true;
}

void ButtonPoller::Close() {
  if (handle_) driver_->Close(handle_);
  handle_ = nullptr;
}

DWORD ButtonPoller::Tick() {
  // Switched off by a client: the first tick after it is switched on again
  // drops the press it sees.
  if (!*enabled_) {
    skipNextPress_ = true;
    return kButtonPollMs;
  }
  DWORD interval = kButtonPollMs;
  // A client holds the scanner: this tick reads nothing, and a lock left by
  // an ended client is released.
  if (!driver_->Lock(handle_, 0)) {
    if (hooks_.releaseDeadClients) hooks_.releaseDeadClients();
    // A pending skip is kept here, since this tick has not looked at the buttons.
    return interval;
  }
  DWORD button2 = 0;
  DWORD button3 = 0;
  bool ok = driver_->PollButton(handle_, kButton2Item, button2);
  // Button3 is read only when Button2 reports nothing, so Button2 wins if both are pressed.
  if (ok && button2 == 0) ok = driver_->PollButton(handle_, kButton3Item, button3);
  if (mask_ & kIgnoreButton2) button2 = 0;
  if (mask_ & kIgnoreButton3) button3 = 0;
  // A value above 1 is a long press: with this bit set 2 becomes 0, while 1 still counts.
  if ((mask_ & kIgnoreLongButton2) && button2 > 1) button2 = 0;
  if ((mask_ & kIgnoreLongButton3) && button3 > 1) button3 = 0;
  std::wstring functionEvent;
  std::wstring friendly;
  if (ok && (button2 || button3)) {
    DWORD function = 0;
    if (driver_->GetIndicator(handle_, kSegmentItem, function)) {
      friendly = hooks_.friendlyName ? hooks_.friendlyName() : std::wstring();
      functionEvent = FunctionEventName(friendly, button2 != 0, static_cast<int>(function));
    } else {
      ok = false;
    }
  }
  // Unlocked before the events are set, so whoever reacts to them does not meet this tick's lock.
  driver_->Unlock(handle_);
  if (ok && (button2 || button3) && !skipNextPress_) {
    // A long press sets the Configure event as well as the function event. Only a function event
    // that exists brings the longer back-off.
    if (button2 > 1 || button3 > 1) set_named_event(ConfigureEventName(friendly));
    if (set_named_event(functionEvent)) interval = kButtonBackOffMs;
  }
  // Any tick that got the lock uses up the skip, even if it saw no press.
  skipNextPress_ = false;
  return interval;
}

struct ButtonThread::Shared {
  Shared(std::shared_ptr<DriverSession> driver, std::wstring device, ButtonPollerHooks hooks,
         std::shared_ptr<std::atomic<bool>> enabled)
      : poller(std::move(driver), std::move(device), std::move(hooks), std::move(enabled)) {}
  ~Shared() {
    for (HANDLE h : {stop, started, finished})
      if (h) CloseHandle(h);
  }
  ButtonPoller poller;
  // Manual-reset events stay set, so a wait that begins after the signal still returns at once.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> running{false};
  std::function<void()> sweep;
};

ButtonThread::ButtonThread(std::shared_ptr<DriverSession> driver, std::wstring device, ButtonPollerHooks hooks)
    : driver_(std::move(driver)), device_(std::move(device)), hooks_(std::move(hooks)),
      enabled_(std::make_shared<std::atomic<bool>>(true)) {}

ButtonThread::~ButtonThread() { Stop(); }

bool ButtonThread::Running() const {
  std::lock_guard guard(guard_);
  return running_ && running_->running;
}

bool ButtonThread::Start(DWORD waitMs) {
  std::lock_guard guard(guard_);
  if (running_) {
    // A thread that has not finished, even one already asked to stop, blocks a second one; the
    // answer is then its current state.
    if (WaitForSingleObject(running_->finished, 0) != WAIT_OBJECT_0) return running_->running;
    running_.reset();
  }
  if (!driver_) return false;
  auto shared = std::make_shared<Shared>(driver_, device_, hooks_, enabled_);
  if (!shared->stop || !shared->started || !shared->finished) return false;
  shared->sweep = hooks_.releaseDeadClients;
  try {
    std::thread([shared] {
      if (shared->sweep) shared->sweep();
      const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      // Reported as running only once its own session is open.
      const bool opened = shared->poller.Open();
      // Set before the started event, because Start reads the flag as soon as that wait ends.
      shared->running = opened;
      SetEvent(shared->started);
      DWORD interval = kButtonPollMs;
      while (opened && WaitWithMessagePump(shared->stop, interval) == WAIT_TIMEOUT) interval = shared->poller.Tick();
      shared->poller.Close();
      shared->running = false;
      if (SUCCEEDED(com)) CoUninitialize();
      // Signalled last, so a successful Stop means that the driver session is closed and COM
      // released.
      SetEvent(shared->finished);
    }).detach();
  } catch (...) {
    return false;
  }
  running_ = shared;
  if (WaitWithMessagePump(shared->started, waitMs) != WAIT_OBJECT_0) {
    // Not started in time: it is asked to end and left to do so; a later
    // start or stop waits for it.
    SetEvent(shared->stop);
    return false;
  }
  if (shared->running) return true;
  // The open failed and the thread is already ending; dropping the block is harmless even if this
  // wait times out, as the thread holds its own reference.
  WaitWithMessagePump(shared->finished, waitMs);
  running_.reset();
  return false;
}

bool ButtonThread::Stop(DWORD waitMs) {
  std::lock_guard guard(guard_);
  if (!running_) return true;
  SetEvent(running_->stop);
  // On a timeout the block is kept, so that a later Start cannot run a second poller beside this
  // one.
  if (WaitWithMessagePump(running_->finished, waitMs) != WAIT_OBJECT_0) return false;
  running_.reset();
  return true;
}

}  // namespace kpxhal
