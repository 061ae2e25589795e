// Public interface of the segmentation runtime libfvmrxvarne.so: the shared
// heap, the processing-mode object, the bit images, the segmentation entries
// with their reserve boxes, background recovery and the text tools.
//
// Every export is a plain extern "C" name. The members of the classes
// IMRXConst and tools are reached through inline forwarders below, so a
// caller writes IMRXConst::GetInstance() or tools::unicode(...) and binds
// only plain names. Records have the layout of a 64-bit build (pointers are
// 8 bytes); the static asserts below pin it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pal/base/bitmap.h"
#include "pal/base/types.h"

#define FV_VARNE_API extern "C" __attribute__((visibility("default")))

// ---- records --------------------------------------------------------------


// A one-bit image: rows top first, bit 7 of a row's first byte is its
// leftmost pixel, a set bit is black. Bits beyond the width are 0.
struct MRX_IMAGE {
  unsigned char* data;
  short width;
  short height;
  short bytes_per_line;
  short reserved;
};
static_assert(sizeof(MRX_IMAGE) == 16 && offsetof(MRX_IMAGE, width) == 8 && offsetof(MRX_IMAGE, bytes_per_line) == 12);

struct MRX_RECT {
  short x;
  short y;
  short width;
  short height;
};
static_assert(sizeof(MRX_RECT) == 8);

// One reserve box, a node of a box list. Corners are inclusive. The first 28
// bytes are the fields of a BLK file record (which carries a 4-byte next
// field after them); in memory the next pointer is 8 bytes.
struct RESERVE_BOX {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  int32_t kind;      // 1 text, -2 not text, -1 flat area, 0 degenerate
  int32_t flag;      // 1: may be judged white-on-black
  int32_t reversed;  // 1: holds white-on-black text
  RESERVE_BOX* next;
};
static_assert(sizeof(RESERVE_BOX) == 40 && offsetof(RESERVE_BOX, reversed) == 24 && offsetof(RESERVE_BOX, next) == 32);

// The processing mode: eight 32-bit values.
struct _MRX_MODE {
  int32_t size;              // 32
  int32_t resolution_class;  // 3 and 5 select a page size, anything else the smallest
  int32_t flag1;
  int32_t flag2;
  int32_t flag3;
  int32_t flag4;
  int32_t flag5;
  int32_t last;  // 0..3
};
static_assert(sizeof(_MRX_MODE) == 32);

// One layout region of a recognition engine's list. The runtime reads only
// the rectangle, the type and the next pointer.
struct _MRX_REGN {
  int32_t head;
  MRX_RECT* rect;
  MRX_RECT* rect2;
  short type;  // 2 and 4 figure and photo, -1 ignored, anything else text
  unsigned char engine[14];
  _MRX_REGN* next;
};
static_assert(sizeof(_MRX_REGN) == 48 && offsetof(_MRX_REGN, rect) == 8 && offsetof(_MRX_REGN, type) == 24 &&
              offsetof(_MRX_REGN, next) == 40);

// The OCR manager's debug-log object, shared with this runtime through
// g_pDebug. Lines are written to stream while level is above 0.
struct MRXDebug {
  bool owns_stream;
  char path[1027];
  FILE* stream;
  int32_t level;
};
static_assert(offsetof(MRXDebug, stream) == 1032 && sizeof(MRXDebug) == 1048);

typedef void (*VARNE_PROGRESS)(int percent);
typedef int (*VARNE_EXPAND)(MRX_IMAGE* image, MRX_RECT* rect, int amount);

// Result codes of the segmentation entries.
enum : int {
  VARNE_OK = 0,
  VARNE_NO_MEMORY = 1,
  VARNE_NOT_FOUND = 2,
  VARNE_FAILED = 65543,
};

// ---- the processing-mode object -------------------------------------------

class IMRXConst {
 public:
  virtual const _MRX_MODE* GetDefaultMode() = 0;
  virtual _MRX_MODE* GetProcMode(_MRX_MODE* out) = 0;
  virtual int SetProcMode(const _MRX_MODE* mode) = 0;
  virtual int SetLastModeValue(int value) = 0;
  virtual void SetFirstModeFlag(char value) = 0;

  static IMRXConst* GetInstance();

 protected:
  IMRXConst() = default;
  IMRXConst(const IMRXConst&) = default;
  // Assignment copies nothing, as the interface holds no data.
  IMRXConst& operator=(const IMRXConst&) { return *this; }
  ~IMRXConst() = default;
};

// ---- exports --------------------------------------------------------------

// Shared heap: zero-filled blocks of the global heap, freed by any library of
// the family with MRX2MemFree. Negative sizes are refused (null).
FV_VARNE_API void* MRX2MemAlloc(LONG bytes);
FV_VARNE_API void* MRX2MemCalloc(LONG count, LONG size);
FV_VARNE_API void* MRX2MemReAlloc(void* block, LONG bytes);
FV_VARNE_API void MRX2MemFree(void* block);
FV_VARNE_API void MRX2MemInfo(int);
FV_VARNE_API const wchar_t* MRX2GetMRX_DICT_DIR();
FV_VARNE_API IMRXConst* IMRXConst_GetInstance();

// Exported data cells.
FV_VARNE_API MRXDebug* g_pDebug;
FV_VARNE_API IMRXConst* g_pConst;
FV_VARNE_API int32_t m_pdfBkgFlag;
FV_VARNE_API int32_t g_table_flag;
FV_VARNE_API int32_t call_alloc;
FV_VARNE_API int32_t call_free;
FV_VARNE_API const unsigned char MRX_add_table[256];
FV_VARNE_API const unsigned char MRX_bit[8];
FV_VARNE_API const unsigned char MRX_mask_bit[9];
FV_VARNE_API const char* const tools_LOCALE;
FV_VARNE_API const char* const tools_DEFAULT_LANG;

// Bit images.
FV_VARNE_API unsigned char* FindDIBBits(BITMAPINFOHEADER* dib);
FV_VARNE_API void* MrxReverseBit(MRX_IMAGE* image);
FV_VARNE_API int MrxGetImageFromDIB(BITMAPINFOHEADER* dib, MRX_IMAGE* image);
FV_VARNE_API int MRXGetPartImage(MRX_IMAGE* dst, const MRX_IMAGE* src, MRX_RECT* rect, int align, MRX_RECT* out_rect);
FV_VARNE_API int MRXGetPartImageC(MRX_IMAGE* dst, const MRX_IMAGE* src, MRX_RECT* rect);
FV_VARNE_API int MRXRot90(MRX_IMAGE* image);
FV_VARNE_API int MRXRot180(MRX_IMAGE* image);
FV_VARNE_API int MRXRot270(MRX_IMAGE* image);

// Segmentation entries and reserve boxes.
FV_VARNE_API int VARNE_Initiate();
FV_VARNE_API void VARNE_Terminate();
FV_VARNE_API int VARNE_SetImageInfo(BITMAPINFOHEADER* dib, void* callback, int xdpi, int ydpi);
FV_VARNE_API int VARNE_TextSegmentation(BITMAPINFOHEADER* dib, char* out, int out_bytes_per_line, void* callback,
                                        int xdpi, int ydpi);
FV_VARNE_API int VARNE_LocalTextSegmentation(BITMAPINFOHEADER* dib, char* out, int out_bytes_per_line,
                                             void* callback, int xdpi, int ydpi);
FV_VARNE_API int VARNE_ColorSegmentation(BITMAPINFOHEADER* dib, void* callback, int xdpi, int ydpi);
FV_VARNE_API int VARNE_SetRegion(const MRX_IMAGE* image, _MRX_REGN** regions);
FV_VARNE_API int VARNE_AddToHead(int x0, int y0, int x1, int y1, int kind, int flag);
FV_VARNE_API int VARNE_AddToTail(int x0, int y0, int x1, int y1, int kind, int flag);
FV_VARNE_API int VARNE_RemoveBoxAt(MRX_RECT* rect);
FV_VARNE_API int VARNE_RemoveAll();
FV_VARNE_API int VARNE_SetReserveBox();
FV_VARNE_API void* VARNE_GetReserveBox();
FV_VARNE_API RESERVE_BOX* GetBlockPtr();
FV_VARNE_API int JudgeReverse(MRX_IMAGE* image, RESERVE_BOX* box);
FV_VARNE_API void VARNE_ReverseRect(MRX_IMAGE* image, RESERVE_BOX* box);
FV_VARNE_API int VARNE_BackgroundRecovery(MRX_IMAGE* text_mask, MRX_IMAGE* binary, BITMAPINFOHEADER** out,
                                          MRX_RECT* rect, BITMAPINFOHEADER* page, void* callback, int xdpi,
                                          int ydpi, VARNE_EXPAND expand);

// Text tools. Conversions never change the process locale. The forms that
// write into a caller's buffer take its capacity: max (in characters) for
// unicode and sjis, which must not be 0 with a buffer, and dst_size (bytes)
// for nkf, fromLocale and toLocale.
FV_VARNE_API const char* tools_GetLang();
FV_VARNE_API wchar_t* tools_unicode(wchar_t* dst, const char* src, unsigned max);
FV_VARNE_API wchar_t* tools_unicode_new(const char* src, unsigned max);
FV_VARNE_API char* tools_sjis(char* dst, const wchar_t* src, unsigned max);
FV_VARNE_API char* tools_sjis_new(const wchar_t* src, unsigned max);
FV_VARNE_API char* tools_nkf(char* dst, unsigned dst_size, const char* to_locale, const char* src,
                             const char* from_locale, unsigned max);
FV_VARNE_API char* tools_fromLocale(char* dst, unsigned dst_size, const char* src, const char* locale, unsigned max);
FV_VARNE_API char* tools_fromLocale_new(const char* src, const char* locale, unsigned max);
FV_VARNE_API char* tools_toLocale(char* dst, unsigned dst_size, const char* src, const char* locale, unsigned max);
FV_VARNE_API char* tools_toLocale_new(const char* src, const char* locale, unsigned max);
FV_VARNE_API char* tools_fromSJIS(const char* src, unsigned max);
FV_VARNE_API char* tools_toSJIS(const char* src, unsigned max);
FV_VARNE_API void tools_Delete(char* text);
FV_VARNE_API void tools_DeleteW(wchar_t* text);
FV_VARNE_API wchar_t tools_unicode_code(unsigned short code);
FV_VARNE_API LONG tools_HanbetsuThreshold(LONG* values, LONG count, int bins);
FV_VARNE_API const char* tools_GetHomePath();
FV_VARNE_API int64_t tools_GetOSVersion();
FV_VARNE_API int tools_BitPosL(ULONG v);
FV_VARNE_API int tools_BitPosH(ULONG v);

inline IMRXConst* IMRXConst::GetInstance() { return IMRXConst_GetInstance(); }

// The static tools of the OCR engine family.
class tools {
 public:
  static const char* GetLang() { return tools_GetLang(); }
  static wchar_t* unicode(wchar_t* dst, const char* src, unsigned max) { return tools_unicode(dst, src, max); }
  static wchar_t* unicode(const char* src, unsigned max) { return tools_unicode_new(src, max); }
  static wchar_t unicode(unsigned short code) { return tools_unicode_code(code); }
  static char* sjis(char* dst, const wchar_t* src, unsigned max) { return tools_sjis(dst, src, max); }
  static char* sjis(const wchar_t* src, unsigned max) { return tools_sjis_new(src, max); }
  static char* nkf(char* dst, unsigned dst_size, const char* to_locale, const char* src, const char* from_locale,
                   unsigned max) {
    return tools_nkf(dst, dst_size, to_locale, src, from_locale, max);
  }
  static char* fromLocale(char* dst, unsigned dst_size, const char* src, const char* locale, unsigned max) {
    return tools_fromLocale(dst, dst_size, src, locale, max);
  }
  static char* fromLocale(const char* src, const char* locale, unsigned max) {
    return tools_fromLocale_new(src, locale, max);
  }
  static char* toLocale(char* dst, unsigned dst_size, const char* src, const char* locale, unsigned max) {
    return tools_toLocale(dst, dst_size, src, locale, max);
  }
  static char* toLocale(const char* src, const char* locale, unsigned max) {
    return tools_toLocale_new(src, locale, max);
  }
  static char* fromSJIS(const char* src, unsigned max) { return tools_fromSJIS(src, max); }
  static char* toSJIS(const char* src, unsigned max) { return tools_toSJIS(src, max); }
  static void Delete(char* text) { tools_Delete(text); }
  static void Delete(wchar_t* text) { tools_DeleteW(text); }
  static LONG HanbetsuThreshold(LONG* values, LONG count, int bins) {
    return tools_HanbetsuThreshold(values, count, bins);
  }
  static const char* GetHomePath() { return tools_GetHomePath(); }
  static int64_t GetOSVersion() { return tools_GetOSVersion(); }
  static int BitPosL(ULONG v) { return tools_BitPosL(v); }
  static int BitPosH(ULONG v) { return tools_BitPosH(v); }

  // tools has no instances; assignment copies nothing.
  tools& operator=(const tools&) { return *this; }
  inline static const char* const& LOCALE = tools_LOCALE;
  inline static const char* const& DEFAULT_LANG = tools_DEFAULT_LANG;
};
