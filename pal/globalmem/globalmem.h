// The global heap: GlobalAlloc and its family, and LocalAlloc/LocalFree.
//
// How it stands on Linux:
// - Every block is recorded in one process-wide table, so every function
//   checks the handle or pointer it is given: a null, foreign, made-up or
//   already freed value is refused with ERROR_INVALID_HANDLE and never
//   dereferenced.
// - A GMEM_FIXED block's handle is its address, as on Windows. A GMEM_MOVEABLE
//   block has a handle of its own (never equal to any address or kernel
//   handle; it carries a generation, so a freed handle does not come back when
//   its slot is reused); GlobalLock gives the address and counts the locks.
//   Blocks never move while they exist, except through GlobalReAlloc.
// - Blocks are not zero-filled unless GMEM_ZEROINIT is given. A block of 0
//   bytes is a valid block of size 0 whose lock gives a unique address.
// - Sizes above pal::kGlobalMaxBlockSize are refused with
//   ERROR_NOT_ENOUGH_MEMORY before any allocation is tried.
// - Local memory is the same heap (LMEM_* have the GMEM_* values).
#pragma once

#include <cstddef>

#include "pal/base/errors.h"
#include "pal/base/types.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_NOT_BANKED 0x1000u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GMEM_NOTIFY 0x4000u
#define GMEM_LOWER GMEM_NOT_BANKED
#define GMEM_VALID_FLAGS 0x7F72u
#define GMEM_INVALID_HANDLE 0x8000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// GlobalFlags: the lock count in the low byte, and these bits.
#define GMEM_DISCARDED 0x4000u
#define GMEM_LOCKCOUNT 0x00FFu

#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

// The functions have C linkage, as on Windows, so that a C program (or one
// that binds them by name) finds them under their own names.
extern "C" {

// A new block, or null (ERROR_NOT_ENOUGH_MEMORY; ERROR_INVALID_PARAMETER for
// flags outside GMEM_VALID_FLAGS or with GMEM_MODIFY).
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);

// The block's address. A moveable block's lock count rises (at most 255; a
// further lock still gives the address). Null with ERROR_INVALID_HANDLE.
LPVOID GlobalLock(HGLOBAL hMem);

// Lowers a moveable block's lock count: TRUE while it stays locked, FALSE with
// NO_ERROR when it reaches 0, FALSE with ERROR_NOT_LOCKED when it was not
// locked. A fixed block has no lock count: FALSE with NO_ERROR. A bad handle:
// FALSE with ERROR_INVALID_HANDLE.
BOOL GlobalUnlock(HGLOBAL hMem);

// Frees a block, locked or not: null on success; the handle itself with
// ERROR_INVALID_HANDLE when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL hMem);

// The block's size in bytes; 0 with ERROR_INVALID_HANDLE for a bad handle (a
// block of 0 bytes gives 0 with NO_ERROR).
SIZE_T GlobalSize(HGLOBAL hMem);

// The handle of the block that starts at the address (an address that
// GlobalLock returned or a fixed block's handle); null with
// ERROR_INVALID_HANDLE for any other address.
HGLOBAL GlobalHandle(LPCVOID pMem);

// The lock count in GMEM_LOCKCOUNT; GMEM_INVALID_HANDLE for a bad handle.
UINT GlobalFlags(HGLOBAL hMem);

// Changes a block's size (GMEM_ZEROINIT clears the bytes added). A moveable
// block keeps its handle; while it is locked its data moves only when uFlags
// holds GMEM_MOVEABLE. A fixed block moves (and gets a new handle, its new
// address) only when uFlags holds GMEM_MOVEABLE. A block that would have to
// move and may not: null with ERROR_NOT_ENOUGH_MEMORY, the block unchanged.
// GMEM_MODIFY is not supported (ERROR_INVALID_PARAMETER).
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);
LPVOID LocalLock(HLOCAL hMem);
BOOL LocalUnlock(HLOCAL hMem);
SIZE_T LocalSize(HLOCAL hMem);

}  // extern "C"

namespace pal {

// The largest block the heap hands out (1 TiB).
inline constexpr std::size_t kGlobalMaxBlockSize = std::size_t{1} << 40;

// How many global or local blocks are live in this process (for tests that
// check that nothing leaks).
std::size_t global_live_block_count();

// For tests of out-of-memory paths: the next `succeeding` allocations (and
// growing reallocations) succeed, every later one fails as if memory ran out,
// until the next call. A negative value switches the failure off.
void global_fail_allocations_after(long succeeding);

}  // namespace pal
