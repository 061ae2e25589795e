// The programmable fake Japanese engine libfvmrxjchar.so: it answers every
// entry the OCR manager binds as a test scripts it (results per entry,
// layout regions, candidate lists per recognition step with their scores,
// connected components, faults) and records the calls it gets, so tests of
// the manager reach every branch without recognition.
//
// A test reaches the record through the library's export FakeEngine, e.g.
//   auto* fake = reinterpret_cast<FakeEngineFn>(GetProcAddress(module, "FakeEngine"))();
// Variants built with FAKE_ENGINE_WITHOUT=<position> lack that one entry.
#pragma once

#include <string>
#include <vector>

#include "ocr/manager/public/mrx_engine.h"

struct FakeRegion {
  short x, y, width, height, type;
};

// One recognised character of a scripted step: rectangle, result code and
// score (the distance of the best match; lower is better).
struct FakeChar {
  short x, y, width, height;
  unsigned short code;
  short score;
};

// A recognised character's fields from its script (both rectangles).
inline void fake_set_char(_MRX_CandInf* node, const FakeChar& c) {
  node->x = c.x;
  node->y = c.y;
  node->width = c.width;
  node->height = c.height;
  node->cand[0].code = c.code;
  node->cand[0].score = c.score;
  node->x2 = c.x;
  node->y2 = c.y;
  node->width2 = c.width;
  node->height2 = c.height;
}

struct FakeBox {
  short x0, y0, x1, y1;
  bool operator==(const FakeBox&) const = default;
};

inline constexpr int kFakePositions = FVOCR_JCHAR_ENTRY_COUNT + 1;

struct FakeEngineRecord {
  // ---- the script ----
  int result[kFakePositions] = {};  // the answer of each entry (by position)
  int fault_at = 0;                 // the entry that raises an access violation (0: none)
  int divide_at = 0;                // the entry that divides by zero (0: none)
  std::vector<FakeRegion> regions;  // what the layout recognition finds
  int layout_result = -1;           // -1: 0 with regions, 256 without
  std::vector<std::vector<FakeChar>> steps;  // the candidate list of each recognition step
  // When not empty, each part recognition answers the next of these lists in
  // one step (state -1 at once), and the rectangles asked for are kept.
  std::vector<std::vector<FakeChar>> readings;
  std::vector<FakeBox> components;  // what the labelling finds (those inside the rectangle)
  // The cells of the one row of the table the structure recognition finds
  // (at most 8; none: a table without line tables).
  std::vector<FakeBox> table_cells;
  double last_angle = 0;
  int tiff_width = 0, tiff_height = 0;  // the image MRX2LoadTiff reads (0: it fails)
  bool label_pixels = false;  // the labelling finds the 8-connected components of the bits given
  bool dilate = false;        // the expansion grows black by its amount inside the rectangle
  bool component_images = false;  // MRX2GetBrunImage gives each component its box's bits

  // ---- what the engine was given ----
  int calls[kFakePositions] = {};
  std::vector<int> order;  // positions in call order
  void* debugger = nullptr;
  void* callbacks[9] = {};
  unsigned locale_seen = 0;
  _MRX_MODE mode_seen = {};
  char* dib_seen = nullptr;
  int xdpi_seen = 0, ydpi_seen = 0;
  std::vector<FakeBox> reversed_boxes;  // the last reversed-box list handed over
  MRX_IMAGE image_seen = {};            // the image record of the last recognition call
  std::vector<unsigned char> image_bits;  // and its rows as they were
  MRX_RECT rect_seen = {};
  std::vector<MRX_RECT> part_rects;       // rectangles of the part recognitions, in order
  std::vector<int> part_verticals;        // and their writing directions
  bool rect_given = false;
  int vertical_seen = 0, mode_arg_seen = 0, value_seen = 0;
  std::vector<MRX_RECT> reversed_rects;  // rectangles the engine inverted
  std::vector<MRX_RECT> labelled_rects;  // rectangles it labelled
  std::string path_seen;
  std::wstring wide_path_seen;
  INT_PTR args_seen[5] = {};
  LONG resolution = 0;
  int live_nodes = 0;  // engine-made list nodes not freed yet
  int step = 0;        // the next recognition step

  int count(int position) const { return calls[position]; }
};

using FakeEngineFn = FakeEngineRecord* (*)();

// The fake English (libechar_ab.so), handwriting (libmrxhand.so) and figure
// (libmrxfig.so) engines, built from fake_others.cpp into the same folders as
// the Japanese one. Each library keeps its own record, reached through its
// export FakeOther. Variants built with FAKE_ENGINE_WITHOUT=<position> lack
// that entry.
inline constexpr int kFakeOtherPositions = FVOCR_ECHAR_ENTRY_COUNT + 1;

struct FakeOtherRecord {
  // ---- the script ----
  int result[kFakeOtherPositions] = {};  // the answer of each entry (by position)
  std::vector<FakeChar> chars;           // what a recognition finds
  INT_PTR figure = 0;                    // the figure recognition's result
  MRX_RECT colour_box = {};              // the box whose colour the figure engine asks for

  // ---- what the engine was given ----
  int calls[kFakeOtherPositions] = {};
  void* callbacks[2] = {};
  INT_PTR args_seen[3] = {};
  MRX_IMAGE image_seen = {};
  MRX_RECT area_seen = {}, rect_seen = {};
  bool rect_given = false;
  BITMAPINFOHEADER* dib_seen = nullptr;
  int callback_result = -100;   // what the colour callback answered during recognition
  LONG colour_seen = 0;         // and the colour it gave
  short char_class = 0;
  std::vector<unsigned short> codes_seen;

  int count(int position) const { return calls[position]; }
};

using FakeOtherFn = FakeOtherRecord* (*)();
