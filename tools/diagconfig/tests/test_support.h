// What the tests of the configuration server and emitter share: the
// configuration file of this test's FV_ROOT, reading files, running the
// registration program, and waiting for something that happens on another
// thread.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pal/base/utf.h"
#include "pal/paths/mapping.h"
#include "pal/testing/testing.h"
#include "tools/diagconfig/diagconfig_file.h"

extern char** environ;

namespace fvdiagconfigtest {

inline std::string native(const std::wstring& path) { return pal::to_native_path(path); }

// Writes the company's configuration file (its folder is made as needed).
inline void write_config(const std::string& text, const std::wstring& company = L"Corvantis") {
  const std::filesystem::path file = native(fvdiagconfig::ConfigFilePath(company));
  std::filesystem::create_directories(file.parent_path());
  // Written beside and renamed over, as an editor saves.
  const std::filesystem::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temporary, file);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program with its arguments (no shell) and answers its exit code.
inline int run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string name = program;
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return fvtest::wait_child(pid, 60000);
}

// Waits at most a minute for the condition, which another thread or the
// server's watcher makes true.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace fvdiagconfigtest
