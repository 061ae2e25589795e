/*
 * Runs one page through the filter steps in a fixed order, each switched by its bit in the mask
 * and by fields of the parameter record. ImgFltCheckParam first refuses combinations the steps
 * cannot handle; ImgFltRunPipeline then calls the steps through the PipelineSteps table and stops
 * at the first non-zero code. The colour decision in the middle can change the record the rest of
 * the run reads. Helpers that alter a field for one step use Restore, so the caller's record gets
 * its value back.
 */
#include "imaging/filters/pipeline.h"

#include "imaging/filters/dib.h"
#include "imaging/filters/library_state.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// True when at least one of the bits is set, not when all of them are.
bool is_set(std::uint32_t mask, std::uint32_t bits) { return (mask & bits) != 0; }
// 0 stands for a field that was not filled in and 128 for the middle of the scale; both mean that
// nothing is to be changed.
bool neutral_or_unset(std::uint8_t value) { return value == 0 || value == 128; }

// An area counts when enable is exactly 1; other non-zero values leave it off.
bool any_sub_area(const QDL_IMG_FILTER_PARAM& p) {
  return p.subArea1.enable == 1 || p.subArea2.enable == 1 || p.subArea3.enable == 1;
}

// Gives a field its saved value back when the scope ends, on every path.
template <class T>
class Restore {
 public:
  // Takes the value at construction, so it must be created before the field is changed, and the
  // field must outlive it.
  explicit Restore(T& field) : field_(&field), saved_(field) {}
  ~Restore() { *field_ = saved_; }
  // A copy would write the saved value back a second time, at the end of its own scope.
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T* field_;
  T saved_;
};

// Steps 13 and 14 of the run: sharpening and colour to grey, then the tone
// and binarisation group.
int sharpen_and_grey(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* p, std::uint32_t mask, const PipelineSteps& steps) {
  // Stays true until the sharpening has run, so that it happens once: either in colour just below
  // or after the grey conversion at the end.
  bool sharpen_pending = is_set(mask, IMG_FLT_STEP_MTF) && p->mtf != 0;
  if (sharpen_pending && image->bitsPixel == 24 && p->colortoGray == 0 && p->binaryMode == IMG_FLT_BINARY_OFF) {
    // Colour output: sharpen in colour before any grey conversion.
    if (int rc = steps.sharpen(image, p)) return rc;
    sharpen_pending = false;
  }
  {
    // The block closes before the last sharpen call, so that step sees the caller's colortoGray
    // again and not the 8 set here.
    Restore<std::uint8_t> saved_gray(p->colortoGray);
    // A colour page that is sharpened and binarised is sharpened as grey.
    if (sharpen_pending && image->bitsPixel == 24 && p->binaryMode != IMG_FLT_BINARY_OFF) p->colortoGray = 8;
    // The forced 8 counts only when the mask holds the grey step as well; without that bit the
    // page stays in colour and is sharpened so.
    if (is_set(mask, IMG_FLT_STEP_COLOR_TO_GRAY) && p->colortoGray != 0) {
      int rc;
      if (image->bitsPixel == 8) {
        rc = steps.gray8ToGray4(image);
      } else if (image->bitsPixel == 24 && p->colortoGray == 4) {
        rc = steps.colorToGray4(image);
      } else if (image->bitsPixel == 24 && p->colortoGray == 8) {
        rc = steps.colorToGray8(image);
      } else {
        // Reached, for example, by a 24-bit page with colortoGray 5, which ImgFltCheckParam lets
        // through because it tests the depth and not the target value.
        rc = IMG_FLT_RC_COLOR_TO_GRAY;
      }
      if (rc) return rc;
    }
  }
  if (sharpen_pending) return steps.sharpen(image, p);
  return IMG_FLT_RC_OK;
}

// Enabled sub-areas replace the whole group: their step runs alone and the sRGB, tone and
// binarisation calls below are skipped. Otherwise the order is decode, tone, binarise, since the
// last one leaves no grey levels to work on.
int tone_and_binarise(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* p, const PipelineSteps& steps) {
  if (any_sub_area(*p)) return steps.subAreas(image, p);
  const bool binarise = p->binaryMode != IMG_FLT_BINARY_OFF;
  if (binarise && p->sRGB == 1 && (image->bitsPixel == 8 || image->bitsPixel == 24)) {
    if (int rc = steps.srgbDecode(image)) return rc;
  }
  // With a fixed threshold, bright 200 and contrast 128, the brightness brings the code in here,
  // but the tone step is then called with gamma 0 and bright 0. Halftone keeps both values for the
  // tone step.
  if (p->gamma != IMG_FLT_GAMMA_OFF || !neutral_or_unset(p->bright) || !neutral_or_unset(p->contrast)) {
    Restore<std::uint8_t> saved_gamma(p->gamma);
    Restore<std::uint8_t> saved_bright(p->bright);
    if (p->binaryMode == IMG_FLT_THRESHOLD || p->binaryMode == IMG_FLT_DTH || p->binaryMode == IMG_FLT_ASEPARATION) {
      // These binarisations bring their own curve: the tone step gives contrast alone.
      p->gamma = 0;
      p->bright = 0;
    }
    if (int rc = steps.tone(image, p)) return rc;
  }
  // The saved gamma and bright are back by now, so the binarisation gets the caller's values,
  // which the tone step was not shown.
  if (binarise) return steps.binarize(image, p, 1);
  return IMG_FLT_RC_OK;
}

// Steps 14 to 16, with blackLevel given back afterwards on every path.
int group_noise_border(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* p, std::uint32_t mask, const PipelineSteps& steps) {
  Restore<std::uint8_t> saved_black(p->blackLevel);
  if (is_set(mask, IMG_FLT_STEP_TONE_GROUP)) {
    if (int rc = tone_and_binarise(image, p, steps)) return rc;
  }
  if (is_set(mask, IMG_FLT_STEP_NOISE) && p->noise_matrix != 0) {
    if (int rc = steps.removeNoise(image, p)) return rc;
  }
  // Version 9 moved the switch to another field. A version 9 record with autoBdrRmvl 1 and
  // autoBorder 0 does not run the step, and an older record's autoBorder is not looked at.
  if (is_set(mask, IMG_FLT_STEP_AUTO_BORDER) &&
      ((p->verNo >= 9 && p->autoBorder == 1) || (p->verNo < 9 && p->autoBdrRmvl == 1))) {
    if (int rc = steps.autoBorder(image, p)) return rc;
  }
  return IMG_FLT_RC_OK;
}

bool default_locale_supported(std::uint32_t lcid) { return ocr_locale_supported(lcid); }

}  // namespace

// The turn in hundredths of a degree, from the fixed angle (version 5 on) and the detected one
// (version 9 on). 27000 plus 18000 gives 45000, which wraps to 9000. One subtraction is enough as
// long as both parts are below 36000.
int rotation_angle(const QDL_IMG_FILTER_PARAM& p) {
  int angle = p.verNo >= 5 ? p.rotAngle : 0;
  if (p.verNo >= 9 && p.autoOrient != 0 && p.autoAngle != IMG_FLT_AUTO_ANGLE_UNDECIDED) {
    angle += p.autoAngle;
    if (angle >= 36000) angle -= 36000;
  }
  return angle;
}

// Called by ImgFltCheckParam once both pointers are checked and a binarisation is wanted; it tests
// neither itself. The first rule that fails decides the code, so the order of the tests is visible
// to callers.
int ImgFltCheckBinaryParam(const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* p) {
  const unsigned depth = image->bitsPixel;
  const bool grey_or_colour = depth == 4 || depth == 8 || depth == 24;
  const bool deep = depth == 8 || depth == 24;
  // Grey output and binarisation exclude each other, whatever the depth.
  if (p->colortoGray != 0) return IMG_FLT_RC_NOT_SUPPORTED;
  if (p->binaryMode == IMG_FLT_THRESHOLD && !grey_or_colour) return IMG_FLT_RC_THRESHOLD;
  if (p->binaryMode == IMG_FLT_HALFTONE && !deep) return IMG_FLT_RC_HALFTONE;
  for (const IMG_FLT_SUBAREA* area : {&p->subArea1, &p->subArea2, &p->subArea3}) {
    const std::uint8_t gamma = static_cast<std::uint8_t>(area->gamma & 0xFF);
    if (area->enable == 1 && gamma != 0 && gamma != 1) return IMG_FLT_RC_SUB_AREA;
  }
  const bool areas = any_sub_area(*p);
  // Of the crop settings only IMG_FLT_ON conflicts with sub-areas; another non-zero setting
  // passes.
  if (areas && (depth == 1 || depth == 4 || p->crop == IMG_FLT_ON)) return IMG_FLT_RC_SUB_AREA;
  if (p->binaryMode == IMG_FLT_DTH && (!grey_or_colour || areas)) return IMG_FLT_RC_DTH;
  if (p->binaryMode == IMG_FLT_ASEPARATION && (!deep || areas)) return IMG_FLT_RC_ASEPARATION;
  return IMG_FLT_RC_OK;
}

// Judges the record against the image as it is now and changes neither. A field is tested only
// where its mask bit is set, so values for steps that will not run cannot fail the call.
// ImgFltRunPipeline calls it again for the record the colour decision picks.
int ImgFltCheckParam(const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* p, std::uint32_t mask) {
  if (int rc = check_image_record(image)) return rc;
  if (!p) return IMG_FLT_RC_RECORD;
  const unsigned depth = image->bitsPixel;
  if (image->inLineAlign != IMG_FLT_MEM_BNDRY32 || image->outLineAlign != IMG_FLT_MEM_BNDRY32) {
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
  if (is_set(mask, IMG_FLT_STEP_TONE_CHECK) && p->gamma != 0 &&
      (!(depth == 4 || depth == 8 || depth == 24) || p->gamma > 3)) {
    return IMG_FLT_RC_GAMMA;
  }
  if (is_set(mask, IMG_FLT_STEP_WHITE_LEVEL) && p->whiteLevel == 1 && (depth == 1 || depth == 24)) {
    return IMG_FLT_RC_WHITE_LEVEL;
  }
  if (is_set(mask, IMG_FLT_STEP_BINARY_CHECK) && p->binaryMode != IMG_FLT_BINARY_OFF) {
    if (int rc = ImgFltCheckBinaryParam(image, p)) return rc;
  }
  // Noise removal needs a bilevel page: either it is 1-bit already, or the binarisation, which
  // runs earlier, will make it so.
  if (is_set(mask, IMG_FLT_STEP_NOISE) && p->noise_matrix != 0 && depth != 1 && p->binaryMode == IMG_FLT_BINARY_OFF) {
    return IMG_FLT_RC_NOISE;
  }
  if (is_set(mask, IMG_FLT_STEP_INVERT) && p->invert == 1) {
    // A colour page may be inverted only if it is binarised, because the invert step comes later
    // and then meets the bilevel result.
    const bool passes = depth == 1 || depth == 4 || depth == 8 || (depth == 24 && p->binaryMode != IMG_FLT_BINARY_OFF);
    if (!passes) return IMG_FLT_RC_INVERT;
  }
  if (is_set(mask, IMG_FLT_STEP_SATURATION) && !neutral_or_unset(p->saturation) && depth != 24) {
    return IMG_FLT_RC_SATURATION;
  }
  if (is_set(mask, IMG_FLT_STEP_COLOR_TO_GRAY) && p->colortoGray != 0 &&
      (!(depth == 8 || depth == 24) || p->binaryMode != IMG_FLT_BINARY_OFF)) {
    return IMG_FLT_RC_COLOR_TO_GRAY;
  }
  // The resolution can be lowered but not raised, on either axis: 250 is refused for a page of 200
  // by 300 dpi, as 250 is more than 200.
  if (is_set(mask, IMG_FLT_STEP_RESOLUTION) && p->verNo >= 6 && p->chgResolution != 0 &&
      (p->chgResolution > image->imgDpiX || p->chgResolution > image->imgDpiY)) {
    return IMG_FLT_RC_RESOLUTION;
  }
  return IMG_FLT_RC_OK;
}

// Returns the first non-zero code. Steps that ran before it are not undone, so after a failure the
// image may be partly processed.
int ImgFltRunPipeline(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, const ClbwFrame* frame, CIM_INFO* cim,
                      std::uint32_t mask, const PipelineSteps& steps) {
  if (!param) return IMG_FLT_RC_RECORD;
  // Remembers the output block the page arrived with, for the rotation at the end. The test on
  // image is needed because this runs before the record check.
  const HGLOBAL entry_block = image && image->outBuffKind == IMG_FLT_MEMAREA_NEW ? image->hOutBuff : nullptr;
  QDL_IMG_FILTER_PARAM* p = param;
  // Written into the caller's record and not restored, so a version below 2 comes back with both
  // fields at 0.
  if (p->verNo < 2) {
    p->fixedPosition = 0;
    p->contrast = 0;
  }
  if (int rc = ImgFltCheckParam(image, p, mask)) return rc;
  // The records a step would need must be there before any pixel changes.
  if (is_set(mask, IMG_FLT_STEP_CLBW) &&
      (!frame || !frame->monoParam || !frame->colorParam || !frame->distinClbw || !frame->clbwResult)) {
    return IMG_FLT_RC_RECORD;
  }
  if (is_set(mask, IMG_FLT_STEP_COLOR_INDEX) && p->verNo >= 7 && !cim) return IMG_FLT_RC_RECORD;

  RECT document{};
  bool deskewed = false;
  if (is_set(mask, IMG_FLT_STEP_DESKEW) && p->deskew != IMG_FLT_OFF) {
    if (int rc = steps.deskew(image, p, &document)) return rc;
    deskewed = true;
  }
  if (is_set(mask, IMG_FLT_STEP_CROP) && p->crop != IMG_FLT_OFF) {
    // The rectangle holds a result only if deskew ran in this call; null tells the crop step that
    // there is none.
    if (int rc = steps.crop(image, p, deskewed ? &document : nullptr)) return rc;
  }
  if (is_set(mask, IMG_FLT_STEP_OPTIMAL_GRAY) && p->verNo >= 10 && p->optimalGray != 0) {
    if (int rc = steps.optimalGray(image, p)) return rc;
  }
  if (is_set(mask, IMG_FLT_STEP_AUTO_ORIENT) && p->autoOrient != 0 && p->verNo >= 9) {
    if (steps.localeSupported(p->ocrLcId)) {
      if (int rc = steps.autoOrientation(image, p->ocrLcId, &p->ocrError, &p->autoAngle)) return rc;
    } else {
      // Orientation was asked for and could not run: the rotation step must
      // not add an angle left in the record by an earlier page.
      p->autoAngle = IMG_FLT_AUTO_ANGLE_UNDECIDED;
    }
  }
  if (is_set(mask, IMG_FLT_STEP_CLBW)) {
    if (int rc = steps.colorDecision(image, p, frame->distinClbw, frame->clbwResult)) return rc;
    QDL_IMG_FILTER_PARAM* next = frame->clbwResult->isMono != 0 ? frame->monoParam : frame->colorParam;
    // The chosen record has not been checked so far, and the earlier steps may have changed the
    // image since the first check.
    if (int rc = ImgFltCheckParam(image, next, mask)) return rc;
    // Deskew and crop ran with the first record, so the angle and the corners kept there are
    // carried over to the record now in use.
    if (next != p) {
      next->deskewAngle = p->deskewAngle;
      next->cropSquare = p->cropSquare;
    }
    p = next;
  }
  if (is_set(mask, IMG_FLT_STEP_RESOLUTION) && p->verNo >= 6 && p->chgResolution != 0) {
    if (int rc = steps.changeResolution(image, p->chgResolution, 0)) return rc;
  }
  // cim is tested again because the record may have changed: a first record of version 6 passes
  // the entry test without cim, and the chosen one may be version 7.
  if (is_set(mask, IMG_FLT_STEP_COLOR_INDEX) && p->verNo >= 7 && cim && cim->mngKind != 0) {
    if (int rc = steps.colorIndex(image, p, cim)) return rc;
  }
  if (is_set(mask, IMG_FLT_STEP_BACK_UNIFORM)) {
    // -1 means no step. With version 9, backUniform 5 has bit 4 set and gives variant 1, while 1
    // gives variant 0; with version 8 a value of 4 gives variant 0, because the bit has no meaning
    // of its own there.
    int variant = -1;
    if (p->verNo >= 9 && (p->backUniform & 4)) {
      variant = 1;
    } else if (p->verNo >= 6 && p->backUniform != 0) {
      variant = 0;
    }
    if (variant >= 0) {
      if (int rc = steps.backgroundUniformity(image, variant)) return rc;
    }
  }
  if (is_set(mask, IMG_FLT_STEP_WHITE_LEVEL) && p->whiteLevel == 1) {
    if (int rc = steps.whiteLevel(image, p)) return rc;
  }
  if (is_set(mask, IMG_FLT_STEP_SATURATION) && !neutral_or_unset(p->saturation)) {
    if (int rc = steps.saturation(image, p)) return rc;
  }
  if (int rc = sharpen_and_grey(image, p, mask, steps)) return rc;
  if (int rc = group_noise_border(image, p, mask, steps)) return rc;
  if (is_set(mask, IMG_FLT_STEP_PUNCH_HOLES) && p->verNo >= 7 && p->holeRemoval == 1) {
    if (int rc = steps.punchHoles(image, p)) return rc;
  }
  // From version 9 on the fixedMargin flag decides; before that a non-zero borderInterval is the
  // switch.
  if (is_set(mask, IMG_FLT_STEP_FIXED_MARGINS) &&
      ((p->verNo >= 9 && p->fixedMargin == 1) || (p->verNo < 9 && p->borderInterval != 0))) {
    if (int rc = steps.fixedMargins(image, p)) return rc;
  }
  if (is_set(mask, IMG_FLT_STEP_INVERT) && p->invert == 1) {
    if (int rc = steps.invert(image)) return rc;
  }
  if (is_set(mask, IMG_FLT_STEP_MIRROR) && p->flip_H == 1) {
    if (int rc = steps.mirror(image, p)) return rc;
  }
  // Placed after invert and mirror, so the text is affected by neither, but before the rotation,
  // so it turns with the page.
  if (is_set(mask, IMG_FLT_STEP_IMPRINT) && p->verNo >= 7 && p->SuperImpose.string != nullptr) {
    if (int rc = steps.imprint(image, p)) return rc;
  }
  if (is_set(mask, IMG_FLT_STEP_ROTATION) && rotation_angle(*p) != 0) {
    // A turn that makes a new block replaces the block an earlier step of
    // this run made (binarisation of a page whose bilevel form did not fit
    // back): that block is the library's and nobody else frees it. The block
    // the run came in with belongs to whoever handed it in.
    const HGLOBAL replaced = image->outBuffKind == IMG_FLT_MEMAREA_NEW ? image->hOutBuff : nullptr;
    if (int rc = steps.rotate(image, p)) return rc;
    // Frees the old block only if the turn really put another one in its place; if the handle is
    // unchanged it still holds the result. When the rotation fails, the return above leaves the
    // block with the image.
    if (replaced && replaced != entry_block && image->hOutBuff != replaced) GlobalFree(replaced);
  }
  return IMG_FLT_RC_OK;
}

// One slot for the whole process, created on first use and not guarded by a lock here, so its
// users have to take turns.
QDL_IMG_INF& work_image() {
  static QDL_IMG_INF slot{};
  return slot;
}

void release_work_image() {
  QDL_IMG_INF& slot = work_image();
  // A block still held here is the leftover of a step that failed before it
  // could release it; it belongs to nobody else.
  if (slot.hOutBuff) GlobalFree(slot.hOutBuff);
  // Clears the handle along with the rest, so a second release finds nothing to free. Pixels
  // referred to by pOrgImg are forgotten, not freed.
  slot = QDL_IMG_INF{};
}

// The entries are matched to the members of PipelineSteps by position. Neighbours of the same
// signature, such as the grey conversions that take the image alone, could be swapped without a
// compile error, so a new step must go in at the same place in both.
const PipelineSteps& default_steps() {
  static const PipelineSteps steps = {
      ImgFltDeskew,           ImgFltCrop,         ImgFltOptimalGray,  default_locale_supported,
      ImgFltAutoOrientation,  ImgFltDistinCLBWCore, ImgFltChangeResolution, ImgFltColorImageManage,
      ImgFltUniformBackground, ImgFltWhiteLevel,  ImgFltSaturation,   ImgProMTF,
      ImgFltGray8ToGray4,     ImgFltColorToGray4, ImgFltColorToGray8, ImgFltSubAreas,
      ImgFltSrgbDecode,       ImgFltTone,         ImgFltBinarize,     ImgFltNoiseStep,
      ImgFltRemoveBorderAuto, ImgFltRemovePunchHoles, ImgFltFillMargins, ImgFltInvert,
      ImgFltMirror,           ImgFltSuperImpose,  ImgFltRotate,       ImgFltJudgeColor,
      ParamDumpOutput,
  };
  return steps;
}

}  // namespace fvimg
