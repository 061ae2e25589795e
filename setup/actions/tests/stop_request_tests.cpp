/*
 * Checks that MSIStopRequest sets a named event on which another process waits, and that it
 * returns quickly if there is no such event. The watcher is a child process that makes the event,
 * so the test must see the event before it asks for the stop.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "pal/sync/sync.h"
#include "pal/testing/testing.h"
#include "pal/threads/clock.h"
#include "setup/actions/exports.h"

namespace {

constexpr const wchar_t* kStopEvent = L"Global\\MSIStopRequest";

// A running program that watches the stop event and ends itself when it is
// set (exit code 0), or after 30 s without it (exit code 1).
FV_TEST_CHILD(stop_watcher) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kStopEvent);
  if (!event) return 2;
  const DWORD wait = WaitForSingleObject(event, 30000);
  CloseHandle(event);
  return wait == WAIT_OBJECT_0 ? 0 : 1;
}

TEST(StopRequest, WithoutTheEventReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MSIStopRequest(0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(StopRequest, SetsTheEventAndTheWatchingProgramEnds) {
  const pid_t child = fvtest::spawn_child("stop_watcher");
  ASSERT_GT(child, 0);
  HANDLE seen = nullptr;
  // Allows the child about 5 seconds, in steps of 10 ms, to make the event.
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = OpenEventW(SYNCHRONIZE, FALSE, kStopEvent);
    if (!seen) Sleep(10);
  }
  ASSERT_NE(seen, nullptr) << "the program did not create its event";
  // A named event lives until its last handle closes, so keeping this one would make the final
  // check find it.
  CloseHandle(seen);
  EXPECT_EQ(MSIStopRequest(0), 0u);
  EXPECT_EQ(fvtest::wait_child(child, 5000), 0);
  HANDLE gone = OpenEventW(SYNCHRONIZE, FALSE, kStopEvent);
  EXPECT_EQ(gone, nullptr);
  if (gone) CloseHandle(gone);
}

}  // namespace
