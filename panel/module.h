// RPScannerQTModule: the scanner's configuration module, the one object a
// host receives. As a Qt plug-in it is the process's single module; on the
// property sheet there is one per page.
#pragma once

#include <QCoreApplication>
#include <QPointer>

#include <functional>
#include <memory>

#include "panel/module_base.h"
#include "panel/rp_panel.h"

namespace fvcp {
// A text of the module's own translation context, which every page shares.
inline QString ModuleText(const char* text) { return QCoreApplication::translate("RPScannerQTModule", text); }
}  // namespace fvcp

namespace Ui {
class RPScannerQTModuleConfigPanelHWIP;
class RPScannerQTModuleConfigPanel;
class RPScannerQTModuleDocPanel;
class RPScannerQTModuleImagePanel;
}

class Q_DECL_EXPORT RPScannerQTModule : public CRPScannerQTModuleBase,
                                        public IZelModuleDocPanel,
                                        public IZelModuleImgPanel,
                                        public IZelModuleCfgPanel {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID IZelModuleBase_iid)
  Q_INTERFACES(IZelModuleDocPanel IZelModuleImgPanel IZelModuleCfgPanel)
  FV_LOG_METHOD_FAMILY(L"Scanner Driver UI");

 public:
  enum RulerUnits { in = 0, cm = 1, mm = 2, px = 3 };

  // Plug-in mode.
  RPScannerQTModule();
  // Property-page mode: page 0, 1 or 2 of the property sheet.
  RPScannerQTModule(QTPropSheetConnector* connector, QWidget* parent, void* context, int page,
                    HostChangedCallback changed);
  ~RPScannerQTModule() override;

  // IZelModuleBase.
  void setModule_Instance(IDispatch* instance) override;
  void notifyChanged() override;

  // IZelModuleScanner.
  QWidget* getAdvancedDFDUI() const override;

  // The panel interfaces: the outer widget of a form for index 0.
  QWidget* getDocPanelUI(unsigned index) const override;
  const QString& getDocPanelTabName(unsigned) const override { return m_tabName; }
  QWidget* getImgPanelUI(unsigned index) const override;
  const QString& getImgPanelTabName(unsigned) const override { return m_tabName; }
  QWidget* getCfgPanelUI(unsigned index) const override;
  const QString& getCfgPanelTabName(unsigned) const override { return m_tabName; }

  virtual void notifyChanged() const {}
  void pokeScanner(QString name) override;

  void InitControls();
  // The property sheet's Apply for this page; always 1.
  int ApplyChanges();
  void UpdateHWIPSettings();
  static QString KeenraDependenceToTooltip(const std::wstring& name, const std::wstring& reason);

  static QString toString(RulerUnits units);
  static double fromMils(unsigned long mils, RulerUnits units);
  static unsigned long toMils(double value, RulerUnits units);

  // The configuration page.
  bool GetScannerInfo();
  QString GetOradelUserUtilityExecutable();
  bool IsOradelUserUtilityInstalled();
  void Lamp(bool on);
  void ResetButton(const std::wstring& counter, DWORD value);
  void UpdateConfigSettings();
  // The firmware updater named by the device key: a bare file name in the
  // maker's Common Files folder (empty when the key names none or names a path).
  std::wstring FirmwareUpdaterProgram();
  static bool FirmwareUpdaterRunning();
  // Process-wide: no roller reminder shown yet.
  static bool RollerReminderPending();
  static void SetRollerReminderPendingForTests(bool pending);
  int CleanThreshold() const { return m_cleanThreshold; }
  int ReplaceThreshold() const { return m_replaceThreshold; }

  // The document page.
  void UpdateUnits();
  void UpdateDocSettings();
  RulerUnits Units() const { return m_rulerUnits; }

  // The image page.
  void UpdateImgSettings();
  bool HasImgForm() const { return m_imgForm != nullptr; }
  Ui::RPScannerQTModuleImagePanel* ImgForm() const { return m_imgForm.get(); }

  bool HasCfgForm() const { return m_cfgForm != nullptr; }
  Ui::RPScannerQTModuleConfigPanel* CfgForm() const { return m_cfgForm.get(); }
  bool HasDocForm() const { return m_docForm != nullptr; }
  Ui::RPScannerQTModuleDocPanel* DocForm() const { return m_docForm.get(); }
  bool HasHWIPForm() const { return m_hwipForm != nullptr; }
  Ui::RPScannerQTModuleConfigPanelHWIP* HWIPForm() const { return m_hwipForm.get(); }
  RPPanel* Page(int index) const { return index >= 0 && index < 3 ? m_pages[index] : nullptr; }
  bool WritesReminderSettingAtOnce() const { return m_writeReminderAtOnce; }
  bool RemindersAllowed() const { return m_remindersAllowed; }

 Q_SIGNALS:
  void moduleSettingsHaveChanged(QObject* module);
  void moduleSettingsHaveChangedCapability(QObject* module, int nCapability);
  void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic);
  void moduleSetCapability(QObject* module, int nCapability, DWORD dwValue, QString strXMLPath, QString strVal);

 public Q_SLOTS:
  void on_m_btnScnrCfgRollerCleanCtReset_clicked(bool checked = false);
  void on_m_btnScnrCfgRollerReplaceCtReset_clicked(bool checked = false);
  void on_m_btnScnrCfgAdfCtReset_clicked(bool checked = false);
  void on_m_btnScnrCfgTimeoutSet_clicked(bool checked = false);
  void on_m_btnScnrCfgTimeoutReset_clicked(bool checked = false);
  void on_m_btnScnrCfgOffTimeoutSet_clicked(bool checked = false);
  void on_m_btnScnrCfgOffTimeoutReset_clicked(bool checked = false);
  void on_m_btnScnrCfgSleep_clicked(bool checked = false);
  void on_m_btnScnrCfgWake_clicked(bool checked = false);
  void on_m_chkScnrDocFeedSpeedControl_toggled(bool checked);
  void on_m_chkScnrDocDetectDogEar_toggled(bool checked);
  void on_m_chkScnrCfgWarning_toggled(bool bValue);
  void on_m_chkScnrDocDfd_toggled(bool checked);
  void on_m_sldrScnrDocDfdSens_sliderReleased();
  void on_m_sldrScnrDocDfdSens_valueChanged(int value);
  void on_m_cbxScnrDocControlSheetAction_currentIndexChanged(int index);
  void on_m_cbxScnrDocSeparationSheetAction_currentIndexChanged(int index);
  void on_m_cbxScnrDocPatchCodesAction_currentIndexChanged(int index);
  void on_m_chkScnrDocSplitLongImage_toggled(bool checked = false);
  void on_m_cbxScnrDocSearchDirectionVertHoriz_currentIndexChanged(int index);
  void on_m_cbxScnrDocSearchDirectionFwdBack_currentIndexChanged(int index);
  void on_m_sldrScnrDocPatchCodesThreshold_valueChanged(int value);
  void on_m_sldrScnrDocPatchCodesThreshold_sliderReleased();
  void on_m_spnScnrDocDetectDogEarLen_editingFinished();
  void on_m_spnScnrDocSplitDocLen_editingFinished();
  void on_m_cbxScnrDocSpeed_currentIndexChanged(int index);
  void on_m_sldrASBrightness_valueChanged(int value);
  void on_m_sldrASBrightness_sliderReleased();
  void on_m_cbxSmoothLinesPattern_currentIndexChanged(int index);
  void on_m_cbxSmoothLinesPixelType_currentIndexChanged(int index);
  void on_m_chkSmoothLines_toggled(bool checked);
  void on_m_cbxScnrImgImageEmphasis_currentIndexChanged(int index);
  void on_m_chkAutoBrightness_toggled(bool checked = false);
  void on_m_chkWhiteFromPaper_toggled(bool checked = false);
  void slotOnLinkActivated(QString link);
  void slotTimerElapsed();
  void on_m_btnScnrCfgLaunchUserUtility_clicked();
  void on_m_btnUpdateFirmware_clicked(bool checked = false);
  void on_m_cbxAutoLunchFunc_currentIndexChanged(int nIndex);
  void on_m_chkFW_stateChanged(int state);
  void on_m_chkDriverHWIP_ACD_stateChanged(int state);
  void on_m_chkDriverHWIP_BDR_stateChanged(int state);
  void on_m_chkDriverHWIP_CropDeskew_stateChanged(int state);
  void on_m_chkDriverHWIP_Despeckle_stateChanged(int state);
  void on_m_chkDriverHWIP_IE_stateChanged(int state);
  void on_m_chkDriverHWIP_RB_stateChanged(int state);
  void on_m_chkDriverHWIP_Rotate_stateChanged(int state);
  void on_m_chkDriverHWIP_BPD_stateChanged(int state);
  void on_m_chkDriverHWIP_SB_stateChanged(int state);
  void on_m_chkDriverHWIP_ColorDrop_stateChanged(int state);

 protected:
  void EmitSettingsChanged() override { Q_EMIT moduleSettingsHaveChanged(this); }

 private:
  void InitVars();
  void SetUpCfgForm(QWidget* host);
  void SetUpDocForm(QWidget* host);
  void SetUpImgForm(QWidget* host);
  // An immediate edit of the image page; moduleSettingsHaveChanged on success.
  void ImgEdit(const std::function<bool(MSXML6StoreSTL&)>& edit);
  // The counter resets and the lamp: one control call under the scanner lock.
  void LockedControl(long code, const std::wstring& input, DWORD value, bool lamp);
  void TimeoutSet(bool sleepRow);
  void TimeoutReset(bool sleepRow);
  void ShowRollerReminder(bool replace);
  // An immediate edit of the document page: `edit` changes the fetched
  // settings; on success the signal, and the refresh when asked.
  template <class Edit>
  bool DocEdit(Edit&& edit, bool refresh, bool signal = true);
  void QueueSliderEdit(const QString& xpath, int position, bool onlyWhenChanged);
  void FillLengthField(class QDoubleSpinBox* box, MSXML6StoreSTL& store, const std::wstring& rangePath);
  bool LengthRangeComplete(MSXML6StoreSTL& store, const std::wstring& rangePath);
  void WriteLengthField(class QDoubleSpinBox* box, const wchar_t* path);
  // One of the two patch-code search lists: the first value for index 0, the second for 1.
  void WritePatchChoice(const wchar_t* values, const wchar_t* first, const wchar_t* second, int index);
  // Adds the fonts of the resources; `boxOnFailure` shows the warning box,
  // else the failure is logged.
  void AddResourceFonts(bool boxOnFailure);

  std::unique_ptr<Ui::RPScannerQTModuleConfigPanelHWIP> m_hwipForm;
  std::unique_ptr<Ui::RPScannerQTModuleConfigPanel> m_cfgForm;
  std::unique_ptr<Ui::RPScannerQTModuleDocPanel> m_docForm;
  std::unique_ptr<Ui::RPScannerQTModuleImagePanel> m_imgForm;
  QWidget* m_cfgHost = nullptr;
  // The firmware versions of the last scanner information: the scanner's and
  // the one the driver carries.
  std::wstring m_scannerFirmware;
  std::wstring m_driverFirmware;
  // Both thresholds came from a successful read of the scanner information.
  bool m_thresholdsRead = false;
  RPPanel* m_pages[3] = {nullptr, nullptr, nullptr};
  QTimer m_reminderTimer;
  bool m_writeReminderAtOnce = false;
  bool m_remindersAllowed = true;
  int m_cleanThreshold = 0;
  int m_replaceThreshold = 0;
  RulerUnits m_rulerUnits = in;
};
