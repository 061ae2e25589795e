// A step table whose steps only record that they ran (and what they saw), for
// tests of the order, the gates and the record handling of the pipeline and
// the execute frames. A step can be told to fail with a code.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "imaging/filters/steps.h"

namespace fvtest_img {

struct Recording {
  std::vector<std::string> calls;
  std::map<std::string, int> fail;                       // step name -> code it returns
  std::map<std::string, const QDL_IMG_FILTER_PARAM*> record;  // step name -> the record it was given
  bool localeSupported = true;
  std::uint16_t orientationAngle = 9000;  // what the orientation step decides
  int clbwIsMono = 1;
  int judgeWinner = -1;
  std::uint8_t gammaAtTone = 0, brightAtTone = 0;
  std::uint8_t blackLevelFromTone = 0;    // written by the tone step when not 0
  std::uint8_t cimCountAtColorIndex = 0;  // dstClrIndexInfoNum seen by colour-index processing
  bool cropGotRect = false;
  int rotationAngle = 0;
  bool rotationMakesNewBlock = false;
};

// The recording of the current test; reset by recording_steps().
Recording& recording();

// The step table, with a fresh recording.
const fvimg::PipelineSteps& recording_steps();

}  // namespace fvtest_img
