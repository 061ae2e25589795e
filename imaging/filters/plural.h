// Front/back plural processing: the two pages of a duplex sheet cleaned in
// one call, with the colour, control-sheet and blank decisions between the
// pipeline's stages, the front's geometry mirrored onto the back, a blank
// page dropped and the pair optionally composed into one image.
#pragma once

#include "imaging/filters/img_flt_records.h"
#include "imaging/filters/steps.h"

namespace fvimg {

int ImgFltExecutePluralFunc(QDL_IMG_INF** pages, QDL_IMG_FILTER_PARAM** params, DISTIN_CLBW** clbw,
                            DISTIN_BLANK** blank, RECOGNIZE_INFO** recog, QDL_COMPO_INF* compo,
                            PLURAL_RESULT** results, int pairMode, const PipelineSteps& steps = default_steps());

}  // namespace fvimg
