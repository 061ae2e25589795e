// Named objects shared by several processes of one FV_ROOT: contention, holders
// that are killed, objects that go with their last handle.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pal/sync/sync.h"
#include "pal/sync/tests/sync_test_util.h"
#include "pal/testing/testing.h"

namespace {

using synctest::Child;
using synctest::Handle;
using synctest::kKilled;
using synctest::kLongWait;
using synctest::linger;
using synctest::signal_ready;
using synctest::wide;

// Tries to take the semaphore args[0] within args[1] ms and gives it back:
// 0 when it got it, 1 on a time-out, 2 on another result, 3 when it cannot
// open it.
FV_TEST_CHILD(try_reserve) {
  Handle sem(OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, wide(args.at(0)).c_str()));
  if (!sem) return 3;
  DWORD r = WaitForSingleObject(sem.get(), static_cast<DWORD>(std::stoul(args.at(1))));
  if (r == WAIT_TIMEOUT) return 1;
  if (r != WAIT_OBJECT_0) return 2;
  return ReleaseSemaphore(sem.get(), 1, nullptr) ? 0 : 4;
}

// Takes the semaphore args[0] at once, signals the event args[1] and keeps the
// count until it is killed.
FV_TEST_CHILD(hold_reservation) {
  Handle sem(OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, wide(args.at(0)).c_str()));
  if (!sem || WaitForSingleObject(sem.get(), 0) != WAIT_OBJECT_0) return 2;
  if (!signal_ready(args.at(1))) return 3;
  linger(60000);
  return 0;
}

// Waits for the semaphore args[0] and ends without giving it back.
FV_TEST_CHILD(take_and_exit) {
  Handle sem(OpenSemaphoreW(SYNCHRONIZE, FALSE, wide(args.at(0)).c_str()));
  if (!sem) return 3;
  return WaitForSingleObject(sem.get(), kLongWait) == WAIT_OBJECT_0 ? 0 : 1;
}

// Creates the manual-reset event args[0] set, signals args[1] and lingers.
FV_TEST_CHILD(hold_event) {
  Handle event(CreateEventW(nullptr, TRUE, TRUE, wide(args.at(0)).c_str()));
  if (!event) return 2;
  if (!signal_ready(args.at(1))) return 3;
  linger(60000);
  return 0;
}

// 0 when the event args[0] exists, 2 when it does not, 1 on another error.
FV_TEST_CHILD(open_event) {
  Handle event(OpenEventW(SYNCHRONIZE, FALSE, wide(args.at(0)).c_str()));
  if (event) return 0;
  return GetLastError() == ERROR_FILE_NOT_FOUND ? 2 : 1;
}

FV_TEST_CHILD(set_event) {
  Handle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(args.at(0)).c_str()));
  return event && SetEvent(event.get()) ? 0 : 1;
}

// Takes the mutex args[0], signals args[1] and lingers.
FV_TEST_CHILD(hold_mutex) {
  Handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, wide(args.at(0)).c_str()));
  if (!mutex || WaitForSingleObject(mutex.get(), 0) != WAIT_OBJECT_0) return 2;
  if (!signal_ready(args.at(1))) return 3;
  linger(60000);
  return 0;
}

// Creates, opens and closes the event args[0] args[1] times; 1 on any failure.
int churn(const std::wstring& name, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    Handle created(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    if (!created) return 1;
    if (i % 2) {
      Handle opened(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
      if (!opened) return 1;
    }
  }
  return 0;
}

FV_TEST_CHILD(churn) { return churn(wide(args.at(0)), std::stoi(args.at(1))); }

TEST(ProcessSemaphore, ASecondProcessWaitsInVainWhileTheFirstHoldsIt) {
  const std::string name = "Global\\FV7310LLD_5&2f1a3b&0&1";
  Handle sem(CreateSemaphoreW(nullptr, 1, 1, wide(name).c_str()));
  ASSERT_TRUE(sem);
  ASSERT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(Child(fvtest::spawn_child("try_reserve", {name, "100"})).wait(), 1);
  ASSERT_TRUE(ReleaseSemaphore(sem.get(), 1, nullptr));
  EXPECT_EQ(Child(fvtest::spawn_child("try_reserve", {name, "100"})).wait(), 0);
  // The child gave its count back.
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
}

TEST(ProcessSemaphore, AKilledHolderLeavesNoCountTaken) {
  const std::string name = "Global\\FV7310LLD_killed";
  Handle sem(CreateSemaphoreW(nullptr, 1, 1, wide(name).c_str()));
  ASSERT_TRUE(sem);
  Child holder = synctest::start_holder("hold_reservation", {name});
  ASSERT_GT(holder.pid, 0);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 100), WAIT_TIMEOUT);

  // A waiter in another process gets the count once the holder is killed,
  // while the killed holder is not yet reaped.
  Child waiter(fvtest::spawn_child("take_and_exit", {name}));
  ASSERT_EQ(kill(holder.pid, SIGKILL), 0);
  EXPECT_EQ(waiter.wait(), 0);
  EXPECT_EQ(holder.wait(), kKilled);

  // The waiter ended without giving the count back: it comes back as well,
  // once.
  EXPECT_EQ(WaitForSingleObject(sem.get(), kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(sem.get(), 1, nullptr));
}

TEST(ProcessSemaphore, AReleaseByAnotherProcessPaysForTheTakersCount) {
  // Producer and consumer: the consumer takes, the producer releases, then
  // the consumer dies. Its take was paid for, so nothing more comes back.
  const std::string name = "Global\\Queue";
  Handle sem(CreateSemaphoreW(nullptr, 1, 5, wide(name).c_str()));
  ASSERT_TRUE(sem);
  Child consumer = synctest::start_holder("hold_reservation", {name});
  ASSERT_GT(consumer.pid, 0);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(sem.get(), 1, &previous));
  EXPECT_EQ(previous, 0);
  ASSERT_EQ(kill(consumer.pid, SIGKILL), 0);
  EXPECT_EQ(consumer.wait(), kKilled);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_TIMEOUT);
}

TEST(ProcessMutex, AKilledOwnerAbandonsIt) {
  const std::string name = "Global\\SharedMutex";
  Handle mutex(CreateMutexW(nullptr, FALSE, wide(name).c_str()));
  ASSERT_TRUE(mutex);
  Child owner = synctest::start_holder("hold_mutex", {name});
  ASSERT_GT(owner.pid, 0);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 50), WAIT_TIMEOUT);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  ASSERT_EQ(kill(owner.pid, SIGKILL), 0);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), kLongWait), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(owner.wait(), kKilled);
}

TEST(ProcessEvents, ASetInAnotherProcessWakesTheWaiter) {
  const std::string name = "Global\\KPX_VID_3A6C_PID_3A21#5&2F1A3B&0&1_ON";
  Handle event(CreateEventW(nullptr, FALSE, FALSE, wide(name).c_str()));
  ASSERT_TRUE(event);
  Child setter(fvtest::spawn_child("set_event", {name}));
  EXPECT_EQ(WaitForSingleObject(event.get(), kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(setter.wait(), 0);
}

TEST(ProcessEvents, AnEventGoesWithItsLastHandle) {
  const std::string name = "Global\\Closing";
  Handle event(CreateEventW(nullptr, TRUE, FALSE, wide(name).c_str()));
  ASSERT_TRUE(event);
  EXPECT_EQ(Child(fvtest::spawn_child("open_event", {name})).wait(), 0);
  event.reset();
  EXPECT_EQ(Child(fvtest::spawn_child("open_event", {name})).wait(), 2);
}

TEST(ProcessEvents, AnEventOfAKilledHolderIsGone) {
  const std::string name = "Global\\Orphan";
  Child holder = synctest::start_holder("hold_event", {name});
  ASSERT_GT(holder.pid, 0);
  {
    Handle seen(OpenEventW(SYNCHRONIZE, FALSE, wide(name).c_str()));
    ASSERT_TRUE(seen);
    EXPECT_EQ(WaitForSingleObject(seen.get(), 0), WAIT_OBJECT_0);
  }
  ASSERT_EQ(kill(holder.pid, SIGKILL), 0);
  EXPECT_EQ(holder.wait(), kKilled);

  SetLastError(0);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, wide(name).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Made again, it starts afresh rather than with the dead object's state.
  Handle fresh(CreateEventW(nullptr, TRUE, FALSE, wide(name).c_str()));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_TIMEOUT);
}

TEST(ProcessNamespace, ConcurrentCreateOpenAndCloseNeverFail) {
  const std::string name = "Global\\Churn";
  std::vector<Child> children;
  children.reserve(4);
  for (int i = 0; i < 4; ++i) children.emplace_back(fvtest::spawn_child("churn", {name, "300"}));
  EXPECT_EQ(churn(wide(name), 300), 0);
  for (auto& c : children) EXPECT_EQ(c.wait(), 0);
  SetLastError(0);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, wide(name).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
