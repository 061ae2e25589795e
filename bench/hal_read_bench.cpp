// Raster blocks of a colour job written by the HAL service into a client's
// shared raster buffer: this program is the client (it holds the raster pool
// and the metadata buffer, and serves the virtual scanner), the scanner
// object runs in a local server process started by COM activation, which
// loads libFV7310LD.so and reads the blocks straight into the client's pool.
// Each iteration is a job of one sheet, read with session boundary 3 and the
// committed blocks taken and freed after each read, as the in-process HAL's
// host does; the sheet is put into the feeder outside the timing. The cases
// match fv_bench_read_blocks (read_blocks_bench.cpp), which reads the same
// sheet through the driver's Read in one process.
//
// Reported: bytes_per_second (image bytes committed to the pool per second
// of wall time, the scanner's drawing of the pages included), cpu_ms_per_MB
// (CPU time of the service process per 10^6 bytes: the driver, the scanner
// object and the service side of the COM calls), client_cpu_ms_per_MB (CPU
// time of the calling thread per 10^6 bytes) and MB_per_sheet.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/public/meta_buffer.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "tools/scan/settings_edit.h"
#include "tools/shared-buffers/shared_buffers.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

constexpr const char* kSerial = "HALBENCH";
using fvbench::Fail;
using fvbench::ProcessCpuSeconds;
using fvbench::ThreadCpuSeconds;

// The service process that activation started: this program's child running
// the server program.
pid_t ServerProcess() {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && name.rfind("hal_service", 0) == 0) found = pid;
  }
  closedir(proc);
  return found;
}

HRESULT Control(IKPXHAL* hal, LONG cc, const std::wstring* in, std::wstring* out) {
  CComBSTR xmlIn;
  if (in) xmlIn = CComBSTR(std::wstring_view(*in));
  BSTR xmlOut = nullptr;
  CComVariant bufIn, bufOut;
  const HRESULT hr = hal->Control(cc, xmlIn, &xmlOut, &bufIn, &bufOut);
  if (out) out->assign(xmlOut ? xmlOut : L"");
  SysFreeString(xmlOut);
  return hr;
}

void HalRead(benchmark::State& state, fvscan::ScanOptions options, const char* sheet) {
  fvvs::DeviceConfig config;
  config.serial = kSerial;
  fvvs::VirtualScanner scanner(config);
  fvvs::DeviceServer server(scanner);
  std::string error;
  if (!server.start(&error)) return Fail(state, "cannot plug in the virtual scanner: " + error);
  auto load = [&](const char* line) {
    auto scenario = fvvs::Scenario::parse(line, &error);
    return scenario && scanner.set_scenario(std::move(*scenario), &error);
  };
  if (!load("feeder empty")) return Fail(state, error);

  if (fvbuf::RegisterSharedBufferClasses() != ERROR_SUCCESS) return Fail(state, "cannot register the buffers");
  const std::wstring line = L"\"" + pal::to_windows_path(FV_HAL_SERVER_EXE) + L"\" --serial " +
                            pal::from_utf8(kSerial) + L" --watch " + std::to_wstring(getpid());
  if (pal::reg::write_string(HKEY_CLASSES_ROOT,
                             L"CLSID\\" + std::wstring(kpxhal::kHalClasses[0].clsidText) + L"\\LocalServer32", L"",
                             line) != ERROR_SUCCESS)
    return Fail(state, "cannot register the service class");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IKPXHAL> hal;
    if (FAILED(hal.CoCreateInstance(kpxhal::CLSID_KPXHALFV7310_0, nullptr, CLSCTX_LOCAL_SERVER)))
      return Fail(state, "cannot start the service");
    const pid_t service = ServerProcess();
    LONG status = 0;
    if (Control(hal, KPXHAL_CC_OPEN_SCANNER, nullptr, nullptr) != S_OK ||
        hal->LockScanner(static_cast<LONG>(getpid()), &status, 5000) != S_OK)
      return Fail(state, "cannot open and lock the scanner");
    std::wstring supported, current;
    if (Control(hal, KPXHAL_CC_GET_SUPPORTED, nullptr, &supported) != S_OK ||
        Control(hal, KPXHAL_CC_GET_CURRENT, nullptr, &current) != S_OK ||
        !fvscan::EditCurrentSettings(options, supported, current, &error))
      return Fail(state, "cannot choose the settings: " + error);
    const HRESULT set = Control(hal, KPXHAL_CC_SET_CURRENT, &current, nullptr);
    if (set != S_OK && set != KPXHAL_RESULT_DRIVER_FAILED) return Fail(state, "the scanner refused the settings");

    CComPtr<IRasterBlocks> pool;
    CComPtr<IVBuffer> meta;
    CComPtr<IUnknown> holder;
    CComBSTR poolName, metaName;
    if (FAILED(pool.CoCreateInstance(CLSID_RasterBlocks)) || FAILED(pool->AllocateBlocks(1 << 20, 32)) ||
        FAILED(pool->GetBuffer(&holder)) || FAILED(CComQIPtr<INamedBuffer>(holder)->GetName(&poolName)) ||
        FAILED(meta.CoCreateInstance(CLSID_VBuffer)) ||
        FAILED(meta->Create(kpxhal::kMetaBufferSize, CComBSTR(kpxhal::kMetaBufferName))) ||
        FAILED(meta->GetName(&metaName)))
      return Fail(state, "cannot make the client's buffers");

    double bytes = 0, serviceCpu = 0, clientCpu = 0;
    for (auto _ : state) {
      state.PauseTiming();
      if (!load(sheet)) return Fail(state, error);
      state.ResumeTiming();
      const double clientStart = ThreadCpuSeconds();
      const double serviceStart = ProcessCpuSeconds(service);
      bool ended = false;
      for (int read = 0; read < 1000 && !ended; ++read) {
        const HRESULT hr = hal->Read(poolName, metaName, KPXHAL_BOUNDARY_END_OF_PAGE);
        if (hr != S_OK) return Fail(state, "Read failed: " + std::to_string(hr));
        pool->FirstBlock();
        for (;;) {
          LONG blockStatus = 0;
          ULONGLONG filled = 0;
          pool->GetBlockStatus(&blockStatus);
          if (blockStatus == 0) break;
          pool->GetFilledSize(&filled);
          bytes += static_cast<double>(filled);
          pool->ReleaseBlock();
          if (blockStatus >= KPXHAL_BOUNDARY_END_OF_PAGE) ended = true;
          if (ended || pool->NextBlock() != S_OK) break;
        }
      }
      serviceCpu += ProcessCpuSeconds(service) - serviceStart;
      clientCpu += ThreadCpuSeconds() - clientStart;
    }
    hal->UnlockScanner(&status);
    Control(hal, KPXHAL_CC_CLOSE_SCANNER, nullptr, nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double mb = bytes / 1e6;
    state.counters["cpu_ms_per_MB"] = mb > 0 ? serviceCpu * 1e3 / mb : 0;
    state.counters["client_cpu_ms_per_MB"] = mb > 0 ? clientCpu * 1e3 / mb : 0;
    state.counters["MB_per_sheet"] = state.iterations() ? mb / static_cast<double>(state.iterations()) : 0;
  }
  CoUninitialize();
}

fvscan::ScanOptions Options(fvscan::Sides sides, fvscan::ColourMode mode, unsigned dpi) {
  fvscan::ScanOptions o;
  o.sides = sides;
  o.mode = mode;
  o.dpi = dpi;
  return o;
}

}  // namespace

BENCHMARK_CAPTURE(HalRead, color_300dpi_raw_simplex,
                  Options(fvscan::Sides::Simplex, fvscan::ColourMode::Color, 300), "sheet front=colour")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(HalRead, color_300dpi_raw_duplex, Options(fvscan::Sides::Duplex, fvscan::ColourMode::Color, 300),
                  "sheet front=colour back=colour")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
