// The cleanup on its own thread: what it hands on, and in which order, is
// what cleaning one side at a time gives; a side the library refuses is
// written as scanned and the batch goes on; Ctrl-C ends a cleaning scan soon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/scan/page_cleanup.h"
#include "tools/scan/scan_job.h"
#include "tools/scan/tests/scan_test_support.h"

namespace fvscan {
namespace {

using fvscantest::DriverLibrary;
using fvscantest::FileNames;
using fvscantest::NewFolder;
using fvscantest::VirtualDevice;
using ::testing::HasSubstr;

// The sides of a scan written without cleaning, read back as the side images
// the cleanup takes (RGB lines at 150 dpi), in the order they were scanned.
std::vector<SideImage> ScannedSides(const std::string& batch, unsigned sheets) {
  VirtualDevice device(batch);
  DriverLibrary library;
  ScanOptions o = Options(Sides::Duplex, ColourMode::Color, 150, false);
  o.device = device.path;
  o.output = NewFolder("raw");
  o.clean = "none";
  std::ostringstream out, err;
  EXPECT_EQ(RunScan(library.entries, o, out, err), kExitOk) << err.str();
  std::vector<SideImage> sides;
  for (std::uint32_t page = 1; page <= sheets; ++page) {
    for (const Side which : {Side::Front, Side::Back}) {
      char name[48];
      std::snprintf(name, sizeof name, "/sheet-%03u-%s.png", page, SideName(which));
      const fvscantest::PngFile png = fvscantest::ReadPng(o.output + name);
      EXPECT_TRUE(png.ok) << name << ": " << png.error;
      if (!png.ok) continue;
      SideImage side;
      side.format.page = page;
      side.format.side = which;
      side.format.width = png.width;
      side.format.length = png.height;
      side.format.bitsPerPixel = 24;
      side.format.bytesPerLine = png.width * 3;
      side.format.dpiX = side.format.dpiY = 150;
      side.lines = png.height;
      for (const auto& row : png.rows) side.data.insert(side.data.end(), row.begin(), row.begin() + png.width * 3);
      sides.push_back(std::move(side));
    }
  }
  return sides;
}

struct Handed {
  std::vector<SideImage> sides;
  std::vector<std::string> notices;
  std::vector<std::string> dropped;
};

// `oneAtATime`: each side is cleaned before the next is given, as a scan
// that waits for its cleanup; otherwise the sides are given as fast as the
// cleanup takes them and collected as they come out.
Handed CleanAll(const std::vector<SideImage>& sides, bool oneAtATime) {
  PageCleanup cleanup(*ParseCleanupSteps("default"), true, oneAtATime ? 1 : 2);
  Handed handed;
  auto sink = [&](SideImage&& side) { handed.sides.push_back(std::move(side)); };
  std::string error;
  for (const SideImage& side : sides) {
    cleanup.Take(SideImage(side));
    EXPECT_TRUE(cleanup.Ready(oneAtATime, sink, &error)) << error;
  }
  cleanup.Flush();
  EXPECT_TRUE(cleanup.Ready(true, sink, &error)) << error;
  EXPECT_FALSE(cleanup.Busy());
  handed.notices = cleanup.Notices();
  handed.dropped = cleanup.Dropped();
  return handed;
}

TEST(CleanupPipeline, CleansABatchAsOneSideAtATimeDoesAndKeepsItsOrder) {
  const std::string batch =
      "sheet front=colour back=text\nsheet front=text back=blank\nsheet front=colour back=colour\n"
      "sheet front=blank back=text\n";
  const std::vector<SideImage> sides = ScannedSides(batch, 4);
  ASSERT_EQ(sides.size(), 8u);
  const Handed serial = CleanAll(sides, true);
  const Handed parallel = CleanAll(sides, false);
  EXPECT_EQ(parallel.notices, serial.notices);
  EXPECT_EQ(parallel.dropped, serial.dropped);
  EXPECT_EQ(serial.dropped, (std::vector<std::string>{"sheet-002-back", "sheet-004-front"}));
  ASSERT_EQ(parallel.sides.size(), serial.sides.size());
  ASSERT_EQ(serial.sides.size(), 6u);
  for (std::size_t i = 0; i < serial.sides.size(); ++i) {
    const SideImage& a = serial.sides[i];
    const SideImage& b = parallel.sides[i];
    SCOPED_TRACE("side " + std::to_string(i));
    EXPECT_EQ(b.format.page, a.format.page);
    EXPECT_EQ(b.format.side, a.format.side);
    EXPECT_EQ(b.format.width, a.format.width);
    EXPECT_EQ(b.lines, a.lines);
    EXPECT_EQ(b.format.bitsPerPixel, a.format.bitsPerPixel);
    EXPECT_TRUE(b.data == a.data);
    // Cut to the paper: the cleanup did its work.
    EXPECT_LT(a.format.width, sides.front().format.width);
  }
  // Handed on in the order they were scanned.
  for (std::size_t i = 1; i < parallel.sides.size(); ++i) {
    const auto key = [](const SideImage& s) { return s.format.page * 2 + (s.format.side == Side::Back); };
    EXPECT_LT(key(parallel.sides[i - 1]), key(parallel.sides[i]));
  }
}

// The library cleans the two sides of a sheet in one call: when it refuses
// the call, both are written as scanned with a note.
TEST(CleanupPipeline, ASheetTheLibraryRefusesIsWrittenAsScannedAndTheRestAreCleaned) {
  std::vector<SideImage> sides = ScannedSides(
      "sheet front=colour back=text\nsheet front=text back=colour\nsheet front=colour back=text\n", 3);
  ASSERT_EQ(sides.size(), 6u);
  // The second sheet's front claims a depth the library does not take.
  SideImage& odd = sides[2];
  odd.format.bitsPerPixel = 2;
  odd.format.bytesPerLine = (odd.format.width * 2 + 7) / 8;
  odd.data.resize(std::size_t{odd.format.bytesPerLine} * odd.lines);
  const Handed handed = CleanAll(sides, false);
  ASSERT_EQ(handed.sides.size(), 6u);
  for (std::size_t i : {2u, 3u}) {
    EXPECT_THAT(handed.sides[i].note, HasSubstr("not cleaned (image filter error "));
    EXPECT_EQ(handed.sides[i].format.width, sides[i].format.width);
    EXPECT_TRUE(handed.sides[i].data == sides[i].data);
  }
  // The sheets before and after it are cleaned as ever.
  for (std::size_t i : {0u, 1u, 4u, 5u}) {
    EXPECT_EQ(handed.sides[i].note, "");
    EXPECT_LT(handed.sides[i].format.width, sides[i].format.width);
  }
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Ctrl-C while sheets are being cleaned: the program ends soon, as
// cancelled, and every file it told of is whole. (A file it was still
// writing when it had to end at once is left under a temporary name, which
// the next run removes.)
TEST(CleanupPipeline, CtrlCEndsACleaningScanSoon) {
  std::string batch;
  // More sheets than the scan gets through before it is stopped.
  for (int i = 0; i < 40; ++i) batch += "sheet front=colour back=text\n";
  VirtualDevice device(batch);
  const std::string folder = fvtest::root() + "/cancelled";
  const std::string outPath = fvtest::root() + "/cancelled.out";
  const std::string errPath = fvtest::root() + "/cancelled.err";
  // The default cleaning, orientation with it: a side it reads takes longer
  // than the stop may.
  const pid_t pid = fvtest::spawn_program(
      FV_SCAN_EXE, {"--direct", "--device", device.path, "--duplex", "--mode", "color", "--dpi", "300", folder},
      outPath, errPath);
  ASSERT_GT(pid, 0);
  // Until the first cleaned side is written, or for some seconds where the
  // cleaning is slow (a sanitizer build): sheets are cleaned and waiting
  // either way.
  const std::string first = folder + "/sheet-001-front.png";
  for (int i = 0; i < 1500 && !std::filesystem::exists(first); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(fvtest::wait_child(pid, 10000), kExitCancelled);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(seconds, 1.5);
  const std::string err = Slurp(errPath);
  EXPECT_THAT(err, HasSubstr("fv-scan: scan cancelled\n"));
  // The program stopped by itself, telling of the sides it let go, rather
  // than being ended by its last-resort timer.
  EXPECT_THAT(err, HasSubstr(" was not cleaned and not written\n"));
  // The files it told of are there, none half-written.
  std::istringstream told(Slurp(outPath));
  for (std::string line; std::getline(told, line);) {
    const std::size_t end = line.find(".png  ");
    if (end == std::string::npos) continue;
    const std::string path = line.substr(0, end + 4);
    EXPECT_TRUE(fvscantest::ReadPng(path).ok) << path;
  }
}

}  // namespace
}  // namespace fvscan
