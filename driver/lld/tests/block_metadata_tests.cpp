// The metadata document of a block: built from the library's template, the
// window block, the side's counters and a current-settings text that the
// settings model makes from the library's own settings resource.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/lld/block_metadata.h"
#include "driver/lld/kpx_base_lld.h"
#include "driver/lld/scanner_lld.h"
#include "driver/lld/tests/scan_test_support.h"
#include "driver/settings/scanner_settings_tes.h"
#include "foundation/log/capture_log.h"
#include "foundation/xml/xml_store_bstr.h"

namespace {

// The code the tests put into dfdErrWait. The document carries it as decimal text, so ErrorCode is
// expected to read "70".
constexpr LLDError kDoubleFeedStopped = 70;

// Takes over a BSTR the caller would otherwise have to free: Attach makes no copy, and `owned`
// frees the string on return. The result is a copy made before that, so it stays valid. Pass only
// a string that nothing else will free.
std::wstring Take(BSTR text) {
  CComBSTR owned;
  owned.Attach(text);
  return std::wstring(owned.view());
}

// The settings model as a session sets it up, over the library's resources.
class Model : public CScannerSettings_Tes {
 public:
  // The product ID goes before the vendor ID. Both are DWORD constants, so the compiler would not
  // notice if they were swapped.
  Model() {
    SetIdentification(kModelProductName, kModelVendorName, kModelName, kModelProductId, kModelVendorId);
    SetMaxScanWidth(8500);
    // The loader captures nothing and asks for the library module at each call, so it does not
    // depend on the lifetime of the model.
    SetResourceLoader(
        [](DWORD id, CComBSTR& text) { return CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), id, text); });
  }
};

// A stream chosen on an image source, with its JPEG transfer for the
// streams that have one.
struct Chosen {
  // CurrentWith pastes this ID and the stream's into XML text without escaping them, so they must
  // hold no quotes or markup characters.
  const wchar_t* imageSource;
  const wchar_t* stream;
  // Null leaves the Format element out of the request, which is not the same as L"Off": that sends
  // a JPEGTransfer value. The Mono1 stream is chosen with null.
  const wchar_t* jpegTransfer = nullptr;
};

// The current-settings text after a client has set exactly these image
// sources and streams of the feeder.
std::wstring CurrentWith(const std::vector<Chosen>& chosen) {
  // Each call starts from a new model that is reset first, so no choice made for one test's text
  // can show up in another's.
  Model model;
  EXPECT_TRUE(model.Reset());
  std::wstring sources;
  for (const Chosen& c : chosen) {
    std::wstring format;
    if (c.jpegTransfer)
      format = std::wstring(L"<Format><JPEGTransfer><Enum><Value IsCurrent=\"true\">") + c.jpegTransfer +
               L"</Value></Enum></JPEGTransfer></Format>";
    // One Item per source with a single Stream inside, both marked IsSet. {Front1, Color1, On}
    // gives an ImageSource Front1 holding the stream Color1, whose JPEGTransfer value On is marked
    // current. Sources keep the order of `chosen`.
    sources += std::wstring(L"<Item Name=\"ImageSource\" ID=\"") + c.imageSource +
               L"\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"" + c.stream + L"\" IsSet=\"true\">" +
               format + L"</Item></List></Streams></Item>";
  }
  CComBSTR request(L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\">"
                   L"<ImageSources><List>" +
                   sources + L"</List></ImageSources></Item></List></DocumentSources></Scanner>");
  // A refused request is reported here but does not stop the helper; the text returned then need
  // not hold the choices asked for. Look at this failure first when a document differs later in
  // the same test.
  EXPECT_EQ(model.SetCurrent(request), LLD_OK);
  return Take(model.GetCurrent());
}

// A settings text changed by `edit` (which returns whether it found its nodes).
std::wstring Edited(const std::wstring& xml, const std::function<bool(MSXML6StoreBSTR&)>& edit) {
  // Parses the text, lets `edit` change the tree and writes the tree back out, leaving the
  // caller's text alone. The check on `edit` matters: if a path no longer matched, the text would
  // come back unchanged and the test would run on settings it did not mean to use.
  MSXML6StoreBSTR store;
  EXPECT_TRUE(store.ParseXML(xml.c_str()));
  EXPECT_TRUE(edit(store));
  CComBSTR text;
  EXPECT_TRUE(store.GetXML(text));
  return std::wstring(text.view());
}
// The lambda copies the path but keeps only the pointer to the value, so the value must outlive
// the returned function; callers pass literals. The && skips the write when the path selects
// nothing, so that no other node is changed by mistake.
std::function<bool(MSXML6StoreBSTR&)> SetText(const std::wstring& xpath, const wchar_t* value) {
  return [=](MSXML6StoreBSTR& s) { return s.SetContext(xpath.c_str()) && s.SetString(value); };
}
// Removes the selected element with all that is below it, which is how the failure cases take away
// a whole setting such as Pixels or BitOrders.
std::function<bool(MSXML6StoreBSTR&)> Remove(const std::wstring& xpath) {
  return [=](MSXML6StoreBSTR& s) { return s.SetContext(xpath.c_str()) && s.RemoveCurrentNode(); };
}
// Name and value are held as pointers, as in SetText. When the attribute changed is the ID itself,
// a later path that uses the old ID no longer finds the item.
std::function<bool(MSXML6StoreBSTR&)> SetAttr(const std::wstring& xpath, const wchar_t* name, const wchar_t* value) {
  return [=](MSXML6StoreBSTR& s) { return s.SetContext(xpath.c_str()) && s.SetAttribute(name, value); };
}
// `rest` continues the path below Format: Color1 with "Pixels" ends in /Format/Pixels. The search
// covers the whole document and does not look at the image source, so the stream ID alone has to
// single out the stream.
std::wstring StreamFormat(const wchar_t* stream, const wchar_t* rest) {
  return std::wstring(L"//Item[@Name=\"Stream\"][@ID=\"") + stream + L"\"]/Format/" + rest;
}

// Queries on a metadata document.
class Meta {
 public:
  explicit Meta(const std::wstring& xml) { m_ok = m_store.ParseXML(xml.c_str()); }
  bool ok() const { return m_ok; }
  // The path is relative to /Result, unlike that of Children, which is used as given.
  std::wstring operator[](const std::wstring& path) {
    CComBSTR text;
    if (!m_ok || !m_store.SetContext((L"/Result/" + path).c_str())) return L"<none>";
    m_store.GetString(text);
    return std::wstring(text.view());
  }
  // The names of the children of an element, in document order.
  std::vector<std::wstring> Children(const std::wstring& path) {
    std::vector<std::wstring> names;
    // A missing element and one without children both give an empty list. The first child has to
    // be entered before the loop, since the loop reads a name before it moves on.
    if (!m_ok || !m_store.SetContext(path.c_str()) || !m_store.MoveToFirstChild()) return names;
    do {
      CComBSTR name;
      m_store.GetCurrentNodeName(name);
      names.emplace_back(name.view());
    } while (m_store.MoveToNextSibling());
    return names;
  }
  // The root's children after GammaApplied: the sheet results.
  std::vector<std::wstring> SheetResults() {
    std::vector<std::wstring> names = Children(L"/Result");
    std::vector<std::wstring> after;
    bool seen = false;
    for (const std::wstring& name : names) {
      // The name is added before the flag is updated, so GammaApplied itself stays out. For
      // Address, GammaApplied, PatchCode the result is just PatchCode; without a GammaApplied it
      // is empty. Repeated names are kept, which the case with two PageWasBlank elements needs.
      if (seen) after.push_back(name);
      seen = seen || name == L"GammaApplied";
    }
    return after;
  }

 private:
  MSXML6StoreBSTR m_store;
  bool m_ok = false;
};

class BlockMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests compare log lines, so the flags of both log names are set before each test
    // body. The fixture's capture object is a member and therefore already exists at this point.
    CCaptureLog::SetFlags(L"KPX Tessaline LLD", 7);
    CCaptureLog::SetFlags(L"KPX Tessaline LLD.Data", 7);
  }

  // A block of 76500 bytes (10 lines) of an uncompressed colour image of
  // 2550 pixels, 7650 bytes per line, 1500 lines so far, on the front of
  // sheet 3 (the job's second: one sheet before it belonged to another
  // feed), image 5 of the job. The window: 300 x 200 dpi, 1 inch from the
  // left, half an inch from the top, 11 inches long.
  static BlockMetadataInput ColourBlock(std::wstring current) {
    // The counters include the block itself, so offsets come from subtracting it: 76500 / 7650 =
    // 10 lines, 1500 - 10 = line offset 1490, and 11475000 - 76500 = byte offset 11398500. Tests
    // that change dwBytes, lines or totalBytes have to keep this relation.
    BlockMetadataInput in;
    in.dwBytes = 76500;
    in.documentSourceId = L"ADF";
    in.sheet = 3;
    // For the feeder the offset is taken off the sheet number: 3 - 1 = 2 is the ImageFromTheStream
    // value, while Page stays 3.
    in.sheetOffset = 1;
    in.imageCount = 5;
    in.lines = 1500;
    in.bytesPerLine = 7650;
    in.totalBytes = 1500 * 7650;
    in.pixelsPerLine = 2550;
    in.window.wXRes = 300;
    in.window.wYRes = 200;
    // Window positions and lengths count 1200 to the inch and are turned into pixels with the
    // resolution of their axis: left 1200 * 300 / 1200 = 300, top 600 * 200 / 1200 = 100, length
    // 13200 * 200 / 1200 = 2200 lines. Unequal resolutions make a mix-up of the axes show.
    in.window.dwUpperLeftX = 1200;
    in.window.dwUpperLeftY = 600;
    in.window.dwLength = 13200;
    // The composition decides which type of stream is looked up in the settings: 5 asks for a
    // Color stream, so it has to agree with the stream chosen in currentSettings.
    in.window.byImgComposition = 5;
    in.window.byBitsPerPixel = 24;
    in.currentSettings = std::move(current);
    return in;
  }
  static std::wstring UncompressedColour() { return CurrentWith({{L"Front1", L"Color1", L"Off"}}); }

  // The document of a block, which must be built.
  static std::wstring Generate(const BlockMetadataInput& in) {
    std::wstring out;
    // Always the full build, not the writer that keeps text between blocks. The output is returned
    // even if the build failed, so the failure is recorded here and the checks that follow may
    // fail as well.
    EXPECT_TRUE(GenerateBlockMetadata(GetLLDModule(), IDR_XML_METADATA_TEMPLATE, in, out));
    return out;
  }

  bool Logged(const std::wstring& text) const {
    // Only a whole message counts as a match, not a part of one, so the expected texts must agree
    // to the last character.
    for (const std::wstring& line : log->Messages())
      if (line == text) return true;
    return false;
  }

  ScopedCaptureLog log;
};

TEST_F(BlockMetadata, DataBlockOfAnUncompressedColourImage) {
  // This block does not end the image, although sheet, patch and error results are all filled in.
  // None of them may reach the document, which the list of root children further down confirms.
  BlockMetadataInput in = ColourBlock(UncompressedColour());
  // Sheet results belong to the block that ends the image only.
  in.sheetTypeResult[0] = 0x0203;
  in.patchResult[0] = 0x54;
  in.dfdErrWait = kDoubleFeedStopped;
  Meta meta(Generate(in));
  ASSERT_TRUE(meta.ok());

  const struct {
    const wchar_t* path;
    const wchar_t* value;
  } expected[] = {
      {L"Address/Page", L"3"},
      {L"Address/Image", L"5"},
      {L"Address/Side", L"Front"},
      {L"Address/ScanMode", L"Simplex"},
      {L"Address/LineOffset", L"1490"},
      {L"Address/NumberOfLines", L"10"},
      {L"Address/ByteOffset", L"11398500"},
      {L"Address/NumberOfBytes", L"76500"},
      {L"Address/DocumentSource", L"ADF"},
      {L"Address/ImageSource", L"Front1"},
      {L"Address/Stream", L"Color1"},
      {L"Address/ImageFromTheStream", L"2"},
      {L"Address/ScannerInterface", L"USB"},
      {L"Address/USB_VID", L"3A6C"},
      {L"Address/USB_PID", L"3A21"},
      {L"Address/USB_MI", L"00"},
      {L"Format/Pixels", L"RGB"},
      {L"Format/Interleave", L"Pixel"},
      {L"Format/Alignment", L"1"},
      {L"Format/Compression", L"None"},
      {L"Format/LineOrder", L"TopDown"},
      {L"Format/PixelOrder", L"LeftRight"},
      {L"Format/PixelGender", L"BlackIsZero"},
      {L"Format/BitOrder", L"MSBFirst"},
      {L"Format/BytesPerLine", L"7650"},
      {L"Format/BitsPerPixel", L"24"},
      {L"ImageDimensions/Top", L"100"},
      {L"ImageDimensions/Left", L"300"},
      {L"ImageDimensions/Width", L"2550"},
      {L"ImageDimensions/Length", L"0"},
      {L"Resolutions/X", L"300"},
      {L"Resolutions/Y", L"200"},
      {L"EstimateLength", L"2200"},
      {L"EstimateImageSize", L"16830000"},
      {L"ImageSize", L"0"},
      {L"GammaApplied", L"0"},
  };
  for (const auto& e : expected) EXPECT_EQ(meta[e.path], e.value) << e.path;
  // The template's layout stays, with nothing appended.
  EXPECT_EQ(meta.Children(L"/Result"), (std::vector<std::wstring>{L"Address", L"Format", L"ImageDimensions",
                                                                   L"Resolutions", L"EstimateLength",
                                                                   L"EstimateImageSize", L"ImageSize",
                                                                   L"GammaApplied"}));
  // The table above names 16 Address and 10 Format elements. The two counts make sure that the
  // template holds no further child there that would go unchecked.
  EXPECT_EQ(meta.Children(L"/Result/Address").size(), 16u);
  EXPECT_EQ(meta.Children(L"/Result/Format").size(), 10u);
}

TEST_F(BlockMetadata, BlockThatEndsAnImageCarriesTheTotals) {
  // The counter is still 5 from ColourBlock, but a block that ends an image finds it already moved
  // on, so the image number has to be one less, 4.
  BlockMetadataInput in = ColourBlock(UncompressedColour());
  in.bEndOfImage = true;
  // The image's last block: 5 lines, the image counter already past it.
  in.dwBytes = 5 * 7650;
  // The totals include the last block: 2200 - 5 = 2195 is its line offset, and 2195 * 7650 its
  // byte offset. Length and ImageSize, 0 in a data block, now take the full 2200 lines and 2200 *
  // 7650 bytes.
  in.lines = 2200;
  in.totalBytes = 2200 * 7650;
  Meta meta(Generate(in));
  EXPECT_EQ(meta[L"Address/Image"], L"4");
  EXPECT_EQ(meta[L"Address/NumberOfLines"], L"5");
  EXPECT_EQ(meta[L"Address/LineOffset"], L"2195");
  EXPECT_EQ(meta[L"Address/ByteOffset"], std::to_wstring(2195 * 7650));
  EXPECT_EQ(meta[L"ImageDimensions/Length"], L"2200");
  EXPECT_EQ(meta[L"ImageSize"], std::to_wstring(2200 * 7650));
  // No sheet was detected: nothing is appended.
  EXPECT_TRUE(meta.SheetResults().empty());
}

TEST_F(BlockMetadata, JpegTransferDescribesBytesNotLines) {
  const std::wstring jpeg = CurrentWith({{L"Front1", L"Color1", L"On"}});
  BlockMetadataInput in = ColourBlock(jpeg);
  // 100000 - 30000 = 70000 is where the block starts. As JPEG data has no fixed line length,
  // LineOffset carries this byte offset too, and the two elements that describe lines are taken
  // out of the document.
  in.dwBytes = 30000;
  in.totalBytes = 100000;
  {
    Meta meta(Generate(in));
    EXPECT_EQ(meta[L"Format/Compression"], L"JPG");
    EXPECT_EQ(meta[L"Address/NumberOfLines"], L"<none>");
    EXPECT_EQ(meta[L"Format/BytesPerLine"], L"<none>");
    EXPECT_EQ(meta[L"Address/ByteOffset"], L"70000");
    EXPECT_EQ(meta[L"Address/LineOffset"], L"70000");
    EXPECT_EQ(meta[L"Address/NumberOfBytes"], L"30000");
    // The pixel layout of the compressed data.
    EXPECT_EQ(meta[L"Format/Pixels"], L"BGR");
  }
  // A stream without a JPEG pixel layout: its plain one, and a note.
  log->Clear();
  // Only PixelsJPG is removed and JPEGTransfer stays On, so the compression must still read JPG
  // while the pixel layout falls back to the plain one. The log is cleared first so that the note
  // can only come from this build.
  in.currentSettings = Edited(jpeg, Remove(StreamFormat(L"Color1", L"PixelsJPG")));
  Meta meta(Generate(in));
  EXPECT_EQ(meta[L"Format/Pixels"], L"RGB");
  EXPECT_EQ(meta[L"Format/Compression"], L"JPG");
  EXPECT_TRUE(Logged(L"GenerateMetaData: the stream has no PixelsJPG, its Pixels value is used"));
}

TEST_F(BlockMetadata, InterleaveIsWrittenForMultiChannelPixelsOnly) {
  const struct Case {
    const wchar_t* stream;
    BYTE composition;
    std::wstring current;
    const wchar_t* pixels;
    const wchar_t* interleave;
  } cases[] = {
      {L"Color1", 5,
       Edited(UncompressedColour(), SetText(StreamFormat(L"Color1", L"Interleaves/Enum/Value"), L"Line")), L"RGB",
       L"Line"},
      // Grey and line-art streams have no Interleaves: the template's value stays.
      {L"Gray1", 2, CurrentWith({{L"Front1", L"Gray1", L"Off"}}), L"SingleChannel", L"Pixel"},
      {L"Mono1", 0, CurrentWith({{L"Front1", L"Mono1"}}), L"SingleChannel", L"Pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    BlockMetadataInput in = ColourBlock(c.current);
    // The window must ask for the type of stream that is set. With composition 5 left in place,
    // the Gray1 and Mono1 cases would fail to find a Color stream and no document would be built.
    in.window.byImgComposition = c.composition;
    Meta meta(Generate(in));
    EXPECT_EQ(meta[L"Address/Stream"], c.stream);
    EXPECT_EQ(meta[L"Format/Pixels"], c.pixels);
    EXPECT_EQ(meta[L"Format/Interleave"], c.interleave);
  }
}

TEST_F(BlockMetadata, BackSideTakesItsIdsFromTheBackAndItsFormatFromTheFrontStream) {
  // The back stream's format differs from the front's, so the source of
  // each value shows.
  const auto backFormat = [](MSXML6StoreBSTR& s) {
    // Both edits are applied to the back stream only. BGR and WhiteIsZero in a document therefore
    // mean that its format was read from Color2; RGB and BlackIsZero mean Color1.
    return SetText(StreamFormat(L"Color2", L"Pixels/Enum/Value"), L"BGR")(s) &&
           SetText(StreamFormat(L"Color2", L"PixelGenders/Enum/Value"), L"WhiteIsZero")(s);
  };
  const std::wstring duplex =
      Edited(CurrentWith({{L"Front1", L"Color1", L"Off"}, {L"Back1", L"Color2", L"Off"}}), backFormat);
  BlockMetadataInput in = ColourBlock(duplex);
  // bBack says which side the block belongs to, the side mode which sides the job scans. They are
  // separate inputs, and the second half of the test keeps bBack while it changes the mode.
  in.bBack = true;
  in.sourceMode.bySideMode = kSideModeDuplex;
  {
    Meta meta(Generate(in));
    EXPECT_EQ(meta[L"Address/Side"], L"Back");
    EXPECT_EQ(meta[L"Address/ScanMode"], L"Duplex");
    EXPECT_EQ(meta[L"Address/DocumentSource"], L"ADF");
    EXPECT_EQ(meta[L"Address/ImageSource"], L"Back1");
    EXPECT_EQ(meta[L"Address/Stream"], L"Color2");
    EXPECT_EQ(meta[L"Format/Pixels"], L"RGB");
    EXPECT_EQ(meta[L"Format/PixelGender"], L"BlackIsZero");
    EXPECT_EQ(meta[L"Format/BitsPerPixel"], L"24");
    EXPECT_EQ(meta[L"Resolutions/X"], L"300");
    EXPECT_EQ(meta[L"ImageDimensions/Top"], L"100");
  }
  // Back side only: no front image source is set, the back stream's format.
  in.currentSettings = Edited(CurrentWith({{L"Back1", L"Color2", L"Off"}}), backFormat);
  // With only the back scanned, ScanMode is Simplex again: it tells whether both sides are
  // scanned, not which one.
  in.sourceMode.bySideMode = kSideModeBack;
  Meta meta(Generate(in));
  EXPECT_EQ(meta[L"Address/ScanMode"], L"Simplex");
  EXPECT_EQ(meta[L"Address/ImageSource"], L"Back1");
  EXPECT_EQ(meta[L"Format/Pixels"], L"BGR");
  EXPECT_EQ(meta[L"Format/PixelGender"], L"WhiteIsZero");
}

// Only the feeder's images are counted per feed; the source ID enters the
// selection as a literal, so an apostrophe in it is just a character.
TEST_F(BlockMetadata, ImagesFromTheStreamOfOtherSources) {
  for (const wchar_t* id : {L"Flatbed", L"Feeder's tray"}) {
    SCOPED_TRACE(id);
    // The settings' document source is renamed to the same ID that the block names, since the
    // build looks the source up by that ID and fails without a match.
    BlockMetadataInput in = ColourBlock(
        Edited(UncompressedColour(), SetAttr(L"//Item[@Name=\"DocumentSource\"][@ID=\"ADF\"]", L"ID", id)));
    in.documentSourceId = id;
    Meta meta(Generate(in));
    EXPECT_EQ(meta[L"Address/DocumentSource"], id);
    // For a source other than ADF the sheet offset is not taken off, so the value is the sheet
    // number 3 where the feeder would give 3 - 1 = 2.
    EXPECT_EQ(meta[L"Address/ImageFromTheStream"], L"3");
  }
}

TEST_F(BlockMetadata, ControlSheetNamesTheSheetAndTheSideThatDidNotSeeIt) {
  const std::wstring current = CurrentWith({{L"Front1", L"Color1", L"Off"}, {L"Back1", L"Color2", L"Off"}});
  // When only one side read the sheet, the image of the other side gets a suffix with its own
  // side: 0x0203 on the front alone gives "Error Diffusion" for the front image and "Error
  // Diffusion_Back" for the back image. When both sides have a code there is no suffix and the
  // front's code wins, even for the back image: 0x0102 with 0x0904 gives "Duplex", not "User
  // Setting 9".
  const struct Case {
    DWORD front, back;
    bool bBack;
    const wchar_t* name;  // nullptr: no element
  } cases[] = {
      {0x0203, 0, false, L"Error Diffusion"},
      {0x0203, 0, true, L"Error Diffusion_Back"},
      {0, 0x0105, false, L"Gray_Front"},
      {0, 0x0105, true, L"Gray"},
      {0x0102, 0x0904, true, L"Duplex"},
      {0x0001, 0x0001, false, L"Separation"},
      {0x0904, 0, false, L"User Setting 9"},
      {0x0303, 0, false, L"Dynamic Threshold"},
      {0x0007, 0, false, L"No"},
      {0x0103, 0x0007, true, L"Dither"},
      {0, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.front << " " << c.back << " back " << c.bBack);
    BlockMetadataInput in = ColourBlock(current);
    in.bEndOfImage = true;
    in.bBack = c.bBack;
    in.sheetTypeResult[0] = c.front;
    in.sheetTypeResult[1] = c.back;
    Meta meta(Generate(in));
    EXPECT_EQ(meta[L"ControlSheet"], c.name ? c.name : L"<none>");
  }
}

TEST_F(BlockMetadata, PatchCodesAndDroppedPages) {
  const std::wstring current = CurrentWith({{L"Front1", L"Color1", L"Off"}, {L"Back1", L"Color2", L"Off"}});
  // PatchCode tells only what the image's own side read, while the decision to drop the page looks
  // at both sides. Separation sheets, other control sheets and patch sheets each have their own
  // exclude flag, and the "kept" cases set the flags of the other kinds to show that these have no
  // effect. Two reasons at once write PageWasBlank twice.
  const struct Case {
    const char* name;
    DWORD patchFront, patchBack, sheetFront;
    // The braces in the table fill this in the order side mode, exclude separation, exclude
    // control, exclude patch, so {0, 0, 0, 1} drops patch sheets only. A new field in the middle
    // of SourceScanMode would shift the meaning of every row.
    SourceScanMode mode;  // side mode, exclude separation, control, patch
    const wchar_t* patch;  // nullptr: no element
    std::vector<std::wstring> results;
  } cases[] = {
      {"patch T dropped", 0x54, 0, 0, {0, 0, 0, 1}, L"T", {L"PatchCode", L"PageWasBlank"}},
      {"patch T kept", 0x54, 0, 0, {0, 1, 1, 0}, L"T", {L"PatchCode"}},
      {"patch 2", 0x32, 0, 0, {0, 0, 0, 0}, L"2", {L"PatchCode"}},
      {"patch 4", 0x34, 0, 0, {0, 0, 0, 0}, L"4", {L"PatchCode"}},
      {"unknown patch", 0x99, 0, 0, {0, 0, 0, 0}, L"", {L"PatchCode"}},
      // The back's patch: no code on the front image, yet the page goes.
      {"patch on the other side", 0, 0x33, 0, {0, 0, 0, 1}, nullptr, {L"PageWasBlank"}},
      {"separation dropped", 0, 0, 0x0001, {0, 1, 0, 0}, nullptr, {L"ControlSheet", L"PageWasBlank"}},
      {"separation kept", 0, 0, 0x0001, {0, 0, 1, 1}, nullptr, {L"ControlSheet"}},
      {"control sheet dropped", 0, 0, 0x0203, {0, 0, 1, 0}, nullptr, {L"ControlSheet", L"PageWasBlank"}},
      {"control sheet kept", 0, 0, 0x0203, {0, 1, 0, 1}, nullptr, {L"ControlSheet"}},
      {"both reasons", 0x54, 0, 0x0203, {0, 0, 1, 1}, L"T",
       {L"ControlSheet", L"PatchCode", L"PageWasBlank", L"PageWasBlank"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockMetadataInput in = ColourBlock(current);
    in.bEndOfImage = true;
    in.patchResult[0] = c.patchFront;
    in.patchResult[1] = c.patchBack;
    in.sheetTypeResult[0] = c.sheetFront;
    in.sourceMode = c.mode;
    Meta meta(Generate(in));
    EXPECT_EQ(meta[L"PatchCode"], c.patch ? c.patch : L"<none>");
    EXPECT_EQ(meta.SheetResults(), c.results);
    if (!c.results.empty() && c.results.back() == L"PageWasBlank") {
      EXPECT_EQ(meta[L"PageWasBlank"], L"");
    }
  }
}

TEST_F(BlockMetadata, StopAndContinueErrorComesWithItsText) {
  BlockMetadataInput in = ColourBlock(UncompressedColour());
  in.bEndOfImage = true;
  in.sheetTypeResult[0] = 0x0203;
  in.patchResult[0] = 0x54;
  in.sourceMode.bExcludePatchSheet = 1;
  in.dfdErrWait = kDoubleFeedStopped;
  // The text holds <, > and & on purpose. It must come back unchanged after the document is
  // parsed, which works only if the build escapes it.
  in.errorDescription = L"Double feed <stopped> & continued";
  Meta meta(Generate(in));
  // The order is part of what is checked: error code and description stand between the results of
  // the sheet and the mark of the dropped page.
  EXPECT_EQ(meta.SheetResults(),
            (std::vector<std::wstring>{L"ControlSheet", L"PatchCode", L"ErrorCode", L"Description", L"PageWasBlank"}));
  EXPECT_EQ(meta[L"ErrorCode"], L"70");
  EXPECT_EQ(meta[L"Description"], L"Double feed <stopped> & continued");
}

TEST_F(BlockMetadata, GammaAppliedWhenTheJobSendsATableOtherThanIdentity) {
  for (const bool identity : {true, false}) {
    BlockMetadataInput in = ColourBlock(UncompressedColour());
    // Only the flag differs between the two rounds: identity gives "0", any other table "1".
    in.gammaIdentity = identity;
    Meta meta(Generate(in));
    EXPECT_EQ(meta[L"GammaApplied"], identity ? L"0" : L"1");
  }
}

// A side whose line length is unknown has no whole lines; the document is
// still built.
TEST_F(BlockMetadata, NoLineLengthGivesNoLines) {
  BlockMetadataInput in = ColourBlock(UncompressedColour());
  // Dividing the block by this length would be a division by zero, so the line count must be given
  // as 0. The line offset is then 1500 - 0 = 1500, and the size estimate 2200 * 0 = 0.
  in.bytesPerLine = 0;
  Meta meta(Generate(in));
  EXPECT_EQ(meta[L"Address/NumberOfLines"], L"0");
  EXPECT_EQ(meta[L"Address/LineOffset"], L"1500");
  EXPECT_EQ(meta[L"Address/NumberOfBytes"], L"76500");
  EXPECT_EQ(meta[L"EstimateImageSize"], L"0");
}

TEST_F(BlockMetadata, FailuresLogTheReasonAndLeaveTheOutputUntouched) {
  const std::wstring colour = UncompressedColour();
  const std::wstring mono = CurrentWith({{L"Front1", L"Mono1"}});
  using Change = std::function<void(BlockMetadataInput&, DWORD& resource)>;
  // These two helpers make a change to a single input, so each row of the table differs from a
  // working block in one thing and its message can be tied to that thing.
  const auto current = [](std::wstring text) {
    return Change([text](BlockMetadataInput& in, DWORD&) { in.currentSettings = text; });
  };
  const auto source = [](const wchar_t* id) {
    return Change([id](BlockMetadataInput& in, DWORD&) { in.documentSourceId = id; });
  };
  // A source ID goes into the path as a quoted literal: in double quotes when it has none itself,
  // in single quotes when it has double ones, and through concat() when it has both kinds. The
  // long messages spell out these forms. An alignment of 0 is refused like one that cannot be
  // read.
  const struct Case {
    const char* name;
    Change change;
    std::wstring message;
  } cases[] = {
      {"no template", [](BlockMetadataInput&, DWORD& r) { r = 999; },
       L"GenerateMetaData failed because GetXMLfromResources() failed"},
      {"template without Result", [](BlockMetadataInput&, DWORD& r) { r = 110; },
       L"GenerateMetaData failed because SetContext(/Result) failed"},
      {"no current settings", current(L""), L"GenerateMetaData failed because GetCurrent() failed"},
      {"current settings do not parse", current(L"<Scanner><DocumentSources>"),
       L"GenerateMetaData failed because ParseXML(strCurrenSet) failed"},
      {"unknown source", source(L"Flatbed"),
       L"GenerateMetaData failed because SetContext(//Item[@Name=\"DocumentSource\"][@ID=\"Flatbed\"]) failed"},
      // IDs that would select the feeder if they were pasted into the path.
      {"hostile source (double quotes)", source(L"x\"] | //Item[@Name=\"DocumentSource\"][@ID=\"ADF"),
       L"GenerateMetaData failed because SetContext(//Item[@Name=\"DocumentSource\"][@ID='x\"] | "
       L"//Item[@Name=\"DocumentSource\"][@ID=\"ADF']) failed"},
      {"hostile source (a condition)", source(L"ADF\" or \"1\"=\"1"),
       L"GenerateMetaData failed because SetContext(//Item[@Name=\"DocumentSource\"][@ID='ADF\" or \"1\"=\"1'])"
       L" failed"},
      {"hostile source (both quotes)", source(L"x\"] | //Item[@ID='ADF'] | //x[\""),
       L"GenerateMetaData failed because SetContext(//Item[@Name=\"DocumentSource\"][@ID=concat(\"x\", '\"', "
       L"\"] | //Item[@ID='ADF'] | //x[\", '\"', \"\")]) failed"},
      {"back side not set",
       [](BlockMetadataInput& in, DWORD&) { in.bBack = true; },
       L"GenerateMetaData failed because SetContext(.//Item[@Name=\"ImageSource\"][@Type=\"Back\"][@IsSet=\"true\"])"
       L" failed"},
      {"colour window on a line-art stream", current(mono),
       L"GenerateMetaData failed because SetContext(.//Item[@Name=\"Stream\"][@Type='Color']) failed"},
      {"stream without Format", current(Edited(colour, Remove(L"//Item[@ID=\"Color1\"]/Format"))),
       L"GenerateMetaData failed because SetContext(Format) failed"},
      {"no Pixels", current(Edited(colour, Remove(StreamFormat(L"Color1", L"Pixels")))),
       L"GenerateMetaData failed because GetString(Pixels/Enum/Value[@IsCurrent=\"true\"]) failed"},
      {"no Interleaves", current(Edited(colour, Remove(StreamFormat(L"Color1", L"Interleaves")))),
       L"GenerateMetaData failed because GetString(Interleaves/Enum/Value[@IsCurrent=\"true\"]) failed"},
      {"alignment 0", current(Edited(colour, SetText(StreamFormat(L"Color1", L"Alignments/Range/Value"), L"0"))),
       L"GenerateMetaData failed because GetInt(Alignments/Range/Value) failed"},
      {"no BitOrders", current(Edited(colour, Remove(StreamFormat(L"Color1", L"BitOrders")))),
       L"GenerateMetaData failed because GetString(BitOrders/Enum/Value[@IsCurrent=\"true\"]) failed"},
      {"stream without ID",
       current(Edited(colour, [](MSXML6StoreBSTR& s) {
         // Without the attribute the message names Streams; the next row keeps the attribute but
         // empties it, and the message then names "Streams ID". The two states are told apart.
         return s.SetContext(L"//Item[@ID=\"Color1\"]") && s.RemoveAttribute(L"ID");
       })),
       L"GenerateMetaData failed because strTemp.find(Streams) failed"},
      {"stream with an empty ID", current(Edited(colour, SetAttr(L"//Item[@ID=\"Color1\"]", L"ID", L""))),
       L"GenerateMetaData failed because strTemp.find(Streams ID) failed"},
      {"image source with an empty ID", current(Edited(colour, SetAttr(L"//Item[@ID=\"Front1\"]", L"ID", L""))),
       L"GenerateMetaData failed because strTemp.find(ImageSources ID) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a message left by an earlier row could satisfy the check of a later one.
    log->Clear();
    BlockMetadataInput in = ColourBlock(colour);
    DWORD resource = IDR_XML_METADATA_TEMPLATE;
    c.change(in, resource);
    // A marker that no build would produce. It shows that a failed build neither clears the
    // caller's string nor leaves half a document in it.
    std::wstring out = L"untouched";
    EXPECT_FALSE(GenerateBlockMetadata(GetLLDModule(), resource, in, out));
    EXPECT_EQ(out, L"untouched");
    EXPECT_TRUE(Logged(c.message)) << testing::PrintToString(log->Messages());
  }
}

TEST_F(BlockMetadata, TracedWithTheBlockAndTheDocument) {
  BlockMetadataInput in = ColourBlock(UncompressedColour());
  in.bEndOfImage = true;
  const std::wstring out = Generate(in);
  const std::vector<std::wstring> lines = log->Messages();
  // Gives the index of the first line that begins with `start`, or -1. Beginnings are compared
  // because the parameter line ends in a pointer value that changes from run to run.
  const auto find = [&](const std::wstring& start) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(start, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  const int entered = find(L"GenerateMetaData Entered");
  const int params = find(L"GenerateMetaData: dwBytes = 76500, bEndOfImage = 1, pstrMetaData = 0x");
  const int document = find(L"GenerateMetaData: *pstrMetaData = \r\n" + out);
  const int exited = find(L"GenerateMetaData Exited");
  // The first check rules out -1 for the entry line, and each following one needs a larger index.
  // Together they prove that all four lines exist and stand in this order.
  EXPECT_GE(entered, 0);
  EXPECT_GT(params, entered);
  EXPECT_GT(document, params);
  EXPECT_GT(exited, document);
}

// A session's writer keeps what is fixed for a side image between blocks:
// every block's document is still the one a full build gives, also when the
// settings, the side or the window change between blocks, when a block
// brings sheet results and when the settings' text holds characters that the
// kept text uses for its own marks.
TEST_F(BlockMetadata, AWriterThatKeepsTheImageGivesTheDocumentsOfAFullBuild) {
  // The texts are kept in locals for the whole test: the step lambdas refer to them, and
  // borrowedSettings holds only a pointer into them.
  const std::wstring colour = UncompressedColour();
  const std::wstring jpeg = CurrentWith({{L"Front1", L"Color1", L"On"}});
  const std::wstring marked =
      Edited(colour, SetText(StreamFormat(L"Color1", L"LineOrders/Enum/Value"), L"Top\xE000\xE003Down"));
  using Change = std::function<void(BlockMetadataInput&)>;
  // Each change is made to a fresh ColourBlock, so the steps do not add up, but the writer lives
  // through all of them and their order matters. "next block" gives 1510 lines and again line
  // offset 1500. The two steps that fail are followed by ones with good settings or the end of the
  // table, so a writer that kept something from a failure would be found out.
  const struct Step {
    const char* name;
    Change change;
  } steps[] = {
      {"first block", [](BlockMetadataInput&) {}},
      {"next block", [](BlockMetadataInput& in) { in.lines += 10, in.totalBytes += 76500; }},
      {"a shorter block", [](BlockMetadataInput& in) { in.dwBytes = 7650, in.lines += 1, in.totalBytes += 7650; }},
      {"end of the image", [](BlockMetadataInput& in) { in.bEndOfImage = true, in.imageCount = 6; }},
      {"with sheet results",
       [](BlockMetadataInput& in) {
         in.bEndOfImage = true;
         in.sheetTypeResult[0] = 0x0203;
         in.patchResult[0] = 0x54;
         in.sourceMode.bExcludePatchSheet = 1;
       }},
      {"next sheet", [](BlockMetadataInput& in) { in.sheet = 4, in.imageCount = 6, in.lines = 10; }},
      {"other resolution", [](BlockMetadataInput& in) { in.window.wYRes = 300; }},
      {"gamma", [](BlockMetadataInput& in) { in.gammaIdentity = false; }},
      {"duplex", [](BlockMetadataInput& in) { in.sourceMode.bySideMode = kSideModeDuplex; }},
      {"JPEG settings", [&](BlockMetadataInput& in) { in.currentSettings = jpeg; }},
      {"JPEG settings lent", [&](BlockMetadataInput& in) { in.borrowedSettings = jpeg.c_str(); }},
      {"lent with a count", [&](BlockMetadataInput& in) { in.borrowedSettings = jpeg.c_str(), in.settingsGeneration = 7; }},
      {"marks in the settings", [&](BlockMetadataInput& in) { in.currentSettings = marked; }},
      {"marks, next block", [&](BlockMetadataInput& in) { in.currentSettings = marked, in.lines += 10; }},
      {"back to colour", [](BlockMetadataInput&) {}},
      {"no settings", [](BlockMetadataInput& in) { in.currentSettings.clear(); }},
      {"unknown source", [](BlockMetadataInput& in) { in.documentSourceId = L"Flatbed"; }},
      {"colour again", [](BlockMetadataInput&) {}},
  };
  BlockMetadataWriter writer;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    BlockMetadataInput in = ColourBlock(colour);
    step.change(in);
    std::wstring full = L"untouched";
    std::wstring kept = L"untouched";
    // The full build is the reference for both the result and the text. In the steps that fail,
    // both strings must still read "untouched", so the writer has to fail exactly where the full
    // build does.
    const bool built = GenerateBlockMetadata(GetLLDModule(), IDR_XML_METADATA_TEMPLATE, in, full);
    EXPECT_EQ(writer.Generate(GetLLDModule(), IDR_XML_METADATA_TEMPLATE, in, kept), built);
    EXPECT_EQ(kept, full);
  }
  // A count that stays the same stands for the same text: the writer does
  // not read the lent text again.
  BlockMetadataInput in = ColourBlock(colour);
  in.borrowedSettings = colour.c_str();
  in.settingsGeneration = 9;
  std::wstring first, second;
  ASSERT_TRUE(writer.Generate(GetLLDModule(), IDR_XML_METADATA_TEMPLATE, in, first));
  // The lent text is now the JPEG one but the count is still 9, and the old document is expected.
  // Whoever lends a text must therefore change the count whenever the text changes, or the writer
  // goes on with the settings it already has.
  in.borrowedSettings = jpeg.c_str();
  ASSERT_TRUE(writer.Generate(GetLLDModule(), IDR_XML_METADATA_TEMPLATE, in, second));
  EXPECT_EQ(second, first);
}

}  // namespace

// The documents of real blocks, read from the virtual scanner: within each
// side image the offsets run on from block to block without a gap or a wrap,
// and the block that ends the image gives the totals of what was delivered.
namespace lldtest {
namespace {

using BlockMetadataOfAJob = ScanTest;

// A number of a metadata document; -1 when the element is missing.
long long NumberOf(Meta& meta, const wchar_t* path) {
  // A missing and an empty element both give -1, a value that no count or offset can have. The
  // test for empty text is also needed because stoll throws when it finds no digits.
  const std::wstring text = meta[path];
  if (text == L"<none>" || text.empty()) return -1;
  return std::stoll(text);
}

TEST_F(BlockMetadataOfAJob, OffsetsRunOnAndTotalsMatchWhatWasDelivered) {
  struct Case {
    const char* name;
    const wchar_t* front;  // stream kinds of the sides (null: not scanned)
    const wchar_t* back;
    bool jpeg;
    // The size need not fit whole lines. 7650 * 7 + 13 = 53563 leaves 13 bytes over after seven
    // lines of 7650 bytes, and the blocks must still end at a line.
    size_t buffer;  // the caller's buffer: small ones split images into many blocks
  } cases[] = {
      {"simplex line art", L"Mono", nullptr, false, 0x40000},
      {"duplex grey, small buffer", L"Gray", L"Gray", false, 100000},
      {"duplex colour, odd buffer", L"Color", L"Color", false, 7650 * 7 + 13},
      {"back-only line art", nullptr, L"Mono", false, 50000},
      {"duplex colour JPEG", L"Color", L"Color", true, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is opened in the first round only; later cases go on with the same handle. The
    // device script and the settings are set anew for each case.
    if (!handle) Start();
    device.Setup("sheets 2\n");
    SettingsEdit edit = Current();
    edit.Sides(c.front, c.back);
    if (c.jpeg)
      for (const std::wstring& source : {kFrontSource, kBackSource})
        edit.Choose(StreamOf(source, L"Color") + L"//JPEGTransfer", L"On");
    Apply(edit);
    const std::vector<Block> blocks = ReadJob(2000, c.buffer);
    ASSERT_FALSE(blocks.empty());
    ASSERT_EQ(blocks.back().boundary, LLD_BOUNDARY_END_OF_JOB);

    struct Running {
      long long bytes = 0, lines = 0;
    };
    // In a duplex job, blocks of front and back can alternate, so each side needs its own running
    // sums.
    std::map<std::wstring, Running> open;  // by side
    int imagesEnded = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      SCOPED_TRACE(testing::Message() << "block " << i);
      ASSERT_TRUE(b.ok) << pal::to_utf8(b.meta);
      Meta meta(b.meta);
      ASSERT_TRUE(meta.ok());
      const std::wstring side = meta[L"Address/Side"];
      Running& run = open[side];
      EXPECT_EQ(NumberOf(meta, L"Address/NumberOfBytes"), static_cast<long long>(b.size));
      // The offset is compared before the block's size is added: it is the number of bytes already
      // delivered for this image. After blocks of 100 and 50 bytes the third must start at 150.
      EXPECT_EQ(NumberOf(meta, L"Address/ByteOffset"), run.bytes);
      // Any boundary other than DATA ends the image. The job's last block carries END_OF_JOB and
      // counts as the end of its image too.
      const bool last = b.boundary != LLD_BOUNDARY_DATA;
      run.bytes += static_cast<long long>(b.size);
      if (c.jpeg) {
        EXPECT_EQ(meta[L"Format/Compression"], L"JPG");
        EXPECT_EQ(NumberOf(meta, L"Address/LineOffset"), NumberOf(meta, L"Address/ByteOffset"));
        EXPECT_EQ(NumberOf(meta, L"Address/NumberOfLines"), -1);
      } else {
        const long long bytesPerLine = NumberOf(meta, L"Format/BytesPerLine");
        // This must stop the test, since the next lines divide by the value and a missing element
        // would give -1.
        ASSERT_GT(bytesPerLine, 0);
        EXPECT_EQ(static_cast<long long>(b.size) % bytesPerLine, 0);
        EXPECT_EQ(NumberOf(meta, L"Address/NumberOfLines"), static_cast<long long>(b.size) / bytesPerLine);
        EXPECT_EQ(NumberOf(meta, L"Address/LineOffset"), run.lines);
        run.lines += static_cast<long long>(b.size) / bytesPerLine;
      }
      if (!last) {
        // Until an image ends its totals are unknown, and the document says so with 0 in both
        // places.
        EXPECT_EQ(NumberOf(meta, L"ImageDimensions/Length"), 0);
        EXPECT_EQ(NumberOf(meta, L"ImageSize"), 0);
        continue;
      }
      EXPECT_EQ(NumberOf(meta, L"ImageSize"), run.bytes);
      // A JPEG stream's lines are the scanner's count of the image.
      if (!c.jpeg) EXPECT_EQ(NumberOf(meta, L"ImageDimensions/Length"), run.lines);
      EXPECT_GT(NumberOf(meta, L"ImageDimensions/Length"), 0);
      // Dropping the entry makes the side's next image start from 0 again. `run` refers into the
      // map and must not be used after this.
      open.erase(side);
      ++imagesEnded;
    }
    const int sides = (c.front ? 1 : 0) + (c.back ? 1 : 0);
    // Two sheets give two images for each scanned side: 2 for the simplex cases, 4 for the duplex
    // ones.
    EXPECT_EQ(imagesEnded, 2 * sides);
  }
}

// When the scanner's final count of lines is below what it sent, the lines
// over the count are cut from the last block, and the image's size in the
// metadata is what the caller received, not what the scanner sent.
TEST_F(BlockMetadataOfAJob, LinesCutFromTheLastBlockAreNotCounted) {
  Start("sheets 1\n");
  SettingsEdit edit = Current();
  edit.Sides(L"Gray", nullptr);
  Apply(edit);
  // The first job only measures: it tells how many lines and pixels the scanner sends with these
  // settings, so that the changed record can be made to fit. One sheet and one side mean that all
  // its blocks belong to the same image.
  const std::vector<Block> whole = ReadJob();
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(whole.back().boundary, LLD_BOUNDARY_END_OF_JOB);
  Meta first(whole.front().meta);
  const long long bytesPerLine = NumberOf(first, L"Format/BytesPerLine");
  const long long pixels = NumberOf(first, L"ImageDimensions/Width");
  long long lines = 0;
  for (const Block& b : whole) lines += static_cast<long long>(b.size) / bytesPerLine;
  // Ensures that the count still stays well above zero after 3 lines are taken off.
  ASSERT_GT(lines, 10);
  ASSERT_GT(pixels, 0);

  // The image-size record read at the end of the image (after the one of
  // the preparation and the one at the image's start) says 3 lines fewer.
  char record[40];
  // Width and line count are written as eight hex digits each, followed by 16 zeros: 2550 pixels
  // become 000009F6. That makes 32 characters, which fit into the 40 with the closing zero.
  std::snprintf(record, sizeof record, "%08llX%08llX0000000000000000", pixels, lines - 3);
  device.Setup("sheets 1\n0x28/0x80 skip=2 answer " + std::string(record) + "\n");
  const std::vector<Block> cut = ReadJob();
  ASSERT_FALSE(cut.empty());
  ASSERT_EQ(cut.back().boundary, LLD_BOUNDARY_END_OF_JOB);
  long long delivered = 0;
  const Block* last = nullptr;
  for (const Block& b : cut) {
    ASSERT_TRUE(b.ok) << pal::to_utf8(b.meta);
    delivered += static_cast<long long>(b.size);
    // Adding up stops at the first block that ends an image, so `delivered` is the size of that
    // image. `last` points into `cut`, which is const and stays in place until the test ends.
    if (b.boundary != LLD_BOUNDARY_DATA) {
      last = &b;
      break;
    }
  }
  ASSERT_NE(last, nullptr);
  // The caller gets whole lines up to the lower count: if the first job gave 2200 lines, this one
  // must give 2197. The checks below then hold the metadata against the bytes received.
  EXPECT_EQ(delivered, (lines - 3) * bytesPerLine);
  Meta end(last->meta);
  EXPECT_EQ(NumberOf(end, L"Address/NumberOfBytes"), static_cast<long long>(last->size));
  EXPECT_EQ(NumberOf(end, L"ImageSize"), delivered);
  EXPECT_EQ(NumberOf(end, L"ImageDimensions/Length"), lines - 3);
}

}  // namespace
}  // namespace lldtest
