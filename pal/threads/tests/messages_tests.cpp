/*
 * Checks the message queue of a thread: posting, taking with a filter, quitting, waiting for input
 * together with objects, and running a function on another thread through a message. Many tests
 * post to their own thread. Where a second thread is the target, the test waits on a promise until
 * that thread has its queue, since posting fails before that, and later waits for the thread's
 * handle. Gates hold a thread at a known point, so the order of steps does not depend on timing,
 * and a thread's exit code carries its result back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "pal/threads/clock.h"
#include "pal/threads/messages.h"
#include "pal/threads/tests/test_util.h"
#include "pal/threads/thread.h"

namespace {

using namespace threadtest;

const HWND kBadWindow = reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x5000));

// Gives the calling thread its queue and tells the test so.
void make_queue(std::promise<void>& made) {
  MSG msg{};
  // The peek itself creates the queue, and PM_NOREMOVE leaves in it whatever is already there. The
  // promise must come second, because its waiter posts as soon as it is set.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  made.set_value();
}

// A failed ASSERT_TRUE returns only from this helper, so the calling test records the failure but
// goes on.
void post_self(UINT message, WPARAM w = 0) { ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), message, w, 0)); }

// Takes the next message that passes the filter, or WM_NULL when there is none.
UINT take(UINT filter_min = 0, UINT filter_max = 0, WPARAM* w = nullptr, UINT remove = PM_REMOVE) {
  MSG msg{};
  // Without a message *w keeps its old value, so callers check the returned message first. Filter
  // bounds of 0 and 0 let everything through.
  if (!PeekMessageW(&msg, nullptr, filter_min, filter_max, remove)) return WM_NULL;
  if (w) *w = msg.wParam;
  return msg.message;
}

// Each test starts with an empty queue, also when the tests share a process.
class EmptyQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    MSG msg{};
    // A pending quit counts as a message here and is drained too. Leftovers are real: the quota
    // test, for one, ends with a full queue.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};
class Messages : public EmptyQueue {};
class MsgWait : public EmptyQueue {};
class ThreadCall : public EmptyQueue {};

TEST_F(Messages, PeekTakesTheFirstMessageThatPassesTheFilterInPostingOrder) {
  post_self(WM_USER + 1, 1);
  post_self(WM_USER + 5, 2);
  post_self(WM_USER + 2, 3);
  post_self(WM_APP, 4);

  WPARAM w = 0;
  EXPECT_EQ(take(WM_USER + 1, WM_USER + 2, &w, PM_NOREMOVE), WM_USER + 1);
  EXPECT_EQ(take(WM_USER + 1, WM_USER + 2, &w, PM_NOREMOVE), WM_USER + 1);  // still there
  EXPECT_EQ(take(WM_USER + 1, WM_USER + 2, &w), WM_USER + 1);
  EXPECT_EQ(w, 1u);
  // WM_USER + 5 was posted earlier but lies outside the filter; it is passed over, not dropped,
  // and comes out of the unfiltered take below.
  EXPECT_EQ(take(WM_USER + 1, WM_USER + 2, &w), WM_USER + 2);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(take(WM_USER + 1, WM_USER + 2), WM_NULL);
  EXPECT_EQ(take(WM_APP, WM_APP, &w), WM_APP);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(take(), WM_USER + 5);
  EXPECT_EQ(take(), WM_NULL);
}

TEST_F(Messages, QuitComesAfterThePostedMessagesAndEndsGetMessage) {
  // The quit is asked for first, yet the message posted after it is delivered first: the quit is
  // held back until no posted message is left.
  PostQuitMessage(7);
  post_self(WM_USER);
  MSG msg{};
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER);
  // The return value 0 ends a loop, but the record is still filled in, so the exit code can be
  // read from wParam.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(take(), WM_NULL);  // taken once

  // WM_QUIT passes every filter, whether posted or asked for.
  PostQuitMessage(0);
  EXPECT_EQ(take(WM_USER, WM_USER, nullptr, PM_NOREMOVE), WM_QUIT);
  EXPECT_EQ(take(WM_USER, WM_USER), WM_QUIT);
  post_self(WM_QUIT, 9);
  // If the filter held the quit back, this call would block, as nothing else is queued.
  EXPECT_EQ(GetMessage(&msg, nullptr, WM_APP, WM_APP), 0);
  EXPECT_EQ(msg.wParam, 9u);
}

TEST_F(Messages, RefusesWindowsAndMissingRecords) {
  MSG msg{};
  SetLastError(0);
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // This message must survive both refused calls below; the last peek takes it.
  post_self(WM_USER);
  EXPECT_EQ(GetMessageW(&msg, kBadWindow, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PeekMessageW(&msg, kBadWindow, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // (HWND)-1 asks for thread messages only: ours.
  EXPECT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  // WM_USER is not a key message, so there is nothing to translate, and it names no window, so
  // dispatching answers 0.
  EXPECT_FALSE(TranslateMessage(&msg));
  EXPECT_EQ(DispatchMessageW(&msg), 0);
}

TEST_F(Messages, PostingNeedsTheTargetToHaveAQueue) {
  // The first gate holds the thread before it has a queue, the second keeps it alive after that
  // until the test has posted.
  Gate make, end;
  std::promise<void> queue_made;
  std::future<void> made = queue_made.get_future();
  DWORD id = 0;
  HANDLE thread = start_thread(
      [&] {
        make.wait();
        make_queue(queue_made);
        end.wait();
        MSG msg{};
        return PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) ? static_cast<DWORD>(msg.message) : DWORD{0};
      },
      &id);
  ASSERT_NE(thread, nullptr);

  SetLastError(0);
  // The thread already runs here, so it is the lack of a queue that makes this fail, not a wrong
  // id.
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  EXPECT_FALSE(PostThreadMessageW(0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

  make.open();
  ASSERT_TRUE(ready(made));
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 3, 0, 0));
  end.open();
  ASSERT_EQ(wait_one(thread, kLongWait), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, WM_USER + 3);

  // The queue went with the thread.
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  CloseHandle(thread);
}

// A message loop on its own thread, ended by a WM_QUIT that another thread
// posts, as a service's stop request ends its loop.
TEST_F(Messages, GetMessageLoopEndsOnQuitPostedFromAnotherThread) {
  std::promise<void> queue_made;
  std::future<void> made = queue_made.get_future();
  DWORD id = 0;
  HANDLE thread = start_thread(
      [&] {
        make_queue(queue_made);
        MSG msg{};
        DWORD sum = 0;
        BOOL got;
        while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
          // -1 is not 0, so the loop condition alone would carry on after an error.
          if (got == -1) return DWORD{0xFFFF};
          // Each value becomes the next decimal digit: 1, 12, 123, and the quit's 4 makes 1234. A
          // lost, repeated or reordered message would change the number.
          sum = sum * 10 + static_cast<DWORD>(msg.wParam);
        }
        return sum * 10 + static_cast<DWORD>(msg.wParam);
      },
      &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(ready(made));
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 1, 0));
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 2, 0));
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 3, 0));
  EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 4, 0));
  ASSERT_EQ(wait_one(thread, kLongWait), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 1234u);
  CloseHandle(thread);
}

TEST_F(MsgWait, WakesForAMessagePostedFromAnotherThread) {
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  // Taken here because the call inside the poster's lambda would give the poster's own id.
  const DWORD self = GetCurrentThreadId();

  // An object that stays unsignalled for the whole wait.
  Gate gate;
  HANDLE blocked = start_thread([&] {
    gate.wait();
    return DWORD{0};
  });
  ASSERT_NE(blocked, nullptr);

  for (DWORD count : {0u, 1u}) {
    HANDLE poster = start_thread([&] { return PostThreadMessageW(self, WM_USER + 9, 0, 0) ? DWORD{0} : DWORD{1}; });
    ASSERT_NE(poster, nullptr);
    // With count handles, results from WAIT_OBJECT_0 up to count - 1 name a handle and
    // WAIT_OBJECT_0 + count means input. The same message therefore reads as 0 in the first round
    // and 1 in the second.
    EXPECT_EQ(MsgWaitForMultipleObjects(count, &blocked, FALSE, kLongWait, QS_ALLINPUT), WAIT_OBJECT_0 + count);
    // Empties the queue, so the next round can wake only for its own post.
    EXPECT_EQ(take(), WM_USER + 9);
    ASSERT_EQ(wait_one(poster, kLongWait), WAIT_OBJECT_0);
    CloseHandle(poster);
  }
  gate.open();
  // And for the object: the thread's end.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &blocked, FALSE, kLongWait, QS_ALLINPUT), WAIT_OBJECT_0);
  CloseHandle(blocked);
}

TEST_F(MsgWait, WakesOnlyForInputThatArrivedSinceTheQueueWasLastLookedAt) {
  post_self(WM_USER);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);  // the wait takes nothing

  EXPECT_EQ(take(WM_APP, WM_APP), WM_NULL);  // a look, even one that finds nothing
  // WM_USER is still queued, but the look above made it old input, which a plain wait ignores.
  // MWMO_INPUTAVAILABLE on the next line counts old input as well.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);

  post_self(WM_USER + 1);
  // A wait whose mask does not match leaves the post new, so the next wait still wakes for it.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_KEY | QS_MOUSE), WAIT_TIMEOUT);  // not that kind
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);

  EXPECT_EQ(take(), WM_USER);
  EXPECT_EQ(take(), WM_USER + 1);
  // The queue is empty now, so even MWMO_INPUTAVAILABLE finds nothing.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
  // A quit request wakes the wait as a posted message does.
  PostQuitMessage(0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
}

TEST_F(MsgWait, RefusesWhatItCannotWaitFor) {
  HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS, bogus);
  // The wait runs while the arguments are evaluated, before the body, so GetLastError reads the
  // error of that wait.
  auto check = [](const char* what, DWORD result, DWORD error) {
    EXPECT_EQ(result, WAIT_FAILED) << what;
    EXPECT_EQ(GetLastError(), error) << what;
  };
  check("wait for all", MsgWaitForMultipleObjects(0, nullptr, TRUE, 0, QS_ALLINPUT), ERROR_NOT_SUPPORTED);
  // Input needs a result of its own beside the handles, so MAXIMUM_WAIT_OBJECTS handles are one
  // too many. The handles are bogus as well; the error shows that the count is checked first.
  check("too many handles", MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0, QS_ALLINPUT),
        ERROR_INVALID_PARAMETER);
  check("closed handle", MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), ERROR_INVALID_HANDLE);
  check("no handle array", MsgWaitForMultipleObjectsEx(1, nullptr, 0, QS_ALLINPUT, 0), ERROR_INVALID_PARAMETER);
}

TEST_F(Messages, QueueHoldsAtMostTenThousandMessages) {
  const DWORD self = GetCurrentThreadId();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostThreadMessageW(self, WM_USER, static_cast<WPARAM>(i), 0)) << i;
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(self, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  // Starts at a value other than 0, so the 0 expected below must come from the first message.
  WPARAM w = 99;
  EXPECT_EQ(take(0, 0, &w), WM_USER);
  EXPECT_EQ(w, 0u);  // nothing was lost or reordered
  // Taking one message made room for one more.
  EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
}

TEST_F(Messages, TimeIsTheTickCountOfPosting) {
  pal::test_clock::set_manual(true);
  pal::test_clock::set(123456);
  // Makes a stepping read visible: had posting used one, the clock would stand at 124456 at the
  // check below.
  pal::test_clock::set_step(1000);
  post_self(WM_USER);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.time, 123456u);
  EXPECT_EQ(GetTickCount(), 123456u);  // posting read the clock without stepping it
  pal::test_clock::set_manual(false);
}

// A message loop that waits like the service and pump loops do: wait for
// input, then take, translate and dispatch everything queued.
DWORD pump_until_quit(std::promise<void>& queue_made) {
  make_queue(queue_made);
  MSG msg{};
  for (;;) {
    // The wait wakes only for input that arrived since the last look, so the inner loop must empty
    // the queue before waiting again; a message left behind would not end the wait. A timeout
    // gives exit code 1.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, kLongWait, QS_ALLINPUT) != WAIT_OBJECT_0) return 1;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

TEST_F(ThreadCall, RunsOnTheTargetThreadWhenItsMessageIsDispatched) {
  std::promise<void> queue_made;
  std::future<void> made = queue_made.get_future();
  DWORD id = 0;
  HANDLE thread = start_thread([&] { return pump_until_quit(queue_made); }, &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(ready(made));

  // Filled by the target thread and read here only after that thread has ended, so it needs no
  // lock.
  std::vector<DWORD> ran_on;
  ASSERT_TRUE(pal::post_thread_call(id, [&] { ran_on.push_back(GetCurrentThreadId()); }));
  ASSERT_TRUE(PostThreadMessageW(id, WM_USER, 0, 0));
  // The added 1 tells the second call from the first, so the result shows the order too.
  ASSERT_TRUE(pal::post_thread_call(id, [&] { ran_on.push_back(GetCurrentThreadId() + 1); }));
  ASSERT_TRUE(PostThreadMessageW(id, WM_QUIT, 0, 0));
  ASSERT_EQ(wait_one(thread, kLongWait), WAIT_OBJECT_0);
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ran_on, (std::vector<DWORD>{id, id + 1}));  // in posting order, each once
  CloseHandle(thread);

  SetLastError(0);
  EXPECT_FALSE(pal::post_thread_call(id, [] {}));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  // This thread has a queue, made by the peek in SetUp, so the refusal is about the empty
  // function.
  EXPECT_FALSE(pal::post_thread_call(GetCurrentThreadId(), {}));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ThreadCall, RunsOnceAndOnlyOnTheThreadItWasPostedTo) {
  int runs = 0;
  ASSERT_TRUE(pal::post_thread_call(GetCurrentThreadId(), [&] { ++runs; }));
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, FV_WM_THREAD_CALL);

  // A copy of the message dispatched on another thread runs nothing there.
  HANDLE other = start_thread([&] {
    DispatchMessageW(&msg);
    return DWORD{0};
  });
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(wait_one(other, kLongWait), WAIT_OBJECT_0);
  CloseHandle(other);
  EXPECT_EQ(runs, 0);

  // The dispatch on the wrong thread did not use the call up, so it runs now. The second dispatch
  // of the same record finds nothing left to run.
  DispatchMessageW(&msg);
  DispatchMessageW(&msg);
  EXPECT_EQ(runs, 1);
}

TEST_F(ThreadCall, AnUndispatchedCallIsDestroyedWithItsQueue) {
  std::promise<void> queue_made;
  std::future<void> made = queue_made.get_future();
  Gate end;
  DWORD id = 0;
  HANDLE thread = start_thread(
      [&] {
        make_queue(queue_made);
        end.wait();
        return DWORD{0};
      },
      &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(ready(made));
  auto sentinel = std::make_shared<int>(0);
  ASSERT_TRUE(pal::post_thread_call(id, [sentinel] { ++*sentinel; }));
  // One owner is this test, the other is the capture in the queued call; posting leaves no further
  // copy behind.
  EXPECT_EQ(sentinel.use_count(), 2);
  end.open();
  ASSERT_EQ(wait_one(thread, kLongWait), WAIT_OBJECT_0);
  // Read right after the wait, so the queue and its calls must be destroyed before the thread's
  // handle is signalled. The value still being 0 shows that the call was dropped without running.
  EXPECT_EQ(sentinel.use_count(), 1);
  EXPECT_EQ(*sentinel, 0);
  CloseHandle(thread);
}

}  // namespace
