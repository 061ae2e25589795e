#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pal/base/sha256.h"
#include "pal/base/base.h"

namespace {

// Counts closed handles, not destroyed objects; the counter belongs to the test and must outlive
// the object.
struct Dummy : pal::KernelObject {
  int* closed;
  explicit Dummy(int* c) : closed(c) {}
  void on_handle_closed() override { ++*closed; }
};
struct Other : pal::KernelObject {};

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_MORE_DATA);
  // Starts at 1 so that reading 0 proves the new thread began with its own cleared value.
  DWORD seen_in_thread = 1;
  std::thread([&] { seen_in_thread = GetLastError(); SetLastError(5); }).join();
  EXPECT_EQ(seen_in_thread, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST(HresultFromWin32, MapsErrorsAndKeepsSuccess) {
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  // 0x80070005 is the failure bit, facility 7 (Win32) and code 5.
  EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_TRUE(FAILED(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
}

TEST(Handles, CloseRunsCleanupOnceAndStaleHandlesAreRefused) {
  int closed = 0;
  // Taken as a baseline, so handles already open elsewhere in the process do not disturb the
  // check.
  std::size_t before = pal::open_handle_count();
  HANDLE h = pal::insert_handle(std::make_shared<Dummy>(&closed));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(pal::open_handle_count(), before + 1);
  EXPECT_NE(pal::lookup_handle_as<Dummy>(h), nullptr);
  EXPECT_EQ(pal::lookup_handle_as<Other>(h), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // The slot is reused, but the old value stays dead.
  HANDLE h2 = pal::insert_handle(std::make_shared<Other>());
  EXPECT_EQ(pal::lookup_handle(h), nullptr);
  EXPECT_TRUE(CloseHandle(h2));
  EXPECT_EQ(pal::open_handle_count(), before);
}

TEST(Handles, MadeUpValuesAreRefused) {
  // Each value fails differently: null has no slot part, 0x3 is not a multiple of four, 0x7FFF0000
  // names a slot beyond the table limit, and the last names slot 0 with generation 0xDEAD.
  for (HANDLE bogus : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x3), reinterpret_cast<HANDLE>(0x7FFF0000),
                       reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xDEAD00000004ull))}) {
    // Cleared on each round, so an error left by the previous value cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(Handles, DuplicateKeepsTheObjectUntilTheLastHandle) {
  int closed = 0;
  HANDLE h = pal::insert_handle(std::make_shared<Dummy>(&closed));
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(FV_CURRENT_PROCESS_PSEUDO, h, FV_CURRENT_PROCESS_PSEUDO, &dup, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_NE(pal::lookup_handle_as<Dummy>(dup), nullptr);
  EXPECT_TRUE(CloseHandle(dup));
  // Two handles to one object give two hook calls, one for each close.
  EXPECT_EQ(closed, 2);
}

TEST(Utf, RoundTripsAndReplacesInvalidInput) {
  const std::wstring text = L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600";
  EXPECT_EQ(pal::from_utf8(pal::to_utf8(text)), text);
  EXPECT_EQ(pal::from_utf16(pal::to_utf16(text)), text);
  // A character above U+FFFF needs a surrogate pair in UTF-16.
  EXPECT_EQ(pal::to_utf16(L"\U0001F600").size(), 2u);
  EXPECT_EQ(pal::from_utf8("a\xff" "b"), L"a\uFFFDb");
  EXPECT_EQ(pal::from_utf8("\xc0\xaf"), L"\uFFFD");  // overlong '/'
  EXPECT_EQ(pal::from_utf8("\xe6\x97"), L"\uFFFD");  // cut short
  // The leading FF FE is a little-endian byte order mark and is absent from the result; 65 26
  // reads as U+2665.
  const unsigned char le[] = {0xFF, 0xFE, 'A', 0, 0x65, 0x26};
  EXPECT_EQ(pal::from_utf16le_bytes(le, sizeof le), L"A\u2665");
}

}  // namespace

namespace {

// A small auto-reset event for exercising the shared wait loop.
struct TestEvent : pal::Waitable {
  std::atomic<bool> signalled{false};
  // The exchange tests and clears in one step, so two waiters cannot both take the same signal.
  bool try_acquire(bool&) override { return signalled.exchange(false); }
  bool is_signalled() override { return signalled.load(); }
  void undo_acquire() override { signalled = true; }
  void set() {
    // The flag is set before waiters are notified, so a woken thread finds it when it checks
    // again.
    signalled = true;
    pal::notify_waiters();
  }
};

TEST(WaitCore, WakesOnSignalFromAnotherThreadAndTimesOut) {
  auto a = std::make_shared<TestEvent>();
  auto b = std::make_shared<TestEvent>();
  std::vector<std::shared_ptr<pal::Waitable>> both{a, b};
  // A timeout of 0 only polls; the 30 ms wait below really has to expire.
  EXPECT_EQ(pal::wait_for_objects(both, false, 0), WAIT_TIMEOUT);
  EXPECT_EQ(pal::wait_for_objects(both, false, 30), WAIT_TIMEOUT);

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b->set();
  });
  EXPECT_EQ(pal::wait_for_objects(both, false, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
  EXPECT_FALSE(b->is_signalled());  // the wait took the signal
}

TEST(WaitCore, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
  auto a = std::make_shared<TestEvent>();
  auto b = std::make_shared<TestEvent>();
  std::vector<std::shared_ptr<pal::Waitable>> both{a, b};
  a->set();
  EXPECT_EQ(pal::wait_for_objects(both, true, 10), WAIT_TIMEOUT);
  // The failed wait-all must leave the signal of a in place, or the later wait could not succeed
  // with b alone being set.
  EXPECT_TRUE(a->is_signalled());
  b->set();
  EXPECT_EQ(pal::wait_for_objects(both, true, 10), WAIT_OBJECT_0);
  EXPECT_FALSE(a->is_signalled());
  EXPECT_FALSE(b->is_signalled());
}

TEST(WaitCore, ExtraConditionCountsAsOneMoreObject) {
  auto a = std::make_shared<TestEvent>();
  std::vector<std::shared_ptr<pal::Waitable>> one{a};
  // With one object in the list the condition takes index 1, the place just after it.
  EXPECT_EQ(pal::wait_for_objects(one, false, 10, [] { return true; }), WAIT_OBJECT_0 + 1);
  a->set();
  // When both are ready, the object's lower index wins over the condition.
  EXPECT_EQ(pal::wait_for_objects(one, false, 10, [] { return true; }), WAIT_OBJECT_0);
}

}  // namespace

// The texts cover an empty message, a short one and one of 56 bytes, whose padding no longer fits:
// 56 + 1 + 8 exceeds the 64-byte block, so a second block is needed.
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    pal::Sha256 hash;
    hash.update(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size());
    EXPECT_EQ(pal::sha256_hex(hash.finish()), c.digest) << c.text;
  }
}
