// LockScanner and UnlockScanner: the driver's cross-process reservation of the
// scanner, taken for one client object, with the process that holds it.
#include <algorithm>

#include "driver/lld/lld_codes.h"
#include "foundation/log/func_trace.h"
#include "hal/service/hal_log.h"
#include "hal/service/kpxhal_scanner.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/scan_in_progress.h"

HRESULT CKPXHALScannerBase::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  HRESULT hr = E_FAIL;
  FV_FUNC_TRACE(trace, L"CKPXHALScannerBase::raw_LockScanner");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParamsHex(reinterpret_cast<const DWORD*>(&hr),
                          L"LONG lPID = 0x%08X, LONG* lpStatus = 0x%08X, DWORD dwTimeout = %d", lPID,
                          LogPtr(lpStatus), dwTimeout);
    if (lpStatus) trace->AddOutParams(L"*lpStatus = 0x%08X", lpStatus, 4, nullptr);
  }
  if (lPID == 0 || !lpStatus) return hr = E_INVALIDARG;
  const LONG owner = CallerProcessId(lPID, L"LockScanner");
  // The wait runs on the thread that serves every client: one client's long
  // time-out must not stall the others.
  const DWORD timeout = std::min(dwTimeout, kKPXHALMaxLockTimeoutMs);
  if (timeout != dwTimeout) HAL_WARN(L"LockScanner: time-out %u ms cut to %u ms", dwTimeout, timeout);
  {
    std::lock_guard guard(m_ObjectLock);
    *lpStatus = 0;
    if (!IsDriverBound()) {
      hr = E_FAIL;
    } else if (m_bLocked) {
      hr = S_OK;
      SetLockOwner(owner);
    } else {
      DWORD wait = timeout;
      const LLDAnswer answer = CallControl(LLD_CC_LOCK_SCANNER, nullptr, nullptr, &wait, sizeof wait, nullptr, nullptr);
      m_bLocked = answer.ok;
      if (answer.ok) {
        hr = S_OK;
        SetLockOwner(owner);
      } else {
        hr = IsBusyResult(answer) ? KPXHAL_RESULT_BUSY : E_FAIL;
      }
    }
  }
  HAL_INFO(L"LockScanner Exit. lpStatus = [0x%08X]", *lpStatus);
  return hr;
}

HRESULT CKPXHALScannerBase::raw_UnlockScanner(LONG* lpStatus) {
  HRESULT hr = E_FAIL;
  FV_FUNC_TRACE(trace, L"CKPXHALScannerBase::raw_UnlockScanner");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParamsHex(reinterpret_cast<const DWORD*>(&hr), L"LONG* lpStatus = 0x%08X", LogPtr(lpStatus));
  if (!lpStatus) return hr = E_INVALIDARG;
  std::lock_guard guard(m_ObjectLock);
  *lpStatus = 0;
  if (!IsDriverBound()) return hr = E_FAIL;
  if (!m_bLocked) return hr = S_OK;
  kpxhal::ScanInProgress::Instance().ClearIfOwner(m_lLockOwnerPid);
  const LLDAnswer answer = CallControl(LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  m_bLocked = FALSE;
  return hr = answer.ok ? S_OK : E_FAIL;
}
