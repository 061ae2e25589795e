/*
 * Starts child processes with posix_spawn and collects their exit codes with waitpid. A test child
 * is this same program run again with --fv-child and an entry name ahead of its arguments; there
 * run_child_if_asked finds that name in the map that register_child filled, so the registrations
 * must have run before it is called. A pid got from a spawn function has to go through wait_child
 * to be reaped.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <map>
#include <thread>

#include "pal/testing/testing.h"

extern char** environ;

namespace fvtest {

// The map is a local static so that it exists at the first registration: those run as initialisers
// of static variables, in no fixed order across source files.
std::map<std::string, ChildMain>& children() {
  static std::map<std::string, ChildMain> m;
  return m;
}

bool register_child(const char* name, ChildMain main) {
  children()[name] = std::move(main);
  return true;
}

std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so the string is built from the returned length.
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

namespace {

// Starts `exe` with `args` after it; standard output and error go to the
// files named (empty: inherited).
pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& out_path,
            const std::string& err_path) {
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into the strings of argv_s, which must not change from here until posix_spawn
  // returns.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out_path.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!err_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

pid_t spawn_child(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> child_args{"--fv-child", name};
  child_args.insert(child_args.end(), args.begin(), args.end());
  return spawn(self_exe(), child_args, "", "");
}

pid_t spawn_program(const std::string& exe, const std::vector<std::string>& args, const std::string& out_path,
                    const std::string& err_path) {
  return spawn(exe, args, out_path, err_path);
}

int wait_child(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // After SIGKILL a blocking wait is enough to reap the child, so that it does not stay as a
      // zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs a child entry point when the program was started by spawn_child;
// returns -1 when it was not.
int run_child_if_asked(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--fv-child") return -1;
  auto it = children().find(argv[2]);
  // 127 is not negative, so main takes it as an exit code and a child with an unknown entry name
  // does not run the tests instead.
  if (it == children().end()) return 127;
  std::vector<std::string> args(argv + 3, argv + argc);
  return it->second(args);
}

}  // namespace fvtest

bool fvtest::is_detached(pid_t pid) {
  for (int fd = 0; fd < 3; ++fd) {
    std::error_code ec;
    const auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    if (ec || target != "/dev/null") return false;
  }
  return getsid(pid) != getsid(0);
}
