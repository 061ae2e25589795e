/*
 * Keeps one process-wide flag together with its owner; each accessor takes the re-entrant lock
 * itself, so a thread that already holds Lock() can still call them.
 */
#include "hal/service/scan_in_progress.h"

namespace kpxhal {

ScanInProgress& ScanInProgress::Instance() {
  static ScanInProgress instance;
  return instance;
}

void ScanInProgress::Set(LONG owner) {
  std::lock_guard guard(m_lock);
  m_flag = true;
  m_owner = owner;
}

void ScanInProgress::ClearIfOwner(LONG owner) {
  std::lock_guard guard(m_lock);
  if (m_owner != 0 && m_owner == owner) m_flag = false;
}

bool ScanInProgress::IsSet() {
  std::lock_guard guard(m_lock);
  return m_flag;
}

LONG ScanInProgress::Owner() {
  std::lock_guard guard(m_lock);
  return m_owner;
}

}  // namespace kpxhal
