// Page geometry of the filter library on generated A4 pages: deskew and crop
// (300 and 600 dpi, 24, 8 and 1 bit, 3 degrees), rotation by 7.5 degrees in
// each rotator mode, labelling of a noisy 600 dpi page, and the accuracy of
// the measured angle and rectangle over pages across +-20 degrees.
//
// The page is generated once per case; each iteration copies it back into
// place outside the timing. Reported per case: ms_per_page (wall time of
// one page) and peak_MB (growth of the process's peak resident memory during
// the timed runs over the page itself). The accuracy case reports
// angle_err_mean/max (degrees), size_err_mean/max (pixels of the deskewed
// rectangle against the sheet's size) and box_err_mean/max (pixels of the
// detected box against the sheet's true box, without deskew).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/filters/steps.h"
#include "imaging/geometry/bilevel.h"
#include "imaging/geometry/document_area.h"
#include "imaging/geometry/rotate.h"
#include "imaging/testing/page_generator.h"
#include "pal/globalmem/globalmem.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return 0;
}

// Resets the peak resident size to the current one.
void reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

struct PeakMeter {
  long base = 0;
  void start() {
    reset_peak();
    base = status_kb("VmRSS:");
  }
  double growth_mb() const { return (status_kb("VmHWM:") - base) / 1024.0; }
};

QDL_IMG_FILTER_PARAM deskew_params() {
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  p.binaryMode = IMG_FLT_BINARY_OFF;
  p.deskew = IMG_FLT_ON;
  p.crop = IMG_FLT_ON;
  p.blackLevel = 60;
  return p;
}

void BM_DeskewCrop(benchmark::State& state) {
  const auto dpi = static_cast<std::uint32_t>(state.range(0));
  const auto depth = static_cast<unsigned>(state.range(1));
  fvtest_img::GeneratedPage page = fvtest_img::generate_page(fvtest_img::a4_spec(dpi, depth, 3));
  const std::vector<std::byte> original = page.block;
  PeakMeter meter;
  double worst = 0, angle = 0;
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(page.block.data(), original.data(), original.size());
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = deskew_params();
    RECT doc{};
    if (first) meter.start();
    state.ResumeTiming();
    const int rc = fvimg::ImgFltDeskew(&info, &p, &doc);
    if (!rc) fvimg::ImgFltCrop(&info, &p, &doc);
    state.PauseTiming();
    if (first) worst = meter.growth_mb();
    first = false;
    if (rc) state.SkipWithError("deskew failed");
    angle = p.deskewAngle * 180 / kPi;
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = worst;
  state.counters["page_MB"] = original.size() / 1048576.0;
  state.counters["angle_err"] = std::abs(angle + 3);
}
BENCHMARK(BM_DeskewCrop)
    ->ArgNames({"dpi", "depth"})
    ->Args({300, 24})
    ->Args({600, 24})
    ->Args({300, 8})
    ->Args({600, 8})
    ->Args({300, 1})
    ->Args({600, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Rotate(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const auto depth = static_cast<unsigned>(state.range(1));
  const int interpolate = static_cast<int>(state.range(2));
  fvtest_img::GeneratedPage page = fvtest_img::generate_page(fvtest_img::a4_spec(300, depth, 0));
  const std::vector<std::byte> original = page.block;
  const double theta = 7.5 * kPi / 180;
  PeakMeter meter;
  double worst = 0;
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(page.block.data(), original.data(), original.size());
    QDL_IMG_INF info = page.info();
    // In place: the page's own size from a window inside the page.
    const RECT window{40, 40, static_cast<LONG>(page.width) - 40, static_cast<LONG>(page.height) - 40};
    if (first) meter.start();
    state.ResumeTiming();
    const std::intptr_t result = fvimg::ImgFltRotateByDepth(&info, theta, 0, mode, interpolate, 1, &window);
    state.PauseTiming();
    if (first) worst = meter.growth_mb();
    first = false;
    if (result == -1) state.SkipWithError("rotation failed");
    if (result > 0) GlobalFree(GlobalHandle(reinterpret_cast<void*>(result)));
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = worst;
  state.counters["page_MB"] = original.size() / 1048576.0;
}
BENCHMARK(BM_Rotate)
    ->ArgNames({"mode", "depth", "interp"})
    ->Args({0, 24, 0})
    ->Args({1, 24, 0})
    ->Args({2, 24, 0})
    ->Args({0, 24, 1})
    ->Args({1, 24, 1})
    ->Args({0, 8, 1})
    ->Args({0, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LabelNoisyPage(benchmark::State& state) {
  fvtest_img::PageSpec spec = fvtest_img::a4_spec(600, 1, 2);
  fvtest_img::GeneratedPage page = fvtest_img::generate_page(spec);
  // Salt and pepper: one pixel in fifty flipped.
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < page.height; ++y) {
    std::byte* line = page.pixels() + page.stride() * y;
    for (std::uint32_t x = 0; x < page.width; ++x) {
      seed = seed * 1103515245u + 12345u;
      if ((seed >> 16) % 50 == 0) line[x / 8] ^= std::byte(0x80 >> (x % 8));
    }
  }
  const std::vector<std::byte> original = page.block;
  PeakMeter meter;
  double worst = 0;
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(page.block.data(), original.data(), original.size());
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p{};
    p.noise_matrix = 3;
    p.noise_kind = IMG_FLT_RMVNS_BLACK;
    if (first) meter.start();
    state.ResumeTiming();
    const int rc = fvimg::ImgFltRemoveNoise(&info, &p);
    state.PauseTiming();
    if (first) worst = meter.growth_mb();
    first = false;
    if (rc) state.SkipWithError("labelling failed");
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = worst;
}
BENCHMARK(BM_LabelNoisyPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AngleAndBoxAccuracy(benchmark::State& state) {
  const auto dpi = static_cast<std::uint32_t>(state.range(0));
  double angleSum = 0, angleMax = 0, sizeSum = 0, sizeMax = 0, boxSum = 0, boxMax = 0;
  int n = 0;
  for (auto _ : state) {
    angleSum = angleMax = sizeSum = sizeMax = boxSum = boxMax = 0;
    n = 0;
    for (double angle = -20; angle <= 20.001; angle += 1.25) {
      for (unsigned depth : {24u, 8u, 1u}) {
        const fvtest_img::PageSpec spec = fvtest_img::a4_spec(dpi, depth, angle);
        fvtest_img::GeneratedPage page = fvtest_img::generate_page(spec);
        const std::vector<std::byte> original = page.block;
        // Deskew and crop: the angle and the sheet's size.
        QDL_IMG_INF info = page.info();
        QDL_IMG_FILTER_PARAM p = deskew_params();
        RECT doc{};
        if (fvimg::ImgFltDeskew(&info, &p, &doc) || fvimg::ImgFltCrop(&info, &p, &doc)) {
          state.SkipWithError("deskew failed");
          return;
        }
        const double e = std::abs(p.deskewAngle * 180 / kPi + angle);
        const double se = std::max(std::abs(double(info.dwWidth) - (spec.paper.right - spec.paper.left)),
                                   std::abs(double(info.dwHeight) - (spec.paper.bottom - spec.paper.top)));
        // The detected box of the unturned page against the true box.
        std::memcpy(page.block.data(), original.data(), original.size());
        QDL_IMG_INF plain = page.info();
        QDL_IMG_FILTER_PARAM q = deskew_params();
        CropSquarePoints c{};
        fvimg::ImgFltDetectDocumentArea(&plain, &q, 0, 1, nullptr, &c);
        const RECT& t = page.truth.rect;
        const double be = std::max({std::abs(double(c.left.x) - t.left), std::abs(double(c.top.y) - t.top),
                                    std::abs(double(c.right.x) + 1 - t.right), std::abs(double(c.bottom.y) + 1 - t.bottom)});
        angleSum += e, angleMax = std::max(angleMax, e);
        sizeSum += se, sizeMax = std::max(sizeMax, se);
        boxSum += be, boxMax = std::max(boxMax, be);
        ++n;
      }
    }
  }
  state.counters["pages"] = n;
  state.counters["angle_err_mean"] = angleSum / n;
  state.counters["angle_err_max"] = angleMax;
  state.counters["size_err_mean"] = sizeSum / n;
  state.counters["size_err_max"] = sizeMax;
  state.counters["box_err_mean"] = boxSum / n;
  state.counters["box_err_max"] = boxMax;
}
BENCHMARK(BM_AngleAndBoxAccuracy)->Arg(150)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
