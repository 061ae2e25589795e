// The engines' records from the shared heap: candidate lists, layout region
// lists and table structures in the layouts of the manager's contract, built
// from the backend's results, and their release.
#pragma once

#include <vector>

#include "ocr/engines/backend/analysis.h"
#include "ocr/engines/backend/recogniser.h"
#include "ocr/manager/public/mrx_records.h"

namespace fvocr {

// The distance of a candidate (lower is better): grows as the recogniser's
// confidence falls, on the scale where a well-read character lies far below
// 910. `penalty` is added to every candidate of a reading judged turned.
short distance_of(float confidence, int penalty);

// A new zeroed character node, or null.
_MRX_CandInf* new_candidate();
// Fills a node's box and candidates from a symbol (box offset by dx, dy).
void fill_candidate(_MRX_CandInf* node, const Symbol& symbol, int dx, int dy, int penalty);
// A list of the symbols in reading order: a full-width space between the
// words of a line (of a column, for vertical writing), a line feed after
// every line but the last. Null for no symbols; `failed` is set when the
// heap refuses a node (the list is then released and null returned).
_MRX_CandInf* candidate_list(const std::vector<Symbol>& symbols, int dx, int dy, int penalty, bool vertical,
                             bool& failed);
int free_candidates(_MRX_CandInf* list);

// A region list in the order given; null when empty or when the heap
// refuses (`failed`).
_MRX_REGN* region_list(const std::vector<Region>& regions, const std::vector<Area>& reversed, bool& failed);
int free_regions(_MRX_REGN* list);

// A table record of a grid; null when the heap refuses.
MRX_TABLECTL* table_record(const TableGrid& grid, int dpi);
// An empty table record for the table builder.
MRX_TABLECTL* empty_table();
int free_table(MRX_TABLECTL* table);
// The table builder: a line (relative to the table origin) added to or
// removed from its line table; 0, 1 no memory, 2 not a horizontal or
// vertical line, or (delete) no such line.
int append_table_line(MRX_TABLECTL* table, short x1, short y1, short x2, short y2);
int delete_table_line(MRX_TABLECTL* table, short x1, short y1, short x2, short y2);
MRX_AloneLine* append_alone_line(MRX_TABLECTL* table);
// The page origin a cell of our tables carries, for its recognition.
bool cell_origin(const MRX_Cell* cell, int& x0, int& y0);

}  // namespace fvocr
