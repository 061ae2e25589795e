// The document-source level: side modes and the copies between the sides,
// the sensor, feeder and long-document bits, the patch-code record, the
// order of two document sources, the length limits, and the conversion as a
// whole keeping or replacing the scan parameters.
#include <functional>
#include <tuple>

#include "driver/translate/tests/translate_test_support.h"

namespace {

using namespace translatetest;

// The blocks lie source by source, four to a source in WindowSlot order. Block(state, kSlotBack2)
// is therefore index 3, and the front window 1 of the second source is index 4.
const WindowDescriptor& Block(const ScanParameterState& state, int slot, int source = 0) {
  return state.windows[static_cast<std::size_t>(source * kSlotsPerSource + slot)];
}

// A block without its identifier, for comparing copies.
std::string Body(const WindowDescriptor& window) {
  // Works on a copy, so the block in the state keeps its identifier for the checks that follow.
  // The identifier has to go because it differs from slot to slot even when one block was copied
  // from another.
  WindowDescriptor w = window;
  w.byWindowIdentifier = 0;
  return Hex(&w, sizeof w);
}

TEST(SideModes, FrontOnlyCopiesTheFrontBlocksToTheBack) {
  Settings settings(kExtended);
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  EXPECT_EQ(state.sourceMode[0].bySideMode, kSideModeFront);
  EXPECT_EQ(state.sourceId[0], L"ADF");
  EXPECT_EQ(state.sourceId[1], L"");
  // In WindowSlot order: front 1, back 1, front 2, back 2. Bit 7 (0x80) marks the back and bit 6
  // (0x40) the second window, so back window 2 carries both, 0xC0. A copy between sides or windows
  // must still end with the identifier of its own slot.
  const BYTE ids[] = {0x00, 0x80, 0x40, 0xC0};
  for (int slot = 0; slot < kSlotsPerSource; ++slot) EXPECT_EQ(Block(state, slot).byWindowIdentifier, ids[slot]);
  EXPECT_EQ(Body(Block(state, kSlotBack1)), Body(Block(state, kSlotFront1)));
  EXPECT_EQ(Body(Block(state, kSlotBack2)), Body(Block(state, kSlotFront2)));
  // Without automatic colour, window 2 is window 1 with its own identifier.
  EXPECT_EQ(Body(Block(state, kSlotFront2)), Body(Block(state, kSlotFront1)));
}

TEST(SideModes, BackOnlyCopiesTheBackBlocksToTheFront) {
  Settings settings(kExtended);
  // The rotation is chosen on the back only, so it works as a marker: a front block that shows it
  // can only have been filled from the back.
  settings.Set(kFront, false).Set(kBack, true).Choose(kBack + L"/Rotations", L"90");
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  EXPECT_EQ(state.sourceMode[0].bySideMode, kSideModeBack);
  EXPECT_EQ(Block(state, kSlotFront1).byWindowIdentifier, 0x00);
  EXPECT_EQ(Block(state, kSlotFront2).byWindowIdentifier, 0x40);
  EXPECT_EQ(Body(Block(state, kSlotFront1)), Body(Block(state, kSlotBack1)));
  EXPECT_EQ(Body(Block(state, kSlotFront2)), Body(Block(state, kSlotBack2)));
  // The unrotated front gives 0x01 in the duplex test; 90 degrees adds 0x40. Rotation uses the top
  // two bits: 0x40 for 90, 0x80 for 180 and 0xC0 for 270 degrees.
  EXPECT_EQ(Block(state, kSlotFront1).byImageFlags, 0x41);
}

TEST(SideModes, DuplexConvertsEachSideFromItsOwnImageSource) {
  Settings settings(kExtended);
  // Resolution and rotation of the back both differ from the front's 300 dpi and 0 degrees, so a
  // block filled from the wrong side fails at least one check below.
  settings.Set(kBack, true)
      .Choose(kBack + L"//Resolutions", L"600")
      .Choose(kBack + L"/Rotations", L"180");
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  EXPECT_EQ(state.sourceMode[0].bySideMode, kSideModeDuplex);
  EXPECT_EQ(Field(Block(state, kSlotFront1).wXRes), 300);
  EXPECT_EQ(Field(Block(state, kSlotBack1).wXRes), 600);
  // Automatic colour is not chosen here, so back window 2 repeats back window 1 and must follow
  // its 600 dpi, not the front's 300.
  EXPECT_EQ(Field(Block(state, kSlotBack2).wXRes), 600);
  EXPECT_EQ(Block(state, kSlotFront1).byImageFlags, 0x01);
  EXPECT_EQ(Block(state, kSlotBack1).byImageFlags, 0x81);
  EXPECT_EQ(Block(state, kSlotBack1).byWindowIdentifier, 0x80);
  EXPECT_EQ(Block(state, kSlotBack2).byWindowIdentifier, 0xC0);
}

TEST(SideModes, ASecondImageSourceThatIsNotTheBackLeavesTheFrontToTheFirst) {
  Settings settings(kExtended);
  // The item stays set but now calls itself a front, so the document holds two set front image
  // sources. Its 600 dpi would show if it overwrote the blocks that the first one filled.
  settings.Set(kBack, true).Attribute(kBack, L"Type", L"Front").Choose(kBack + L"//Resolutions", L"600");
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  EXPECT_EQ(state.sourceMode[0].bySideMode, kSideModeFront);
  EXPECT_EQ(Field(Block(state, kSlotFront1).wXRes), 300);
  // With no real back the side mode is front only, so the back blocks are copies of the front, as
  // if the second item were not there.
  EXPECT_EQ(Body(Block(state, kSlotBack1)), Body(Block(state, kSlotFront1)));
  EXPECT_EQ(Body(Block(state, kSlotBack2)), Body(Block(state, kSlotFront2)));
  EXPECT_EQ(Block(state, kSlotBack2).byWindowIdentifier, 0xC0);
}

// What the sensor and feeder settings put into front window 1 and the
// document source's SourceScanMode.
struct SensorCase {
  const char* name;
  std::function<void(Settings&)> edit;
  // Written in the rows as {side mode, separation sheet, control sheet, patch sheet}. {0, 0, 1, 0}
  // is thus a front-only scan that excludes control sheets.
  SourceScanMode mode;
  // Each number is the offset in the name of the descriptor field it is compared with. The rows
  // are positional, so a new member in the middle shifts every value after it.
  BYTE features29, mirror, features2D, documentSize, features38, features3E;
  // Both lengths are in 1/1200 inch and default to 0, so a row names them only when its setting
  // writes one. A row that needs the long-document length must spell out the 0 for the folded
  // corner first.
  DWORD dogEar = 0;
  DWORD longDocument = 0;
};

TEST(Sensors, SensorAndFeederSettingsGiveTheirBitsAndSheetExclusions) {
  auto control = SensorPath(L"ControlSheet");
  auto separation = SensorPath(L"SeparationSheet");
  auto patch = SensorPath(L"PatchCode");
  auto dfd = SensorPath(L"DFD");
  // Extended defaults: length detection on, exit speed control off (mirror
  // 0x20), automatic cropping (0x29 0x08, 0x38 0x40, 0x3E 0x30).
  const SensorCase cases[] = {
      {"defaults", [](Settings&) {}, {0, 0, 0, 0}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x30},
      {"control sheets included",
       [&](Settings& s) { s.Choose(control + L"/IsEnabled", L"On"); },
       {0, 0, 0, 0}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x32},
      {"control sheets excluded",
       [&](Settings& s) { s.Choose(control + L"/IsEnabled", L"On").Choose(control + L"/Action", L"ExcludeContinue"); },
       {0, 0, 1, 0}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x32},
      {"separation sheets included",
       [&](Settings& s) { s.Choose(separation + L"/IsEnabled", L"On"); },
       {0, 0, 0, 0}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x38},
      {"separation sheets stop the feeder",
       [&](Settings& s) { s.Choose(separation + L"/IsEnabled", L"On").Choose(separation + L"/Action", L"IncludeStop"); },
       {0, 0, 0, 0}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x3C},
      {"separation sheets excluded",
       [&](Settings& s) {
         // Excluding the sheet shows only in the SourceScanMode. Field 0x3E is 0x38, the same as
         // for included sheets: the default 0x30 plus 0x08 for the sensor. Only the stop actions
         // add 0x04, which makes 0x3C.
         s.Choose(separation + L"/IsEnabled", L"On").Choose(separation + L"/Action", L"ExcludeContinue");
       },
       {0, 1, 0, 0}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x38},
      {"separation sheets excluded and stopping",
       [&](Settings& s) { s.Choose(separation + L"/IsEnabled", L"On").Choose(separation + L"/Action", L"ExcludeStop"); },
       {0, 1, 0, 0}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x3C},
      {"patch-code sheets excluded",
       [&](Settings& s) { s.Choose(patch + L"/IsEnabled", L"On").Choose(patch + L"/Action", L"ExcludeContinue"); },
       {0, 0, 0, 1}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x30},
      {"long documents hold the sheet sensors and the cropping back",
       [&](Settings& s) {
         // Both sheet sensors are switched on and set to exclude, yet the row expects no exclusion
         // and 0x3E at its default 0x30. The cropping bits 0x08 in 0x29 and 0x40 in 0x38 go as
         // well, while the document size gains 0x20. The length 180000 is 150 inches in 1/1200
         // inch.
         s.Choose(L"//LongDocumentMode", L"On")
             .Choose(control + L"/IsEnabled", L"On")
             .Choose(control + L"/Action", L"ExcludeContinue")
             .Choose(separation + L"/IsEnabled", L"On")
             .Choose(separation + L"/Action", L"ExcludeStop");
       },
       {0, 0, 0, 0}, 0x00, 0x20, 0x00, 0x60, 0x00, 0x30, 0, 180000},
      {"double feeds: sensitivity -1 stops",
       [&](Settings& s) {
         // Switching the sensor on adds 0x01 to 0x29 and 0x10 to 0x38. The sensitivity goes to
         // 0x2D: -1 gives 0x02, 0 gives 0x00 and 1 gives 0x01. The action shows in the mirror
         // byte: stop leaves it at 0x20, while the two rows that keep the default action have
         // 0x28.
         s.Choose(dfd + L"/IsEnabled", L"On").Range(dfd + L"/Sensitivities", L"-1").Choose(dfd + L"/Action", L"Stop");
       },
       {0, 0, 0, 0}, 0x09, 0x20, 0x02, 0x40, 0x50, 0x30},
      {"double feeds: sensitivity 0, stop and continue",
       [&](Settings& s) { s.Choose(dfd + L"/IsEnabled", L"On").Range(dfd + L"/Sensitivities", L"0"); },
       {0, 0, 0, 0}, 0x09, 0x28, 0x00, 0x40, 0x50, 0x30},
      {"double feeds: sensitivity 1",
       [&](Settings& s) { s.Choose(dfd + L"/IsEnabled", L"On").Range(dfd + L"/Sensitivities", L"1"); },
       {0, 0, 0, 0}, 0x09, 0x28, 0x01, 0x40, 0x50, 0x30},
      {"folded corners of at least 400 mils",
       [&](Settings& s) { s.Choose(SensorPath(L"DogEar") + L"/IsEnabled", L"On"); },
       {0, 0, 0, 0}, 0x08, 0x30, 0x00, 0x40, 0x40, 0x30, 480},
      {"fragile paper, exit speed control, no length detection",
       [&](Settings& s) {
         // Exit speed control is coded in reverse: switching it on clears 0x20 of the mirror byte,
         // so the expected value is 0x00. Switching length detection off leaves the document size
         // at 0x40.
         s.Choose(L"//PaperHandling", L"Fragile")
             .Choose(L"//ExitSpeedControl", L"On")
             .Choose(L"//LengthDetection", L"Off");
       },
       {0, 0, 0, 0}, 0x08, 0x00, 0x00, 0x40, 0x42, 0x30},
      {"manual feed", [&](Settings& s) { s.Choose(L"//AutoFeed/IsEnabled", L"Off"); },
       {0, 0, 0, 0}, 0x08, 0x20, 0x00, 0x40, 0x40, 0x70},
  };
  for (const SensorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, because the edits change the document in place and would otherwise
    // add up from row to row.
    Settings settings(kExtended);
    c.edit(settings);
    ScanParameterState state;
    // The flag of the model goes with the resource: the extended document is translated for a
    // model with the extended capability, and the basic one for a model without it.
    ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
    const SourceScanMode& mode = state.sourceMode[0];
    EXPECT_EQ(mode.bySideMode, c.mode.bySideMode);
    EXPECT_EQ(mode.bExcludeSeparationSheet, c.mode.bExcludeSeparationSheet);
    EXPECT_EQ(mode.bExcludeControlSheet, c.mode.bExcludeControlSheet);
    EXPECT_EQ(mode.bExcludePatchSheet, c.mode.bExcludePatchSheet);
    // Every block of the source carries the document-level bits.
    for (int slot = 0; slot < kSlotsPerSource; ++slot) {
      SCOPED_TRACE(slot);
      const WindowDescriptor& w = Block(state, slot);
      EXPECT_EQ(w.bySupportedFeatures_0x29, c.features29);
      EXPECT_EQ(w.byMirrorImage, c.mirror);
      EXPECT_EQ(w.bySupportedFeatures_0x2D, c.features2D);
      EXPECT_EQ(w.byDocumentSize, c.documentSize);
      EXPECT_EQ(w.bySupportedFeatures_0x38, c.features38);
      EXPECT_EQ(w.bySupportedFeatures_0x3E, c.features3E);
      // The folded corner is converted from mils to 1/1200 inch, a factor of 1.2: 400 mils become
      // 480.
      EXPECT_EQ(Field(w.dwDogEarLength), c.dogEar);
      EXPECT_EQ(Field(w.dwLongDocumentLength), c.longDocument);
    }
  }
}

TEST(Feeder, ManualFeedTakesTheTimeoutOrWaitsWithoutLimit) {
  {
    Settings settings(kBasic);
    settings.Choose(L"//AutoFeed/IsEnabled", L"Off").Range(L"//AutoFeed/Timeout", L"45");
    ScanParameterState state;
    ASSERT_TRUE(Translate(settings.Current(), Model(false), state));
    EXPECT_TRUE(state.bManualFeed);
    EXPECT_EQ(state.wManualFeedTimeout, 45);
  }
  {
    ErrorLines log;
    Settings settings(kBasic);
    // Takes away only the time-out and leaves the switch, so the conversion knows that feeding is
    // manual but not how long to wait.
    settings.Choose(L"//AutoFeed/IsEnabled", L"Off").Remove(L"//AutoFeed/Timeout");
    ScanParameterState state;
    ASSERT_TRUE(Translate(settings.Current(), Model(false), state));
    EXPECT_TRUE(state.bManualFeed);
    // The missing value is logged but does not fail the conversion. The result is 0xFFFF and not
    // the 30 with which a fresh state starts, so the conversion did write the member.
    EXPECT_EQ(state.wManualFeedTimeout, 0xFFFF);
    EXPECT_TRUE(log.Has(L"ConvertXmlToSettings cannot find AutoFeed"));
  }
  {
    // Automatic feeding keeps the time-out of the previous conversion.
    Settings settings(kBasic);
    ScanParameterState state;
    state.bManualFeed = true;
    // The state passed in is also the previous one. 77 differs from the initial 30 and from
    // 0xFFFF, so it can survive only if automatic feeding leaves the member untouched.
    state.wManualFeedTimeout = 77;
    ASSERT_TRUE(Translate(settings.Current(), Model(false), state));
    EXPECT_FALSE(state.bManualFeed);
    EXPECT_EQ(state.wManualFeedTimeout, 77);
  }
}

TEST(Feeder, LongDocumentLengthIsConvertedFromMils) {
  Settings settings(kExtended);
  // 3937008 mils times 1.2 are 4724409.6 units, and the fraction is cut off, not rounded. The
  // value is large enough to catch an overflow: multiplied by 1200 first, it would no longer fit
  // in 32 bits.
  settings.Choose(L"//LongDocumentMode", L"On").Range(L"//LongDocumentModeLen", L"3937008");
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(true), state));
  EXPECT_EQ(Field(Block(state, kSlotFront1).dwLongDocumentLength), 4724409u);
  EXPECT_EQ(Field(Block(state, kSlotBack2).dwLongDocumentLength), 4724409u);
}

// The patch-code record as SetBarcodeParams sends it.
TEST(PatchCode, RecordCarriesTheSearchParametersAndTheAreaOfTheFrontWindow) {
  const std::wstring patch = SensorPath(L"PatchCode");
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    // Picks the document and, through the comparison in the loop, the capability of the model as
    // well, so the two cannot disagree in a row.
    DWORD resource;
    // The record in hexadecimal, spaced for reading. In the first row 09F6 is 2550 dots (8.5
    // inches at 300 dpi), 0CE4 is 3300 (11 inches) and the first 80 is the threshold 128.
    const char* expected;
  };
  const std::wstring mono1 = ItemPath(L"Mono1");
  const Case cases[] = {
      {"defaults: vertical, forward, threshold 128; 300 dpi, 8.5 x 11 inches",
       [&](Settings& s) { s.Choose(patch + L"/IsEnabled", L"On"); }, kBasic,
       "0000 0000 0000 09F6 0CE4 80 80 00"},
      {"horizontal, reverse, threshold 200; frame 1 x 2 inches at 0.5, 1.0 inches, 200 dpi",
       [&](Settings& s) {
         // At 200 dpi the area is counted in dots of the front window: left 0.5 inch is 0064
         // (100), top 1 inch is 00C8 (200), width 1 inch is 00C8 and length 2 inches is 0190
         // (400). C8 is the threshold 200, and the last byte turns from 00 to 03 for horizontal
         // and reverse together.
         s.Choose(patch + L"/IsEnabled", L"On")
             .Choose(patch + L"/PatchDirection", L"Horizontal")
             .Choose(patch + L"/PatchSearch", L"Reverse")
             .Range(patch + L"/PatchCodeThreshold", L"200")
             .Choose(mono1 + L"//Resolutions", L"200")
             .Text(mono1 + L"/Frame/Left", L"500")
             .Text(mono1 + L"/Frame/Top", L"1000")
             .Text(mono1 + L"/Frame/Width", L"1000")
             .Text(mono1 + L"/Frame/Length", L"2000");
       },
       kBasic, "0000 0064 00C8 00C8 0190 C8 80 03"},
      {"a missing threshold is sent as 0xFF",
       [&](Settings& s) { s.Choose(patch + L"/IsEnabled", L"On").Remove(patch + L"/PatchCodeThreshold"); }, kBasic,
       "0000 0000 0000 09F6 0CE4 FF 80 00"},
      {"cropping: the width of the frame before it is widened by the overscan",
       [&](Settings& s) { s.Choose(patch + L"/IsEnabled", L"On").Text(mono1 + L"/Frame/Width", L"4000"); }, kExtended,
       "0000 0000 0000 04B0 0CE4 80 80 00"},
      {"cropping withdrawn for want of vertical overscan: the widened width",
       [&](Settings& s) {
         // The order matters: OverScan is taken from every part of the frame and then given back
         // to the width alone. The width is thus still widened by 500 mils on each side, from 4000
         // to 5000, which is 1500 dots at 300 dpi (05DC). In the row above, the unwidened 4000
         // mils give 1200 (04B0).
         s.Choose(patch + L"/IsEnabled", L"On")
             .Text(mono1 + L"/Frame/Width", L"4000")
             .RemoveAttribute(mono1 + L"/Frame/*", L"OverScan")
             .Attribute(mono1 + L"/Frame/Width", L"OverScan", L"On");
       },
       kExtended, "0000 0000 0000 05DC 0CE4 80 80 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings(c.resource);
    c.edit(settings);
    ScanParameterState state;
    ASSERT_TRUE(Translate(settings.Current(), Model(c.resource == kExtended), state));
    EXPECT_TRUE(state.bPatchCodeOn);
    // The expected text covers the first 13 bytes; the 146 zero digits stand for the other 73. The
    // whole record is compared, so a stray byte behind the search parameters fails too.
    EXPECT_EQ(WirePatchCode(state.patchCode), Compact(c.expected) + std::string(146, '0'));
  }
}

TEST(PatchCode, BackOnlyLeavesTheSearchAreaZeroAndOffLeavesTheRecord) {
  const std::wstring patch = SensorPath(L"PatchCode");
  {
    Settings settings(kBasic);
    settings.Choose(patch + L"/IsEnabled", L"On").Set(kFront, false).Set(kBack, true);
    ScanParameterState state;
    ASSERT_TRUE(Translate(settings.Current(), Model(false), state));
    EXPECT_TRUE(state.bPatchCodeOn);
    // The search area comes from the front image source, which is not set here, so its words stay
    // zero. The threshold and the bytes after it do not depend on a side and are filled as usual.
    EXPECT_EQ(WirePatchCode(state.patchCode), Compact("0000 0000 0000 0000 0000 80 80 00") + std::string(146, '0'));
  }
  {
    Settings settings(kBasic);
    ScanParameterState state;
    // Switched on beforehand, so that the false below has to be written by the conversion and is
    // not just the initial value.
    state.bPatchCodeOn = true;
    state.patchCode.byThreshold = 0x33;
    ASSERT_TRUE(Translate(settings.Current(), Model(false), state));
    EXPECT_FALSE(state.bPatchCodeOn);
  }
}

// A document of two document sources and the sensors this model's documents
// lack: staples, the double-feed sensor list and the skew mode.
std::wstring TwoSources(const wchar_t* secondType, const wchar_t* firstExtras = L"") {
  // One 8-bit stream of 8.5 by 11 inches with the settings that a conversion reads from it. They
  // cannot be thinned out freely: a stream without Invert, for one, makes the conversion fail,
  // which the WholeConversion tests use.
  auto stream = [](const wchar_t* id, const wchar_t* resolution) {
    return std::wstring(L"<Item Name=\"Stream\" ID=\"") + id +
           L"\" BitDepth=\"8\" IsSet=\"true\"><Frame><Top>0</Top><Left>0</Left><Width>8500</Width>"
           L"<Length>11000</Length></Frame><Resolutions><Enum><Value IsCurrent=\"true\">" +
           resolution +
           L"</Value></Enum></Resolutions><Filters><Enum><Value IsCurrent=\"true\">None</Value></Enum></Filters>"
           L"<PixelOrders><Enum><Value IsCurrent=\"true\">LeftRight</Value></Enum></PixelOrders>"
           L"<Invert><Enum><Value IsCurrent=\"true\">Off</Value></Enum></Invert></Item>";
  };
  auto source = [&](const wchar_t* id, const wchar_t* type, const wchar_t* resolution, const wchar_t* extras) {
    // A null type leaves the attribute out altogether, which is not the same as an empty one. The
    // failure case for a missing type depends on this.
    std::wstring typeAttribute = type ? std::wstring(L" Type=\"") + type + L"\"" : L"";
    // The extras go in front of the image sources, directly below the document source, so they
    // apply to this source and not to the other one.
    return std::wstring(L"<Item Name=\"DocumentSource\" ID=\"") + id + L"\"" + typeAttribute + L" IsSet=\"true\">" +
           extras + L"<ImageSources><List><Item Name=\"ImageSource\" ID=\"F" + id +
           L"\" Type=\"Front\" IsSet=\"true\"><Streams><List>" + stream(L"G", resolution) +
           L"</List></Streams></Item></List></ImageSources></Item>";
  };
  // ADF is listed first with 300 dpi and Tray second with 600, so the resolution in a block tells
  // which source was converted into it.
  return L"<Scanner><DocumentSources><List>" + source(L"ADF", L"ADF", L"300", firstExtras) +
         source(L"Tray", secondType, L"600", L"") + L"</List></DocumentSources></Scanner>";
}

TEST(DocumentSources, AFeederListedSecondIsConvertedFirst) {
  ScanParameterState state;
  // The type decides the order, not the place in the list: a second source of type Feeder moves to
  // index 0 and pushes ADF to index 1.
  ASSERT_TRUE(Translate(TwoSources(L"Feeder"), Model(true), state));
  EXPECT_EQ(state.sourceId[0], L"Tray");
  EXPECT_EQ(state.sourceId[1], L"ADF");
  EXPECT_EQ(Field(state.Window(0, false, false).wXRes), 600);
  EXPECT_EQ(Field(state.Window(1, false, false).wXRes), 300);
  // Identifiers start again with each document source. Back window 2 of the second source is 0xC0,
  // as in the first, so only its index tells the two blocks apart.
  EXPECT_EQ(state.Window(1, true, true).byWindowIdentifier, 0xC0);
}

TEST(DocumentSources, OtherSecondSourcesComeSecond) {
  ScanParameterState state;
  ASSERT_TRUE(Translate(TwoSources(L"Flatbed"), Model(true), state));
  EXPECT_EQ(state.sourceId[0], L"ADF");
  EXPECT_EQ(state.sourceId[1], L"Tray");
  // Both sources have a front image source only. Reading the back blocks therefore also shows that
  // each source is copied to its own back and not to that of the other.
  EXPECT_EQ(Field(state.Window(0, true, false).wXRes), 300);
  EXPECT_EQ(Field(state.Window(1, true, false).wXRes), 600);
}

TEST(DocumentSources, DocumentsThatCannotBeConvertedFail) {
  struct Case {
    const char* name;
    std::wstring xml;
    const wchar_t* message;
  };
  // Each row breaks one condition. In the second the item exists but lacks IsSet, so it does not
  // count as current; in the third only the second source lacks its type, and that alone refuses
  // the whole document.
  const Case cases[] = {
      {"not XML", L"<Scanner><DocumentSources>", L"ConvertXmlToSettings failed to parse strCurrentSettings"},
      {"no set document source", L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\"/>"
                                 L"</List></DocumentSources></Scanner>",
       L"ConvertXmlToSettings cannot find current DocumentSource"},
      {"second source without a type", TwoSources(nullptr), L"ConvertXmlToSettings cannot find DocumentSource type"},
      {"source without an ID",
       L"<Scanner><Item Name=\"DocumentSource\" Type=\"ADF\" IsSet=\"true\"/></Scanner>",
       L"ConvertXmlToSettings cannot find DocumentSource ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new log for each row, so a message from an earlier row cannot satisfy the check.
    ErrorLines log;
    ScanParameterState state;
    EXPECT_FALSE(Translate(c.xml, Model(true), state));
    EXPECT_TRUE(log.Has(c.message));
  }
}

TEST(DocumentSources, SensorsTheLibraryDocumentsLackAreRead) {
  // The sensor has no action and no sensitivity, and its list names only the centre and right
  // sensors. This one text thus covers the value that is missing, the entry that is absent and the
  // entry that is listed but not set.
  const wchar_t* extras =
      L"<StaplesDetect><Enum><Value IsCurrent=\"true\">On</Value></Enum></StaplesDetect>"
      L"<SkewMode><Enum><Value IsCurrent=\"true\">1</Value></Enum></SkewMode>"
      L"<Sensors><List><Item Name=\"Sensor\" ID=\"Ultrasonic\" Type=\"DFD\"><IsEnabled>On</IsEnabled>"
      L"<DFDsensors><List><Item ID=\"DFDSensorCenter\" IsSet=\"false\"/><Item ID=\"DFDSensorRight\" IsSet=\"true\"/>"
      L"</List></DFDsensors></Item></List></Sensors>";
  ErrorLines log;
  ScanParameterState state;
  ASSERT_TRUE(Translate(TwoSources(L"Flatbed", extras), Model(true), state));
  const WindowDescriptor& w = state.Window(0, false, false);
  // Staples 0x40, double-feed stop (the action is missing: no stop bit),
  // skew mode 1 0x10.
  EXPECT_EQ(w.bySupportedFeatures_0x29, 0x50);
  // The left sensor is not listed and the centre one is not set: both off.
  EXPECT_EQ(w.byMirrorImage, 0x06);
  // 0x10 is the bit that the double-feed rows of the Sensors test also gain when the sensor is
  // switched on.
  EXPECT_EQ(w.bySupportedFeatures_0x38, 0x30);
  // The same value as sensitivity -1 in the Sensors test, here reached with no sensitivity in the
  // document at all.
  EXPECT_EQ(w.bySupportedFeatures_0x2D, 0x02);
  EXPECT_TRUE(log.Has(L"ConvertXmlToSettings cannot find DFD action mode"));
  // The second source has none of them.
  EXPECT_EQ(state.Window(1, false, false).bySupportedFeatures_0x29, 0x00);
}

TEST(LengthLimits, FoldedCornersUpTo14InchesWithoutTheExtendedCapability) {
  const std::wstring mono1 = ItemPath(L"Mono1");
  // 14000 mils is the last length allowed, and one mil more is too long. The mirror byte then
  // loses only 0x10, the folded-corner bit, and keeps 0x20. The gamma byte is 0x80 in both rows
  // because automatic brightness was not asked for.
  for (const auto& [length, mirror, gamma] : {std::tuple{L"14000", 0x30, 0x80}, std::tuple{L"14001", 0x20, 0x80}}) {
    SCOPED_TRACE(pal::to_utf8(length));
    Settings settings(kBasic);
    settings.Choose(SensorPath(L"DogEar") + L"/IsEnabled", L"On").Text(mono1 + L"/Frame/Length", length);
    ScanParameterState state;
    ASSERT_TRUE(Translate(settings.Current(), Model(false), state));
    for (int slot = 0; slot < kSlotsPerSource; ++slot) {
      EXPECT_EQ(Block(state, slot).byMirrorImage, mirror);
      EXPECT_EQ(Block(state, slot).byGammaCorrection, gamma);
    }
  }
  // The limit restores the downloaded gamma of a page that asked for
  // automatic brightness.
  Settings settings(kBasic);
  settings.Choose(mono1 + L"//AutoBrightness", L"On").Text(mono1 + L"/Frame/Length", L"14001");
  ScanParameterState state;
  ASSERT_TRUE(Translate(settings.Current(), Model(false), state));
  // The last block of the source is read on purpose: the limit has to reach the copies too, not
  // just front window 1.
  EXPECT_EQ(Block(state, kSlotBack2).byGammaCorrection, 0x80);
}

TEST(LengthLimits, RotationUpTo5504LinesWithTheExtendedCapability) {
  const std::wstring mono1 = ItemPath(L"Mono1");
  // 18347 mils are 22016 units: 5504 lines at 300 dpi; a top of 1 mil adds
  // one unit, still 5504 lines; 18350 mils are 22020 units, 5505 lines.
  struct Case {
    const wchar_t* top;
    const wchar_t* length;
    WORD longestScan;
    BYTE flags;
  };
  // The last two rows differ only in the longest scan. A page of 5505 lines is within 6000 and
  // still loses its rotation, so this limit holds apart from that of the longest scan. Only the
  // top two bits are cleared: 0xC1 becomes 0x01.
  for (const Case& c : {Case{L"0", L"18347", 0, 0xC1}, Case{L"1", L"18347", 0, 0xC1},
                        Case{L"0", L"18350", 0, 0x01}, Case{L"0", L"18350", 6000, 0x01}}) {
    SCOPED_TRACE(pal::to_utf8(std::wstring(c.top) + L" " + c.length));
    Settings settings(kExtended);
    settings.Choose(kFront + L"/Rotations", L"270")
        .Text(mono1 + L"/Frame/Top", c.top)
        .Text(mono1 + L"/Frame/Length", c.length);
    ScanParameterState state;
    ASSERT_TRUE(Translate(settings.Current(), Model(true, c.longestScan), state));
    for (int slot = 0; slot < kSlotsPerSource; ++slot) EXPECT_EQ(Block(state, slot).byImageFlags, c.flags);
  }
}

TEST(LengthLimits, PagesBeyondTheLongestScanLoseThePageProcessing) {
  const std::wstring color1 = ItemPath(L"Color1");
  Settings settings(kExtended);
  // Switches on everything that the limit is to take away, so each field below has a bit to lose.
  // With automatic colour and both streams set, window 1 is the colour image and window 2 the
  // bilevel alternative.
  settings.Set(color1, true)
      .Choose(SensorPath(L"DogEar") + L"/IsEnabled", L"On")
      .Choose(L"//LengthDetection", L"Off")
      .Choose(kFront + L"/DiscardBlankPages", L"On")
      .Choose(kFront + L"/AutoColor", L"On")
      .Choose(color1 + L"//BackgroundRemoval", L"On")
      .Choose(color1 + L"//SmoothBackground", L"On")
      .Choose(color1 + L"//AutoBrightness", L"On");
  const std::wstring current = settings.Current();
  // 11 inches at 300 dpi are 3300 lines.
  for (WORD longestScan : {WORD{0}, WORD{3300}, WORD{3299}}) {
    SCOPED_TRACE(longestScan);
    ScanParameterState state;
    ASSERT_TRUE(Translate(current, Model(true, longestScan), state));
    const bool limited = longestScan == 3299;
    for (int slot = 0; slot < kSlotsPerSource; ++slot) {
      SCOPED_TRACE(slot);
      const WindowDescriptor& w = Block(state, slot);
      // The colour windows; the bilevel alternative has neither.
      const bool colour = slot == kSlotFront1 || slot == kSlotBack1;
      // Only the folded-corner bit 0x10 goes; 0x20 belongs to exit speed control and is no page
      // processing, so it stays.
      EXPECT_EQ(w.byMirrorImage, limited ? 0x20 : 0x30);
      // The condition reads as (limited or not colour): 0x80 is the downloaded gamma, and 15
      // appears only in a colour window within the limit, where automatic brightness is in force.
      EXPECT_EQ(w.byGammaCorrection, limited || !colour ? 0x80 : 15);
      EXPECT_EQ(w.bySupportedFeatures_0x29, limited ? 0x00 : 0x08);
      EXPECT_EQ(w.bySupportedFeatures_0x38, limited ? 0x00 : 0x40);
      EXPECT_EQ(w.bySupportedFeatures_0x3E, limited ? 0x00 : 0x30);
      // Length detection takes over from the cropping.
      EXPECT_EQ(w.byDocumentSize, 0x40);
      EXPECT_EQ(w.byBackgroundMode, limited || !colour ? 0x00 : 0xC0);
      EXPECT_EQ(w.byBlankPageMode, limited ? 0x00 : 0xC0);
      EXPECT_EQ(w.byAutoColorMode, limited ? 0x00 : 0xC0);
    }
  }
}

// The conversion as the settings model runs it.
class WholeConversion : public ::testing::Test {
 protected:
  // The parameters of an earlier conversion.
  ScanParameterState Previous() {
    Settings settings(kBasic);
    // 600 dpi instead of the document's 300 makes the earlier parameters differ from those of the
    // next conversion, so a kept state and a replaced one can be told apart.
    settings.Choose(ItemPath(L"Mono1") + L"//Resolutions", L"600");
    ScanParameterState state;
    CSettingsTranslation translation(Model(false));
    // The gamma step may be empty: the conversion succeeds without one. EXPECT is needed here
    // because the ASSERT macros return without a value, which a function with a result does not
    // allow.
    EXPECT_TRUE(translation.ConvertXmlToSettings(CComBSTR(settings.Current()), settings.Supported(), state, nullptr));
    return state;
  }
  static std::string Bytes(const ScanParameterState& s) {
    // Joins the records, as raw bytes in hexadecimal, with the switches and the time-out into one
    // text, so a single comparison covers them. A letter stands for a switch that is on and a dash
    // for one that is off.
    return Hex(s.windows.data(), sizeof s.windows) + Hex(s.sourceMode.data(), sizeof s.sourceMode) +
           Hex(&s.patchCode, sizeof s.patchCode) + Hex(s.imprinter.data(), sizeof s.imprinter) +
           (s.bManualFeed ? "M" : "-") + std::to_string(s.wManualFeedTimeout) + (s.bPatchCodeOn ? "P" : "-") +
           (s.bImprinterOn[0] ? "T" : "-") + (s.bImprinterOn[1] ? "B" : "-") + pal::to_utf8(s.sourceId[0]);
  }
};

TEST_F(WholeConversion, SuccessReplacesTheParameters) {
  ScanParameterState state = Previous();
  Settings settings(kBasic);
  settings.Choose(L"//AutoFeed/IsEnabled", L"Off");
  int gammaSteps = 0;
  CSettingsTranslation translation(Model(false));
  ASSERT_TRUE(translation.ConvertXmlToSettings(CComBSTR(settings.Current()), settings.Supported(), state, [&] {
    ++gammaSteps;
    return true;
  }));
  // The step runs once for the whole document, not once for each document source or window.
  EXPECT_EQ(gammaSteps, 1);
  EXPECT_EQ(Field(state.Window(0, false, false).wXRes), 300);
  EXPECT_TRUE(state.bManualFeed);
  // The supported document has no imprinter that is set. That counts as success with the imprinter
  // off, so it does not hold back the new parameters.
  EXPECT_FALSE(state.bImprinterOn[0]);
  EXPECT_FALSE(state.bImprinterOn[1]);
}

// A failure at any step keeps every parameter of the last good conversion,
// the feed and patch-code switches as well: a refused document never sets
// the scanner up.
TEST_F(WholeConversion, AFailureAtAnyStepKeepsEveryParameter) {
  const std::wstring patch = SensorPath(L"PatchCode");
  auto refusedDocument = [&](Settings& s) {
    // Manual feed and the patch-code search are switched on by the first step, the document
    // sources. If that step wrote straight into the caller's state, both would remain there after
    // a failure.
    s.Choose(L"//AutoFeed/IsEnabled", L"Off").Choose(patch + L"/IsEnabled", L"On");
  };
  struct Case {
    const char* name;
    bool imageValueMissing;
    bool gammaFails;
    bool imprinterFails;
    // The expected number of gamma calls shows the order of the steps: 0 when the document sources
    // fail before it, 1 when it fails itself, and 1 when the imprinters fail after it.
    int gammaSteps;
  };
  for (const Case& c : {Case{"image value missing", true, false, false, 0}, Case{"gamma step", false, true, false, 1},
                        Case{"imprinter text", false, false, true, 1}}) {
    SCOPED_TRACE(c.name);
    const ScanParameterState previous = Previous();
    ScanParameterState state = previous;
    Settings settings(kBasic);
    refusedDocument(settings);
    if (c.imageValueMissing) settings.Remove(ItemPath(L"Mono1") + L"//Invert");
    MSXML6StoreBSTR supported;
    // One character more than the 72 bytes of the imprint field. A text longer than the field is
    // refused outright, whereas a short text whose tokens grow too long is only cut off and would
    // not fail.
    const std::wstring longText(73, L'x');
    // The imprinter carries nothing but its text. The other values are missing, which is logged
    // and replaced by defaults, so the length of the text alone decides whether this step fails.
    ASSERT_TRUE(supported.ParseXML(
        (L"<Scanner><Imprinters><List><Item Name=\"Imprinter\" ID=\"TopBefore\" IsSet=\"true\"><PrinterEscString>" +
         std::wstring(c.imprinterFails ? longText : L"ok") + L"</PrinterEscString></Item></List></Imprinters></Scanner>")
            .c_str()));
    int gammaSteps = 0;
    CSettingsTranslation translation(Model(false));
    EXPECT_FALSE(translation.ConvertXmlToSettings(CComBSTR(settings.Current()), supported, state, [&] {
      ++gammaSteps;
      return !c.gammaFails;
    }));
    EXPECT_EQ(gammaSteps, c.gammaSteps);
    // Compared with the copy taken before the call. The steps that had already succeeded, such as
    // the document sources in the gamma and imprinter rows, must leave no trace either.
    EXPECT_EQ(Bytes(state), Bytes(previous));
  }
}

}  // namespace
