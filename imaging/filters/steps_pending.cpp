// Placeholders of the steps that are not built yet: each leaves the
// page alone and answers 12 (not supported). A step's implementation removes
// its placeholder here.
#include "imaging/filters/steps.h"

namespace fvimg {

int ImgFltColorImageManage(QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*, CIM_INFO*) { return IMG_FLT_RC_NOT_SUPPORTED; }

// No class is judged dominant until the judgement exists.
int ImgFltJudgeColor(QDL_IMG_INF*, const CIM_SRC_COLOR*, const std::uint8_t*, int, const IMG_FLT_RECT*, std::int32_t*,
                     std::int32_t*) {
  return -1;
}

}  // namespace fvimg
