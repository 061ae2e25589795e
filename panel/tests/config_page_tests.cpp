// The configuration page: the scanner information, the device actions, the
// power timeouts, the firmware updater and the roller reminders, against the
// scripted HAL.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <filesystem>
#include <fstream>

#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "panel/module.h"
#include "panel/system_services.h"
#include "panel/tests/panel_test_support.h"
#include "ui_RPScannerQTModuleConfigPanel.h"

namespace {

using fvcptest::App;
using fvcptest::ScriptedHal;

// The same text goes into the device key and into setGuid, which is how the module under test
// finds its device.
constexpr const wchar_t* kClsid = L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}";

// The defaults describe a scanner with other firmware on offer (1.02 against 2.00) and counters
// far below both warning thresholds, so a test changes only the fields it is about.
struct Info {
  std::wstring firmware = L"1.02";
  std::wstring defaultFirmware = L"2.00";
  int clean = 10, replace = 100, cleanWarning = 5000, replaceWarning = 9000;
  bool powerOff = true;
  bool warnings = true;
};

// Switching off powerOff or warnings, or emptying defaultFirmware, leaves the element out
// altogether, which is a different case from an element holding 0. Values go in unescaped, so they
// must not contain markup characters.
std::wstring InfoXml(const Info& info) {
  auto element = [](const wchar_t* name, const std::wstring& value) {
    return std::wstring(L"<") + name + L">" + value + L"</" + name + L">";
  };
  std::wstring xml = L"<KPXScanner>";
  xml += element(L"SerialNumber", L"SN-7310-0042") + element(L"FirmwareVersion", info.firmware) +
         element(L"DriverVersion", L"1, 2, 0, 7") + element(L"TWAINDSVersion", L"3, 1, 0, 1234") +
         element(L"PowerSaveTimeout", L"20");
  if (info.powerOff) xml += element(L"PowerOffTimeout", L"45");
  xml += element(L"ClearRollerScanCount", std::to_wstring(info.clean)) +
         element(L"RollerScanCount", std::to_wstring(info.replace)) + element(L"ADFCount", L"123456");
  if (info.warnings)
    xml += element(L"ClearRollerScanWarning", std::to_wstring(info.cleanWarning)) +
           element(L"RollerScanWarning", std::to_wstring(info.replaceWarning));
  if (!info.defaultFirmware.empty()) xml += element(L"DefaultFirmwareVersion", info.defaultFirmware);
  return xml + element(L"ScannerMemory", L"64") + L"</KPXScanner>";
}

// The current settings the timeouts are read from and written to.
constexpr const wchar_t* kCurrent =
    L"<Scanner><HardwareSettings>"
    L"<SleepTimeout><Range><Value Minimum=\"1\" Maximum=\"60\" Step=\"1\" Default=\"15\">20</Value></Range></SleepTimeout>"
    L"<OffTimeout><Range><Value Minimum=\"0\" Maximum=\"480\" Step=\"15\">45</Value></Range></OffTimeout>"
    L"</HardwareSettings></Scanner>";

std::wstring TextAt(const std::wstring& xml, const wchar_t* xpath) {
  MSXML6StoreSTL store;
  std::wstring text;
  store.Initialize();
  if (!store.ParseXML(xml.c_str()) || !store.SetContext(xpath) || !store.GetString(text)) return L"<none>";
  return text;
}

// Answers every modal box `act` raises and lists their texts.
QStringList Boxes(const std::function<void()>& act) {
  // A modal box runs its own event loop and blocks `act` until it closes, so the timer, firing
  // inside that loop, has to answer it. Boxes raised one after another are each caught on a later
  // tick and listed in order.
  QStringList texts;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A modal widget that is not a QMessageBox is left open, so `act` must not raise one, or the
    // call would not return.
    if (!box) return;
    texts << box->text();
    box->done(QMessageBox::Ok);
  });
  // The timer must run before `act` starts, because `act` returns only once its boxes are closed.
  timer.start();
  act();
  timer.stop();
  return texts;
}

// The visible roller reminders, closed once counted.
QStringList TakeReminders() {
  QStringList titles;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Reminders are top-level windows found by object name, so they are seen whichever module
    // raised them. Hidden ones are skipped, so a window closed by an earlier call is not counted
    // again.
    if (widget->objectName() != QStringLiteral("RollerReminder") || !widget->isVisible()) continue;
    titles << widget->windowTitle();
    widget->close();
  }
  QCoreApplication::processEvents();
  return titles;
}

// The fixture passes its Host as the callback's context. Changed is static to fit the plain
// function pointer and adds up the `changed` values it receives.
struct Host {
  int changes = 0;
  static void Changed(void* context, int changed) { static_cast<Host*>(context)->changes += changed; }
};

class ConfigPageTest : public ::testing::Test {
 protected:
  // Everything a module may read when it opens is put in place here: device key, model folder,
  // stored setting, user rights and scripted answers. Tests that need other values must set them
  // before they call Open.
  void SetUp() override {
    App();
    fvcptest::WriteDeviceKey(L"0000", {{L"HAL_CLSID", kClsid},
                                       {L"HAL_MODEL", L"FV7310"},
                                       {L"FIRMWARE_UPDATER", L"fv-firmware-test.sh"},
                                       {L"SymbolicName", L"\\\\?\\usb#vid_1234&pid_7310"}});
    std::filesystem::create_directories(fvcptest::NativeModelFolder(L"FV7310"));
    // Fixed administrator rights keep the results independent of the account that runs the tests.
    fvcp::SetTokenFactsForTests(fvcp::TokenFacts{true, true});
    // The pending flag belongs to the process and not to a module, so a reminder shown by an
    // earlier test would otherwise silence this one.
    RPScannerQTModule::SetRollerReminderPendingForTests(true);
    fvcptest::WriteHWProps(L"FV7310", L"MaintenanceWarning", L"1");
    hal_ = fvcptest::MakeScriptedHal(&script_);
    script_->texts[KPXHAL_CC_INFO] = InfoXml(info_);
    script_->texts[KPXHAL_CC_GET_SUPPORTED] = kCurrent;
    script_->texts[KPXHAL_CC_GET_CURRENT] = kCurrent;
  }
  // The token facts and the reminder windows outlive the fixture, so both are cleared here to keep
  // them out of the next test.
  void TearDown() override {
    fvcp::SetTokenFactsForTests(std::nullopt);
    TakeReminders();
  }
  // Property page 0, or the plug-in module for page -1.
  std::unique_ptr<RPScannerQTModule> Open(int page, bool withHal = true) {
    // A page number of 0 or more builds the module with the host's context and callback, as a
    // property sheet does; a negative one uses the default constructor, as a plug-in host does.
    auto module = page < 0 ? std::make_unique<RPScannerQTModule>()
                           : std::make_unique<RPScannerQTModule>(nullptr, nullptr, &host_, page, &Host::Changed);
    QString guid = QString::fromWCharArray(kClsid);
    // The identifier goes in before the HAL object, so the device is already known when the pages
    // are filled.
    module->setGuid(guid);
    module->setModule_Instance(withHal ? static_cast<IDispatch*>(hal_.p) : nullptr);
    // Opening makes HAL calls of its own. Dropping them here lets tests count from zero, so a
    // CountOf of 1 means one call since Open returned.
    script_->calls.clear();
    return module;
  }
  void SetInfo(const Info& info) { script_->texts[KPXHAL_CC_INFO] = InfoXml(info); }
  // The text of the last call with `code` ("<none>" when there was none).
  std::wstring LastSent(LONG code) const {
    // Searches from the newest call back, so repeated writes give the last one sent.
    for (auto call = script_->calls.rbegin(); call != script_->calls.rend(); ++call)
      if (call->code == code) return call->xmlIn;
    return L"<none>";
  }
  Info info_;
  Host host_;
  ScriptedHal* script_ = nullptr;
  CComPtr<IKPXHAL> hal_;
};

TEST_F(ConfigPageTest, ShowsWhatTheScannerReports) {
  auto module = Open(0);
  const Ui::RPScannerQTModuleConfigPanel& ui = *module->CfgForm();
  EXPECT_EQ(ui.m_lblScnrCfgSerNumVal->text(), QStringLiteral("SN-7310-0042"));
  EXPECT_EQ(ui.m_lblScnrCfgFwVersionVal->text(), QStringLiteral("1.02"));
  EXPECT_EQ(ui.m_lblScnrCfgDrvVersionVal->text(), QStringLiteral("1, 2, 0, 7"));
  EXPECT_EQ(ui.m_lblScnrCfgTwainVersionVal->text(), QStringLiteral("3, 1, 0, 1234"));
  // The scanner reports a bare 64; the unit is added for display.
  EXPECT_EQ(ui.m_lblScnrCfgScannerMemoryVal->text(), QStringLiteral("64 MB"));
  EXPECT_EQ(ui.m_lblScnrCfgRollerCleanCtVal->text(), QStringLiteral("10"));
  EXPECT_EQ(ui.m_lblScnrCfgRollerReplaceCtVal->text(), QStringLiteral("100"));
  EXPECT_EQ(ui.m_lblScnrCfgAdfCtVal->text(), QStringLiteral("123456"));
  // The scanner information and the settings document both hold 20 here, and likewise 45 for
  // power-off, so these checks do not tell which of the two supplied the value.
  EXPECT_EQ(ui.m_spnScnrCfgPwrSave->value(), 20);
  // The power-off range and step come from the settings document.
  EXPECT_EQ(ui.m_spnScnrCfgPwrOff->maximum(), 480);
  EXPECT_EQ(ui.m_spnScnrCfgPwrOff->singleStep(), 15);
  EXPECT_EQ(ui.m_spnScnrCfgPwrOff->value(), 45);
  EXPECT_TRUE(ui.m_spnScnrCfgPwrOff->isEnabled());
  EXPECT_EQ(module->CleanThreshold(), 5000);
  EXPECT_EQ(module->ReplaceThreshold(), 9000);
  // On the property page only the page-counter reset is hidden.
  EXPECT_TRUE(ui.m_btnScnrCfgAdfCtReset->isHidden());
  // isHidden looks at the widget's own flag, so it gives an answer although the page is not shown;
  // isVisible would be false for every widget of an unshown window.
  EXPECT_FALSE(ui.m_btnScnrCfgSleep->isHidden());
  EXPECT_FALSE(ui.m_btnUpdateFirmware->isHidden());
}

// With a null HAL there is no information to read, so the label keeps its "X.X" and no update can
// be offered.
TEST_F(ConfigPageTest, WithoutAHalThePlaceholdersStay) {
  auto module = Open(0, false);
  EXPECT_FALSE(module->GetScannerInfo());
  EXPECT_EQ(module->CfgForm()->m_lblScnrCfgFwVersionVal->text(), QStringLiteral("X.X"));
  EXPECT_FALSE(module->CfgForm()->m_btnUpdateFirmware->isEnabled());
}

TEST_F(ConfigPageTest, AMissingPowerOffTimeoutDisablesItsRow) {
  // Only the scanner information loses the timeout; the settings document still has its OffTimeout
  // range. The row therefore has to follow the information.
  info_.powerOff = false;
  SetInfo(info_);
  auto module = Open(0);
  const Ui::RPScannerQTModuleConfigPanel& ui = *module->CfgForm();
  EXPECT_FALSE(ui.m_spnScnrCfgPwrOff->isEnabled());
  EXPECT_FALSE(ui.m_btnScnrCfgOffTimeoutSet->isEnabled());
  EXPECT_EQ(ui.m_spnScnrCfgPwrOff->toolTip(), QStringLiteral("This value cannot be adjusted"));
  EXPECT_EQ(ui.m_btnScnrCfgOffTimeoutSet->toolTip(), QStringLiteral("This value cannot be set"));
  EXPECT_EQ(ui.m_btnScnrCfgOffTimeoutReset->toolTip(), QStringLiteral("This value cannot be reset"));
  // The power-save row has its own element in the information and stays usable.
  EXPECT_TRUE(ui.m_spnScnrCfgPwrSave->isEnabled());
}

// The button needs a default version, a difference between the two versions and effective
// administrator rights. The last two rows separate a user outside the group from one whose group
// is present but not effective, since each gets its own tip.
TEST_F(ConfigPageTest, TheUpdateButtonFollowsTheVersionsAndTheUsersRights) {
  struct Case {
    const wchar_t* firmware;
    const wchar_t* defaultFirmware;
    fvcp::TokenFacts facts;
    bool enabled;
    const char* tip;
  } cases[] = {
      {L"1.02", L"2.00", {true, true}, true,
       "If the scanner's firmware version is out of date, click this button to update the scanner"},
      {L"2.00", L"2.00", {true, true}, false, ""},
      {L"1.02", L"", {true, true}, false, ""},
      {L"1.02", L"2.00", {false, false}, false, "You need administrative privileges to update scanner firmware"},
      {L"1.02", L"2.00", {false, true}, false,
       "This option can only be changed when the scanner properties windows are opened from the Windows Control "
       "Panel"},
  };
  for (const Case& c : cases) {
    // Rights and versions are set before the module of each row opens, so every row starts from a
    // fresh page.
    fvcp::SetTokenFactsForTests(c.facts);
    Info info;
    info.firmware = c.firmware;
    info.defaultFirmware = c.defaultFirmware;
    SetInfo(info);
    auto module = Open(0);
    const Ui::RPScannerQTModuleConfigPanel& ui = *module->CfgForm();
    EXPECT_EQ(ui.m_btnUpdateFirmware->isEnabled(), c.enabled) << c.tip;
    EXPECT_EQ(ui.m_btnUpdateFirmware->toolTip(), QString::fromUtf8(c.tip));
    // These controls depend on the rights alone: in the rows with equal versions or no default
    // version they stay enabled while the update button does not.
    EXPECT_EQ(ui.m_btnScnrCfgRollerCleanCtReset->isEnabled(), c.facts.effectiveAdmin) << c.tip;
    EXPECT_EQ(ui.m_chkScnrCfgWarning->isEnabled(), c.facts.effectiveAdmin) << c.tip;
  }
}

// The scripted code -2 takes the scanner's lock and -1 releases it. Results are set per code and
// erased again between the steps, so that each step has one cause of failure.
TEST_F(ConfigPageTest, TheLockedActionsAnswerBusyFailureAndSuccess) {
  auto module = Open(0);
  QSignalSpy changed(module.get(), &RPScannerQTModule::moduleSettingsHaveChanged);
  const Ui::RPScannerQTModuleConfigPanel& ui = *module->CfgForm();

  // Busy: no control call, no unlock, the signal all the same.
  script_->results[-2] = 170;
  EXPECT_EQ(Boxes([&] { ui.m_btnScnrCfgSleep->click(); }),
            QStringList{QStringLiteral("The scanner is in use by another application")});
  // Without the lock nothing may reach the scanner, and there is nothing to release.
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_CONTROL), 0);
  EXPECT_EQ(script_->CountOf(-1), 0);
  EXPECT_EQ(changed.count(), 1);
  script_->results[-2] = E_FAIL;
  // Any lock failure other than busy gets the general connection message.
  EXPECT_EQ(Boxes([&] { ui.m_btnScnrCfgWake->click(); }), QStringList{QStringLiteral("No connection with device")});
  script_->results.erase(-2);

  // A failing lamp call: one box, the lock released.
  script_->calls.clear();
  script_->results[KPXHAL_CC_CONTROL] = E_FAIL;
  EXPECT_EQ(Boxes([&] { ui.m_btnScnrCfgWake->click(); }), QStringList{QStringLiteral("No connection with device")});
  // The lock is released after a failed control call too; otherwise the scanner would stay locked.
  EXPECT_EQ(script_->CountOf(-1), 1);
  script_->results.erase(KPXHAL_CC_CONTROL);

  // Success: the lamp item with 1 for Wake, 0 for Sleep, under the lock.
  script_->calls.clear();
  EXPECT_TRUE(Boxes([&] { ui.m_btnScnrCfgWake->click(); }).isEmpty());
  // ASSERT stops the test here, because the lines below index the three calls.
  ASSERT_EQ(script_->calls.size(), 3u);
  EXPECT_EQ(script_->calls[0].code, -2);
  EXPECT_EQ(script_->calls[1].code, KPXHAL_CC_CONTROL);
  EXPECT_EQ(script_->calls[1].xmlIn, L"//Item[@ID=\"Lamp1\"]");
  EXPECT_EQ(script_->calls[1].inType, VT_UI4);
  EXPECT_EQ(script_->calls[1].inValue, 1ul);
  EXPECT_EQ(script_->calls[2].code, -1);
  script_->calls.clear();
  ui.m_btnScnrCfgSleep->click();
  // The calls were cleared before the click, so index 1 is again the control call between lock and
  // unlock.
  EXPECT_EQ(script_->calls[1].inValue, 0ul);
}

TEST_F(ConfigPageTest, CounterResetsNameTheCounterAndRefreshThePage) {
  auto module = Open(0);
  struct Case {
    QPushButton* Ui::RPScannerQTModuleConfigPanel::*button;
    const wchar_t* counter;
  } cases[] = {
      {&Ui::RPScannerQTModuleConfigPanel::m_btnScnrCfgRollerCleanCtReset, L"/KPXScanner/ClearRollerScanCount"},
      {&Ui::RPScannerQTModuleConfigPanel::m_btnScnrCfgRollerReplaceCtReset, L"/KPXScanner/RollerScanCount"},
      // The page counter under the name the scanner information uses.
      {&Ui::RPScannerQTModuleConfigPanel::m_btnScnrCfgAdfCtReset, L"/KPXScanner/ADFCount"},
  };
  for (const Case& c : cases) {
    script_->calls.clear();
    // The spy is made anew for each case, so its count covers one click only.
    QSignalSpy changed(module.get(), &RPScannerQTModule::moduleSettingsHaveChanged);
    // A refused reset shows nothing; the refreshed count tells.
    script_->results[KPXHAL_CC_RESET_SCANNER_COUNTER] = E_FAIL;
    EXPECT_TRUE(Boxes([&] { (module->CfgForm()->*c.button)->click(); }).isEmpty());
    const auto& calls = script_->calls;
    auto reset = std::find_if(calls.begin(), calls.end(),
                              [](const fvcptest::HalCall& call) { return call.code == KPXHAL_CC_RESET_SCANNER_COUNTER; });
    // ASSERT guards the dereference that follows if no reset was sent.
    ASSERT_NE(reset, calls.end());
    EXPECT_EQ(reset->xmlIn, c.counter);
    EXPECT_EQ(reset->inValue, 0ul);
    // One read of the information after a refused reset shows that the refresh does not depend on
    // the reset succeeding.
    EXPECT_EQ(script_->CountOf(KPXHAL_CC_INFO), 1);
    EXPECT_EQ(changed.count(), 1);
  }
  // A failed unlock is reported and the page is not refreshed.
  script_->calls.clear();
  script_->results[-1] = E_FAIL;
  // The reset is still scripted to fail from the loop above, and that failure raises no box, so
  // the single box here comes from the unlock.
  EXPECT_EQ(Boxes([&] { module->CfgForm()->m_btnScnrCfgRollerCleanCtReset->click(); }),
            QStringList{QStringLiteral("No connection with device")});
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_INFO), 0);
}

TEST_F(ConfigPageTest, EveryActionWithoutAHalSaysThereIsNoConnection) {
  auto module = Open(0, false);
  const Ui::RPScannerQTModuleConfigPanel& ui = *module->CfgForm();
  for (QPushButton* button : {ui.m_btnScnrCfgSleep, ui.m_btnScnrCfgWake, ui.m_btnScnrCfgRollerCleanCtReset,
                              ui.m_btnScnrCfgTimeoutSet, ui.m_btnScnrCfgOffTimeoutReset}) {
    // click() does nothing on a disabled button, so the buttons are enabled by force to reach the
    // handlers.
    button->setEnabled(true);
    EXPECT_EQ(Boxes([&] { button->click(); }), QStringList{QStringLiteral("No connection with device")})
        << button->objectName().toStdString();
  }
}

TEST_F(ConfigPageTest, TimeoutSetWritesTheSpinBoxAndResetWritesTheDefault) {
  auto module = Open(0);
  const Ui::RPScannerQTModuleConfigPanel& ui = *module->CfgForm();
  QSignalSpy changed(module.get(), &RPScannerQTModule::moduleSettingsHaveChanged);
  // 240 lies in the range 0 to 480 and is a multiple of the step 15, so the spin box takes it
  // unchanged.
  ui.m_spnScnrCfgPwrOff->setValue(240);
  EXPECT_TRUE(Boxes([&] { ui.m_btnScnrCfgOffTimeoutSet->click(); }).isEmpty());
  ASSERT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 1);
  EXPECT_EQ(TextAt(LastSent(KPXHAL_CC_SET_CURRENT), L"//OffTimeout/Range/Value"), L"240");
  // The other timeout goes back as it was read, 20, so setting one does not disturb its neighbour.
  EXPECT_EQ(TextAt(LastSent(KPXHAL_CC_SET_CURRENT), L"//SleepTimeout/Range/Value"), L"20");
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_INFO), 1);  // refreshed
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(ui.m_btnScnrCfgOffTimeoutSet->isEnabled());

  // Reset: the default into the spin box, written by the Set sequence.
  script_->calls.clear();
  changed.clear();
  // 42 differs from both the default 15 and the reported 20, so the checks below can tell which
  // value was written and which one is shown.
  ui.m_spnScnrCfgPwrSave->setValue(42);
  EXPECT_TRUE(Boxes([&] { ui.m_btnScnrCfgTimeoutReset->click(); }).isEmpty());
  EXPECT_EQ(ui.m_spnScnrCfgPwrSave->value(), 20);  // the refresh shows what the scanner reports
  EXPECT_EQ(TextAt(LastSent(KPXHAL_CC_SET_CURRENT), L"//SleepTimeout/Range/Value"), L"15");
  // The Set above gave one signal, its setValue included. Reset gives two because it also runs the
  // Set sequence.
  EXPECT_EQ(changed.count(), 2);

  // No Default: no write, the spin box unchanged.
  script_->calls.clear();
  // OffTimeout has no Default attribute in the scripted settings, so its Reset has nothing to
  // write.
  ui.m_spnScnrCfgPwrOff->setValue(30);
  EXPECT_EQ(Boxes([&] { ui.m_btnScnrCfgOffTimeoutReset->click(); }),
            QStringList{QStringLiteral("No connection with device")});
  // The scanner reports 45, so a value still at 30 also shows that the page was not refreshed.
  EXPECT_EQ(ui.m_spnScnrCfgPwrOff->value(), 30);
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 0);

  // A busy scanner refuses the write.
  script_->results[KPXHAL_CC_SET_CURRENT] = 170;
  // Here the write itself answers busy, not the lock, and the user sees the same message.
  EXPECT_EQ(Boxes([&] { ui.m_btnScnrCfgTimeoutSet->click(); }),
            QStringList{QStringLiteral("The scanner is in use by another application")});
}

TEST_F(ConfigPageTest, TheMaintenanceSettingIsWrittenAtOnceOnlyInThePlugIn) {
  // A stored 2 reads as unchecked, so ticking the box is a real change and its handler runs.
  fvcptest::WriteHWProps(L"FV7310", L"MaintenanceWarning", L"2");
  {
    auto plugin = Open(-1);
    QCheckBox* box = plugin->CfgForm()->m_chkScnrCfgWarning;
    EXPECT_FALSE(box->isChecked());
    QSignalSpy changed(plugin.get(), &RPScannerQTModule::moduleSettingsHaveChanged);
    // In the plug-in the toggle alone stores the setting; no apply step follows.
    box->setChecked(true);
    EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"MaintenanceWarning"), L"1");
    EXPECT_EQ(changed.count(), 1);
    // The plug-in never shows the firmware row, Sleep or Wake.
    EXPECT_TRUE(plugin->CfgForm()->m_btnUpdateFirmware->isHidden());
    EXPECT_TRUE(plugin->CfgForm()->m_btnScnrCfgSleep->isHidden());
  }
  // The page opens after the plug-in module is gone and starts from the 1 it stored, so clearing
  // the box is a change again.
  auto page = Open(0);
  page->CfgForm()->m_chkScnrCfgWarning->setChecked(false);
  // On the property page the stored value stays at 1 until ApplyChanges; the edit only marks the
  // page as changed.
  EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"MaintenanceWarning"), L"1");
  EXPECT_TRUE(page->PageChanged());
  EXPECT_EQ(page->ApplyChanges(), 1);
  EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"MaintenanceWarning"), L"0");
}

// The thresholds are 5000 for cleaning and 9000 for replacing. The counts are read again from one
// below a threshold: 4998 causes no refresh, while 4999 and 8999 do without yet showing anything.
// At 5000 the cleaning reminder appears. With 6000 and 9000 both are due, and only the replacement
// one is shown.
TEST_F(ConfigPageTest, RemindersComeOnceAndReplaceBeatsClean) {
  struct Case {
    int clean, replace;
    bool refresh;
    const char* reminder;
  } cases[] = {
      {10, 100, false, nullptr},
      {4998, 100, false, nullptr},
      {4999, 100, true, nullptr},
      {100, 8999, true, nullptr},
      {5000, 100, true, "The rollers need to be cleaned"},
      {6000, 9000, true, "The rollers need to be replaced"},
  };
  for (const Case& c : cases) {
    // The last two rows show a reminder and use up the flag, so it is set again for every row.
    RPScannerQTModule::SetRollerReminderPendingForTests(true);
    info_.clean = c.clean;
    info_.replace = c.replace;
    SetInfo(info_);
    auto module = Open(0);
    // The slot is called directly, so the test does not wait for a timer.
    module->slotTimerElapsed();
    // Open cleared the call list, so an information call found here was made by the check.
    EXPECT_EQ(script_->CountOf(KPXHAL_CC_INFO), c.refresh ? 1 : 0) << c.clean << " " << c.replace;
    const QStringList shown = TakeReminders();
    EXPECT_EQ(shown, c.reminder ? QStringList{QString::fromUtf8(c.reminder)} : QStringList())
        << c.clean << " " << c.replace;
  }
  // Once shown, never again in this process, a reset counter included.
  EXPECT_FALSE(RPScannerQTModule::RollerReminderPending());
  // The counters still stand at 6000 and 9000 from the last row, so only the used-up flag keeps
  // this module silent.
  auto module = Open(0);
  module->slotTimerElapsed();
  EXPECT_TRUE(TakeReminders().isEmpty());
}

// The counts are 10 and 100 throughout. They exceed thresholds of 0, so 0 has to count as not
// reported. They also exceed the thresholds of 1 in the last row, where only the switched-off
// setting holds the reminder back.
TEST_F(ConfigPageTest, RemindersWaitForThresholdsTheScannerReported) {
  struct Case {
    const char* what;
    bool withHal;
    bool warnings;
    int cleanWarning, replaceWarning;
    bool checked;
  } cases[] = {
      {"no HAL", false, true, 5000, 9000, true},
      {"no thresholds in the information", true, false, 0, 0, true},
      {"thresholds of 0", true, true, 0, 0, true},
      {"reminders switched off", true, true, 1, 1, false},
  };
  for (const Case& c : cases) {
    RPScannerQTModule::SetRollerReminderPendingForTests(true);
    Info info;
    info.warnings = c.warnings;
    info.cleanWarning = c.cleanWarning;
    info.replaceWarning = c.replaceWarning;
    SetInfo(info);
    fvcptest::WriteHWProps(L"FV7310", L"MaintenanceWarning", c.checked ? L"1" : L"0");
    auto module = Open(0, c.withHal);
    module->slotTimerElapsed();
    EXPECT_TRUE(TakeReminders().isEmpty()) << c.what;
    // The flag must survive a check that showed nothing, or a later check with valid thresholds
    // could no longer remind.
    EXPECT_TRUE(RPScannerQTModule::RollerReminderPending()) << c.what;
    // With reminders switched off, the check must not even ask the scanner.
    if (!c.checked) EXPECT_EQ(script_->CountOf(KPXHAL_CC_INFO), 0) << c.what;
  }
}

TEST_F(ConfigPageTest, ThePlugInRemindsOnlyAfterThePokeNamedItsProduct) {
  // 9500 is past the replacement threshold of 9000, so from the start only the missing permission
  // keeps the plug-in silent.
  info_.replace = 9500;
  SetInfo(info_);
  auto module = Open(-1);
  module->slotTimerElapsed();
  EXPECT_TRUE(TakeReminders().isEmpty());
  // The same words in lower case do not count: the product name is compared with regard to case.
  module->pokeScanner(QStringLiteral("oradel folivar 7310"));
  EXPECT_FALSE(module->RemindersAllowed());
  module->pokeScanner(QStringLiteral("Oradel Folivar 7310"));
  EXPECT_TRUE(TakeReminders().isEmpty());  // the first check ran before the flag was set
  EXPECT_TRUE(module->RemindersAllowed());
  // The next check runs with the permission in place and shows the reminder that was due all
  // along.
  module->slotTimerElapsed();
  EXPECT_EQ(TakeReminders(), QStringList{QStringLiteral("The rollers need to be replaced")});
}

class FirmwareUpdaterTest : public ConfigPageTest {
 protected:
  // Writes the stand-in updater into the maker's folder: it records its
  // argument and ends with `code` after `sleep` seconds.
  std::string WriteUpdater(int code, double sleep = 0) {
    wchar_t folder[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, 0, folder), S_OK);
    const std::string native = pal::to_native_path(std::wstring(folder) + L"\\Corvantis");
    std::filesystem::create_directories(native);
    const std::string script = native + "/fv-firmware-test.sh";
    // The script writes argument.txt relative to its working folder, so finding the file beside
    // the script also shows that it was started there. The argument is written after the sleep,
    // just before the exit.
    std::ofstream(script) << "#!/bin/sh\nsleep " << sleep << "\nprintf '%s' \"$1\" > argument.txt\nexit " << code
                          << "\n";
    // A newly written file is not executable, and the script could not be started without this.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // A record left by an earlier run could make a test pass although nothing was started.
    std::filesystem::remove(native + "/argument.txt");
    return native;
  }
  // Events are pumped while waiting, so the page can react when the updater ends. The loop gives
  // up without a failure after 500 rounds, so callers check the running state themselves.
  static void WaitForUpdater() {
    for (int i = 0; i < 500 && RPScannerQTModule::FirmwareUpdaterRunning(); ++i) fvcptest::Pump(10);
  }
};

TEST_F(FirmwareUpdaterTest, ASuccessfulUpdateLeavesTheButtonDisabledAFailedOneOffersItAgain) {
  // Exit code 0 stands for a finished update and leaves nothing to offer; 1 stands for a failed
  // one, which the user may try again.
  for (int code : {0, 1}) {
    const std::string folder = WriteUpdater(code);
    auto module = Open(0);
    QPushButton* button = module->CfgForm()->m_btnUpdateFirmware;
    ASSERT_TRUE(button->isEnabled());
    button->click();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(RPScannerQTModule::FirmwareUpdaterRunning());
    // A disabled button would swallow the click, so it is enabled by force to test the check for a
    // running updater behind it.
    button->setEnabled(true);
    button->click();  // a second click while it runs does nothing
    // Disabled again, so that the state read after the wait is what the end of the updater made of
    // it.
    button->setEnabled(false);
    WaitForUpdater();
    EXPECT_FALSE(RPScannerQTModule::FirmwareUpdaterRunning());
    EXPECT_EQ(button->isEnabled(), code != 0) << code;
    std::ifstream argument(folder + "/argument.txt");
    std::string text((std::istreambuf_iterator<char>(argument)), std::istreambuf_iterator<char>());
    // The symbolic name arrives whole, as one argument.
    EXPECT_EQ(text, "\\\\?\\usb#vid_1234&pid_7310");
  }
}

TEST_F(FirmwareUpdaterTest, ThePageMayGoWhileTheUpdaterRuns) {
  // The delay of 0.3 seconds keeps the updater running past the end of the module's scope. Exit
  // code 1 is the case that would enable the button again, and by then the button is gone.
  WriteUpdater(1, 0.3);
  {
    auto module = Open(0);
    module->CfgForm()->m_btnUpdateFirmware->click();
    EXPECT_TRUE(RPScannerQTModule::FirmwareUpdaterRunning());
  }
  // The running state outlasts the module that started the updater, and it still has to be cleared
  // when the process ends.
  WaitForUpdater();
  EXPECT_FALSE(RPScannerQTModule::FirmwareUpdaterRunning());
}

TEST_F(FirmwareUpdaterTest, OnlyABareFileNameInTheMakersFolderIsStarted) {
  // The names cover climbing out with "..", a drive-relative path, an absolute path, an empty name
  // and ".." alone. Each has to give an empty program path.
  for (const wchar_t* name : {L"..\\..\\Windows\\evil.exe", L"C:evil.exe", L"/bin/sh", L"", L".."}) {
    fvcptest::WriteDeviceKey(L"0000", {{L"HAL_CLSID", kClsid}, {L"HAL_MODEL", L"FV7310"}, {L"FIRMWARE_UPDATER", name}});
    auto module = Open(0);
    EXPECT_TRUE(module->FirmwareUpdaterProgram().empty());
    // The click finds no program to start, so the button stays enabled and no updater counts as
    // running.
    module->CfgForm()->m_btnUpdateFirmware->click();
    EXPECT_FALSE(RPScannerQTModule::FirmwareUpdaterRunning());
    EXPECT_TRUE(module->CfgForm()->m_btnUpdateFirmware->isEnabled());
  }
  // An updater that cannot be started offers the button again.
  fvcptest::WriteDeviceKey(L"0000",
                           {{L"HAL_CLSID", kClsid}, {L"HAL_MODEL", L"FV7310"}, {L"FIRMWARE_UPDATER", L"absent.exe"}});
  auto module = Open(0);
  // absent.exe is a bare name and so gets past the name rule; it fails only when the start is
  // tried.
  module->CfgForm()->m_btnUpdateFirmware->click();
  WaitForUpdater();
  EXPECT_FALSE(RPScannerQTModule::FirmwareUpdaterRunning());
  EXPECT_TRUE(module->CfgForm()->m_btnUpdateFirmware->isEnabled());
}

}  // namespace
