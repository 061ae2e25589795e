/*
 * Checks tick counts and wall clock times. The fixture puts the clock under the test's control
 * before the body and returns it to real time afterwards, which also drops a step or hook the body
 * left set. Both tick counts read one clock, so reading either one moves it when a step is set.
 * The last test uses real time and the C library.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "pal/threads/clock.h"

namespace {

class ManualClock : public ::testing::Test {
 protected:
  void SetUp() override { pal::test_clock::set_manual(true); }
  void TearDown() override { pal::test_clock::set_manual(false); }
};

TEST_F(ManualClock, AnswersTheDrivenValue) {
  EXPECT_TRUE(pal::test_clock::is_manual());
  pal::test_clock::set(1000);
  EXPECT_EQ(GetTickCount(), 1000u);
  EXPECT_EQ(GetTickCount64(), 1000u);
  pal::test_clock::advance(250);
  EXPECT_EQ(GetTickCount(), 1250u);
  EXPECT_EQ(GetTickCount64(), 1250u);
}

TEST_F(ManualClock, TickCountWrapsAt2To32WhileTheWideCountGoesOn) {
  // This is 0xFFFFFFFA; 10 more gives 0x100000004, whose low 32 bits are 4.
  pal::test_clock::set(0xFFFFFFFFull - 5);
  const DWORD before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFFAu);
  pal::test_clock::advance(10);
  const DWORD after = GetTickCount();
  EXPECT_EQ(after, 4u);
  EXPECT_EQ(GetTickCount64(), 0x100000004ull);
  // Elapsed time by unsigned subtraction is not disturbed by the wrap.
  EXPECT_EQ(static_cast<DWORD>(after - before), 10u);
}

TEST_F(ManualClock, StepMovesTheClockOnEveryRead) {
  pal::test_clock::set(0);
  // A read answers the current value and then adds the step, so the third read answers 100 and
  // leaves 150 for the reads after the step is cleared.
  pal::test_clock::set_step(50);
  EXPECT_EQ(GetTickCount(), 0u);
  EXPECT_EQ(GetTickCount64(), 50u);
  EXPECT_EQ(GetTickCount(), 100u);
  pal::test_clock::set_step(0);
  EXPECT_EQ(GetTickCount(), 150u);
  EXPECT_EQ(GetTickCount(), 150u);
}

TEST_F(ManualClock, HookRunsBeforeEveryReadAndMayReadTheClockItself) {
  pal::test_clock::set(100);
  int calls = 0;
  DWORD seen_inside = 0;
  pal::test_clock::set_hook([&] {
    ++calls;
    seen_inside = GetTickCount();  // not run again for this read
    // The outer read takes its value after the hook, so it sees this: 107 on the first read, 114
    // on the second.
    pal::test_clock::advance(7);
  });
  EXPECT_EQ(GetTickCount(), 107u);
  EXPECT_EQ(seen_inside, 100u);
  EXPECT_EQ(GetTickCount64(), 114u);
  EXPECT_EQ(calls, 2);
  pal::test_clock::set_hook({});
  EXPECT_EQ(GetTickCount(), 114u);
  EXPECT_EQ(calls, 2);
}

TEST_F(ManualClock, SwitchingOffGoesBackToRealTimeAndDropsStepAndHook) {
  pal::test_clock::set(5);
  pal::test_clock::set_step(1000);
  int calls = 0;
  pal::test_clock::set_hook([&] { ++calls; });
  pal::test_clock::set_manual(false);
  EXPECT_FALSE(pal::test_clock::is_manual());
  const ULONGLONG real = GetTickCount64();
  EXPECT_GT(real, 5u);
  EXPECT_LE(real, GetTickCount64());

  pal::test_clock::set_manual(true);
  const ULONGLONG start = GetTickCount64();
  EXPECT_GE(start, real);  // starts from the real count
  // Equal reads show that the step of 1000 is gone.
  EXPECT_EQ(GetTickCount64(), start);
  EXPECT_EQ(calls, 0);
}

TEST(Clock, SystemAndLocalTimeAreTheCLibrarysTime) {
  // The two time() calls bracket the reads, so a second that turns over in between does not
  // matter.
  const time_t before = time(nullptr);
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  const time_t after = time(nullptr);

  auto as_tm = [](const SYSTEMTIME& st) {
    tm t{};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    // Lets mktime work out whether daylight saving time applies.
    t.tm_isdst = -1;
    return t;
  };
  tm u = as_tm(utc);
  tm l = as_tm(local);
  const time_t from_utc = timegm(&u);
  const time_t from_local = mktime(&l);
  EXPECT_GE(from_utc, before);
  EXPECT_LE(from_utc, after);
  EXPECT_GE(from_local, before);
  EXPECT_LE(from_local, after);
  // timegm has filled in tm_wday from the date; as_tm left it 0.
  EXPECT_EQ(utc.wDayOfWeek, u.tm_wday);
  EXPECT_LT(utc.wMilliseconds, 1000);
  EXPECT_LT(local.wMilliseconds, 1000);
}

}  // namespace
