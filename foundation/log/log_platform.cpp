#include "foundation/log/log_platform.h"

#if FV_LOG_HAVE_UTILS
#include "foundation/utils/utils.h"
#endif
#include "pal/paths/mapping.h"
#include "pal/text/format.h"
#include "pal/threads/clock.h"
#include "pal/threads/process.h"
#include "pal/threads/thread.h"

namespace fvlog {

bool FormatWide(std::wstring& out, const wchar_t* format, va_list args) {
  out.clear();
  if (!format) return false;
  // The platform layer's formatter follows the Windows rules, grows the result
  // as needed and refuses %n.
  return pal::vformat_to(out, format, args);
}

DWORD CurrentProcessId() { return GetCurrentProcessId(); }

DWORD CurrentThreadId() { return GetCurrentThreadId(); }

void DebugOutput(const wchar_t*) {}

SYSTEMTIME SystemTimeUtc() {
  SYSTEMTIME st{};
  GetSystemTime(&st);
  return st;
}

#if FV_LOG_HAVE_UTILS

bool DumpFolder(std::wstring& folder) {
  return GetCommonAppDataFolder(L"Corvantis", L"Diagnostics\\LOGDATA", folder, false, true);
}

#else

// Stand-in until the folder utilities are linked: the common application-data
// folder of the platform layer is C:\ProgramData.
bool DumpFolder(std::wstring& folder) {
  folder = L"C:\\ProgramData\\Corvantis\\Diagnostics\\LOGDATA\\";
  return true;
}

#endif

std::string NativePath(const std::wstring& path) { return pal::to_native_path(path); }

}  // namespace fvlog
