// Test support: a fresh FV_ROOT per test process, and child processes that run
// a named entry point of the same test program (for tests of named objects,
// the registry and servers across processes).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace fvtest {

// The FV_ROOT folder that the test main created for this process.
const std::string& root();

// The absolute path of the running test program.
std::string self_exe();

using ChildMain = std::function<int(const std::vector<std::string>& args)>;

// Registers a child entry point; use FV_TEST_CHILD instead.
bool register_child(const char* name, ChildMain main);

// Starts this test program as a child that runs the named entry point with the
// given arguments; the child inherits FV_ROOT. Returns its pid (or -1).
pid_t spawn_child(const std::string& name, const std::vector<std::string>& args = {});

// Starts another program with an argument vector (never a shell); standard
// output and error go to the files named, created owner-only (empty:
// inherited). The program inherits FV_ROOT. Returns its pid (or -1).
pid_t spawn_program(const std::string& exe, const std::vector<std::string>& args,
                    const std::string& out_path = "/dev/null", const std::string& err_path = "");

// Waits for a child for at most timeout_ms; returns its exit code, 128+signal
// when it was killed by a signal, or -1 when it did not end in time (it is then
// killed).
int wait_child(pid_t pid, int timeout_ms = 30000);

// Whether a running process is detached from any terminal: its standard
// input, output and error are the null device and it runs in a session
// other than the caller's.
bool is_detached(pid_t pid);

}  // namespace fvtest

// Defines a child entry point: FV_TEST_CHILD(holder) { ...; return 0; }
// The body sees `args`, the arguments given to spawn_child.
#define FV_TEST_CHILD(name)                                                                            \
  static int fv_child_##name(const std::vector<std::string>& args);                                    \
  [[maybe_unused]] static const bool fv_child_registered_##name = ::fvtest::register_child(#name, fv_child_##name); \
  static int fv_child_##name([[maybe_unused]] const std::vector<std::string>& args)
