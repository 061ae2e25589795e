// The window blocks of a dozen settings profiles, byte for byte as SET
// WINDOW sends them: multi-byte fields big-endian, the 66-byte form for a
// scanner without the extended capability (basic settings document), the
// 84-byte form with it (extended document). Each expected block is written
// in field groups:
//   id res | xres yres | left top width length | bright thr contrast comp bpp |
//   halftone rif bitorder ctype carg | reserved | vendor 29 mirror emph gamma 2D 2E docsize |
//   docwidth doclength | 38 continuous autothr autosep white noise 3E stop red blue
// and, in the extended form,
//   res bg blank autocolor | blankthr ratio flags res | dogear longdoc
#include <functional>

#include "driver/translate/tests/translate_test_support.h"

namespace {

using namespace translatetest;

// One row of the table: the document to start from, the changes to it, which window to look at and
// the bytes expected there.
struct Profile {
  const char* name;
  DWORD resource;
  // Runs on the full document, before it is reduced to its current values, so it can choose any
  // value the document offers.
  std::function<void(Settings&)> edit;
  // Together with secondWindow this picks one of the windows of the result. The first expected
  // byte follows it: 00 front, 80 back, with 40 added for the second window.
  bool back;
  bool secondWindow;
  // Hex digits in upper case, because they are compared as text with upper-case output. Blanks and
  // bars only group them and are removed first.
  const char* expected;
  // Stands last with a default, so a row can leave it out and pass 0 to the model.
  WORD longestScan = 0;
};

// Names ending in 1 are used with the front item, those ending in 2 with the back.
const std::wstring kMono1 = ItemPath(L"Mono1");
const std::wstring kGray1 = ItemPath(L"Gray1");
const std::wstring kColor1 = ItemPath(L"Color1");
const std::wstring kMono2 = ItemPath(L"Mono2");
const std::wstring kGray2 = ItemPath(L"Gray2");
const std::wstring kColor2 = ItemPath(L"Color2");

// Positions and sizes in the blocks count 1200 to the inch, while the frame settings are in mils:
// 100 mils become 120, or 0x78. The default width 0x27D8 is 10200, or 8.5 inches, and the length
// 0x3390 is 13200, or 11 inches.
const Profile kProfiles[] = {
    {"bilevel 300 dpi front only, dynamic threshold (basic defaults)", kBasic, [](Settings&) {}, false, false,
     "00 00 | 012C 012C | 00000000 00000000 000027D8 00003390 | 00 80 00 00 01 |"
     " 0000 00 0001 00 00 | 000000000000 | 00 00 20 00 80 00 00 40 |"
     " 000027D8 00003390 | 00 FF 1F 00 00 00 00 00 00 00"},

    {"grey 200 dpi, JPEG transfer, red drop-out, CRT colour correction, inverted, mirrored", kBasic,
     [](Settings& s) {
       // The bilevel item is set in the document as it comes, so it has to be unset for grey to be
       // the only image of the front.
       s.Set(kMono1, false).Set(kGray1, true);
       // Inversion shows as 80 in the rif byte, mirroring as 0xA0 instead of 0x20, and white from
       // paper as 80 in the white byte.
       s.Choose(kGray1 + L"//Resolutions", L"200")
           .Choose(kGray1 + L"//Filters", L"Red")
           .Choose(kGray1 + L"//ImageEmphasis", L"Medium")
           .Choose(kGray1 + L"//ColorCorrection", L"CRT")
           .Choose(kGray1 + L"//Invert", L"On")
           .Choose(kGray1 + L"//PixelOrders", L"RightLeft")
           .Choose(kGray1 + L"//WhiteFromPaper", L"On");
     },
     false, false,
     "00 00 | 00C8 00C8 | 00000000 00000000 000027D8 00003390 | 81 81 7F 02 08 |"
     " 0000 80 0000 81 50 | 000000000000 | 00 00 A0 00 01 10 30 40 |"
     " 000027D8 00003390 | 00 FF 00 00 80 00 00 00 80 80"},

    {"colour 600 dpi JPEG to the client, sRGB, frame 1 mil wide and over 14 inches long", kBasic,
     [](Settings& s) {
       // 14001 mils times 1.2 is 16801.2, cut to 0x41A1. The document length adds the top of 240:
       // 17041, or 0x4291. The compression argument is expected as 0x64, 100, although the ratio
       // asked for is 120.
       s.Set(kMono1, false).Set(kColor1, true);
       s.Choose(kColor1 + L"//Resolutions", L"600")
           .Choose(kColor1 + L"//Compressions", L"JPG")
           .Range(kColor1 + L"//CompressionRatio", L"120")
           .Choose(kColor1 + L"//CompressionSubSamping", L"4")
           .Choose(kColor1 + L"//ColorCorrection", L"sRGB")
           .Text(kColor1 + L"/Frame/Left", L"100")
           .Text(kColor1 + L"/Frame/Top", L"200")
           .Text(kColor1 + L"/Frame/Width", L"1")
           .Text(kColor1 + L"/Frame/Length", L"14001")
           .Choose(SensorPath(L"DogEar") + L"/IsEnabled", L"On");
     },
     false, false,
     "00 00 | 0258 0258 | 00000078 000000F0 00000001 000041A1 | 00 80 00 05 18 |"
     " 0000 00 0000 81 64 | 000000000000 | 00 00 20 03 80 00 11 40 |"
     " 000027D8 00004291 | 00 FF 00 00 00 00 00 00 00 00"},

    {"colour 300 dpi, automatic cropping with overscan (extended defaults)", kExtended,
     [](Settings& s) { s.Set(kMono1, false).Set(kColor1, true); }, false, false,
     "00 00 | 012C 012C | 00000000 00000000 000027D8 00003390 | 00 80 00 05 18 |"
     " 0000 00 0000 81 50 | 000000000000 | 00 08 20 03 80 00 30 40 |"
     " 000027D8 00003390 | 40 FF 00 00 00 00 30 00 00 00 |"
     " 00 00 00 00 | 0000 0000 01 00 | 00000000 00000000"},

    {"bilevel text and graphics, smoothing, despeckle, green drop-out, folded corners", kExtended,
     [](Settings& s) {
       // Threshold 0 leaves the threshold byte at 80 here, unlike the last profile, which chooses
       // the plain threshold. The character brightness of 3 shows as 83 in the separation byte,
       // and the radius of 9 as 06 in the noise byte. With cropping off, bytes 0x29 and 0x38 lose
       // the 08 and 40 of the defaults.
       s.Choose(kMono1 + L"//BitDepthReductions", L"TextAndGraphics(ED)")
           .Range(kMono1 + L"//AutoSeparationCharBrightness", L"3")
           .Choose(kMono1 + L"//SmoothLine/IsEnabled", L"On")
           .Choose(kMono1 + L"//Despeckle", L"On")
           .Range(kMono1 + L"//DespeckleRadius", L"9")
           .Choose(kMono1 + L"//Filters", L"Green")
           .Range(kMono1 + L"//Threshold", L"0")
           .Choose(kMono1 + L"//ImageEmphasis", L"Low")
           .Choose(kFront + L"/AutoCrop", L"Off")
           .Choose(SensorPath(L"DogEar") + L"/IsEnabled", L"On");
     },
     false, false,
     "00 00 | 012C 012C | 00000000 00000000 000027D8 00003390 | 00 80 00 01 01 |"
     " 0004 00 0001 00 00 | 000000000000 | 00 00 20 01 80 20 00 40 |"
     " 000027D8 00003390 | 00 FF 00 83 00 06 30 00 00 00 |"
     " 00 00 00 00 | 0000 0000 29 00 | 000001E0 00000000"},

    {"grey duplex, rotated 90 with alternate sides, blank pages: the back window", kExtended,
     [](Settings& s) {
       // Both sides have to be switched from bilevel to grey, as each has its own image items.
       s.Set(kBack, true).Set(kMono1, false).Set(kGray1, true).Set(kMono2, false).Set(kGray2, true);
       // Paths without an item in front match on both sides, and each edit changes every match.
       // The blank-page threshold of 0 is expected as 1. The flags are C1, against 81 for the
       // profile turned by 180 and 01 for those left unturned.
       s.Choose(L"//Rotations", L"90")
           .Choose(L"//AlternateSides", L"On")
           .Choose(L"//DiscardBlankPages", L"On")
           .Range(L"//BlankPageThreshold", L"0")
           .Choose(L"//JPEGTransfer", L"Off");
     },
     true, false,
     "80 00 | 012C 012C | 00000000 00000000 000027D8 00003390 | 00 80 00 02 08 |"
     " 0000 00 0000 00 00 | 000000000000 | 00 08 20 03 80 00 00 40 |"
     " 000027D8 00003390 | 40 FF 00 00 00 00 30 00 00 00 |"
     " 00 00 C0 00 | 0001 0000 C1 00 | 00000000 00000000"},

    {"bilevel halftone, back only: the front window is the back's copy", kExtended,
     [](Settings& s) {
       // Only the back is scanned, but the window looked at is the front one: it has id 00 and
       // carries the halftone chosen for the back's image.
       s.Set(kFront, false).Set(kBack, true);
       s.Choose(kMono2 + L"//BitDepthReductions", L"Halftone");
     },
     false, false,
     "00 00 | 012C 012C | 00000000 00000000 000027D8 00003390 | 00 80 00 01 01 |"
     " 0002 00 0001 00 00 | 000000000000 | 00 08 20 00 80 00 00 40 |"
     " 000027D8 00003390 | 40 FF 00 00 00 00 30 00 00 00 |"
     " 00 00 00 00 | 0000 0000 01 00 | 00000000 00000000"},

    {"automatic colour detection: the colour window", kExtended,
     [](Settings& s) {
       // The bilevel item stays set beside colour, since detection needs both: colour for this
       // window, bilevel for the alternative one.
       s.Set(kColor1, true);
       s.Choose(kFront + L"/AutoColor", L"On").Choose(kFront + L"/AutoColorIgnoreBackground", L"On");
     },
     false, false,
     "00 00 | 012C 012C | 00000000 00000000 000027D8 00003390 | 00 80 00 05 18 |"
     " 0000 00 0000 81 50 | 000000000000 | 00 08 20 03 80 00 30 40 |"
     " 000027D8 00003390 | 40 FF 00 00 00 00 30 00 00 00 |"
     " 00 00 00 E0 | 0000 00C8 01 00 | 00000000 00000000"},

    {"automatic colour detection: the alternative bilevel window", kExtended,
     [](Settings& s) {
       // The same edits as in the profile before; only the window looked at differs. It has id 40
       // and one bit per pixel, and keeps the dynamic threshold value 1F, while the detection
       // bytes E0 and 00C8 are the same in both.
       s.Set(kColor1, true);
       s.Choose(kFront + L"/AutoColor", L"On").Choose(kFront + L"/AutoColorIgnoreBackground", L"On");
     },
     false, true,
     "40 00 | 012C 012C | 00000000 00000000 000027D8 00003390 | 00 80 00 00 01 |"
     " 0000 00 0001 00 00 | 000000000000 | 00 08 20 00 80 00 00 40 |"
     " 000027D8 00003390 | 40 FF 1F 00 00 00 30 00 00 00 |"
     " 00 00 00 E0 | 0000 00C8 01 00 | 00000000 00000000"},

    {"automatic colour detection duplex, rotated 90 with alternate sides: the back alternative window",
     kExtended,
     [](Settings& s) {
       // The back's bilevel item is already set in the document, so only the back itself and the
       // two colour items are added.
       s.Set(kBack, true).Set(kColor1, true).Set(kColor2, true);
       s.Choose(L"//AutoColor", L"On")
           .Choose(L"//AutoColorIgnoreBackground", L"On")
           .Choose(L"//Rotations", L"90")
           .Choose(L"//AlternateSides", L"On");
     },
     true, true,
     "C0 00 | 012C 012C | 00000000 00000000 000027D8 00003390 | 00 80 00 00 01 |"
     " 0000 00 0001 00 00 | 000000000000 | 00 08 20 00 80 00 00 40 |"
     " 000027D8 00003390 | 40 FF 1F 00 00 00 30 00 00 00 |"
     " 00 00 00 E0 | 0000 00C8 C1 00 | 00000000 00000000"},

    {"grey 600 dpi long document beyond the longest scan, sensors and image processing held back", kExtended,
     [](Settings& s) {
       // 150000 mils are 180000 units, or 0x2BF20; at 600 dpi that is 90000 lines, well over the
       // longest scan of 30000 given below. The blank-page byte stays 00 although discarding is
       // on, where the grey duplex profile has C0. The folded-corner value 1E0 is still sent.
       s.Set(kMono1, false).Set(kGray1, true);
       s.Choose(L"//LongDocumentMode", L"On")
           .Choose(SensorPath(L"ControlSheet") + L"/IsEnabled", L"On")
           .Choose(SensorPath(L"ControlSheet") + L"/Action", L"ExcludeContinue")
           .Choose(SensorPath(L"SeparationSheet") + L"/IsEnabled", L"On")
           .Choose(SensorPath(L"SeparationSheet") + L"/Action", L"ExcludeStop")
           .Choose(SensorPath(L"DogEar") + L"/IsEnabled", L"On")
           .Choose(kFront + L"/DiscardBlankPages", L"On")
           .Choose(kGray1 + L"//Resolutions", L"600")
           .Choose(kGray1 + L"//AutoBrightness", L"On")
           .Text(kGray1 + L"/Frame/Length", L"150000");
     },
     false, false,
     "00 00 | 0258 0258 | 00000000 00000000 000027D8 0002BF20 | 00 80 00 02 08 |"
     " 0000 00 0000 81 50 | 000000000000 | 00 00 20 03 80 00 00 60 |"
     " 000027D8 0002BF20 | 00 FF 00 00 00 00 30 00 00 00 |"
     " 00 00 00 00 | 0000 0000 01 00 | 000001E0 0002BF20",
     30000},

    {"bilevel, frame at the limits: widened past the maximum width, 5504 lines, no vertical overscan; manual "
     "feed, fragile paper, double feeds, separation sheets",
     kExtended,
     [](Settings& s) {
       // Overscan is left on the width alone. 8000 mils are 9600 units, and the widened frame ends
       // at 10200, or 0x27D8. 18347 mils give 22016 units, or 0x5600, which is 5504 lines at 300
       // dpi: exactly the longest scan given below, so the length is kept. The document length
       // adds the top of 1.
       s.Choose(kMono1 + L"//ImageEmphasis", L"Low")
           .Choose(kFront + L"/Rotations", L"180")
           .Text(kMono1 + L"/Frame/Width", L"8000")
           .Attribute(kMono1 + L"/Frame/Width", L"OverScan", L"On")
           .RemoveAttribute(kMono1 + L"/Frame/Left", L"OverScan")
           .RemoveAttribute(kMono1 + L"/Frame/Top", L"OverScan")
           .RemoveAttribute(kMono1 + L"/Frame/Length", L"OverScan")
           .Text(kMono1 + L"/Frame/Top", L"1")
           .Text(kMono1 + L"/Frame/Length", L"18347")
           .Choose(L"//LengthDetection", L"Off")
           .Choose(L"//ExitSpeedControl", L"On")
           .Choose(L"//PaperHandling", L"Fragile")
           .Choose(L"//AutoFeed/IsEnabled", L"Off")
           .Choose(SensorPath(L"DFD") + L"/IsEnabled", L"On")
           .Range(SensorPath(L"DFD") + L"/Sensitivities", L"-1")
           .Choose(SensorPath(L"DFD") + L"/Action", L"Stop")
           .Choose(SensorPath(L"SeparationSheet") + L"/IsEnabled", L"On")
           .Choose(SensorPath(L"SeparationSheet") + L"/Action", L"ExcludeStop");
     },
     false, false,
     "00 00 | 012C 012C | 00000000 00000001 000027D8 00005600 | 00 80 00 00 01 |"
     " 0000 00 0001 00 00 | 000000000000 | 00 01 00 01 80 02 00 00 |"
     " 000027D8 00005601 | 12 FF 35 00 00 00 4C 00 00 00 |"
     " 00 00 00 00 | 0000 0000 81 00 | 00000000 00000000",
     5504},

    {"bilevel threshold 0, 200 dpi, single sheets, inverted, frame 1 mil wide at 100 mils from the left", kBasic,
     [](Settings& s) {
       // With the plain threshold, 0 is expected as 01 in the threshold byte. Single sheets give
       // 01 in the continuous byte, where the other profiles have FF. The 1 mil width comes out as
       // 8 units here, while the colour profile at 600 dpi keeps 1.
       s.Choose(kMono1 + L"//BitDepthReductions", L"Threshold")
           .Range(kMono1 + L"//Threshold", L"0")
           .Choose(kMono1 + L"//Despeckle", L"On")
           .Range(kMono1 + L"//DespeckleRadius", L"9")
           .Choose(kMono1 + L"//Invert", L"On")
           .Choose(kMono1 + L"//Resolutions", L"200")
           .Choose(L"//OperatingModes", L"Single")
           .Text(kMono1 + L"/Frame/Left", L"100")
           .Text(kMono1 + L"/Frame/Width", L"1");
     },
     false, false,
     "00 00 | 00C8 00C8 | 00000078 00000000 00000008 00003390 | 00 01 00 00 01 |"
     " 0000 80 0001 00 00 | 000000000000 | 00 00 20 00 80 00 00 40 |"
     " 000027D8 00003390 | 00 01 00 00 00 06 00 00 00 00"},
};

// Turns a block of the table into bare hex digits, the form that Hex() produces, so the two can be
// compared as strings.
std::string Groups(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p)
    if (*p != '|') out += *p;
  return Compact(out);
}

TEST(WindowGolden, ProfilesGiveTheWindowBytesThatSetWindowSends) {
  // A failed ASSERT leaves the whole test, so the profiles after it do not run. A mere difference
  // in bytes is an EXPECT and lets the rest go on.
  for (const Profile& profile : kProfiles) {
    SCOPED_TRACE(profile.name);
    Settings settings(profile.resource);
    // The edits must come before Current(), which drops the values that are not current;
    // afterwards there would be nothing left to choose from.
    profile.edit(settings);
    // Document and capability go together: the extended document is run with the extended model
    // and compared in the longer form.
    const bool extended = profile.resource == kExtended;
    ScanParameterState state;
    ASSERT_TRUE(Translate(settings.Current(), Model(extended, profile.longestScan), state));
    const std::string expected = Groups(profile.expected);
    const DWORD length = extended ? kExtendedWindowLength : kWindowLength;
    // Two digits per byte, so 132 for the 66-byte form and 168 for the 84-byte form. A slip in a
    // table entry is caught here and not reported as a wrong window.
    ASSERT_EQ(expected.size(), 2u * length);
    // WireWindow() works on a copy, so the state keeps its own byte order, and cuts the record to
    // the length of the form under test.
    const std::string actual = WireWindow(state.Window(0, profile.back, profile.secondWindow), length);
    // The two strings are long and hard to compare by eye, so the message lists the offset and
    // both values of each differing byte.
    EXPECT_EQ(expected, actual) << ByteDiff(expected, actual);
  }
}

}  // namespace
