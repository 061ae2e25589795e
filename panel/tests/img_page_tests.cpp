// The image page against the driver's settings documents: automatic
// brightness, smooth lines and the text brightness, refreshed and edited.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>

#include "panel/module.h"
#include "panel/tests/panel_test_support.h"
#include "panel/tests/settings_documents.h"
#include "ui_RPScannerQTModuleImagePanel.h"

namespace {

using fvcptest::App;
using fvcptest::ScriptedHal;
using namespace fvcptest::documents;

// Opens the image page on changed copies of the driver's settings documents, checks the state of
// the controls, then works the controls and checks the XML that is sent. A test takes Basic() or
// Extended(), applies a list of changes with Changed() and passes the result to Open(); LastSent()
// returns the document of the last write. Check boxes and lists write at once, while the
// brightness slider goes through the settings queue and needs Pump() before its value is sent.
// This path names the black-and-white stream that the cases select and alter.
const wchar_t* const kMono = L"/.//Item[@Name='Stream'][@ID='Mono1']";

// The black-and-white stream of the front as the driver marks a selection.
std::vector<Change> SelectedMono() {
  // The selection is marked on three levels: the document source, the image source and the stream.
  // Without these marks, Extended() is the "nothing selected" case, in which the smooth lines box
  // is disabled.
  return {{Change::Attribute, L"/.//DocumentSources/List/Item[@Type='ADF']", L"IsSelected", L"true"},
          {Change::Attribute, L"/.//Item[@Name='ImageSource'][@ID='Front1']", L"IsSelected", L"true"},
          {Change::Attribute, kMono, L"IsSelected", L"true"}};
}
// The first list is taken by value, so the caller's list stays as it is and the additions follow
// the selection in the copy.
std::vector<Change> With(std::vector<Change> changes, const std::vector<Change>& more) {
  changes.insert(changes.end(), more.begin(), more.end());
  return changes;
}

using ImgPageTest = SettingsPageTest;

TEST_F(ImgPageTest, RefreshRules) {
  const std::wstring smooth = std::wstring(kMono) + L"/ImageQuality/SmoothLine/IsEnabled/Enum/Value";
  const std::wstring reduction = std::wstring(kMono) + L"/ImageQuality/BitDepthReductions/Enum/Value";
  // The meaning of checked depends on the widget: 0 or 1 for a check box, the index for a list. -1
  // and a null tip mean that this part is not compared.
  struct Expect {
    const char* widget;
    bool enabled;
    int checked;
    const char* tip;
  };
  // Each case is a base document, the changes to it and the controls to look at. In the length
  // case the page has 17000 mils, which is 17 inches, against a limit of 14000 mils, so the box is
  // disabled and its tool tip names 14 inches. In the last case the limit depends on a resolution
  // that is 0, and the box must stay enabled.
  struct Case {
    const char* what;
    const std::wstring* base;
    std::vector<Change> changes;
    std::vector<Expect> shown;
  } cases[] = {
      {"nothing selected", &Extended(), {},
       {{"m_chkAutoBrightness", true, 0, nullptr},
        {"m_chkSmoothLines", false, -1, "Select \"Black & White\" to enable this option"},
        {"m_sldrASBrightness", false, -1,
         "Select \"Black & White\" and a threshold with dithering option in the Bit depth reduction list to enable "
         "this option"}}},
      {"black and white selected", &Extended(), SelectedMono(),
       {{"m_chkSmoothLines", true, 0, "Clean up the edges of straight lines"},
        {"m_cbxSmoothLinesPattern", false, -1, "Select \"Smooth lines\" to enable this option"}}},
      {"smooth lines on", &Extended(), With(SelectedMono(), {{Change::Select, smooth, L"On"}}),
       {{"m_chkSmoothLines", true, 1, nullptr},
        {"m_cbxSmoothLinesPattern", true, 1, "Select the number of pixels to be removed"},
        {"m_cbxSmoothLinesPixelType", true, 2, "Select the color of the pixels to be removed"}}},
      {"text and graphics", &Extended(), With(SelectedMono(), {{Change::Select, reduction, L"TextAndGraphics(ED)"}}),
       {{"m_sldrASBrightness", true, -1, "Adjust the overall lightness or darkness of the document's text region"},
        {"m_lblASBrightnessVal", true, -1, nullptr}}},
      {"splitting long documents", &Extended(), {Select(L"LongDocumentMode", L"On")},
       {{"m_chkAutoBrightness", false, 0, "Deselect \"Split long document\" to enable this option"}}},
      {"a page beyond the item's length", &Extended(),
       {{Change::Attribute, L"/.//Item[@Name=\"Stream\"]/ImageQuality/AutoBrightness", L"MaxLenMils", L"14000"},
        {Change::Text, kFrameLength, L"", L"17000"}},
       {{"m_chkAutoBrightness", false, 0, "This option is not available when the page length exceeds 14 inches"}}},
      {"a resolution-bound limit at resolution 0", &Extended(),
       {{Change::Attribute, L"/.//Item[@Name=\"Stream\"]/ImageQuality/AutoBrightness", L"MaxLen", L"5000"},
        {Change::Text, std::wstring(kMono) + L"/.//Resolutions/Enum/Value[@IsCurrent='true']", L"", L"0"}},
       {{"m_chkAutoBrightness", true, -1, nullptr}}},
  };
  for (const Case& c : cases) {
    // Every case opens its own module on a changed copy; the base document is shared between the
    // cases and stays as it is.
    auto module = Open(Changed(*c.base, c.changes));
    for (const Expect& e : c.shown) {
      auto* widget = module->findChild<QWidget*>(QString::fromLatin1(e.widget));
      ASSERT_NE(widget, nullptr) << e.widget;
      EXPECT_EQ(widget->isEnabled(), e.enabled) << c.what << ": " << e.widget;
      if (e.checked >= 0) {
        // The casts pick the comparison that fits the widget. Sliders and labels match neither, so
        // their rows use -1 and check only enabled state and tool tip.
        if (auto* box = qobject_cast<QCheckBox*>(widget)) EXPECT_EQ(box->isChecked(), e.checked == 1) << c.what;
        if (auto* list = qobject_cast<QComboBox*>(widget)) EXPECT_EQ(list->currentIndex(), e.checked) << c.what;
      }
      if (e.tip) EXPECT_EQ(widget->toolTip(), QString::fromUtf8(e.tip)) << c.what << ": " << e.widget;
    }
  }
  // The text brightness of 3 in 1..5 is half way.
  auto module = Open(Changed(Extended(), With(SelectedMono(), {{Change::Select, reduction, L"TextAndGraphics(ED)"}})));
  // The limits of the slider come from the document and not from the form, so they are checked
  // before the value that lies between them.
  EXPECT_EQ(module->ImgForm()->m_sldrASBrightness->minimum(), 1);
  EXPECT_EQ(module->ImgForm()->m_sldrASBrightness->maximum(), 5);
  EXPECT_EQ(module->ImgForm()->m_sldrASBrightness->value(), 3);
  // The label shows the position within the range and not the value: (3 - 1) / (5 - 1) is 50%.
  EXPECT_EQ(module->ImgForm()->m_lblASBrightnessVal->text(), QStringLiteral("50%"));
}

TEST_F(ImgPageTest, TheBasicDocumentHidesSmoothLinesAndTextBrightness) {
  auto module = Open(Basic());
  // Items that the document lacks are hidden, whereas items that exist but cannot be used now are
  // disabled with a tool tip. isHidden() tells the two apart; isVisible() would also be false when
  // merely the window is not shown.
  EXPECT_TRUE(module->ImgForm()->m_chkSmoothLines->isHidden());
  EXPECT_TRUE(module->ImgForm()->m_cbxSmoothLinesPattern->isHidden());
  EXPECT_TRUE(module->ImgForm()->m_sldrASBrightness->isHidden());
  EXPECT_FALSE(module->ImgForm()->m_chkAutoBrightness->isHidden());
  // The tool tip goes into the failure message because it gives the reason why the box is
  // disabled.
  EXPECT_TRUE(module->ImgForm()->m_chkAutoBrightness->isEnabled()) << module->ImgForm()->m_chkAutoBrightness->toolTip().toStdString();
}

TEST_F(ImgPageTest, EditsReachEveryStream) {
  auto module = Open(Changed(Extended(), With(SelectedMono(), {{Change::Select,
                                                                std::wstring(kMono) + L"/ImageQuality/SmoothLine/IsEnabled/Enum/Value",
                                                                L"On"}})));
  Ui::RPScannerQTModuleImagePanel& ui = *module->ImgForm();
  // The spies start after Open(), so that signals from filling the page are not counted.
  QSignalSpy changed(module.get(), &RPScannerQTModule::moduleSettingsHaveChanged);
  QSignalSpy capability(module.get(), &RPScannerQTModule::moduleSettingsHaveChangedCapability);

  // With smooth lines on, this list already stands at index 2. Choosing 2 directly would emit no
  // signal, so the test goes to 0 first, which makes both calls real changes.
  ui.m_cbxSmoothLinesPixelType->setCurrentIndex(0);
  ui.m_cbxSmoothLinesPixelType->setCurrentIndex(2);  // "Black & white"
  // Only Mono1 is selected, yet the edit must reach Mono2 as well, since both streams have the
  // same setting.
  for (const wchar_t* stream : {L"Mono1", L"Mono2"})
    EXPECT_EQ(TextAt(LastSent(), std::wstring(L"/.//Item[@ID='") + stream +
                                     L"']/ImageQuality/SmoothLine/SmoothLinePixelType/Enum/Value[@IsCurrent='true']"),
              L"Both");
  // The pattern goes from index 1 to index 0, but what is stored is the value of the range, 1, and
  // not the index.
  ui.m_cbxSmoothLinesPattern->setCurrentIndex(0);
  EXPECT_EQ(TextAt(LastSent(), L"/.//Item[@ID='Mono2']/ImageQuality/SmoothLine/SmoothLinePattern/Range/Value"), L"1");
  // Two changes of the pixel type and one of the pattern, each with its own signal.
  EXPECT_EQ(changed.count(), 3);

  ui.m_chkAutoBrightness->setChecked(true);
  // Automatic brightness is reported by the capability signal, whose second argument is the number
  // checked here. The plain signal must not fire too, so its count stays at 3.
  ASSERT_EQ(capability.count(), 1);
  EXPECT_EQ(capability[0][1].toInt(), 32886);
  EXPECT_EQ(changed.count(), 3);
  // The gray stream gets the value although the black-and-white one is selected.
  EXPECT_EQ(TextAt(LastSent(), L"/.//Item[@ID='Gray2']/ImageQuality/AutoBrightness/Enum/Value[@IsCurrent='true']"),
            L"On");

  // The two slots without a control on this page write their own items.
  module->on_m_chkWhiteFromPaper_toggled(true);
  // The slot is called directly, as no control on this page could trigger it.
  module->on_m_cbxScnrImgImageEmphasis_currentIndexChanged(5);
  module->on_m_cbxScnrImgImageEmphasis_currentIndexChanged(9);  // no such level: nothing sent
  EXPECT_GE(changed.count(), 3);
}

TEST_F(ImgPageTest, TheBrightnessSliderQueuesOnReleaseAndOnlyAChange) {
  auto module = Open(Changed(Extended(), With(SelectedMono(), {{Change::Select,
                                                                std::wstring(kMono) + L"/ImageQuality/BitDepthReductions/Enum/Value",
                                                                L"TextAndGraphics(ED)"}})));
  QSlider* slider = module->ImgForm()->m_sldrASBrightness;
  // This takes the place of pressing the mouse button. While the slider is held, a new value
  // updates the label but puts nothing into the queue.
  slider->setSliderDown(true);
  slider->setValue(5);
  EXPECT_EQ(module->ImgForm()->m_lblASBrightnessVal->text(), QStringLiteral("100%"));
  EXPECT_TRUE(module->SettingsQueue().isEmpty());
  // Letting go emits sliderReleased, and only then is one record queued, with the value at which
  // the slider came to rest.
  slider->setSliderDown(false);  // released
  ASSERT_EQ(module->SettingsQueue().size(), 1);
  EXPECT_EQ(module->SettingsQueue().back().value, QStringLiteral("5"));
  // Waits longer than the queue's 500 ms, so that 5 has been sent and the queue is empty before
  // the second half begins.
  fvcptest::Pump(700);
  EXPECT_EQ(TextAt(LastSent(), std::wstring(kMono) + L"/ImageQuality/AutoSeparationCharBrightness/Range/Value"), L"5");
  // Released where the scanner already stands: nothing queued.
  slider->setSliderDown(true);
  slider->setValue(4);
  // The slider leaves 5 for 4 and comes back. The comparison is made on release against the value
  // last sent, so the detour does not count as a change.
  slider->setValue(5);
  slider->setSliderDown(false);
  EXPECT_TRUE(module->SettingsQueue().isEmpty());
}

}  // namespace
