// The test installation's filter library turns pages by the answers of the
// scripted stand-in OCR manager, which lives in a folder of its own, rather
// than by the package's OCR manager.
#include "imaging/filters/library_state.h"

namespace {
const bool g_named = [] {
  fvimg::module_names().ocrManager = FV_OCR_STANDIN_PATH;
  return true;
}();
}  // namespace
