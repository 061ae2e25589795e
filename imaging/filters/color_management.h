// Conversion of a colour page from the scanner's ICC profile to sRGB through
// the colour-management module the library binds at run time (library
// state, QDL_ImgFlt_InitICM).
#pragma once

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// 0 converted; 10 no memory; 12 a page that is not 24-bit or not in RGB or
// BGR order; 17 a colour-management failure (or a non-zero flag, or the
// module not bound); 18 a profile name that is empty, names a folder
// (separators, a drive or "..") or is too long, or a profile file that
// cannot be read in the colour directory. Lines converted before a failure
// stay converted.
int ImgFltTranslateICM(QDL_IMG_INF* image, const char* profileName, int flag);

}  // namespace fvimg
