#include "foundation/log/log_platform.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "pal/base/root.h"
#include "pal/base/utf.h"

#if FV_LOG_HAVE_UTILS
#include "foundation/utils/utils.h"
#endif
#if FV_LOG_HAVE_PAL_PATHS
#include "pal/paths/mapping.h"
#endif

namespace fvlog {

namespace {

// Rewrites a format with the Windows rules into the form of this system's
// wide printf: %s and %c without a size are wide, %S and %C narrow, h forces
// narrow and l or w wide; I64 is ll, I32 nothing and I the pointer size.
// False for %n and for a format that ends inside a conversion.
bool to_native_format(const wchar_t* format, std::wstring& out) {
  out.clear();
  for (const wchar_t* p = format; *p; ++p) {
    if (*p != L'%') {
      out += *p;
      continue;
    }
    out += L'%';
    ++p;
    if (*p == L'%') {
      out += L'%';
      continue;
    }
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
    enum { kNone, kNarrow, kWide } size = kNone;
    std::wstring length;
    for (;;) {
      if (*p == L'h') {
        size = kNarrow;
        length += *p++;
      } else if (*p == L'l' || *p == L'L' || *p == L'z' || *p == L'j' || *p == L't') {
        if (*p == L'l') size = kWide;
        length += *p++;
      } else if (*p == L'w') {
        size = kWide;
        ++p;
      } else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
        length += L"ll";
        p += 3;
      } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
        p += 3;
      } else if (*p == L'I') {
        length += L"z";
        ++p;
      } else {
        break;
      }
    }
    const wchar_t conversion = *p;
    switch (conversion) {
      case L'\0':
      case L'n':
        return false;
      case L's':
      case L'S':
      case L'c':
      case L'C': {
        const bool upper = conversion == L'S' || conversion == L'C';
        const bool wide = size == kWide || (size == kNone && !upper);
        if (wide) out += L'l';
        out += (conversion == L's' || conversion == L'S') ? L's' : L'c';
        break;
      }
      default:
        out += length;
        out += conversion;
        break;
    }
  }
  return true;
}

}  // namespace

bool FormatWide(std::wstring& out, const wchar_t* format, va_list args) {
  out.clear();
  if (!format) return false;
  std::wstring native;
  if (!to_native_format(format, native)) return false;
  // A memory stream grows as needed, so no result is ever cut or overruns.
  wchar_t* buffer = nullptr;
  std::size_t size = 0;
  FILE* stream = open_wmemstream(&buffer, &size);
  if (!stream) return false;
  va_list copy;
  va_copy(copy, args);
  const int written = std::vfwprintf(stream, native.c_str(), copy);
  va_end(copy);
  std::fclose(stream);
  if (written >= 0 && buffer) out.assign(buffer, size);
  std::free(buffer);
  return written >= 0;
}

DWORD CurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD CurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

void DebugOutput(const wchar_t*) {}

SYSTEMTIME SystemTimeUtc() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(utc.tm_year + 1900);
  st.wMonth = static_cast<WORD>(utc.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(utc.tm_wday);
  st.wDay = static_cast<WORD>(utc.tm_mday);
  st.wHour = static_cast<WORD>(utc.tm_hour);
  st.wMinute = static_cast<WORD>(utc.tm_min);
  st.wSecond = static_cast<WORD>(utc.tm_sec);
  st.wMilliseconds = static_cast<WORD>(ms % 1000);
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

#if FV_LOG_HAVE_PAL_PATHS

std::string NativePath(const std::wstring& path) { return pal::to_native_path(path); }

#else

// Stand-in until the platform layer's paths are linked, with its mapping for
// plain drive paths: X:\a becomes FV_ROOT/drive_x/a, and a path that starts
// with "/" is native already.
std::string NativePath(const std::wstring& path) {
  if (!path.empty() && path[0] == L'/') return pal::to_utf8(path);
  std::wstring rest = path;
  std::string out = pal::fv_root();
  if (rest.size() >= 2 && rest[1] == L':') {
    out += "/drive_";
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
    rest.erase(0, 2);
  }
  for (auto& c : rest)
    if (c == L'\\') c = L'/';
  return out + pal::to_utf8(rest);
}

#endif

}  // namespace fvlog
