// Scan commands against the virtual scanner: the byte order of both window
// forms, records sent from copies, image reads that end with end of medium
// and a residue, the per-page records, and paper handling.
#include <gtest/gtest.h>

#include "driver/tests/command_test_util.h"
#include "tools/virtual-scanner/commands.h"

namespace fvdrv::testing {
namespace {

// A window with a value of its own in every field, and its bytes on the wire.
SetWindowData DistinctWindow() {
  // The header stays zero here. The expected dump relies on that, as it shows a block length of 0.
  SetWindowData d{};
  WindowDescriptor& w = d.Window;
  w.byWindowIdentifier = kWindowFront;
  w.byReserved_0x01 = 0x11;
  w.wXRes = 300;
  w.wYRes = 400;
  w.dwUpperLeftX = 0x01020304;
  w.dwUpperLeftY = 0x05060708;
  // Only the low half of this 32-bit field is set, so on the wire it has to appear as 00001234; a
  // field sent in the wrong width or order would move those bytes.
  w.dwWidth = 0x1234;
  w.dwLength = 0x5678;
  w.byBrightness = 0x21;
  w.byThreshold = 0x22;
  w.byContrast = 0x23;
  w.byImgComposition = 5;
  w.byBitsPerPixel = 24;
  w.wHalfTonePattern = 0x2526;
  w.byRIF_Padding = 0x27;
  w.wBitOrdering = 0x2829;
  w.byCompressionType = 0x2A;
  w.byCompressionTypeArg = 0x2B;
  for (int i = 0; i < 6; ++i) w.byReserved_0x22[i] = static_cast<BYTE>(0x31 + i);
  // The remaining bytes are filled by their offset in the record, with values that continue the
  // run of the fields around them.
  BYTE* bytes = RecordBytes(&w);
  for (std::size_t at = 0x28; at < 0x30; ++at) bytes[at] = static_cast<BYTE>(0x37 + at - 0x28);
  w.dwDocumentWidth = 0x41424344;
  w.dwDocumentLength = 0x45464748;
  // These 14 bytes take the values 0x49 to 0x56. The short form ends at offset 0x42, after the
  // value 0x52, so the last four of them travel only in the long form.
  for (std::size_t at = 0x38; at < 0x46; ++at) bytes[at] = static_cast<BYTE>(0x49 + at - 0x38);
  w.wBlankPageThreshold = 0x5758;
  w.wAutoColorRatio = 0x595A;
  w.byImageFlags = 0x5B;
  w.byReserved_0x4B = 0x5C;
  w.dwDogEarLength = 0x5D5E5F60;
  w.dwLongDocumentLength = 0x61626364;
  return d;
}
// Numbers are high byte first: 300 is 012C, 400 is 0190 and 24 bits per pixel is 18. The short
// form is a prefix of the long one, so one string serves for both.
constexpr const char* kDistinctWindowWire =
    "00 11 012C 0190 01020304 05060708 00001234 00005678 21 22 23 05 18 2526 27 2829 2A 2B 313233343536"
    " 37 38 39 3A 3B 3C 3D 3E 41424344 45464748 49 4A 4B 4C 4D 4E 4F 50 51 52"  // the short form ends here
    " 53 54 55 56 5758 595A 5B 5C 5D5E5F60 61626364";

TEST(ScanCommands, SetWindowSendsBothFormsBigEndianAndLeavesTheDescriptorInHostOrder) {
  ScopedCaptureLog log;
  EnableDriverLog();
  // Bit 2 of the support byte alone picks the form: 0xFB has the other bits set and still gives 66
  // bytes, while 0x04 gives 84.
  const struct {
    BYTE bysRGB;
    DWORD length;
  } cases[] = {{0x00, 66}, {0x04, 84}, {0xFB, 66}, {0xFF, 84}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bysRGB));
    auto rig = OpenRig(0x3A21);
    rig->scanner.with_state([&](fvvs::DeviceState& s) { s.identity.support[30] = c.bysRGB; });
    SupportInfo support{};
    // The support data has to be read before the window is set, because the engine takes the
    // choice of form from it.
    ASSERT_TRUE(rig->engine.ReadSupportInfo(&support));

    SetWindowData window = DistinctWindow();
    SetWindowData expected = window;
    // The block length is the one field that SetWindow may leave changed in the caller's record.
    expected.Header.wBlockLengthInBytes = static_cast<WORD>(c.length);
    log->Clear();
    ASSERT_TRUE(rig->engine.SetWindow(&window));
    EXPECT_EQ(HexOf(window), HexOf(expected)) << "host order again, with the window length";

    const fvvs::LogEntry last = LastCommand(rig->scanner);
    // The transfer is the 8-byte header plus the window, 74 or 92 bytes, which fits in the last
    // length byte of the CDB.
    EXPECT_EQ(last.cdb[8], c.length + 8);
    const std::string wire = Hex(kDistinctWindowWire);
    // The header is six zero bytes and the window length, 0x0042 for 66 or 0x0054 for 84. Two hex
    // digits stand for one byte, hence the doubled length.
    EXPECT_EQ(fvvs::hex(last.data_out),
              "000000000000" + Hex(c.length == 84 ? "0054" : "0042") + wire.substr(0, 2 * c.length));
    // The scanner read the fields the driver meant.
    const fvvs::ScanWindow got = rig->scanner.state().setup.windows.at(kWindowFront);
    EXPECT_EQ(got.x_resolution, 300);
    EXPECT_EQ(got.y_resolution, 400);
    EXPECT_EQ(got.upper_left_x, 0x01020304u);
    EXPECT_EQ(got.width, 0x1234u);
    EXPECT_EQ(got.halftone_pattern, 0x2526);
    EXPECT_EQ(got.bit_ordering, 0x2829);
    EXPECT_EQ(got.document_length, 0x45464748u);
    // The short form ends before this field, so the scanner has no value for it and keeps 0.
    EXPECT_EQ(got.long_document_length, c.length == 84 ? 0x61626364u : 0u);

    // The dump shows the descriptor as the caller gave it.
    const auto messages = log->Messages();
    const auto dump = std::find_if(messages.begin(), messages.end(),
                                   [](const std::wstring& m) { return m.starts_with(L"Header.byReserved_0x00: "); });
    ASSERT_NE(dump, messages.end());
    // A length of 0 shows that the dump is made before the driver fills in the length, and a
    // resolution of 300 that it is made before the bytes are swapped.
    EXPECT_NE(dump->find(L"\nHeader.wBlockLengthInBytes = 0\nbyWindowIdentifier = 0x00\n"), std::wstring::npos);
    EXPECT_NE(dump->find(L"\nwXRes = 300\n"), std::wstring::npos);
    // The dump stops at the last two bytes of the short form, 0x51 and 0x52, even when the long
    // form is sent.
    EXPECT_TRUE(dump->ends_with(L"byRedChoroma = 0x51\nbyBlueChoroma = 0x52\n"));
  }
}

TEST(ScanCommands, ImprinterAndPatchCodeRecordsAreSentFromCopies) {
  ScopedCaptureLog log;
  EnableDriverLog();
  auto rig = OpenRig(0x3A21, "state support.features=3");
  CTessalineInterface& e = rig->engine;

  // The settings keep the text length in byte 4 and send the same record at
  // every job: each time the scanner gets the whole text and a zero there.
  ImprinterParams imprinter{};
  // The percent signs and braces are there for the log: they would be altered if the text were
  // ever used as a format string.
  const std::string text = "100%d%s{x}";
  std::memcpy(imprinter.byText, text.data(), text.size());
  imprinter.byReserved_0x04[0] = static_cast<BYTE>(text.size());
  const ImprinterParams before = imprinter;
  // A second job with the same record shows what one job cannot: had the driver cleared the length
  // byte in the caller's record, this call would pass a length of 0.
  for (int job = 0; job < 2; ++job) {
    ASSERT_TRUE(e.SetImprinterParams(&imprinter, imprinter.byReserved_0x04[0], true));
    EXPECT_EQ(HexOf(imprinter), HexOf(before));
    const fvvs::Imprinter got = rig->scanner.state().setup.imprinters.at(fvvs::kFrontImprinter);
    EXPECT_EQ(got.text, text);
    EXPECT_EQ(got.reserved[0], 0);
  }
  const auto messages = log->Messages();
  // The message has to show the zero that was sent, not the caller's length of 10, and then the
  // text character for character.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::wstring& m) {
    return m.ends_with(L"byReserved_0x04: 0x00,0x00,0x00\n100%d%s{x}");
  }));

  // A text longer than the record's field is not sent.
  rig->scanner.clear_log();
  EXPECT_FALSE(e.SetImprinterParams(&imprinter, 73, false));
  EXPECT_TRUE(rig->scanner.commands().empty());
  // No command went out, so the kept sense behind this error was filled in by the driver.
  EXPECT_EQ(e.SenseToError(&e.KeptSense()), 24u);

  PatchCodeParams patch{};
  patch.wLeft = 10;
  patch.wTop = 20;
  patch.wWidth = 300;
  patch.wLength = 400;
  const PatchCodeParams original = patch;
  // Swapping the caller's record in place would show here: a left edge of 10, 0x000A, would be
  // left as 0x0A00 and differ from the original.
  for (int job = 0; job < 2; ++job) {
    ASSERT_TRUE(e.SetBarcodeParams(&patch));
    EXPECT_EQ(HexOf(patch), HexOf(original));
    const fvvs::PatchCode got = *rig->scanner.state().setup.patch_code;
    EXPECT_EQ(got.left, 10);
    EXPECT_EQ(got.top, 20);
    EXPECT_EQ(got.width, 300);
    EXPECT_EQ(got.length, 400);
  }
}

TEST(ScanCommands, SetUpCommandsReachTheScanner) {
  auto rig = OpenRig(0x3A21);
  CTessalineInterface& e = rig->engine;
  Bytes table(256);
  // The XOR gives each entry a different value that is not its own index, so a reordered or
  // default table does not pass.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<BYTE>(i ^ 0x5A);
  ASSERT_TRUE(e.SendGammaCorrData(table.data(), kGammaChannelBlue, true));
  const ScannerTime time{110, 3, 4, 5, 6, 7, {}};
  ASSERT_TRUE(e.SetTime(&time));
  ASSERT_TRUE(e.SetManualFeedTimeout(45));

  const fvvs::ScanSetup setup = rig->scanner.state().setup;
  // Looking the table up by its key also checks where it was stored: the true passed above becomes
  // the 1 in the key, next to the channel.
  const auto& gamma = setup.gamma.at({1u, kGammaChannelBlue});
  EXPECT_TRUE(std::equal(gamma.begin(), gamma.end(), table.begin()));
  EXPECT_EQ(*setup.time, (fvvs::ScannerTime{110, 3, 4, 5, 6, 7}));
  EXPECT_EQ(*setup.manual_feed_timeout, 45);
}

// Reads of one image of `size` bytes in reads of `chunk` bytes.
struct ImageRead {
  // The call's result comes first; the other fields are what it reported through its output
  // arguments.
  bool ok;
  DWORD read;
  bool eom, ili;
};
ImageRead ReadChunk(CTessalineInterface& e, Bytes& buffer, DWORD chunk, bool back = false) {
  ImageRead r{};
  // The buffer is exactly as long as the count asked for and starts as 0xEE, so the callers can
  // tell bytes the driver wrote or cleared from bytes it left alone.
  buffer.assign(chunk, 0xEE);
  r.ok = e.ReadImageData(chunk, buffer.data(), back, r.eom, r.read, r.ili, 0, false);
  return r;
}

// The order matters: the images must be in place before the scan starts, and the support data must
// be known before SetWindow chooses the window form. The ASSERTs leave only this function, so
// tests call it through ASSERT_NO_FATAL_FAILURE.
void StartScan(ScannerRig& rig, std::uint64_t imageSize) {
  rig.scanner.set_image_source(std::make_shared<SizedImages>(imageSize));
  SupportInfo support{};
  ASSERT_TRUE(rig.engine.ReadSupportInfo(&support));
  SetWindowData w = GreyWindow();
  ASSERT_TRUE(rig.engine.SetWindow(&w));
  ASSERT_TRUE(rig.engine.Scan());
}

// An image of 130072 bytes read in steps of 65536 gives one full read and then 64536 bytes. That
// last read still succeeds, with end of medium, incorrect length and a residue of 65536 - 64536 =
// 1000.
TEST(ScanCommands, ImageReadsEndWithEndOfMediumAndTheResidue) {
  const struct {
    std::uint64_t size;
    DWORD chunk;
    std::vector<DWORD> reads;  // bytes of each read; the last ends the image
    bool shortEnd;
  } cases[] = {
      {65536 + 64536, 65536, {65536, 64536}, true},  // the last read leaves a residue of 1000
      {65536, 65536, {65536}, false},                // the image ends exactly with a read
      {10, 4096, {10}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto rig = OpenRig(0x3A21);
    ASSERT_NO_FATAL_FAILURE(StartScan(*rig, c.size));
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      Bytes buffer;
      const ImageRead r = ReadChunk(rig->engine, buffer, c.chunk);
      const bool last = i + 1 == c.reads.size();
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.read, c.reads[i]);
      EXPECT_EQ(r.eom, last);
      // Incorrect length is expected only when the last read comes up short; an image that ends
      // exactly with a read reports end of medium alone.
      EXPECT_EQ(r.ili, last && c.shortEnd);
      if (last) {
        // The residue is kept in the information field of the sense data: 1000, 0 and 4096 - 10 =
        // 4086 for the three cases.
        EXPECT_EQ(SenseInformation(rig->engine.KeptSense()), c.chunk - c.reads[i]);
      }
      bool same = true;
      // The comparison uses the position in the whole image, so a second read that started again
      // at the beginning would fail. One flag replaces thousands of separate expectations.
      for (DWORD b = 0; b < r.read; ++b) same = same && buffer[b] == SizedImages::ByteAt(offset + b);
      EXPECT_TRUE(same);
      EXPECT_TRUE(std::all_of(buffer.begin() + r.read, buffer.end(), [](BYTE v) { return v == 0; }))
          << "behind the data";
      offset += r.read;
    }
  }
}

TEST(ScanCommands, ImageReadsThatFail) {
  ScopedCaptureLog log;
  EnableDriverLog();
  {
    // A jam: nothing read.
    auto rig = OpenRig(0x3A21);
    ASSERT_NO_FATAL_FAILURE(StartScan(*rig, 100000));
    // The jam is added once the scan is running, so that the set-up passes and only the image read
    // meets it.
    rig->UseScenario("0x28/0x00 check jam");
    Bytes buffer;
    const ImageRead r = ReadChunk(rig->engine, buffer, 65536);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.read, 0u);
    EXPECT_FALSE(r.eom);
    EXPECT_EQ(rig->engine.SenseToError(&rig->engine.KeptSense()), LLD_ERR_JAMMED);
    EXPECT_TRUE(Contains(log->Messages(), L"ReadImageData Params: Bytes Read = 0"));
  }
  // Ends the scanner reports in ways that do not fit the transfer.
  const struct {
    const char* name;
    std::size_t sent;
    std::uint32_t residue;
    bool eom;
    bool ok;
    DWORD read;
  } ends[] = {
      {"a residue larger than the count", 0, 70000, true, true, 0},
      {"end of medium with bytes missing", 100, 0, true, false, 0},
      {"a short transfer with a good status", 100, 0, false, false, 0},
  };
  for (const auto& c : ends) {
    SCOPED_TRACE(c.name);
    auto rig = OpenRig(0x3A21);
    ASSERT_NO_FATAL_FAILURE(StartScan(*rig, 100000));
    rig->scanner.set_command(fvvs::kRead, 0x00,
                             {fvvs::DataPhase::In, [&c](const fvvs::CommandContext&, fvvs::DeviceState&) {
                                if (!c.eom) return fvvs::Reply::good(Bytes(c.sent, 1));
                                fvvs::Sense end;
                                end.eom = true;
                                end.information = c.residue;
                                return fvvs::Reply{fvvs::ScsiStatus::CheckCondition, Bytes(c.sent, 1), end};
                              }});
    Bytes buffer;
    const ImageRead r = ReadChunk(rig->engine, buffer, 65536);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.read, c.read);
    if (!c.ok) {
      EXPECT_EQ(rig->engine.SenseToError(&rig->engine.KeptSense()), LLD_ERR_CANNOT_CONNECT);
    }
  }
  // A count the CDB cannot carry is not sent.
  auto rig = OpenRig(0x3A21);
  // One byte is enough because the count is refused before a transfer. 0x1000000 is one more than
  // the three length bytes of the CDB can hold.
  Bytes buffer(1);
  // The outputs start with misleading values, so the checks below show that a refused call resets
  // the count and the end flag.
  bool eom = true, ili = true;
  DWORD read = 5;
  EXPECT_FALSE(rig->engine.ReadImageData(0x1000000, buffer.data(), false, eom, read, ili, 0, false));
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(eom);
  EXPECT_TRUE(rig->scanner.commands().empty());
}

// The valid part of the 6-byte record is 6 minus the residue: a residue of 4 keeps two bytes and
// the rest becomes zero, while a residue of 9 keeps none. A residue of 4 with nothing sent claims
// two bytes that never came, so the read fails.
TEST(ScanCommands, PageRecordsKeepOnlyWhatTheScannerSent) {
  // Data type 0x90: a short transfer with incorrect length and a residue.
  const struct {
    const char* name;
    Bytes sent;
    std::uint32_t residue;
    bool ok;
    const char* record;
  } cases[] = {
      {"the whole record", FromHex("01 02 03 04 05 06"), 0, true, "01 02 03 04 05 06"},
      {"residue 4", FromHex("01 02"), 4, true, "01 02 00 00 00 00"},
      {"a residue beyond the record", {}, 9, true, "00 00 00 00 00 00"},
      {"a residue that claims bytes not sent", {}, 4, false, "00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = OpenRig(0x3A21);
    rig->scanner.set_command(fvvs::kRead, 0x90,
                             {fvvs::DataPhase::In, [&c](const fvvs::CommandContext&, fvvs::DeviceState&) {
                                // A residue of 0 stands for a complete record here and is answered
                                // with good status; the other cases need a check condition to
                                // carry the residue.
                                if (c.residue == 0) return fvvs::Reply::good(c.sent);
                                fvvs::Sense end;
                                end.ili = true;
                                end.information = c.residue;
                                return fvvs::Reply{fvvs::ScsiStatus::CheckCondition, c.sent, end};
                              }});
    PageValue90 record;
    std::memset(&record, 0xEE, sizeof record);
    EXPECT_EQ(rig->engine.ReadSupportInfo90(2, true, &record), c.ok);
    if (c.ok) {
      EXPECT_EQ(HexOf(record), Hex(c.record));
    }
    // Page 2 goes into byte 4 of the CDB, the true argument sets 0x80 in byte 5, and byte 8 asks
    // for the six bytes of the record.
    EXPECT_EQ(fvvs::hex(rig->scanner.commands().at(0).cdb), Hex("28 00 90 00 02 80 00 00 06 00"));
  }

  // The scanner's own page values, and the side information in host order.
  auto rig = OpenRig(0x3A21);
  // Only one side is given a value in each array: index 1 is read back below with true and index 0
  // with false, so mixing up the sides would return something else.
  rig->scanner.with_state([](fvvs::DeviceState& s) {
    s.scan.patch_result[1] = 0x0A0B0C0D;
    s.scan.sheet_type[0] = 0x0102;
  });
  PageValue90 patch{};
  ASSERT_TRUE(rig->engine.ReadSupportInfo90(0, true, &patch));
  EXPECT_EQ(HexOf(patch), "00000a0b0c0d");
  PageValue92 sheet{};
  ASSERT_TRUE(rig->engine.ReadSupportInfo92(0, false, &sheet));
  EXPECT_EQ(HexOf(sheet), "0102");

  rig->scanner.set_command(fvvs::kRead, 0x96,
                           {fvvs::DataPhase::In, [](const fvvs::CommandContext&, fvvs::DeviceState&) {
                              // The two 16-bit values sit at the odd offset 1 and at offset 4,
                              // each after a flag byte, and arrive high byte first. Both flag
                              // bytes are 0x80, but the bit has a different meaning in each.
                              return fvvs::Reply::good(FromHex("80 1234 80 5678"));
                            }});
  SideInfo side{};
  ASSERT_TRUE(rig->engine.ReadSideInfo(&side, false, 0, true));
  EXPECT_EQ(side.byFlags_0x00, kSideInfoNoFurtherImage);
  EXPECT_EQ(+side.wValue_0x01, 0x1234);
  EXPECT_EQ(side.byFlags_0x03, kSideInfoPrimaryWindow);
  EXPECT_EQ(+side.wValue_0x04, 0x5678);
}

TEST(ScanCommands, PaperHandlingAndCancel) {
  auto rig = OpenRig(0x3A21);
  CTessalineInterface& e = rig->engine;
  ASSERT_TRUE(e.ObjectPositionLoad());
  EXPECT_TRUE(rig->scanner.state().sensors.sheet_loaded);
  ASSERT_TRUE(e.ObjectPositionUnLoad());
  EXPECT_FALSE(rig->scanner.state().sensors.sheet_loaded);
  // With the paper gone, the load has to fail with an error of its own instead of passing as a
  // load without effect.
  rig->UseScenario("state paper=0");
  EXPECT_FALSE(e.ObjectPositionLoad());
  EXPECT_EQ(e.SenseToError(&e.KeptSense()), 7u);

  // Paper is put back before the scan is started, as the step above took it away.
  rig->UseScenario("state paper=1");
  ASSERT_NO_FATAL_FAILURE(StartScan(*rig, 1000));
  EXPECT_TRUE(rig->scanner.state().scan.running);
  // The scan is shown to be running just before this call, so the stopped state afterwards is the
  // work of ReleaseUnit.
  ASSERT_TRUE(e.ReleaseUnit());
  EXPECT_FALSE(rig->scanner.state().scan.running);
}

}  // namespace
}  // namespace fvdrv::testing
