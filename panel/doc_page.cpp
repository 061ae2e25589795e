// The document page: double feeds, folded corners, exit speed, document
// handling, long documents, patch codes and the control and file-separation
// sheets. Every refresh reads the HAL's settings document anew; every edit
// changes a fresh copy and sends it back.
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QSlider>

#include <cmath>
#include <optional>

#include "panel/module.h"
#include "panel/settings_reader.h"
#include "panel/settings_xpath.h"
#include "ui_RPScannerQTModuleDocPanel.h"

namespace {

using fvcp::Enable;
using fvcp::Range;
using fvcp::ReadRange;
using fvcp::Reader;
using fvcp::Tip;

using fvcp::ModuleText;

// Builds the path that the fragments below are appended to: Sensor(L"DFD") + kState selects the
// current IsEnabled value of the DFD sensor.
std::wstring Sensor(const wchar_t* type) { return std::wstring(L"/.//Item[@Name=\"Sensor\"][@Type=\"") + type + L"\"]"; }
// A choice in the settings document is an Enum whose current Value carries IsCurrent="true".
// Reading looks for the Value so marked; writing has to move the mark.
const wchar_t* const kState = L"/IsEnabled/Enum/Value[@IsCurrent=\"true\"]";
// The two Enum paths go to doc.Fixed, whose answer decides whether the user is given a choice.
const wchar_t* const kStateEnum = L"/IsEnabled/Enum";
const wchar_t* const kAction = L"/Action/Enum/Value[@IsCurrent=\"true\"]";
const wchar_t* const kActionEnum = L"/Action/Enum";
using fvcp::kAdfStream;

// A slider group from its range: the slider steps through the range in units
// of Step (a Step of 0 counts as 1), the labels follow its state.
void FillSlider(QSlider* slider, std::initializer_list<QWidget*> labels, const Range& range, bool on,
                const QString& onTip, const QString& offTip, QLabel* valueLabel) {
  // Three cases: no range turns the group off with a tip, an incomplete range leaves the group as
  // it is, and a complete one is shown.
  if (!range.present) {
    slider->setEnabled(false);
    slider->setToolTip(ModuleText("This option is not available with the current settings"));
    Enable(labels, false);
    Tip(labels, ModuleText("This option is not available with the current settings"));
    return;
  }
  if (!range.complete) return;
  // Minimum 10, maximum 50, step 10 and value 30 give a slider from 1 to 5 at position 3;
  // QueueSliderEdit multiplies by the step again to get 30. The range is set before the position
  // because setValue cuts to the range in force.
  slider->setRange(static_cast<int>(range.minimum / range.step), static_cast<int>(range.maximum / range.step));
  slider->setSingleStep(1);
  slider->setPageStep(1);
  slider->setValue(static_cast<int>(range.value / range.step));
  // Shows the position, counted in steps, as the slider holds it after a possible cut to its
  // range.
  if (valueLabel) valueLabel->setText(QString::number(slider->value()));
  // Equal limits leave nothing to choose, so the slider stays off even when its option is on, and
  // gets a tip of its own.
  const bool fixed = range.minimum == range.maximum;
  slider->setEnabled(on && !fixed);
  Enable(labels, on && !fixed);
  if (fixed) {
    slider->setToolTip(ModuleText("This option cannot be adjusted"));
    Tip(labels, ModuleText("This option cannot be adjusted"));
  } else if (on) {
    slider->setToolTip(onTip);
    Tip(labels, QString());
  } else {
    slider->setToolTip(offTip);
    Tip(labels, offTip);
  }
}

// Turns an action into its position in the combo box, where 0 stands for no action. The order must
// match kActions in WriteSheet, whose entry i belongs to position i + 1. Without withStops, a stop
// action is shown as position 0.
int SheetIndex(const std::optional<std::wstring>& action, bool withStops) {
  if (!action) return 0;
  if (*action == L"IncludeContinue") return 1;
  if (*action == L"ExcludeContinue") return 2;
  if (withStops && *action == L"IncludeStop") return 3;
  if (withStops && *action == L"ExcludeStop") return 4;
  return 0;
}

// Gives false when the node is missing, which ends the chain of writes in the callers.
bool SetCurrent(MSXML6StoreSTL& store, const std::wstring& path, bool current) {
  return store.SetContext(path.c_str()) && store.SetAttribute(L"IsCurrent", current ? L"true" : L"false");
}

// The state of a sensor and, for an index above 0, its action.
bool WriteSheet(MSXML6StoreSTL& store, const wchar_t* type, int index, int actions) {
  const std::wstring sensor = Sensor(type);
  // Both values are written, so that exactly one of On and Off is marked current afterwards.
  if (!SetCurrent(store, sensor + L"/IsEnabled/Enum/Value[.=\"On\"]", index != 0) ||
      !SetCurrent(store, sensor + L"/IsEnabled/Enum/Value[.=\"Off\"]", index == 0))
    return false;
  // Turning a sensor off leaves its stored action in the document untouched.
  if (index <= 0) return true;
  static const wchar_t* const kActions[] = {L"IncludeContinue", L"ExcludeContinue", L"IncludeStop", L"ExcludeStop"};
  for (int i = 0; i < actions; ++i) {
    // For index 3 and four actions the marks become false, false, true, false, so IncludeStop
    // alone is current. With actions at 0, as for DFD and DogEar, the loop does not run and just
    // the state is written.
    if (!SetCurrent(store, sensor + L"/Action/Enum/Value[.=\"" + kActions[i] + L"\"]", index == i + 1)) return false;
  }
  return true;
}

}  // namespace

void RPScannerQTModule::SetUpDocForm(QWidget* host) {
  m_docForm = std::make_unique<Ui::RPScannerQTModuleDocPanel>();
  m_docForm->setupUi(host);
}

// Units that are missing or have a name not listed here leave m_rulerUnits as it was.
// UpdateDocSettings does not read the units itself, so this has to run first when they may have
// changed.
void RPScannerQTModule::UpdateUnits() {
  MSXML6StoreSTL store;
  if (!ReadSettings(store)) return;
  const auto units = Reader{store}.Current(L"/.//UiUnits/Enum/Value[@IsCurrent=\"true\"]");
  if (!units) return;
  if (*units == L"TWUN_INCHES")
    m_rulerUnits = in;
  else if (*units == L"TWUN_MILLIMETERS")
    m_rulerUnits = mm;
  else if (*units == L"TWUN_CENTIMETERS")
    m_rulerUnits = cm;
  else if (*units == L"TWUN_PIXELS")
    m_rulerUnits = px;
}

bool RPScannerQTModule::LengthRangeComplete(MSXML6StoreSTL& store, const std::wstring& rangePath) {
  return ReadRange(store, rangePath).complete;
}

void RPScannerQTModule::FillLengthField(QDoubleSpinBox* box, MSXML6StoreSTL& store, const std::wstring& rangePath) {
  const Range range = ReadRange(store, rangePath);
  if (!range.complete) return;
  // Pixels have no case of their own and are shown like inches, with two decimals.
  const int decimals = m_rulerUnits == cm ? 1 : m_rulerUnits == mm ? 0 : 2;
  // The decimals come first, because the box rounds its limits and its value to the decimals in
  // force.
  box->setDecimals(decimals);
  box->setSingleStep(m_rulerUnits == cm ? 0.1 : m_rulerUnits == mm ? 1.0 : 0.01);
  // Negative lengths become 0 before the cast; as an unsigned number, -1 would turn into a huge
  // length.
  auto length = [&](long mils) { return fromMils(static_cast<unsigned long>(std::max(0l, mils)), m_rulerUnits); };
  box->setRange(length(range.minimum), length(range.maximum));
  box->setValue(length(range.value));
}

// Rebuilds the page from one freshly read document. The order of the blocks counts: the
// sensitivity slider follows the double-feed box, search direction and threshold need to know
// whether patch codes are on, and the WIA block hides widgets that the earlier ones have filled.
void RPScannerQTModule::UpdateDocSettings() {
  if (!m_docForm) return;
  MSXML6StoreSTL store;
  if (!ReadSettings(store)) return;
  Ui::RPScannerQTModuleDocPanel& ui = *m_docForm;
  Reader doc{store};
  const QString notAvailable = ModuleText("This option is not available with the current settings");
  const QString alwaysOn = ModuleText("This option is always turned on");
  const QString alwaysOff = ModuleText("This option is always turned off");
  const QString cannotChange = ModuleText("This option cannot be changed");
  const QString unitText = m_rulerUnits == cm ? ModuleText("cm") : m_rulerUnits == mm ? ModuleText("mm") : ModuleText("inches");

  // Among these are the widgets whose handlers send edits. Filling them with signals on would send
  // the values just read back to the HAL and, through DocEdit, start this refresh again from
  // inside.
  QWidget* const blocked[] = {ui.m_chkScnrDocDfd, ui.m_sldrScnrDocDfdSens, ui.m_chkScnrDocDetectDogEar,
                              ui.m_spnScnrDocDetectDogEarLen, ui.m_lblScnrDocDetectDogEarLen,
                              ui.m_lblScnrDocDetectDogEarLenDim, ui.m_chkScnrDocFeedSpeedControl, ui.m_cbxScnrDocSpeed,
                              ui.m_chkScnrDocSplitLongImage, ui.m_spnScnrDocSplitDocLen, ui.m_lblScnrDocSplitDocLen,
                              ui.m_lblScnrDocSplitDocLenDim, ui.m_cbxScnrDocPatchCodesAction,
                              ui.m_cbxScnrDocSearchDirectionVertHoriz, ui.m_cbxScnrDocSearchDirectionFwdBack,
                              ui.m_sldrScnrDocPatchCodesThreshold, ui.m_cbxScnrDocControlSheetAction,
                              ui.m_cbxScnrDocSeparationSheetAction};
  // From here to the loop at the end there must be no return, or the widgets would stay silent.
  for (QWidget* widget : blocked) widget->blockSignals(true);

  // Two separate settings with similar names: LongDocumentMode splits a long document and rules
  // out folded corners; LongLengthEnabled locks the double-feed box and makes the splitting
  // available.
  const bool longDocOn = doc.Has(L"/.//LongDocumentMode/.//Value[@IsCurrent='true'][.='On']");
  const bool longLengthOn = doc.Has(L"/.//LongLengthEnabled/.//Value[@IsCurrent='true'][.='On']");
  // The tip quotes the caption of the check box without its shortcut mark and colon, so the two
  // agree in translations too. text() returns a copy, so the box keeps its caption.
  const QString selectDfd = ModuleText("Select \"%1\" to enable this option")
                                .arg(ui.m_chkScnrDocDfd->text().remove(QLatin1Char('&')).remove(QLatin1Char(':')));

  // Double feeds.
  const std::wstring dfd = Sensor(L"DFD");
  if (const auto state = doc.Current(dfd + kState)) {
    ui.m_chkScnrDocDfd->setChecked(*state == L"On");
    // Either condition locks the box, but long length gets its own tip, because the user can
    // change that; a fixed state can just be explained.
    if (longLengthOn || doc.Fixed(dfd + kStateEnum)) {
      ui.m_chkScnrDocDfd->setEnabled(false);
      ui.m_chkScnrDocDfd->setToolTip(longLengthOn ? ModuleText("Deselect \"Long document\" to enable this option")
                                     : ui.m_chkScnrDocDfd->isChecked() ? alwaysOn
                                                                        : alwaysOff);
    } else {
      ui.m_chkScnrDocDfd->setEnabled(true);
      ui.m_chkScnrDocDfd->setToolTip(ModuleText("Detect when more than one item is being fed through at a single time"));
    }
  } else {
    ui.m_chkScnrDocDfd->setEnabled(false);
    ui.m_chkScnrDocDfd->setToolTip(notAvailable);
  }
  // Has to come after the check box is set: the slider is usable while that box is checked, even
  // if the box itself is locked on.
  FillSlider(ui.m_sldrScnrDocDfdSens,
             {ui.m_lblScnrDocDfdSensHdr, ui.m_lblScnrDocDfdSensMin, ui.m_lblScnrDocDfdSensMid, ui.m_lblScnrDocDfdSensMax},
             ReadRange(store, dfd + L"/Sensitivities/Range/Value"), ui.m_chkScnrDocDfd->isChecked(),
             ModuleText("Fine-tune the sensitivity level for the double-feed sensor(s)"), selectDfd, nullptr);

  // The page facts.
  const long pageLength = doc.Integer(std::wstring(kAdfStream) + L"/.//Frame/Length", 1);
  const long resolution = doc.Integer(std::wstring(kAdfStream) + L"/.//Resolutions/Enum/Value[@IsCurrent=\"true\"]", 1);
  const auto straightenText = doc.Current(
      L"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name='ImageSource'][@IsSet='true']/.//AutoCrop/Enum/"
      L"Value[@IsCurrent=\"true\"]");
  // A document without an AutoCrop choice counts as straightened, so folded corners are not shut
  // off for lack of that node.
  const bool straighten = !straightenText || *straightenText == L"On";

  // Folded corners.
  const std::wstring dogEar = Sensor(L"DogEar");
  const std::wstring dogEarRange = dogEar + L"/DogEarLength/Range/Value";
  QWidget* const dogEarRow[] = {ui.m_spnScnrDocDetectDogEarLen, ui.m_lblScnrDocDetectDogEarLen,
                                ui.m_lblScnrDocDetectDogEarLenDim};
  auto enableDogEarRow = [&](bool enable) {
    for (QWidget* widget : dogEarRow) widget->setEnabled(enable);
  };
  QCheckBox* dogEarBox = ui.m_chkScnrDocDetectDogEar;
  // The first obstacle that applies sets the tip: splitting on, no such sensor, page too long, no
  // current state, state fixed, image not straightened. When none applies, the box is usable.
  if (longDocOn) {
    dogEarBox->setEnabled(false);
    // Here and in the cases below that uncheck the box, just the page changes: its signals are
    // blocked, so the document keeps its value.
    dogEarBox->setChecked(false);
    dogEarBox->setToolTip(ModuleText("Deselect \"Split long document\" to enable this option"));
    enableDogEarRow(false);
  } else if (!doc.Has(dogEar)) {
    dogEarBox->setEnabled(false);
    dogEarBox->setToolTip(notAvailable);
    enableDogEarRow(false);
  } else {
    doc.Has(dogEar);
    const fvcp::LengthLimit limit = fvcp::ReadLengthLimit(store, resolution);
    const auto state = doc.Current(dogEar + kState);
    // A limit of 0 or less is not applied. With a limit of 14000 mils, a page of 17000 turns the
    // option off and one of exactly 14000 does not.
    if (limit.mils > 0 && pageLength > limit.mils) {
      dogEarBox->setEnabled(false);
      dogEarBox->setChecked(false);
      dogEarBox->setToolTip(limit.resolutionBound
                                ? ModuleText("Decrease the resolution and/or the page length to enable this option")
                                : ModuleText("This option is not available when the page length exceeds 14 inches"));
      enableDogEarRow(false);
    } else if (!state) {
      dogEarBox->setEnabled(false);
      dogEarBox->setToolTip(notAvailable);
      enableDogEarRow(false);
    } else {
      dogEarBox->setChecked(*state == L"On");
      if (doc.Fixed(dogEar + kStateEnum)) {
        dogEarBox->setEnabled(false);
        dogEarBox->setToolTip(dogEarBox->isChecked() ? alwaysOn : alwaysOff);
        enableDogEarRow(false);
      } else if (straighten) {
        dogEarBox->setEnabled(true);
        dogEarBox->setToolTip(ModuleText("Detect when an item being scanned has a corner folded down"));
        // An incomplete range keeps the row off even with the box checked, as the field would have
        // no limits to work with.
        const bool rowOn = dogEarBox->isChecked() && LengthRangeComplete(store, dogEarRange);
        if (rowOn) FillLengthField(ui.m_spnScnrDocDetectDogEarLen, store, dogEarRange);
        enableDogEarRow(rowOn);
      } else {
        dogEarBox->setEnabled(false);
        dogEarBox->setChecked(false);
        dogEarBox->setToolTip(ModuleText("Select \"Straighten image\" to enable this option"));
        enableDogEarRow(false);
      }
    }
  }
  if (doc.Has(dogEarRange)) {
    // Has to follow the cases above, since the tip depends on whether they left the field enabled.
    const QString tip = ui.m_spnScnrDocDetectDogEarLen->isEnabled()
                            ? ModuleText("Input the length of the folded corner area")
                            : ModuleText("Select \"Detect folded corners\" to enable this option");
    for (QWidget* widget : dogEarRow) widget->setToolTip(tip);
    ui.m_lblScnrDocDetectDogEarLenDim->setText(unitText);
  } else {
    for (QWidget* widget : dogEarRow) widget->hide();
  }

  // Split long document.
  const std::wstring longRange = L"/.//LongDocumentModeLen/Range/Value";
  QWidget* const splitRow[] = {ui.m_lblScnrDocSplitDocLen, ui.m_spnScnrDocSplitDocLen, ui.m_lblScnrDocSplitDocLenDim};
  const bool haveLongRange = doc.Has(longRange);
  for (QWidget* widget : splitRow) widget->setVisible(haveLongRange);
  QCheckBox* splitBox = ui.m_chkScnrDocSplitLongImage;
  if (const auto state = doc.Current(L"/.//LongDocumentMode/Enum/Value[@IsCurrent='true']")) {
    // The box is usable only with long length on, but it shows the stored state in both cases.
    splitBox->setEnabled(longLengthOn);
    splitBox->setToolTip(longLengthOn ? ModuleText("If the value in the \"Document size\" custom field is less than "
                                                   "the actual document length,<br/> the scanned page will be split "
                                                   "across multiple images.")
                                      : ModuleText("Select \"Long document\" to enable this option"));
    splitBox->setChecked(*state == L"On");
    const QString rowTip = splitBox->isChecked() ? ModuleText("Input the physical document length")
                                                 : ModuleText("Select \"Split long document\" to enable this option");
    for (QWidget* widget : splitRow) {
      widget->setEnabled(splitBox->isChecked());
      widget->setToolTip(rowTip);
    }
    // An incomplete range overrides what the loop above enabled, because the field cannot be
    // filled without one.
    if (LengthRangeComplete(store, longRange)) {
      FillLengthField(ui.m_spnScnrDocSplitDocLen, store, longRange);
      ui.m_lblScnrDocSplitDocLenDim->setText(unitText);
    } else {
      for (QWidget* widget : splitRow) {
        widget->setEnabled(false);
        widget->setToolTip(notAvailable);
      }
    }
  } else {
    splitBox->setEnabled(false);
    splitBox->setToolTip(notAvailable);
    for (QWidget* widget : splitRow) {
      widget->setEnabled(false);
      widget->setToolTip(notAvailable);
    }
  }

  // Reduce exit speed.
  if (const auto exitSpeed = doc.Current(L"/.//ExitSpeedControl/Enum/Value[@IsCurrent=\"true\"]")) {
    QCheckBox* box = ui.m_chkScnrDocFeedSpeedControl;
    box->setChecked(*exitSpeed == L"On");
    if (doc.Fixed(L"/.//ExitSpeedControl/Enum")) {
      box->setEnabled(false);
      box->setToolTip(box->isChecked() ? alwaysOn : alwaysOff);
    } else {
      box->setEnabled(true);
      box->setToolTip(ModuleText("Slow the exit rollers to help keep short items in the output tray"));
    }
  } else {
    ui.m_chkScnrDocFeedSpeedControl->setEnabled(false);
    ui.m_chkScnrDocFeedSpeedControl->setToolTip(notAvailable);
  }

  // Document handling.
  if (const auto handling = doc.Current(L"/.//PaperHandling/Enum/Value[@IsCurrent=\"true\"]")) {
    // Position 1 is Fragile, and any other value shows as position 0; the handler of this list
    // writes by the same positions.
    ui.m_cbxScnrDocSpeed->setCurrentIndex(*handling == L"Fragile" ? 1 : 0);
    if (doc.Fixed(L"/.//PaperHandling/Enum")) {
      Enable({ui.m_cbxScnrDocSpeed, ui.m_lblScnrDocSpeed}, false);
      Tip({ui.m_cbxScnrDocSpeed, ui.m_lblScnrDocSpeed}, cannotChange);
    } else {
      Enable({ui.m_cbxScnrDocSpeed, ui.m_lblScnrDocSpeed}, true);
      ui.m_cbxScnrDocSpeed->setToolTip(ModuleText(
          "Select the document type.<br/>\"Delicate\" will reduce the document feeder speed to protect fragile "
          "documents."));
      ui.m_lblScnrDocSpeed->setToolTip(QString());
    }
  } else {
    Enable({ui.m_cbxScnrDocSpeed, ui.m_lblScnrDocSpeed}, false);
    Tip({ui.m_cbxScnrDocSpeed, ui.m_lblScnrDocSpeed}, notAvailable);
    ui.m_cbxScnrDocSpeed->setCurrentIndex(0);
  }

  // The control sheet, file separation and patch code lists share one rule.
  auto fillSheet = [&](QComboBox* list, QLabel* label, const wchar_t* type, bool withStops, const char* tip) {
    const std::wstring sensor = Sensor(type);
    const auto state = doc.Current(sensor + kState);
    if (!state) {
      Enable({list, label}, false);
      Tip({list, label}, notAvailable);
      list->setCurrentIndex(0);
      return std::optional<std::wstring>();
    }
    Enable({list, label}, true);
    Tip({list, label}, ModuleText(tip));
    // The stored action counts only while the state is On, because WriteSheet leaves it in place
    // when it turns a sensor off.
    list->setCurrentIndex(*state == L"On" ? SheetIndex(doc.Current(sensor + kAction), withStops) : 0);
    // A fixed state alone does not lock the list: with the sensor fixed on, the user can still
    // choose between actions. It locks when the state is fixed off or when the action is fixed
    // too.
    if (doc.Fixed(sensor + kStateEnum) && (*state == L"Off" || doc.Fixed(sensor + kActionEnum))) {
      Enable({list, label}, false);
      Tip({list, label}, cannotChange);
    }
    return state;
  };
  fillSheet(ui.m_cbxScnrDocControlSheetAction, ui.m_lblScnrDocControlSheetAction, L"ControlSheet", false,
            "Select the action to perform when a control sheet is detected");
  fillSheet(ui.m_cbxScnrDocSeparationSheetAction, ui.m_lblScnrDocSeparationSheetAction, L"SeparationSheet", true,
            "Select the action to perform when a file separation sheet is detected");

  // Patch codes.
  const std::wstring sheetState = L"/.//Sensors/List/Item[@Type=\"%1\"]/IsEnabled/Enum/Value[@IsCurrent='true'][.='%2']";
  auto sheetIs = [&](const wchar_t* type, const wchar_t* value) {
    return doc.Has(QString::fromStdWString(sheetState)
                       .arg(QString::fromWCharArray(type), QString::fromWCharArray(value))
                       .toStdWString());
  };
  bool patchOn = false;
  // Patch codes need all three settings to be explicitly Off. A missing node counts as not off,
  // and the general tip then stays unless one of the three is On.
  const bool patchAvailable = doc.Has(L"/.//LongLengthEnabled/.//Value[@IsCurrent='true'][.='Off']") &&
                              sheetIs(L"ControlSheet", L"Off") && sheetIs(L"SeparationSheet", L"Off");
  if (!patchAvailable) {
    ui.m_cbxScnrDocPatchCodesAction->setCurrentIndex(0);
    Enable({ui.m_cbxScnrDocPatchCodesAction, ui.m_lblScnrDocPatchCodesAction}, false);
    QString tip = notAvailable;
    // Later tests overwrite earlier ones, so with several obstacles the tip names file separation
    // before the control sheet, and the control sheet before the long document.
    if (longLengthOn) tip = ModuleText("Deselect \"Long document\" to enable this option");
    if (sheetIs(L"ControlSheet", L"On")) tip = ModuleText("Deselect \"Control sheet\" to enable this option");
    if (sheetIs(L"SeparationSheet", L"On")) tip = ModuleText("Deselect \"File separation\" to enable this option");
    Tip({ui.m_cbxScnrDocPatchCodesAction, ui.m_lblScnrDocPatchCodesAction}, tip);
  } else {
    const auto state = fillSheet(ui.m_cbxScnrDocPatchCodesAction, ui.m_lblScnrDocPatchCodesAction, L"PatchCode", false,
                                 "Select the action to perform when a patch code is detected");
    patchOn = state && *state == L"On";
  }

  // Search direction.
  const std::wstring patch = Sensor(L"PatchCode");
  const QString selectPatch = ModuleText("Select a patch code action to enable this option");
  const auto direction = doc.Current(patch + L"/PatchDirection/Enum/Value[@IsCurrent=\"true\"]");
  const auto search = doc.Current(patch + L"/PatchSearch/Enum/Value[@IsCurrent=\"true\"]");
  QLabel* searchLabel = ui.m_lblScnrDocSearchDirection;
  QComboBox* vertHoriz = ui.m_cbxScnrDocSearchDirectionVertHoriz;
  QComboBox* fwdBack = ui.m_cbxScnrDocSearchDirectionFwdBack;
  // Direction and search must both be reported; if one is missing, both lists are turned off.
  if (!direction || !search) {
    Enable({searchLabel, vertHoriz, fwdBack}, false);
    Tip({searchLabel, vertHoriz, fwdBack}, notAvailable);
  } else {
    searchLabel->setEnabled(patchOn);
    searchLabel->setToolTip(patchOn ? QString() : selectPatch);
    // The positions match those written by WritePatchChoice: 0 for Horizontal or Forward, 1 for
    // the other choice.
    vertHoriz->setCurrentIndex(*direction == L"Horizontal" ? 0 : 1);
    fwdBack->setCurrentIndex(*search == L"Forward" ? 0 : 1);
    const struct {
      QComboBox* list;
      std::wstring enumPath;
      const char* tip;
    } lists[] = {
        {vertHoriz, patch + L"/PatchDirection/Enum",
         "Select the expected orientation of the patch code relative to the feed direction of the scanned item"},
        {fwdBack, patch + L"/PatchSearch/Enum",
         "Select the direction to read the detected patch code, relative to left or top edge of the scanned "
         "item.<br/>Which edge depends on the selected patch code orientation."},
    };
    for (const auto& entry : lists) {
      entry.list->setEnabled(patchOn);
      if (doc.Fixed(entry.enumPath)) {
        entry.list->setEnabled(false);
        entry.list->setToolTip(cannotChange);
      } else {
        entry.list->setToolTip(patchOn ? ModuleText(entry.tip) : selectPatch);
      }
    }
    // When both lists are fixed, the label would otherwise be the one part of the row still
    // enabled.
    if (!vertHoriz->isEnabled() && !fwdBack->isEnabled()) searchLabel->setEnabled(false);
  }

  // Patch-code threshold.
  FillSlider(ui.m_sldrScnrDocPatchCodesThreshold,
             {ui.m_lblScnrDocPatchCodesThresholdHdr, ui.m_lblScnrDocPatchCodesThresholdVal,
              ui.m_pxmScnrDocPatchCodesThresholdMin, ui.m_pxmScnrDocPatchCodesThresholdMax},
             ReadRange(store, patch + L"/PatchCodeThreshold/Range/Value"), patchOn,
             ModuleText("Adjust the midpoint gray level for deciding what is black and what is white on the patch "
                        "code sheet.<br/>Lower this value if your patch code appears on a darker background. Raise "
                        "this value if your patch code appears on a lighter background."),
             selectPatch, ui.m_lblScnrDocPatchCodesThresholdVal);

  // The WIA road offers no folded-corner, separation or patch-code controls.
  const auto wia = doc.Current(L"/.//WIA/Enum/Value[@IsCurrent=\"true\"]");
  if (wia && *wia == L"TRUE") {
    for (QWidget* widget :
         {static_cast<QWidget*>(dogEarBox), static_cast<QWidget*>(ui.m_spnScnrDocDetectDogEarLen),
          static_cast<QWidget*>(ui.m_lblScnrDocDetectDogEarLen), static_cast<QWidget*>(ui.m_lblScnrDocDetectDogEarLenDim),
          static_cast<QWidget*>(ui.m_cbxScnrDocSeparationSheetAction),
          static_cast<QWidget*>(ui.m_lblScnrDocSeparationSheetAction),
          static_cast<QWidget*>(ui.m_cbxScnrDocPatchCodesAction), static_cast<QWidget*>(ui.m_lblScnrDocPatchCodesAction),
          static_cast<QWidget*>(searchLabel), static_cast<QWidget*>(vertHoriz), static_cast<QWidget*>(fwdBack),
          static_cast<QWidget*>(ui.m_lblScnrDocPatchCodesThresholdHdr),
          static_cast<QWidget*>(ui.m_lblScnrDocPatchCodesThresholdVal),
          static_cast<QWidget*>(ui.m_pxmScnrDocPatchCodesThresholdMin),
          static_cast<QWidget*>(ui.m_pxmScnrDocPatchCodesThresholdMax),
          static_cast<QWidget*>(ui.m_sldrScnrDocPatchCodesThreshold)})
      widget->hide();
    ui.m_spcrScnrDocColumnRight->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    // changeSize alone does not move anything; the layout has to be invalidated to take up the
    // spacer's new size.
    ui.m_glytScnrDocColumnRight->invalidate();
  }

  for (QWidget* widget : blocked) widget->blockSignals(false);
}

template <class Edit>
bool RPScannerQTModule::DocEdit(Edit&& edit, bool refresh, bool signal) {
  // An edit that does not succeed ends here, with no signal and no refresh. Callers ask for
  // refresh when the edit switches other controls on or off; it is skipped while m_connector is
  // set. signal is false for a caller that emits its own.
  if (EditSettings(edit) != S_OK) return false;
  if (signal) Q_EMIT moduleSettingsHaveChanged(this);
  if (refresh && !m_connector) UpdateDocSettings();
  return true;
}

void RPScannerQTModule::on_m_chkScnrDocDfd_toggled(bool checked) {
  // Refreshes the page, because the sensitivity slider is usable only while this box is checked.
  DocEdit([&](MSXML6StoreSTL& s) { return WriteSheet(s, L"DFD", checked ? 1 : 0, 0); }, true);
}

void RPScannerQTModule::on_m_chkScnrDocDetectDogEar_toggled(bool checked) {
  DocEdit([&](MSXML6StoreSTL& s) { return WriteSheet(s, L"DogEar", checked ? 1 : 0, 0); }, true);
}

void RPScannerQTModule::on_m_chkScnrDocFeedSpeedControl_toggled(bool checked) {
  DocEdit(
      [&](MSXML6StoreSTL& s) {
        return SetCurrent(s, L"/.//ExitSpeedControl/Enum/Value[.=\"On\"]", checked) &&
               SetCurrent(s, L"/.//ExitSpeedControl/Enum/Value[.=\"Off\"]", !checked);
      },
      true);
}

void RPScannerQTModule::on_m_cbxScnrDocSpeed_currentIndexChanged(int index) {
  DocEdit(
      [&](MSXML6StoreSTL& s) {
        return SetCurrent(s, L"/.//PaperHandling/Enum/Value[.=\"Normal\"]", index == 0) &&
               SetCurrent(s, L"/.//PaperHandling/Enum/Value[.=\"Fragile\"]", index == 1);
      },
      false);
}

void RPScannerQTModule::on_m_cbxScnrDocControlSheetAction_currentIndexChanged(int index) {
  // The number of actions has to agree with withStops in UpdateDocSettings: 2 for a list without
  // stop actions, 4 for one with them.
  DocEdit([&](MSXML6StoreSTL& s) { return WriteSheet(s, L"ControlSheet", index, 2); }, false);
}

void RPScannerQTModule::on_m_cbxScnrDocSeparationSheetAction_currentIndexChanged(int index) {
  DocEdit([&](MSXML6StoreSTL& s) { return WriteSheet(s, L"SeparationSheet", index, 4); }, false);
}

void RPScannerQTModule::on_m_cbxScnrDocPatchCodesAction_currentIndexChanged(int index) {
  // Refreshes the page, since the search direction and the threshold are usable only with a patch
  // code action chosen.
  DocEdit([&](MSXML6StoreSTL& s) { return WriteSheet(s, L"PatchCode", index, 2); }, true);
}

void RPScannerQTModule::on_m_cbxScnrDocSearchDirectionVertHoriz_currentIndexChanged(int index) {
  WritePatchChoice(L"/PatchDirection/Enum/Value", L"Horizontal", L"Vertical", index);
}

void RPScannerQTModule::on_m_cbxScnrDocSearchDirectionFwdBack_currentIndexChanged(int index) {
  WritePatchChoice(L"/PatchSearch/Enum/Value", L"Forward", L"Reverse", index);
}

void RPScannerQTModule::WritePatchChoice(const wchar_t* values, const wchar_t* first, const wchar_t* second,
                                         int index) {
  // For the search direction the two paths end in Value[.="Forward"] and Value[.="Reverse"].
  // Position 0 marks the first as current and unmarks the second; position 1 does the opposite.
  const std::wstring path = Sensor(L"PatchCode") + values;
  DocEdit(
      [&](MSXML6StoreSTL& s) {
        return SetCurrent(s, path + L"[.=\"" + first + L"\"]", index == 0) &&
               SetCurrent(s, path + L"[.=\"" + second + L"\"]", index == 1);
      },
      false);
}

void RPScannerQTModule::WriteLengthField(QDoubleSpinBox* box, const wchar_t* path) {
  // The reverse of FillLengthField: the box holds display units and the document holds mils, so
  // 2.50 inches are sent as 2500.
  const unsigned long mils = toMils(box->value(), m_rulerUnits);
  DocEdit([&](MSXML6StoreSTL& s) { return s.SetContext(path) && s.SetContextInt(static_cast<int>(mils)); }, false);
}

void RPScannerQTModule::on_m_spnScnrDocDetectDogEarLen_editingFinished() {
  WriteLengthField(m_docForm->m_spnScnrDocDetectDogEarLen,
                   L"/.//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/DogEarLength/Range/Value");
}

void RPScannerQTModule::on_m_spnScnrDocSplitDocLen_editingFinished() {
  WriteLengthField(m_docForm->m_spnScnrDocSplitDocLen, L"/.//LongDocumentModeLen/Range/Value");
}

void RPScannerQTModule::on_m_chkScnrDocSplitLongImage_toggled(bool checked) {
  // Filled inside the edit, while the changed document is at hand, and used after it for the
  // signal.
  std::wstring path;
  const bool sent = DocEdit(
      [&](MSXML6StoreSTL& s) {
        if (!SetCurrent(s, L"/.//LongDocumentMode/Enum/Value[.='On']", checked) ||
            !SetCurrent(s, L"/.//LongDocumentMode/Enum/Value[.='Off']", !checked))
          return false;
        if (s.SetContext(L"/.//LongDocumentMode")) path = BuildNodeXPath(s, false, true, true, true);
        return true;
      },
      false, false);
  // Takes the place of moduleSettingsHaveChanged, which DocEdit was told not to emit, and goes out
  // only when the edit succeeded.
  if (sent) Q_EMIT moduleSetCapability(this, 32903, checked ? 1u : 0u, QString::fromStdWString(path), QString());
}

// Turns a slider position back into a value and queues it instead of sending it through DocEdit.
// The range is read anew, because the slider holds positions and does not know the step.
void RPScannerQTModule::QueueSliderEdit(const QString& xpath, int position, bool onlyWhenChanged) {
  MSXML6StoreSTL store;
  if (!ReadSettings(store)) return;
  const Range range = ReadRange(store, xpath.toStdWString());
  if (!range.complete) return;
  long value = static_cast<long>(position) * range.step;
  // FillSlider drops fractions, so an end position can miss the range. With minimum 5, maximum 255
  // and step 10 the slider runs from 0 to 25; position 0 gives 0, which is raised to 5.
  if (value < range.minimum)
    value = range.minimum;
  else if (value > range.maximum)
    value = range.maximum;
  // The comparison is with the value in the document, not with an earlier slider position.
  if (onlyWhenChanged && value == range.value) return;
  EnqueueSettingChange(xpath, QString(), QString::number(value));
}

void RPScannerQTModule::on_m_sldrScnrDocDfdSens_sliderReleased() {
  QueueSliderEdit(QStringLiteral("/.//Item[@Name=\"Sensor\"][@Type=\"DFD\"]/Sensitivities/Range/Value"),
                  m_docForm->m_sldrScnrDocDfdSens->value(), false);
}

void RPScannerQTModule::on_m_sldrScnrDocDfdSens_valueChanged(int) {
  // A drag is left to sliderReleased, so that it queues one change and not one for each position
  // passed. Keys and the mouse wheel do not hold the slider down, so their changes are queued
  // here.
  if (!m_docForm->m_sldrScnrDocDfdSens->isSliderDown()) on_m_sldrScnrDocDfdSens_sliderReleased();
}

void RPScannerQTModule::on_m_sldrScnrDocPatchCodesThreshold_sliderReleased() {
  QSlider* slider = m_docForm->m_sldrScnrDocPatchCodesThreshold;
  m_docForm->m_lblScnrDocPatchCodesThresholdVal->setText(QString::number(slider->value()));
  QueueSliderEdit(QStringLiteral("/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchCodeThreshold/Range/Value"),
                  slider->value(), true);
}

void RPScannerQTModule::on_m_sldrScnrDocPatchCodesThreshold_valueChanged(int value) {
  // The label follows during a drag too, while the queued change waits for the release.
  m_docForm->m_lblScnrDocPatchCodesThresholdVal->setText(QString::number(value));
  if (!m_docForm->m_sldrScnrDocPatchCodesThreshold->isSliderDown()) on_m_sldrScnrDocPatchCodesThreshold_sliderReleased();
}
