// Whole scans: the driver library loaded as the program loads it, a virtual
// scanner with its default batch or a scripted feeder, files written and read
// back; and the fv-scan program itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "driver/lld/lld_codes.h"
#include "pal/com/atl.h"
#include "tools/scan/page_assembler.h"
#include "tools/scan/scan_job.h"
#include "tools/scan/tests/scan_test_support.h"

namespace fvscan {
namespace {

using fvscantest::DriverLibrary;
using fvscantest::FileNames;
using fvscantest::NewFolder;
using fvscantest::Options;
using fvscantest::VirtualDevice;
using ::testing::HasSubstr;

// The metadata of the block that ended each image, by the file name the
// image must have.
using EndMetadata = std::map<std::string, BlockInfo>;

// The library's entries, with Read watched.
DriverEntries Watched(const DriverEntries& library, EndMetadata& ends) {
  DriverEntries e;
  e.control = library.control;
  e.read = [read = library.read, &ends](void* handle, BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary) {
    const BOOL ok = read(handle, buffer, size, meta, boundary);
    if (ok && *boundary != LLD_BOUNDARY_DATA && *meta) {
      std::string error;
      const auto info = ParseBlockMetadata(std::wstring(*meta, SysStringLen(*meta)), &error);
      EXPECT_TRUE(info) << error;
      if (info) {
        char name[64];
        std::snprintf(name, sizeof name, "sheet-%03u-%s.%s", info->page, SideName(info->side),
                      info->jpeg ? "jpg" : "png");
        ends[name] = *info;
      }
    }
    return ok;
  };
  return e;
}

// The share of black pixels in a 1-bit PNG (0 is black).
double BlackShare(const fvscantest::PngFile& png) {
  std::size_t black = 0;
  for (const auto& row : png.rows)
    for (std::uint32_t x = 0; x < png.width; ++x) black += !((row[x / 8] >> (7 - x % 8)) & 1);
  return static_cast<double>(black) / (static_cast<double>(png.width) * png.height);
}

TEST(EndToEnd, ScansEveryImageOfTheBatchIntoAFileOfItsMetadataSize) {
  struct Case {
    const char* name;
    const char* scenario;
    ScanOptions options;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"the default batch in duplex",
       "",
       Options(Sides::Duplex, {}, {}, false),
       {"sheet-001-back.png", "sheet-001-front.png", "sheet-002-back.png", "sheet-002-front.png", "sheet-003-back.png",
        "sheet-003-front.png"}},
      {"a colour sheet in colour",
       "sheet front=colour back=text",
       Options(Sides::Duplex, ColourMode::Color, 100, false),
       {"sheet-001-back.png", "sheet-001-front.png"}},
      {"grey JPEG of the fronts",
       "sheets 2",
       Options(Sides::Simplex, ColourMode::Gray, 150, true),
       {"sheet-001-front.jpg", "sheet-002-front.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDevice device(c.scenario);
    DriverLibrary library;
    EndMetadata ends;
    ScanOptions o = c.options;
    o.output = NewFolder("e2e");
    std::ostringstream out, err;
    ASSERT_EQ(RunScan(Watched(library.entries, ends), o, out, err), kExitOk) << err.str();
    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(FileNames(o.output), c.files);
    ASSERT_EQ(ends.size(), c.files.size());
    EXPECT_THAT(out.str(), HasSubstr(std::to_string(c.files.size()) + " images written to " + o.output));

    for (const std::string& name : c.files) {
      SCOPED_TRACE(name);
      const BlockInfo& meta = ends[name];
      EXPECT_GT(meta.width, 0u);
      EXPECT_GT(meta.length, 0u);
      const std::string path = o.output + "/" + name;
      EXPECT_THAT(out.str(), HasSubstr(path + "  " + std::to_string(meta.width) + " x " + std::to_string(meta.length)));
      if (meta.jpeg) {
        const fvscantest::JpegHeader jpeg = fvscantest::ReadJpegHeader(path);
        ASSERT_TRUE(jpeg.ok);
        EXPECT_EQ(jpeg.width, meta.width);
        EXPECT_EQ(jpeg.height, meta.length);
        EXPECT_EQ(jpeg.components, meta.bitsPerPixel == 24 ? 3 : 1);
        continue;
      }
      const fvscantest::PngFile png = fvscantest::ReadPng(path);
      ASSERT_TRUE(png.ok) << png.error;
      EXPECT_EQ(png.width, meta.width);
      EXPECT_EQ(png.height, meta.length);
      EXPECT_EQ(png.bitDepth, meta.bitsPerPixel == 1 ? 1 : 8);
      EXPECT_EQ(png.ppmX, (meta.dpiX * 10000u + 127) / 254);
      if (meta.bitsPerPixel == 1) {
        // Text on white paper: little black.
        const double black = BlackShare(png);
        EXPECT_GT(black, 0.005);
        EXPECT_LT(black, 0.3);
      }
      if (meta.bitsPerPixel == 24 && name == "sheet-001-front.png") {
        // The colour area begins with red at its left edge (15 % of the
        // width), from 35 % of the length down.
        const auto& row = png.rows[png.height * 45 / 100];
        const std::size_t x = png.width * 16 / 100;
        EXPECT_GT(row[x * 3], 180) << "red";
        EXPECT_LT(row[x * 3 + 1], 120) << "green";
        EXPECT_LT(row[x * 3 + 2], 120) << "blue";
      }
    }
  }
}

// The fv-scan program, started with an argument vector; its output goes to
// files under the test's FV_ROOT.
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

ProgramRun RunProgram(const std::vector<std::string>& args) {
  const std::string outPath = fvtest::root() + "/fv-scan.out";
  const std::string errPath = fvtest::root() + "/fv-scan.err";
  ProgramRun run;
  const pid_t pid = fvtest::spawn_program(FV_SCAN_EXE, args, outPath, errPath);
  if (pid < 0) return run;
  run.code = fvtest::wait_child(pid, 90000);
  if (run.code < 0) ADD_FAILURE() << "fv-scan did not end in time";
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  return run;
}

TEST(Program, ScansTheDefaultBatchAndThenReportsTheEmptyFeeder) {
  VirtualDevice device;
  const std::string folder = fvtest::root() + "/program-out";  // made by the program

  const ProgramRun first = RunProgram({"--device", device.path, "--duplex", folder});
  ASSERT_EQ(first.code, kExitOk) << first.err;
  EXPECT_EQ(first.err, "");
  std::string expected = "scanning duplex, mono, 300 dpi, raw into " + folder + "\n";
  for (int sheet = 1; sheet <= 3; ++sheet)
    for (const char* side : {"front", "back"})
      expected += folder + "/sheet-00" + std::to_string(sheet) + "-" + side + ".png  2544 x 3300 line art, ";
  std::string lines;
  std::istringstream in(first.out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t bytes = line.find(", ");
    lines += (line.find(".png ") != std::string::npos && bytes != std::string::npos) ? line.substr(0, bytes + 2)
                                                                                      : line + "\n";
  }
  EXPECT_EQ(lines, expected + "3 sheets, 6 images written to " + folder + "\n");
  EXPECT_EQ(FileNames(folder).size(), 6u);

  // The batch is gone: the driver's text, and the scanner is free again.
  const ProgramRun second = RunProgram({"--device", device.path, folder});
  EXPECT_EQ(second.code, kExitFailed);
  EXPECT_THAT(second.err, HasSubstr("fv-scan: the scan failed: No documents are loaded in the scanner."));
  EXPECT_THAT(second.err, HasSubstr("(error 7)\n"));

  const ProgramRun wrong = RunProgram({"--mode", "sepia", folder});
  EXPECT_EQ(wrong.code, kExitUsage);
  EXPECT_THAT(wrong.err, HasSubstr("fv-scan: --mode takes color, gray or mono, not 'sepia'\nusage: fv-scan"));
  EXPECT_EQ(wrong.out, "");
}

}  // namespace
}  // namespace fvscan
