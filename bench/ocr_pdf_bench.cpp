// The OCR manager's PDF-compression preparation on an A4 colour page at
// 300 dpi (2480 x 3508, 24 bits; dark and red text lines in three text
// regions, light text on a dark panel in a fourth): PdfPreProc (the whole
// export: binary image, colour layers, background cleanup, and the release
// of the layers), PdfBackground (the background cleanup alone on layers made
// once), each on the A4 page (/1) and on a quarter of it (/4), and
// FakeLabelling (the fake engine's labelling of the same regions,
// twice as the preparation asks for it, which the PdfPreProc time includes).
// Each run works on a fresh copy of the page (the copy is not timed).
// Reported: MB/s of the page's pixel bytes, and live_blocks, the shared
// heap's blocks still live after the runs beyond those live before (0 when
// nothing is left behind).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "ocr/manager/manager.h"
#include "ocr/manager/pdf.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "pal/globalmem/globalmem.h"
#include "tools/ocr-fake-engine/fake_engine.h"

extern "C" {
int MRXSetOCRPath(const char* folder);
int MRXInitJCharRecog(int resolution_class);
int MRXPdfPreProc(BITMAPINFOHEADER* dib, PDF_REGION* regions, PDF_REGION_IMAGE** out);
void MRXFreeRegionImage(PDF_REGION* regions, PDF_REGION_IMAGE* images);
}

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// The page at 1/divisor of A4's width and height (1: the whole A4 page; the
// smoke test runs a quarter of it).
varne_test::Page make_page(int d) {
  varne_test::Page p(kWidth / d, kHeight / d, 24, varne_test::Colour{240, 244, 246});
  p.text_lines(180 / d, 200 / d, 2300 / d, 1200 / d, 36, 60, varne_test::Colour{30, 25, 25}, 1);
  p.text_lines(180 / d, 1300 / d, 2300 / d, 1800 / d, 36, 60, varne_test::Colour{20, 20, 190}, 2);
  p.fill_rect(180 / d, 2000 / d, 2300 / d, 2500 / d, varne_test::Colour{60, 30, 30});
  p.text_lines(260 / d, 2080 / d, 2200 / d, 2420 / d, 36, 60, varne_test::Colour{235, 235, 235}, 3);
  p.text_lines(180 / d, 2700 / d, 2300 / d, 3300 / d, 30, 50, varne_test::Colour{25, 25, 30}, 4);
  return p;
}

const varne_test::Page& colour_page(int d) {
  static const varne_test::Page a4 = make_page(1);
  static const varne_test::Page quarter = make_page(4);
  return d == 1 ? a4 : quarter;
}

struct Regions {
  std::vector<PDF_REGION> list;
  explicit Regions(int d) {
    const MRX_RECT rects[] = {{170, 190, 2140, 1020}, {170, 1290, 2140, 520}, {170, 1990, 2140, 520},
                              {170, 2690, 2140, 620}};
    for (const MRX_RECT& r : rects) {
      PDF_REGION region{};
      region.x = static_cast<short>(r.x / d);
      region.y = static_cast<short>(r.y / d);
      region.width = static_cast<short>(r.width / d);
      region.height = static_cast<short>(r.height / d);
      region.xdpi = region.ydpi = 300;
      list.push_back(region);
    }
    for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
  }
};

// The fake engine bound, labelling the bits it is given.
bool bind_fake_engine() {
  static const bool bound = [] {
    if (MRXSetOCRPath((std::string(FV_OCR_FAKE_ENGINE_DIR) + "/full").c_str()) != 0) return false;
    if (MRXInitJCharRecog(3) != 0) return false;
    auto fn = reinterpret_cast<FakeEngineFn>(GetProcAddress(fvocr::jchar().module, "FakeEngine"));
    if (!fn) return false;
    fn()->label_pixels = true;
    fn()->dilate = true;
    return true;
  }();
  return bound;
}

void report(benchmark::State& state, const varne_test::Page& page, std::size_t live_before) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.stride() * page.height()));
  state.counters["live_blocks"] =
      static_cast<double>(pal::global_live_block_count()) - static_cast<double>(live_before);
}

void BM_PdfPreProc(benchmark::State& state) {
  if (!bind_fake_engine()) return fvbench::Fail(state, "no fake engine");
  const int d = static_cast<int>(state.range(0));
  Regions regions(d);
  const std::size_t live = pal::global_live_block_count();
  for (auto _ : state) {
    state.PauseTiming();
    varne_test::Page page = colour_page(d);
    state.ResumeTiming();
    PDF_REGION_IMAGE* images = nullptr;
    if (MRXPdfPreProc(page.dib(), regions.list.data(), &images) != 0) return fvbench::Fail(state, "preparation failed");
    if (!images || images->count != 4) return fvbench::Fail(state, "no layers for every region");
    MRXFreeRegionImage(regions.list.data(), images);
  }
  report(state, colour_page(d), live);
}
BENCHMARK(BM_PdfPreProc)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PdfBackground(benchmark::State& state) {
  if (!bind_fake_engine()) return fvbench::Fail(state, "no fake engine");
  const int d = static_cast<int>(state.range(0));
  Regions regions(d);
  // Layers made once on a copy of the page.
  varne_test::Page first = colour_page(d);
  PDF_REGION_IMAGE* images = nullptr;
  if (MRXPdfPreProc(first.dib(), regions.list.data(), &images) != 0 || !images) {
    return fvbench::Fail(state, "preparation failed");
  }
  std::vector<fvocr::PdfRegion> list;
  for (const PDF_REGION& r : regions.list) {
    list.push_back(fvocr::PdfRegion{MRX_RECT{r.x, r.y, r.width, r.height}, 0});
  }
  list[2].type = 128;  // the light text on the dark panel
  const std::size_t live = pal::global_live_block_count();
  for (auto _ : state) {
    state.PauseTiming();
    varne_test::Page page = colour_page(d);
    state.ResumeTiming();
    if (fvocr::CleanTextBackground(page.dib(), list, images) != 0) return fvbench::Fail(state, "cleanup failed");
  }
  report(state, colour_page(d), live);
  MRXFreeRegionImage(regions.list.data(), images);
}
BENCHMARK(BM_PdfBackground)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_FakeLabelling(benchmark::State& state) {
  if (!bind_fake_engine()) return fvbench::Fail(state, "no fake engine");
  varne_test::BitImage bits(kWidth, kHeight, (kWidth + 15) / 16 * 2);
  const varne_test::Page& page = colour_page(1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const varne_test::Colour c = const_cast<varne_test::Page&>(page).get(x, y);
      bits.set(x, y, c.r + c.g + c.b < 384);
    }
  }
  Regions regions(1);
  const std::size_t live = pal::global_live_block_count();
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      for (const PDF_REGION& r : regions.list) {
        _OUTBOX* list = nullptr;
        fvocr::jchar().Ocr2GetRect(bits.image.data, bits.image.bytes_per_line, static_cast<short>(r.x - 1),
                                   static_cast<short>(r.y - 1), static_cast<short>(r.x + r.width),
                                   static_cast<short>(r.y + r.height), &list);
        benchmark::DoNotOptimize(list);
        fvocr::jchar().MRX2CsLabelFree();
      }
    }
  }
  report(state, page, live);
}
BENCHMARK(BM_FakeLabelling)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
