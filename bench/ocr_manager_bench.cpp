// The OCR manager on an A4 page at 300 dpi (2480 x 3508, 24 bits): the
// double-size up-scaler, the copy image of the page with white-on-black
// boxes inverted, and the reversed copy of the layout filter, each beside a
// memcpy of the same bytes in the same run. Reported per case: MB/s of the
// source page (bytes_per_second), and live_blocks, the shared heap's blocks
// still live after the runs beyond those live before (0 when nothing leaks).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "ocr/manager/manager.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "pal/globalmem/globalmem.h"

extern "C" {
int MRXSetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int ydpi);
int MRXAddRect(MRX_RECT* rect, short type);
}

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

varne_test::Page& text_page() {
  static varne_test::Page page = [] {
    varne_test::Page p(kWidth, kHeight, 24, varne_test::Colour{238, 242, 245});
    p.text_lines(180, 200, 2300, 3300, 36, 60, varne_test::Colour{25, 25, 30}, 1);
    p.fill_rect(300, 2000, 1200, 2400, varne_test::kBlack);
    return p;
  }();
  return page;
}

void report(benchmark::State& state, std::size_t bytes, std::size_t live_before) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["live_blocks"] =
      static_cast<double>(pal::global_live_block_count()) - static_cast<double>(live_before);
}

void BM_PageMemcpy(benchmark::State& state) {
  varne_test::Page& page = text_page();
  const std::size_t bytes = page.stride() * kHeight;
  std::vector<unsigned char> out(4 * bytes);
  for (auto _ : state) {
    // The up-scaler writes four times the page: four copies of it.
    for (int i = 0; i < 4; ++i) std::memcpy(out.data() + i * bytes, page.row(kHeight - 1), bytes);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, bytes, pal::global_live_block_count());
}
BENCHMARK(BM_PageMemcpy)->Unit(benchmark::kMillisecond);

void BM_UpScaler(benchmark::State& state) {
  varne_test::Page& page = text_page();
  const std::size_t live = pal::global_live_block_count();
  for (auto _ : state) {
    if (!fvocr::ScaleDib(page.dib(), 2)) return fvbench::Fail(state, "no enlarged page");
  }
  fvocr::ReleaseResizer();
  report(state, page.stride() * kHeight, live);
}
BENCHMARK(BM_UpScaler)->Unit(benchmark::kMillisecond);

// The binary image is made once; each run builds the copy image from it and
// judges the reserve boxes (one white-on-black box among text boxes).
void BM_CopyImage(benchmark::State& state) {
  varne_test::Page& page = text_page();
  const std::size_t live = pal::global_live_block_count();
  if (MRXSetOriginalImage(page.dib(), 300, 300) != 0) return fvbench::Fail(state, "no page");
  MRX_RECT boxes[2] = {{300, 2000, 901, 401}, {180, 200, 2121, 1701}};
  for (MRX_RECT& box : boxes) MRXAddRect(&box, 1);
  fvocr::PageState& p = fvocr::page();
  if (fvocr::MakeBinaryImage(&p.binary) != 0) return fvbench::Fail(state, "no binary image");
  const std::size_t bytes = fvocr::image_bytes(p.binary);
  for (auto _ : state) {
    fvocr::EmptyCopyImage();
    if (fvocr::SetCurrentImage(0, nullptr, &p.copy) != 0) return fvbench::Fail(state, "no copy image");
  }
  MRXSetOriginalImage(nullptr, 0, 0);
  fvocr::ResetImageState();
  report(state, bytes, live);
}
BENCHMARK(BM_CopyImage)->Unit(benchmark::kMillisecond);

void BM_ReversedCopy(benchmark::State& state) {
  varne_test::BitImage bits(kWidth, kHeight, (kWidth + 15) / 16 * 2);
  MRX_RECT whole{0, 0, kWidth, kHeight};
  const std::size_t live = pal::global_live_block_count();
  for (auto _ : state) {
    MRX_IMAGE out{};
    if (fvocr::CopyAndReverseImage(&bits.image, &out, &whole) != 0) return fvbench::Fail(state, "no copy");
    fvocr::free_image(out);
  }
  report(state, bits.bytes.size(), live);
}
BENCHMARK(BM_ReversedCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
