// fv-scan: scans the sheets in the scanner's feeder as a scanning host does,
// through the in-process HAL and the HAL service (or, with --direct, straight
// through the driver library), and writes every side as a file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/scan/hal_scan_job.h"
#include "tools/scan/scan_job.h"
#include "tools/scan/scan_options.h"

namespace {

std::atomic<bool> g_cancel{false};
std::atomic<bool> g_finished{false};
int g_signalPipe[2] = {-1, -1};

// How long a cancelled scan may take to stop between two blocks before the
// program ends without waiting for the driver call it is in.
constexpr auto kCancelGrace = std::chrono::milliseconds(700);

extern "C" void OnSignal(int) {
  const int saved = errno;
  g_cancel.store(true);
  const char byte = 1;
  ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// Ctrl-C (or SIGTERM) first asks the scan to stop between two blocks, which
// cancels the job and unlocks and closes the scanner. A scan that is inside
// a driver call that waits (a silent scanner, a scanner another program
// holds) cannot get there soon; the program then ends at once. The scanner
// stays usable: its lock and the program's named objects go with the
// process, and the next run removes a half-written image file.
void WatchForCancel() {
  char byte = 0;
  while (::read(g_signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  const auto deadline = std::chrono::steady_clock::now() + kCancelGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (g_finished.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (g_finished.load()) return;
  std::cout.flush();
  static const char kMessage[] = "fv-scan: scan cancelled\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  ::_exit(fvscan::kExitCancelled);
}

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

  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
    std::cerr << "fv-scan: cannot set up Ctrl-C handling\n";
    return fvscan::kExitFailed;
  }
  std::thread(WatchForCancel).detach();
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  int code = fvscan::kExitFailed;
  if (parsed.options.road.value_or(fvscan::DefaultRoad()) == fvscan::Road::Hal) {
    code = fvscan::RunHalScan(parsed.options, std::cout, std::cerr, &g_cancel);
  } else {
    const fvscan::DriverLibrary library;
    if (library.Bound()) {
      code = fvscan::RunScan(library.entries, parsed.options, std::cout, std::cerr, &g_cancel);
    } else {
      std::cerr << "fv-scan: cannot load the driver library FV7310LD (error " << library.loadError << ")\n";
    }
  }
  g_finished.store(true);
  if (code == fvscan::kExitCancelled) {
    // A cancelled scan may have left the cleaning thread inside the image
    // filter library on a page it let go; the program ends without running
    // the loaded libraries' exit-time destructors under that thread.
    std::cout.flush();
    std::cerr.flush();
    ::_exit(code);
  }
  return code;
}
