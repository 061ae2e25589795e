/*
 * Carries settings between the panel's widgets and the scanner's HAL, with SendHALControl as the
 * one route to it. Reads fetch the settings text and parse it into a store; single changes are
 * queued, and a single-shot timer later applies the whole queue to a freshly read document and
 * sends that back. BindHal decides which HAL object the calls reach, and without one they end in
 * E_NOINTERFACE. The rest serves the pages: images, error boxes, widget sizing and the notice to
 * the host.
 */
#include "panel/module_base.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QSpinBox>

#include <cstdlib>

#include "foundation/log/func_trace.h"
#include "foundation/log/log_interface.h"
#include "panel/settings_xpath.h"
#include "ui_DriversConfig.h"

namespace {

constexpr int kSettingsQueueMs = 500;

// The decimal digits of a number.
int DigitCount(int value) {
  // Widened before the sign is dropped, because the absolute value of the smallest int does not
  // fit an int. 600 goes to 60 and then 6, giving 3; zero gives 1.
  long long v = std::llabs(static_cast<long long>(value));
  int digits = 1;
  while (v >= 10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

// The order matters: a null text is refused before the store is touched, and the root can be
// sought only once the text is parsed. On false the store may be left half set up.
bool ParseSettings(MSXML6StoreSTL& store, BSTR xml) {
  return xml && store.Initialize() && store.ParseXML(xml) && store.SeekRootNode();
}

bool CRPScannerQTModuleBase::ReadSettings(MSXML6StoreSTL& store) {
  CComBSTR xml;
  // Compared with S_OK, not tested with SUCCEEDED, because the HAL also answers with positive
  // codes that SUCCEEDED would accept.
  return SendHALControl(KPXHAL_CC_GET_SUPPORTED, nullptr, &xml, nullptr, nullptr) == S_OK && ParseSettings(store, xml);
}

CRPScannerQTModuleBase::CRPScannerQTModuleBase() : QWidget(nullptr) { ConstructCommon(); }

CRPScannerQTModuleBase::CRPScannerQTModuleBase(QTPropSheetConnector* connector, QWidget* parent, void* context,
                                               int page, HostChangedCallback changed)
    : QWidget(parent),
      m_connector(connector),
      m_parentWidget(parent),
      m_hostContext(context),
      m_pageIndex(page),
      m_hostCallback(changed) {
  ConstructCommon();
  // Comes after the common part, so the timer is already connected when the form is built.
  if (page == 1) SetUpDriversForm();
}

void CRPScannerQTModuleBase::ConstructCommon() {
  SetLogObject2(GetModuleLogHolder());
  // This platform answers as a current Windows system.
  m_windows6OrLater = true;
  // One run per burst. If that run returns early, nothing restarts the timer until the next change
  // is queued.
  m_settingsTimer.setSingleShot(true);
  connect(&m_settingsTimer, &QTimer::timeout, this, &CRPScannerQTModuleBase::OnSettingsChangedTimer);
}

CRPScannerQTModuleBase::~CRPScannerQTModuleBase() {
  // Changes still waiting are discarded here, not sent.
  m_settingsTimer.stop();
  m_settingsQueue.clear();
  m_hal.Release();
}

// Makes a new pixmap on every call and keeps no pointer to it, so the caller must delete it. Index
// 0 and any index above 6 get the scanner picture.
QPixmap* CRPScannerQTModuleBase::getImage(unsigned index) const {
  const char* name = ":/images/Scanner.png";
  switch (index) {
    case 1:
    case 2:
      name = ":/images/AppIcon2.png";
      break;
    case 3:
      name = ":/images/CPConnector.png";
      break;
    case 4:
      name = ":/images/CPLogo.png";
      break;
    case 5:
      name = ":/images/CalibrateScanner.png";
      break;
    case 6:
      name = ":/images/CleanScanner.png";
      break;
    default:
      break;
  }
  return new QPixmap(QString::fromLatin1(name));
}

void CRPScannerQTModuleBase::BindHal(IDispatch* instance) {
  // Binding the pointer already held, or null over null, changes nothing.
  if (static_cast<IUnknown*>(instance) == static_cast<IUnknown*>(m_hal.p)) return;
  CComPtr<IKPXHAL> former;
  // The former HAL stays referenced until the new one is bound, so it cannot go away during the
  // query.
  former.Attach(m_hal.Detach());
  if (instance) {
    IKPXHAL* hal = nullptr;
    // QueryInterface hands over its own reference and Attach takes it without adding another; the
    // caller's reference to the instance is untouched.
    if (SUCCEEDED(instance->QueryInterface(IID_IKPXHAL, reinterpret_cast<void**>(&hal))) && hal)
      m_hal.Attach(hal);
  }
  former.Release();
}

HRESULT CRPScannerQTModuleBase::SendHALControl(long lControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
                                               void* pvBufOut) {
  HRESULT result = E_NOINTERFACE;
  FV_FUNC_TRACE(trace, L"SendHALControl");
  if (trace) {
    trace->TraceParamsHex(reinterpret_cast<const DWORD*>(&result),
                          L"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], "
                          L"pvBufOut=[0x%08X]",
                          static_cast<unsigned>(lControlCode), strXMLIn ? strXMLIn : L"NULL",
                          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pstrXMLOut)),
                          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pvBufIn)),
                          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pvBufOut)));
  }
  if (!m_hal) return result;

  CComVariant ownIn, ownOut;
  // A caller's buffer is used as a VARIANT, so the untyped pointer must really point to one.
  VARIANT* in = pvBufIn ? static_cast<VARIANT*>(pvBufIn) : &ownIn;
  VARIANT* out = pvBufOut ? static_cast<VARIANT*>(pvBufOut) : &ownOut;
  BSTR ownXml = nullptr;
  BSTR* xmlOut = pstrXMLOut ? pstrXMLOut : &ownXml;
  // Read when the trace ends: the string the HAL handed back.
  if (trace) trace->AddOutParams(L"*pstrXMLOut=[0x%08X]", xmlOut, 9, nullptr);
  try {
    result = m_hal->Control(static_cast<LONG>(lControlCode), strXMLIn, xmlOut, in, out);
  } catch (...) {
    // An exception from the HAL becomes an ordinary failing code, so callers need to check only
    // the result.
    result = E_UNEXPECTED;
  }
  if (FAILED(result) && (_getFeatureFlag() & LogEntryError) && GetLogObject())
    _LogFmtError(L"SendHALControl Exception caught. Error = 0x%08X, Description: %s",
                 static_cast<unsigned>(result), L"");
  // No caller can receive this text, so it is logged and freed here; a text written to the
  // caller's own pointer is the caller's to free.
  if (!pstrXMLOut && ownXml) {
    if ((_getFeatureFlag() & LogEntryWarning) && GetLogObject())
      _LogFmtWarn(L"SendHALControl losing orphaned XML output: %s", ownXml);
    SysFreeString(ownXml);
  }
  return result;
}

QString CRPScannerQTModuleBase::HalErrorText(HRESULT hr) {
  return hr == KPXHAL_RESULT_BUSY
             ? QCoreApplication::translate("RPScannerQTModule", "The scanner is in use by another application")
             : QCoreApplication::translate("RPScannerQTModule", "No connection with device");
}

void CRPScannerQTModuleBase::ShowHalError(HRESULT hr) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("RPScannerQTModule", "Error Occurred"),
                  HalErrorText(hr), QMessageBox::Ok, this);
  box.exec();
}

void CRPScannerQTModuleBase::AlignSpinBoxPrefixes(QSpinBox* first, QSpinBox* second) {
  if (!first || !second) return;
  const int missing = DigitCount(first->maximum()) - DigitCount(second->maximum());
  // Two spaces stand in for each missing digit: maxima of 1000 and 100 differ by one digit, so the
  // second box gets two spaces. If the second box has as many digits or more, its prefix is left
  // alone.
  if (missing >= 1 && missing <= 9) second->setPrefix(QString(2 * missing, QLatin1Char(' ')));
}

void CRPScannerQTModuleBase::SetComboItemData(QComboBox* box) {
  if (!box) return;
  for (int i = 0; i < box->count(); ++i) {
    // An item that already has a tooltip keeps it.
    if (box->itemData(i, Qt::ToolTipRole).toString().isEmpty())
      box->setItemData(i, box->itemText(i), Qt::ToolTipRole);
  }
}

void CRPScannerQTModuleBase::AdjustChildSizes(QWidget* page) {
  if (!page) return;
  // The children come first, so that the page is then fitted to their new sizes.
  for (QWidget* child : page->findChildren<QWidget*>()) child->adjustSize();
  page->adjustSize();
}

void CRPScannerQTModuleBase::RestartSettingsTimer(int ms) {
  // Every call starts the wait afresh: changes at 0, 200 and 400 ms lead to one run at about 900
  // ms.
  m_settingsTimer.stop();
  m_settingsTimer.start(ms);
}

void CRPScannerQTModuleBase::EnqueueSettingChange(const QString& xpath, const QString& attribute,
                                                  const QString& value) {
  m_settingsQueue.append(SettingChangeRecord{xpath, attribute, value});
  RestartSettingsTimer(kSettingsQueueMs);
}

void CRPScannerQTModuleBase::OnSettingsChangedTimer() {
  CComBSTR xml;
  // The document is read now and not when the change was queued, so settings altered in the
  // meantime are kept.
  if (SendHALControl(KPXHAL_CC_GET_SUPPORTED, nullptr, &xml, nullptr, nullptr) != S_OK) return;
  MSXML6StoreSTL store;
  // The records wait for the next run when the settings cannot be had.
  if (!ParseSettings(store, xml)) return;
  bool changed = false;
  while (!m_settingsQueue.isEmpty()) {
    // Oldest first, so if 10 and then 20 were queued for the same attribute, 20 remains.
    const SettingChangeRecord record = m_settingsQueue.takeFirst();
    const std::wstring xpath = record.xpath.toStdWString();
    const std::wstring attribute = record.attribute.toStdWString();
    const std::wstring value = record.value.toStdWString();
    ForEachNode(store, xpath, [&] {
      const bool written =
          attribute.empty() ? store.SetString(value.c_str()) : store.SetAttribute(attribute.c_str(), value.c_str());
      // One successful write is enough to send the document; a later record that fails does not
      // clear the flag.
      changed = changed || written;
    });
  }
  if (!changed) return;
  std::wstring text;
  if (!store.GetXML(text)) return;
  CComBSTR in{std::wstring_view(text)};
  if (SendHALControl(KPXHAL_CC_SET_CURRENT, in, nullptr, nullptr, nullptr) == S_OK) EmitSettingsChanged();
}

void CRPScannerQTModuleBase::PageChangedNotification() {
  if (!m_hostCallback) return;
  // Set before the call, so a host that asks from within its callback already sees the page as
  // changed.
  m_pageChanged = true;
  m_hostCallback(m_hostContext, 1);
}
