// The scanner object's events and the button thread's frame: a client object
// passes every session, power and device event code on to its driver
// session; the base class's button thread holds a session of its own until
// it is told to stop. The service-owned object's handling of the events (the
// button poller, the firmware offer, the arrival cleanup) comes with the
// service program.
#include "driver/lld/lld_codes.h"
#include "foundation/log/func_trace.h"
#include "foundation/utils/install_utils.h"
#include "hal/service/hal_log.h"
#include "hal/service/kpxhal_scanner.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"

int CKPXHALScannerBase::SessionStateChanged(DWORD dwEventType) {
  int result = 0;
  FV_FUNC_TRACE(trace, L"CKPXHALScannerBase::SessionStateChanged");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParamsInt(&result, L"dwEventType = 0x%X", dwEventType);
  if (m_bServiceOwned || !IsDriverBound()) return result;
  std::lock_guard guard(m_ObjectLock);
  if (!m_bSessionOpen) return result;
  DWORD event = dwEventType;
  const LLDAnswer answer =
      CallControl(LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &event, sizeof event, nullptr, nullptr);
  if (!answer.ok) {
    HAL_ERROR(L"ccSessionStateChanged Failed: \"%s\"", answer.text());
    result = 12;
  }
  return result;
}

DWORD CKPXHALScannerBase::ButtonThreadProc() {
  m_bButtonThreadRunning = false;
  if (m_pParent) m_pParent->ReleaseDeadClients();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  void* handle = nullptr;
  size_t size = sizeof handle;
  CComBSTR device(m_strSymbolicName.c_str());
  const LLDAnswer opened = CallControl(LLD_CC_OPEN_SCANNER, device, nullptr, nullptr, 0, &handle, &size, true);
  m_bSessionOpen = opened.ok;
  m_bButtonThreadRunning = true;
  if (m_hButtonStartedEvent) SetEvent(m_hButtonStartedEvent);
  while (m_hButtonStopEvent && WaitWithMessagePump(m_hButtonStopEvent, 500) != WAIT_OBJECT_0) {
  }
  if (opened.ok) {
    BSTR result = nullptr;
    if (!m_pfnControl(handle, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &result))
      HAL_ERROR(L"Failed to disconnect scanner");
    SysFreeString(result);
  }
  m_bSessionOpen = FALSE;
  if (m_hButtonStartedEvent) SetEvent(m_hButtonStartedEvent);
  CoUninitialize();
  return 0;
}

HRESULT CKPXHALScannerBase::CreateConsoleSessionObject(REFCLSID, REFIID, void** object) {
  if (object) *object = nullptr;
  return E_NOTIMPL;
}

bool CKPXHALScannerBase::IsFirmwareUpdateNeeded() { return false; }

void CKPXHALScannerBase::DeviceEvent(DWORD, const std::wstring&, const GUID&) {}

void CKPXHALScannerBase::StartButtonThread() {}

void CKPXHALScannerBase::StopButtonThread() {}

namespace {

// The model's key, "Software\Corvantis\<model>" under HKEY_LOCAL_MACHINE (one
// registry view here).
std::wstring ModelSettingsKey(const std::wstring& model) { return L"Software\\Corvantis\\" + model; }

}  // namespace

DWORD CKPXHALScannerBase::GetDisableButtonsMask(const std::wstring& model) {
  return pal::reg::read_dword(HKEY_LOCAL_MACHINE, ModelSettingsKey(model), L"DisableButtons").value_or(0);
}

// The extended sleep time counts only when the key holds all three values
// and its range is a single value (Max equal to Min).
bool CKPXHALScannerBase::GetSleepTimeSettings(const std::wstring& model, DWORD* extended, DWORD* max) {
  if (!extended || !max) return false;
  *extended = 0;
  const std::wstring key = ModelSettingsKey(model) + L"\\SleepTime";
  const std::optional<DWORD> value = pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"ExtendedSleepTime");
  const std::optional<DWORD> most = pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"Max");
  const std::optional<DWORD> least = pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"Min");
  if (most) *max = *most;
  if (value && most && least && *most == *least) *extended = *value;
  return *extended != 0;
}

DWORD CKPXHALScanner::ButtonThreadProc() { return CKPXHALScannerBase::ButtonThreadProc(); }
