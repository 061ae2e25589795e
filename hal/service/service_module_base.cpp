/*
 * Keeps the list of client scanners and the list of those that have turned button polling off, and
 * clears away clients whose owner process has ended. Device strings, clients and button state have
 * separate locks. Where the client and button locks are both needed, m_listLock is taken first.
 * Calls come back into this class on the same thread while a lock is held, so both must allow
 * being taken again by their holder.
 */
#include "hal/service/service_module_base.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<CKPXHALServiceModuleBase*> g_module{nullptr};

}  // namespace

// Published before the derived constructor has run; Instance() returns null until then.
CKPXHALServiceModuleBase::CKPXHALServiceModuleBase() { g_module = this; }

CKPXHALServiceModuleBase::~CKPXHALServiceModuleBase() {
  // The exchange writes to its first argument on failure, so it needs a local copy. The pointer is
  // cleared only if it still names this object.
  CKPXHALServiceModuleBase* self = this;
  g_module.compare_exchange_strong(self, nullptr);
}

CKPXHALServiceModuleBase* CKPXHALServiceModuleBase::Instance() { return g_module; }

void CKPXHALServiceModuleBase::SetDevice(const std::wstring& symbolicName, const std::wstring& driverFile,
                                         const std::wstring& firmwareUpdater) {
  std::lock_guard guard(m_deviceLock);
  m_symbolicName = symbolicName;
  m_driverFile = driverFile;
  m_firmwareUpdater = firmwareUpdater;
}

std::wstring CKPXHALServiceModuleBase::SymbolicName() {
  std::lock_guard guard(m_deviceLock);
  return m_symbolicName;
}

std::wstring CKPXHALServiceModuleBase::DriverFile() {
  std::lock_guard guard(m_deviceLock);
  return m_driverFile;
}

std::wstring CKPXHALServiceModuleBase::FirmwareUpdater() {
  std::lock_guard guard(m_deviceLock);
  return m_firmwareUpdater;
}

void CKPXHALServiceModuleBase::AddScanner(CKPXHALScannerBase* scanner) {
  std::lock_guard guard(m_listLock);
  m_clients.push_back(scanner);
}

void CKPXHALServiceModuleBase::RemoveScanner(CKPXHALScannerBase* scanner) {
  std::lock_guard guard(m_listLock);
  auto it = std::find(m_clients.begin(), m_clients.end(), scanner);
  if (it != m_clients.end()) m_clients.erase(it);
  // Also takes the scanner off the button list, so no pointer to a removed object stays there to
  // keep polling off.
  EnableButtonThread(scanner);
}

// The copy holds raw pointers, so a caller that uses them must keep the scanners from being
// removed meanwhile.
std::vector<CKPXHALScannerBase*> CKPXHALServiceModuleBase::Scanners() {
  std::lock_guard guard(m_listLock);
  return m_clients;
}

// The slot comes by reference so that it is read under the list lock. The count thus rises either
// before a sweep tests it or after the sweep is over. Each call is paired with LeaveRequest, which
// accepts the null an empty slot gives.
CKPXHALScannerBase* CKPXHALServiceModuleBase::EnterRequest(CKPXHALScannerBase* const& slot) {
  std::lock_guard guard(m_listLock);
  CKPXHALScannerBase* scanner = slot;
  if (scanner) ++scanner->RequestsRunning();
  return scanner;
}

void CKPXHALServiceModuleBase::LeaveRequest(CKPXHALScannerBase* scanner) {
  if (scanner) --scanner->RequestsRunning();
}

void CKPXHALServiceModuleBase::SetServiceScanner(CKPXHALScannerBase* scanner) {
  std::lock_guard guard(m_buttonLock);
  m_serviceScanner = scanner;
}

CKPXHALScannerBase* CKPXHALServiceModuleBase::ServiceScanner() {
  std::lock_guard guard(m_buttonLock);
  return m_serviceScanner;
}

std::vector<CKPXHALScannerBase*> CKPXHALServiceModuleBase::ButtonDisabledScanners() {
  std::lock_guard guard(m_buttonLock);
  return m_buttonDisabled;
}

// Each release can change m_clients and so invalidate the iteration, which is why the search
// starts again after every one and ends with a pass that finds nothing.
void CKPXHALServiceModuleBase::ReleaseDeadClients() {
  std::lock_guard guard(m_listLock);
  for (bool again = true; again;) {
    again = false;
    for (CKPXHALScannerBase* scanner : m_clients) {
      // An object whose request is running now is left for a later sweep.
      if (scanner->RequestsRunning() > 0 || !scanner->HasOwnerEnded()) continue;
      const DWORD ended = static_cast<DWORD>(scanner->GetLockOwnerPid());
      {
        std::lock_guard buttons(m_buttonLock);
        // EnableButtonThread erases the entry it is given, so this ends. With entries A:40, B:40
        // and C:52 and process 40 ended, A and B go and C stays.
        for (;;) {
          auto entry = std::find_if(m_buttonPids.begin(), m_buttonPids.end(),
                                    [ended](const auto& e) { return e.second == ended; });
          if (entry == m_buttonPids.end()) break;
          EnableButtonThread(entry->first);
        }
      }
      if (IHALScannerParent* parent = scanner->GetParent()) parent->ReleaseScanner();
      // Removed from the list (and deleted) by its parent; a parent that
      // keeps it leaves it out of this sweep.
      auto still = std::find(m_clients.begin(), m_clients.end(), scanner);
      // After the release scanner may be deleted; its address is only compared here, never
      // followed.
      if (still != m_clients.end()) m_clients.erase(still);
      again = true;
      break;
    }
  }
}

void CKPXHALServiceModuleBase::DisableButtonThread(CKPXHALScannerBase* scanner, DWORD processId) {
  // Runs before m_buttonLock is taken, because the sweep takes m_listLock first; the reverse order
  // could deadlock with it.
  ReleaseDeadClients();
  std::lock_guard guard(m_buttonLock);
  // A repeated request changes nothing and keeps the process id of the first.
  if (std::find(m_buttonDisabled.begin(), m_buttonDisabled.end(), scanner) != m_buttonDisabled.end()) return;
  m_buttonDisabled.push_back(scanner);
  m_buttonPids[scanner] = processId;
  if (m_serviceScanner) m_serviceScanner->SetButtonPollingEnabled(m_buttonDisabled.empty());
}

// Also works for a scanner that never disabled the buttons: both erasures then find nothing.
void CKPXHALServiceModuleBase::EnableButtonThread(CKPXHALScannerBase* scanner) {
  std::lock_guard guard(m_buttonLock);
  auto it = std::find(m_buttonDisabled.begin(), m_buttonDisabled.end(), scanner);
  if (it != m_buttonDisabled.end()) m_buttonDisabled.erase(it);
  m_buttonPids.erase(scanner);
  if (m_serviceScanner) m_serviceScanner->SetButtonPollingEnabled(m_buttonDisabled.empty());
}
