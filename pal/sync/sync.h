// Synchronisation: critical sections, events, semaphores and mutexes (named or
// not), the waits on kernel objects and the interlocked operations.
//
// How it stands on Linux:
// - Critical sections are recursive process-local mutexes. Leaving one that the
//   calling thread does not hold does nothing.
// - Named objects live in the namespace of named_object.h: one file per object
//   in the runtime folder's objects/, mapped shared by every process of that FV_ROOT,
//   with the object's state guarded by a robust process-shared mutex. The
//   object disappears when its last handle closes, also when the processes
//   that held it were killed. "Global\" and "Local\" reach the same namespace;
//   names are case-sensitive. Bad names give ERROR_INVALID_NAME, a name of an
//   object of another kind ERROR_INVALID_HANDLE. Files are the owner's only
//   (mode 0600), so a security descriptor that grants other users access is
//   accepted but has no effect: only processes of the same user share objects.
// - Creating a named object that exists opens it (its initial state, counts
//   and initial ownership are ignored) and sets the last error to
//   ERROR_ALREADY_EXISTS; creating a new object sets it to 0.
// - Access masks: a handle refuses to change the object's state without the
//   modify-state right (SetEvent, ResetEvent without EVENT_MODIFY_STATE,
//   ReleaseSemaphore without SEMAPHORE_MODIFY_STATE) with ERROR_ACCESS_DENIED.
//   Waits do not check SYNCHRONIZE. Handle inheritance is not kept.
// - A count of a semaphore must never stay taken by a dead process (a scanner
//   reservation would outlive its holder). A named semaphore therefore records
//   which live processes took its counts (process id and start time, so a
//   reused id is not mistaken for the taker). When a taker has died, its counts
//   go back to the semaphore at the next look of any process: waiters look
//   again at short intervals while they wait. Every release pays back
//   recorded takes, the caller's own first: a release by a process that took
//   nothing (a producer) pays for the takes of others, so that a taker that
//   dies gives back only what it still holds. At most 128 taking processes are
//   recorded at once; counts taken beyond that are not given back on death.
// - A mutex belongs to a thread (recursively). When the owning thread or its
//   process ends without releasing it, the next waiter gets it with
//   WAIT_ABANDONED (WAIT_ABANDONED_0 + i among several). Ownership is checked
//   by thread id and thread start time through /proc. ReleaseMutex by any
//   other thread fails with ERROR_NOT_OWNER.
// - WaitForMultipleObjects takes 1 to MAXIMUM_WAIT_OBJECTS (64) handles
//   (otherwise ERROR_INVALID_PARAMETER); waiting for all of them refuses the
//   same object twice (ERROR_INVALID_PARAMETER), as Windows does.
#pragma once

#include <pthread.h>

#include "pal/base/base.h"


#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u

#define MAXIMUM_WAIT_OBJECTS 64u

// Critical sections. The layout is our own; only the functions below touch it.
struct CRITICAL_SECTION {
  pthread_mutex_t Lock;
  DWORD SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Events.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Semaphores.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
HANDLE OpenSemaphoreW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// Mutexes.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Waits on any waitable kernel object (also threads and processes).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateEventW(attributes, manualReset, initialState, name);
}
inline HANDLE OpenEvent(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  return OpenEventW(desiredAccess, inheritHandle, name);
}
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  return CreateSemaphoreW(attributes, initialCount, maximumCount, name);
}
inline HANDLE OpenSemaphore(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  return OpenSemaphoreW(desiredAccess, inheritHandle, name);
}
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
  return CreateMutexW(attributes, initialOwner, name);
}
inline HANDLE OpenMutex(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  return OpenMutexW(desiredAccess, inheritHandle, name);
}

// Interlocked operations: sequentially consistent, results as on Windows
// (Increment and Decrement return the new value, Exchange and ExchangeAdd the
// old one, CompareExchange the old one whether or not it stored).
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline ULONG InterlockedIncrement(ULONG volatile* target) { return __atomic_add_fetch(target, 1u, __ATOMIC_SEQ_CST); }
inline ULONG InterlockedDecrement(ULONG volatile* target) { return __atomic_sub_fetch(target, 1u, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
