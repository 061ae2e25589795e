// The settings model: the supported document per model, the current text as
// the supported document reduced to its current values, Reset, the
// document-source restriction and the shared path routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/settings/settings_xml.h"
#include "driver/settings/tests/settings_test_support.h"

namespace {

using settingstest::CurrentOf;
using settingstest::Doc;
using settingstest::ResourceText;
using settingstest::ServeDocument;
using settingstest::SupportedOf;
using settingstest::TestModel;

// Drives a settings model through Init, Reset and UpdateCurrent and checks the two XML texts it
// hands out: the supported document and the current text derived from it. The checks mostly query
// a text through Doc, which parses it into a store of its own, so that they leave the context of
// the model's store alone. The fixture clears the machine before each test, because registry
// values, HWProps.ini and the process-wide data outlive a model. The SettingsPaths tests at the
// end need no model: they run the path routines on a Doc's store and so do without the fixture.
struct SettingsModel : ::testing::Test {
  void SetUp() override { settingstest::ClearMachine(); }
};

TEST_F(SettingsModel, NothingBeforeInit) {
  TestModel model;
  EXPECT_EQ(model.GetSupported(), nullptr);
  EXPECT_EQ(model.GetCurrent(), nullptr);
  EXPECT_FALSE(model.UpdateCurrent());
  // The flag belongs to the process and not to the model. It is false here because SetUp cleared
  // it, even when an earlier test in the same process has run Init.
  EXPECT_FALSE(IsSettingsInitialised());
  ASSERT_TRUE(model.Init());
  EXPECT_TRUE(IsSettingsInitialised());
  // SupportedOf and CurrentOf attach the returned BSTR to a CComBSTR, which frees it, so each
  // getter call has to hand out a string that the caller owns.
  EXPECT_NE(SupportedOf(model), L"");
  EXPECT_NE(CurrentOf(model), L"");
}

// The current text of each resource: every Enum keeps exactly its current
// value, every List its set items (and the sensors that are always set up),
// Range values stay whole, and Limits go.
class CurrentText : public SettingsModel, public ::testing::WithParamInterface<DWORD> {};

// Checks rules instead of fixed values, so one body serves both resources: each expectation is a
// count or a text compared between the two documents.
TEST_P(CurrentText, IsTheSupportedDocumentReducedToCurrentValues) {
  TestModel model(GetParam());
  ASSERT_TRUE(model.Init());
  Doc supported(SupportedOf(model));
  Doc current(CurrentOf(model));
  ASSERT_TRUE(supported.ok());
  ASSERT_TRUE(current.ok());

  // Every Enum of the current text has one value, the one the supported
  // document marks current at the same place.
  const int enums = current.Count(L"//Enum");
  // Keeps the checks below from passing on nothing: without any Enum, the counts would agree as 0
  // and 0 and the path loop would not run.
  EXPECT_GT(enums, 20);
  // An Enum with a single child element can add at most one Value to this count, so the count
  // reaches the number of Enums only if every Enum holds exactly one Value and that one is marked
  // current.
  EXPECT_EQ(current.Count(L"//Enum[count(*) = 1]/Value[@IsCurrent='true']"), enums);
  std::vector<std::wstring> paths;
  MSXML6StoreBSTR& store = current.store();
  // The paths are gathered before any is queried, because Doc::Text sets a new context on this
  // same store and would cut off the walk over the matches.
  ASSERT_TRUE(store.SetContext(L"//Enum"));
  do {
    // The path names each Item by its ID and not by its position, so it still finds the same
    // setting in the supported document, where the siblings that the reduction removed are still
    // present.
    paths.emplace_back(GetNodePath(store).view());
  } while (store.MoveToNextMatch());
  // Also shows that GetNodePath does not disturb the match iteration. If it lost the place, the
  // loop would stop early or revisit nodes and the count would differ.
  ASSERT_EQ(static_cast<int>(paths.size()), enums);
  for (const std::wstring& path : paths)
    EXPECT_EQ(current.Text(path + L"/Value"), supported.Text(path + L"/Value[@IsCurrent='true']")) << path;

  // Lists keep their set items (and the sensors that are set up) wherever
  // the item holding them stays.
  EXPECT_EQ(current.Count(L"//List/Item[not(@IsSet='true') and not(@Usage='Setup')]"), 0);
  // The second predicate leaves out items below a dropped ancestor. A set item inside an unset
  // stream, for example, disappears with the stream and must not be expected in the current text.
  EXPECT_EQ(current.Count(L"//List/Item"),
            supported.Count(L"//List/Item[@IsSet='true' or @Usage='Setup']"
                            L"[not(ancestor::Item[not(@IsSet='true') and not(@Usage='Setup')])]"));
  // Ranges are kept whole, with their bounds.
  EXPECT_EQ(current.Count(L"//Range/Value[@Minimum and @Maximum and @Step]"), current.Count(L"//Range"));
  EXPECT_EQ(current.Count(L"//Limits"), 0);
  // Shows that the zero above is the work of the reduction and not of a resource that has no
  // Limits at all.
  EXPECT_GT(supported.Count(L"//Limits"), 0);
  // Nothing was left empty.
  EXPECT_EQ(current.Count(L"//*[not(node()) and (self::List or self::Enum)]"), 0);
}

INSTANTIATE_TEST_SUITE_P(BothResources, CurrentText,
                         ::testing::Values(IDR_XML_SUPPORTED_SETTINGS, IDR_XML_SUPPORTED_SETTINGS_EXTENDED));

// Pins literal values of the basic resource, where the test above checks only rules. A change to
// that resource's defaults or set items has to be repeated here.
TEST_F(SettingsModel, CurrentTextOfTheBasicResource) {
  TestModel model;
  ASSERT_TRUE(model.Init());
  Doc current(CurrentOf(model));
  const std::wstring sensors = L"/Scanner/DocumentSources/List/Item[@ID='ADF']/Sensors/List/Item";
  // Texts returns the matches in document order, so this fixes the order of the sensors as well as
  // which of them remain.
  EXPECT_EQ(current.Texts(sensors + L"/@ID"),
            (std::vector<std::wstring>{L"Ultrasonic", L"DogEar", L"ControlSheet", L"SeparationSheet", L"PatchCode"}));
  EXPECT_EQ(current.Text(sensors + L"[@ID='Ultrasonic']/Action/Enum/Value"), L"StopAndContinue");
  EXPECT_EQ(current.Count(sensors + L"[@ID='ControlSheet']/Supported/List/Item"), 8);
  EXPECT_EQ(current.Count(sensors + L"[@ID='PatchCode']/Supported/List/Item"), 3);
  // The containers themselves must be gone, not just their items.
  for (const wchar_t* gone : {L"//Indicators", L"//Buttons", L"//Controls", L"//Item[@ID='PaperPresentADF']",
                              L"//Item[@ID='Back1']", L"//Item[@ID='Color1']", L"//Item[@ID='Gray1']"})
    EXPECT_FALSE(current.Has(gone)) << gone;
  EXPECT_EQ(current.Texts(L"//ImageSources/List/Item/@ID"), std::vector<std::wstring>{L"Front1"});
  EXPECT_EQ(current.Texts(L"//Streams/List/Item/@ID"), std::vector<std::wstring>{L"Mono1"});
  EXPECT_EQ(current.Text(L"//HardwareSettings/MaintenanceWarning/Enum/Value"), L"On");
  EXPECT_EQ(current.Text(L"//HardwareSettings/SleepTimeout/Range/Value"), L"0");  // the scanner's time
  EXPECT_EQ(current.Text(L"//Item[@ID='Mono1']/ImageQuality/BitDepthReductions/Enum/Value"), L"Dynamic");
  EXPECT_EQ(current.Text(L"//Item[@ID='Mono1']/Frame/Length"), L"11000");
}

// One small document with a branch for each reduction rule, so that a failure points at the rule
// and not at a large resource.
TEST_F(SettingsModel, CurrentTextOfASmallDocumentInCanonicalForm) {
  // Indicators and Wrapper lose all their items. The emptied List goes and takes its parents with
  // it, two levels up for Wrapper. IsCurrent="false" on item y does not count as set. Empty was
  // empty from the start and stays, while the remark goes. Of the sensors, Paper with Usage Poll
  // is dropped and DFD with Usage Setup is kept, though neither has IsSet.
  const std::wstring supported =
      L"<Scanner Name=\"Test\">"
      L"<WIA><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">FALSE</Value><Value>TRUE</Value></Enum></WIA>"
      L"<Indicators><List><Item Name=\"Indicator\" ID=\"Segment1\" Type=\"Segment\"/></List></Indicators>"
      L"<Wrapper><Inner><List><Item ID=\"x\"/><Item ID=\"y\" IsCurrent=\"false\"/></List></Inner></Wrapper>"
      L"<Info><Text>abc</Text><Empty/><!-- a remark --></Info>"
      L"<DocumentSources xmlns=\"\"><List>"
      L" <Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\" IsSet=\"true\">"
      L"  <Sensors><List>"
      L"   <Item Name=\"Sensor\" ID=\"Paper\" Usage=\"Poll\"/>"
      L"   <Item Name=\"Sensor\" ID=\"DFD\" Usage=\"Setup\"><IsEnabled><Enum><Value IsCurrent=\"true\">Off</Value>"
      L"<Value>On</Value></Enum></IsEnabled></Item>"
      L"  </List></Sensors>"
      L"  <Limits><Width>8500</Width></Limits>"
      L"  <ImageSources><List>"
      L"   <Item Name=\"ImageSource\" ID=\"Front1\" Type=\"Front\" IsSet=\"true\"><Streams><List>"
      L"    <Item Name=\"Stream\" ID=\"Color1\" Type=\"Color\"><Resolutions><Enum><Value IsCurrent=\"true\">300"
      L"</Value></Enum></Resolutions></Item>"
      L"    <Item Name=\"Stream\" ID=\"Mono1\" Type=\"Mono\" IsSet=\"true\">"
      L"     <Frame><Top Default=\"0\">0</Top><Width Default=\"8500\">8500</Width></Frame>"
      L"     <Resolutions><Enum><Value>200</Value><Value IsCurrent=\"true\">300</Value></Enum></Resolutions>"
      L"     <Brightness><Range><Value Minimum=\"1\" Maximum=\"255\" Step=\"1\" Default=\"128\">128</Value></Range>"
      L"</Brightness>"
      L"    </Item></List></Streams></Item>"
      L"   <Item Name=\"ImageSource\" ID=\"Back1\" Type=\"Back\"/>"
      L"  </List></ImageSources>"
      L" </Item>"
      L"</List></DocumentSources></Scanner>";
  // Color1 is gone together with its current resolution 300, because the stream itself is not set.
  // In Mono1 the values 200 and 300 shrink to 300, while Frame, which has no Enum, and the
  // Brightness range with its bounds pass through unchanged.
  const std::wstring expected =
      L"<Scanner Name=\"Test\">"
      L"<WIA><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">FALSE</Value></Enum></WIA>"
      L"<Info><Text>abc</Text><Empty/></Info>"
      L"<DocumentSources><List>"
      L"<Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\" IsSet=\"true\">"
      L"<Sensors><List>"
      L"<Item Name=\"Sensor\" ID=\"DFD\" Usage=\"Setup\"><IsEnabled><Enum><Value IsCurrent=\"true\">Off</Value>"
      L"</Enum></IsEnabled></Item>"
      L"</List></Sensors>"
      L"<ImageSources><List>"
      L"<Item Name=\"ImageSource\" ID=\"Front1\" Type=\"Front\" IsSet=\"true\"><Streams><List>"
      L"<Item Name=\"Stream\" ID=\"Mono1\" Type=\"Mono\" IsSet=\"true\">"
      L"<Frame><Top Default=\"0\">0</Top><Width Default=\"8500\">8500</Width></Frame>"
      L"<Resolutions><Enum><Value IsCurrent=\"true\">300</Value></Enum></Resolutions>"
      L"<Brightness><Range><Value Minimum=\"1\" Maximum=\"255\" Step=\"1\" Default=\"128\">128</Value></Range>"
      L"</Brightness>"
      L"</Item></List></Streams></Item>"
      L"</List></ImageSources>"
      L"</Item>"
      L"</List></DocumentSources></Scanner>";
  // The TestModel constructor has already installed the loader for the real resources, so the
  // replacement must be set before Init, which loads the document.
  settingstest::DocumentOnlyModel model;
  model.SetResourceLoader(ServeDocument(supported));
  ASSERT_TRUE(model.Init());
  EXPECT_EQ(xmltest::canonical(CurrentOf(model)), xmltest::canonical(expected));
  // The supported document itself is untouched by the reduction.
  EXPECT_EQ(xmltest::canonical(SupportedOf(model)), xmltest::canonical(supported));
}

TEST_F(SettingsModel, ResetReturnsToTheResourceDefaults) {
  TestModel model;
  ASSERT_TRUE(model.Init());
  // Both texts are captured before the edits and later compared as plain strings, so Reset must
  // reproduce them character for character.
  const std::wstring defaults = SupportedOf(model);
  const std::wstring defaultCurrent = CurrentOf(model);

  // A change in place, as a client's accepted settings make it.
  MSXML6StoreBSTR& store = model.Supported();
  // SetAttribute and RemoveAttribute act on the context node, so each needs its SetContext first.
  // The mark is taken from FALSE before TRUE receives it; otherwise the Enum would have two
  // current values.
  ASSERT_TRUE(store.SetContext(L"//WIA/Enum/Value[.='FALSE']"));
  ASSERT_TRUE(store.RemoveAttribute(L"IsCurrent"));
  ASSERT_TRUE(store.SetContext(L"//WIA/Enum/Value[.='TRUE']"));
  ASSERT_TRUE(store.SetAttribute(L"IsCurrent", L"true"));
  ASSERT_TRUE(store.SetString(L"//Item[@ID='Mono1']//Brightness/Range/Value", L"200"));
  // The edits above touch the supported document alone. The current text has to be derived from it
  // again before it can show TRUE and 200.
  ASSERT_TRUE(model.UpdateCurrent());
  Doc changed(CurrentOf(model));
  EXPECT_EQ(changed.Text(L"//WIA/Enum/Value"), L"TRUE");
  EXPECT_EQ(changed.Text(L"//Item[@ID='Mono1']//Brightness/Range/Value"), L"200");

  ASSERT_TRUE(model.Reset());
  EXPECT_EQ(SupportedOf(model), defaults);
  EXPECT_EQ(CurrentOf(model), defaultCurrent);
  // Checks the literal defaults too, so the test does not rest solely on the texts captured at the
  // start.
  Doc current(CurrentOf(model));
  EXPECT_EQ(current.Text(L"//WIA/Enum/Value"), L"FALSE");
  EXPECT_EQ(current.Text(L"//Item[@ID='Mono1']//Brightness/Range/Value"), L"128");
}

TEST_F(SettingsModel, FailedResetKeepsTheCurrentText) {
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", 1);
  TestModel model;
  ASSERT_TRUE(model.Init());
  // The text of a successful Init is the baseline that each failed Reset below must leave in
  // place.
  const std::wstring current = CurrentOf(model);

  // The cases fail at successive stages: the loader returns false, the text is not well-formed
  // XML, and the XML parses but its content is refused. The last two log the same message with the
  // served document appended, and Contains compares whole lines, so the text must match exactly.
  struct Case {
    SettingsResourceLoader loader;
    std::wstring message;
  } cases[] = {
      {[](DWORD, CComBSTR&) { return false; },
       L"Reset failed because CKPXBaseLLD::GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed"},
      {ServeDocument(L"<Scanner><Open>"), L"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - <Scanner><Open>"},
      // A document source without a Type.
      {ServeDocument(L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\"/></List>"
                     L"</DocumentSources></Scanner>"),
       L"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - <Scanner><DocumentSources><List><Item "
       L"Name=\"DocumentSource\" ID=\"ADF\"/></List></DocumentSources></Scanner>"},
  };
  for (Case& c : cases) {
    // Without this, a message left by an earlier case could satisfy the check.
    log->Clear();
    model.SetResourceLoader(c.loader);
    EXPECT_FALSE(model.Reset()) << c.message;
    EXPECT_EQ(CurrentOf(model), current);
    EXPECT_TRUE(settingstest::Contains(log->Messages(), c.message)) << c.message;
  }
  log->Clear();
  // The loader of the last case is still installed, so Init fails through its own Reset and adds a
  // line of its own to the log.
  EXPECT_FALSE(model.Init());
  EXPECT_TRUE(settingstest::Contains(log->Messages(), L"Init failed because Reset() failed"));
}

// Two scanners of different capability in one process: each model serves the
// document of its own choice, whatever the other does.
TEST_F(SettingsModel, EachModelKeepsItsOwnDocument) {
  TestModel basic(IDR_XML_SUPPORTED_SETTINGS);
  TestModel extended(IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
  ASSERT_TRUE(basic.Init());
  ASSERT_TRUE(extended.Init());
  // Basic reloads after extended has been initialised. If the resource choice were shared between
  // models, this Reset would bring in the extended document.
  ASSERT_TRUE(basic.Reset());

  Doc basicSupported(SupportedOf(basic));
  Doc extendedSupported(SupportedOf(extended));
  // UiUnits occurs only in the extended document, which makes it the marker for telling the two
  // apart.
  EXPECT_FALSE(basicSupported.Has(L"//UiUnits"));
  EXPECT_TRUE(extendedSupported.Has(L"//UiUnits"));
  EXPECT_EQ(basicSupported.Text(L"//Limits/LongLength"), L"100000");
  EXPECT_EQ(extendedSupported.Text(L"//Limits/LongLength"), L"150000");
  EXPECT_FALSE(Doc(CurrentOf(basic)).Has(L"//UiUnits"));
  EXPECT_TRUE(Doc(CurrentOf(extended)).Has(L"//UiUnits"));

  // A new model starts with the basic document; its choice changes only it.
  TestModel later;
  EXPECT_EQ(later.GetSettingsResourceId(), IDR_XML_SUPPORTED_SETTINGS);
  // The choice must be made before Init, which loads the document.
  later.SetSettingsResourceId(IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
  ASSERT_TRUE(later.Init());
  EXPECT_TRUE(Doc(SupportedOf(later)).Has(L"//UiUnits"));
  EXPECT_FALSE(Doc(SupportedOf(basic)).Has(L"//UiUnits"));
}

// A document with two sources, as other models of the family offer.
const wchar_t* const kTwoSources =
    L"<Scanner Name=\"Two\">"
    L"<DocumentSourceModes><Enum><Value>SingleSource</Value><Value IsCurrent=\"true\" IsDefault=\"true\">"
    L"FixedMultiSource</Value></Enum></DocumentSourceModes>"
    L"<DocumentSources><List>"
    L"<Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\" IsSet=\"true\"/>"
    L"<Item Name=\"DocumentSource\" ID=\"Flatbed\" Type=\"Flatbed\" IsSet=\"true\"/>"
    L"</List></DocumentSources></Scanner>";

// Bit 15 (0x8000) leaves only the flatbed and bit 14 (0x4000) only the ADF. With both set, 0xC000,
// bit 15 wins and the flatbed remains. Neither is set in 0x3FFF, so both sources stay.
TEST_F(SettingsModel, DisableButtonsRestrictsTheDocumentSources) {
  const std::wstring key = L"Software\\Corvantis\\FV7310";
  struct Case {
    DWORD value;
    std::vector<std::wstring> sources;
  } cases[] = {
      {0x8000, {L"Flatbed"}},
      {0x4000, {L"ADF"}},
      {0xC000, {L"Flatbed"}},
      {0x3FFF, {L"ADF", L"Flatbed"}},  // only bits 14 and 15 count
  };
  for (const Case& c : cases) {
    // The value is in the registry before the model is created, and each pass uses a new model, so
    // no restriction carries over from the case before.
    settingstest::SetMachineDword(key, L"DisableButtons", c.value);
    settingstest::DocumentOnlyModel model;
    model.SetResourceLoader(ServeDocument(kTwoSources));
    // The result is already masked: 0x3FFF reads back as 0.
    EXPECT_EQ(model.ReadDisableButtons(), c.value & 0xC000);
    ASSERT_TRUE(model.Init()) << c.value;
    Doc supported(SupportedOf(model));
    EXPECT_EQ(supported.Texts(L"//Item[@Name='DocumentSource']/@ID"), c.sources) << c.value;
    const bool restricted = c.sources.size() == 1;
    EXPECT_EQ(model.IsAdfAndFlatbed(), !restricted);
    const std::vector<std::wstring> modes =
        restricted ? std::vector<std::wstring>{L"SingleSource"}
                   : std::vector<std::wstring>{L"SingleSource", L"FixedMultiSource"};
    // With one source left, FixedMultiSource is removed even though the document marks it current,
    // and SingleSource takes over the mark.
    EXPECT_EQ(supported.Texts(L"//DocumentSourceModes/Enum/Value"), modes);
    EXPECT_EQ(supported.Attribute(L"//DocumentSourceModes/Enum/Value[1]", L"IsCurrent"),
              restricted ? L"true" : L"<none>");
  }

  // This model's documents hold one source: nothing changes.
  settingstest::SetMachineDword(key, L"DisableButtons", 0x4000);
  TestModel model;
  ASSERT_TRUE(model.Init());
  Doc supported(SupportedOf(model));
  // Parsed straight from the resource, so the comparison does not depend on anything the model
  // did.
  Doc resource(ResourceText(IDR_XML_SUPPORTED_SETTINGS));
  EXPECT_EQ(supported.Texts(L"//Item[@Name='DocumentSource']/@ID"), std::vector<std::wstring>{L"ADF"});
  EXPECT_EQ(supported.Texts(L"//DocumentSourceModes//Value"), resource.Texts(L"//DocumentSourceModes//Value"));
  EXPECT_EQ(supported.Attribute(L"//DocumentSourceModes//Value", L"IsCurrent"), L"true");
}

TEST(SettingsPaths, NodePathOfASetting) {
  Doc doc(ResourceText(IDR_XML_SUPPORTED_SETTINGS));
  MSXML6StoreBSTR& store = doc.store();
  // Elements enter the path by name, and each Item on the way adds its ID as a predicate, since
  // siblings in a List share the element name.
  ASSERT_TRUE(store.SetContext(L"//Item[@ID='Color1']/ImageQuality/Invert/Enum"));
  const std::wstring expected =
      L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]/ImageSources/List/Item[@ID=\"Front1\"]/Streams/List/"
      L"Item[@ID=\"Color1\"]/ImageQuality/Invert/Enum";
  EXPECT_EQ(std::wstring(GetNodePath(store).view()), expected);
  // The walk leaves the store where it was.
  CComBSTR name;
  ASSERT_TRUE(store.GetCurrentNodeName(name));
  EXPECT_EQ(name, L"Enum");
  // The path must also work as a query and not merely look right.
  ASSERT_TRUE(store.SetContext(expected.c_str()));
}

// IDs come from documents; a path built from them selects their node, what
// ever quotes they hold.
TEST(SettingsPaths, IdsEnterPathsAsLiterals) {
  // Covers an ID without quotes, with either kind and with both. The fifth, pasted between double
  // quotes as it stands, would close the predicate and join in a second path that selects other
  // nodes.
  const std::wstring ids[] = {L"plain", L"a\"b", L"it's", L"a\"b'c", L"\"]|//*[@x=\"", L"'\"'"};
  for (const std::wstring& id : ids) {
    std::wstring escaped;
    // The ID is written into a double-quoted attribute, so the double quote is the one character
    // in these samples that needs an entity.
    for (wchar_t c : id) escaped += c == L'"' ? std::wstring(L"&quot;") : std::wstring(1, c);
    // The decoy comes first and has no Leaf, so a path that ignored the ID and took the first Item
    // would find nothing.
    Doc doc(L"<R><List><Item ID=\"decoy\"/><Item ID=\"" + escaped + L"\"><Leaf/></Item></List></R>");
    ASSERT_TRUE(doc.ok());
    MSXML6StoreBSTR& store = doc.store();
    ASSERT_TRUE(store.SetContext(L"//Leaf"));
    const std::wstring path(GetNodePath(store).view());
    ASSERT_TRUE(store.SetContext(path.c_str())) << path;
    EXPECT_EQ(doc.Count(path), 1) << path;
    // Count has moved the context while stepping through the matches, so it is set again before
    // the step up to the Item.
    ASSERT_TRUE(store.SetContext(path.c_str()));
    ASSERT_TRUE(store.MoveToParent());
    CComBSTR found;
    ASSERT_TRUE(store.GetAttribute(L"ID", found));
    EXPECT_EQ(std::wstring(found.view()), id);
  }
  // Double quotes are the default, and single quotes serve when the text holds a double one. XPath
  // 1.0 has no escape inside a literal, so text with both kinds needs more than one literal; the
  // loop above checks that case by its effect and not by its spelling.
  EXPECT_EQ(XPathLiteral(L"ADF"), L"\"ADF\"");
  EXPECT_EQ(XPathLiteral(L"a\"b"), L"'a\"b'");
}

TEST(SettingsPaths, RemoveAllMatchesRemovesEveryMatchAndKeepsTheContext) {
  // One Limits sits inside another. Removing the outer one takes the inner one with it, so the
  // routine has to cope with a match that is already gone.
  Doc doc(L"<R><A><Limits/><B><Limits><Limits/></Limits></B></A><Keep/></R>");
  MSXML6StoreBSTR& store = doc.store();
  ASSERT_TRUE(store.SetContext(L"/R/Keep"));
  EXPECT_TRUE(RemoveAllMatches(store, L"//Limits"));
  // No match counts as success.
  EXPECT_TRUE(RemoveAllMatches(store, L"//Missing"));
  CComBSTR name;
  ASSERT_TRUE(store.GetCurrentNodeName(name));
  // Neither call may move the context from Keep, although the matches lie elsewhere in the tree.
  EXPECT_EQ(name, L"Keep");
  CComBSTR xml;
  ASSERT_TRUE(store.GetXML(xml));
  // B stays as an empty element: the routine removes the matches and does not tidy up the parents
  // they leave empty.
  EXPECT_EQ(xml, L"<R><A><B/></A><Keep/></R>");
}

}  // namespace
