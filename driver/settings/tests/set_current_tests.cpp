// SetCurrent: a client's document merged into the supported document, values
// corrected into their ranges, and refused documents that leave the model as
// it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/settings/settings_xml.h"
#include "driver/settings/tests/settings_test_support.h"

namespace {

using settingstest::Contains;
using settingstest::Send;
using settingstest::TableText;
using settingstest::CurrentOf;
using settingstest::Doc;
using settingstest::ModelState;
using settingstest::ServeDocument;
using settingstest::SupportedOf;
using settingstest::TestModel;

// These two IDs pick the supported document a model loads. Expectations depend on the choice: a
// length of 200000 is cut to 100000 with the basic document, but to 150000 at 300 dpi with the
// extended one.
constexpr DWORD kBasic = IDR_XML_SUPPORTED_SETTINGS;
constexpr DWORD kExtended = IDR_XML_SUPPORTED_SETTINGS_EXTENDED;

// The paths double as expected log text, because the logged messages end in a path of this same
// form. Changing the quotes or the order of steps here breaks the message checks even where the
// XPath would still match.
const std::wstring kAdf = L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]";
// Each constant is built from the one before, and the strings are initialized in order of
// definition, so a path must stay below those it extends.
const std::wstring kFront = kAdf + L"/ImageSources/List/Item[@ID=\"Front1\"]";
const std::wstring kMono1 = kFront + L"/Streams/List/Item[@ID=\"Mono1\"]";
const std::wstring kQuality = kMono1 + L"/ImageQuality";

// A model that can be told to fail its conversion, as a translation of
// settings the engine cannot take would.
class ConvertingModel : public TestModel {
 public:
  using TestModel::TestModel;
  // With the flag set, the base conversion is not called at all, so the failure cannot leave
  // behind anything that conversion would have stored.
  bool ConvertXmlToSettings(BSTR current) override {
    return !failConversion && TestModel::ConvertXmlToSettings(current);
  }
  // Off by default, so the case table can use this class as an ordinary model. A test that wants
  // the failure turns it on after Init.
  bool failConversion = false;
};

// Edits of a client's document, made on the model's current text.
using Edit = std::function<void(MSXML6StoreBSTR&)>;

// The strings are captured by value, so the edit may run long after the arguments are gone. A
// failed ASSERT leaves only the lambda: the test records the failure and carries on with the
// document as it then stands.
Edit SetText(const std::wstring& xpath, const std::wstring& text) {
  return [=](MSXML6StoreBSTR& doc) {
    ASSERT_TRUE(doc.SetContext(xpath.c_str())) << xpath;
    ASSERT_TRUE(doc.SetString(text.c_str()));
  };
}
// The value is copied into the closure, but name is kept as a bare pointer, so pass a literal or
// something that outlives the edit.
Edit SetAttr(const std::wstring& xpath, const wchar_t* name, const std::wstring& value) {
  return [=](MSXML6StoreBSTR& doc) {
    ASSERT_TRUE(doc.SetContext(xpath.c_str())) << xpath;
    ASSERT_TRUE(doc.SetAttribute(name, value.c_str()));
  };
}
// Fails when the attribute is not there, so a row cannot pass by removing something the document
// never had. Here too name is kept as a pointer.
Edit RemoveAttr(const std::wstring& xpath, const wchar_t* name) {
  return [=](MSXML6StoreBSTR& doc) {
    ASSERT_TRUE(doc.SetContext(xpath.c_str())) << xpath;
    ASSERT_TRUE(doc.RemoveAttribute(name));
  };
}
// Takes out the selected element itself, whereas SetContent with an empty fragment keeps the
// element and drops only what is inside it.
Edit Remove(const std::wstring& xpath) {
  return [=](MSXML6StoreBSTR& doc) {
    ASSERT_TRUE(doc.SetContext(xpath.c_str())) << xpath;
    ASSERT_TRUE(doc.RemoveCurrentNode());
  };
}
// Replaces the children of an element by a fragment.
Edit SetContent(const std::wstring& xpath, const std::wstring& fragment) {
  return [=](MSXML6StoreBSTR& doc) {
    ASSERT_TRUE(doc.SetContext(xpath.c_str())) << xpath;
    // Empty text clears the old children first; without this the fragment would be added after
    // them, and a one-value Enum would end up with several values.
    ASSERT_TRUE(doc.SetString(L""));
    // An empty fragment is finished here. Going on would fail the test, because /Part/node() has
    // nothing to select in an empty Part.
    if (fragment.empty()) return;
    MSXML6StoreBSTR part;
    // A fragment may be several siblings, such as two Value elements, while an XML document needs
    // a single root. The Part wrapper supplies that root and is not copied.
    ASSERT_TRUE(part.ParseXML((L"<Part>" + fragment + L"</Part>").c_str()));
    // node() selects text as well as elements, and only the direct children; their own content
    // comes along with each copy.
    ASSERT_TRUE(part.SetContext(L"/Part/node()"));
    do {
      // The target is selected anew on every pass, so each child is appended to it wherever the
      // previous append left the context. The position in the fragment is kept separately, in
      // part.
      ASSERT_TRUE(doc.SetContext(xpath.c_str()));
      ASSERT_TRUE(doc.AppendCopyOf(&part));
    } while (part.MoveToNextMatch());
  };
}
// Applies a and then b, so b may rely on what a has put in place. Calls nest for more than two
// edits. b also runs when an assertion inside a has failed.
Edit Both(Edit a, Edit b) {
  return [=](MSXML6StoreBSTR& doc) {
    a(doc);
    b(doc);
  };
}

// Works on a parsed copy of the text, so the model sees nothing until the result is sent. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::wstring Edited(const std::wstring& xml, const Edit& edit) {
  MSXML6StoreBSTR doc;
  EXPECT_TRUE(doc.ParseXML(xml.c_str()));
  edit(doc);
  CComBSTR out;
  EXPECT_TRUE(doc.GetXML(out));
  // The characters are copied into a string here, before out releases its buffer at the end of the
  // function.
  return std::wstring(out.view());
}

struct SetCurrentTest : ::testing::Test {
  void SetUp() override {
    settingstest::ClearMachine();
    // Both error and info entries are captured, so the message checks can look for refusals and
    // for lines about skipped settings alike.
    CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", LogEntryError | LogEntryInfo);
  }
  // Collects the messages of the whole test. Clear it before the step under test, or an earlier
  // line may satisfy a later check.
  ScopedCaptureLog log;
};

// What the supported document holds after an accepted document.
struct Expect {
  // Looked up in the supported document, not in the current text. It may end in an attribute, such
  // as /@IsSet.
  std::wstring xpath;
  std::wstring text;  // "<none>": nothing there
};

// One row of the table. It gives either an edit or a document, and the result decides how the rest
// is used: after is compared only for LLD_OK and LLD_ERR_VALUE_ADJUSTED, while with other results
// the model must equal its earlier state.
struct Case {
  const char* name;
  DWORD resource;
  // Null in rows that bring their own document. A row with neither would throw, since an empty
  // std::function cannot be called.
  Edit edit;               // on the current text, or
  std::wstring document;   // sent as it stands when not empty
  LLDError result;
  // Ignored for a refused document, so those rows leave it empty.
  std::vector<Expect> after;
  std::wstring message;    // a line the call logs, when not empty
};

const std::wstring kBrightness = kQuality + L"/Brightness/Range/Value";
const std::wstring kGammaCorrection = kQuality + L"/GammaCorrection/Range/Value";
const std::wstring kMonoFrame = kMono1 + L"/Frame";
// Pasted unescaped between [@ID=" and "], this text would close the predicate and start a second
// path: [@ID=""] | /Scanner/WIA[@Q or "x"="x"]. The comparison of "x" with itself holds, so that
// path would select the WIA element. The row using it puts the ID in single quotes, as the text
// contains double ones.
const std::wstring kHostileId = L"\"] | /Scanner/WIA[@Q or \"x\"=\"x";

// The frame rows follow from simple sums. With a width limit of 8500, Left 1000 and Width 8000
// give 8500 - 1000 = 7500. With a length limit of 150000, Top 1000 leaves 149000. A Left of 9000
// lies past the edge, so it returns to 0 and the width becomes 8500. At 600 dpi the extended
// document's length limit drops from 150000 to 100000, which is why that row also changes the
// resolution.
std::vector<Case> Cases() {
  // The logged text says failed even though the document is accepted with a corrected value; the
  // result code tells the two apart. The path in the message ends at the Range element, not at its
  // Value.
  const std::wstring rangeAdjusted = L"SetCurrent failed because of bad Range (value out of range)- " + kQuality;
  // A corrected value goes down to a step, not to the nearest one: 0.55 becomes 0.5 and 1.25
  // becomes 1.2. A value that needs no correction keeps the text the client sent, so a gamma of 1
  // stays "1" and is not rewritten as "1.0", while 4.5 is clamped and written as "4.0".
  return {
      // Ranges: clamped to their bounds, stepped down, decimals in millionths.
      {"BrightnessAboveMaximum", kBasic, SetText(kBrightness, L"300"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{kBrightness, L"255"}}, rangeAdjusted + L"/Brightness/Range"},
      {"BrightnessBelowMinimum", kBasic, SetText(kBrightness, L"0"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{kBrightness, L"1"}}, L""},
      {"BrightnessInRange", kBasic, SetText(kBrightness, L"200"), L"", LLD_OK, {{kBrightness, L"200"}}, L""},
      {"GammaAboveMaximum", kBasic, SetText(kGammaCorrection, L"4.5"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{kGammaCorrection, L"4.0"}}, L""},
      {"GammaBetweenSteps", kBasic, SetText(kGammaCorrection, L"0.55"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{kGammaCorrection, L"0.5"}}, L""},
      {"GammaNextLowerStep", kBasic, SetText(kGammaCorrection, L"1.25"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{kGammaCorrection, L"1.2"}}, L""},
      {"GammaWholeTextStays", kBasic, SetText(kGammaCorrection, L"1"), L"", LLD_OK, {{kGammaCorrection, L"1"}},
       L""},
      {"GammaOnAStepStays", kBasic, SetText(kGammaCorrection, L"0.7"), L"", LLD_OK,
       {{kGammaCorrection, L"0.7"}}, L""},
      {"RangeNotANumber", kBasic, SetText(kBrightness, L"abc"), L"", LLD_ERR_INVALID_XML_VALUE, {},
       L"SetCurrent failed because of bad Range (bad value)- " + kQuality + L"/Brightness/Range"},
      {"RangeExponentForm", kBasic, SetText(kBrightness, L"1e2"), L"", LLD_ERR_INVALID_XML_VALUE, {}, L""},
      {"RangeEmptyText", kBasic, SetText(kBrightness, L""), L"", LLD_ERR_INVALID_XML_VALUE, {}, L""},
      {"RangeWithoutValue", kBasic, Remove(kBrightness), L"", LLD_ERR_INVALID_XML, {},
       L"SetCurrent failed because of bad Range (no value)- " + kQuality + L"/Brightness/Range"},
      {"SleepTimeoutStored", kBasic, SetText(L"//SleepTimeout/Range/Value", L"30"), L"", LLD_OK,
       {{L"//SleepTimeout/Range/Value", L"30"}}, L""},

      // Enums: one offered value current, the default when there is none.
      {"EnumChoice", kBasic, SetText(kQuality + L"/Invert/Enum/Value", L"On"), L"", LLD_OK, {{kQuality + L"/Invert/Enum/Value[@IsCurrent='true']", L"On"}}, L""},
      {"EnumValueNotOffered", kBasic, SetText(L"/Scanner/WIA/Enum/Value", L"MAYBE"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{L"/Scanner/WIA/Enum/Value[@IsCurrent='true']", L"FALSE"}},
       L"SetCurrent failed because of bad Enum (no current value)- /Scanner/WIA/Enum"},
      {"EnumCaseMatters", kBasic, SetText(L"/Scanner/WIA/Enum/Value", L"true"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{L"/Scanner/WIA/Enum/Value[@IsCurrent='true']", L"FALSE"}}, L""},
      {"EnumTwoCurrentValues", kBasic,
       SetContent(kQuality + L"/Invert/Enum",
                  L"<Value IsCurrent=\"true\">On</Value><Value IsCurrent=\"true\">Off</Value>"),
       L"", LLD_ERR_VALUE_ADJUSTED, {{kQuality + L"/Invert/Enum/Value[@IsCurrent='true']", L"On"}},
       L"SetCurrent failed because of bad Enum (more then one current value)- " + kQuality + L"/Invert/Enum"},
      {"EnumWithoutValues", kBasic, SetContent(L"/Scanner/WIA/Enum", L""), L"", LLD_ERR_INVALID_XML, {},
       L"SetCurrent failed because of bad Enum (no items)- /Scanner/WIA/Enum"},
      {"EnumBadTag", kBasic, SetContent(L"/Scanner/WIA/Enum", L"<Choice IsCurrent=\"true\">TRUE</Choice>"), L"",
       LLD_ERR_INVALID_XML, {}, L"SetCurrent failed because of bad Enum (bad tag)- /Scanner/WIA/Enum/Choice"},

      // Lists: the set items, the default when none is set.
      {"ListUnknownItem", kBasic, SetAttr(kFront, L"ID", L"Front9"), L"", LLD_ERR_INVALID_XML, {},
       L"SetCurrent failed because of bad List (bad tag)- " + kAdf + L"/ImageSources/List/Item[@ID=\"Front9\"]"},
      {"ListItemWithoutId", kBasic, RemoveAttr(kFront, L"ID"), L"", LLD_ERR_INVALID_XML, {},
       L"SetCurrent failed because of bad List (no ID)- " + kAdf + L"/ImageSources/List/Item"},
      {"ListNothingSet", kBasic, RemoveAttr(kFront, L"IsSet"), L"", LLD_OK,
       {{kAdf + L"/ImageSources/List/Item[@IsSet='true']/@ID", L"Front1"}}, L""},
      {"ListBothSidesSet", kBasic,
       SetContent(kAdf + L"/ImageSources/List",
                  L"<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"/>"
                  L"<Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\" IsSelected=\"true\"/>"),
       L"", LLD_OK,
       {{kFront + L"/@IsSet", L"true"},
        {kAdf + L"/ImageSources/List/Item[@ID='Back1']/@IsSet", L"true"},
        {kAdf + L"/ImageSources/List/Item[@IsSelected='true']/@ID", L"Back1"}},
       L""},

      // Frames: limits of the document source at the stream's resolution.
      {"FrameLengthAt300DpiExtended", kExtended, SetText(kMonoFrame + L"/Length", L"200000"), L"",
       LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + L"/Length", L"150000"}},
       L"SetCurrent failed because of bad Frame.Length value - " + kMonoFrame},
      {"FrameLengthAt600DpiExtended", kExtended,
       Both(SetContent(kMono1 + L"/Resolutions/Enum", L"<Value IsCurrent=\"true\">600</Value>"),
            SetText(kMonoFrame + L"/Length", L"200000")),
       L"", LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + L"/Length", L"100000"}}, L""},
      {"FrameLengthBasic", kBasic, SetText(kMonoFrame + L"/Length", L"200000"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{kMonoFrame + L"/Length", L"100000"}}, L""},
      {"FrameLengthWithTop", kExtended,
       Both(SetText(kMonoFrame + L"/Top", L"1000"), SetText(kMonoFrame + L"/Length", L"150000")), L"",
       LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + L"/Top", L"1000"}, {kMonoFrame + L"/Length", L"149000"}}, L""},
      {"FrameLengthTooShort", kBasic, SetText(kMonoFrame + L"/Length", L"100"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{kMonoFrame + L"/Length", L"2130"}}, L""},
      {"FrameLeftTooFar", kBasic, SetText(kMonoFrame + L"/Left", L"9000"), L"", LLD_ERR_VALUE_ADJUSTED,
       {{kMonoFrame + L"/Left", L"0"}, {kMonoFrame + L"/Width", L"8500"}},
       L"SetCurrent failed because of bad Frame.Left value - " + kMonoFrame},
      {"FrameWidthPastTheEdge", kBasic,
       Both(SetText(kMonoFrame + L"/Left", L"1000"), SetText(kMonoFrame + L"/Width", L"8000")), L"",
       LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + L"/Left", L"1000"}, {kMonoFrame + L"/Width", L"7500"}}, L""},
      {"FrameInside", kBasic,
       Both(SetText(kMonoFrame + L"/Left", L"500"), SetText(kMonoFrame + L"/Width", L"4000")), L"", LLD_OK,
       {{kMonoFrame + L"/Left", L"500"}, {kMonoFrame + L"/Width", L"4000"}}, L""},
      {"FrameNotANumber", kBasic, SetText(kMonoFrame + L"/Top", L"top"), L"", LLD_ERR_INVALID_XML_VALUE, {},
       L"SetCurrent failed because of bad Frame.Top (bad value)- " + kMonoFrame},
      {"FrameOverScan", kExtended,
       Both(SetAttr(kMonoFrame + L"/Top", L"OverScan", L""), SetAttr(kMonoFrame + L"/Left", L"OverScan", L"Bogus")),
       L"", LLD_OK,
       {{kMonoFrame + L"/Top/@OverScan", L"Off"}, {kMonoFrame + L"/Left/@OverScan", L"Auto"}}, L""},

      // Gamma tables and the matrix must read; they are taken as sent.
      {"GammaTableShort", kBasic, SetText(kQuality + L"/Gamma/EightBit/Gray", TableText([](int i) { return i; }, 255)),
       L"", LLD_ERR_INVALID_XML_VALUE, {}, L"ParseGamma failed because of wrong string length"},
      {"GammaTableSingleDigit", kBasic,
       SetText(kQuality + L"/Gamma/EightBit/Gray",
               L"0x5 " + TableText([](int i) { return i; }).substr(5) + L" 0x00"),
       L"", LLD_ERR_INVALID_XML_VALUE, {}, L"ParseGamma failed because of bad value"},
      {"GammaTableAccepted", kBasic,
       SetText(kQuality + L"/Gamma/EightBit/Gray", TableText([](int i) { return 255 - i; })), L"", LLD_OK,
       {{kQuality + L"/Gamma/EightBit/Gray", TableText([](int i) { return 255 - i; })}}, L""},
      {"MatrixShort", kBasic, SetText(kQuality + L"/Matrix/TwelveBitMatrix", L"0x400 0x000"), L"",
       LLD_ERR_INVALID_XML_VALUE, {}, L"SetCurrent failed to parse 3x3 Matrix - 0x400 0x000"},
      {"MatrixAccepted", kBasic,
       SetText(kQuality + L"/Matrix/TwelveBitMatrix", L"0x100 0x200 0x100 0x100 0x200 0x100 0x100 0x200 0x100"),
       L"", LLD_OK,
       {{kQuality + L"/Matrix/TwelveBitMatrix", L"0x100 0x200 0x100 0x100 0x200 0x100 0x100 0x200 0x100"}}, L""},

      // Documents that name nothing, or nothing the scanner offers.
      {"EmptyRoot", kBasic, nullptr, L"<Scanner/>", LLD_OK, {{L"//RedRed", L"<none>"}}, L""},
      {"NotXml", kBasic, nullptr, L"<Scanner><WIA>", LLD_ERR_INVALID_XML, {}, L"SetCurrent cannot parse strSettings"},
      {"NotASettingsDocument", kBasic, nullptr, L"<Foo><Bar/></Foo>", LLD_ERR_INVALID_XML, {},
       L"SetCurrent failed because strSettings is not a Scanner document"},
      {"LoneSurrogate", kBasic, nullptr, L"<Scanner><WIA><Enum><Value IsCurrent=\"true\">\xD800</Value></Enum></WIA></Scanner>",
       LLD_ERR_INVALID_XML, {}, L"SetCurrent cannot parse strSettings"},
      {"BeyondUnicode", kBasic, nullptr,
       std::wstring(L"<Scanner><WIA><Enum><Value IsCurrent=\"true\">") + static_cast<wchar_t>(0x110000) +
           L"</Value></Enum></WIA></Scanner>",
       LLD_ERR_INVALID_XML, {}, L"SetCurrent cannot parse strSettings"},
      {"OtherModuleSetting", kBasic, SetText(kQuality + L"/RedRed/Range/Value", L"17"), L"", LLD_OK,
       {{kQuality + L"/RedRed", L"<none>"}}, L"SetCurrent skipping " + kQuality + L"/RedRed/Range"},
      {"UnknownSetting", kBasic, nullptr,
       L"<Scanner><Lamp><Enum><Value IsCurrent=\"true\">On</Value></Enum></Lamp></Scanner>", LLD_OK, {},
       L"SetCurrent skipping /Scanner/Lamp/Enum"},

      // IDs enter the paths as literals: this one would otherwise address
      // the WIA setting.
      {"HostileIdIsALiteral", kBasic, nullptr,
       L"<Scanner><X ID='" + kHostileId + L"'><Enum><Value IsCurrent=\"true\">TRUE</Value></Enum></X></Scanner>",
       LLD_OK, {{L"/Scanner/WIA/Enum/Value[@IsCurrent='true']", L"FALSE"}}, L""},
      {"HostileIdInAList", kBasic, SetAttr(kFront, L"ID", L"Front1\"] | //Item[@ID=\"Back1"), L"",
       LLD_ERR_INVALID_XML, {}, L""},
  };
}

// Runs each row on its own model, so rows do not depend on their order. A failed ASSERT ends the
// whole table, while a failed EXPECT lets the remaining rows run.
TEST_F(SetCurrentTest, CaseTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Drops the messages of the previous row. Those of this row's Init still count, since it comes
    // after the clearing.
    log->Clear();
    ConvertingModel model(c.resource);
    ASSERT_TRUE(model.Init());
    // Taken after Init and before sending, so that a refused document can be compared with exactly
    // what the model held when the call began.
    const ModelState before = ModelState::Of(model);
    // The edit starts from the model's own current text, so apart from the edited places the
    // document is one the model produced itself.
    const std::wstring sent = c.document.empty() ? Edited(CurrentOf(model), c.edit) : c.document;

    EXPECT_EQ(Send(model, sent), c.result);
    if (!c.message.empty()) {
      EXPECT_TRUE(Contains(log->Messages(), c.message)) << c.message;
    }
    // LLD_ERR_VALUE_ADJUSTED is an error code by name but means an accepted document with
    // corrections, so it goes on to the value checks below.
    if (c.result != LLD_OK && c.result != LLD_ERR_VALUE_ADJUSTED) {
      EXPECT_TRUE(ModelState::Of(model) == before) << "a refused document changed the model";
      continue;
    }
    Doc supported(SupportedOf(model));
    for (const Expect& e : c.after) EXPECT_EQ(supported.Text(e.xpath), e.text) << e.xpath;
    // The current text follows the accepted document.
    EXPECT_EQ(Doc(CurrentOf(model)).Text(L"//SleepTimeout/Range/Value"),
              supported.Text(L"//SleepTimeout/Range/Value"));
  }
}

// The current text of either document, sent back as it came, is accepted as
// it stands, and so is the whole supported document.
class RoundTrip : public SetCurrentTest, public ::testing::WithParamInterface<DWORD> {};

// Sends the model's own texts back in several forms and expects LLD_OK each time, which also means
// that nothing was adjusted. Runs once for each of the two resources.
TEST_P(RoundTrip, GetCurrentThenSetCurrentAnswersSuccess) {
  TestModel model(GetParam());
  ASSERT_TRUE(model.Init());
  // The settings of other modules leave the supported document with the
  // first accepted document; everything else stays as it was.
  auto without = [](const std::wstring& xml, const wchar_t* xpath) {
    MSXML6StoreBSTR store;
    EXPECT_TRUE(store.ParseXML(xml.c_str()));
    EXPECT_TRUE(RemoveAllMatches(store, xpath));
    CComBSTR out;
    store.GetXML(out);
    return std::wstring(out.view());
  };
  // Anything with a ModuleID attribute counts as a setting of another module and is taken out
  // together with its content.
  auto withoutOtherModules = [&](const std::wstring& xml) { return without(xml, L"//*[@ModuleID]"); };
  // The expected texts are taken before the first send and already stripped. What the model holds
  // afterwards is compared unstripped, so the test also proves that the other modules' settings
  // are really gone.
  const std::wstring supported = withoutOtherModules(SupportedOf(model));
  const std::wstring current = withoutOtherModules(CurrentOf(model));

  // Compared in canonical form: a choice made again may place its mark
  // after the other attributes of its element.
  using xmltest::canonical;
  EXPECT_EQ(Send(model, CurrentOf(model)), LLD_OK);
  EXPECT_EQ(canonical(SupportedOf(model)), canonical(supported));
  EXPECT_EQ(canonical(CurrentOf(model)), canonical(current));
  // The second send differs from the first: the current text no longer carries the other modules'
  // settings, and must be accepted without them too.
  EXPECT_EQ(Send(model, CurrentOf(model)), LLD_OK);
  // The whole supported document as well; its stream request options (in
  // the extended document) come back as the last child of their streams.
  EXPECT_EQ(Send(model, SupportedOf(model)), LLD_OK);
  // The options are removed on both sides because they move within their stream, and canonical
  // form does not hide a change in the order of elements.
  EXPECT_EQ(canonical(without(SupportedOf(model), L"//KeenraStreamRequestOption")),
            canonical(without(supported, L"//KeenraStreamRequestOption")));

  // After changes, the new current text goes back as well.
  const std::wstring changed =
      Edited(CurrentOf(model), Both(SetText(kGammaCorrection, L"2.3"), SetText(kBrightness, L"77")));
  // LLD_OK rather than LLD_ERR_VALUE_ADJUSTED shows that 2.3 and 77 were taken as they are.
  EXPECT_EQ(Send(model, changed), LLD_OK);
  // A new reference is needed here, since the supported document now holds the changed values and
  // no longer matches the one taken at the start.
  const std::wstring after = SupportedOf(model);
  EXPECT_EQ(Send(model, CurrentOf(model)), LLD_OK);
  EXPECT_EQ(canonical(SupportedOf(model)), canonical(after));
  // The comparison above would also hold if the change had been lost both times, so the value
  // itself is checked.
  EXPECT_EQ(Doc(after).Text(kGammaCorrection), L"2.3");
}

INSTANTIATE_TEST_SUITE_P(BothResources, RoundTrip, ::testing::Values(kBasic, kExtended));

// The power times live in process-wide data outside the model. The test first sets them through an
// accepted document and then sends one that is refused.
TEST_F(SetCurrentTest, TimeoutsGoToTheProcessOnlyWithAnAcceptedDocument) {
  TestModel model;
  ASSERT_TRUE(model.Init());
  const std::wstring current = CurrentOf(model);
  ASSERT_EQ(Send(model, Edited(current, Both(SetText(L"//SleepTimeout/Range/Value", L"25"),
                                             SetText(L"//OffTimeout/Range/Value", L"40")))),
            LLD_OK);
  // The values sent, 25 and 40, arrive here as numbers without any conversion of units.
  EXPECT_EQ(GetProcessScannerData().powerSavingTime, 25u);
  EXPECT_EQ(GetProcessScannerData().powerOffTime, 40u);

  // Refused later in the document: the times stay.
  ASSERT_EQ(Send(model, Edited(CurrentOf(model), Both(SetText(L"//SleepTimeout/Range/Value", L"5"),
                                                      SetText(kBrightness, L"bright")))),
            LLD_ERR_INVALID_XML_VALUE);
  // The refused document asked for 5. Finding 25 shows that a time is not passed on as soon as it
  // is read, but only once the whole document has been accepted.
  EXPECT_EQ(GetProcessScannerData().powerSavingTime, 25u);
  EXPECT_EQ(Doc(SupportedOf(model)).Text(L"//SleepTimeout/Range/Value"), L"25");
}

// A document the conversion cannot take: the model keeps the supported
// document, the current text, the tables and the times it had.
TEST_F(SetCurrentTest, FailedUpdateAtTheCommitChangesNothing) {
  ConvertingModel model;
  ASSERT_TRUE(model.Init());
  // The snapshot comes from a model whose conversion still worked; the failure is switched on only
  // after it.
  const ModelState before = ModelState::Of(model);
  model.failConversion = true;
  log->Clear();
  // Both values pass the checks, so the call gets as far as the conversion. That is why the answer
  // is LLD_ERR_UNEXPECTED and not one of the codes for a bad document.
  EXPECT_EQ(Send(model, Edited(CurrentOf(model), Both(SetText(L"//SleepTimeout/Range/Value", L"33"),
                                                      SetText(kBrightness, L"99")))),
            LLD_ERR_UNEXPECTED);
  EXPECT_TRUE(Contains(log->Messages(), L"SetCurrent failed because UpdateCurrent() failed"));
  EXPECT_TRUE(ModelState::Of(model) == before);
  model.failConversion = false;
  // The failed attempt must not leave the model stuck: with the conversion working again, its kept
  // current text is accepted unchanged.
  EXPECT_EQ(Send(model, CurrentOf(model)), LLD_OK);
}

// A document that passes every check but that the scanner cannot be set up
// with (a bit-depth reduction the engine does not know): SetCurrent fails at
// the translation, and every kept scan parameter stays.
TEST_F(SetCurrentTest, ADocumentTheTranslationRefusesChangesNothing) {
  std::wstring xml = settingstest::ResourceText(kBasic);
  const std::wstring threshold = L"<Value>Threshold</Value>";
  // Finds the first Threshold only. The edit further down chooses Stochastic in Mono1, so this
  // first match has to lie in Mono1's list; elsewhere the value would not be offered there and
  // would be replaced by the default.
  const std::size_t at = xml.find(threshold);
  // Must stop the test here, as inserting at npos would throw.
  ASSERT_NE(at, std::wstring::npos);
  xml.insert(at, L"<Value>Stochastic</Value>");
  TestModel model;
  // The loader has to be in place before Init, which reads the supported document through it.
  model.SetResourceLoader(ServeDocument(xml));
  ASSERT_TRUE(model.Init());
  // Something of every kind of kept parameter differs from the defaults.
  const std::wstring bytes = TableText([](int i) { return 255 - i; });
  // Moves the model away from its defaults, so that falling back to the defaults after the refusal
  // cannot be mistaken for keeping the old state.
  ASSERT_EQ(Send(model, Edited(CurrentOf(model), Both(SetText(kBrightness, L"90"),
                                                      SetText(kQuality + L"/Gamma/EightBit/Gray", bytes)))),
            LLD_OK);
  const ModelState before = ModelState::Of(model);
  log->Clear();

  // Brightness, gamma table and resolution are all changed to acceptable values alongside the one
  // that cannot be translated. If any of them were stored before the translation fails, the
  // comparison below would show it.
  const Edit refused = Both(
      Both(SetText(kBrightness, L"40"), SetText(kQuality + L"/Gamma/EightBit/Gray", TableText([](int i) { return i / 2; }))),
      Both(SetContent(kMono1 + L"/Resolutions/Enum", L"<Value IsCurrent=\"true\">600</Value>"),
           SetContent(kQuality + L"/BitDepthReductions/Enum", L"<Value IsCurrent=\"true\">Stochastic</Value>")));
  EXPECT_EQ(Send(model, Edited(CurrentOf(model), refused)), LLD_ERR_UNEXPECTED);
  EXPECT_TRUE(Contains(log->Messages(), L"ConvertXmlToSettings failed because of unsupported Bitdepth reduction"));
  EXPECT_TRUE(ModelState::Of(model) == before);
  // Still 90 from the accepted document, not the 40 just refused; likewise the resolution stays at
  // 300 instead of 600. These read the kept scan parameters directly, not the XML.
  EXPECT_EQ(model.GetToneParams(false, false).brightness, 90);
  EXPECT_EQ(static_cast<int>(model.GetWindowDescription(false, false)->wXRes), 300);
}

TEST_F(SetCurrentTest, BeforeInitThereIsNothingToSet) {
  TestModel model;
  // The same document is accepted after Init, as the EmptyRoot row shows, so the refusal is due to
  // the state of the model and not to the text.
  EXPECT_EQ(Send(model, L"<Scanner/>"), LLD_ERR_UNEXPECTED);
  EXPECT_TRUE(Contains(log->Messages(), L"SetCurrent cannot parse strXML"));
  // The missing Init is noticed before the argument is looked at: null gives LLD_ERR_UNEXPECTED
  // here, and LLD_ERR_INVALID_XML once the model is ready.
  EXPECT_EQ(model.SetCurrent(nullptr), LLD_ERR_UNEXPECTED);
  ASSERT_TRUE(model.Init());
  EXPECT_EQ(model.SetCurrent(nullptr), LLD_ERR_INVALID_XML);
}

// A supported document with one setting, Level, a Range of these bounds.
std::wstring OneRangeDocument(const wchar_t* bounds) {
  // The bounds are pasted in as raw attribute text, so a caller can leave one out or give one that
  // is not a number. The current value is 1 whatever the bounds are.
  return std::wstring(L"<Scanner><HardwareSettings><SleepTimeout><Range><Value Minimum=\"0\" Maximum=\"60\" "
                      L"Step=\"1\">15</Value></Range></SleepTimeout></HardwareSettings>"
                      L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\" "
                      L"IsSet=\"true\"/></List></DocumentSources><Level><Range><Value ") +
         bounds + L">1</Value></Range></Level></Scanner>";
}

// Supported documents whose ranges cannot be checked refuse the value
// instead of dividing by a zero step or reading a missing bound as 0.
TEST_F(SetCurrentTest, RangesWithoutUsableBoundsAreRefused) {
  // Each message names the bound at fault: Step for zero or negative, Min for missing or not a
  // number, Max for missing or below the minimum. It is only the start of the line; the path of
  // the range is added in the check.
  struct BadRange {
    const wchar_t* attributes;
    const wchar_t* message;
  } ranges[] = {
      {L"Minimum=\"1\" Maximum=\"9\" Step=\"0\"", L"SetCurrent failed because of bad Supported settings XML(Step) - "},
      {L"Minimum=\"1\" Maximum=\"9\" Step=\"-1\"", L"SetCurrent failed because of bad Supported settings XML(Step) - "},
      {L"Maximum=\"9\" Step=\"1\"", L"SetCurrent failed because of bad Supported settings XML(Min) - "},
      {L"Minimum=\"one\" Maximum=\"9\" Step=\"1\"", L"SetCurrent failed because of bad Supported settings XML(Min) - "},
      {L"Minimum=\"1\" Step=\"1\"", L"SetCurrent failed because of bad Supported settings XML(Max) - "},
      {L"Minimum=\"9\" Maximum=\"1\" Step=\"1\"", L"SetCurrent failed because of bad Supported settings XML(Max) - "},
  };
  for (const BadRange& range : ranges) {
    SCOPED_TRACE(range.attributes);
    settingstest::DocumentOnlyModel model;
    model.SetResourceLoader(ServeDocument(OneRangeDocument(range.attributes)));
    // Init accepts such a document. The bad bounds come to light only when a client sends a value
    // for the range.
    ASSERT_TRUE(model.Init());
    const std::wstring before = SupportedOf(model);
    log->Clear();
    // The client's text is well formed and 5 is an ordinary number, so the fault lies in the
    // supported document. Hence LLD_ERR_UNEXPECTED instead of a code that blames the client.
    EXPECT_EQ(Send(model, L"<Scanner><Level><Range><Value>5</Value></Range></Level></Scanner>"),
              LLD_ERR_UNEXPECTED);
    EXPECT_TRUE(Contains(log->Messages(), std::wstring(range.message) + L"/Scanner/Level/Range"));
    EXPECT_EQ(SupportedOf(model), before);
  }
}

// Stored values are compared as text, so the number of decimals matters. With a minimum of 0.25,
// 20 is clamped to 10 and written as 10.00. A value of -9 is clamped to -1.5. With step 2 from 0,
// 7.9 contains three whole steps and becomes 6.
TEST_F(SetCurrentTest, DecimalsFollowTheFinerOfStepAndMinimum) {
  struct Decimal {
    const wchar_t* attributes;
    const wchar_t* sent;
    const wchar_t* stored;
  } decimals[] = {
      {L"Minimum=\"0\" Maximum=\"10\" Step=\"0.5\"", L"2.7", L"2.500000"},
      {L"Minimum=\"0.25\" Maximum=\"10\" Step=\"0.5\"", L"20", L"10.00"},
      {L"Minimum=\"-1.5\" Maximum=\"1.5\" Step=\"0.5\"", L"-9", L"-1.5"},
      {L"Minimum=\"0\" Maximum=\"10\" Step=\"2\"", L"7.9", L"6"},
      {L"Minimum=\"0\" Maximum=\"1\" Step=\"0.000001\"", L"0.0000015", L"0.0000015"},  // within the millionths
  };
  for (const Decimal& d : decimals) {
    SCOPED_TRACE(d.attributes);
    settingstest::DocumentOnlyModel model;
    model.SetResourceLoader(ServeDocument(OneRangeDocument(d.attributes)));
    ASSERT_TRUE(model.Init());
    const LLDError result = Send(model, std::wstring(L"<Scanner><Level><Range><Value>") + d.sent +
                                            L"</Value></Range></Level></Scanner>");
    // The expected result follows from the row: equal texts mean nothing was corrected. The
    // wstring makes this a comparison of characters; two plain pointers would compare addresses.
    EXPECT_EQ(result, std::wstring(d.sent) == d.stored ? LLD_OK : LLD_ERR_VALUE_ADJUSTED);
    EXPECT_EQ(Doc(SupportedOf(model)).Text(L"/Scanner/Level/Range/Value"), d.stored);
  }
}

// A stream's request options are copied as option items only: nothing the
// client puts there becomes a source, a stream or a setting.
TEST_F(SetCurrentTest, StreamRequestOptionsCarryOnlyOptionItems) {
  // The extended document is needed here, because its streams already have request options that
  // the sent one must replace.
  TestModel model(kExtended);
  ASSERT_TRUE(model.Init());
  const std::wstring option = kMono1 + L"/KeenraStreamRequestOption";
  // Mixes two proper option items with things that must not come through: additional attributes,
  // an item posing as a document source, a nested setting with its own bounds, loose text, an
  // unknown element and a Range beside the List.
  const std::wstring document =
      L"<Scanner><DocumentSources><List><Item ID=\"ADF\"><ImageSources><List><Item ID=\"Front1\"><Streams><List>"
      L"<Item ID=\"Mono1\"><KeenraStreamRequestOption Extra=\"1\"><List>"
      L"<Item Name=\"AutoCrop\" Reason=\"Resolution\" IsSet=\"true\" ID=\"x\"/>"
      L"<Item Name=\"DocumentSource\" ID=\"Evil\" Type=\"ADF\" IsSet=\"true\"><ImageSources/></Item>"
      L"<Item Name=\"Rotations\" Reason=\"OutOfLineLimit\"><Brightness><Range><Value Minimum=\"0\" Maximum=\"1\" "
      L"Step=\"1\">1</Value></Range></Brightness>text</Item>"
      L"<Other Name=\"Stream\"/>"
      L"</List><Range><Value Minimum=\"0\" Maximum=\"9\" Step=\"1\">3</Value></Range></KeenraStreamRequestOption>"
      L"</Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
  EXPECT_EQ(Send(model, document), LLD_OK);

  Doc supported(SupportedOf(model));
  // Still one source, so the item with ID Evil was not copied. The counts of image sources and
  // streams guard the same rule one and two levels down.
  EXPECT_EQ(supported.Count(L"//Item[@Name='DocumentSource']"), 1);
  EXPECT_EQ(supported.Count(L"//Item[@Name='ImageSource']"), 2);
  EXPECT_EQ(supported.Count(L"//Item[@Name='Stream']"), 6);
  // The client's option replaces the one the stream had, and is not added beside it.
  EXPECT_EQ(supported.Count(option), 1);
  EXPECT_EQ(supported.Count(option + L"//*"), 3);  // the List and two items
  EXPECT_EQ(supported.Texts(option + L"/List/Item/@Name"), (std::vector<std::wstring>{L"AutoCrop", L"Rotations"}));
  EXPECT_EQ(supported.Texts(option + L"/List/Item/@Reason"),
            (std::vector<std::wstring>{L"Resolution", L"OutOfLineLimit"}));
  // Name and Reason on each of two items make four. Extra on the option itself, and IsSet and ID
  // on the first item, are therefore gone.
  EXPECT_EQ(supported.Count(option + L"//@*"), 4);
  // Covers all text below the option, so neither the loose text nor the 3 from the Range was kept.
  EXPECT_EQ(supported.Text(option), L"");
  // The option is now the stream's last child; the other streams keep
  // theirs.
  MSXML6StoreBSTR& store = supported.store();
  ASSERT_TRUE(store.SetContext((kMono1 + L"/*[last()]").c_str()));
  CComBSTR name;
  store.GetCurrentNodeName(name);
  EXPECT_EQ(name, L"KeenraStreamRequestOption");
  // One for each of the six streams, so replacing the option of Mono1 did not remove the others.
  EXPECT_EQ(supported.Count(L"//KeenraStreamRequestOption"), 6);
  // The conversion still finds what it found before.
  EXPECT_EQ(Send(model, CurrentOf(model)), LLD_OK);
}

// Two set sources of a model with a tray: the feeder's eject direction to
// the back leaves the tray ejecting to the front.
TEST_F(SetCurrentTest, EjectDirectionOfATrayFollowsTheFeeder) {
  // Both sources start with Back as the current value, which is the combination that the model has
  // to correct.
  const std::wstring eject =
      L"<EjectDirection><Enum><Value IsCurrent=\"true\">Back</Value><Value>Front</Value></Enum></EjectDirection>";
  const std::wstring supported =
      L"<Scanner><HardwareSettings><SleepTimeout><Range><Value Minimum=\"0\" Maximum=\"60\" Step=\"1\">15</Value>"
      L"</Range></SleepTimeout></HardwareSettings><DocumentSources><List>"
      L"<Item Name=\"DocumentSource\" ID=\"Tray\" Type=\"Tray\" IsSet=\"true\" IsSetByDefault=\"true\">" + eject +
      L"</Item><Item Name=\"DocumentSource\" ID=\"Feeder\" Type=\"Feeder\" IsSet=\"true\">" + eject +
      L"</Item></List></DocumentSources></Scanner>";
  settingstest::DocumentOnlyModel model;
  model.SetResourceLoader(ServeDocument(supported));
  ASSERT_TRUE(model.Init());
  // Even the model's own unedited current text is answered with LLD_ERR_VALUE_ADJUSTED, because
  // the conflict is already in the supported document.
  EXPECT_EQ(Send(model, CurrentOf(model)), LLD_ERR_VALUE_ADJUSTED);
  Doc after(SupportedOf(model));
  EXPECT_EQ(after.Text(L"//Item[@ID='Tray']/EjectDirection/Enum/Value[@IsCurrent='true']"), L"Front");
  // The mark must move from Back to Front. If it were only added to Front, the Enum would have two
  // current values.
  EXPECT_EQ(after.Count(L"//Item[@ID='Tray']/EjectDirection/Enum/Value[@IsCurrent='true']"), 1);
  EXPECT_EQ(after.Text(L"//Item[@ID='Feeder']/EjectDirection/Enum/Value[@IsCurrent='true']"), L"Back");
}

}  // namespace
