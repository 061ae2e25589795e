// The configuration page: what the scanner reports about itself, the counter
// resets, the power timeouts, Sleep and Wake, the firmware updater, the user
// utility and the roller maintenance reminders.
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include "driver/settings/machine_env.h"
#include "panel/module.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/threads/process.h"
#include "ui_RPScannerQTModuleConfigPanel.h"

namespace {

// Set while an updater is being waited for. It lives at file level, so a page closed and opened
// again, or a second module object in the same process, still sees that one is running.
bool g_firmwareUpdaterRunning = false;
// True until ShowRollerReminder has put up its message box, which limits the reminder to one per
// run of the process. Of the functions here, SetRollerReminderPendingForTests alone can set it
// back.
bool g_rollerReminderPending = true;

// The longest wait for the firmware updater before its button is offered again.
constexpr int kFirmwareUpdaterWaitMs = 300 * 1000;

QString PanelText(const char* text) { return QCoreApplication::translate("RPScannerQTModuleConfigPanel", text); }
using fvcp::ModuleText;

// The row of one power timeout.
struct TimeoutRow {
  QSpinBox* spin;
  QLabel* label;
  QPushButton* set;
  QPushButton* reset;
  // TimeoutSet writes the minutes through setNode; TimeoutReset reads the Default attribute
  // through resetNode.
  const wchar_t* setNode;
  const wchar_t* resetNode;
  const char* spinTip;
  const char* setTip;
  const char* resetTip;
};

// The braces fill TimeoutRow by position, so a new or moved field has to be changed in both
// returned lists as well. The row borrows the form's widgets and must not outlive the form.
TimeoutRow Row(Ui::RPScannerQTModuleConfigPanel& ui, bool sleepRow) {
  if (sleepRow)
    return {ui.m_spnScnrCfgPwrSave, ui.m_lblScnrCfgPwrSave, ui.m_btnScnrCfgTimeoutSet, ui.m_btnScnrCfgTimeoutReset,
            L"/.//HardwareSettings/SleepTimeout/Range/Value", L"//./HardwareSettings/SleepTimeout/Range/Value",
            "Input the number of minutes you want the scanner to wait before it goes into sleep mode",
            "Save any changes in the sleep mode field", "Reset to the default sleep mode timeout"};
  return {ui.m_spnScnrCfgPwrOff, ui.m_lblScnrCfgPwrOff, ui.m_btnScnrCfgOffTimeoutSet, ui.m_btnScnrCfgOffTimeoutReset,
          L"/.//HardwareSettings/OffTimeout/Range/Value", L"//./HardwareSettings/OffTimeout/Range/Value",
          "Input the number of minutes you want the scanner to wait before it turns itself off",
          "Save any changes in the power off field", "Reset to the default power off timeout"};
}

void EnableRow(const TimeoutRow& row, bool enable) {
  for (QWidget* widget : {static_cast<QWidget*>(row.spin), static_cast<QWidget*>(row.label),
                          static_cast<QWidget*>(row.set), static_cast<QWidget*>(row.reset)})
    widget->setEnabled(enable);
  row.spin->setToolTip(PanelText(enable ? row.spinTip : "This value cannot be adjusted"));
  row.set->setToolTip(PanelText(enable ? row.setTip : "This value cannot be set"));
  row.reset->setToolTip(PanelText(enable ? row.resetTip : "This value cannot be reset"));
}

// A counter label's number; the placeholder and any other text count as 0.
int CountOf(const QLabel* label) {
  bool ok = false;
  const int value = label->text().toInt(&ok);
  return ok ? value : 0;
}

// A device-key text usable as a file name inside one folder: no folder part,
// no parent step, no drive.
bool IsBareFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  // A name such as "..\tool.exe" is refused for its backslash and "C:tool.exe" for its colon,
  // while "tool.exe" passes. The names "." and ".." hold none of these characters, which is why
  // they are tested separately above.
  return name.find_first_of(L"\\/:") == std::wstring::npos;
}

}  // namespace

bool RPScannerQTModule::FirmwareUpdaterRunning() { return g_firmwareUpdaterRunning; }
bool RPScannerQTModule::RollerReminderPending() { return g_rollerReminderPending; }
void RPScannerQTModule::SetRollerReminderPendingForTests(bool pending) { g_rollerReminderPending = pending; }

void RPScannerQTModule::SetUpCfgForm(QWidget* host) {
  // setupUi creates the widgets, so it has to run before any of them is used. Other methods take a
  // null m_cfgForm to mean that the page was not built.
  m_cfgForm = std::make_unique<Ui::RPScannerQTModuleConfigPanel>();
  m_cfgForm->setupUi(host);
  m_cfgHost = host;
  m_cfgForm->m_btnScnrCfgAdfCtReset->hide();
  m_cfgForm->m_btnScnrCfgSleep->setToolTip(ModuleText("Set scanner to low power now"));
  m_cfgForm->m_btnScnrCfgWake->setToolTip(ModuleText("Wake scanner from low power now"));
}

// Copies the scanner's information into the form, then sets buttons and tips by firmware version,
// user rights and installed utility. The result covers the first part alone: when the information
// call fails, the later parts still run and false is returned.
bool RPScannerQTModule::GetScannerInfo() {
  if (!m_cfgForm || !m_hal) return false;
  Ui::RPScannerQTModuleConfigPanel& ui = *m_cfgForm;
  ui.m_chkFW->setChecked(isFirmwareCheckEnabled());
  const QString fwTip = PanelText(
      "Check the scanner\u2019s firmware version against the version included with the scanner driver.<br/>When the "
      "scanner is connected to the computer and this option is selected, or when a different scanner of the same "
      "model is connected, a notification will show in indicating that the firmware version is out of date.<br/>"
      "Deselect this option to stop being notified of the different version if you do not want to update the "
      "firmware.");
  ui.m_chkFW->setToolTip(fwTip);
  ui.m_lblFW->setToolTip(fwTip);

  // Needed just for the limits of the power-off box. When the settings cannot be read, that
  // timeout is still shown and the box keeps its earlier range.
  MSXML6StoreSTL caps;
  const bool haveCaps = ReadSettings(caps);

  bool result = false;
  CComBSTR infoText;
  MSXML6StoreSTL info;
  if (SendHALControl(KPXHAL_CC_INFO, nullptr, &infoText, nullptr, nullptr) == S_OK && ParseSettings(info, infoText)) {
    // has also moves the document's context to the node, and text relies on that: GetString reads
    // at the place has selected.
    auto has = [&](const wchar_t* name) { return info.SetContext((std::wstring(L"/KPXScanner/") + name).c_str()); };
    auto text = [&](const wchar_t* name, std::wstring& out) {
      return has(name) && info.GetString(out);
    };
    // When the node is missing, out keeps its earlier value, so the two thresholds keep what a
    // previous call read.
    auto number = [&](const wchar_t* name, int defaultValue, int& out) {
      if (!has(name)) return false;
      out = info.GetInt((std::wstring(L"/KPXScanner/") + name).c_str(), defaultValue);
      return true;
    };
    std::wstring value;
    if (text(L"SerialNumber", value)) ui.m_lblScnrCfgSerNumVal->setText(QString::fromStdWString(value));
    if (text(L"FirmwareVersion", value)) {
      ui.m_lblScnrCfgFwVersionVal->setText(QString::fromStdWString(value));
      m_scannerFirmware = value;
    }
    if (text(L"DriverVersion", value)) ui.m_lblScnrCfgDrvVersionVal->setText(QString::fromStdWString(value));
    if (text(L"TWAINDSVersion", value)) ui.m_lblScnrCfgTwainVersionVal->setText(QString::fromStdWString(value));
    int n = 0;
    const TimeoutRow sleepRow = Row(ui, true);
    const TimeoutRow offRow = Row(ui, false);
    if (number(L"PowerSaveTimeout", 15, n)) {
      sleepRow.spin->setValue(n);
      EnableRow(sleepRow, true);
    } else {
      EnableRow(sleepRow, false);
    }
    if (number(L"PowerOffTimeout", 0, n)) {
      if (haveCaps && caps.SetContext(L"/.//HardwareSettings/OffTimeout/Range/Value")) {
        const int minimum = caps.GetAttributeInt(L"Minimum", 0);
        const int maximum = caps.GetAttributeInt(L"Maximum", 60);
        const int step = caps.GetAttributeInt(L"Step", 1);
        // The limits go in before the value, because a spin box cuts a value to its present range:
        // with a maximum still at 60, a reported 90 would show as 60.
        offRow.spin->setRange(minimum, maximum);
        offRow.spin->setSingleStep(step > 0 ? step : 1);
      }
      offRow.spin->setValue(n);
      EnableRow(offRow, true);
    } else {
      EnableRow(offRow, false);
    }
    if (number(L"ClearRollerScanCount", 0, n)) ui.m_lblScnrCfgRollerCleanCtVal->setText(QString::number(n));
    if (number(L"RollerScanCount", 0, n)) ui.m_lblScnrCfgRollerReplaceCtVal->setText(QString::number(n));
    if (number(L"ADFCount", 0, n)) ui.m_lblScnrCfgAdfCtVal->setText(QString::number(n));
    const bool haveClean = number(L"ClearRollerScanWarning", 0, m_cleanThreshold);
    const bool haveReplace = number(L"RollerScanWarning", 0, m_replaceThreshold);
    // slotTimerElapsed waits for this flag. It takes both thresholds from one reply to set it, and
    // a later reply without them does not clear it.
    if (haveClean && haveReplace) m_thresholdsRead = true;
    if (text(L"DefaultFirmwareVersion", value)) m_driverFirmware = value;
    if (number(L"ScannerMemory", 0, n)) ui.m_lblScnrCfgScannerMemoryVal->setText(QStringLiteral("%1 MB").arg(n));
    result = true;
  }

  const bool admin = IsUserAdmin() != FALSE;
  // The versions are compared as plain text, so any difference counts: a scanner with newer
  // firmware than the driver's is offered the update too.
  if (!m_driverFirmware.empty() && m_driverFirmware != m_scannerFirmware && admin) {
    ui.m_btnUpdateFirmware->setEnabled(true);
    ui.m_btnUpdateFirmware->setToolTip(
        PanelText("If the scanner's firmware version is out of date, click this button to update the scanner"));
  } else {
    ui.m_btnUpdateFirmware->setToolTip(QString());
  }
  QPushButton* resets[] = {ui.m_btnScnrCfgAdfCtReset, ui.m_btnScnrCfgRollerCleanCtReset,
                           ui.m_btnScnrCfgRollerReplaceCtReset};
  if (admin) {
    ui.m_btnScnrCfgAdfCtReset->setToolTip(PanelText("Reset the total number of pages scanned back to 0"));
    ui.m_btnScnrCfgRollerCleanCtReset->setToolTip(
        PanelText("Reset the scan count back to 0 after the rollers have been cleaned"));
    ui.m_btnScnrCfgRollerReplaceCtReset->setToolTip(
        PanelText("Reset the scan count back to 0 after the rollers have been replaced"));
    ui.m_chkScnrCfgWarning->setToolTip(PanelText("Display a notification when it is time to clean or replace the rollers"));
  } else {
    for (QPushButton* reset : resets) reset->setEnabled(false);
    ui.m_chkScnrCfgWarning->setEnabled(false);
    ui.m_chkFW->setEnabled(false);
    ui.m_lblFW->setEnabled(false);
    // The token holds the administrators group, but the rights are not in force, so the tip names
    // the way to open the page with them. Without the group, the tips say that the rights are
    // missing.
    if (IsAdminGroupInToken()) {
      const QString tip = PanelText(
          "This option can only be changed when the scanner properties windows are opened from the Windows Control "
          "Panel");
      for (QPushButton* reset : resets) reset->setToolTip(tip);
      for (QWidget* widget : {static_cast<QWidget*>(ui.m_chkScnrCfgWarning), static_cast<QWidget*>(ui.m_chkFW),
                              static_cast<QWidget*>(ui.m_lblFW), static_cast<QWidget*>(ui.m_btnUpdateFirmware)})
        widget->setToolTip(tip);
    } else {
      for (QPushButton* reset : resets)
        reset->setToolTip(PanelText("You need administrative privileges to reset this counter"));
      ui.m_chkScnrCfgWarning->setToolTip(PanelText("You need administrative privileges to adjust this value"));
      const QString tip = PanelText("You need administrative privileges to update scanner firmware");
      for (QWidget* widget : {static_cast<QWidget*>(ui.m_btnUpdateFirmware), static_cast<QWidget*>(ui.m_chkFW),
                              static_cast<QWidget*>(ui.m_lblFW)})
        widget->setToolTip(tip);
    }
  }
  if (IsOradelUserUtilityInstalled()) {
    ui.m_btnScnrCfgLaunchUserUtility->setEnabled(true);
    ui.m_btnScnrCfgLaunchUserUtility->setToolTip(
        PanelText("Open the Oradel User Utility to adjust the maintenance reminder thresholds"));
  } else {
    ui.m_btnScnrCfgLaunchUserUtility->setEnabled(false);
    ui.m_btnScnrCfgLaunchUserUtility->setToolTip(PanelText("Install the Oradel User Utility to enable this option"));
  }
  return result;
}

// Joins the maker's folder under the common program files with the file name from the device key.
// An empty result means that there is nothing to start: the name is missing or not a bare file
// name, or neither folder was found.
std::wstring RPScannerQTModule::FirmwareUpdaterProgram() {
  const std::wstring name = GetDeviceKeyValue(L"FIRMWARE_UPDATER");
  if (!IsBareFileName(name)) return std::wstring();
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, 0, folder)) &&
      FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, folder)))
    return std::wstring();
  return std::wstring(folder) + L"\\Corvantis\\" + name;
}

void RPScannerQTModule::on_m_btnUpdateFirmware_clicked(bool) {
  // The flag is tested as well as the button being disabled, because GetScannerInfo can enable the
  // button again while an updater is still running.
  if (g_firmwareUpdaterRunning || !m_hal || !m_cfgForm) return;
  const std::wstring program = FirmwareUpdaterProgram();
  if (program.empty()) {
    if ((_getFeatureFlag() & LogEntryWarning) && GetLogObject())
      _LogFmtWarn(L"The device key names no firmware updater file in the maker's folder");
    return;
  }
  const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
  const QString argument = QString::fromStdWString(GetDeviceKeyValue(L"SymbolicName"));
  // Set before the start, because a failed start can report at once and finish must then find the
  // flag to clear.
  g_firmwareUpdaterRunning = true;
  m_cfgForm->m_btnUpdateFirmware->setEnabled(false);

  // The updater runs on without the page: it belongs to the application, and
  // what it reports reaches the button only while the page still exists.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setWorkingDirectory(QString::fromStdString(pal::to_native_path(folder)));
  QPointer<QPushButton> button = m_cfgForm->m_btnUpdateFirmware;
  // Shared by the copies of finish in the two signal handlers and the timer: whichever comes first
  // settles the run, and the later ones do nothing.
  auto done = std::make_shared<bool>(false);
  auto finish = [button, done](bool succeeded) {
    if (*done) return;
    *done = true;
    g_firmwareUpdaterRunning = false;
    // After a success the button is left disabled; a failure or the end of the wait offers it
    // again.
    if (!succeeded && button) button->setEnabled(true);
  };
  QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
    finish(status == QProcess::NormalExit && code == 0);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
    // After a failed start the finished signal does not come, so this branch has to settle the run
    // and delete the object. Other errors are passed over; a crash, for one, is followed by
    // finished.
    if (error != QProcess::FailedToStart) return;
    finish(false);
    process->deleteLater();
  });
  // Tied to process, so the timer is dropped if that object goes first. When it fires, the updater
  // is not stopped: the flag is cleared and the button offered again.
  QTimer::singleShot(kFirmwareUpdaterWaitMs, process, [finish]() { finish(false); });
  // Starting comes last, so that the handlers are connected before a failure can be reported.
  process->start(QString::fromStdString(pal::to_native_path(program)), QStringList{argument});
}

QString RPScannerQTModule::GetOradelUserUtilityExecutable() {
  std::wstring folder;
  if (!GetModelFolder(L"UserUtility", folder)) return QString();
  // The file name is appended without a separator, so the folder has to end in one.
  return QString::fromStdWString(folder + L"UserUtility.exe");
}

bool RPScannerQTModule::IsOradelUserUtilityInstalled() {
  const QString path = GetOradelUserUtilityExecutable();
  return !path.isEmpty() && QFileInfo(QString::fromStdString(pal::to_native_path(path.toStdWString()))).isFile();
}

void RPScannerQTModule::on_m_btnScnrCfgLaunchUserUtility_clicked() {
  const std::wstring path = GetOradelUserUtilityExecutable().toStdWString();
  if (path.empty()) return;
  const std::size_t slash = path.find_last_of(L'\\');
  const std::wstring folder = slash == std::wstring::npos ? path : path.substr(0, slash);
  QProcess::startDetached(QString::fromStdString(pal::to_native_path(path)), QStringList{},
                          QString::fromStdString(pal::to_native_path(folder)));
}

// Runs one HAL control between LockScanner and UnlockScanner. A lamp command is judged by the
// results of the control and the unlock; a counter reset by the unlock and then by the counter
// that GetScannerInfo reads back.
void RPScannerQTModule::LockedControl(long code, const std::wstring& input, DWORD value, bool lamp) {
  if (!m_hal) {
    ShowHalError(E_NOINTERFACE);
    return;
  }
  LONG status = 0;
  const HRESULT locked = m_hal->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 5000);
  if (locked != S_OK) {
    // Without the lock nothing is sent and there is nothing to unlock. 170 is passed on unchanged;
    // other failures are reported as E_FAIL.
    ShowHalError(locked == 170 ? 170 : E_FAIL);
    return;
  }
  CComBSTR in{std::wstring_view(input)};
  CComBSTR out;
  CComVariant bufIn(static_cast<unsigned int>(value));
  CComVariant bufOut;
  const HRESULT result = m_hal->Control(code, in, &out, &bufIn, &bufOut);
  out.Empty();
  // Reached whether or not Control worked, because a return before it would leave the scanner
  // locked.
  const HRESULT unlocked = m_hal->UnlockScanner(&status);
  if (lamp) {
    if (result != S_OK || unlocked != S_OK) ShowHalError(E_FAIL);
    return;
  }
  // The refreshed counter tells whether the reset took.
  if (unlocked != S_OK)
    ShowHalError(E_FAIL);
  else
    GetScannerInfo();
}

void RPScannerQTModule::Lamp(bool on) {
  LockedControl(KPXHAL_CC_CONTROL, L"//Item[@ID=\"Lamp1\"]", on ? 1u : 0u, true);
}

void RPScannerQTModule::ResetButton(const std::wstring& counter, DWORD value) {
  // GetScannerInfo reads the same node names, for example /KPXScanner/ADFCount, so the refresh
  // inside LockedControl shows the new count.
  LockedControl(KPXHAL_CC_RESET_SCANNER_COUNTER, L"/KPXScanner/" + counter, value, false);
}

void RPScannerQTModule::on_m_btnScnrCfgSleep_clicked(bool) {
  Lamp(false);
  Q_EMIT moduleSettingsHaveChanged(this);
}
void RPScannerQTModule::on_m_btnScnrCfgWake_clicked(bool) {
  Lamp(true);
  Q_EMIT moduleSettingsHaveChanged(this);
}
void RPScannerQTModule::on_m_btnScnrCfgRollerCleanCtReset_clicked(bool) {
  ResetButton(L"ClearRollerScanCount", 0);
  Q_EMIT moduleSettingsHaveChanged(this);
}
void RPScannerQTModule::on_m_btnScnrCfgRollerReplaceCtReset_clicked(bool) {
  ResetButton(L"RollerScanCount", 0);
  Q_EMIT moduleSettingsHaveChanged(this);
}
// The counter under the name the scanner information reports it by.
void RPScannerQTModule::on_m_btnScnrCfgAdfCtReset_clicked(bool) {
  ResetButton(L"ADFCount", 0);
  Q_EMIT moduleSettingsHaveChanged(this);
}

// Writes the minutes in the spin box to the scanner: fetch the current settings, change one value,
// send them back. After a success the form is refreshed from the scanner.
void RPScannerQTModule::TimeoutSet(bool sleepRow) {
  if (!m_cfgForm) return;
  if (!m_hal) {
    ShowHalError(E_NOINTERFACE);
    return;
  }
  const TimeoutRow row = Row(*m_cfgForm, sleepRow);
  row.set->setEnabled(false);
  CComBSTR current;
  HRESULT result = SendHALControl(KPXHAL_CC_GET_CURRENT, nullptr, &current, nullptr, nullptr);
  if (result == S_OK) {
    // Stands for failure until the document has been sent, so a parse error, a missing node or a
    // bad number ends in an error message.
    result = 1;
    MSXML6StoreSTL store;
    bool ok = false;
    // toUInt refuses an empty box or a text such as "5x"; ok is then false and stops the write
    // below.
    const unsigned minutes = row.spin->cleanText().trimmed().toUInt(&ok);
    std::wstring text;
    if (ParseSettings(store, current) && store.SetContext(row.setNode) && ok &&
        store.SetContextInt(static_cast<int>(minutes)) && store.GetXML(text)) {
      CComBSTR in{std::wstring_view(text)};
      result = SendHALControl(KPXHAL_CC_SET_CURRENT, in, nullptr, nullptr, nullptr);
    }
  }
  if (result != S_OK)
    ShowHalError(result == 170 ? 170 : E_FAIL);
  else
    GetScannerInfo();
  Q_EMIT moduleSettingsHaveChanged(this);
  row.set->setEnabled(true);
}

// Puts the default from the settings document in the spin box and lets TimeoutSet do the writing,
// since that method takes its minutes from the box.
void RPScannerQTModule::TimeoutReset(bool sleepRow) {
  if (!m_cfgForm) return;
  if (!m_hal) {
    ShowHalError(E_NOINTERFACE);
    return;
  }
  const TimeoutRow row = Row(*m_cfgForm, sleepRow);
  row.reset->setEnabled(false);
  CComBSTR current;
  HRESULT result = SendHALControl(KPXHAL_CC_GET_CURRENT, nullptr, &current, nullptr, nullptr);
  if (result == S_OK) {
    result = 1;
    MSXML6StoreSTL store;
    if (ParseSettings(store, current) && store.SetContext(row.resetNode)) {
      // -1 marks a missing Default attribute. 0 is a usable default and passes the test below.
      const int defaultValue = store.GetAttributeInt(L"Default", -1);
      if (defaultValue >= 0) {
        row.spin->setValue(defaultValue);
        TimeoutSet(sleepRow);
        // TimeoutSet has shown its own error if it failed; success here keeps a second message
        // from appearing.
        result = S_OK;
      }
    }
  }
  if (result != S_OK) ShowHalError(E_FAIL);
  Q_EMIT moduleSettingsHaveChanged(this);
  row.reset->setEnabled(true);
}

void RPScannerQTModule::on_m_btnScnrCfgTimeoutSet_clicked(bool) { TimeoutSet(true); }
void RPScannerQTModule::on_m_btnScnrCfgOffTimeoutSet_clicked(bool) { TimeoutSet(false); }
void RPScannerQTModule::on_m_btnScnrCfgTimeoutReset_clicked(bool) { TimeoutReset(true); }
void RPScannerQTModule::on_m_btnScnrCfgOffTimeoutReset_clicked(bool) { TimeoutReset(false); }

void RPScannerQTModule::UpdateConfigSettings() {
  if (!m_cfgForm) return;
  QCheckBox* box = m_cfgForm->m_chkScnrCfgWarning;
  // Filling the box must not look like a click: without the block, the toggled handler would write
  // the value back or report a changed page.
  box->blockSignals(true);
  // A missing entry counts as 1, so reminders are on by default; another number, such as 0 or 2,
  // clears the box.
  box->setChecked(ReadHWPropsInt(L"MaintenanceWarning", 1) == 1);
  box->blockSignals(false);
}

void RPScannerQTModule::on_m_chkScnrCfgWarning_toggled(bool bValue) {
  if (m_writeReminderAtOnce) {
    WriteHWPropsInt(L"MaintenanceWarning", bValue ? 1 : 0);
    Q_EMIT moduleSettingsHaveChanged(this);
  } else {
    PageChangedNotification();
  }
}

// Works in two stages: the counts already on the form decide whether a limit is near, and only
// then is the scanner asked for fresh ones.
void RPScannerQTModule::slotTimerElapsed() {
  if (!g_rollerReminderPending || !m_remindersAllowed || !m_cfgForm ||
      m_cfgForm->m_chkScnrCfgWarning->checkState() == Qt::Unchecked)
    return;
  // Reminders need thresholds the scanner reported: none read yet, or a
  // threshold of 0, says nothing about the rollers.
  if (!m_thresholdsRead) return;
  Ui::RPScannerQTModuleConfigPanel& ui = *m_cfgForm;
  const int clean = CountOf(ui.m_lblScnrCfgRollerCleanCtVal);
  const int replace = CountOf(ui.m_lblScnrCfgRollerReplaceCtVal);
  // One page early is enough for a refresh. With a threshold of 1000, a shown 998 gives 999 and
  // nothing happens; 999 gives 1000 and leads to GetScannerInfo. The reminder itself needs a
  // refreshed count of 1000 or more.
  const bool nearClean = m_cleanThreshold > 0 && clean + 1 >= m_cleanThreshold;
  const bool nearReplace = m_replaceThreshold > 0 && replace + 1 >= m_replaceThreshold;
  if (!nearClean && !nearReplace) return;
  GetScannerInfo();
  // Replacement is tested first, so when both limits are reached the one reminder is about
  // replacing. The thresholds are tested for 0 again because GetScannerInfo may have changed them.
  if (m_replaceThreshold > 0 && CountOf(ui.m_lblScnrCfgRollerReplaceCtVal) >= m_replaceThreshold)
    ShowRollerReminder(true);
  else if (m_cleanThreshold > 0 && CountOf(ui.m_lblScnrCfgRollerCleanCtVal) >= m_cleanThreshold)
    ShowRollerReminder(false);
}

void RPScannerQTModule::ShowRollerReminder(bool replace) {
  // Cleared before the box appears, so later timer ticks do not stack up more boxes.
  g_rollerReminderPending = false;
  auto* box = new QMessageBox();
  // The box has no parent and show does not wait, so it has to delete itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Information);
  box->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  box->setObjectName(QStringLiteral("RollerReminder"));
  if (replace) {
    box->setWindowTitle(ModuleText("The rollers need to be replaced"));
    box->setText(ModuleText(
        "After you have replaced the rollers, click the reset button next to the \"Replaced\" counter to reset the "
        "roller scan count back to 0. This message will no longer be displayed after you click the reset button."));
  } else {
    box->setWindowTitle(ModuleText("The rollers need to be cleaned"));
    box->setText(ModuleText(
        "After you have cleaned the rollers, click the reset button next to the \"Cleaned\" counter to reset the "
        "roller scan count back to 0. This message will no longer be displayed after you click the reset button."));
  }
  box->setStandardButtons(QMessageBox::Ok);
  box->show();
}
