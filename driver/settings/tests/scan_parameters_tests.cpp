// The scan parameters the model keeps for the scan path: every accepted
// settings document is translated into the windows, the side mode, the feed,
// patch-code and imprinter records and the gamma and tone tables, which the
// scan path reads through the model's accessors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/settings/tests/settings_test_support.h"
#include "driver/translate/tests/translate_test_support.h"

namespace {

using settingstest::CurrentOf;
using settingstest::Send;
using settingstest::ServeDocument;
using settingstest::SupportedOf;
using settingstest::TableText;
using settingstest::TestModel;
using translatetest::ItemPath;
using translatetest::SensorPath;
using translatetest::Settings;

constexpr DWORD kBasic = IDR_XML_SUPPORTED_SETTINGS;
constexpr DWORD kExtended = IDR_XML_SUPPORTED_SETTINGS_EXTENDED;

struct ScanParametersTest : ::testing::Test {
  void SetUp() override {
    settingstest::ClearMachine();
    CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", LogEntryError);
  }
  void TearDown() override { settingstest::ClearMachine(); }
  ScopedCaptureLog log;
};

std::wstring XmlOf(Settings& settings) {
  CComBSTR xml;
  EXPECT_TRUE(settings.Supported().GetXML(xml));
  return std::wstring(xml.view());
}

// The brightness each stream is given, by its kind and side, so that a tone
// record shows which stream it came from.
int BrightnessOf(BYTE composition, bool back) {
  const int base = composition == 5 ? 201 : composition == 2 ? 102 : 53;
  return base + (back ? 1 : 0);
}

struct Side {
  const wchar_t* stream;  // the set stream, null: the side is not scanned
  int resolution;
  BYTE composition;
  BYTE bits;
};

// A client's choice of sides, streams and resolutions, and the windows of
// the first document source it gives.
struct SidesCase {
  const char* name;
  DWORD resource;
  Side front, back;
  BYTE sideMode;
};

TEST_F(ScanParametersTest, AcceptedDocumentsGiveTheWindowsOfTheirSidesStreamsAndResolutions) {
  const Side none{nullptr, 0, 0, 0};
  const SidesCase cases[] = {
      {"front bilevel 300", kBasic, {L"Mono1", 300, 0, 1}, none, kSideModeFront},
      {"front colour 150", kBasic, {L"Color1", 150, 5, 24}, none, kSideModeFront},
      {"back gray 200", kBasic, none, {L"Gray2", 200, 2, 8}, kSideModeBack},
      {"duplex colour 600", kBasic, {L"Color1", 600, 5, 24}, {L"Color2", 600, 5, 24}, kSideModeDuplex},
      {"duplex colour front, bilevel back", kExtended, {L"Color1", 200, 5, 24}, {L"Mono2", 200, 0, 1},
       kSideModeDuplex},
      {"back bilevel 400, extended", kExtended, none, {L"Mono2", 400, 0, 1}, kSideModeBack},
  };
  for (const SidesCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.resource == kExtended)
      UpdateProcessScannerData([](ProcessScannerData& d) { d.supportInfo.bysRGB |= kSupportExtendedCapability; });
    TestModel model(c.resource);
    ASSERT_TRUE(model.Init());

    Settings client = Settings::Of(SupportedOf(model));
    for (const wchar_t* stream : {L"Color1", L"Gray1", L"Mono1", L"Color2", L"Gray2", L"Mono2"}) {
      const BYTE composition = stream[0] == L'C' ? 5 : stream[0] == L'G' ? 2 : 0;
      client.Range(ItemPath(stream) + L"//Brightness", std::to_wstring(BrightnessOf(composition, std::wstring(stream).back() == L'2')));
    }
    client.RemoveAttribute(L"//Item[@Name=\"ImageSource\"][@IsSet]", L"IsSet");
    for (auto [side, source] : {std::pair{&c.front, L"Front1"}, std::pair{&c.back, L"Back1"}}) {
      if (!side->stream) continue;
      client.Set(ItemPath(source), true);
      client.RemoveAttribute(ItemPath(source) + L"//Item[@Name=\"Stream\"][@IsSet]", L"IsSet");
      client.Set(ItemPath(side->stream), true);
      client.Choose(ItemPath(side->stream) + L"/Resolutions", std::to_wstring(side->resolution));
    }
    ASSERT_EQ(Send(model, XmlOf(client)), LLD_OK);

    EXPECT_EQ(model.GetSourceScanMode().bySideMode, c.sideMode);
    EXPECT_EQ(model.GetActiveSourceId(), L"ADF");
    // A side that is not scanned carries the windows of the other.
    const Side& front = c.front.stream ? c.front : c.back;
    const Side& back = c.back.stream ? c.back : c.front;
    for (bool isBack : {false, true}) {
      for (bool second : {false, true}) {
        SCOPED_TRACE(testing::Message() << (isBack ? "back" : "front") << (second ? " window 2" : " window 1"));
        const Side& expected = isBack ? back : front;
        const WindowDescriptor* w = model.GetWindowDescription(isBack, second);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->byWindowIdentifier, (isBack ? 0x80 : 0x00) | (second ? 0x40 : 0x00));
        EXPECT_EQ(static_cast<int>(w->wXRes), expected.resolution);
        EXPECT_EQ(static_cast<int>(w->wYRes), expected.resolution);
        EXPECT_EQ(w->byImgComposition, expected.composition);
        EXPECT_EQ(w->byBitsPerPixel, expected.bits);
        // The frame of the resources, 8.5 by 11 inches, in 1/1200 inch.
        EXPECT_EQ(static_cast<DWORD>(w->dwLength), 13200u);
        // The tone record is the one of the window's composition and side.
        EXPECT_EQ(model.GetToneParams(isBack, second).brightness, BrightnessOf(expected.composition, isBack));
      }
    }
    settingstest::ClearMachine();
  }
}

// Gamma tables and tone records change with the accepted document, and only
// with it; GetGammaTable serves the tables the last conversion kept.
TEST_F(ScanParametersTest, GammaTablesFollowTheAcceptedDocument) {
  TestModel model;
  ASSERT_TRUE(model.Init());
  auto identity = [](int i) { return i; };
  auto inverted = [](int i) { return 255 - i; };
  auto tableOf = [&model](bool front, BYTE composition) {
    BYTE* red = nullptr;
    BYTE* green = nullptr;
    BYTE* blue = nullptr;
    WORD size = 0;
    model.GetGammaTable(&red, &green, &blue, &size, front, composition);
    EXPECT_EQ(size, kGammaEntries);
    EXPECT_EQ(red, green);
    EXPECT_EQ(red, blue);
    return std::vector<BYTE>(red, red + size);
  };
  auto expected = [](int (*entry)(int)) {
    std::vector<BYTE> table(kGammaEntries);
    for (int i = 0; i < kGammaEntries; ++i) table[static_cast<std::size_t>(i)] = static_cast<BYTE>(entry(i));
    return table;
  };
  EXPECT_EQ(tableOf(false, 2), expected(identity));

  Settings client = Settings::Of(SupportedOf(model));
  client.Text(ItemPath(L"Gray2") + L"//Gamma/EightBit/Gray", TableText(inverted));
  ASSERT_EQ(Send(model, XmlOf(client)), LLD_OK);
  EXPECT_EQ(tableOf(false, 2), expected(inverted));
  EXPECT_EQ(tableOf(true, 2), expected(identity));
  EXPECT_EQ(tableOf(false, 0), expected(identity));
}

TEST_F(ScanParametersTest, FeedAndPatchCodeFollowTheAcceptedDocument) {
  TestModel model;
  ASSERT_TRUE(model.Init());
  EXPECT_FALSE(model.IsManualFeed());
  EXPECT_EQ(model.GetManualFeedTimeout(), 30);
  EXPECT_FALSE(model.IsPatchCodeOn());

  Settings client = Settings::Of(SupportedOf(model));
  client.Choose(L"//AutoFeed/IsEnabled", L"Off")
      .Range(L"//AutoFeed/Timeout", L"45")
      .Choose(SensorPath(L"PatchCode") + L"/IsEnabled", L"On")
      .Choose(SensorPath(L"PatchCode") + L"/PatchSearch", L"Reverse")
      .Choose(SensorPath(L"PatchCode") + L"/Action", L"ExcludeContinue")
      .Range(SensorPath(L"PatchCode") + L"/PatchCodeThreshold", L"77");
  ASSERT_EQ(Send(model, XmlOf(client)), LLD_OK);
  EXPECT_TRUE(model.IsManualFeed());
  EXPECT_EQ(model.GetManualFeedTimeout(), 45);
  ASSERT_TRUE(model.IsPatchCodeOn());
  const PatchCodeParams& patch = model.GetPatchCodeParams();
  EXPECT_EQ(patch.byThreshold, 77);
  EXPECT_EQ(patch.byDirection, 0x02);  // vertical, reverse search
  EXPECT_EQ(static_cast<int>(patch.wLength), 11000 * 12 / 10 * 300 / 1200);
  EXPECT_EQ(model.GetSourceScanMode().bExcludePatchSheet, 1);

  // Back to the defaults.
  ASSERT_TRUE(model.Reset());
  EXPECT_FALSE(model.IsManualFeed());
  EXPECT_FALSE(model.IsPatchCodeOn());
  EXPECT_EQ(model.GetSourceScanMode().bExcludePatchSheet, 0);
}

// The basic document with a front imprinter, on a scanner that has one.
std::wstring ImprinterDocument() {
  std::wstring xml = settingstest::ResourceText(kBasic);
  const std::wstring imprinters =
      L"<Imprinters><List><Item Name=\"Imprinter\" ID=\"TopBefore\" IsSet=\"true\" IsSetByDefault=\"true\">"
      L"<CounterStart><Range><Value Minimum=\"0\" Maximum=\"9999999\" Step=\"1\">12</Value></Range></CounterStart>"
      L"<CounterStep><Range><Value Minimum=\"0\" Maximum=\"9\" Step=\"1\">1</Value></Range></CounterStep>"
      L"<PrinterEscString>Page {#0b}</PrinterEscString></Item></List></Imprinters>";
  xml.insert(xml.rfind(L"</Scanner>"), imprinters);
  return xml;
}

TEST_F(ScanParametersTest, ImprinterRecordsComeFromTheSupportedDocument) {
  UpdateProcessScannerData([](ProcessScannerData& d) {
    d.supportInfo.bySupportedFeatures |= kSupportFrontPreImprinter;
    d.supportInfo.byPFont |= kSupportImprinterCounters;
  });
  TestModel model;
  model.SetResourceLoader(ServeDocument(ImprinterDocument()));
  ASSERT_TRUE(model.Init());
  auto text = [&model] {
    const ImprinterParams& p = model.GetImprinterParams(kImprinterTopBefore);
    return std::string(p.byText, p.byReserved_0x04[0]);
  };
  ASSERT_TRUE(model.IsImprinterOn(kImprinterTopBefore));
  EXPECT_FALSE(model.IsImprinterOn(kImprinterBottomAfter));
  EXPECT_FALSE(model.IsImprinterOn(-1));
  EXPECT_FALSE(model.IsImprinterOn(kImprinters));
  EXPECT_EQ(model.GetImprinterParams(kImprinters).byReserved_0x04[0], 0);
  EXPECT_EQ(text(), std::string("Page \x1B\x01" "00000121", 15));

  // A counter that would pass the end of the 72-byte field is left out.
  Settings client = Settings::Of(SupportedOf(model));
  client.Text(L"//PrinterEscString", std::wstring(65, L'x') + L"{#0b}");
  ASSERT_EQ(Send(model, XmlOf(client)), LLD_OK);
  EXPECT_EQ(text(), std::string(65, 'x'));

  // A text longer than the field cannot be printed: the document is
  // refused and the model keeps what it had.
  const std::wstring current = CurrentOf(model);
  client.Text(L"//PrinterEscString", std::wstring(73, L'y'));
  EXPECT_EQ(Send(model, XmlOf(client)), LLD_ERR_UNEXPECTED);
  EXPECT_EQ(text(), std::string(65, 'x'));
  EXPECT_EQ(CurrentOf(model), current);
}

}  // namespace
