// What the engine libraries share around the backend: their debug log
// through the manager's log object, the images they are given, checked
// before use, and the recognition of an area into a candidate list.
#pragma once

#include <string>
#include <vector>

#include "ocr/engines/backend/bit_image.h"
#include "ocr/engines/backend/records.h"
#include "ocr/manager/public/mrx_engine.h"
#include "ocr/manager/public/mrx_result.h"

namespace fvocr {

// Result codes of the engines beyond the manager's table.
enum : int {
  kCancelled = 3,  // the caller's callback stopped a recognition
};

// Writes one line through the manager's debug object when it logs.
void log_line(const MRXDebug* debug, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The view of a record; usable() says whether it may be read.
inline BitView view_of(const MRX_IMAGE* image) {
  return image ? BitView{image->data, image->width, image->height, image->bytes_per_line} : BitView{};
}
// The area of a rectangle (the whole image for null), clipped to the image.
Area area_of(const BitView& view, const MRX_RECT* rect);

// Checks a packed DIB handed over as the page: a sound header and, for a
// block of the shared heap, a block that holds it. The resolution is taken
// from the arguments, else from the header, else 0.
bool page_dib_ok(const void* dib);

// The boxes of a reversed-box list (inclusive corners), as areas.
std::vector<Area> reversed_boxes(const MRX_BOX_LIST* boxes);

struct AreaReading {
  int result = 0;  // 0, 1 no memory, 2 bad argument, 65539 no recogniser, kCancelled
  _MRX_CandInf* list = nullptr;
};
struct ReadOptions {
  std::string language;
  int dpi = 300;
  bool vertical = false;
  bool single = false;
  // In the orientation trials: a reading that the script and orientation
  // detection finds turned gets this penalty on every candidate.
  bool judgeTurn = false;
  // The part of the image the detection judges, when larger than the area
  // read (it needs more letters than a reading to be sure); empty: the
  // area read.
  Area judged;
  // Only each character's best candidate (the trials score no other).
  bool bestOnly = false;
  const CancelCheck* cancel = nullptr;
};
// Recognises an area of a 1-bit image into a candidate list in page
// coordinates.
AreaReading read_area(const BitView& view, const Area& area, const ReadOptions& options);

// Hands a fresh reading of an area to the manager's line editing and
// character colours, when it handed them over: 0, or 1 when line editing
// could not make its nodes (the list is then released).
int finish_reading(_MRX_CandInf** list, const Area& area, bool vertical, MRX_EditTextLine_fn edit,
                   MRX_SetCharColors_fn colours, bool light);

// The recognisers' start for a language (horizontal, and vertical when the
// language has a vertical model): 0 or 65539.
int start_language(const std::string& language);

}  // namespace fvocr
