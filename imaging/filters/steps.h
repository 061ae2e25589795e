// The pipeline's steps as the driver calls them, and the table through which
// it calls them.
//
// Each step is a function of its own module; the driver knows only the
// signatures below.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

// The records of the colour decision, handed in by the entry point that
// decides between a black-and-white and a colour record.
struct ClbwFrame {
  QDL_IMG_FILTER_PARAM* monoParam;
  QDL_IMG_FILTER_PARAM* colorParam;
  DISTIN_CLBW* distinClbw;
  DISTIN_CLBW_RESULT* clbwResult;
};

// The records of one execute call, for the parameter dumps.
struct ParamDump {
  int state = 0;  // 1 once the start file of this call was written
  char stamp[64] = {};  // time stamp and counter shared by the start and end files
  const QDL_IMG_INF* images[2] = {};
  const QDL_IMG_FILTER_PARAM* params[4] = {};
  const DISTIN_CLBW* clbw[2] = {};
  const DISTIN_BLANK* blank[2] = {};
  const RECOGNIZE_INFO* recognize[2] = {};
  const QDL_COMPO_INF* compo = nullptr;
  const CIM_INFO* cims[3] = {};
};

using ImageStep = int (*)(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);

struct PipelineSteps {
  int (*deskew)(QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*, RECT* documentRect);
  int (*crop)(QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*, const RECT* documentRect);
  ImageStep optimalGray;
  bool (*localeSupported)(std::uint32_t lcid);
  int (*autoOrientation)(QDL_IMG_INF*, std::uint32_t lcid, std::int32_t* ocrError, std::uint16_t* autoAngle);
  int (*colorDecision)(QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*, DISTIN_CLBW*, DISTIN_CLBW_RESULT*);
  int (*changeResolution)(QDL_IMG_INF*, std::uint16_t dpi, int smoothingLevel);
  int (*colorIndex)(QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*, CIM_INFO*);
  int (*backgroundUniformity)(QDL_IMG_INF*, int variant);
  ImageStep whiteLevel;
  ImageStep saturation;
  ImageStep sharpen;
  int (*gray8ToGray4)(QDL_IMG_INF*);
  int (*colorToGray4)(QDL_IMG_INF*);
  int (*colorToGray8)(QDL_IMG_INF*);
  ImageStep subAreas;
  int (*srgbDecode)(QDL_IMG_INF*);
  ImageStep tone;
  int (*binarize)(QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*, int copyBack);
  ImageStep removeNoise;
  ImageStep autoBorder;
  ImageStep punchHoles;
  ImageStep fixedMargins;
  int (*invert)(QDL_IMG_INF*);
  ImageStep mirror;
  ImageStep imprint;
  ImageStep rotate;
  // The colour judgement of a multi-output call: the position of the winning
  // class in jdgClrIndexNo, or -1.
  int (*judgeColor)(QDL_IMG_INF*, const CIM_SRC_COLOR* srcColor, const std::uint8_t* jdgClrIndexNo, int classes,
                    const IMG_FLT_RECT* judgeRect, std::int32_t* minCount, std::int32_t* minLead);
  // The parameter dump of an execute call: phase 0 before the pipeline, 1
  // after it.
  void (*dump)(ParamDump& records, const char* title, int phase);
};

// The table of the library's own steps.
const PipelineSteps& default_steps();

// The steps, by their own names.
int ImgFltDeskew(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, RECT* documentRect);
int ImgFltCrop(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, const RECT* documentRect);
int ImgFltOptimalGray(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltAutoOrientation(QDL_IMG_INF* image, std::uint32_t lcid, std::int32_t* ocrError, std::uint16_t* autoAngle);
int ImgFltDistinCLBWCore(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, DISTIN_CLBW* distin,
                         DISTIN_CLBW_RESULT* result);
int ImgFltChangeResolution(QDL_IMG_INF* image, std::uint16_t dpi, int smoothingLevel);
int ImgFltColorImageManage(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, CIM_INFO* cim);
int ImgFltUniformBackground(QDL_IMG_INF* image, int variant);
int ImgFltWhiteLevel(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltSaturation(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgProMTF(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltGray8ToGray4(QDL_IMG_INF* image);
int ImgFltColorToGray4(QDL_IMG_INF* image);
int ImgFltColorToGray8(QDL_IMG_INF* image);
int ImgFltSubAreas(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltSrgbDecode(QDL_IMG_INF* image);
int ImgFltTone(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltBinarize(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, int copyBack);
int ImgFltNoiseStep(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);  // ImgFltRemoveNoise with the record's size and kind
int ImgFltRemoveBorderAuto(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltRemovePunchHoles(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltFillMargins(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltInvert(QDL_IMG_INF* image);
int ImgFltMirror(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltSuperImpose(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltRotate(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
int ImgFltJudgeColor(QDL_IMG_INF* image, const CIM_SRC_COLOR* srcColor, const std::uint8_t* jdgClrIndexNo, int classes,
                     const IMG_FLT_RECT* judgeRect, std::int32_t* minCount, std::int32_t* minLead);
void ParamDumpOutput(ParamDump& records, const char* title, int phase);

// The module-wide work image (one QDL_IMG_INF slot and the 1-bit block it
// owns), which document-area detection, the edge image, deskew and multi-crop
// build and release. Each execute call starts by releasing whatever a failed
// earlier call may have left in it.
QDL_IMG_INF& work_image();
void release_work_image();

}  // namespace fvimg
