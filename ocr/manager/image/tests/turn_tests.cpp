// Quarter and half turns: each routine against the pixel rule as displayed,
// and the identities between them, over every depth and sizes that end in
// partial bytes and partial groups of eight rows.
#include <gtest/gtest.h>

#include <string>

#include "ocr/manager/image/tests/fixtures.h"

namespace mrximage::testing {
namespace {

class HeapDibs : public ::testing::Environment {
 public:
  void SetUp() override { SetCreateDibArea(HeapDibArea); }
};
const auto* const kHeapDibs = ::testing::AddGlobalTestEnvironment(new HeapDibs);

// The displayed source pixel that destination pixel (x, y) takes.
std::pair<int, int> SourceOf(int code, int x, int y, int w, int h) {
  switch (code) {
    case 1: return {y, h - 1 - x};
    case 2: return {w - 1 - x, h - 1 - y};
    default: return {w - 1 - y, x};
  }
}

// Widths that end in whole and partial bytes, heights that end in whole and
// partial groups of eight rows, a height past the routines' groups of 64
// rows, and the single pixel.
const int kWidths[] = {1, 13, 16, 17, 67};
const int kHeights[] = {1, 7, 9, 16, 21, 131};

class Turns : public ::testing::TestWithParam<unsigned> {};

void CheckPixelRule(unsigned bits, int w, int h) {
  DibPtr src = Patterned(w, h, bits, static_cast<std::uint32_t>(w * 31 + h));
  ASSERT_NE(src, nullptr);
  for (int code = 1; code <= 3; ++code) {
    DibPtr out(TurnByCode(src.get(), code));
    ASSERT_NE(out, nullptr) << code;
    const int ow = code == 2 ? w : h, oh = code == 2 ? h : w;
    ASSERT_EQ(out->biWidth, ow);
    ASSERT_EQ(out->biHeight, oh);
    ASSERT_EQ(out->biBitCount, bits);
    bool same = true;
    for (int y = 0; y < oh && same; ++y) {
      for (int x = 0; x < ow && same; ++x) {
        const auto [sx, sy] = SourceOf(code, x, y, w, h);
        same = Get(out.get(), x, y) == Get(src.get(), sx, sy);
        EXPECT_TRUE(same) << "code " << code << " at " << x << "," << y;
      }
    }
    // Padding bits and bytes of every row stay clear.
    if (bits < 24) {
      const std::size_t stride = RowBytes(ow, bits);
      for (int y = 0; y < oh; ++y) {
        const unsigned char* row = RowAt(out.get(), y);
        for (std::int64_t bit = static_cast<std::int64_t>(ow) * bits; bit < static_cast<std::int64_t>(stride) * 8; ++bit) {
          ASSERT_EQ((row[bit / 8] >> (7 - bit % 8)) & 1, 0) << "code " << code << " row " << y << " bit " << bit;
        }
      }
    }
    EXPECT_EQ(std::memcmp(DibColours(out.get()), DibColours(src.get()), 4u * PaletteEntries(src.get())), 0);
  }
}

TEST_P(Turns, FollowThePixelRule) {
  for (int w : kWidths)
    for (int h : kHeights) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      CheckPixelRule(GetParam(), w, h);
    }
}

void CheckIdentities(unsigned bits, int w, int h) {
  DibPtr src = Patterned(w, h, bits, 7);
  DibPtr cw(TurnClockwise(src.get()));
  DibPtr back(TurnCounterClockwise(cw.get()));
  EXPECT_TRUE(SamePicture(back.get(), src.get())) << "clockwise then counter-clockwise";

  DibPtr c2(TurnClockwise(cw.get()));
  DibPtr half(TurnHalf(src.get()));
  EXPECT_TRUE(SamePicture(c2.get(), half.get())) << "half turn equals two quarter turns";

  DibPtr c3(TurnClockwise(c2.get()));
  DibPtr c4(TurnClockwise(c3.get()));
  EXPECT_TRUE(SamePicture(c4.get(), src.get())) << "four quarter turns";

  DibPtr ccw(TurnCounterClockwise(src.get()));
  EXPECT_TRUE(SamePicture(ccw.get(), c3.get())) << "counter-clockwise equals three clockwise";

  DibPtr hh(TurnHalf(half.get()));
  EXPECT_TRUE(SamePicture(hh.get(), src.get())) << "two half turns";
}

TEST_P(Turns, ComposeToTheIdentity) {
  for (int w : kWidths)
    for (int h : kHeights) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      CheckIdentities(GetParam(), w, h);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, Turns, ::testing::Values(1u, 4u, 8u, 16u, 24u),
                         [](const ::testing::TestParamInfo<unsigned>& i) { return std::to_string(i.param) + "bit"; });

TEST(TurnExamples, ThreeByTwoClockwise) {
  // 3 x 2: top row a b c, bottom row d e f. Clockwise: 2 x 3, top row d a.
  DibPtr src(NewDib(3, 2, 8));
  const std::uint32_t v[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) Set(src.get(), x, y, v[y][x]);
  DibPtr out(TurnClockwise(src.get()));
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->biWidth, 2);
  ASSERT_EQ(out->biHeight, 3);
  EXPECT_EQ(Get(out.get(), 0, 0), 4u);
  EXPECT_EQ(Get(out.get(), 1, 0), 1u);
  EXPECT_EQ(Get(out.get(), 0, 2), 6u);
  EXPECT_EQ(Get(out.get(), 1, 2), 3u);
}

TEST(TurnExamples, MonoHalfTurnOfThirteenPixelsKeepsPaddingAtTheRight) {
  DibPtr src(NewDib(13, 1, 1));
  Set(src.get(), 0, 0, 1);
  Set(src.get(), 1, 0, 1);
  Set(src.get(), 10, 0, 1);
  src->biXPelsPerMeter = 7874;
  DibPtr out(TurnHalf(src.get()));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->biWidth, 13);
  const unsigned char* row = DibPixels(out.get());
  // Pixels 12, 11 and 2 are set: 0b00100000 0b00011000, then clear padding.
  EXPECT_EQ(row[0], 0x20);
  EXPECT_EQ(row[1], 0x18);
  EXPECT_EQ(row[2], 0);
  EXPECT_EQ(out->biXPelsPerMeter, 7874);
}

TEST(TurnExamples, FourBitPictureWithTwoColoursTurnsByItsBitCount) {
  DibPtr src(NewDib(5, 3, 4));
  src->biClrUsed = 2;  // a two-entry table does not make it a 1-bit picture
  DibColours(src.get())[1] = RGBQUAD{9, 9, 9, 0};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) Set(src.get(), x, y, (x + y) & 1);
  DibPtr out(TurnClockwise(src.get()));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->biBitCount, 4);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Get(out.get(), x, y), Get(src.get(), y, 2 - x));
  EXPECT_EQ(DibColours(out.get())[1].rgbBlue, 9);
}

TEST(TurnExamples, RefusesWhatItCannotTurn) {
  DibPtr d32(NewDib(4, 4, 32));
  EXPECT_EQ(TurnClockwise(d32.get()), nullptr);
  DibPtr rle(NewDib(4, 4, 8));
  rle->biCompression = 1;
  EXPECT_EQ(TurnHalf(rle.get()), nullptr);
  DibPtr ok(NewDib(4, 4, 8));
  EXPECT_EQ(TurnByCode(ok.get(), 0), nullptr);
  EXPECT_EQ(TurnByCode(ok.get(), 4), nullptr);
}

// An engine whose DIBs carry a table of another size, or none at all.
BITMAPINFOHEADER* NoDib(int, int, int) { return nullptr; }
BITMAPINFOHEADER* WrongDib(int w, int h, int) { return NewDib(w, h, 8); }

TEST(TurnExamples, TheEngineDibIsUsedOnlyWhenItMatches) {
  DibPtr src = Patterned(6, 4, 4);
  SetCreateDibArea(NoDib);
  EXPECT_EQ(TurnClockwise(src.get()), nullptr);
  EXPECT_EQ(RotateDib(src.get(), 3.0), nullptr);
  SetCreateDibArea(WrongDib);
  EXPECT_EQ(TurnCounterClockwise(src.get()), nullptr);
  SetCreateDibArea(HeapDibArea);
  DibPtr ok(TurnCounterClockwise(src.get()));
  EXPECT_NE(ok, nullptr);
}

}  // namespace
}  // namespace mrximage::testing
