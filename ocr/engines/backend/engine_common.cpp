#include "ocr/engines/backend/engine_common.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>

#include "ocr/engines/backend/image_files.h"
#include "pal/globalmem/globalmem.h"

namespace fvocr {
namespace {

// True when the ink of the image forms one band of rows: a line finder
// given a single short line may split a line of tall characters in two, so
// such areas are read as one line.
bool one_line(Pix* pix) {
  Boxa* boxa = pixConnCompBB(pix, 8);
  if (!boxa) return false;
  int top = -1, bottom = -1, tallest = 0;
  for (int i = 0; i < boxaGetCount(boxa); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h);
    top = top < 0 ? y : std::min(top, y);
    bottom = std::max(bottom, y + h);
    tallest = std::max(tallest, h);
  }
  boxaDestroy(&boxa);
  // No letter reaches across two lines, so ink much taller than the
  // tallest letter holds more than one line.
  return top >= 0 && (bottom - top) * 2 <= tallest * 3;
}

constexpr int kTurnedPenalty = 1500;

// Whether a reading's distances alone may mislead: readings of Latin letters
// and digits (a model reads turned Latin letters as other letters with high
// confidence, and a Latin model reads kanji and kana, upright or turned, as
// Latin letters of middling confidence) or readings in between. Kanji and
// kana read from a turned image come out far above 910 on their own, upright
// ones far below, so those skip the costly orientation detection; so does a
// reading with nothing scored or one already past what counts as a reading
// (a penalty could only raise it).
bool needs_turn_check(const _MRX_CandInf* list) {
  long sum = 0;
  int count = 0, latin = 0;
  for (; list; list = list->next) {
    const unsigned code = list->cand[0].code;
    if (!((code >= 0x889F && code != 0x88EA) || (code >= 0x824F && code <= 0x8396))) continue;
    sum += list->cand[0].score;
    ++count;
    latin += code <= 0x829A;
  }
  if (count == 0) return false;
  const long mean = sum / count;
  if (mean >= 910) return false;
  return latin * 10 >= count * 3 || mean >= 300;
}

void add_penalty(_MRX_CandInf* list, int penalty) {
  for (; list; list = list->next)
    for (MRX_CAND& c : list->cand)
      if (c.code) c.score = static_cast<short>(std::min(9999, c.score + penalty));
}

}  // namespace

void log_line(const MRXDebug* debug, const char* source, int line, const char* format, ...) {
  if (!debug || debug->level <= 0 || !debug->stream) return;
  std::fprintf(debug->stream, "%d::%s(%d)::", static_cast<int>(std::time(nullptr)), source, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(debug->stream, format, args);
  va_end(args);
  std::fflush(debug->stream);
}

Area area_of(const BitView& view, const MRX_RECT* rect) {
  if (!rect) return Area{0, 0, view.width, view.height};
  return clip(view, Area{rect->x, rect->y, rect->width, rect->height});
}

bool page_dib_ok(const void* dib) {
  unsigned colours = 0;
  unsigned long pixels = 0;
  const auto* header = static_cast<const BITMAPINFOHEADER*>(dib);
  if (!dib_layout(header, colours, pixels)) return false;
  if (HGLOBAL block = GlobalHandle(dib)) {
    if (GlobalSize(block) < 40 + 4ul * colours + pixels) return false;
  }
  return true;
}

std::vector<Area> reversed_boxes(const MRX_BOX_LIST* boxes) {
  std::vector<Area> areas;
  // The list is the manager's; a runaway list is cut off.
  for (const MRX_BOX_LIST* b = boxes; b && areas.size() < 100000; b = b->next) {
    if (b->x1 >= b->x0 && b->y1 >= b->y0) areas.push_back(Area{b->x0, b->y0, b->x1 - b->x0 + 1, b->y1 - b->y0 + 1});
  }
  return areas;
}

int finish_reading(_MRX_CandInf** list, const Area& area, bool vertical, MRX_EditTextLine_fn edit,
                   MRX_SetCharColors_fn colours, bool light) {
  if (!*list) return MRX_OK;
  MRX_RECT rect{static_cast<short>(area.x), static_cast<short>(area.y), static_cast<short>(area.width),
                static_cast<short>(area.height)};
  if (edit && edit(list, &rect, static_cast<short>(vertical ? 1 : 0), 0, 1, 0) != 0) {
    free_candidates(*list);
    *list = nullptr;
    return MRX_ERR_MEMORY;
  }
  if (colours) colours(list, light ? 1 : 0);
  return MRX_OK;
}

int start_language(const std::string& language) {
  if (!Recognisers::ready(language, Writing::Horizontal)) return MRX_ERR_NO_JCHAR;
  if (find_traineddata(language + "_vert") && !Recognisers::ready(language, Writing::Vertical)) return MRX_ERR_NO_JCHAR;
  return MRX_OK;
}

AreaReading read_area(const BitView& view, const Area& wanted, const ReadOptions& options) {
  AreaReading reading;
  if (!usable(view)) {
    reading.result = MRX_ERR_ARGUMENT;
    return reading;
  }
  const Area area = clip(view, wanted);
  if (area.empty()) {
    reading.result = MRX_ERR_ARGUMENT;
    return reading;
  }
  PixPtr pix = to_pix(view, area);
  if (!pix) {
    reading.result = MRX_ERR_MEMORY;
    return reading;
  }
  // A white margin round the area helps the line finder at its edges.
  const int margin = std::max(4, options.dpi / 30);
  PixPtr framed(pixAddBorder(pix.get(), margin, 0));
  if (!framed) {
    reading.result = MRX_ERR_MEMORY;
    return reading;
  }
  static const CancelCheck kNever;
  const RecogniseResult result =
      Recognisers::recognise(framed.get(), options.dpi, options.language,
                             options.vertical ? Writing::Vertical : Writing::Horizontal,
                             options.single        ? Recognisers::Shape::Word
                             : one_line(pix.get()) ? Recognisers::Shape::Line
                                                   : Recognisers::Shape::Block,
                             options.cancel ? *options.cancel : kNever, !options.bestOnly);
  if (result.cancelled) {
    reading.result = kCancelled;
    return reading;
  }
  if (!result.ok) {
    reading.result = MRX_ERR_NO_JCHAR;
    return reading;
  }
  bool failed = false;
  reading.list = candidate_list(result.symbols, area.x - margin, area.y - margin, 0, options.vertical, failed);
  if (failed) {
    reading.result = MRX_ERR_MEMORY;
    return reading;
  }
  if (options.judgeTurn && reading.list && needs_turn_check(reading.list)) {
    // The orientation detection judges the letters' own turn. A reading it
    // cannot judge (too few letters, as in a heading of a word or two)
    // counts as turned: its distances say nothing of the turn, and the same
    // part read at another angle would win or lose on noise, so the
    // orientation goes on to the next region instead.
    PixPtr judged;
    if (const Area part = clip(view, options.judged); !part.empty()) {
      PixPtr pixPart = to_pix(view, part);
      if (pixPart) judged.reset(pixAddBorder(pixPart.get(), margin, 0));
    }
    std::optional<int> turn = Recognisers::detect_turn(judged ? judged.get() : framed.get(), options.dpi);
    if (!turn || *turn != 0) add_penalty(reading.list, kTurnedPenalty);
  }
  return reading;
}

}  // namespace fvocr
