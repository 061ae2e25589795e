// Session queries.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pal/services/services.h"

namespace {

// Queries the user name of a session and checks both the text and its size in bytes, terminator
// included. Session 1 is the console session and must match the current session, while session 0
// has an empty name of one terminator. Each returned buffer is freed before the pointer is used
// again.
TEST(SessionTest, ConsoleSessionHasAUserName) {
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSUserName, &name, &bytes));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(bytes, (std::wcslen(name) + 1) * sizeof(WCHAR));
  // A name is required only if the effective user has an account entry, which may be missing in a
  // container.
  if (getpwuid(geteuid())) {
    EXPECT_GT(std::wcslen(name), 0u);
  }
  const std::wstring console = name;
  WTSFreeMemory(name);

  // The current session is the console session; the services' session has no user.
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSUserName, &name, &bytes));
  EXPECT_EQ(name, console);
  WTSFreeMemory(name);
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 0, WTSUserName, &name, &bytes));
  EXPECT_EQ(std::wstring(name), L"");
  EXPECT_EQ(bytes, sizeof(WCHAR));
  WTSFreeMemory(name);
}

TEST(SessionTest, UnknownSessionsAndClassesAreRefused) {
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  struct Case {
    DWORD session;
    WTS_INFO_CLASS info;
    DWORD expected;
  };
  // The first case has an unknown session with a supported class, the others a known session with
  // unsupported classes, so each error has one cause.
  const Case cases[] = {
      {2, WTSUserName, ERROR_INVALID_PARAMETER},
      {1, WTSDomainName, ERROR_NOT_SUPPORTED},
      {1, WTSInitialProgram, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, c.session, c.info, &name, &bytes));
    EXPECT_EQ(GetLastError(), c.expected);
  }
  // A missing result pointer and a server handle other than the current server both fail, even
  // with a valid session and class.
  EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSUserName, nullptr, &bytes));
  EXPECT_FALSE(WTSQuerySessionInformationW(reinterpret_cast<HANDLE>(1), 1, WTSUserName, &name, &bytes));
}

}  // namespace
