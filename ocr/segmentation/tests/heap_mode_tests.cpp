// The shared heap, the processing-mode object, the data cells, the
// dictionary folder and the debug log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ocr/segmentation/internal.h"
#include "ocr/segmentation/mode.h"
#include "pal/globalmem/globalmem.h"
#include "pal/modules/loader.h"
#include "pal/paths/files.h"
#include "pal/paths/module_path.h"

namespace {

// GlobalHandle finds the handle of a block from its pointer, so the check of 63 bytes shows that
// MRX2MemCalloc asks the heap for exactly count times size, 7 * 9. The live block count must
// return to where it began, whatever was already allocated.
TEST(SharedHeap, BlocksAreZeroFilledAndFreedByAnyHolder) {
  const std::size_t before = pal::global_live_block_count();
  auto* a = static_cast<unsigned char*>(MRX2MemAlloc(100));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0);
  auto* c = static_cast<unsigned char*>(MRX2MemCalloc(7, 9));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GlobalSize(GlobalHandle(c)), 63u);
  MRX2MemFree(a);
  MRX2MemFree(c);
  EXPECT_EQ(pal::global_live_block_count(), before);
}

TEST(SharedHeap, ReallocationKeepsTheBytesAndClearsWhatItAdds) {
  auto* a = static_cast<unsigned char*>(MRX2MemAlloc(4));
  std::memcpy(a, "abcd", 4);
  // Growing may move the block, so only b is used from here on. The four old bytes survive and
  // bytes 4 to 63 read as zero.
  auto* b = static_cast<unsigned char*>(MRX2MemReAlloc(a, 64));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);
  for (int i = 4; i < 64; ++i) ASSERT_EQ(b[i], 0);
  EXPECT_EQ(MRX2MemReAlloc(b, -1), nullptr);  // refused, b stays valid
  EXPECT_EQ(b[0], 'a');
  MRX2MemFree(b);
}

TEST(SharedHeap, NegativeSizesAreRefused) {
  EXPECT_EQ(MRX2MemAlloc(-1), nullptr);
  EXPECT_EQ(MRX2MemCalloc(-2, 4), nullptr);
  EXPECT_EQ(MRX2MemCalloc(4, -2), nullptr);
}

TEST(SharedHeap, ForeignPointersAreLeftAlone) {
  const std::size_t before = pal::global_live_block_count();
  int on_stack = 5;
  auto* block = static_cast<unsigned char*>(MRX2MemAlloc(32));
  MRX2MemFree(nullptr);
  MRX2MemFree(&on_stack);
  MRX2MemFree(block + 8);  // inside a live block, not its start
  EXPECT_EQ(MRX2MemReAlloc(&on_stack, 10), nullptr);
  EXPECT_EQ(MRX2MemReAlloc(nullptr, 10), nullptr);
  EXPECT_EQ(on_stack, 5);
  // Only the block allocated here is still counted, so none of the refused calls above freed it or
  // made a new one.
  EXPECT_EQ(pal::global_live_block_count(), before + 1);
  MRX2MemFree(block);
  MRX2MemFree(block);  // already freed
  EXPECT_EQ(pal::global_live_block_count(), before);
  MRX2MemInfo(0);
}

TEST(SharedHeap, AllocationFailureIsNull) {
  // The setting belongs to the whole process: 0 makes the very next allocation fail and -1 turns
  // the failures off. Without the second call later tests would fail as well.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(MRX2MemAlloc(10), nullptr);
  pal::global_fail_allocations_after(-1);
}

// The mode lives in one object shared by the process, so it is put back to the default record on
// both sides of each test. Without this a mode set in one test would show up in the next.
class Mode : public ::testing::Test {
 protected:
  void SetUp() override { IMRXConst::GetInstance()->SetProcMode(nullptr); }
  void TearDown() override { IMRXConst::GetInstance()->SetProcMode(nullptr); }
  static _MRX_MODE current() {
    _MRX_MODE m{};
    IMRXConst::GetInstance()->GetProcMode(&m);
    return m;
  }
};

// Compares the raw bytes of the records, so every field takes part, and any padding would too.
bool same(const _MRX_MODE& a, const _MRX_MODE& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Mode, DefaultRecordAndOneObject) {
  IMRXConst* c = IMRXConst::GetInstance();
  // The exported pointer and the accessor must lead to the same object, or callers using one would
  // miss a mode set through the other.
  EXPECT_EQ(c, g_pConst);
  EXPECT_TRUE(same(*c->GetDefaultMode(), _MRX_MODE{32, 3, 0, 1, 1, 0, 1, 2}));
  EXPECT_TRUE(same(current(), _MRX_MODE{32, 3, 0, 1, 1, 0, 1, 2}));
  // Without a record the object's own buffer receives the mode.
  _MRX_MODE* own = c->GetProcMode(nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(same(*own, _MRX_MODE{32, 3, 0, 1, 1, 0, 1, 2}));
}

// The first two fields are stored as given. Each switch becomes 0 or 1, so 5 and -3 are both
// stored as 1. The last value is held within 0 to 3, so 7 becomes 3 and -1 becomes 0, and the call
// returns the value it stored.
TEST_F(Mode, SetProcModeStoresSwitchesAsBitsAndClampsTheLastValue) {
  IMRXConst* c = IMRXConst::GetInstance();
  struct Case {
    _MRX_MODE in;
    _MRX_MODE stored;
    int result;
  } cases[] = {
      {{32, 5, 5, 0, -3, 1, 0, 7}, {32, 5, 1, 0, 1, 1, 0, 3}, 3},
      {{16, 1, 0, 0, 0, 0, 0, -1}, {16, 1, 0, 0, 0, 0, 0, 0}, 0},
      {{32, 3, 0, 1, 1, 0, 1, 2}, {32, 3, 0, 1, 1, 0, 1, 2}, 2},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c->SetProcMode(&k.in), k.result);
    EXPECT_TRUE(same(current(), k.stored));
  }
  // A null record selects the defaults, so the result is their last value, 2.
  EXPECT_EQ(c->SetProcMode(nullptr), 2);
  EXPECT_TRUE(same(current(), _MRX_MODE{32, 3, 0, 1, 1, 0, 1, 2}));
}

TEST_F(Mode, LastValueAndFirstSwitchSetters) {
  IMRXConst* c = IMRXConst::GetInstance();
  // This setter returns its argument and does not clamp as SetProcMode does: 3 is stored as 0, and
  // -1 stays -1.
  EXPECT_EQ(c->SetLastModeValue(3), 3);
  EXPECT_EQ(current().last, 0);
  EXPECT_EQ(c->SetLastModeValue(-1), -1);
  EXPECT_EQ(current().last, -1);
  c->SetFirstModeFlag(1);
  EXPECT_EQ(current().flag1, 1);
}

TEST_F(Mode, SaveAndRestoreKeepTheFirstSavedState) {
  varne::MRXConst& c = varne::the_const();
  c.RestoreMode();  // nothing saved: no change
  EXPECT_TRUE(same(current(), _MRX_MODE{32, 3, 0, 1, 1, 0, 1, 2}));
  c.SaveMode();
  c.SetLastModeValue(1);
  c.SaveMode();  // already saved: ignored
  const _MRX_MODE other{32, 5, 1, 0, 0, 1, 0, 3};
  c.SetProcMode(&other);
  // The restore goes back to the first save, past both the changed last value and the whole record
  // set after it. Had the second save replaced the first, the state after SetLastModeValue(1)
  // would come back instead.
  c.RestoreMode();
  EXPECT_TRUE(same(current(), _MRX_MODE{32, 3, 0, 1, 1, 0, 1, 2}));
}

TEST_F(Mode, DerivedValuesOfEachPageSize) {
  varne::MRXConst& c = varne::the_const();
  struct Case {
    int resolution_class, page, area, limit, grown, cells, total;
  } cases[] = {
      {3, 7136, 22550, 270, 7385, 74, 546490},
      {1, 4752, 10000, 120, 4917, 50, 245850},
      {0, 4752, 10000, 120, 4917, 50, 245850},
      {5, 5824, 15020, 180, 6027, 61, 367647},
  };
  // The cell count is the grown size divided by the step of 100, with a part cell counted as one:
  // 7385 gives 74. The total is the grown size times that count, 7385 * 74 = 546490. Classes 0 and
  // 1 share the same values.
  for (const Case& k : cases) {
    c.SetResolutionClass(k.resolution_class);
    EXPECT_EQ(c.page_size(), k.page);
    EXPECT_EQ(c.area(), k.area);
    EXPECT_EQ(c.size_limit(), k.limit);
    EXPECT_EQ(c.size_limit_copy(), k.limit);
    EXPECT_EQ(c.grown_size(), k.grown);
    EXPECT_EQ(c.step(), 100);
    EXPECT_EQ(c.cell_count(), k.cells);
    EXPECT_EQ(c.cell_total(), k.total);
  }
}

TEST(DataCells, TablesAndFlags) {
  for (int v = 0; v < 256; ++v) EXPECT_EQ(MRX_add_table[v], __builtin_popcount(v)) << v;
  // Bit 0 is the leftmost pixel of a byte, so the entries run from 0x80 down to 0x01.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(MRX_bit[i], 0x80 >> i);
  // Entry i has its i leftmost bits set: for 3, 0xFF00 >> 3 is 0x1FE0 and its low byte is 0xE0.
  // The table needs nine entries because both no bits and all eight are valid counts.
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(MRX_mask_bit[i], (0xFF00 >> i) & 0xFF);
  for (int v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1u) << (7 - i);
    EXPECT_EQ(varne::kBitReverse[v], r);
  }
  EXPECT_EQ(m_pdfBkgFlag, 0);
  EXPECT_EQ(g_table_flag, 0);
  EXPECT_EQ(call_alloc, 0);
  EXPECT_EQ(call_free, 0);
}

TEST(DictionaryFolder, CurrentFolderWithoutThePostEngineAndKeptForTheProcess) {
  char cwd[260] = {};
  ASSERT_GT(GetCurrentDirectoryA(sizeof cwd, cwd), 0u);
  const wchar_t* first = MRX2GetMRX_DICT_DIR();
  // Each byte is widened by itself, so the comparison suits a working folder with a plain ASCII
  // path.
  std::wstring expected(cwd, cwd + std::strlen(cwd));
  EXPECT_EQ(std::wstring(first), expected);
  // The same pointer, not just equal text, shows that the second call returns the stored folder.
  EXPECT_EQ(MRX2GetMRX_DICT_DIR(), first);
}

// The folder is kept for the life of the process: each of these cases runs in
// a process of its own (as CTest runs every case).
TEST(DictionaryFolder, TheFolderOfThePostEngineWhenItIsLoaded) {
  // The library must be loaded before the first call of MRX2GetMRX_DICT_DIR in the process, since
  // that call fixes the folder.
  HMODULE post = LoadLibraryA(FV_FAKE_POST_ENGINE);
  ASSERT_NE(post, nullptr);
  wchar_t name[260] = {};
  ASSERT_GT(GetModuleFileNameW(post, name, 260), 0u);
  std::wstring folder(name);
  // Cuts the file name together with its backslash, as the folder is expected without a separator
  // at the end.
  folder.resize(folder.rfind(L'\\'));
  EXPECT_EQ(std::wstring(MRX2GetMRX_DICT_DIR()), folder);
  FreeLibrary(post);
}

TEST(DebugLog, WritesOnlyThroughAnObjectWithAPositiveLevel) {
  char* text = nullptr;
  std::size_t size = 0;
  // The stream sets text and size reliably only once it is flushed or closed, so they are read
  // after fclose. The buffer then belongs to the test, which frees it.
  FILE* stream = open_memstream(&text, &size);
  MRXDebug debug{};
  debug.stream = stream;
  debug.level = 0;
  varne::debug_print(".\\tools", 12, "%s", "quiet");
  // The call above ran with no debug object and the next one runs with level 0. Both must stay
  // silent, which is why they print the same word.
  g_pDebug = &debug;
  varne::debug_print(".\\tools", 12, "%s", "quiet");
  debug.level = 1;
  varne::debug_print(".\\tools", 34, "%s", "Japanese_Japan.932");
  // The object is a local and its stream is about to close, so the global pointer is cleared
  // first.
  g_pDebug = nullptr;
  std::fclose(stream);
  const std::string written(text, size);
  std::free(text);
  EXPECT_EQ(written.find("quiet"), std::string::npos);
  const std::size_t colons = written.find("::.\\tools(34)::Japanese_Japan.932");
  EXPECT_NE(colons, std::string::npos) << written;
}

}  // namespace
