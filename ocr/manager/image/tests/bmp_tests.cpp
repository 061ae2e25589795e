// The BMP reader: a table of damaged and unusual files, each refused or read
// as its bytes mean; the run-length decoders; the black-first 1-bit rule; the
// 16- and 32-bit conversion.
#include <gtest/gtest.h>

#include <functional>

#include "ocr/manager/image/tests/fixtures.h"

namespace mrximage::testing {
namespace {

// Builds BMP files in memory, gives them to the reader and compares the resulting DIB pixel by
// pixel. The helpers make one base picture per encoding, and most table entries damage or vary a
// single thing in one, so a wrong outcome points at that thing. The parameterised test builds its
// entry's file, checks what holds for accepted pictures in general, then runs the entry's own
// check. The later tests cover colour table and depth rules and reading from a stream. Checks
// count rows from the top, while the files store the bottom row first.
std::vector<unsigned char> Bytes(std::initializer_list<int> v) {
  std::vector<unsigned char> out;
  for (int b : v) out.push_back(static_cast<unsigned char>(b));
  return out;
}

// 8 bits, 4 x 3, row r (stored, bottom first) holds r*16 + x.
BmpSpec Plain8() {
  BmpSpec s;
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 4; ++x) s.pixels.push_back(static_cast<unsigned char>(r * 16 + x));
  return s;
}

// The data is made of count and value pairs. After a count of 0, the next byte ends the line (0),
// ends the picture (1), starts a delta (2) or gives the length of an absolute run. {2, 5, 0, 0} is
// refused because it stops with rows still open.
BmpSpec Rle8(std::vector<unsigned char> data, int w = 4, int h = 3) {
  BmpSpec s;
  s.width = w;
  s.height = h;
  s.compression = 1;
  s.pixels = std::move(data);
  return s;
}

BmpSpec Rle4(std::vector<unsigned char> data, int w = 5, int h = 2) {
  BmpSpec s;
  s.width = w;
  s.height = h;
  s.bits = 4;
  s.table_entries = 16;
  s.compression = 2;
  s.pixels = std::move(data);
  return s;
}

// The first pixel has all 16 bits set, so it shows the largest value a mask can give; the second
// is 0. Masks go to offset 54 in both layouts: they lengthen a file with a 40-byte header and lie
// inside a header of 108.
BmpSpec Fields16(std::vector<std::uint32_t> masks, unsigned header = 40) {
  BmpSpec s;
  s.width = 2;
  s.height = 1;
  s.bits = 16;
  s.compression = 3;
  s.header = header;
  s.table_entries = 0;
  s.masks = std::move(masks);
  s.pixels = Bytes({0xFF, 0xFF, 0x00, 0x00});
  return s;
}

struct Case {
  const char* name;
  std::function<std::vector<unsigned char>()> file;
  // The height expected of the DIB, which can be less than the file declares: three rows cut
  // within the third give 2.
  int rows;  // 0: refused
  std::function<void(const BITMAPINFOHEADER*)> check = nullptr;
};

// Shortens the finished file, so its size field and headers still describe the whole picture.
// Plain8 has 14 + 40 + 1024 = 1078 bytes before the pixels: keeping 1088 leaves two 4-byte rows
// and a half, keeping 1081 leaves no whole row.
std::vector<unsigned char> Cut(BmpSpec s, std::size_t keep) {
  auto f = BuildBmp(s);
  f.resize(keep);
  return f;
}

// The refused 16-bit masks break one rule apiece: 0x0FE0 shares bit 0x0800 with 0xF800, 0xFF80 is
// nine bits wide, 0xE800 skips bit 0x1000, and 0x1F0000 lies above the pixel. In run-length data,
// a run that leaves the picture is clipped, but one whose bytes are missing refuses the file.
const Case kCases[] = {
    {"plain", [] { return BuildBmp(Plain8()); }, 3,
     [](const BITMAPINFOHEADER* d) {
       EXPECT_EQ(Get(d, 3, 0), 0x23u);  // top row is the last stored row
       EXPECT_EQ(Get(d, 0, 2), 0x00u);
     }},
    {"header cut short", [] { return Cut(Plain8(), 40); }, 0},
    {"colour table cut short", [] { return Cut(Plain8(), 14 + 40 + 100); }, 0},
    {"pixels cut to two rows and a half", [] { return Cut(Plain8(), 14 + 40 + 1024 + 10); }, 2,
     [](const BITMAPINFOHEADER* d) { EXPECT_EQ(Get(d, 1, 0), 0x11u); }},
    {"no whole pixel row", [] { return Cut(Plain8(), 14 + 40 + 1024 + 3); }, 0},
    {"wrong magic", [] { auto s = Plain8(); s.magic = "BN"; return BuildBmp(s); }, 0},
    {"magic MB", [] { auto s = Plain8(); s.magic = "MB"; return BuildBmp(s); }, 3},
    {"negative height", [] { auto s = Plain8(); s.height = -3; return BuildBmp(s); }, 0},
    {"zero width", [] { auto s = Plain8(); s.width = 0; return BuildBmp(s); }, 0},
    {"bit count 2", [] { auto s = Plain8(); s.bits = 2; return BuildBmp(s); }, 0},
    {"embedded JPEG", [] { auto s = Plain8(); s.compression = 4; return BuildBmp(s); }, 0},
    {"RLE8 on a 4-bit picture", [] { auto s = Rle4(Bytes({0, 1})); s.compression = 1; return BuildBmp(s); }, 0},
    {"core header of 12 bytes", [] { auto s = Plain8(); s.header = 40; auto f = BuildBmp(s); Put32(f, 14, 12); return f; }, 0},
    {"header larger than the file", [] { auto f = BuildBmp(Plain8()); Put32(f, 14, 1u << 30); return f; }, 0},
    {"gap before the pixels",
     [] {
       auto s = Plain8();
       s.gap = 37;
       return BuildBmp(s);
     },
     3, [](const BITMAPINFOHEADER* d) { EXPECT_EQ(Get(d, 2, 2), 0x02u); }},
    {"pixel offset inside the colour table", [] { auto s = Plain8(); s.off_bits = 14 + 40 + 16; return BuildBmp(s); }, 0},
    {"pixel offset past the end", [] { auto s = Plain8(); s.off_bits = 1 << 20; return BuildBmp(s); }, 0},
    {"pixel offset 0 means after the table", [] { auto s = Plain8(); s.off_bits = 0; return BuildBmp(s); }, 3},
    {"colour table larger than the depth",
     [] {
       BmpSpec s;
       s.width = 8;
       s.height = 1;
       s.bits = 1;
       s.colours = 300;
       s.table_entries = 300;
       // Makes entry 0 blue instead of black, so the bits are not inverted: 0xA5 is 1010 0101,
       // hence pixel 0 stays 1 and pixel 1 stays 0.
       s.first_colour_byte = 0xFF;
       s.pixels = Bytes({0xA5, 0, 0, 0});
       return BuildBmp(s);
     },
     1,
     [](const BITMAPINFOHEADER* d) {
       EXPECT_EQ(PaletteEntries(d), 2u);
       EXPECT_EQ(Get(d, 0, 0), 1u);
       EXPECT_EQ(Get(d, 1, 0), 0u);
     }},
    {"colour count past the end of the file",
     [] { auto s = Plain8(); s.colours = 0xFFFFFFFFu; s.off_bits = 0; return BuildBmp(s); }, 0},
    {"fewer colours than the depth",
     [] {
       auto s = Plain8();
       s.colours = 4;
       s.table_entries = 4;
       return BuildBmp(s);
     },
     3,
     [](const BITMAPINFOHEADER* d) {
       // Indexes past the four entries read as black, never past the table.
       EXPECT_EQ(PaletteEntries(d), 256u);
       EXPECT_EQ(DibColours(d)[5].rgbGreen, 0);
       EXPECT_EQ(DibColours(d)[3].rgbGreen, 3);
     }},
    {"bit fields 5-6-5", [] { return BuildBmp(Fields16({0xF800, 0x07E0, 0x001F})); }, 1,
     [](const BITMAPINFOHEADER* d) {
       EXPECT_EQ(d->biBitCount, 24);
       // Values are shifted up and their low bits stay 0: five bits give 31 * 8 = 0xF8, six give
       // 63 * 4 = 0xFC.
       EXPECT_EQ(Get(d, 0, 0), 0xF8FCF8u);
       EXPECT_EQ(Get(d, 1, 0), 0u);
     }},
    {"bit field mask zero", [] { return BuildBmp(Fields16({0xF800, 0, 0x001F})); }, 0},
    {"bit field masks overlapping", [] { return BuildBmp(Fields16({0xF800, 0x0FE0, 0x001F})); }, 0},
    {"bit field mask of 9 bits", [] { return BuildBmp(Fields16({0xFF80, 0x0060, 0x001F})); }, 0},
    {"bit field mask with a gap", [] { return BuildBmp(Fields16({0xE800, 0x07E0, 0x001F})); }, 0},
    {"bit field mask above 16 bits", [] { return BuildBmp(Fields16({0x1F0000, 0x07E0, 0x001F})); }, 0},
    {"bit field masks past the end",
     [] { auto s = Fields16({}); s.pixels.clear(); return BuildBmp(s); }, 0},
    {"bit fields inside a version 4 header",
     [] { return BuildBmp(Fields16({0x7C00, 0x03E0, 0x001F, 0}, 108)); }, 1,
     [](const BITMAPINFOHEADER* d) { EXPECT_EQ(Get(d, 0, 0), 0xF8F8F8u); }},
    {"version 5 header, 24 bits",
     [] {
       BmpSpec s;
       s.width = 1;
       s.height = 2;
       s.bits = 24;
       s.header = 124;
       s.table_entries = 0;
       s.pixels = Bytes({1, 2, 3, 0, 4, 5, 6, 0});
       return BuildBmp(s);
     },
     2,
     [](const BITMAPINFOHEADER* d) {
       EXPECT_EQ(d->biSize, 40u);
       EXPECT_EQ(Get(d, 0, 0), 0x060504u);
     }},
    {"bit fields on 24 bits", [] { auto s = Fields16({0xFF0000, 0xFF00, 0xFF}); s.bits = 24; return BuildBmp(s); }, 0},
    {"RLE8 run past the right edge", [] { return BuildBmp(Rle8(Bytes({200, 7, 0, 0, 2, 9, 0, 1}))); }, 3,
     [](const BITMAPINFOHEADER* d) {
       // The bottom row takes four of the 200 pixels and the rest are dropped. They do not wrap
       // into the next row, where the 9s start at x = 0.
       EXPECT_EQ(Get(d, 3, 2), 7u);
       EXPECT_EQ(Get(d, 0, 1), 9u);
       EXPECT_EQ(Get(d, 2, 1), 0u);
     }},
    {"RLE8 absolute run past the right edge",
     [] { return BuildBmp(Rle8(Bytes({0, 6, 1, 2, 3, 4, 5, 6, 0, 1}))); }, 3,
     [](const BITMAPINFOHEADER* d) { EXPECT_EQ(Get(d, 3, 2), 4u); }},
    {"RLE8 delta past the top", [] { return BuildBmp(Rle8(Bytes({1, 5, 0, 2, 250, 250, 1, 6, 0, 1}))); }, 3,
     [](const BITMAPINFOHEADER* d) { EXPECT_EQ(Get(d, 0, 2), 5u); }},
    {"RLE8 line ends past the top", [] { return BuildBmp(Rle8(Bytes({0, 0, 0, 0, 0, 0, 0, 0, 3, 1}))); }, 3},
    {"RLE8 delta then run", [] { return BuildBmp(Rle8(Bytes({0, 2, 1, 1, 2, 8, 0, 1}))); }, 3,
     [](const BITMAPINFOHEADER* d) {
       EXPECT_EQ(Get(d, 1, 1), 8u);
       EXPECT_EQ(Get(d, 2, 1), 8u);
       EXPECT_EQ(Get(d, 0, 1), 0u);
     }},
    {"RLE8 without its end mark", [] { return BuildBmp(Rle8(Bytes({2, 5, 0, 0}))); }, 0},
    {"RLE8 absolute run longer than the data", [] { return BuildBmp(Rle8(Bytes({0, 40, 1, 2}))); }, 0},
    {"RLE8 delta cut off", [] { return BuildBmp(Rle8(Bytes({0, 2, 1}))); }, 0},
    {"RLE8 of a huge declared picture", [] { return BuildBmp(Rle8(Bytes({0, 1}), 30000, 30000)); }, 0},
    {"RLE4 runs, high nibble first", [] { return BuildBmp(Rle4(Bytes({5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}))); }, 2,
     [](const BITMAPINFOHEADER* d) {
       const std::uint32_t bottom[5] = {1, 2, 1, 2, 1};
       for (int x = 0; x < 5; ++x) EXPECT_EQ(Get(d, x, 1), bottom[x]) << x;
       EXPECT_EQ(Get(d, 0, 0), 3u);
       EXPECT_EQ(Get(d, 1, 0), 4u);
       EXPECT_EQ(Get(d, 2, 0), 5u);
       EXPECT_EQ(Get(d, 3, 0), 0u);
     }},
    {"RLE4 runs past the right edge",
     [] { return BuildBmp(Rle4(Bytes({255, 0x77, 0, 9, 0x12, 0x34, 0x56, 0x78, 0x90, 0, 0, 1}))); }, 2,
     [](const BITMAPINFOHEADER* d) {
       // The first run has filled the row, so the nine absolute pixels are read but not stored.
       // They take five bytes plus one of padding, which must be skipped too or the end mark is
       // read out of step.
       EXPECT_EQ(Get(d, 4, 1), 7u);
       EXPECT_EQ(d->biCompression, 0u);
       EXPECT_EQ(d->biSizeImage, 8u);
     }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DamagedBmp : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedBmp, RefusedOrReadAsMeant) {
  const Case& c = GetParam();
  // The file's bytes are gone after this statement, so the DIB must not point into them.
  DibPtr dib = ReadBmp(c.file());
  if (c.rows == 0) {
    EXPECT_EQ(dib, nullptr);
    return;
  }
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->biSize, 40u);
  EXPECT_EQ(dib->biHeight, c.rows);
  // BuildBmp writes 3937 into each file, so this shows that the resolution survives decoding and
  // depth conversion.
  EXPECT_EQ(dib->biXPelsPerMeter, 3937);
  if (c.check) c.check(dib.get());
}

// GoogleTest accepts letters, digits and underscores here, so "bit fields 5-6-5" becomes
// bit_fields_5_6_5. Names that differ merely in punctuation would clash.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedBmp, ::testing::ValuesIn(kCases), CaseName);

TEST(BmpMono, BlackFirstEntryIsTurnedIntoWhiteFirst) {
  // Entry 1 is 1, 1, 1 in both files. With 0x00 entry 0 is black and the picture is turned; with
  // 0xFF it is blue, and table and bits stay as stored.
  for (unsigned char first : {0x00, 0xFF}) {
    BmpSpec s;
    s.width = 13;
    s.height = 2;
    s.bits = 1;
    s.table_entries = 2;
    s.first_colour_byte = first;
    s.pixels = Bytes({0xF0, 0x08, 0, 0, 0x0F, 0xF7, 0, 0});
    DibPtr d = ReadBmp(BuildBmp(s));
    ASSERT_NE(d, nullptr);
    const RGBQUAD* t = DibColours(d.get());
    const unsigned char* bottom = DibPixels(d.get());
    if (first == 0x00) {
      EXPECT_EQ(t[0].rgbBlue, 0xFF);
      EXPECT_EQ(t[0].rgbRed, 0xFF);
      EXPECT_EQ(t[1].rgbBlue, 0);
      EXPECT_EQ(t[1].rgbGreen, 0);
      // Inverted, with the three bits past the width left clear.
      EXPECT_EQ(bottom[0], 0x0F);
      // The last five pixels sit in the upper bits: 0x08 inverts to 0xF7, and masking with 0xF8
      // gives 0xF0.
      EXPECT_EQ(bottom[1], 0xF0);
      EXPECT_EQ(bottom[2], 0);
    } else {
      EXPECT_EQ(t[0].rgbBlue, 0xFF);
      EXPECT_EQ(t[1].rgbBlue, 1);
      EXPECT_EQ(bottom[0], 0xF0);
      EXPECT_EQ(bottom[1], 0x08);
    }
  }
}

TEST(BmpConversion, SixteenAndThirtyTwoBitsBecomeTwentyFour) {
  BmpSpec s;
  s.width = 3;
  s.height = 1;
  s.bits = 16;
  s.table_entries = 0;
  // 5-5-5: red 31; green 31; blue 1.
  s.pixels = Bytes({0x00, 0x7C, 0xE0, 0x03, 0x01, 0x00, 0, 0});
  DibPtr d = ReadBmp(BuildBmp(s));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->biBitCount, 24);
  EXPECT_EQ(Get(d.get(), 0, 0), 248u << 16);
  EXPECT_EQ(Get(d.get(), 1, 0), 248u << 8);
  EXPECT_EQ(Get(d.get(), 2, 0), 8u);

  s.bits = 32;
  // The fourth byte of a pixel is dropped: 0x44 does not show in the first, and 0xFF leaves the
  // last at 0.
  s.pixels = Bytes({0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 0, 0, 0, 0xFF});
  d = ReadBmp(BuildBmp(s));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Get(d.get(), 0, 0), 0x332211u);
  EXPECT_EQ(Get(d.get(), 1, 0), 0x030201u);
  EXPECT_EQ(Get(d.get(), 2, 0), 0u);
}

TEST(BmpConversion, ConvertDibTo24LooksUpTheColourTable) {
  DibPtr src = Patterned(7, 3, 4);
  // The result is a new block; the source stays with its owner and is read again below.
  DibPtr out(ConvertDibTo24(src.get()));
  ASSERT_NE(out, nullptr);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      const RGBQUAD q = DibColours(src.get())[Get(src.get(), x, y)];
      EXPECT_EQ(Get(out.get(), x, y), q.rgbBlue | q.rgbGreen << 8 | static_cast<std::uint32_t>(q.rgbRed) << 16);
    }
  }
  DibPtr rgb = Patterned(2, 2, 24);
  // A 24-bit DIB comes back as the same pointer, so putting this result into a second DibPtr would
  // free the block twice.
  EXPECT_EQ(ConvertDibTo24(rgb.get()), rgb.get());
}

TEST(BmpFile, ReadsThroughAStream) {
  const auto bytes = BuildBmp(Plain8());
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Besides going back to the start, this is the call C requires between writing and reading one
  // stream.
  std::rewind(f);
  DibPtr d(ReadBmpFile(f));
  // ReadBmpFile leaves the stream open, so closing it falls to the caller.
  std::fclose(f);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Get(d.get(), 3, 0), 0x23u);
}

}  // namespace
}  // namespace mrximage::testing
