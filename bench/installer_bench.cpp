// The installer program on the package's payload: one install and one
// uninstall into the benchmark's own FV_ROOT, with a virtual scanner plugged
// in, each run as the setup runs it (a process started with the action and
// the INF, judged by its exit code).
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/paths/mapping.h"
#include "pal/sync/sync.h"
#include "pal/threads/command_line.h"
#include "pal/threads/process.h"
#include "tools/scan/host_setup.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

int RunInstaller(const char* action) {
  const std::string payload = fvscan::PayloadFolder();
  const std::wstring program = pal::to_windows_path(payload + "/KPXInstallDriverX");
  std::wstring line =
      pal::build_command_line({program, pal::from_utf8(action), pal::to_windows_path(payload + "/FV7310.inf")});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  DWORD code = 255;
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

struct Machine {
  Machine() : scanner(fvvs::DeviceConfig{}), server(scanner) {
    pal::devices::set_usb_backend_enabled(false);
    std::string error;
    ready = server.start(&error) && fvscan::PrepareMachine(&error);
    message = error;
  }
  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server;
  bool ready = false;
  std::string message;
};

// install = true times the install (the uninstall that undoes it is not
// timed), false the uninstall.
void Installer(benchmark::State& state, bool install) {
  Machine machine;
  if (!machine.ready) return fvbench::Fail(state, "no machine: " + machine.message);
  for (auto _ : state) {
    if (!install) {
      state.PauseTiming();
      if (RunInstaller("-i") > 1) return fvbench::Fail(state, "the install failed");
      state.ResumeTiming();
    }
    if (RunInstaller(install ? "-i" : "-u") > 1) return fvbench::Fail(state, "the installer failed");
    if (install) {
      state.PauseTiming();
      if (RunInstaller("-u") > 1) return fvbench::Fail(state, "the uninstall failed");
      state.ResumeTiming();
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(Installer, install, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Installer, uninstall, false)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
