// Hot line loops are built twice, for the baseline vector unit and for AVX2,
// and the better one is chosen once when the library loads. The loops are
// integer arithmetic, so both give the same bytes. Clones are a GCC build's
// (clang cannot clone templates); other builds have the one plain form.
#pragma once

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
#define FV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FV_VECTOR_CLONES
#endif
