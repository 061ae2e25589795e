// Internal interface of the manager's text-line editing and table-line
// completion (the modules of this folder), for the manager's other modules and
// the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "ocr/manager/manager.h"

namespace fvocr {

// ---- text-line editing and font size --------------------------------------------

// Process-wide measurements of the last line editing or font-size export.
struct FontMeasure {
  double char_size = 0;  // pixels
  int line_gap = 65565;  // pixels; 65565: not measured
  int char_gap = 65565;  // pixels; 65565: not measured
  int slant = 0;         // 1/10000 pixel per pixel along a line
};
inline constexpr int kNotMeasured = 65565;
FontMeasure& font_measure();

// The callbacks handed to the engines (plain C calls).
extern "C" int EditTextLine(_MRX_CandInf** list, MRX_RECT* area, short vertical, int slant, int insert_spaces,
                            short kind);
extern "C" void ResetFontSize(void);

// Writing units of one character: 1, or 0.5 for a half-width one.
double WritingUnits(const _MRX_CandInf& node);
// One size estimate of a character from its box (0: not sampled), and the
// sample added to sum and count as the limit allows.
double CharSizeSample(const _MRX_CandInf& node, int& count, double& sum, int limit);

// ---- table-line completion --------------------------------------------------------

// One box of the completion: 37 integers (see the index names).
struct LINE_BOX {
  int32_t v[37];
};
static_assert(sizeof(LINE_BOX) == 148);
enum : int {
  kFoundX0 = 0, kFoundY0, kFoundX1, kFoundY1,
  kX0 = 4, kY0, kX1, kY1,
  kLeftWord = 8, kTopWord, kRightWord, kBottomWord,
  kLeftLo = 12, kLeftHi, kRightLo, kRightHi, kTopLo, kTopHi, kBottomLo, kBottomHi,
  kCorners = 20,
  kColour = 36,
};
// Side-word bits.
inline constexpr uint32_t kTouches = 1u << 0;
inline constexpr uint32_t kFixedBox = 1u << 1;
inline constexpr uint32_t kVerticalLine = 1u << 27;
inline constexpr uint32_t kHorizontalLine = 1u << 28;
inline constexpr uint32_t kPinned = 1u << 29;
inline constexpr uint32_t kInGroup = 1u << 30;
inline constexpr uint32_t kAligned = 1u << 31;

// A growable array of boxes behind a validity marker: the Shift_JIS text
// "この情報は有効" and its terminating zero.
inline constexpr char kBoxArrayMarker[15] = "\x82\xB1\x82\xCC\x8F\xEE\x95\xF1\x82\xCD\x97\x4C\x8C\xF8";
struct BOX_ARRAY {
  char marker[15];
  int32_t count;
  int32_t element_size;
  unsigned char* storage;
};

struct TABLE_LINE_WORK {
  const unsigned char* bits;  // binary image, rows top-down, MSB leftmost, 1 black
  int width;
  int height;
  int bytes_per_row;
  unsigned char* area_copy;  // erased copy of the work rectangle, or null
  int copy_bytes_per_row;
  int left;
  int top;
  int right;
  int bottom;
  BOX_ARRAY fixed;
  int current_row;
  int merged_count;
  LINE_BOX* merged;
  BOX_ARRAY traced;
  MRX_TABLECTL* table;
  int last_result;
  int initialised;
  char message[128];
};

// The open job, or null.
TABLE_LINE_WORK* table_job();
// The completion flag that the table-colour callback reads: 1 only while
// the engine re-recognises a completed table.
int& table_completion_flag();

void SetWorkMessage(TABLE_LINE_WORK* work, const char* text);
void ResetBoxArray(BOX_ARRAY* array);
int AppendToBoxArray(TABLE_LINE_WORK* work, BOX_ARRAY* array, const void* element, int size);
inline LINE_BOX* box_at(const BOX_ARRAY& array, int index) {
  return reinterpret_cast<LINE_BOX*>(array.storage) + index;
}
int ReadTablePixel(TABLE_LINE_WORK* work, int x, int y, int* value);
int TraceBoundary(TABLE_LINE_WORK* work, int x, int y, int* right);
// The most steps a boundary trace takes (a closed boundary of a blob in the
// work rectangle is far shorter).
long long TraceStepLimit(const TABLE_LINE_WORK& work);

// The completion that the job's Term runs: 0 or a failure code.
int RunTableCompletion(TABLE_LINE_WORK* work);

// The passes, for the tests: merge, grow to contact, edge alignment, corner
// closing over the merged list.
void MergeBoxes(TABLE_LINE_WORK* work, bool allow_grid = true);
void ExpandBoxes(TABLE_LINE_WORK* work, bool three_pixels);
void GrowToContact(TABLE_LINE_WORK* work);
void AlignEdges(TABLE_LINE_WORK* work);
// allow_grid false: every corner is classified against every other box (the
// answer is the same; for the tests).
void CloseCorners(TABLE_LINE_WORK* work, bool allow_grid = true);
inline bool box_active(const LINE_BOX& b) {
  return b.v[kLeftWord] != -1 && !(static_cast<uint32_t>(b.v[kLeftWord]) & kFixedBox);
}
inline bool box_deleted(const LINE_BOX& b) { return b.v[kLeftWord] == -1; }

// One span of a line list: start..end inclusive, flags 9 fixed, 2 active, 4 white.
struct LineSpan {
  uint16_t start;
  uint16_t end;
  uint16_t flags;
};
// The spans that the redraw would draw (flag bit 1), as (vertical, key, start,
// end), in list order: 0, or 1 when a list cannot grow.
struct DrawnSpan {
  bool vertical;
  int key;
  int start;
  int end;
};
int CollectDrawnSpans(TABLE_LINE_WORK* work, void (*sink)(void* context, const DrawnSpan& span), void* context);

// ---- input dump -----------------------------------------------------------------------

// The debug switch of the completion input dump: the folder to write into
// (created private to the user), or null while the dump is off. The dump
// reads it from the environment variable FV_OCR_TABLE_DUMP_DIR.
const char* table_dump_folder();
// Writes "buff.dat" and "info.dat" for a job's input into folder: 0, or 1
// when a file cannot be written.
int DumpTableInput(const char* folder, const MRX_IMAGE& image, const MRX_TABLECTL* table);
// The text of "info.dat" for a table at the given local time.
void WriteTableInfo(FILE* f, const MRX_IMAGE& image, const MRX_TABLECTL* table, const std::tm& now);
// A UTF-8 text in Shift_JIS (the module's messages and dump text).
std::string to_sjis(const char* utf8);

}  // namespace fvocr
