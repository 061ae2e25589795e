/*
 * Checks the driver that decides which filter steps run, in what order and with which parameter
 * record. The driver is handed a table of recording steps that note their names and some of what
 * they were given, and the tests compare these notes and the return code. Fetching that table also
 * starts a fresh recording, so settings such as a forced failure must be made after fetching it
 * and before the run. The parameter check and the rotation angle are also tested directly, and
 * only the last test uses the driver's default steps.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/filters/pipeline.h"
#include "recording_steps.h"
#include "test_support.h"

namespace {

using fvimg::ImgFltRunPipeline;
using fvtest_img::plain_params;
using fvtest_img::recording;
using fvtest_img::recording_steps;
using fvtest_img::TestPage;
using Calls = std::vector<std::string>;

class Pipeline : public fvtest_img::ImagingTest {};

char kText[] = "imprint";

// One row of the gate table: the switches in set are applied to a plain version 11 record, so a
// row names only what it changes, including an older version. An empty expected list means that
// the run succeeds without calling a step.
struct GateCase {
  const char* name;
  std::uint32_t mask;
  unsigned depth;
  std::function<void(QDL_IMG_FILTER_PARAM&)> set;
  Calls expected;
};

// mask x version x switch -> the steps the driver calls, in order.
TEST_F(Pipeline, GatesSelectTheStepsInTheirOrder) {
  // Every step but the colour decision, which needs its frame.
  const std::uint32_t all = 0x8FFFFFF & ~IMG_FLT_STEP_CLBW;
  // Gates that depend on the version come in pairs, one row at the first version that has the step
  // and one just below it. Other rows show how switches affect each other: a 24-bit page with mtf
  // 3 is sharpened in colour, but once it is also binarised it is turned into 8-bit grey first and
  // then sharpened. When adding a step, extend both its own rows and the last row, which fixes the
  // complete order.
  const std::vector<GateCase> cases = {
      {"nothing asked", all, 8, [](auto&) {}, {}},
      {"deskew and crop", all, 8, [](auto& p) { p.deskew = p.crop = IMG_FLT_ON; }, {"deskew", "crop"}},
      {"mask without deskew and crop", 0x4BFFF8, 8, [](auto& p) { p.deskew = p.crop = IMG_FLT_ON; }, {}},
      {"crop 3 without deskew", all, 8, [](auto& p) { p.crop = 3; }, {"crop"}},
      {"optimal grey from 10", all, 24, [](auto& p) { p.optimalGray = 1; }, {"optimalGray"}},
      {"optimal grey below 10", all, 24, [](auto& p) { p.verNo = 9; p.optimalGray = 1; }, {}},
      {"orientation from 9", all, 8, [](auto& p) { p.verNo = 9; p.autoOrient = 1; }, {"orient"}},
      {"orientation below 9", all, 8, [](auto& p) { p.verNo = 8; p.autoOrient = 1; }, {}},
      {"resolution from 6", all, 8, [](auto& p) { p.verNo = 6; p.chgResolution = 200; }, {"resolution"}},
      {"resolution below 6", all, 8, [](auto& p) { p.verNo = 5; p.chgResolution = 200; }, {}},
      {"uniformity variant 1 from 9", all, 24, [](auto& p) { p.backUniform = 4; }, {"uniform1"}},
      {"bit 4 below 9 is variant 0", all, 24, [](auto& p) { p.verNo = 8; p.backUniform = 4; }, {"uniform0"}},
      {"uniformity from 6", all, 24, [](auto& p) { p.verNo = 6; p.backUniform = 1; }, {"uniform0"}},
      {"uniformity below 6", all, 24, [](auto& p) { p.verNo = 5; p.backUniform = 1; }, {}},
      {"white level", all, 8, [](auto& p) { p.whiteLevel = 1; }, {"white"}},
      {"saturation", all, 24, [](auto& p) { p.saturation = 100; }, {"saturation"}},
      {"neutral saturation", all, 24, [](auto& p) { p.saturation = 128; }, {}},
      {"colour sharpened before grey", all, 24, [](auto& p) { p.mtf = 3; }, {"sharpen"}},
      {"sharpened as grey when binarised", all, 24,
       [](auto& p) { p.mtf = 3; p.binaryMode = IMG_FLT_THRESHOLD; }, {"color2gray8", "sharpen", "binarize"}},
      {"sharpening outside the mask", all & ~IMG_FLT_STEP_MTF, 24, [](auto& p) { p.mtf = 3; }, {}},
      {"colour to 4-bit grey", all, 24, [](auto& p) { p.colortoGray = 4; }, {"color2gray4"}},
      {"colour to 8-bit grey", all, 24, [](auto& p) { p.colortoGray = 8; }, {"color2gray8"}},
      {"8-bit grey becomes 4-bit whatever the value", all, 8, [](auto& p) { p.colortoGray = 8; }, {"gray8to4"}},
      {"sub-areas replace the group", all, 8,
       [](auto& p) { p.subArea2.enable = 1; p.gamma = 2; p.binaryMode = IMG_FLT_THRESHOLD; }, {"subAreas"}},
      {"sRGB table before binarising", all, 8, [](auto& p) { p.sRGB = 1; p.binaryMode = IMG_FLT_HALFTONE; },
       {"srgb", "binarize"}},
      {"no sRGB table without binarising", all, 24, [](auto& p) { p.sRGB = 1; }, {}},
      {"no sRGB table for 4 bits", all, 4, [](auto& p) { p.sRGB = 1; p.binaryMode = IMG_FLT_THRESHOLD; },
       {"binarize"}},
      {"tone by contrast", all, 8, [](auto& p) { p.contrast = 140; }, {"tone"}},
      {"neutral tone", all, 8, [](auto& p) { p.bright = 128; p.contrast = 128; }, {}},
      {"group outside the mask", all & ~IMG_FLT_STEP_TONE_GROUP, 8, [](auto& p) { p.gamma = 2; }, {}},
      {"any group bit runs the group", 0x800, 8, [](auto& p) { p.gamma = 2; }, {"tone"}},
      {"noise", all, 1, [](auto& p) { p.noise_matrix = 3; }, {"noise"}},
      {"border from 9", all, 8, [](auto& p) { p.autoBorder = 1; p.autoBdrRmvl = 1; }, {"border"}},
      {"old border switch below 9", all, 8, [](auto& p) { p.verNo = 8; p.autoBdrRmvl = 1; }, {"border"}},
      {"new border switch below 9", all, 8, [](auto& p) { p.verNo = 8; p.autoBorder = 1; }, {}},
      {"holes from 7", all, 8, [](auto& p) { p.verNo = 7; p.holeRemoval = 1; }, {"holes"}},
      {"holes below 7", all, 8, [](auto& p) { p.verNo = 6; p.holeRemoval = 1; }, {}},
      {"margins from 9", all, 8, [](auto& p) { p.fixedMargin = 1; p.borderInterval = 5; }, {"margins"}},
      {"interval below 9", all, 8, [](auto& p) { p.verNo = 8; p.borderInterval = 5; }, {"margins"}},
      {"interval from 9", all, 8, [](auto& p) { p.borderInterval = 5; }, {}},
      {"invert and mirror", all, 8, [](auto& p) { p.invert = 1; p.flip_H = 1; }, {"invert", "mirror"}},
      {"imprint from 7", all, 8, [](auto& p) { p.verNo = 7; p.SuperImpose.string = kText; }, {"imprint"}},
      {"imprint below 7", all, 8, [](auto& p) { p.verNo = 6; p.SuperImpose.string = kText; }, {}},
      {"rotation from 5", all, 8, [](auto& p) { p.verNo = 5; p.rotAngle = 9000; }, {"rotate"}},
      {"rotation below 5", all, 8, [](auto& p) { p.verNo = 4; p.rotAngle = 9000; }, {}},
      {"every step in order", 0x8FFFFFF, 8,
       [](auto& p) {
         // Turns on one switch per step. The clbw and colorIndex entries of the expected list have
         // no switch here; they come from the mask, the frame and the colour-index record that the
         // loop below sets up for this row.
         p.deskew = p.crop = IMG_FLT_ON;
         p.optimalGray = 1;
         p.autoOrient = 1;
         p.chgResolution = 150;
         // Value 1 selects variant 0 of the uniformity step; the row with value 4 selects variant
         // 1.
         p.backUniform = 1;
         p.whiteLevel = 1;
         p.mtf = 2;
         p.gamma = 2;
         p.binaryMode = IMG_FLT_THRESHOLD;
         // Noise removal passes the parameter check on an 8-bit page only because the record also
         // binarises; without that the check gives code 8, as CheckParamCodes shows.
         p.noise_matrix = 1;
         p.autoBorder = 1;
         p.holeRemoval = 1;
         p.fixedMargin = 1;
         p.invert = 1;
         p.flip_H = 1;
         p.SuperImpose.string = kText;
         p.rotAngle = 100;
       },
       {"deskew", "crop", "optimalGray", "orient", "clbw", "resolution", "colorIndex", "uniform0", "white", "sharpen",
        "tone", "binarize", "noise", "border", "holes", "margins", "invert", "mirror", "imprint", "rotate"}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestPage page(17, 4, c.depth);
    QDL_IMG_FILTER_PARAM p = plain_params(11);
    c.set(p);
    // The full run also asks for the colour decision and colour-index
    // processing, which need their records.
    const bool with_clbw = (c.mask & IMG_FLT_STEP_CLBW) != 0;
    CIM_INFO cim{};
    // The colour-index step is asked for by mngKind and not by the mask alone: the other rows use
    // masks that include its bit and must still not see the step.
    cim.mngKind = with_clbw ? 1 : 0;
    DISTIN_CLBW distin{};
    DISTIN_CLBW_RESULT result{};
    // Both records of the frame are the same p, so the outcome of the decision cannot change which
    // switches the later steps see.
    const fvimg::ClbwFrame frame{&p, &p, &distin, &result};
    const auto& steps = recording_steps();
    // Without this the recorded orientation step would report its usual angle of 9000, and rows
    // with autoOrient would also list a rotate step.
    recording().orientationAngle = IMG_FLT_AUTO_ANGLE_UNDECIDED;
    ASSERT_EQ(ImgFltRunPipeline(&page.info, &p, with_clbw ? &frame : nullptr, &cim, c.mask, steps), 0);
    EXPECT_EQ(recording().calls, c.expected);
  }
}

TEST_F(Pipeline, CropGetsTheDocumentRectangleOnlyAfterDeskew) {
  TestPage page(9, 9, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  // Deskewing by a specified angle is enough for crop to be given the rectangle; the second run
  // differs only in having deskew off.
  p.deskew = IMG_FLT_SPECIFIED;
  p.crop = IMG_FLT_ON;
  ASSERT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, recording_steps()), 0);
  EXPECT_TRUE(recording().cropGotRect);
  p.deskew = IMG_FLT_OFF;
  ASSERT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, recording_steps()), 0);
  EXPECT_FALSE(recording().cropGotRect);
}

// A full turn is 36000. The given and the automatic angle are added and brought back below that:
// 30000 + 9000 = 39000 becomes 3000. The automatic part counts from version 9 on, with orientation
// switched on and a decided angle; the given part counts from version 5 on, so version 4 yields 0
// whatever the fields hold.
TEST_F(Pipeline, RotationAddsOnlyADecidedAutomaticAngle) {
  struct Case {
    const char* name;
    std::uint16_t verNo;
    std::uint8_t autoOrient;
    std::uint16_t rotAngle;
    std::uint16_t autoAngle;
    int angle;
  };
  const Case cases[] = {
      {"sum taken below 36000", 11, 1, 30000, 9000, 3000},
      {"undecided adds nothing", 11, 1, 9000, 65535, 9000},
      {"orientation off", 11, 0, 100, 9000, 100},
      {"version 8 has no automatic angle", 8, 1, 100, 9000, 100},
      {"version 4 has no angle at all", 4, 1, 30000, 9000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDL_IMG_FILTER_PARAM p = plain_params(c.verNo);
    p.autoOrient = c.autoOrient;
    p.rotAngle = c.rotAngle;
    p.autoAngle = c.autoAngle;
    EXPECT_EQ(fvimg::rotation_angle(p), c.angle);
  }
}

TEST_F(Pipeline, SkippedOrientationLeavesNoStaleAngle) {
  TestPage page(9, 9, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.autoOrient = 1;
  p.ocrLcId = 1049;
  // If the driver left this value alone when the orientation step is skipped, the rotation would
  // turn the page by half a turn that belongs to another page.
  p.autoAngle = 18000;  // left from an earlier page
  const auto& steps = recording_steps();
  // Set after recording_steps(), which would otherwise put it back. With the locale unsupported
  // the driver skips the orientation step without failing the run.
  recording().localeSupported = false;
  ASSERT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, steps), 0);
  EXPECT_EQ(recording().calls, Calls{});
  EXPECT_EQ(p.autoAngle, IMG_FLT_AUTO_ANGLE_UNDECIDED);

  // Decided: the rotation turns by the found angle.
  const auto& again = recording_steps();
  ASSERT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, again), 0);
  EXPECT_EQ(recording().calls, (Calls{"orient", "rotate"}));
  // The recorded step reports 9000 and rotAngle is 0, so the sum is the found angle alone.
  EXPECT_EQ(recording().rotationAngle, 9000);
}

// Pins the numeric codes that callers receive. A code does not always name a single rule: 12
// stands both for 16-bit line alignment and for a grey conversion combined with binarisation.
TEST_F(Pipeline, CheckParamCodes) {
  struct Case {
    const char* name;
    unsigned depth;
    std::uint32_t mask;
    std::function<void(QDL_IMG_INF&, QDL_IMG_FILTER_PARAM&)> set;
    int code;
  };
  // With this mask the rules below apply; rows that clear bits or pass 0 show which rules depend
  // on the mask. The line alignment is checked even with mask 0.
  const std::uint32_t all = fvimg::kMaskExecuteClbw;
  // Of a sub-area's gamma only the low byte is judged: 0x102 has low byte 2 and is refused with 5,
  // while 0x101 has 1 and passes. Noise and invert are judged by what the page will be once it is
  // binarised, so a page that fails without a threshold passes with one. In the last row three
  // rules are broken at once, and the code of the first, gamma, is returned.
  const std::vector<Case> cases = {
      {"plain", 8, all, [](auto&, auto&) {}, 0},
      {"16-bit lines whatever the mask", 8, 0, [](auto& i, auto&) { i.inLineAlign = 16; }, 12},
      {"gamma on 1 bit", 1, all, [](auto&, auto& p) { p.gamma = 2; }, 1},
      {"gamma above 3", 8, all, [](auto&, auto& p) { p.gamma = 4; }, 1},
      {"gamma outside the tone check", 1, all & ~IMG_FLT_STEP_TONE_CHECK, [](auto&, auto& p) { p.gamma = 2; }, 0},
      {"white level on 24 bits", 24, all, [](auto&, auto& p) { p.whiteLevel = 1; }, 2},
      {"grey conversion with binarisation", 24, all,
       [](auto&, auto& p) { p.colortoGray = 8; p.binaryMode = IMG_FLT_THRESHOLD; }, 12},
      {"threshold on 1 bit", 1, all, [](auto&, auto& p) { p.binaryMode = IMG_FLT_THRESHOLD; }, 3},
      {"halftone on 4 bits", 4, all, [](auto&, auto& p) { p.binaryMode = IMG_FLT_HALFTONE; }, 4},
      {"sub-area gamma 2", 8, all,
       [](auto&, auto& p) { p.binaryMode = IMG_FLT_THRESHOLD; p.subArea3.enable = 1; p.subArea3.gamma = 0x102; }, 5},
      {"sub-area gamma low byte 1", 8, all,
       [](auto&, auto& p) { p.binaryMode = IMG_FLT_THRESHOLD; p.subArea3.enable = 1; p.subArea3.gamma = 0x101; }, 0},
      {"sub-area with crop on", 8, all,
       [](auto&, auto& p) { p.binaryMode = IMG_FLT_THRESHOLD; p.subArea1.enable = 1; p.crop = IMG_FLT_ON; }, 5},
      {"dynamic threshold with a sub-area", 8, all,
       [](auto&, auto& p) { p.binaryMode = IMG_FLT_DTH; p.subArea1.enable = 1; }, 6},
      {"separation on 4 bits", 4, all, [](auto&, auto& p) { p.binaryMode = IMG_FLT_ASEPARATION; }, 7},
      {"noise on grey without binarising", 8, all, [](auto&, auto& p) { p.noise_matrix = 2; }, 8},
      {"noise on grey when binarised", 8, all,
       [](auto&, auto& p) { p.noise_matrix = 2; p.binaryMode = IMG_FLT_THRESHOLD; }, 0},
      {"invert on colour", 24, all, [](auto&, auto& p) { p.invert = 1; }, 9},
      {"invert on binarised colour", 24, all, [](auto&, auto& p) { p.invert = 1; p.binaryMode = IMG_FLT_THRESHOLD; },
       0},
      {"saturation on grey", 8, all, [](auto&, auto& p) { p.saturation = 50; }, 14},
      {"grey conversion of 4 bits", 4, all, [](auto&, auto& p) { p.colortoGray = 4; }, 16},
      {"resolution above the page's", 8, all, [](auto&, auto& p) { p.chgResolution = 301; }, 20},
      {"resolution before version 6", 8, all, [](auto&, auto& p) { p.verNo = 5; p.chgResolution = 301; }, 0},
      {"first failing rule wins", 1, all,
       [](auto&, auto& p) { p.gamma = 2; p.whiteLevel = 1; p.invert = 1; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPage page(11, 3, c.depth);
    // The default version is high enough for the newer fields to count; the row with version 5
    // shows the resolution being ignored below 6.
    QDL_IMG_FILTER_PARAM p = plain_params();
    c.set(page.info, p);
    EXPECT_EQ(fvimg::ImgFltCheckParam(&page.info, &p, c.mask), c.code);
  }
  TestPage page(11, 3, 8);
  EXPECT_EQ(fvimg::ImgFltCheckParam(&page.info, nullptr, all), IMG_FLT_RC_RECORD);
  // A missing image is reported in the same way as a missing parameter record, before either is
  // read.
  EXPECT_EQ(fvimg::ImgFltCheckParam(nullptr, nullptr, all), IMG_FLT_RC_RECORD);
}

TEST_F(Pipeline, ValidationStopsTheRunBeforeAnyStep) {
  TestPage page(11, 3, 24);
  QDL_IMG_FILTER_PARAM p = plain_params();
  // Deskew is the first step in the order, so an empty call list proves that the check ran before
  // it. Code 12 comes from asking for grey and black and white at once.
  p.deskew = IMG_FLT_ON;
  p.colortoGray = 8;
  p.binaryMode = IMG_FLT_THRESHOLD;
  EXPECT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, recording_steps()), 12);
  EXPECT_EQ(recording().calls, Calls{});
}

TEST_F(Pipeline, MissingDecisionRecordsAreRefusedBeforeAnyStep) {
  TestPage page(11, 3, 24);
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.deskew = IMG_FLT_ON;
  DISTIN_CLBW distin{};
  // A frame alone is not enough: it must also carry the place for the result, or the run ends with
  // the same code 13 as without a frame.
  const fvimg::ClbwFrame no_result{&p, &p, &distin, nullptr};
  EXPECT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecuteClbw, recording_steps()), 13);
  EXPECT_EQ(ImgFltRunPipeline(&page.info, &p, &no_result, nullptr, fvimg::kMaskExecuteClbw, recording_steps()), 13);
  EXPECT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskMultiOutput, recording_steps()), 13);
  EXPECT_EQ(recording().calls, Calls{});
  // A missing parameter record gives the same code, this time with a mask that does not ask for
  // the colour decision.
  EXPECT_EQ(ImgFltRunPipeline(&page.info, nullptr, nullptr, nullptr, fvimg::kMaskExecute, recording_steps()), 13);
}

// A version 1 record loses these two values for good: unlike the fields in the next test, the
// driver does not put them back after the run, so the caller finds them at 0.
TEST_F(Pipeline, VersionOneClearsPositionAndContrastForGood) {
  TestPage page(11, 3, 8);
  QDL_IMG_FILTER_PARAM p = plain_params(1);
  p.fixedPosition = IMG_FLT_FIXED_RIGHT;
  p.contrast = 200;
  ASSERT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, recording_steps()), 0);
  EXPECT_EQ(p.fixedPosition, 0);
  EXPECT_EQ(p.contrast, 0);
  EXPECT_EQ(recording().calls, Calls{}) << "a cleared contrast runs no tone step";
}

// The fields the driver changes for one step get their values back, whether
// the run succeeds or a step fails.
TEST_F(Pipeline, TemporaryFieldsAreRestoredOnSuccessAndFailure) {
  // The empty name is the run without a failure; the others stop the run at one step after
  // another. The driver has to restore the fields on each of these ways out.
  for (const char* failing : {"", "color2gray8", "sharpen", "tone", "binarize", "noise", "border"}) {
    SCOPED_TRACE(*failing ? failing : "success");
    TestPage page(11, 3, 24);
    QDL_IMG_FILTER_PARAM p = plain_params();
    // On a 24-bit page this needs a grey conversion before sharpening, for which the driver sets
    // colortoGray for a moment. The caller must see it back at 0.
    p.mtf = 3;
    p.binaryMode = IMG_FLT_THRESHOLD;
    p.gamma = 2;
    p.bright = 90;
    p.blackLevel = 40;
    p.noise_matrix = 1;
    p.autoBorder = 1;
    const auto& steps = recording_steps();
    // Makes the recorded tone step supply a black level other than the caller's 40, so a missing
    // restore would be seen.
    recording().blackLevelFromTone = 77;
    if (*failing) recording().fail[failing] = 10;
    EXPECT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, steps), *failing ? 10 : 0);
    EXPECT_EQ(p.colortoGray, 0);
    EXPECT_EQ(p.gamma, 2);
    EXPECT_EQ(p.bright, 90);
    EXPECT_EQ(p.blackLevel, 40);
    if (!*failing) {
      EXPECT_EQ(recording().calls, (Calls{"color2gray8", "sharpen", "tone", "binarize", "noise", "border"}));
    }
    // These two fail before the tone step is reached, so there is nothing recorded about it to
    // compare.
    if (std::string(failing) != "color2gray8" && std::string(failing) != "sharpen") {
      EXPECT_EQ(recording().gammaAtTone, 0) << "the threshold brings its own curve";
      EXPECT_EQ(recording().brightAtTone, 0);
    }
  }
}

// The counterpart of the threshold case above: there gamma and brightness are 0 while the tone
// step runs, here they have to reach it unchanged.
TEST_F(Pipeline, HalftoneKeepsTheFullToneCurve) {
  TestPage page(11, 3, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.binaryMode = IMG_FLT_HALFTONE;
  p.gamma = 2;
  p.bright = 90;
  ASSERT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, recording_steps()), 0);
  EXPECT_EQ(recording().gammaAtTone, 2);
  EXPECT_EQ(recording().brightAtTone, 90);
}

// The steps before the decision work with the black-and-white record. If the page turns out to be
// colour, the driver goes on with the other record, so the angle and the crop corners found so far
// have to be copied into it.
TEST_F(Pipeline, ColourDecisionSwitchesRecordsAndCarriesTheGeometry) {
  for (int mono : {1, 0}) {
    SCOPED_TRACE(mono ? "black and white" : "colour");
    TestPage page(11, 3, 24);
    QDL_IMG_FILTER_PARAM mono_param = plain_params();
    QDL_IMG_FILTER_PARAM colour_param = plain_params();
    mono_param.deskew = IMG_FLT_ON;
    // Only the first record holds these values, so finding them in the colour record afterwards
    // proves that they were copied.
    mono_param.deskewAngle = 0.25;
    mono_param.cropSquare.bottom = IMG_FLT_POINT{7, 8};
    // Invert is set in one record and mirror in the other, so the list of calls shows which record
    // was in use after the decision.
    mono_param.invert = 1;
    colour_param.flip_H = 1;
    DISTIN_CLBW distin{};
    DISTIN_CLBW_RESULT result{};
    const fvimg::ClbwFrame frame{&mono_param, &colour_param, &distin, &result};
    const auto& steps = recording_steps();
    recording().clbwIsMono = mono;
    // Also needed for validation: inverting a 24-bit page is refused with code 9 unless it is
    // binarised too.
    mono_param.binaryMode = IMG_FLT_THRESHOLD;  // a black-and-white record binarises
    ASSERT_EQ(ImgFltRunPipeline(&page.info, &mono_param, &frame, nullptr, fvimg::kMaskExecuteClbw, steps), 0);
    if (mono) {
      EXPECT_EQ(recording().calls, (Calls{"deskew", "clbw", "binarize", "invert"}));
    } else {
      EXPECT_EQ(recording().calls, (Calls{"deskew", "clbw", "mirror"}));
      // Compares addresses: the step must work on the caller's own colour record and not on a
      // copy.
      EXPECT_EQ(recording().record["mirror"], &colour_param);
      EXPECT_EQ(colour_param.deskewAngle, 0.25);
      EXPECT_EQ(colour_param.cropSquare.bottom.x, 7);
      EXPECT_EQ(colour_param.cropSquare.bottom.y, 8);
    }
  }
}

// The first check sees only the black-and-white record, which is valid, so the fault in the colour
// record can come to light only after the decision. By then deskew has already run; the page is
// not restored.
TEST_F(Pipeline, SecondValidationStopsAfterTheDecision) {
  TestPage page(11, 3, 24);
  QDL_IMG_FILTER_PARAM mono_param = plain_params();
  QDL_IMG_FILTER_PARAM colour_param = plain_params();
  mono_param.deskew = IMG_FLT_ON;
  colour_param.whiteLevel = 1;  // refused for 24 bits
  DISTIN_CLBW distin{};
  DISTIN_CLBW_RESULT result{};
  const fvimg::ClbwFrame frame{&mono_param, &colour_param, &distin, &result};
  const auto& steps = recording_steps();
  recording().clbwIsMono = 0;
  EXPECT_EQ(ImgFltRunPipeline(&page.info, &mono_param, &frame, nullptr, fvimg::kMaskExecuteClbw, steps), 2);
  EXPECT_EQ(recording().calls, (Calls{"deskew", "clbw"}));
}

TEST_F(Pipeline, FirstFailingStepEndsTheRunWithItsCode) {
  TestPage page(11, 3, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.deskew = p.crop = IMG_FLT_ON;
  p.invert = 1;
  const auto& steps = recording_steps();
  // Any code works here; 22 only has to come back unchanged. Crop itself is in the call list
  // because it was called, while invert behind it is not.
  recording().fail["crop"] = 22;
  EXPECT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute, steps), 22);
  EXPECT_EQ(recording().calls, (Calls{"deskew", "crop"}));
}

TEST_F(Pipeline, HoleRemovalLeavesAPageTooSmallForItsBandsAlone) {
  TestPage page(11, 3, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.holeRemoval = 1;
  const std::vector<std::byte> before = page.pixel_bytes();
  // No step table is passed, so the driver uses its own steps and the real hole removal runs. A
  // page of 11 by 3 pixels is left as it is and this counts as success, not as an error.
  EXPECT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute), 0);
  EXPECT_EQ(page.pixel_bytes(), before);
  p.holeRemoval = 0;
  // With the last switch off, a run with the driver's own steps has nothing to do and must still
  // return 0.
  EXPECT_EQ(ImgFltRunPipeline(&page.info, &p, nullptr, nullptr, fvimg::kMaskExecute), 0);
}

}  // namespace
