// PNG and JPEG files as fv-scan writes them, read back with libpng.
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <fstream>

#include "tools/scan/image_files.h"
#include "tools/scan/tests/scan_test_support.h"

namespace fvscan {
namespace {

using fvscantest::FileNames;
using fvscantest::NewFolder;
using fvscantest::ReadPng;

// Lines of a test pattern: every byte differs from its neighbours, and each
// line ends in padding bytes that must not reach the file.
std::vector<std::uint8_t> Pattern(std::size_t bytesPerLine, std::uint32_t height) {
  std::vector<std::uint8_t> data(bytesPerLine * height);
  // Neighbours differ by 37 modulo 256 and so are never equal: 11, 48, 85 and so on. The odd step
  // runs through all 256 values before repeating, so a shifted or swapped byte shows up.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return data;
}

TEST(PngWriter, WritesEachKindOfLineAsItLooks) {
  struct Case {
    const char* name;
    PixelKind kind;
    std::uint32_t width;
    std::size_t bytesPerLine;
    bool whiteIsZero;
    bool bgr;
    int bitDepth;
    int colourType;
  };
  // Several cases have lines longer than their pixels need: 13 one-bit pixels fit in 2 bytes but
  // get 4, 5 grey pixels get 8, and 3 colour pixels get 12 instead of 9. The others are packed
  // tightly, so both layouts are covered.
  const Case cases[] = {
      // 13 pixels: the last byte has 3 bits past the line's end.
      {"line art, 1 is black", PixelKind::LineArt, 13, 4, true, false, 1, PNG_COLOR_TYPE_GRAY},
      {"line art, 0 is black", PixelKind::LineArt, 13, 2, false, false, 1, PNG_COLOR_TYPE_GRAY},
      {"grey", PixelKind::Gray, 5, 8, false, false, 8, PNG_COLOR_TYPE_GRAY},
      {"grey, 0 is white", PixelKind::Gray, 5, 5, true, false, 8, PNG_COLOR_TYPE_GRAY},
      {"colour RGB", PixelKind::Rgb, 3, 12, false, false, 8, PNG_COLOR_TYPE_RGB},
      {"colour BGR", PixelKind::Rgb, 3, 9, false, true, 8, PNG_COLOR_TYPE_RGB},
  };
  const std::string folder = NewFolder("png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t height = 4;
    const std::vector<std::uint8_t> data = Pattern(c.bytesPerLine, height);
    RasterImage image;
    image.kind = c.kind;
    image.width = c.width;
    image.height = height;
    image.bytesPerLine = c.bytesPerLine;
    image.whiteIsZero = c.whiteIsZero;
    image.bgr = c.bgr;
    image.dpiX = 300;
    image.dpiY = 200;
    image.lines = data;
    // All cases write to the same path, so each one after the first also replaces an existing
    // file.
    const std::string path = folder + "/image.png";
    std::string error;
    ASSERT_TRUE(WritePng(path, image, &error)) << error;

    const fvscantest::PngFile png = ReadPng(path);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, height);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    EXPECT_EQ(png.colourType, c.colourType);
    // PNG stores pixels per metre: 300 / 0.0254 is 11811 and 200 / 0.0254 is 7874, rounded.
    // Different values for X and Y would reveal a swap.
    EXPECT_EQ(png.ppmX, 11811u);  // 300 dpi
    EXPECT_EQ(png.ppmY, 7874u);   // 200 dpi
    for (std::uint32_t y = 0; y < height; ++y) {
      // Source lines are found by bytesPerLine, not by width, which steps over the padding.
      const std::uint8_t* in = data.data() + y * c.bytesPerLine;
      const std::vector<std::uint8_t>& row = png.rows[y];
      if (c.kind == PixelKind::Rgb) {
        ASSERT_EQ(row.size(), c.width * 3u);
        for (std::uint32_t x = 0; x < c.width; ++x) {
          const std::uint8_t* p = in + x * 3;
          // PNG wants red first, so for BGR input the outer two bytes change places and green
          // stays in the middle.
          const std::uint8_t r = c.bgr ? p[2] : p[0], b = c.bgr ? p[0] : p[2];
          EXPECT_EQ(row[x * 3], r);
          EXPECT_EQ(row[x * 3 + 1], p[1]);
          EXPECT_EQ(row[x * 3 + 2], b);
        }
      } else if (c.kind == PixelKind::Gray) {
        ASSERT_EQ(row.size(), c.width);
        for (std::uint32_t x = 0; x < c.width; ++x)
          EXPECT_EQ(row[x], c.whiteIsZero ? static_cast<std::uint8_t>(255 - in[x]) : in[x]);
      } else {
        // PNG line art: 0 is black. A pixel is black where the scanner sent
        // a 1 under WhiteIsZero, a 0 under BlackIsZero.
        ASSERT_EQ(row.size(), 2u);
        for (std::uint32_t x = 0; x < c.width; ++x) {
          // The leftmost pixel is the highest bit: pixel 9 is in byte 1, shifted down by 6.
          const bool sent = (in[x / 8] >> (7 - x % 8)) & 1;
          const bool stored = (row[x / 8] >> (7 - x % 8)) & 1;
          EXPECT_EQ(stored, c.whiteIsZero ? !sent : sent) << "pixel " << x;
        }
        // 13 pixels leave 3 unused bits in the second byte, and they must be 0 even after
        // inversion. In the first case that byte is 48, which inverts to 0xCF with all three bits
        // set, so they have to be cleared after inverting.
        EXPECT_EQ(row[1] & 0x07, 0) << "the bits past the last pixel";
      }
    }
  }
  // One name in the folder also means that no temporary file stayed behind.
  EXPECT_EQ(FileNames(folder), std::vector<std::string>{"image.png"});
}

TEST(PngWriter, RefusesShortDataAndLeavesNoFileBehind) {
  const std::string folder = NewFolder("short");
  // One byte short of the 30 that 3 lines of 10 bytes need.
  const std::vector<std::uint8_t> data(10 * 3 - 1);
  RasterImage image;
  image.kind = PixelKind::Gray;
  image.width = 10;
  image.height = 3;
  image.bytesPerLine = 10;
  image.lines = data;
  std::string error;
  EXPECT_FALSE(WritePng(folder + "/short.png", image, &error));
  EXPECT_EQ(error, "the image data is shorter than its size says");
  // Now 3 lines of 9 bytes need only 27 of the 29 bytes, so the total is long enough and the line
  // length itself has to be refused.
  image.bytesPerLine = 9;  // fewer bytes than pixels
  EXPECT_FALSE(WritePng(folder + "/short.png", image, &error));
  // A width of 0 would fit into both the line and the data, so it needs a check of its own.
  image.width = 0;
  EXPECT_FALSE(WritePng(folder + "/short.png", image, &error));
  EXPECT_TRUE(FileNames(folder).empty());
}

// A write the system refuses inside the PNG encoder (here: over the file size
// limit, as a full disk refuses it) is reported with the system's reason.
FV_TEST_CHILD(write_png_over_the_size_limit) {
  // By default this signal ends the process; ignored, it lets the write fail with EFBIG, which the
  // encoder's caller can report.
  signal(SIGXFSZ, SIG_IGN);
  // The limit of 65536 bytes holds for the whole process, which is why this runs in a child and
  // not in the test itself.
  const rlimit limit{64 << 10, 64 << 10};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
  std::vector<std::uint8_t> data(2000 * 2000);
  std::uint32_t x = 12345;
  // The top byte of each generator step is used because the low bits of such a generator repeat
  // quickly. The 4,000,000 bytes stay far above the limit even after compression.
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);  // barely compressible
  RasterImage image;
  image.kind = PixelKind::Gray;
  image.width = image.height = 2000;
  image.bytesPerLine = 2000;
  image.lines = data;
  std::string error;
  if (WritePng(args.at(0) + "/noise.png", image, &error)) return 11;
  // The message goes back to the parent through a file, which is small enough for the limit. Exit
  // codes 10 and 11 tell a failed setup from a write that wrongly succeeded.
  std::ofstream(args.at(0) + "/error.txt") << error;
  return 0;
}

TEST(PngWriter, AWriteTheSystemRefusesIsReportedWithItsReason) {
  const std::string folder = NewFolder("refused");
  ASSERT_EQ(fvtest::wait_child(fvtest::spawn_child("write_png_over_the_size_limit", {folder})), 0);
  std::ifstream in(folder + "/error.txt");
  const std::string error((std::istreambuf_iterator<char>(in)), {});
  // Only the system's reason is looked for, so the wording around it may change.
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
  // Neither the unfinished image nor a temporary file may remain beside the child's message.
  EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"error.txt"}));
}

TEST(ImageFiles, ReplaceAnOldFileButNotThroughALink) {
  const std::string folder = NewFolder("replace");
  const std::string path = folder + "/sheet-001-front.jpg";
  const std::string target = folder + "/elsewhere";
  { std::ofstream(target) << "keep"; }
  // A left-over temporary file that is a link to another file.
  std::filesystem::create_symlink(target, path + ".part");
  { std::ofstream(path) << "old"; }
  const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xD9};
  std::string error;
  // The bytes go through path + ".part" before they take the final name. Opening the left-over
  // link as it stands would write them into its target, so the link has to give way first.
  ASSERT_TRUE(WriteBytes(path, bytes, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, std::string("\xFF\xD8\xFF\xD9", 4));
  std::ifstream kept(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep");
  // The link is gone from the folder as well, and the old sheet now holds the new bytes.
  EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"elsewhere", "sheet-001-front.jpg"}));
}

TEST(ImageFiles, ReportTheFolderThatCannotBeWritten) {
  std::string error;
  const std::vector<std::uint8_t> bytes = {1};
  EXPECT_FALSE(WriteBytes(fvtest::root() + "/no/such/folder/x.jpg", bytes, &error));
  // The message names the .part path because creating the temporary file is the first step to
  // fail; the missing parent folders are not created.
  EXPECT_NE(error.find("cannot create " + fvtest::root() + "/no/such/folder/x.jpg.part"), std::string::npos) << error;
}

}  // namespace
}  // namespace fvscan
