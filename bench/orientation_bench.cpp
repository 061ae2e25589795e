// Automatic orientation's share of the filter library's work on generated A4
// pages at 300 dpi (8 and 24 bit): the bilevel copy handed to the OCR manager
// (grey copy, dynamic threshold, speck removal, line reversal, margins), and
// the whole step against the stand-in OCR manager, whose own answer costs
// nothing, so the figure is the library's part alone. Times are per page.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "imaging/filters/library_state.h"
#include "imaging/filters/orientation.h"
#include "imaging/filters/steps.h"
#include "imaging/testing/page_generator.h"
#include "pal/globalmem/globalmem.h"

namespace {

void free_locked(std::byte* block) {
  HGLOBAL handle = GlobalHandle(block);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

void BM_OcrBilevelCopy(benchmark::State& state) {
  auto page = fvtest_img::generate_page(fvtest_img::a4_spec(300, static_cast<unsigned>(state.range(0)), 0));
  QDL_IMG_INF info = page.info();
  for (auto _ : state) {
    std::byte* copy = fvimg::ImgFltMakeOcrBilevel(&info);
    if (!copy) return fvbench::Fail(state, "no copy");
    free_locked(copy);
  }
}
BENCHMARK(BM_OcrBilevelCopy)->ArgName("depth")->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_AutoOrientationStep(benchmark::State& state) {
  // The step against the scripted stand-in, not the package's OCR manager.
  fvimg::module_names().ocrManager = FV_OCR_STANDIN_PATH;
  if (fvimg::ImgFltLoadOcrManager() != 0) return fvbench::Fail(state, "no OCR manager");
  auto page = fvtest_img::generate_page(fvtest_img::a4_spec(300, static_cast<unsigned>(state.range(0)), 0));
  QDL_IMG_INF info = page.info();
  std::int32_t error = 0;
  std::uint16_t angle = 0;
  for (auto _ : state) {
    if (fvimg::ImgFltAutoOrientation(&info, 1033, &error, &angle) != 0) return fvbench::Fail(state, "step failed");
  }
  fvimg::ImgFltMrxTerminate();
}
BENCHMARK(BM_AutoOrientationStep)->ArgName("depth")->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
