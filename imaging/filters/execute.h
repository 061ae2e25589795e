// The execute entry points' bodies: the common frame (parameter dumps, the
// release of the work image, the line-order flip of TURNOVER pages) around the
// pipeline. The exports hold the library lock around them.
//
// Every record the call needs must be given: a null image, parameter or
// decision record, or an image record that does not describe its block, gives
// 13 (12 for an unsupported image) before anything changes. A TURNOVER page is
// flipped back on every exit after it was flipped, also when a step failed.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "imaging/filters/steps.h"

namespace fvimg {

int execute(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, const PipelineSteps& steps = default_steps());

int execute_with_clbw(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* monoParam, QDL_IMG_FILTER_PARAM* colorParam,
                      DISTIN_CLBW* distin, DISTIN_CLBW_RESULT* result, const PipelineSteps& steps = default_steps());

// One scanned page, `count` outputs (at least one; an input record inside
// the output array gives 13), each in a new movable
// global-memory block that the caller frees. On failure every output block is
// freed and every output record has null pOrgImg and hOutBuff. The outputs'
// rotation adds only the angle that orientation decided on the input in this
// call.
int execute_multi(QDL_IMG_INF* input, QDL_IMG_FILTER_PARAM** params, CIM_INFO** cims, QDL_IMG_INF* outputs,
                  std::uint16_t count, const PipelineSteps& steps = default_steps());

}  // namespace fvimg
