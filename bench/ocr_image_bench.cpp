// The OCR manager's page copies and JPEG codec on a generated A4 page at
// 300 dpi (text lines and a photograph): the quarter and half turns and the
// rotation at 1 and 24 bits beside a memcpy of the same page in the same run,
// and the JPEG read and write of the 24-bit page beside libjpeg-turbo's own
// djpeg and cjpeg programs on the same file. MB/s counts the page's pixel
// bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "ocr/manager/image/image.h"
#include "ocr/segmentation/testing/test_pages.h"

// Times in-process page operations beside two yardsticks, a plain memory copy and external
// programs. The cases draw their pixels from one cached page per bit depth, and the JPEG cases
// reach it through files written on first use, so drawing the page and preparing the input stay
// outside the timed loops. Throughput is counted on the uncompressed source page in each case,
// which lets a copy, a turn and a codec run be compared directly.
extern char** environ;

namespace {

using mrximage::DibPixels;
using mrximage::RowBytes;

// Adapts NewDib's unsigned depth to the callback signature SetCreateDibArea takes.
BITMAPINFOHEADER* HeapDibArea(int w, int h, int bits) { return mrximage::NewDib(w, h, static_cast<unsigned>(bits)); }

// The depth itself is the index into the table, so it must lie in 0 to 24. A page is drawn on the
// first request for its depth and kept until the process ends, so callers share the same pixels
// and must not change or free them.
varne_test::Page& A4(int bits) {
  static varne_test::Page* pages[25] = {};
  if (!pages[bits]) {
    auto* p = new varne_test::Page(2480, 3508, bits);
    p->text_lines(200, 200, 2280, 2000, 28, 60, varne_test::kBlack, 7);
    p->noisy_photo(300, 2200, 2100, 3300, 11);
    pages[bits] = p;
  }
  return *pages[bits];
}

// The height is cast to an unsigned size, so it must be positive. At 24 bits a row is 2480 * 3 =
// 7440 bytes, already a multiple of four, and the page 7440 * 3508 = 26,099,520 bytes.
std::size_t PixelBytes(const BITMAPINFOHEADER* dib) {
  return RowBytes(dib->biWidth, dib->biBitCount) * static_cast<std::size_t>(dib->biHeight);
}

void BM_Memcpy(benchmark::State& state) {
  BITMAPINFOHEADER* dib = A4(static_cast<int>(state.range(0))).dib();
  const std::size_t n = PixelBytes(dib);
  // Allocated before the loop, so only the copy is timed.
  std::vector<unsigned char> out(n);
  for (auto _ : state) {
    std::memcpy(out.data(), DibPixels(dib), n);
    // These two calls make the copied bytes count as used; without them the compiler could drop
    // the memcpy.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Memcpy)->ArgName("bits")->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

// One turned copy per iteration, made and freed as the exports do.
void BM_Turn(benchmark::State& state) {
  // Set in each case that needs it, because a benchmark filter may run this one alone.
  mrximage::SetCreateDibArea(HeapDibArea);
  BITMAPINFOHEADER* dib = A4(static_cast<int>(state.range(0))).dib();
  const int code = static_cast<int>(state.range(1));
  for (auto _ : state) {
    BITMAPINFOHEADER* out = mrximage::TurnByCode(dib, code);
    if (!out) return fvbench::Fail(state, "no turn");
    benchmark::DoNotOptimize(out);
    MRX2MemFree(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PixelBytes(dib)));
}
// The product of two depths and three codes gives six cases.
BENCHMARK(BM_Turn)->ArgNames({"bits", "code"})->ArgsProduct({{1, 24}, {1, 2, 3}})->Unit(benchmark::kMillisecond);

void BM_Rotate(benchmark::State& state) {
  mrximage::SetCreateDibArea(HeapDibArea);
  BITMAPINFOHEADER* dib = A4(static_cast<int>(state.range(0))).dib();
  for (auto _ : state) {
    BITMAPINFOHEADER* out = mrximage::RotateDib(dib, 1.5);
    if (!out) return fvbench::Fail(state, "no rotation");
    MRX2MemFree(out);
  }
  // Counts the source page, not the rotated result, whose size may differ.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PixelBytes(dib)));
}
BENCHMARK(BM_Rotate)->ArgName("bits")->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

// ---- JPEG ---------------------------------------------------------------------

std::string Folder() {
  // Runs once; create_directories accepts a folder left by an earlier run.
  static std::string dir = [] {
    auto d = std::filesystem::path(std::getenv("FV_ROOT") ? std::getenv("FV_ROOT") : "/tmp") / "ocr-image-bench";
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// The 24-bit page as a JPEG of quality 70 written by the library, and as a
// PPM for cjpeg.
const std::string& PageJpeg() {
  static std::string path = [] {
    std::string p = Folder() + "/page.jpg";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    mrximage::WriteJpegFile(f, 70, A4(24).dib());
    std::fclose(f);
    return p;
  }();
  return path;
}

const std::string& PagePpm() {
  static std::string path = [] {
    std::string p = Folder() + "/page.ppm";
    BITMAPINFOHEADER* dib = A4(24).dib();
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fprintf(f, "P6\n%d %d\n255\n", static_cast<int>(dib->biWidth), static_cast<int>(dib->biHeight));
    // PPM rows carry no padding, so the buffer is exactly three bytes per pixel.
    std::vector<unsigned char> row(static_cast<std::size_t>(dib->biWidth) * 3);
    for (int y = 0; y < dib->biHeight; ++y) {
      // The DIB stores its bottom row first and PPM its top row first: y = 0 reads stored row
      // 3507, the last one.
      const unsigned char* src = DibPixels(dib) + RowBytes(dib->biWidth, 24) * static_cast<std::size_t>(dib->biHeight - 1 - y);
      for (int x = 0; x < dib->biWidth; ++x) {
        // DIB pixels are blue, green, red; PPM wants red, green, blue.
        row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
      }
      std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_JpegRead(benchmark::State& state) {
  // Fetched before the loop, so encoding the file is not timed; opening and closing it are.
  const std::string& path = PageJpeg();
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    BITMAPINFOHEADER* dib = mrximage::ReadJpegFile(f);
    std::fclose(f);
    if (!dib) return fvbench::Fail(state, "no picture");
    MRX2MemFree(dib);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PixelBytes(A4(24).dib())));
}
BENCHMARK(BM_JpegRead)->Unit(benchmark::kMillisecond);

void BM_JpegWrite(benchmark::State& state) {
  BITMAPINFOHEADER* dib = A4(24).dib();
  for (auto _ : state) {
    // The null device keeps disk speed out of the figure.
    std::FILE* f = std::fopen("/dev/null", "wb");
    if (!mrximage::WriteJpegFile(f, 70, dib)) return fvbench::Fail(state, "write failed");
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PixelBytes(dib)));
}
BENCHMARK(BM_JpegWrite)->Unit(benchmark::kMillisecond);

// libjpeg-turbo's own programs on the same page, output to /dev/null; each
// iteration includes starting the program.
void RunProgram(benchmark::State& state, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return fvbench::Fail(state, args[0] + " is not installed (libjpeg-turbo-progs)");
    }
    int status = 0;
    // Waiting makes the iteration span the program's whole run and reaps the child before the next
    // one starts.
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code, so WIFEXITED is tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return fvbench::Fail(state, args[0] + " failed");
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PixelBytes(A4(24).dib())));
}

void BM_Djpeg(benchmark::State& state) { RunProgram(state, {"djpeg", "-bmp", PageJpeg()}); }
// The work happens in a child process, whose time this process's own CPU clock would miss, so wall
// time is used.
BENCHMARK(BM_Djpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// Quality 70 matches the value BM_JpegWrite passes to the library.
void BM_Cjpeg(benchmark::State& state) { RunProgram(state, {"cjpeg", "-quality", "70", "-baseline", PagePpm()}); }
BENCHMARK(BM_Cjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
