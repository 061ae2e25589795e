// Side images put together from the blocks of a job, and the block metadata.
#include <gtest/gtest.h>

#include "driver/lld/lld_codes.h"
#include "tools/scan/page_assembler.h"

namespace fvscan {
namespace {

// Describes a block of a grey image 16 pixels wide. At 8 bits per pixel a line is exactly 16
// bytes, so the line count of any data is its size divided by 16. A length of 0 stands for a block
// whose metadata does not give the number of lines yet.
BlockInfo Raw(std::uint32_t page, Side side, std::uint32_t length = 0) {
  BlockInfo info;
  info.page = page;
  info.side = side;
  info.width = 16;
  info.bitsPerPixel = 8;
  info.bytesPerLine = 16;
  info.length = length;
  return info;
}

// The 16 is the bytesPerLine of Raw; the two must change together. Filling all lines of a block
// with one value lets a test see which block a line came from.
std::vector<std::uint8_t> Lines(std::uint32_t count, std::uint8_t value) {
  return std::vector<std::uint8_t>(count * 16, value);
}

// One assembler takes all the steps, so each step depends on the images the earlier ones left
// open. Front and back blocks alternate, and each side has to keep its own lines in order of
// arrival.
TEST(PageAssembler, SortsTheInterleavedBlocksOfADuplexSheetIntoTheirSides) {
  PageAssembler assembler;
  std::vector<SideImage> done;
  std::string error;
  struct Step {
    BlockInfo info;
    std::vector<std::uint8_t> data;
    DWORD boundary;
    // The size of done after this step, counted over the whole job and not per sheet.
    std::size_t completedAfter;
  };
  // Only the last block of a side gives its length, and it matches what came: the front of sheet 1
  // gets 2 + 1 + 1 = 4 lines, its back 3 + 0 + 2 = 5. The end of a page or of the job also
  // completes the side of the block that carries it, so no separate end of side is needed there.
  const Step steps[] = {
      {Raw(1, Side::Front), Lines(2, 0x11), LLD_BOUNDARY_DATA, 0},
      {Raw(1, Side::Back), Lines(3, 0x21), LLD_BOUNDARY_DATA, 0},
      {Raw(1, Side::Front), Lines(1, 0x12), LLD_BOUNDARY_DATA, 0},
      {Raw(1, Side::Back), {}, LLD_BOUNDARY_DATA, 0},  // an empty turn
      {Raw(1, Side::Front, 4), Lines(1, 0x13), LLD_BOUNDARY_END_OF_SIDE, 1},
      {Raw(1, Side::Back, 5), Lines(2, 0x22), LLD_BOUNDARY_END_OF_PAGE, 2},
      // The next sheet ends its back first; the job ends with its front.
      {Raw(2, Side::Back, 1), Lines(1, 0x31), LLD_BOUNDARY_END_OF_SIDE, 3},
      {Raw(2, Side::Front), Lines(1, 0x41), LLD_BOUNDARY_DATA, 3},
      {Raw(2, Side::Front, 2), Lines(1, 0x42), LLD_BOUNDARY_END_OF_JOB, 4},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(assembler.Add(s.info, s.data, s.boundary, done, &error)) << error;
    // This has to be an ASSERT: the checks after the loop index done[0] to done[3] and would read
    // past its end if an image were missing.
    ASSERT_EQ(done.size(), s.completedAfter);
  }
  EXPECT_TRUE(assembler.Unfinished().empty());

  // Takes one byte value per expected line and widens each to 16 bytes, so {0x41, 0x42} stands for
  // 32 bytes of data. The empty note means that the length in the metadata agreed with the lines
  // that arrived.
  auto expect = [](const SideImage& image, std::uint32_t page, Side side, std::vector<std::uint8_t> lineValues) {
    SCOPED_TRACE(std::to_string(page) + SideName(side));
    EXPECT_EQ(image.format.page, page);
    EXPECT_EQ(image.format.side, side);
    EXPECT_EQ(image.lines, lineValues.size());
    EXPECT_EQ(image.note, "");
    std::vector<std::uint8_t> expected;
    for (std::uint8_t v : lineValues) expected.insert(expected.end(), 16, v);
    EXPECT_EQ(image.data, expected);
  };
  // Images appear in the order in which they were completed, not by sheet and side: the back of
  // sheet 2 comes before its front.
  expect(done[0], 1, Side::Front, {0x11, 0x11, 0x12, 0x13});
  expect(done[1], 1, Side::Back, {0x21, 0x21, 0x21, 0x22, 0x22});
  expect(done[2], 2, Side::Back, {0x31});
  expect(done[3], 2, Side::Front, {0x41, 0x42});
}

TEST(PageAssembler, TakesTheLinesThatCameWhenTheMetadataDisagrees) {
  PageAssembler assembler;
  std::vector<SideImage> done;
  std::string error;
  // 3 lines and a half arrive for an image said to have 5 lines.
  std::vector<std::uint8_t> data = Lines(3, 0x55);
  // The data is now 3 * 16 + 8 = 56 bytes. Divided by 16 that makes 3 whole lines, and the 8 bytes
  // left over do not count as a line. The disagreement with the 5 lines announced is no error: the
  // image is delivered and its note records both numbers.
  data.resize(data.size() + 8, 0x66);
  ASSERT_TRUE(assembler.Add(Raw(1, Side::Front, 5), data, LLD_BOUNDARY_END_OF_JOB, done, &error)) << error;
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].lines, 3u);
  EXPECT_EQ(done[0].note, "the metadata gives 5 lines, 3 arrived");

  // A side that delivered nothing gives no image.
  PageAssembler empty;
  done.clear();
  // The end of the page arrives with no data and a length of 0. The call still succeeds, so a
  // caller cannot take success at a boundary as proof that an image was added.
  ASSERT_TRUE(empty.Add(Raw(1, Side::Back, 0), {}, LLD_BOUNDARY_END_OF_PAGE, done, &error)) << error;
  EXPECT_TRUE(done.empty());
}

TEST(PageAssembler, RefusesBlocksThatDoNotFitTheOpenImages) {
  struct Case {
    const char* name;
    // The boundary codes are paired with the blocks because a refusal can come from the block
    // itself or from the boundary that follows it.
    std::vector<std::pair<BlockInfo, DWORD>> blocks;  // one line each
    std::string error;
    std::vector<std::string> unfinished;
  };
  // Same sheet and side as the raw block before it, but compressed. The message therefore names
  // sheet 1 front twice: it is the format that does not fit, not the address.
  BlockInfo jpeg = Raw(1, Side::Front);
  jpeg.jpeg = true;
  const Case cases[] = {
      {"a new sheet while the front is open",
       {{Raw(1, Side::Front), LLD_BOUNDARY_DATA}, {Raw(2, Side::Front), LLD_BOUNDARY_DATA}},
       "a block of sheet 2 front came while the image of sheet 1 front was not complete",
       {"sheet 1 front"}},
      {"another format within one image",
       {{Raw(1, Side::Front), LLD_BOUNDARY_DATA}, {jpeg, LLD_BOUNDARY_DATA}},
       "a block of sheet 1 front came while the image of sheet 1 front was not complete",
       {"sheet 1 front"}},
      {"the sheet ends with the back open",
       {{Raw(1, Side::Back), LLD_BOUNDARY_DATA}, {Raw(1, Side::Front, 1), LLD_BOUNDARY_END_OF_PAGE}},
       "the sheet ended before the image of sheet 1 back was complete",
       {"sheet 1 back"}},
      {"the job ends with the front open",
       {{Raw(1, Side::Front), LLD_BOUNDARY_DATA}, {Raw(1, Side::Back, 1), LLD_BOUNDARY_END_OF_JOB}},
       "the job ended before the image of sheet 1 front was complete",
       {"sheet 1 front"}},
      {"an unknown boundary", {{Raw(1, Side::Front), 4}}, "the driver gave the unknown boundary code 4", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageAssembler assembler;
    std::vector<SideImage> done;
    std::string error;
    bool ok = true;
    // Once a block is refused, the short circuit keeps the rest from being added, so error and the
    // open images stay as the first refusal left them.
    for (const auto& [info, boundary] : c.blocks) ok = ok && assembler.Add(info, Lines(1, 1), boundary, done, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.error);
    // A refusal leaves the open images in place, so the caller can still name what was lost. The
    // side completed by the refused boundary is not listed, and a block with an unknown boundary
    // code opens no image at all.
    EXPECT_EQ(assembler.Unfinished(), c.unfinished);
  }
}

// A metadata document as the driver writes it, with some elements replaced.
std::wstring Metadata(const std::wstring& side, const std::wstring& format, const std::wstring& extra = L"") {
  // The values are chosen so that a mix-up shows: Page is 2 but Image is 3, and the resolution is
  // 300 across but 200 down.
  return L"<Result><Address><Page>2</Page><Image>3</Image><Side>" + side +
         L"</Side><ScanMode>Duplex</ScanMode></Address><Format>" + format +
         L"</Format><ImageDimensions><Top>0</Top><Left>0</Left><Width>2550</Width><Length>3300</Length>"
         L"</ImageDimensions><Resolutions><X>300</X><Y>200</Y></Resolutions>" +
         extra + L"</Result>";
}

// The line size fits the width in Metadata exactly: 2550 pixels of 3 bytes are 7650 bytes, with no
// padding.
const std::wstring kColour =
    L"<Pixels>BGR</Pixels><Interleave>Pixel</Interleave><Compression>None</Compression><LineOrder>TopDown</LineOrder>"
    L"<PixelGender>BlackIsZero</PixelGender><BitOrder>MSBFirst</BitOrder><BytesPerLine>7650</BytesPerLine>"
    L"<BitsPerPixel>24</BitsPerPixel>";

TEST(BlockMetadata, ReadsWhatAnImageNeeds) {
  std::string error;
  const auto colour = ParseBlockMetadata(Metadata(L"Back", kColour), &error);
  ASSERT_TRUE(colour) << error;
  EXPECT_EQ(colour->page, 2u);
  EXPECT_EQ(colour->side, Side::Back);
  EXPECT_FALSE(colour->jpeg);
  EXPECT_EQ(colour->width, 2550u);
  EXPECT_EQ(colour->length, 3300u);
  EXPECT_EQ(colour->bitsPerPixel, 24u);
  EXPECT_EQ(colour->bytesPerLine, 7650u);
  EXPECT_TRUE(colour->bgr);
  EXPECT_FALSE(colour->whiteIsZero);
  EXPECT_EQ(colour->dpiX, 300u);
  EXPECT_EQ(colour->dpiY, 200u);

  // At 1 bit per pixel, 2550 pixels need 318.75 bytes, rounded up to 319. The interleave and the
  // line order are left out here, and the parser accepts that.
  const auto mono = ParseBlockMetadata(
      Metadata(L"Front", L"<Pixels>SingleChannel</Pixels><Compression>None</Compression><PixelGender>WhiteIsZero"
                         L"</PixelGender><BitOrder>MSBFirst</BitOrder><BytesPerLine>319</BytesPerLine>"
                         L"<BitsPerPixel>1</BitsPerPixel>"),
      &error);
  ASSERT_TRUE(mono) << error;
  EXPECT_EQ(mono->side, Side::Front);
  EXPECT_TRUE(mono->whiteIsZero);
  EXPECT_EQ(mono->bitsPerPixel, 1u);

  // JPEG blocks carry no bytes per line.
  const auto jpeg = ParseBlockMetadata(
      Metadata(L"Front", L"<Pixels>BGR</Pixels><Compression>JPG</Compression><BitsPerPixel>24</BitsPerPixel>"), &error);
  ASSERT_TRUE(jpeg) << error;
  EXPECT_TRUE(jpeg->jpeg);
}

TEST(BlockMetadata, RefusesLayoutsItCannotWrite) {
  // Changes one element of the valid colour format so that each case fails for a single reason.
  // The text in from must occur in kColour, since replace throws when find gives npos. Most
  // callers leave out the closing tag, which then stays in place behind the new value.
  auto colourWith = [](const std::wstring& from, const std::wstring& to) {
    std::wstring format = kColour;
    format.replace(format.find(from), from.size(), to);
    return Metadata(L"Front", format);
  };
  // The cases lie close to what is accepted: 7649 bytes per line is one less than the 2550 * 3 =
  // 7650 that the pixels need. Where a value is unsupported, the message repeats it, so the user
  // can see what the driver sent.
  const struct {
    std::wstring xml;
    std::string error;
  } cases[] = {
      {L"<Result><Address>", "the block metadata is not XML"},
      {Metadata(L"Left", kColour), "the block metadata names no side"},
      {colourWith(L"<Compression>None", L"<Compression>G4"),
       "the block metadata gives a compression this program cannot write (G4)"},
      {colourWith(L"<BitsPerPixel>24", L"<BitsPerPixel>16"),
       "the block metadata gives 16 bits per pixel, which this program cannot write"},
      {colourWith(L"<BytesPerLine>7650", L"<BytesPerLine>7649"),
       "the block metadata gives fewer bytes per line than pixels"},
      {colourWith(L"<BytesPerLine>7650</BytesPerLine>", L""), "the block metadata gives no bytes per line"},
      {colourWith(L"<Interleave>Pixel", L"<Interleave>Line"),
       "the block metadata gives an interleave this program cannot write (Line)"},
      {colourWith(L"<Pixels>BGR", L"<Pixels>CMYK"),
       "the block metadata gives a colour pixel layout this program cannot write (CMYK)"},
      {colourWith(L"<LineOrder>TopDown", L"<LineOrder>BottomUp"),
       "the block metadata gives a line order this program cannot write (BottomUp)"},
      {colourWith(L"<PixelGender>BlackIsZero", L"<PixelGender>Purple"),
       "the block metadata gives an unknown pixel gender (Purple)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_FALSE(ParseBlockMetadata(c.xml, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace fvscan
