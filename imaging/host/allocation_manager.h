// The host's record of the named shared buffers it has mapped, keyed by the
// start of each mapping, so a buffer can be found again from an address or by
// its name. One per process, guarded by one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "pal/sharedbuffers/shared_buffers.h"

namespace keenra {

class AllocationManager {
 public:
  static AllocationManager& instance();

  // A new named buffer ("AllocMgr...") of `size` bytes, mapped whole and
  // recorded; null when it cannot be made or mapped.
  BYTE* AllocateFunction(ULONGLONG size);
  // Maps an existing buffer whole and records it; takes over the caller's
  // reference (released when nothing is recorded). The mapping's size goes to
  // *size. Null on failure.
  BYTE* AddVBuffer(IVBuffer* buffer, ULONGLONG* size = nullptr);
  // The start of the recorded mapping that holds the address, or null.
  BYTE* FindPtr(const BYTE* address);
  // Unmaps and forgets the mapping that starts at the address.
  void FreeFunction(BYTE* address);
  // The buffer whose mapping holds the address, with a new reference; *out
  // stays as it was when there is none.
  void GetVBuffer(IVBuffer** out, const BYTE* address);
  // Unmaps and forgets the buffer of exactly that name; false when none.
  bool ReleaseVBuffer(const std::wstring& name);
  // The number of recorded mappings.
  std::size_t count();

 private:
  AllocationManager() = default;
  BYTE* find_locked(const BYTE* address);

  std::mutex lock_;
  std::map<BYTE*, IVBuffer*> buffers_;
};

// A new buffer object of the shared-buffer class, or null.
IVBuffer* new_buffer_object();

}  // namespace keenra
