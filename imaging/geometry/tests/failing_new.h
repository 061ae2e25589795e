// Allocation failures of operator new for the tests: the steps keep their
// work lists in standard containers, whose memory running out must be
// reported like that of global-memory blocks. The address sanitizer brings
// its own operator new, so under it the tests that fail allocations are
// skipped (FVGEO_SKIP_UNDER_ASAN).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define FVGEO_SKIP_UNDER_ASAN() GTEST_SKIP() << "operator new belongs to the address sanitizer here"
#else
#define FVGEO_SKIP_UNDER_ASAN() (void)0
#endif

#include <new>

namespace fvgeo_test {

// The n-th operator new from now on (0 the next) fails, once: the throwing
// forms throw std::bad_alloc, the nothrow forms give null. -1 switches it
// off, and keeps what new_failed says.
void fail_new_after(long n);
// Whether the failure last asked for has happened.
bool new_failed();

// A call as the library's exports make it: memory that runs out as an
// exception is result 10.
template <class Call>
int as_exported(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return 10;
  }
}

}  // namespace fvgeo_test
