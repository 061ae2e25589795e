// CRPScannerQTModuleBase: the frame of the configuration module. It carries
// the module interfaces a host sees, the one channel to the scanner
// (SendHALControl over IKPXHAL), the queue that collapses bursts of slider
// changes into one settings write, the device key and HWProps.ini access and
// the driver-settings page of the property sheet.
#pragma once

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

#include "foundation/log/log_methods.h"
#include "foundation/xml/xml_store.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/public/kpxhal.h"
#include "pal/com/atl.h"
#include "panel/public/module_interfaces.h"

class QComboBox;
class QSpinBox;
class QTPropSheetConnector;
namespace Ui {
class DriversConfig;
}

// One queued change of the settings XML: the nodes the XPath selects get the
// value in the named attribute (empty name: as their text).
struct SettingChangeRecord {
  QString xpath;
  QString attribute;
  QString value;
};

using HostChangedCallback = void (*)(void* context, int changed);

class Q_DECL_EXPORT CRPScannerQTModuleBase : public QWidget, public IZelModuleBase, public IZelModuleScanner {
  Q_OBJECT
  Q_INTERFACES(IZelModuleBase IZelModuleScanner)
  FV_LOG_METHOD_FAMILY(L"Base Scanner Driver UI");

 public:
  // Plug-in mode.
  CRPScannerQTModuleBase();
  // Property-page mode; page 1 builds the driver-settings form.
  CRPScannerQTModuleBase(QTPropSheetConnector* connector, QWidget* parent, void* context, int page,
                         HostChangedCallback changed);
  ~CRPScannerQTModuleBase() override;

  // IZelModuleBase (setModule_Instance, notifyChanged and the two signals are
  // left to the module).
  void setGuid(QString& guid) override;
  int getModuleType() override { return 1; }
  QStringList getModelList() override { return QStringList{m_modelID}; }
  const QString& getModelID() override { return m_modelID; }
  QPixmap* getImage(unsigned index) const override;
  bool isModuleEnabled() override { return true; }

  // IZelModuleScanner.
  const QString& getProductName() override { return m_productName; }
  const QString& getHeaderStyleSheet() override { return m_headerStyleSheet; }
  const QString& getFontFileName() override { return m_fontFileName; }
  QString getScannerDisplayName(QString name) override { return name; }
  void pokeScanner(QString) override {}
  QWidget* getAdvancedDFDUI() const override { return nullptr; }

  // The further virtuals of the frame, in their order.
  virtual bool HasAppsSettings() { return false; }
  virtual std::wstring GetModuleFileVersion(const std::wstring& path);
  virtual BOOL IsUserAdmin();
  virtual BOOL IsAdminGroupInToken();
  // The one channel to the HAL: E_NOINTERFACE without a HAL, else the
  // result of IKPXHAL::Control as it came (positive codes such as 170
  // included). Null buffers and a null output string are replaced by the
  // call's own.
  virtual HRESULT SendHALControl(long lControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
                                 void* pvBufOut);
  virtual bool isFirmwareCheckEnabled();
  virtual void setNotAsking(int value);
  virtual void UpdateAppsSettings() {}
  virtual void AlignSpinBoxPrefixes(QSpinBox* first, QSpinBox* second);

  // Services of the pages.
  static void SetComboItemData(QComboBox* box);
  static void AdjustChildSizes(QWidget* page);
  void RestartSettingsTimer(int ms);
  // Queues one change and restarts the 500 ms settings timer.
  void EnqueueSettingChange(const QString& xpath, const QString& attribute, const QString& value);
  const QList<SettingChangeRecord>& SettingsQueue() const { return m_settingsQueue; }

  // The edit cycle: reads the settings (code 6), lets `edit` change the
  // document, sends it back whole (code 8). S_FALSE when the settings could
  // not be read or parsed or `edit` declined, else the result of code 8.
  // A module emits moduleSettingsHaveChanged when it is S_OK.
  template <class Edit>
  HRESULT EditSettings(Edit&& edit);
  // The settings (code 6) parsed into `store` at its root; false when they
  // could not be read or parsed.
  bool ReadSettings(MSXML6StoreSTL& store);

  // A HAL failure shown to the user: the modal critical box "Error Occurred"
  // with the busy text for 170 and the no-connection text for any other
  // failure (no HAL, a failing HRESULT, another non-zero result).
  void ShowHalError(HRESULT hr);
  static QString HalErrorText(HRESULT hr);

  // The device key, the model folder and HWProps.ini.
  std::wstring FindDeviceKey();
  std::wstring GetDeviceKeyValue(const std::wstring& name);
  std::wstring ReadHWPropsString(const std::wstring& key, const std::wstring& defaultValue,
                                 const std::wstring& section = L"TWAIN");
  int ReadHWPropsInt(const std::wstring& key, int defaultValue, const std::wstring& section = L"TWAIN");
  bool WriteHWPropsString(const std::wstring& key, const std::wstring& value,
                          const std::wstring& section = L"TWAIN");
  bool WriteHWPropsInt(const std::wstring& key, int value, const std::wstring& section = L"TWAIN");
  // ModelFolder + "HWProps.ini"; empty while the model is unknown.
  std::wstring HWPropsPath() const;
  // The firmware updater's settings key name: the friendly name without its
  // " #n" instance suffix.
  static std::wstring TrimmedFriendlyName(const std::wstring& friendlyName);

  const std::wstring& HalClsid() const { return m_halClsid; }
  const std::wstring& DeviceKeyPath() const { return m_deviceKeyPath; }
  const std::wstring& FriendlyName() const { return m_friendlyName; }
  const std::wstring& HalModel() const { return m_halModel; }
  const std::wstring& ModelFolder() const { return m_modelFolder; }
  int PageIndex() const { return m_pageIndex; }
  bool PageChanged() const { return m_pageChanged; }
  IKPXHAL* Hal() const { return m_hal; }

  // The driver-settings page (property page 1).
  void InitDriversControls();
  int ApplyDriversSettings();
  static bool IsValidPresetFile(const QString& path);
  // The preset folder of the model: the application's data location +
  // "/Corvantis/TWAIN/" + HAL_MODEL.
  QString PresetFolder() const;
  bool HasDriversForm() const { return m_driversForm != nullptr; }
  Ui::DriversConfig* DriversForm() const { return m_driversForm.get(); }

 public Q_SLOTS:
  void on_m_chkDriversDefaultWIAUI_stateChanged(int state);
  void on_m_chkDriversWIA1_stateChanged(int state);
  void on_m_chkDriversTWAINAutoXfer_stateChanged(int state);
  void on_m_chkDriversTWAINAutoClose_stateChanged(int state);
  void on_m_chkDriversTWAINForceUILess_stateChanged(int state);
  void on_m_chkDriversTWAINProfileOverrides_stateChanged(int state);
  void on_m_chkDriversTWAINEndUserCompression_stateChanged(int state);
  void on_m_chkDriversTWAINRememberCompression_stateChanged(int state);
  void on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int state);
  void on_m_chkDriversTWAINUnsupportedErr_stateChanged(int state);
  void on_m_chkDriversLock_stateChanged(int state);
  void on_m_cbxDriversProfile_currentIndexChanged(int nIndex);
  void OnSettingsChangedTimer();

 protected:
  // Sets the page-changed flag and tells the host (nothing without a
  // callback).
  void PageChangedNotification();
  // Emitted through the module's signal.
  virtual void EmitSettingsChanged() = 0;
  // Holds the IKPXHAL of `instance` (none for null or when it has none).
  void BindHal(IDispatch* instance);

  QString m_modelID;
  QString m_productName;
  QString m_tabName;
  QString m_headerStyleSheet;
  QString m_fontFileName;

  std::wstring m_halClsid;
  CComPtr<IKPXHAL> m_hal;

  QTPropSheetConnector* m_connector = nullptr;
  QWidget* m_parentWidget = nullptr;
  void* m_hostContext = nullptr;
  int m_pageIndex = -1;
  HostChangedCallback m_hostCallback = nullptr;
  bool m_pageChanged = false;

  std::wstring m_friendlyName;
  std::wstring m_halModel;
  std::wstring m_deviceKeyPath;
  std::wstring m_modelFolder;

  int m_initialWia1 = 0;
  bool m_windows6OrLater = true;

  std::unique_ptr<Ui::DriversConfig> m_driversForm;

  QTimer m_settingsTimer;
  QList<SettingChangeRecord> m_settingsQueue;

 private:
  void ConstructCommon();
  void SetUpDriversForm();
};

// Parses the HAL's settings text into a fresh store positioned on its root.
bool ParseSettings(MSXML6StoreSTL& store, BSTR xml);

template <class Edit>
HRESULT CRPScannerQTModuleBase::EditSettings(Edit&& edit) {
  CComBSTR xml;
  if (SendHALControl(KPXHAL_CC_GET_SUPPORTED, nullptr, &xml, nullptr, nullptr) != S_OK) return S_FALSE;
  auto store = std::make_unique<MSXML6StoreSTL>();
  if (!ParseSettings(*store, xml) || !edit(*store)) return S_FALSE;
  std::wstring text;
  if (!store->GetXML(text)) return S_FALSE;
  CComBSTR in{std::wstring_view(text)};
  return SendHALControl(KPXHAL_CC_SET_CURRENT, in, nullptr, nullptr, nullptr);
}
