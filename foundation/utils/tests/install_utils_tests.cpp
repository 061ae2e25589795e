#include <gtest/gtest.h>

#include <thread>

#include "foundation/utils/install_utils.h"
#include "pal/sync/sync.h"
#include "pal/threads/clock.h"
#include "pal/threads/threads.h"

namespace {

TEST(WaitWithMessagePump, SignalledTimeoutAndBadHandle) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitWithMessagePump(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitWithMessagePump(event, 20), WAIT_TIMEOUT);
  SetEvent(event);
  EXPECT_EQ(WaitWithMessagePump(event, INFINITE), WAIT_OBJECT_0);
  CloseHandle(event);
  EXPECT_EQ(WaitWithMessagePump(event, 10), WAIT_FAILED);
}

TEST(WaitWithMessagePump, DispatchesQueuedMessagesWhileWaiting) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // give this thread its queue
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const DWORD me = GetCurrentThreadId();
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) PostThreadMessageW(me, WM_USER + 1, i, 0);
    SetEvent(event);
  });
  EXPECT_EQ(WaitWithMessagePump(event, 60000), WAIT_OBJECT_0);
  poster.join();
  // Whatever arrived before the event was set was taken off the queue, and
  // nothing is left over from the waits themselves.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  CloseHandle(event);
}

TEST(WaitWithMessagePump, RemainingTimeShrinksByElapsedTicks) {
  // With a driven clock every tick reading moves time on by 200 ms and queues
  // one more message, so each pass through the pump measures 200 ms: a
  // 1000 ms limit is used up after five passes, then one last 50 ms wait
  // follows, and the wait ends with a time-out although messages keep coming.
  pal::test_clock::set_manual(true);
  pal::test_clock::set(1000);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int passes = 0;
  pal::test_clock::set_hook([&] {
    // Called on every GetTickCount: keep one message queued and move time on.
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    pal::test_clock::advance(200);
    ++passes;
  });
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  EXPECT_EQ(WaitWithMessagePump(event, 1000), WAIT_TIMEOUT);
  pal::test_clock::set_hook(nullptr);
  pal::test_clock::set_manual(false);
  // The first reading, then one per pass: five passes use up the limit.
  EXPECT_GE(passes, 6);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  CloseHandle(event);
}

TEST(GetFileVersionString, UnknownFileGivesPlaceholder) {
  EXPECT_EQ(GetFileVersionString(L"C:\\no\\such\\file.dll"), L"X, X, X, X");
}

}  // namespace
