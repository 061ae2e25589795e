// Block reading through the driver library's Read, the way the HAL service
// reads a job: libFV7310LD.so loaded by name, a locked session, one Read per
// block into a 1 MiB buffer, against a virtual scanner served in this process
// (so the socket transport on both ends is ours). Each iteration is one job
// of one sheet; the sheet is put into the feeder outside the timing.
//
// Reported: bytes_per_second, the image bytes Read delivered per second of
// wall time (the scanner's drawing of the pages included), and
// cpu_ms_per_MB, the CPU time of the reading thread (driver and host side of
// the transport) per 10^6 bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "driver/lld/lld_codes.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "tools/scan/driver_session.h"
#include "tools/scan/scan_job.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

using fvbench::Fail;
using fvbench::ThreadCpuSeconds;

void ReadBlocks(benchmark::State& state, fvscan::ScanOptions options, const char* sheet) {
  pal::devices::set_usb_backend_enabled(false);
  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server(scanner);
  std::string error;
  if (!server.start(&error)) return Fail(state, "cannot plug in the virtual scanner: " + error);
  // The first sheet line takes the place of the scanner's default batch.
  auto load = [&](const char* line) {
    auto scenario = fvvs::Scenario::parse(line, &error);
    return scenario && scanner.set_scenario(std::move(*scenario), &error);
  };
  if (!load("feeder empty")) return Fail(state, error);

  const fvscan::DriverLibrary library;
  if (!library.Bound()) return Fail(state, "cannot load FV7310LD: error " + std::to_string(library.loadError));
  fvscan::DriverSession session(library.entries);
  if (!session.Open(pal::from_utf8(server.device().path), &error) || !session.Lock(5000, &error) ||
      !session.ChooseSettings(options, &error))
    return Fail(state, error);

  std::vector<BYTE> buffer(fvscan::kBlockBufferSize);
  double bytes = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!load(sheet)) return Fail(state, error);
    state.ResumeTiming();
    const double start = ThreadCpuSeconds();
    for (;;) {
      size_t size = buffer.size();
      BSTR meta = nullptr;
      DWORD boundary = 0;
      const BOOL ok = session.Read(buffer.data(), &size, &meta, &boundary);
      const std::wstring text = fvscan::TakeBstr(meta);
      if (!ok) {
        const fvscan::DriverResult result = fvscan::ReadResult(text);
        if (result.code == 69) break;  // the feeder ran empty
        return Fail(state, "Read failed: " + result.Text());
      }
      bytes += static_cast<double>(size);
      benchmark::DoNotOptimize(buffer.data());
      if (boundary == LLD_BOUNDARY_END_OF_JOB) break;
    }
    cpu += ThreadCpuSeconds() - start;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cpu_ms_per_MB"] = bytes > 0 ? cpu * 1e3 / (bytes / 1e6) : 0;
  state.counters["MB_per_sheet"] =
      state.iterations() ? bytes / 1e6 / static_cast<double>(state.iterations()) : 0;
}

fvscan::ScanOptions Options(fvscan::ColourMode mode, unsigned dpi, bool jpeg) {
  fvscan::ScanOptions o;
  o.sides = fvscan::Sides::Simplex;
  o.mode = mode;
  o.dpi = dpi;
  o.jpeg = jpeg;
  return o;
}

}  // namespace

BENCHMARK_CAPTURE(ReadBlocks, color_300dpi_raw, Options(fvscan::ColourMode::Color, 300, false), "sheet front=colour")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ReadBlocks, color_300dpi_jpeg, Options(fvscan::ColourMode::Color, 300, true), "sheet front=colour")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ReadBlocks, mono_300dpi_raw, Options(fvscan::ColourMode::Mono, 300, false), "sheet front=text")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
