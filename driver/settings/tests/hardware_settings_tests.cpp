// The hardware settings: the scanner's data written into the supported
// document, the length limits of the extended document and the hardware
// image-processing switches of HWProps.ini.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "driver/settings/tests/settings_test_support.h"

namespace {

using settingstest::CurrentOf;
using settingstest::Doc;
using settingstest::ServeDocument;
using settingstest::SupportedOf;
using settingstest::TestModel;
using settingstest::WriteHwProp;

// Fixture for tests that feed process-wide scanner data, HWProps.ini switches and the registry
// into a model and read the resulting XML. The tests count on the reset in SetUp:
// WithoutHWPropsEveryFeatureIsOffered needs no switch left over from another test, and
// TuneDTFromTheRegistry needs its value to be absent at first.
struct HardwareSettings : ::testing::Test {
  void SetUp() override { settingstest::ClearMachine(); }
  // Overwrites just these four fields of the process-wide record; the rest of it keeps its values.
  // Call it before model.Init(), which carries the record into the document.
  static void SetSupportInfo(BYTE features, WORD memory, BYTE pFont, BYTE sRGB) {
    UpdateProcessScannerData([=](ProcessScannerData& data) {
      data.supportInfo.bySupportedFeatures = features;
      data.supportInfo.wTotalMemorySize = memory;
      data.supportInfo.byPFont = pFont;
      data.supportInfo.bysRGB = sRGB;
    });
  }
};

TEST_F(HardwareSettings, ScannerDataGoesIntoTheDocument) {
  // One feature is set on each side, so swapped bits would show: FrontBackground and
  // BackPostImprinter must read 1, while BackBackground and FrontPreImprinter read 0.
  SetSupportInfo(kSupportFrontBlackBackground | kSupportBackPostImprinter, 64, 0, 0);
  UpdateProcessScannerData([](ProcessScannerData& data) {
    data.serialNumber = L"A1B2C3D4E5F60";
    data.firmwareVersion = L"1.05";
    // Passed through a signed 32-bit number, this count would come out as -294967296; ADFCount
    // below must read 4000000000.
    data.feederTotal = 4000000000u;  // beyond the signed range
    data.rollerScanCount = 1234;
    data.clearRollerScanCount = 56;
    data.rollerWarning = 400000;
    data.clearRollerWarning = 20000;
    // The order is minimum, maximum, default, as the attribute checks on OffTimeout show: 30, 4320
    // and 240.
    data.powerTimeoutLimits = {30, 4320, 240};
  });
  TestModel model;
  model.SetPowerSavingTime(20);
  model.SetPowerOffTime(120);
  // The TWAIN data source version comes first and the driver version second; swapping them would
  // exchange TWAINDSVersion and DriverVersion in the document.
  model.SetVersions(L"2, 1, 0, 7", L"3, 0, 0, 12");
  model.SetDefaultFirmwareVersion(L"2.00");
  model.SetCanUpdateFirmware(true);
  ASSERT_TRUE(model.Init());

  // The supported and the current document must carry the same hardware data, so both run through
  // the same checks.
  for (const std::wstring& xml : {SupportedOf(model), CurrentOf(model)}) {
    Doc doc(xml);
    const std::wstring hw = L"/Scanner/HardwareSettings/";
    struct Item {
      const wchar_t* path;
      const wchar_t* text;
    } items[] = {
        {L"FrontBackground", L"1"},
        {L"BackBackground", L"0"},
        {L"FrontPreImprinter", L"0"},
        {L"BackPostImprinter", L"1"},
        {L"ScannerMemory", L"64"},
        {L"SleepTimeout/Range/Value", L"20"},
        {L"OffTimeout/Range/Value", L"120"},
        {L"RollerScanCount", L"1234"},
        {L"ClearRollerScanCount", L"56"},
        {L"ADFCount", L"4000000000"},
        {L"RollerScanWarning", L"400000"},
        {L"ClearRollerScanWarning", L"20000"},
        {L"ProductName", L"Oradel Folivar 7310"},
        {L"VendorName", L"Oradel Incorporated"},
        {L"ModelID", L"14881"},
        {L"VendorID", L"14956"},
        {L"ScannerModel", L"FV7310"},
        {L"SerialNumber", L"A1B2C3D4E5F60"},
        {L"FirmwareVersion", L"1.05"},
        {L"DriverVersion", L"3, 0, 0, 12"},
        {L"TWAINDSVersion", L"2, 1, 0, 7"},
        {L"DefaultFirmwareVersion", L"2.00"},
        {L"CanUpdateFirmware", L"1"},
    };
    for (const Item& item : items) EXPECT_EQ(doc.Text(hw + item.path), item.text) << item.path;
    const std::wstring off = hw + L"OffTimeout/Range/Value";
    EXPECT_EQ(doc.Attribute(off, L"Minimum"), L"30");
    EXPECT_EQ(doc.Attribute(off, L"Maximum"), L"4320");
    EXPECT_EQ(doc.Attribute(off, L"Default"), L"240");
    // The sleep timeout keeps its own maximum of 60. The limits in powerTimeoutLimits belong to
    // the off timeout and must not spill over to this node.
    EXPECT_EQ(doc.Attribute(hw + L"SleepTimeout/Range/Value", L"Maximum"), L"60");
    // The two items the resources lack come last, in this order.
    MSXML6StoreBSTR& store = doc.store();
    // The store works on a current node: SetContext moves to the node the XPath selects, and
    // GetCurrentNodeName then reads that node's name. The context must therefore be set anew
    // before each read.
    ASSERT_TRUE(store.SetContext(L"/Scanner/HardwareSettings/*[last() - 1]"));
    CComBSTR name;
    store.GetCurrentNodeName(name);
    EXPECT_EQ(name, L"ProductName");
    ASSERT_TRUE(store.SetContext(L"/Scanner/HardwareSettings/*[last()]"));
    store.GetCurrentNodeName(name);
    EXPECT_EQ(name, L"VendorID");
    EXPECT_EQ(doc.Count(L"//HardwareSettings/ProductName"), 1);
  }
  EXPECT_EQ(model.GetSerialNumber(), L"A1B2C3D4E5F60");
  // The off time given to the model also ends up in the process-wide record, so it is not private
  // to this one model.
  EXPECT_EQ(GetProcessScannerData().powerOffTime, 120u);

  // Applying the data again changes nothing more and creates nothing twice.
  const std::wstring once = SupportedOf(model);
  // Init has already applied the data once. Comparing the complete XML text before and after
  // catches changed values as well as a second ProductName or VendorID appended at the end.
  ASSERT_TRUE(model.ApplyNvData());
  EXPECT_EQ(SupportedOf(model), once);
}

// The model has no default firmware version of its own here, so the getter is empty until Init
// loads a document and then takes over the 1.02 found there. The scanner features are left at
// their cleared state, which is why FrontBackground reads 0.
TEST_F(HardwareSettings, DefaultFirmwareVersionFromTheDocumentWhenNoneIsGiven) {
  TestModel model;
  EXPECT_EQ(model.GetDefaultFirmwareVersion(), L"");
  ASSERT_TRUE(model.Init());
  EXPECT_EQ(model.GetDefaultFirmwareVersion(), L"1.02");
  Doc doc(SupportedOf(model));
  EXPECT_EQ(doc.Text(L"//HardwareSettings/DefaultFirmwareVersion"), L"1.02");
  EXPECT_EQ(doc.Text(L"//HardwareSettings/CanUpdateFirmware"), L"0");
  EXPECT_EQ(doc.Text(L"//HardwareSettings/FrontBackground"), L"0");
}

// Shows which failed write is fatal. A sleep timeout that cannot be written makes ApplyNvData
// return false and Init fail with it, whereas an off timeout that cannot be written leaves one
// message and lets the work go on.
TEST_F(HardwareSettings, ApplyNvDataStopsAtTheFirstFailedWrite) {
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", 1);
  const std::wstring sources =
      L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\" IsSet=\"true\"/></List>"
      L"</DocumentSources>";
  const std::wstring sleep =
      L"<SleepTimeout><Range><Value Minimum=\"0\" Maximum=\"60\" Step=\"1\" Default=\"15\">15</Value></Range>"
      L"</SleepTimeout>";
  // Both times are set in the process record and not through the model's setters. The 25 differs
  // from the 15 in the served document, so reading 25 back later proves that the value was
  // written.
  UpdateProcessScannerData([](ProcessScannerData& data) {
    data.powerSavingTime = 25;
    data.powerOffTime = 50;
  });

  // Without a sleep timeout the data cannot be applied, and the model does
  // not come up.
  settingstest::DocumentOnlyModel broken;
  // This document and the next one differ only in the SleepTimeout element, so that element alone
  // decides whether Init succeeds.
  broken.SetResourceLoader(ServeDocument(L"<Scanner><HardwareSettings/>" + sources + L"</Scanner>"));
  EXPECT_FALSE(broken.Init());
  // The messages run from the innermost call outwards, since each caller logs its own failure
  // after the one below it has returned. The whole list is compared, so an extra message fails the
  // test too.
  EXPECT_EQ(log->Messages(), (std::vector<std::wstring>{L"ApplyNvData failed to set PowerSavingTime = 25",
                                                        L"Reset failed because ApplyNvData() failed",
                                                        L"Init failed because Reset() failed"}));
  // A failed Init leaves no half-filled current document behind.
  EXPECT_EQ(broken.GetCurrent(), nullptr);

  // A missing off timeout is only reported; the rest is written.
  log->Clear();
  settingstest::DocumentOnlyModel noOffTimeout;
  noOffTimeout.SetResourceLoader(ServeDocument(L"<Scanner><HardwareSettings>" + sleep + L"</HardwareSettings>" +
                                               sources + L"</Scanner>"));
  ASSERT_TRUE(noOffTimeout.Init());
  EXPECT_EQ(log->Messages(), std::vector<std::wstring>{L"ApplyNvData failed to set PowerOffTime = 50"});
  Doc doc(SupportedOf(noOffTimeout));
  EXPECT_EQ(doc.Text(L"//SleepTimeout/Range/Value"), L"25");
  // The served document has no VendorID, so finding it shows that ApplyNvData went on after the
  // off timeout and created the node.
  EXPECT_EQ(doc.Text(L"//HardwareSettings/VendorID"), L"14956");
  // Unlike VendorID, a missing timeout is not created by the write.
  EXPECT_FALSE(doc.Has(L"//OffTimeout"));
}

// Before Init there is no supported document. ApplyNvData then reports success without doing
// anything, so calling it early is not an error.
TEST_F(HardwareSettings, BeforeAnyDocumentThereIsNothingToApply) {
  TestModel model;
  EXPECT_TRUE(model.ApplyNvData());
  EXPECT_EQ(model.GetSupported(), nullptr);
}

// The longest scan length replaces the zero MaxLen attributes only when the scanner reports the
// extended capability. With 30000, AutoCrop gets MaxLen 30000 and the same line limit; with 0, the
// attribute is removed and the line limit is 0.
TEST_F(HardwareSettings, LengthLimitsOfTheExtendedDocument) {
  struct Case {
    // Goes into supportInfo.bysRGB, the byte that carries kSupportExtendedCapability.
    BYTE sRGB;
    WORD longest;
    const wchar_t* maxLen;       // of the AutoCrop setting; "<none>": removed
    const wchar_t* linesLimit;   // MaxLinesLimit of AutoCrop
  } cases[] = {
      {kSupportExtendedCapability, 0, L"<none>", L"0"},
      {kSupportExtendedCapability, 30000, L"30000", L"30000"},
      {0x00, 30000, L"0", L"0"},  // no extended capability: the document stays as it is
  };
  // Counts the zero limits in the untouched resource. The assertion that there are some keeps the
  // later comparison from passing with nothing to replace.
  const int zeroMaxLen = Doc(settingstest::ResourceText(IDR_XML_SUPPORTED_SETTINGS_EXTENDED)).Count(L"//*[@MaxLen='0']");
  ASSERT_GT(zeroMaxLen, 0);
  for (const Case& c : cases) {
    SetSupportInfo(0, 16, 0, c.sRGB);
    UpdateProcessScannerData([&](ProcessScannerData& data) { data.longestScan = c.longest; });
    TestModel model(IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
    ASSERT_TRUE(model.Init());
    Doc doc(SupportedOf(model));
    const std::wstring front = L"//Item[@ID='Front1']";
    EXPECT_EQ(doc.Attribute(front + L"/AutoCrop", L"MaxLen"), c.maxLen) << c.longest;
    // With the capability no zero limit may survive anywhere in the document, not just on
    // AutoCrop; without it, all of the resource's zero limits must still be there.
    EXPECT_EQ(doc.Count(L"//*[@MaxLen='0']"), c.sRGB ? 0 : zeroMaxLen) << c.longest;
    EXPECT_EQ(doc.Text(front + L"/MaxLinesLimit/List/Item[@Name='AutoCrop']"), c.linesLimit) << c.longest;
    // The limit for Rotations stays 5024 in each case, so the scan length must reach the AutoCrop
    // entry alone.
    EXPECT_EQ(doc.Text(front + L"/MaxLinesLimit/List/Item[@Name='Rotations']"), L"5024") << c.longest;
  }
}

TEST_F(HardwareSettings, BackgroundsAndImprinters) {
  // Background starts at 7, a value no case expects, so a 0 or 255 read back must have been
  // written by the model. The item Plain has no Background and must not gain one.
  const std::wstring document =
      L"<Scanner Name=\"Imprinting\">"
      L"<Imprinter><List><Item ID=\"TopBefore\"/><Item ID=\"BottomAfter\"/></List></Imprinter>"
      L"<Counters><ResetValue>0</ResetValue><Level2CounterStart>0</Level2CounterStart></Counters>"
      L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\" IsSet=\"true\">"
      L"<ImageSources><List>"
      L"<Item Name=\"ImageSource\" ID=\"Front1\" Type=\"Front\" IsSet=\"true\" Background=\"7\"/>"
      L"<Item Name=\"ImageSource\" ID=\"Back1\" Type=\"Back\" Background=\"7\"/>"
      L"<Item Name=\"ImageSource\" ID=\"Plain\" Type=\"Back\"/>"
      L"</List></ImageSources></Item></List></DocumentSources></Scanner>";
  // A black-background bit gives 0 on its own side and its absence gives 255. In the third case
  // the imprinter stays and the counter nodes go; in the other three it is the other way round.
  struct Case {
    BYTE features;
    BYTE pFont;
    const wchar_t* front;
    const wchar_t* back;
    bool imprinter;
    // With both imprinters present, TopBefore alone is marked current and BottomAfter gets no
    // IsCurrent attribute.
    const wchar_t* topCurrent;
    const wchar_t* bottomCurrent;
    bool counters;
  } cases[] = {
      {0x00, 0x00, L"255", L"255", false, L"<none>", L"<none>", true},
      {kSupportFrontBlackBackground, 0x00, L"0", L"255", false, L"<none>", L"<none>", true},
      {kSupportBackBlackBackground | kSupportFrontPreImprinter | kSupportBackPostImprinter, 0x00, L"255", L"0", true, L"true",
       L"<none>", false},
      {kSupportBackPostImprinter, kSupportImprinterCounters, L"255", L"255", false, L"<none>", L"<none>", true},
  };
  for (const Case& c : cases) {
    SetSupportInfo(c.features, 16, c.pFont, 0);
    settingstest::DocumentOnlyModel model;
    model.SetResourceLoader(ServeDocument(document));
    ASSERT_TRUE(model.Init());
    Doc doc(SupportedOf(model));
    EXPECT_EQ(doc.Attribute(L"//Item[@ID='Front1']", L"Background"), c.front) << int(c.features);
    EXPECT_EQ(doc.Attribute(L"//Item[@ID='Back1']", L"Background"), c.back) << int(c.features);
    EXPECT_EQ(doc.Attribute(L"//Item[@ID='Plain']", L"Background"), L"<none>");
    EXPECT_EQ(doc.Has(L"//Imprinter"), c.imprinter) << int(c.features);
    EXPECT_EQ(doc.Attribute(L"//Item[@ID='TopBefore']", L"IsCurrent"), c.topCurrent) << int(c.features);
    EXPECT_EQ(doc.Attribute(L"//Item[@ID='BottomAfter']", L"IsCurrent"), c.bottomCurrent) << int(c.features);
    EXPECT_EQ(doc.Has(L"//ResetValue"), c.counters) << int(c.features);
    EXPECT_EQ(doc.Has(L"//Level2CounterStart"), c.counters) << int(c.features);
  }
}

// What each switch takes out of the extended document when it is 0.
struct SwitchCase {
  const wchar_t* key;
  // XPath expressions that must match while the switch is on and match nothing once it is off. The
  // two enumerations exclude Threshold and None, because those values stay when the switch is off.
  std::vector<std::wstring> gone;
};

// The order must follow CScannerSettings_Tes::HwipSwitch, since a test turns an entry's position
// into that enum. The vector is static, so references to its entries stay valid and tests can tell
// entries apart by address.
const std::vector<SwitchCase>& SwitchCases() {
  static const std::vector<SwitchCase> cases = {
      {L"HWIP_ACD", {L"//AutoColor"}},
      {L"HWIP_BDR", {L"//BitDepthReductions/Enum/Value[.!='Threshold']"}},
      {L"HWIP_CropDeskew", {L"//AutoCrop", L"//Straighten", L"//*[@Type='DogEar']"}},
      {L"HWIP_Despeckle", {L"//Despeckle"}},
      {L"HWIP_IE", {L"//ImageEmphasis"}},
      {L"HWIP_RB", {L"//BackgroundRemoval"}},
      {L"HWIP_Rotate", {L"//Rotations", L"//AlternateSides"}},
      {L"HWIP_BPD", {L"//DiscardBlankPages"}},
      {L"HWIP_SB", {L"//SmoothBackground"}},
      {L"HWIP_ColorDropout", {L"//Filters/Enum/Value[.!='None']"}},
  };
  return cases;
}

TEST_F(HardwareSettings, WithoutHWPropsEveryFeatureIsOffered) {
  TestModel model(IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
  ASSERT_TRUE(model.Init());
  Doc doc(SupportedOf(model));
  for (const SwitchCase& c : SwitchCases()) {
    // The distance from the first entry is the enum value: HWIP_ACD gives 0, HWIP_BDR gives 1 and
    // so on.
    EXPECT_TRUE(model.IsHwipEnabled(static_cast<CScannerSettings_Tes::HwipSwitch>(&c - &SwitchCases()[0])));
    for (const std::wstring& path : c.gone) EXPECT_TRUE(doc.Has(path)) << path;
  }
  EXPECT_EQ(model.GetModelFolderPath(), L"C:\\Program Files (x86)\\Corvantis\\FV7310\\");
}

TEST_F(HardwareSettings, EachSwitchRemovesItsFeaturesOnly) {
  for (const SwitchCase& off : SwitchCases()) {
    // All the keys are written on each pass, so the switch turned off in the previous pass goes
    // back to 1 and exactly one is off.
    for (const SwitchCase& c : SwitchCases()) WriteHwProp(c.key, &c == &off ? L"0" : L"1");
    TestModel model(IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
    ASSERT_TRUE(model.Init());
    Doc doc(SupportedOf(model));
    // Checks every path of every switch, not just those of the one turned off. With HWIP_Rotate at
    // 0, Rotations and AlternateSides must be gone while AutoCrop and the others are still found.
    for (const SwitchCase& c : SwitchCases())
      for (const std::wstring& path : c.gone) EXPECT_EQ(doc.Has(path), &c != &off) << off.key << ": " << path;
  }
}

TEST_F(HardwareSettings, ReducedEnumerationsKeepTheirOneValueCurrent) {
  WriteHwProp(L"HWIP_BDR", L"0");
  WriteHwProp(L"HWIP_ColorDropout", L"0");
  TestModel model(IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
  ASSERT_TRUE(model.Init());
  for (const std::wstring& xml : {SupportedOf(model), CurrentOf(model)}) {
    Doc doc(xml);
    // Bilevel streams offer threshold only, current and default; the
    // resource's default "Dynamic" is gone.
    EXPECT_EQ(doc.Count(L"//BitDepthReductions/Enum/Value"), doc.Count(L"//BitDepthReductions"));
    // As many matching values as enumerations, together with the equal total above, means that
    // each enumeration holds this one value and that it is marked both current and default.
    EXPECT_EQ(doc.Count(L"//BitDepthReductions/Enum/Value[.='Threshold'][@IsCurrent='true']"
                        L"[@IsDefault='true']"),
              doc.Count(L"//BitDepthReductions"));
    EXPECT_EQ(doc.Count(L"//Filters/Enum/Value[.='None'][@IsCurrent='true'][@IsDefault='true']"),
              doc.Count(L"//Filters"));
    EXPECT_EQ(doc.Count(L"//Filters/Enum/Value"), doc.Count(L"//Filters"));
  }
  Doc supported(SupportedOf(model));
  // Fixed counts keep the comparisons above from holding trivially as 0 equal to 0, should the
  // enumerations themselves disappear.
  EXPECT_EQ(supported.Count(L"//BitDepthReductions"), 2);
  EXPECT_EQ(supported.Count(L"//Filters"), 6);
}

TEST_F(HardwareSettings, HWPropsValuesAsTheProfileReadsThem) {
  // Any number but 0 leaves the feature on, so 2 and -1 count as on and blanks around a 0 do not
  // matter. A 0x prefix is read as hexadecimal: 0x10 is 16 and therefore on, where stopping at the
  // x would have given 0.
  struct Case {
    const wchar_t* value;
    bool offered;
  } cases[] = {
      {L"0", false},   {L" 0 ", false}, {L"1", true},   {L"2", true},  {L"-1", true},
      {L"", true},     // an empty value counts as missing
      {L"1x", true},   // the leading digits count
      {L"abc", false}, // no digits read as 0
      {L"0x0", false}, {L"0x10", true},
  };
  for (const Case& c : cases) {
    WriteHwProp(L"HWIP_IE", c.value);
    TestModel model(IDR_XML_SUPPORTED_SETTINGS);
    ASSERT_TRUE(model.Init());
    EXPECT_EQ(model.IsHwipEnabled(CScannerSettings_Tes::kHwipIE), c.offered) << c.value;
    EXPECT_EQ(Doc(SupportedOf(model)).Has(L"//ImageEmphasis"), c.offered) << c.value;
    // HWIP_ACD is never written here, so it must stay on whatever HWIP_IE holds.
    EXPECT_TRUE(model.IsHwipEnabled(CScannerSettings_Tes::kHwipACD));
  }
  // The file is read again at every Init.
  WriteHwProp(L"HWIP_IE", nullptr);
  TestModel model;
  ASSERT_TRUE(model.Init());
  EXPECT_TRUE(model.IsHwipEnabled(CScannerSettings_Tes::kHwipIE));
}

TEST_F(HardwareSettings, HWPropsOfThe32BitWindowsFolder) {
  // Set before both WriteHwProp and Init, so that the switch is written and read under the same
  // kind of Windows folder.
  setenv("FV_32BIT_WINDOWS", "1", 1);
  WriteHwProp(L"HWIP_ACD", L"0");
  TestModel model(IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
  // The result is kept and the variable removed before the assertion. ASSERT_TRUE leaves the test
  // at once on failure, which would otherwise keep the 32-bit setting alive for later tests.
  const bool initialised = model.Init();
  unsetenv("FV_32BIT_WINDOWS");
  ASSERT_TRUE(initialised);
  EXPECT_EQ(model.GetModelFolderPath(), L"C:\\Program Files\\Corvantis\\FV7310\\");
  EXPECT_FALSE(model.IsHwipEnabled(CScannerSettings_Tes::kHwipACD));
  EXPECT_FALSE(Doc(SupportedOf(model)).Has(L"//AutoColor"));
}

TEST_F(HardwareSettings, TuneDTFromTheRegistry) {
  TestModel off;
  ASSERT_TRUE(off.Init());
  EXPECT_FALSE(off.IsTuneDT());
  // Written only after the first model has come up, so the two models differ in nothing but this
  // registry value.
  settingstest::SetMachineDword(L"SOFTWARE\\CORVANTIS\\KPX", L"TuneDT", kTuneDTMagicValue);
  TestModel on;
  ASSERT_TRUE(on.Init());
  EXPECT_TRUE(on.IsTuneDT());
}

// Sessions read the process's scanner data while another writes it: every
// copy is a whole record.
TEST_F(HardwareSettings, ScannerDataCopiesAreWhole) {
  // The writer sets two pairs of equal fields in one update: serial number with firmware version,
  // and feeder total with roller count. A copy in which either pair differs was taken in the
  // middle of an update.
  std::thread writer([] {
    for (int i = 0; i < 20000; ++i) {
      UpdateProcessScannerData([i](ProcessScannerData& data) {
        // The length keeps changing, so the string's storage does too: for i = 57 it is eight S
        // characters followed by 57.
        data.serialNumber = std::wstring(static_cast<std::size_t>(i % 50 + 1), L'S') + std::to_wstring(i);
        data.firmwareVersion = data.serialNumber;
        data.feederTotal = static_cast<DWORD>(i);
        data.rollerScanCount = static_cast<DWORD>(i);
      });
    }
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    const ProcessScannerData copy = GetProcessScannerData();
    // Copies taken before the writer's first update are checked as well, so the record must have
    // both pairs equal when the test starts.
    if (copy.serialNumber != copy.firmwareVersion || copy.feederTotal != copy.rollerScanCount) ++torn;
  }
  // The thread must be joined before the test ends, because destroying a joinable std::thread
  // calls std::terminate.
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
