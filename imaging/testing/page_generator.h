// Generated document pages for the imaging tests and benchmarks: a sheet of
// white or tinted paper with lines of text on a dark backing, turned by a
// known angle (and optionally sheared), at any size, resolution and depth,
// with the nuisances a scanner adds (a bright stripe along one image edge,
// vertical streaks, a folded corner, an index tab). Every page comes with its
// truth, so a test knows the angle, the box and the corners it must find.
//
// Geometry: x counts columns to the right, y counts lines down, line 0 is the
// first stored line and the top of the page. Pixel (x, y) covers the square
// [x, x + 1) x [y, y + 1); its value is the share of that square the paper
// covers (edges are anti-aliased), so a sheet at a fractional angle looks as
// a scanner sees it. A positive angle turns the sheet clockwise on the screen
// about the centre of its unturned rectangle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/filters/img_flt_records.h"
#include "imaging/testing/glyphs.h"
#include "pal/base/types.h"

namespace fvtest_img {

struct Rgb {
  std::uint8_t r = 255, g = 255, b = 255;
};

// A block of text drawn with a real font, in paper coordinates (pixels of the
// unturned sheet). Lines are separated by '\n'. Horizontal text starts each
// line at x and puts the top of the first line at y; vertical text writes
// columns from right to left, the first column's right edge at x + its box
// width (so x, y is the block's top-left corner either way) and its
// characters from y downwards.
struct TextBlock {
  std::u32string text;
  Face face = Face::Latin;
  double sizePt = 12;
  double x = 0;
  double y = 0;
  bool vertical = false;
  double lineSpacing = 1.6;  // line pitch in font sizes
  // White letters on a black box that reaches `pad` pixels around the text.
  bool inverse = false;
  double pad = 0;
};

enum class Edge { None, Left, Top, Right, Bottom };

struct PageSpec {
  std::uint32_t width = 0;   // the image, pixels
  std::uint32_t height = 0;  // the image, lines
  unsigned depth = 24;       // 1, 4, 8 or 24
  std::uint32_t dpi = 300;
  // The sheet before it is turned, in image pixels (right and bottom
  // exclusive); it may reach outside the image.
  RECT paper{};
  double angleDeg = 0;  // clockwise on the screen, about the paper's centre
  // The side edges' extra turn against the top edge, in degrees: 0 is a
  // rectangle, a positive shear leans the sides further clockwise.
  double shearDeg = 0;
  Rgb paperColor{};
  Rgb backing{16, 16, 16};
  std::uint8_t ink = 40;  // grey of the text
  // Lines of English words (from the word list, drawn from the seed) in
  // DejaVu Sans as ink and paper without smoothing: from 15 mm inside the
  // sheet's edges (an eighth of its shorter side on a small sheet), a line
  // every 4.2 mm with its x-height of 1.8 mm at the top of its pitch, in
  // paragraphs of three to eight lines with a blank line after each.
  bool text = true;
  std::uint32_t seed = 1;

  // A bright stripe along one edge of the image (Left or Right), full height.
  struct {
    Edge edge = Edge::None;
    std::uint32_t width = 0;
    std::uint8_t level = 255;
  } whiteStripe;
  // Vertical streaks of one pixel over the whole image height, at columns
  // drawn from the seed.
  std::uint32_t streaks = 0;
  std::uint8_t streakLevel = 200;
  // A folded top-right corner: the triangle with legs of this many pixels
  // is missing from the sheet.
  std::uint32_t dogEar = 0;
  // An index tab standing out of one edge of the sheet: along that edge from
  // `offset` for `length` pixels, `depth` pixels deep (paper coordinates).
  struct {
    Edge edge = Edge::None;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t depth = 0;
  } tab;
  // Filing holes through which the backing shows: centre in image pixels,
  // diameter (or side of a square hole) in pixels; anti-aliased.
  struct Hole {
    double x = 0, y = 0;
    double size = 0;
    bool square = false;
  };
  std::vector<Hole> holes;
  // Areas of one colour printed on the paper (a logo, a photograph's flat
  // tint), in image pixels, right and bottom exclusive.
  struct Patch {
    RECT rect{};
    Rgb colour{};
  };
  std::vector<Patch> patches;
  // Text drawn with real fonts, over the sheet's other contents.
  std::vector<TextBlock> blocks;
  // Solid ruling lines and boxes in the ink colour, in paper coordinates
  // (right and bottom exclusive).
  std::vector<RECT> rules;
  // Photographs: a smooth grey picture with grain, in paper coordinates.
  std::vector<RECT> photos;
  // A control sheet's bar code: the two digits (0 .. 99) as two of five with
  // narrow spaces, centred across the sheet in the band 25 to 44 mm below its
  // top edge; -1 prints none. The bar widths in millimetres.
  struct ControlCode {
    int number = -1;
    double narrowMm = 1.8;
    double wideMm = 5.0;
  } controlCode;
};

struct PointD {
  double x = 0;
  double y = 0;
};

struct PageTruth {
  double angleDeg = 0;
  double shearDeg = 0;
  // The sheet's corners after the turn: top-left, top-right, bottom-right,
  // bottom-left of the unturned sheet.
  PointD corners[4];
  // The box of the turned sheet (tab excluded), rounded to whole pixels.
  RECT rect{};
  // The box of everything that is paper, tab included.
  RECT outline{};
  // The extreme points of the turned sheet in the library's order: top,
  // bottom, left, right (each the corner that reaches furthest that way).
  CropSquarePoints extremes{};
  // The box of each text block's ink (the black box of an inverse block),
  // in paper coordinates, right and bottom exclusive; in the order of the
  // spec's blocks.
  std::vector<RECT> blockBoxes;
  // The box of every line (every column of vertical text) of each block.
  std::vector<std::vector<RECT>> lineBoxes;
};

// A generated page: a packed DIB (40-byte header, default palette for 1, 4
// and 8 bits, lines padded to 4 bytes, line 0 on top) in a block the test
// owns, and its truth.
struct GeneratedPage {
  std::vector<std::byte> block;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned depth = 0;
  std::uint32_t dpi = 0;
  PageTruth truth;

  std::uint64_t stride() const;
  std::byte* pixels();
  const std::byte* pixels() const;
  // A record describing the block as the caller's image (ORGN, NORMAL, BGR).
  // It points into this page, so the page must outlive it.
  QDL_IMG_INF info();
};

// Renders the page. Depth 24 stores blue, green, red; 8 and 4 bits hold the
// grey 0.299 R + 0.587 G + 0.114 B (4 bits its high nibble); 1 bit is black
// (1) where that grey is below 128.
GeneratedPage generate_page(const PageSpec& spec);

// A page that is all paper (no backing, no generated text lines), of the
// given size in pixels, at the resolution and depth: paper and image
// coordinates are the same.
PageSpec plain_spec(std::uint32_t width, std::uint32_t height, std::uint32_t dpi, unsigned depth);

// The pixel size of a font size in points at the resolution.
double pixels_of_points(double points, std::uint32_t dpi);

// An A4 sheet (210 x 297 mm) at the resolution, turned by the angle, centred
// in an image just large enough for the turned sheet plus 5 mm of backing all
// round.
PageSpec a4_spec(std::uint32_t dpi, unsigned depth, double angleDeg, double shearDeg = 0);

// A sheet of the given size in millimetres, as a4_spec does.
PageSpec sheet_spec(double widthMm, double heightMm, std::uint32_t dpi, unsigned depth, double angleDeg,
                    double shearDeg = 0);

// A card lying on the backing: centre and size in image pixels, turned
// clockwise on the screen about its centre.
struct Card {
  double cx = 0, cy = 0, w = 0, h = 0;
  double angleDeg = 0;
};

// Paints the cards (without anti-aliasing) with the grey `level` into an
// 8-bit image, line 0 on top: a pixel is card when its centre is.
void paint_cards(std::uint8_t* pixels, std::uint64_t stride, std::uint32_t width, std::uint32_t height,
                 const std::vector<Card>& cards, std::uint8_t level);

}  // namespace fvtest_img
