/*
 * Checks the page geometry filters, from finding the paper on a scan to measuring its tilt,
 * turning it and cutting it out. Small hand-painted blocks pin exact pixels and corner rules,
 * while generated sheets carry their true outline and allow a few pixels or a fraction of a degree
 * of tolerance. The deskew tests go through run_deskew, which passes the rectangle ImgFltDeskew
 * finds on to ImgFltCrop unless a test looks at the first step alone. Found corners name the last
 * pixel itself, whereas a RECT ends one past it, hence the many "- 1" terms. Shared state needs
 * care: the work image must be empty again after use, and a forced allocation failure is switched
 * off before the results are checked.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "failing_new.h"
#include "geometry_test_support.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/deskew.h"
#include "imaging/geometry/document_area.h"
#include "imaging/geometry/pixels.h"
#include "imaging/geometry/skew.h"
#include "imaging/filters/tuning.h"
#include "imaging/testing/page_generator.h"
#include "pal/paths/paths.h"

namespace fvgeo_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
using fvtest_img::GeneratedPage;
using fvtest_img::PageSpec;

// Builds the parameter record for a given verNo. The default of 11 suits most tests; those about
// version-dependent behaviour pass 7 to 10 instead.
QDL_IMG_FILTER_PARAM params(std::uint16_t verNo = 11) { return fvgeo_test::geometry_params(verNo); }

// ---- Document area ----------------------------------------------------------

class DocumentArea : public GeometryTest {};

// In a bilevel page a 1 bit is backing and a 0 bit is paper, so filling with 0xFF leaves no paper
// at all. The corners are compared exactly because the result for an empty page and the choice
// along a straight edge are fixed rules, not estimates.
TEST_F(DocumentArea, BilevelSearchRules) {
  Block page(40, 30, 1);
  std::memset(page.pixels(), 0xFF, page.stride() * 30);
  QDL_IMG_FILTER_PARAM p = params();
  CropSquarePoints c{};
  ASSERT_EQ(fvimg::ImgFltFindPaperPoints1(&page.info, &p, 0, 0, nullptr, &c), 0);
  EXPECT_EQ((std::vector<int>{c.top.x, c.top.y, c.bottom.x, c.bottom.y, c.left.x, c.left.y, c.right.x, c.right.y}),
            (std::vector<int>{0, 0, 39, 29, 39, 29, 39, 0}));
  // An area reaching outside: scanned clamped, no-paper points unclamped.
  const RECT outside{-5, -3, 50, 40};
  // With no paper the answer is built from the requested area as given, so right = 50 yields 49
  // although the page ends at column 39. The pixel reads themselves must still stay within the
  // page.
  ASSERT_EQ(fvimg::ImgFltFindPaperPoints1(&page.info, &p, 0, 0, &outside, &c), 0);
  EXPECT_EQ(c.top.x, -5);
  EXPECT_EQ(c.top.y, -3);
  EXPECT_EQ(c.bottom.x, 49);
  EXPECT_EQ(c.right.x, 49);

  // A straight vertical left edge: its last line when it reaches below the
  // middle, else its first.
  auto paper = [&](int x0, int x1, int y0, int y1) {
    // Clears back to backing first, so paper from an earlier call cannot leak into the next case.
    std::memset(page.pixels(), 0xFF, page.stride() * 30);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) fvimg::put_sample(page.pixels() + page.stride() * y, 1, x, 0);
  };
  paper(9, 30, 4, 25);
  ASSERT_EQ(fvimg::ImgFltFindPaperPoints1(&page.info, &p, 0, 0, nullptr, &c), 0);
  EXPECT_EQ(c.left.x, 9);
  EXPECT_EQ(c.left.y, 24);
  EXPECT_EQ(c.right.x, 29);
  EXPECT_EQ(c.right.y, 24);
  EXPECT_EQ(c.top.x, 9);
  EXPECT_EQ(c.top.y, 4);
  EXPECT_EQ(c.bottom.y, 24);
  paper(9, 30, 2, 10);
  ASSERT_EQ(fvimg::ImgFltFindPaperPoints1(&page.info, &p, 0, 0, nullptr, &c), 0);
  EXPECT_EQ(c.left.y, 2);
}

TEST_F(DocumentArea, DeepSearchesAndOneDarkChannel) {
  // Four dots on a dark 24-bit page tell the corners apart. The dot at (5, 2) would be the topmost
  // if it counted, so a top corner at (7, 3) proves that a pixel with one dark channel is taken as
  // backing.
  Block page(20, 10, 24);
  std::uint8_t* px = page.pixels();
  auto set = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::uint8_t* p = px + page.stride() * y + 3 * x;
    p[0] = b, p[1] = g, p[2] = r;
  };
  set(5, 2, 200, 200, 10);  // one dark channel: backing
  set(7, 3, 200, 200, 200);
  set(12, 6, 200, 200, 200);
  set(3, 8, 200, 200, 200);
  QDL_IMG_FILTER_PARAM p = params();
  CropSquarePoints c{};
  ASSERT_EQ(fvimg::ImgFltDetectDocumentArea(&page.info, &p, 0, 0, nullptr, &c), 0);
  EXPECT_EQ(c.top.x, 7);
  EXPECT_EQ(c.top.y, 3);
  EXPECT_EQ(c.bottom.x, 3);
  EXPECT_EQ(c.bottom.y, 8);
  EXPECT_EQ(c.left.x, 3);
  EXPECT_EQ(c.left.y, 8);
  EXPECT_EQ(c.right.x, 12);
  EXPECT_EQ(c.right.y, 6);
  // With no paper the deeper search puts the right corner on the last line, (19, 9) here. The
  // bilevel search puts it on the first line, so the two fallbacks must not be merged.
  Block dark(20, 10, 8);
  ASSERT_EQ(fvimg::ImgFltDetectDocumentArea(&dark.info, &p, 0, 0, nullptr, &c), 0);
  EXPECT_EQ(c.right.x, 19);
  EXPECT_EQ(c.right.y, 9);
  Block two(4, 4, 8);
  // The block is allocated for 8 bits and then relabelled as 2, which reaches the
  // unsupported-depth answer.
  two.info.bitsPixel = 2;
  EXPECT_EQ(fvimg::ImgFltDetectDocumentArea(&two.info, &p, 0, 0, nullptr, &c), IMG_FLT_RC_NOT_SUPPORTED);
}

// The fourth argument, 1, asks for the search on a cleaned mask. Three streaks are added to the
// backing and must not be taken for paper, at any of the four depths.
TEST_F(DocumentArea, CleanedSearchFindsTheSheetAtEveryDepth) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (double angle : {0.0, 4.0, -11.0}) {
      PageSpec spec = fvtest_img::sheet_spec(80, 100, 150, depth, angle);
      spec.streaks = 3;
      GeneratedPage page = fvtest_img::generate_page(spec);
      QDL_IMG_INF info = page.info();
      QDL_IMG_FILTER_PARAM p = params();
      CropSquarePoints c{};
      ASSERT_EQ(fvimg::ImgFltDetectDocumentArea(&info, &p, 0, 1, nullptr, &c), 0);
      SCOPED_TRACE(testing::Message() << "depth " << depth << " angle " << angle);
      const CropSquarePoints& t = page.truth.extremes;
      for (auto [got, want] : {std::pair{c.top, t.top}, {c.bottom, t.bottom}, {c.left, t.left}, {c.right, t.right}}) {
        // A 100 mm sheet at 150 dpi is about 591 pixels high, so 600 lets an upright edge be met
        // at any point along its length. A tilted sheet has distinct corners and is held to 6
        // pixels.
        EXPECT_NEAR(got.x, want.x, angle == 0 ? 600 : 6);  // an upright edge may be met anywhere along it
        EXPECT_NEAR(got.y, want.y, angle == 0 ? 600 : 6);
        // At 4, 8 and 24 bits the corners come back on even coordinates; a bilevel page is not
        // held to that.
        if (depth != 1) {
          EXPECT_EQ(got.x % 2, 0);
          EXPECT_EQ(got.y % 2, 0);
        }
      }
      // Holds for upright sheets too: whichever point of an edge is met, its distance from the
      // page border is known. The true rectangle ends one past the paper, so right and bottom are
      // compared with one less.
      EXPECT_NEAR(c.left.x, page.truth.rect.left, 3);
      EXPECT_NEAR(c.top.y, page.truth.rect.top, 3);
      EXPECT_NEAR(c.right.x, page.truth.rect.right - 1, 3);
      EXPECT_NEAR(c.bottom.y, page.truth.rect.bottom - 1, 3);
      // The search must give back the shared work image, otherwise the next page would start with
      // a stale mask.
      EXPECT_EQ(fvimg::work_image().pOrgImg, nullptr);
    }
  }
}

TEST_F(DocumentArea, FailedMaskLeavesTheWorkImageEmpty) {
  GeneratedPage page = fvtest_img::generate_page(fvtest_img::sheet_spec(30, 30, 100, 8, 0));
  QDL_IMG_INF info = page.info();
  QDL_IMG_FILTER_PARAM p = params();
  CropSquarePoints c{};
  // Zero makes the very first allocation fail, and -1 switches the failure off again. The order
  // matters, since the test framework may allocate while reporting a result.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltDetectDocumentArea(&info, &p, 0, 1, nullptr, &c), IMG_FLT_RC_NO_MEMORY);
  pal::global_fail_allocations_after(-1);
  EXPECT_EQ(fvimg::work_image().pOrgImg, nullptr);
  EXPECT_EQ(fvimg::work_image().hOutBuff, nullptr);
}

// ---- Profiles ------------------------------------------------------------------

class Profiles : public GeometryTest {};

// Compares the fast profile scans with a plain pixel loop. For each line the profiles give the
// first and last 0 bit, for each column the topmost and bottom one, and -1 where there is none.
TEST_F(Profiles, AgreeWithNaiveScansOverAnyArea) {
  const Bits b = [] {
    Bits r = random_bits(101, 37, 0.9, 17);  // mostly background
    return r;
  }();
  // The areas aim at word borders, where masks go wrong. {33, 5, 35, 9} lies within one 32-bit
  // word, {31, 1, 97, 36} starts on the last bit of one word and ends on the first bit of another,
  // and {8, 0, 64, 37} starts on a byte and ends on a word border.
  const RECT areas[] = {{0, 0, 101, 37}, {3, 2, 98, 30}, {8, 0, 64, 37}, {33, 5, 35, 9}, {31, 1, 97, 36}};
  for (const RECT& a : areas) {
    // Pre-filling with -1 lets lines and columns outside the area be compared as well: a scan may
    // leave them alone or write -1, but must not put a position there.
    std::vector<std::int32_t> left(37, -1), right(37, -1), top(101, -1), bottom(101, -1), words(101, -1),
        wordsUp(101, -1);
    fvimg::ImgFltRowProfiles(b.data.data(), std::int64_t(b.stride), a, left.data(), right.data());
    fvimg::ImgFltColumnProfiles(b.data.data(), std::int64_t(b.stride), a, top.data(), bottom.data());
    // The word version takes its stride in 32-bit words, hence the division by 4. Its last
    // argument picks the direction: 1 gives the first 0 bit from the top, 0 the first from the
    // bottom.
    fvimg::ImgFltColumnProfileWords(b.data.data(), std::int64_t(b.stride / 4), a, words.data(), 1);
    fvimg::ImgFltColumnProfileWords(b.data.data(), std::int64_t(b.stride / 4), a, wordsUp.data(), 0);
    for (long y = 0; y < 37; ++y) {
      int l = -1, r = -1;
      if (y >= a.top && y < a.bottom)
        for (long x = a.left; x < a.right; ++x)
          if (!b.get(x, y)) {
            if (l < 0) l = x;
            r = x;
          }
      ASSERT_EQ(left[y], l) << "line " << y;
      ASSERT_EQ(right[y], r) << "line " << y;
    }
    for (long x = 0; x < 101; ++x) {
      int t = -1, u = -1;
      if (x >= a.left && x < a.right)
        for (long y = a.top; y < a.bottom; ++y)
          if (!b.get(x, y)) {
            if (t < 0) t = y;
            u = y;
          }
      ASSERT_EQ(top[x], t) << "column " << x;
      ASSERT_EQ(bottom[x], u) << "column " << x;
      ASSERT_EQ(words[x], t) << "column " << x;
      ASSERT_EQ(wordsUp[x], u) << "column " << x;
    }
  }
  // One array absent: the other alone is filled.
  std::vector<std::int32_t> left(37, -1);
  fvimg::ImgFltRowProfiles(b.data.data(), std::int64_t(b.stride), RECT{0, 0, 101, 37}, left.data(), nullptr);
  EXPECT_NE(left[0], -2);
}

// ---- Edge image ------------------------------------------------------------

class EdgeImage : public GeometryTest {};

// Halving rounds down, so 67 x 21 becomes 33 x 10 and the odd last column and line drop out. Pixel
// (x, y) of the result is pixel (2x, 2y) of the source, picked and not averaged.
TEST_F(EdgeImage, HalvingKeepsEverySecondPixel) {
  const Bits b = random_bits(67, 21, 0.5, 3);
  Block page(67, 21, 1);
  for (std::uint32_t y = 0; y < 21; ++y) std::memcpy(page.pixels() + page.stride() * y, b.data.data() + b.stride * y, b.stride);
  fvimg::ImgFltHalveBilevel(&page.info);
  EXPECT_EQ(page.info.dwWidth, 33u);
  EXPECT_EQ(page.info.dwHeight, 10u);
  EXPECT_EQ(page.info.imgDpiX, 100u);
  EXPECT_EQ(fvimg::read_header(page.bytes.data()).biWidth, 33);
  // The result is packed in place with the stride of its new width: 33 bits need 8 bytes a line
  // where 67 bits needed 12. Reading it with the old stride would land in the wrong lines.
  const std::uint64_t stride = fvimg::dib_stride(33, 1);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 33; ++x)
      ASSERT_EQ(fvimg::get_sample(page.pixels() + stride * y, 1, x), b.get(2 * x, 2 * y) ? 1u : 0u) << x << "," << y;
}

// A page one pixel wide halves to no columns; nothing is written (the
// sanitizer build sees any copy through the empty line).
TEST_F(EdgeImage, HalvingAOnePixelWidePageLeavesNoColumns) {
  Block page(1, 9, 1);
  std::memset(page.pixels(), 0xFF, page.stride() * 9);
  const std::vector<std::byte> before = page.bytes;
  fvimg::ImgFltHalveBilevel(&page.info);
  EXPECT_EQ(page.info.dwWidth, 0u);
  EXPECT_EQ(page.info.dwHeight, 4u);
  EXPECT_EQ(fvimg::read_header(page.bytes.data()).biWidth, 0);
  EXPECT_TRUE(std::equal(page.bytes.begin() + fvimg::pixel_offset(1), page.bytes.end(),
                         before.begin() + fvimg::pixel_offset(1)));
}

// Paints a band at the left (loc 1) or right (loc 2) end of the lines black, and checks both which
// columns change and that nothing is written behind the image.
TEST_F(EdgeImage, WhiteLineRemovalStaysInsideTheLine) {
  struct Case {
    std::uint32_t loc, n;
    std::vector<int> black;  // columns expected black on a white 20-pixel line
  };
  // A 1 bit is black here. At the left, width 5 blackens exactly five columns, but widths 0 and 8
  // blacken one more than their number: column 0, and columns 0 to 8. Too large a width differs by
  // side: 500 at the left blackens the whole line, 25 at the right blackens nothing.
  const Case cases[] = {{1, 0, {0}},
                        {1, 5, {0, 1, 2, 3, 4}},
                        {1, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                        {1, 500, {}},  // bounded by the width: the whole line, nothing beyond
                        {2, 3, {17, 18, 19}},
                        {2, 25, {}}};
  for (const Case& c : cases) {
    Block page(20, 3, 1);
    QDL_IMG_FILTER_PARAM p = params();
    p.oldSpecInfo.wLineLoc = c.loc;
    p.oldSpecInfo.wLineWidth = static_cast<std::uint16_t>(c.n);
    // Places the image in front of 64 zero bytes, so that black bits set past its end show up as
    // nonzero guard bytes.
    std::vector<std::byte> guard(page.bytes.size() + 64, std::byte{0});
    std::memcpy(guard.data(), page.bytes.data(), page.bytes.size());
    QDL_IMG_INF info = page.info;
    info.pOrgImg = guard.data();
    fvimg::ImgFltRemoveWhiteLine(&info, &p);
    const auto* px = reinterpret_cast<const std::uint8_t*>(guard.data()) + fvimg::pixel_offset(1);
    for (int x = 0; x < 20; ++x) {
      bool expected = std::find(c.black.begin(), c.black.end(), x) != c.black.end();
      // The list for width 500 is left empty, so the whole-line case is put in here.
      if (c.loc == 1 && c.n >= 20) expected = true;
      // A 20-pixel bilevel line takes 4 bytes, so this reads the third and last line, the one next
      // to the guard bytes.
      ASSERT_EQ(fvimg::get_sample(px + 4 * 2, 1, x), expected ? 1u : 0u) << "loc " << c.loc << " n " << c.n << " x " << x;
    }
    for (std::size_t i = page.bytes.size(); i < guard.size(); ++i) ASSERT_EQ(std::to_integer<int>(guard[i]), 0);
  }
}

TEST_F(EdgeImage, HalfSizePaperOnBlackWithTheStripeBlackened) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    PageSpec spec = fvtest_img::sheet_spec(60, 70, 200, depth, 2);
    // An odd width makes the rounding of page.width / 2 count.
    spec.width = spec.width | 1;  // odd
    spec.whiteStripe.edge = fvtest_img::Edge::Left;
    spec.whiteStripe.width = 16;
    GeneratedPage page = fvtest_img::generate_page(spec);
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = params();
    p.oldSpecInfo.wLineLoc = IMG_FLT_WLINE_LEFT;
    p.oldSpecInfo.wLineWidth = 16;
    ASSERT_EQ(fvimg::ImgFltPrepareEdgeImage(&info, &p), 0);
    // On success the edge image stays in the shared work image for the caller to read and then
    // release, as the end of the loop does.
    QDL_IMG_INF& edge = fvimg::work_image();
    EXPECT_EQ(edge.dwWidth, page.width / 2);
    EXPECT_EQ(edge.bitsPixel, 1);
    EXPECT_EQ(edge.imgDpiX, 100u);
    const auto* px = static_cast<const std::uint8_t*>(edge.pOrgImg) + fvimg::pixel_offset(1);
    const std::uint64_t stride = fvimg::dib_stride(edge.dwWidth, 1);
    const std::uint32_t mid = edge.dwHeight / 2;
    // The 16-pixel stripe shrinks to 8 columns. Columns 0 to 8 must be black on the middle line,
    // so the stripe and the backing just beside it read alike.
    for (std::uint32_t x = 0; x < 9; ++x) EXPECT_EQ(fvimg::get_sample(px + stride * mid, 1, x), 1u) << depth;
    // Paper is white, text holes are closed by the gap filling.
    const std::uint32_t cx = (page.truth.rect.left + page.truth.rect.right) / 4;
    // The true edges are in full-size pixels, so their sum over four is the sheet's middle at half
    // size: edges 100 and 500 give 150, which is 300 at full size.
    EXPECT_EQ(fvimg::get_sample(px + stride * mid, 1, cx), 0u) << depth;
    fvimg::release_work_image();
  }
}

// Memory running out anywhere in scanner 16's edge image, its noise removal
// included, fails the edge image.
TEST_F(EdgeImage, FailedNoiseRemovalFailsTheEdgeImage) {
  FVGEO_SKIP_UNDER_ASAN();
  GeneratedPage page = fvtest_img::generate_page(fvtest_img::sheet_spec(60, 70, 200, 24, 2));
  // Fails allocation 0, then 1, then 2 and so on, until a run gets through without meeting the
  // failure. That way every allocation on the path fails once, without the test having to know how
  // many there are.
  long n = 0;
  for (;; ++n) {
    QDL_IMG_INF info = page.info();
    QDL_IMG_FILTER_PARAM p = params();
    p.scannerID = 16;
    fvgeo_test::fail_new_after(n);
    const int rc = fvgeo_test::as_exported([&] { return fvimg::ImgFltPrepareEdgeImage(&info, &p); });
    fvgeo_test::fail_new_after(-1);
    // A return code alone cannot show that memory ran out, so the hook is asked whether it really
    // refused an allocation. If it did not, the run must have succeeded and the loop is done.
    const bool failed = fvgeo_test::new_failed();
    if (!failed) EXPECT_EQ(rc, 0);
    else EXPECT_EQ(rc, 10) << "allocation " << n << " failed";
    fvimg::release_work_image();
    if (!failed) break;
    // Stops the loop should the failure be reported forever.
    ASSERT_LT(n, 100000);
  }
  // Proves that at least one allocation was refused, so the loop did not pass without testing
  // anything.
  EXPECT_GT(n, 0);
}

// ---- Skew fits ------------------------------------------------------------------

class SkewFit : public GeometryTest {};

// The fit returns the slope with its sign turned: an edge value that grows by 0.05 per column
// gives -0.05.
TEST_F(SkewFit, EdgeFitsAndTheirLimits) {
  // Starts at 1 so that the zero expected after a refused fit must have been written by the call.
  double s = 1;
  std::vector<std::int32_t> few(31, 5);
  EXPECT_EQ(fvimg::ImgFltFitEdgeSlope(31, few.data(), &s, 0), IMG_FLT_RC_NOT_SUPPORTED);
  EXPECT_EQ(s, 0);
  // A straight edge: y = 100 + 0.05 x gives -0.05.
  std::vector<std::int32_t> edge(800);
  for (int x = 0; x < 800; ++x) edge[x] = 100 + static_cast<int>(std::lround(0.05 * x));
  ASSERT_EQ(fvimg::ImgFltFitEdgeSlope(800, edge.data(), &s, 0), 0);
  EXPECT_NEAR(s, -0.05, 1e-3);
  // Steeper than 20 degrees: no slope in mode 0, a slope in mode 1.
  for (int x = 0; x < 800; ++x) edge[x] = 100 + static_cast<int>(std::lround(0.5 * x));
  // A slope of 0.5 is about 26.6 degrees, above the limit of mode 0; 0.05 is about 2.9 degrees and
  // well inside it.
  EXPECT_EQ(fvimg::ImgFltFitEdgeSlope(800, edge.data(), &s, 0), IMG_FLT_RC_NOT_SUPPORTED);
  ASSERT_EQ(fvimg::ImgFltFitEdgeSlope(800, edge.data(), &s, 1), 0);
  EXPECT_NEAR(s, -0.5, 1e-3);
  // A long page with large values: the sums need 64 bits.
  std::vector<std::int32_t> longEdge(60000);
  // At the far end x is near 60000 and the value near 33000. One product of the two is about 1.98
  // billion, so adding a second already passes the signed 32-bit range.
  for (int x = 0; x < 60000; ++x) longEdge[x] = 30000 + static_cast<int>(std::lround(0.05 * x));
  ASSERT_EQ(fvimg::ImgFltFitEdgeSlope(60000, longEdge.data(), &s, 0), 0);
  EXPECT_NEAR(s, -0.05, 1e-4);
}

// Feeds the fit scattered profiles with no real edge in them. It may give a slope or refuse, but a
// refusal must use the one known code and leave the slope at 0. The fixed seed makes a failing
// round repeatable.
TEST_F(SkewFit, VotesNeverEndInNaN) {
  std::mt19937 gen(5);
  for (int round = 0; round < 3000; ++round) {
    const int n = 32 + static_cast<int>(gen() % 40);
    std::vector<std::int32_t> profile(n);
    // Odd rounds draw from 1 to 6, giving many equal neighbours; even rounds draw from 1 to 400,
    // giving steep jumps.
    for (int& v : profile) v = 1 + static_cast<int>(gen() % (round % 2 ? 6 : 400));
    for (int mode : {0, 1}) {
      double s = 0;
      const int rc = fvimg::ImgFltFitEdgeSlope(n, profile.data(), &s, mode);
      ASSERT_FALSE(std::isnan(s)) << round;
      if (rc) {
        ASSERT_EQ(rc, IMG_FLT_RC_NOT_SUPPORTED);
        ASSERT_EQ(s, 0);
      }
    }
  }
}

TEST_F(SkewFit, ChoiceOfSides) {
  using fvimg::SideResult;
  // The values of a side are its slope and its share, followed by 1 for a side that was measured;
  // an empty result stands for a side without a slope. Top and bottom differ by 0 here, left and
  // right by 0.01, so the first check must take the more parallel pair.
  const SideResult t{0.02, 10, 1}, b{0.02, 0, 1}, l{-0.03, 0, 1}, r{-0.04, 50, 1}, none{};
  EXPECT_EQ(fvimg::ImgFltChooseSideSlope(t, b, l, r), 0.02);   // top and bottom agree exactly
  EXPECT_EQ(fvimg::ImgFltChooseSideSlope(none, b, l, r), 0.03);  // only left/right: negated, lower share
  // One side from each direction makes no pair to compare, so no slope is chosen and the answer is
  // 0.
  EXPECT_EQ(fvimg::ImgFltChooseSideSlope(none, b, none, r), 0);
  // Equally parallel pairs: left and right decide.
  const SideResult t2{0.01, 0, 1}, b2{0.03, 0, 1}, l2{-0.01, 0, 1}, r2{-0.03, 0, 1};
  EXPECT_EQ(fvimg::ImgFltChooseSideSlope(t2, b2, l2, r2), 0.01);
}

TEST_F(SkewFit, RectangleHelpers) {
  // 0.00005 radian counts as no turn, while a hundredth of a degree, about 0.000175 radian, does
  // not.
  EXPECT_EQ(fvimg::ImgFltIsZeroTurn(0.00005), 1);
  EXPECT_EQ(fvimg::ImgFltIsZeroTurn(0.01 * kPi / 180), 0);  // 1/100 degree is a turn
  // The limit follows from the page's own shape: 100 / 200 is 0.5, so an angle with that tangent
  // still fits and 0.51 is too steep.
  EXPECT_EQ(fvimg::ImgFltAngleFitsPage(100, 200, std::atan(0.5)), 1);
  EXPECT_EQ(fvimg::ImgFltAngleFitsPage(100, 200, std::atan(0.51)), 0);
  RECT r{10, 10, 20, 20};
  // The second size is a minimum. The width grows from 10 to 30 around its centre, 15, and so runs
  // from 0 to 30; the height of 10 already exceeds 4 and is kept.
  fvimg::ImgFltFitRect(&r, IMG_FLT_SIZE{100, 100}, IMG_FLT_SIZE{30, 4}, 1);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom - r.top, 10);
  CropSquarePoints c{{10, 0}, {12, 20}, {0, 9}, {22, 11}};
  fvimg::ImgFltScaleCorners(&c);
  EXPECT_EQ(c.top.x, 19);   // 20 below 22: one left
  EXPECT_EQ(c.top.y, -1);
  EXPECT_EQ(c.bottom.x, 25);
  EXPECT_EQ(c.bottom.y, 41);
  EXPECT_EQ(c.left.x, -1);
  EXPECT_EQ(c.left.y, 17);
  EXPECT_EQ(c.right.x, 45);
  EXPECT_EQ(c.right.y, 23);
}

// ---- Deskew over generated pages ---------------------------------------------

struct DeskewResult {
  // Code of the step that failed, or of the last step run; cropping is skipped once deskewing has
  // failed.
  int rc;
  // Angle and shear are in degrees, converted from the radians that the filter writes back into
  // its parameters.
  double angleDeg;
  double shearDeg;
  // The paper rectangle as reported by the deskew step, with right and bottom one past the last
  // pixel.
  RECT doc;
  // Size after the last step. The GeneratedPage keeps its original width and height, so tests can
  // compare the two.
  std::uint32_t width, height;
};

// The page is changed in place, so a caller that needs it again must pass a copy. The parameters
// are taken by value, which keeps the measured angle of one run out of the next. With crop false
// the size and rectangle show what the deskew step does by itself.
DeskewResult run_deskew(GeneratedPage& page, QDL_IMG_FILTER_PARAM p, bool crop = true) {
  QDL_IMG_INF info = page.info();
  RECT doc{};
  DeskewResult r{};
  r.rc = fvimg::ImgFltDeskew(&info, &p, &doc);
  if (!r.rc && crop) r.rc = fvimg::ImgFltCrop(&info, &p, &doc);
  r.angleDeg = p.deskewAngle * 180 / kPi;
  r.shearDeg = p.deskewShear * 180 / kPi;
  r.doc = doc;
  r.width = info.dwWidth;
  r.height = info.dwHeight;
  return r;
}

class Deskew : public GeometryTest {};

// The filter reports the turn that straightens the page, so a sheet tilted by +3 degrees gives -3.
// After the crop the size must be that of the sheet: 90 x 120 mm at 150 dpi is 531 x 709 pixels.
TEST_F(Deskew, AngleAndBoxAcrossTwentyDegreesAtEveryDepth) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (double angle : {-20.0, -13.0, -7.5, -3.0, -0.5, 0.0, 1.0, 3.0, 9.0, 15.0, 19.5}) {
      GeneratedPage page = fvtest_img::generate_page(fvtest_img::sheet_spec(90, 120, 150, depth, angle));
      QDL_IMG_FILTER_PARAM p = params();
      p.deskew = IMG_FLT_ON;
      p.crop = IMG_FLT_ON;
      const DeskewResult r = run_deskew(page, p);
      SCOPED_TRACE(testing::Message() << "depth " << depth << " angle " << angle);
      ASSERT_EQ(r.rc, 0);
      EXPECT_NEAR(r.angleDeg, -angle, 0.1);
      EXPECT_NEAR(r.shearDeg, 0, 0.1);
      // Cut to the paper: the sheet's own size, give or take the edges.
      EXPECT_NEAR(r.width, std::lround(90 * 150 / 25.4), 6);
      EXPECT_NEAR(r.height, std::lround(120 * 150 / 25.4), 6);
    }
  }
}

TEST_F(Deskew, VersionGatesOfAngleAndShear) {
  struct Case {
    std::uint16_t verNo;
    double angle, shear;
    bool turned;
    bool shearMeasured;
  };
  // Version 9 measures the angle but no shear, versions 10 and 11 measure both. Version 10 leaves
  // a 25 degree tilt unturned. A shear of 1.5 degrees is dropped to 0, yet the angle measured with
  // it is still used.
  const Case cases[] = {
      {9, 3, 0.3, true, false},   {10, 3, 0.3, true, true},  {11, 3, 0.3, true, true},
      {10, 25, 0, false, false},  {11, 3, 1.5, true, false},  // shear above the 0.5 degree limit
  };
  for (const Case& c : cases) {
    GeneratedPage page = fvtest_img::generate_page(fvtest_img::sheet_spec(90, 120, 150, 8, c.angle, c.shear));
    QDL_IMG_FILTER_PARAM p = params(c.verNo);
    p.deskew = IMG_FLT_ON;
    const DeskewResult r = run_deskew(page, p, false);
    SCOPED_TRACE(testing::Message() << "verNo " << c.verNo << " angle " << c.angle << " shear " << c.shear);
    ASSERT_EQ(r.rc, 0);
    if (c.turned) {
      EXPECT_NEAR(r.angleDeg, -c.angle, 0.15);
    } else {
      EXPECT_EQ(r.angleDeg, 0);
      // An unturned page keeps its width, which shows that the pixels were not turned with a
      // merely unreported angle.
      EXPECT_EQ(r.width, page.width);
    }
    if (c.shearMeasured) {
      // The sign is left out of the comparison; only the size of the shear is checked.
      EXPECT_NEAR(std::abs(r.shearDeg), c.shear, 0.12);
    } else {
      EXPECT_EQ(r.shearDeg, 0);
    }
  }
  // Beyond 20 degrees with verNo 11: no limit once an angle is measured.
  GeneratedPage steep = fvtest_img::generate_page(fvtest_img::sheet_spec(90, 120, 150, 8, 25));
  QDL_IMG_FILTER_PARAM p = params(11);
  p.deskew = IMG_FLT_ON;
  const DeskewResult r = run_deskew(steep, p, false);
  ASSERT_EQ(r.rc, 0);
  // Both outcomes are accepted: no angle found, or the full 25 degrees. An angle cut down to some
  // limit would fail.
  if (r.angleDeg != 0) {
    EXPECT_NEAR(r.angleDeg, -25, 0.3);
  }
}

// Takes a clean sheet as reference, then adds one disturbance at a time and expects the same angle
// and size. Each case starts again from the base description, so the disturbances do not add up.
TEST_F(Deskew, NuisancesMoveNeitherAngleNorBox) {
  const PageSpec base = fvtest_img::sheet_spec(90, 120, 150, 24, 4);
  GeneratedPage plain = fvtest_img::generate_page(base);
  QDL_IMG_FILTER_PARAM p = params();
  p.deskew = IMG_FLT_ON;
  p.crop = IMG_FLT_ON;
  const DeskewResult ref = run_deskew(plain, p);
  ASSERT_EQ(ref.rc, 0);
  std::vector<std::pair<const char*, PageSpec>> cases;
  PageSpec s = base;
  s.whiteStripe.edge = fvtest_img::Edge::Left;
  s.whiteStripe.width = 12;
  cases.push_back({"stripe", s});
  s = base;
  s.streaks = 6;
  cases.push_back({"streaks", s});
  s = base;
  s.dogEar = 60;
  cases.push_back({"dog-ear", s});
  s = base;
  s.paperColor = {235, 225, 190};
  cases.push_back({"tinted", s});
  for (auto& [name, spec] : cases) {
    GeneratedPage page = fvtest_img::generate_page(spec);
    QDL_IMG_FILTER_PARAM q = p;
    // The filter does not have to find the stripe by itself: its side and width are given in the
    // parameters. The other cases leave these fields as they are.
    if (spec.whiteStripe.edge != fvtest_img::Edge::None) {
      q.oldSpecInfo.wLineLoc = IMG_FLT_WLINE_LEFT;
      q.oldSpecInfo.wLineWidth = 12;
    }
    const DeskewResult r = run_deskew(page, q);
    SCOPED_TRACE(name);
    ASSERT_EQ(r.rc, 0);
    EXPECT_NEAR(r.angleDeg, ref.angleDeg, 0.1);
    EXPECT_NEAR(r.width, ref.width, 4);
    EXPECT_NEAR(r.height, ref.height, 4);
  }
}

// Runs the deskew step without the crop, so the rectangle, the fixed size and the untouched pixels
// checked here all come from ImgFltDeskew.
TEST_F(Deskew, MarginsSizesAndTheCallersAngle) {
  GeneratedPage base = fvtest_img::generate_page(fvtest_img::sheet_spec(90, 120, 254, 8, 3));  // 1 px = 0.1 mm
  // A negative margin shrinks the rectangle 2 mm on each side.
  QDL_IMG_FILTER_PARAM p = params();
  p.deskew = IMG_FLT_ON;
  p.crop = IMG_FLT_ON;
  GeneratedPage a = base;
  const DeskewResult plain = run_deskew(a, p, false);
  p.cropMargin = -20;
  GeneratedPage b = base;
  const DeskewResult shrunk = run_deskew(b, p, false);
  ASSERT_EQ(shrunk.rc, 0);
  // At this density a margin of -20 takes 20 pixels from each side, and so 40 from the width and
  // 40 from the height.
  EXPECT_EQ(shrunk.doc.right - shrunk.doc.left, plain.doc.right - plain.doc.left - 40);
  EXPECT_EQ(shrunk.doc.bottom - shrunk.doc.top, plain.doc.bottom - plain.doc.top - 40);
  // The caller's angle is taken as it is.
  QDL_IMG_FILTER_PARAM given = params();
  given.deskew = IMG_FLT_SPECIFIED;
  given.deskewAngle = -3 * kPi / 180;
  GeneratedPage c = base;
  const DeskewResult spec = run_deskew(c, given, false);
  ASSERT_EQ(spec.rc, 0);
  // The comparison is this tight because the given angle is passed through and not measured; the
  // conversion to degrees and back adds no more than rounding.
  EXPECT_DOUBLE_EQ(spec.angleDeg, -3);
  // The paper is still looked for when the angle is given: 90 mm at 254 dpi is 900 pixels.
  EXPECT_NEAR(spec.doc.right - spec.doc.left, 900, 8);
  // Crop off with a fixed size, right-aligned: the page comes back that size.
  QDL_IMG_FILTER_PARAM fixed = params();
  fixed.deskew = IMG_FLT_ON;
  fixed.fixedSize = IMG_FLT_SIZE{600, 800};
  fixed.fixedPosition = IMG_FLT_FIXED_RIGHT;
  GeneratedPage d = base;
  const DeskewResult cut = run_deskew(d, fixed, false);
  ASSERT_EQ(cut.rc, 0);
  EXPECT_EQ(cut.width, 600u);
  EXPECT_EQ(cut.height, 800u);
  // A tiny tilt turns nothing but is reported.
  QDL_IMG_FILTER_PARAM tiny = params();
  tiny.deskew = IMG_FLT_SPECIFIED;
  tiny.deskewAngle = 0.00005;
  GeneratedPage e = base;
  const std::vector<std::byte> before = e.block;
  const DeskewResult small = run_deskew(e, tiny, false);
  ASSERT_EQ(small.rc, 0);
  // The angle is reported unchanged even though the block must stay the same byte for byte.
  EXPECT_EQ(small.angleDeg, 0.00005 * 180 / kPi);
  EXPECT_EQ(e.block, before);
}

TEST_F(Deskew, CallersValuesOutOfRange) {
  const GeneratedPage base = fvtest_img::generate_page(fvtest_img::sheet_spec(60, 80, 150, 8, 2));
  // Neither NaN nor infinity can be turned by, so both must be refused before a pixel is touched.
  for (double angle : {std::nan(""), HUGE_VAL}) {
    GeneratedPage page = base;
    QDL_IMG_FILTER_PARAM p = params();
    p.deskew = IMG_FLT_SPECIFIED;
    p.deskewAngle = angle;
    EXPECT_EQ(run_deskew(page, p, false).rc, IMG_FLT_RC_RECORD);
    EXPECT_EQ(page.block, base.block);
  }
  GeneratedPage steep = base;
  QDL_IMG_FILTER_PARAM p = params();
  p.deskew = IMG_FLT_SPECIFIED;
  p.deskewAngle = 0.05;
  // The angle of 0.05 radian is harmless; it is the shear of a quarter turn, whose tangent has no
  // finite value, that must be refused.
  p.deskewShear = kPi / 2;
  EXPECT_EQ(run_deskew(steep, p, false).rc, IMG_FLT_RC_RECORD);
  // Far-flung corners and margins: the page is cut inside itself.
  for (std::uint8_t crop : {std::uint8_t{IMG_FLT_SPECIFIED}, std::uint8_t{IMG_FLT_ON}}) {
    GeneratedPage page = base;
    QDL_IMG_FILTER_PARAM q = params();
    q.deskew = IMG_FLT_ON;
    q.crop = crop;
    // Adding such a margin to a coordinate overflows 32 bits, as does the distance between the
    // extreme corners. The limits must therefore be applied without plain 32-bit sums.
    q.cropMargin = INT32_MAX;
    q.cropSquare = CropSquarePoints{{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    const DeskewResult r = run_deskew(page, q);
    ASSERT_EQ(r.rc, 0);
    EXPECT_LE(r.width, page.width);
    EXPECT_LE(r.height, page.height);
  }
}

// Refuses memory after 0 to 5 allocations and demands that a failed deskew leaves both the pixels
// and the size alone. This means that the memory a turn needs must be obtained before the first
// pixel moves.
TEST_F(Deskew, RunningOutOfMemoryLeavesThePageUnturned) {
  int failures = 0;
  for (double angle : {5.0, -5.0, 12.0, -12.0}) {
    // The sheet runs off the top of the image, so the in-place turns read
    // behind what they write and need their rings.
    PageSpec spec = fvtest_img::sheet_spec(60, 80, 150, 24, angle);
    // Top and bottom move by the same amount, which keeps the sheet's size and shifts it up past
    // the image border.
    spec.paper.top -= 60;
    spec.paper.bottom -= 60;
    const GeneratedPage base = fvtest_img::generate_page(spec);
    for (long after = 0; after < 6; ++after) {
      GeneratedPage page = base;
      QDL_IMG_FILTER_PARAM p = params();
      p.deskew = IMG_FLT_ON;
      QDL_IMG_INF info = page.info();
      RECT doc{};
      pal::global_fail_allocations_after(after);
      const int rc = fvimg::ImgFltDeskew(&info, &p, &doc);
      pal::global_fail_allocations_after(-1);
      EXPECT_EQ(fvimg::work_image().pOrgImg, nullptr);
      // A run that succeeded needs no further checks; the failed ones are counted for the test at
      // the end.
      if (rc == 0) continue;
      ++failures;
      EXPECT_EQ(rc, IMG_FLT_RC_NO_MEMORY) << after;
      EXPECT_EQ(page.block, base.block) << "angle " << angle << ", failed after " << after << " allocations";
      EXPECT_EQ(info.dwWidth, base.width);
    }
  }
  // The mask, and the rings of the turns where they lag.
  EXPECT_GT(failures, 4);
}

// Each test runs in its own FV_ROOT, so a tuning file written here is seen by
// this test alone.
void write_tuning_file(const std::string& text) {
  // The settings path is turned into a native one and its folder created first, since opening a
  // file does not create missing folders. Binary mode keeps the \r\n line ends as written, and the
  // unnamed stream closes the file before the function returns.
  const std::string native = pal::to_native_path(fvimg::tuning::file_path());
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  std::ofstream(native, std::ios::binary) << text;
}

TEST_F(Deskew, AllSideDetectionFromTheTuningFile) {
  // Switches the angle search to the one that looks at all four sides. It must find the same tilt,
  // with slightly wider tolerances for angle and width.
  write_tuning_file("[Deskew]\r\nallSideDetect=1\r\n");
  for (unsigned depth : {24u, 1u}) {
    for (double angle : {-12.0, -3.0, 2.0, 8.0}) {
      GeneratedPage page = fvtest_img::generate_page(fvtest_img::sheet_spec(90, 120, 150, depth, angle));
      QDL_IMG_FILTER_PARAM p = params();
      p.deskew = IMG_FLT_ON;
      p.crop = IMG_FLT_ON;
      const DeskewResult r = run_deskew(page, p);
      SCOPED_TRACE(testing::Message() << "depth " << depth << " angle " << angle);
      ASSERT_EQ(r.rc, 0);
      EXPECT_NEAR(r.angleDeg, -angle, 0.15);
      EXPECT_EQ(r.shearDeg, 0);  // the all-side estimator gives no shear
      EXPECT_NEAR(r.width, std::lround(90 * 150 / 25.4), 8);
    }
  }
}

TEST_F(Deskew, ShearLimitFromTheTuningFile) {
  // 150 hundredths of a degree: a 1 degree shear now counts.
  write_tuning_file("[Deskew]\r\nshearMaxAngle=150\r\n");
  // Under the usual 0.5 degree limit a shear of 1 degree would be reported as 0, so a value near 1
  // shows that the file was read and applied.
  GeneratedPage page = fvtest_img::generate_page(fvtest_img::sheet_spec(90, 120, 150, 8, 3, 1.0));
  QDL_IMG_FILTER_PARAM p = params();
  p.deskew = IMG_FLT_ON;
  const DeskewResult r = run_deskew(page, p, false);
  ASSERT_EQ(r.rc, 0);
  EXPECT_NEAR(std::abs(r.shearDeg), 1.0, 0.12);
}

TEST_F(DocumentArea, CropNoiseKindFromTheTuningFile) {
  // With nRmvKind 1 the mask is cleaned by speck removal instead of the
  // line gap filling: the sheet is found, but a full-height streak, which
  // only the gap filling closes, now counts as paper.
  write_tuning_file("[Crop]\r\nnRmvKind=1\r\n");
  PageSpec spec = fvtest_img::sheet_spec(80, 100, 150, 8, 5);
  GeneratedPage page = fvtest_img::generate_page(spec);
  QDL_IMG_INF info = page.info();
  QDL_IMG_FILTER_PARAM p = params();
  CropSquarePoints c{};
  ASSERT_EQ(fvimg::ImgFltDetectDocumentArea(&info, &p, 0, 1, nullptr, &c), 0);
  EXPECT_NEAR(c.left.x, page.truth.rect.left, 3);
  EXPECT_NEAR(c.right.x, page.truth.rect.right - 1, 3);
  EXPECT_NEAR(c.top.y, page.truth.rect.top, 3);
  EXPECT_NEAR(c.bottom.y, page.truth.rect.bottom - 1, 3);
  spec.streaks = 1;
  GeneratedPage streaked = fvtest_img::generate_page(spec);
  // The descriptor refers to one page's pixels, so it has to be fetched again for the streaked
  // page.
  info = streaked.info();
  ASSERT_EQ(fvimg::ImgFltDetectDocumentArea(&info, &p, 0, 1, nullptr, &c), 0);
  EXPECT_EQ(c.top.y, 0);
}

// ---- Crop ---------------------------------------------------------------------

class Crop : public GeometryTest {};

// Crops by given corners and checks the new size, the corners written back and every remaining
// pixel.
TEST_F(Crop, RectangleSourcesMarginsAndEdges) {
  struct Case {
    const char* name;
    std::uint8_t crop;
    std::uint16_t verNo;
    std::int32_t margin;
    CropSquarePoints square;
    RECT expected;  // left, top, right, bottom (exclusive) of the kept area
  };
  // A 300 x 200 8-bit page at 254 dpi (1 px = 0.1 mm).
  const Case cases[] = {
      {"given corners", IMG_FLT_SPECIFIED, 11, 0, {{50, 20}, {90, 120}, {40, 60}, {150, 70}}, {40, 20, 151, 121}},
      {"whole page", IMG_FLT_SPECIFIED, 11, 0, {{0, 0}, {299, 199}, {0, 0}, {299, 199}}, {0, 0, 300, 200}},
      {"corners outside", 3, 11, 0, {{-20, -5}, {350, 260}, {-20, -5}, {350, 260}}, {0, 0, 300, 200}},
      {"beyond the image", IMG_FLT_SPECIFIED, 11, 0, {{400, 300}, {450, 350}, {400, 300}, {450, 350}}, {0, 0, 300, 200}},
  };
  for (const Case& c : cases) {
    Block page(300, 200, 8, 254);
    // A step right adds 1 and a step down adds 3, modulo 256, so a cut that is off by one column
    // or line shows in the values.
    for (std::uint32_t y = 0; y < 200; ++y)
      for (std::uint32_t x = 0; x < 300; ++x) page.pixels()[page.stride() * y + x] = static_cast<std::uint8_t>(x + 3 * y);
    const std::vector<std::byte> before = page.bytes;
    QDL_IMG_FILTER_PARAM p = params(c.verNo);
    p.crop = c.crop;
    p.cropMargin = c.margin;
    p.cropSquare = c.square;
    ASSERT_EQ(fvimg::ImgFltCrop(&page.info, &p, nullptr), 0) << c.name;
    const LONG w = c.expected.right - c.expected.left, h = c.expected.bottom - c.expected.top;
    ASSERT_EQ(page.info.dwWidth, std::uint32_t(w)) << c.name;
    ASSERT_EQ(page.info.dwHeight, std::uint32_t(h)) << c.name;
    // The area really used is written back into the parameters, again with the last pixel
    // included, hence the "- 1" for the bottom.
    EXPECT_EQ(p.cropSquare.top.x, c.expected.left) << c.name;
    EXPECT_EQ(p.cropSquare.bottom.y, c.expected.bottom - 1) << c.name;
    // The kept lines are packed with the stride of the new width, so the result must be read with
    // that and not with the page's old stride.
    const std::uint64_t os = fvimg::dib_stride(w, 8);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        ASSERT_EQ(page.pixels()[os * y + x], static_cast<std::uint8_t>(x + c.expected.left + 3 * (y + c.expected.top))) << c.name;
  }
}

TEST_F(Crop, DetectedAreaWithMargins) {
  // A 3 mm wide paper strip at 254 dpi (30 px) with a 1 mm margin becomes 10 mm.
  auto strip_page = [] {
    Block page(400, 300, 8, 254);
    for (int y = 100; y < 200; ++y)
      for (int x = 150; x < 180; ++x) page.pixels()[page.stride() * y + x] = 230;
    return page;
  };
  Block page = strip_page();
  QDL_IMG_FILTER_PARAM p = params(8);
  p.crop = IMG_FLT_ON;
  p.cropMargin = 10;
  ASSERT_EQ(fvimg::ImgFltCrop(&page.info, &p, nullptr), 0);
  // The margins alone would give 30 + 2 x 10 = 50 pixels; the width is then raised to a minimum of
  // 100, which is 10 mm. The height of 100 + 2 x 10 = 120 is above that and stays.
  EXPECT_NEAR(page.info.dwWidth, 100, 1);
  EXPECT_NEAR(page.info.dwHeight, 120, 2);
  // verNo 7: the margin has no effect.
  Block old = strip_page();
  p = params(7);
  p.crop = IMG_FLT_ON;
  p.cropMargin = 10;
  ASSERT_EQ(fvimg::ImgFltCrop(&old.info, &p, nullptr), 0);
  // The strip keeps its 30 pixels, so the minimum width does not apply here either.
  EXPECT_NEAR(old.info.dwWidth, 30, 2);
  // A margin past an edge stops there.
  Block edge(400, 300, 8, 254);
  for (int y = 100; y < 200; ++y)
    for (int x = 0; x < 180; ++x) edge.pixels()[edge.stride() * y + x] = 230;
  p = params(11);
  p.crop = IMG_FLT_ON;
  p.cropMargin = 50;
  ASSERT_EQ(fvimg::ImgFltCrop(&edge.info, &p, nullptr), 0);
  // The paper starts at column 0, so the left margin has no room and stops there, while the right
  // side still gets its full 50 pixels: 179 + 50 = 229.
  EXPECT_EQ(p.cropSquare.left.x, 0);
  EXPECT_NEAR(p.cropSquare.right.x, 179 + 50, 2);
  // The deskew rectangle decides whatever the crop mode.
  Block d(100, 80, 24);
  p = params();
  p.deskew = IMG_FLT_ON;
  p.crop = IMG_FLT_SPECIFIED;
  // These tiny corners would leave about 2 x 2 pixels. The result of 50 x 40 shows that the
  // rectangle handed over from the deskew step was used in their place.
  p.cropSquare = CropSquarePoints{{1, 1}, {2, 2}, {1, 1}, {2, 2}};
  const RECT doc{10, 5, 60, 45};
  ASSERT_EQ(fvimg::ImgFltCrop(&d.info, &p, &doc), 0);
  EXPECT_EQ(d.info.dwWidth, 50u);
  EXPECT_EQ(d.info.dwHeight, 40u);
  EXPECT_EQ(p.cropSquare.right.x, 59);
}

}  // namespace
}  // namespace fvgeo_test
