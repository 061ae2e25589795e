// The functions that components bind by name at run time are found there.
#include <gtest/gtest.h>

#include "pal/modules/loader.h"
#include "pal/services/services.h"

namespace {

// Loads each library by name, looks up one service function in it and expects the very address
// linked into this test, so callers binding at run time and callers linked directly reach the same
// code.
TEST(ExportsTest, RunTimeBindingsFindTheServiceFunctions) {
  struct Case {
    const wchar_t* library;
    const char* name;
    FARPROC expected;
  };
  const Case cases[] = {
      {L"ADVAPI32.DLL", "RegisterServiceCtrlHandlerExW", reinterpret_cast<FARPROC>(&RegisterServiceCtrlHandlerExW)},
      {L"user32.dll", "RegisterDeviceNotificationW", reinterpret_cast<FARPROC>(&RegisterDeviceNotificationW)},
      {L"user32.dll", "UnregisterDeviceNotification", reinterpret_cast<FARPROC>(&UnregisterDeviceNotification)},
      {L"Wtsapi32.dll", "WTSQuerySessionInformationW", reinterpret_cast<FARPROC>(&WTSQuerySessionInformationW)},
      {L"Wtsapi32.dll", "WTSFreeMemory", reinterpret_cast<FARPROC>(&WTSFreeMemory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE module = LoadLibraryW(c.library);
    // Fatal, unlike the address check below, because a lookup in a null module would say nothing
    // about the export.
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, c.name), c.expected);
    FreeLibrary(module);
  }
}

}  // namespace
