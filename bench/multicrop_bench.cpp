// Multi-crop on a generated 8-bit A3 scan at 300 dpi: four cards (two turned)
// found and cut out, alone and among 5000 paper specks of 1.9 mm on the
// backing, large enough to outlast the edge image's gap filling, that
// detection traces and drops. Detection does not change the page, so it is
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
  spec.width = 3508;
  spec.height = 4960;
  spec.depth = 8;
  spec.dpi = 300;
  spec.text = false;
  fvtest_img::GeneratedPage page = fvtest_img::generate_page(spec);
  std::vector<fvtest_img::Card> cards = {
      {650, 700, 1000, 620, 0}, {1850, 700, 1000, 620, 8}, {650, 2000, 1000, 620, 0}, {1850, 2000, 1000, 620, -3}};
  // A grid of specks 22 pixels wide, 22 apart, kept off the cards.
  std::uint32_t placed = 0;
  for (double y = 30; y < 4930 && placed < specks; y += 44)
    for (double x = 30; x < 3480 && placed < specks; x += 44) {
      const bool nearCard = y < 2500 && x < 2500;
      if (!nearCard) {
        cards.push_back({x, y, 22, 22, 0});
        ++placed;
      }
    }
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
  state.SetLabel("4 cards, " + std::to_string(state.range(0)) + " specks, A3 300 dpi");
}
BENCHMARK(MultiCrop)->ArgName("specks")->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
