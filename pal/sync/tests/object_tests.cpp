// Events, semaphores, mutexes, names and waits inside one process.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pal/sync/named_object.h"
#include "pal/sync/sync.h"
#include "pal/sync/tests/sync_test_util.h"

namespace {

using synctest::Handle;
using synctest::kLongWait;

// Reads the calling thread's code, so a check has to run on the thread that made the call and
// before another call can replace the value. That is why lambdas given to on_other_thread call
// GetLastError themselves.
DWORD last_error() { return GetLastError(); }

// ---- Names ----

TEST(ObjectNames, PrefixesLeadIntoOneNamespace) {
  // Both prefixes and the bare form have to give the same key, because the key is what decides
  // whether two names mean one object.
  std::string a, b, c;
  ASSERT_TRUE(pal::object_name_key(L"Global\\FV7310LLD_5&1a2b#X", a));
  ASSERT_TRUE(pal::object_name_key(L"Local\\FV7310LLD_5&1a2b#X", b));
  ASSERT_TRUE(pal::object_name_key(L"FV7310LLD_5&1a2b#X", c));
  EXPECT_EQ(a, "FV7310LLD_5&1a2b#X");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // Starts non-empty so that the check below proves the function cleared it: a null name counts as
  // success with an empty key.
  std::string empty = "x";
  EXPECT_TRUE(pal::object_name_key(static_cast<LPCWSTR>(nullptr), empty));
  EXPECT_TRUE(empty.empty());
}

TEST(ObjectNames, BadNamesAreRefused) {
  // The longest accepted name is MAX_PATH characters; the row with one more `n` is refused.
  const std::wstring at_limit(MAX_PATH, L'n');
  // The rows cover the length limit, slashes, an embedded null, a prefix with nothing behind it,
  // further backslashes, and values that are not characters: 0xD800 is a lone surrogate and
  // 0x110000 is one past the last Unicode code point.
  const struct {
    std::wstring name;
    bool ok;
  } cases[] = {
      {L"Global\\{5DDD559D-788E-4F09-906D-705D4E3DF977}!FV7310!SIMPLEX:F1!0", true},
      {L"Name with spaces \u00e9\u65e5", true},
      {at_limit, true},
      {at_limit + L"n", false},
      {L"a/b", false},
      {L"../x", false},
      {std::wstring(L"a\0b", 3), false},
      {L"Global\\", false},
      {L"Global\\a\\b", false},
      {L"Session\\1\\x", false},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), false},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), false},
  };
  for (const auto& c : cases) {
    std::string key;
    // Cleared for each row, so that an ERROR_INVALID_NAME left by the row before cannot satisfy
    // the check.
    SetLastError(0);
    // Passed as a view with its length, so the row with the embedded null arrives with all three
    // characters. A plain pointer would end at the `a`.
    EXPECT_EQ(pal::object_name_key(std::wstring_view(c.name), key), c.ok) << pal::to_utf8(c.name);
    if (!c.ok) {
      EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
  }
}

TEST(ObjectNames, EveryCreateAndOpenChecksTheName) {
  // The prefix is valid and the slash behind it is not, so the refusal has to come from checking
  // the rest of the name.
  const wchar_t* bad = L"Global\\a/b";
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, bad), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_NAME));
  SetLastError(0);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 1, 1, bad), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_NAME));
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, bad), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_NAME));
  SetLastError(0);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, bad), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

// ---- The namespace ----

TEST(NamedObjects, CreatingAnExistingNameOpensIt) {
  // A stale non-zero code, so that the 0 expected below shows that a create which makes a new
  // object resets it. Callers tell a new object from an existing one by this value.
  SetLastError(ERROR_MORE_DATA);
  Handle first(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Shared"));
  ASSERT_TRUE(first);
  EXPECT_EQ(last_error(), 0u);
  // The second create's arguments are ignored: the event stays manual-reset.
  Handle second(CreateEventW(nullptr, FALSE, TRUE, L"Local\\Shared"));
  ASSERT_TRUE(second);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The second create asked for a set event, so a time-out here shows that its initial state was
  // ignored.
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_TIMEOUT);
  // Set through one handle and watched through the other, which works only if both refer to one
  // object.
  ASSERT_TRUE(SetEvent(second.get()));
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0);
  // The repeated wait is the test for manual reset: an auto-reset event would have been cleared by
  // the wait before and would time out here.
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0);
}

TEST(NamedObjects, NamesAreCaseSensitive) {
  Handle upper(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Case"));
  ASSERT_TRUE(upper);
  SetLastError(0);
  // `Case` is alive at this point, so a lookup that ignored case would find it.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\case"), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Handle lower(CreateEventW(nullptr, TRUE, FALSE, L"Global\\case"));
  ASSERT_TRUE(lower);
  // 0 rather than ERROR_ALREADY_EXISTS: the two spellings are two objects, alive at the same time.
  EXPECT_EQ(last_error(), 0u);
}

TEST(NamedObjects, OpeningAnAbsentNameFails) {
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // three would have different types and the braced list could not be deduced.
  for (auto open : {+[](LPCWSTR n) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, n); },
                    +[](LPCWSTR n) { return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, n); },
                    +[](LPCWSTR n) { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, n); }}) {
    SetLastError(0);
    EXPECT_EQ(open(L"Global\\Absent"), nullptr);
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(0);
    // A null name means an unnamed object to a create, but an open has nothing to look up, so it
    // is a parameter error and not an absent name.
    EXPECT_EQ(open(nullptr), nullptr);
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(NamedObjects, ANameBelongsToOneKind) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Taken"));
  ASSERT_TRUE(event);
  SetLastError(0);
  // The name exists but as an event, so the error is ERROR_INVALID_HANDLE and not
  // ERROR_FILE_NOT_FOUND. The attempts below use the other spellings of the name and meet the same
  // entry.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 1, 1, L"Global\\Taken"), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Taken"), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, L"Local\\Taken"), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The failed attempts left the event as it was.
  Handle again(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\Taken"));
  EXPECT_TRUE(again);
}

TEST(NamedObjects, DisappearWithTheLastHandle) {
  Handle created(CreateSemaphoreW(nullptr, 0, 3, L"Global\\Transient"));
  ASSERT_TRUE(created);
  // Raises the count from 0 to 2, a state that a newly made object would not have by itself and
  // that the later wait can recognise.
  ASSERT_TRUE(ReleaseSemaphore(created.get(), 2, nullptr));
  Handle opened(OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, L"Global\\Transient"));
  ASSERT_TRUE(opened);
  HANDLE duplicate = nullptr;
  // The duplicate is a raw HANDLE, so nothing closes it on its own; the CloseHandle below ends the
  // object's life at a chosen point.
  ASSERT_TRUE(DuplicateHandle(FV_CURRENT_PROCESS_PSEUDO, opened.get(), FV_CURRENT_PROCESS_PSEUDO, &duplicate, 0,
                              FALSE, DUPLICATE_SAME_ACCESS));
  created.reset();
  opened.reset();
  // The duplicate still holds the object with its count.
  Handle reopened(OpenSemaphoreW(SYNCHRONIZE, FALSE, L"Global\\Transient"));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(WaitForSingleObject(reopened.get(), 0), WAIT_OBJECT_0);
  // This handle holds the object as well, so it has to go before the name can be expected to be
  // absent.
  reopened.reset();
  EXPECT_TRUE(CloseHandle(duplicate));

  SetLastError(0);
  EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, L"Global\\Transient"), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A new object of the name starts afresh, even as another kind.
  Handle event(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Transient"));
  ASSERT_TRUE(event);
  // No ERROR_ALREADY_EXISTS: the semaphore's entry did not linger and block the name for another
  // kind.
  EXPECT_EQ(last_error(), 0u);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(NamedObjects, HandlesNeedTheModifyRightToChangeState) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, L"Global\\Rights"));
  Handle sync_only(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\Rights"));
  Handle modify(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\Rights"));
  ASSERT_TRUE(event && sync_only && modify);
  SetLastError(0);
  // Rights belong to the handle, not to the object: the same event refuses this handle and accepts
  // `modify` below.
  EXPECT_FALSE(SetEvent(sync_only.get()));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(ResetEvent(sync_only.get()));
  EXPECT_TRUE(SetEvent(modify.get()));
  EXPECT_EQ(WaitForSingleObject(sync_only.get(), 0), WAIT_OBJECT_0);

  Handle sem(CreateSemaphoreW(nullptr, 0, 1, L"Global\\SemRights"));
  Handle sem_sync(OpenSemaphoreW(SYNCHRONIZE, FALSE, L"Global\\SemRights"));
  ASSERT_TRUE(sem && sem_sync);
  EXPECT_FALSE(ReleaseSemaphore(sem_sync.get(), 1, nullptr));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The refused release added nothing, so the count is still 0.
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_TIMEOUT);
}

// ---- Events ----

TEST(Events, ManualResetStaysSignalledUntilReset) {
  Handle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ASSERT_TRUE(e);
  EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e.get()));
  // A non-zero time-out, so the wait really has to run out rather than just look once.
  EXPECT_EQ(WaitForSingleObject(e.get(), 20), WAIT_TIMEOUT);
}

TEST(Events, AutoResetReleasesOneWaitPerSet) {
  Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(e);
  EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e.get()));
  ASSERT_TRUE(SetEvent(e.get()));  // a second set of a set event changes nothing
  EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);
}

// The set may come before or after the wait begins. Both orders pass, because an auto-reset event
// stays set until a wait takes it.
TEST(Events, SetFromAnotherThreadWakesAWaiter) {
  Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(e);
  std::thread setter([&] { SetEvent(e.get()); });
  EXPECT_EQ(WaitForSingleObject(e.get(), kLongWait), WAIT_OBJECT_0);
  setter.join();
}

// Wait-any and wait-all over events in given states: 'M'/'m' manual-reset
// signalled/not, 'A'/'a' auto-reset signalled/not.
struct WaitCase {
  // One letter per event; a letter's position is also the event's index in the wait.
  const char* states;
  bool wait_all;
  DWORD result;
  const char* after;  // the states after the wait
};

// GoogleTest finds this overload by argument type and uses it to describe the parameter in its
// messages, instead of dumping the bytes of the struct.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.states << (c.wait_all ? " all" : " any"); }

class EventWaits : public ::testing::TestWithParam<WaitCase> {};

// Builds the events from the letters, waits once, then reads the states back as letters. For `aAA`
// with wait-any the result is WAIT_OBJECT_0 + 1 and only that event is consumed, which leaves
// `aaA`.
TEST_P(EventWaits, FollowTheWindowsRules) {
  const WaitCase& c = GetParam();
  std::vector<Handle> events;
  std::vector<HANDLE> raw;
  for (const char* s = c.states; *s; ++s) {
    bool manual = *s == 'M' || *s == 'm';
    bool set = *s == 'M' || *s == 'A';
    events.emplace_back(CreateEventW(nullptr, manual, set, nullptr));
    ASSERT_TRUE(events.back());
    raw.push_back(events.back().get());
  }
  // The time-out is 0 and no other thread touches the events, so the result depends on the given
  // states alone.
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(raw.size()), raw.data(), c.wait_all, 0), c.result);
  std::string after;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char kind = c.states[i];
    bool manual = kind == 'M' || kind == 'm';
    // The probe itself clears an auto-reset event, so each event is probed just once, after the
    // wait under test.
    bool set = WaitForSingleObject(raw[i], 0) == WAIT_OBJECT_0;
    after += manual ? (set ? 'M' : 'm') : (set ? 'A' : 'a');
  }
  EXPECT_EQ(after, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventWaits,
    ::testing::Values(WaitCase{"aaA", false, WAIT_OBJECT_0 + 2, "aaa"},  // only the signalled one counts
                      WaitCase{"aAA", false, WAIT_OBJECT_0 + 1, "aaA"},  // the first signalled wins, alone
                      WaitCase{"mMA", false, WAIT_OBJECT_0 + 1, "mMA"},  // a manual event stays set
                      WaitCase{"mam", false, WAIT_TIMEOUT, "mam"},
                      WaitCase{"MAA", true, WAIT_OBJECT_0, "Maa"},      // all taken at once
                      WaitCase{"MAa", true, WAIT_TIMEOUT, "MAa"},       // nothing taken unless all are set
                      WaitCase{"A", true, WAIT_OBJECT_0, "a"}),
    [](const ::testing::TestParamInfo<WaitCase>& info) {
      // Test names may hold only letters, digits and underscores and have to be unique. The suffix
      // keeps equal states with different wait modes apart, as in `MAA_all`.
      return std::string(info.param.states) + (info.param.wait_all ? "_all" : "_any");
    });

// ---- Semaphores ----

TEST(Semaphores, CountDownAndReportThePreviousCount) {
  Handle s(CreateSemaphoreW(nullptr, 2, 3, nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // The two waits brought the count from 2 to 0, so adding 3 lands exactly on the maximum and is
  // allowed. One more is then refused.
  ASSERT_TRUE(ReleaseSemaphore(s.get(), 3, &previous));
  EXPECT_EQ(previous, 0);
  ASSERT_FALSE(ReleaseSemaphore(s.get(), 1, &previous));
  EXPECT_EQ(previous, 0);  // untouched by the failed release
}

TEST(Semaphores, ReleaseAboveTheMaximumChangesNothing) {
  Handle s(CreateSemaphoreW(nullptr, 1, 2, nullptr));
  ASSERT_TRUE(s);
  SetLastError(0);
  // 1 + 2 would be 3, above the maximum of 2. The release is refused whole, not cut down to the
  // one count that would fit.
  EXPECT_FALSE(ReleaseSemaphore(s.get(), 2, nullptr));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  // 1 + 0x7FFFFFFF does not fit a signed 32-bit LONG; a wrapped, negative sum would slip under a
  // simple comparison with the maximum.
  EXPECT_FALSE(ReleaseSemaphore(s.get(), 0x7FFFFFFF, nullptr));  // no overflow either
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  for (LONG bad : {0, -1}) {
    EXPECT_FALSE(ReleaseSemaphore(s.get(), bad, nullptr));
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // Still exactly one count.
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // From 0 the same release of 2 fits, and the previous count of 0 confirms that the refused calls
  // left nothing behind.
  EXPECT_TRUE(ReleaseSemaphore(s.get(), 2, &previous));
  EXPECT_EQ(previous, 0);
}

TEST(Semaphores, BadCountsAreRefused) {
  const struct {
    LONG initial, maximum;
  } cases[] = {{0, 0}, {-1, 1}, {2, 1}, {0, -5}};
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, L"Global\\Counts"), nullptr);
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(Semaphores, WaitAllGivesBackWhatItTookWhenAnotherObjectIsMissing) {
  Handle s(CreateSemaphoreW(nullptr, 1, 1, L"Global\\WaitAll"));
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(s && e);
  HANDLE both[] = {s.get(), e.get()};
  // The semaphore is available but the event is not, so the wait must end without keeping the
  // count. The single wait that follows would time out if it did.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
  ReleaseSemaphore(s.get(), 1, nullptr);
  SetEvent(e.get());
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait-all did take the count, unlike the one that timed out.
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);
}

// ---- Mutexes ----

// Runs `f` on another thread and returns its result.
template <class F>
auto on_other_thread(F f) {
  // The thread writes into this local, and the join before the return makes that write finished
  // and visible. The result type needs a default value, so `f` cannot return void. A mutex that
  // `f` takes and does not release is abandoned when its thread ends.
  decltype(f()) result{};
  std::thread([&] { result = f(); }).join();
  return result;
}

TEST(Mutexes, AreRecursiveAndHeldUntilTheLastRelease) {
  // Created owned, which counts as the first acquisition; the two waits make it three, so it takes
  // three releases to free it.
  Handle m(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_TRUE(m);
  EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
  for (int i = 0; i < 3; ++i) {
    // Asked before each release: even with one acquisition left the mutex is closed to other
    // threads.
    EXPECT_EQ(on_other_thread([&] { return WaitForSingleObject(m.get(), 0); }), WAIT_TIMEOUT) << i;
    EXPECT_TRUE(ReleaseMutex(m.get()));
  }
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m.get()));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_EQ(on_other_thread([&] {
              DWORD r = WaitForSingleObject(m.get(), 0);
              // Released on the thread that took it, before that thread ends; otherwise the mutex
              // would be left abandoned.
              ReleaseMutex(m.get());
              return r;
            }),
            WAIT_OBJECT_0);
}

TEST(Mutexes, ReleaseByANonOwnerFails) {
  Handle m(CreateMutexW(nullptr, FALSE, L"Global\\Owned"));
  ASSERT_TRUE(m);
  ASSERT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
  DWORD error = on_other_thread([&] {
    SetLastError(0);
    // 0 stands for a release that succeeded, so the comparison below fails in that case too.
    return ReleaseMutex(m.get()) ? 0u : GetLastError();
  });
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(m.get()));
}

TEST(Mutexes, InitialOwnershipOfAnExistingNameIsIgnored) {
  Handle mine(CreateMutexW(nullptr, TRUE, L"Global\\First"));
  ASSERT_TRUE(mine);
  DWORD result = on_other_thread([&] {
    HANDLE other = CreateMutexW(nullptr, TRUE, L"Global\\First");
    // The error is read first because the release that follows sets its own. That release has to
    // fail: the create opened the existing mutex without giving this thread ownership.
    DWORD r = GetLastError() == ERROR_ALREADY_EXISTS && !ReleaseMutex(other) ? 0u : 1u;
    CloseHandle(other);
    return r;
  });
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(ReleaseMutex(mine.get()));
}

TEST(Mutexes, AThreadThatEndsAbandonsItsMutex) {
  for (bool named : {false, true}) {
    Handle m(CreateMutexW(nullptr, FALSE, named ? L"Global\\Abandoned" : nullptr));
    ASSERT_TRUE(m);
    // Takes the mutex and ends without a release. The join makes sure that the owner is gone
    // before the next wait.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m.get(), kLongWait), WAIT_ABANDONED) << named;
    // Now owned normally.
    EXPECT_TRUE(ReleaseMutex(m.get()));
    // Abandonment is reported once, to the wait that takes the mutex over; after a proper release
    // the next wait is an ordinary one.
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m.get()));
  }
}

TEST(Mutexes, WaitAllReportsAnAbandonedMutex) {
  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  Handle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ASSERT_TRUE(m && e);
  std::thread([&] { WaitForSingleObject(m.get(), 0); }).join();
  HANDLE both[] = {e.get(), m.get()};
  // The mutex sits at index 1, yet the result is plain WAIT_ABANDONED_0: a wait-all says that some
  // mutex was abandoned, not which.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kLongWait), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m.get()));
}

TEST(Mutexes, WaitAnyReportsTheIndexOfAnAbandonedMutex) {
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  ASSERT_TRUE(m && e);
  std::thread([&] { WaitForSingleObject(m.get(), 0); }).join();
  HANDLE both[] = {e.get(), m.get()};
  // The event is not set, so only the mutex at index 1 can end the wait, and here the index is
  // part of the result.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kLongWait), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m.get()));
}

// ---- Handles and wait arguments ----

TEST(Waits, BadHandlesFailWithoutHarm) {
  // Kept as a raw value after the close, to be used as a stale handle. The semaphore is created
  // afterwards, so the checks also rely on it not getting the same value.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  Handle sem(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  for (HANDLE h : {static_cast<HANDLE>(nullptr), closed, reinterpret_cast<HANDLE>(0x7FFF0000)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseSemaphore(h, 1, nullptr));
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // A handle of the wrong kind.
  SetLastError(0);
  EXPECT_FALSE(SetEvent(sem.get()));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseMutex(sem.get()));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // One bad handle among good ones fails the whole wait.
  HANDLE mixed[] = {sem.get(), closed};
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  // The semaphore was ready during the failed wait, but its only count is still there to take.
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
}

TEST(Waits, HandleCountsAreChecked) {
  std::vector<Handle> events;
  std::vector<HANDLE> raw;
  for (int i = 0; i < 65; ++i) {
    // Only the event at index 63 is set, the last one that a wait over 64 handles can reach.
    events.emplace_back(CreateEventW(nullptr, TRUE, i == 63, nullptr));
    raw.push_back(events.back().get());
  }
  SetLastError(0);
  // 65 handles are refused before any state matters, although a set event is among them.
  EXPECT_EQ(WaitForMultipleObjects(65, raw.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(0, raw.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(64, raw.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
}

TEST(Waits, WaitAllRefusesTheSameObjectTwice) {
  Handle e(CreateEventW(nullptr, TRUE, TRUE, L"Global\\Twice"));
  Handle same(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\Twice"));
  Handle unnamed(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ASSERT_TRUE(e && same && unnamed);
  HANDLE twice[] = {unnamed.get(), unnamed.get()};
  HANDLE by_name[] = {e.get(), same.get()};
  // One pair repeats a handle, the other holds two different handles to one named event. Both are
  // refused, so the comparison is between objects and not between handle values.
  for (HANDLE* set : {twice, by_name}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0);  // fine for wait-any
  }
}

}  // namespace
