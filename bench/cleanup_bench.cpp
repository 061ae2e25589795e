// Page cleaning and decisions of the filter library on generated pages at
// 300 dpi: automatic border removal of an A4 colour page turned 2 degrees on
// the dark backing, punch-hole removal of a cut A4 grey page with three
// holes, the blank-page and the colour decisions of an A4 colour text page,
// and the whole default cleanup of fv-scan (deskew and crop, border removal,
// colour decision, blank decision) of a duplex A4 colour sheet through the
// front/back entry.
//
// Each page is generated once; every iteration copies it back outside the
// timing. Reported: the time column (ms per page or sheet) and peak_MB, the
// growth of the process's peak resident memory during the first run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/filters/plural.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/page_decisions.h"
#include "imaging/testing/page_generator.h"
#include "pal/globalmem/globalmem.h"

namespace {

using fvtest_img::GeneratedPage;

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

// Runs `step` on fresh copies of the pages; the first run is measured for memory.
template <class Step>
void run_pages(benchmark::State& state, std::vector<GeneratedPage*> pages, Step step) {
  std::vector<std::vector<std::byte>> originals;
  for (GeneratedPage* page : pages) originals.push_back(page->block);
  bool first = true;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < pages.size(); ++i)
      std::memcpy(pages[i]->block.data(), originals[i].data(), originals[i].size());
    long base = 0;
    if (first) {
      std::ofstream("/proc/self/clear_refs") << "5";
      base = status_kb("VmRSS:");
    }
    state.ResumeTiming();
    const int rc = step();
    state.PauseTiming();
    if (first) peak = (status_kb("VmHWM:") - base) / 1024.0;
    first = false;
    if (rc) fvbench::Fail(state, "the step failed with " + std::to_string(rc));
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
}

QDL_IMG_FILTER_PARAM cleanup_record() {
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  p.binaryMode = IMG_FLT_BINARY_OFF;
  p.blackLevel = 60;
  p.deskew = p.crop = IMG_FLT_ON;
  p.autoBorder = 1;
  p.abrLimitLeft = p.abrLimitTop = p.abrLimitRight = p.abrLimitBottom = 30;
  return p;
}

void BM_BorderRemoval(benchmark::State& state) {
  GeneratedPage page = fvtest_img::generate_page(fvtest_img::a4_spec(300, 24, 2));
  run_pages(state, {&page}, [&] {
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = cleanup_record();
    return fvimg::ImgFltRemoveBorderAuto(&info, &p);
  });
}

void BM_PunchHoles(benchmark::State& state) {
  fvtest_img::PageSpec spec = fvtest_img::a4_spec(300, 8, 0);
  spec.width = 2480;
  spec.height = 3508;
  spec.paper = {-10, -10, 2490, 3518};
  const double mm = 300 / 25.4;
  spec.holes = {{12 * mm, 100 * mm, 6 * mm, false}, {12 * mm, 180 * mm, 6 * mm, false}, {12 * mm, 260 * mm, 6 * mm, false}};
  GeneratedPage page = fvtest_img::generate_page(spec);
  run_pages(state, {&page}, [&] {
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = cleanup_record();
    p.holeRemoval = 1;
    p.blackLevel = 100;
    return fvimg::ImgFltRemovePunchHoles(&info, &p);
  });
}

GeneratedPage cut_text_page() {
  fvtest_img::PageSpec spec = fvtest_img::a4_spec(300, 24, 0);
  spec.width = 2480;
  spec.height = 3508;
  spec.paper = {-10, -10, 2490, 3518};
  return fvtest_img::generate_page(spec);
}

void BM_BlankDecision(benchmark::State& state) {
  GeneratedPage page = cut_text_page();
  run_pages(state, {&page}, [&] {
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p{};
    DISTIN_BLANK d{};
    d.toBinKind = static_cast<std::uint8_t>(state.range(0));
    d.threshold = 128;
    d.ratio = 10;
    d.ignWidth = 59;
    DISTIN_BLANK_RESULT r{};
    return fvimg::ImgFltDistinBlankCore(&info, &p, &d, &r);
  });
}

void BM_ColourDecision(benchmark::State& state) {
  GeneratedPage page = cut_text_page();
  run_pages(state, {&page}, [&] {
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p{};
    p.verNo = 11;
    // A margin gives 1 mm cells; none makes every pixel a cell.
    DISTIN_CLBW d{20, static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint8_t>(state.range(1)), 1};
    DISTIN_CLBW_RESULT r{};
    return fvimg::ImgFltDistinCLBWCore(&info, &p, &d, &r);
  });
}

void BM_DefaultCleanupDuplexSheet(benchmark::State& state) {
  GeneratedPage front = fvtest_img::generate_page(fvtest_img::a4_spec(300, 24, 2));
  fvtest_img::PageSpec back_spec = fvtest_img::a4_spec(300, 24, -2);
  back_spec.seed = 9;
  GeneratedPage back = fvtest_img::generate_page(back_spec);
  run_pages(state, {&front, &back}, [&] {
    QDL_IMG_INF infos[2] = {front.info(), back.info()};
    QDL_IMG_INF* pages[2] = {&infos[0], &infos[1]};
    QDL_IMG_FILTER_PARAM records[4] = {cleanup_record(), cleanup_record(), cleanup_record(), cleanup_record()};
    records[1].colortoGray = records[3].colortoGray = 8;
    QDL_IMG_FILTER_PARAM* params[4] = {&records[0], &records[1], &records[2], &records[3]};
    DISTIN_CLBW clbw{20, 59, 1, 0};
    DISTIN_CLBW* clbws[2] = {&clbw, &clbw};
    DISTIN_BLANK blank{};
    blank.toBinKind = IMG_FLT_DISTIN_TOBIN_FTH;
    blank.threshold = 128;
    blank.ratio = 10;
    blank.ignWidth = 59;
    DISTIN_BLANK* blanks[2] = {&blank, &blank};
    PLURAL_RESULT results[2] = {};
    PLURAL_RESULT* result_ptrs[2] = {&results[0], &results[1]};
    const int rc = fvimg::ImgFltExecutePluralFunc(pages, params, clbws, blanks, nullptr, nullptr, result_ptrs, 0);
    for (QDL_IMG_INF& info : infos)
      if (info.outBuffKind == IMG_FLT_MEMAREA_NEW) GlobalFree(info.hOutBuff);
    return rc;
  });
}

BENCHMARK(BM_BorderRemoval)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PunchHoles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlankDecision)->ArgName("dynamic")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourDecision)->ArgNames({"margin", "paper"})->Args({59, 0})->Args({59, 1})->Args({0, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultCleanupDuplexSheet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
