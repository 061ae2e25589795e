// The one channel to the HAL, the edit cycle, the 500 ms settings queue and
// the error box of a HAL failure.
#include <QSignalSpy>

#include "foundation/xml/xml_store.h"
#include "panel/module.h"
#include "panel/settings_xpath.h"
#include "panel/tests/panel_test_support.h"

namespace {

using fvcptest::App;
using fvcptest::MakeScriptedHal;
using fvcptest::ScriptedHal;

// Drives the module's HAL traffic against a scripted HAL object that records the calls and answers
// with preset results and XML. There are two ways to write a setting: EditSettings reads, edits
// and writes within one call, while EnqueueSettingChange only stores a record that a later timed
// run applies together with the others. In both, GET_SUPPORTED is the read and SET_CURRENT the
// write, so the tests count these two and look into the sent document with TextAt. This path leads
// to the one value that most of the edits here change.
constexpr const wchar_t* kSensitivity =
    L"/Scanner/DocumentSources/List/Item[@Type=\"ADF\"]/Sensors/List/Item[@ID=\"Ultrasonic\"]/Sensitivities/Range/"
    L"Value";

// Reads one text out of a sent document, with the root element as context. If the store cannot be
// set up or the XML does not parse, the result stays empty, so the comparison at the caller fails
// with a readable message.
std::wstring TextAt(const std::wstring& xml, const std::wstring& xpath) {
  MSXML6StoreSTL store;
  std::wstring text;
  if (store.Initialize() && store.ParseXML(xml.c_str()) && store.SetContext(L"/*")) store.GetString(xpath.c_str(), text);
  return text;
}

TEST(SendHALControl, MapsEveryOutcomeAndSendsNothingWithoutAHal) {
  App();
  RPScannerQTModule module;
  CComBSTR out;
  // Before a HAL is handed over, the call must come back with an error instead of using a null
  // pointer.
  EXPECT_EQ(module.SendHALControl(KPXHAL_CC_GET_SUPPORTED, nullptr, &out, nullptr, nullptr), E_NOINTERFACE);

  ScriptedHal* script = nullptr;
  CComPtr<IKPXHAL> hal = MakeScriptedHal(&script);
  module.setModule_Instance(hal);
  ASSERT_EQ(module.Hal(), hal.p);
  // Success and failure codes must come through unchanged, also that of a lost COM connection.
  // Callers depend on this: ShowHalError chooses its text by the exact code.
  const struct {
    HRESULT answer;
  } cases[] = {{S_OK}, {KPXHAL_RESULT_BUSY}, {KPXHAL_RESULT_DRIVER_FAILED}, {E_FAIL}, {RPC_E_DISCONNECTED}};
  for (const auto& c : cases) {
    script->results[KPXHAL_CC_SET_CURRENT] = c.answer;
    CComBSTR in(L"<Scanner/>");
    // Null buffers and a null output string are the call's own.
    EXPECT_EQ(module.SendHALControl(KPXHAL_CC_SET_CURRENT, in, nullptr, nullptr, nullptr), c.answer);
    EXPECT_EQ(script->calls.back().xmlIn, L"<Scanner/>");
  }
  // XML that nobody asked for is freed, and what was asked for arrives.
  script->texts[KPXHAL_CC_INFO] = L"<KPXScanner/>";
  EXPECT_EQ(module.SendHALControl(KPXHAL_CC_INFO, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(module.SendHALControl(KPXHAL_CC_INFO, nullptr, &out, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::wstring(out), L"<KPXScanner/>");

  // A HAL object without IKPXHAL is no HAL.
  module.setModule_Instance(nullptr);
  EXPECT_EQ(module.Hal(), nullptr);
  // hal still holds the scripted object after the module has let go of it, so its call list can
  // prove that nothing more arrives.
  const std::size_t before = script->calls.size();
  EXPECT_EQ(module.SendHALControl(KPXHAL_CC_INFO, nullptr, &out, nullptr, nullptr), E_NOINTERFACE);
  EXPECT_EQ(script->calls.size(), before);
}

TEST(HalErrorBox, ShowsTheBusyTextFor170AndNoConnectionForEveryOtherFailure) {
  App();
  RPScannerQTModule module;
  const struct {
    HRESULT hr;
    const char* text;
  } cases[] = {{KPXHAL_RESULT_BUSY, "The scanner is in use by another application"},
               {KPXHAL_RESULT_DRIVER_FAILED, "No connection with device"},
               {E_NOINTERFACE, "No connection with device"},
               {E_FAIL, "No connection with device"}};
  for (const auto& c : cases) {
    // The error box waits for an answer, so the call runs inside AnswerBox, which answers with OK
    // and returns what the box showed.
    const fvcptest::BoxSeen seen = fvcptest::AnswerBox(QMessageBox::Ok, [&] { module.ShowHalError(c.hr); });
    EXPECT_EQ(seen.title, QStringLiteral("Error Occurred"));
    EXPECT_EQ(seen.text, QString::fromLatin1(c.text));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
  }
}

TEST(EditCycle, ReadsEditsAndWritesTheWholeDocumentAndSignalsOnlyOnSuccess) {
  App();
  RPScannerQTModule module;
  ScriptedHal* script = nullptr;
  CComPtr<IKPXHAL> hal = MakeScriptedHal(&script);
  module.setModule_Instance(hal);
  script->texts[KPXHAL_CC_GET_SUPPORTED] = fvcptest::SettingsXml();
  // The edit changes only the loaded document. Sending it is left to EditSettings, which is why
  // one changed value still results in a write of the whole document.
  auto edit = [](MSXML6StoreSTL& store) { return SetNodesText(store, kSensitivity, L"1"); };
  EXPECT_EQ(module.EditSettings(edit), S_OK);
  ASSERT_EQ(script->CountOf(KPXHAL_CC_SET_CURRENT), 1);
  EXPECT_EQ(TextAt(script->calls.back().xmlIn, kSensitivity), L"1");
  // Busy on write: the result comes back as it is.
  script->results[KPXHAL_CC_SET_CURRENT] = KPXHAL_RESULT_BUSY;
  EXPECT_EQ(module.EditSettings(edit), KPXHAL_RESULT_BUSY);
  // A failing read or unreadable settings end the edit before any write.
  for (HRESULT read : {E_FAIL, static_cast<HRESULT>(KPXHAL_RESULT_DRIVER_FAILED)}) {
    script->results[KPXHAL_CC_GET_SUPPORTED] = read;
    const int writes = script->CountOf(KPXHAL_CC_SET_CURRENT);
    // S_FALSE means that nothing was sent. The read error itself is not passed on, in contrast to
    // a failed write, whose code the caller gets.
    EXPECT_EQ(module.EditSettings(edit), S_FALSE);
    EXPECT_EQ(script->CountOf(KPXHAL_CC_SET_CURRENT), writes);
  }
  script->results[KPXHAL_CC_GET_SUPPORTED] = S_OK;
  // Here the HAL reports success, but the unclosed element keeps the text from parsing, which ends
  // the edit in the same way as a failed read.
  script->texts[KPXHAL_CC_GET_SUPPORTED] = L"<Scanner><unclosed></Scanner>";
  EXPECT_EQ(module.EditSettings(edit), S_FALSE);
}

// Gives each test a module that is already connected to a scripted HAL with readable settings and
// an empty call list, so that the counts in the tests are those of the queue alone.
class SettingsQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    hal_ = MakeScriptedHal(&script_);
    script_->texts[KPXHAL_CC_GET_SUPPORTED] = fvcptest::SettingsXml();
    module_.setModule_Instance(hal_);
    // What the pages read when the HAL is handed over is not part of the queue.
    script_->calls.clear();
  }
  // Members are initialised in the order of their declaration, so the application must stand
  // before module_. SetUp() would be too late, because the module has been built by then.
  QApplication& app_ = App();
  RPScannerQTModule module_;
  ScriptedHal* script_ = nullptr;
  CComPtr<IKPXHAL> hal_;
};

TEST_F(SettingsQueueTest, ABurstOfSliderMovesCostsOneReadAndOneWriteWithTheLastValue) {
  QSignalSpy changed(&module_, &RPScannerQTModule::moduleSettingsHaveChanged);
  // The records come about 50 ms apart, well inside the 500 ms wait, and name the same path, so
  // the last value, "0", is the one that must be sent.
  for (const char* value : {"-1", "1", "0"}) {
    module_.EnqueueSettingChange(QString::fromWCharArray(kSensitivity), QString(), QString::fromLatin1(value));
    fvcptest::Pump(50);
  }
  // Some 150 ms after the first record nothing has gone out, not even the read.
  EXPECT_EQ(script_->calls.size(), 0u);
  // 700 ms is longer than the queue's wait even when it is counted from the last record, with some
  // room for timer delays.
  fvcptest::Pump(700);
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_GET_SUPPORTED), 1);
  ASSERT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 1);
  EXPECT_EQ(TextAt(script_->calls.back().xmlIn, kSensitivity), L"0");
  // The whole burst is one write, so listeners hear of it once and not three times.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(module_.SettingsQueue().isEmpty());
}

TEST_F(SettingsQueueTest, RecordsWaitForTheNextRunWhenTheSettingsCannotBeRead) {
  script_->results[KPXHAL_CC_GET_SUPPORTED] = E_FAIL;
  module_.EnqueueSettingChange(QString::fromWCharArray(kSensitivity), QString(), QStringLiteral("1"));
  fvcptest::Pump(700);
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 0);
  // A failed read must not lose the user's change: the record stays in the queue although its run
  // is over.
  EXPECT_EQ(module_.SettingsQueue().size(), 1);
  script_->results[KPXHAL_CC_GET_SUPPORTED] = S_OK;
  // An attribute record, and one whose path matches nothing (dropped).
  module_.EnqueueSettingChange(QStringLiteral("//Resolutions/Enum/Value[.='200']"), QStringLiteral("IsCurrent"),
                               QStringLiteral("true"));
  module_.EnqueueSettingChange(QStringLiteral("//NoSuchNode"), QString(), QStringLiteral("x"));
  fvcptest::Pump(700);
  // One write carries both the record kept from the failed run and the new attribute record. The
  // record without a match does not hold up the others.
  ASSERT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 1);
  const std::wstring sent = script_->calls.back().xmlIn;
  EXPECT_EQ(TextAt(sent, kSensitivity), L"1");
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.Initialize() && store.ParseXML(sent.c_str()));
  // GetAttribute reads from the context node, so the context is first moved to the resolution
  // entry with the text 200.
  ASSERT_TRUE(store.SetContext(L"//Resolutions/Enum/Value[.='200']"));
  std::wstring current;
  EXPECT_TRUE(store.GetAttribute(L"IsCurrent", current));
  EXPECT_EQ(current, L"true");
  EXPECT_TRUE(module_.SettingsQueue().isEmpty());
}

TEST_F(SettingsQueueTest, ARejectedWriteGivesNoSignalAndNothingMatchedWritesNothing) {
  QSignalSpy changed(&module_, &RPScannerQTModule::moduleSettingsHaveChanged);
  module_.EnqueueSettingChange(QStringLiteral("//NoSuchNode"), QString(), QStringLiteral("x"));
  fvcptest::Pump(700);
  // Whether a path matches can only be told from the settings, so the read takes place, but an
  // unchanged document is not sent.
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_GET_SUPPORTED), 1);
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 0);
  script_->results[KPXHAL_CC_SET_CURRENT] = KPXHAL_RESULT_BUSY;
  module_.EnqueueSettingChange(QString::fromWCharArray(kSensitivity), QString(), QStringLiteral("1"));
  fvcptest::Pump(700);
  // The write was tried once and refused as busy. Listeners must not be told of a change that the
  // scanner did not accept.
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 1);
  EXPECT_EQ(changed.count(), 0);
}

}  // namespace
