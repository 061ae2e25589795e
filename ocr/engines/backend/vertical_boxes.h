// Character boxes of vertical readings.
//
// The vertical model reads a column as a line turned a quarter, and the
// boxes the recogniser reports for the characters of such a line lose their
// place: every one has no width, and its place along the column is the
// place across the turned line. The column's own box is sound, so the
// characters are placed in it from the ink instead.
#pragma once

#include <vector>

#include "ocr/engines/backend/bit_image.h"
#include "ocr/engines/backend/recogniser.h"

namespace fvocr {

// Gives each symbol of a vertical reading the ink box of its character in
// the image: `columns[k]` is the box of column k, and a symbol belongs to
// the column of its `line`. A column's rows are cut at blank rows into
// pieces, a piece much longer than the column is wide is cut into
// character-long parts, and the pieces are joined into as many cells as the
// column has characters, in order, each as close to the column's width in
// length as the pieces allow; each symbol takes the box of the ink of its
// cell. A column without ink, or with fewer rows than characters, shares
// its box out evenly.
void place_vertical_symbols(Pix* image, const std::vector<Area>& columns, std::vector<Symbol>& symbols);

}  // namespace fvocr
