// Block reading through the driver library's Read, the way the HAL service
// reads a job: libFV7310LD.so loaded by name, a locked session, one Read per
// block into a 1 MiB buffer, against a virtual scanner served in this process
// (so the socket transport on both ends is ours). Each iteration is one job
// of one sheet; the sheet is put into the feeder outside the timing.
//
// Reported: bytes_per_second, the image bytes Read delivered per second of
// wall time (the scanner's drawing of the pages included); the CPU time per
// 10^6 bytes of each thread of the process: reader_ms_per_MB (the driver and
// the host side of the transport, on the thread that calls Read),
// channel_ms_per_MB (the platform channel's receiving thread) and
// device_ms_per_MB (the virtual scanner's thread: drawing, encoding and its
// side of the transport); memcpy_ms_per_MB, a memcpy of the same image
// measured in the same run; host_x_memcpy, the driver's and platform's CPU
// (reader and channel) over the memcpy's; and copies_per_byte, the bytes the
// virtual scanner, the platform layer and the driver copy on the way (the
// socket's copies included) per image byte delivered.
//
// FvScanBatch runs fv-scan's road (RunScan: the driver, the page assembler,
// the PNG writer) on a batch of duplex colour sheets at 300 dpi against the
// in-process virtual scanner: sheets_per_minute and peak_MB, the peak
// resident memory of the process during the batch (scanner and fv-scan).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
using fvbench::MemcpyMsPerMB;
using fvbench::PeakResidentMB;
using fvbench::ResetPeakResident;

// The CPU time of every thread of the process by its role: "reader" (the
// thread that calls Read), "channel", "device" and "other", in seconds.
// Threads are told apart by the names the channel and the device give theirs.
std::map<std::string, double> ThreadCpuSeconds() {
  std::map<std::string, double> out{{"reader", 0}, {"channel", 0}, {"device", 0}, {"other", 0}};
  const std::string self = std::to_string(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return out;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream sched(dir + "/schedstat");
    double ns = 0;
    if (!(sched >> ns)) continue;
    std::string name;
    std::getline(std::ifstream(dir + "/comm"), name);
    const char* role = self == entry->d_name          ? "reader"
                       : name == "fv-vs-channel" ? "channel"
                       : name == "fv-vs-device"  ? "device"
                                                 : "other";
    out[role] += ns * 1e-9;
  }
  closedir(tasks);
  return out;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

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
  double copied = 0;  // bytes copied on the device path, both ends
  std::map<std::string, double> cpu;
  for (auto _ : state) {
    state.PauseTiming();
    if (!load(sheet)) return Fail(state, error);
    scanner.clear_log();
    state.ResumeTiming();
    const std::map<std::string, double> start = ThreadCpuSeconds();
    const double copiedBefore = static_cast<double>(fvvs::copied_bytes() + pal::devices::copied_bytes());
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
    for (const auto& [role, seconds] : ThreadCpuSeconds()) cpu[role] += seconds - start.at(role);
    copied += static_cast<double>(fvvs::copied_bytes() + pal::devices::copied_bytes()) - copiedBefore;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double mb = bytes / 1e6;
  auto perMB = [&](double seconds) { return mb > 0 ? seconds * 1e3 / mb : 0; };
  const double sheetBytes = state.iterations() ? bytes / static_cast<double>(state.iterations()) : 0;
  const double memcpyMs = sheetBytes > 0 ? MemcpyMsPerMB(static_cast<std::size_t>(sheetBytes)) : 0;
  state.counters["reader_ms_per_MB"] = perMB(cpu["reader"]);
  state.counters["channel_ms_per_MB"] = perMB(cpu["channel"]);
  state.counters["device_ms_per_MB"] = perMB(cpu["device"]);
  state.counters["other_ms_per_MB"] = perMB(cpu["other"]);
  state.counters["memcpy_ms_per_MB"] = memcpyMs;
  state.counters["host_x_memcpy"] = memcpyMs > 0 ? perMB(cpu["reader"] + cpu["channel"]) / memcpyMs : 0;
  state.counters["copies_per_byte"] = bytes > 0 ? copied / bytes : 0;
  state.counters["MB_per_sheet"] = sheetBytes / 1e6;
}

// fv-scan's road on a batch of `sheets` duplex colour sheets at 300 dpi.
void FvScanBatch(benchmark::State& state, unsigned sheets) {
  pal::devices::set_usb_backend_enabled(false);
  fvvs::VirtualScanner scanner;
  scanner.limit_log(1024);
  fvvs::DeviceServer server(scanner);
  std::string error;
  if (!server.start(&error)) return Fail(state, "cannot plug in the virtual scanner: " + error);
  const fvscan::DriverLibrary library;
  if (!library.Bound()) return Fail(state, "cannot load FV7310LD: error " + std::to_string(library.loadError));
  std::string batch;
  for (unsigned i = 0; i < sheets; ++i) batch += "sheet front=colour back=text\n";
  const std::string output = std::string(std::getenv("FV_ROOT")) + "/fv-scan-out";
  fvscan::ScanOptions options;
  options.device = server.device().path;
  options.sides = fvscan::Sides::Duplex;
  options.mode = fvscan::ColourMode::Color;
  options.dpi = 300;
  options.output = output;
  double seconds = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scenario = fvvs::Scenario::parse(batch, &error);
    if (!scenario || !scanner.set_scenario(std::move(*scenario), &error)) return Fail(state, error);
    std::error_code ec;
    std::filesystem::remove_all(output, ec);
    ResetPeakResident();
    state.ResumeTiming();
    std::ostringstream out, err;
    const double start = Now();
    const int code = fvscan::RunScan(library.entries, options, out, err, nullptr);
    seconds += Now() - start;
    peak = std::max(peak, PeakResidentMB());
    if (code != fvscan::kExitOk) return Fail(state, "fv-scan failed: " + err.str());
  }
  const double total = static_cast<double>(sheets) * static_cast<double>(state.iterations());
  state.counters["sheets_per_minute"] = seconds > 0 ? total * 60 / seconds : 0;
  state.counters["peak_MB"] = peak;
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

BENCHMARK_CAPTURE(FvScanBatch, duplex_color_300dpi_20_sheets, 20u)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(FvScanBatch, duplex_color_300dpi_2_sheets, 2u)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
