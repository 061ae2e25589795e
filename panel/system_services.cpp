/*
 * Starts a child process and waits for it, formats wide text, and tells whether the process has
 * superuser rights or an administrator group. The launcher folds start errors, exit codes and the
 * wait result into one number. Token facts come from the process's own ids unless a test has
 * stored an override, which the mutex guards.
 */
#include "panel/system_services.h"

#include <grp.h>
#include <unistd.h>

#include <cstdarg>
#include <mutex>
#include <vector>

#include "foundation/log/log_interface.h"
#include "setup/installer/utils/setup_utils.h"
#include "pal/base/errors.h"
#include "pal/threads/process.h"

std::wstring ProcessCommandLine(const std::wstring& program, const std::wstring& arguments) {
  const std::size_t slash = program.find_last_of(L'\\');
  std::wstring line = slash == std::wstring::npos ? program : program.substr(slash + 1);
  if (!arguments.empty() && arguments.front() != L' ') line += L' ';
  return line + arguments;
}

unsigned int RunProcessAndWait(const std::wstring& program, const std::wstring& folder,
                               const std::wstring& arguments, DWORD flags, int seconds) {
  // CreateProcessW may write into the command line, so it needs a mutable buffer of its own.
  std::wstring line = ProcessCommandLine(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return GetLastError();
  const DWORD wait = WaitWithMessagePump(process.hProcess, seconds == -1 ? INFINITE : static_cast<DWORD>(seconds) * 1000u);
  DWORD code = 0;
  // After a timeout the process is left running, and its exit code reads as STILL_ACTIVE.
  const unsigned int result = GetExitCodeProcess(process.hProcess, &code) ? code : wait;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

std::wstring FormatWString(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = CLogInterface::FormatV(format, args);
  va_end(args);
  return text;
}

namespace fvcp {
namespace {

std::mutex g_factsLock;
std::optional<TokenFacts> g_testFacts;

bool IsAdminGroup(gid_t gid) {
  if (gid == 0) return true;
  const group* entry = getgrgid(gid);
  if (!entry || !entry->gr_name) return false;
  const std::string name = entry->gr_name;
  return name == "sudo" || name == "wheel" || name == "admin";
}

}  // namespace

TokenFacts ReadTokenFacts() {
  {
    std::lock_guard lock(g_factsLock);
    if (g_testFacts) return *g_testFacts;
  }
  TokenFacts facts;
  facts.effectiveAdmin = geteuid() == 0;
  facts.adminGroupInToken = facts.effectiveAdmin || IsAdminGroup(getegid());
  // A size of 0 only asks for the number of groups.
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    // A failed second call gives -1, so the loop does not run.
    for (int i = 0; i < got && !facts.adminGroupInToken; ++i) facts.adminGroupInToken = IsAdminGroup(groups[i]);
  }
  return facts;
}

void SetTokenFactsForTests(std::optional<TokenFacts> facts) {
  std::lock_guard lock(g_factsLock);
  g_testFacts = facts;
}

}  // namespace fvcp
