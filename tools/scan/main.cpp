// fv-scan: scans the sheets in the scanner's feeder as a scanning host does,
// through the in-process HAL and the HAL service (or, with --direct, straight
// through the driver library), and writes every side as a file.
#include <signal.h>

#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "tools/scan/hal_scan_job.h"
#include "tools/scan/scan_job.h"
#include "tools/scan/scan_options.h"

namespace {

std::atomic<bool> g_cancel{false};

extern "C" void OnSignal(int) { g_cancel.store(true); }

}  // namespace

int main(int argc, char** argv) {
  const fvscan::ParsedCommandLine parsed = fvscan::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << fvscan::UsageText();
    return fvscan::kExitOk;
  }
  if (!parsed.error.empty()) {
    std::cerr << "fv-scan: " << parsed.error << "\n" << fvscan::UsageText();
    return fvscan::kExitUsage;
  }

  // Ctrl-C cancels the job (between two blocks, or on the HAL road after the
  // sheet being read); the scanner is still unlocked
  // and closed. A second one ends the program at once.
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  if (parsed.options.road.value_or(fvscan::DefaultRoad()) == fvscan::Road::Hal)
    return fvscan::RunHalScan(parsed.options, std::cout, std::cerr, &g_cancel);

  const fvscan::DriverLibrary library;
  if (!library.Bound()) {
    std::cerr << "fv-scan: cannot load the driver library FV7310LD (error " << library.loadError << ")\n";
    return fvscan::kExitFailed;
  }

  return fvscan::RunScan(library.entries, parsed.options, std::cout, std::cerr, &g_cancel);
}
