// The process-wide handle table of kernel objects.
//
// Every kernel object (event, mutex, semaphore, thread, process, file mapping,
// file or device) is a subclass of pal::KernelObject owned by shared pointers;
// a HANDLE is a checked index into this table, so a closed, foreign or made-up
// handle is refused with ERROR_INVALID_HANDLE instead of being dereferenced.
// A handle value carries a generation, so a closed handle does not come back to
// life when its slot is reused.
#pragma once

#include <memory>
#include <typeinfo>

#include "pal/base/errors.h"
#include "pal/base/types.h"

namespace pal {

class KernelObject {
 public:
  virtual ~KernelObject();
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  // Called when one handle to this object is closed (the object itself lives on
  // while other handles or owners hold it).
  virtual void on_handle_closed() {}
};

// Adds an object and returns its new handle; nullptr when the table is full
// (the last error is then ERROR_NOT_ENOUGH_MEMORY).
HANDLE insert_handle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or nullptr (last error ERROR_INVALID_HANDLE) for
// a null, closed or unknown handle.
std::shared_ptr<KernelObject> lookup_handle(HANDLE handle);

// The object behind a handle when it is of type T; otherwise nullptr with
// ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> lookup_handle_as(HANDLE handle) {
  auto object = lookup_handle(handle);
  if (!object) return nullptr;
  auto typed = std::dynamic_pointer_cast<T>(object);
  if (!typed) SetLastError(ERROR_INVALID_HANDLE);
  return typed;
}

// Removes a handle from the table; the object goes when its last owner goes.
bool remove_handle(HANDLE handle);

// How many handles are open in this process (for tests that check nothing
// leaks).
std::size_t open_handle_count();

}  // namespace pal

// The pseudo handles of the current process and thread.
#define FV_CURRENT_PROCESS_PSEUDO (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define FV_CURRENT_THREAD_PSEUDO (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)))

BOOL CloseHandle(HANDLE handle);

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

// Duplicates a handle within the current process (both process arguments must
// be the current process).
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, LPHANDLE targetHandle,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);
