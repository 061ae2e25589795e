// Our Japanese engine beside the tesseract command on the same generated A4
// page at 300 dpi, in the same run, on one thread: engine start-up, layout
// of the page, and part recognition of a text region (characters per
// second), and the four orientation trials of a paragraph; the command reads
// the same page image from a group 4 TIFF file.
// The program holds Tesseract's worker threads to one (OMP_THREAD_LIMIT=1,
// for itself and the command).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/testing/page_generator.h"
#include "imaging/testing/sample_text.h"
#include "ocr/manager/public/mrx_engine.h"
#include "ocr/manager/public/mrx_result.h"
#include "ocr/segmentation/fvmrxvarne.h"

FVOCR_JCHAR_ENTRIES(FVOCR_DECLARE_ENGINE_EXPORT)

extern char** environ;

namespace {

using fvtest_img::Face;

constexpr const char* kTesseract = "/usr/bin/tesseract";

struct Page {
  fvtest_img::GeneratedPage generated;
  MRX_IMAGE image{};
  MRX_RECT region{};  // the first text block
  std::string folder;
  std::string pageFile, regionFile;
  int regionCharacters = 0;
};

// An A4 page: five paragraphs of Japanese, a ruled table and a photograph.
Page& page() {
  static Page p = [] {
    Page out;
    fvtest_img::PageSpec spec = fvtest_img::plain_spec(2480, 3508, 300, 1);
    const std::u32string paragraph = fvtest_img::joined(fvtest_img::japanese_lines());
    for (int i = 0; i < 5; ++i) {
      fvtest_img::TextBlock b;
      b.text = paragraph;
      b.face = i % 2 ? Face::Mincho : Face::Gothic;
      b.sizePt = 10.5;
      b.x = 200;
      b.y = 250 + 500 * i;
      spec.blocks.push_back(b);
    }
    for (int r = 0; r < 4; ++r) spec.rules.push_back(RECT{1500, 2800 + 140 * r, 2300, 2804 + 140 * r});
    for (int c = 0; c < 3; ++c) spec.rules.push_back(RECT{1500 + 398 * c, 2800, 1504 + 398 * c, 3224});
    spec.photos.push_back(RECT{200, 2800, 1300, 3300});
    out.generated = fvtest_img::generate_page(spec);
    const int w = static_cast<int>(out.generated.width), h = static_cast<int>(out.generated.height);
    const int bpl = ((w + 15) / 16) * 2;
    out.image.data = static_cast<unsigned char*>(MRX2MemAlloc(bpl * h));
    out.image.width = static_cast<short>(w), out.image.height = static_cast<short>(h);
    out.image.bytes_per_line = static_cast<short>(bpl);
    for (int y = 0; y < h; ++y)
      std::memcpy(out.image.data + y * bpl, out.generated.pixels() + y * out.generated.stride(), (w + 7) / 8);
    const RECT& b = out.generated.truth.blockBoxes[0];
    out.region = MRX_RECT{static_cast<short>(b.left - 8), static_cast<short>(b.top - 8),
                          static_cast<short>(b.right - b.left + 16), static_cast<short>(b.bottom - b.top + 16)};
    for (const auto& line : fvtest_img::japanese_lines()) out.regionCharacters += static_cast<int>(line.size());
    char pattern[] = "/tmp/fvocr-bench-XXXXXX";
    out.folder = mkdtemp(pattern) ? pattern : "/tmp";
    out.pageFile = out.folder + "/page.tif";
    out.regionFile = out.folder + "/region.tif";
    MRX2SaveTiff(&out.image, out.pageFile.c_str(), 1, 300, 300);
    // The region alone, as the command reads it.
    MRX_IMAGE part{};
    const int rbpl = ((out.region.width + 15) / 16) * 2;
    part.data = static_cast<unsigned char*>(MRX2MemAlloc(rbpl * out.region.height));
    part.width = out.region.width, part.height = out.region.height, part.bytes_per_line = static_cast<short>(rbpl);
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x) {
        const int sx = out.region.x + x, sy = out.region.y + y;
        if (out.image.data[sy * bpl + sx / 8] & (0x80 >> (sx % 8))) part.data[y * rbpl + x / 8] |= 0x80 >> (x % 8);
      }
    MRX2SaveTiff(&part, out.regionFile.c_str(), 1, 300, 300);
    MRX2MemFree(part.data);
    return out;
  }();
  return p;
}

bool start_engine() {
  unsigned lcid = 1041;
  const _MRX_MODE mode{32, 3, 0, 1, 1, 0, 1, 2};
  MRX2LayoutSetResolution(300);
  return MRX2SetLocale(&lcid) == MRX_OK && MRX2InitJCharRecog(&mode) == MRX_OK;
}

// Runs the command with an argument vector; its text output goes to a file.
// The characters it read (no spaces or line ends), or -1.
int run_tesseract(const std::string& image, const char* psm, const std::string& out) {
  std::vector<std::string> args = {kTesseract, image, out, "-l", "jpn", "--psm", psm};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kTesseract, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(out + ".txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80 && c != ' ' && c != '\n' && c != '\f';
  return characters;
}

void BM_EngineStartUp(benchmark::State& state) {
  for (auto _ : state) {
    MRX2TerminateJCharRecog();
    if (!start_engine()) return fvbench::Fail(state, "engine does not start");
  }
}
BENCHMARK(BM_EngineStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayoutA4(benchmark::State& state) {
  Page& p = page();
  if (!start_engine()) return fvbench::Fail(state, "engine does not start");
  MRX_RECT whole{0, 0, p.image.width, p.image.height};
  int regions = 0;
  for (auto _ : state) {
    _MRX_REGN* list = nullptr;
    if (MRX2LayoutRecog(&p.image, &whole, &list) != MRX_OK) return fvbench::Fail(state, "layout failed");
    regions = 0;
    for (_MRX_REGN* r = list; r; r = r->next) ++regions;
    MRX2FreeRegionInf(list);
  }
  state.counters["regions"] = regions;
}
BENCHMARK(BM_LayoutA4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartRecognition(benchmark::State& state) {
  Page& p = page();
  if (!start_engine()) return fvbench::Fail(state, "engine does not start");
  long characters = 0;
  for (auto _ : state) {
    int status = 0;
    _MRX_CandInf* list = nullptr;
    MRX_RECT area = p.region;
    if (MRX2PartCharRecog(&p.image, 0, &area, 0, &status, &list) != MRX_OK) return fvbench::Fail(state, "reading failed");
    for (_MRX_CandInf* c = list; c; c = c->next) characters += c->cand[0].code != 10 && c->cand[0].code != 0x8140;
    MRX2FreeCandInf(list);
  }
  state.counters["chars_per_s"] = benchmark::Counter(static_cast<double>(characters), benchmark::Counter::kIsRate);
  state.counters["chars_truth"] = p.regionCharacters;
}
BENCHMARK(BM_PartRecognition)->Unit(benchmark::kMillisecond)->UseRealTime();

// The four trials of the automatic orientation on the first paragraph: the
// paragraph upright, turned a half and two quarter turns (read in the other
// writing direction), in the engine's orientation mode, which reads the
// first lines of a large region only.
void BM_OrientationTrials(benchmark::State& state) {
  Page& p = page();
  if (!start_engine()) return fvbench::Fail(state, "engine does not start");
  const MRX_RECT r = p.region;
  std::vector<MRX_IMAGE> turns;
  for (int quarter = 0; quarter < 4; ++quarter) {
    MRX_IMAGE part{};
    const int bpl = ((r.width + 15) / 16) * 2;
    part.data = static_cast<unsigned char*>(MRX2MemAlloc(bpl * r.height));
    part.width = r.width, part.height = r.height, part.bytes_per_line = static_cast<short>(bpl);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const int sx = r.x + x, sy = r.y + y;
        if (p.image.data[sy * p.image.bytes_per_line + sx / 8] & (0x80 >> (sx % 8))) part.data[y * bpl + x / 8] |= 0x80 >> (x % 8);
      }
    if (quarter == 1) MRXRot90(&part);
    if (quarter == 2) MRXRot180(&part);
    if (quarter == 3) MRXRot270(&part);
    turns.push_back(part);
  }
  MRX2InitRotateAuto(0);
  for (auto _ : state) {
    for (int quarter = 0; quarter < 4; ++quarter) {
      MRX_RECT area{0, 0, turns[quarter].width, turns[quarter].height};
      int status = 0;
      _MRX_CandInf* list = nullptr;
      if (MRX2PartCharRecog(&turns[quarter], 1, &area, quarter % 2, &status, &list) != MRX_OK) {
        MRX2TermRotateAuto();
        return fvbench::Fail(state, "trial failed");
      }
      MRX2FreeCandInf(list);
    }
  }
  MRX2TermRotateAuto();
  for (MRX_IMAGE& t : turns) MRX2MemFree(t.data);
}
BENCHMARK(BM_OrientationTrials)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command's figures include its own start-up on every run.
void BM_TesseractCommand(benchmark::State& state) {
  Page& p = page();
  const bool whole = state.range(0) == 1;
  long characters = 0;
  for (auto _ : state) {
    const int read = run_tesseract(whole ? p.pageFile : p.regionFile, whole ? "3" : "6", p.folder + "/out");
    if (read < 0) return fvbench::Fail(state, "tesseract command failed");
    characters += read;
  }
  state.counters["chars_per_s"] = benchmark::Counter(static_cast<double>(characters), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TesseractCommand)->ArgName("whole_page")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The thread limit must be in place before the OpenMP runtime starts.
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
  }
  return fvbench::Main(argc, argv);
}
