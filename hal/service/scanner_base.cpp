// Construction with the driver binding, destruction, and the helpers of every
// call into the driver library.
#include <cwchar>

#include "driver/lld/lld_codes.h"
#include "foundation/log/func_trace.h"
#include "hal/service/hal_log.h"
#include "hal/service/kpxhal_scanner.h"
#include "hal/service/scan_in_progress.h"
#include "pal/base/utf.h"
#include "pal/modules/library_search.h"
#include "pal/modules/loader.h"
#include "pal/sync/sync.h"
#include "pal/threads/process.h"

namespace {

// LLD_ERR_IN_USE, the driver's busy error.
constexpr int kDriverInUse = 32776;

// The absolute path of the driver library: an absolute path as it stands, a
// bare file name from the package's own folder; empty for anything else (a
// relative path with folders is never loaded).
std::wstring DriverPath(const std::wstring& file) {
  const pal::LibraryName name = pal::split_library_name(file);
  if (name.absolute) return file;
  if (!name.folder.empty()) return std::wstring();
  const auto found = pal::find_in_library_folders(pal::library_file_candidates(name.file));
  return found ? pal::from_utf8(*found) : std::wstring();
}

}  // namespace

CKPXHALScannerBase::CKPXHALScannerBase(IHALScannerParent* parent, const std::wstring& symbolicName,
                                       const std::wstring& driverFile, const std::wstring& firmwareUpdater,
                                       bool serviceOwned)
    : m_pParent(parent),
      m_strSymbolicName(symbolicName),
      m_strDriverFile(driverFile),
      m_strFirmwareUpdater(firmwareUpdater),
      m_bServiceOwned(serviceOwned) {
  CoFreeUnusedLibraries();
  FV_FUNC_TRACE(trace, L"CKPXHALScannerBase");
  BindDriver();
  m_pResultStore = std::make_unique<MSXML6StoreSTL>();
  m_pOperationStore = std::make_unique<MSXML6StoreSTL>();
}

// Binds all or nothing: after this either the module handle and both entry points are set, or all
// three are null. A failure is only logged, so construction still completes, and CallControl then
// answers without reaching a driver.
void CKPXHALScannerBase::BindDriver() {
  const std::wstring path = DriverPath(m_strDriverFile);
  HAL_INFO(L"Attempting to load LLD named %s", path.empty() ? m_strDriverFile.c_str() : path.c_str());
  // Preset because an empty path skips LoadLibraryW; the error line below would otherwise show
  // whatever error an earlier call had left.
  SetLastError(ERROR_MOD_NOT_FOUND);
  m_hLLD = path.empty() ? nullptr : LoadLibraryW(path.c_str());
  if (!m_hLLD) {
    HAL_ERROR(L"Failed to Load LLD Name: %s, GetLastError=0x%08X", m_strDriverFile.c_str(), GetLastError());
    return;
  }
  m_pfnControl = reinterpret_cast<LLDControlProc>(GetProcAddress(m_hLLD, "Control"));
  if (!m_pfnControl) HAL_ERROR(L"Failed to import Control function, GetLastError=0x%08X", GetLastError());
  m_pfnRead = reinterpret_cast<LLDReadProc>(GetProcAddress(m_hLLD, "Read"));
  if (!m_pfnRead) HAL_ERROR(L"Failed to import Read function, GetLastError=0x%08X", GetLastError());
  // One missing export undoes the whole binding. Both lookups run before this test, so the log
  // names each export that is missing.
  if (!m_pfnControl || !m_pfnRead) {
    FreeLibrary(m_hLLD);
    m_hLLD = nullptr;
    m_pfnControl = nullptr;
    m_pfnRead = nullptr;
  }
}

// ReleaseEverything may still unlock and close through the driver, so it has to run before the
// entry points are cleared and the library is freed. The inner block ends the trace before that
// teardown.
CKPXHALScannerBase::~CKPXHALScannerBase() {
  {
    FV_FUNC_TRACE(trace, L"CKPXHALScannerBase::~CKPXHALScannerBase");
    ReleaseEverything();
  }
  if (m_hLockOwnerProcess) CloseHandle(m_hLockOwnerProcess);
  m_pfnControl = nullptr;
  m_pfnRead = nullptr;
  if (m_hLLD) FreeLibrary(m_hLLD);
  m_hLLD = nullptr;
}

// The result store goes before UnlockAndClose, which does not parse driver results; ParseResult
// answers false once the store is gone.
void CKPXHALScannerBase::ReleaseEverything() {
  for (auto& [name, handle] : m_KeptMappings) {
    HAL_INFO(L"Closing orphaned MMFile: %s", name.c_str());
    CloseHandle(handle);
  }
  m_KeptMappings.clear();
  m_pRasterBlockManager.Release();
  m_pResultStore.reset();
  m_pOperationStore.reset();
  UnlockAndClose();
}

// The driver's result string is owned here: it is copied into the answer and freed, so callers
// have no BSTR to release. With withoutDevice the driver gets a null handle, as for opening a
// session or listing devices.
CKPXHALScannerBase::LLDAnswer CKPXHALScannerBase::CallControl(DWORD code, BSTR xmlIn, BSTR* xmlOut, void* bufIn,
                                                              size_t bufInSize, void* bufOut, size_t* bufOutSize,
                                                              bool withoutDevice) {
  LLDAnswer answer;
  if (!m_pfnControl) return answer;
  BSTR result = nullptr;
  answer.ok = m_pfnControl(withoutDevice ? nullptr : m_pvDevHandle, code, xmlIn, xmlOut, bufIn, bufInSize, bufOut,
                           bufOutSize, &result);
  if (result) {
    answer.hasResult = true;
    answer.result.assign(result, SysStringLen(result));
    SysFreeString(result);
  }
  return answer;
}

// Loads the text into the shared m_pResultStore, replacing the previous result; query it before
// the next parse.
bool CKPXHALScannerBase::ParseResult(const std::wstring& resultText) {
  return m_pResultStore && m_pResultStore->ParseXML(resultText.c_str()) && m_pResultStore->SeekRootNode();
}

bool CKPXHALScannerBase::IsBusyResult(const LLDAnswer& answer) {
  // The default of 1 differs from kDriverInUse, so a result without an error code does not count
  // as busy.
  return answer.hasResult && ParseResult(answer.result) &&
         m_pResultStore->GetInt(L"/Result/ErrorCode", 1) == kDriverInUse;
}

void CKPXHALScannerBase::SetLockOwner(LONG pid) {
  // The same id with a handle keeps that handle. The same id without one falls through, so a
  // failed OpenProcess is tried again.
  if (pid == m_lLockOwnerPid && m_hLockOwnerProcess) return;
  if (m_hLockOwnerProcess) CloseHandle(m_hLockOwnerProcess);
  m_lLockOwnerPid = pid;
  // Held from now on, so that the owner's end is seen even when another
  // process gets its id later.
  m_hLockOwnerProcess = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
}

// Polls without blocking: a zero timeout gives WAIT_TIMEOUT while the process runs. An owner whose
// process could not be opened, or whose wait fails, counts as ended; id 0 means that there is no
// owner to end.
bool CKPXHALScannerBase::HasOwnerEnded() {
  if (m_lLockOwnerPid == 0) return false;
  if (!m_hLockOwnerProcess) return true;
  return WaitForSingleObject(m_hLockOwnerProcess, 0) != WAIT_TIMEOUT;
}

// The claimed id serves only for the warning. If a client claims 500 and its connection says 720,
// the answer is 720.
LONG CKPXHALScannerBase::CallerProcessId(LONG claimed, const wchar_t* request) {
  const LONG caller = static_cast<LONG>(pal::com::calling_process_id());
  if (claimed != caller)
    HAL_WARN(L"%s: the caller claims the process id %d; its connection says %d, which is used", request, claimed,
             caller);
  return caller;
}

// Opens an existing event and does not create one, so an unknown name answers false at once
// instead of waiting out timeoutMs. Timeout and wait failure also answer false.
bool CKPXHALScannerBase::WaitNamedEvent(const std::wstring& name, DWORD timeoutMs) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  if (!event) return false;
  const bool signalled = WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
  CloseHandle(event);
  return signalled;
}

// False means that no event of this name could be opened, or that setting it failed.
bool CKPXHALScannerBase::SignalNamedEvent(const std::wstring& name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!event) return false;
  const bool set = SetEvent(event) != FALSE;
  CloseHandle(event);
  return set;
}
