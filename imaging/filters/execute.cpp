#include "imaging/filters/execute.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/pipeline.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

bool turned_over(const QDL_IMG_INF& image) { return image.dataUpDown == IMG_FLT_UPDOWN_TURNOVER; }

// The frame of the single-page entry points around one pipeline run.
template <class Run>
int run_framed(QDL_IMG_INF* image, ParamDump& records, const char* title, const PipelineSteps& steps, Run run) {
  steps.dump(records, title, 0);
  release_work_image();
  const bool turned = turned_over(*image);
  if (turned) {
    if (int rc = ImgFltFlipVertical(image)) return rc;
  }
  // The page as it was handed in, flipped in place above.
  const QDL_IMG_INF entry = *image;
  const int rc = run();
  // Flipped back on every exit, on the current image (a NEW block when the
  // rotation made one), so the caller gets its line order back; this flip
  // needs no memory, so a failed call never leaves the page upside down.
  // A step that made a new page left the caller's own block flipped: it gets
  // its line order back too.
  const int flip_rc = turned ? ImgFltFlipBackOnExit(image, entry) : IMG_FLT_RC_OK;
  if (rc) return rc;
  if (flip_rc) return flip_rc;
  steps.dump(records, title, 1);
  return IMG_FLT_RC_OK;
}

// The fields of a CIM_INFO from dstClrIndexInfoNum through the judgement list,
// which the judgement rewrites for the time of one output's pipeline.
constexpr std::size_t kJudgedFrom = offsetof(CIM_INFO, dstClrIndexInfoNum);
constexpr std::size_t kJudgedTo = offsetof(CIM_INFO, jdgClrIndexNo) + sizeof(CIM_INFO::jdgClrIndexNo);

struct SavedJudgement {
  bool saved = false;
  unsigned char bytes[kJudgedTo - kJudgedFrom];
};

SavedJudgement judge(QDL_IMG_INF* input, CIM_INFO* cim, const PipelineSteps& steps) {
  SavedJudgement saved;
  if (!(cim->mngKind & 16)) return saved;
  auto* raw = reinterpret_cast<unsigned char*>(cim);
  std::memcpy(saved.bytes, raw + kJudgedFrom, sizeof saved.bytes);
  saved.saved = true;
  const int classes = std::min<int>(cim->dstClrIndexInfoNum, 8);
  std::int32_t min_count = cim->jdgValidPixel;
  std::int32_t min_lead = cim->jdgDiffPixel1st2nd;
  const int winner = steps.judgeColor(input, cim->srcColor, cim->jdgClrIndexNo, classes, &cim->judgeRect, &min_count,
                                      &min_lead);
  if (winner < 0 || winner >= classes) {
    cim->outJudgedClNo = -1;
    cim->dstClrIndexInfoNum = 0;
    return saved;
  }
  const CIM_CLR_INDEX_INFO chosen = cim->dstClrIndexInfo[winner];
  cim->outJudgedClNo = cim->jdgClrIndexNo[winner];
  cim->dstClrIndexInfoNum = 1;
  cim->dstClrIndexInfo[0].srcClrIndexNum = 1;
  cim->dstClrIndexInfo[0].srcClrIndexNo[0] = chosen.srcClrIndexNo[0];
  cim->dstClrIndexInfo[0].dstClrIndexNo = chosen.dstClrIndexNo;
  return saved;
}

void restore_judgement(CIM_INFO* cim, const SavedJudgement& saved) {
  if (saved.saved) std::memcpy(reinterpret_cast<unsigned char*>(cim) + kJudgedFrom, saved.bytes, sizeof saved.bytes);
}

// A copy of the input's current block in a new movable block, locked; null
// when memory runs out.
std::byte* copy_input_block(const QDL_IMG_INF& input, HGLOBAL& handle) {
  const std::uint64_t size =
      *image_block_size(input.dwWidth, input.dwHeight, input.bitsPixel, input.dataDIB == IMG_FLT_ON);
  handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
  if (!handle) return nullptr;
  auto* block = static_cast<std::byte*>(GlobalLock(handle));
  CurrentImage current(input);
  std::memcpy(block, current.block(), static_cast<std::size_t>(size));
  return block;
}

}  // namespace

int execute(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, const PipelineSteps& steps) {
  if (int rc = check_image_record(image)) return rc;
  if (!param) return IMG_FLT_RC_RECORD;
  ParamDump records;
  records.images[0] = image;
  records.params[0] = param;
  return run_framed(image, records, "OztExecute", steps, [&] {
    return ImgFltRunPipeline(image, param, nullptr, nullptr, kMaskExecute, steps);
  });
}

int execute_with_clbw(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* monoParam, QDL_IMG_FILTER_PARAM* colorParam,
                      DISTIN_CLBW* distin, DISTIN_CLBW_RESULT* result, const PipelineSteps& steps) {
  if (int rc = check_image_record(image)) return rc;
  if (!monoParam || !colorParam || !distin || !result) return IMG_FLT_RC_RECORD;
  ParamDump records;
  records.images[0] = image;
  records.params[0] = monoParam;
  records.params[1] = colorParam;
  records.clbw[0] = distin;
  const ClbwFrame frame{monoParam, colorParam, distin, result};
  // A call that fails after the decision hands back the result record as it
  // came: the caller gets no decision for a page it does not get either.
  const DISTIN_CLBW_RESULT kept = *result;
  const int rc = run_framed(image, records, "OztDistinClbw", steps, [&] {
    return ImgFltRunPipeline(image, monoParam, &frame, nullptr, kMaskExecuteClbw, steps);
  });
  if (rc != IMG_FLT_RC_OK) *result = kept;
  return rc;
}

int execute_multi(QDL_IMG_INF* input, QDL_IMG_FILTER_PARAM** params, CIM_INFO** cims, QDL_IMG_INF* outputs,
                  std::uint16_t count, const PipelineSteps& steps) {
  if (int rc = check_image_record(input)) return rc;
  if (!params || !cims || !outputs || count == 0) return IMG_FLT_RC_RECORD;
  // The outputs are cleared and filled while the input is still read: an
  // input record that overlaps the output array would be destroyed on the way.
  const std::less<const QDL_IMG_INF*> before;
  if (before(input, outputs + count) && before(outputs, input + 1)) return IMG_FLT_RC_RECORD;
  for (std::uint16_t b = 0; b < count; ++b) {
    if (!cims[b]) return IMG_FLT_RC_RECORD;
  }
  ParamDump records;
  records.images[0] = input;
  for (std::uint16_t i = 0; i < count && i < 4; ++i) records.params[i] = params[i];
  for (std::uint16_t i = 0; i < count && i < 3; ++i) records.cims[i] = cims[i];
  const char* const title = "OztMulti";

  steps.dump(records, title, 0);
  release_work_image();
  bool input_flipped = false;
  if (turned_over(*input)) {
    if (int rc = ImgFltFlipVertical(input)) return rc;
    input_flipped = true;
  }
  auto unflip_input = [&] {
    if (!input_flipped) return IMG_FLT_RC_OK;
    input_flipped = false;
    return ImgFltFlipVerticalBack(input);
  };

  if (params[0]) {
    if (int rc = ImgFltRunPipeline(input, params[0], nullptr, nullptr, kMaskMultiCommon, steps)) {
      unflip_input();
      return rc;
    }
  }
  // The angle that orientation decided on the input in this call; every
  // output turns by that one, never by an angle left in its own record.
  const std::uint16_t decided_angle =
      (params[0] && params[0]->verNo >= 9 && params[0]->autoOrient != 0) ? params[0]->autoAngle
                                                                         : IMG_FLT_AUTO_ANGLE_UNDECIDED;

  for (std::uint16_t b = 0; b < count; ++b) {
    outputs[b].pOrgImg = nullptr;
    outputs[b].hOutBuff = nullptr;
  }
  std::vector<HGLOBAL> copies(count, nullptr);  // copies not yet handed over
  auto fail = [&](int rc) {
    for (std::uint16_t b = 0; b < count; ++b) {
      if (copies[b]) {
        GlobalUnlock(copies[b]);
        GlobalFree(copies[b]);
      }
      if (outputs[b].hOutBuff) GlobalFree(outputs[b].hOutBuff);
      outputs[b].pOrgImg = nullptr;
      outputs[b].hOutBuff = nullptr;
    }
    unflip_input();
    steps.dump(records, title, 1);
    return rc;
  };

  for (std::uint16_t b = 0; b < count; ++b) {
    const SavedJudgement saved = judge(input, cims[b], steps);
    QDL_IMG_INF& output = outputs[b];
    output = *input;
    output.outBuffKind = IMG_FLT_MEMAREA_ORGN;
    output.hOutBuff = nullptr;
    std::byte* copy = copy_input_block(*input, copies[b]);
    if (!copy) {
      restore_judgement(cims[b], saved);
      return fail(IMG_FLT_RC_NO_MEMORY);
    }
    output.pOrgImg = copy;
    int rc = IMG_FLT_RC_OK;
    if (params[b]) {
      if (params[b]->verNo >= 9 && params[b]->autoOrient != 0) params[b]->autoAngle = decided_angle;
      rc = ImgFltRunPipeline(&output, params[b], nullptr, cims[b], kMaskMultiOutput, steps);
    }
    restore_judgement(cims[b], saved);
    if (rc) return fail(rc);
    GlobalUnlock(copies[b]);
    if (output.outBuffKind == IMG_FLT_MEMAREA_NEW) {
      GlobalFree(copies[b]);  // the rotation made a new block
    } else {
      output.outBuffKind = IMG_FLT_MEMAREA_NEW;
      output.hOutBuff = copies[b];
    }
    copies[b] = nullptr;
    output.pOrgImg = nullptr;
    if (turned_over(output)) {
      if (int flip_rc = ImgFltFlipVertical(&output)) return fail(flip_rc);
    }
  }
  if (int rc = unflip_input()) return fail(rc);
  steps.dump(records, title, 1);
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
