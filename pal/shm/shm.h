// Shared memory: file mappings backed by memory, named or not, and their views.
//
// How it stands on Linux:
// - Only memory-backed mappings exist: CreateFileMappingW takes
//   INVALID_HANDLE_VALUE as its file (any other handle: ERROR_INVALID_HANDLE),
//   PAGE_READWRITE or PAGE_READONLY (SEC_COMMIT may be added; anything else:
//   ERROR_INVALID_PARAMETER) and a size above 0 from its two 32-bit halves.
// - The memory is committed when the mapping is made, so a mapping that does
//   not fit fails then with ERROR_NOT_ENOUGH_MEMORY instead of faulting later.
//   It starts zeroed.
// - A named mapping lives in the namespace of pal/sync/named_object.h: the
//   same name rules, and one namespace with events, semaphores and mutexes (a
//   name of another kind of object: ERROR_INVALID_HANDLE). Its memory is the
//   rest of its namespace file in the runtime folder's objects/ (owner-only, mode 0600),
//   after a record of its size and protection; the size is checked before
//   every view. A mapping exists while any process holds a handle or a view of
//   it, also when holders were killed; then its name is free, and a new
//   mapping of that name starts afresh and zeroed. The memory of a mapping
//   whose holders were all killed goes when its name is used again or the
//   next named object is made, and with FV_ROOT. An unnamed mapping's memory
//   is a memfd.
//   Creating an existing name opens it (with its own size and protection) and
//   sets the last error to ERROR_ALREADY_EXISTS; a new one sets it to 0.
// - Access: a handle from CreateFileMappingW has all access; one from
//   OpenFileMappingW what it asked for (FILE_MAP_WRITE on a PAGE_READONLY
//   mapping is refused with ERROR_ACCESS_DENIED). MapViewOfFile with
//   FILE_MAP_WRITE needs a writable mapping and a handle with write access
//   (ERROR_ACCESS_DENIED); FILE_MAP_COPY is not supported
//   (ERROR_INVALID_PARAMETER).
// - Views: the offset is a multiple of the allocation granularity, 64 KiB
//   (ERROR_MAPPED_ALIGNMENT otherwise); the view lies inside the mapping
//   (ERROR_ACCESS_DENIED otherwise), size 0 meaning up to the end. The checks
//   happen before anything is mapped, so a view never reaches past the memory.
//   UnmapViewOfFile takes only the base address of a view
//   (ERROR_INVALID_ADDRESS otherwise), once for each view made there.
// - A process maps a mapping's memory whole once (for reading, and for
//   writing when a view asks for it) and each view is a place in it, so that
//   views made and unmapped for every block cost no mapping work; two views
//   of one offset through one handle share their address. The memory leaves
//   the process's address space when the mapping does.
#pragma once

#include "pal/base/base.h"

#ifndef PAGE_READONLY
#define PAGE_READONLY 0x02u
#endif
#ifndef PAGE_READWRITE
#define PAGE_READWRITE 0x04u
#endif
#ifndef SEC_COMMIT
#define SEC_COMMIT 0x08000000u
#endif

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif

namespace pal {
// The granularity of view offsets, as the allocation granularity of Windows.
inline constexpr ULONGLONG kAllocationGranularity = 65536;

// What a mapping handle stands for: its size, whether it is writable, and the
// process that made the mapping (the one whose CreateFileMappingW made it
// afresh; for an unnamed mapping this process).
struct FileMappingInfo {
  ULONGLONG size = 0;
  bool writable = false;
  DWORD creator_pid = 0;
};
// False with ERROR_INVALID_HANDLE for a handle that is not a mapping.
bool file_mapping_info(HANDLE mapping, FileMappingInfo& info);

// True when the process `pid` made the mapping: its id and its start time
// match those recorded at creation, so a later process that got the maker's
// id does not count as the maker. False for any other handle.
bool is_mapping_creator(HANDLE mapping, DWORD pid);
}  // namespace pal

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

inline HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                DWORD maximumSizeLow, LPCWSTR name) {
  return CreateFileMappingW(file, attributes, protect, maximumSizeHigh, maximumSizeLow, name);
}
inline HANDLE OpenFileMapping(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  return OpenFileMappingW(desiredAccess, inheritHandle, name);
}
