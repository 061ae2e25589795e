/*
 * Checks thread handles, exit codes, ids and refused calls against real threads. Most tests start
 * a lambda with start_thread(), hold it at a Gate while they look at the running thread, then open
 * the gate and wait on the handle with wait_one(). Without the gate the thread might end before
 * the checks that expect STILL_ACTIVE or WAIT_TIMEOUT.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "pal/threads/tests/test_util.h"
#include "pal/threads/thread.h"

namespace {

using namespace threadtest;

TEST(Thread, HandleIsSignalledWhenTheThreadEndsAndGivesItsExitCode) {
  Gate gate;
  // Written by the new thread and compared only after the wait for its end, when the write has
  // surely happened.
  std::atomic<DWORD> inside_id{0};
  DWORD id = 0;
  HANDLE thread = start_thread(
      [&] {
        inside_id = GetCurrentThreadId();
        gate.wait();
        return DWORD{42};
      },
      &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(wait_one(thread, 0), WAIT_TIMEOUT);

  gate.open();
  EXPECT_EQ(wait_one(thread, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(inside_id.load(), id);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // The signal stays for every later wait.
  EXPECT_EQ(wait_one(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(thread));
}

// The handle's signal comes after the thread's own thread-local objects are
// gone, so whoever waits for the thread may tear down what they use.
TEST(Thread, EndsOnlyAfterItsThreadLocalObjectsAreDestroyed) {
  // Static, because a member function of a local struct cannot use the test's automatic variables.
  static std::atomic<bool> destroyed{false};
  struct Local {
    ~Local() {
      // The pause makes a wrong order visible: if the signal came before the destructors, the wait
      // would return while `destroyed` is still false.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      destroyed = true;
    }
  };
  HANDLE thread = start_thread([] {
    // A thread_local object is built when control reaches its declaration, so the thread has to
    // pass through here for the destructor to run at its end.
    thread_local Local local;
    (void)&local;
    return DWORD{0};
  });
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(wait_one(thread, kLongWait), WAIT_OBJECT_0);
  EXPECT_TRUE(destroyed.load());
  CloseHandle(thread);
}

TEST(Thread, KeepsRunningWhenItsHandleIsClosed) {
  const std::size_t handles_before = pal::open_handle_count();
  Gate gate;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  HANDLE thread = start_thread([&] {
    gate.wait();
    done.set_value();
    return DWORD{0};
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  // The count is back while the thread is still held at the gate, so a running thread keeps no
  // table entry of its own.
  EXPECT_EQ(pal::open_handle_count(), handles_before);
  gate.open();
  // With the handle closed there is nothing to wait on, so the promise tells that the thread went
  // on.
  EXPECT_TRUE(ready(finished));
}

TEST(Thread, TerminateRefusesToKillARunningThread) {
  Gate gate;
  HANDLE thread = start_thread([&] {
    gate.wait();
    return DWORD{7};
  });
  ASSERT_NE(thread, nullptr);
  SetLastError(0);
  EXPECT_FALSE(TerminateThread(thread, 0xBAADBAAD));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // The refused call must leave the thread running, so its handle is still not signalled.
  EXPECT_EQ(wait_one(thread, 0), WAIT_TIMEOUT);

  gate.open();
  ASSERT_EQ(wait_one(thread, kLongWait), WAIT_OBJECT_0);
  // An ended thread counts as terminated; its exit code stays its own.
  EXPECT_TRUE(TerminateThread(thread, 0xBAADBAAD));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
}

TEST(Thread, RefusesWhatItCannotDo) {
  const std::size_t handles_before = pal::open_handle_count();
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  auto routine = [](LPVOID) -> DWORD { return 0; };
  // The routine is valid here, which leaves the flag as the only reason to refuse.
  EXPECT_EQ(CreateThread(nullptr, 0, routine, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(pal::open_handle_count(), handles_before);

  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(reinterpret_cast<HANDLE>(0x1234), &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The pseudo handle is valid, so the error can only come from the null pointer.
  EXPECT_FALSE(GetExitCodeThread(GetCurrentThread(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetThreadPriority(reinterpret_cast<HANDLE>(0x1234), THREAD_PRIORITY_HIGHEST));
}

TEST(Thread, PseudoHandleAndPriorityOfTheCurrentThread) {
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));

  // A large stack is honoured (the thread can use it) and priorities are
  // accepted on real handles.
  HANDLE thread = CreateThread(
      nullptr, 64u << 20,
      [](LPVOID) -> DWORD {
        // 32 MiB out of the 64 MiB asked for, far more than the usual Linux default of 8 MiB.
        // Writing to both ends makes the thread really reach across the array, volatile keeps
        // those writes in place, and 1 + 2 gives the exit code 3 checked below.
        volatile char big[32u << 20];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        return static_cast<DWORD>(big[0] + big[sizeof big - 1]);
      },
      nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
  ASSERT_EQ(wait_one(thread, kLongWait), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(thread);
}

}  // namespace
