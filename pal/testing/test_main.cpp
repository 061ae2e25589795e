// The main of every test program. It gives the process its own FV_ROOT (a new
// temporary folder, removed at the end with the root's runtime folder unless
// FV_KEEP_ROOT is set), so tests that CTest runs in parallel never share a
// registry, folders or named objects.
// A child started by fvtest::spawn_child keeps its parent's FV_ROOT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pal/base/root.h"
#include "pal/testing/testing.h"

namespace fvtest {
int run_child_if_asked(int argc, char** argv);

namespace {
std::string g_root;
}

const std::string& root() { return g_root; }

}  // namespace fvtest

int main(int argc, char** argv) {
  const bool is_child = argc >= 3 && std::string(argv[1]) == "--fv-child";
  bool made_root = false;
  if (is_child && std::getenv("FV_ROOT")) {
    fvtest::g_root = std::getenv("FV_ROOT");
  } else {
    std::string base = std::filesystem::temp_directory_path().string() + "/fvtest-XXXXXX";
    if (!mkdtemp(base.data())) return 99;
    fvtest::g_root = base;
    setenv("FV_ROOT", base.c_str(), 1);
    made_root = true;
  }
  int rc = fvtest::run_child_if_asked(argc, argv);
  if (rc < 0) {
    testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  if (made_root && !std::getenv("FV_KEEP_ROOT")) {
    std::error_code ec;
    setenv("FV_ROOT", fvtest::g_root.c_str(), 1);  // a test may have switched it
    std::filesystem::remove_all(pal::runtime_dir_path(), ec);
    std::filesystem::remove_all(fvtest::g_root, ec);
  }
  return rc;
}
