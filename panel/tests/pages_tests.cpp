// The driver-settings page (property page 1) and the hardware
// image-processing page (property page 2).
#include <QCheckBox>
#include <QComboBox>

#include <filesystem>
#include <fstream>

#include "panel/module.h"
#include "panel/system_services.h"
#include "panel/tests/panel_test_support.h"
#include "ui_DriversConfig.h"
#include "ui_RPScannerQTModuleConfigPanelHWIP.h"

namespace {

using fvcptest::App;

// Opens the module as a property page, works its controls and checks which keys of the model are
// read and written. Keys are stored with WriteHWProps before Open(), because the page takes its
// state from them; ApplyChanges() writes the boxes back and ReadHWProps shows the outcome. SetUp()
// ties this class identifier to the model FV7310, and Open() passes the same identifier to the
// module, which is how the page finds the keys of the right model. Host counts the changes the
// page reports, and token facts set by a test decide whether the user counts as an administrator.
constexpr const wchar_t* kClsid = L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}";

// Takes the place of the property sheet. The module hands back the context pointer it got in its
// constructor, and the flag is added up, so a call with 1 counts as a change and a call with 0
// does not.
struct Host {
  int changes = 0;
  static void Changed(void* context, int changed) { static_cast<Host*>(context)->changes += changed; }
};

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // The device key must exist before a module gets its identifier, since it leads from the class
    // identifier to the model name.
    fvcptest::WriteDeviceKey(L"0000", {{L"HAL_CLSID", kClsid}, {L"HAL_MODEL", L"FV7310"}});
    std::filesystem::create_directories(fvcptest::NativeModelFolder(L"FV7310"));
  }
  // The token facts are global. Resetting them here and not at the end of a test also works when a
  // failed assertion leaves the test early, and keeps a non-administrator case from reaching the
  // next test.
  void TearDown() override { fvcvtest_reset(); }
  static void fvcvtest_reset() { fvcp::SetTokenFactsForTests(std::nullopt); }

  // Keeps the order the page needs: first the identifier, which names the device, then the HAL,
  // which may be null, and last the driver controls, which depend on both. Only page 1 has the
  // driver form, so the other pages skip that step. host_ is a fixture member and so outlives the
  // modules that hold its address.
  std::unique_ptr<RPScannerQTModule> Open(int page, IDispatch* hal = nullptr) {
    auto module = std::make_unique<RPScannerQTModule>(nullptr, nullptr, &host_, page, &Host::Changed);
    QString guid = QString::fromWCharArray(kClsid);
    module->setGuid(guid);
    module->setModule_Instance(hal);
    if (module->HasDriversForm()) module->InitDriversControls();
    return module;
  }
  static QStringList Items(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }
  // A short-lived module is asked for the preset folder, so the files land exactly where the page
  // will search. It has no callback, so it adds nothing to the counted changes.
  void WritePreset(const std::string& name, const std::string& text) {
    RPScannerQTModule probe(nullptr, nullptr, nullptr, 1, nullptr);
    QString guid = QString::fromWCharArray(kClsid);
    probe.setGuid(guid);
    const std::string folder = probe.PresetFolder().toStdString();
    std::filesystem::create_directories(folder);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a page reads it.
    std::ofstream(folder + "/" + name) << text;
  }
  Host host_;
};

// A small preset with a source, an image source and a stream nested in it. NoStream.xml in the
// test below lacks the stream and must not be offered.
constexpr const char* kPreset =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><ImageSources><List><Item Name=\"ImageSource\">"
    "<Streams><List><Item Name=\"Stream\"/></List></Streams></Item></List></ImageSources></Item></List>"
    "</DocumentSources></Scanner>";

TEST_F(PageTest, TheDriverPageOffersValidPresetsButNotTheLastUsedOnes) {
  WritePreset("Office.xml", kPreset);
  WritePreset("LastUsedADF.xml", kPreset);
  // Only the last extension is removed for display: "a.b.xml" is offered as "a.b", with the inner
  // dot kept.
  WritePreset("a.b.xml", kPreset);
  WritePreset("notes.txt", "not xml at all");
  WritePreset("NoStream.xml", "<Scanner><DocumentSources/></Scanner>");
  fvcptest::WriteHWProps(L"FV7310", L"DriversProfile", L"a.b");
  auto module = Open(1);
  QComboBox* box = module->DriversForm()->m_cbxDriversProfile;
  QStringList items = Items(box);
  // Stops the test when the list is too short, since the next lines access entries 0 and 1.
  ASSERT_GE(items.size(), 4);
  EXPECT_EQ(items[0], QStringLiteral("Default settings"));
  EXPECT_EQ(items[1], QStringLiteral("Last used settings"));
  // The two fixed entries are cut off. The order in which the files are found is not part of the
  // check, so the rest is sorted; upper case sorts first, hence "Office" before "a.b".
  QStringList presets = items.mid(2);
  presets.sort();
  EXPECT_EQ(presets, (QStringList{QStringLiteral("Office"), QStringLiteral("a.b")}));
  EXPECT_EQ(box->currentText(), QStringLiteral("a.b"));
  // Filling the page counts as a change.
  EXPECT_TRUE(module->PageChanged());
  EXPECT_GT(host_.changes, 0);
}

TEST_F(PageTest, TheDriverPageSelectsTheStoredFixedProfile) {
  // "_" stands for the default settings at index 0. A missing value, an empty one and the name of
  // a preset that does not exist all lead to the last used settings at index 1.
  const struct {
    const wchar_t* stored;  // null: absent
    int index;
  } cases[] = {{nullptr, 1}, {L"_", 0}, {L"@Last@used@", 1}, {L"Gone", 1}, {L"", 1}};
  for (const auto& c : cases) {
    // Stored values stay in place from row to row, so the row without a value has to come first.
    if (c.stored) fvcptest::WriteHWProps(L"FV7310", L"DriversProfile", c.stored);
    auto module = Open(1);
    EXPECT_EQ(module->DriversForm()->m_cbxDriversProfile->currentIndex(), c.index) << (c.stored ? "" : "absent");
  }
}

TEST_F(PageTest, TheDriverPageWritesEveryBoxAndTheProfileOnApply) {
  fvcptest::WriteHWProps(L"FV7310", L"TWAIN_AutoClose", L"1");
  // A value other than 0 and 1 also counts as checked: the 5 is read as set and written back as 1.
  fvcptest::WriteHWProps(L"FV7310", L"TWAIN_FailOpenNotPresent", L"5");
  auto module = Open(1);
  Ui::DriversConfig& ui = *module->DriversForm();
  EXPECT_TRUE(ui.m_chkDriversTWAINAutoClose->isChecked());
  EXPECT_TRUE(ui.m_chkDriversTWAINFailOpenNotPresent->isChecked());
  // The box is hidden but still takes part, so its key is read and written like those of the
  // visible boxes.
  EXPECT_TRUE(ui.m_chkDriversTWAINFailOpenNotPresent->isHidden());
  ui.m_chkDriversLock->setChecked(true);
  ui.m_chkDriversTWAINAutoClose->setChecked(false);
  ui.m_cbxDriversProfile->setCurrentIndex(0);
  EXPECT_EQ(module->ApplyChanges(), 1);
  // Apply also writes the boxes that nobody touched, so keys that were never stored now hold 0.
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } expected[] = {{L"DriversSettingsLock", L"1"}, {L"TWAIN_AutoClose", L"0"},      {L"TWAIN_FailOpenNotPresent", L"1"},
                  {L"DEFAULT_WIA_UI", L"0"},      {L"EMULATE_WIA_1_0", L"0"},      {L"TWAIN_Seq_Unsupport", L"0"},
                  {L"DriversProfile", L"_"},      {L"TWAIN_AutoXfer", L"0"}};
  for (const auto& e : expected) EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", e.key), e.value) << e.key;
}

TEST_F(PageTest, TheAutoTransferBoxFollowsTheMediaSensor) {
  // With a HAL the sensor decides whether the box is shown at all. Without a HAL the sensor is
  // unknown, so the box is shown but disabled; the media flag of that row only fills a script that
  // the module never gets.
  const struct {
    bool hal;
    bool media;
    bool visible;
    bool enabled;
  } cases[] = {{true, true, true, true}, {true, false, false, false}, {false, false, true, false}};
  for (const auto& c : cases) {
    fvcptest::ScriptedHal* script = nullptr;
    CComPtr<IKPXHAL> hal = fvcptest::MakeScriptedHal(&script);
    script->texts[KPXHAL_CC_GET_SUPPORTED] = fvcptest::SettingsXml(c.media);
    auto module = Open(1, c.hal ? hal.p : nullptr);
    QCheckBox* box = module->DriversForm()->m_chkDriversTWAINAutoXfer;
    EXPECT_EQ(!box->isHidden(), c.visible) << c.hal << c.media;
    EXPECT_EQ(box->isEnabled(), c.enabled) << c.hal << c.media;
    // Opening the page may read the settings but must not write them.
    EXPECT_EQ(script->CountOf(KPXHAL_CC_SET_CURRENT), 0);
  }
}

TEST_F(PageTest, TheEmulationBoxAsksAndSetsItselfBackOnNo) {
  auto module = Open(1);
  QCheckBox* box = module->DriversForm()->m_chkDriversWIA1;
  // Filling the page has already counted as a change, so the comparison uses the count from after
  // Open().
  const int before = host_.changes;
  // The box is set back after the answer No, and that step must not reach the host as a change.
  fvcptest::BoxSeen seen = fvcptest::AnswerBox(QMessageBox::No, [&] { box->setChecked(true); });
  EXPECT_EQ(seen.title, QStringLiteral("Attention!"));
  EXPECT_EQ(seen.text, QStringLiteral("This will change WIA driver behaviour. Do you want to continue?"));
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(host_.changes, before);
  seen = fvcptest::AnswerBox(QMessageBox::Yes, [&] { box->setChecked(true); });
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(host_.changes, before + 1);
  // After the switch to emulation, Apply shows a box of its own and waits for it, so this call too
  // has to run inside AnswerBox.
  seen = fvcptest::AnswerBox(QMessageBox::Ok, [&] { module->ApplyChanges(); });
  EXPECT_EQ(seen.text, QStringLiteral("Power cycle the scanner and click OK."));
  EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"EMULATE_WIA_1_0"), L"1");
}

TEST_F(PageTest, ANonAdministratorSeesEveryControlDisabledWithTheRightToolTip) {
  // The first flag is false in both rows, which disables the controls; the second one chooses
  // between the hint at the Control Panel and the one about privileges. Both tips are listed
  // because the first hint ends with a full stop on the driver page only.
  const struct {
    fvcp::TokenFacts facts;
    const char* driverTip;
    const char* hwipTip;
  } cases[] = {
      {{false, true},
       "This option can only be changed when the scanner properties windows are opened from the Windows Control "
       "Panel.",
       "This option can only be changed when the scanner properties windows are opened from the Windows Control "
       "Panel"},
      {{false, false}, "You need administrative privileges to change this setting.",
       "You need administrative privileges to change this setting."},
  };
  for (const auto& c : cases) {
    fvcp::SetTokenFactsForTests(c.facts);
    auto drivers = Open(1);
    const Ui::DriversConfig& ui = *drivers->DriversForm();
    // The list names QWidget* as its type because check boxes and a combo box stand side by side
    // in it.
    for (QWidget* control : std::initializer_list<QWidget*>{ui.m_chkDriversLock, ui.m_cbxDriversProfile,
                                                            ui.m_chkDriversWIA1, ui.m_chkDriversTWAINUnsupportedErr}) {
      EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
      EXPECT_EQ(control->toolTip(), QString::fromLatin1(c.driverTip));
    }
    auto hwip = Open(2);
    // Searching the whole page for check boxes also covers boxes that are added to the form later.
    for (QCheckBox* box : hwip->findChildren<QCheckBox*>()) {
      EXPECT_FALSE(box->isEnabled());
      EXPECT_EQ(box->toolTip(), QString::fromLatin1(c.hwipTip));
    }
  }
  // The opposite case: with both flags set, the control is enabled and shows its normal tool tip.
  fvcp::SetTokenFactsForTests(fvcp::TokenFacts{true, true});
  auto admin = Open(1);
  EXPECT_TRUE(admin->DriversForm()->m_chkDriversLock->isEnabled());
  EXPECT_EQ(admin->DriversForm()->m_chkDriversLock->toolTip(),
            QStringLiteral("Select to prevent the interface options from being changed by a user."));
}

TEST_F(PageTest, TheHardwarePageShowsTheKeysAndAppliesOnlyAfterAChange) {
  fvcp::SetTokenFactsForTests(fvcp::TokenFacts{true, true});
  fvcptest::WriteHWProps(L"FV7310", L"HWIP_BDR", L"0");
  auto module = Open(2);
  ASSERT_TRUE(module->HasHWIPForm());
  Ui::RPScannerQTModuleConfigPanelHWIP& ui = *module->HWIPForm();
  EXPECT_FALSE(ui.m_chkDriverHWIP_BDR->isChecked());
  // In a Qt label a doubled ampersand is drawn as one; a single one would turn into a shortcut
  // mark.
  EXPECT_EQ(ui.m_chkDriverHWIP_CropDeskew->text(), QStringLiteral("Crop to original && Straighten image"));
  int checked = 0;
  for (QCheckBox* box : module->findChildren<QCheckBox*>()) checked += box->isChecked() ? 1 : 0;
  // A missing key counts as on. Of the ten boxes only the one with the stored 0 is off, which
  // leaves nine.
  EXPECT_EQ(checked, 9);
  // Filling the page is no change: Apply writes nothing.
  EXPECT_FALSE(module->PageChanged());
  // With nothing to write, Apply still reports success with 1. The empty result below shows that
  // the key is absent, although its box is checked.
  EXPECT_EQ(module->ApplyChanges(), 1);
  EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"HWIP_ACD"), L"");
  ui.m_chkDriverHWIP_SB->setChecked(false);
  EXPECT_TRUE(module->PageChanged());
  EXPECT_EQ(host_.changes, 1);
  EXPECT_EQ(module->ApplyChanges(), 1);
  // One changed box makes Apply write all ten keys, so the defaults that were only displayed
  // before are now stored as 1.
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } expected[] = {{L"HWIP_ACD", L"1"},       {L"HWIP_BDR", L"0"},     {L"HWIP_CropDeskew", L"1"},
                  {L"HWIP_Despeckle", L"1"}, {L"HWIP_IE", L"1"},      {L"HWIP_RB", L"1"},
                  {L"HWIP_Rotate", L"1"},    {L"HWIP_BPD", L"1"},     {L"HWIP_SB", L"0"},
                  {L"HWIP_ColorDropout", L"1"}};
  for (const auto& e : expected) EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", e.key), e.value) << e.key;
}

TEST_F(PageTest, PropertyPagesHaveOnlyTheirOwnForm) {
  auto page0 = Open(0);
  EXPECT_FALSE(page0->HasDriversForm());
  EXPECT_FALSE(page0->HasHWIPForm());
  // A property page offers no document panel to the host, and its page 0 is null, whereas the
  // plug-in instance has all three pages.
  EXPECT_EQ(page0->getDocPanelUI(0), nullptr);
  EXPECT_EQ(page0->Page(0), nullptr);
  EXPECT_FALSE(page0->WritesReminderSettingAtOnce());
  EXPECT_TRUE(page0->RemindersAllowed());
  auto page2 = Open(2);
  EXPECT_EQ(page2->objectName(), QStringLiteral("RPScannerQTModuleConfigPanelHWIP"));
  // The widgets of the form are children of the module itself, so they can be found by name from
  // there.
  EXPECT_NE(page2->findChild<QWidget*>(QStringLiteral("layoutWidget")), nullptr);
  EXPECT_FALSE(page2->HasDriversForm());
}

}  // namespace
