// Multi-crop on generated 8-bit A4 scans at 300 dpi: four cards (one turned)
// found and cut out, and the same with 5000 paper specks on the backing that
// detection traces and drops. The page is not changed by detection, so it is
// generated once.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imaging/filters/img_flt_api.h"
#include "imaging/geometry/multicrop.h"
#include "imaging/testing/page_generator.h"

namespace {

fvtest_img::GeneratedPage scan(std::uint32_t specks) {
  fvtest_img::PageSpec spec;
  spec.width = 2480;
  spec.height = 3508;
  spec.depth = 8;
  spec.dpi = 300;
  spec.text = false;
  fvtest_img::GeneratedPage page = fvtest_img::generate_page(spec);
  std::vector<fvtest_img::Card> cards = {
      {650, 700, 1000, 620, 0}, {1850, 700, 1000, 620, 8}, {650, 2000, 1000, 620, 0}, {1850, 2000, 1000, 620, -3}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(10, 2470), y(2600, 3500);
  for (std::uint32_t i = 0; i < specks; ++i) cards.push_back({x(rng), y(rng), 4, 4, 0});
  fvtest_img::paint_cards(reinterpret_cast<std::uint8_t*>(page.pixels()), page.stride(), page.width, page.height,
                          cards, 235);
  return page;
}

void MultiCrop(benchmark::State& state) {
  fvtest_img::GeneratedPage page = scan(static_cast<std::uint32_t>(state.range(0)));
  QDL_IMG_INF info = page.info();
  QDL_IMG_FILTER_PARAM param{};
  param.verNo = 11;
  param.binaryMode = IMG_FLT_BINARY_OFF;
  param.blackLevel = 60;
  MULTI_CROP_INF list{};
  for (auto _ : state) {
    if (fvimg::ImgProGetMultiCropInfCore(&info, &param, &list) != 0 || list.rgnNum != 4) {
      state.SkipWithError("detection failed");
      break;
    }
    for (int i = 0; i < list.rgnNum; ++i) {
      QDL_IMG_INF out{};
      if (fvimg::ImgProCropFromMultiCore(&info, &out, &list, i) != 0) {
        state.SkipWithError("cut-out failed");
        break;
      }
      GlobalFree(GlobalHandle(out.pOrgImg));
    }
  }
  fvimg::ImgProDeleteMultiCropInfCore(&list);
  state.SetLabel("4 cards, " + std::to_string(state.range(0)) + " specks");
}
BENCHMARK(MultiCrop)->ArgName("specks")->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
