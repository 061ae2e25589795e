#include "foundation/log/log_platform.h"

#include "foundation/utils/utils.h"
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

bool DumpFolder(std::wstring& folder) {
  return GetCommonAppDataFolder(L"Corvantis", L"Diagnostics\\LOGDATA", folder, false, true);
}

std::string NativePath(const std::wstring& path) { return pal::to_native_path(path); }

}  // namespace fvlog
