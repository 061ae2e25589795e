// Page analysis on 1-bit images with Leptonica: connected components, skew,
// noise, dilation and erosion, ruling lines and table grids, and the layout
// of a page into typed regions.
#pragma once

#include <optional>
#include <vector>

#include "ocr/engines/backend/bit_image.h"
#include "ocr/engines/backend/recogniser.h"

namespace fvocr {

// True when the centre of the area lies inside one of the boxes.
bool centre_inside(const Area& area, const std::vector<Area>& boxes);

// 8-connected components of black pixels in the area, as boxes in image
// coordinates, in the order of their first pixel (top to bottom, left to
// right).
std::optional<std::vector<Area>> components(const BitView& view, const Area& area);

// The skew of the text in the area, in degrees, positive when the lines rise
// to the right... as Leptonica measures it: positive for a page turned
// clockwise. None when no skew can be measured.
std::optional<double> measure_skew(const BitView& view, const Area& area);
// Turns the area in place by the angle (degrees, positive clockwise on the
// screen) about its centre, bringing in white.
bool rotate_area(const BitView& view, const Area& area, double degrees);

// Turns white letters on a black box into black letters on white: inverts
// the area and clears what then touches its edge (the paper round the box,
// which inverting made black).
bool extract_white_letters(const BitView& view, const Area& area);

// The part of a text area an orientation trial reads: the first lines (the
// rightmost columns of vertical text) from `across` pixels on up to the next
// blank row (column), so that no line is cut through, and along them up to
// about `along` pixels, cut at a blank column (row) where there is one near.
// The whole area when it is smaller.
Area trial_band(const BitView& view, const Area& area, bool vertical, int across, int along);

// Clears components whose box is at most `size` pixels on both sides.
bool clear_noise(const BitView& view, const Area& area, int size);
// Dilates (grow true) or erodes the black of the area by `amount` pixels
// in every direction.
bool grow_area(const BitView& view, const Area& area, int amount, bool grow);

// A ruling line: its box in image coordinates.
struct Rule {
  Area box;
  bool horizontal = true;
};
// Horizontal and vertical ruling lines of the area: runs of black at least
// `minLength` pixels long, found by morphological opening.
std::optional<std::vector<Rule>> ruling_lines(const BitView& view, const Area& area, int minLength);

// A table grid from ruling lines: the distinct row positions (y of the
// horizontal lines) and column positions (x of the vertical lines), the
// cells (merged where a separating line is missing) and the lines that lie
// alone (not part of any cell border).
struct GridCell {
  Area box;     // page coordinates
  int row = 0;  // index of the row line at the cell's top
  int column = 0;
};
struct TableGrid {
  Area box;
  std::vector<int> rows;     // y of each horizontal line, top to bottom
  std::vector<int> columns;  // x of each vertical line, left to right
  std::vector<GridCell> cells;
  std::vector<Rule> lines;   // every ruling line of the table
};
std::optional<TableGrid> table_grid(const BitView& view, const Area& area, int dpi);

// Region kinds of the layout.
enum class RegionKind { Text, VerticalText, Picture, Photo, Table };
struct Region {
  Area box;
  RegionKind kind = RegionKind::Text;
  bool inverse = false;  // white letters on black
};
// The layout of the area: tables from ruling lines, white-on-black blocks,
// photographs (halftone areas), and text blocks from the recogniser's page
// layout. None when the recogniser cannot start.
std::optional<std::vector<Region>> layout_regions(const BitView& view, const Area& area, int dpi,
                                                  const std::string& language);

}  // namespace fvocr
