// File mappings backed by memory: views, size and access checks, names, and
// mappings shared by two processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pal/shm/shm.h"
#include "pal/sync/sync.h"
#include "pal/sync/tests/sync_test_util.h"

namespace {

using synctest::Child;
using synctest::Handle;
using synctest::kKilled;
using synctest::wide;

DWORD last_error() { return GetLastError(); }

// The high half of the size is fixed at 0, so these helpers only make mappings below 4 GiB. A null
// name gives an unnamed mapping, and a refusal comes back as null with the last error left for the
// test to read.
HANDLE create_mapping(DWORD size, LPCWSTR name, DWORD protect = PAGE_READWRITE) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, name);
}

// Unmaps its view when it goes.
class View {
 public:
  // The 64-bit offset is split into the two 32-bit halves that the call takes: 1 << 32 becomes
  // high 1 and low 0. A refused view leaves the pointer null, which the bool conversion reports.
  View(HANDLE mapping, DWORD access, std::uint64_t offset = 0, SIZE_T size = 0)
      : p_(static_cast<unsigned char*>(MapViewOfFile(mapping, access, static_cast<DWORD>(offset >> 32),
                                                     static_cast<DWORD>(offset), size))) {}
  // A refused view has nothing to unmap. Skipping the call also keeps the last error of the
  // refusal, which tests read after a temporary View has already been destroyed.
  ~View() {
    if (p_) UnmapViewOfFile(p_);
  }
  // A copy would unmap the same address a second time, and that could take away a view that
  // someone else made there.
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  unsigned char* get() const { return p_; }
  // There is no check of null or range here, so tests assert that the view exists before they
  // index it.
  unsigned char& operator[](std::size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  unsigned char* p_;
};

TEST(Mappings, ViewsOfOneMappingShareItsMemory) {
  // A nonzero error is planted first, so that reading 0 afterwards proves that creation itself
  // reset it.
  SetLastError(ERROR_MORE_DATA);
  Handle mapping(create_mapping(200000, nullptr));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(last_error(), 0u);
  View whole(mapping.get(), FILE_MAP_ALL_ACCESS);
  // Size 0 runs to the end, so this view covers 200000 - 65536 = 134464 bytes.
  View upper(mapping.get(), FILE_MAP_WRITE, 65536);
  ASSERT_TRUE(whole && upper);
  EXPECT_EQ(whole[199999], 0);
  whole[65536 + 5] = 7;
  EXPECT_EQ(upper[5], 7);
  // The index is 134463, the last byte of the upper view, which is byte 65536 + 134463 = 199999 of
  // the whole one.
  upper[200000 - 65536 - 1] = 9;
  EXPECT_EQ(whole[199999], 9);
}

TEST(Mappings, ViewsMustLieInsideTheMapping) {
  constexpr DWORD kSize = 100000;
  // The Local prefix here and the Global one in the open below are both stripped from the name, so
  // they reach the same object.
  Handle created(create_mapping(kSize, L"Local\\Sized"));
  ASSERT_TRUE(created);
  // Through a handle of another open, so the checks use the recorded size.
  Handle mapping(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Global\\Sized"));
  ASSERT_TRUE(mapping);
  // With 100000 bytes, a view at 65536 may be 34464 long and no more. SIZE_MAX added to 65536
  // would wrap round to 65535 and seem to fit, so that row catches a bounds check done by plain
  // addition. The offset 1 << 32 has a low half of 0 and would pass as offset 0 if the high half
  // were dropped.
  const struct {
    std::uint64_t offset;
    SIZE_T size;
    DWORD error;  // 0: the view is made
  } cases[] = {
      {0, 0, 0},
      {0, kSize, 0},
      {0, kSize + 1, ERROR_ACCESS_DENIED},
      {65536, 0, 0},
      {65536, kSize - 65536, 0},
      {65536, kSize - 65536 + 1, ERROR_ACCESS_DENIED},
      {65536, SIZE_MAX, ERROR_ACCESS_DENIED},
      {131072, 0, ERROR_ACCESS_DENIED},
      {131072, 1, ERROR_ACCESS_DENIED},
      {std::uint64_t{1} << 32, 0, ERROR_ACCESS_DENIED},
      {4096, 0, ERROR_MAPPED_ALIGNMENT},
      {1, 16, ERROR_MAPPED_ALIGNMENT},
  };
  for (const auto& c : cases) {
    // Clearing the error for each case keeps one left by an earlier row from passing for this
    // one's.
    SetLastError(0);
    View view(mapping.get(), FILE_MAP_WRITE, c.offset, c.size);
    if (c.error) {
      EXPECT_FALSE(view) << c.offset << "+" << c.size;
      EXPECT_EQ(last_error(), c.error) << c.offset << "+" << c.size;
    } else {
      ASSERT_TRUE(view) << c.offset << "+" << c.size;
      // The last byte of the view is there.
      std::size_t length = c.size ? c.size : kSize - c.offset;
      // For offset 65536 and size 0 the length is 34464, so the write lands on index 34463, byte
      // 99999 of the mapping. Memory that was too short would fault here.
      view[length - 1] = 1;
    }
  }
}

TEST(Mappings, ReadOnlyMappingsAndHandlesRefuseWriting) {
  Handle read_only(create_mapping(4096, L"Global\\ReadOnly", PAGE_READONLY));
  ASSERT_TRUE(read_only);
  // FILE_MAP_ALL_ACCESS includes the FILE_MAP_WRITE bit, so it is refused on a read-only mapping
  // just as a plain write request is.
  for (DWORD access : {static_cast<DWORD>(FILE_MAP_WRITE), static_cast<DWORD>(FILE_MAP_ALL_ACCESS)}) {
    SetLastError(0);
    EXPECT_FALSE(View(read_only.get(), access));
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  View reading(read_only.get(), FILE_MAP_READ);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading[4095], 0);
  SetLastError(0);
  // Here the refusal comes when the name is opened, before there is a handle to map through.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"Global\\ReadOnly"), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // A writable mapping opened for reading gives read views only.
  Handle writable(create_mapping(4096, L"Global\\Writable"));
  View writer(writable.get(), FILE_MAP_WRITE);
  ASSERT_TRUE(writable && writer);
  writer[10] = 0x42;
  Handle reader(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\Writable"));
  ASSERT_TRUE(reader);
  SetLastError(0);
  // The mapping itself is writable, as the writer view shows, so this refusal can only come from
  // the access the handle was opened with.
  EXPECT_FALSE(View(reader.get(), FILE_MAP_WRITE));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  View read_view(reader.get(), FILE_MAP_READ);
  ASSERT_TRUE(read_view);
  EXPECT_EQ(read_view[10], 0x42);
  SetLastError(0);
  // This handle has all access, so the error is about the copy flag and not about rights.
  EXPECT_FALSE(View(writable.get(), FILE_MAP_COPY));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Mappings, BadArgumentsAreRefused) {
  // The event stays open for the whole test, because its name must be taken by another kind of
  // object when the rows below use it.
  Handle event(CreateEventW(nullptr, TRUE, FALSE, L"Global\\NotAMapping"));
  ASSERT_TRUE(event);
  // Each row departs from a valid call in one argument, so the expected error can be traced to
  // that argument.
  const struct {
    HANDLE file;
    DWORD protect, high, low;
    LPCWSTR name;
    DWORD error;
  } cases[] = {
      {nullptr, PAGE_READWRITE, 0, 4096, nullptr, ERROR_INVALID_HANDLE},
      {event.get(), PAGE_READWRITE, 0, 4096, nullptr, ERROR_INVALID_HANDLE},
      {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0, nullptr, ERROR_INVALID_PARAMETER},
      {INVALID_HANDLE_VALUE, 0x40 /* execute */, 0, 4096, nullptr, ERROR_INVALID_PARAMETER},
      {INVALID_HANDLE_VALUE, PAGE_READWRITE | 0x04000000 /* reserve */, 0, 4096, nullptr, ERROR_INVALID_PARAMETER},
      {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, L"Global\\a/b", ERROR_INVALID_NAME},
      {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, L"Global\\NotAMapping", ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, c.high, c.low, c.name), nullptr);
    EXPECT_EQ(last_error(), c.error);
  }
  // SEC_COMMIT is the one extra flag that passes, in contrast to the reserve row above.
  Handle committed(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, 4096, nullptr));
  EXPECT_TRUE(committed);

  // A null name is fine for creating but leaves an open with nothing to look up. The last name is
  // empty once its prefix is stripped, so it counts as invalid, not as absent.
  const struct {
    LPCWSTR name;
    DWORD error;
  } opens[] = {{L"Global\\Absent", ERROR_FILE_NOT_FOUND},
               {nullptr, ERROR_INVALID_PARAMETER},
               {L"Global\\NotAMapping", ERROR_INVALID_HANDLE},
               {L"Global\\", ERROR_INVALID_NAME}};
  for (const auto& o : opens) {
    SetLastError(0);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, o.name), nullptr);
    EXPECT_EQ(last_error(), o.error);
  }

  // The handle value is kept after the close to stand for a stale handle. No other handle is made
  // in this test before the loop uses it.
  HANDLE closed = create_mapping(4096, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  for (HANDLE h : {closed, event.get(), static_cast<HANDLE>(nullptr)}) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(Mappings, UnmapTakesOnlyTheBaseOfAView) {
  Handle mapping(create_mapping(65536, nullptr));
  ASSERT_TRUE(mapping);
  // The view is mapped directly, without the View class, because the test unmaps it by hand and
  // expects a second unmap to fail.
  auto* base = static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(base, nullptr);
  int local = 0;
  // The three addresses are one inside the view but not at its base, one outside any view, and
  // null.
  for (const void* p : {static_cast<const void*>(base + 4096), static_cast<const void*>(&local),
                        static_cast<const void*>(nullptr)}) {
    SetLastError(0);
    EXPECT_FALSE(UnmapViewOfFile(p));
    EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  }
  base[65535] = 1;  // still mapped
  EXPECT_TRUE(UnmapViewOfFile(base));
  // The view was made once and already unmapped, so this fails even though the mapping handle is
  // still open.
  EXPECT_FALSE(UnmapViewOfFile(base));
}

TEST(NamedMappings, CreatingAnExistingNameOpensItWithItsSize) {
  Handle first(create_mapping(8192, L"Global\\Meta"));
  ASSERT_TRUE(first);
  View writer(first.get(), FILE_MAP_WRITE);
  ASSERT_TRUE(writer);
  std::memcpy(writer.get(), "meta", 4);
  Handle second(create_mapping(1 << 20, L"Local\\Meta"));
  ASSERT_TRUE(second);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  View reader(second.get(), FILE_MAP_READ);
  ASSERT_TRUE(reader);
  EXPECT_EQ(std::memcmp(reader.get(), "meta", 4), 0);
  SetLastError(0);
  // One byte past 8192 is refused although the second create asked for 1 MiB, so the size recorded
  // by the first create is the one that counts.
  EXPECT_FALSE(View(second.get(), FILE_MAP_READ, 0, 8193));
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(NamedMappings, TheNameGoesWithTheLastHandleAndViewAndComesBackZeroed) {
  // The pointer is declared outside the block so that the view outlives the handle it was made
  // through.
  auto* view = static_cast<unsigned char*>(nullptr);
  {
    Handle mapping(create_mapping(65536, L"Global\\AllocMgr"));
    ASSERT_TRUE(mapping);
    view = static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::memset(view, 0xAB, 65536);
  }
  // The view alone keeps the mapping.
  {
    Handle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\AllocMgr"));
    ASSERT_TRUE(opened);
    View again(opened.get(), FILE_MAP_READ);
    ASSERT_TRUE(again);
    EXPECT_EQ(again[65535], 0xAB);
  }
  // Both handles and the second view are gone by now, so this unmap drops the last hold on the
  // mapping.
  EXPECT_TRUE(UnmapViewOfFile(view));
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\AllocMgr"), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  Handle fresh(create_mapping(65536, L"Global\\AllocMgr"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(last_error(), 0u);
  View zeroed(fresh.get(), FILE_MAP_READ);
  ASSERT_TRUE(zeroed);
  // One byte in each 4096-byte page is read, 16 in all, so a page that kept its 0xAB would show.
  for (std::size_t i = 0; i < 65536; i += 4096) EXPECT_EQ(zeroed[i], 0) << i;
  EXPECT_EQ(zeroed[65535], 0);
}

// Opens the mapping args[0] of size args[1], checks the marks that the test
// wrote at both ends and answers in the second byte.
FV_TEST_CHILD(check_and_answer) {
  Handle mapping(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide(args.at(0)).c_str()));
  // Each failing step returns its own exit code, so the parent's check of the exit code tells
  // which one failed.
  if (!mapping) return 2;
  View view(mapping.get(), FILE_MAP_ALL_ACCESS);
  if (!view) return 3;
  const std::size_t size = std::stoul(args.at(1));
  if (view[0] != 0x5A || view[size - 1] != 0xA5) return 4;
  // Byte 1 lies clear of the marks at both ends, so the answer overwrites neither.
  view[1] = 0x77;
  return 0;
}

// Makes the mapping args[0], fills it with 0x33, signals args[1] and lingers.
FV_TEST_CHILD(hold_mapping) {
  Handle mapping(create_mapping(1 << 20, wide(args.at(0)).c_str()));
  if (!mapping) return 2;
  View view(mapping.get(), FILE_MAP_WRITE);
  if (!view) return 3;
  // The fill comes before the signal. A parent that opened the mapping earlier could still read
  // zeros.
  std::memset(view.get(), 0x33, 1 << 20);
  if (!synctest::signal_ready(args.at(1))) return 4;
  // The handle and the view live until this function returns, so waiting here keeps the mapping
  // alive until the parent kills the process.
  synctest::linger(60000);
  return 0;
}

TEST(ProcessMappings, TwoProcessesShareTheMemory) {
  // The size is 1048676 bytes, not a whole number of pages, so the mark at the end sits in a
  // partly used page.
  constexpr DWORD kSize = (1 << 20) + 100;
  const std::string name = "Global\\Raster";
  Handle mapping(create_mapping(kSize, wide(name).c_str()));
  View view(mapping.get(), FILE_MAP_WRITE);
  ASSERT_TRUE(mapping && view);
  view[0] = 0x5A;
  view[kSize - 1] = 0xA5;
  // Waiting for the child to exit with 0 puts its write before the read of byte 1 below.
  EXPECT_EQ(Child(fvtest::spawn_child("check_and_answer", {name, std::to_string(kSize)})).wait(), 0);
  EXPECT_EQ(view[1], 0x77);
}

TEST(ProcessMappings, TheMakerOfAMappingIsKnownToItsOpeners) {
  const std::string name = "Global\\Made";
  Child holder = synctest::start_holder("hold_mapping", {name});
  ASSERT_GT(holder.pid, 0);
  Handle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str()));
  ASSERT_TRUE(opened);
  pal::FileMappingInfo info;
  ASSERT_TRUE(pal::file_mapping_info(opened.get(), info));
  EXPECT_EQ(info.size, 1u << 20);
  EXPECT_TRUE(info.writable);
  EXPECT_EQ(info.creator_pid, static_cast<DWORD>(holder.pid));
  EXPECT_TRUE(pal::is_mapping_creator(opened.get(), static_cast<DWORD>(holder.pid)));
  // Having the mapping open does not make this process its maker, and pid 0 matches no maker
  // either.
  EXPECT_FALSE(pal::is_mapping_creator(opened.get(), static_cast<DWORD>(getpid())));
  EXPECT_FALSE(pal::is_mapping_creator(opened.get(), 0));

  // This process's own mappings, named or not, are its own.
  Handle own(create_mapping(4096, L"Local\\Own"));
  Handle unnamed(create_mapping(4096, nullptr));
  for (HANDLE h : {own.get(), unnamed.get()}) {
    // The info still holds the values of the earlier call, so the test stops here if the call
    // fails instead of comparing stale ones.
    ASSERT_TRUE(pal::file_mapping_info(h, info));
    EXPECT_EQ(info.creator_pid, static_cast<DWORD>(getpid()));
    EXPECT_TRUE(pal::is_mapping_creator(h, static_cast<DWORD>(getpid())));
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(pal::file_mapping_info(event, info));
  EXPECT_FALSE(pal::is_mapping_creator(event, static_cast<DWORD>(getpid())));
  CloseHandle(event);
  ASSERT_EQ(kill(holder.pid, SIGKILL), 0);
  EXPECT_EQ(holder.wait(), kKilled);
}

TEST(ProcessMappings, AMappingOfAKilledHolderIsGone) {
  const std::string name = "Global\\Orphaned";
  Child holder = synctest::start_holder("hold_mapping", {name});
  ASSERT_GT(holder.pid, 0);
  {
    // This handle and view must be gone before the kill, or this process itself would keep the
    // mapping alive.
    Handle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str()));
    ASSERT_TRUE(opened);
    View view(opened.get(), FILE_MAP_READ);
    ASSERT_TRUE(view);
    EXPECT_EQ(view[(1 << 20) - 1], 0x33);
  }
  ASSERT_EQ(kill(holder.pid, SIGKILL), 0);
  // The signal takes effect on its own time. Only once the holder has ended are its descriptors,
  // and the locks on them, surely released.
  EXPECT_EQ(holder.wait(), kKilled);

  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str()), nullptr);
  EXPECT_EQ(last_error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Handle fresh(create_mapping(1 << 20, wide(name).c_str()));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(last_error(), 0u);
  View view(fresh.get(), FILE_MAP_READ);
  ASSERT_TRUE(view);
  // The killed holder had filled this byte with 0x33, so 0 shows that its memory was not reused.
  EXPECT_EQ(view[(1 << 20) - 1], 0);
}

}  // namespace
