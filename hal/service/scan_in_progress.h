// ScanInProgressFlag: set by the first Read of a locked client, it keeps every
// client of the service process from opening a driver session until the
// owning client unlocks, closes or ends. One per process, with its owner (the
// reading object's lock-owner process id), under the scan-in-progress lock.
#pragma once

#include <mutex>

#include "pal/base/types.h"

namespace kpxhal {

class ScanInProgress {
 public:
  static ScanInProgress& Instance();

  // Sets the flag with `owner` as its owner.
  void Set(LONG owner);
  // Clears the flag (the owner value stays) when `owner` is not 0 and owns it.
  void ClearIfOwner(LONG owner);
  bool IsSet();
  LONG Owner();

  // The lock itself (re-entrant), for callers that nest it as the lock order
  // says: object lock before it, list lock before it.
  std::recursive_mutex& Lock() { return m_lock; }

 private:
  std::recursive_mutex m_lock;
  bool m_flag = false;
  LONG m_owner = 0;
};

}  // namespace kpxhal
