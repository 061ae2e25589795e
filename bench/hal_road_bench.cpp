// The whole road of a scan: this program as the scanning host, with
// libFV7310IP.so loaded through COM activation, FV7310HS started by
// activation as the HAL service (its own process, with libFV7310LD.so), and
// the virtual scanner served in this process. Each iteration is one job:
// the sheets are put into the feeder outside the timing; the timing runs
// from Configure to the last Produce, and the host takes every raster block
// out of its pool as a host does (without writing files).
//
// Reported: bytes_per_second (image bytes delivered to the host per second of
// wall time), sheets_per_minute, and the CPU of each process as a share of
// the wall time: host_cpu_pct (the host's thread: the in-process HAL and the
// pool), scanner_cpu_pct (the rest of this process: the virtual scanner
// drawing, encoding and sending the pages) and service_cpu_pct (the whole
// FV7310HS process: the driver and the raster read); the same as CPU time
// per 10^6 bytes delivered (host_ms_per_MB, scanner_ms_per_MB,
// service_ms_per_MB) beside a memcpy of one sheet's bytes measured in the
// same run (memcpy_ms_per_MB); and the peak resident memory of the
// benchmark's process (host and scanner) and of the service during the case
// (host_peak_MB, service_peak_MB).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "hal/inproc/public/fv7310ip.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/public/kpxhal_codes.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/paths/mapping.h"
#include "tools/scan/hal_scan_job.h"
#include "tools/scan/hal_session.h"
#include "tools/scan/host_objects.h"
#include "tools/scan/host_setup.h"
#include "tools/scan/scan_output.h"
#include "tools/scan/settings_edit.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

using fvbench::Fail;
using fvbench::MemcpyMsPerMB;
using fvbench::PeakResidentMB;
using fvbench::ProcessCpuSeconds;
using fvbench::ResetPeakResident;

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

pid_t ProcessOf(const std::string& program) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // A copy replaced while it runs shows as deleted.
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ec).string();
    if (!ec && (exe == program || exe == program + " (deleted)")) return std::stoi(name);
  }
  return 0;
}

void WholeRoad(benchmark::State& state, fvscan::ScanOptions options, std::string sheet, int sheets) {
  pal::devices::set_usb_backend_enabled(false);
  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server(scanner);
  std::string error;
  if (!server.start(&error)) return Fail(state, "cannot plug in the virtual scanner: " + error);
  auto load = [&](const std::string& lines) {
    auto scenario = fvvs::Scenario::parse(lines, &error);
    return scenario && scanner.set_scenario(std::move(*scenario), &error);
  };
  if (!load("feeder empty")) return Fail(state, error);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail(state, "cannot start COM");
  {
    // Set up once: the service of an earlier case may still be ending.
    static fvscan::SetupResult setup;
    if (setup.copy.empty() && !fvscan::SetUpHalRoad(L"", 0, setup, &error)) return Fail(state, error);
    fvscan::HalSession session;
    if (!session.Create(pal::com::guid_to_string(CLSID_KPXHALFV7310InProc), &error) ||
        !session.Open(kpxhal::kHalClasses[0].clsidText, &error) || !session.Lock(5000, &error))
      return Fail(state, error);
    const pid_t service = ProcessOf(pal::to_native_path(setup.copy));
    if (service <= 0) return Fail(state, "the HAL service's process is not there");
    std::optional<std::wstring> current = session.Document(KPXHAL_CC_GET_CURRENT, "current settings", &error);
    const std::optional<std::wstring> supported =
        session.Document(KPXHAL_CC_GET_SUPPORTED, "supported settings", &error);
    if (!current || !supported || !fvscan::EditCurrentSettings(options, *supported, *current, &error))
      return Fail(state, error);
    CComPtr<IKPXJob> job = fvscan::HostJob::Make(nullptr);
    fvscan::RasterPool pool;
    if (FAILED(pool.Create(fvscan::kPoolBlockSize, fvscan::kPoolBlockCount)) ||
        !session.HoldBuffer(pool.BufferName(), pool.BufferSize(), &error))
      return Fail(state, "cannot make the raster buffer " + error);

    std::string batch;
    for (int n = 0; n < sheets; ++n) batch += sheet + "\n";
    double bytes = 0, wall = 0, host = 0, process = 0, serviceCpu = 0;
    ResetPeakResident();
    ResetPeakResident(std::to_string(service));
    for (auto _ : state) {
      state.PauseTiming();
      if (!load(batch)) return Fail(state, error);
      state.ResumeTiming();
      const double wall0 = Seconds(CLOCK_MONOTONIC), host0 = Seconds(CLOCK_THREAD_CPUTIME_ID),
                   process0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), service0 = ProcessCpuSeconds(service);
      HRESULT hr = session.Configure(*current, job);
      if (hr != S_OK) return Fail(state, "Configure: " + fvscan::HalResultText(hr));
      int done = 0;
      for (;;) {
        hr = session.Produce(pool.Payload());
        LONG last = 0;
        if (!pool.TakeBlocks(
                [&](const fvscan::PoolBlock& block) {
                  bytes += static_cast<double>(block.data.size());
                  if (block.boundary >= KPXHAL_BOUNDARY_END_OF_PAGE) ++done;
                  return true;
                },
                last, &error))
          return Fail(state, error);
        if (FAILED(hr)) {
          if (fvscan::LastOperationError(pool.MetaData()).code == fvscan::kPaperEmpty && done == sheets) break;
          return Fail(state, "Produce: " + fvscan::HalResultText(hr));
        }
        if (last == KPXHAL_BOUNDARY_END_OF_JOB) break;
      }
      wall += Seconds(CLOCK_MONOTONIC) - wall0;
      host += Seconds(CLOCK_THREAD_CPUTIME_ID) - host0;
      process += Seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
      serviceCpu += ProcessCpuSeconds(service) - service0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double jobs = static_cast<double>(state.iterations());
    state.counters["sheets_per_minute"] = wall > 0 ? jobs * sheets * 60 / wall : 0;
    state.counters["host_cpu_pct"] = wall > 0 ? 100 * host / wall : 0;
    state.counters["scanner_cpu_pct"] = wall > 0 ? 100 * (process - host) / wall : 0;
    state.counters["service_cpu_pct"] = wall > 0 ? 100 * serviceCpu / wall : 0;
    state.counters["MB_per_sheet"] = jobs > 0 ? bytes / 1e6 / (jobs * sheets) : 0;
    const double mb = bytes / 1e6;
    auto perMB = [&](double seconds) { return mb > 0 ? seconds * 1e3 / mb : 0; };
    state.counters["host_ms_per_MB"] = perMB(host);
    state.counters["scanner_ms_per_MB"] = perMB(process - host);
    state.counters["service_ms_per_MB"] = perMB(serviceCpu);
    const double sheetBytes = jobs > 0 ? bytes / (jobs * sheets) : 0;
    state.counters["memcpy_ms_per_MB"] = sheetBytes > 0 ? MemcpyMsPerMB(static_cast<std::size_t>(sheetBytes)) : 0;
    state.counters["host_peak_MB"] = PeakResidentMB();
    state.counters["service_peak_MB"] = PeakResidentMB(std::to_string(service));
    session.End();
  }
  CoUninitialize();
  server.stop();
}

using fvscan::Options;
using fvscan::ColourMode;
using fvscan::Sides;

}  // namespace

// One simplex sheet a job, as the driver's Read benchmark reads them.
BENCHMARK_CAPTURE(WholeRoad, color_300dpi_raw, Options(Sides::Simplex, ColourMode::Color, 300, false),
                  "sheet front=colour", 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(WholeRoad, color_300dpi_jpeg, Options(Sides::Simplex, ColourMode::Color, 300, true),
                  "sheet front=colour", 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(WholeRoad, mono_300dpi_raw, Options(Sides::Simplex, ColourMode::Mono, 300, false),
                  "sheet front=text", 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// A batch: five duplex colour sheets a job.
BENCHMARK_CAPTURE(WholeRoad, duplex_color_300dpi_raw_5_sheets, Options(Sides::Duplex, ColourMode::Color, 300, false),
                  "sheet front=colour back=colour", 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
