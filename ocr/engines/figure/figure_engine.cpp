// The figure engine library libmrxfig.so. There is no figure recogniser
// behind it: a recognition answers the empty result 0, which its free entry
// takes back.
#include "ocr/manager/public/mrx_engine.h"
#include "ocr/manager/public/mrx_result.h"

FVOCR_FIGURE_ENTRIES(FVOCR_DECLARE_ENGINE_EXPORT)

namespace {
MRX_ExtractFigureColors_fn g_extract = nullptr;
MRX_GetBoxColor_fn g_boxColor = nullptr;
}  // namespace

INT_PTR MRXFigRecog(MRX_IMAGE*, int, int) { return 0; }
int MRXFreeFigInf(INT_PTR figure) { return figure == 0 ? MRX_OK : MRX_ERR_ARGUMENT; }

void MRXSetExColorFig(MRX_ExtractFigureColors_fn extract_figure_colors, MRX_GetBoxColor_fn get_box_color) {
  g_extract = extract_figure_colors;
  g_boxColor = get_box_color;
}
