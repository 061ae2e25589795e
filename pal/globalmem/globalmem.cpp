/*
 * Hands out malloc memory behind handles that are checked on each use. A fixed block's handle is
 * its address and is looked up in by_address; a moveable block's handle encodes a slot and a
 * generation and is looked up in slots. Callers' handles pass through find, except in
 * GlobalHandle, which goes from address to handle. One mutex guards all tables and block fields,
 * so the helpers that take a Heap expect it to be held already. The Local functions forward to the
 * Global ones.
 */
#include "pal/globalmem/globalmem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Owned by the heap tables from GlobalAlloc to GlobalFree. The size is what the caller last asked
// for, not what malloc reserved: after shrinking from 1000 to 10 bytes, growing to 500 needs new
// memory.
struct Block {
  std::byte* data = nullptr;
  std::size_t size = 0;
  bool moveable = false;
  std::size_t slot = 0;      // moveable blocks: their slot in the handle table
  unsigned locks = 0;        // moveable blocks only
};

// A null block marks a free slot. Because generations start at 1, a small made-up value such as
// 0x6, which decodes to slot 1 and generation 0, never matches.
struct Slot {
  Block* block = nullptr;
  std::uint32_t generation = 1;
};

// Moveable handles are 2 modulo 4: addresses from the heap are multiples of
// 16 and kernel handles multiples of 4, so a moveable handle is never taken
// for either. The low 32 bits hold (slot << 2) | 2, the high bits the slot's
// generation.
constexpr std::uintptr_t kMoveableTag = 2;
// Keeps (slot << 2) | 2 within the low 32 bits, so that a slot number can't spill into the
// generation.
constexpr std::size_t kMaxSlots = std::size_t{1} << 29;
constexpr unsigned kMaxLocks = GMEM_LOCKCOUNT;

// The address table holds fixed and moveable blocks alike, so its size is the number of live
// blocks. In fail_after, -1 means no limit, 0 means that every allocation fails, and a positive
// number is how many may still succeed.
struct Heap {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, Block*> by_address;
  std::vector<Slot> slots;
  std::vector<std::size_t> free_slots;
  long fail_after = -1;
};

Heap& heap() {
  // Never destroyed: blocks may be freed from static destructors of other
  // libraries after this one's would have run.
  static Heap* h = new Heap;
  return *h;
}

std::uintptr_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Slot 3 with generation 1 becomes 0x10000000E: 1 in the high half, 3 << 2 = 12 plus the tag 2 in
// the low half.
HGLOBAL encode(std::size_t slot, std::uint32_t generation) {
  std::uint64_t value = (static_cast<std::uint64_t>(generation) << 32) | (static_cast<std::uint64_t>(slot) << 2) |
                        kMoveableTag;
  return reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(value));
}

HGLOBAL handle_of(const Block& block, const Heap& h) {
  return block.moveable ? encode(block.slot, h.slots[block.slot].generation) : reinterpret_cast<HGLOBAL>(block.data);
}

// The live block behind a handle; null (ERROR_INVALID_HANDLE) otherwise.
// Callers hold the heap lock.
Block* find(Heap& h, HGLOBAL handle) {
  auto value = static_cast<std::uint64_t>(address_of(handle));
  if (handle && (value & 3) == kMoveableTag) {
    auto slot = static_cast<std::size_t>((value & 0xFFFFFFFFu) >> 2);
    auto generation = static_cast<std::uint32_t>(value >> 32);
    // The generation check refuses a freed handle whose slot now belongs to another block.
    if (slot < h.slots.size() && h.slots[slot].block && h.slots[slot].generation == generation) {
      return h.slots[slot].block;
    }
  } else if (handle) {
    auto it = h.by_address.find(address_of(handle));
    // The data address of a moveable block is in the table too, for GlobalHandle, but it doesn't
    // count as a handle.
    if (it != h.by_address.end() && !it->second->moveable) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

bool flags_valid(UINT flags) { return (flags & ~GMEM_VALID_FLAGS) == 0 && (flags & GMEM_MODIFY) == 0; }

// Memory for a block, or null when the size is too large, the test countdown
// says so or the system has none. Callers hold the heap lock.
std::byte* allocate(Heap& h, std::size_t size) {
  if (size > pal::kGlobalMaxBlockSize) return nullptr;
  // Checked after the size limit, so an oversized request does not use up one of the allowed
  // successes.
  if (h.fail_after == 0) return nullptr;
  if (h.fail_after > 0) --h.fail_after;
  // malloc may return null for 0 bytes, which would look like a failure; asking for at least 1
  // gives an empty block an address of its own.
  return static_cast<std::byte*>(std::malloc(std::max<std::size_t>(size, 1)));
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (!flags_valid(uFlags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Heap& h = heap();
  std::lock_guard guard(h.lock);
  const bool moveable = (uFlags & GMEM_MOVEABLE) != 0;
  std::size_t slot = 0;
  // Tested before any memory is taken, so this failure has nothing to undo.
  if (moveable && h.free_slots.empty() && h.slots.size() >= kMaxSlots) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::byte* data = allocate(h, dwBytes);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (uFlags & GMEM_ZEROINIT) std::memset(data, 0, dwBytes);
  auto* block = new Block{data, dwBytes, moveable, 0, 0};
  if (moveable) {
    if (!h.free_slots.empty()) {
      // The slot freed last is reused first. GlobalFree has already raised its generation, so the
      // new handle differs from the old one.
      slot = h.free_slots.back();
      h.free_slots.pop_back();
    } else {
      slot = h.slots.size();
      h.slots.emplace_back();
    }
    h.slots[slot].block = block;
    block->slot = slot;
  }
  h.by_address.emplace(address_of(data), block);
  return handle_of(*block, h);
}

LPVOID GlobalLock(HGLOBAL hMem) {
  Heap& h = heap();
  std::lock_guard guard(h.lock);
  Block* block = find(h, hMem);
  if (!block) return nullptr;
  // The count stops at 255 to fit GMEM_LOCKCOUNT. Further locks are not recorded, so after 300
  // locks the 255th unlock already brings it to 0.
  if (block->moveable && block->locks < kMaxLocks) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  Heap& h = heap();
  std::lock_guard guard(h.lock);
  Block* block = find(h, hMem);
  if (!block) return FALSE;
  if (!block->moveable) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  Heap& h = heap();
  Block* block;
  {
    std::lock_guard guard(h.lock);
    block = find(h, hMem);
    if (!block) return hMem;
    // The entry must go before the memory does: once freed, the same address may be given to
    // another thread's block, and a later erase would remove that block's entry.
    h.by_address.erase(address_of(block->data));
    if (block->moveable) {
      Slot& slot = h.slots[block->slot];
      slot.block = nullptr;
      // Generation 0 is never handed out, so a wrapped counter skips it.
      if (++slot.generation == 0) slot.generation = 1;
      h.free_slots.push_back(block->slot);
    }
  }
  // Outside the lock, since no table leads to the block any more and other threads need not wait.
  std::free(block->data);
  delete block;
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  Heap& h = heap();
  std::lock_guard guard(h.lock);
  Block* block = find(h, hMem);
  if (!block) return 0;
  if (block->size == 0) SetLastError(NO_ERROR);
  return block->size;
}

HGLOBAL GlobalHandle(LPCVOID pMem) {
  Heap& h = heap();
  std::lock_guard guard(h.lock);
  auto it = pMem ? h.by_address.find(address_of(pMem)) : h.by_address.end();
  if (it == h.by_address.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle_of(*it->second, h);
}

UINT GlobalFlags(HGLOBAL hMem) {
  Heap& h = heap();
  std::lock_guard guard(h.lock);
  Block* block = find(h, hMem);
  if (!block) return GMEM_INVALID_HANDLE;
  return block->locks & GMEM_LOCKCOUNT;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  if (!flags_valid(uFlags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Heap& h = heap();
  std::byte* old_data = nullptr;
  HGLOBAL result;
  {
    std::lock_guard guard(h.lock);
    Block* block = find(h, hMem);
    if (!block) return nullptr;
    if (dwBytes <= block->size) {
      // Shrinking keeps the block where it is.
      block->size = dwBytes;
      return handle_of(*block, h);
    }
    // An unlocked moveable block may move without being asked, as nobody should be holding its
    // address. A locked or fixed one needs GMEM_MOVEABLE in the call.
    const bool may_move = (uFlags & GMEM_MOVEABLE) != 0 || (block->moveable && block->locks == 0);
    // Growth always takes fresh memory and never extends in place. Until it succeeds nothing is
    // changed, so a failure leaves the block as it was.
    std::byte* data = may_move ? allocate(h, dwBytes) : nullptr;
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Here block->size is still the old, smaller size: growing from 4 to 1000 copies 4 bytes and
    // clears at most the other 996.
    std::memcpy(data, block->data, block->size);
    if (uFlags & GMEM_ZEROINIT) std::memset(data + block->size, 0, dwBytes - block->size);
    h.by_address.erase(address_of(block->data));
    old_data = block->data;
    block->data = data;
    block->size = dwBytes;
    h.by_address.emplace(address_of(data), block);
    result = handle_of(*block, h);
  }
  std::free(old_data);
  return result;
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return GlobalAlloc(uFlags, uBytes); }
HLOCAL LocalFree(HLOCAL hMem) { return GlobalFree(hMem); }
LPVOID LocalLock(HLOCAL hMem) { return GlobalLock(hMem); }
BOOL LocalUnlock(HLOCAL hMem) { return GlobalUnlock(hMem); }
SIZE_T LocalSize(HLOCAL hMem) { return GlobalSize(hMem); }

namespace pal {

std::size_t global_live_block_count() {
  Heap& h = heap();
  std::lock_guard guard(h.lock);
  return h.by_address.size();
}

void global_fail_allocations_after(long succeeding) {
  Heap& h = heap();
  std::lock_guard guard(h.lock);
  // All negative values become -1, the one value below zero that the heap stores.
  h.fail_after = succeeding < 0 ? -1 : succeeding;
}

}  // namespace pal
