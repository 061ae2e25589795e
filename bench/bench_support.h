// What the benchmark programs share: the CPU clock of the calling thread, a
// failure that marks the run failed, and the main that gives a run without
// FV_ROOT a folder of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

inline void Fail(benchmark::State& state, const std::string& message) {
  Failed() = true;
  state.SkipWithError(message.c_str());
}

// The platform layer keeps its registry and named objects under FV_ROOT; a
// run without one gets a folder of its own, removed at the end.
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
    std::filesystem::remove_all(root, ec);
  }
  return Failed() ? 1 : 0;
}

}  // namespace fvbench
