/*
 * Checks the environment functions against the C library's getenv and setenv, showing that both
 * work on the one environment of the process. Covered are the size rules, names in different case,
 * refused names, inheritance by a child process and use from several threads. Variables set here
 * outlive their test, so the tests use names of their own and put PATH back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pal/paths/paths.h"
#include "pal/testing/testing.h"

namespace {

// Asks for the size first, which counts the terminator, then reads; the second result does not
// count it. For "true" that is 5, then 4, and the resize drops the terminator. An empty variable
// has size 1, so it comes back as an empty string and not as missing.
std::wstring get(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return L"<missing>";
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length);
  return value;
}

TEST(Environment, FollowsTheWindowsSizeRules) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"FVTEST_SIZE", L"Grüße €"));
  const DWORD length = 7;
  wchar_t buffer[32];
  EXPECT_EQ(GetEnvironmentVariableW(L"FVTEST_SIZE", nullptr, 0), length + 1);
  EXPECT_EQ(GetEnvironmentVariableW(L"FVTEST_SIZE", buffer, length + 1), length);
  EXPECT_STREQ(buffer, L"Grüße €");
  std::wcscpy(buffer, L"untouched");
  // One character too few: the result is the size needed, 8 with the terminator, and the buffer
  // must stay as it was.
  EXPECT_EQ(GetEnvironmentVariableW(L"FVTEST_SIZE", buffer, length), length + 1);
  EXPECT_STREQ(buffer, L"untouched");
  EXPECT_STREQ(std::getenv("FVTEST_SIZE"), "Grüße €") << "the process environment holds UTF-8";

  char narrow[32];
  // The narrow form counts UTF-8 bytes: the two umlaut-like letters take 2 each, the euro sign 3
  // and the other four characters 1, which makes 11.
  EXPECT_EQ(GetEnvironmentVariableA("FVTEST_SIZE", narrow, sizeof narrow), 11u);
  EXPECT_STREQ(narrow, "Grüße €");

  ASSERT_TRUE(SetEnvironmentVariableW(L"FVTEST_EMPTY", L""));
  EXPECT_EQ(GetEnvironmentVariableW(L"FVTEST_EMPTY", nullptr, 0), 1u) << "an empty variable still exists";
  // A length of 0 can mean an empty or a missing variable, and only the last error tells them
  // apart. The preset value shows that the call really resets it.
  SetLastError(99);
  EXPECT_EQ(GetEnvironmentVariableW(L"FVTEST_EMPTY", buffer, 32), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(L"FVTEST_NEVER_SET", buffer, 32), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Environment, NamesCompareWithoutRegardToCase) {
  setenv("FVTEST_MixedCase", "first", 1);
  EXPECT_EQ(get(L"fvtest_mixedcase"), L"first");
  ASSERT_TRUE(SetEnvironmentVariableW(L"FVTEST_MIXEDCASE", L"second"));
  EXPECT_STREQ(std::getenv("FVTEST_MixedCase"), "second") << "the existing variable is changed";
  EXPECT_EQ(std::getenv("FVTEST_MIXEDCASE"), nullptr) << "no second variable is made";

  // Copied into a string, because the pointer from getenv need not stay valid once the variable
  // changes.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  EXPECT_EQ(get(L"Path"), pal::from_utf8(old_path));
  ASSERT_TRUE(SetEnvironmentVariableW(L"Path", (L"C:\\Common\\Corvantis\\;" + pal::from_utf8(old_path)).c_str()));
  EXPECT_EQ(std::string(std::getenv("PATH")), "C:\\Common\\Corvantis\\;" + old_path);
  // Later code in this process needs the real search path.
  setenv("PATH", old_path.c_str(), 1);

  ASSERT_TRUE(SetEnvironmentVariableW(L"fvtest_mixedCASE", nullptr));
  EXPECT_EQ(std::getenv("FVTEST_MixedCase"), nullptr);
  EXPECT_TRUE(SetEnvironmentVariableW(L"FVTEST_MIXEDCASE", nullptr)) << "deleting a missing variable succeeds";
}

TEST(Environment, RefusesBadNames) {
  // "=" ends the name in an environment entry, so a name holding one could not be stored and found
  // again.
  for (const wchar_t* name : {L"", L"A=B", L"=C:"}) {
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableW(name, L"x")) << pal::to_utf8(name);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << pal::to_utf8(name);
  }
  EXPECT_FALSE(SetEnvironmentVariableW(nullptr, L"x"));
  EXPECT_EQ(GetEnvironmentVariableW(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(L"A=B", nullptr, 0), 0u);
}

FV_TEST_CHILD(print_marker) {
  // The child sees what the parent set, under any spelling of the name.
  return get(L"corvantis2010") == L"true" && get(L"FVTEST_CHILD_PATH") == L"C:\\x" ? 0 : 1;
}

TEST(Environment, ChildProcessesInheritChanges) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"Corvantis2010", L"true"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"FVTEST_CHILD_PATH", L"C:\\x"));
  // A process gets its environment when it starts, so both variables have to be set before this
  // call.
  pid_t child = fvtest::spawn_child("print_marker");
  ASSERT_GT(child, 0);
  EXPECT_EQ(fvtest::wait_child(child), 0);
}

TEST(Environment, ConcurrentChangesAreSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each thread owns one variable, so a value read back wrong can come only from interference
      // by the other threads' changes to the shared environment.
      std::wstring name = L"FVTEST_THREAD_" + std::to_wstring(t);
      for (int i = 0; i < 200; ++i) {
        std::wstring value = std::to_wstring(i);
        EXPECT_TRUE(SetEnvironmentVariableW(name.c_str(), value.c_str()));
        EXPECT_EQ(get(name.c_str()), value);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
