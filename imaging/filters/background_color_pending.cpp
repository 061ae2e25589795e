// Placeholder of the colour decision's paper-colour detection until the
// colour decision is built: it finds no paper colour, so the paper-colour
// filters leave the page as it is and the optimal grey keeps its fixed
// threshold. The colour decision's implementation removes this file.
#include "imaging/filters/paper_color.h"

namespace fvimg {

int ImgFltDetectBackgroundColor(const QDL_IMG_INF*, const DISTIN_CLBW*, std::uint8_t* bgr) {
  if (bgr) bgr[0] = bgr[1] = bgr[2] = 255;
  return 0;
}

}  // namespace fvimg
