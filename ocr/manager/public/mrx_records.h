// The records that cross between the OCR manager (libduriruzarad.so), the
// segmentation runtime (libfvmrxvarne.so) and the OCR engine libraries.
//
// Every record here is allocated from the shared heap of the segmentation
// runtime (MRX2MemAlloc) by whoever makes it, and freed by its owner's free
// entry (engine lists: MRXFreeCandInf, MRXFreeRegionInf, MRXFreeTableInf) or
// with MRX2MemFree. Layouts are those of the 64-bit build: the offsets of the
// fields the manager reads are pinned by the static asserts below. Bytes
// marked "engine" belong to the engine that made the record; the manager never
// reads or writes them.
//
// MRX_IMAGE, MRX_RECT, RESERVE_BOX, _MRX_MODE, _MRX_REGN and MRXDebug are the
// segmentation runtime's own declarations (fvmrxvarne.h), reused here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ocr/segmentation/fvmrxvarne.h"
#include "pal/base/bitmap.h"
#include "pal/base/types.h"

// ---- recognised characters --------------------------------------------------

// One candidate of a character: its code (below 256 a single byte, at or above
// 256 a Shift_JIS double-byte code; 10 line feed, 32 space, 0x8140 full-width
// space), its score (lower is a better match) and one more value of the
// engine's.
struct MRX_CAND {
  unsigned short code;
  short score;
  short value;
};
static_assert(sizeof(MRX_CAND) == 6);

// Flags of a recognised character (_MRX_CandInf::flags).
enum : unsigned short {
  MRX_CAND_HALF_UNIT = 0x2000,       // counts as half a writing unit
  MRX_CAND_INSERTED_LF = 0x8000,     // a line feed that line editing inserted
  MRX_CAND_INSERTED_SPACE = 0xA000,  // a space that line editing inserted
};

// The number of candidates a character carries; candidate 0 is the result.
inline constexpr int MRX_CAND_COUNT = 10;

// One recognised character; a list linked through next. Coordinates are page
// pixels (of the image the engine was given; the manager converts lists of the
// double-size page back to page pixels).
struct _MRX_CandInf {
  short x;
  short y;
  short width;
  short height;
  MRX_CAND cand[MRX_CAND_COUNT];  // offset 8
  short inserted;                 // offset 68: -1 in nodes that line editing inserts
  unsigned short flags;           // offset 70: MRX_CAND_* flags
  unsigned char engine0[8];       // offsets 72..79
  _MRX_CandInf* next;             // offset 80
  int32_t engine1;                // offset 88
  int32_t scaled1;                // offset 92: scaled with the coordinates
  int32_t scaled2;                // offset 96: scaled with the coordinates
  uint32_t colour;                // offset 100: 0x00BBGGRR, written by the colour callbacks
  int32_t scaled3;                // offset 104: scaled with the coordinates
  unsigned char engine2[32];      // offsets 108..139
  int32_t extra;                  // offset 140: read by the managed-caller layer
  unsigned char engine3[4];       // offsets 144..147
  short x2;                       // offset 148: second rectangle, scaled like the first
  short y2;
  short width2;
  short height2;
  unsigned char engine4[4];  // offsets 156..159
};
static_assert(offsetof(_MRX_CandInf, cand) == 8 && offsetof(_MRX_CandInf, inserted) == 68 &&
              offsetof(_MRX_CandInf, flags) == 70 && offsetof(_MRX_CandInf, next) == 80 &&
              offsetof(_MRX_CandInf, scaled1) == 92 && offsetof(_MRX_CandInf, scaled2) == 96 &&
              offsetof(_MRX_CandInf, colour) == 100 && offsetof(_MRX_CandInf, scaled3) == 104 &&
              offsetof(_MRX_CandInf, extra) == 140 && offsetof(_MRX_CandInf, x2) == 148 &&
              sizeof(_MRX_CandInf) == 160);

// ---- layout regions -----------------------------------------------------------

// Types of a layout region (_MRX_REGN::type).
enum : short {
  MRX_REGION_IGNORED = -1,
  MRX_REGION_HORIZONTAL_TEXT = 0,
  MRX_REGION_VERTICAL_TEXT = 1,
  MRX_REGION_FIGURE = 2,
  MRX_REGION_TABLE = 3,
  MRX_REGION_PHOTO = 4,
  MRX_REGION_OTHER = 5,
  // White-on-black text as the engine reports it; the manager turns these
  // into 0 and 1 before a caller sees the list.
  MRX_REGION_REVERSED_HORIZONTAL = 128,
  MRX_REGION_REVERSED_VERTICAL = 129,
};

// ---- reversed boxes handed to the engines ----------------------------------

// A list of inverted rectangles (inclusive corners), made by the manager
// before each recognition and freed by it right after the hand-over; an
// engine copies what it needs.
struct MRX_BOX_LIST {
  short x0;
  short y0;
  short x1;
  short y1;
  MRX_BOX_LIST* next;
};
static_assert(sizeof(MRX_BOX_LIST) == 16 && offsetof(MRX_BOX_LIST, next) == 8);

// ---- tables -------------------------------------------------------------------

struct MRX_TABLECTL;
struct MRX_lineTable;

// One table cell, reached through MRX_line::celldata; coordinates relative to
// the table origin.
struct MRX_Cell {
  unsigned char engine0[8];
  short x;  // offset 8
  short y;
  short width;
  short height;
  unsigned char engine1[16];  // offsets 16..31
  short value;                // offset 32: read by the managed-caller layer
  unsigned char engine2[2];
  uint32_t colour;  // offset 36: 0x00BBGGRR
};
static_assert(offsetof(MRX_Cell, x) == 8 && offsetof(MRX_Cell, value) == 32 && offsetof(MRX_Cell, colour) == 36 &&
              sizeof(MRX_Cell) == 40);

// An isolated line of a table; an array of alonelinenum entries (stride 24).
struct MRX_AloneLine {
  unsigned char engine0[8];
  short x1;  // offset 8, relative to the table origin
  short y1;
  short x2;
  short y2;
  unsigned char engine1[4];
  uint32_t colour;  // offset 20: 0x00BBGGRR
};
static_assert(offsetof(MRX_AloneLine, x1) == 8 && offsetof(MRX_AloneLine, colour) == 20 &&
              sizeof(MRX_AloneLine) == 24);

// One ruling line of a table. Coordinates are relative to the table origin.
struct MRX_line {
  void* norm_table1;  // the crossing line tables (engine-made)
  void* norm_table2;
  short x1;  // offset 16
  short y1;
  short x2;
  short y2;
  char style;  // offset 24
  char width;
  unsigned char engine0[6];
  MRX_Cell* celldata;  // offset 32
  char reserve[2];     // offset 40
  unsigned char engine1[2];
  LONG color;  // offset 44: 0x00BBGGRR
};
static_assert(offsetof(MRX_line, x1) == 16 && offsetof(MRX_line, style) == 24 && offsetof(MRX_line, celldata) == 32 &&
              offsetof(MRX_line, color) == 44 && sizeof(MRX_line) == 48);

inline constexpr int MRX_LINES_PER_TABLE = 128;
inline constexpr int MRX_LINE_TABLES = 256;

// The lines of one row (horizontal) of a table: maxIndex lines at y.
struct MRX_lineTable {
  MRX_line* line[MRX_LINES_PER_TABLE];
  short maxIndex;  // offset 1024
  short y;
};
static_assert(offsetof(MRX_lineTable, maxIndex) == 1024 && offsetof(MRX_lineTable, y) == 1026);

// The lines of one column (vertical) of a table: maxIndex lines at x.
struct MRX_VlineTable {
  MRX_line* line[MRX_LINES_PER_TABLE];
  short maxIndex;
  short x;
};
static_assert(offsetof(MRX_VlineTable, maxIndex) == 1024 && offsetof(MRX_VlineTable, x) == 1026);

struct MRX_HlTables {
  MRX_lineTable* table[MRX_LINE_TABLES];
  short count;  // offset 2048
};
static_assert(offsetof(MRX_HlTables, count) == 2048);

struct MRX_VlTables {
  MRX_VlineTable* table[MRX_LINE_TABLES];
  short count;
};
static_assert(offsetof(MRX_VlTables, count) == 2048);

// A recognised table.
struct MRX_TABLECTL {
  MRX_VlTables* vltables;
  MRX_HlTables* hltables;
  short x0;  // offset 16: table origin and size on the page
  short y0;
  short xl;
  short yl;
  LONG co;  // offset 24: values x 10000
  LONG si;
  short xmid;  // offset 32
  short ymid;
  short charSizeInTable;
  short alonelinenum;       // offset 38
  MRX_AloneLine* aloneline;  // offset 40
  void* aloclist_top;        // offset 48
  void* aloclist_cur;
  void* block_head;
  int32_t block_adr;  // offset 72
  unsigned char engine0[4];
};
static_assert(offsetof(MRX_TABLECTL, x0) == 16 && offsetof(MRX_TABLECTL, co) == 24 &&
              offsetof(MRX_TABLECTL, alonelinenum) == 38 && offsetof(MRX_TABLECTL, aloneline) == 40 &&
              offsetof(MRX_TABLECTL, block_adr) == 72 && sizeof(MRX_TABLECTL) == 80);

// ---- connected components -----------------------------------------------------

// One connected component of a labelling (Ocr2GetRect); the list and its
// nodes belong to the engine's labelling and go with MRX2CsLabelFree.
struct _OUTBOX {
  int32_t engine0;
  short x0;  // offset 4: the component's box, inclusive
  short y0;
  short x1;
  short y1;
  int32_t engine1;
  _OUTBOX* next;  // offset 16
};
static_assert(offsetof(_OUTBOX, x0) == 4 && offsetof(_OUTBOX, y1) == 10 && offsetof(_OUTBOX, next) == 16 &&
              sizeof(_OUTBOX) == 24);

// ---- records of the engine's files and dictionaries ---------------------------

// The extra record of the engine's TIFF reader (MRX2LoadTiffEX).
struct MRX_IMGEXTRA {
  int32_t xdpi;
  int32_t ydpi;
  short kind;    // 2 when the manager fills the record
  short flag;    // 0 when the manager fills the record
  short page;    // page number in the file
  short engine0;
};
static_assert(sizeof(MRX_IMGEXTRA) == 16 && offsetof(MRX_IMGEXTRA, page) == 12);

// A record of the character dictionary; the engine's own, passed through the
// manager unread.
struct MRX_UDICT_Info;
