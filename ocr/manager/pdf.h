// The PDF-compression preparation's steps shared by its modules: the
// prepared regions, the background cleanup of the page picture and the page
// text mask (pdf_prepare.cpp, pdf_background.cpp).
#pragma once

#include <vector>

#include "ocr/manager/public/mrx_pdf.h"
#include "pal/base/bitmap.h"

namespace fvocr {

// A region of the caller's list in engine types (3 table, 2 figure; text
// judged white-on-black gets 128 added), clipped to the page.
struct PdfRegion {
  MRX_RECT rect;
  short type;
};

// A region whose text goes into colour layers: 0, 1, 3, 128, 129.
inline bool pdf_layered(short type) { return type == 0 || type == 1 || type == 3 || type == 128 || type == 129; }
inline bool pdf_reversed(short type) { return type == 128 || type == 129; }

// Paints the text of every layered region out of the 8-bit or 24-bit page
// picture (in place): 0, 1 when memory runs out, 17 when an engine entry it
// needs is not bound.
int CleanTextBackground(BITMAPINFOHEADER* dib, const std::vector<PdfRegion>& regions, PDF_REGION_IMAGE* images);

// The page text mask that the last preparation left (empty before).
const MRX_IMAGE& pdf_text_mask();
// Releases it.
void ReleasePdfTextMask();

}  // namespace fvocr
