// The button poller and its thread, against a scripted driver: the event
// names, the back-off after a press, the mask, a held scanner, polling
// switched off and on by clients, and a stop that ends the thread's wait.
#include <gtest/gtest.h>

#include "hal/service/button_thread.h"
#include "hal/service/tests/fake_driver.h"
#include "pal/sync/sync.h"
#include "pal/threads/clock.h"

#include <thread>

namespace {

using haltest::FakeDriver;
using kpxhal::ButtonPoller;
using kpxhal::kButton2Item;
using kpxhal::kButton3Item;

// A named event of the button-launch application, made by the test.
class LaunchEvent {
 public:
  // A manual-reset event that starts unset: once set it stays set, so set() can be called
  // repeatedly without consuming the signal.
  explicit LaunchEvent(const std::wstring& name) : handle_(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
  // A named event disappears with its last handle, so the next case that uses the same name starts
  // with an unset one.
  ~LaunchEvent() { CloseHandle(handle_); }
  // A timeout of 0 asks for the state without waiting.
  bool set() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

// An opened poller with its scripted driver. The sweep hook captures this, so the object has to
// stay where it was built.
struct Poller {
  explicit Poller(DWORD mask = 0)
      : driver(std::make_shared<FakeDriver>()), enabled(std::make_shared<std::atomic<bool>>(true)),
        poller(driver, L"DEVICE",
               kpxhal::ButtonPollerHooks{[this] { ++sweeps; }, [] { return std::wstring(L"Scanner A"); },
                                         [mask] { return mask; }},
               enabled) {
    EXPECT_TRUE(poller.Open());
    // Drops the record of the open call, so that a test sees only the calls made by Tick().
    driver->take_calls();
  }
  std::shared_ptr<FakeDriver> driver;
  // Shared with the poller; a test clears it to switch polling off and sets it to switch it on
  // again.
  std::shared_ptr<std::atomic<bool>> enabled;
  int sweeps = 0;
  // Declared last because it is built from the members above and its hook counts in sweeps; it is
  // also destroyed before them.
  ButtonPoller poller;
};

// The number at the end is the function number less one, plus 9 for duplex: simplex F1 gives 0,
// duplex F1 gives 9 and duplex F2 gives 10.
TEST(ButtonEvents, NamesCarryFeedModeFunctionAndIndex) {
  EXPECT_EQ(kpxhal::FunctionEventName(L"Scanner A", false, 2),
            L"Global\\{5DDD559D-788E-4F09-906D-705D4E3DF977}!Scanner A!DUPLEX:F2!10");
  EXPECT_EQ(kpxhal::FunctionEventName(L"Scanner A", true, 1),
            L"Global\\{5DDD559D-788E-4F09-906D-705D4E3DF977}!Scanner A!SIMPLEX:F1!0");
  EXPECT_EQ(kpxhal::ConfigureEventName(L"Scanner A"),
            L"Global\\{5DDD559D-788E-4F09-906D-705D4E3DF977}!Scanner A!Configure");
}

// Button 2 stands for simplex and button 3 for duplex, and the display value selects the function.
// A button value of 1 sets only the function event, while 2 or 3 also sets Configure. Mask bits
// 0x1 and 0x10000 silence button 2, 0x2 and 0x20000 button 3. The row {2, 0, 1, 0} thus sets
// SIMPLEX:F1!0 and Configure.
TEST(ButtonPoller, APressSetsItsEventAndBacksOff) {
  const struct {
    DWORD button2, button3, display, mask;
    const wchar_t* function;  // the event that must be set, or null
    bool configure;
  } cases[] = {
      {0, 1, 2, 0, L"DUPLEX:F2!10", false},
      {2, 0, 1, 0, L"SIMPLEX:F1!0", true},
      {1, 0, 5, 0, L"SIMPLEX:F5!4", false},
      {0, 3, 1, 0, L"DUPLEX:F1!9", true},
      {2, 0, 1, 0x10000, nullptr, false},
      {0, 2, 1, 0x20000, nullptr, false},
      {1, 0, 1, 0x1, nullptr, false},
      {0, 1, 1, 0x2, nullptr, false},
      {0, 0, 1, 0, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.button2 << " " << c.button3 << " mask " << c.mask);
    Poller p(c.mask);
    p.driver->buttons[kButton2Item] = c.button2;
    p.driver->buttons[kButton3Item] = c.button3;
    p.driver->indicator = c.display;
    const std::wstring prefix = L"Global\\{5DDD559D-788E-4F09-906D-705D4E3DF977}!Scanner A!";
    // The events must exist before Tick(), since the poller sets events that others have made.
    // Rows without a function get an event under an unused name, which must stay unset.
    LaunchEvent function(prefix + (c.function ? c.function : L"none"));
    LaunchEvent configure(prefix + L"Configure");
    const DWORD next = p.poller.Tick();
    EXPECT_EQ(function.set(), c.function != nullptr);
    EXPECT_EQ(configure.set(), c.configure);
    // Only a press that was reported lengthens the wait; a masked press or no press keeps the
    // normal interval.
    EXPECT_EQ(next, c.function ? kpxhal::kButtonBackOffMs : kpxhal::kButtonPollMs);
  }
}

TEST(ButtonPoller, BothPressedReadsAndReportsButton2Only) {
  Poller p;
  p.driver->buttons[kButton2Item] = 1;
  p.driver->buttons[kButton3Item] = 1;
  LaunchEvent simplex(kpxhal::FunctionEventName(L"Scanner A", true, 1));
  p.poller.Tick();
  EXPECT_TRUE(simplex.set());
  // Button 3 is missing from the list: a press of button 2 ends the reading. The lock is tried
  // with a wait of 0, and the display is read before the unlock.
  const std::vector<std::wstring> expected{L"lock 0", L"poll " + std::wstring(kButton2Item), L"indicator", L"unlock"};
  EXPECT_EQ(p.driver->take_calls(), expected);
}

// No LaunchEvent is made here, so the press has no event to set and must not cause a back-off.
TEST(ButtonPoller, AnAbsentEventKeepsTheShortInterval) {
  Poller p;
  p.driver->buttons[kButton3Item] = 1;
  EXPECT_EQ(p.poller.Tick(), kpxhal::kButtonPollMs);
}

TEST(ButtonPoller, AHeldScannerReadsNothingAndSweepsDeadClients) {
  Poller p;
  p.driver->lockOk = false;
  p.driver->buttons[kButton3Item] = 1;
  LaunchEvent duplex(kpxhal::FunctionEventName(L"Scanner A", false, 1));
  EXPECT_EQ(p.poller.Tick(), kpxhal::kButtonPollMs);
  EXPECT_FALSE(duplex.set());
  // A refused lock is the only call: no button is read, and there is no unlock for a lock that was
  // not obtained.
  EXPECT_EQ(p.driver->take_calls(), std::vector<std::wstring>{L"lock 0"});
  EXPECT_EQ(p.sweeps, 1);
}

TEST(ButtonPoller, AFailedDisplayReadGivesNoEvent) {
  Poller p;
  p.driver->indicatorOk = false;
  p.driver->buttons[kButton2Item] = 1;
  LaunchEvent simplex(kpxhal::FunctionEventName(L"Scanner A", true, 1));
  EXPECT_EQ(p.poller.Tick(), kpxhal::kButtonPollMs);
  EXPECT_FALSE(simplex.set());
  // The lock must be given back on the failure path as well.
  EXPECT_EQ(p.driver->take_calls().back(), L"unlock");
}

// The button stays pressed throughout. The first tick after switching on reports nothing, and the
// second one reports the press.
TEST(ButtonPoller, TheFirstTickAfterReEnablingDropsItsPress) {
  Poller p;
  p.driver->buttons[kButton2Item] = 1;
  LaunchEvent simplex(kpxhal::FunctionEventName(L"Scanner A", true, 1));
  *p.enabled = false;
  EXPECT_EQ(p.poller.Tick(), kpxhal::kButtonPollMs);
  EXPECT_TRUE(p.driver->take_calls().empty()) << "no driver call while switched off";
  *p.enabled = true;
  p.poller.Tick();
  EXPECT_FALSE(simplex.set());
  p.poller.Tick();
  EXPECT_TRUE(simplex.set());
}

TEST(ButtonThread, RunsWithItsOwnSessionAndStopsWithinItsWait) {
  auto driver = std::make_shared<FakeDriver>();
  driver->buttons[kButton2Item] = 1;
  // Made before the thread starts, so that its first reading already finds the event.
  LaunchEvent simplex(kpxhal::FunctionEventName(L"Scanner A", true, 1));
  kpxhal::ButtonThread thread(driver, L"DEVICE",
                              {nullptr, [] { return std::wstring(L"Scanner A"); }, [] { return DWORD{0}; }});
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.Running());
  EXPECT_TRUE(thread.Start()) << "a second start changes nothing";
  // Still one session after two starts, so the second call did not open another.
  EXPECT_EQ(driver->opened, 1);
  // The press puts the thread into its 2000 ms back-off; the stop ends that
  // wait instead of waiting it out.
  for (int i = 0; i < 500 && !simplex.set(); ++i) Sleep(10);
  // The loop above allows up to 500 times 10 ms, that is 5 seconds, for the first press to be
  // reported.
  ASSERT_TRUE(simplex.set());
  // The limit of 1000 ms is shorter than the back-off, so success is possible only if the stop
  // wakes the thread.
  EXPECT_TRUE(thread.Stop(1000));
  EXPECT_FALSE(thread.Running());
  EXPECT_EQ(driver->closed, 1);
}

TEST(ButtonThread, AThreadWhoseOpenFailedIsNotRunning) {
  auto driver = std::make_shared<FakeDriver>();
  driver->openOk = false;
  kpxhal::ButtonThread thread(driver, L"DEVICE", {});
  EXPECT_FALSE(thread.Start());
  EXPECT_FALSE(thread.Running());
  // A failed open gives no session, so there must be no close for it.
  EXPECT_EQ(driver->closed, 0);
  // The next arrival may try again.
  driver->openOk = true;
  EXPECT_TRUE(thread.Start());
  EXPECT_TRUE(thread.Stop());
}

TEST(ButtonThread, StartAndStopFromTwoThreadsAtOnce) {
  auto driver = std::make_shared<FakeDriver>();
  kpxhal::ButtonThread thread(driver, L"DEVICE", {});
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      // Each caller alternates, and callers with neighbouring numbers do the opposite in the same
      // round: an odd sum starts, an even one stops. This makes 80 starts and 80 stops in no fixed
      // order.
      for (int n = 0; n < 20; ++n) (i + n) % 2 ? thread.Start() : thread.Stop();
    });
  for (auto& t : callers) t.join();
  // The last call to get through may have been a start, so a final stop is needed before the
  // counts are compared.
  thread.Stop();
  EXPECT_FALSE(thread.Running());
  EXPECT_EQ(driver->opened.load(), driver->closed.load()) << "every session opened was closed";
}

}  // namespace
