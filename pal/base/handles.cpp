/*
 * Hands out handles as numbers that name a slot and a generation in one process-wide table, and
 * checks both before giving the object back. Inserting fills a free or new slot; removing empties
 * it, raises its generation and only then runs the object's close hook. The table's state is
 * touched only under its mutex, while objects stay alive through shared pointers. CloseHandle and
 * DuplicateHandle are built on these steps.
 */
#include "pal/base/handles.h"

#include <mutex>
#include <vector>

namespace pal {

KernelObject::~KernelObject() = default;

namespace {

// Handle values look like Windows ones: multiples of four, never 0 and never
// the pseudo handles -1/-2. The low 32 bits hold (slot + 1) * 4, the high bits
// the slot's generation.
struct Slot {
  std::shared_ptr<KernelObject> object;
  std::uint32_t generation = 1;
};

// At this limit (index + 1) * 4 is at most 1 << 26, so the slot part never spills into the
// generation bits.
constexpr std::size_t kMaxHandles = 1u << 24;

struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  // Emptied slots, the last closed reused first; each keeps its raised generation for the next
  // object.
  std::vector<std::size_t> free_slots;
  std::size_t open = 0;
};

Table& table() {
  // Never destroyed: handles may be closed from static destructors of other
  // libraries after this one's would have run.
  static Table* t = new Table;
  return *t;
}

// Slot 0 in generation 1 gives 0x100000004; slot 2 in generation 3 gives 0x30000000C.
HANDLE encode(std::size_t index, std::uint32_t generation) {
  std::uint64_t value = (static_cast<std::uint64_t>(generation) << 32) | ((index + 1) * 4);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

// Checks only the form of the value. The index may still lie past the table and the generation may
// be stale, so callers compare both under the lock.
bool decode(HANDLE handle, std::size_t& index, std::uint32_t& generation) {
  auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  std::uint64_t low = value & 0xFFFFFFFFu;
  if (low == 0 || (low & 3) != 0) return false;
  index = static_cast<std::size_t>(low / 4 - 1);
  generation = static_cast<std::uint32_t>(value >> 32);
  return true;
}

}  // namespace

HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& t = table();
  std::lock_guard guard(t.lock);
  std::size_t index;
  if (!t.free_slots.empty()) {
    index = t.free_slots.back();
    t.free_slots.pop_back();
  } else {
    if (t.slots.size() >= kMaxHandles) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    index = t.slots.size();
    t.slots.emplace_back();
  }
  Slot& slot = t.slots[index];
  slot.object = std::move(object);
  ++t.open;
  return encode(index, slot.generation);
}

std::shared_ptr<KernelObject> lookup_handle(HANDLE handle) {
  std::size_t index;
  std::uint32_t generation;
  if (!decode(handle, index, generation)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Table& t = table();
  std::lock_guard guard(t.lock);
  if (index >= t.slots.size() || t.slots[index].generation != generation || !t.slots[index].object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The returned copy shares ownership, so the object outlives a close by another thread after the
  // lock is released.
  return t.slots[index].object;
}

bool remove_handle(HANDLE handle) {
  std::size_t index;
  std::uint32_t generation;
  if (!decode(handle, index, generation)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Declared outside the locked block so that the slot's reference, perhaps the last one, is
  // dropped after the mutex is free.
  std::shared_ptr<KernelObject> released;
  {
    Table& t = table();
    std::lock_guard guard(t.lock);
    if (index >= t.slots.size() || t.slots[index].generation != generation || !t.slots[index].object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    Slot& slot = t.slots[index];
    released = std::move(slot.object);
    slot.object.reset();
    // Generation 0 is never handed out, so a wrapped counter skips it.
    if (++slot.generation == 0) slot.generation = 1;
    t.free_slots.push_back(index);
    --t.open;
  }
  // Outside the table lock: closing may run arbitrary cleanup, which may itself
  // use handles.
  released->on_handle_closed();
  return true;
}

std::size_t open_handle_count() {
  Table& t = table();
  std::lock_guard guard(t.lock);
  return t.open;
}

}  // namespace pal

BOOL CloseHandle(HANDLE handle) {
  // These values never reach the table: the low bits of -1 and -2 are not a multiple of four, so
  // decode would refuse them.
  if (handle == FV_CURRENT_PROCESS_PSEUDO || handle == FV_CURRENT_THREAD_PSEUDO) return TRUE;
  return pal::remove_handle(handle) ? TRUE : FALSE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, LPHANDLE targetHandle,
                     DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD options) {
  if (sourceProcess != FV_CURRENT_PROCESS_PSEUDO || targetProcess != FV_CURRENT_PROCESS_PSEUDO) {
    return pal::fail(ERROR_NOT_SUPPORTED);
  }
  if (!targetHandle) return pal::fail(ERROR_INVALID_PARAMETER);
  auto object = pal::lookup_handle(sourceHandle);
  if (!object) return FALSE;
  HANDLE copy = pal::insert_handle(object);
  if (!copy) return FALSE;
  *targetHandle = copy;
  // The copy already owns the object here, so closing the source cannot destroy it, though its
  // close hook still runs.
  if (options & DUPLICATE_CLOSE_SOURCE) pal::remove_handle(sourceHandle);
  return TRUE;
}
