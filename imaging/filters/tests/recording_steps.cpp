/*
 * Replaces the pipeline's real steps with stubs that append their name to one shared recording and
 * return 0 or the code planted for that name. A test first calls recording_steps(), which clears
 * the recording and hands out the table, then plants failures and answers through recording(),
 * runs the pipeline and reads back what happened. Anything planted before recording_steps() is
 * lost. Some stubs also note the values they were given or write planted results into the caller's
 * records, so later gates can be steered.
 */
#include "recording_steps.h"

#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/filters/pipeline.h"
#include "pal/globalmem/globalmem.h"

namespace fvtest_img {

namespace {

// Captureless lambdas cannot hold state, so it lives here, shared by the whole process.
Recording g_recording;

// The name is logged before the failure lookup, so a failing step still shows in calls: with
// fail["crop"] = 5, "crop" is logged and 5 returned.
int ran(const char* name, const QDL_IMG_FILTER_PARAM* param = nullptr) {
  g_recording.calls.push_back(name);
  // Keeps the address, not a copy: good for identity checks, and readable only while the record
  // lives.
  if (param) g_recording.record[name] = param;
  auto it = g_recording.fail.find(name);
  return it == g_recording.fail.end() ? 0 : it->second;
}

// The rotation step, when asked to, hands over a copy of the page as a NEW
// block, as the real one does for angles that need a larger page.
int rotate(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  g_recording.rotationAngle = fvimg::rotation_angle(*param);
  if (int rc = ran("rotate", param)) return rc;
  if (g_recording.rotationMakesNewBlock) {
    fvimg::CurrentImage current(*image);
    std::byte* block = fvimg::ImgFltAllocDIB(current.block(), image->dwWidth, image->dwHeight, image->bitsPixel, true);
    if (!block) return IMG_FLT_RC_NO_MEMORY;
    // Width, height and depth are unchanged, so both blocks share one stride and the lines can be
    // copied in one piece.
    std::memcpy(block + fvimg::pixel_offset(image->bitsPixel), current.pixels(), current.stride() * image->dwHeight);
    fvimg::ImgFltSetOutputDIB(block, image);
  }
  return 0;
}

// Entries are matched by position. Many have the same signature, so two swapped lines would still
// compile and log the wrong names.
const fvimg::PipelineSteps kSteps = {
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p, RECT* r) {
      *r = RECT{1, 2, 3, 4};
      return ran("deskew", p);
    },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p, const RECT* r) {
      g_recording.cropGotRect = r != nullptr;
      return ran("crop", p);
    },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("optimalGray", p); },
    [](std::uint32_t) { return g_recording.localeSupported; },
    [](QDL_IMG_INF*, std::uint32_t, std::int32_t* error, std::uint16_t* angle) {
      *error = 0;
      *angle = g_recording.orientationAngle;
      return ran("orient");
    },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p, DISTIN_CLBW*, DISTIN_CLBW_RESULT* result) {
      result->isMono = g_recording.clbwIsMono;
      return ran("clbw", p);
    },
    [](QDL_IMG_INF*, std::uint16_t, int) { return ran("resolution"); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p, CIM_INFO* cim) {
      g_recording.cimCountAtColorIndex = cim->dstClrIndexInfoNum;
      return ran("colorIndex", p);
    },
    [](QDL_IMG_INF*, int variant) { return ran(variant ? "uniform1" : "uniform0"); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("white", p); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("saturation", p); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("sharpen", p); },
    [](QDL_IMG_INF*) { return ran("gray8to4"); },
    [](QDL_IMG_INF*) { return ran("color2gray4"); },
    [](QDL_IMG_INF*) { return ran("color2gray8"); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("subAreas", p); },
    [](QDL_IMG_INF*) { return ran("srgb"); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) {
      // Copied at this moment, since the stored record pointer would show later changes too.
      g_recording.gammaAtTone = p->gamma;
      g_recording.brightAtTone = p->bright;
      if (g_recording.blackLevelFromTone) p->blackLevel = g_recording.blackLevelFromTone;
      return ran("tone", p);
    },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p, int copyBack) { return ran(copyBack ? "binarize" : "binarize-nocopy", p); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("noise", p); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("border", p); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("holes", p); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("margins", p); },
    [](QDL_IMG_INF*) { return ran("invert"); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("mirror", p); },
    [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM* p) { return ran("imprint", p); },
    rotate,
    [](QDL_IMG_INF*, const CIM_SRC_COLOR*, const std::uint8_t*, int, const IMG_FLT_RECT*, std::int32_t*,
       std::int32_t*) {
      // The result of ran() is dropped, so a code planted for "judge" has no effect; judgeWinner
      // decides.
      ran("judge");
      return g_recording.judgeWinner;
    },
    [](fvimg::ParamDump&, const char* title, int phase) {
      g_recording.calls.push_back(std::string(phase ? "dumpEnd:" : "dumpStart:") + title);
    },
};

}  // namespace

Recording& recording() { return g_recording; }

const fvimg::PipelineSteps& recording_steps() {
  // Assigns in place, so references obtained earlier from recording() stay valid but see the
  // cleared values.
  g_recording = Recording{};
  return kSteps;
}

}  // namespace fvtest_img
