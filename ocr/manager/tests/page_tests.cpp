// The current page: the DIB checks, double-size pages, reserve boxes, the
// copy image modes with their reversed boxes, area recognition step by step
// and the layout pipeline end to end, and the shared heap left clean.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ocr/manager/resize.h"
#include "ocr/manager/tests/fixture.h"

extern "C" {
// The caller starts state at 0 and calls again until it reads -1. Each call hands back a separate
// candidate list, which the caller releases with MRXFreeCandInf before the next step.
int MRX2ColorPartCharRecog(int mode, MRX_RECT* area, int vertical, int* state, _MRX_CandInf** out);
// Fills a candidate the caller owns, so unlike the area call there is no list to free afterwards.
int MRXColorRecogOneChar(MRX_RECT* rect, _MRX_CandInf* out);
// A null area is accepted, while a null out pointer is an argument error. The list goes back
// through MRXFreeRegionInf.
int MRXColorLayoutRecog(MRX_RECT* area, _MRX_REGN** out);
int MRXFreeCandInf(_MRX_CandInf* list);
int MRXFreeRegionInf(_MRX_REGN* list);
// Returns null when the rectangle is null, empty or not wholly on the page. Otherwise the caller
// owns the block and gives it back with MRXMemFree.
BITMAPINFOHEADER* MRXGetBgndImage(MRX_RECT* rect);
void MRXMemFree(void* block);
}

namespace {

using namespace fvocr_test;

// Zero-initialises the rest, so compression, image size and palette count start at 0. The tables
// below rely on those zeros being accepted as valid, and each case then changes one thing.
BITMAPINFOHEADER header(LONG width, LONG height, WORD bits) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  return h;
}

TEST(PageChecks, ValidDibs) {
  struct Case {
    const char* what;
    BITMAPINFOHEADER h;
    int valid;
  };
  // Takes the header by value and returns the changed copy, so one case's change never reaches
  // base or another case.
  auto with = [](BITMAPINFOHEADER h, auto change) {
    change(h);
    return h;
  };
  const BITMAPINFOHEADER base = header(100, 50, 24);
  // A stated image size must match exactly: 100 pixels of 3 bytes make 300 per row, already a
  // multiple of 4, so 300 * 50 passes and 4 bytes more fail. The palette limit is two to the power
  // of the bit count, 16 entries for 4 bits and 2 for 1 bit, so 17 and 3 are refused.
  const Case cases[] = {
      {"24-bit", base, 1},
      {"1-bit", header(100, 50, 1), 1},
      {"4-bit", header(100, 50, 4), 1},
      {"8-bit", header(100, 50, 8), 1},
      {"16-bit", header(100, 50, 16), 0},
      {"32-bit", header(100, 50, 32), 0},
      {"top-down", header(100, -50, 24), 0},
      {"no rows", header(100, 0, 24), 0},
      {"no columns", header(0, 50, 24), 0},
      {"widest", header(32767, 1, 1), 1},
      {"too wide", header(32768, 1, 1), 0},
      {"too tall", header(1, 32768, 1), 0},
      {"other header", with(base, [](auto& h) { h.biSize = 108; }), 0},
      {"run-length", with(header(100, 50, 8), [](auto& h) { h.biCompression = 1; }), 0},
      {"bit fields", with(base, [](auto& h) { h.biCompression = 3; }), 0},
      {"image size right", with(base, [](auto& h) { h.biSizeImage = 300 * 50; }), 1},
      {"image size wrong", with(base, [](auto& h) { h.biSizeImage = 300 * 50 + 4; }), 0},
      {"full palette", with(header(10, 10, 4), [](auto& h) { h.biClrUsed = 16; }), 1},
      {"palette too large", with(header(10, 10, 4), [](auto& h) { h.biClrUsed = 17; }), 0},
      {"1-bit palette too large", with(header(10, 10, 1), [](auto& h) { h.biClrUsed = 3; }), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fvocr::IsValidDib(&c.h), c.valid);
  }
  EXPECT_EQ(fvocr::IsValidDib(nullptr), 0);
}

TEST(PageChecks, DoubleScaleTargets) {
  struct Case {
    LONG w, h;
    WORD bits;
    int xdpi, ydpi, target;
  };
  // The size limit holds in either orientation: 1984 x 2808 and 2808 x 1984 pass, but one more
  // column on the short side fails, and so does 2000 x 2000, whose short side is over 1984. 200
  // dpi is still accepted on both axes, yet 201 on one axis alone is enough to refuse. An 8-bit
  // page is refused at any size shown.
  const Case cases[] = {
      {1000, 1400, 24, 150, 150, 1}, {1000, 1400, 24, 300, 300, 0}, {1000, 1400, 8, 150, 150, 0},
      {2000, 2000, 24, 100, 100, 0}, {1984, 2808, 24, 200, 200, 1}, {2808, 1984, 24, 200, 200, 1},
      {1985, 2808, 24, 200, 200, 0}, {1000, 1400, 24, 200, 201, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.bits << " bits " << c.xdpi << " dpi");
    const BITMAPINFOHEADER h = header(c.w, c.h, c.bits);
    EXPECT_EQ(fvocr::IsDoubleScaleTarget(&h, c.xdpi, c.ydpi), c.target);
  }
  EXPECT_EQ(fvocr::IsDoubleScaleTarget(nullptr, 100, 100), 0);
}

// ---- the up-scaler ----------------------------------------------------------------------

// The reference: every output pixel by the floating-point rule.
std::vector<unsigned char> reference(const std::vector<unsigned char>& src, int w, int h) {
  // Rows are padded to the DIB stride, and the output starts as zeros. The padding bytes of the
  // expected result are therefore zero, and the comparison later covers them too.
  const std::size_t in_row = fvocr::dib_stride(w, 24), out_row = fvocr::dib_stride(2 * w, 24);
  std::vector<unsigned char> out(out_row * 2 * h, 0);
  // Clamping repeats the edge pixels. It is needed because the sample position runs half a step
  // outside the source: output column 0 asks for source column -1, and the last output column asks
  // for column w.
  auto p = [&](int x, int y, int k) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return static_cast<double>(src[y * in_row + 3 * x + k]);
  };
  for (int y = 0; y < 2 * h; ++y) {
    for (int x = 0; x < 2 * w; ++x) {
      // Maps output pixel centres onto source pixel centres: output 0 falls at -0.25, output 1 at
      // 0.25, output 2 at 0.75.
      const double sx = x * 0.5 - 0.25, sy = y * 0.5 - 0.25;
      // floor, not a plain cast, because a cast would round -0.25 to 0 and make the fraction
      // negative. With floor, output 0 gives x0 = -1 and fx = 0.75.
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      for (int k = 0; k < 3; ++k) {
        // The four weights are the products of (1 - fx) or fx with (1 - fy) or fy, multiplied out,
        // so they add up to 1. The fractions are only 0.25 or 0.75, so each weight is a multiple
        // of 1/16 and the double arithmetic is exact.
        const double v = p(x0, y0, k) * (1 - fx - fy + fx * fy) + p(x0 + 1, y0, k) * (fx - fx * fy) +
                         p(x0, y0 + 1, k) * (fy - fx * fy) + p(x0 + 1, y0 + 1, k) * fx * fy;
        // The cast drops the fraction and does not round, so 95.625 becomes 95. The scaler has to
        // truncate in the same way to match byte for byte.
        out[y * out_row + 3 * x + k] = static_cast<unsigned char>(v);
      }
    }
  }
  return out;
}

// The rows must already be padded to the stride. A 24-bit DIB without a palette has its pixels
// right behind the header, which is why the tests read results at out + 1.
std::vector<unsigned char> make_dib(int w, int h, const std::vector<unsigned char>& rows, LONG ppm = 7874) {
  BITMAPINFOHEADER hd = header(w, h, 24);
  hd.biXPelsPerMeter = hd.biYPelsPerMeter = ppm;
  std::vector<unsigned char> dib(sizeof hd + rows.size());
  std::memcpy(dib.data(), &hd, sizeof hd);
  std::memcpy(dib.data() + sizeof hd, rows.data(), rows.size());
  return dib;
}

TEST(UpScaler, MatchesTheFloatingPointRuleEverywhere) {
  struct Case {
    int w, h;
    std::uint32_t seed;
  };
  // The sizes cover a single pixel, a single row, a single column and rows with and without
  // padding: 17 pixels take 51 bytes in a row of 52, while 64 pixels fill their 192 bytes exactly.
  // The fixed seeds make a failure repeatable.
  for (const Case& c : {Case{1, 1, 1}, Case{2, 2, 2}, Case{3, 1, 3}, Case{1, 4, 4}, Case{17, 9, 5}, Case{64, 33, 6}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const std::size_t row = fvocr::dib_stride(c.w, 24);
    std::vector<unsigned char> rows(row * c.h, 0);
    varne_test::Random random(c.seed);
    for (int y = 0; y < c.h; ++y) {
      // Only the pixel bytes are random; the padding at the end of each row stays zero.
      for (int x = 0; x < 3 * c.w; ++x) rows[y * row + x] = static_cast<unsigned char>(random.below(256));
    }
    std::vector<unsigned char> dib = make_dib(c.w, c.h, rows);
    const BITMAPINFOHEADER* out = fvocr::ScaleDib(reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), 2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->biWidth, 2 * c.w);
    EXPECT_EQ(out->biHeight, 2 * c.h);
    // Resolution doubles along with the pixel count, so the physical size of the page stays the
    // same.
    EXPECT_EQ(out->biXPelsPerMeter, 2 * 7874);
    EXPECT_EQ(out->biYPelsPerMeter, 2 * 7874);
    const std::vector<unsigned char> want = reference(rows, c.w, c.h);
    EXPECT_EQ(out->biSizeImage, want.size());
    const auto* bits = reinterpret_cast<const unsigned char*>(out + 1);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bits));
  }
  // The scaled DIBs are not freed one by one in the loop; this single call ends the test's use of
  // the scaler, and no result is read after it.
  fvocr::ReleaseResizer();
}

TEST(UpScaler, TheSamplesOfTheRule) {
  // One pixel: four copies. A 2 x 2 checkerboard: output (1, 1) is 95.
  std::vector<unsigned char> one = make_dib(1, 1, {10, 20, 30, 0});
  const auto* out = fvocr::ScaleDib(reinterpret_cast<BITMAPINFOHEADER*>(one.data()), 2);
  ASSERT_NE(out, nullptr);
  const auto* b = reinterpret_cast<const unsigned char*>(out + 1);
  // The 2 x 2 output has rows of 6 bytes padded to 8, so its pixels start at 0, 3, 8 and 11. The
  // three channels are packed into one number, 10, 20, 30 giving 102030, so that one check covers
  // a pixel.
  for (int i : {0, 3, 8, 11}) EXPECT_EQ(b[i] * 10000 + b[i + 1] * 100 + b[i + 2], 102030) << i;
  // Rows as stored: row 0 = (0, 255), row 1 = (255, 0), grey.
  std::vector<unsigned char> board = make_dib(2, 2, {0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0});
  out = fvocr::ScaleDib(reinterpret_cast<BITMAPINFOHEADER*>(board.data()), 2);
  ASSERT_NE(out, nullptr);
  const auto* c = reinterpret_cast<const unsigned char*>(out + 1);
  const std::size_t row = fvocr::dib_stride(4, 24);
  // At output (1, 1) both fractions are 0.25, so each of the two 255 neighbours weighs 0.25 * 0.75
  // = 0.1875. 255 * 0.375 = 95.625, cut to 95.
  EXPECT_EQ(c[row + 3], 95);
  EXPECT_EQ(fvocr::ScaleDib(reinterpret_cast<BITMAPINFOHEADER*>(board.data()), 3), nullptr);
  fvocr::ReleaseResizer();
}

// ---- reserve boxes and the copy image ------------------------------------------------------

using Page = BoundManager;

// Page on its own is the fixture here, so the bitmap class has to be written with its namespace.
TEST_F(Page, ReserveBoxesMustLieInsideThePage) {
  varne_test::Page page(200, 100, 8);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  struct Case {
    MRX_RECT r;
    short type;
    int result;
  };
  // A box may touch the far edge: 100 + 100 = 200 fits the page width, 100 + 101 does not.
  // Negative origins and empty boxes are refused, and only types 1 to 3 are taken.
  const Case cases[] = {
      {{0, 0, 200, 100}, 1, 0},  {{100, 50, 100, 50}, 2, 0}, {{100, 50, 101, 50}, 3, 2},
      {{0, 0, 10, 101}, 1, 2},   {{-1, 0, 10, 10}, 1, 2},    {{0, 0, 0, 10}, 1, 2},
      {{0, 0, 10, 10}, 4, 2},    {{0, 0, 10, 10}, 0, 2},
  };
  for (const Case& c : cases) {
    MRX_RECT r = c.r;
    EXPECT_EQ(MRXAddRect(&r, c.type), c.result) << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
  EXPECT_EQ(MRXAddRect(nullptr, 1), 2);
  // The box is found by its coordinates, not by address, since this is a different variable from
  // the one that was added. The second delete then has nothing to match.
  MRX_RECT gone{0, 0, 200, 100};
  EXPECT_EQ(MRXDeleteRect(&gone), 0);
  EXPECT_EQ(MRXDeleteRect(&gone), 2);
  EXPECT_EQ(MRXDeleteRect(nullptr), 2);
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
  MRX_RECT r{0, 0, 10, 10};
  EXPECT_EQ(MRXAddRect(&r, 1), 2);
}

TEST_F(Page, AnInvalidPageLeavesNoPage) {
  varne_test::Page page(200, 100, 8);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  varne_test::Page top_down(10, 10, 8);
  // A negative height marks a top-down DIB, which the validity check refuses.
  top_down.dib()->biHeight = -10;
  EXPECT_EQ(MRXSetOriginalImage(top_down.dib(), 300, 300), MRX_ERR_BAD_DIB);
  // The good page set before is dropped as well, so a failed call must not be taken as leaving the
  // old page in use.
  EXPECT_EQ(fvocr::page().original, nullptr);
  MRX_RECT r{0, 0, 10, 10};
  EXPECT_EQ(MRXAddRect(&r, 1), 2);
  EXPECT_EQ(fvocr::SetCurrentImage(0, nullptr, &fvocr::page().copy), MRX_ERR_NO_PAGE);
}

// A 1-bit page with two black (white-on-black) areas and one white one, each
// a text box.
class ReversedBoxes : public BoundManager {
 protected:
  // The corners of fill_rect are inclusive while MRX_RECT holds a size, so 10 to 59 matches a
  // width of 50. The white box is added between the two black ones, so that a wrong filter or a
  // wrong order shows up in the list.
  void SetUp() override {
    BoundManager::SetUp();
    page_.fill_rect(10, 10, 59, 29, varne_test::kBlack);
    page_.fill_rect(100, 40, 149, 69, varne_test::kBlack);
    ASSERT_EQ(MRXSetOriginalImage(page_.dib(), 300, 300), 0);
    for (MRX_RECT r : {MRX_RECT{10, 10, 50, 20}, MRX_RECT{60, 70, 30, 20}, MRX_RECT{100, 40, 50, 30}}) {
      ASSERT_EQ(MRXAddRect(&r, 1), 0);
    }
  }
  varne_test::Page page_{160, 100, 1};
};

TEST_F(ReversedBoxes, ModesZeroToThreeListEveryWhiteOnBlackBoxInOrder) {
  for (int mode = 0; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    // The copy is built once and then reused, so without emptying it modes 1 to 3 would only see
    // the result of mode 0.
    fvocr::EmptyCopyImage();
    ASSERT_EQ(fvocr::SetCurrentImage(mode, nullptr, &fvocr::page().copy), 0);
    EXPECT_EQ(fake->reversed_boxes, (std::vector<FakeBox>{{10, 10, 59, 29}, {100, 40, 149, 69}}));
    // The engine inverted them in the copy: the areas read white now.
    const MRX_IMAGE& copy = fvocr::page().copy;
    // Byte 2 with bit 0x80 is pixel 16 of row 20, which lies inside the first black box.
    EXPECT_EQ(copy.data[20 * copy.bytes_per_line + 2] & 0x80, 0);
    EXPECT_EQ(fvocr::IsPointInReversedBox(30, 20), 1);
    // This point is in the white text box: being a reserve box is not enough, it must have been
    // judged reversed.
    EXPECT_EQ(fvocr::IsPointInReversedBox(70, 80), 0);
    EXPECT_EQ(fake->dib_seen, reinterpret_cast<char*>(page_.dib()));
  }
  // The copy is built once: a second preparation hands over nothing new.
  const int handed = fake->count(56);
  ASSERT_EQ(fvocr::SetCurrentImage(0, nullptr, &fvocr::page().copy), 0);
  EXPECT_EQ(fake->count(56), handed);
}

TEST_F(ReversedBoxes, ModeFourJudgesOnlyTheBoxesAroundTheRectangle) {
  // Lies wholly inside the box at 100, 40, so the other black box must stay off the list although
  // it is reversed too.
  MRX_RECT inside{110, 45, 10, 10};
  ASSERT_EQ(fvocr::SetCurrentImage(4, &inside, &fvocr::page().copy), 0);
  EXPECT_EQ(fake->reversed_boxes, (std::vector<FakeBox>{{100, 40, 149, 69}}));
  ASSERT_FALSE(fake->reversed_rects.empty());
  EXPECT_EQ(fake->reversed_rects.back().x, 110);  // the caller's rectangle is inverted
}

TEST_F(ReversedBoxes, AnUnknownModeHandsOverAnEmptyListAndKeepsNoCopy) {
  EXPECT_EQ(fvocr::SetCurrentImage(5, nullptr, &fvocr::page().copy), MRX_ERR_NOT_BOUND);
  EXPECT_EQ(fake->count(56), 1);
  EXPECT_TRUE(fake->reversed_boxes.empty());
  EXPECT_EQ(fvocr::page().copy.data, nullptr);
  // Works only because the failed call kept no copy; a leftover one would be reused and the two
  // boxes never listed.
  EXPECT_EQ(fvocr::SetCurrentImage(0, nullptr, &fvocr::page().copy), 0);
  EXPECT_EQ(fake->reversed_boxes.size(), 2u);
}

// ---- recognition ---------------------------------------------------------------------------------

TEST_F(Page, AreaRecognitionRunsStepByStepOnAFreshCopyEachTime) {
  varne_test::Page page(300, 200, 8);
  page.text_lines(10, 10, 290, 190, 20, 40, varne_test::kBlack, 3);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  fake->steps = {{{10, 10, 20, 20, 0x82A0, 100}, {40, 10, 20, 20, 0x82A2, 120}}, {{10, 50, 20, 20, 'A', 90}}};
  MRX_RECT area{0, 0, 300, 200};
  int state = 0, steps = 0, chars = 0;
  // The limit of 5 stops the test from looping for ever if state never reaches -1.
  while (state != -1 && steps < 5) {
    _MRX_CandInf* list = nullptr;
    ASSERT_EQ(MRX2ColorPartCharRecog(0, &area, 0, &state, &list), 0);
    for (_MRX_CandInf* c = list; c; c = c->next) ++chars;
    EXPECT_EQ(fvocr::page().copy.data, nullptr);  // emptied after the step
    EXPECT_TRUE(fake->rect_given);
    EXPECT_EQ(MRXFreeCandInf(list), 0);
    ++steps;
  }
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(chars, 3);
  // Two steps give two hand-overs, because each step empties the copy and the next one has to
  // build it again.
  EXPECT_EQ(fake->count(56), 2);  // boxes judged again at every step
  EXPECT_EQ(fake->live_nodes, 0);
}

TEST_F(Page, DoubleSizeRecognitionAnswersInPagePixels) {
  varne_test::Page page(1000, 1400, 24, varne_test::kWhite, 150);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 150, 150), 0);
  ASSERT_EQ(fvocr::page().double_active, 1);
  // The fake answers in double-size pixels, with odd values chosen to show the rounding on the way
  // back.
  fake->steps = {{{201, 301, 39, 41, 'A', 50}}};
  MRX_RECT area{100, 150, 200, 100};
  int state = 0;
  _MRX_CandInf* list = nullptr;
  ASSERT_EQ(MRX2ColorPartCharRecog(0, &area, 0, &state, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->x, 100);
  // Halving 39 alone would give 19. The expected 20 keeps the right edge in place: 201 + 39 = 240
  // halves to 120, and 120 - 100 = 20. The height works the same way, 342 / 2 - 150 = 21.
  EXPECT_EQ(list->width, 20);
  EXPECT_EQ(list->y, 150);
  EXPECT_EQ(list->height, 21);
  EXPECT_EQ(fake->rect_seen.x, 200);  // the engine worked on the double-size page
  EXPECT_EQ(fake->rect_seen.width, 400);
  EXPECT_EQ(fake->image_seen.width, 2000);
  EXPECT_EQ(fake->xdpi_seen, 300);
  EXPECT_EQ(fvocr::page().double_engine_flag, 0);
  MRXFreeCandInf(list);
  // With the switch off, the same page is recognised as it is.
  _MRX_MODE mode{32, 3, 0, 1, 1, 0, 0, 2};
  // The mode is changed before the page is set again, and double_active is read only after that
  // second call.
  MRXSetProcMode(&mode);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 150, 150), 0);
  EXPECT_EQ(fvocr::page().double_active, 0);
}

TEST_F(Page, DoubleSizeCopyListsTheReversedBoxesScaled) {
  varne_test::Page page(300, 200, 24, varne_test::kWhite, 150);
  page.fill_rect(20, 20, 119, 69, varne_test::kBlack);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 150, 150), 0);
  MRX_RECT boxes[2] = {{20, 20, 100, 50}, {150, 100, 50, 50}};
  for (MRX_RECT& r : boxes) ASSERT_EQ(MRXAddRect(&r, 1), 0);
  ASSERT_EQ(fvocr::SetCurrentDoubleImage(&fvocr::page().dbl.copy), 0);
  // The inclusive corners are doubled, not the size: the last column 20 + 100 - 1 = 119 becomes
  // 238 and the last row 69 becomes 138. The white box is left out.
  EXPECT_EQ(fake->reversed_boxes, (std::vector<FakeBox>{{40, 40, 238, 138}}));
  EXPECT_EQ(fvocr::IsPointInReversedBox(50, 40), 1);  // the page's box is marked
  EXPECT_EQ(fake->xdpi_seen, 300);
  EXPECT_EQ(fake->dib_seen, reinterpret_cast<char*>(fvocr::page().dbl.dib));
}

TEST_F(Page, OneCharacterKeepsItsCopyImage) {
  varne_test::Page page(100, 60, 8);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  fake->steps = {{{5, 5, 10, 10, 'B', 30}}};
  MRX_RECT rect{5, 5, 10, 10};
  _MRX_CandInf one{};
  ASSERT_EQ(MRXColorRecogOneChar(&rect, &one), 0);
  EXPECT_EQ(one.cand[0].code, 'B');
  // Unlike area recognition, which empties the copy after each step, this call leaves it in place.
  EXPECT_NE(fvocr::page().copy.data, nullptr);
}

// ---- the layout pipeline ---------------------------------------------------------------------------

TEST_F(Page, LayoutFiltersRetypesAndKeepsTheRegionsAsReserveBoxes) {
  varne_test::Page page(600, 400, 24);
  page.text_lines(20, 20, 580, 120, 24, 40, varne_test::kBlack, 7);
  page.noisy_photo(20, 200, 280, 380, 9);
  page.fill_rect(320, 200, 580, 380, varne_test::Colour{200, 120, 40});
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  // At 300 dpi, 10 pixels are 10 / 300 * 72 = 2.4 points, under the limit of 3, while 24 pixels
  // are 5.76 points.
  fake->regions = {
      {20, 20, 560, 100, MRX_REGION_HORIZONTAL_TEXT},  // characters of 24 pixels: stays
      {300, 150, 10, 10, MRX_REGION_HORIZONTAL_TEXT},  // under 3 points: goes
      {20, 200, 260, 180, MRX_REGION_PHOTO},           // varies: becomes a figure
      {320, 200, 260, 180, MRX_REGION_PHOTO},          // one flat colour: stays a photo
      {400, 20, 120, 60, MRX_REGION_REVERSED_HORIZONTAL},  // characters pass: stays, as text
  };
  // Ten character boxes inside the first text region; rows 30 to 53 inclusive give the height of
  // 24 pixels.
  for (int i = 0; i < 10; ++i) {
    const short x = static_cast<short>(30 + 30 * i);
    fake->components.push_back({x, 30, static_cast<short>(x + 20), 53});
  }
  // Four more inside the reversed region, which spans 400 to 519, so that it has characters of its
  // own to be judged by.
  for (int i = 0; i < 4; ++i) {
    const short x = static_cast<short>(410 + 20 * i);
    fake->components.push_back({x, 30, static_cast<short>(x + 12), 55});
  }
  _MRX_REGN* list = nullptr;
  MRX_RECT area{0, 0, 600, 400};
  ASSERT_EQ(MRXColorLayoutRecog(&area, &list), 0);
  std::vector<std::pair<short, short>> seen;  // (x, type)
  // Two kept regions start at x = 20, the text and the figure, and only the type tells them apart,
  // so both values are recorded.
  for (_MRX_REGN* r = list; r; r = r->next) seen.push_back({r->rect->x, r->type});
  const std::vector<std::pair<short, short>> want = {
      {20, 0}, {20, 2}, {320, 4}, {400, 0}};
  EXPECT_EQ(seen, want);
  // The copy image the engine saw, and every region now a reserve box.
  EXPECT_EQ(fake->image_seen.width, 600);
  int boxes = 0;
  for (auto* b = static_cast<RESERVE_BOX*>(VARNE_GetReserveBox()); b; b = b->next) ++boxes;
  // One box for each of the four regions kept; the check is a lower bound and does not fix the
  // exact number.
  EXPECT_GE(boxes, 4);
  EXPECT_EQ(MRXFreeRegionInf(list), 0);
  EXPECT_EQ(fake->live_nodes, 0);
}

TEST_F(Page, LayoutOfAPageWithoutTextFindsNoRegion) {
  varne_test::Page page(300, 200, 24);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  _MRX_REGN* list = nullptr;
  // The fake was given no regions here. The null area is not the cause of the error, as it is a
  // permitted argument.
  EXPECT_EQ(MRXColorLayoutRecog(nullptr, &list), MRX_ERR_NO_REGION);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(MRXColorLayoutRecog(nullptr, nullptr), MRX_ERR_ARGUMENT);
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
  EXPECT_EQ(MRXColorLayoutRecog(nullptr, &list), MRX_ERR_NO_PAGE);
}

TEST_F(Page, BackgroundOfARectangleComesFromTheSharedHeap) {
  varne_test::Page page(400, 300, 24, varne_test::Colour{230, 235, 240});
  page.text_lines(20, 20, 380, 280, 16, 30, varne_test::kBlack, 5);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  MRX_RECT inside{40, 40, 200, 100};
  BITMAPINFOHEADER* background = MRXGetBgndImage(&inside);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->biWidth, 200);
  EXPECT_EQ(background->biHeight, 100);
  MRXMemFree(background);
  // One rectangle ends at 300 + 101 = 401 on a page 400 wide, one starts at -1 and one has no
  // width.
  for (MRX_RECT outside : {MRX_RECT{300, 40, 101, 10}, MRX_RECT{-1, 0, 10, 10}, MRX_RECT{0, 0, 0, 10}}) {
    EXPECT_EQ(MRXGetBgndImage(&outside), nullptr);
  }
  EXPECT_EQ(MRXGetBgndImage(nullptr), nullptr);
  // Comes last and reuses the rectangle that worked above, so the missing entries are the only
  // thing that can make the call fail.
  fvocr::ResetJCharEntries();  // the recovery needs the engine's expansion
  EXPECT_EQ(MRXGetBgndImage(&inside), nullptr);
}

TEST_F(Page, NoSharedHeapBlockOutlivesThePage) {
  // Counted before the page exists and compared after the inner block has ended, so everything in
  // between has to be given back.
  const std::size_t before = pal::global_live_block_count();
  {
    varne_test::Page page(400, 300, 24, varne_test::kWhite, 150);
    page.text_lines(10, 10, 390, 290, 16, 30, varne_test::kBlack, 11);
    // A 24-bit page at 150 dpi qualifies for double size, so the blocks of that path are part of
    // the count as well.
    ASSERT_EQ(MRXSetOriginalImage(page.dib(), 150, 150), 0);
    fake->steps = {{{10, 10, 8, 8, 'x', 1}}};
    fake->regions = {{10, 10, 380, 280, MRX_REGION_HORIZONTAL_TEXT}};
    _MRX_REGN* regions = nullptr;
    MRXColorLayoutRecog(nullptr, &regions);
    MRXFreeRegionInf(regions);
    MRX_RECT area{10, 10, 100, 100};
    int state = 0;
    _MRX_CandInf* list = nullptr;
    MRX2ColorPartCharRecog(0, &area, 0, &state, &list);
    MRXFreeCandInf(list);
    // Clears the page while the bitmap still exists, because the manager works on the caller's DIB
    // and the bitmap is destroyed at the end of this block.
    ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
  }
  EXPECT_EQ(pal::global_live_block_count(), before);
}

}  // namespace
