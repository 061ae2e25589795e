// The colour-DIB work object and the rotation by any angle.
#include <gtest/gtest.h>

#include "ocr/manager/image/tests/fixtures.h"

namespace mrximage::testing {
namespace {

// Copies header, colour table and pixels, so comparing two snapshots reveals a change anywhere in
// the block.
std::vector<unsigned char> Snapshot(const BITMAPINFOHEADER* dib) {
  const auto* p = reinterpret_cast<const unsigned char*>(dib);
  return std::vector<unsigned char>(p, p + DibTotalBytes(dib));
}

TEST(WorkObject, UnturnedCopyCarriesTheCurrentResolution) {
  DibPtr src = Patterned(9, 5, 8);
  const auto before = Snapshot(src.get());
  DibPtr copy(CopyOriginalTurned(src.get(), 200, 300, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(SamePicture(copy.get(), src.get()));
  // 200 and 300 dpi become 7874 and 11811 pixels per metre. The two differ so that exchanged axes
  // would show.
  EXPECT_EQ(copy->biXPelsPerMeter, 7874);
  EXPECT_EQ(copy->biYPelsPerMeter, 11811);
  EXPECT_EQ(Snapshot(src.get()), before) << "the original is only read";
}

TEST(WorkObject, ResolutionUnitsAndTheExchangeOnQuarterTurns) {
  DibPtr src = Patterned(4, 3, 24);
  ColourDibWork work;
  // Unit 3 counts pixels per centimetre: 80 gives 8000 per metre and 203.2 dpi, and 40 gives 101.6
  // dpi, rounded to 102. From then on the object reports unit 2, inches.
  ASSERT_EQ(work.Load(src.get(), {80, 40, 3}), 1);
  EXPECT_EQ(work.dib()->biXPelsPerMeter, 8000);
  EXPECT_EQ(work.xdpi(), 203);
  EXPECT_EQ(work.ydpi(), 102);
  EXPECT_EQ(work.unit(), 2);
  ASSERT_EQ(work.Turn(1), 1);
  // A quarter turn swaps the horizontal and vertical resolution along with the sides. The half
  // turn that follows leaves both as they are.
  EXPECT_EQ(work.xdpi(), 102);
  EXPECT_EQ(work.width(), 3);
  EXPECT_EQ(work.height(), 4);
  ASSERT_EQ(work.Turn(2), 1);
  EXPECT_EQ(work.xdpi(), 102);
  // The work object refuses code 0, although CopyOriginalTurned accepts it as an unturned copy.
  EXPECT_EQ(work.Turn(0), 0);
  EXPECT_EQ(work.Turn(4), 0);
  EXPECT_EQ(work.Load(src.get(), {80, 40, 1}), 0);
}

TEST(WorkObject, CodesOutsideTheTurnsGiveNoCopy) {
  DibPtr src = Patterned(4, 3, 8);
  EXPECT_EQ(CopyOriginalTurned(src.get(), 200, 200, 4), nullptr);
  EXPECT_EQ(CopyOriginalTurned(src.get(), 200, 200, -1), nullptr);
  EXPECT_EQ(CopyOriginalTurned(nullptr, 200, 200, 1), nullptr);
}

TEST(WorkObject, SixteenBitOriginalGivesTwentyFourBitCopy) {
  DibPtr src(NewDib(3, 2, 16));
  Set(src.get(), 0, 0, 0x7C00);  // red 31
  DibPtr copy(CopyOriginalTurned(src.get(), 200, 200, 1));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->biBitCount, 24);
  EXPECT_EQ(copy->biWidth, 2);
  // The top-left pixel goes to the top-right corner.
  EXPECT_EQ(Get(copy.get(), 1, 0), 248u << 16);
}

TEST(WorkObject, RunLengthOriginalIsDecodedFirst) {
  // A run of three 7s, end of line, a run of one 9, end of bitmap. Rows are stored bottom-up, so
  // the 7s form the bottom row (y = 1) and the 9 starts the top one.
  const unsigned char rle[] = {3, 7, 0, 0, 1, 9, 0, 1};
  // A 40-byte header, then 256 colour entries of four bytes, then the data.
  std::vector<unsigned char> block(40 + 1024 + sizeof rle);
  auto* dib = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
  *dib = BITMAPINFOHEADER{40, 3, 2, 1, 8, 1, sizeof rle, 0, 0, 0, 0};
  std::memcpy(block.data() + 40 + 1024, rle, sizeof rle);
  DibPtr copy(CopyOriginalTurned(dib, 100, 100, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->biCompression, 0u);
  EXPECT_EQ(Get(copy.get(), 2, 1), 7u);
  EXPECT_EQ(Get(copy.get(), 0, 0), 9u);
  // Data without its end mark makes no copy.
  dib->biSizeImage = 4;
  // Four bytes keep the first run and its end of line but cut off the rest.
  EXPECT_EQ(CopyOriginalTurned(dib, 100, 100, 0), nullptr);
}

TEST(Rotation, ZeroAngleCopiesThePixels) {
  DibPtr src = Patterned(11, 6, 4);
  DibPtr copy(CopyOriginalSloped(src.get(), 300, 300, 0.0));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(SamePicture(copy.get(), src.get()));
  EXPECT_EQ(copy->biXPelsPerMeter, 11811);
}

TEST(Rotation, QuarterAngleOnASquareEqualsTheClockwiseTurn) {
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u}) {
    // With an odd side the centre 5 / 2 = 2 is a real middle pixel, so the rotation maps the
    // square onto itself. On an even side it would be shifted by one pixel.
    DibPtr src = Patterned(5, 5, bits, bits);
    DibPtr rotated(RotateDib(src.get(), 90.0));
    DibPtr turned(TurnClockwise(src.get()));
    EXPECT_TRUE(SamePicture(rotated.get(), turned.get())) << bits;
  }
}

TEST(Rotation, QuarterAngleOnAnOblongLeavesUncoveredColumnsZero) {
  // The pixels hold 1 to 24, so a 0 in the result can only be an uncovered place.
  DibPtr src(NewDib(6, 4, 8));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) Set(src.get(), x, y, 1 + x + 6 * y);
  DibPtr out(RotateDib(src.get(), 90.0));
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->biWidth, 6);
  for (int r = 0; r < 4; ++r) {
    // About the centre (3, 2) in stored rows, (x, r) takes (5 - r, x - 1).
    const unsigned char* drow = DibPixels(out.get()) + RowBytes(6, 8) * static_cast<std::size_t>(r);
    EXPECT_EQ(drow[0], 0) << r;
    EXPECT_EQ(drow[5], 0) << r;
    for (int x = 1; x <= 4; ++x) {
      // For r = 0, x = 1 this gives source column 5, row 0. Columns x = 0 and x = 5 would need
      // source rows -1 and 4, which do not exist, so they stay 0.
      const int sx = 3 - (r - 2), sr = x - 3 + 2;
      const unsigned char* srow = DibPixels(src.get()) + RowBytes(6, 8) * static_cast<std::size_t>(sr);
      EXPECT_EQ(drow[x], srow[sx]) << x << "," << r;
    }
  }
}

TEST(Rotation, SmallAngleOnABinaryPageKeepsItsColoursAndClearsTheCorners) {
  DibPtr src(NewDib(64, 40, 1));
  DibColours(src.get())[0] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
  // Every pixel is 1, so any 0 in the result marks a place the turned page does not cover.
  std::memset(DibPixels(src.get()), 0xFF, RowBytes(64, 1) * 40);
  DibPtr out(CopyOriginalSloped(src.get(), 200, 200, 2.0));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(DibColours(out.get())[0].rgbRed, 0xFF);
  EXPECT_EQ(DibColours(out.get())[1].rgbRed, 0);
  EXPECT_EQ(Get(out.get(), 0, 0), 0u);
  EXPECT_EQ(Get(out.get(), 63, 39), 0u);
  EXPECT_EQ(Get(out.get(), 63, 0), 0u);
  EXPECT_EQ(Get(out.get(), 32, 20), 1u);
  // Clockwise for a positive angle: the picture's top edge runs down to the
  // right and its bottom edge up to the left.
  EXPECT_EQ(Get(out.get(), 10, 0), 1u);
  EXPECT_EQ(Get(out.get(), 60, 0), 0u);
  EXPECT_EQ(Get(out.get(), 10, 39), 0u);
  EXPECT_EQ(Get(out.get(), 60, 39), 1u);
}

}  // namespace
}  // namespace mrximage::testing
