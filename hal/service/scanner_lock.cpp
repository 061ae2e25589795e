// LockScanner and UnlockScanner: the driver's cross-process reservation of the
// scanner, taken for one client object, with the process that holds it.
#include <algorithm>
#include <mutex>
#include <set>

#include "driver/lld/lld_codes.h"
#include "foundation/log/func_trace.h"
#include "hal/service/hal_log.h"
#include "hal/service/kpxhal_scanner.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/scan_in_progress.h"

namespace {

// The client objects of this process that hold the scanner's reservation.
// Their requests are served by the same thread as every other client's, so
// while one client's LockScanner waits there, the holder can never unlock:
// that wait could only end in its time-out, stalling everyone meanwhile.
std::mutex g_holdersLock;
std::set<const CKPXHALScannerBase*> g_holders;

}  // namespace

void CKPXHALScannerBase::SetLocked(bool locked) {
  m_bLocked = locked;
  if (m_bServiceOwned) return;
  std::lock_guard guard(g_holdersLock);
  if (locked) {
    g_holders.insert(this);
  } else {
    g_holders.erase(this);
  }
}

bool CKPXHALScannerBase::IsHeldByAnotherClient() const {
  std::lock_guard guard(g_holdersLock);
  return std::any_of(g_holders.begin(), g_holders.end(), [this](const CKPXHALScannerBase* holder) {
    return holder != this && holder->m_strSymbolicName == m_strSymbolicName;
  });
}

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
    } else if (!m_bServiceOwned && IsHeldByAnotherClient()) {
      // Busy at once: see g_holders.
      HAL_WARN(L"LockScanner: the scanner is held by another client");
      hr = KPXHAL_RESULT_BUSY;
    } else {
      DWORD wait = timeout;
      const LLDAnswer answer = CallControl(LLD_CC_LOCK_SCANNER, nullptr, nullptr, &wait, sizeof wait, nullptr, nullptr);
      SetLocked(answer.ok);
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
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParamsHex(reinterpret_cast<const DWORD*>(&hr), L"LONG* lpStatus = 0x%08X", LogPtr(lpStatus));
    trace->AddOutParams(L"hr = 0x%08X", &hr, 4, nullptr);
  }
  if (!lpStatus) return hr = E_INVALIDARG;
  std::lock_guard guard(m_ObjectLock);
  *lpStatus = 0;
  if (!IsDriverBound()) return hr = E_FAIL;
  if (!m_bLocked) return hr = S_OK;
  kpxhal::ScanInProgress::Instance().ClearIfOwner(m_lLockOwnerPid);
  const LLDAnswer answer = CallControl(LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  SetLocked(false);
  return hr = answer.ok ? S_OK : E_FAIL;
}
