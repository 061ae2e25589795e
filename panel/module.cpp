/*
 * Builds the module in one of two shapes and keeps its forms in step with the scanner. The plug-in
 * constructor creates three pages with the configuration, document and image forms, while the
 * property-page constructor puts at most one form on the object itself, so the form pointers
 * decide which refreshes run. Once setModule_Instance has bound the HAL, it fills the forms and
 * starts the reminder timer, and notifyChanged refreshes them later. Boxes of the hardware page
 * only report that something changed; their states are stored when ApplyChanges runs. Lookups for
 * tool tips, help topics and length units complete the module.
 */
#include "panel/module.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMessageBox>

#include "foundation/log/func_trace.h"
#include "panel/prop_page_manager.h"
#include "ui_RPScannerQTModuleConfigPanel.h"
#include "ui_RPScannerQTModuleConfigPanelHWIP.h"
#include "ui_RPScannerQTModuleDocPanel.h"
#include "ui_RPScannerQTModuleImagePanel.h"

namespace {

constexpr const char* kBrandFontFile = "DejaVuSans.ttf";

using fvcp::ModuleText;

// The boxes of the hardware image-processing page and their keys, in the
// order Apply writes them.
struct HwipBox {
  // A pointer to member names the box without needing a form, so the table can be constant; it is
  // combined with the live form where it is used.
  QCheckBox* Ui::RPScannerQTModuleConfigPanelHWIP::*box;
  const wchar_t* key;
};
// Refresh and Apply both walk this table, so a box and its key cannot drift apart between reading
// and writing. A new box needs an entry here and a stateChanged slot, or its change goes
// unreported. The key is not always the box's name: ColorDrop is stored as HWIP_ColorDropout.
constexpr HwipBox kHwipBoxes[] = {
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_ACD, L"HWIP_ACD"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_BDR, L"HWIP_BDR"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_CropDeskew, L"HWIP_CropDeskew"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Despeckle, L"HWIP_Despeckle"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_IE, L"HWIP_IE"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_RB, L"HWIP_RB"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Rotate, L"HWIP_Rotate"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_BPD, L"HWIP_BPD"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_SB, L"HWIP_SB"},
    {&Ui::RPScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_ColorDrop, L"HWIP_ColorDropout"},
};

}  // namespace

RPScannerQTModule::RPScannerQTModule() : CRPScannerQTModuleBase() {
  SetLogObject2(GetModuleLogHolder());
  // The translations must be loaded before the forms are built, because setupUi fetches its texts
  // while it runs.
  LoadTranslations();
  for (RPPanel*& page : m_pages) page = new RPPanel(this);
  SetUpCfgForm(m_pages[0]);
  SetUpDocForm(m_pages[1]);
  SetUpImgForm(m_pages[2]);
  // Slots are matched to child objects by name, so this has to follow the building of all three
  // forms. A control created later would not be connected.
  QMetaObject::connectSlotsByName(this);
  InitVars();
  SetComboItemData(m_docForm->m_cbxScnrDocSpeed);
  SetComboItemData(m_docForm->m_cbxScnrDocPatchCodesAction);
  SetComboItemData(m_docForm->m_cbxScnrDocSearchDirectionVertHoriz);
  SetComboItemData(m_docForm->m_cbxScnrDocSearchDirectionFwdBack);
  SetComboItemData(m_docForm->m_cbxScnrDocControlSheetAction);
  SetComboItemData(m_docForm->m_cbxScnrDocSeparationSheetAction);
  AddResourceFonts(false);
  m_cfgForm->m_btnScnrCfgSleep->hide();
  m_cfgForm->m_btnScnrCfgWake->hide();
  connect(m_docForm->m_lnkScnrDocHelp, &QLabel::linkActivated, this, &RPScannerQTModule::slotOnLinkActivated);
  connect(m_imgForm->m_lnkScnrImgHelp, &QLabel::linkActivated, this, &RPScannerQTModule::slotOnLinkActivated);
  m_cfgForm->m_btnUpdateFirmware->hide();
  m_cfgForm->m_chkFW->hide();
  m_cfgForm->m_lblFW->hide();
  // Connecting does not start the timer; setModule_Instance does that once the HAL is bound.
  connect(&m_reminderTimer, &QTimer::timeout, this, &RPScannerQTModule::slotTimerElapsed);
  // While the page index is -1, none of the page branches in ApplyChanges applies.
  m_pageIndex = -1;
  m_parentWidget = nullptr;
  m_hostCallback = nullptr;
  m_hostContext = nullptr;
  m_pageChanged = false;
  m_writeReminderAtOnce = true;
  // Reminders stay off in plug-in mode until pokeScanner is called with this product's name; a
  // property page allows them from the start.
  m_remindersAllowed = false;
}

RPScannerQTModule::RPScannerQTModule(QTPropSheetConnector* connector, QWidget* parent, void* context, int page,
                                     HostChangedCallback changed)
    : CRPScannerQTModuleBase(connector, parent, context, page, changed) {
  SetLogObject2(GetModuleLogHolder());
  m_writeReminderAtOnce = false;
  m_remindersAllowed = true;
  // Page 1 gets no form here; its controls are handled by InitControls and ApplyDriversSettings.
  if (page == 0) {
    SetUpCfgForm(this);
    AdjustChildSizes(this);
    connect(&m_reminderTimer, &QTimer::timeout, this, &RPScannerQTModule::slotTimerElapsed);
  }
  if (page == 2) {
    m_hwipForm = std::make_unique<Ui::RPScannerQTModuleConfigPanelHWIP>();
    m_hwipForm->setupUi(this);
    AdjustChildSizes(this);
  }
  InitVars();
}

RPScannerQTModule::~RPScannerQTModule() { m_reminderTimer.stop(); }

// Answers null as long as the document form has not been built.
QWidget* RPScannerQTModule::getAdvancedDFDUI() const { return m_docForm ? m_docForm->m_sldrScnrDocDfdSens : nullptr; }

void RPScannerQTModule::InitVars() {
  FV_FUNC_TRACE(trace, L"RPScannerQTModule::InitVars");
  m_modelID = QStringLiteral("FV7310");
  // The ampersand makes the next letter the tab's keyboard shortcut in Qt, so the name reads
  // FV7310 with F as its key.
  m_tabName = QStringLiteral("&") + m_modelID;
  // pokeScanner compares the host's name with this text exactly, so changing it also changes which
  // calls the module answers.
  m_productName = QStringLiteral("Oradel Folivar 7310");
  // Holds only the declaration block in braces, without a selector.
  m_headerStyleSheet = QStringLiteral(
      "{ border-bottom: 2px solid #E67600; "
      "background-color: qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #EF7D2D,stop:1 #F8B029); "
      "background-image: url(:/images/CPConnector.png); background-repeat: no-repeat; "
      "background-position: top left; }");
  AddResourceFonts(true);
  m_fontFileName = QString::fromLatin1(kBrandFontFile);
  m_rulerUnits = in;
  m_cleanThreshold = 0;
  m_replaceThreshold = 0;
}

void RPScannerQTModule::AddResourceFonts(bool boxOnFailure) {
  const QFileInfoList fonts = QDir(QStringLiteral(":/fonts")).entryInfoList(QStringList{QStringLiteral("*")},
                                                                             QDir::Files, QDir::Unsorted);
  for (const QFileInfo& font : fonts) {
    // addApplicationFont returns -1 on failure. Each file is tried by itself, so one bad font does
    // not keep the others from loading, and a missing or empty folder results in no message.
    if (QFontDatabase::addApplicationFont(font.absoluteFilePath()) != -1) continue;
    if (boxOnFailure) {
      // The box is modal and appears once for each font that fails.
      QMessageBox::warning(this, QStringLiteral("Error In Driver UI Module"),
                           QStringLiteral("Unable to load font \"") + font.fileName() +
                               QStringLiteral("\" from the resources"),
                           QMessageBox::Ok);
    } else if ((_getFeatureFlag() & LogEntryWarning) && GetLogObject()) {
      const std::wstring name = font.fileName().toStdWString();
      _LogFmtWarn(L"Unable to load font \"%s\"", name.c_str());
    }
  }
}

void RPScannerQTModule::setModule_Instance(IDispatch* instance) {
  // Binding comes first because the refreshes below read through the HAL.
  BindHal(instance);
  if (m_cfgForm) {
    UpdateConfigSettings();
    GetScannerInfo();
    m_reminderTimer.start(1000);
  }
  // The document and image forms are built together, so one test covers both; UpdateImgSettings
  // also checks for its own form.
  if (m_docForm) {
    UpdateDocSettings();
    UpdateImgSettings();
  }
  if (m_hwipForm) UpdateHWIPSettings();
}

void RPScannerQTModule::notifyChanged() {
  GetScannerInfo();
  UpdateConfigSettings();
  // A page with a connector belongs to the property sheet and skips the document and image
  // refresh.
  if (!m_connector && m_docForm) {
    UpdateUnits();
    UpdateDocSettings();
    UpdateImgSettings();
  }
  if (m_hwipForm) UpdateHWIPSettings();
}

void RPScannerQTModule::pokeScanner(QString name) {
  // The name selects the module addressed; one that bears another product name ignores the call.
  if (name != m_productName) return;
  // This check runs before the flag is raised, so it still follows the earlier setting, and only
  // later ticks see reminders allowed.
  slotTimerElapsed();
  m_remindersAllowed = true;
}

void RPScannerQTModule::InitControls() {
  if (HasDriversForm()) InitDriversControls();
}

namespace {
// The child named "layoutWidget" of a form's outer widget.
QWidget* OuterWidget(QWidget* form) {
  // Only direct children are searched, since a nested widget may carry the same name. A null form
  // gives null.
  return form ? form->findChild<QWidget*>(QStringLiteral("layoutWidget"), Qt::FindDirectChildrenOnly) : nullptr;
}
}  // namespace

// The configuration, document and image forms are built into the three
// pages by their own code; a page without its form answers null.
QWidget* RPScannerQTModule::getCfgPanelUI(unsigned index) const { return index == 0 ? OuterWidget(m_cfgHost) : nullptr; }
// On a property page m_pages stays null, so this and the image getter answer null there. An index
// other than 0 also gives null, as each kind has a single panel.
QWidget* RPScannerQTModule::getDocPanelUI(unsigned index) const { return index == 0 ? OuterWidget(m_pages[1]) : nullptr; }
QWidget* RPScannerQTModule::getImgPanelUI(unsigned index) const { return index == 0 ? OuterWidget(m_pages[2]) : nullptr; }

void RPScannerQTModule::slotOnLinkActivated(QString link) {
  FV_FUNC_TRACE(trace, L"slotOnLinkActivated");
  const std::wstring text = link.toStdWString();
  // The trace object may be null, so it is tested before the parameters are logged.
  if (trace) trace->LogParams(L"link = %s", text.c_str());
  // Both strings are named variables because the signal takes them by non-const reference and
  // could not bind to temporaries.
  QString topic = QStringLiteral("Scanner_Help_CSH.htm");
  QString subtopic;
  if (link == QLatin1String("panel_doc_scnr_help")) {
    subtopic = QStringLiteral("docset_scanner_panel");
  } else if (link == QLatin1String("panel_img_scnr_help")) {
    subtopic = QStringLiteral("imageen_scanner_panel");
  } else {
    if ((_getFeatureFlag() & LogEntryWarning) && GetLogObject())
      _LogFmtWarn(L"There is no handler implemented for the link \"%s\"", text.c_str());
    // An unknown link ends here, so no help request is sent for it.
    return;
  }
  Q_EMIT invokeGlobalHelpTopic(topic, subtopic);
}

void RPScannerQTModule::on_m_cbxAutoLunchFunc_currentIndexChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkFW_stateChanged(int) { PageChangedNotification(); }
// This slot and the ones below store nothing; ApplyChanges reads the boxes themselves. They are
// found by name, so each must keep the exact name of its box.
void RPScannerQTModule::on_m_chkDriverHWIP_ACD_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_BDR_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_CropDeskew_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_Despeckle_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_IE_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_RB_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_Rotate_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_BPD_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_SB_stateChanged(int) { PageChangedNotification(); }
void RPScannerQTModule::on_m_chkDriverHWIP_ColorDrop_stateChanged(int) { PageChangedNotification(); }

void RPScannerQTModule::UpdateHWIPSettings() {
  if (!m_hwipForm) return;
  Ui::RPScannerQTModuleConfigPanelHWIP& ui = *m_hwipForm;
  // Signals are blocked so that filling the boxes does not count as a change by the user.
  for (const HwipBox& bound : kHwipBoxes) (ui.*bound.box)->blockSignals(true);
  // Every value except 0 checks the box, so 2 is shown the same way as 1.
  for (const HwipBox& bound : kHwipBoxes) (ui.*bound.box)->setChecked(ReadHWPropsInt(bound.key, 1) != 0);
  if (!IsUserAdmin()) {
    // The tip depends on the token: an account that carries the administrators group is sent to
    // the Control Panel, and others are told that they lack the privileges.
    const QString tip =
        IsAdminGroupInToken()
            ? QCoreApplication::translate("RPScannerQTModuleConfigPanelHWIP",
                                          "This option can only be changed when the scanner properties windows are "
                                          "opened from the Windows Control Panel")
            : QCoreApplication::translate("RPScannerQTModuleConfigPanelHWIP",
                                          "You need administrative privileges to change this setting.");
    for (const HwipBox& bound : kHwipBoxes) {
      (ui.*bound.box)->setEnabled(false);
      (ui.*bound.box)->setToolTip(tip);
    }
  }
  for (const HwipBox& bound : kHwipBoxes) (ui.*bound.box)->blockSignals(false);
}

int RPScannerQTModule::ApplyChanges() {
  // An untouched page is left alone, so Apply does not rewrite stored values that nobody changed.
  if (!m_pageChanged) return 1;
  if (m_pageIndex == 2 && m_hwipForm) {
    // Any state but unchecked is stored as 1, which includes a partially checked box.
    for (const HwipBox& bound : kHwipBoxes)
      WriteHWPropsInt(bound.key, (m_hwipForm.get()->*bound.box)->checkState() != Qt::Unchecked ? 1 : 0);
  }
  if (m_pageIndex == 0 && m_cfgForm) {
    WriteHWPropsInt(L"MaintenanceWarning", m_cfgForm->m_chkScnrCfgWarning->checkState() != Qt::Unchecked ? 1 : 0);
    // The box works in reverse here: checked passes 0 and cleared passes 2.
    setNotAsking(m_cfgForm->m_chkFW->isChecked() ? 0 : 2);
  }
  if (m_pageIndex == 1) ApplyDriversSettings();
  return 1;
}

QString RPScannerQTModule::KeenraDependenceToTooltip(const std::wstring& name, const std::wstring& reason) {
  struct Entry {
    const wchar_t* name;
    const char* text;
  };
  // The English sentences are also the keys of the translations, so a reworded one falls back to
  // English until the translation follows. Names are compared exactly, including case.
  static const Entry kTexts[] = {
      {L"ImageSourceSettingsMode", "Select \"Sides identical\" to enable this option"},
      {L"StreamModes", "Deselect \"Multi-stream\" to enable this option"},
      {L"Filters", "Deselect \"Custom color dropout\" to enable this option"},
      {L"HoleRemoval", "Deselect \"Fill margin holes\" to enable this option"},
      {L"MultiFrames", "Remove all but one region in the Preview window to enable this option"},
      {L"WhiteFromPaper", "Deselect \"Initialize white level from document\" to enable this option"},
      {L"Resolutions", "Use resolutions between 100 and 600 to enable this option"},
      {L"EdgeCleanup", "Deselect \"Clean up edges\" to enable this option"},
      {L"AutoColor", "Deselect \"Automatic\" to enable this option"},
      {L"BackgroundRemoval", "Deselect \"Remove background\" to enable this option"},
      {L"SmoothBackground", "Deselect \"Smooth background\" to enable this option"},
      {L"AutoCrop", "Deselect \"Crop to original\" to enable this option"},
      {L"Straighten", "Deselect \"Straighten image\" to enable this option"},
      {L"Rotations", "Deselect \"Rotate image\" to enable this option"},
      {L"DiscardBlankPages", "Deselect \"Skip blank originals\" to enable this option"},
      {L"AlternateSides", "Deselect \"Flip back side\" to enable this option"},
  };
  QString text;
  for (const Entry& entry : kTexts) {
    if (name == entry.name) {
      text = ModuleText(entry.text);
      break;
    }
  }
  if (text.isEmpty()) text = ModuleText("This option is not available with the current settings");
  // The first two reasons extend the sentence, which is why their texts begin with a full stop;
  // the third replaces it. StreamModes with SplitLongDocLimit therefore advises deselecting
  // "Multi-stream", followed by the hint about "Split long document".
  if (reason == L"SplitLongDocLimit")
    text += ModuleText(". Or deselect \"Split long document\" to enable this option.");
  else if (reason == L"OutOfLineLimit")
    text += ModuleText(". Or decrease the resolution and/or the page length to enable this option.");
  else if (reason == L"Resolution")
    text = ModuleText("Deselect \"Fill margin holes\" or increase the resolution to enable this option");
  return text + ModuleText("<BR>Or launch the TWAIN help file for additional information.");
}

QString RPScannerQTModule::toString(RulerUnits units) {
  switch (units) {
    case in:
      return ModuleText("in");
    case cm:
      return ModuleText("cm");
    case mm:
      return ModuleText("mm");
    case px:
      return ModuleText("px");
  }
  // Reached only by a value outside the enumeration, which gets an empty text.
  return QString();
}

double RPScannerQTModule::fromMils(unsigned long mils, RulerUnits units) {
  // A mil is a thousandth of an inch: 8500 mils are 8.5 in, 21.59 cm or 215.9 mm. Pixels have no
  // scale here and take the inch result.
  const double value = static_cast<double>(mils);
  if (units == cm) return value * 2.54 / 1000.0;
  if (units == mm) return value * 25.4 / 1000.0;
  return value / 1000.0;
}

unsigned long RPScannerQTModule::toMils(double value, RulerUnits units) {
  double mils = value * 1000.0;
  if (units == cm)
    mils /= 2.54;
  else if (units == mm)
    mils /= 25.4;
  // The cast drops the fraction, so 1 mm, or 39.37 mils, becomes 39 and converts back to about
  // 0.99 mm. Zero and negative lengths are caught first, because converting a negative double to
  // an unsigned type is undefined.
  return mils <= 0.0 ? 0ul : static_cast<unsigned long>(mils);
}
