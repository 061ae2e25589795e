/*
 * Renders synthetic scanned pages from a PageSpec and checks the bitmap against the geometry that
 * the generator reports with it. A test builds a spec, passes it to generate_page and reads pixels
 * back through grey_at, which brings the four depths to one grey scale so that the same thresholds
 * serve for all. bright_box and ink_box then measure where paper or ink really lies, for
 * comparison with page.truth. The tests share no state.
 */
#include "imaging/testing/page_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace fvtest_img {
namespace {

// x and y must lie inside the page, since nothing here checks them. Row 0 is the one at the start
// of the pixel data.
std::uint8_t grey_at(const GeneratedPage& page, std::uint32_t x, std::uint32_t y) {
  const std::byte* row = page.pixels() + page.stride() * y;
  switch (page.depth) {
    case 24: {
      const double b = std::to_integer<int>(row[3 * x]), g = std::to_integer<int>(row[3 * x + 1]),
                   r = std::to_integer<int>(row[3 * x + 2]);
      // The bytes of a pixel come in the order blue, green, red. The weights add up to 1, so a
      // neutral pixel keeps its value, and rounding keeps 200, 200, 200 from falling to 199.
      return static_cast<std::uint8_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
    }
    case 8: return std::to_integer<std::uint8_t>(row[x]);
    // The left pixel of a pair sits in the high four bits. Times 17 spreads 0 to 15 over 0 to 255:
    // the byte 0xA3 gives 170 for an even x and 51 for an odd one.
    case 4: return static_cast<std::uint8_t>(((std::to_integer<int>(row[x / 2]) >> (x % 2 ? 0 : 4)) & 15) * 17);
    // One bit per pixel, leftmost in the highest bit: x = 10 reads bit 5 of byte 1. A set bit is
    // black because palette entry 0 is white.
    default: return (std::to_integer<int>(row[x / 8]) >> (7 - x % 8)) & 1 ? 0 : 255;
  }
}

// The box of pixels brighter than the mid level between backing and paper.
RECT bright_box(const GeneratedPage& page) {
  // The box starts inside out, so the first bright pixel sets all four sides. A page without one
  // returns left = width and right = 0.
  RECT box{static_cast<LONG>(page.width), static_cast<LONG>(page.height), 0, 0};
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x) {
      if (grey_at(page, x, y) < 128) continue;
      box.left = std::min<LONG>(box.left, x);
      box.top = std::min<LONG>(box.top, y);
      box.right = std::max<LONG>(box.right, x + 1);
      box.bottom = std::max<LONG>(box.bottom, y + 1);
    }
  }
  return box;
}

void expect_box_near(const RECT& actual, const RECT& expected, int tolerance) {
  EXPECT_NEAR(actual.left, expected.left, tolerance);
  EXPECT_NEAR(actual.top, expected.top, tolerance);
  EXPECT_NEAR(actual.right, expected.right, tolerance);
  EXPECT_NEAR(actual.bottom, expected.bottom, tolerance);
}

// A sheet of 60 by 80 mm at 100 dpi. The text is off because a letter could fall on a point that a
// test expects to be bright.
PageSpec plain_sheet(unsigned depth, double angle, double shear = 0) {
  PageSpec spec = sheet_spec(60, 80, 100, depth, angle, shear);
  spec.text = false;
  return spec;
}

TEST(PageGenerator, HeaderPaletteAndLayoutAtEveryDepth) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    PageSpec spec = plain_sheet(depth, 0);
    spec.width = 101;  // odd, so padding shows
    GeneratedPage page = generate_page(spec);
    std::int32_t width, height;
    std::uint16_t bits;
    std::uint32_t size;
    std::memcpy(&size, page.block.data(), 4);
    std::memcpy(&width, page.block.data() + 4, 4);
    std::memcpy(&height, page.block.data() + 8, 4);
    std::memcpy(&bits, page.block.data() + 14, 2);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(width, 101);
    EXPECT_EQ(height, static_cast<std::int32_t>(spec.height));
    EXPECT_EQ(bits, depth);
    EXPECT_EQ(page.stride() % 4, 0u);
    // Four bytes for each of the 2^depth entries: 8, 64 and 1024 bytes for depths 1, 4 and 8, and
    // none for 24.
    const std::size_t palette = depth <= 8 ? 4u << depth : 0;
    EXPECT_EQ(page.block.size(), 40 + palette + page.stride() * spec.height);
    if (depth == 1) {
      // grey_at relies on this order when it reads a set bit as black; entry 1 starts four bytes
      // on.
      EXPECT_EQ(std::to_integer<int>(page.block[40]), 255);  // entry 0 white
      EXPECT_EQ(std::to_integer<int>(page.block[44]), 0);
    }
    QDL_IMG_INF info = page.info();
    // The info points into the page's own block and copies nothing, so the page has to outlive it.
    EXPECT_EQ(info.pOrgImg, page.block.data());
    EXPECT_EQ(info.dwWidth, 101u);
    EXPECT_EQ(info.bitsPixel, depth);
    EXPECT_EQ(info.imgDpiX, 100u);
    // Padding stays zero.
    const std::uint64_t used = (std::uint64_t{101} * depth + 7) / 8;
    // Bytes in use round up: at depth 1, 101 pixels take 13 bytes of a 16-byte row and the last
    // three are checked; at depth 4 they take 51 of 52.
    for (std::uint32_t y = 0; y < page.height; ++y) {
      for (std::uint64_t b = used; b < page.stride(); ++b) {
        ASSERT_EQ(std::to_integer<int>(page.pixels()[page.stride() * y + b]), 0) << depth;
      }
    }
  }
}

TEST(PageGenerator, TruthMatchesTheRenderedSheet) {
  struct Case {
    double angle;
    double shear;
  };
  for (const Case c : {Case{0, 0}, Case{3, 0}, Case{-7.5, 0}, Case{20, 0}, Case{-20, 0}, Case{5, 1.5}}) {
    for (unsigned depth : {1u, 8u, 24u}) {
      GeneratedPage page = generate_page(plain_sheet(depth, c.angle, c.shear));
      SCOPED_TRACE(testing::Message() << "angle " << c.angle << " shear " << c.shear << " depth " << depth);
      expect_box_near(bright_box(page), page.truth.rect, 1);
      EXPECT_EQ(page.truth.angleDeg, c.angle);
      // The corners span the sheet: top edge 60 mm, side 80 mm at 100 dpi.
      const PointD* k = page.truth.corners;
      // Corner 0 is the top left, 1 the top right and 3 the bottom left. Sides are whole pixels,
      // 236.2 becoming 236 and 314.96 becoming 315, and neither turn nor shear may change these
      // lengths.
      EXPECT_NEAR(std::hypot(k[1].x - k[0].x, k[1].y - k[0].y), std::round(60 * 100 / 25.4), 1e-6);
      EXPECT_NEAR(std::hypot(k[3].x - k[0].x, k[3].y - k[0].y), std::round(80 * 100 / 25.4), 1e-6);
      // A positive angle turns clockwise: the top edge goes down to the right.
      if (c.angle > 0) {
        EXPECT_GT(k[1].y, k[0].y);
      } else if (c.angle < 0) {
        EXPECT_LT(k[1].y, k[0].y);
      }
      EXPECT_NEAR(page.truth.extremes.top.y, page.truth.rect.top, 1);
      EXPECT_NEAR(page.truth.extremes.left.x, page.truth.rect.left, 1);
      // The backing is dark in the image's corners, the paper bright in its centre.
      EXPECT_LT(grey_at(page, 0, 0), 40);
      EXPECT_GT(grey_at(page, page.width / 2, page.height / 2), 200);
    }
  }
}

TEST(PageGenerator, DepthsAgreeAndPagesRepeat) {
  PageSpec spec = sheet_spec(60, 80, 150, 24, 4);
  spec.seed = 7;
  GeneratedPage colour = generate_page(spec);
  spec.depth = 8;
  GeneratedPage grey = generate_page(spec);
  spec.depth = 4;
  GeneratedPage nibble = generate_page(spec);
  spec.depth = 1;
  GeneratedPage mono = generate_page(spec);
  for (std::uint32_t y = 0; y < spec.height; y += 3) {
    for (std::uint32_t x = 0; x < spec.width; x += 3) {
      const int g = grey_at(grey, x, y);
      ASSERT_NEAR(grey_at(colour, x, y), g, 1);
      // Four bits keep the high half of the grey without rounding: 200 becomes 12, which reads
      // back as 204.
      ASSERT_EQ(grey_at(nibble, x, y), (g >> 4) * 17);
      ASSERT_EQ(grey_at(mono, x, y), g < 128 ? 0 : 255);
    }
  }
  spec.depth = 8;
  EXPECT_EQ(generate_page(spec).block, grey.block);
  spec.seed = 8;
  EXPECT_NE(generate_page(spec).block, grey.block);
}

TEST(PageGenerator, TextLinesLieInsideTheSheet) {
  GeneratedPage page = generate_page(sheet_spec(100, 120, 200, 8, 0));
  std::size_t ink = 0, inkRows = 0;
  const RECT r = page.truth.rect;
  for (LONG y = r.top + 2; y < r.bottom - 2; ++y) {
    std::size_t rowInk = 0;
    for (LONG x = r.left + 2; x < r.right - 2; ++x) rowInk += grey_at(page, x, y) < 128;
    ink += rowInk;
    inkRows += rowInk > 0;
  }
  const double share = static_cast<double>(ink) / ((r.right - r.left) * (r.bottom - r.top));
  EXPECT_GT(share, 0.03);
  EXPECT_LT(share, 0.4);
  // Lines with gaps between them, not one block of ink.
  EXPECT_GT(inkRows, 0u);
  EXPECT_LT(inkRows, static_cast<std::size_t>(r.bottom - r.top) * 3 / 4);
}

TEST(PageGenerator, TextLinesKeepTheirBandsParagraphsAndInk) {
  // An unturned sheet: rows and columns of the image are those of the paper.
  for (std::uint32_t dpi : {100u, 300u}) {
    SCOPED_TRACE(testing::Message() << dpi << " dpi");
    PageSpec spec = sheet_spec(120, 150, dpi, 8, 0);
    spec.seed = 3;
    const GeneratedPage page = generate_page(spec);
    // The layout the generator is held to, in pixels. At 300 dpi the margin is 177.2, the pitch
    // 49.6 and the x-height 21.3, which makes 28 lines on a sheet about 1772 high.
    const double mm = dpi / 25.4, margin = 15 * mm, pitch = 4.2 * mm, xHeight = 1.8 * mm;
    const LONG width = spec.paper.right - spec.paper.left, height = spec.paper.bottom - spec.paper.top;
    const auto lines = static_cast<std::size_t>((height - 2 * margin) / pitch);
    // Ink of each line (ascenders and descenders reach half an x-height and
    // a pixel of rounding out of its band) and how much of it lies in the
    // band itself.
    std::vector<std::size_t> ink(lines), inBand(lines);
    std::vector<LONG> right(lines, 0);
    LONG left = width;
    for (LONG y = 0; y < height; ++y) {
      const double v = y + 0.5;
      const long line = std::lround((v - margin - xHeight / 2) / pitch);
      for (LONG x = 0; x < width; ++x) {
        const std::uint8_t g = grey_at(page, spec.paper.left + x, spec.paper.top + y);
        // Ink and paper only, the ink at the grey asked for.
        ASSERT_TRUE(g == 255 || g == spec.ink) << int(g) << " at " << x << ", " << y;
        if (g == 255) continue;
        ASSERT_GE(line, 0);
        ASSERT_LT(line, static_cast<long>(lines));
        const double within = v - margin - line * pitch;
        ASSERT_GT(within, -0.5 * xHeight - 1) << "row " << y;
        ASSERT_LT(within, 1.5 * xHeight + 1) << "row " << y;
        ++ink[line];
        inBand[line] += within >= 0 && within < xHeight;
        right[line] = std::max(right[line], x + 1);
        left = std::min(left, x);
      }
    }
    EXPECT_NEAR(left, margin, 0.3 * mm);
    // Paragraphs of three to eight lines with a blank line after each; the
    // last line of a paragraph ends short of the others.
    std::size_t run = 0, paragraphs = 0;
    // An empty line closes a paragraph. Two in a row would leave run at 0 and fail the lower
    // bound. A paragraph still open at the end of the sheet is not counted, as it may be cut
    // short.
    for (std::size_t i = 0; i < lines; ++i) {
      if (ink[i] == 0) {
        EXPECT_GE(run, 3u) << "line " << i;
        EXPECT_LE(run, 8u) << "line " << i;
        run = 0;
        ++paragraphs;
        continue;
      }
      ++run;
      // The final line of the sheet is treated neither as last nor as full, because no following
      // line tells which it is.
      const bool last = i + 1 < lines && ink[i + 1] == 0;
      if (last) {
        // At 300 dpi and a width of about 1417 this allows 674, while a full line must reach past
        // 850 and stop by about 1241.
        EXPECT_LE(right[i], 0.6 * width - margin + 1) << "line " << i;
      } else if (i + 1 < lines) {
        EXPECT_LE(right[i], width - margin + 1) << "line " << i;
        EXPECT_GT(right[i], 0.6 * width) << "line " << i;
      }
      // Most of a line's ink is within its x-height.
      EXPECT_GT(inBand[i], ink[i] * 6 / 10) << "line " << i;
    }
    // A paragraph and its blank take at most 9 lines, so 28 lines hold at least three.
    EXPECT_GE(paragraphs, 3u);
  }
}

TEST(PageGenerator, NuisancesLeaveTheTruthOfTheSheet) {
  PageSpec base = plain_sheet(8, 2);
  GeneratedPage plain = generate_page(base);

  PageSpec stripe = base;
  stripe.whiteStripe.edge = Edge::Left;
  stripe.whiteStripe.width = 3;
  GeneratedPage striped = generate_page(stripe);
  for (std::uint32_t y = 0; y < striped.height; ++y) {
    // A width of 3 covers columns 0 to 2 over the full height; column 3 is backing again.
    ASSERT_EQ(grey_at(striped, 2, y), 255);
    ASSERT_LT(grey_at(striped, 3, y), 40);
  }
  stripe.whiteStripe.edge = Edge::Right;
  GeneratedPage right = generate_page(stripe);
  EXPECT_EQ(grey_at(right, right.width - 3, 0), 255);
  EXPECT_LT(grey_at(right, right.width - 4, 0), 40);

  PageSpec streaks = base;
  streaks.streaks = 4;
  GeneratedPage streaked = generate_page(streaks);
  int streakColumns = 0;
  // Row 0 shows only backing, so a grey of exactly 200 there is a streak. The range below leaves
  // room for streaks that share a column.
  for (std::uint32_t x = 0; x < streaked.width; ++x) streakColumns += grey_at(streaked, x, 0) == 200;
  EXPECT_GE(streakColumns, 1);
  EXPECT_LE(streakColumns, 4);

  PageSpec ear = base;
  ear.dogEar = 40;
  GeneratedPage eared = generate_page(ear);
  const PointD tr = eared.truth.corners[1];
  EXPECT_GT(grey_at(plain, static_cast<std::uint32_t>(tr.x - 4), static_cast<std::uint32_t>(tr.y + 4)), 200);
  EXPECT_LT(grey_at(eared, static_cast<std::uint32_t>(tr.x - 4), static_cast<std::uint32_t>(tr.y + 4)), 40);
  // RECT is four LONGs with no padding, so memcmp compares it exactly. The truth stays that of the
  // whole sheet though a corner is missing.
  EXPECT_EQ(std::memcmp(&eared.truth.rect, &plain.truth.rect, sizeof(RECT)), 0);

  PageSpec tab = base;
  tab.tab = {Edge::Right, 50, 60, 20};
  GeneratedPage tabbed = generate_page(tab);
  // The sheet's box ignores the tab, while the outline takes it in; 19 of its 20 pixels are asked
  // for to allow for the turn.
  EXPECT_EQ(std::memcmp(&tabbed.truth.rect, &plain.truth.rect, sizeof(RECT)), 0);
  EXPECT_GE(tabbed.truth.outline.right, plain.truth.rect.right + 19);
  expect_box_near(bright_box(tabbed), tabbed.truth.outline, 1);
}

TEST(PageGenerator, A4SpecFitsTheTurnedSheet) {
  for (double angle : {0.0, 3.0, -20.0}) {
    const PageSpec spec = a4_spec(300, 24, angle);
    EXPECT_EQ(spec.paper.right - spec.paper.left, 2480);
    EXPECT_EQ(spec.paper.bottom - spec.paper.top, 3508);
    GeneratedPage page = generate_page(spec);
    // 5 mm (59 pixels) of backing all round.
    EXPECT_GE(page.truth.rect.left, 57);
    EXPECT_GE(page.truth.rect.top, 57);
    EXPECT_LE(page.truth.rect.right, static_cast<LONG>(page.width) - 57);
    EXPECT_LE(page.truth.rect.bottom, static_cast<LONG>(page.height) - 57);
  }
}

// The box of the ink darker than half grey inside a rectangle.
RECT ink_box(const GeneratedPage& page, const RECT& within) {
  // Inside out at the start, like the box in bright_box. The rectangle must lie within the page.
  RECT box{within.right, within.bottom, within.left, within.top};
  for (LONG y = within.top; y < within.bottom; ++y)
    for (LONG x = within.left; x < within.right; ++x)
      if (grey_at(page, x, y) < 128) {
        box.left = std::min(box.left, x), box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1), box.bottom = std::max(box.bottom, y + 1);
      }
  return box;
}

TEST(PageGenerator, RealFontTextLiesInItsBoxesAtTheSizeAsked) {
  struct Case {
    const char* name;
    Face face;
    std::u32string text;
    bool vertical;
  };
  const Case cases[] = {
      {"Latin", Face::Latin, U"Hello scanner\nsecond line", false},
      {"gothic", Face::Gothic, U"日本語の文章\n二行目です", false},
      {"mincho, vertical", Face::Mincho, U"縦書きの文\n二列目", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageSpec spec = plain_spec(800, 800, 300, 8);
    TextBlock block;
    block.text = c.text;
    block.face = c.face;
    block.sizePt = 12;
    block.x = 100;
    block.y = 100;
    block.vertical = c.vertical;
    spec.blocks.push_back(block);
    const GeneratedPage page = generate_page(spec);
    ASSERT_EQ(page.truth.blockBoxes.size(), 1u);
    ASSERT_EQ(page.truth.lineBoxes[0].size(), 2u);
    const RECT& whole = page.truth.blockBoxes[0];
    // The ink of the page is the block's box (within a pixel of smoothing).
    const RECT ink = ink_box(page, RECT{0, 0, 800, 800});
    expect_box_near(ink, whole, 1);
    const RECT& first = page.truth.lineBoxes[0][0];
    const RECT& second = page.truth.lineBoxes[0][1];
    const double em = pixels_of_points(12, 300);  // 50 pixels
    if (c.vertical) {
      // Columns right to left, each about one em wide.
      EXPECT_GT(first.left, second.right);
      EXPECT_NEAR(first.right - first.left, em, em * 0.25);
    } else {
      EXPECT_GT(second.top, first.bottom);
      // Lines advance by 1.6 em, here 80 pixels. The tops are those of the ink, which vary with
      // the letters, hence the 3 pixels.
      EXPECT_NEAR(second.top - first.top, 1.6 * em, 3);
      EXPECT_GE(first.left, 100);
      EXPECT_LT(first.left, 110);
    }
  }
}

TEST(PageGenerator, WhiteTitlesRulesAndPhotographs) {
  PageSpec spec = plain_spec(900, 600, 300, 8);
  TextBlock title;
  title.text = U"TITLE";
  title.inverse = true;
  title.pad = 10;
  title.x = 50;
  title.y = 50;
  spec.blocks.push_back(title);
  spec.rules.push_back(RECT{50, 300, 850, 304});
  spec.photos.push_back(RECT{500, 350, 800, 550});
  const GeneratedPage page = generate_page(spec);
  const RECT& box = page.truth.blockBoxes[0];
  // The black box reaches the padding round the letters, which are white.
  EXPECT_LT(grey_at(page, box.left + 2, box.top + 2), 10);
  int white = 0;
  for (LONG x = box.left + 10; x < box.right - 10; ++x) white += grey_at(page, x, (box.top + box.bottom) / 2) > 200;
  EXPECT_GT(white, 10);
  // The rule covers rows 300 to 303, so 302 is black and 306 is paper.
  EXPECT_LT(grey_at(page, 400, 302), 10);
  EXPECT_GT(grey_at(page, 400, 306), 245);
  // A photograph has every shade.
  int dark = 0, mid = 0, light = 0;
  for (LONG y = 350; y < 550; y += 3)
    for (LONG x = 500; x < 800; x += 3) {
      const int g = grey_at(page, x, y);
      dark += g < 80, mid += g >= 80 && g < 180, light += g >= 180;
    }
  EXPECT_GT(dark, 100);
  EXPECT_GT(mid, 100);
  EXPECT_GT(light, 100);
  // The same spec draws the same page.
  EXPECT_EQ(generate_page(spec).block, page.block);
}

TEST(PageGenerator, RefusesWhatItCannotDraw) {
  PageSpec spec = plain_sheet(2, 0);
  EXPECT_THROW(generate_page(spec), std::invalid_argument);
  // The depth is made valid again first, so that the second throw can only come from the width.
  spec.depth = 8;
  spec.width = 0;
  EXPECT_THROW(generate_page(spec), std::invalid_argument);
}

}  // namespace
}  // namespace fvtest_img
