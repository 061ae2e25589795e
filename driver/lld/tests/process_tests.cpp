// The scanner reservation between processes: a second process's open and
// lock while the first holds the scanner, and a holder that dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "driver/lld/tests/inproc_fixture.h"
#include "pal/testing/testing.h"

namespace lldtest {
namespace {

constexpr const wchar_t* kLockedEvent = L"Global\\LldTestLocked";
constexpr const wchar_t* kReleaseEvent = L"Global\\LldTestRelease";

Caller ChildCaller() {
  pal::devices::set_usb_backend_enabled(false);
  LldProcessAttach();
  return Caller(&ControlRequest);
}

// Opens the device (args: path, the expected open result); when it opens,
// locks and closes it again. 0 when everything answered as expected.
FV_TEST_CHILD(lld_open_once) {
  const Caller lld = ChildCaller();
  Answer answer;
  void* handle = lld.Open(pal::from_utf8(args.at(0)), &answer);
  if (answer.Code() != std::stol(args.at(1))) return 10;
  if (!handle) return 0;
  if (!lld.Lock(handle, 0).ok) return 11;
  if (!lld.Simple(handle, LLD_CC_CLOSE_SCANNER).ok) return 12;
  return 0;
}

// Opens and locks the device, says so, and holds it until told to let go
// (args: path, "release" or "hold").
FV_TEST_CHILD(lld_hold_lock) {
  const Caller lld = ChildCaller();
  HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, kLockedEvent);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent);
  void* handle = lld.Open(pal::from_utf8(args.at(0)));
  if (!handle || !lld.Lock(handle, 0).ok) return 10;
  SetEvent(locked);
  if (WaitForSingleObject(release, 30000) != WAIT_OBJECT_0) return 11;
  const bool closed = lld.Simple(handle, LLD_CC_CLOSE_SCANNER).ok;
  CloseHandle(locked);
  CloseHandle(release);
  return closed ? 0 : 12;
}

class Processes : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    locked = CreateEventW(nullptr, TRUE, FALSE, kLockedEvent);
    release = CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent);
  }
  void TearDown() override {
    CloseHandle(locked);
    CloseHandle(release);
    ScannerTest::TearDown();
  }
  std::string Path() const { return pal::to_utf8(device.path); }

  HANDLE locked = nullptr;
  HANDLE release = nullptr;
};

TEST_F(Processes, TheFirstOpenOfAProcessWaitsForTheScannerItCannotRead) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(lld.Lock(handle, 0).ok);
  // The other process must read the scanner, waits the command time-out in
  // vain and gives up.
  EXPECT_EQ(fvtest::wait_child(fvtest::spawn_child("lld_open_once", {Path(), std::to_string(kInUse)}), 60000), 0);
  ASSERT_TRUE(lld.Simple(handle, LLD_CC_UNLOCK_SCANNER).ok);
  EXPECT_EQ(fvtest::wait_child(fvtest::spawn_child("lld_open_once", {Path(), "0"}), 60000), 0);
}

TEST_F(Processes, ALockHeldByAnotherProcessKeepsThisOneOut) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  const pid_t child = fvtest::spawn_child("lld_hold_lock", {Path()});
  ASSERT_EQ(WaitForSingleObject(locked, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(lld.Lock(handle, 0).Code(), kInUse);
  EXPECT_EQ(lld.Lock(handle, 200).Code(), kInUse);
  SetEvent(release);
  EXPECT_EQ(fvtest::wait_child(child, 30000), 0);
  EXPECT_TRUE(lld.Lock(handle, 10000).ok);
}

TEST_F(Processes, ALockDiesWithItsProcess) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  const pid_t child = fvtest::spawn_child("lld_hold_lock", {Path()});
  ASSERT_EQ(WaitForSingleObject(locked, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(lld.Lock(handle, 0).Code(), kInUse);
  kill(child, SIGKILL);
  EXPECT_EQ(fvtest::wait_child(child, 30000), 128 + SIGKILL);
  EXPECT_TRUE(lld.Lock(handle, 10000).ok);
}

}  // namespace
}  // namespace lldtest
