// The shared heap, the processing-mode object, the dictionary folder, the
// exported data cells and the debug log of the runtime.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <ctime>
#include <limits>

#include "ocr/segmentation/internal.h"
#include "ocr/segmentation/mode.h"
#include "pal/globalmem/globalmem.h"
#include "pal/modules/loader.h"
#include "pal/paths/files.h"
#include "pal/paths/module_path.h"
#include "pal/text/codepage.h"

// ---- exported data cells ------------------------------------------------------

// The number of set bits of every byte value.
#define FV_B2(n) n, n + 1, n + 1, n + 2
// Each level puts two more bits in front of the index; the values 00, 01, 10 and 11 of those bits
// add 0, 1, 1 and 2 to the count. So entry 7 of FV_B4(0) is the last entry of FV_B2(1), which is
// 3.
#define FV_B4(n) FV_B2(n), FV_B2(n + 1), FV_B2(n + 1), FV_B2(n + 2)
#define FV_B6(n) FV_B4(n), FV_B4(n + 1), FV_B4(n + 1), FV_B4(n + 2)
#define FV_BIT_COUNTS FV_B6(0), FV_B6(1), FV_B6(1), FV_B6(2)

extern "C" {
MRXDebug* g_pDebug = nullptr;
int32_t m_pdfBkgFlag = 0;
int32_t g_table_flag = 0;
int32_t call_alloc = 0;
int32_t call_free = 0;

const unsigned char MRX_add_table[256] = {FV_BIT_COUNTS};
// Indexed by the pixel's position in its byte, counted from the left: pixel 10 of a row is byte 1,
// entry 2, mask 0x20.
const unsigned char MRX_bit[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
// Entry n has the n leftmost bits set. Nine entries let both an empty and a full byte be looked up
// without a special case.
const unsigned char MRX_mask_bit[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0,
                                                                              0xF8, 0xFC, 0xFE, 0xFF};
}

namespace varne {

// The runtime's own copies of the tables (the exported ones serve the engines).
const unsigned char kBitCount[256] = {FV_BIT_COUNTS};

namespace {
// Bit i moves to bit 7 - i, which mirrors eight pixels: 0x06 becomes 0x60.
constexpr unsigned char reverse_byte(unsigned v) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1u) << (7 - i);
  return static_cast<unsigned char>(r);
}
struct ReverseTable {
  unsigned char v[256];
  constexpr ReverseTable() : v{} {
    for (unsigned i = 0; i < 256; ++i) v[i] = reverse_byte(i);
  }
};
constexpr ReverseTable kReverse;
}  // namespace

// The table is spelled out from a compile-time object, so it is ready before any dynamic
// initialiser runs.
const unsigned char kBitReverse[256] = {
#define FV_R(i) kReverse.v[i]
#define FV_R4(i) FV_R(i), FV_R(i + 1), FV_R(i + 2), FV_R(i + 3)
#define FV_R16(i) FV_R4(i), FV_R4(i + 4), FV_R4(i + 8), FV_R4(i + 12)
#define FV_R64(i) FV_R16(i), FV_R16(i + 16), FV_R16(i + 32), FV_R16(i + 48)
    FV_R64(0), FV_R64(64), FV_R64(128), FV_R64(192)
#undef FV_R64
#undef FV_R16
#undef FV_R4
#undef FV_R
};

// No line end is added, so the caller's format must bring its own. Flushing after each message
// keeps the log complete up to a crash.
void debug_print(const char* source, int line, const char* format, ...) {
  MRXDebug* debug = g_pDebug;
  if (!debug || debug->level <= 0 || !debug->stream) return;
  std::fprintf(debug->stream, "%d::%s(%d)::", static_cast<int>(std::time(nullptr)), source, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(debug->stream, format, args);
  va_end(args);
  std::fflush(debug->stream);
}

// Null on failure. Both forms are fixed blocks; GPTR differs only in clearing the memory.
void* work_alloc(std::size_t bytes, bool zero) {
  HGLOBAL block = GlobalAlloc(zero ? GPTR : GMEM_FIXED, bytes);
  return block;  // a fixed block's handle is its address
}

void work_free(void* p) { GlobalFree(p); }

void* heap_alloc(std::size_t bytes) { return GlobalAlloc(GPTR, bytes); }

}  // namespace varne

// ---- the shared heap ----------------------------------------------------------

FV_VARNE_API void* MRX2MemAlloc(LONG bytes) {
  // A negative size would turn into a huge unsigned one in the cast.
  if (bytes < 0) return nullptr;
  return varne::heap_alloc(static_cast<std::size_t>(bytes));
}

FV_VARNE_API void* MRX2MemCalloc(LONG count, LONG size) {
  if (count < 0 || size < 0) return nullptr;
  // Widening both factors first keeps the product out of LONG arithmetic: 65536 x 65536 gives
  // 4294967296 bytes.
  return varne::heap_alloc(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
}

// Unlike C realloc, this never creates a block: an address that starts no live block gives null.
// On success the block may have moved, so only the returned address may be used afterwards.
FV_VARNE_API void* MRX2MemReAlloc(void* block, LONG bytes) {
  if (bytes < 0) return nullptr;
  HGLOBAL handle = GlobalHandle(block);
  if (!handle || GlobalFlags(handle) == GMEM_INVALID_HANDLE) return nullptr;
  GlobalUnlock(handle);
  // The bytes added are cleared, so no caller ever reads memory nobody wrote.
  HGLOBAL moved = GlobalReAlloc(handle, static_cast<SIZE_T>(bytes), GMEM_MOVEABLE | GMEM_ZEROINIT);
  // The old block is still allocated here and still belongs to the caller.
  if (!moved) return nullptr;
  return GlobalLock(moved);
}

FV_VARNE_API void MRX2MemFree(void* block) {
  if (!block) return;
  // GlobalHandle refuses any address that does not start a live block, so a
  // foreign, interior or freed pointer is never handed to the heap.
  HGLOBAL handle = GlobalHandle(block);
  if (!handle || GlobalFlags(handle) == GMEM_INVALID_HANDLE) return;
  GlobalUnlock(handle);
  GlobalFree(handle);
}

FV_VARNE_API void MRX2MemInfo(int) {}

// ---- the dictionary folder ----------------------------------------------------

namespace {
// Doubles as the cache: an empty string means the folder is not yet resolved, so each failure path
// must leave it empty.
wchar_t g_dict_dir[260] = {};
constexpr const wchar_t* kDotSlash = L"./";

bool ansi_to_buffer(const char* text) {
  // The length -1 converts the terminator too. A text that does not fit in 260 characters fails as
  // a whole.
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, g_dict_dir, 260);
  if (n <= 0) {
    g_dict_dir[0] = L'\0';
    return false;
  }
  return true;
}
}  // namespace

// Takes the folder of fvmrxpost.dll when that module is loaded, otherwise the current directory. A
// success is cached, so later directory changes have no effect; the "./" fallback is not, so the
// next call tries again. A module path such as C:\ocr\fvmrxpost.dll gives C:\ocr, without a
// closing separator.
FV_VARNE_API const wchar_t* MRX2GetMRX_DICT_DIR() {
  if (g_dict_dir[0]) return g_dict_dir;
  char name[260] = {};
  if (HMODULE post = GetModuleHandleA("fvmrxpost.dll")) {
    DWORD length = GetModuleFileNameA(post, name, sizeof name);
    varne::debug_print(".\\current", __LINE__, "%s\n", name);
    // A length that reaches the buffer size means the path was cut short, so it is refused.
    if (length == 0 || length >= sizeof name || !ansi_to_buffer(name)) {
      g_dict_dir[0] = L'\0';
      varne::debug_print(".\\current", __LINE__, "%S\n", kDotSlash);
      return kDotSlash;
    }
    varne::debug_print(".\\current", __LINE__, "%S\n", g_dict_dir);
    wchar_t* cut = nullptr;
    // Starting at the second character keeps a leading backslash from being the cut, which would
    // leave an empty string.
    for (wchar_t* p = g_dict_dir + 1; *p; ++p) {
      if (*p == L'\\') cut = p;
    }
    if (!cut) {
      // Without this the next call would return the uncut module path as the cached folder.
      g_dict_dir[0] = L'\0';
      varne::debug_print(".\\current", __LINE__, "%S\n", kDotSlash);
      return kDotSlash;
    }
    *cut = L'\0';
  } else {
    varne::debug_print(".\\current", __LINE__, "\n");
    DWORD length = GetCurrentDirectoryA(sizeof name, name);
    varne::debug_print(".\\current", __LINE__, "%s\n", name);
    if (length == 0 || length >= sizeof name || !ansi_to_buffer(name)) {
      varne::debug_print(".\\current", __LINE__, "%S\n", kDotSlash);
      return kDotSlash;
    }
  }
  varne::debug_print(".\\current", __LINE__, "%S\n", g_dict_dir);
  return g_dict_dir;
}

// ---- the processing-mode object -----------------------------------------------

namespace varne {

namespace {
constexpr _MRX_MODE kDefaultMode = {32, 3, 0, 1, 1, 0, 1, 2};
}

MRXConst::MRXConst() {
  SetResolutionClass(3);
  first_ = kDefaultMode.size;
  class_ = kDefaultMode.resolution_class;
  const int32_t flags[5] = {kDefaultMode.flag1, kDefaultMode.flag2, kDefaultMode.flag3, kDefaultMode.flag4,
                            kDefaultMode.flag5};
  for (int i = 0; i < 5; ++i) switches_[i].value = static_cast<char>(flags[i]);
  last_ = kDefaultMode.last;
  saved_flag_ = 0;
}

const _MRX_MODE* MRXConst::GetDefaultMode() { return &kDefaultMode; }

// With a null argument the values go into a member of the object, which the next such call
// overwrites.
_MRX_MODE* MRXConst::GetProcMode(_MRX_MODE* out) {
  _MRX_MODE* target = out ? out : &output_;
  target->size = first_;
  target->resolution_class = class_;
  target->flag1 = switches_[0].value;
  target->flag2 = switches_[1].value;
  target->flag3 = switches_[2].value;
  target->flag4 = switches_[3].value;
  target->flag5 = switches_[4].value;
  target->last = last_;
  return target;
}

// Null selects the defaults. The return value is the last field as stored, after clamping to 0..3.
int MRXConst::SetProcMode(const _MRX_MODE* mode) {
  if (!mode) mode = &kDefaultMode;
  SetResolutionClass(mode->resolution_class);
  first_ = mode->size;
  class_ = mode->resolution_class;
  const int32_t flags[5] = {mode->flag1, mode->flag2, mode->flag3, mode->flag4, mode->flag5};
  // Any nonzero flag is stored as 1, while SetFirstModeFlag stores its value as given.
  for (int i = 0; i < 5; ++i) switches_[i].value = flags[i] != 0 ? 1 : 0;
  last_ = mode->last < 0 ? 0 : (mode->last > 3 ? 3 : mode->last);
  return last_;
}

int MRXConst::SetLastModeValue(int value) {
  // A value above 2 is stored as 0, but the caller gets its argument back: 3 stores 0 and returns
  // 3.
  last_ = value <= 2 ? value : 0;
  return value;
}

void MRXConst::SetFirstModeFlag(char value) { switches_[0].value = value; }

// Derives every limit from page_size_, so it must run after each change of it. The divisor is 4752
// squared, making ratio the page area in thousandths of the smallest page. For 7136 ratio is 2255,
// area_ 22550 and size_limit_ 270; a two-degree slant adds 249, so grown_size_ is 7385, in 74
// cells.
void MRXConst::UpdateLimits() {
  // 64 bits are needed because the square times 1000 exceeds the 32-bit range.
  const std::int64_t squared = static_cast<std::int64_t>(page_size_) * page_size_;
  const std::int64_t ratio = squared * 1000 / 22581504;
  area_ = static_cast<int>(ratio * 10);
  size_limit_ = static_cast<int>(std::min<std::int64_t>(ratio * 120 / 1000, 500));
  size_limit_copy_ = std::min(size_limit_, 500);
  grown_size_ = page_size_ + static_cast<int>(std::tan(2.0 * 3.14159265358979323846 / 180.0) * page_size_);
  step_ = 100;
  cell_count_ = (grown_size_ + 99) / 100;
  cell_total_ = cell_count_ * grown_size_;
}

void MRXConst::Reserved() {}

void MRXConst::SaveMode() {
  // A second save before a restore is ignored, so the first saved state is the one that comes
  // back.
  if (saved_flag_) return;
  saved_first_ = first_;
  saved_class_ = class_;
  for (auto& s : switches_) s.saved = s.value;
  saved_last_ = last_;
  saved_flag_ = 1;
}

void MRXConst::RestoreMode() {
  // Without a pending save nothing changes; a restore uses up the save.
  if (!saved_flag_) return;
  first_ = saved_first_;
  class_ = saved_class_;
  for (auto& s : switches_) s.value = s.saved;
  last_ = saved_last_;
  saved_flag_ = 0;
}

void MRXConst::SetResolutionClass(int resolution_class) {
  page_size_ = resolution_class == 3 ? 7136 : (resolution_class == 5 ? 5824 : 4752);
  UpdateLimits();
}

// Built on first use, so the initialiser of g_pConst and callers in other modules get a
// constructed object whatever the start-up order.
MRXConst& the_const() {
  static MRXConst object;
  return object;
}

}  // namespace varne

extern "C" {
IMRXConst* g_pConst = &varne::the_const();
}

FV_VARNE_API IMRXConst* IMRXConst_GetInstance() { return &varne::the_const(); }
