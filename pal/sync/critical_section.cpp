#include "pal/sync/sync.h"

void InitializeCriticalSection(LPCRITICAL_SECTION section) { InitializeCriticalSectionAndSpinCount(section, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  if (!section) return pal::fail(ERROR_INVALID_PARAMETER);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&section->Lock, &attr);
  pthread_mutexattr_destroy(&attr);
  // The spin count is kept for those who read it; the mutex spins on its own.
  section->SpinCount = spinCount;
  return rc == 0 ? TRUE : pal::fail(ERROR_NOT_ENOUGH_MEMORY);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  if (section) pthread_mutex_lock(&section->Lock);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return section && pthread_mutex_trylock(&section->Lock) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  // A recursive mutex refuses an unlock by a thread that does not hold it.
  if (section) pthread_mutex_unlock(&section->Lock);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (section) pthread_mutex_destroy(&section->Lock);
}
