/*
 * Writes the installer's log lines, reads a file's version text, tells a 64-bit system from a
 * 32-bit one and waits on a handle while messages are dispatched. A log call formats its message,
 * turns it into single bytes with CR LF ends and appends it to a file opened for that call alone,
 * so no log state is kept between calls. Failures stay quiet: a log that cannot be opened drops
 * its line, and a version that cannot be read becomes a fixed text.
 */
#include "setup/installer/utils/setup_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

#include "pal/base/errors.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"
#include "pal/sync/sync.h"
#include "pal/text/format.h"
#include "pal/threads/clock.h"
#include "pal/threads/messages.h"

namespace setup_utils {
namespace {

// Appends the bytes to the log file in one write, so that lines of processes
// taking turns never interleave. A missing folder (or any other failure to
// open) silences the log.
void AppendToLog(const wchar_t* windowsPath, const std::string& bytes) {
  const std::string path = pal::to_native_path(windowsPath);
  // O_APPEND places each write at the file's current end, whatever other processes have added
  // since the open. O_CLOEXEC keeps the descriptor out of programs started meanwhile by other
  // threads.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  // A short write continues at the first unwritten byte and an interrupted one is repeated; any
  // other failure drops the rest of the line.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

}  // namespace

std::wstring CoInstallerTimeStamp(const SYSTEMTIME* t) {
  SYSTEMTIME zero{};
  if (!t) t = &zero;
  // The milliseconds field is written as 0: the stamp has second resolution.
  return FormatCString(L"%d/%02d/%02d %02d:%02d:%02d:%03d ", t->wYear, t->wMonth, t->wDay, t->wHour, t->wMinute,
                       t->wSecond, 0);
}

std::string LogBytes(const std::wstring& message) {
  std::string bytes;
  bytes.reserve(message.size() + 2);
  for (const wchar_t c : message) {
    if (c == L'\n') {
      bytes += "\r\n";
    } else {
      // wchar_t can be signed; as an unsigned number a negative value becomes large and gives '?'
      // instead of passing the test for one byte.
      const auto code = static_cast<std::uint32_t>(c);
      bytes += code <= 0xFF ? static_cast<char>(code) : '?';
    }
  }
  bytes += "\r\n";
  return bytes;
}

}  // namespace setup_utils

void WriteDifXActionsLog(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // A null format still writes a line, empty but for its end.
  const std::wstring message = format ? pal::vformat(format, args) : std::wstring();
  va_end(args);
  setup_utils::AppendToLog(kDifXActionsLogPath, setup_utils::LogBytes(message));
}

void WriteCoInstallerLog(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring message = format ? pal::vformat(format, args) : std::wstring();
  va_end(args);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The stamp is joined to the message before the conversion, so a message with inner line feeds
  // has a stamp on its first line only.
  setup_utils::AppendToLog(kCoInstallerLogPath, setup_utils::LogBytes(setup_utils::CoInstallerTimeStamp(&now) + message));
}

bool Is64BitWindows() {
  using Wow64DirectoryFn = UINT (*)(LPWSTR, UINT);
  // This takes no reference on the module, so there is nothing to free.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return false;
  auto wow64 = reinterpret_cast<Wow64DirectoryFn>(GetProcAddress(kernel, "GetSystemWow64DirectoryW"));
  if (!wow64) return false;
  wchar_t folder[MAX_PATH];
  // A result other than 0 is a length, either copied or required, and both mean that the folder
  // exists. The last error has a meaning only after 0.
  if (wow64(folder, MAX_PATH) != 0) return true;
  return GetLastError() != ERROR_CALL_NOT_IMPLEMENTED;
}

std::wstring FormatCString(const wchar_t* format, ...) {
  if (!format) return {};
  va_list args;
  va_start(args, format);
  std::wstring text = pal::vformat(format, args);
  va_end(args);
  return text;
}

DWORD WaitWithMessagePump(HANDLE handle, DWORD timeOutMs) {
  // With 0 or INFINITE the remaining time never changes: 0 looks again after each batch of
  // messages and ends once no input is waiting, INFINITE waits on.
  const bool limited = timeOutMs != INFINITE && timeOutMs != 0;
  DWORD remaining = timeOutMs;
  DWORD last = GetTickCount();
  bool grace = false;
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, remaining, QS_ALLINPUT);
    // With one handle, WAIT_OBJECT_0 + 1 means that input arrived; every other result is final.
    if (result != WAIT_OBJECT_0 + 1) return result;
    MSG msg;
    // The queue must be emptied, since the wait wakes for new input and not for messages already
    // seen and left behind.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!limited) continue;
    if (grace) {
      // The 50 ms granted after the limit were also ended by input: look at
      // the handle once more and stop, so that a steady stream of messages
      // cannot keep a limited wait going for ever.
      return MsgWaitForMultipleObjects(1, &handle, FALSE, 0, 0) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    const DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    const DWORD elapsed = now - last;
    // For a limit of 1000, messages handled by 300 leave 700. If the next batch is done only at
    // 1100, 800 have elapsed, which is not below 700, so the 50 ms grace begins.
    if (elapsed < remaining) {
      remaining -= elapsed;
    } else {
      remaining = 50;
      grace = true;
    }
    last = now;
  }
}

std::wstring GetFileVersionString(const std::wstring& path) {
  // Stays the answer whenever a step below fails.
  std::wstring result = L"X, X, X, X";
  HMODULE version = LoadLibraryW(L"Version.dll");
  if (!version) return result;
  using SizeFn = DWORD (*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL (*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL (*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  auto size_of = reinterpret_cast<SizeFn>(GetProcAddress(version, "GetFileVersionInfoSizeW"));
  auto info_of = reinterpret_cast<InfoFn>(GetProcAddress(version, "GetFileVersionInfoW"));
  auto query = reinterpret_cast<QueryFn>(GetProcAddress(version, "VerQueryValueW"));
  if (size_of && info_of && query) {
    DWORD handle = 0;
    const DWORD size = size_of(path.c_str(), &handle);
    if (size != 0) {
      std::vector<unsigned char> block(size, 0);
      if (info_of(path.c_str(), 0, size, block.data())) {
        void* translation = nullptr;
        UINT length = 0;
        if (query(block.data(), L"\\VarFileInfo\\Translation", &translation, &length) && translation &&
            length >= 4) {
          const auto* words = static_cast<const WORD*>(translation);
          // Exactly the key's size: 16 characters up to the second backslash, 8 hex digits, 12 for
          // "\FileVersion" and the terminator. Words 0x0409 and 0x04b0 give
          // "\StringFileInfo\040904b0\FileVersion".
          wchar_t key[37];
          if (swprintf_s(key, L"\\StringFileInfo\\%04x%04x\\FileVersion", words[0], words[1]) > 0) {
            void* text = nullptr;
            UINT chars = 0;
            // The text lies inside block, so it is copied into result before block is destroyed.
            if (query(block.data(), key, &text, &chars) && text) result = static_cast<const wchar_t*>(text);
          }
        }
      }
    }
  }
  FreeLibrary(version);
  return result;
}

// The number is printed beside the name so that an unknown state can still be read from a log; a
// state of 0, which StopService and StartService set when their first query fails, shows as
// "Undefine 00000000".
std::wstring GetServiceStateName(DWORD state) {
  switch (state) {
    case 1: return FormatCString(L"SERVICE_STOPPED %08X", state);
    case 2: return FormatCString(L"SERVICE_START_PENDING %08X", state);
    case 3: return FormatCString(L"SERVICE_STOP_PENDING %08X", state);
    case 4: return FormatCString(L"SERVICE_RUNNING %08X", state);
    case 5: return FormatCString(L"SERVICE_CONTINUE_PENDING %08X", state);
    case 6: return FormatCString(L"SERVICE_PAUSE_PENDING %08X", state);
    case 7: return FormatCString(L"SERVICE_PAUSED %08X", state);
    default: return FormatCString(L"Undefine %08X", state);
  }
}
