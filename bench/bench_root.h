// The main of the benchmark programs: the platform layer keeps its registry
// and named objects under FV_ROOT, so a run without one gets a folder of its
// own, removed at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace fvbench {

// Runs the benchmarks named on the command line; 1 when `failed` was set by
// one of them, 2 for an unknown argument.
inline int RunInOwnRoot(int argc, char** argv, const bool& failed) {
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
  return failed ? 1 : 0;
}

}  // namespace fvbench
