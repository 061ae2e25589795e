/*
 * Takes the front and back page through the pipeline in several masked runs and puts the decisions
 * between those runs. Slot i of the page array goes with params[2 * i], its working record, and
 * params[2 * i + 1], the record used once the page counts as black-and-white. Pair keeps track of
 * the pages still in play and of block ownership, while each decision may switch the record, drop
 * a page or call off the composition. The front's first stage must finish before its geometry is
 * mirrored, and the back's first stage must come after that. Outcomes go to one PLURAL_RESULT per
 * page.
 */
#include "imaging/filters/plural.h"

#include "imaging/filters/dib.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/pipeline.h"
#include "imaging/geometry/compose.h"
#include "imaging/geometry/control_sheet.h"
#include "imaging/geometry/page_decisions.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// The two masks share no bit, so no step runs in both stages. Resolution and rotation are run
// separately later, once it is known whether the pages will be composed.
constexpr std::uint32_t kFirstStage = 0x8800003;
constexpr std::uint32_t kSecondStage = 0x4bfff8;
constexpr std::uint32_t kDoneClbw = 0x1, kDoneBlank = 0x2, kDoneSheet = 0x4, kDoneComposed = 0x8,
                        kDoneTooLarge = 0x10, kDoneOrientation = 0x20;

bool turned_over(const QDL_IMG_INF& image) { return image.dataUpDown == IMG_FLT_UPDOWN_TURNOVER; }

// autoAngle counts only once orientation has decided it; the undecided value must not be added to
// an angle.
bool orientation_found(const QDL_IMG_FILTER_PARAM& p) {
  return p.verNo >= 9 && p.autoOrient != 0 && p.autoAngle != IMG_FLT_AUTO_ANGLE_UNDECIDED;
}

// Sets a record field for the time of one call.
template <class T>
class ForTheCall {
 public:
  // The old value is saved before the new one is written, and the destructor puts it back on early
  // returns too. Copying is deleted because a copy would restore the field a second time.
  ForTheCall(T& field, T value) : field_(field), saved_(field) { field_ = value; }
  ~ForTheCall() { field_ = saved_; }
  ForTheCall(const ForTheCall&) = delete;
  ForTheCall& operator=(const ForTheCall&) = delete;

 private:
  T& field_;
  T saved_;
};

// The pages of the call and the blocks their callers own: a stage that
// replaces a page's library block (made by an earlier stage of this call)
// frees it; the block the caller handed in is never freed.
struct Pair {
  QDL_IMG_INF* page[2] = {};
  HGLOBAL caller[2] = {};
  bool dropped[2] = {};
  bool present(int i) const { return page[i] && !dropped[i]; }

  int stage(int i, QDL_IMG_FILTER_PARAM* record, std::uint32_t mask, const PipelineSteps& steps) {
    // Comparing the handle before and after the run shows whether the pipeline replaced the block.
    // This is done whatever rc is, so a failing stage does not leak the block it replaced.
    const HGLOBAL before = source_handle(*page[i]);
    const int rc = ImgFltRunPipeline(page[i], record, nullptr, nullptr, mask, steps);
    const HGLOBAL now = source_handle(*page[i]);
    if (before && before != now && before != caller[i]) GlobalFree(before);
    return rc;
  }
};

// The front's geometry mirrored about the back page's vertical centre line.
void mirror_geometry(const QDL_IMG_FILTER_PARAM& front, QDL_IMG_FILTER_PARAM& back, std::uint32_t backWidth) {
  // A slant seen from the other side of the sheet leans the opposite way, hence the changed sign.
  // IMG_FLT_SPECIFIED makes the back use this angle instead of detecting its own.
  if (front.deskew == IMG_FLT_ON) {
    back.deskew = IMG_FLT_SPECIFIED;
    back.deskewAngle = -front.deskewAngle;
  }
  if (front.crop == IMG_FLT_ON || front.deskew == IMG_FLT_ON) {
    if (front.crop == IMG_FLT_ON) back.crop = IMG_FLT_SPECIFIED;
    // The last column, so that x becomes m - x: on a back page 1000 wide, front column 100 lands
    // on 899. Left and right swap their x values, because mirroring turns one side into the other.
    const auto m = static_cast<std::int32_t>(backWidth) - 1;
    const CropSquarePoints& f = front.cropSquare;
    back.cropSquare.top = {m - f.top.x, f.top.y};
    back.cropSquare.bottom = {m - f.bottom.x, f.bottom.y};
    back.cropSquare.left = {m - f.right.x, f.left.y};
    back.cropSquare.right = {m - f.left.x, f.right.y};
  }
}

// Converts tenths of a millimetre to pixels, rounded, with 2.5 mm of slack: 2100 at 200 dpi gives
// (2125 * 200 + 127) / 254 = 1673 pixels, where the bare size would be about 1654.
std::uint32_t with_tolerance(std::uint16_t tenths, std::uint32_t dpi) {
  return static_cast<std::uint16_t>(((std::uint32_t{tenths} + 25) * (dpi & 0xFFFF) + 127) / 254);
}

bool fits(const QDL_IMG_INF& page, const QDL_COMPO_INF& compo) {
  const std::uint32_t w = with_tolerance(compo.maxWidth, page.imgDpiX), h = with_tolerance(compo.maxHeight, page.imgDpiY);
  const bool upright = page.dwWidth <= w && page.dwHeight <= h;
  const bool across = page.dwWidth <= h && page.dwHeight <= w;
  return upright || across;
}

int page_angle(const QDL_IMG_FILTER_PARAM& p) {
  int angle = p.rotAngle;
  if (orientation_found(p)) angle += p.autoAngle;
  // One subtraction is enough while both parts are below a full turn: 27000 + 18000 = 45000
  // becomes 9000, a quarter turn.
  if (angle >= 36000) angle -= 36000;
  return angle;
}

}  // namespace

int ImgFltExecutePluralFunc(QDL_IMG_INF** pages, QDL_IMG_FILTER_PARAM** params, DISTIN_CLBW** clbw,
                            DISTIN_BLANK** blank, RECOGNIZE_INFO** recog, QDL_COMPO_INF* compo,
                            PLURAL_RESULT** results, int pairMode, const PipelineSteps& steps) {
  // Both results are required even for a single page, since the flags of both are cleared and may
  // be set.
  if (!pages || !params || !results || !results[0] || !results[1]) return IMG_FLT_RC_RECORD;
  Pair pair;
  for (int i = 0; i < 2; ++i) {
    pair.page[i] = pages[i];
    if (!pages[i]) continue;
    if (int rc = check_image_record(pages[i])) return rc;
    // The black-and-white record is needed only where a colour decision is asked for, because only
    // then can step 7 pick it.
    if (!params[2 * i] || (clbw && clbw[i] && !params[2 * i + 1])) return IMG_FLT_RC_RECORD;
    pair.caller[i] = source_handle(*pages[i]);
  }
  // The stages work on the page record itself, so one record in both slots would be processed
  // twice.
  if (pages[0] && pages[1] && pages[0] == pages[1]) return IMG_FLT_RC_RECORD;
  // A null array and a null entry mean the same: that decision is not asked for.
  auto decision = [](auto** records, int i) { return records ? records[i] : nullptr; };

  // 1. Frame.
  release_work_image();
  ParamDump records;
  for (int i = 0; i < 2; ++i) {
    records.images[i] = pages[i];
    records.clbw[i] = decision(clbw, i);
    records.blank[i] = decision(blank, i);
    records.recognize[i] = decision(recog, i);
  }
  // Reads four entries whatever pages are given, so the caller's array must have four slots.
  for (int i = 0; i < 4; ++i) records.params[i] = params[i];
  records.compo = compo;
  const char* const title = "OztPlural";
  steps.dump(records, title, 0);
  // 2.
  results[0]->doneFlags = results[1]->doneFlags = 0;

  // 3.-11. The stages and decisions. A page turned over is flipped for
  // them and gets its line order back on every way out, a failed stage's
  // included (the flip back needs no memory), and so does the caller's own
  // block when the page's result is a new one.
  bool flipped[2] = {};
  QDL_IMG_INF entry[2] = {};
  // A lambda, so that a return inside it leaves only the stages and control still reaches the flip
  // back in step 12.
  auto stages = [&]() -> int {
    // 3. First stage; the front's geometry goes to the back.
    for (int i = 0; i < 2; ++i) {
      if (!pair.present(i)) continue;
      if (turned_over(*pages[i])) {
        if (int rc = ImgFltFlipVertical(pages[i])) return rc;
        flipped[i] = true;
        entry[i] = *pages[i];
      }
      if (int rc = pair.stage(i, params[2 * i], kFirstStage, steps)) return rc;
      if (orientation_found(*params[2 * i])) results[i]->doneFlags |= kDoneOrientation;
      // Placed between the two first stages: the front's record now holds its results, and the
      // back's run has yet to read its own.
      if (i == 0 && pair.present(1)) mirror_geometry(*params[0], *params[2], pages[1]->dwWidth);
    }
    // 4. Control sheets, on the upright lines.
    for (int i = 0; i < 2; ++i) {
      RECOGNIZE_INFO* r = decision(recog, i);
      if (!pair.present(i) || !r) continue;
      // The lines are already upright here, whatever the field says, so recognition is told so for
      // this pass only.
      ForTheCall<std::uint8_t> upright(pages[i]->dataUpDown, IMG_FLT_UPDOWN_NORMAL);
      results[i]->sheetCode = ImgFltRecognizeControlSheet(pages[i], r->bMirror, r->rotKind & 0xFF, r->bInvert);
      if (results[i]->sheetCode != 0) results[i]->doneFlags |= kDoneSheet;
    }
    // 5. Size check of the composition.
    bool composing = compo != nullptr;
    if (compo && compo->bySize == 1) {
      const QDL_IMG_INF* measured = nullptr;
      // In pair mode 1 a lone page is not measured; otherwise the first page present stands for
      // the sheet.
      if (pairMode == 1) {
        if (pair.present(0) && pair.present(1)) measured = pages[0];
      } else {
        measured = pair.present(0) ? pages[0] : (pair.present(1) ? pages[1] : nullptr);
      }
      // A sheet that is too large is not an error: both results are flagged and the pages go on as
      // separate images.
      if (measured && !fits(*measured, *compo)) {
        results[0]->doneFlags |= kDoneTooLarge;
        results[1]->doneFlags |= kDoneTooLarge;
        composing = false;
      }
    }
    // 6. Colour decision.
    for (int i = 0; i < 2; ++i) {
      DISTIN_CLBW* d = decision(clbw, i);
      if (!pair.present(i) || !d || pages[i]->bitsPixel != 24) continue;
      if (int rc = steps.colorDecision(pages[i], params[2 * i], d, &results[i]->clbw)) return rc;
      results[i]->doneFlags |= kDoneClbw;
    }
    // 7. Second stage with the record of the page's kind. A page that is not
    // in colour, but had a colour decision asked for, is black-and-white.
    for (int i = 0; i < 2; ++i) {
      if (!pair.present(i)) continue;
      QDL_IMG_FILTER_PARAM* record = params[2 * i];
      const bool judged = decision(clbw, i) != nullptr;
      // isMono is read only for a 24-bit page, the kind step 6 judges; a grey or bilevel page
      // counts as mono without it.
      const bool mono = judged && (pages[i]->bitsPixel != 24 || results[i]->clbw.isMono != 0);
      if (judged && mono) {
        // The switch holds for this stage alone. Later steps return to params[2 * i], which
        // carries the orientation found by the first stage.
        record = params[2 * i + 1];
        if (int rc = pair.stage(i, record, kSecondStage, steps)) return rc;
      } else if (judged) {
        // A colour page borrows the border interval of the black-and-white record for this run.
        ForTheCall<std::uint16_t> interval(record->borderInterval, params[2 * i + 1]->borderInterval);
        if (int rc = pair.stage(i, record, kSecondStage, steps)) return rc;
      } else {
        if (int rc = pair.stage(i, record, kSecondStage, steps)) return rc;
      }
    }
    // 8. Blank pages are dropped.
    for (int i = 0; i < 2; ++i) {
      DISTIN_BLANK* d = decision(blank, i);
      if (!pair.present(i) || !d) continue;
      if (int rc = ImgFltDistinBlankCore(pages[i], params[2 * i], d, &results[i]->blank)) return rc;
      if (results[i]->blank.notBlank == 0) {
        // From here on present() is false, so the page is neither processed further nor given an
        // output image.
        pair.dropped[i] = true;
        results[i]->doneFlags |= kDoneBlank;
      }
    }
    // A front page given without a back keeps composing set. Nothing is composed then, but steps 9
    // and 10 are skipped, so the page comes out at its present resolution and unrotated.
    if (composing && !(pair.present(0) && pair.present(1))) composing = composing && pair.present(0) && !pages[1];
    if (pair.dropped[0] || pair.dropped[1]) composing = false;
    // 9. Resolution change of colour pages.
    const bool keep_resolution = composing && pair.present(0) &&
                                 (!pair.present(1) || pages[1]->bitsPixel != pages[0]->bitsPixel);
    // Only 24-bit pages are lowered, so in a pair of different depths, say 24 and 1, the change
    // would reach one page and leave the two at different resolutions.
    if (!keep_resolution) {
      for (int i = 0; i < 2; ++i) {
        if (!pair.present(i) || pages[i]->bitsPixel != 24) continue;
        if (int rc = pair.stage(i, params[2 * i], IMG_FLT_STEP_RESOLUTION, steps)) return rc;
      }
    }
    // 10. Rotation.
    bool rotate = true;
    if (composing && pair.present(0) && pair.present(1)) {
      const int a0 = page_angle(*params[0]), a1 = page_angle(*params[2]);
      // Quarter turns are handed to the composition as 0 to 3 and the rotation step is skipped, or
      // they would be applied twice. If either angle is not a multiple of 9000, both pages go
      // through the rotation step.
      if (a0 % 9000 == 0 && a1 % 9000 == 0) {
        compo->rotAngle1 = static_cast<std::uint8_t>(a0 / 9000);
        compo->rotAngle2 = static_cast<std::uint8_t>(a1 / 9000);
        rotate = false;
      }
    } else if (composing && pair.present(0)) {
      rotate = false;
    }
    if (rotate) {
      for (int i = 0; i < 2; ++i) {
        if (!pair.present(i)) continue;
        if (int rc = pair.stage(i, params[2 * i], IMG_FLT_STEP_ROTATION, steps)) return rc;
      }
    }
    // 11. The result images, or the composition.
    if (pages[0] && pages[1]) {
      if (pair.present(0)) results[0]->outImage = *pages[0];
      const bool compose_now = composing && pair.present(0) && pair.present(1);
      // When the pair is composed, the image goes to results[0] alone and the back's outImage is
      // not written.
      if (!compose_now && pair.present(1)) results[1]->outImage = *pages[1];
      if (compose_now) {
        results[0]->doneFlags |= kDoneComposed;
        results[1]->doneFlags |= kDoneComposed;
        ForTheCall<std::uint8_t> front_upright(pages[0]->dataUpDown, IMG_FLT_UPDOWN_NORMAL);
        ForTheCall<std::uint8_t> back_upright(pages[1]->dataUpDown, IMG_FLT_UPDOWN_NORMAL);
        QDL_IMG_INF composed{};
        if (int rc = ImgFltComposeCore(pages[0], pages[1], compo, &composed)) return rc;
        results[0]->outImage = composed;
      }
    } else {
      // A single page's result is the page itself.
      for (int i = 0; i < 2; ++i)
        if (pair.present(i)) results[i]->outImage = *pages[i];
    }
    return IMG_FLT_RC_OK;
  };
  const int rc = stages();
  // 12. Turned-over pages get their line order back, dropped ones too.
  int flip_rc = IMG_FLT_RC_OK;
  for (int i = 0; i < 2; ++i) {
    if (!flipped[i]) continue;
    // The first flip error is kept, but the loop goes on so that the other page is restored as
    // well.
    if (int back = ImgFltFlipBackOnExit(pages[i], entry[i]); !flip_rc) flip_rc = back;
    // The copy made in step 11 predates the flip back, so it is taken again; a composed image is
    // separate from the pages and is left as it is.
    if (!rc && pair.present(i) && pages[0] && pages[1] && !(results[0]->doneFlags & kDoneComposed))
      results[i]->outImage = *pages[i];
  }
  // A stage's error takes precedence over one from the flip back, and either skips the closing
  // dump.
  if (rc) return rc;
  if (flip_rc) return flip_rc;
  // 13.
  steps.dump(records, title, 1);
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
