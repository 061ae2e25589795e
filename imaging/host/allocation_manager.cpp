/*
 * Creates or takes over shared buffers, maps them whole and holds one counted reference per map
 * entry until that mapping is removed. Lookups by address go through find_locked, which leads from
 * an address inside a mapping back to its start. The mutex is not recursive, so a method that
 * already holds it must call find_locked and not FindPtr.
 */
#include "imaging/host/allocation_manager.h"

#include "pal/com/atl.h"

namespace keenra {

AllocationManager& AllocationManager::instance() {
  static AllocationManager* manager = new AllocationManager;  // lives until the process ends
  return *manager;
}

IVBuffer* new_buffer_object() {
  IVBuffer* buffer = nullptr;
  if (FAILED(CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, pal::com::uuid_of<IVBuffer>(),
                              reinterpret_cast<void**>(&buffer)))) {
    return nullptr;
  }
  return buffer;
}

BYTE* AllocationManager::AllocateFunction(ULONGLONG size) {
  IVBuffer* buffer = new_buffer_object();
  if (!buffer) return nullptr;
  CComBSTR name(L"AllocMgr");
  if (FAILED(buffer->Create(size, name))) {
    buffer->Release();
    return nullptr;
  }
  std::lock_guard guard(lock_);
  BYTE* view = nullptr;
  if (FAILED(buffer->MapView(0, size, &view)) || !view) {
    buffer->Release();
    return nullptr;
  }
  buffers_[view] = buffer;  // the creating reference becomes the map's
  return view;
}

BYTE* AllocationManager::AddVBuffer(IVBuffer* buffer, ULONGLONG* size) {
  if (!buffer) return nullptr;
  std::lock_guard guard(lock_);
  ULONGLONG whole = 0;
  BYTE* view = nullptr;
  if (FAILED(buffer->GetSize(&whole)) || whole == 0 || FAILED(buffer->MapView(0, whole, &view)) || !view) {
    buffer->Release();
    return nullptr;
  }
  buffers_[view] = buffer;
  if (size) *size = whole;
  return view;
}

// The caller must hold lock_. The map is ordered by start, so the scan stops at the first start
// above the address. A mapping at 0x1000 of 0x100 bytes holds 0x10FF (offset 0xFF) but not 0x1100.
// A buffer that cannot tell its size is passed over.
BYTE* AllocationManager::find_locked(const BYTE* address) {
  for (auto& [start, buffer] : buffers_) {
    if (start > address) break;
    ULONGLONG size = 0;
    if (SUCCEEDED(buffer->GetSize(&size)) &&
        static_cast<std::uint64_t>(address - start) < static_cast<std::uint64_t>(size)) {
      return start;
    }
  }
  return nullptr;
}

BYTE* AllocationManager::FindPtr(const BYTE* address) {
  std::lock_guard guard(lock_);
  return find_locked(address);
}

void AllocationManager::FreeFunction(BYTE* address) {
  std::lock_guard guard(lock_);
  BYTE* start = find_locked(address);
  // An address inside a mapping is ignored; only its exact start frees it.
  if (!start || start != address) return;
  IVBuffer* buffer = buffers_[start];
  buffer->UnmapView(start);
  buffer->Release();
  buffers_.erase(start);
}

void AllocationManager::GetVBuffer(IVBuffer** out, const BYTE* address) {
  if (!out) return;
  std::lock_guard guard(lock_);
  BYTE* start = find_locked(address);
  if (!start) return;
  IVBuffer* buffer = buffers_[start];
  // The new reference is taken before the old one in *out is dropped, so a buffer already held
  // there cannot reach zero in between. On entry *out must be null or a counted reference.
  buffer->AddRef();
  if (*out) (*out)->Release();
  *out = buffer;
}

bool AllocationManager::ReleaseVBuffer(const std::wstring& name) {
  std::lock_guard guard(lock_);
  for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
    CComBSTR own;
    if (FAILED(it->second->GetName(&own)) || !own) continue;
    if (std::wstring(own, SysStringLen(own)) != name) continue;
    it->second->UnmapView(it->first);
    it->second->Release();
    // The erase invalidates the iterator, so the search ends with the first match.
    buffers_.erase(it);
    return true;
  }
  return false;
}

std::size_t AllocationManager::count() {
  std::lock_guard guard(lock_);
  return buffers_.size();
}

}  // namespace keenra
