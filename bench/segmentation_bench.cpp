// The segmentation runtime on A4 pages at 300 dpi (2480 x 3508, 24 bits):
// text binarisation of a text page and of a nearly blank page, colour block
// segmentation of a page with text, a photograph and a tinted panel, and
// background recovery of the whole text page. Pages are generated outside
// the timing. Reported per case: ms per page (the time column) and peak_MB,
// the most heap memory in use at once during the runs beyond what was in use
// before them (the page itself and the output rows not counted); the
// program counts every malloc of the process for it.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ocr/segmentation/fvmrxvarne.h"
#include "ocr/segmentation/testing/test_pages.h"

namespace {

using varne_test::Colour;
using varne_test::Page;

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

std::atomic<long long> g_in_use{0};
std::atomic<long long> g_peak{0};

[[maybe_unused]] void count(long long bytes) {
  const long long now = g_in_use.fetch_add(bytes) + bytes;
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Starts a measure: the peak becomes what is in use now.
long long start_measure() {
  g_peak.store(g_in_use.load());
  return g_in_use.load();
}

double peak_mb_since(long long base) { return static_cast<double>(g_peak.load() - base) / (1024.0 * 1024.0); }

std::unique_ptr<Page> text_page() {
  auto page = std::make_unique<Page>(kWidth, kHeight, 24, Colour{238, 242, 245});
  page->text_lines(180, 200, 2300, 3300, 36, 60, Colour{25, 25, 30}, 1);
  return page;
}

std::unique_ptr<Page> blank_page() {
  auto page = std::make_unique<Page>(kWidth, kHeight, 24, Colour{240, 240, 240});
  page->text_lines(180, 200, 800, 240, 36, 60, Colour{25, 25, 30}, 2);  // one short line
  return page;
}

std::unique_ptr<Page> mixed_page() {
  auto page = std::make_unique<Page>(kWidth, kHeight, 24);
  page->text_lines(180, 200, 2300, 1400, 36, 60, varne_test::kBlack, 3);
  page->noisy_photo(180, 1600, 1200, 2700, 4);
  page->flat_panel(1400, 1600, 2300, 2700, Colour{150, 255, 255}, Colour{90, 205, 205}, 10, 48);
  page->text_lines(180, 2900, 2300, 3300, 36, 60, varne_test::kBlack, 5);
  return page;
}

void TextBinarisation(benchmark::State& state, std::unique_ptr<Page> (*make)()) {
  std::unique_ptr<Page> page = make();
  const int bpl = (kWidth + 15) / 16 * 2;
  std::vector<char> out(static_cast<std::size_t>(bpl) * kHeight);
  const long long before = start_measure();
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0);
    if (VARNE_TextSegmentation(page->dib(), out.data(), bpl, nullptr, 300, 300) != VARNE_OK) {
      state.SkipWithError("text segmentation failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["peak_MB"] = peak_mb_since(before);
  VARNE_Terminate();
}

void ColourSegmentation(benchmark::State& state) {
  std::unique_ptr<Page> page = mixed_page();
  const long long before = start_measure();
  for (auto _ : state) {
    if (VARNE_ColorSegmentation(page->dib(), nullptr, 300, 300) != VARNE_OK) {
      state.SkipWithError("colour segmentation failed");
      break;
    }
    benchmark::DoNotOptimize(GetBlockPtr());
  }
  int boxes = 0;
  for (RESERVE_BOX* b = GetBlockPtr(); b; b = b->next) ++boxes;
  state.counters["text_boxes"] = boxes;
  state.counters["peak_MB"] = peak_mb_since(before);
  VARNE_Terminate();
}

// Thickens strokes by a pixel each way, as the recognition engine's function
// does for the caller.
int expand(MRX_IMAGE* image, MRX_RECT*, int) {
  const int bpl = image->bytes_per_line;
  std::vector<unsigned char> copy(image->data, image->data + static_cast<std::size_t>(bpl) * image->height);
  for (int y = 0; y < image->height; ++y) {
    unsigned char* row = image->data + static_cast<std::size_t>(y) * bpl;
    const unsigned char* up = y > 0 ? copy.data() + static_cast<std::size_t>(y - 1) * bpl : nullptr;
    const unsigned char* down = y + 1 < image->height ? copy.data() + static_cast<std::size_t>(y + 1) * bpl : nullptr;
    const unsigned char* same = copy.data() + static_cast<std::size_t>(y) * bpl;
    for (int b = 0; b < bpl; ++b) {
      unsigned v = same[b] | (same[b] << 1) | (same[b] >> 1);
      if (b > 0) v |= same[b - 1] << 7;
      if (b + 1 < bpl) v |= same[b + 1] >> 7;
      if (up) v |= up[b];
      if (down) v |= down[b];
      row[b] = static_cast<unsigned char>(v);
    }
  }
  return 0;
}

void BackgroundRecovery(benchmark::State& state) {
  std::unique_ptr<Page> page = text_page();
  const int bpl = (kWidth + 15) / 16 * 2;
  std::vector<unsigned char> bits(static_cast<std::size_t>(bpl) * kHeight);
  if (VARNE_TextSegmentation(page->dib(), reinterpret_cast<char*>(bits.data()), bpl, nullptr, 300, 300) != 0) {
    state.SkipWithError("text segmentation failed");
    return;
  }
  MRX_IMAGE binary{bits.data(), kWidth, kHeight, static_cast<short>(bpl), 0};
  std::vector<unsigned char> none(bits.size(), 0);
  MRX_IMAGE mask{none.data(), kWidth, kHeight, static_cast<short>(bpl), 0};
  const long long before = start_measure();
  for (auto _ : state) {
    MRX_RECT rect{0, 0, kWidth, kHeight};
    BITMAPINFOHEADER* out = nullptr;
    if (VARNE_BackgroundRecovery(&mask, &binary, &out, &rect, page->dib(), nullptr, 300, 300, expand) != 0) {
      state.SkipWithError("background recovery failed");
      break;
    }
    MRX2MemFree(out);
  }
  state.counters["peak_MB"] = peak_mb_since(before);
  VARNE_Terminate();
}

BENCHMARK_CAPTURE(TextBinarisation, text_page, text_page)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TextBinarisation, nearly_blank_page, blank_page)->Unit(benchmark::kMillisecond);
BENCHMARK(ColourSegmentation)->Unit(benchmark::kMillisecond);
BENCHMARK(BackgroundRecovery)->Unit(benchmark::kMillisecond);

}  // namespace

// Every allocation of the process passes here, so the benchmarks see the heap
// in use. A sanitizer build keeps its own allocator (and reports no peak).
#ifndef __SANITIZE_ADDRESS__
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  void* p = __libc_malloc(size);
  if (p) count(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* calloc(std::size_t n, std::size_t size) {
  void* p = __libc_calloc(n, size);
  if (p) count(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* realloc(void* old, std::size_t size) {
  const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, size);
  if (p) count(static_cast<long long>(malloc_usable_size(p)) - before);
  return p;
}
void free(void* p) {
  if (p) count(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}
}
#endif

BENCHMARK_MAIN();
