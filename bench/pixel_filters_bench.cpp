// The filter library's pixel steps on A4 pages (210 x 297 mm) at 300 and
// 600 dpi: resolution change with and without smoothing, the 3 x 3
// smoothing alone and the MTF sharpening (a dedicated standard set and the
// general routine), grey and colour; the conversion of a colour page from a
// device profile to sRGB.
//
// Reported: MP_per_s, megapixels of the input page per second of one core.
#include <benchmark/benchmark.h>

#include <lcms2.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/filters/color_management.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/img_flt_records.h"
#include "imaging/filters/resolution.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/library_state.h"
#include "pal/base/utf.h"
#include "pal/globalmem/globalmem.h"
#include "pal/icm/icm.h"
#include "pal/paths/mapping.h"

namespace {

std::uint32_t a4_width(std::uint32_t dpi) { return (2100 * dpi + 127) / 254; }
std::uint32_t a4_height(std::uint32_t dpi) { return (2970 * dpi + 127) / 254; }

// A page in a caller's block: light paper with dark strokes every few
// pixels, so the kernels see edges as on a text page.
struct Page {
  std::byte* block = nullptr;
  std::size_t size = 0;
  QDL_IMG_INF info{};

  Page(std::uint32_t dpi, unsigned depth) {
    const std::uint32_t w = a4_width(dpi);
    const std::uint32_t h = a4_height(dpi);
    size = static_cast<std::size_t>(*fvimg::image_block_size(w, h, depth, true));
    block = fvimg::ImgFltAllocDIB(nullptr, w, h, static_cast<std::uint16_t>(depth), true);
    const std::uint64_t stride = fvimg::dib_stride(w, depth);
    std::byte* lines = block + fvimg::pixel_offset(depth);
    const unsigned b = depth / 8;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const bool ink = ((x / 3) % 7 == 0 && (y / 40) % 2 == 0) || (y % 40 == 5);
        for (unsigned c = 0; c < b; ++c) {
          lines[y * stride + x * b + c] = std::byte(ink ? 30 + 10 * c : 235 - ((x + y) & 7));
        }
      }
    }
    info.pOrgImg = block;
    info.dwWidth = w;
    info.dwHeight = h;
    info.bitsPixel = static_cast<std::uint8_t>(depth);
    info.dataDIB = IMG_FLT_ON;
    info.orderRGB = IMG_FLT_COLOR_BGR;
    info.inLineAlign = info.outLineAlign = IMG_FLT_MEM_BNDRY32;
    info.imgDpiX = info.imgDpiY = dpi;
  }
  ~Page() {
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  double megapixels() const { return static_cast<double>(info.dwWidth) * info.dwHeight / 1e6; }
};

void Report(benchmark::State& state, double megapixels) {
  state.counters["MP_per_s"] =
      benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void Check(benchmark::State& state, int rc) {
  if (rc != 0) state.SkipWithError(("filter answered " + std::to_string(rc)).c_str());
}

// Resolution change to the target (with the automatic smoothing when asked),
// on a fresh copy of the page every time.
void ChangeResolution(benchmark::State& state, unsigned depth, std::uint32_t from, std::uint16_t to, bool smoothed) {
  const Page original(from, depth);
  Page page(from, depth);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(page.block, original.block, original.size);
    page.info = original.info;
    page.info.pOrgImg = page.block;
    state.ResumeTiming();
    Check(state, smoothed ? fvimg::ImgFltChangeFilterResolution(&page.info, to)
                          : fvimg::ImgFltChangeResolution(&page.info, to, 0));
  }
  Report(state, original.megapixels());
}

void Smooth(benchmark::State& state, unsigned depth, std::uint32_t dpi) {
  Page page(dpi, depth);
  for (auto _ : state) Check(state, fvimg::ImgFltSmoothFilter3x3(&page.info, 1));
  Report(state, page.megapixels());
}

// scannerID 2, fixed threshold, HIGH: the standard set K12 through its
// dedicated routine; scannerID 15 goes through the general routine.
void Sharpen(benchmark::State& state, unsigned depth, std::uint32_t dpi, std::uint8_t scanner) {
  Page page(dpi, depth);
  QDL_IMG_FILTER_PARAM p;
  std::memset(&p, 0, sizeof p);
  p.verNo = 11;
  p.scannerID = scanner;
  p.mtf = IMG_FLT_MTF_HIGH;
  p.binaryMode = IMG_FLT_THRESHOLD;
  for (auto _ : state) Check(state, fvimg::ImgProMTF(&page.info, &p));
  Report(state, page.megapixels());
}

// The colour step on a page in BGR order, from an sRGB device profile
// installed in the colour directory of a private FV_ROOT.
void TranslateColor(benchmark::State& state, std::uint32_t dpi) {
  char folder[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  GetColorDirectoryA(nullptr, folder, &size);
  const std::string native = pal::to_native_path(pal::from_utf8(std::string(folder) + "\\bench.icc"));
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsSaveProfileToFile(profile, native.c_str());
  cmsCloseProfile(profile);
  if (fvimg::QDL_ImgFlt_InitICM() != 1) return state.SkipWithError("colour management not bound");
  Page page(dpi, 24);
  for (auto _ : state) Check(state, fvimg::ImgFltTranslateICM(&page.info, "bench.icc", 0));
  fvimg::QDL_ImgFlt_TerminateICM();
  Report(state, page.megapixels());
}

BENCHMARK_CAPTURE(ChangeResolution, gray8_300_to_200_plain, 8u, 300u, 200, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChangeResolution, gray8_300_to_200_smoothed, 8u, 300u, 200, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChangeResolution, color24_300_to_200_smoothed, 24u, 300u, 200, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChangeResolution, color24_600_to_300_smoothed, 24u, 600u, 300, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Smooth, gray8_300, 8u, 300u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Smooth, color24_300, 24u, 300u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Smooth, color24_600, 24u, 600u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sharpen, gray8_300, 8u, 300u, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sharpen, gray8_600, 8u, 600u, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sharpen, color24_300, 24u, 300u, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sharpen, color24_600, 24u, 600u, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sharpen, color24_600_general, 24u, 600u, 15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TranslateColor, color24_300, 300u)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The colour step writes its profile under FV_ROOT: a folder of its own.
  char root[] = "/tmp/fv-bench-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("FV_ROOT", root, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
