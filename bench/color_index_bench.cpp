// Colour-index processing on a generated A4 colour text page at 300 dpi with
// four coloured areas: conversion of one class, cut-out of its areas (gap
// fills and components included), and the colour judgement over the page.
// Every iteration restores the page outside the timing; reported: ms per page.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "imaging/filters/steps.h"
#include "imaging/testing/page_generator.h"
#include "pal/globalmem/globalmem.h"

namespace {

// Builds one page on first use and shares it among the three benchmarks, so generating it never
// enters a timing. Conversion and cut-out go through run, which differs only in the kind it puts
// into the record and copies the pixels back before each call; the judgement calls its filter
// directly on the same page.
fvtest_img::GeneratedPage& page() {
  static fvtest_img::GeneratedPage p = [] {
    fvtest_img::PageSpec spec = fvtest_img::a4_spec(300, 24, 0);
    for (int i = 0; i < 4; ++i) {
      // Steps of 500 across and 700 down exceed the 400 by 300 patch, so the areas stay apart: the
      // first spans (300, 600) to (700, 900), the last (1800, 2700) to (2200, 3000).
      const LONG x = 300 + i * 500, y = 600 + i * 700;
      spec.patches.push_back({RECT{x, y, x + 400, y + 300}, fvtest_img::Rgb{220, 30, 30}});
    }
    return fvtest_img::generate_page(spec);
  }();
  return p;
}

CIM_INFO record(std::uint8_t kind) {
  CIM_INFO cim{};
  cim.mngKind = kind;
  cim.srcColor[0] = CIM_SRC_COLOR{330, 128, 100, 30, 255, 255};
  cim.srcColor[1] = CIM_SRC_COLOR{200, 128, 100, 260, 255, 255};
  cim.dstColor[0] = CIM_DST_COLOR{120, 255, 255};
  cim.dstClrIndexInfoNum = 1;
  cim.dstClrIndexInfo[0].srcClrIndexNum = 2;
  // Entry 0 keeps its zero from the initializer, so the class lists source colours 0 and 1.
  cim.dstClrIndexInfo[0].srcClrIndexNo[1] = 1;
  cim.areaRecInfo.minWidth = 50;
  cim.areaRecInfo.minHeight = 50;
  cim.areaRecInfo.precision = 10;
  cim.jdgClrIndexNo[1] = 1;
  return cim;
}

void run(benchmark::State& state, std::uint8_t kind) {
  fvtest_img::GeneratedPage& p = page();
  const std::vector<std::byte> original = p.block;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(p.block.data(), original.data(), original.size());
    QDL_IMG_INF info = p.info();
    // A new record each time starts with a null pOutRect, so the release below frees only what
    // this iteration's call set.
    CIM_INFO cim = record(kind);
    QDL_IMG_FILTER_PARAM param{};
    state.ResumeTiming();
    const int rc = fvimg::ImgFltColorImageManage(&info, &param, &cim);
    state.PauseTiming();
    if (rc) state.SkipWithError("the step failed");
    // GlobalFree takes a handle, not the pointer stored here. SkipWithError does not leave the
    // loop body, so this also runs after a failed step.
    if (cim.pOutRect) GlobalFree(GlobalHandle(cim.pOutRect));
    state.ResumeTiming();
  }
}

void ColorIndexConvert(benchmark::State& state) { run(state, 1); }
void ColorIndexCutOut(benchmark::State& state) { run(state, 8); }

void ColorIndexJudge(benchmark::State& state) {
  fvtest_img::GeneratedPage& p = page();
  QDL_IMG_INF info = p.info();
  // The kind does not reach the judgement, which gets just the colours, the index list {0, 1} with
  // its count 2, and the zeroed rectangle.
  const CIM_INFO cim = record(16);
  for (auto _ : state) {
    std::int32_t count = 0, lead = 0;
    benchmark::DoNotOptimize(
        fvimg::ImgFltJudgeColor(&info, cim.srcColor, cim.jdgClrIndexNo, 2, &cim.judgeRect, &count, &lead));
  }
}

BENCHMARK(ColorIndexConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(ColorIndexCutOut)->Unit(benchmark::kMillisecond);
BENCHMARK(ColorIndexJudge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
