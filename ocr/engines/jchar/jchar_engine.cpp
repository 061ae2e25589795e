// The Japanese engine library libfvmrxjchar.so: layout, character, cell and
// table recognition over the shared backend, the page image operations the
// OCR manager asks of it (reversal, expansion and contraction, skew, noise,
// labelling, features), TIFF and BMP files, and the table builder.
//
// The manager serves one caller thread at a time; the engine keeps its
// settings process-wide and its recognisers per thread (recogniser.h).
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "ocr/engines/backend/analysis.h"
#include "ocr/engines/backend/engine_common.h"
#include "ocr/engines/backend/image_files.h"
#include "ocr/engines/backend/records.h"
#include "ocr/engines/backend/text_codes.h"

FVOCR_JCHAR_ENTRIES(FVOCR_DECLARE_ENGINE_EXPORT)

namespace {

using namespace fvocr;

constexpr const char* kSource = ".\\src\\fvmrxjchar";

// The field order is the argument order of MRX2JSetFuncPtr, which fills the struct by position.
// Swapping two fields of one type, such as the two line colour callbacks, would still compile but
// exchange them.
struct Callbacks {
  MRX_EditTextLine_fn editTextLine = nullptr;
  MRX_ResetFontSize_fn resetFontSize = nullptr;
  MRX_SetCharColors_fn setCharColors = nullptr;
  MRX_GetBoxColor_fn getBoxColor = nullptr;
  MRX_SetCandColor_fn setCandColor = nullptr;
  MRX_SetLineColors_fn setHLineColors = nullptr;
  MRX_SetLineColors_fn setVLineColors = nullptr;
  MRX_SetTableColors_fn setTableColors = nullptr;
  MRX_SetCellColors_fn setCellColors = nullptr;
};

// Labelling results kept until MRX2CsLabelFree: the component list and each
// component's own pixels, by position.
struct Labelling {
  // The nodes come from MRX2MemAlloc and stay owned here, although Ocr2GetRect hands the same
  // pointer to its caller.
  _OUTBOX* list = nullptr;
  std::vector<Pix*> images;
  // Leaves both containers empty, so it can run repeatedly. Each next pointer is read before its
  // node is freed.
  void clear() {
    while (list) {
      _OUTBOX* next = list->next;
      MRX2MemFree(list);
      list = next;
    }
    for (Pix*& p : images) pixDestroy(&p);
    images.clear();
  }
};

struct Engine {
  MRXDebug* debug = nullptr;
  Callbacks callbacks;
  unsigned lcid = 1041;
  _MRX_MODE mode{32, 3, 0, 1, 1, 0, 1, 2};
  long dpi = 300;
  int postProcMode = 0;
  int speedMode = 0;
  ULONG charClass = 0;
  int diagBoxDeleteMode = 0;
  int tableRectChangeFlag = 0;
  // On from MRX2InitRotateAuto until MRX2TermRotateAuto or MRX2TerminateJCharRecog. While it is
  // on, readings are orientation trials: they judge the turn and return without line editing or
  // colours.
  bool rotateAuto = false;
  double lastAngle = 0;
  MRX_RecogCallBack_fn recogCallBack = nullptr;
  void* englishModule = nullptr;
  // Only a reference to the table under construction; the engine does not free it when another one
  // takes its place.
  MRX_TABLECTL* builderTable = nullptr;
  std::vector<Area> reversed;
  std::vector<unsigned short> userDefined;
  Labelling labelling;
};

// Built on the first call. The accesses themselves take no lock, so they rely on the manager
// calling from one thread at a time.
Engine& engine() {
  static Engine state;
  return state;
}

std::string language() {
  return language_of_locale(engine().lcid).value_or("jpn");
}

int page_dpi() { return engine().dpi > 0 ? static_cast<int>(engine().dpi) : 300; }

// Without a callback the result is an empty function. Otherwise the pointer is captured by value,
// so a reading keeps the callback it started with even if MRX2SetRecogCallBack installs another.
CancelCheck cancel_check() {
  MRX_RecogCallBack_fn callback = engine().recogCallBack;
  if (!callback) return {};
  return [callback] { return callback() != 0; };
}

bool inside_reversed(const Area& a) { return centre_inside(a, engine().reversed); }

// A recognition of an area, with the manager's line editing and colours
// when it handed them over (not during the orientation trials, which only
// compare distances).
int recognise_into(const MRX_IMAGE* image, const Area& area, bool vertical, bool single, _MRX_CandInf** out,
                   const Area& judged = Area{}) {
  // The options hold only the address of this object, so it has to live until read_area returns.
  const CancelCheck cancel = cancel_check();
  ReadOptions options;
  options.language = language();
  options.dpi = page_dpi();
  options.vertical = vertical;
  options.single = single;
  options.judgeTurn = engine().rotateAuto;
  options.bestOnly = engine().rotateAuto;
  options.judged = judged;
  options.cancel = &cancel;
  AreaReading reading = read_area(view_of(image), area, options);
  // The reading may carry a partial list, which is released here. *out is not written on this
  // path, so callers set it to null beforehand.
  if (reading.result != MRX_OK) {
    free_candidates(reading.list);
    return reading.result;
  }
  *out = reading.list;
  const Callbacks& cb = engine().callbacks;
  if (engine().rotateAuto) return MRX_OK;
  return finish_reading(out, area, vertical, cb.editTextLine, cb.setCharColors, inside_reversed(area));
}

// Shared frame of the in-place operations: it checks the image, resolves the rectangle and maps a
// false result to a memory error. The operation is a plain function pointer, so the lambdas passed
// in cannot capture anything; whatever they need has to travel through amount.
int edit_image(MRX_IMAGE* image, MRX_RECT* rect, bool (*operation)(const BitView&, const Area&, int), int amount) {
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area area = area_of(view, rect);
  if (area.empty()) return MRX_ERR_ARGUMENT;
  return operation(view, area, amount) ? MRX_OK : MRX_ERR_MEMORY;
}

// The comma expression discards what invert_area returns and yields true, so a reversal reports an
// error only for a bad image or an empty area.
int reverse_image(MRX_IMAGE* image, MRX_RECT* rect) {
  return edit_image(image, rect, [](const BitView& v, const Area& a, int) { return invert_area(v, a), true; }, 0);
}

// 49 features of a box: a 7 x 7 mesh over it.
int features49(const MRX_IMAGE* image, int x, int y, int width, int height, unsigned char* features, bool peripheral) {
  const BitView view = view_of(image);
  if (!usable(view) || !features) return MRX_ERR_ARGUMENT;
  const Area area = clip(view, Area{x, y, width, height});
  if (area.empty()) return MRX_ERR_ARGUMENT;
  // The leftmost pixel is the highest bit of its byte: px 10 is in byte 1 under the mask 0x20.
  auto black = [&](int px, int py) {
    return (view.data[static_cast<std::size_t>(py) * view.bytesPerLine + px / 8] & (0x80 >> (px % 8))) != 0;
  };
  for (int r = 0; r < 7; ++r) {
    // Bands follow from integer division: 20 rows give 0..2, 2..5 and so on, end exclusive. In a
    // box of fewer than 7 rows the max keeps each band at one row, so bands repeat rows; with 3
    // rows, the first three bands all read row 0.
    const int y0 = area.y + area.height * r / 7, y1 = std::max(y0 + 1, area.y + area.height * (r + 1) / 7);
    for (int c = 0; c < 7; ++c) {
      const int x0 = area.x + area.width * c / 7, x1 = std::max(x0 + 1, area.x + area.width * (c + 1) / 7);
      long hits = 0, total = 0;
      for (int py = y0; py < std::min(y1, area.bottom()); ++py) {
        if (peripheral) {
          // The share of the band's rows whose first black pixel from the
          // left lies in this column band.
          int first = -1;
          // The search runs across the whole box, not just this column band. A row without ink
          // leaves first at -1, which lies in no band, yet it still counts in the total.
          for (int px = area.x; px < area.right() && first < 0; ++px)
            if (black(px, py)) first = px;
          hits += first >= x0 && first < x1;
          ++total;
        } else {
          for (int px = x0; px < std::min(x1, area.right()); ++px) hits += black(px, py), ++total;
        }
      }
      // Scales the share to 0..255, rounding down: 3 hits of 12 give 63.
      features[r * 7 + c] = static_cast<unsigned char>(total ? hits * 255 / total : 0);
    }
  }
  return MRX_OK;
}

}  // namespace

// ---- set-up ------------------------------------------------------------------

void SetDebugger(void* debug) { engine().debug = static_cast<MRXDebug*>(debug); }

void MRXSetParameters(void*) {}

void MRX2JSetFuncPtr(MRX_EditTextLine_fn edit_text_line, MRX_ResetFontSize_fn reset_font_size,
                     MRX_SetCharColors_fn set_char_colors, MRX_GetBoxColor_fn get_box_color,
                     MRX_SetCandColor_fn set_cand_color, MRX_SetLineColors_fn set_hline_colors,
                     MRX_SetLineColors_fn set_vline_colors, MRX_SetTableColors_fn set_table_colors,
                     MRX_SetCellColors_fn set_cell_colors) {
  // All nine are replaced together, so passing null for one drops the callback that was set
  // before.
  engine().callbacks = Callbacks{edit_text_line, reset_font_size, set_char_colors, get_box_color, set_cand_color,
                                 set_hline_colors, set_vline_colors, set_table_colors, set_cell_colors};
}

// An unknown locale is refused before anything is stored, so the previous one stays in force.
int MRX2SetLocale(unsigned* lcid) {
  if (!lcid || !language_of_locale(*lcid)) return MRX_ERR_ARGUMENT;
  engine().lcid = *lcid;
  return MRX_OK;
}

// Answers 1 or 0 rather than a result code, and leaves the current locale alone. Knowing the
// locale is not enough: its language data must be found as well.
int MRX2CheckLocale(unsigned lcid) {
  const std::optional<std::string> lang = language_of_locale(lcid);
  return lang && find_traineddata(*lang) ? 1 : 0;
}

int MRX2SetDictPath(char*) {
  // The engine reads its language data only from its fixed folders.
  return MRX_ERR_ARGUMENT;
}

// A null mode keeps the current settings. The language started is that of the current locale, so
// MRX2SetLocale has to come first to affect this call; later recognitions ask language() again.
int MRX2InitJCharRecog(const _MRX_MODE* mode) {
  if (mode) engine().mode = *mode;
  const std::string lang = language();
  log_line(engine().debug, kSource, __LINE__, "MRX2InitJCharRecog(%s)\n", lang.c_str());
  return start_language(lang);
}

int MRX2InitJPostProc() { return MRX_OK; }
int MRX2TerminateJPostProc() { return MRX_OK; }

// Ends the page's state but keeps settings such as locale, mode, resolution and callbacks for a
// later start. Clearing the labelling also frees the list that Ocr2GetRect handed out, so callers
// must have finished with it.
int MRX2TerminateJCharRecog() {
  Recognisers::release_thread();
  engine().rotateAuto = false;
  engine().reversed.clear();
  engine().labelling.clear();
  return MRX_OK;
}

int MRX2SetPostProcMode0(int mode) {
  engine().postProcMode = mode;
  return MRX_OK;
}

void MRX2SetSpeedMode(int mode) { engine().speedMode = mode; }

// Returns the value just stored, not the previous one.
ULONG MRX2SetCharClass0(ULONG char_class) {
  engine().charClass = char_class;
  return char_class;
}

void MRXSetDiagBoxDeleteMode(int mode) { engine().diagBoxDeleteMode = mode; }
// Values of zero or less are ignored, which leaves the last good resolution in place.
void MRX2LayoutSetResolution(LONG dpi) {
  if (dpi > 0) engine().dpi = dpi;
}
LONG MRX2LayoutGetResolution() { return engine().dpi; }
void MRX2SetTableRectChangeFlag(int flag) { engine().tableRectChangeFlag = flag; }

int MRX2SetRecogCallBack(MRX_RecogCallBack_fn callback) {
  engine().recogCallBack = callback;
  return MRX_OK;
}

void MRX2InitRotateAuto(int) { engine().rotateAuto = true; }
void MRX2TermRotateAuto() {
  engine().rotateAuto = false;
  // Turns judged for this page must not carry over to the next one.
  Recognisers::forget_turns();
}
void MRX2InitENGProc(void* english_module) { engine().englishModule = english_module; }
void MRX2TerminateENGProc() { engine().englishModule = nullptr; }

// The bitmap is only checked, not kept. A null one is accepted and changes nothing, not even the
// resolution; otherwise a positive horizontal resolution becomes the page's.
int MRX2JSetOriginalImage(char* dib, int xdpi, int ydpi) {
  if (!dib) return MRX_OK;
  if (!page_dib_ok(dib)) return MRX_ERR_ARGUMENT;
  if (xdpi > 0) engine().dpi = xdpi;
  return MRX_OK;
}

// Replaces the earlier rectangles. They reach region_list in the layout and, through
// inside_reversed, the finishing of each reading.
int MRX2JSetReverseRect(MRX_BOX_LIST* boxes) {
  engine().reversed = reversed_boxes(boxes);
  return MRX_OK;
}

// ---- records -----------------------------------------------------------------

_MRX_CandInf* MRX2CreateCandInf() { return new_candidate(); }
int MRX2FreeCandInf(_MRX_CandInf* list) { return free_candidates(list); }
int MRX2FreeRegionInf(_MRX_REGN* list) { return free_regions(list); }
int MRX2FreeTableInf(MRX_TABLECTL* table) { return free_table(table); }

// ---- recognition -------------------------------------------------------------

int MRX2LayoutRecog(const MRX_IMAGE* image, MRX_RECT* area, _MRX_REGN** out) {
  // The output is cleared before the other checks, so a caller that gets an error never finds an
  // old pointer in it.
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area wanted = area_of(view, area);
  if (wanted.empty()) return MRX_ERR_ARGUMENT;
  std::optional<std::vector<Region>> regions = layout_regions(view, wanted, page_dpi(), language());
  // No value means that the analysis could not run; an empty list means that it ran and found
  // nothing. The two get different codes.
  if (!regions) return MRX_ERR_NO_JCHAR;
  // Top to bottom, and left to right only for boxes with exactly the same top: a box at y 101
  // follows one at y 100 even when it lies further left.
  std::sort(regions->begin(), regions->end(),
            [](const Region& a, const Region& b) { return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x; });
  if (regions->empty()) return MRX_ERR_NO_REGION;
  bool failed = false;
  *out = region_list(*regions, engine().reversed, failed);
  return failed ? MRX_ERR_MEMORY : MRX_OK;
}

// The caller starts with *state at 0 and receives -1 once the area has been taken up. A further
// call with that state answers success and a null list. Argument errors found before that point
// leave the state at 0.
int MRX2PartCharRecog(const MRX_IMAGE* image, int, MRX_RECT* area, int vertical, int* state, _MRX_CandInf** out) {
  if (!out || !state) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  // The whole area is read in one step.
  if (*state != 0) {
    *state = -1;
    return MRX_OK;
  }
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  Area wanted = area_of(view, area);
  if (wanted.empty()) return MRX_ERR_ARGUMENT;
  *state = -1;
  Area judged;
  // With a null area there is no rectangle to hand the shortened part back in, so the band is not
  // cut.
  if (engine().rotateAuto && area) {
    // An orientation trial needs a few lines, not a whole region: readings
    // of turned text are slow. The changed rectangle goes back to the
    // caller, whose trials at the other angles take the same part; each
    // reads the first line of it, and the orientation detection, which
    // needs more letters to be sure, judges the whole part.
    const int dpi = page_dpi();
    // At 300 dpi the limits are 150 and 600 here, and 50 and 450 for the second cut below.
    wanted = trial_band(view, wanted, vertical == 1, dpi / 2, dpi * 2);
    *area = MRX_RECT{static_cast<short>(wanted.x), static_cast<short>(wanted.y), static_cast<short>(wanted.width),
                     static_cast<short>(wanted.height)};
    // Has to be taken between the two cuts: after the second one the orientation detection would
    // see only the small part that is read.
    judged = wanted;
    wanted = trial_band(view, wanted, vertical == 1, dpi / 6, dpi * 3 / 2);
  }
  return recognise_into(image, wanted, vertical == 1, false, out, judged);
}

void MRX2PartCharRecog_abort(_MRX_CandInf**) {
  // A reading runs within one call, so nothing is left running between
  // calls; the list stays the caller's.
}

int MRX2CellCharRecog(const MRX_IMAGE* image, MRX_Cell* cell, int value, _MRX_CandInf** out) {
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  int x0 = 0, y0 = 0;
  if (!cell_origin(cell, x0, y0)) return MRX_ERR_ARGUMENT;
  // Inside the cell's ruling lines.
  const int inset = std::max(2, page_dpi() / 100);
  // Cell positions are relative to the origin from cell_origin, hence the sum. At 300 dpi a cell
  // 40 wide is read over 34 pixels.
  const Area area{x0 + cell->x + inset, y0 + cell->y + inset, cell->width - 2 * inset, cell->height - 2 * inset};
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area clipped = clip(view, area);
  // A cell too small for the inset, or outside the image, counts as an empty cell: success with a
  // null list.
  if (clipped.empty()) return MRX_OK;
  return recognise_into(image, clipped, value == 1, false, out);
}

namespace {

// Fills a node that the caller already owns instead of returning a list. The alphanumeric form
// reads with the English model and keeps only digits and Latin letters.
int one_character(const MRX_IMAGE* image, MRX_RECT* rect, _MRX_CandInf* out, bool alphanumeric) {
  if (!out || !rect) return MRX_ERR_ARGUMENT;
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area area = area_of(view, rect);
  if (area.empty()) return MRX_ERR_ARGUMENT;
  _MRX_CandInf* next = out->next;
  // A zero code ends the candidates, so clearing them lets the copy below stop anywhere and lets
  // the last check see that nothing was stored.
  std::memset(out->cand, 0, sizeof out->cand);
  out->x = rect->x, out->y = rect->y, out->width = rect->width, out->height = rect->height;
  // Looking for ink first answers a blank box without running the recogniser.
  std::optional<std::vector<Area>> blobs = components(view, area);
  if (!blobs) return MRX_ERR_MEMORY;
  if (blobs->empty()) {
    out->cand[0].code = 0x8140;  // an empty box reads as a space
    out->cand[0].score = distance_of(100, 0);
    return MRX_OK;
  }
  const CancelCheck cancel = cancel_check();
  ReadOptions options;
  options.language = alphanumeric ? "eng" : language();
  options.dpi = page_dpi();
  options.single = true;
  options.cancel = &cancel;
  AreaReading reading = read_area(view, area, options);
  if (reading.result != MRX_OK) return reading.result;
  _MRX_CandInf* best = nullptr;
  // The reading may hold several symbols although one is wanted. The one whose first candidate has
  // the lowest distance wins, the earlier one on a tie; line feeds and spaces do not compete.
  for (_MRX_CandInf* c = reading.list; c; c = c->next)
    if (c->cand[0].code != 10 && c->cand[0].code != 0x8140 && (!best || c->cand[0].score < best->cand[0].score)) best = c;
  if (best) {
    int k = 0;
    // k advances only for candidates that are kept, so the filter leaves no gaps: of '|', 'l' and
    // '1' the last two land in places 0 and 1. A gap would end the list early for whoever reads
    // it.
    for (const MRX_CAND& c : best->cand) {
      if (!c.code) break;
      if (alphanumeric) {
        // Candidates carry full-width codes, so the test is made on their ASCII form: 0x8260
        // passes as 'A', while a kanji gives 0 and is dropped.
        const char a = ascii_of_code(c.code);
        if (!((a >= '0' && a <= '9') || (a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z'))) continue;
      }
      out->cand[k++] = c;
    }
    out->x = best->x, out->y = best->y, out->width = best->width, out->height = best->height;
    out->x2 = best->x, out->y2 = best->y, out->width2 = best->width, out->height2 = best->height;
  }
  // Reached with no code both when no symbol was found and when the filter refused every
  // candidate.
  if (!out->cand[0].code) {
    out->cand[0].code = 0x8148;  // unreadable: a question mark at the worst distance
    out->cand[0].score = 9999;
  }
  out->next = next;
  // Only now, since best points into this list.
  free_candidates(reading.list);
  return MRX_OK;
}

}  // namespace

int MRX2RecogOneChar(const MRX_IMAGE* image, MRX_RECT* rect, _MRX_CandInf* out, int) {
  return one_character(image, rect, out, false);
}

int MRX2RecogOneCharENGNUM(const MRX_IMAGE* image, MRX_RECT* rect, _MRX_CandInf* out) {
  return one_character(image, rect, out, true);
}

// The reading is made on the first image, not on the second, and a value of 1 for a selects
// vertical writing.
int MRX2NewspaperRecog(MRX_IMAGE* copy, const MRX_IMAGE*, MRX_RECT* rect, int a, int, _MRX_CandInf** out, int) {
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  const BitView view = view_of(copy);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area area = area_of(view, rect);
  if (area.empty()) return MRX_ERR_ARGUMENT;
  return recognise_into(copy, area, a == 1, false, out);
}

int MRX2TableStructureRecog(const MRX_IMAGE* image, MRX_RECT* area, MRX_TABLECTL** out) {
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area wanted = area_of(view, area);
  if (wanted.empty()) return MRX_ERR_ARGUMENT;
  std::optional<TableGrid> grid = table_grid(view, wanted, page_dpi());
  if (!grid) return MRX_ERR_NO_REGION;
  *out = table_record(*grid, page_dpi());
  if (!*out) return MRX_ERR_MEMORY;
  const Callbacks& cb = engine().callbacks;
  // As with text, colours are left out of orientation trials. The table's colours are set before
  // those of its cells.
  if (!engine().rotateAuto) {
    if (cb.setTableColors) cb.setTableColors(out, const_cast<MRX_IMAGE*>(image), 0);
    if (cb.setCellColors) cb.setCellColors(out, 0);
  }
  return MRX_OK;
}

// No colour filter is offered: this entry and the four after it answer zero or success, and clear
// the outputs they are given, so that callers read defined values.
int MRX2GetFilterNum(short) { return 0; }
int MRX2CalcFilter(const MRX_IMAGE*, MRX_RECT*, short, short, short) { return MRX_OK; }
int MRX2GetLastFilterWeight() { return 0; }
int MRX2GetColorFilterRect(MRX_IMAGE*, MRX_RECT*, short* a, int* b, int* c) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  return MRX_OK;
}
int MRX2CalcFilterWeight(const MRX_IMAGE*, short, int, int* c) {
  if (c) *c = 0;
  return MRX_OK;
}

int MRX2GetMeshFeat49(const MRX_IMAGE* image, int x, int y, int width, int height, unsigned char* features) {
  return features49(image, x, y, width, height, features, false);
}
int MRX2GetPeriFeat49(const MRX_IMAGE* image, int x, int y, int width, int height, unsigned char* features) {
  return features49(image, x, y, width, height, features, true);
}

char MRXE2SjisToAsc(unsigned short code) { return ascii_of_code(code); }

// ---- image operations --------------------------------------------------------

int MRX2ImageExpansion(MRX_IMAGE* image, MRX_RECT* rect, int amount) {
  // Expansion and contraction share grow_area and differ only in its last argument.
  return edit_image(image, rect, [](const BitView& v, const Area& a, int n) { return grow_area(v, a, n, true); }, amount);
}
int MRX2ImageContraction(MRX_IMAGE* image, MRX_RECT* rect, int amount) {
  return edit_image(image, rect, [](const BitView& v, const Area& a, int n) { return grow_area(v, a, n, false); }, amount);
}
// White letters of a heading or a white-on-black box become black letters
// on white, without the frame that inverting the box's margin would leave.
int MRX2ImageReverseForTopic(MRX_IMAGE* image, MRX_RECT* rect) {
  return edit_image(image, rect, [](const BitView& v, const Area& a, int) { return extract_white_letters(v, a); }, 0);
}
int MRX2ImageReverseForSironuki(MRX_IMAGE* image, MRX_RECT* rect) { return MRX2ImageReverseForTopic(image, rect); }
int MRX2ImageReverse(MRX_IMAGE* image, MRX_RECT* rect) { return reverse_image(image, rect); }

int MRX2ClearNoise(MRX_IMAGE* image, MRX_RECT* rect, short size) {
  return edit_image(image, rect, [](const BitView& v, const Area& a, int n) { return clear_noise(v, a, n); }, size);
}

// The angle is the clockwise turn that straightens the page: measured when
// automatic, else the caller's. The image is turned by it in place.
int MRX2TurnImageAutoManual(MRX_IMAGE* image, double angle, int automatic) {
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area whole{0, 0, view.width, view.height};
  if (automatic) {
    // The measured skew and the turn that removes it have opposite signs: a skew of 1.5 gives an
    // angle of -1.5. If nothing can be measured the angle is 0.
    std::optional<double> skew = measure_skew(view, whole);
    angle = skew ? -*skew : 0.0;
  }
  // The finite test is needed on its own, because a NaN compares false with 45 and would pass the
  // second one. Both apply to measured angles too.
  if (!std::isfinite(angle) || std::abs(angle) > 45) return MRX_ERR_ARGUMENT;
  // Stored before the turn, so MRX2GetLastAngle gives the last angle accepted, whether or not the
  // rotation then succeeded.
  engine().lastAngle = angle;
  return rotate_area(view, whole, angle) ? MRX_OK : MRX_ERR_MEMORY;
}

double MRX2GetLastAngle() { return engine().lastAngle; }

// ---- labelling ---------------------------------------------------------------

int Ocr2GetRect(const unsigned char* bits, short bytes_per_line, short x0, short y0, short x1, short y1, _OUTBOX** out) {
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  Labelling& labelling = engine().labelling;
  // Frees the previous result even if this call then fails, so a list from an earlier call is dead
  // from here on.
  labelling.clear();
  // x1 and y1 are the last column and row, inclusive. With x1 at 15 a row needs 16 pixels, that is
  // at least 2 bytes.
  if (!bits || x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || bytes_per_line * 8 < x1 + 1) return MRX_ERR_ARGUMENT;
  const BitView view{const_cast<unsigned char*>(bits), x1 + 1, y1 + 1, bytes_per_line};
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area area{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  PixPtr pix = to_pix(view, area);
  if (!pix) return MRX_ERR_MEMORY;
  Pixa* pixa = nullptr;
  // With 8-connectivity, pixels that touch only at a corner belong to one component. The Pixa
  // receives each component's own pixels in the order of the boxes.
  Boxa* boxa = pixConnComp(pix.get(), &pixa, 8);
  if (!boxa) return MRX_ERR_MEMORY;
  const int n = boxaGetCount(boxa);
  _OUTBOX** tail = &labelling.list;
  bool failed = false;
  for (int i = 0; i < n; ++i) {
    l_int32 bx = 0, by = 0, bw = 0, bh = 0;
    boxaGetBoxGeometry(boxa, i, &bx, &by, &bw, &bh);
    auto* node = static_cast<_OUTBOX*>(MRX2MemAlloc(sizeof(_OUTBOX)));
    if (!node) {
      failed = true;
      break;
    }
    // Boxes are relative to the cropped area, so its origin is added back, and the far corner is
    // inclusive: x0 100, bx 5 and bw 10 give 105 to 114.
    node->x0 = static_cast<short>(x0 + bx), node->y0 = static_cast<short>(y0 + by);
    node->x1 = static_cast<short>(x0 + bx + bw - 1), node->y1 = static_cast<short>(y0 + by + bh - 1);
    *tail = node;
    // The last node's next is not written here, so the end of the list rests on MRX2MemAlloc
    // returning zeroed memory.
    tail = &node->next;
    // A clone holds its own reference, so the image outlives the pixaDestroy below. It is pushed
    // in step with the node, which keeps list and images matched by position.
    labelling.images.push_back(pixaGetPix(pixa, i, L_CLONE));
  }
  boxaDestroy(&boxa);
  pixaDestroy(&pixa);
  // Tested after the Leptonica arrays are released, so both outcomes free them; the nodes and
  // images gathered so far go as well.
  if (failed) {
    labelling.clear();
    return MRX_ERR_MEMORY;
  }
  *out = labelling.list;
  return MRX_OK;
}

void MRX2CsLabelFree() { engine().labelling.clear(); }

// Copies each component's pixels into a new image. The caller provides one slot in images per node
// of the list, and owns the images returned.
int MRX2GetBrunImage(_OUTBOX* components, const MRX_IMAGE*, MRX_IMAGE** images, MRX_RECT*) {
  Labelling& labelling = engine().labelling;
  // The list must be the one of the last labelling (an empty one has no
  // images to give).
  if (components != labelling.list || (components && !images)) return MRX_ERR_ARGUMENT;
  std::size_t i = 0;
  for (_OUTBOX* c = components; c; c = c->next, ++i) {
    // Set first, so that a component without pixels leaves null, which the clean-up below can
    // recognise.
    images[i] = nullptr;
    Pix* pix = i < labelling.images.size() ? labelling.images[i] : nullptr;
    if (!pix) continue;
    auto* image = static_cast<MRX_IMAGE*>(MRX2MemAlloc(sizeof(MRX_IMAGE)));
    // Rows are padded to whole 16-bit units: 16 pixels take 2 bytes and 17 take 4.
    const int w = pixGetWidth(pix), h = pixGetHeight(pix), bpl = ((w + 15) / 16) * 2;
    auto* data = image ? static_cast<unsigned char*>(MRX2MemAlloc(static_cast<LONG>(bpl) * h)) : nullptr;
    if (!image || !data) {
      MRX2MemFree(image);
      MRX2MemFree(data);
      // Undoes the images already handed out, so after a failure the caller has nothing to free.
      // Slot i is null already, and later slots have not been touched.
      for (std::size_t k = 0; k < i; ++k) {
        if (images[k]) MRX2MemFree(images[k]->data);
        MRX2MemFree(images[k]);
        images[k] = nullptr;
      }
      return MRX_ERR_MEMORY;
    }
    image->data = data, image->width = static_cast<short>(w), image->height = static_cast<short>(h);
    image->bytes_per_line = static_cast<short>(bpl);
    from_pix(view_of(image), Area{0, 0, w, h}, pix);
    images[i] = image;
  }
  return MRX_OK;
}

// ---- files -------------------------------------------------------------------

int MRX2SaveTiff(const MRX_IMAGE* image, const char* path, short variant, short xdpi, short ydpi) {
  return save_tiff(image, path, variant, xdpi, ydpi);
}

int MRX2LoadTiff(MRX_IMAGE* image, const char* path, short* xdpi, short* ydpi) {
  int x = 0, y = 0;
  const int result = load_tiff(image, path, 0, x, y);
  // The resolutions are written only on success; after a failure the caller's values stand.
  if (result == kFileOk) {
    if (xdpi) *xdpi = static_cast<short>(x);
    if (ydpi) *ydpi = static_cast<short>(y);
  }
  return result;
}

int MRX2LoadTiffEX(MRX_IMAGE* image, const char* path, MRX_IMGEXTRA* extra) {
  int x = 0, y = 0;
  // Without the extra record there is no page number to go by, and page 0 is loaded.
  const int result = load_tiff(image, path, extra ? extra->page : 0, x, y);
  if (result == kFileOk && extra) extra->xdpi = x, extra->ydpi = y;
  return result;
}

char* MRX2CreateDIBArea(unsigned width, unsigned height, unsigned bits) { return create_dib_area(width, height, bits); }
BITMAPINFOHEADER* MRX2CreateDIB2(const MRX_IMAGE* image, unsigned xdpi, unsigned ydpi) { return create_dib(image, xdpi, ydpi); }
void MRX2SetBITMAPFILEHADER(BITMAPFILEHEADER* file_header, BITMAPINFOHEADER* info) { set_file_header(file_header, info); }
int MRX2WriteBMP(FILE* file, BITMAPINFOHEADER* dib) { return write_bmp(file, dib); }
int MRX2SaveBmp(const MRX_IMAGE* image, const char* path, unsigned xdpi, unsigned ydpi) {
  return save_bmp(image, path, xdpi, ydpi);
}

// ---- the table builder -------------------------------------------------------

void* MRX2TBF_InitAllocLINE() {
  // The new table is also remembered as the one that MRX2TBF_AllocAloneline appends to. Releasing
  // it is left to its user, through MRX2FreeTableInf.
  engine().builderTable = empty_table();
  return engine().builderTable;
}
void MRX2TBF_SetHyoptr(MRX_TABLECTL* table) { engine().builderTable = table; }
void MRX2SetTablePtr(MRX_TABLECTL* table) { engine().builderTable = table; }
MRX_line* MRX2TBF_AllocLINE() { return static_cast<MRX_line*>(MRX2MemAlloc(sizeof(MRX_line))); }
// Works on the current builder table, so MRX2TBF_InitAllocLINE or one of the two setters has to
// run first. The append and delete entries below take their table as an argument instead.
MRX_AloneLine* MRX2TBF_AllocAloneline() { return append_alone_line(engine().builderTable); }
int MRX2AppendTableLine(MRX_TABLECTL* table, short x1, short y1, short x2, short y2) {
  return append_table_line(table, x1, y1, x2, y2);
}
int MRX2DeleteTableLine(MRX_TABLECTL* table, short x1, short y1, short x2, short y2) {
  return delete_table_line(table, x1, y1, x2, y2);
}

// ---- dictionaries and user characters ---------------------------------------
//
// The engine keeps no user dictionaries: the entries answer 2 (not
// available) rather than report a word as stored.

int MRXPostProcUserADD(INT_PTR, INT_PTR, INT_PTR, INT_PTR, INT_PTR) { return MRX_ERR_ARGUMENT; }
int MRXPostProcUserDEL(INT_PTR, INT_PTR, INT_PTR) { return MRX_ERR_ARGUMENT; }
int MRXPostProcUserGetRec(INT_PTR, INT_PTR) { return MRX_ERR_ARGUMENT; }
int MRXPostProcUserGetRecDate(INT_PTR, INT_PTR) { return MRX_ERR_ARGUMENT; }
int MRXPostProcUserCHANGE0(INT_PTR) { return MRX_ERR_ARGUMENT; }
int MRX2CharUserADD(const MRX_IMAGE*, MRX_RECT*, unsigned short, int, int*) { return MRX_ERR_ARGUMENT; }
int MRX2CharUserDEL(int) { return MRX_ERR_ARGUMENT; }
int MRX2CharUserGetRec(int* count, MRX_UDICT_Info*) {
  // The count is cleared despite the error, so a caller that loops over it finds no records.
  if (count) *count = 0;
  return MRX_ERR_ARGUMENT;
}
int MRX2CharUserGetRecDate(int* count, MRX_UDICT_Info*) {
  if (count) *count = 0;
  return MRX_ERR_ARGUMENT;
}
int MRX2CharUserCHANGE(const wchar_t*) { return MRX_ERR_ARGUMENT; }
int MRX2ConvertPtrDict(char*) { return MRX_ERR_ARGUMENT; }
int MRXSetSpecialTermDict3(INT_PTR, INT_PTR) { return MRX_ERR_ARGUMENT; }

int MRX2SetUserDefineChar(unsigned short* codes, int count) {
  if (count < 0 || (count > 0 && !codes)) return MRX_ERR_ARGUMENT;
  // The codes are copied, so the caller's array may go afterwards. A count of 0, with or without
  // an array, empties the set.
  engine().userDefined.assign(codes, codes + count);
  return MRX_OK;
}

int MRX2CheckUserDefineChar(unsigned short* codes, int count) {
  if (count < 0 || (count > 0 && !codes)) return MRX_ERR_ARGUMENT;
  const std::vector<unsigned short>& set = engine().userDefined;
  int found = 0;
  // Counts the given codes that are in the set, repeats included: with 10 and 20 stored, the codes
  // 10, 10, 10 and 30 give 3.
  for (int i = 0; i < count; ++i) found += std::find(set.begin(), set.end(), codes[i]) != set.end();
  return found;
}
