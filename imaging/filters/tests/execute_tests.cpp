/*
 * Runs the execute, colour-decision, plural and multi-output entries on small test pages, with
 * steps that log their names instead of doing real imaging work. A test gets its step table from
 * recording_steps(), then sets failures or results in the shared recording(), calls one entry, and
 * compares the return code, the call log and the page bytes. Fetching the table starts a fresh
 * record, so settings have to come after it. Pages stored bottom line first are compared with a
 * copy of their bytes taken before the call, which shows whether the line order came back. Result
 * blocks marked as new belong to the test, which frees them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/filters/execute.h"
#include "imaging/filters/pipeline.h"
#include "imaging/filters/plural.h"
#include "recording_steps.h"
#include "test_support.h"

namespace {

using fvtest_img::plain_params;
using fvtest_img::recording;
using fvtest_img::recording_steps;
using fvtest_img::TestPage;
using Calls = std::vector<std::string>;

class Execute : public fvtest_img::ImagingTest {};

// The first line that the mirror step saw, to show which way up the steps
// see a page.
std::vector<std::byte> g_seen_first_line;

// Starts from the recorded steps and swaps only the mirror step. The replacement captures nothing,
// so it hands what it saw to the tests through g_seen_first_line.
fvimg::PipelineSteps steps_that_look_at_line_0() {
  fvimg::PipelineSteps steps = recording_steps();
  steps.mirror = [](QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM*) {
    fvimg::CurrentImage current(*image);
    // Copies a whole stride, so the later comparison with page.line() covers the full stored line
    // and not just the visible pixels.
    g_seen_first_line.assign(current.pixels(), current.pixels() + current.stride());
    recording().calls.push_back("mirror");
    // The swapped-in step has to consult the failure table itself; without this lookup, setting
    // fail["mirror"] would have no effect on it.
    auto it = recording().fail.find("mirror");
    return it == recording().fail.end() ? 0 : it->second;
  };
  return steps;
}

TEST_F(Execute, FrameDumpsAroundThePipeline) {
  TestPage page(21, 5, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.flip_H = 1;
  ASSERT_EQ(fvimg::execute(&page.info, &p, recording_steps()), 0);
  EXPECT_EQ(recording().calls, (Calls{"dumpStart:OztExecute", "mirror", "dumpEnd:OztExecute"}));

  // Fetching the steps again clears the log of the first run, which is why the second expected
  // list starts anew. The failure is set afterwards, or it would be cleared as well.
  const auto& failing = recording_steps();
  recording().fail["mirror"] = 12;
  EXPECT_EQ(fvimg::execute(&page.info, &p, failing), 12);
  EXPECT_EQ(recording().calls, (Calls{"dumpStart:OztExecute", "mirror"})) << "no end dump after a failure";
}

TEST_F(Execute, TurnedOverPagesAreSeenUprightAndGivenBackOnEveryExit) {
  for (int fail : {0, 12}) {
    for (unsigned depth : {1u, 4u, 8u, 24u}) {
      SCOPED_TRACE(testing::Message() << depth << " bpp, step result " << fail);
      TestPage page(19, 5, depth, true);
      const std::vector<std::byte> stored = page.pixel_bytes();
      QDL_IMG_FILTER_PARAM p = plain_params();
      p.flip_H = 1;
      // Emptied for each combination, so that a line left from the previous round cannot pass the
      // check if the mirror step is not reached.
      g_seen_first_line.clear();
      const fvimg::PipelineSteps steps = steps_that_look_at_line_0();
      if (fail) recording().fail["mirror"] = fail;
      EXPECT_EQ(fvimg::execute(&page.info, &p, steps), fail);
      EXPECT_EQ(g_seen_first_line, page.line(4)) << "the top of the page is the last stored line";
      EXPECT_EQ(page.pixel_bytes(), stored);
    }
  }
}

// The result and the caller's page are separate blocks here, so each needs its own flip back. The
// recorded rotation leaves the picture as it is, which lets both be compared with the same stored
// bytes.
TEST_F(Execute, TurnedOverResultInANewBlockIsFlippedBackThere) {
  TestPage page(19, 5, 8, true);
  const std::vector<std::byte> stored = page.pixel_bytes();
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.rotAngle = 9000;
  const auto& steps = recording_steps();
  recording().rotationMakesNewBlock = true;
  ASSERT_EQ(fvimg::execute(&page.info, &p, steps), 0);
  // Has to hold before the handle is locked and freed below, hence an assertion that stops the
  // test.
  ASSERT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(fvtest_img::lines_of(GlobalLock(page.info.hOutBuff), page.info), stored);
  GlobalUnlock(page.info.hOutBuff);
  GlobalFree(page.info.hOutBuff);
  // The caller's own block, flipped for the steps, has its line order back.
  EXPECT_EQ(page.pixel_bytes(), stored);
}

// The plural entry as the execute entry: a turned-over page gets its line
// order back after a failed stage, and the caller's own block does too when
// the page's result is a new block.
TEST_F(Execute, PluralGivesTurnedOverPagesTheirLineOrderBackOnEveryExit) {
  for (const char* failing : {"mirror", "rotate"}) {
    SCOPED_TRACE(failing);
    TestPage page(19, 5, 8, true);
    const std::vector<std::byte> stored = page.pixel_bytes();
    QDL_IMG_FILTER_PARAM p[2] = {plain_params(), plain_params()};
    p[0].flip_H = 1;
    p[0].rotAngle = 9000;
    // Four pointers share two records: slots 0 and 2 lead to p[0], which asks for steps, and slots
    // 1 and 3 to p[1], which stays plain.
    QDL_IMG_FILTER_PARAM* params[4] = {&p[0], &p[1], &p[0], &p[1]};
    // An empty second slot is accepted: the successful run further down passes the same
    // arrangement and returns 0.
    QDL_IMG_INF* pages[2] = {&page.info, nullptr};
    PLURAL_RESULT r[2]{};
    PLURAL_RESULT* results[2] = {&r[0], &r[1]};
    const auto& steps = recording_steps();
    recording().fail[failing] = 12;
    recording().rotationMakesNewBlock = true;
    EXPECT_EQ(fvimg::ImgFltExecutePluralFunc(pages, params, nullptr, nullptr, nullptr, nullptr, results, 0, steps),
              12);
    EXPECT_EQ(page.pixel_bytes(), stored);
    // After a failure the page still counts as held in its original block, even though rotation
    // was set to make a new one, so there is nothing for the test to free.
    EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
  }
  TestPage page(19, 5, 8, true);
  const std::vector<std::byte> stored = page.pixel_bytes();
  QDL_IMG_FILTER_PARAM p[2] = {plain_params(), plain_params()};
  p[0].rotAngle = 9000;
  QDL_IMG_FILTER_PARAM* params[4] = {&p[0], &p[1], &p[0], &p[1]};
  QDL_IMG_INF* pages[2] = {&page.info, nullptr};
  PLURAL_RESULT r[2]{};
  PLURAL_RESULT* results[2] = {&r[0], &r[1]};
  const auto& steps = recording_steps();
  recording().rotationMakesNewBlock = true;
  ASSERT_EQ(fvimg::ImgFltExecutePluralFunc(pages, params, nullptr, nullptr, nullptr, nullptr, results, 0, steps), 0);
  ASSERT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_NEW);
  EXPECT_EQ(fvtest_img::lines_of(GlobalLock(page.info.hOutBuff), page.info), stored);
  GlobalUnlock(page.info.hOutBuff);
  GlobalFree(page.info.hOutBuff);
  EXPECT_EQ(page.pixel_bytes(), stored) << "the caller's own block keeps its line order";
}

// Turning the page upright needs memory. When that allocation fails, the log holds only the start
// dump: invert was not reached and no end dump was written.
TEST_F(Execute, FlipWithoutMemoryFailsBeforeAnything) {
  TestPage page(19, 5, 8, true);
  const std::vector<std::byte> stored = page.pixel_bytes();
  QDL_IMG_FILTER_PARAM p = plain_params();
  p.invert = 1;
  const auto& steps = recording_steps();
  // Set last, after the page, the byte copy and the steps exist, so that the first allocation to
  // fail is one made by the call under test.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::execute(&page.info, &p, steps), IMG_FLT_RC_NO_MEMORY);
  EXPECT_EQ(recording().calls, Calls{"dumpStart:OztExecute"});
  EXPECT_EQ(page.pixel_bytes(), stored);
}

// Refusal comes before the start dump, as the empty log at the end shows. Missing records give 13,
// a height of 70000 gives 12, and a height of 4 on a record built for 5 lines gives 13.
TEST_F(Execute, RecordsThatAreMissingOrWrongAreRefused) {
  TestPage page(19, 5, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  DISTIN_CLBW distin{};
  DISTIN_CLBW_RESULT result{};
  const auto& steps = recording_steps();
  EXPECT_EQ(fvimg::execute(nullptr, &p, steps), 13);
  EXPECT_EQ(fvimg::execute(&page.info, nullptr, steps), 13);
  EXPECT_EQ(fvimg::execute_with_clbw(&page.info, &p, nullptr, &distin, &result, steps), 13);
  EXPECT_EQ(fvimg::execute_with_clbw(&page.info, &p, &p, nullptr, &result, steps), 13);
  EXPECT_EQ(fvimg::execute_with_clbw(&page.info, &p, &p, &distin, nullptr, steps), 13);
  page.info.dwHeight = 70000;
  EXPECT_EQ(fvimg::execute(&page.info, &p, steps), 12);
  page.info.dwHeight = 4;
  EXPECT_EQ(fvimg::execute(&page.info, &p, steps), 13);
  EXPECT_EQ(recording().calls, Calls{});
}

// Only the colour record asks for a mirror, so "mirror" in the log proves that the decision isMono
// = 0 selected that record. The decision itself runs between the start dump and the chosen steps.
TEST_F(Execute, ColourDecisionEntryHandsTheDecisionBack) {
  TestPage page(19, 5, 24);
  QDL_IMG_FILTER_PARAM mono_param = plain_params();
  QDL_IMG_FILTER_PARAM colour_param = plain_params();
  colour_param.flip_H = 1;
  DISTIN_CLBW distin{};
  DISTIN_CLBW_RESULT result{};
  const auto& steps = recording_steps();
  recording().clbwIsMono = 0;
  ASSERT_EQ(fvimg::execute_with_clbw(&page.info, &mono_param, &colour_param, &distin, &result, steps), 0);
  EXPECT_EQ(result.isMono, 0);
  EXPECT_EQ(recording().calls,
            (Calls{"dumpStart:OztDistinClbw", "clbw", "mirror", "dumpEnd:OztDistinClbw"}));
}

TEST_F(Execute, WorkImageLeftByAFailedCallIsReleased) {
  // Plants a handle in the work image, which outlives a single call, to imitate what an earlier
  // call could leave behind.
  fvimg::work_image().hOutBuff = GlobalAlloc(GMEM_MOVEABLE, 64);
  TestPage page(19, 5, 8);
  QDL_IMG_FILTER_PARAM p = plain_params();
  ASSERT_EQ(fvimg::execute(&page.info, &p, recording_steps()), 0);
  EXPECT_EQ(fvimg::work_image().hOutBuff, nullptr);
}

// Multi-output entry.

struct Multi {
  // Sizes the three record vectors first and then stores the addresses of their elements. Resizing
  // params or cims later, or copying a Multi, would leave param_ptrs and cim_ptrs pointing at the
  // wrong records.
  explicit Multi(int count, bool turnedOver = false, unsigned depth = 8)
      : input(23, 6, depth, turnedOver), params(count), cims(count), outputs(count) {
    for (int b = 0; b < count; ++b) {
      params[b] = plain_params();
      param_ptrs.push_back(&params[b]);
      cim_ptrs.push_back(&cims[b]);
    }
  }
  int run(const fvimg::PipelineSteps& steps) {
    return fvimg::execute_multi(&input.info, param_ptrs.data(), cim_ptrs.data(), outputs.data(),
                                static_cast<std::uint16_t>(outputs.size()), steps);
  }
  // The destructor does not release the output blocks, so a test calls this after a successful
  // run. Handles are not reset, so call it once per run.
  void free_outputs() {
    for (auto& output : outputs) {
      if (output.hOutBuff) GlobalFree(output.hOutBuff);
    }
  }
  TestPage input;
  std::vector<QDL_IMG_FILTER_PARAM> params;
  std::vector<CIM_INFO> cims{};
  std::vector<QDL_IMG_INF> outputs;
  std::vector<QDL_IMG_FILTER_PARAM*> param_ptrs;
  std::vector<CIM_INFO*> cim_ptrs;
};

// A null entry in the parameter list is allowed: output 0 becomes a plain copy of the input. The
// log shows a single invert, for output 1, and no deskew, because common steps are taken from
// entry 0 alone.
TEST_F(Execute, MultiHandsEveryOutputOverInANewBlock) {
  Multi m(2, true);
  const std::vector<std::byte> stored = m.input.pixel_bytes();
  m.param_ptrs[0] = nullptr;  // no common steps and no steps for output 0
  m.params[1].invert = 1;
  m.params[1].deskew = IMG_FLT_ON;  // a common step: not run on an output
  ASSERT_EQ(m.run(recording_steps()), 0);
  EXPECT_EQ(recording().calls, (Calls{"dumpStart:OztMulti", "invert", "dumpEnd:OztMulti"}));
  for (const QDL_IMG_INF& output : m.outputs) {
    EXPECT_EQ(output.outBuffKind, IMG_FLT_MEMAREA_NEW);
    EXPECT_EQ(output.pOrgImg, nullptr);
    EXPECT_EQ(output.dataUpDown, IMG_FLT_UPDOWN_TURNOVER);
    EXPECT_EQ(GlobalFlags(output.hOutBuff), 0u) << "handed over unlocked";
    EXPECT_EQ(fvtest_img::lines_of(GlobalLock(output.hOutBuff), output), stored) << "flipped back";
    GlobalUnlock(output.hOutBuff);
  }
  EXPECT_EQ(m.input.pixel_bytes(), stored);
  m.free_outputs();
}

// Entry 0 has two roles: its deskew runs once on the shared input, before the outputs, and its
// invert applies to output 0. That gives one deskew followed by two inverts.
TEST_F(Execute, MultiRunsTheCommonStepsOnceOnTheInput) {
  Multi m(2);
  m.params[0].deskew = IMG_FLT_ON;
  m.params[0].invert = 1;
  m.params[1].invert = 1;
  ASSERT_EQ(m.run(recording_steps()), 0);
  EXPECT_EQ(recording().calls, (Calls{"dumpStart:OztMulti", "deskew", "invert", "invert", "dumpEnd:OztMulti"}));
  m.free_outputs();
}

TEST_F(Execute, MultiFailureFreesEveryOutput) {
  for (bool turned_over : {false, true}) {
    SCOPED_TRACE(turned_over ? "turned over" : "upright");
    Multi m(3, turned_over);
    const std::vector<std::byte> stored = m.input.pixel_bytes();
    for (auto& p : m.params) p.flip_H = 1;
    m.params[0].rotAngle = 100;  // output 0 ends in a block the rotation made
    const auto& steps = recording_steps();
    recording().rotationMakesNewBlock = true;
    // The second output's mirror fails.
    fvimg::PipelineSteps counting = steps;
    // Logs the call before counting, so the second call sees a count of 2 and returns 12, while
    // the first has already returned 0.
    counting.mirror = [](QDL_IMG_INF*, QDL_IMG_FILTER_PARAM*) {
      recording().calls.push_back("mirror");
      return std::count(recording().calls.begin(), recording().calls.end(), "mirror") == 2 ? 12 : 0;
    };
    EXPECT_EQ(m.run(counting), 12);
    for (const QDL_IMG_INF& output : m.outputs) {
      EXPECT_EQ(output.pOrgImg, nullptr);
      EXPECT_EQ(output.hOutBuff, nullptr);
    }
    // Unlike the single-page entry, which writes no end dump after a failed step, this one does.
    EXPECT_EQ(recording().calls.back(), "dumpEnd:OztMulti");
    EXPECT_EQ(m.input.pixel_bytes(), stored) << "the input is given back upright";
  }
}

TEST_F(Execute, MultiWithoutMemoryForACopyFreesEverything) {
  Multi m(3);
  const auto& steps = recording_steps();
  // Lets one allocation through and fails the next. The input is upright and needs no flip, and no
  // output may keep a pointer or handle from the part that succeeded.
  pal::global_fail_allocations_after(1);
  EXPECT_EQ(m.run(steps), IMG_FLT_RC_NO_MEMORY);
  for (const QDL_IMG_INF& output : m.outputs) {
    EXPECT_EQ(output.pOrgImg, nullptr);
    EXPECT_EQ(output.hOutBuff, nullptr);
  }
}

TEST_F(Execute, MultiRefusesIncompleteArguments) {
  Multi m(2);
  const auto& steps = recording_steps();
  m.cim_ptrs[1] = nullptr;
  EXPECT_EQ(m.run(steps), 13);
  // Put back so that each following call has just one thing wrong with it. A null parameter array
  // is refused, although a null entry inside the array is not.
  m.cim_ptrs[1] = &m.cims[1];
  EXPECT_EQ(fvimg::execute_multi(&m.input.info, m.param_ptrs.data(), m.cim_ptrs.data(), m.outputs.data(), 0, steps),
            13);
  EXPECT_EQ(fvimg::execute_multi(&m.input.info, nullptr, m.cim_ptrs.data(), m.outputs.data(), 2, steps), 13);
  EXPECT_EQ(fvimg::execute_multi(&m.input.info, m.param_ptrs.data(), m.cim_ptrs.data(), nullptr, 2, steps), 13);
  EXPECT_EQ(recording().calls, Calls{});
}

// Winner 1 is a valid class, so jdgClrIndexNo[1], which is 6, becomes the judged number; the 4 at
// index 0 would reveal a wrong lookup. Winners -1 and 5 both give -1.
TEST_F(Execute, MultiJudgementChangesOnlyTheJudgedClass) {
  for (int winner : {-1, 1, 5}) {
    SCOPED_TRACE(winner);
    Multi m(1);
    CIM_INFO& cim = m.cims[0];
    cim.mngKind = 17;
    cim.dstClrIndexInfoNum = 3;
    cim.jdgClrIndexNo[0] = 4;
    cim.jdgClrIndexNo[1] = 6;
    cim.dstClrIndexInfo[1].srcClrIndexNo[0] = 2;
    cim.dstClrIndexInfo[1].dstClrIndexNo = 1;
    const CIM_INFO before = cim;
    const auto& steps = recording_steps();
    recording().judgeWinner = winner;  // 5 lies beyond the 3 classes: no class
    ASSERT_EQ(m.run(steps), 0);
    const bool found = winner == 1;
    // With a winner the recorded count is 1, although dstClrIndexInfoNum is 3 before the run and,
    // by the comparison below, after it too.
    EXPECT_EQ(recording().cimCountAtColorIndex, found ? 1 : 0);
    EXPECT_EQ(cim.outJudgedClNo, found ? 6 : -1);
    CIM_INFO expected = before;
    // Takes over the one field that may differ, so the byte comparison fails on a change to any
    // other.
    expected.outJudgedClNo = cim.outJudgedClNo;
    EXPECT_EQ(std::memcmp(&cim, &expected, sizeof cim), 0) << "only outJudgedClNo changed";
    m.free_outputs();
  }
}

TEST_F(Execute, MultiOutputsTurnOnlyByTheAngleDecidedOnTheInput) {
  for (bool decided : {true, false}) {
    SCOPED_TRACE(decided ? "decided" : "skipped");
    Multi m(2);
    for (auto& p : m.params) {
      p.autoOrient = 1;
      p.ocrLcId = 1033;
    }
    // A stale angle on output 1 must be overwritten in both cases: with 27000 when the angle is
    // decided, and with the undecided mark when it is skipped.
    m.params[1].autoAngle = 18000;  // left from an earlier page
    const auto& steps = recording_steps();
    recording().localeSupported = decided;
    recording().orientationAngle = 27000;
    ASSERT_EQ(m.run(steps), 0);
    const std::uint16_t expected = decided ? 27000 : IMG_FLT_AUTO_ANGLE_UNDECIDED;
    EXPECT_EQ(m.params[0].autoAngle, expected);
    EXPECT_EQ(m.params[1].autoAngle, expected);
    const auto rotations = std::count(recording().calls.begin(), recording().calls.end(), "rotate");
    // Two rotations means one per output and none on the input; with no decision, nothing turns,
    // not even by the old 18000.
    EXPECT_EQ(rotations, decided ? 2 : 0);
    m.free_outputs();
  }
}

}  // namespace
