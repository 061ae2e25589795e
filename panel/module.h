// RPScannerQTModule: the scanner's configuration module, the one object a
// host receives. As a Qt plug-in it is the process's single module; on the
// property sheet there is one per page.
#pragma once

#include <QPointer>

#include <memory>

#include "panel/module_base.h"
#include "panel/rp_panel.h"

namespace Ui {
class RPScannerQTModuleConfigPanelHWIP;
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
  QWidget* getAdvancedDFDUI() const override { return nullptr; }

  // The panel interfaces: the outer widget of a form for index 0.
  QWidget* getDocPanelUI(unsigned index) const override;
  const QString& getDocPanelTabName(unsigned) const override { return m_tabName; }
  QWidget* getImgPanelUI(unsigned index) const override;
  const QString& getImgPanelTabName(unsigned) const override { return m_tabName; }
  QWidget* getCfgPanelUI(unsigned index) const override;
  const QString& getCfgPanelTabName(unsigned) const override { return m_tabName; }

  virtual void notifyChanged() const {}

  void InitControls();
  // The property sheet's Apply for this page; always 1.
  int ApplyChanges();
  void UpdateHWIPSettings();
  static QString KeenraDependenceToTooltip(const std::wstring& name, const std::wstring& reason);

  static QString toString(RulerUnits units);
  static double fromMils(unsigned long mils, RulerUnits units);
  static unsigned long toMils(double value, RulerUnits units);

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
  void slotOnLinkActivated(QString link);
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
  // Adds the fonts of the resources; `boxOnFailure` shows the warning box,
  // else the failure is logged.
  void AddResourceFonts(bool boxOnFailure);

  std::unique_ptr<Ui::RPScannerQTModuleConfigPanelHWIP> m_hwipForm;
  RPPanel* m_pages[3] = {nullptr, nullptr, nullptr};
  QTimer m_reminderTimer;
  bool m_writeReminderAtOnce = false;
  bool m_remindersAllowed = true;
  int m_cleanThreshold = 0;
  int m_replaceThreshold = 0;
  RulerUnits m_rulerUnits = in;
};
