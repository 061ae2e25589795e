// Scan commands: the windows and set-up records as the device keeps them,
// SCAN, the image data with its end of medium and residue, the records that
// describe the images, and paper handling.
#include <gtest/gtest.h>

#include "tools/virtual-scanner/tests/helpers.h"

namespace fvvs::testing {
namespace {

// An 84-byte window block with a distinct value in every multi-byte field:
// back window 1, 300 x 400 dpi, colour; the 66-byte form is its first 66 bytes.
const char* const kWindowBlock =
    "80 00 012c 0190 01020304 05060708 00002760 00003390"  // 0x00-0x15: id, resolutions, frame
    "11 22 33 05 18 0a0b 80 0c0d 00 00 000000000000"       // 0x16-0x27: ..., composition 5, 24 bits
    "00 00 00 00 00 00 00 00 10111213 14151617"            // 0x28-0x37: document width and length
    "00 00 00 00 00 00 00 00 00 00"                        // 0x38-0x41
    "00 00 00 00 1819 1a1b 01 00 1c1d1e1f 20212223";       // 0x42-0x53: extended form only

// SET WINDOW data: the header (block length in bytes 6-7) and the block.
Bytes window_data(ByteView block) {
  // A 66-byte block gives 00 42 in bytes 6-7 and 74 bytes in all; an 84-byte block gives 00 54 and
  // 92 bytes.
  Bytes data(kWindowHeaderSize, 0);
  put_be16(&data[6], static_cast<std::uint16_t>(block.size()));
  data.insert(data.end(), block.begin(), block.end());
  return data;
}

// Fills only the lowest byte of the three-byte transfer length, so it holds for data of up to 255
// bytes; the longer window form needs 92.
Bytes set_window_cdb(std::size_t data_length) {
  Bytes cdb = from_hex("24 00 00 00 00 00 00 00 00 00");
  cdb[8] = static_cast<std::uint8_t>(data_length);
  return cdb;
}

// A small window of the front side: `width` and `length` in 1/1200 inch.
Bytes small_window(std::uint8_t id, std::uint8_t composition, std::uint8_t bits, std::uint32_t width = 1200,
                   std::uint32_t length = 600, std::uint16_t dpi = 100) {
  // Builds the 66-byte form, which an engine with the extended capability refuses. The defaults
  // give 1200 x 100 / 1200 = 100 pixels by 600 x 100 / 1200 = 50 lines.
  Bytes w(kWindowSize, 0);
  w[0] = id;
  put_be16(&w[0x02], dpi);
  put_be16(&w[0x04], dpi);
  put_be32(&w[0x0E], width);
  put_be32(&w[0x12], length);
  w[0x19] = composition;
  w[0x1A] = bits;
  return w;
}

// A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
// without the window.
void set_window(Engine& e, ByteView block) {
  const Bytes data = window_data(block);
  ASSERT_EQ(e.run(set_window_cdb(data.size()), 0, data).status, 0);
}

TEST(ScanWindows, BothFormsRoundTripTheirBigEndianFieldsThroughTheState) {
  struct Case {
    const char* name;
    const char* scenario;
    std::size_t form;
    const char* cdb;
    const char* header;
  };
  // The transfer lengths count the 8-byte header as well: 0x4A is 8 + 66 and 0x5C is 8 + 84. The
  // header's own length counts the block alone, 0x42 or 0x54.
  const Case cases[] = {
      {"66-byte window", "", kWindowSize, "24 00 00 00 00 00 00 00 4A 00", "000000000000 0042"},
      {"84-byte window", "state support.extended=1", kExtendedWindowSize, "24 00 00 00 00 00 00 00 5C 00",
       "000000000000 0054"},
  };
  const Bytes full = from_hex(kWindowBlock);
  ASSERT_EQ(full.size(), kExtendedWindowSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.use(c.scenario);
    const ByteView block = ByteView(full).first(c.form);
    const Bytes data = window_data(block);
    // Checks the two builders against bytes written by hand, since the other tests in these suites
    // rely on them for their windows.
    EXPECT_EQ(hex(set_window_cdb(data.size())), hex(from_hex(c.cdb)));
    EXPECT_EQ(hex(ByteView(data).first(8)), hex(from_hex(c.header)));
    ASSERT_EQ(e.run(c.cdb, 0, data).status, 0);

    const DeviceState s = e.state();
    // Windows are kept under their identifier, the first byte of the block.
    ASSERT_TRUE(s.setup.windows.contains(0x80));
    const ScanWindow& w = s.setup.windows.at(0x80);
    // The raw copy is the block alone, without the header.
    EXPECT_EQ(hex(w.raw), hex(block));
    EXPECT_EQ(w.id, 0x80);
    // The two resolutions differ, so exchanged axes would show here and again in the image size
    // below.
    EXPECT_EQ(w.x_resolution, 300);
    EXPECT_EQ(w.y_resolution, 400);
    EXPECT_EQ(w.upper_left_x, 0x01020304u);
    EXPECT_EQ(w.upper_left_y, 0x05060708u);
    EXPECT_EQ(w.width, 10080u);
    EXPECT_EQ(w.length, 13200u);
    EXPECT_EQ(w.composition, 5);
    EXPECT_EQ(w.bits_per_pixel, 24);
    EXPECT_EQ(w.halftone_pattern, 0x0A0B);
    EXPECT_EQ(w.bit_ordering, 0x0C0D);
    EXPECT_EQ(w.document_width, 0x10111213u);
    EXPECT_EQ(w.document_length, 0x14151617u);
    // These fields lie beyond the first 66 bytes. With the short form they must read as 0, and so
    // must byte(0x4A), an offset past the end of that block.
    const bool extended = c.form == kExtendedWindowSize;
    EXPECT_EQ(w.blank_page_threshold, extended ? 0x1819 : 0);
    EXPECT_EQ(w.auto_color_ratio, extended ? 0x1A1B : 0);
    EXPECT_EQ(w.dog_ear_length, extended ? 0x1C1D1E1Fu : 0u);
    EXPECT_EQ(w.long_document_length, extended ? 0x20212223u : 0u);
    EXPECT_EQ(w.byte(0x4A), extended ? 1 : 0);

    // The image it asks for: 10080 x 13200 at 300 x 400 dpi.
    Sent size = e.run("28 00 80 00 00 80 00 00 10 00", 16);
    // 10080 x 300 / 1200 is 2520 pixels (0x9D8) and 13200 x 400 / 1200 is 4400 lines (0x1130). No
    // SCAN has run, so the size follows from the window alone.
    EXPECT_EQ(hex(size.data), hex(from_hex("000009d8 00001130 0000000000000000")));
  }
}

TEST(ScanWindows, WindowsThatDoNotFitTheDeviceAreRefused) {
  const Bytes full = from_hex(kWindowBlock);
  const Bytes short_form(full.begin(), full.begin() + kWindowSize);
  // Takes the bytes by value and patches the copy, so each case differs from a good window in one
  // place and has one cause for its refusal.
  auto with = [](Bytes b, std::size_t at, std::initializer_list<int> v) {
    for (int x : v) b[at++] = static_cast<std::uint8_t>(x);
    return b;
  };
  struct Case {
    const char* name;
    const char* scenario;
    Bytes data;
    Sense sense;
  };
  // The patched resolutions are 0x02BC = 700 and 0x0031 = 49 dpi. Eighty bytes match neither 74
  // nor 92, and that wrong transfer length gives an invalid field, whereas wrong contents in data
  // of a known length give an invalid parameter.
  const Case cases[] = {
      {"84-byte window without the extended capability", "", window_data(full), senses::kInvalidParameter},
      {"66-byte window with the extended capability", "state support.extended=1", window_data(short_form),
       senses::kInvalidParameter},
      {"header length not the data's", "", with(window_data(short_form), 6, {0x00, 0x54}), senses::kInvalidParameter},
      {"data of neither form", "", Bytes(80, 0), senses::kInvalidField},
      {"window identifier 0x81", "", window_data(with(short_form, 0, {0x81})), senses::kInvalidParameter},
      {"resolution over the maximum", "", window_data(with(short_form, 2, {0x02, 0xBC})), senses::kInvalidParameter},
      {"resolution under the minimum", "", window_data(with(short_form, 4, {0x00, 0x31})), senses::kInvalidParameter},
      {"colour of 8 bits", "", window_data(with(short_form, 0x1A, {8})), senses::kInvalidParameter},
      {"no width", "", window_data(with(short_form, 0x0E, {0, 0, 0, 0})), senses::kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.use(c.scenario);
    // The command's length is taken from the data itself, so the two agree in every case and
    // cannot be the reason for the refusal.
    EXPECT_EQ(e.refused(hex(set_window_cdb(c.data.size())), c.data), c.sense);
    // A refused window must leave nothing behind, not even the fields that were good.
    EXPECT_TRUE(e.state().setup.windows.empty());
    EXPECT_EQ(e.scanner.commands()[0].data_out, c.data);  // the data phase took place
  }
}

TEST(ScanSetup, SetUpRecordsAreKeptAsTheDeviceReadThem) {
  Engine e;
  e.use("state support.features=0x03");
  Bytes table(266, 0);
  // The 256 entries follow a 10-byte header. They fall from 255 to 0, so a table stored with the
  // header included or in reverse would not match the first and last entries checked below.
  for (int i = 0; i < 256; ++i) table[10 + i] = static_cast<std::uint8_t>(255 - i);
  struct Write {
    const char* cdb;
    Bytes data;
  };
  // Bytes 6-8 of each command give the data length: 0x10A is 10 + 256, 0x11 is 7 + 10 characters
  // of text, and 0x56 is 13 + 73.
  const Write writes[] = {
      {"2A 00 03 00 00 04 00 01 0A 00", table},  // front, 8-bit table
      {"2A 00 05 00 00 01 00 01 0A 00", table},  // back, red
      {"E1 00 85 00 00 00 00 00 0C 00", from_hex("6E 03 04 05 06 07 000000000000")},
      {"E4 01 00 00 00 00 00 00 11 00", join(from_hex("05 01 04 20 00 00 00"), text_bytes("BATCH %d 7"))},
      {"E4 00 00 00 00 00 00 00 07 00", from_hex("00 02 00 00 00 09 08")},
      {"E6 00 00 00 00 00 00 00 56 00", join(from_hex("0000 0012 0034 0056 0078 ff 80 01"), Bytes(73, 0))},
      {"E1 00 8D 00 00 00 00 00 02 00", from_hex("FFFF")},
  };
  for (const Write& w : writes) EXPECT_EQ(e.run(w.cdb, 0, w.data).status, 0) << w.cdb;

  const DeviceState s = e.state();
  ASSERT_EQ(s.setup.gamma.size(), 2u);
  // The key is the side and the channel: command byte 2 of 03 gives side 0 and 05 gives side 1,
  // while byte 5 gives the channel, here 4 and 1.
  for (auto key : {std::pair{0u, std::uint8_t{4}}, std::pair{1u, std::uint8_t{1}}}) {
    ASSERT_TRUE(s.setup.gamma.contains(key));
    EXPECT_EQ(s.setup.gamma.at(key)[0], 255);
    EXPECT_EQ(s.setup.gamma.at(key)[255], 0);
  }
  // The first byte is kept as it came, 0x6E = 110, with nothing added to it.
  EXPECT_EQ(s.setup.time, (ScannerTime{110, 3, 4, 5, 6, 7}));
  ASSERT_EQ(s.setup.imprinters.size(), 2u);
  // Command byte 1 selects the unit: 01 is the front imprinter and 00 the back one. The record
  // starts 05 01 04 20, which gives start position, orientation, counter digits and font in that
  // order.
  const Imprinter& top = s.setup.imprinters.at(kFrontImprinter);
  EXPECT_EQ(top.start_position, 5);
  EXPECT_EQ(top.orientation, 1);
  EXPECT_EQ(top.counter_digits, 4);
  EXPECT_EQ(top.font, 0x20);
  EXPECT_EQ(top.text, "BATCH %d 7");
  // This record has only its 7 fixed bytes, so the text is empty. The last three bytes are kept
  // although they count as reserved.
  const Imprinter& bottom = s.setup.imprinters.at(kBackImprinter);
  EXPECT_EQ(bottom.orientation, 2);
  EXPECT_EQ(bottom.reserved, (std::array<std::uint8_t, 3>{0x00, 0x09, 0x08}));
  EXPECT_TRUE(bottom.text.empty());
  ASSERT_TRUE(s.setup.patch_code);
  // The four values are big-endian pairs at bytes 2, 4, 6 and 8 of the record; the raw copy keeps
  // all 86 bytes.
  EXPECT_EQ(s.setup.patch_code->left, 0x12);
  EXPECT_EQ(s.setup.patch_code->top, 0x34);
  EXPECT_EQ(s.setup.patch_code->width, 0x56);
  EXPECT_EQ(s.setup.patch_code->length, 0x78);
  EXPECT_EQ(s.setup.patch_code->raw.size(), 86u);
  EXPECT_EQ(s.setup.manual_feed_timeout, 0xFFFF);
}

TEST(ScanSetup, BadSetUpCommandsAreRefusedWithTheirSense) {
  const Bytes table(266, 0);
  // Both imprinters are fitted under this setting, so the cases that use it are refused for their
  // select byte or length and not for a missing unit.
  const char* const imprinters = "state support.features=0x03";
  // As with windows, a wrong length or selector gives an invalid field and a value out of range an
  // invalid parameter: 0x0D is month 13 and 0x18 is hour 24. The 80 imprinter bytes are 7 fixed
  // ones and 73 of text.
  expect_refusals(
      {
          {"gamma channel 5", 0x3A21, "", "2A 00 03 00 00 05 00 01 0A 00", table, senses::kInvalidField},
          {"gamma table of 256 bytes", 0x3A21, "", "2A 00 03 00 00 01 00 01 00 00", Bytes(256, 0),
           senses::kInvalidField},
          {"gamma of an unknown side", 0x3A21, "", "2A 00 04 00 00 01 00 01 0A 00", table, senses::kInvalidField},
          {"month 13", 0x3A21, "", "E1 00 85 00 00 00 00 00 0C 00", from_hex("6E 0D 04 05 06 07 000000000000"),
           senses::kInvalidParameter},
          {"hour 24", 0x3A21, "", "E1 00 85 00 00 00 00 00 0C 00", from_hex("6E 03 04 18 06 07 000000000000"),
           senses::kInvalidParameter},
          {"clock of 11 bytes", 0x3A21, "", "E1 00 85 00 00 00 00 00 0B 00", Bytes(11, 1), senses::kInvalidField},
          {"imprinter not fitted", 0x3A21, "state support.features=0x01", "E4 01 00 00 00 00 00 00 07 00", Bytes(7, 0),
           senses::kNoImprinter},
          {"imprinter select 2", 0x3A21, imprinters, "E4 02 00 00 00 00 00 00 07 00", Bytes(7, 0),
           senses::kInvalidField},
          {"imprinter record of 6 bytes", 0x3A21, imprinters, "E4 00 00 00 00 00 00 00 06 00", Bytes(6, 0),
           senses::kInvalidField},
          {"imprint text of 73 characters", 0x3A21, imprinters, "E4 00 00 00 00 00 00 00 50 00", Bytes(80, 'x'),
           senses::kInvalidField},
          {"patch-code record of 85 bytes", 0x3A21, "", "E6 00 00 00 00 00 00 00 55 00", Bytes(85, 0),
           senses::kInvalidField},
          {"manual-feed time-out of 4 bytes", 0x3A21, "", "E1 00 8D 00 00 00 00 00 04 00", Bytes(4, 0),
           senses::kInvalidField},
      },
      [](Engine& e) {
        // None of these commands may leave a trace in the set-up, so every record they could have
        // written must still be unset.
        const DeviceState s = e.state();
        EXPECT_TRUE(s.setup.gamma.empty() && !s.setup.time && s.setup.imprinters.empty() && !s.setup.patch_code &&
                    !s.setup.manual_feed_timeout);
      });
}

// Reads a window's whole image in reads of `chunk` bytes; every read but the
// last is full and good, the last ends with end of medium and the residue.
Bytes read_image(Engine& e, std::uint8_t window, std::uint32_t chunk) {
  Bytes cdb = from_hex("28 00 00 00 00 00 00 00 00 00");
  cdb[5] = window;
  put_be24(&cdb[6], chunk);
  Bytes image;
  // The limit turns an image that never ends into a failure instead of a hang.
  for (int reads = 0; reads < 10000; ++reads) {
    Sent s = e.run(cdb, chunk);
    // Appended before the status is looked at, because the last read brings data together with its
    // check condition.
    image.insert(image.end(), s.data.begin(), s.data.end());
    if (s.status == 0) {
      EXPECT_EQ(s.data.size(), chunk);
      continue;
    }
    EXPECT_EQ(s.status, 2);
    // Sense data belongs to the command just run, so it is fetched before any other command is
    // sent.
    auto sense = request_sense(e.scanner);
    EXPECT_TRUE(sense && sense->eom && sense->key == 0 && sense->asc == 0 && sense->ascq == 0);
    if (sense) {
      // Reading 5000 bytes by 3000 ends with 2000 bytes, ILI set and a residue of 1000. When the
      // image is an exact multiple of the chunk, the last read is full, so ILI is clear and the
      // residue 0, but end of medium is still reported.
      EXPECT_EQ(sense->ili, s.data.size() < chunk);
      EXPECT_EQ(sense->information, chunk - s.data.size());
    }
    return image;
  }
  ADD_FAILURE() << "the image did not end";
  return image;
}

TEST(Scanning, ImageReadsFollowTheWindowAndEndWithEndOfMediumAndTheResidue) {
  Engine e;
  // Set before SCAN, so that this sheet's image comes from it.
  e.scanner.set_image_source(std::make_shared<PatternSource>());  // bytes known by their place
  e.use("counter name=ADFCount value=41");
  set_window(e, small_window(0x00, 2, 8));  // 100 x 50 pixels of 8 bits
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  // The leading 9 counts the bytes that follow it in the 12-byte record; byte 4 is the window, and
  // the last three bytes say that 0x1388 = 5000 bytes are ready.
  EXPECT_EQ(hex(e.run("34 00 00 00 00 00 00 00 0C 00", 12).data), hex(from_hex("000009 00 00 00000000 001388")));
  EXPECT_EQ(hex(e.run("28 00 96 00 00 00 00 00 06 00", 6).data), hex(from_hex("00 0000 80 0000")));

  // 5000 bytes in reads of 4096: 4096, then 904 with end of medium, residue 3192.
  Sent first = e.run("28 00 00 00 00 00 00 10 00 00", 4096);
  // The first read is filled completely, so it ends with good status although the image is not
  // finished.
  EXPECT_EQ(first.status, 0);
  ASSERT_EQ(first.data.size(), 4096u);
  Sent last = e.run("28 00 00 00 00 00 00 10 00 00", 4096);
  EXPECT_EQ(last.status, 2);
  ASSERT_EQ(last.data.size(), 904u);
  Sent sense = e.run(kRequestSense, kSenseSize);
  // Byte 2 is 0x40 for end of medium plus 0x20 for incorrect length, with sense key 0. The
  // information field is 4096 - 904 = 3192 = 0x0C78.
  EXPECT_EQ(hex(ByteView(sense.data).first(7)), "f0006000000c78");  // EOM + ILI, information 3192
  Bytes image = first.data;
  image.insert(image.end(), last.data.begin(), last.data.end());
  const ImageGeometry g{8, 100, 50, 100};
  // The index runs on across both reads, so a byte lost or repeated at the border at 4096 would
  // show.
  for (std::size_t i = 0; i < image.size(); ++i)
    ASSERT_EQ(image[i], PatternSource::pattern_byte(0x00, 0, g, i)) << "byte " << i;

  // After the end: nothing more of it, the side is done, no further sheet.
  Sent after = e.run("28 00 00 00 00 00 00 00 10 00", 16);
  EXPECT_EQ(after.status, 2);
  EXPECT_TRUE(after.data.empty());
  auto end = request_sense(e.scanner);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->eom && end->ili);
  // Nothing was delivered, so the residue is the whole length asked for.
  EXPECT_EQ(end->information, 16u);
  // The first byte was 00 while the image was unread and is 80 now that its end has been reported.
  EXPECT_EQ(hex(e.run("28 00 96 00 00 00 00 00 06 00", 6).data), hex(from_hex("80 0000 80 0000")));
  EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), senses::kNoPaper);
  // The scan has ended by itself once the feeder has no further sheet; no RELEASE UNIT was sent.
  EXPECT_FALSE(e.state().scan.running);
  EXPECT_EQ(e.state().counters.documents, 42u);  // the sheet was fed
}

TEST(Scanning, ImagesHaveTheSizeOfTheirWindowAtEachDepth) {
  struct Case {
    const char* name;
    std::uint8_t composition, bits;
    const char* size_record;  // pixels per line, lines
    std::uint32_t bytes_per_line;
  };
  // 1210/1200 inch at 100 dpi is 100 pixels; line art keeps whole bytes.
  const Case cases[] = {
      {"line art", 0, 1, "00000060 00000032 0000000000000000", 12},
      {"dithered", 1, 1, "00000060 00000032 0000000000000000", 12},
      {"grey", 2, 8, "00000064 00000032 0000000000000000", 100},
      {"colour", 5, 24, "00000064 00000032 0000000000000000", 300},
  };
  // 1210 x 100 / 1200 is 100.8 and is cut to 100 pixels. At one bit per pixel, 100 pixels would
  // fill 12.5 bytes, so the line is cut to 12 bytes, or 96 pixels (0x60). Colour takes 3 bytes for
  // each of 100 pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    set_window(e, small_window(0x00, c.composition, c.bits, 1210));
    EXPECT_EQ(hex(e.run("28 00 80 00 00 00 00 00 10 00", 16).data), hex(from_hex(c.size_record)));
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    // The chunk of 32768 bytes is larger than the biggest image here, 50 x 300 = 15000, so one
    // short read ends each image.
    EXPECT_EQ(read_image(e, 0x00, 0x8000).size(), 50u * c.bytes_per_line);
  }
}

TEST(Scanning, ADuplexSheetGivesTwoImagesFrontFirst) {
  Engine e;
  set_window(e, small_window(0x00, 2, 8));
  set_window(e, small_window(0x80, 2, 8));
  ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  // Byte 4 names the side to read next. It moves on to the back only after the front has been read
  // to its end, which the same query shows further down.
  EXPECT_EQ(e.run("34 00 00 00 00 00 00 00 0C 00", 12).data[4], 0x00);
  const Bytes front = read_image(e, 0x00, 3000);
  EXPECT_EQ(e.run("34 00 00 00 00 00 00 00 0C 00", 12).data[4], 0x80);
  // The back still reports 00 in the first byte: finishing the front does not mark the other side
  // as done.
  EXPECT_EQ(hex(e.run("28 00 96 00 00 80 00 00 06 00", 6).data), hex(from_hex("00 0000 80 0000")));
  const Bytes back = read_image(e, 0x80, 3000);
  EXPECT_EQ(front.size(), 5000u);
  EXPECT_EQ(back.size(), 5000u);
  // The sizes are equal, so only the contents can show that the back is not the front handed out
  // twice.
  EXPECT_NE(front, back);
  EXPECT_EQ(e.refused("34 00 00 00 00 00 00 00 0C 00"), senses::kNoPaper);
}

// The seam: a source that hands out bytes it was given.
class FixedSource final : public ImageSource {
 public:
  class Image final : public PageImage {
   public:
    explicit Image(Bytes bytes) : bytes_(std::move(bytes)) {}
    // Five pixels by two lines, unlike the 100 x 50 of the window in the test below, so a size
    // worked out from the window would be noticed.
    ImageGeometry geometry() const override { return {8, 5, 2, 5}; }
    std::uint64_t size() const override { return bytes_.size(); }
    void copy(std::uint64_t offset, std::span<std::uint8_t> out) const override {
      // There is no range check here: offset plus the length of `out` must stay within size().
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    }

   private:
    Bytes bytes_;
  };
  std::shared_ptr<PageImage> scan(const ScanWindow& window, unsigned sheet) override {
    // Notes each request, so the test can tell how often and for which sheet the scanner asked.
    seen.push_back({window.id, sheet});
    // The last byte carries the sheet number, which tells the images of two sheets apart.
    return std::make_shared<Image>(bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, static_cast<int>(sheet)}));
  }
  std::vector<std::pair<std::uint8_t, unsigned>> seen;
};

TEST(Scanning, TheImageSourceGivesTheBytesAndTheSizeOfEachSheet) {
  Engine e;
  // The test keeps its own shared pointer to the source, to look into `seen` after the scans.
  auto source = std::make_shared<FixedSource>();
  e.scanner.set_image_source(source);
  set_window(e, small_window(0x00, 2, 8));
  // The window is set once and serves both SCANs, while the sheet number goes on from 0 to 1.
  for (unsigned sheet = 0; sheet < 2; ++sheet) {
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    // Asked after SCAN, when the source's image exists; the answer is that image's geometry.
    EXPECT_EQ(hex(e.run("28 00 80 00 00 00 00 00 10 00", 16).data),
              hex(from_hex("00000005 00000002 0000000000000000")));
    // Ten bytes in chunks of 4 arrive as 4, 4 and 2, the last with a residue of 2.
    EXPECT_EQ(read_image(e, 0x00, 4), bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, static_cast<int>(sheet)}));
  }
  // Exactly one request for each SCAN: neither the size query nor the repeated reads make the
  // source scan again.
  EXPECT_EQ(source->seen, (std::vector<std::pair<std::uint8_t, unsigned>>{{0x00, 0}, {0x00, 1}}));
}

TEST(Scanning, TheScanEndsWithReleaseUnitOrAnEmptySetWindow) {
  for (const char* end : {"17 00 00 00 00 00", "24 00 00 00 00 00 00 00 00 00"}) {
    SCOPED_TRACE(end);
    Engine e;
    set_window(e, small_window(0x00, 2, 8));
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    // Sent while the whole image is still unread, so the refusal below shows that the pending data
    // is dropped.
    ASSERT_EQ(e.run(end).status, 0);
    EXPECT_FALSE(e.state().scan.running);
    EXPECT_EQ(e.refused("28 00 00 00 00 00 00 00 10 00"), senses::kNoPaper);
  }
  // Without data, SET WINDOW also drops the windows.
  Engine e;
  set_window(e, small_window(0x00, 2, 8));
  // The transfer length in the command is 0, which makes this the empty form.
  ASSERT_EQ(e.run("24 00 00 00 00 00 00 00 00 00").status, 0);
  EXPECT_TRUE(e.state().setup.windows.empty());
}

TEST(Scanning, ScanCommandsRefuseWhatTheDeviceCannotDo) {
  struct Case {
    const char* name;
    const char* scenario;
    bool window;    // a front window is set first
    bool scanning;  // and SCAN went through
    const char* cdb;
    Sense sense;
  };
  // Paper and cover cases set a window first, so that its absence is not what SCAN refuses.
  // Identifier 0x81 is no valid window and gives an invalid field, whereas 0xC0 and 0x80 are
  // accepted as identifiers but were not set, which gives invalid windows.
  const Case cases[] = {
      {"SCAN without a window", "", false, false, "1B 00 00 00 00 00", senses::kInvalidWindows},
      {"SCAN without paper", "state paper=0", true, false, "1B 00 00 00 00 00", senses::kNoPaper},
      {"SCAN with the cover open", "state cover=open", true, false, "1B 00 00 00 00 00", senses::kCoverOpen},
      {"image data before SCAN", "", true, false, "28 00 00 00 00 00 00 00 10 00", senses::kNoPaper},
      {"image data of window 0x81", "", true, true, "28 00 00 00 00 81 00 00 10 00", senses::kInvalidField},
      {"image data of a window not set", "", true, true, "28 00 00 00 00 C0 00 00 10 00", senses::kInvalidWindows},
      {"image size of a window not set", "", true, false, "28 00 80 00 00 80 00 00 10 00", senses::kInvalidWindows},
      {"image size of 8 bytes", "", true, false, "28 00 80 00 00 00 00 00 08 00", senses::kInvalidField},
      {"side information of window 0x20", "", true, true, "28 00 96 00 00 20 00 00 06 00", senses::kInvalidField},
      {"page value of window 0x40", "", true, true, "28 00 90 00 00 40 00 00 06 00", senses::kInvalidField},
      {"buffer status before SCAN", "", true, false, "34 00 00 00 00 00 00 00 0C 00", senses::kNoPaper},
      {"OBJECT POSITION 2", "", false, false, "31 02 00 00 00 00 00 00 00 00", senses::kInvalidField},
      {"load without paper", "state paper=0", false, false, "31 01 00 00 00 00 00 00 00 00", senses::kNoPaper},
      {"eject with the cover open", "state cover=open", false, false, "31 00 00 00 00 00 00 00 00 00",
       senses::kCoverOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case keeps a window, a running scan or a scenario from reaching the
    // next one.
    Engine e;
    e.use(c.scenario);
    if (c.window) set_window(e, small_window(0x00, 2, 8));
    if (c.scanning) {
      ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    }
    EXPECT_EQ(e.refused(c.cdb), c.sense);
  }
}

TEST(Scanning, PageValuesAndPaperHandlingFollowTheState) {
  Engine e;
  // Writes the results straight into the state, so that the records can be checked without a
  // window or a SCAN.
  e.scanner.with_state([](DeviceState& s) {
    s.scan.patch_result[1] = 0x01020304;
    s.scan.sheet_type[0] = 0x0105;
  });
  // Window 80 reads index 1: two zero bytes, then the value in big-endian order. The next read
  // asks for window 00, whose entry was not written and stays 0.
  EXPECT_EQ(hex(e.run("28 00 90 00 03 80 00 00 06 00", 6).data), "000001020304");
  EXPECT_EQ(hex(e.run("28 00 90 00 03 00 00 00 06 00", 6).data), "000000000000");
  // This record is the bare two-byte value, without the leading zero bytes of the one above.
  EXPECT_EQ(hex(e.run("28 00 92 00 01 00 00 00 02 00", 2).data), "0105");

  // Byte 1 chooses the movement: 01 loads a sheet and 00 ejects it. The load comes first, so that
  // the eject has a set flag to clear.
  ASSERT_EQ(e.run("31 01 00 00 00 00 00 00 00 00").status, 0);
  EXPECT_TRUE(e.state().sensors.sheet_loaded);
  ASSERT_EQ(e.run("31 00 00 00 00 00 00 00 00 00").status, 0);
  EXPECT_FALSE(e.state().sensors.sheet_loaded);
}

}  // namespace
}  // namespace fvvs::testing
