/*
 * Replaces the global operator new and delete so that a test can make one chosen allocation fail.
 * fail_new_after sets a countdown that every form of new steps down through allocate; the
 * allocation that finds it at 0 fails and sets a flag, which new_failed reports. The countdown is
 * then -1, so later allocations succeed.
 */
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_countdown{-1};
std::atomic<bool> g_failed{false};

// True when this allocation is the one to fail.
bool failing_now() {
  long n = g_countdown.load();
  // A failed exchange reloads n, so the loop retries with the current count; with several threads,
  // each count still goes to one allocation.
  while (n >= 0) {
    if (g_countdown.compare_exchange_weak(n, n - 1)) {
      if (n == 0) {
        g_failed = true;
        return true;
      }
      return false;
    }
  }
  return false;
}

void* allocate(std::size_t size) {
  if (failing_now()) return nullptr;
  // malloc(0) may return null, which would look like a failed allocation.
  return std::malloc(size ? size : 1);
}

}  // namespace

namespace fvgeo_test {

void fail_new_after(long n) {
  // Switching off with -1 leaves the flag alone, so a test can disarm first and ask new_failed
  // afterwards.
  if (n >= 0) g_failed = false;
  g_countdown = n;
}

bool new_failed() { return g_failed; }

}  // namespace fvgeo_test

#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation counts once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
