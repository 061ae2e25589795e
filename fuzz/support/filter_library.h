// The filter library started as a host starts it, for the targets that call
// its exports.
#pragma once

#include "imaging/filters/img_flt_api.h"

namespace fvfuzz {

inline void start_filter_library() {
  QDL_INIT_INF init{};
  init.verNo = 11;
  ImgFltInitialize(&init);
  ImgFltWaitForFinInit(&init);
}

}  // namespace fvfuzz
