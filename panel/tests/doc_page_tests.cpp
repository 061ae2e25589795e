// The document page against the driver's basic and extended settings
// documents with small changes: what each refresh enables, checks and
// explains, and the documents its edits send to the HAL.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>

#include <fstream>
#include <sstream>

#include "panel/module.h"
#include "panel/settings_xpath.h"
#include "panel/tests/panel_test_support.h"
#include "panel/tests/settings_documents.h"
#include "ui_RPScannerQTModuleDocPanel.h"

namespace {

using fvcptest::App;
using fvcptest::ScriptedHal;
using Ui::RPScannerQTModuleDocPanel;
using namespace fvcptest::documents;

using DocPageTest = SettingsPageTest;

// What one refresh must show for one control, named by its object name.
struct Shown {
  // Check looks the widget up by this name at run time, so renaming a control in the form breaks
  // the case without a compile error.
  const char* widget;
  bool enabled;
  // Since -1 skips the comparison, a list without a selection, whose index is also -1, cannot be
  // expected here.
  int checked;  // -1: not looked at; 0/1 for boxes; the index for lists
  // An empty string is not the same as nullptr: it demands that the control has no tip, as for a
  // label whose option is available.
  const char* tip;  // nullptr: not looked at
};

// The base is held by address, so it must refer to a document that outlives the table. The changes
// describe how the case differs from that document, and what names the case in failure messages.
struct RefreshCase {
  const char* what;
  const std::wstring* base;
  std::vector<Change> changes;
  std::vector<Shown> shown;
};

// Compares one opened page with the expectations of its case. The ASSERT leaves only this
// function, so a missing widget ends the checks of its own case while the calling loop goes on to
// the next one.
void Check(const RefreshCase& c, const RPScannerQTModule& module) {
  for (const Shown& s : c.shown) {
    auto* widget = module.findChild<QWidget*>(QString::fromLatin1(s.widget));
    const std::string name = s.widget;
    // findChild gives null for an unknown name, and everything below dereferences the result.
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_EQ(widget->isEnabled(), s.enabled) << c.what << ": " << name;
    // Only check boxes and lists are compared. For a slider, label or spin box a value of 0 or
    // more would be ignored without a failure, so such rows use -1.
    if (s.checked >= 0) {
      if (auto* box = qobject_cast<QCheckBox*>(widget)) EXPECT_EQ(box->isChecked(), s.checked == 1) << c.what << ": " << name;
      if (auto* list = qobject_cast<QComboBox*>(widget)) EXPECT_EQ(list->currentIndex(), s.checked) << c.what << ": " << name;
    }
    if (s.tip) EXPECT_EQ(widget->toolTip(), QString::fromUtf8(s.tip)) << c.what << ": " << name;
  }
}

// The page length limit for folded corners is inclusive. The basic document allows 14000 mils and
// refuses 14001. With MaxLen 5000 at 300 dpi the limit is cut down to 16666 mils, so 16666 passes
// and 16667 does not. A resolution of 0 cannot give a limit by division, and the box then stays
// enabled.
TEST_F(DocPageTest, TheDoubleFeedAndFoldedCornerRules) {
  // A disabled box does not always show the sensor's state. When another setting blocks folded
  // corners, the box is cleared although the DogEar sensor is on. When double feeds are fixed to
  // On, the box is disabled but stays checked, because that is the state in force. The dependent
  // slider and spin box need their sensor on and adjustable; a Maximum of -1 leaves the
  // sensitivity slider nothing to adjust.
  const RefreshCase cases[] = {
      {"extended, as delivered", &Extended(), {},
       {{"m_chkScnrDocDfd", true, 0, "Detect when more than one item is being fed through at a single time"},
        {"m_sldrScnrDocDfdSens", false, -1, "Select \"Detect double feeds\" to enable this option"},
        {"m_lblScnrDocDfdSensMin", false, -1, "Select \"Detect double feeds\" to enable this option"},
        {"m_chkScnrDocDetectDogEar", true, 0, "Detect when an item being scanned has a corner folded down"},
        {"m_spnScnrDocDetectDogEarLen", false, -1, "Select \"Detect folded corners\" to enable this option"}}},
      {"double feeds on", &Extended(), {SensorOn(L"DFD")},
       {{"m_chkScnrDocDfd", true, 1, nullptr},
        {"m_sldrScnrDocDfdSens", true, -1, "Fine-tune the sensitivity level for the double-feed sensor(s)"},
        {"m_lblScnrDocDfdSensHdr", true, -1, ""}}},
      {"a fixed sensitivity", &Extended(),
       {SensorOn(L"DFD"),
        {Change::Attribute, SensorPath(L"DFD") + L"/Sensitivities/Range/Value", L"Maximum", L"-1"}},
       {{"m_sldrScnrDocDfdSens", false, -1, "This option cannot be adjusted"}}},
      {"a fixed double-feed state", &Extended(),
       {SensorOn(L"DFD"), {Change::Remove, SensorPath(L"DFD") + L"/IsEnabled/Enum/Value[.='Off']"}},
       {{"m_chkScnrDocDfd", false, 1, "This option is always turned on"}}},
      {"no double-feed sensor", &Extended(), {{Change::Remove, SensorPath(L"DFD")}},
       {{"m_chkScnrDocDfd", false, -1, "This option is not available with the current settings"},
        {"m_sldrScnrDocDfdSens", false, -1, "This option is not available with the current settings"}}},
      {"long documents on", &Extended(), {Select(L"LongLengthEnabled", L"On")},
       {{"m_chkScnrDocDfd", false, -1, "Deselect \"Long document\" to enable this option"}}},
      {"folded corners on", &Extended(), {SensorOn(L"DogEar")},
       {{"m_chkScnrDocDetectDogEar", true, 1, nullptr},
        {"m_spnScnrDocDetectDogEarLen", true, -1, "Input the length of the folded corner area"}}},
      {"splitting long documents", &Extended(), {SensorOn(L"DogEar"), Select(L"LongDocumentMode", L"On")},
       {{"m_chkScnrDocDetectDogEar", false, 0, "Deselect \"Split long document\" to enable this option"},
        {"m_spnScnrDocDetectDogEarLen", false, -1, nullptr}}},
      {"straighten off", &Extended(),
       {SensorOn(L"DogEar"), Select(L"DocumentSources/List/Item[@Type='ADF']/.//AutoCrop", L"Off")},
       {{"m_chkScnrDocDetectDogEar", false, 0, "Select \"Straighten image\" to enable this option"}}},
      {"basic, a page longer than 14 inches", &Basic(), {{Change::Text, kFrameLength, L"", L"14001"}},
       {{"m_chkScnrDocDetectDogEar", false, 0,
         "This option is not available when the page length exceeds 14 inches"}}},
      {"basic, a page of 14 inches", &Basic(), {{Change::Text, kFrameLength, L"", L"14000"}},
       {{"m_chkScnrDocDetectDogEar", true, -1, nullptr}}},
      // 300 dpi: a limit of 5000 x 1000 / 300 = 16666 mils.
      {"a resolution-bound limit, page within", &Extended(),
       {{Change::Attribute, SensorPath(L"DogEar"), L"MaxLen", L"5000"}, {Change::Text, kFrameLength, L"", L"16666"}},
       {{"m_chkScnrDocDetectDogEar", true, -1, nullptr}}},
      {"a resolution-bound limit, page beyond", &Extended(),
       {{Change::Attribute, SensorPath(L"DogEar"), L"MaxLen", L"5000"}, {Change::Text, kFrameLength, L"", L"16667"}},
       {{"m_chkScnrDocDetectDogEar", false, 0,
         "Decrease the resolution and/or the page length to enable this option"}}},
      {"a resolution of 0", &Extended(),
       {{Change::Attribute, SensorPath(L"DogEar"), L"MaxLen", L"5000"},
        {Change::Text,
         L"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name='ImageSource'][@IsSet='true']/.//"
         L"Item[@Name='Stream'][@IsSet='true']/.//Resolutions/Enum/Value[@IsCurrent=\"true\"]",
         L"", L"0"}},
       {{"m_chkScnrDocDetectDogEar", true, -1, nullptr}}},
  };
  // Every case opens a new module on its own changed document, so no state of the page carries
  // over from one case to the next.
  for (const RefreshCase& c : cases) {
    auto module = Open(Changed(*c.base, c.changes));
    Check(c, *module);
  }
}

// Patch codes exclude control sheets, file separation and long documents. When one of these is on,
// the patch code list is disabled, shows index 0 and names the setting to deselect. If both sheets
// are on, the file separation text is the one shown, so the order in which the reasons are tested
// matters.
TEST_F(DocPageTest, TheSheetPatchCodeAndHandlingRules) {
  // In the action lists, index 0 stands for a sensor that is off, but also for an action the page
  // does not know: with the control sheet on and its action "Other", the list is enabled at 0.
  // Removing one of the two values of an Enum makes the setting fixed, while removing the whole
  // item makes it unavailable, and the tips tell these apart. The two search direction lists are
  // judged separately, so fixing Vertical leaves the forward and backward list enabled.
  const RefreshCase cases[] = {
      {"extended, as delivered", &Extended(), {},
       {{"m_cbxScnrDocControlSheetAction", true, 0, "Select the action to perform when a control sheet is detected"},
        {"m_cbxScnrDocPatchCodesAction", true, 0, "Select the action to perform when a patch code is detected"},
        {"m_cbxScnrDocSearchDirectionVertHoriz", false, 1, "Select a patch code action to enable this option"},
        {"m_lblScnrDocSearchDirection", false, -1, "Select a patch code action to enable this option"},
        {"m_sldrScnrDocPatchCodesThreshold", false, -1, "Select a patch code action to enable this option"},
        {"m_chkScnrDocFeedSpeedControl", true, 0,
         "Slow the exit rollers to help keep short items in the output tray"},
        {"m_cbxScnrDocSpeed", true, 0, nullptr},
        {"m_chkScnrDocSplitLongImage", false, 0, "Select \"Long document\" to enable this option"}}},
      {"control sheet on", &Extended(), {SensorOn(L"ControlSheet")},
       {{"m_cbxScnrDocControlSheetAction", true, 1, nullptr},
        {"m_cbxScnrDocPatchCodesAction", false, 0, "Deselect \"Control sheet\" to enable this option"}}},
      {"both sheets on: the file separation text wins", &Extended(),
       {SensorOn(L"ControlSheet"), SensorOn(L"SeparationSheet"),
        {Change::Select, SensorPath(L"SeparationSheet") + L"/Action/Enum/Value", L"ExcludeStop"}},
       {{"m_cbxScnrDocSeparationSheetAction", true, 4, nullptr},
        {"m_cbxScnrDocPatchCodesAction", false, 0, "Deselect \"File separation\" to enable this option"}}},
      {"an unknown control-sheet action", &Extended(),
       {SensorOn(L"ControlSheet"), {Change::Text, SensorPath(L"ControlSheet") + L"/Action/Enum/Value[@IsCurrent='true']", L"", L"Other"}},
       {{"m_cbxScnrDocControlSheetAction", true, 0, nullptr}}},
      {"a fixed control sheet that is off", &Extended(),
       {{Change::Remove, SensorPath(L"ControlSheet") + L"/IsEnabled/Enum/Value[.='On']"}},
       {{"m_cbxScnrDocControlSheetAction", false, 0, "This option cannot be changed"}}},
      {"patch codes on", &Extended(),
       {SensorOn(L"PatchCode"), {Change::Select, SensorPath(L"PatchCode") + L"/Action/Enum/Value", L"ExcludeContinue"}},
       {{"m_cbxScnrDocPatchCodesAction", true, 2, nullptr},
        {"m_cbxScnrDocSearchDirectionVertHoriz", true, 1,
         "Select the expected orientation of the patch code relative to the feed direction of the scanned item"},
        {"m_cbxScnrDocSearchDirectionFwdBack", true, 0, nullptr},
        {"m_lblScnrDocSearchDirection", true, -1, ""},
        {"m_sldrScnrDocPatchCodesThreshold", true, -1, nullptr}}},
      {"a fixed search direction", &Extended(),
       {SensorOn(L"PatchCode"), {Change::Remove, SensorPath(L"PatchCode") + L"/PatchDirection/Enum/Value[.='Horizontal']"}},
       {{"m_cbxScnrDocSearchDirectionVertHoriz", false, 1, "This option cannot be changed"},
        {"m_cbxScnrDocSearchDirectionFwdBack", true, -1, nullptr}}},
      {"long documents on", &Extended(), {Select(L"LongLengthEnabled", L"On"), Select(L"LongDocumentMode", L"On")},
       {{"m_cbxScnrDocPatchCodesAction", false, 0, "Deselect \"Long document\" to enable this option"},
        {"m_chkScnrDocSplitLongImage", true, 1, nullptr},
        {"m_spnScnrDocSplitDocLen", true, -1, "Input the physical document length"}}},
      {"delicate handling", &Extended(), {Select(L"PaperHandling", L"Fragile")},
       {{"m_cbxScnrDocSpeed", true, 1, nullptr}, {"m_lblScnrDocSpeed", true, -1, ""}}},
      // The document-handling list is fixed when its own enum has one value.
      {"fixed handling", &Extended(), {{Change::Remove, L"/.//PaperHandling/Enum/Value[.='Fragile']"}},
       {{"m_cbxScnrDocSpeed", false, 0, "This option cannot be changed"},
        {"m_lblScnrDocSpeed", false, -1, "This option cannot be changed"}}},
      {"a fixed exit speed", &Extended(), {{Change::Remove, L"/.//ExitSpeedControl/Enum/Value[.='On']"}},
       {{"m_chkScnrDocFeedSpeedControl", false, 0, "This option is always turned off"}}},
      {"no paper handling", &Extended(), {{Change::Remove, L"/.//PaperHandling"}},
       {{"m_cbxScnrDocSpeed", false, 0, "This option is not available with the current settings"}}},
  };
  // The rules are checked on a fresh page per case, so a tip left over from an earlier refresh
  // cannot make a later case pass.
  for (const RefreshCase& c : cases) {
    auto module = Open(Changed(*c.base, c.changes));
    Check(c, *module);
  }
}

TEST_F(DocPageTest, LengthFieldsFollowTheUnitAndRowsFollowTheirItems) {
  {
    auto module = Open(Changed(Extended(), {SensorOn(L"DogEar")}));
    // This pointer is used again after the refresh below, so a refresh has to update the existing
    // spin box and not replace it.
    QDoubleSpinBox* length = module->DocForm()->m_spnScnrDocDetectDogEarLen;
    EXPECT_DOUBLE_EQ(length->minimum(), 0.10);
    EXPECT_DOUBLE_EQ(length->maximum(), 2.50);
    EXPECT_DOUBLE_EQ(length->value(), 0.40);
    EXPECT_EQ(module->DocForm()->m_lblScnrDocDetectDogEarLenDim->text(), QStringLiteral("inches"));
    // isHidden asks about the widget's own state. isVisible would also depend on its parents being
    // shown.
    EXPECT_FALSE(module->DocForm()->m_spnScnrDocSplitDocLen->isHidden());
    // The unit changes through the host's notification only.
    script_->texts[KPXHAL_CC_GET_SUPPORTED] =
        Changed(Extended(), {SensorOn(L"DogEar"), Select(L"UiUnits", L"TWUN_CENTIMETERS")});
    // The changed script alone does nothing to the page; the notification makes the module read
    // the document again and take over the new unit.
    module->notifyChanged();
    EXPECT_EQ(module->Units(), RPScannerQTModule::cm);
    EXPECT_EQ(length->decimals(), 1);
    // The length itself has not changed: 0.40 inches x 2.54 = 1.016 cm, which one decimal shows as
    // 1.0.
    EXPECT_EQ(length->text(), QStringLiteral("1.0"));
    EXPECT_EQ(module->DocForm()->m_lblScnrDocDetectDogEarLenDim->text(), QStringLiteral("cm"));
  }
  auto basic = Open(Basic());
  // With the basic document the two length rows are hidden, not merely disabled, and the unit is
  // inches.
  EXPECT_TRUE(basic->DocForm()->m_spnScnrDocDetectDogEarLen->isHidden());
  EXPECT_TRUE(basic->DocForm()->m_spnScnrDocSplitDocLen->isHidden());
  EXPECT_EQ(basic->Units(), RPScannerQTModule::in);
}

TEST_F(DocPageTest, TheThresholdShowsTheDocumentsValueAndWiaHidesThePatchControls) {
  // The PatchCode sensor is not switched on here. The slider and its label must show the
  // document's threshold even while the slider cannot be used.
  auto module = Open(Changed(Extended(), {{Change::Text, SensorPath(L"PatchCode") + L"/PatchCodeThreshold/Range/Value",
                                           L"", L"100"}}));
  EXPECT_EQ(module->DocForm()->m_sldrScnrDocPatchCodesThreshold->value(), 100);
  EXPECT_EQ(module->DocForm()->m_lblScnrDocPatchCodesThresholdVal->text(), QStringLiteral("100"));

  // With WIA set to TRUE, folded corners, file separation and the patch code controls are hidden,
  // although the extended document still contains their items.
  auto wia = Open(Changed(Extended(), {Select(L"WIA", L"TRUE")}));
  const RPScannerQTModuleDocPanel& ui = *wia->DocForm();
  // The casts give the braced list one element type; without them the differing widget classes
  // would keep the loop from compiling.
  for (QWidget* hidden : {static_cast<QWidget*>(ui.m_chkScnrDocDetectDogEar),
                          static_cast<QWidget*>(ui.m_cbxScnrDocSeparationSheetAction),
                          static_cast<QWidget*>(ui.m_cbxScnrDocPatchCodesAction),
                          static_cast<QWidget*>(ui.m_cbxScnrDocSearchDirectionFwdBack),
                          static_cast<QWidget*>(ui.m_sldrScnrDocPatchCodesThreshold)})
    EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
  // The control sheet list has to stay, so hiding must go by control and not take the whole group
  // of sheet actions.
  EXPECT_FALSE(ui.m_cbxScnrDocControlSheetAction->isHidden());
}

TEST_F(DocPageTest, AFailedReadLeavesThePageAsItWas) {
  // The starting document has double feeds on, while both replies below could only clear the box
  // or leave it alone. A checked box therefore shows that the old state was kept.
  auto module = Open(Changed(Extended(), {SensorOn(L"DFD")}));
  script_->results[KPXHAL_CC_GET_SUPPORTED] = E_FAIL;
  // The failed call also delivers a valid document with double feeds off. If the page used the
  // text without looking at the result, the box would be cleared.
  script_->texts[KPXHAL_CC_GET_SUPPORTED] = Extended();
  module->notifyChanged();
  EXPECT_TRUE(module->DocForm()->m_chkScnrDocDfd->isChecked());
  // The call has to succeed again, so that the next refresh gets as far as parsing the text.
  script_->results.erase(KPXHAL_CC_GET_SUPPORTED);
  // The inner element is not closed, so the text is not well-formed XML and must be dropped as a
  // whole.
  script_->texts[KPXHAL_CC_GET_SUPPORTED] = L"<Scanner><unclosed></Scanner>";
  module->notifyChanged();
  EXPECT_TRUE(module->DocForm()->m_chkScnrDocDfd->isChecked());
}

TEST_F(DocPageTest, EditsSendTheChangedDocument) {
  auto module = Open(Extended());
  RPScannerQTModuleDocPanel& ui = *module->DocForm();
  // The signal is counted from here on: an accepted edit must raise it once, and a refused one
  // must not raise it.
  QSignalSpy changed(module.get(), &RPScannerQTModule::moduleSettingsHaveChanged);
  const std::wstring dfdState = SensorPath(L"DFD") + L"/IsEnabled/Enum/Value";

  ui.m_chkScnrDocDfd->setChecked(true);
  // Selecting a value takes two changes. The new value gets IsCurrent true and the old one is set
  // to false; otherwise the Enum would have two current values.
  EXPECT_EQ(AttributeAt(LastSent(), dfdState + L"[.='On']", L"IsCurrent"), L"true");
  EXPECT_EQ(AttributeAt(LastSent(), dfdState + L"[.='Off']", L"IsCurrent"), L"false");
  EXPECT_EQ(changed.count(), 1);
  // The slider was disabled as long as the sensor was off, and no notification is sent here, so
  // the edit itself must have brought the page up to date.
  EXPECT_TRUE(ui.m_sldrScnrDocDfdSens->isEnabled());  // refreshed

  // Control sheet: "Detect and exclude", then "None" keeps the action.
  const std::wstring sheet = SensorPath(L"ControlSheet");
  // One list drives two items of the document: index 2 switches the sensor on and also selects
  // ExcludeContinue as its action.
  ui.m_cbxScnrDocControlSheetAction->setCurrentIndex(2);
  EXPECT_EQ(AttributeAt(LastSent(), sheet + L"/IsEnabled/Enum/Value[.='On']", L"IsCurrent"), L"true");
  EXPECT_EQ(TextAt(LastSent(), sheet + L"/Action/Enum/Value[@IsCurrent='true']"), L"ExcludeContinue");
  // Index 0 writes only the sensor's state. The action remains in the document although the list
  // no longer shows it.
  ui.m_cbxScnrDocControlSheetAction->setCurrentIndex(0);
  EXPECT_EQ(AttributeAt(LastSent(), sheet + L"/IsEnabled/Enum/Value[.='Off']", L"IsCurrent"), L"true");
  EXPECT_EQ(TextAt(LastSent(), sheet + L"/Action/Enum/Value[@IsCurrent='true']"), L"ExcludeContinue");

  // File separation: "Stop and exclude" makes ExcludeStop the only current action.
  ui.m_cbxScnrDocSeparationSheetAction->setCurrentIndex(4);
  const std::wstring actions = SensorPath(L"SeparationSheet") + L"/Action/Enum/Value";
  // The other actions are checked one by one, since a query for the current value alone would not
  // reveal a second one left at true.
  for (const wchar_t* action : {L"IncludeContinue", L"ExcludeContinue", L"IncludeStop"})
    EXPECT_EQ(AttributeAt(LastSent(), actions + L"[.='" + action + L"']", L"IsCurrent"), L"false");
  EXPECT_EQ(AttributeAt(LastSent(), actions + L"[.='ExcludeStop']", L"IsCurrent"), L"true");

  // Index 1 is written as Fragile, the value that the refresh cases show as index 1 of this list.
  ui.m_cbxScnrDocSpeed->setCurrentIndex(1);
  EXPECT_EQ(TextAt(LastSent(), L"/.//PaperHandling/Enum/Value[@IsCurrent='true']"), L"Fragile");

  // A refused write changes nothing and says nothing.
  const int before = changed.count();
  script_->results[KPXHAL_CC_SET_CURRENT] = E_FAIL;
  ui.m_chkScnrDocFeedSpeedControl->setChecked(true);
  EXPECT_EQ(changed.count(), before);
}

TEST_F(DocPageTest, LengthsAreWrittenInMils) {
  const std::wstring path = SensorPath(L"DogEar") + L"/DogEarLength/Range/Value";
  struct Case {
    const wchar_t* units;
    double value;
    const wchar_t* mils;
  } cases[] = {{L"TWUN_INCHES", 0.40, L"400"}, {L"TWUN_MILLIMETERS", 10, L"393"}, {L"TWUN_CENTIMETERS", 1.0, L"393"}};
  for (const Case& c : cases) {
    auto module = Open(Changed(Extended(), {SensorOn(L"DogEar"), Select(L"UiUnits", c.units)}));
    // The unit is taken over on a notification, so one has to arrive before a value is entered;
    // otherwise the number could be converted in the wrong unit.
    module->notifyChanged();
    module->DocForm()->m_spnScnrDocDetectDogEarLen->setValue(c.value);
    // A spin box emits editingFinished when the user presses Return or leaves the field, but not
    // on setValue, so the test emits it by hand. In the inch case the value equals the one already
    // shown and setValue changes nothing, so the signal has to be enough for the write.
    Q_EMIT module->DocForm()->m_spnScnrDocDetectDogEarLen->editingFinished();
    // The first eight characters are enough to tell the units apart in a failure message, and
    // being ASCII they survive the narrowing to char.
    EXPECT_EQ(TextAt(LastSent(), path), c.mils) << std::string(c.units, c.units + 8);
  }
}

TEST_F(DocPageTest, SplittingLongDocumentsNamesTheCapability) {
  // Long documents must be on first, because the split box is disabled without them.
  auto module = Open(Changed(Extended(), {Select(L"LongLengthEnabled", L"On")}));
  QSignalSpy changed(module.get(), &RPScannerQTModule::moduleSettingsHaveChanged);
  QSignalSpy capability(module.get(), &RPScannerQTModule::moduleSetCapability);
  module->DocForm()->m_chkScnrDocSplitLongImage->setChecked(true);
  // An ASSERT, because the lines below index the first recorded signal, which must exist.
  ASSERT_EQ(capability.count(), 1);
  EXPECT_EQ(capability[0][1].toInt(), 32903);
  // The signal carries the new state as a number, 1 for On, while the document holds the text On.
  EXPECT_EQ(capability[0][2].toUInt(), 1u);
  const QString path = capability[0][3].toString();
  EXPECT_TRUE(path.startsWith(QStringLiteral("/Scanner"))) << path.toStdString();
  // The path is absolute and ends in a filter for the LongDocumentMode item without a
  // DependsOnValue attribute, so a receiver can use it to find that item.
  EXPECT_TRUE(path.endsWith(QStringLiteral("LongDocumentMode[not(@DependsOnValue)]"))) << path.toStdString();
  // This edit announces itself through the capability signal alone. Raising the general signal as
  // well would report one edit twice.
  EXPECT_EQ(changed.count(), 0);
  // Naming the capability does not replace the write: the changed document still goes to the HAL.
  EXPECT_EQ(TextAt(LastSent(), L"/.//LongDocumentMode/Enum/Value[@IsCurrent='true']"), L"On");
}

TEST_F(DocPageTest, SlidersQueueTheirValueForOneLaterWrite) {
  // Both sensors are on, since each slider is disabled while its sensor is off.
  auto module = Open(Changed(Extended(), {SensorOn(L"PatchCode"), SensorOn(L"DFD")}));
  RPScannerQTModuleDocPanel& ui = *module->DocForm();
  ui.m_sldrScnrDocPatchCodesThreshold->setValue(128);  // the current value: nothing queued
  EXPECT_TRUE(module->SettingsQueue().isEmpty());
  ui.m_sldrScnrDocPatchCodesThreshold->setValue(140);
  // An ASSERT again, because back() on an empty queue is not allowed.
  ASSERT_EQ(module->SettingsQueue().size(), 1);
  EXPECT_EQ(module->SettingsQueue().back().value, QStringLiteral("140"));
  // The label follows the slider at once, while the value is still waiting in the queue.
  EXPECT_EQ(ui.m_lblScnrDocPatchCodesThresholdVal->text(), QStringLiteral("140"));
  // Three key presses on the sensitivity: three records, one write.
  for (int value : {1, -1, 0}) ui.m_sldrScnrDocDfdSens->setValue(value);
  // Records are not merged as they are queued: one for the threshold and three for the sensitivity
  // make 4. Nothing has reached the HAL so far.
  EXPECT_EQ(module->SettingsQueue().size(), 4);
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 0);
  // The delayed write needs a running event loop, so the test has to pump events before it can
  // count the writes.
  fvcptest::Pump(700);
  EXPECT_EQ(script_->CountOf(KPXHAL_CC_SET_CURRENT), 1);
  // The sensitivity records are applied in order, so the last one, 0, wins over 1 and -1. The
  // threshold of 140 travels in the same document, which is why a single write covers both
  // sliders.
  EXPECT_EQ(TextAt(LastSent(), SensorPath(L"DFD") + L"/Sensitivities/Range/Value"), L"0");
  EXPECT_EQ(TextAt(LastSent(), SensorPath(L"PatchCode") + L"/PatchCodeThreshold/Range/Value"), L"140");
}

}  // namespace
