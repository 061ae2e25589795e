// The English engine library libechar_ab.so: Latin text recognition over
// the shared backend, answering in the Japanese engine's list format
// (full-width Shift_JIS codes, line feeds between lines).
#include <algorithm>
#include <vector>

#include "ocr/engines/backend/engine_common.h"

FVOCR_ECHAR_ENTRIES(FVOCR_DECLARE_ENGINE_EXPORT)

namespace {

using namespace fvocr;

constexpr const char* kLanguage = "eng";

struct Engine {
  MRX_EditTextLine_fn editTextLine = nullptr;
  MRX_SetCharColors_fn setCharColors = nullptr;
  int dpi = 300;
  bool rotateAuto = false;
  std::vector<Area> reversed;
};

Engine& engine() {
  static Engine state;
  return state;
}

int recognise(const MRX_IMAGE* image, const Area& wanted, _MRX_CandInf** out) {
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area area = clip(view, wanted);
  if (area.empty()) return MRX_ERR_ARGUMENT;
  ReadOptions options;
  options.language = kLanguage;
  options.dpi = engine().dpi;
  options.judgeTurn = engine().rotateAuto;
  AreaReading reading = read_area(view, area, options);
  if (reading.result != MRX_OK) {
    free_candidates(reading.list);
    return reading.result == MRX_ERR_NO_JCHAR ? MRX_ERR_NO_ECHAR : reading.result;
  }
  *out = reading.list;
  if (engine().rotateAuto) return MRX_OK;
  return finish_reading(out, area, false, engine().editTextLine, engine().setCharColors,
                        centre_inside(area, engine().reversed));
}

}  // namespace

int MRXInitECharRecog(int) {
  return Recognisers::ready(kLanguage, Writing::Horizontal) ? MRX_OK : MRX_ERR_NO_ECHAR;
}

int MRXTerminateECharRecog() {
  Recognisers::release_thread();
  engine().rotateAuto = false;
  return MRX_OK;
}

void MRXESetFuncPtr(MRX_EditTextLine_fn edit_text_line, MRX_SetCharColors_fn set_char_colors) {
  engine().editTextLine = edit_text_line;
  engine().setCharColors = set_char_colors;
}

int MRXESetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int) {
  if (!dib) return MRX_OK;
  if (!page_dib_ok(dib)) return MRX_ERR_ARGUMENT;
  if (xdpi > 0) engine().dpi = xdpi;
  return MRX_OK;
}

int MRXESetReverseRect(MRX_BOX_LIST* boxes) {
  engine().reversed = reversed_boxes(boxes);
  return MRX_OK;
}

void MRXInitRotateAutoEng() { engine().rotateAuto = true; }
void MRXTermRotateAutoEng() {
  engine().rotateAuto = false;
  Recognisers::forget_turns();  // the judged image was one page's
}

// The rectangle is read; the area (the region it lies in) only bounds it.
int MRXCharRecogENG(const MRX_IMAGE* image, MRX_RECT* area, MRX_RECT* rect, _MRX_CandInf** out, int) {
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const MRX_RECT* wanted = rect ? rect : area;
  return recognise(image, area_of(view, wanted), out);
}

// The two values are the cell (one of the Japanese engine's table cells)
// and the address of the output list.
int MRXCellCharRecogENG(const MRX_IMAGE* image, INT_PTR a, INT_PTR b) {
  auto* cell = reinterpret_cast<MRX_Cell*>(a);
  auto** out = reinterpret_cast<_MRX_CandInf**>(b);
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  int x0 = 0, y0 = 0;
  if (!cell_origin(cell, x0, y0)) return MRX_ERR_ARGUMENT;
  const int inset = std::max(2, engine().dpi / 100);
  const BitView view = view_of(image);
  if (!usable(view)) return MRX_ERR_ARGUMENT;
  const Area area = clip(view, Area{x0 + cell->x + inset, y0 + cell->y + inset, cell->width - 2 * inset, cell->height - 2 * inset});
  if (area.empty()) return MRX_OK;
  return recognise(image, area, out);
}
