// The pipeline driver: checks a parameter record against a page, then runs
// the steps of the mask in their fixed order, each only when its switch is set
// and the record's verNo is recent enough, and stops at the first step that
// fails. It changes the caller's record only where the steps say so; the
// temporary changes it makes itself (colortoGray, gamma, bright, blackLevel)
// are always given back.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "imaging/filters/steps.h"

namespace fvimg {

// Masks of the execute entry points.
inline constexpr std::uint32_t kMaskExecute = 0xCFFFFF;
inline constexpr std::uint32_t kMaskExecuteClbw = 0xDFFFFF;
inline constexpr std::uint32_t kMaskMultiCommon = 0x800007;
inline constexpr std::uint32_t kMaskMultiOutput = 0x6FFFF8;

// Runs the pipeline. A frame must be given when the mask holds the colour
// decision, a CIM_INFO when it holds colour-index processing (verNo 7 or
// more); without them the result is 13.
int ImgFltRunPipeline(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, const ClbwFrame* frame, CIM_INFO* cim,
                      std::uint32_t stepMask, const PipelineSteps& steps = default_steps());

// The validation of the record against the image for the steps of the mask:
// 0 or a validation code. The image record itself is checked first
// (check_image_record); a null parameter record gives 13.
int ImgFltCheckParam(const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, std::uint32_t stepMask);

// The binarisation part of the validation.
int ImgFltCheckBinaryParam(const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param);

// The rotation angle the rotation step works out: rotAngle (from verNo 5) plus,
// from verNo 9 with autoOrient on, the autoAngle that orientation decided,
// taken once below 36000.
int rotation_angle(const QDL_IMG_FILTER_PARAM& param);

}  // namespace fvimg
