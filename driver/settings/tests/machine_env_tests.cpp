// The machine-environment queries: locale, registry switches, console user,
// text conversion and the model folders on 64-bit and 32-bit Windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/settings/machine_env.h"
#include "driver/settings/tests/settings_test_support.h"
#include "pal/modules/loader.h"
#include "pal/services/services.h"
#include "pal/threads/process.h"

namespace {

using settingstest::SetMachineDword;
using settingstest::SetMachineString;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid afterwards.
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name;
  std::string m_old;
  // Tells a variable that was unset from one that was set but empty; the destructor removes the
  // first and restores the second.
  bool m_had = false;
};

// The territory decides, not the language: fr_CA counts as North America and en_GB does not. The
// plain C locale, which names no territory, counts as North America.
TEST(MachineEnvironment, NorthAmericaFromTheSystemLocale) {
  struct Case {
    const char* locale;
    bool northAmerica;
  } cases[] = {
      {"en_US.UTF-8", true}, {"fr_CA.UTF-8", true}, {"es_MX", true},   {"C", true},
      {"de_DE.UTF-8", false}, {"en_GB", false},     {"ja_JP", false},
      {"nl_NL.UTF-8", false},  // a territory the system knows no identifier for
  };
  for (const Case& c : cases) {
    // LC_ALL outranks LANG and the other LC_ variables, so the result does not depend on the
    // machine running the test. It is restored after each case.
    ScopedEnv locale("LC_ALL", c.locale);
    EXPECT_EQ(IsNorthAmericaGeo(), c.northAmerica) << c.locale;
  }
}

TEST(MachineEnvironment, PowerOffSwitch) {
  settingstest::ClearMachine();
  EXPECT_FALSE(IsPowerOffDisabled());  // no key
  const std::wstring key = L"Software\\Corvantis";
  // Creates the key with an unrelated value, which separates a missing value from a missing key.
  SetMachineString(key, L"Other", L"x");
  EXPECT_FALSE(IsPowerOffDisabled());  // no value
  struct Case {
    DWORD value;
    bool disabled;
  } cases[] = {{0, false}, {1, true}, {2, true}, {0xFFFFFFFF, true}};
  for (const Case& c : cases) {
    SetMachineDword(key, L"DisablePowerOff", c.value);
    EXPECT_EQ(IsPowerOffDisabled(), c.disabled) << c.value;
  }
  // Replaces the number with the text 1: the type of the value decides, and a string does not
  // disable power-off.
  SetMachineString(key, L"DisablePowerOff", L"1");
  EXPECT_FALSE(IsPowerOffDisabled());  // not a number
}

TEST(MachineEnvironment, TuneDTOnlyWithTheMagicDword) {
  settingstest::ClearMachine();
  EXPECT_FALSE(IsTuneDTEnabled());
  const std::wstring key = L"SOFTWARE\\CORVANTIS\\KPX";
  // The right number stored as text must not count, and neither must a different DWORD; type and
  // value both have to match.
  SetMachineString(key, L"TuneDT", std::to_wstring(kTuneDTMagicValue));
  EXPECT_FALSE(IsTuneDTEnabled());
  SetMachineDword(key, L"TuneDT", 1);
  EXPECT_FALSE(IsTuneDTEnabled());
  SetMachineDword(key, L"TuneDT", kTuneDTMagicValue);
  EXPECT_TRUE(IsTuneDTEnabled());
}

BOOL NoSessionUser(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*) { return FALSE; }
// Stands in for GetUserNameW, whose size on return includes the terminating zero: 12 characters
// and the zero make 13.
BOOL CallingUser(LPWSTR buffer, LPDWORD size) {
  wcscpy(buffer, L"calling-user");
  *size = 13;
  return TRUE;
}
BOOL NoCallingUser(LPWSTR, LPDWORD) { return FALSE; }

// The cast drops the signature, so the compiler cannot check that a replacement matches the export
// it stands for; parameters and return type must be kept equal by hand.
template <class F>
FARPROC AsFarproc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

TEST(MachineEnvironment, ConsoleUserNameAndItsFallbacks) {
  // The console session's user.
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId(), WTSUserName,
                                          &buffer, &bytes));
  // The buffer is allocated by the WTS call, so the name is copied out before WTSFreeMemory
  // releases it.
  const std::wstring console = buffer;
  WTSFreeMemory(buffer);
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(GetConsoleUserName(), console);

  // Without a session user the calling user's name, then "USER".
  pal::register_builtin_export(L"wtsapi32.dll", "WTSQuerySessionInformationW", AsFarproc(&NoSessionUser));
  pal::register_builtin_export(L"advapi32.dll", "GetUserNameW", AsFarproc(&CallingUser));
  EXPECT_EQ(GetConsoleUserName(), L"calling-user");
  pal::register_builtin_export(L"advapi32.dll", "GetUserNameW", AsFarproc(&NoCallingUser));
  EXPECT_EQ(GetConsoleUserName(), L"USER");
  // Putting the real query back brings the console name back at once, so GetConsoleUserName keeps
  // no earlier answer.
  pal::register_builtin_export(L"wtsapi32.dll", "WTSQuerySessionInformationW",
                               AsFarproc(&WTSQuerySessionInformationW));
  EXPECT_EQ(GetConsoleUserName(), console);
}

TEST(MachineEnvironment, WideToMultiByte) {
  EXPECT_EQ(WideToMultiByte(L""), "");
  EXPECT_EQ(WideToMultiByte(L"Scan 42"), "Scan 42");
  // Characters that take more than one byte in the ANSI page (UTF-8) come
  // out whole.
  EXPECT_EQ(WideToMultiByte(L"M\u00fcller \u65e5\u672c"), "M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac");
  // The result ends at the first zero.
  EXPECT_EQ(WideToMultiByte(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST(ModelFolder, JoinsWithOneBackslash) {
  EXPECT_EQ(ModelFolderUnder(L"C:\\Program Files", L"FV7310"), L"C:\\Program Files\\Corvantis\\FV7310\\");
  EXPECT_EQ(ModelFolderUnder(L"C:\\Program Files\\", L"FV7310"), L"C:\\Program Files\\Corvantis\\FV7310\\");
}

TEST(ModelFolder, SixtyFourAndThirtyTwoBitWindows) {
  struct Case {
    const char* thirtyTwoBit;
    const wchar_t* modelFolder;
  } cases[] = {
      {"0", L"C:\\Program Files (x86)\\Corvantis\\FV7310\\"},
      {"1", L"C:\\Program Files\\Corvantis\\FV7310\\"},
  };
  for (const Case& c : cases) {
    ScopedEnv windows("FV_32BIT_WINDOWS", c.thirtyTwoBit);
    // A starting text that no case expects proves that the folder was really written.
    std::wstring folder = L"unchanged";
    ASSERT_TRUE(GetModelFolder(L"FV7310", folder)) << c.thirtyTwoBit;
    EXPECT_EQ(folder, c.modelFolder);
    // The plain Program Files folder is the same on both kinds of Windows; only GetModelFolder
    // switches to the x86 one.
    ASSERT_TRUE(GetProgramFilesModelFolder(L"FV7310", folder));
    EXPECT_EQ(folder, L"C:\\Program Files\\Corvantis\\FV7310\\");
  }
}

}  // namespace
