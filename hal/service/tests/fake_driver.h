// A scripted driver session for the button thread and the firmware check.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hal/service/driver_calls.h"

namespace haltest {

// Stands in for a driver session: each call is recorded as text and answered from fields that the
// test fills in. The lock covers the record and the scripted answers during calls, while the two
// session counters are atomic and can be read without it.
class FakeDriver final : public kpxhal::DriverSession {
 public:
  bool Open(const std::wstring& device, void*& handle) override {
    std::lock_guard guard(lock);
    calls.push_back(L"open " + device);
    if (!openOk) return false;
    // Handles count up from 1, so they are never null here, and failed opens are not counted.
    handle = reinterpret_cast<void*>(++opened);
    return true;
  }
  bool Lock(void*, DWORD waitMs) override {
    std::lock_guard guard(lock);
    calls.push_back(L"lock " + std::to_wstring(waitMs));
    return lockOk;
  }
  bool Unlock(void*) override { return record(L"unlock"); }
  bool Close(void*) override {
    ++closed;
    return record(L"close");
  }
  bool PollButton(void*, const std::wstring& item, DWORD& value) override {
    std::lock_guard guard(lock);
    calls.push_back(L"poll " + item);
    // An item that the test did not set is added with 0, which the poller reads as not pressed.
    value = buttons[item];
    return pollOk;
  }
  bool GetIndicator(void*, const std::wstring&, DWORD& value) override {
    std::lock_guard guard(lock);
    calls.push_back(L"indicator");
    value = indicator;
    return indicatorOk;
  }
  bool GetSupported(void*, std::wstring& xml) override {
    std::lock_guard guard(lock);
    calls.push_back(L"supported");
    xml = supported;
    return supportedOk;
  }

  std::vector<std::wstring> take_calls() {
    std::lock_guard guard(lock);
    // Returns the record and empties it in one step under the lock, so no call is lost in between.
    return std::exchange(calls, {});
  }

  std::mutex lock;
  std::vector<std::wstring> calls;
  std::map<std::wstring, DWORD> buttons;
  DWORD indicator = 1;
  bool openOk = true, lockOk = true, pollOk = true, indicatorOk = true, supportedOk = true;
  std::wstring supported;
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};

 private:
  // Takes the lock itself; a caller must not hold it already, as std::mutex is not re-entrant.
  bool record(const wchar_t* what) {
    std::lock_guard guard(lock);
    calls.push_back(what);
    return true;
  }
};

}  // namespace haltest
