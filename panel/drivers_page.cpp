// The driver-settings page (property page 1): the TWAIN and WIA driver options
// kept in HWProps.ini and the preset the TWAIN driver starts with.
#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

#include "panel/module_base.h"
#include "panel/settings_xpath.h"
#include "ui_DriversConfig.h"

namespace {

// These two values stand in DriversProfile for the two fixed combo entries, so the stored setting
// does not depend on the interface language. Other values are taken as the name of a preset file
// without its extension.
constexpr const wchar_t* kDefaultProfile = L"_";
constexpr const wchar_t* kLastUsedProfile = L"@Last@used@";

// The combo entries are filled and later recognised by their translated text, so both places must
// pass the same source string through this function.
QString BaseText(const char* text) { return QCoreApplication::translate("CRPScannerQTModuleBase", text); }

// The boxes and their keys in the order Apply writes them (the emulation box
// and the preset are written on their own).
struct BoundBox {
  // A pointer to member lets the table be constant and still work on whichever form instance
  // exists, through `ui.*bound.box`.
  QCheckBox* Ui::DriversConfig::*box;
  const wchar_t* key;
};
// A row here is enough for a box to be loaded and saved. Greying it out for non-administrators and
// reporting its changes are handled separately, by the list in SetUpDriversForm and by a slot.
constexpr BoundBox kBoundBoxes[] = {
    {&Ui::DriversConfig::m_chkDriversDefaultWIAUI, L"DEFAULT_WIA_UI"},
    {&Ui::DriversConfig::m_chkDriversTWAINAutoXfer, L"TWAIN_AutoXfer"},
    {&Ui::DriversConfig::m_chkDriversTWAINAutoClose, L"TWAIN_AutoClose"},
    {&Ui::DriversConfig::m_chkDriversTWAINForceUILess, L"TWAIN_ForceUILess"},
    {&Ui::DriversConfig::m_chkDriversTWAINProfileOverrides, L"TWAIN_ProfileOverrides"},
    {&Ui::DriversConfig::m_chkDriversTWAINEndUserCompression, L"TWAIN_EndUserCompression"},
    {&Ui::DriversConfig::m_chkDriversTWAINRememberCompression, L"TWAIN_RememberCompression"},
    {&Ui::DriversConfig::m_chkDriversTWAINFailOpenNotPresent, L"TWAIN_FailOpenNotPresent"},
    {&Ui::DriversConfig::m_chkDriversLock, L"DriversSettingsLock"},
    {&Ui::DriversConfig::m_chkDriversTWAINUnsupportedErr, L"TWAIN_Seq_Unsupport"},
};

}  // namespace

// Must run before InitDriversControls and ApplyDriversSettings, which do nothing while
// m_driversForm is null. The widgets exist only after setupUi, which also connects the
// on_..._stateChanged slots by name, so later setChecked calls from code reach those slots too.
void CRPScannerQTModuleBase::SetUpDriversForm() {
  m_driversForm = std::make_unique<Ui::DriversConfig>();
  Ui::DriversConfig& ui = *m_driversForm;
  ui.setupUi(this);
  AdjustChildSizes(this);
  // The tip depends on the token: a user whose token holds the administrators group is told where
  // to open the window, others that they lack the rights.
  if (!IsUserAdmin()) {
    const QString tip =
        IsAdminGroupInToken()
            ? QCoreApplication::translate("RPScannerQTModuleConfigPanel",
                                          "This option can only be changed when the scanner properties windows are "
                                          "opened from the Windows Control Panel.")
            : QCoreApplication::translate("RPScannerQTModuleConfigPanel",
                                          "You need administrative privileges to change this setting.");
    QWidget* const controls[] = {ui.m_chkDriversDefaultWIAUI,
                                 ui.m_chkDriversWIA1,
                                 ui.m_chkDriversTWAINAutoXfer,
                                 ui.m_chkDriversTWAINAutoClose,
                                 ui.m_chkDriversTWAINForceUILess,
                                 ui.m_chkDriversTWAINProfileOverrides,
                                 ui.m_chkDriversTWAINEndUserCompression,
                                 ui.m_chkDriversTWAINRememberCompression,
                                 ui.m_chkDriversTWAINFailOpenNotPresent,
                                 ui.m_chkDriversTWAINUnsupportedErr,
                                 ui.m_chkDriversLock,
                                 ui.m_cbxDriversProfile};
    // InitDriversControls never enables a control again, so what is disabled here stays disabled
    // after loading.
    for (QWidget* control : controls) {
      control->setEnabled(false);
      control->setToolTip(tip);
    }
  }
  // Its key is still read and written.
  ui.m_chkDriversTWAINFailOpenNotPresent->hide();
}

QString CRPScannerQTModuleBase::PresetFolder() const {
  // The data location of the property sheet's process: the user's local
  // application-data folder.
  WCHAR folder[MAX_PATH] = {};
  // Callers must test for the empty result, which means that Windows gave no folder.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)) || !folder[0])
    return QString();
  return QString::fromStdString(pal::to_native_path(folder)) + QStringLiteral("/Corvantis/TWAIN/") +
         QString::fromStdWString(m_halModel);
}

// A file counts as a preset if it loads as XML and holds the nested document source, image source
// and stream items. The spaces where the two literals join are harmless, since XPath allows white
// space between steps.
bool CRPScannerQTModuleBase::IsValidPresetFile(const QString& path) {
  MSXML6StoreSTL store;
  const std::wstring file = path.toStdWString();
  return store.Initialize() && store.LoadFromFile(file.c_str()) &&
         store.SetContext(L"/Scanner/DocumentSources/List/Item[@Name=\"DocumentSource\"]      "
                          L"/ImageSources/List/Item[@Name=\"ImageSource\"]/Streams/List/Item[@Name=\"Stream\"]");
}

// Loads the stored values into the form. Boxes are only ever checked here, so a key that is 0 or
// absent leaves its box as the form created it.
void CRPScannerQTModuleBase::InitDriversControls() {
  if (!m_driversForm) return;
  Ui::DriversConfig& ui = *m_driversForm;

  // Auto transfer needs a media sensor that the scanner allows for it.
  bool read = false;
  bool autoTransfer = false;
  {
    CComBSTR xml;
    MSXML6StoreSTL store;
    // Only S_OK counts as an answer; another success code is handled like a failure.
    if (SendHALControl(KPXHAL_CC_GET_SUPPORTED, nullptr, &xml, nullptr, nullptr) == S_OK &&
        ParseSettings(store, xml)) {
      read = true;
      // SetContext both tests for a node and moves to it, so the position is restored before the
      // second lookup.
      SavedPosition saved(store);
      autoTransfer = store.SetContext(L"/.//Item[@Name=\"Sensor\"][@Type=\"Media\"]");
      saved.Restore();
      // One 'On' among the supported values of AutoTransferDisabled is enough to rule the option
      // out, even with a media sensor.
      if (autoTransfer && store.SetContext(L"/.//AutoTransferDisabled/Enum/Value[.='On']")) autoTransfer = false;
    }
  }
  // Without an answer from the scanner the box stays visible but greyed. With an answer it is
  // shown or hidden by the result, and a shown box keeps its enabled state, so the administrator
  // restriction survives.
  if (!read) {
    ui.m_chkDriversTWAINAutoXfer->setVisible(true);
    ui.m_chkDriversTWAINAutoXfer->setEnabled(false);
  } else {
    ui.m_chkDriversTWAINAutoXfer->setVisible(autoTransfer);
    if (!autoTransfer) ui.m_chkDriversTWAINAutoXfer->setEnabled(false);
  }

  if (!m_windows6OrLater) ui.m_chkDriversWIA1->hide();
  // Set before the box is checked, because setChecked runs the slot, which compares with this
  // value and would otherwise ask the user during loading. Reduced to 0 or 1 for that comparison:
  // a stored 5 becomes 1.
  m_initialWia1 = ReadHWPropsInt(L"EMULATE_WIA_1_0", 0) != 0 ? 1 : 0;
  if (m_initialWia1) ui.m_chkDriversWIA1->setChecked(true);

  for (const BoundBox& bound : kBoundBoxes) {
    if (ReadHWPropsInt(bound.key, 0) != 0) (ui.*bound.box)->setChecked(true);
  }

  const std::wstring stored = ReadHWPropsString(L"DriversProfile", kLastUsedProfile);
  const QString folder = PresetFolder();
  if (!folder.isEmpty()) QDir().mkpath(folder);

  ui.m_cbxDriversProfile->addItem(BaseText("Default settings"));
  ui.m_cbxDriversProfile->addItem(BaseText("Last used settings"));
  // A stored preset name also starts at index 1 and moves on only if its file turns up below. If
  // the file is gone, "Last used settings" stays selected, and the next Apply stores that.
  ui.m_cbxDriversProfile->setCurrentIndex(stored == kDefaultProfile ? 0 : 1);

  // The empty case needs its own branch, because a QDir built from an empty path means the current
  // directory.
  const QFileInfoList files = folder.isEmpty() ? QFileInfoList() : QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
  for (const QFileInfo& file : files) {
    // The name test comes first and spares parsing the LastUsed files.
    if (file.fileName().startsWith(QLatin1String("LastUsed")) || !IsValidPresetFile(file.absoluteFilePath()))
      continue;
    const QString name = file.fileName();
    // Only the last extension is cut: "A4.duplex.xml" is shown as "A4.duplex", and a name without
    // a dot is kept whole.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString shown = dot < 0 ? name : name.left(dot);
    ui.m_cbxDriversProfile->addItem(shown);
    if (shown.toStdWString() == stored) ui.m_cbxDriversProfile->setCurrentIndex(ui.m_cbxDriversProfile->count() - 1);
  }
  // Wide enough for its longest entry.
  ui.m_cbxDriversProfile->setMinimumWidth(std::max(200, ui.m_cbxDriversProfile->sizeHint().width()));
}

// Returns 1 whether or not this page is the one shown; on other pages nothing is written.
int CRPScannerQTModuleBase::ApplyDriversSettings() {
  if (m_pageIndex != 1 || !m_driversForm) return 1;
  Ui::DriversConfig& ui = *m_driversForm;
  // Before Windows 6 the box is hidden and 0 is written whatever its state.
  const int wia1 = ui.m_chkDriversWIA1->isChecked() && m_windows6OrLater ? 1 : 0;
  WriteHWPropsInt(L"EMULATE_WIA_1_0", wia1);
  for (const BoundBox& bound : kBoundBoxes)
    WriteHWPropsInt(bound.key, (ui.*bound.box)->checkState() == Qt::Checked ? 1 : 0);
  const QString profile = ui.m_cbxDriversProfile->currentText();
  std::wstring stored = profile.toStdWString();
  if (profile == BaseText("Default settings"))
    stored = kDefaultProfile;
  else if (profile == BaseText("Last used settings"))
    stored = kLastUsedProfile;
  WriteHWPropsString(L"DriversProfile", stored);
  // Compared with the value read at loading, so the power cycle is requested only for a real
  // change, after the settings were written.
  if (m_windows6OrLater && wia1 != m_initialWia1) {
    QMessageBox::information(this, BaseText("Attention!"), BaseText("Power cycle the scanner and click OK."),
                             QMessageBox::Ok);
  }
  return 1;
}

// Qt finds this slot and those below by the pattern on_object_signal, so renaming a widget in the
// form silently disconnects its slot.
void CRPScannerQTModuleBase::on_m_chkDriversDefaultWIAUI_stateChanged(int) { PageChangedNotification(); }

// Asks before leaving the loaded state. With an initial 0, checking the box gives 1 and the
// question; on refusal the box is unchecked, the slot runs again with 0 and returns at once.
void CRPScannerQTModuleBase::on_m_chkDriversWIA1_stateChanged(int state) {
  const int on = state != Qt::Unchecked ? 1 : 0;
  if (on == m_initialWia1) return;
  const QMessageBox::StandardButton answer =
      QMessageBox::information(this, BaseText("Attention!"),
                               BaseText("This will change WIA driver behaviour. Do you want to continue?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) {
    // Set back; the slot runs again and finds the initial state.
    m_driversForm->m_chkDriversWIA1->setChecked(!on);
    return;
  }
  PageChangedNotification();
}

void CRPScannerQTModuleBase::on_m_chkDriversTWAINAutoXfer_stateChanged(int) { PageChangedNotification(); }
void CRPScannerQTModuleBase::on_m_chkDriversTWAINAutoClose_stateChanged(int) { PageChangedNotification(); }
void CRPScannerQTModuleBase::on_m_chkDriversTWAINForceUILess_stateChanged(int) { PageChangedNotification(); }
void CRPScannerQTModuleBase::on_m_chkDriversTWAINProfileOverrides_stateChanged(int) { PageChangedNotification(); }
void CRPScannerQTModuleBase::on_m_chkDriversTWAINEndUserCompression_stateChanged(int) {
  PageChangedNotification();
}
void CRPScannerQTModuleBase::on_m_chkDriversTWAINRememberCompression_stateChanged(int) {
  PageChangedNotification();
}
void CRPScannerQTModuleBase::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int) {
  PageChangedNotification();
}
void CRPScannerQTModuleBase::on_m_chkDriversTWAINUnsupportedErr_stateChanged(int) { PageChangedNotification(); }
void CRPScannerQTModuleBase::on_m_chkDriversLock_stateChanged(int) { PageChangedNotification(); }
// Also runs while InitDriversControls fills the list, since adding the first entry to an empty
// combo box makes it current.
void CRPScannerQTModuleBase::on_m_cbxDriversProfile_currentIndexChanged(int) { PageChangedNotification(); }
