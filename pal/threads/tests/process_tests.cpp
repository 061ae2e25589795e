/*
 * Checks starting, opening, ending and collecting processes against real children, mostly this
 * same test binary run again with --fv-child, the name of an FV_TEST_CHILD body and that body's
 * arguments. A child reports through its exit code or through a file under fvtest::root(). Tests
 * that need a child alive at a known point run wait_for_file and create its file with touch() to
 * let it go. start() returns both handles of a child; finish() waits, reads the code and closes
 * both, so it comes last. Tests that close the handles early follow the child through /proc
 * instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pal/base/utf.h"
#include "pal/testing/testing.h"
#include "pal/threads/command_line.h"
#include "pal/threads/process.h"
#include "pal/threads/tests/test_util.h"

namespace {

using namespace threadtest;

// Writes its current folder and then its whole argument vector, argv[0]
// included, each followed by a NUL, to the file named by its first argument.
FV_TEST_CHILD(dump) {
  // The kernel keeps the arguments here with a NUL after each, so the bytes can be copied out
  // unchanged and an empty argument still shows, as two NULs in a row.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string command_line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char cwd[4096];
  // Each failing step has its own exit code, 2 for the folder and 3 for the output file, so the
  // parent's check of the code tells which one it was.
  if (!getcwd(cwd, sizeof cwd)) return 2;
  std::ofstream out(args.at(0), std::ios::binary);
  out << cwd << '\0' << command_line;
  return out ? 0 : 3;
}

// A Linux exit status carries only eight bits, so callers stay within 0 to 255. Text that is not a
// number makes stoi throw instead of giving a code.
FV_TEST_CHILD(exit_with) { return std::stoi(args.at(0)); }

// Ends once the file named by its first argument exists.
FV_TEST_CHILD(wait_for_file) {
  // 120000 rounds of 5 ms are at least 600 seconds, ten times kLongWait. A test's own wait
  // therefore gives up first, and a child whose file never comes still ends by itself, with code
  // 1.
  for (int i = 0; i < 120000; ++i) {
    if (access(args.at(0).c_str(), F_OK) == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}

// The return is reached only if TerminateProcess comes back. Its 0 would then fail the parent,
// which expects 33.
FV_TEST_CHILD(terminate_self) {
  TerminateProcess(GetCurrentProcess(), 33);
  return 0;
}

std::wstring self_exe() { return pal::from_utf8(fvtest::self_exe()); }

std::string file_in_root(const std::string& name) { return fvtest::root() + "/" + name; }

// The temporary stream is closed at the end of the statement, so the file is there when this
// returns. Waiting children look only for the name, not for the content.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Starts this test program with the given arguments (after the program name).
PROCESS_INFORMATION start(const std::vector<std::wstring>& arguments, const wchar_t* folder = nullptr) {
  std::vector<std::wstring> all{self_exe()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // CreateProcessW takes a non-const pointer to the command line, so the text has to be in a
  // string of our own that outlives the call.
  std::wstring line = pal::build_command_line(all);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // ASSERT_TRUE cannot be used in a function that returns a value. A failed start is therefore
  // recorded as a failure and the caller still gets pi, which holds zeros unless the call wrote to
  // it.
  EXPECT_TRUE(CreateProcessW(self_exe().c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE, nullptr, folder, &si, &pi))
      << GetLastError();
  return pi;
}

// Closes both handles but leaves their values in pi, so the caller must not use them afterwards. A
// child that is held at a gate has to be let go or terminated first, or the wait runs its full
// minute.
DWORD finish(PROCESS_INFORMATION& pi) {
  EXPECT_EQ(wait_one(pi.hProcess, kLongWait), WAIT_OBJECT_0);
  // A value that none of the tests expects, so a failed query also fails the caller's comparison.
  DWORD code = 0xDEAD;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Splits the file at its NULs. The last NUL ends a part and does not begin another: a folder, a
// NUL, "a" and two NULs give three parts, the third one empty. A missing file gives no parts,
// which the callers' size checks catch.
std::vector<std::string> read_dump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(all);
  while (std::getline(stream, part, '\0')) parts.push_back(part);
  return parts;
}

// The 22nd field of /proc/<pid>/stat: when the process started. Empty when
// there is no such process.
std::string start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses, so fields can be counted only from after the last closing one.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  // Skips the parenthesis and the space after it, which leaves the text at field 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // The first word read is field 3, so twenty reads leave field 22 in `field`. The loop needs no
  // body, as the reading is done in its condition.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

// Gives the one-letter state that follows the program's name, such as 'Z' for a process that has
// ended but has not been collected by its parent. A process that is gone gives a NUL character,
// which matches no state.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// Polls for things that no handle can be waited on for. The condition is tried before the first
// sleep, so one that already holds costs no time; 12000 rounds of 5 ms give it at least 60
// seconds, as long as kLongWait.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 12000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(CreateProcess, ChildReceivesExactlyTheQuotedArguments) {
  const std::string out = file_in_root("args.bin");
  // Backslashes are the hard part of Windows quoting: they are plain characters except before a
  // quote, where they must be doubled. That matters for the argument ending in one, if it gets
  // quoted, and for the one with two of them before a quote. The last argument would create a file
  // called pwned if a shell saw it.
  const std::vector<std::wstring> arguments = {
      L"plain", L"", L"two words", L"quote\"inside", L"back\\slash", L"trailing\\", L"\\\\\"x\\",
      L"tab\there", L"ünïcödé ☃", L"$(touch pwned) ; | & `x` *",
  };
  // The program name given here differs from the file that is started, so the check below shows
  // that argv[0] comes from the command line and not from the application name.
  std::vector<std::wstring> all{L"my program", L"--fv-child", L"dump", pal::from_utf8(out)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::wstring line = pal::build_command_line(all);
  PROCESS_INFORMATION pi{};
  STARTUPINFOW si{};
  ASSERT_TRUE(CreateProcessW(self_exe().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                             &pi))
      << GetLastError();
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(pi.dwThreadId, pi.dwProcessId);
  // The dump is complete only once the child has ended, so it must not be read before this.
  ASSERT_EQ(finish(pi), 0u);

  const auto dumped = read_dump(out);
  // The child's folder comes first, so argument i is at i + 1. Four leading parts and ten
  // arguments make 14, hence 15 parts; a lost empty argument would show up here as a smaller
  // count.
  ASSERT_EQ(dumped.size(), all.size() + 1);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(dumped[i + 1], pal::to_utf8(all[i])) << i;
  // Nothing went through a shell.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(CreateProcess, TakesTheProgramFromTheCommandLineAndItsFolderFromTheCaller) {
  // No application name: the program is the command line's first part; its
  // ".exe" may be left off on disk. The new program runs in the folder given.
  const std::string out = file_in_root("cwd.bin");
  const std::string folder = file_in_root("work dir");
  std::filesystem::create_directories(folder);
  std::wstring line =
      pal::build_command_line({self_exe() + L".exe", L"--fv-child", L"dump", pal::from_utf8(out)});
  const std::wstring wide_folder = pal::from_utf8(folder);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             wide_folder.c_str(), nullptr, &pi))
      << GetLastError();
  ASSERT_EQ(finish(pi), 0u);
  const auto dumped = read_dump(out);
  ASSERT_GE(dumped.size(), 2u);
  // getcwd gives a path without symbolic links, so the expected folder has to be resolved in the
  // same way before the two are compared.
  EXPECT_EQ(dumped[0], std::filesystem::canonical(folder).string());
  // The child sees the name as the caller spelled it, with the ending, even where the file that
  // runs has none.
  EXPECT_EQ(dumped[1], fvtest::self_exe() + ".exe");
}

// A detached program (as a server started for another program is) has none
// of its caller's standard streams and runs in a session of its own; without
// the flag it shares both.
TEST(CreateProcess, ADetachedProgramHasNoneOfItsCallersStreams) {
  for (const DWORD flags : {DWORD{CREATE_NO_WINDOW}, DWORD{DETACHED_PROCESS | CREATE_NO_WINDOW}}) {
    // The flags are part of the name so that the second round does not find the first round's
    // file, which would let its child end before it is looked at.
    const std::string gate = file_in_root("detached-gate-" + std::to_string(flags));
    std::wstring line = pal::build_command_line({self_exe(), L"--fv-child", L"wait_for_file", pal::from_utf8(gate)});
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, nullptr, &pi))
        << GetLastError();
    // The child is still held at its gate here. Once it has ended there would be no session or
    // streams left to look at.
    EXPECT_EQ(fvtest::is_detached(static_cast<pid_t>(pi.dwProcessId)), (flags & DETACHED_PROCESS) != 0) << flags;
    touch(gate);
    EXPECT_EQ(finish(pi), 0u);
  }
}

TEST(CreateProcess, ExitCodesArriveAsTheProgramGaveThem) {
  for (DWORD code : {0u, 1u, 7u, 254u}) {
    PROCESS_INFORMATION pi = start({L"--fv-child", L"exit_with", std::to_wstring(code)});
    DWORD thread_code = 0;
    // The handle of the primary thread must be signalled and give the code on its own, before
    // anything has asked the process handle.
    ASSERT_EQ(wait_one(pi.hThread, kLongWait), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(pi.hThread, &thread_code));
    EXPECT_EQ(thread_code, code);
    EXPECT_EQ(finish(pi), code);
  }
  PROCESS_INFORMATION pi = start({L"--fv-child", L"terminate_self"});
  EXPECT_EQ(finish(pi), 33u);
}

TEST(CreateProcess, FailsCleanlyForWhatItCannotStart) {
  const std::string text_file = file_in_root("not-a-program");
  // Has content but is not made executable, so the start fails on permission. The garbage file
  // below gets the execute bit, which takes it past that check to fail on its content.
  touch(text_file);
  const std::string garbage = file_in_root("garbage-program");
  std::ofstream(garbage) << "\x01\x02 this is not a program";
  chmod(garbage.c_str(), 0700);
  const std::wstring exe = self_exe();
  const std::wstring root = pal::from_utf8(fvtest::root());

  // One failing start and the error it must leave. An empty application or folder is passed as a
  // null pointer, not as an empty string.
  struct Row {
    const char* what;
    std::wstring application;
    std::wstring command_line;
    std::wstring folder;
    LPVOID environment;
    DWORD flags;
    DWORD error;
  };
  // An environment block ends with two NULs: the one written here and the one the literal adds.
  static char env_block[] = "A=B\0";
  const Row rows[] = {
      {"missing program", root + L"/missing", L"x", L"", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {"missing folder", root + L"/no/such/dir/prog", L"x", L"", nullptr, 0, ERROR_PATH_NOT_FOUND},
      {"missing from the command line", L"", L"\"" + root + L"/missing.exe\" a", L"", nullptr, 0,
       ERROR_FILE_NOT_FOUND},
      {"a folder", root, L"x", L"", nullptr, 0, ERROR_ACCESS_DENIED},
      {"not executable", pal::from_utf8(text_file), L"x", L"", nullptr, 0, ERROR_ACCESS_DENIED},
      {"no program inside", pal::from_utf8(garbage), L"x", L"", nullptr, 0, ERROR_BAD_EXE_FORMAT},
      {"missing current folder", exe, L"x", root + L"/no-such-folder", nullptr, 0, ERROR_DIRECTORY},
      {"own environment", exe, L"x", L"", env_block, 0, ERROR_NOT_SUPPORTED},
      {"suspended", exe, L"x", L"", nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
      {"nothing to start", L"", L"   ", L"", nullptr, 0, ERROR_INVALID_PARAMETER},
#if !FV_PAL_HAVE_PATHS
      {"Windows-form path without the paths area", L"C:\\Windows\\prog.exe", L"x", L"", nullptr, 0,
       ERROR_PATH_NOT_FOUND},
#endif
  };
  const std::size_t handles_before = pal::open_handle_count();
  for (const Row& row : rows) {
    // Each row gets its own writable copy, because the rows are const and the call takes a
    // non-const pointer.
    std::wstring line = row.command_line;
    PROCESS_INFORMATION pi{};
    // Cleared so that an error left by the row before cannot pass for this row's.
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(row.application.empty() ? nullptr : row.application.c_str(), line.data(), nullptr,
                                nullptr, FALSE, row.flags, row.environment,
                                row.folder.empty() ? nullptr : row.folder.c_str(), nullptr, &pi))
        << row.what;
    EXPECT_EQ(GetLastError(), row.error) << row.what;
    EXPECT_EQ(pi.hProcess, nullptr) << row.what;
  }
  // The program itself can be started, so the missing PROCESS_INFORMATION is the only reason for
  // this failure.
  std::wstring line = L"x";
  EXPECT_FALSE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Covers all the failed starts at once: a handle left behind by even one of them would raise the
  // count.
  EXPECT_EQ(pal::open_handle_count(), handles_before);
}

#if FV_PAL_HAVE_PATHS
// Expects self_exe() to be an absolute path: /a/b becomes Z:\a\b, which is used both as the
// application name and as the first part of the command line.
TEST(CreateProcess, StartsAProgramNamedByAWindowsFormPath) {
  // Z:\ stands for the native root.
  std::wstring windows_form = L"Z:" + self_exe();
  for (wchar_t& c : windows_form)
    if (c == L'/') c = L'\\';
  std::wstring line = pal::build_command_line({windows_form, L"--fv-child", L"exit_with", L"5"});
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(windows_form.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             nullptr, &pi))
      << GetLastError();
  EXPECT_EQ(finish(pi), 5u);
}
#endif

TEST(TerminateProcess, EndsTheChildWithTheGivenCode) {
  // Nothing creates this file, so the child runs until it is terminated.
  PROCESS_INFORMATION pi = start({L"--fv-child", L"wait_for_file", pal::from_utf8(file_in_root("never"))});
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(wait_one(pi.hProcess, 0), WAIT_TIMEOUT);

  // This code does not fit into the eight bits of a Linux exit status, so getting it back whole
  // shows that it is kept apart from what the system reports.
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 0xFFFFFFFFu));
  ASSERT_EQ(wait_one(pi.hThread, kLongWait), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  // An ended process cannot be terminated again.
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The refused second call asked for code 1; the first code must still stand.
  EXPECT_EQ(finish(pi), 0xFFFFFFFFu);
}

TEST(OpenProcess, RefusesPidsWithoutAProcess) {
  SetLastError(0);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  const pid_t pid = fvtest::spawn_child("exit_with", {"0"});
  ASSERT_GT(pid, 0);
  // An ended child keeps its pid until its parent collects it, so the pid is free only after this
  // wait.
  ASSERT_EQ(fvtest::wait_child(pid, kLongWait), 0);  // ended and reaped
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(OpenProcess, HandleStaysWithItsProcessAfterThatEndsAndIsReaped) {
  const std::string go = file_in_root("go");
  // Started without CreateProcessW, so the handle opened below is the only one this test has for
  // the process.
  const pid_t pid = fvtest::spawn_child("wait_for_file", {go});
  ASSERT_GT(pid, 0);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE,
                               static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr) << GetLastError();
  EXPECT_EQ(wait_one(process, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  touch(go);
  ASSERT_EQ(wait_one(process, kLongWait), WAIT_OBJECT_0);
  // It is not our child: its parent still collects it, with its own status.
  EXPECT_EQ(fvtest::wait_child(pid, kLongWait), 0);
  // The signal has to outlast the pid: the process has now been collected, and the handle still
  // reports its end.
  EXPECT_EQ(wait_one(process, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(process, 1));  // no signal goes to whoever has the pid now
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(process);
}

TEST(OpenProcess, EnforcesTheRightsOfEachHandle) {
  PROCESS_INFORMATION pi = start({L"--fv-child", L"wait_for_file", pal::from_utf8(file_in_root("never"))});
  // Each handle gets a single right, so a call that succeeds on one of them and fails on another
  // shows that the right belongs to the handle and not to the process.
  HANDLE wait_only = OpenProcess(SYNCHRONIZE, FALSE, pi.dwProcessId);
  HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pi.dwProcessId);
  HANDLE terminate = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
  ASSERT_NE(wait_only, nullptr);
  ASSERT_NE(query, nullptr);
  ASSERT_NE(terminate, nullptr);

  DWORD code = 0;
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(wait_only, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(GetExitCodeProcess(wait_only, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The refused termination must not have touched the process, which is still running.
  EXPECT_EQ(wait_one(wait_only, 0), WAIT_TIMEOUT);

  ASSERT_TRUE(TerminateProcess(terminate, 5));
  EXPECT_EQ(wait_one(wait_only, kLongWait), WAIT_OBJECT_0);
  // Every handle of the process knows the code it was ended with.
  ASSERT_TRUE(GetExitCodeProcess(query, &code));
  EXPECT_EQ(code, 5u);
  // The right to terminate does not include the right to query, even after the process has ended.
  EXPECT_FALSE(GetExitCodeProcess(terminate, &code));
  for (HANDLE h : {wait_only, query, terminate}) CloseHandle(h);
  EXPECT_EQ(finish(pi), 5u);
}

TEST(OpenProcess, OpensTheCallingProcess) {
  HANDLE self = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr) << GetLastError();
  EXPECT_EQ(wait_one(self, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
  CloseHandle(self);
}

TEST(CreateProcess, ChildrenAreCollectedWhenTheirHandlesAreClosed) {
  // Closed while running: collected once it ends.
  const std::string go = file_in_root("go-running");
  PROCESS_INFORMATION running = start({L"--fv-child", L"wait_for_file", pal::from_utf8(go)});
  const auto running_pid = static_cast<pid_t>(running.dwProcessId);
  // Taken while the child is held at its gate. A pid can be given out again, so the child counts
  // as gone when the pid has no process or one with another start time.
  const std::string running_start = start_time_of(running_pid);
  ASSERT_FALSE(running_start.empty());
  CloseHandle(running.hThread);
  CloseHandle(running.hProcess);
  touch(go);
  // The child is let go after its handles are closed, so no call here marks the moment it is
  // collected and the test has to poll.
  EXPECT_TRUE(eventually([&] { return start_time_of(running_pid) != running_start; }));

  // Ended but not yet looked at: collected as its last handle closes.
  const std::string go2 = file_in_root("go-ended");
  PROCESS_INFORMATION ended = start({L"--fv-child", L"wait_for_file", pal::from_utf8(go2)});
  const auto ended_pid = static_cast<pid_t>(ended.dwProcessId);
  const std::string ended_start = start_time_of(ended_pid);
  touch(go2);
  // Read from /proc and not through a handle, because a wait on the handle could itself collect
  // the child and spoil the case.
  ASSERT_TRUE(eventually([&] { return state_of(ended_pid) == 'Z'; }));
  CloseHandle(ended.hProcess);
  EXPECT_EQ(state_of(ended_pid), 'Z');  // the thread handle still holds it
  CloseHandle(ended.hThread);
  // Checked once, without polling: the child must be collected by the time the last CloseHandle
  // returns.
  EXPECT_NE(start_time_of(ended_pid), ended_start);
}

}  // namespace
