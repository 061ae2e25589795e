// Automatic orientation of the OCR manager with our Japanese engine on
// generated A4 pages at 300 dpi (English and Japanese, horizontal lines, a
// white title, a table and a photograph; Japanese columns, vertical writing,
// with a table and a photograph, apart; each turned 0, 90, 180 and 270
// degrees), one page after another on one thread, each in its locale (the
// engine started in it as the filter library starts it, then one untimed
// page that starts the recognisers), beside the tesseract command's orientation
// detection (--psm 0) on the same pages in the same run. Counters per page:
// median and 95th percentile seconds of the whole step and its split (the
// engine's layout, its readings, and the rest: the turned copies, the
// binary page and the region bookkeeping), and the share of pages decided
// right by each.
// The program holds Tesseract's worker threads to one (OMP_THREAD_LIMIT=1,
// for itself and the command).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/testing/page_generator.h"
#include "imaging/testing/sample_text.h"
#include "ocr/manager/image/image.h"
#include "ocr/manager/manager.h"
#include "ocr/manager/orientation.h"
#include "ocr/segmentation/testing/test_pages.h"

extern "C" {
int MRXSetOCRPath(const char* folder);
int MRXSetLocale(unsigned lcid);
int MRXInitJCharRecog(int resolution_class);
int MRXInitJPostProc();
int MRXTerminateJPostProc();
int MRXTerminateJCharRecog();
int MRXSetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int ydpi);
int MRXColor_RotateImageAuto(int* orientation, int want_rotated, fvocr::RotateProgressFn progress,
                             BITMAPINFOHEADER** rotated);
}

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using fvtest_img::Face;

constexpr const char* kTesseract = "/usr/bin/tesseract";

// Seconds spent in the engine's layout and readings during one page.
double g_layout = 0;
double g_reading = 0;
FVOCR_ENTRY_TYPE(MRX2LayoutRecog) g_layout_entry = nullptr;
FVOCR_ENTRY_TYPE(MRX2PartCharRecog) g_reading_entry = nullptr;

int timed_layout(const MRX_IMAGE* image, MRX_RECT* area, _MRX_REGN** out) {
  const auto t0 = Clock::now();
  const int r = g_layout_entry(image, area, out);
  g_layout += std::chrono::duration<double>(Clock::now() - t0).count();
  return r;
}

int timed_reading(const MRX_IMAGE* image, int mode, MRX_RECT* area, int vertical, int* state, _MRX_CandInf** out) {
  const auto t0 = Clock::now();
  const int r = g_reading_entry(image, mode, area, vertical, state, out);
  g_reading += std::chrono::duration<double>(Clock::now() - t0).count();
  return r;
}

struct Sheet {
  BITMAPINFOHEADER* dib = nullptr;  // as scanned (turned)
  unsigned locale = 0;
  int expected = 0;     // orientation code that brings it upright
  int applied = 0;      // quarter turns applied clockwise
  std::string pbm;      // the same page for the command
};

// The pages: English lines, Japanese lines, Japanese columns.
enum class Writing { English, Japanese, Columns };

// Six blocks of three columns in two rows, a ruled table and a photograph.
fvtest_img::GeneratedPage draw_columns() {
  fvtest_img::PageSpec spec = fvtest_img::plain_spec(2480, 3508, 300, 1);
  for (int i = 0; i < 6; ++i) {
    fvtest_img::TextBlock b;
    b.text = fvtest_img::joined(fvtest_img::japanese_columns());
    b.face = Face::Mincho;
    b.sizePt = 10.5;
    b.vertical = true;
    b.x = 1950 - 700 * (i % 3);
    b.y = 250 + 1050 * (i / 3);
    spec.blocks.push_back(b);
  }
  for (int r = 0; r < 4; ++r) spec.rules.push_back(RECT{1400, 2500 + 140 * r, 2250, 2504 + 140 * r});
  for (int c = 0; c < 3; ++c) spec.rules.push_back(RECT{1400 + 423 * c, 2500, 1404 + 423 * c, 2924});
  spec.photos.push_back(RECT{250, 2500, 1200, 3200});
  return fvtest_img::generate_page(spec);
}

fvtest_img::GeneratedPage draw(Writing writing) {
  if (writing == Writing::Columns) return draw_columns();
  const bool japanese = writing == Writing::Japanese;
  fvtest_img::PageSpec spec = fvtest_img::plain_spec(2480, 3508, 300, 1);
  const std::u32string text = japanese ? fvtest_img::joined(fvtest_img::japanese_lines())
                                       : fvtest_img::joined(fvtest_img::english_lines());
  const Face face = japanese ? Face::Mincho : Face::Latin;
  fvtest_img::TextBlock title;
  title.text = japanese ? U"会議のお知らせ" : U"Notice of the meeting";
  title.face = japanese ? Face::Gothic : Face::Latin;
  title.sizePt = 18;
  title.x = 250;
  title.y = 200;
  title.inverse = true;
  title.pad = 20;
  spec.blocks.push_back(title);
  for (int i = 0; i < 4; ++i) {
    fvtest_img::TextBlock b;
    b.text = text;
    b.face = face;
    b.sizePt = 10.5;
    b.x = 250;
    b.y = 450 + 480 * i;
    spec.blocks.push_back(b);
  }
  for (int r = 0; r < 4; ++r) spec.rules.push_back(RECT{1400, 2500 + 140 * r, 2250, 2504 + 140 * r});
  for (int c = 0; c < 3; ++c) spec.rules.push_back(RECT{1400 + 423 * c, 2500, 1404 + 423 * c, 2924});
  spec.photos.push_back(RECT{250, 2500, 1200, 3200});
  return fvtest_img::generate_page(spec);
}

BITMAPINFOHEADER* to_dib(const fvtest_img::GeneratedPage& page) {
  BITMAPINFOHEADER* dib = mrximage::NewDib(static_cast<LONG>(page.width), static_cast<LONG>(page.height), 1);
  if (!dib) return nullptr;
  dib->biXPelsPerMeter = dib->biYPelsPerMeter = mrximage::PelsPerMetre(300);
  RGBQUAD* colours = mrximage::DibColours(dib);
  colours[0] = RGBQUAD{0, 0, 0, 0};
  colours[1] = RGBQUAD{255, 255, 255, 0};
  const std::size_t stride = mrximage::RowBytes(page.width, 1);
  const auto* source = reinterpret_cast<const unsigned char*>(page.pixels());
  for (std::uint32_t y = 0; y < page.height; ++y) {
    unsigned char* out = mrximage::DibPixels(dib) + static_cast<std::size_t>(page.height - 1 - y) * stride;
    for (std::size_t i = 0; i < stride; ++i) out[i] = static_cast<unsigned char>(~source[y * page.stride() + i]);
  }
  return dib;
}

// The DIB (palette entry 0 black, bottom-up) as a PBM file (1 black).
bool write_pbm(const BITMAPINFOHEADER* dib, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const int w = dib->biWidth, h = dib->biHeight;
  out << "P4\n" << w << " " << h << "\n";
  const std::size_t stride = mrximage::RowBytes(w, 1);
  std::vector<unsigned char> row((w + 7) / 8);
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = mrximage::DibPixels(dib) + static_cast<std::size_t>(h - 1 - y) * stride;
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(~in[i]);
    if (w % 8) row.back() &= static_cast<unsigned char>(0xFF << (8 - w % 8));
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(out);
}

// The folder of the command's page files, removed when the program ends.
std::string& scratch() {
  static std::string folder;
  return folder;
}

std::vector<Sheet>& sheets() {
  static std::vector<Sheet> all = [] {
    std::vector<Sheet> out;
    char pattern[] = "/tmp/fvocr-orient-bench-XXXXXX";
    if (!mkdtemp(pattern)) return out;
    scratch() = pattern;
    const std::string folder = pattern;
    const int codes[4] = {0, 3, 2, 1};  // code back to upright after 0..3 clockwise quarter turns
    for (Writing writing : {Writing::English, Writing::Japanese, Writing::Columns}) {
      BITMAPINFOHEADER* upright = to_dib(draw(writing));
      for (int q = 0; q < 4; ++q) {
        Sheet s;
        s.dib = q == 0 ? upright : mrximage::TurnByCode(upright, q);
        s.locale = writing == Writing::English ? 1033 : 1041;
        s.expected = codes[q];
        s.applied = q;
        s.pbm = folder + "/page-" + std::to_string(out.size()) + ".pbm";
        write_pbm(s.dib, s.pbm);
        out.push_back(s);
      }
    }
    return out;
  }();
  return all;
}

// The engine started in a locale, as the filter library starts it when the
// locale changes, so that it reads with that locale's model (untimed).
bool use_locale(unsigned lcid) {
  static unsigned current = 0;
  if (lcid == current) return true;
  if (current != 0) {
    MRXTerminateJPostProc();
    MRXTerminateJCharRecog();
    current = 0;
  }
  if (MRXSetLocale(lcid) != 0 || MRXInitJCharRecog(3) != 0 || MRXInitJPostProc() != 0) return false;
  current = lcid;
  return true;
}

bool start_manager() {
  static const bool started = [] {
    if (MRXSetOCRPath(FV_BENCH_ENGINE_DIR) != 0 || !use_locale(1041)) return false;
    g_layout_entry = fvocr::jchar().MRX2LayoutRecog;
    g_reading_entry = fvocr::jchar().MRX2PartCharRecog;
    fvocr::jchar().MRX2LayoutRecog = timed_layout;
    fvocr::jchar().MRX2PartCharRecog = timed_reading;
    return true;
  }();
  return started;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// The first sheet of the Japanese columns: the eight before hold lines.
constexpr std::size_t kColumnSheets = 8;

// Sheets first .. first + state.range(0) - 1 of the list.
void orientation_step(benchmark::State& state, std::size_t first) {
  if (!start_manager()) return fvbench::Fail(state, "the engine does not start");
  if (sheets().empty()) return fvbench::Fail(state, "no folder for the pages");
  std::vector<double> whole, layout, reading, rest;
  int right = 0, pages = 0;
  for (auto _ : state) {
    unsigned locale = 0;
    for (std::size_t i = first; i < first + static_cast<std::size_t>(state.range(0)) && i < sheets().size(); ++i) {
      const Sheet& s = sheets()[i];
      if (s.locale != locale) {
        // The engine started in the sheet's locale, and one page untimed:
        // the recognisers the trials use (the orientation detection's among
        // them) start on the first page after a start.
        if (!use_locale(s.locale)) return fvbench::Fail(state, "the engine does not start");
        locale = s.locale;
        MRXSetOriginalImage(s.dib, 300, 300);
        int untimed = -1;
        MRXColor_RotateImageAuto(&untimed, 0, nullptr, nullptr);
        MRXSetOriginalImage(nullptr, 0, 0);
      }
      MRXSetOriginalImage(s.dib, 300, 300);
      g_layout = g_reading = 0;
      int orientation = -1;
      const auto t0 = Clock::now();
      MRXColor_RotateImageAuto(&orientation, 0, nullptr, nullptr);
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      MRXSetOriginalImage(nullptr, 0, 0);
      whole.push_back(t);
      layout.push_back(g_layout);
      reading.push_back(g_reading);
      rest.push_back(t - g_layout - g_reading);
      right += orientation == s.expected;
      ++pages;
    }
  }
  state.counters["median_s"] = percentile(whole, 0.5);
  state.counters["p95_s"] = percentile(whole, 0.95);
  state.counters["layout_median_s"] = percentile(layout, 0.5);
  state.counters["reading_median_s"] = percentile(reading, 0.5);
  state.counters["rest_median_s"] = percentile(rest, 0.5);
  state.counters["right_share"] = pages ? static_cast<double>(right) / pages : 0;
  state.counters["pages"] = pages;
}
void BM_OrientationStep(benchmark::State& state) { orientation_step(state, 0); }
void BM_OrientationStepColumns(benchmark::State& state) { orientation_step(state, kColumnSheets); }
BENCHMARK(BM_OrientationStep)->ArgName("pages")->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OrientationStepColumns)->ArgName("pages")->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The command's orientation in degrees (the page's turn counter-clockwise
// from upright), or -1.
int run_psm0(const std::string& image) {
  std::vector<std::string> args = {kTesseract, image, "stdout", "--psm", "0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = image + ".osd";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kTesseract, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Orientation in degrees:", 0) == 0) return std::atoi(line.c_str() + 23);
  }
  return -1;
}

void tesseract_psm0(benchmark::State& state, std::size_t first) {
  if (sheets().empty()) return fvbench::Fail(state, "no folder for the pages");
  std::vector<double> whole;
  int right = 0, pages = 0;
  for (auto _ : state) {
    for (std::size_t i = first; i < first + static_cast<std::size_t>(state.range(0)) && i < sheets().size(); ++i) {
      const Sheet& s = sheets()[i];
      const auto t0 = Clock::now();
      const int degrees = run_psm0(s.pbm);
      whole.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      // A page turned clockwise by q quarters stands q × 90 degrees off.
      right += degrees == (s.applied * 90) % 360;
      ++pages;
    }
  }
  state.counters["median_s"] = percentile(whole, 0.5);
  state.counters["p95_s"] = percentile(whole, 0.95);
  state.counters["right_share"] = pages ? static_cast<double>(right) / pages : 0;
  state.counters["pages"] = pages;
}
void BM_TesseractPsm0(benchmark::State& state) { tesseract_psm0(state, 0); }
void BM_TesseractPsm0Columns(benchmark::State& state) { tesseract_psm0(state, kColumnSheets); }
BENCHMARK(BM_TesseractPsm0)->ArgName("pages")->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TesseractPsm0Columns)->ArgName("pages")->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The thread limit must be in place before the OpenMP runtime starts.
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
  }
  const int result = fvbench::Main(argc, argv);
  if (!scratch().empty()) std::filesystem::remove_all(scratch());
  return result;
}
