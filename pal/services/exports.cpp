// The functions that components bind by name from the system libraries at run
// time, registered with the loader's built-in system libraries.
#include "pal/modules/loader.h"
#include "pal/services/services.h"

namespace {

template <class F>
FARPROC as_farproc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

const bool registered = [] {
  pal::register_builtin_export(L"advapi32.dll", "RegisterServiceCtrlHandlerExW",
                               as_farproc(&RegisterServiceCtrlHandlerExW));
  pal::register_builtin_export(L"user32.dll", "RegisterDeviceNotificationW", as_farproc(&RegisterDeviceNotificationW));
  pal::register_builtin_export(L"user32.dll", "UnregisterDeviceNotification",
                               as_farproc(&UnregisterDeviceNotification));
  pal::register_builtin_export(L"wtsapi32.dll", "WTSQuerySessionInformationW",
                               as_farproc(&WTSQuerySessionInformationW));
  pal::register_builtin_export(L"wtsapi32.dll", "WTSFreeMemory", as_farproc(&WTSFreeMemory));
  return true;
}();

}  // namespace
