// The English, handwriting and figure engines besides the Japanese one
// (engines.cpp): their loading and binding.
#pragma once

#include <string>

#include "ocr/manager/public/mrx_engine.h"

namespace fvocr {

// The folder these engines load from: the package's library folder while
// empty (tests name another).
std::string& other_engines_folder();

// Forget the module and every entry pointer (the library stays loaded).
void ResetECharEntries();
void ResetFigEntries();

// The line-editing callback handed to the Japanese and English engines.
MRX_EditTextLine_fn edit_text_line_callback();

}  // namespace fvocr
