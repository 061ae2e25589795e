// Whole scans: the driver library loaded as the program loads it, a virtual
// scanner with its default batch or a scripted feeder, files written and read
// back; and the fv-scan program itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <optional>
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
using ::testing::Not;

// The metadata of the block that ended each image, by the file name the
// image must have.
using EndMetadata = std::map<std::string, BlockInfo>;

// The library's entries, with Read watched.
DriverEntries Watched(const DriverEntries& library, EndMetadata& ends) {
  // Control passes straight through, and read is wrapped. The lambda keeps its own copy of the
  // library's read but holds ends by reference, so the map has to outlive the returned entries and
  // the scan that uses them.
  DriverEntries e;
  e.control = library.control;
  e.read = [read = library.read, &ends](void* handle, BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary) {
    const BOOL ok = read(handle, buffer, size, meta, boundary);
    // The order of the tests matters: the boundary and the metadata are looked at after a
    // successful read. Blocks in the middle of an image carry LLD_BOUNDARY_DATA and are passed
    // over, so what is recorded comes from the block that closes an image.
    if (ok && *boundary != LLD_BOUNDARY_DATA && *meta) {
      std::string error;
      // A BSTR carries its own length, so the string is built from SysStringLen instead of
      // stopping at the first null character.
      const auto info = ParseBlockMetadata(std::wstring(*meta, SysStringLen(*meta)), &error);
      EXPECT_TRUE(info) << error;
      // Metadata that does not parse is reported as a test failure and gets no entry, which also
      // makes the count of entries fall short of the count of files.
      if (info) {
        char name[64];
        // This spells the name independently of the scan: page 2, back, JPEG gives
        // "sheet-002-back.jpg". If the two spellings drift apart, the lookups by file name stop
        // matching.
        std::snprintf(name, sizeof name, "sheet-%03u-%s.%s", info->page, SideName(info->side),
                      info->jpeg ? "jpg" : "png");
        // A second end block for the same page, side and format replaces the first, so the size of
        // the map counts distinct files, not end blocks.
        ends[name] = *info;
      }
    }
    // The driver's result goes back unchanged, so that watching a scan does not alter how it runs.
    return ok;
  };
  return e;
}

// The share of black pixels in a 1-bit PNG (0 is black).
double BlackShare(const fvscantest::PngFile& png) {
  // Pixels are packed with the leftmost in the highest bit: x = 10 is in byte 1, shifted right by
  // 7 - 2 = 5. Walking by width rather than by bytes keeps the padding bits at the end of a row
  // out of the count.
  std::size_t black = 0;
  for (const auto& row : png.rows)
    for (std::uint32_t x = 0; x < png.width; ++x) black += !((row[x / 8] >> (7 - x % 8)) & 1);
  // The product is taken in double, so a large image cannot overflow 32 bits. The image needs at
  // least one pixel, or this divides by zero.
  return static_cast<double>(black) / (static_cast<double>(png.width) * png.height);
}

// The expected sizes come from the metadata that Watched collects during the same scan, not from a
// table, so a case may leave the mode and the resolution open, as the first one does.
TEST(EndToEnd, ScansEveryImageOfTheBatchIntoAFileOfItsMetadataSize) {
  struct Case {
    const char* name;
    const char* scenario;
    ScanOptions options;
    std::vector<std::string> files;
  };
  // Each file list is in name order, back before front, because it is compared as a whole vector
  // with what FileNames returns.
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
    // Every case gets its own scanner, since a scan uses up the sheets in the feeder. The library
    // is declared after the device and is therefore destroyed before it.
    VirtualDevice device(c.scenario);
    DriverLibrary library;
    EndMetadata ends;
    ScanOptions o = c.options;
    o.output = NewFolder("e2e");
    std::ostringstream out, err;
    ASSERT_EQ(RunScan(Watched(library.entries, ends), o, out, err), kExitOk) << err.str();
    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(FileNames(o.output), c.files);
    // The counts are compared before the loop because ends[name] adds an entry for a name it does
    // not find, which would hide a missing one from a later count.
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
        // A JPEG is judged by its header alone here; the checks from here on need decoded PNG
        // rows.
        continue;
      }
      const fvscantest::PngFile png = fvscantest::ReadPng(path);
      ASSERT_TRUE(png.ok) << png.error;
      EXPECT_EQ(png.width, meta.width);
      EXPECT_EQ(png.height, meta.length);
      // PNG depth is per sample, so 8-bit grey and 24-bit colour both read back as 8.
      EXPECT_EQ(png.bitDepth, meta.bitsPerPixel == 1 ? 1 : 8);
      // PNG stores pixels per metre, and an inch is 0.0254 m, so the value is dpi * 10000 / 254.
      // Adding 127, half the divisor, rounds to the nearest: 150 dpi is 5905.5 per metre and gives
      // 1500127 / 254 = 5906.
      EXPECT_EQ(png.ppmX, (meta.dpiX * 10000u + 127) / 254);
      if (meta.bitsPerPixel == 1) {
        // Text on white paper: little black.
        const double black = BlackShare(png);
        // The lower bound catches an empty page and the upper one a page with black and white
        // swapped, which would be mostly black.
        EXPECT_GT(black, 0.005);
        EXPECT_LT(black, 0.3);
      }
      // The back of the colour sheet is a text page, so the colour test is tied to the front by
      // name.
      if (meta.bitsPerPixel == 24 && name == "sheet-001-front.png") {
        // The colour area begins with red at its left edge (15 % of the
        // width), from 35 % of the length down.
        const auto& row = png.rows[png.height * 45 / 100];
        // One percent inside the left edge of the area, to stay clear of the border itself. On an
        // 850 x 1100 side this is column 136, where the area starts at about 127, in row 495; the
        // red sample is then at index 408.
        const std::size_t x = png.width * 16 / 100;
        EXPECT_GT(row[x * 3], 180) << "red";
        EXPECT_LT(row[x * 3 + 1], 120) << "green";
        EXPECT_LT(row[x * 3 + 2], 120) << "blue";
      }
    }
  }
}

// The size of a side at a resolution: the frame of the default settings is
// letter paper, 8.5 x 11 inches; a line-art line is a whole number of bytes.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Size LetterAt(unsigned dpi, ColourMode mode) {
  // The paper size is in thousandths of an inch, and multiplying before dividing keeps the half
  // inch: at 150 dpi the width is 8500 * 150 / 1000 = 1275 and the height 1650.
  Size size{8500 * dpi / 1000, 11000 * dpi / 1000};
  // The width is rounded down to a multiple of 8: 1275 becomes 1272 at 150 dpi, and 2550 becomes
  // 2544 at 300 dpi.
  if (mode == ColourMode::Mono) size.width -= size.width % 8;
  return size;
}

// What a side image shows, whichever file holds it.
struct Looks {
  double ink = 0;           // the share of samples darker than mid-grey
  bool whiteTopEdge = false;  // the top line is paper (the margin)
};

Looks LooksOfPng(const fvscantest::PngFile& png) {
  Looks looks;
  std::size_t dark = 0;
  std::size_t samples = 0;
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const auto& row = png.rows[y];
    bool white = true;
    // One-bit rows are taken pixel by pixel through their bits, deeper rows byte by byte. In a
    // colour image the three samples of a pixel therefore count separately, so a saturated red
    // pixel adds two dark samples out of three.
    if (png.bitDepth == 1) {
      for (std::uint32_t x = 0; x < png.width; ++x) {
        const bool black = !((row[x / 8] >> (7 - x % 8)) & 1);
        dark += black;
        white &= !black;
      }
      samples += png.width;
    } else {
      for (const std::uint8_t v : row) {
        dark += v < 128;
        // PNG is lossless, so the margin has to be exactly 255; one other sample clears the flag
        // for the row. LooksOfJpeg has to allow some tolerance here.
        white &= v == 255;
      }
      samples += row.size();
    }
    // The flag is worked out for every row, but the first row's is the one kept.
    if (y == 0) looks.whiteTopEdge = white;
  }
  looks.ink = static_cast<double>(dark) / static_cast<double>(samples);
  return looks;
}

Looks LooksOfJpeg(const fvscantest::JpegFile& jpeg) {
  Looks looks;
  std::size_t dark = 0;
  std::size_t samples = 0;
  for (std::size_t y = 0; y < jpeg.rows.size(); ++y) {
    bool white = true;
    for (const std::uint8_t v : jpeg.rows[y]) {
      dark += v < 128;
      white &= v >= 240;  // JPEG is lossy: near white
    }
    samples += jpeg.rows[y].size();
    if (y == 0) looks.whiteTopEdge = white;
  }
  // With no decoded rows the share is 0 instead of 0 / 0, and whiteTopEdge keeps its false, so the
  // check for a white top line still fails.
  looks.ink = samples ? static_cast<double>(dark) / static_cast<double>(samples) : 0;
  return looks;
}

// Reads a written side back and checks its format; what it shows, or
// nullopt when it could not be read as it should be.
std::optional<Looks> CheckSideFile(const std::string& path, ColourMode mode, unsigned dpi, bool jpeg) {
  // The expected size is computed from the requested mode and resolution, so a file that agrees
  // with its own metadata but has the wrong dimensions is still caught.
  const Size size = LetterAt(dpi, mode);
  if (jpeg) {
    const fvscantest::JpegFile file = fvscantest::ReadJpeg(path);
    EXPECT_TRUE(file.header.ok) << "not a whole JPEG stream";
    // The ASSERT macros return from the function without a value and cannot be used in one that
    // returns something. The failure is recorded with EXPECT instead, and nullopt tells the caller
    // to skip the checks on content.
    if (!file.header.ok) return std::nullopt;
    EXPECT_EQ(file.header.width, size.width);
    EXPECT_EQ(file.header.height, size.height);
    EXPECT_EQ(file.header.components, mode == ColourMode::Color ? 3 : 1);
    return LooksOfJpeg(file);
  }
  const fvscantest::PngFile png = fvscantest::ReadPng(path);
  EXPECT_TRUE(png.ok) << png.error;
  if (!png.ok) return std::nullopt;
  EXPECT_EQ(png.width, size.width);
  EXPECT_EQ(png.height, size.height);
  EXPECT_EQ(png.bitDepth, mode == ColourMode::Mono ? 1 : 8);
  EXPECT_EQ(png.colourType, mode == ColourMode::Color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
  // The same rounding to the nearest as in the test above: 200 dpi gives 2000127 / 254 = 7874.
  // Both axes must carry it, as the scan uses one resolution for both.
  const std::uint32_t perMetre = (dpi * 10000u + 127) / 254;
  EXPECT_EQ(png.ppmX, perMetre);
  EXPECT_EQ(png.ppmY, perMetre);
  return LooksOfPng(png);
}

std::vector<std::string> SideFiles(unsigned sheets, Sides sides, bool jpeg) {
  std::vector<std::string> names;
  // Names are produced in sorted order, sheet by sheet with back before front, to match the folder
  // listing. The three-digit number keeps that order up to 999 sheets.
  for (unsigned sheet = 1; sheet <= sheets; ++sheet)
    for (const char* side : {"back", "front"}) {
      // Making one operand a std::string compares the text; two plain char pointers would be
      // compared by address.
      if (sides == Sides::Simplex && side == std::string("back")) continue;
      char name[64];
      std::snprintf(name, sizeof name, "sheet-%03u-%s.%s", sheet, side, jpeg ? "jpg" : "png");
      names.push_back(name);
    }
  return names;
}

TEST(EndToEnd, WritesEverySideAtTheLetterSizeOfItsModeAndResolution) {
  struct Case {
    ColourMode mode;
    Sides sides;
    unsigned dpi;
    bool jpeg;
  };
  // Line art appears without JPEG only, while grey and colour appear both ways. Every row runs a
  // full scan of kSheets sheets.
  const Case cases[] = {
      {ColourMode::Mono, Sides::Simplex, 100, false},  {ColourMode::Mono, Sides::Duplex, 150, false},
      {ColourMode::Mono, Sides::Duplex, 200, false},   {ColourMode::Gray, Sides::Simplex, 150, false},
      {ColourMode::Gray, Sides::Duplex, 100, false},   {ColourMode::Gray, Sides::Simplex, 100, true},
      {ColourMode::Gray, Sides::Duplex, 150, true},    {ColourMode::Gray, Sides::Duplex, 200, true},
      {ColourMode::Color, Sides::Simplex, 100, false}, {ColourMode::Color, Sides::Duplex, 150, false},
      {ColourMode::Color, Sides::Duplex, 200, false},  {ColourMode::Color, Sides::Simplex, 150, true},
      {ColourMode::Color, Sides::Duplex, 100, true},
  };
  constexpr unsigned kSheets = 2;
  for (const Case& c : cases) {
    const std::string name = std::string(ModeName(c.mode)) + (c.sides == Sides::Duplex ? " duplex " : " simplex ") +
                             std::to_string(c.dpi) + " dpi" + (c.jpeg ? " JPEG" : " raw");
    SCOPED_TRACE(name);
    VirtualDevice device("sheets " + std::to_string(kSheets));
    DriverLibrary library;
    ScanOptions o = Options(c.sides, c.mode, c.dpi, c.jpeg);
    o.output = NewFolder("matrix");
    std::ostringstream out, err;
    ASSERT_EQ(RunScan(library.entries, o, out, err), kExitOk) << err.str();
    EXPECT_EQ(err.str(), "");
    const std::vector<std::string> files = SideFiles(kSheets, c.sides, c.jpeg);
    ASSERT_EQ(FileNames(o.output), files);
    // The sheet count and the image count differ in duplex: 2 sheets give 4 images, while in
    // simplex both numbers are 2.
    EXPECT_THAT(out.str(), HasSubstr(std::to_string(kSheets) + " sheets, " + std::to_string(files.size()) +
                                     " images written to " + o.output + "\n"));
    const Size size = LetterAt(c.dpi, c.mode);
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const std::string path = o.output + "/" + file;
      // The space after the height is part of the match. Without it a height of 1100 would also
      // accept a longer number that begins with the same digits.
      EXPECT_THAT(out.str(),
                  HasSubstr(path + "  " + std::to_string(size.width) + " x " + std::to_string(size.height) + " "));
      const std::optional<Looks> looks = CheckSideFile(path, c.mode, c.dpi, c.jpeg);
      // CheckSideFile has already recorded why the file could not be read, so the loop moves on to
      // the next file rather than dereferencing an empty optional.
      if (!looks) continue;
      // Dark text on white paper, in every mode.
      EXPECT_TRUE(looks->whiteTopEdge);
      // Swapped black and white would turn a share of at most 0.3 into at least 0.7, so these
      // bounds check the polarity as well as the presence of text.
      EXPECT_GT(looks->ink, 0.005);
      EXPECT_LT(looks->ink, 0.3);
    }
  }
}

// The options are taken by value and the changed copy returned, so a case can set the feeder check
// inside its initializer.
ScanOptions DoubleFeed(ScanOptions o, FeederCheck check) {
  o.doubleFeed = check;
  return o;
}

TEST(EndToEnd, ReportsFeederFaultsAndKeepsTheSidesScannedBeforeThem) {
  struct Case {
    const char* name;
    const char* scenario;
    ScanOptions options;
    int code;
    std::vector<std::string> files;
    std::vector<std::string> messages;  // in the error output
    std::string blank = {};               // the file that shows white paper only
  };
  // A case that expects files must set both mode and dpi, because the loop dereferences them to
  // check each file. What is kept depends on the fault: a jam in sheet 2 leaves the two files of
  // sheet 1 and drops both sides of sheet 2, while a double feed that stops the job also keeps the
  // front of sheet 2.
  const Case cases[] = {
      {"a blank back side is written as white paper",
       "sheet front=text back=blank",
       Options(Sides::Duplex, ColourMode::Gray, 100),
       kExitOk,
       {"sheet-001-back.png", "sheet-001-front.png"},
       {},
       "sheet-001-back.png"},
      {"a jam in the second sheet",
       "sheet\nsheet jam-at=50\nsheet",
       Options(Sides::Duplex, ColourMode::Mono, 100),
       kExitFailed,
       {"sheet-001-back.png", "sheet-001-front.png"},
       {"fv-scan: the image of sheet 2 front is incomplete and was not written\n",
        "fv-scan: the image of sheet 2 back is incomplete and was not written\n",
        "fv-scan: the scan failed: An item is jammed in the scanner. (error 2)\n"}},
      {"a jam in a JPEG job",
       "sheet jam-at=50",
       Options(Sides::Simplex, ColourMode::Color, 100, true),
       kExitFailed,
       {},
       {"fv-scan: the image of sheet 1 front is incomplete and was not written\n",
        "fv-scan: the scan failed: An item is jammed in the scanner. (error 2)\n"}},
      {"an empty feeder",
       "feeder empty",
       Options(Sides::Duplex, ColourMode::Gray, 100),
       kExitFailed,
       {},
       {"fv-scan: the scan failed: No documents are loaded in the scanner.", "(error 7)\n"}},
      {"a double feed at the first sheet",
       "0x34 check double-feed",
       Options(Sides::Duplex, ColourMode::Gray, 100),
       kExitFailed,
       {},
       {"fv-scan: the scan failed: Multiple pages were fed through the ADF at one time. (error 10)\n"}},
      {"a double feed that stops the job",
       "sheet\nsheet double-feed\nsheet",
       DoubleFeed(Options(Sides::Duplex, ColourMode::Gray, 100), FeederCheck::Stop),
       kExitFailed,
       {"sheet-001-back.png", "sheet-001-front.png", "sheet-002-front.png"},
       {"fv-scan: the scanner stopped at sheet 2: sheets were fed together (double feed)\n",
        "fv-scan: the scan failed: Multiple pages were fed through the ADF at one time. (error 10)\n"}},
      {"a double feed the scanner goes on after",
       "sheet\nsheet double-feed\nsheet",
       DoubleFeed(Options(Sides::Duplex, ColourMode::Gray, 100), FeederCheck::Continue),
       kExitOk,
       {"sheet-001-back.png", "sheet-001-front.png", "sheet-002-back.png", "sheet-002-front.png",
        "sheet-003-back.png", "sheet-003-front.png"},
       {"fv-scan: sheet 2: sheets were fed together (double feed); the scanner went on\n"}},
      {"a double feed passes when the check is off",
       "sheet double-feed",
       DoubleFeed(Options(Sides::Simplex, ColourMode::Gray, 100), FeederCheck::Off),
       kExitOk,
       {"sheet-001-front.png"},
       {}},
      {"a lamp failure is named as the scanner named it",
       "0x1B check lamp-failure",
       Options(Sides::Simplex, ColourMode::Gray, 100),
       kExitFailed,
       {},
       {"fv-scan: the scanner reported LAMP FAILURE WITHIN REGULAR TEMPETATURE (sense 4/80/01)\n",
        "fv-scan: the scan failed: Unknown Error Code (error 18)\n"}},
      {"an internal error names every condition of its code",
       "0x1B check internal-error",
       Options(Sides::Simplex, ColourMode::Gray, 100),
       kExitFailed,
       {},
       {"fv-scan: the scanner reported one of BARCODE ERROR (sense 3/80/0E), INTERNAL DMA ERROR (sense 4/08/81), "
        "INTERNAL COMMAND ERROR (sense 4/08/82), INTERNAL COMMUNICATION ERROR (sense 4/08/83), INTERNAL RAM ERROR "
        "(sense 4/44/80), FPGA ERROR (sense 4/44/82)\n",
        "(error 11)\n"}},
      {"the cover open at SCAN",
       "0x1B check cover-open",
       Options(Sides::Simplex, ColourMode::Gray, 100),
       kExitFailed,
       {},
       {"fv-scan: the scan failed: The ADF cover is open. (error 4)\n"}},
      {"a resolution the scanner does not offer",
       "",
       Options(Sides::Simplex, ColourMode::Gray, 250),
       kExitFailed,
       {},
       {"fv-scan: the scanner offers 100, 150, 200, 300, 400, 500, 600 dpi, not 250\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDevice device(c.scenario);
    DriverLibrary library;
    ScanOptions o = c.options;
    o.output = NewFolder("faults");
    std::ostringstream out, err;
    // EXPECT rather than ASSERT, so that a wrong exit code does not hide what happened to the
    // files and the messages, nor stop the remaining cases.
    EXPECT_EQ(RunScan(library.entries, o, out, err), c.code) << err.str();
    // Nothing half-written stays behind, not even under a temporary name.
    EXPECT_EQ(FileNames(o.output), c.files);
    // A case without messages demands an empty error output. Where messages are listed, each must
    // be present, but further lines and their order are not checked.
    if (c.messages.empty()) {
      EXPECT_EQ(err.str(), "");
    }
    for (const std::string& message : c.messages) EXPECT_THAT(err.str(), HasSubstr(message));
    for (const std::string& file : c.files) {
      SCOPED_TRACE(file);
      const std::optional<Looks> looks = CheckSideFile(o.output + "/" + file, *o.mode, *o.dpi, o.jpeg);
      if (!looks) continue;
      if (file == c.blank) {
        // The share counts samples below 128, so exactly 0 means that nothing on the page is
        // darker than mid-grey, not that every sample is pure white.
        EXPECT_EQ(looks->ink, 0.0);
      } else {
        EXPECT_GT(looks->ink, 0.005);
        EXPECT_LT(looks->ink, 0.3);
      }
    }
  }
}

// The fv-scan program, started with an argument vector; its output goes to
// files under the test's FV_ROOT.
struct ProgramRun {
  // Stays -1 when the program could not be started, so a comparison with an expected exit code
  // fails instead of passing by accident.
  int code = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  // A file that cannot be opened gives an empty string, since the iterator is at its end from the
  // start.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every run uses the same two output paths, so runs must follow one another. The files are read
// after the child has ended, and a caller that needs an earlier run's text takes it from the
// ProgramRun it was given.
ProgramRun RunProgram(const std::vector<std::string>& args) {
  const std::string outPath = fvtest::root() + "/fv-scan.out";
  const std::string errPath = fvtest::root() + "/fv-scan.err";
  ProgramRun run;
  const pid_t pid = fvtest::spawn_program(FV_SCAN_EXE, args, outPath, errPath);
  if (pid < 0) return run;
  run.code = fvtest::wait_child(pid, 90000);
  // The timeout of 90 s is recorded as a failure, but the output is still read, so the test can
  // show how far the program got.
  if (run.code < 0) ADD_FAILURE() << "fv-scan did not end in time";
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  return run;
}

TEST(Program, ScansTheDefaultBatchStraightThroughTheDriverAndThenReportsTheEmptyFeeder) {
  VirtualDevice device;
  const std::string folder = fvtest::root() + "/program-out";  // made by the program

  // Cleaning is switched off so that the sides keep the full line-art size of 2544 x 3300 that the
  // expected text relies on.
  const ProgramRun first = RunProgram({"--direct", "--device", device.path, "--duplex", "--clean", "none", folder});
  ASSERT_EQ(first.code, kExitOk) << first.err;
  EXPECT_EQ(first.err, "");
  // Progress lines come in scanning order, front before back, unlike the sorted folder listing.
  // The literal "00" in the names is enough for sheets 1 to 9.
  std::string expected = "scanning duplex, mono, 300 dpi, raw into " + folder + "\n";
  for (int sheet = 1; sheet <= 3; ++sheet)
    for (const char* side : {"front", "back"})
      expected += folder + "/sheet-00" + std::to_string(sheet) + "-" + side + ".png  2544 x 3300 line art, ";
  // What follows the size and mode varies with the image, so each image line is cut just after its
  // first ", " and loses its line end; the expected text is joined the same way. The opening line
  // has commas too but no ".png ", so it is kept whole.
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
  const ProgramRun second = RunProgram({"--direct", "--device", device.path, folder});
  // This run needs the same device as the first: its three sheets have been fed, which is what
  // empties the feeder.
  EXPECT_EQ(second.code, kExitFailed);
  EXPECT_THAT(second.err, HasSubstr("fv-scan: the scan failed: No documents are loaded in the scanner."));
  EXPECT_THAT(second.err, HasSubstr("(error 7)\n"));

  // A wrong argument ends the program before it prints any progress, so no device is given and the
  // standard output must be empty.
  const ProgramRun wrong = RunProgram({"--mode", "sepia", folder});
  EXPECT_EQ(wrong.code, kExitUsage);
  EXPECT_THAT(wrong.err, HasSubstr("fv-scan: --mode takes color, gray or mono, not 'sepia'\nusage: fv-scan"));
  EXPECT_EQ(wrong.out, "");
}

// Waits until the scanner has received a command of the operation code.
bool WaitForCommand(const fvvs::VirtualScanner& scanner, int opcode) {
  // Polls for about 10 s, 500 rounds of 20 ms, and then returns false so that the caller can fail
  // instead of hanging.
  for (int i = 0; i < 500; ++i) {
    for (const fvvs::LogEntry& e : scanner.commands())
      if (e.opcode == opcode) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Ctrl-C ends the program soon in whatever it waits for, as cancelled, and
// the next run scans. The bound is far below the waits it cuts short (a
// read the scanner never answers, a lock held for 10 s).
TEST(Program, CtrlCEndsAWaitingScanAndTheNextRunScans) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the scanner held by another program" : "a read the scanner never answers");
    VirtualDevice device(held ? "" : "0x28 silence");
    DriverLibrary library;
    // Created in both rounds but opened and locked in the held one, where it plays the other
    // program that has the scanner.
    DriverSession holder(library.entries);
    std::string error;
    if (held) {
      ASSERT_TRUE(holder.Open(pal::from_utf8(device.path), &error)) << error;
      ASSERT_TRUE(holder.Lock(0, &error)) << error;
    }
    const std::string folder = fvtest::root() + (held ? "/held" : "/silent");
    const std::string errPath = fvtest::root() + "/cancelled.err";
    const pid_t pid = fvtest::spawn_program(FV_SCAN_EXE, {"--direct", "--device", device.path, folder}, "/dev/null", errPath);
    ASSERT_GT(pid, 0);
    // The held round gives the program half a second to reach the lock. The silent round has a
    // definite sign to wait for: once 0x28 is in the scanner's log, the read has been sent and is
    // unanswered.
    if (held)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    else
      ASSERT_TRUE(WaitForCommand(device.scanner, 0x28));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(fvtest::wait_child(pid, 5000), kExitCancelled);
    EXPECT_THAT(Slurp(errPath), HasSubstr("fv-scan: scan cancelled\n"));
    // The lock must be released before the next run, which would otherwise wait for the scanner
    // that this test itself holds.
    holder.End();

    // The same device is used again, so this passes only if the cancelled program let go of the
    // scanner and left sheets to scan.
    const ProgramRun next = RunProgram({"--direct", "--device", device.path, folder});
    EXPECT_EQ(next.code, kExitOk) << next.err;
  }
}

TEST(Program, ChecksTheOutputFolderFirstAndClearsWhatAKilledRunLeft) {
  VirtualDevice device;
  const std::string folder = fvtest::root() + "/leftovers";
  std::filesystem::create_directories(folder);
  // Half-written images of a run that was killed, and files of others.
  for (const char* name : {"sheet-001-front.png.part", "sheet-002-back.jpg.part", "notes.part", "mine.png"})
    std::ofstream(folder + "/" + name) << "x";
  const ProgramRun run = RunProgram({"--direct", "--device", device.path, "--simplex", folder});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  // Leftovers are recognised by the form of their names, not by what this run writes: a back side
  // as JPEG is removed although the run writes fronts as PNG. The name notes.part does not have
  // that form, so it stays.
  EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"mine.png", "notes.part", "sheet-001-front.png",
                                                          "sheet-002-front.png", "sheet-003-front.png"}));

  // Root may write regardless of the permission bits, so the refusal cannot be brought about when
  // the tests run as root.
  if (::geteuid() != 0) {
    const std::string locked = fvtest::root() + "/locked";
    std::filesystem::create_directories(locked);
    // Read and execute without write: the folder can be listed and entered, but no file can be
    // created in it.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const ProgramRun refused = RunProgram({"--direct", "--device", device.path, locked});
    EXPECT_EQ(refused.code, kExitFailed);
    EXPECT_THAT(refused.err, HasSubstr("fv-scan: cannot write into the output folder " + locked + ": "));
    // The feeder is already empty by now, so a failure that names the folder, with no "scanning"
    // line, shows that the folder is checked before the scan begins.
    EXPECT_THAT(refused.out, Not(HasSubstr("scanning")));
  }

  // Texts from the command line come back cut and without control bytes.
  const ProgramRun odd = RunProgram({"--direct", "--device", std::string("\x1b[2J") + std::string(300, 'd'), folder});
  EXPECT_EQ(odd.code, kExitFailed);
  // The text is cut to 200 bytes before it is escaped: the four bytes of the escape sequence and
  // 196 of the 300 letters. The control byte counts as one although it is printed as four
  // characters.
  EXPECT_THAT(odd.err, HasSubstr("fv-scan: no scanner \\x1B[2J" + std::string(196, 'd') + "..."));
  EXPECT_EQ(odd.err.find('\x1b'), std::string::npos);
}

// An output folder named with control bytes is scanned into and shown
// escaped in every progress line.
TEST(Program, ShowsAnOutputFolderWithControlBytesEscaped) {
  VirtualDevice device;
  const std::string named = fvtest::root() + "/odd\x1b[2Jname";
  const ProgramRun escaped = RunProgram({"--direct", "--device", device.path, "--simplex", named});
  ASSERT_EQ(escaped.code, kExitOk) << escaped.err;
  EXPECT_EQ(escaped.out.find('\x1b'), std::string::npos) << escaped.out;
  // The opening line, the line of an image and the closing summary are checked one by one, as each
  // prints the folder name.
  EXPECT_THAT(escaped.out, HasSubstr(" into " + fvtest::root() + "/odd\\x1B[2Jname\n"));
  EXPECT_THAT(escaped.out, HasSubstr(fvtest::root() + "/odd\\x1B[2Jname/sheet-001-front.png  "));
  EXPECT_THAT(escaped.out, HasSubstr("written to " + fvtest::root() + "/odd\\x1B[2Jname\n"));
}

// The default cleanup: a blank back is dropped, a text page scanned in
// colour is written grey, a colour page stays in colour, every side is cut.
TEST(Program, CleansEverySideItScans) {
  VirtualDevice device("sheet front=text back=blank\nsheet front=colour back=text\n");
  const std::string folder = fvtest::root() + "/cleaned";
  const ProgramRun run =
      RunProgram({"--direct", "--device", device.path, "--duplex", "--mode", "color", "--dpi", "150", folder});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("sheet-001-front.png"));
  EXPECT_THAT(run.out, HasSubstr("sheet-001-back  blank, not written\n"));
  // Two sheets in duplex make four sides, and the blank one is dropped. Sheet 2 keeps its number,
  // so the file names still tell which sheet a side came from.
  EXPECT_THAT(run.out, HasSubstr("3 images written"));
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    // These checks run on lines that match, so a missing line would pass unnoticed here; the
    // counts of images and files around the loop cover that.
    if (line.find("sheet-002-front.png") != std::string::npos) EXPECT_THAT(line, HasSubstr(" color, "));
    if (line.find("sheet-002-back.png") != std::string::npos) EXPECT_THAT(line, HasSubstr(" gray, "));
    if (line.find("sheet-001-front.png") != std::string::npos) EXPECT_THAT(line, HasSubstr(" gray, "));
  }
  EXPECT_EQ(FileNames(folder).size(), 3u);
  // --clean checks its list.
  const ProgramRun wrong = RunProgram({"--clean", "shine", folder});
  EXPECT_EQ(wrong.code, kExitUsage);
  EXPECT_THAT(wrong.err, HasSubstr("--clean takes default, none or a list"));
}

#ifdef FV_DEMO_PAGES_EXE
// The whole road: sheets fed upside down and sideways, read by the OCR
// manager with our engine, come out upright with a line saying how each was
// fed; upright sheets (the demo's skewed one, the scanner's own text page)
// are left as they are.
TEST(Program, TurnsSheetsFedUpsideDownOrSidewaysUpright) {
  const std::string pages = fvtest::root() + "/demo-pages";
  std::filesystem::create_directories(pages);
  ASSERT_EQ(std::system((std::string(FV_DEMO_PAGES_EXE) + " " + pages).c_str()), 0);
  VirtualDevice device("sheet front=file:" + pages + "/upside-down.png\nsheet front=file:" + pages +
                       "/sideways.png\nsheet front=file:" + pages + "/skewed.png\nsheet front=text\n");
  const std::string folder = fvtest::root() + "/turned";
  const ProgramRun run = RunProgram({"--direct", "--device", device.path, "--simplex", "--mode", "gray", "--dpi",
                                     "200", "--language", "en", folder});
  std::size_t turned = 0;
  // The whole output is counted because the two messages checked below would also be found if the
  // skewed or the plain text sheet had been turned as well.
  for (std::size_t at = run.out.find("turned upright"); at != std::string::npos;
       at = run.out.find("turned upright", at + 1))
    ++turned;
  EXPECT_EQ(turned, 2u) << run.out;
  ASSERT_EQ(run.code, kExitOk) << run.err;
  EXPECT_THAT(run.out, HasSubstr("sheet-001-front  turned upright: it was fed upside down\n"));
  // A quarter turn swaps the sides: letter paper at 200 dpi is 1700 x 2200, so upright it is 2200
  // x 1700, and one pixel less at each edge gives the 2198 x 1698 checked below.
  EXPECT_THAT(run.out,
              HasSubstr("sheet-002-front  turned upright: it was fed sideways, a quarter turn counter-clockwise\n"));
  // The sideways sheet is written as the landscape page it is (the paper,
  // the whole image, cut a pixel inside each edge).
  EXPECT_THAT(run.out, HasSubstr("sheet-002-front.png  2198 x 1698 gray"));
}

// Upright pages in another script than the locale's, whose smallest region
// is a lone line, stay as they were fed.
TEST(Program, LeavesUprightPagesOfAnotherScriptUpright) {
  VirtualDevice device("sheet front=text-ja back=text\n");
  const std::string folder = fvtest::root() + "/other-script";
  // With orient as the one cleaning step, no other step can drop or cut a side. The language is
  // given as English although the front is the text-ja page, which is the mismatch under test.
  const ProgramRun english = RunProgram({"--direct", "--device", device.path, "--duplex", "--mode", "gray", "--dpi",
                                         "300", "--clean", "orient", "--language", "en", folder});
  ASSERT_EQ(english.code, kExitOk) << english.err;
  EXPECT_THAT(english.out, HasSubstr("2 images written"));
  EXPECT_THAT(english.out, Not(HasSubstr("turned upright")));
}
#endif

}  // namespace
}  // namespace fvscan
