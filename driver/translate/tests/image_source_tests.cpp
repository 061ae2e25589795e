// The image-source level: required values, the rules of the single window
// bytes, the frame and its overscan, the streams of automatic colour
// detection, and the model rows of other products.
#include <functional>

#include "driver/translate/tests/translate_test_support.h"

namespace {

using namespace translatetest;

// These paths name the three image streams the tests switch between. Mono1 is the one the extended
// settings start with: switching it off with nothing else set leaves no current stream, as the
// last row of the required-value cases shows.
const std::wstring kMono1 = ItemPath(L"Mono1");
const std::wstring kGray1 = ItemPath(L"Gray1");
const std::wstring kColor1 = ItemPath(L"Color1");

// Mono1 is cleared before the other stream is set, so the settings never hold two set streams. The
// same reference comes back, so further edits can be chained and they change the caller's
// settings.
Settings& Colour(Settings& s) { return s.Set(kMono1, false).Set(kColor1, true); }
Settings& Grey(Settings& s) { return s.Set(kMono1, false).Set(kGray1, true); }

// Translates the settings and hands back a copy of the front window, because the state it lives in
// ends with this function. The check is an EXPECT since a googletest ASSERT cannot be used in a
// function that returns a value; after a failed translation the caller still gets a window, and
// its own checks may then fail as well.
WindowDescriptor Front(Settings& settings, const TranslationModel& model) {
  ScanParameterState state;
  EXPECT_TRUE(Translate(settings.Current(), model, state));
  return state.Window(0, false, false);
}
// The flag given here is about the model, not the settings. It has to agree with the settings
// resource the caller loaded, so tests pair kExtended with true and kBasic with false.
WindowDescriptor Front(Settings& settings, bool extended) { return Front(settings, Model(extended)); }

// Each row breaks one value in settings that otherwise translate, then expects both a false result
// and the message for that value. A value out of range is reported like a missing one: a top of -1
// and a width of 0 give the same kind of "cannot find" message as a removed element.
TEST(RequiredValues, AMissingRequiredValueFailsWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    const wchar_t* message;
  };
  // Some values are needed only while their feature is in use, so those rows switch the feature on
  // first. Removing DespeckleRadius with Despeckle off, for instance, would not test the message
  // named here.
  const Case cases[] = {
      {"bit depth", [](Settings& s) { s.RemoveAttribute(kMono1, L"BitDepth"); },
       L"ConvertXmlToSettings cannot find current bit depth"},
      {"resolution", [](Settings& s) { s.Remove(kMono1 + L"/Resolutions"); },
       L"ConvertXmlToSettings cannot find current resolution"},
      {"frame", [](Settings& s) { s.Remove(kMono1 + L"/Frame"); }, L"ConvertXmlToSettings cannot find Frame"},
      {"frame left", [](Settings& s) { s.Remove(kMono1 + L"/Frame/Left"); },
       L"ConvertXmlToSettings cannot find Frame.Left"},
      {"frame top", [](Settings& s) { s.Text(kMono1 + L"/Frame/Top", L"-1"); },
       L"ConvertXmlToSettings cannot find Frame.Top"},
      {"frame width", [](Settings& s) { s.Text(kMono1 + L"/Frame/Width", L"0"); },
       L"ConvertXmlToSettings cannot find Frame.Width"},
      {"frame length", [](Settings& s) { s.Remove(kMono1 + L"/Frame/Length"); },
       L"ConvertXmlToSettings cannot find Frame.Length"},
      {"threshold", [](Settings& s) { s.Remove(kMono1 + L"//Threshold"); },
       L"ConvertXmlToSettings failed to find current Threshold value"},
      {"despeckle radius",
       [](Settings& s) { s.Choose(kMono1 + L"//Despeckle", L"On").Remove(kMono1 + L"//DespeckleRadius"); },
       L"ConvertXmlToSettings failed to find current DespeckleRadius value"},
      {"smoothing pattern",
       [](Settings& s) {
         // The pattern and the pixel type are separate requirements of line smoothing. This row
         // removes the first and leaves the second in place, so the message can be told apart from
         // that of the next row.
         s.Choose(kMono1 + L"//SmoothLine/IsEnabled", L"On").Remove(kMono1 + L"//SmoothLinePattern");
       },
       L"ConvertXmlToSettings failed to find current SmoothLinePattern value"},
      {"smoothing pixel type",
       [](Settings& s) {
         // The pattern stays in the settings here, so translation gets past it and stops at the
         // pixel type.
         s.Choose(kMono1 + L"//SmoothLine/IsEnabled", L"On").Remove(kMono1 + L"//SmoothLinePixelType");
       },
       L"ConvertXmlToSettings failed to find current SmoothLinePixelType value"},
      {"filter", [](Settings& s) { s.Remove(kMono1 + L"//Filters"); },
       L"ConvertXmlToSettings failed to find current Filter value"},
      {"bit-depth reduction", [](Settings& s) { s.Remove(kMono1 + L"//BitDepthReductions"); },
       L"ConvertXmlToSettings failed to find current Bitdepth reduction value"},
      {"unknown bit-depth reduction",
       [](Settings& s) { s.Text(kMono1 + L"//BitDepthReductions/Enum/Value[@IsCurrent]", L"Stochastic"); },
       L"ConvertXmlToSettings failed because of unsupported Bitdepth reduction"},
      {"dynamic threshold sensitivity", [](Settings& s) { s.Remove(kMono1 + L"//DynamicThresholdSensitivity"); },
       L"ConvertXmlToSettings failed to find current Dynamic Threshold Sensitivity value"},
      {"character brightness of text and graphics",
       [](Settings& s) {
         // The character brightness belongs to the text-and-graphics reductions, so one of them
         // has to be chosen before the value is taken away.
         s.Choose(kMono1 + L"//BitDepthReductions", L"TextAndGraphics(Bayer)")
             .Remove(kMono1 + L"//AutoSeparationCharBrightness");
       },
       L"ConvertXmlToSettings failed to find current AutoSeparationCharBrightness value"},
      {"compression ratio of a JPEG transfer",
       [](Settings& s) { Colour(s).Remove(kColor1 + L"//CompressionRatio"); },
       L"ConvertXmlToSettings failed to find current CompressionRatio value"},
      {"sub-sampling of a colour JPEG transfer",
       [](Settings& s) { Colour(s).Remove(kColor1 + L"//CompressionSubSamping"); },
       L"ConvertXmlToSettings failed to find current CompressionSubSamping value"},
      {"pixel order", [](Settings& s) { s.Remove(kMono1 + L"//PixelOrders"); },
       L"ConvertXmlToSettings failed to find current PixelOrders value"},
      {"invert", [](Settings& s) { s.Remove(kMono1 + L"//Invert"); },
       L"ConvertXmlToSettings failed to find current Invert value"},
      {"automatic colour ratio",
       [](Settings& s) { s.Choose(kFront + L"/AutoColor", L"On").Remove(kFront + L"/AutoColorRatio"); },
       L"ConvertXmlToSettings failed to find current AutoColorRatio value"},
      {"no set stream", [](Settings& s) { s.Set(kMono1, false); }, L"ConvertXmlToSettings cannot find current stream"},
  };
  // The settings, log and state are made anew in each round, so one row's damage cannot reach the
  // next. The name goes into the trace because the checks are shared by all rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log has to exist before Translate runs, since the messages are read from it afterwards.
    ErrorLines log;
    Settings settings(kExtended);
    c.edit(settings);
    ScanParameterState state;
    // The result and the message are checked separately with EXPECT, so a row that fails with the
    // wrong text still shows what was logged and the remaining rows still run.
    EXPECT_FALSE(Translate(settings.Current(), Model(true), state));
    EXPECT_TRUE(log.Has(c.message)) << testing::PrintToString(log.Messages());
  }
}

// The counterpart of the test above: these elements can all be absent at once and translation
// still succeeds, leaving the window at its neutral values.
TEST(RequiredValues, OptionalValuesMayBeMissing) {
  Settings settings(kExtended);
  // The colour stream is used because several of the removed elements, such as JPEG transfer and
  // colour correction, are exercised on it elsewhere in these tests.
  Colour(settings);
  for (const wchar_t* optional : {L"/AutoCrop", L"/Rotations", L"/AlternateSides", L"/DiscardBlankPages",
                                  L"/AutoColor", L"/Streams//JPEGTransfer", L"/Streams//Compressions",
                                  L"/Streams//ImageEmphasis", L"/Streams//ColorCorrection",
                                  L"/Streams//AutoBrightness", L"/Streams//BackgroundRemoval"})
    settings.Remove(kFront + optional);
  const WindowDescriptor w = Front(settings, true);
  EXPECT_EQ(w.byImageFlags, 0x01);
  EXPECT_EQ(w.bySupportedFeatures_0x29, 0x00);
  EXPECT_EQ(w.byCompressionType, 0x00);
  EXPECT_EQ(w.byImageEmphasis, 0);
  // A missing colour correction gives 0x80, the same byte as choosing Download explicitly.
  EXPECT_EQ(w.byGammaCorrection, 0x80);
}

// One setting, one window byte.
struct ValueCase {
  const char* name;
  DWORD resource;
  // Runs on newly loaded settings, before they are translated.
  std::function<void(Settings&)> edit;
  // Returns an int so that a failed check prints a number and not a character, and so that a row
  // can join two fields into one value, as the dithering and compression rows do.
  std::function<int(const WindowDescriptor&)> field;
  int expected;
  // Rows that load kBasic must also set this to false; the others rely on the default. It stands
  // last so that they can leave it out.
  bool extended = true;
};

TEST(WindowValues, SettingsGiveTheirWindowValues) {
  // The helpers here return an edit for a given value. The inner lambda captures the pointer by
  // value, because the outer parameter is gone by the time the edit runs; the string literals
  // passed in outlive the whole test.
  auto blankPages = [](const wchar_t* threshold) {
    return [threshold](Settings& s) {
      s.Choose(kFront + L"/DiscardBlankPages", L"On").Range(kFront + L"/BlankPageThreshold", threshold);
    };
  };
  // The brightness is turned round in the window byte and held to 1 through 5: the byte is 0x80
  // plus 6 minus the value. So 3 gives 0x83, 0 counts as 1 and gives 0x85, and 9 counts as 5 and
  // gives 0x81.
  auto textAndGraphics = [](const wchar_t* brightness) {
    return [brightness](Settings& s) {
      s.Choose(kMono1 + L"//BitDepthReductions", L"TextAndGraphics(Halftone)")
          .Range(kMono1 + L"//AutoSeparationCharBrightness", brightness);
    };
  };
  auto correction = [](const wchar_t* value) {
    return [value](Settings& s) { Colour(s).Choose(kColor1 + L"//ColorCorrection", value); };
  };
  // The braces refuse a narrowing conversion, so these accessors stop compiling if a field grows
  // to a type that an int cannot hold.
  auto gamma = [](const WindowDescriptor& w) { return int{w.byGammaCorrection}; };
  auto features2E = [](const WindowDescriptor& w) { return int{w.bySupportedFeatures_0x2E}; };
  auto separation = [](const WindowDescriptor& w) { return int{w.byAutoSeparatonMode}; };
  auto autoThreshold = [](const WindowDescriptor& w) { return int{w.byAutoThresholdMode}; };
  // Rows with limits go past them on purpose: a blank-page threshold of 0 becomes 1 and one of 150
  // becomes 100. Where the capability matters, the same setting appears with both resources: low
  // emphasis moves the automatic threshold from 31 to 53 with the extended capability and leaves
  // it at 31 without it.
  const ValueCase cases[] = {
      {"blank-page threshold 0 gives 1", kExtended, blankPages(L"0"),
       [](const WindowDescriptor& w) { return int{w.wBlankPageThreshold}; }, 1},
      {"blank-page threshold 150 gives 100", kExtended, blankPages(L"150"),
       [](const WindowDescriptor& w) { return int{w.wBlankPageThreshold}; }, 100},
      {"blank pages switched on", kExtended, blankPages(L"20"),
       [](const WindowDescriptor& w) { return int{w.byBlankPageMode}; }, 0xC0},
      {"character brightness 3", kExtended, textAndGraphics(L"3"), separation, 0x83},
      {"character brightness 0 counts as 1", kExtended, textAndGraphics(L"0"), separation, 0x85},
      {"character brightness 9 counts as 5", kExtended, textAndGraphics(L"9"), separation, 0x81},
      {"text and graphics without the extended capability", kBasic,
       [](Settings& s) { s.Choose(kMono1 + L"//BitDepthReductions", L"TextAndGraphics(ED)"); }, separation, 0x80,
       false},
      {"text and graphics halftone pattern", kExtended, textAndGraphics(L"3"),
       [](const WindowDescriptor& w) { return int{w.wHalfTonePattern}; }, 2},
      {"dynamic threshold 14", kExtended, [](Settings&) {}, autoThreshold, 31},
      {"dynamic threshold 14 with low emphasis and the extended capability", kExtended,
       [](Settings& s) { s.Choose(kMono1 + L"//ImageEmphasis", L"Low"); }, autoThreshold, 53},
      {"dynamic threshold 14 with low emphasis, basic capability", kBasic,
       [](Settings& s) { s.Choose(kMono1 + L"//ImageEmphasis", L"Low"); }, autoThreshold, 31, false},
      {"automatic colour ratio above 10000", kExtended,
       [](Settings& s) {
         // The ratio is held at 10000, so 20000 must not reach the window as it stands.
         s.Choose(kFront + L"/AutoColor", L"On").Range(kFront + L"/AutoColorRatio", L"20000");
       },
       [](const WindowDescriptor& w) { return int{w.wAutoColorRatio}; }, 10000},
      {"automatic colour mode", kExtended, [](Settings& s) { s.Choose(kFront + L"/AutoColor", L"On"); },
       [](const WindowDescriptor& w) { return int{w.byAutoColorMode}; }, 0xC0},
      {"linear colour correction", kExtended, correction(L"Linear"), gamma, 2},
      {"downloaded colour correction", kExtended, correction(L"Download"), gamma, 0x80},
      {"sRGB colour correction", kExtended, correction(L"sRGB"), gamma, 0},
      {"sRGB marks byte 0x2E", kExtended, correction(L"sRGB"), features2E, 0x31},
      {"automatic brightness takes the sRGB mark away", kExtended,
       [](Settings& s) {
         // Both settings are on together to show which one wins: sRGB alone gives 0x31 in byte
         // 0x2E, and automatic brightness clears the lowest bit, leaving 0x30.
         Colour(s).Choose(kColor1 + L"//ColorCorrection", L"sRGB").Choose(kColor1 + L"//AutoBrightness", L"On");
       },
       features2E, 0x30},
      {"automatic brightness", kExtended, [](Settings& s) { s.Choose(kMono1 + L"//AutoBrightness", L"On"); }, gamma,
       15},
      {"sub-sampling 1", kExtended,
       [](Settings& s) { Colour(s).Choose(kColor1 + L"//CompressionSubSamping", L"1"); }, features2E, 0x00},
      {"white from paper", kExtended, [](Settings& s) { s.Choose(kMono1 + L"//WhiteFromPaper", L"On"); },
       [](const WindowDescriptor& w) { return int{w.byStdWhiteLevelMode}; }, 0x80},
      {"background removal and smoothing", kExtended,
       [](Settings& s) {
         Colour(s).Choose(kColor1 + L"//BackgroundRemoval", L"On").Choose(kColor1 + L"//SmoothBackground", L"On");
       },
       [](const WindowDescriptor& w) { return int{w.byBackgroundMode}; }, 0xC0},
      {"smoothing white pixels, pattern 1", kExtended,
       [](Settings& s) {
         // The expected 0x15 includes the 0x01 that an unrotated image has without smoothing, so
         // 0x14 is what the pattern and the white pixel type add.
         s.Choose(kMono1 + L"//SmoothLine/IsEnabled", L"On")
             .Range(kMono1 + L"//SmoothLinePattern", L"1")
             .Choose(kMono1 + L"//SmoothLinePixelType", L"White");
       },
       [](const WindowDescriptor& w) { return int{w.byImageFlags}; }, 0x15},
      {"Bayer dithering", kExtended, [](Settings& s) { s.Choose(kMono1 + L"//BitDepthReductions", L"Bayer"); },
       [](const WindowDescriptor& w) { return w.byImgComposition * 0x100 + w.wHalfTonePattern; }, 0x100},
      {"error diffusion", kExtended,
       [](Settings& s) { s.Choose(kMono1 + L"//BitDepthReductions", L"ErrorDiffusion"); },
       [](const WindowDescriptor& w) { return w.byImgComposition * 0x100 + w.wHalfTonePattern; }, 0x104},
      {"threshold reduction keeps the threshold", kExtended,
       [](Settings& s) {
         // The value 77 shows that a plain threshold passes through unchanged.
         s.Choose(kMono1 + L"//BitDepthReductions", L"Threshold").Range(kMono1 + L"//Threshold", L"77");
       },
       [](const WindowDescriptor& w) { return int{w.byThreshold}; }, 77},
      {"blue drop-out of a grey stream", kExtended,
       [](Settings& s) { Grey(s).Choose(kGray1 + L"//Filters", L"Blue"); },
       [](const WindowDescriptor& w) { return int{w.bySupportedFeatures_0x2D}; }, 0x30},
      {"a bilevel stream with JPEG transfer is not compressed", kExtended,
       [](Settings& s) {
         // The ratio is added along with JPEG transfer so that the stream has what a compressed
         // transfer would need. Both bytes must still be 0, since a bilevel image is not
         // compressed. The grey row below shows the other outcome: 0x8150 is type 0x81 with
         // argument 0x50, which is 80.
         s.Append(kMono1 + L"/Format", L"<JPEGTransfer><Enum><Value IsCurrent=\"true\">On</Value></Enum></JPEGTransfer>")
             .Append(kMono1 + L"/Format",
                     L"<CompressionRatio><Range><Value Minimum=\"0\" Maximum=\"100\">80</Value></Range>"
                     L"</CompressionRatio>");
       },
       [](const WindowDescriptor& w) { return w.byCompressionType * 0x100 + w.byCompressionTypeArg; }, 0},
      {"a grey stream with JPEG transfer is compressed", kExtended, [](Settings& s) { Grey(s); },
       [](const WindowDescriptor& w) { return w.byCompressionType * 0x100 + w.byCompressionTypeArg; }, 0x8150},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings(c.resource);
    c.edit(settings);
    // The window returned by Front is a temporary that lasts until the end of this statement,
    // which is long enough because the accessor returns a plain number.
    EXPECT_EQ(c.field(Front(settings, c.extended)), c.expected);
  }
}

// The rotation sits in the top two bits of the image flags, in steps of 90 degrees, above the
// constant 0x01. Alternate sides adds 180 degrees to the back, wrapping at a full turn: 90 becomes
// 270, so 0x41 becomes 0xC1, and 180 becomes 0, so 0x81 becomes 0x01.
TEST(WindowValues, RotationTurnsTheBackTheOtherWayWithAlternateSides) {
  struct Case {
    const wchar_t* rotation;
    const wchar_t* alternate;
    BYTE front;
    BYTE back;
  };
  for (const Case& c : {Case{L"90", L"On", 0x41, 0xC1}, Case{L"90", L"Off", 0x41, 0x41},
                        Case{L"0", L"On", 0x01, 0x81}, Case{L"180", L"On", 0x81, 0x01}}) {
    SCOPED_TRACE(pal::to_utf8(std::wstring(c.rotation) + L" " + c.alternate));
    Settings settings(kExtended);
    settings.Set(kBack, true).Choose(L"//Rotations", c.rotation).Choose(L"//AlternateSides", c.alternate);
    ScanParameterState state;
    // ASSERT leaves the whole test, so a failed translation also skips the remaining rotations.
    // Continuing would compare windows that were not filled properly.
    ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
    EXPECT_EQ(state.Window(0, false, false).byImageFlags, c.front);
    EXPECT_EQ(state.Window(0, true, false).byImageFlags, c.back);
  }
}

// Alternate sides depends on the rotation being present. With the rotation removed, the back stays
// at 0x01 and does not get the 0x81 it has for an explicit rotation of 0.
TEST(WindowValues, AMissingRotationTurnsNeitherSide) {
  Settings settings(kExtended);
  settings.Set(kBack, true).Remove(L"//Rotations").Choose(L"//AlternateSides", L"On");
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  EXPECT_EQ(state.Window(0, false, false).byImageFlags, 0x01);
  EXPECT_EQ(state.Window(0, true, false).byImageFlags, 0x01);
}

// The frame is given in thousandths of an inch and the window in units of 1/1200 inch, so 8500
// becomes 10200. Horizontal overscan adds 1000 to the width before the conversion, and the sum is
// held at 8500.
TEST(Frame, WidthAndPositionsFollowTheFrameAndItsOverscan) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    DWORD left, width, documentWidth;
    BYTE features3E;
  };
  // Gives an edit that leaves overscan on one edge alone. The attribute is removed from all four
  // edges first, because the loaded frame already carries overscan; removing it after the new
  // value is set would take that away too.
  auto overscan = [](const wchar_t* edge, const wchar_t* value) {
    return [edge, value](Settings& s) {
      for (const wchar_t* e : {L"Left", L"Width", L"Top", L"Length"})
        s.RemoveAttribute(kMono1 + L"/Frame/" + e, L"OverScan");
      s.Attribute(kMono1 + L"/Frame/" + edge, L"OverScan", value);
    };
  };
  const Case cases[] = {
      {"8.5 inches from the left edge", [](Settings&) {}, 0, 10200, 10200, 0x30},
      {"100 mils from the left: the document is the widest", [](Settings& s) {
         // The loaded overscan is still in force: 2000 grows to 3000, which is 3600 units, while
         // the left edge stays at 100, or 120 units. The document width does not follow the frame
         // here but goes to the full 10200.
         s.Text(kMono1 + L"/Frame/Left", L"100").Text(kMono1 + L"/Frame/Width", L"2000");
       },
       120, 3600, 10200, 0x30},
      {"8000 wide, overscan on the width: 9000, held at 8500",
       [&](Settings& s) {
         // The helper builds the edit and the second pair of brackets runs it at once. Then 8000
         // plus 1000 would be 9000, over the limit, so the window gets 10200 units. Overscan on
         // the width alone leaves byte 0x3E at 0.
         overscan(L"Width", L"On")(s);
         s.Text(kMono1 + L"/Frame/Width", L"8000");
       },
       0, 10200, 10200, 0x00},
      {"6000 wide, overscan on the left: 7000",
       [&](Settings& s) {
         // Overscan on the left edge widens just as it does on the width: 6000 plus 1000 is 7000,
         // or 8400 units.
         overscan(L"Left", L"On")(s);
         s.Text(kMono1 + L"/Frame/Width", L"6000");
       },
       0, 8400, 8400, 0x00},
      {"6000 wide, overscan on the top alone: not widened, vertical overscan",
       [&](Settings& s) {
         // Overscan on the top sets byte 0x3E to 0x30 without touching the width, so 6000 stays
         // 6000 and gives 7200 units.
         overscan(L"Top", L"On")(s);
         s.Text(kMono1 + L"/Frame/Width", L"6000");
       },
       0, 7200, 7200, 0x30},
      {"6000 wide, automatic overscan on the length: widened, vertical overscan",
       [&](Settings& s) {
         // Automatic overscan on the length does both: it widens 6000 to 7000 and sets byte 0x3E.
         overscan(L"Length", L"Auto")(s);
         s.Text(kMono1 + L"/Frame/Width", L"6000");
       },
       0, 8400, 8400, 0x30},
      {"1 mil wide: one unit, eight for uncompressed lines",
       [&](Settings& s) {
         // Top overscan is chosen because it does not widen the frame. One mil is 1.2 units, cut
         // to 1, and an uncompressed line is then raised to 8.
         overscan(L"Top", L"On")(s);
         s.Text(kMono1 + L"/Frame/Width", L"1");
       },
       0, 8, 8, 0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings(kExtended);
    // Cropping is switched off so that these cases look at the frame and its overscan alone. It
    // comes before the row's edit, so a row could still change it.
    settings.Choose(kFront + L"/AutoCrop", L"Off");
    c.edit(settings);
    const WindowDescriptor w = Front(settings, true);
    EXPECT_EQ(Field(w.dwUpperLeftX), c.left);
    EXPECT_EQ(Field(w.dwWidth), c.width);
    EXPECT_EQ(Field(w.dwDocumentWidth), c.documentWidth);
    EXPECT_EQ(w.bySupportedFeatures_0x3E, c.features3E);
  }
}

// The same width of 1 mil as in the last frame case, but with JPG compression the window keeps the
// single unit and is not raised to 8.
TEST(Frame, CompressedLinesKeepTheirWidth) {
  Settings settings(kBasic);
  Colour(settings).Choose(kColor1 + L"//Compressions", L"JPG").Text(kColor1 + L"/Frame/Width", L"1");
  EXPECT_EQ(Field(Front(settings, false).dwWidth), 1u);
}

// AutoCrop stays as the settings resource has it, and overscan is removed from all four edges. The
// three feature bytes must then be 0, whichever way length detection is set.
TEST(Frame, CroppingWithoutVerticalOverscanIsWithdrawn) {
  struct Case {
    const wchar_t* lengthDetection;
    BYTE documentSize;
  };
  for (const Case& c : {Case{L"Off", 0x00}, Case{L"On", 0x40}}) {
    SCOPED_TRACE(pal::to_utf8(c.lengthDetection));
    Settings settings(kExtended);
    settings.Choose(L"//LengthDetection", c.lengthDetection);
    // All four edges are cleared because overscan on the top or the length alone is enough to set
    // byte 0x3E, as the frame cases show.
    for (const wchar_t* e : {L"Left", L"Width", L"Top", L"Length"})
      settings.RemoveAttribute(kMono1 + L"/Frame/" + e, L"OverScan");
    const WindowDescriptor w = Front(settings, true);
    EXPECT_EQ(w.bySupportedFeatures_0x29, 0x00);
    EXPECT_EQ(w.bySupportedFeatures_0x38, 0x00);
    EXPECT_EQ(w.bySupportedFeatures_0x3E, 0x00);
    // Length detection is as the settings had it.
    EXPECT_EQ(w.byDocumentSize, c.documentSize);
  }
}

TEST(Streams, WithoutAutomaticColourOnlyTheFirstSetStreamIsConverted) {
  Settings settings(kExtended);
  // Mono1 is still set, so three streams compete. The 24 bits per pixel expected below show that
  // the colour stream comes first.
  settings.Set(kColor1, true).Set(kGray1, true);
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  const WindowDescriptor& first = state.Window(0, false, false);
  const WindowDescriptor& second = state.Window(0, false, true);
  EXPECT_EQ(first.byBitsPerPixel, 24);
  EXPECT_EQ(second.byWindowIdentifier, 0x40);
  // The comparison skips the leading byte, where the window identifiers differ. Everything after
  // it must match, so the alternative window repeats the first one and takes nothing from the
  // other set streams.
  EXPECT_EQ(Hex(RecordBytes(&first) + 1, sizeof first - 1), Hex(RecordBytes(&second) + 1, sizeof second - 1));
}

TEST(Streams, AutomaticColourOnABilevelFirstStreamHasNoAlternative) {
  Settings settings(kExtended);
  // Gray1 joins the Mono1 that is already set. Both windows come out with 8 bits per pixel, so the
  // grey image is converted and the bilevel stream does not become an alternative.
  settings.Choose(kFront + L"/AutoColor", L"On").Set(kGray1, true);
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  EXPECT_EQ(state.Window(0, false, false).byBitsPerPixel, 8);
  EXPECT_EQ(state.Window(0, false, true).byBitsPerPixel, 8);
}

// With automatic colour on and no stream set for the alternative image, the
// alternative window is a whole block: window 1 again.
TEST(Streams, AutomaticColourWithoutAnAlternativeStreamRepeatsWindowOne) {
  Settings settings(kExtended);
  // Colour clears Mono1, which leaves no second stream that could supply the alternative image.
  Colour(settings).Choose(kFront + L"/AutoColor", L"On");
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  const WindowDescriptor& first = state.Window(0, false, false);
  const WindowDescriptor& second = state.Window(0, false, true);
  EXPECT_EQ(second.byWindowIdentifier, 0x40);
  EXPECT_EQ(Field(second.wXRes), 300);
  EXPECT_EQ(second.byBitsPerPixel, 24);
  EXPECT_EQ(Hex(RecordBytes(&first) + 1, sizeof first - 1), Hex(RecordBytes(&second) + 1, sizeof second - 1));
  // The back has its own alternative window, filled with the colour image although this test sets
  // nothing for the back. Its identifier is that of the front alternative with 0x80 added.
  EXPECT_EQ(state.Window(0, true, true).byWindowIdentifier, 0xC0);
  EXPECT_EQ(state.Window(0, true, true).byBitsPerPixel, 24);
}

// The same colour settings give different bytes for each product and colour correction. With CRT,
// 6189 differs from 6180 in contrast and in byte 0x2E, while 6120 with CRT gets the same bytes as
// 6180 with Download. Emphasis 3 goes with chroma 0x00 in these rows, and emphasis 0 with 0x80.
TEST(ModelRows, OtherProductsOfTheFamilyGetTheirRows) {
  struct Case {
    DWORD product;
    const wchar_t* correction;
    BYTE threshold, brightness, contrast, features2E, emphasis, chroma;
  };
  const Case cases[] = {
      {kProduct7310, L"Download", 0x80, 0x00, 0x00, 0x30, 3, 0x00},
      {kProduct7310, L"CRT", 0x81, 0x81, 0x7F, 0x30, 0, 0x80},
      {kProduct7325, L"CRT", 0x81, 0x81, 0x7F, 0x30, 0, 0x80},
      {kProduct6180, L"Download", 0x00, 0x80, 0x7F, 0x30, 3, 0x00},
      {kProduct6180, L"CRT", 0x81, 0x81, 0x98, 0x30, 0, 0x80},
      {kProduct6189, L"CRT", 0x81, 0x81, 0xC4, 0x70, 0, 0x80},
      {kProduct6120, L"CRT", 0x00, 0x80, 0x7F, 0x30, 3, 0x00},
  };
  for (const Case& c : cases) {
    // The product is printed in hexadecimal, and the correction is added because a product can
    // have more than one row.
    SCOPED_TRACE(testing::Message() << std::hex << c.product << " " << pal::to_utf8(c.correction));
    Settings settings(kExtended);
    Colour(settings).Choose(kColor1 + L"//ColorCorrection", c.correction);
    // Starts from the ordinary extended model and replaces just the product, so a difference
    // between rows comes from the product or the correction.
    TranslationModel model = Model(true);
    model.productId = c.product;
    const WindowDescriptor w = Front(settings, model);
    EXPECT_EQ(w.byThreshold, c.threshold);
    EXPECT_EQ(w.byBrightness, c.brightness);
    EXPECT_EQ(w.byContrast, c.contrast);
    EXPECT_EQ(w.bySupportedFeatures_0x2E, c.features2E);
    EXPECT_EQ(w.byImageEmphasis, c.emphasis);
    EXPECT_EQ(w.byRedChoroma, c.chroma);
    EXPECT_EQ(w.byBlueChoroma, c.chroma);
  }
}

// Uses the bilevel stream of the unedited settings. Brightness is 0x80 here, but contrast is 0x00,
// where the colour rows of the same product have 0x7F or 0x98.
TEST(ModelRows, BilevelImagesHaveNoContrast) {
  Settings settings(kExtended);
  TranslationModel model = Model(true);
  model.productId = kProduct6180;
  const WindowDescriptor w = Front(settings, model);
  EXPECT_EQ(w.byBrightness, 0x80);
  EXPECT_EQ(w.byContrast, 0x00);
}

// Modes 1 and 3 set the same bit in byte 0x38, so byte 0x29 is what tells them apart: 0x10 for
// mode 1 and 0x00 for mode 3. Mode 2 uses a different bit, 0x40. Both bytes are therefore checked
// for every mode.
TEST(SkewMode, TheDocumentSourceSkewModeSetsItsBits) {
  struct Case {
    const wchar_t* mode;
    BYTE features29, features38;
  };
  for (const Case& c : {Case{L"1", 0x10, 0x20}, Case{L"2", 0x00, 0x40}, Case{L"3", 0x00, 0x20}}) {
    SCOPED_TRACE(pal::to_utf8(c.mode));
    Settings settings(kBasic);
    // The mode is wrapped in a std::wstring because two plain string pointers cannot be joined
    // with a plus sign.
    settings.Append(L"//Item[@Name=\"DocumentSource\"]",
                    L"<SkewMode><Enum><Value IsCurrent=\"true\">" + std::wstring(c.mode) + L"</Value></Enum></SkewMode>");
    const WindowDescriptor w = Front(settings, false);
    EXPECT_EQ(w.bySupportedFeatures_0x29, c.features29);
    EXPECT_EQ(w.bySupportedFeatures_0x38, c.features38);
  }
}

}  // namespace
