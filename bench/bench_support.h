// What the benchmark programs share: the CPU clock of the calling thread and
// of another process, a failure that marks the run failed, and the main that
// gives a run without FV_ROOT a folder of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pal/base/root.h"

namespace fvbench {

inline bool& Failed() {
  static bool failed = false;
  return failed;
}

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time (user and system) of another process, from /proc/<pid>/stat.
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of one memcpy of `bytes` bytes between buffers already in
// memory, per 10^6 bytes: the best of a few.
inline double MemcpyMsPerMB(std::size_t bytes) {
  std::vector<char> from(bytes, 1), to(bytes, 0);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    const double s = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
    best = std::min(best, s);
  }
  return best * 1e3 / (static_cast<double>(bytes) / 1e6);
}

// The peak resident memory of a process ("self" or a pid) in MB, and a reset
// of the peak.
inline double PeakResidentMB(const std::string& process = "self") {
  std::ifstream in("/proc/" + process + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}
inline void ResetPeakResident(const std::string& process = "self") {
  std::ofstream("/proc/" + process + "/clear_refs") << "5";
}

inline void Fail(benchmark::State& state, const std::string& message) {
  Failed() = true;
  state.SkipWithError(message.c_str());
}

// The platform layer keeps its registry under FV_ROOT and its named objects
// in that root's runtime folder; a run without one gets a folder of its own,
// removed at the end with its runtime folder.
inline int Main(int argc, char** argv) {
  std::string root;
  if (!std::getenv("FV_ROOT")) {
    root = (std::filesystem::temp_directory_path() / "fvbench-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    setenv("FV_ROOT", root.c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!root.empty()) {
    std::error_code ec;
    setenv("FV_ROOT", root.c_str(), 1);
    std::filesystem::remove_all(pal::runtime_dir_path(), ec);
    std::filesystem::remove_all(root, ec);
  }
  return Failed() ? 1 : 0;
}

}  // namespace fvbench
