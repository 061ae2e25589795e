// The pipeline's noise step: speck removal with the record's size and kind.
#include "imaging/filters/steps.h"
#include "imaging/geometry/bilevel.h"

namespace fvimg {

int ImgFltNoiseStep(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) { return ImgFltRemoveNoise(image, param); }

}  // namespace fvimg
