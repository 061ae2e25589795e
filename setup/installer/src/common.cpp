// Helpers of the installer program: its own paths, the checks on paths and
// libraries, and the runner of registration programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pal/base/errors.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/paths/module_path.h"
#include "pal/sync/sync.h"
#include "pal/threads/command_line.h"
#include "pal/threads/process.h"
#include "setup/installer/src/installer.h"
#include "setup/installer/utils/setup_utils.h"

namespace kpxinstall {

// A result that fills the buffer was cut, so it counts as a failure and gives an empty path.
std::wstring GetExePath() {
  wchar_t path[1024];
  const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
  if (length == 0 || length >= 1024) return {};
  return std::wstring(path, length);
}

// Keeps the trailing backslash: "C:\A\x.exe" gives "C:\A\". A bare file name gives an empty
// string.
std::wstring GetFolderOfPath(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Unlike GetFolderOfPath it drops the last backslash, giving "C:\A". A program path of MAX_PATH
// characters or more gives an empty string, even where GetExePath still succeeds.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::wstring text(path, length);
  const std::size_t slash = text.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : text.substr(0, slash);
}

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK) return folder;
  return L"C:\\Windows";
}

// Checks part by part, with both kinds of slash as separators. "a\b.inf" passes; "a\..\b", "a\\b"
// and "a\" are refused, the last two for an empty part.
bool IsSafeRelativePath(const std::wstring& path) {
  if (path.empty() || path[0] == L'\\' || path[0] == L'/') return false;
  // A colon would allow a drive, as in "C:x", which does not start with a slash.
  if (path.find(L':') != std::wstring::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of(L"\\/", start);
    const std::wstring part = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (part.empty() || part == L"." || part == L"..") return false;
    if (end == std::wstring::npos) return true;
    start = end + 1;
  }
}

bool IsSafeModelName(const std::wstring& model) {
  return !model.empty() && model != L"." && model != L".." && model.find_first_of(L"\\/:") == std::wstring::npos;
}

namespace {

// Owned by root or by us, and not writable by group or others.
bool TrustedEntry(const std::string& native, bool folder) {
  // O_NOFOLLOW makes a link fail here, and fstat then judges the very object that was opened. Mode
  // 0755 passes the 022 mask, 0775 does not.
  const int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & 022) == 0 &&
                  (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  close(fd);
  return ok;
}

}  // namespace

// The folder is checked before the file, because anyone who can write to the folder can replace
// the file whatever its own mode is.
bool IsTrustedLibraryFile(const std::wstring& windowsPath) {
  const std::string native = pal::to_native_path(windowsPath);
  const std::size_t slash = native.find_last_of('/');
  if (native.empty() || native[0] != '/' || slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? "/" : native.substr(0, slash);
  if (!TrustedEntry(folder, true)) return false;
  // The loader takes our form of the name (X.dll -> libX.so) first, then the
  // name as written: whichever of the two is there must be trusted.
  std::string name = native.substr(slash + 1);
  std::vector<std::string> candidates{native};
  if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".dll") == 0 || name.compare(name.size() - 4, 4, ".DLL") == 0))
    candidates.push_back(folder + "/lib" + name.substr(0, name.size() - 4) + ".so");
  bool any = false;
  for (const std::string& candidate : candidates) {
    struct stat st;
    // lstat also sees a link whose target is missing; such an entry is then refused below instead
    // of being passed over as absent.
    if (lstat(candidate.c_str(), &st) != 0) continue;
    if (!TrustedEntry(candidate, false)) return false;
    any = true;
  }
  // False if neither form of the name exists.
  return any;
}

// True means that the program ended in time, whatever its exit code, which is just logged. False
// means that it did not start or had to be ended.
bool RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                const std::wstring& workFolder, DWORD limitMs) {
  std::vector<std::wstring> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // CreateProcessW may change the command line in place, so it gets a string of our own and not a
  // constant.
  std::wstring line = pal::build_command_line(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      workFolder.c_str(), &startup, &process)) {
    WriteDifXActionsLog(L"Could not start %s: error 0x%08X", line.c_str(), GetLastError());
    return false;
  }
  bool ended = WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
  if (ended) {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    WriteDifXActionsLog(L"%s exited with %u", line.c_str(), code);
  } else {
    WriteDifXActionsLog(L"%s did not end within %u ms and was ended", line.c_str(), limitMs);
    TerminateProcess(process.hProcess, 0xFFFFFFFFu);
    // Termination is not immediate, so this gives the process up to 5 seconds to be gone.
    WaitForSingleObject(process.hProcess, 5000);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended;
}

// Fits a 32-bit result into an exit status of one byte. 0 and 1 stay, and -2 to -5 become 254 to
// 251. Otherwise the low byte is kept if it lies between 2 and 250: 0x80070005 gives 5. The rest
// give 250, so 256, whose low byte is 0, cannot pass for success.
int ExitStatusOf(std::int32_t code) {
  if (code == 0 || code == 1) return code;
  if (code >= -5 && code <= -2) return code & 0xFF;
  const int low = static_cast<int>(static_cast<std::uint32_t>(code) & 0xFFu);
  return low >= 2 && low <= 250 ? low : 250;
}

}  // namespace kpxinstall
