// Critical sections and the interlocked operations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pal/sync/sync.h"

namespace {

// Checks mutual exclusion by probing the section from a second thread, and the interlocked
// functions by their return values and by a contended count. The fixture gives each of its tests a
// fresh section and deletes it afterwards, so a test must have left the section fully before it
// ends. A probe from the holding thread would prove nothing, because the section is recursive and
// lets its holder in again.
class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&cs_); }
  void TearDown() override { DeleteCriticalSection(&cs_); }

  // True when another thread can enter the section right now.
  bool other_thread_can_enter() {
    bool entered = false;
    // The join makes the write to the plain bool visible before it is read.
    std::thread([&] {
      entered = TryEnterCriticalSection(&cs_) != FALSE;
      // Only the entering thread can leave, so the probe must undo its own entry here.
      if (entered) LeaveCriticalSection(&cs_);
    }).join();
    return entered;
  }

  CRITICAL_SECTION cs_;
};

TEST_F(CriticalSectionTest, IsRecursiveAndHeldUntilTheLastLeave) {
  EnterCriticalSection(&cs_);
  EXPECT_TRUE(TryEnterCriticalSection(&cs_));
  EnterCriticalSection(&cs_);
  EXPECT_FALSE(other_thread_can_enter());
  // Three entries are open; two leaves bring the depth from 3 to 1, so the section is still held.
  LeaveCriticalSection(&cs_);
  LeaveCriticalSection(&cs_);
  EXPECT_FALSE(other_thread_can_enter());
  LeaveCriticalSection(&cs_);
  EXPECT_TRUE(other_thread_can_enter());
}

TEST_F(CriticalSectionTest, LeaveByAThreadThatDoesNotHoldItChangesNothing) {
  EnterCriticalSection(&cs_);
  std::thread([&] { LeaveCriticalSection(&cs_); }).join();
  EXPECT_FALSE(other_thread_can_enter());
  LeaveCriticalSection(&cs_);
  LeaveCriticalSection(&cs_);  // one leave too many: ignored
  EXPECT_TRUE(other_thread_can_enter());
  EXPECT_TRUE(TryEnterCriticalSection(&cs_));
  LeaveCriticalSection(&cs_);
}

TEST_F(CriticalSectionTest, SerialisesThreads) {
  long counter = 0;  // plain on purpose: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs_);
        ++counter;
        LeaveCriticalSection(&cs_);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 20000 rounds; a lost update would give less.
  EXPECT_EQ(counter, 80000);
}

TEST(CriticalSection, SpinCountVariantWorksAlike) {
  CRITICAL_SECTION cs;
  // A failed initialisation ends the test before the section is used.
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesFollowWindows) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  // The old value 12 comes back on a match too, so only reading v shows the store.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  ULONG u = 0;
  EXPECT_EQ(InterlockedIncrement(&u), 1u);
  EXPECT_EQ(InterlockedDecrement(&u), 0u);
}

TEST(Interlocked, CountsFromManyThreads) {
  LONG count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) InterlockedIncrement(&count);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 200000);
}

}  // namespace
