/*
 * Checks the global heap through its public functions: lock counts, handle checks, size limits,
 * reallocation, the Local aliases and use from several threads. The fixture notes the number of
 * live blocks before each test and compares it afterwards, so a test must free whatever it
 * allocates, on the paths that are meant to fail as well. Forced allocation failures are
 * process-wide and are switched off again in the teardown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "pal/globalmem/globalmem.h"

namespace {

// Every test leaves the heap as it found it.
class GlobalMem : public ::testing::Test {
 protected:
  // The baseline is measured and not taken as 0, because other code in the process may hold
  // blocks.
  void SetUp() override { live_ = pal::global_live_block_count(); }
  void TearDown() override {
    // An ASSERT can leave a test early; without this reset a countdown it had set would make later
    // tests fail.
    pal::global_fail_allocations_after(-1);
    EXPECT_EQ(pal::global_live_block_count(), live_);
  }
  std::size_t live_ = 0;
};

TEST_F(GlobalMem, MoveableBlockCountsLocksAndKeepsItsHandle) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(pal::global_live_block_count(), live_ + 1);
  EXPECT_EQ(GlobalSize(h), 100u);
  EXPECT_EQ(GlobalFlags(h), 0u);

  void* p = GlobalLock(h);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, static_cast<void*>(h));
  // The second lock returns the same address and raises the count to 2, which the unlocks below
  // take down again one at a time.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalHandle(p), h);

  EXPECT_TRUE(GlobalUnlock(h));
  // A marker value, so that the NO_ERROR read below must have been written by GlobalUnlock. The
  // FALSE here is the successful release of the last lock; the next one is the error case.
  SetLastError(12345);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

  // The address is not the handle of a moveable block.
  EXPECT_EQ(GlobalFree(static_cast<HGLOBAL>(p)), p);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(GlobalMem, FixedBlockIsItsOwnAddress) {
  HGLOBAL h = GlobalAlloc(GPTR, 64);
  ASSERT_NE(h, nullptr);
  // For a fixed block, handle and address are the same value, and locking leaves the count at 0.
  EXPECT_EQ(GlobalLock(h), static_cast<void*>(h));
  EXPECT_EQ(GlobalFlags(h), 0u);
  EXPECT_EQ(GlobalHandle(h), h);
  auto* bytes = static_cast<unsigned char*>(h);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(GlobalMem, ZeroInitClearsMoveableBlocks) {
  HGLOBAL h = GlobalAlloc(GHND, 4096);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(GlobalMem, BadHandlesAreRefusedByEveryFunction) {
  // The slot freed last is reused first, so the block allocated next gets this very slot. The two
  // handles then differ only in their generation, which is what the loop below relies on.
  HGLOBAL freed_moveable = GlobalAlloc(GMEM_MOVEABLE, 8);
  GlobalFree(freed_moveable);
  // A new block may take the freed slot; the old handle must still be refused.
  HGLOBAL reuse = GlobalAlloc(GMEM_MOVEABLE, 8);
  int on_stack = 0;
  // The values take both routes through the lookup. 0x1234, 0x4 and the stack address are
  // multiples of 4 and are searched as addresses; 0x6 has the moveable tag and decodes to slot 1
  // with generation 0.
  std::vector<HGLOBAL> bad = {nullptr, freed_moveable, reinterpret_cast<HGLOBAL>(0x1234),
                              reinterpret_cast<HGLOBAL>(0x4),  // looks like a kernel handle
                              reinterpret_cast<HGLOBAL>(0x6),  // looks like a moveable handle
                              static_cast<HGLOBAL>(&on_stack)};
  for (HGLOBAL h : bad) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(h));
    SetLastError(0);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFlags(h), GMEM_INVALID_HANDLE);
    EXPECT_EQ(GlobalReAlloc(h, 16, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalHandle(h), nullptr);
  }
  // The refused calls with the old handle must not have touched the block that now sits in its
  // slot.
  EXPECT_EQ(GlobalSize(reuse), 8u);
  GlobalFree(reuse);
}

TEST_F(GlobalMem, InteriorAddressHasNoHandle) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 32);
  auto* p = static_cast<char*>(GlobalLock(h));
  // Only the start of a block is recorded, so an address one byte further in finds nothing.
  EXPECT_EQ(GlobalHandle(p + 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(GlobalMem, FlagsOutsideTheValidSetAreRefused) {
  // None of these bits is part of GMEM_VALID_FLAGS (0x7F72).
  for (UINT flags : {GMEM_MODIFY, 0x8000u, 0x0001u}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(GlobalAlloc(flags, 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(GlobalMem, SizesBeyondTheLimitOrWithoutMemoryFail) {
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, pal::kGlobalMaxBlockSize + 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(-1)), nullptr);

  // One success is left: the next allocation uses it up, and then both a new block and a growing
  // reallocation fail. The failed reallocation must leave the first block at 8 bytes.
  pal::global_fail_allocations_after(1);
  HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalReAlloc(first, 64, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(GlobalSize(first), 8u);
  pal::global_fail_allocations_after(-1);
  GlobalFree(first);
}

TEST_F(GlobalMem, ZeroSizedBlockIsValid) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(h, nullptr);
  SetLastError(99);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  // Even an empty block has a real address, because at least one byte is reserved for it.
  EXPECT_NE(GlobalLock(h), nullptr);
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(GlobalMem, ReAllocKeepsDataAndFollowsTheMoveRules) {
  // Moveable, unlocked: grows, keeps the handle, clears the new bytes on request.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(h), "abcd", 4);
  GlobalUnlock(h);
  // No GMEM_MOVEABLE is needed since the lock count is back at 0. Bytes 4 to 999 are new and must
  // be zero.
  EXPECT_EQ(GlobalReAlloc(h, 1000, GMEM_ZEROINIT), h);
  auto* bytes = static_cast<char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(bytes, "abcd", 4), 0);
  for (int i = 4; i < 1000; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(GlobalSize(h), 1000u);

  // Locked: may not move unless GMEM_MOVEABLE says so; shrinking stays in place.
  EXPECT_EQ(GlobalReAlloc(h, 5000, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // The block is still locked once from reading the bytes above. Shrinking needs no move, so it
  // succeeds where growing was refused, and the next lock must give the same address.
  EXPECT_EQ(GlobalReAlloc(h, 10, 0), h);
  EXPECT_EQ(GlobalLock(h), bytes);
  EXPECT_EQ(GlobalReAlloc(h, 5000, GMEM_MOVEABLE), h);
  EXPECT_EQ(std::memcmp(GlobalLock(h), "abcd", 4), 0);
  // Three locks are open: the one taken after the first growth, the one after shrinking and the
  // one in the line above. Moving the data did not reset the count.
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 3u);
  EXPECT_EQ(GlobalFree(h), nullptr);

  // Fixed: grows only by moving, which gives a new handle; the old one is gone.
  HGLOBAL f = GlobalAlloc(GMEM_FIXED, 4);
  std::memcpy(f, "wxyz", 4);
  // The block must survive this refusal, as the next call grows it with its contents intact.
  EXPECT_EQ(GlobalReAlloc(f, 100, 0), nullptr);
  HGLOBAL g = GlobalReAlloc(f, 100, GMEM_MOVEABLE);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::memcmp(g, "wxyz", 4), 0);
  EXPECT_EQ(GlobalHandle(g), g);
  ASSERT_NE(g, f);  // the new data is allocated before the old is freed
  EXPECT_EQ(GlobalSize(f), 0u);
  EXPECT_EQ(GlobalFree(g), nullptr);
}

TEST_F(GlobalMem, LocalMemoryIsTheSameHeap) {
  HLOCAL h = LocalAlloc(LHND, 12);
  EXPECT_EQ(LocalSize(h), 12u);
  EXPECT_NE(LocalLock(h), nullptr);
  // FALSE, because the only lock is released and the count reaches 0.
  EXPECT_FALSE(LocalUnlock(h));
  EXPECT_EQ(LocalFree(h), nullptr);
  // The second free is refused and hands the handle back, which is how callers see the failure.
  EXPECT_EQ(LocalFree(h), h);
}

TEST_F(GlobalMem, ThreadsShareTheHeapSafely) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        // Odd rounds take moveable blocks and even rounds fixed ones, from 16 to 515 bytes, so
        // both lookup routes run at the same time in 8 threads.
        HGLOBAL h = GlobalAlloc(i % 2 ? GMEM_MOVEABLE : GMEM_FIXED, 16 + i);
        void* p = GlobalLock(h);
        std::memset(p, i & 0xFF, 16 + i);
        GlobalUnlock(h);
        if (GlobalFree(h) != nullptr) std::abort();
      }
    });
  }
  // All threads must be done before the teardown counts the live blocks.
  for (auto& thread : threads) thread.join();
}

}  // namespace
