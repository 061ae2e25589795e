// Colour feature maps and colour block segmentation on generated pages.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ocr/segmentation/color_segment.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "pal/globalmem/globalmem.h"

namespace {

using varne_test::Colour;
using varne_test::Page;

struct EngineFor : varne::CVARNE_CS {
  explicit EngineFor(Page& page) { SetImage(varne::geometry_of(page.dib(), 300, 300), nullptr); }
};

TEST(Features, SampleSizes) {
  struct Case {
    int w, h, n, m;
  } cases[] = {{2480, 3508, 361, 512}, {600, 400, 512, 341}, {300, 200, 300, 200}, {200, 300, 200, 300},
               {512, 512, 512, 512}, {3508, 2480, 512, 361}};
  for (const Case& k : cases) {
    int m = 0, n = 0;
    // m counts rows and n columns, so n belongs to the width. The longer side is brought down to
    // 512 and the other follows, rounded down: 2480 x 3508 gives 2480 * 512 / 3508 = 361.9, so 361
    // columns. Pages within 512 keep their size.
    varne::sample_size(k.w, k.h, m, n);
    EXPECT_EQ(n, k.n) << k.w << "x" << k.h;
    EXPECT_EQ(m, k.m) << k.w << "x" << k.h;
  }
}

TEST(Features, GreyPageKeepsItsGreyAndHasNoHueOrSaturation) {
  // 4 x 63 = 252 lies on a starting centre of the 64 colours.
  Page page(120, 90, 24, Colour{252, 252, 252});
  EngineFor engine(page);
  std::vector<varne::Bgr> samples;
  int m = 0, n = 0;
  ASSERT_TRUE(varne::quantised_samples(engine, samples, m, n));
  for (const varne::Bgr& s : samples) ASSERT_TRUE(s.b == 252 && s.g == 252 && s.r == 252);
  varne::FloatMatrix h, s, v;
  ASSERT_TRUE(varne::colour_features(engine, h, s, v));
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(h.at(i, j), 127.5f);
      ASSERT_EQ(s.at(i, j), 0.0f);  // edge strength 0, last row and column saturation 0
      ASSERT_EQ(v.at(i, j), 252.0f);
    }
  }
  EXPECT_EQ(h.at(-1, 0), 0.0f);
  EXPECT_EQ(h.at(m, 0), 0.0f);
}

TEST(Features, HueFeatures) {
  struct Case {
    Colour c;
    // The hue enters the sine as degrees / 360 * pi, so the full circle covers half a turn: red at
    // 0 gives (0 + 1) * 127.5, blue at 240 gives (0.866 + 1) * 127.5 = 237.9.
    float feature;
  } cases[] = {
      {{0, 0, 255}, 127.5f},  // red
      {{255, 0, 0}, static_cast<float>((std::sin(240.0 / 360 * 3.14159265358979323846) + 1) * 127.5)},  // blue
  };
  for (const Case& k : cases) {
    Page page(8, 8, 24, k.c);
    EngineFor engine(page);
    engine.SetParameters(3, 1.2f, 0, 25, 1.0f);  // no quantisation
    varne::FloatMatrix h, s, v;
    ASSERT_TRUE(varne::colour_features(engine, h, s, v));
    // (7, 7) is the last row and column of the 8 x 8 samples, where the second map holds
    // saturation instead of edge strength; a pure colour has 255 there.
    EXPECT_EQ(h.at(7, 7), k.feature);
    EXPECT_EQ(s.at(7, 7), 255.0f);
  }
  EXPECT_NEAR((std::sin(240.0 / 360 * 3.14159265358979323846) + 1) * 127.5, 237.9, 0.05);
  // A red with a little more blue than green: a negative hue, a feature below 127.5.
  Page page(8, 8, 24, Colour{40, 20, 250});
  EngineFor engine(page);
  engine.SetParameters(3, 1.2f, 0, 25, 1.0f);
  varne::FloatMatrix h, s, v;
  ASSERT_TRUE(varne::colour_features(engine, h, s, v));
  // The hue is 60 * (20 - 40) / 230, about -5.2 degrees, giving about 121.7. Wrapped round to
  // 354.8 it would give about 133.3 and fail here.
  EXPECT_LT(h.at(0, 0), 127.5f);
}

TEST(Masks, LocalContrastNeedsSevenCellsAndClearsTheBorder) {
  varne::FloatMatrix x;
  x.resize(10, 6);
  std::vector<std::uint8_t> mask(60, 1);
  varne::local_contrast_mask(x, mask.data(), 40);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 60);  // 6 wide: untouched
  // 7 wide: only the middle column is examined; with contrast it stays.
  x.resize(10, 7);
  x.ref(5, 0) = 200;
  mask.assign(70, 1);
  varne::local_contrast_mask(x, mask.data(), 40);
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 7; ++j) {
      // The three cells along each side are cleared, which leaves column 3 and rows 3 to 6. The
      // 200 at (5, 0) is three columns away and at most two rows away, so it lies in the window of
      // all four.
      const bool kept = j == 3 && i >= 3 && i < 7 && std::abs(i - 5) <= 3;
      EXPECT_EQ(mask[i * 7 + j], kept ? 1 : 0) << i << "," << j;
    }
  }
}

TEST(Masks, CellsKeepTheirMaskWhileAContrastLiesInTheirWindow) {
  varne::FloatMatrix x;
  x.resize(12, 7);
  x.ref(3, 3) = 255;
  std::vector<std::uint8_t> mask(84, 1);
  varne::local_contrast_mask(x, mask.data(), 40);
  // Rows 0 to 2 and 9 to 11 are border. The window of row 6 still reaches up to row 3, where the
  // contrast is; that of row 7 begins at row 4, so its cell is cleared.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(mask[i * 7 + 3], i >= 3 && i <= 6 ? 1 : 0) << i;
}

TEST(Masks, ErosionAndDilation) {
  const int m = 5, n = 6;
  std::vector<std::uint8_t> full(m * n, 1), out(m * n, 7);
  varne::erode3x3(full.data(), out.data(), m, n);
  for (int i = 0; i < m; ++i) {
    // Cells with a neighbour outside the grid are eroded even when the mask is full: 5 x 6 keeps
    // its inner 3 x 4.
    for (int j = 0; j < n; ++j) EXPECT_EQ(out[i * n + j], (i > 0 && j > 0 && i < m - 1 && j < n - 1) ? 1 : 0);
  }
  std::vector<std::uint8_t> dot(m * n, 0);
  dot[2 * n + 2] = 1;
  varne::dilate3x3(dot.data(), out.data(), m, n);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 9);
  varne::erode3x3(dot.data(), out.data(), m, n);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 0);
}

TEST(Labels, EightConnectedRegionsOfMoreThanTwoRuns) {
  // A comb whose three prongs join at the bottom, a diagonal chain, a
  // two-run speck (dropped).
  const char* rows[] = {
      "X.X.X.....X.....",
      "X.X.X......X....",
      "XXXXX.......X...",
      "...........X....",
      "..XX............",
      "..XX............",
  };
  const int m = 6, n = 16;
  std::vector<std::uint8_t> mask(m * n, 0);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) mask[i * n + j] = rows[i][j] == 'X';
  }
  std::vector<std::int32_t> labels;
  std::vector<varne::Region> regions;
  // The comb's prongs start as separate runs and turn out to be one region at row 2. The chain
  // touches just at corners, so it holds together only with diagonal neighbours. The speck has one
  // run in each of two rows, too few to be kept.
  ASSERT_TRUE(varne::label_regions(mask.data(), m, n, labels, regions));
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].x0, 0);
  EXPECT_EQ(regions[0].x1, 4);
  EXPECT_EQ(regions[0].y1, 2);
  EXPECT_EQ(regions[1].x0, 10);
  EXPECT_EQ(regions[1].x1, 12);
  EXPECT_EQ(regions[1].y1, 3);
  EXPECT_EQ(labels[0 * n + 4], 1);  // the third prong is part of the comb
  // A label is the region's index plus one, which leaves 0 free for cells of no region.
  EXPECT_EQ(labels[3 * n + 11], 2);
  EXPECT_EQ(labels[4 * n + 2], 0);  // the speck belongs to no region
}

TEST(Labels, ManyRegionsKeepTheirOwnNumbers) {
  // 400 separate three-row marks: more than 8-bit labels could tell apart.
  const int m = 80, n = 400;
  std::vector<std::uint8_t> mask(m * n, 0);
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 20; ++c) {
      // Three rows give three runs, the least that is kept, and the blank row after each mark
      // stops it from joining the one below.
      for (int k = 0; k < 3; ++k) mask[(r * 4 + k) * n + c * 20] = 1;
    }
  }
  std::vector<std::int32_t> labels;
  std::vector<varne::Region> regions;
  ASSERT_TRUE(varne::label_regions(mask.data(), m, n, labels, regions));
  EXPECT_EQ(regions.size(), 400u);
  // Numbers follow the scan from top to bottom and left to right, so the last mark, at row 76 and
  // column 380, gets 400.
  EXPECT_EQ(labels[(19 * 4) * n + 19 * 20], 400);
}

TEST(Profiles, Periodicity) {
  std::vector<double> even, single, flat, irregular;
  // Three cells high and three low, repeated ten times, is the even case; single has one peak, and
  // the peaks of irregular lie 3, 16, 4, 21 and 3 cells apart.
  for (int i = 0; i < 60; ++i) even.push_back(i % 6 < 3 ? 100 : 0);
  for (int i = 0; i < 30; ++i) single.push_back(i < 15 ? i : 30 - i);
  flat.assign(30, 5);
  const int gaps[] = {2, 15, 3, 20, 2, 9};
  for (int g : gaps) {
    irregular.push_back(100);
    for (int k = 0; k < g; ++k) irregular.push_back(0);
  }
  EXPECT_TRUE(varne::periodic_profile(even));
  EXPECT_FALSE(varne::periodic_profile(single));
  EXPECT_FALSE(varne::periodic_profile(flat));
  EXPECT_FALSE(varne::periodic_profile(irregular));
}

// Boxes are copied by value because the list they come from ends with segment. Their next links
// still refer to that list and must not be followed.
struct Found {
  std::vector<RESERVE_BOX> boxes;
  std::vector<int> progress;
};
// The callback receives nothing but the percentage, so the target is reached through this global.
// record_progress does not check it: segment sets it before the run and clears it afterwards.
std::vector<int>* g_progress = nullptr;
void record_progress(int percent) { g_progress->push_back(percent); }

Found segment(Page& page) {
  Found found;
  g_progress = &found.progress;
  varne::CVARNE_CS engine;
  engine.SetImage(varne::geometry_of(page.dib(), 300, 300), record_progress);
  varne::CBox boxes;
  EXPECT_TRUE(varne::color_block_segmentation(engine, boxes));
  for (RESERVE_BOX* b = boxes.head(); b; b = b->next) found.boxes.push_back(*b);
  g_progress = nullptr;
  return found;
}

// The box found around a rectangle (centre inside), or null.
const RESERVE_BOX* box_around(const Found& f, int x0, int y0, int x1, int y1) {
  // The pointer goes into f.boxes, so f has to outlive it. Of several matches the first in list
  // order is returned.
  for (const RESERVE_BOX& b : f.boxes) {
    const int cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1) return &b;
  }
  return nullptr;
}

TEST(ColourSegmentation, BlankPageFindsNothing) {
  Page page(1240, 1754, 24);
  const Found f = segment(page);
  EXPECT_TRUE(f.boxes.empty());
  // No 65 appears here; that step belongs to the edge pass, which the page-sized photograph below
  // sets off.
  EXPECT_EQ(f.progress, (std::vector<int>{5, 35, 50, 100}));
}

TEST(ColourSegmentation, TextPhotoAndPanelOfAPage) {
  // Half an A4 page at 300 dpi: a block of text lines, a photograph, a tinted
  // panel with a fine dot screen, and a short text line (less than 0.3 inch
  // high).
  Page page(1240, 1754, 24);
  page.text_lines(100, 100, 1100, 600, 18, 30, varne_test::kBlack, 1);
  page.noisy_photo(100, 750, 600, 1250, 2);
  page.flat_panel(750, 750, 1150, 1250, Colour{150, 255, 255}, Colour{90, 205, 205}, 5, 24);
  page.text_lines(100, 1500, 1100, 1530, 18, 30, varne_test::kBlack, 4);
  const Found f = segment(page);
  const RESERVE_BOX* text = box_around(f, 100, 100, 1100, 600);
  const RESERVE_BOX* photo = box_around(f, 100, 750, 600, 1250);
  const RESERVE_BOX* panel = box_around(f, 750, 750, 1150, 1250);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(photo, nullptr);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(text->kind, 1);
  EXPECT_EQ(text->flag, 1);
  EXPECT_EQ(photo->kind, -2);
  EXPECT_EQ(panel->kind, -1);
  // The line covers about 30 rows, 0.1 inch at 300 dpi, where 0.3 inch would be 90 rows. The
  // search strip runs over the whole page width, so no box may be centred there.
  EXPECT_EQ(box_around(f, 0, 1480, 1240, 1550), nullptr);
  EXPECT_EQ(f.progress, (std::vector<int>{5, 35, 50, 100}));
}

TEST(ColourSegmentation, PageSizedPhotographRunsTheEdgePass) {
  Page page(600, 800, 24);
  page.noisy_photo(0, 0, 599, 799, 7);
  const Found f = segment(page);
  EXPECT_EQ(f.progress, (std::vector<int>{5, 35, 50, 65, 100}));
}

TEST(ColourSegmentation, EntryKeepsOnlyTextBoxes) {
  const std::size_t before = pal::global_live_block_count();
  Page page(1240, 1754, 24);
  page.text_lines(100, 100, 1100, 600, 18, 30, varne_test::kBlack, 1);
  page.noisy_photo(100, 750, 600, 1250, 2);
  ASSERT_EQ(VARNE_Initiate(), VARNE_OK);
  // This box is of kind -2, so if the call kept it the loop over GetBlockPtr below would fail.
  VARNE_AddToTail(1, 1, 2, 2, -2, 0);  // emptied first
  ASSERT_EQ(VARNE_ColorSegmentation(page.dib(), nullptr, 150, 150), VARNE_OK);
  int count = 0;
  for (RESERVE_BOX* b = GetBlockPtr(); b; b = b->next, ++count) EXPECT_EQ(b->kind, 1);
  EXPECT_GE(count, 1);
  EXPECT_EQ(VARNE_ColorSegmentation(nullptr, nullptr, 150, 150), VARNE_FAILED);
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(VARNE_ColorSegmentation(page.dib(), nullptr, 150, 150), VARNE_FAILED);
  pal::global_fail_allocations_after(-1);
  VARNE_Terminate();
  // The count has to return to its start after one good and two failed calls, so a failed call may
  // not leave a block behind either.
  EXPECT_EQ(pal::global_live_block_count(), before);
}

}  // namespace
