// The colour, tone and binarisation filters on generated A4 pages at 300 and
// 600 dpi, grey (8 bits) and colour (24 bits): colour to grey and the form
// colour dropout, the tone curve, invert and mirror, saturation and the paper
// filters, and every binarisation (threshold, dither, error diffusion, the
// dynamic threshold and the automatic separation).
//
// Reported per filter: MP_per_s, megapixels of the page per second of one
// core; peak_MiB, how far the process's resident memory rose above where it
// stood before one run of the filter (the page itself excluded).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/filters/binarize.h"
#include "imaging/filters/dynamic_threshold.h"
#include "imaging/filters/img_flt_records.h"
#include "imaging/filters/paper_color.h"
#include "imaging/filters/steps.h"
#include "imaging/testing/page_generator.h"
#include "pal/globalmem/globalmem.h"

namespace {

// One generated page per resolution and depth, kept for the whole run; each
// iteration works on a fresh copy of it.
struct Pristine {
  fvtest_img::GeneratedPage page;
  std::vector<std::byte> copy;
};

Pristine& pristine(std::uint32_t dpi, unsigned depth) {
  static std::map<std::pair<std::uint32_t, unsigned>, std::unique_ptr<Pristine>> pages;
  auto& slot = pages[{dpi, depth}];
  if (!slot) {
    slot = std::make_unique<Pristine>();
    fvtest_img::PageSpec spec = fvtest_img::a4_spec(dpi, depth, 0.0);
    spec.paperColor = {246, 240, 222};  // a tinted paper, as forms often are
    slot->page = fvtest_img::generate_page(spec);
    slot->copy = slot->page.block;
  }
  return *slot;
}

// Resident and peak resident memory of the process, in KiB.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
  }
  return -1;
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

using Filter = std::function<int(QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*)>;

// Frees what a filter handed over as NEW.
void release(QDL_IMG_INF& info) {
  if (info.outBuffKind == IMG_FLT_MEMAREA_NEW && info.hOutBuff) GlobalFree(info.hOutBuff);
  info.hOutBuff = nullptr;
  info.outBuffKind = IMG_FLT_MEMAREA_ORGN;
}

void run_filter(benchmark::State& state, std::uint32_t dpi, unsigned depth, QDL_IMG_FILTER_PARAM param,
                const Filter& filter) {
  Pristine& source = pristine(dpi, depth);
  fvtest_img::GeneratedPage& page = source.page;
  auto fresh = [&] {
    std::memcpy(page.block.data(), source.copy.data(), source.copy.size());
    return page.info();
  };
  // Peak memory of one run, above the resident memory just before it.
  {
    QDL_IMG_INF info = fresh();
    QDL_IMG_FILTER_PARAM p = param;
    reset_peak();
    const long before = status_kib("VmRSS:");
    if (int rc = filter(&info, &p)) {
      state.SkipWithError(("filter answered " + std::to_string(rc)).c_str());
      return;
    }
    const long peak = status_kib("VmHWM:");
    release(info);
    state.counters["peak_MiB"] = before >= 0 && peak >= before ? (peak - before) / 1024.0 : -1.0;
  }
  for (auto _ : state) {
    state.PauseTiming();
    QDL_IMG_INF info = fresh();
    QDL_IMG_FILTER_PARAM p = param;
    state.ResumeTiming();
    benchmark::DoNotOptimize(filter(&info, &p));
    state.PauseTiming();
    release(info);
    state.ResumeTiming();
  }
  const double megapixels = double(page.width) * page.height / 1e6;
  state.counters["MP_per_s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

QDL_IMG_FILTER_PARAM params(int binaryMode = IMG_FLT_BINARY_OFF) {
  QDL_IMG_FILTER_PARAM p;
  std::memset(&p, 0, sizeof p);
  p.verNo = 11;
  p.binaryMode = static_cast<std::uint8_t>(binaryMode);
  p.threshold = 128;
  return p;
}

int gray8(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM*) { return fvimg::ImgFltColorToGray8(i); }
int gray4(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM*) { return fvimg::ImgFltColorToGray4(i); }
int optimal(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM* p) { return fvimg::ImgFltOptimalGray(i, p); }
int tone(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM* p) { return fvimg::ImgFltTone(i, p); }
int invert(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM*) { return fvimg::ImgFltInvert(i); }
int mirror(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM* p) { return fvimg::ImgFltMirror(i, p); }
int saturation(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM* p) { return fvimg::ImgFltSaturation(i, p); }
int white_level(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM* p) { return fvimg::ImgFltWhiteLevel(i, p); }
int uniform(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM*) {
  fvimg::uniform_background(i, 1, 246, 240, 222);
  return 0;
}
int binarize(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM* p) { return fvimg::ImgFltBinarize(i, p, 1); }
int dth_kernel(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM* p) { return fvimg::ImgFltBinarizeDTH(i, p); }
int sub_areas(QDL_IMG_INF* i, QDL_IMG_FILTER_PARAM* p) { return fvimg::ImgFltSubAreas(i, p); }

QDL_IMG_FILTER_PARAM with(QDL_IMG_FILTER_PARAM p, const std::function<void(QDL_IMG_FILTER_PARAM&)>& set) {
  set(p);
  return p;
}

void Register() {
  struct Case {
    std::string name;
    std::vector<unsigned> depths;
    QDL_IMG_FILTER_PARAM param;
    Filter filter;
  };
  const QDL_IMG_FILTER_PARAM plain = params();
  const std::vector<Case> cases = {
      {"color_to_gray8", {24}, plain, gray8},
      {"color_to_gray4", {24}, plain, gray4},
      {"dropout_red", {24}, with(plain, [](auto& p) { p.scannerID = 0; p.optimalGray = 1; }), optimal},
      {"tone_std_contrast", {8, 24},
       with(plain, [](auto& p) { p.gamma = IMG_FLT_GAMMA_STD; p.contrast = 180; p.bright = 140; }), tone},
      {"invert", {8, 24}, plain, invert},
      {"mirror", {8, 24}, plain, mirror},
      {"saturation", {24}, with(plain, [](auto& p) { p.saturation = 200; }), saturation},
      {"white_level", {8}, plain, white_level},
      {"uniform_background", {24}, plain, uniform},
      {"threshold", {8, 24}, params(IMG_FLT_THRESHOLD), binarize},
      {"dither_bayer64", {8}, with(params(IMG_FLT_HALFTONE), [](auto& p) { p.halftoneKind = IMG_FLT_BDITHER64; }),
       binarize},
      {"error_diffusion", {8}, with(params(IMG_FLT_HALFTONE), [](auto& p) { p.halftoneKind = IMG_FLT_ERRDFSN; }),
       binarize},
      {"dynamic_threshold", {8}, params(IMG_FLT_DTH), dth_kernel},
      {"separation", {8},
       with(params(IMG_FLT_ASEPARATION), [](auto& p) { p.halftoneKind = IMG_FLT_ERRDFSN; p.contrast = 160; }),
       binarize},
      {"sub_areas", {8}, with(params(IMG_FLT_THRESHOLD), [](auto& p) {
         p.subArea1.enable = 1;
         p.subArea1.dwLeft = 300;
         p.subArea1.dwTop = 300;
         p.subArea1.dwWidth = 1200;
         p.subArea1.dwHeight = 900;
         p.subArea1.binaryMode = IMG_FLT_HALFTONE;
         p.subArea1.halftoneKind = IMG_FLT_ERRDFSN;
       }),
       sub_areas},
  };
  for (const Case& c : cases) {
    for (std::uint32_t dpi : {300u, 600u}) {
      for (unsigned depth : c.depths) {
        const std::string name = c.name + "/" + (depth == 8 ? "gray8" : "color24") + "_" + std::to_string(dpi);
        benchmark::RegisterBenchmark(name.c_str(), [c, dpi, depth](benchmark::State& state) {
          run_filter(state, dpi, depth, c.param, c.filter);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every block of 64 KiB or more comes from the system and goes back to it
  // when freed, so that the peak resident memory of one run shows what that
  // run allocated.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024);
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
