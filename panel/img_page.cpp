// The image page: automatic brightness and contrast, smoothing of straight
// lines and the brightness of the text region, each read from the HAL's
// settings document at every refresh and written back at every change.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSlider>

#include "panel/module.h"
#include "panel/settings_reader.h"
#include "panel/settings_xpath.h"
#include "ui_RPScannerQTModuleImagePanel.h"

namespace {

using fvcp::Enable;
using fvcp::Range;
using fvcp::ReadRange;
using fvcp::Reader;
using fvcp::Tip;

using fvcp::ModuleText;

// The three prefixes lead to the ImageQuality element of different streams, and the refresh asks
// them in turn. A missing option hides its controls in the ADF stream, and disables them with a
// matching hint in the selected or the set stream. Each prefix ends in a slash because Path only
// appends the rest.
const wchar_t* const kAdfQuality = L"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name=\"Stream\"]/ImageQuality/";
const wchar_t* const kSelectedQuality =
    L"/.//DocumentSources/List/Item[@IsSelected='true']/.//Item[@Name=\"ImageSource\"][@IsSelected='true']/.//"
    L"Item[@Name=\"Stream\"][@IsSelected='true']/ImageQuality/";
const wchar_t* const kSetQuality =
    L"/.//DocumentSources/List/Item[@IsSet='true']/.//Item[@Name=\"ImageSource\"][@IsSet='true']/.//"
    L"Item[@Name=\"Stream\"][@IsSet='true']/ImageQuality/";
const wchar_t* const kBrightnessValue = L"/.//AutoSeparationCharBrightness/Range/Value";

std::wstring Path(const wchar_t* prefix, const wchar_t* rest) { return std::wstring(prefix) + rest; }

// The position's share of the range in whole percent; a range without width
// shows 0%.
QString Percent(long value, long minimum, long maximum) {
  const long width = maximum - minimum;
  // The division drops the fraction: 64 in a range of 0 to 255 gives 6400 / 255, shown as 25%. The
  // refresh passes range values and the slider slots pass slider positions, so the three arguments
  // of one call must share a unit.
  return QStringLiteral("%1%").arg(width > 0 ? (value - minimum) * 100 / width : 0);
}

// The tool tip of the first option that blocks the stream's settings.
std::optional<QString> BlockingTip(Reader& doc) {
  // Has leaves the store's context on the item it found, which is why both attributes are read
  // without a path. An unlisted name still gets a general text, so nullopt means only that no
  // blocking item exists.
  if (!doc.Has(L"/.//KeenraStreamRequestOption/List/Item")) return std::nullopt;
  std::wstring name, reason;
  doc.store.GetAttribute(L"Name", name);
  doc.store.GetAttribute(L"Reason", reason);
  return RPScannerQTModule::KeenraDependenceToTooltip(name, reason);
}

}  // namespace

void RPScannerQTModule::SetUpImgForm(QWidget* host) {
  m_imgForm = std::make_unique<Ui::RPScannerQTModuleImagePanel>();
  m_imgForm->setupUi(host);
}

// Without a form, or when the settings cannot be read, this returns before touching a control, and
// the page keeps what it last showed.
void RPScannerQTModule::UpdateImgSettings() {
  if (!m_imgForm) return;
  MSXML6StoreSTL store;
  if (!ReadSettings(store)) return;
  Ui::RPScannerQTModuleImagePanel& ui = *m_imgForm;
  Reader doc{store};
  const QString notAvailable = ModuleText("This option is not available with the current settings");
  const QString deselectSplit = ModuleText("Deselect \"Split long document\" to enable this option");
  QWidget* const smooth[] = {ui.m_chkSmoothLines, ui.m_lblSmoothLinesPattern, ui.m_cbxSmoothLinesPattern,
                             ui.m_lblSmoothLinesPixelType, ui.m_cbxSmoothLinesPixelType};
  QWidget* const brightness[] = {ui.m_lblASBrightnessHdr, ui.m_pxmASBrightnessMin, ui.m_pxmASBrightnessMax,
                                 ui.m_lblASBrightnessVal, ui.m_sldrASBrightness};
  // The setters below would otherwise fire the on_ slots, which would write the values just read
  // back as if the user had changed them. An early return between here and the unblocking at the
  // end would leave the page deaf to the user.
  ui.m_chkAutoBrightness->blockSignals(true);
  for (QWidget* widget : smooth) widget->blockSignals(true);
  for (QWidget* widget : brightness) widget->blockSignals(true);

  const long pageLength = doc.Integer(std::wstring(fvcp::kAdfStream) + L"/.//Frame/Length", 0);
  const long resolution =
      doc.Integer(std::wstring(fvcp::kAdfStream) + L"/.//Resolutions/Enum/Value[@IsCurrent=\"true\"]", 0);

  // Automatic brightness.
  QCheckBox* autoBox = ui.m_chkAutoBrightness;
  const std::wstring autoItem = Path(kAdfQuality, L"AutoBrightness");
  // The test looks for a current value of Off, so a document without such a value takes this
  // branch as well as one that has splitting turned on.
  if (!doc.Has(L"/.//DocumentSources/List/Item[@Type='ADF']/.//LongDocumentMode/.//Value[@IsCurrent='true'][.='Off']")) {
    autoBox->setEnabled(false);
    autoBox->setChecked(false);
    autoBox->setToolTip(deselectSplit);
  } else if (!doc.Has(autoItem)) {
    autoBox->setEnabled(false);
    autoBox->setToolTip(deselectSplit);
  } else {
    // ReadLengthLimit gets the store without a path, so the context is put on the AutoBrightness
    // item first.
    doc.Has(autoItem);
    const fvcp::LengthLimit limit = fvcp::ReadLengthLimit(store, resolution);
    const auto value = doc.Current(autoItem + L"/Enum/Value[@IsCurrent=\"true\"]");
    // A limit of 0 means no limit. The comparison is strict: with a limit of 14000 mils, a 14 inch
    // page still passes and one of 14001 mils does not.
    if (limit.mils > 0 && pageLength > limit.mils) {
      autoBox->setEnabled(false);
      autoBox->setChecked(false);
      autoBox->setToolTip(limit.resolutionBound
                              ? ModuleText("Decrease the resolution and/or the page length to enable this option")
                              : ModuleText("This option is not available when the page length exceeds 14 inches"));
    } else if (!value) {
      autoBox->setEnabled(false);
      autoBox->setToolTip(deselectSplit);
    } else {
      autoBox->setChecked(*value == L"On");
      // A fixed value is still shown by the check mark; only changing it is barred.
      if (doc.Fixed(autoItem + L"/Enum")) {
        autoBox->setEnabled(false);
        autoBox->setToolTip(ModuleText("This option cannot be changed"));
      } else {
        autoBox->setEnabled(true);
        autoBox->setToolTip(ModuleText(
            "Automatically adjust the overall lightness or darkness of the image.<br/>Turning this feature on will "
            "disable custom brightness, contrast, gamma correction, white level, and black level."));
      }
    }
  }

  // Smooth lines.
  auto disableSmooth = [&](const QString& tip) {
    // Only the check box receives the reason. The pattern and pixel type controls get their tips
    // after the branches, according to whether they ended up enabled.
    for (QWidget* widget : smooth) widget->setEnabled(false);
    ui.m_chkSmoothLines->setToolTip(tip);
  };
  if (!doc.Has(Path(kAdfQuality, L"SmoothLine"))) {
    for (QWidget* widget : smooth) widget->hide();
  } else {
    if (!doc.Has(Path(kSelectedQuality, L"SmoothLine"))) {
      disableSmooth(ModuleText("Select \"Black & White\" to enable this option"));
    } else if (!doc.Has(Path(kSetQuality, L"SmoothLine"))) {
      disableSmooth(BlockingTip(doc).value_or(notAvailable));
    } else {
      // BuildNodeXPath works from the store's context, so the item must be current before the
      // call. The path it returns keeps the two reads further down independent of wherever the
      // context has moved by then.
      doc.Has(Path(kSetQuality, L"SmoothLine"));
      const std::wstring item = BuildNodeXPath(store, false, true, true, true);
      // The context is set again because the next SetContext uses a path relative to the
      // SmoothLine item.
      doc.Has(Path(kSetQuality, L"SmoothLine"));
      std::wstring state;
      if (!store.SetContext(L"./IsEnabled/Enum/Value[@IsCurrent=\"true\"]") || !store.GetString(state)) {
        disableSmooth(ModuleText("This option cannot be changed"));
      } else {
        QCheckBox* box = ui.m_chkSmoothLines;
        box->setEnabled(true);
        box->setChecked(state == L"On");
        box->setToolTip(ModuleText("Clean up the edges of straight lines"));
        // The two lists are read only while smoothing is on; otherwise they keep their last
        // entries and are disabled below.
        if (box->isChecked()) {
          if (const auto pattern = doc.Current(item + L"/SmoothLinePattern/Range/Value")) {
            const long value = std::wcstol(pattern->c_str(), nullptr, 10);
            // Pattern values count from 1 and list entries from 0, so 2 selects entry 1. Anything
            // outside 1 to 2, including text that wcstol reads as 0, selects the first entry.
            ui.m_cbxSmoothLinesPattern->setCurrentIndex(value >= 1 && value <= 2 ? static_cast<int>(value) - 1 : 0);
          }
          if (const auto pixel = doc.Current(item + L"/SmoothLinePixelType/Enum/Value[@IsCurrent='true']"))
            ui.m_cbxSmoothLinesPixelType->setCurrentIndex(*pixel == L"White" ? 1 : *pixel == L"Both" ? 2 : 0);
        }
        Enable({ui.m_lblSmoothLinesPattern, ui.m_cbxSmoothLinesPattern, ui.m_lblSmoothLinesPixelType,
                ui.m_cbxSmoothLinesPixelType},
               box->isChecked());
      }
    }
    // The label stands for all four controls, which are enabled and disabled together in the
    // branches above.
    if (ui.m_lblSmoothLinesPattern->isEnabled()) {
      Tip({ui.m_lblSmoothLinesPattern, ui.m_cbxSmoothLinesPattern}, ModuleText("Select the number of pixels to be removed"));
      Tip({ui.m_lblSmoothLinesPixelType, ui.m_cbxSmoothLinesPixelType},
          ModuleText("Select the color of the pixels to be removed"));
    } else {
      Tip({ui.m_lblSmoothLinesPattern, ui.m_cbxSmoothLinesPattern, ui.m_lblSmoothLinesPixelType,
           ui.m_cbxSmoothLinesPixelType},
          ModuleText("Select \"Smooth lines\" to enable this option"));
    }
  }

  // Text brightness.
  auto setBrightness = [&](bool enable, const QString& tip) {
    for (QWidget* widget : brightness) {
      widget->setEnabled(enable);
      widget->setToolTip(tip);
    }
  };
  const QString selectDithering = ModuleText(
      "Select \"Black & White\" and a threshold with dithering option in the Bit depth reduction list to enable this "
      "option");
  // Both flags are taken from the selected stream, whereas the range below comes from the set
  // stream. The slider is enabled only when the two sides agree.
  const bool textAndGraphics = doc.Has(
      Path(kSelectedQuality, L"BitDepthReductions/Enum/Value[@IsCurrent=\"true\"][contains(.,'TextAndGraphics')]"));
  const bool brightnessSelected = doc.Has(Path(kSelectedQuality, L"AutoSeparationCharBrightness/Range/Value"));
  if (!doc.Has(Path(kAdfQuality, L"AutoSeparationCharBrightness"))) {
    for (QWidget* widget : brightness) widget->hide();
  } else {
    const Range range = ReadRange(store, Path(kSetQuality, L"AutoSeparationCharBrightness/Range/Value"));
    if (!range.present) {
      // The reasons are tried from the most specific: an option that blocks the stream, then the
      // missing dithering choice, then the general text.
      QString tip = notAvailable;
      if (const auto blocking = BlockingTip(doc))
        tip = *blocking;
      else if (!textAndGraphics || !brightnessSelected)
        tip = selectDithering;
      setBrightness(false, tip);
    } else if (!range.complete) {
      setBrightness(false, notAvailable);
    } else if (textAndGraphics && brightnessSelected) {
      QSlider* slider = ui.m_sldrASBrightness;
      // Slider positions count steps, not range values: 0 to 100 with a step of 10 becomes 0 to
      // 10, and a value of 50 becomes position 5. The range must be set before the value, since
      // QSlider clamps a value to the range it has at that moment.
      slider->setRange(static_cast<int>(range.minimum / range.step), static_cast<int>(range.maximum / range.step));
      slider->setSingleStep(1);
      slider->setPageStep(1);
      slider->setValue(static_cast<int>(range.value / range.step));
      ui.m_lblASBrightnessVal->setText(Percent(range.value, range.minimum, range.maximum));
      setBrightness(true, range.minimum == range.maximum
                              ? ModuleText("This option cannot be adjusted")
                              : ModuleText("Adjust the overall lightness or darkness of the document's text region"));
    } else {
      setBrightness(false, selectDithering);
    }
  }

  // The same controls that were blocked at the start are released here, whichever branches ran.
  ui.m_chkAutoBrightness->blockSignals(false);
  for (QWidget* widget : smooth) widget->blockSignals(false);
  for (QWidget* widget : brightness) widget->blockSignals(false);
}

void RPScannerQTModule::on_m_chkAutoBrightness_toggled(bool checked) {
  const std::wstring values = L"/.//Item[@Name=\"Stream\"]/ImageQuality/AutoBrightness/Enum/Value";
  // This slot does not go through ImgEdit because it announces the change with the capability
  // signal instead of moduleSettingsHaveChanged. The signal is sent only when the edit returns
  // S_OK.
  if (EditSettings([&](MSXML6StoreSTL& s) {
        return SelectEnumValue(s, values, ValueWithText(values, checked ? L"On" : L"Off"));
      }) == S_OK)
    Q_EMIT moduleSettingsHaveChangedCapability(this, 32886);
}

// The shared route of the page's immediate edits: the callback changes the fetched settings and
// returns false when it could not. A result other than S_OK sends no signal.
void RPScannerQTModule::ImgEdit(const std::function<bool(MSXML6StoreSTL&)>& edit) {
  if (EditSettings(edit) == S_OK) Q_EMIT moduleSettingsHaveChanged(this);
}

void RPScannerQTModule::on_m_chkSmoothLines_toggled(bool checked) {
  const std::wstring values = L"/.//Item[@Name=\"Stream\"]/ImageQuality/SmoothLine/IsEnabled/Enum/Value";
  ImgEdit([&](MSXML6StoreSTL& s) { return SelectEnumValue(s, values, ValueWithText(values, checked ? L"On" : L"Off")); });
}

void RPScannerQTModule::on_m_cbxSmoothLinesPixelType_currentIndexChanged(int index) {
  const std::wstring values =
      L"/.//Item[@Name=\"Stream\"]/ImageQuality/SmoothLine/SmoothLinePixelType/Enum/Value";
  // The order must match the one the refresh uses to choose the list entry: 0 Black, 1 White, 2
  // Both.
  const wchar_t* value = index == 0 ? L"Black" : index == 1 ? L"White" : L"Both";
  ImgEdit([&](MSXML6StoreSTL& s) { return SelectEnumValue(s, values, ValueWithText(values, value)); });
}

void RPScannerQTModule::on_m_cbxSmoothLinesPattern_currentIndexChanged(int index) {
  ImgEdit([&](MSXML6StoreSTL& s) {
    // The reverse of the refresh: entry 0 is written as 1 and entry 1 as 2.
    return SetNodesText(s, L"/.//Item[@Name=\"Stream\"]/ImageQuality/SmoothLine/SmoothLinePattern/Range/Value",
                        std::to_wstring(index + 1));
  });
}

// Sets IsCurrent of each value below `values` to whether it is `chosen`;
// every value must be there.
static bool SetEachCurrent(MSXML6StoreSTL& s, const std::wstring& values, std::initializer_list<const wchar_t*> all,
                           const wchar_t* chosen) {
  for (const wchar_t* value : all) {
    // The strings are compared by content through std::wstring, since equal literals need not
    // share an address. A missing value ends the loop after earlier ones may already have been
    // changed, and the false result reports that to the caller.
    if (!s.SetContext(ValueWithText(values, value).c_str()) ||
        !s.SetAttribute(L"IsCurrent", std::wstring(value) == chosen ? L"true" : L"false"))
      return false;
  }
  return true;
}

void RPScannerQTModule::on_m_cbxScnrImgImageEmphasis_currentIndexChanged(int index) {
  static const wchar_t* const kLevels[] = {L"0", L"1", L"2", L"3", L"4", L"15"};
  // The check must come before kLevels is indexed, because a combo box reports -1 when nothing is
  // selected. Position and value differ at the end: entry 5 stands for the text 15.
  if (index < 0 || index > 5) return;
  ImgEdit([&](MSXML6StoreSTL& s) {
    return SetEachCurrent(s, L"/.//Item[@Name=\"Stream\"][@IsSet=\"true\"]/ImageQuality/ImageEmphasis/Enum/Value",
                          {L"0", L"1", L"2", L"3", L"4", L"15"}, kLevels[index]);
  });
}

void RPScannerQTModule::on_m_chkWhiteFromPaper_toggled(bool checked) {
  ImgEdit([&](MSXML6StoreSTL& s) {
    return SetEachCurrent(s, L"/.//Item[@Name=\"Stream\"][@IsSet=\"true\"]/ImageQuality/WhiteFromPaper/Enum/Value",
                          {L"On", L"Off"}, checked ? L"On" : L"Off");
  });
}

void RPScannerQTModule::on_m_sldrASBrightness_valueChanged(int value) {
  QSlider* slider = m_imgForm->m_sldrASBrightness;
  m_imgForm->m_lblASBrightnessVal->setText(Percent(value, slider->minimum(), slider->maximum()));
  // During a drag only the label follows, and the write waits for the release. A change by
  // keyboard or wheel has no release, so it is passed on at once.
  if (!slider->isSliderDown()) on_m_sldrASBrightness_sliderReleased();
}

void RPScannerQTModule::on_m_sldrASBrightness_sliderReleased() {
  QSlider* slider = m_imgForm->m_sldrASBrightness;
  m_imgForm->m_lblASBrightnessVal->setText(Percent(slider->value(), slider->minimum(), slider->maximum()));
  // The position is queued in slider steps, as the refresh laid them out, not as a value of the
  // settings range.
  QueueSliderEdit(QString::fromWCharArray(kBrightnessValue), slider->value(), true);
}
