/*
 * Turns symbols, page regions and table grids into the C records of the engine interface and frees
 * those records again. Records come from the shared heap through heap_new. Candidates and regions
 * form singly linked lists built through a tail pointer, while a table holds line tables sorted by
 * position, each with its own array of lines. Coordinates are narrowed to 16 bits by clamping.
 * Each kind of record has a matching free function here, which also cleans up when a build fails
 * partway. Cells carry a mark and the table's page origin, written by table_record and read back
 * by cell_origin.
 */
#include "ocr/engines/backend/records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ocr/engines/backend/text_codes.h"

namespace fvocr {
namespace {

template <typename T>
T* heap_new() {
  // No constructor runs and nothing is cleared here. Callers use fields such as next, count and
  // maxIndex without setting them first, so they depend on the heap handing out zeroed memory.
  return static_cast<T*>(MRX2MemAlloc(static_cast<LONG>(sizeof(T))));
}

// Values out of range stick to the nearest limit instead of wrapping: 40000 becomes 32767, not
// -25536.
short clamp16(long v) { return static_cast<short>(std::clamp<long>(v, -32768, 32767)); }

// A cell of our tables carries a marker and the table's page origin in its
// engine bytes, so that a cell handed back for recognition can be placed.
constexpr unsigned char kCellMark[4] = {'f', 'v', 'c', 'l'};

MRX_line* new_line(int x1, int y1, int x2, int y2, int thickness) {
  MRX_line* line = heap_new<MRX_line>();
  if (!line) return nullptr;
  line->x1 = clamp16(x1), line->y1 = clamp16(y1), line->x2 = clamp16(x2), line->y2 = clamp16(y2);
  line->style = 0;
  // The width field is a char, hence the limit of 127; a thickness of 0 is stored as 1.
  line->width = static_cast<char>(std::clamp(thickness, 1, 127));
  return line;
}

void free_line(MRX_line* line) {
  if (!line) return;
  // The cell record belongs to its line and goes with it. Lines without a cell pass null here.
  MRX2MemFree(line->celldata);
  MRX2MemFree(line);
}

// The horizontal line table at y (created in order when missing).
template <typename Tables, typename Table>
Table* table_at(Tables* tables, short pos, bool create, short Table::*key) {
  // The tables are kept in ascending order of the key, so the search can stop at the first larger
  // one. With keys 0, 50 and 120, position 80 stops at index 2, 120 moves to index 3 and the new
  // table takes index 2.
  int i = 0;
  for (; i < tables->count; ++i) {
    if (tables->table[i]->*key == pos) return tables->table[i];
    if (tables->table[i]->*key > pos) break;
  }
  // A full set refuses only new positions; an existing table has already been returned by the
  // loop.
  if (!create || tables->count >= MRX_LINE_TABLES) return nullptr;
  Table* table = heap_new<Table>();
  if (!table) return nullptr;
  table->*key = pos;
  for (int k = tables->count; k > i; --k) tables->table[k] = tables->table[k - 1];
  tables->table[i] = table;
  ++tables->count;
  return table;
}

template <typename Table>
bool add_line(Table* table, MRX_line* line) {
  // On false the line still belongs to the caller, who must free it. A null table is accepted, so
  // a failed table_at can be passed straight in.
  if (!table || table->maxIndex >= MRX_LINES_PER_TABLE) return false;
  table->line[table->maxIndex++] = line;
  return true;
}

}  // namespace

short distance_of(float confidence, int penalty) {
  const double p = std::clamp<double>(confidence, 1.0, 100.0) / 100.0;
  // The distance grows with the negative logarithm of the confidence. Without a penalty, 100 gives
  // 40, 50 gives 40 + 4159 = 4199, and anything below about 19 reaches the cap of 9999. The lower
  // clamp to 1 keeps the logarithm finite.
  const double d = 40.0 - 6000.0 * std::log(p) + penalty;
  return static_cast<short>(std::clamp(std::lround(d), 0L, 9999L));
}

_MRX_CandInf* new_candidate() { return heap_new<_MRX_CandInf>(); }

// Expects a fresh node from new_candidate, since unused candidate slots are left as they are. The
// offsets dx and dy move the symbol from the image's coordinates to the caller's.
void fill_candidate(_MRX_CandInf* node, const Symbol& symbol, int dx, int dy, int penalty) {
  node->x = clamp16(symbol.x + dx);
  node->y = clamp16(symbol.y + dy);
  node->width = clamp16(symbol.width);
  node->height = clamp16(symbol.height);
  node->x2 = node->x, node->y2 = node->y, node->width2 = node->width, node->height2 = node->height;
  int k = 0;
  short previous = 0;
  for (const Candidate& c : symbol.candidates) {
    if (k >= MRX_CAND_COUNT || c.text.empty()) continue;
    // Only the first character of a candidate is kept. One without a code is skipped and takes no
    // slot, so the filled slots stay contiguous from 0.
    const std::uint16_t code = candidate_code(c.text[0]);
    if (!code) continue;
    // Later candidates never score better than earlier ones.
    const short d = std::max(distance_of(c.confidence, penalty), previous);
    // Confidences of 90 and then 95 give distances 672 and 348; the second is raised to 672, so
    // the scores never fall along the list.
    node->cand[k].code = code;
    node->cand[k].score = d;
    // The candidate's own confidence in hundredths, 87.5 becoming 8750. It is not adjusted to the
    // order as the score is.
    node->cand[k].value = static_cast<short>(std::lround(std::clamp<float>(c.confidence, 0, 100) * 100));
    previous = d;
    ++k;
  }
  if (k == 0) {
    // A character without a code of the code page reads as a full-width
    // question mark at the worst distance.
    node->cand[0].code = 0x8148;
    node->cand[0].score = 9999;
  }
}

// Besides one node per symbol, the list holds a space node before a symbol that starts a word and
// a line feed node between lines. Null with failed false means there were no symbols.
_MRX_CandInf* candidate_list(const std::vector<Symbol>& symbols, int dx, int dy, int penalty, bool vertical,
                             bool& failed) {
  failed = false;
  _MRX_CandInf* head = nullptr;
  _MRX_CandInf** tail = &head;
  auto append = [&](_MRX_CandInf* node) {
    *tail = node;
    // The tail always points at the slot for the next node, first the head and then the last
    // node's next field, so an empty list needs no special case.
    tail = &node->next;
  };
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const Symbol& s = symbols[i];
    // A space is placed from the symbol before it, so the first symbol never gets one.
    if (s.spaceBefore && i > 0) {
      _MRX_CandInf* space = new_candidate();
      if (!space) break;
      const Symbol& p = symbols[i - 1];
      if (vertical) {
        // Between the two characters down the column.
        space->x = clamp16(std::min(p.x, s.x) + dx);
        space->y = clamp16(p.y + p.height + dy);
        space->width = clamp16(std::max(p.width, s.width));
        space->height = clamp16(std::max(0, s.y - (p.y + p.height)));
      } else {
        space->x = clamp16(p.x + p.width + dx);
        space->y = clamp16(std::min(p.y, s.y) + dy);
        // The space fills the gap: a symbol at x 10 of width 20 followed by one at x 38 gives a
        // space at 30 of width 8. Overlapping symbols give width 0, not a negative one.
        space->width = clamp16(std::max(0, s.x - (p.x + p.width)));
        space->height = clamp16(std::max(p.height, s.height));
      }
      space->cand[0].code = 0x8140;
      // A space scores like a certain character without penalty, which is a distance of 40.
      space->cand[0].score = distance_of(100, 0);
      append(space);
    }
    _MRX_CandInf* node = new_candidate();
    if (!node) {
      failed = true;
      break;
    }
    fill_candidate(node, s, dx, dy, penalty);
    append(node);
    // The last symbol of the list gets no line feed, even when it ends its line.
    if (s.lineEnd && i + 1 < symbols.size()) {
      _MRX_CandInf* feed = new_candidate();
      if (!feed) {
        failed = true;
        break;
      }
      // Where the line ends: after its last character, below it in a column.
      feed->x = clamp16(s.x + (vertical ? 0 : s.width) + dx);
      feed->y = clamp16(s.y + (vertical ? s.height : 0) + dy);
      feed->cand[0].code = 10;
      append(feed);
    }
  }
  if (failed) {
    free_candidates(head);
    return nullptr;
  }
  return head;
}

int free_candidates(_MRX_CandInf* list) {
  while (list) {
    // The link must be read before the node holding it is freed.
    _MRX_CandInf* next = list->next;
    MRX2MemFree(list);
    list = next;
  }
  return 0;
}

_MRX_REGN* region_list(const std::vector<Region>& regions, const std::vector<Area>& reversed, bool& failed) {
  failed = false;
  _MRX_REGN* head = nullptr;
  _MRX_REGN** tail = &head;
  for (const Region& r : regions) {
    _MRX_REGN* node = heap_new<_MRX_REGN>();
    MRX_RECT* rect = heap_new<MRX_RECT>();
    MRX_RECT* rect2 = heap_new<MRX_RECT>();
    if (!node || !rect || !rect2) {
      // This node is not linked yet, so its parts are freed singly, some of them possibly null;
      // free_regions then releases the nodes already in the list.
      MRX2MemFree(node), MRX2MemFree(rect), MRX2MemFree(rect2);
      failed = true;
      free_regions(head);
      return nullptr;
    }
    *rect = MRX_RECT{clamp16(r.box.x), clamp16(r.box.y), clamp16(r.box.width), clamp16(r.box.height)};
    *rect2 = *rect;
    node->rect = rect;
    // The second rectangle is an allocation of its own with equal contents, because free_regions
    // frees both.
    node->rect2 = rect2;
    // Inversion matters for the two text kinds only; pictures, photos and tables keep their type.
    const bool inverse = r.inverse || centre_inside(r.box, reversed);
    switch (r.kind) {
      case RegionKind::Text: node->type = inverse ? MRX_REGION_REVERSED_HORIZONTAL : MRX_REGION_HORIZONTAL_TEXT; break;
      case RegionKind::VerticalText: node->type = inverse ? MRX_REGION_REVERSED_VERTICAL : MRX_REGION_VERTICAL_TEXT; break;
      case RegionKind::Picture: node->type = MRX_REGION_FIGURE; break;
      case RegionKind::Photo: node->type = MRX_REGION_PHOTO; break;
      case RegionKind::Table: node->type = MRX_REGION_TABLE; break;
    }
    *tail = node;
    tail = &node->next;
  }
  return head;
}

int free_regions(_MRX_REGN* list) {
  while (list) {
    _MRX_REGN* next = list->next;
    MRX2MemFree(list->rect);
    MRX2MemFree(list->rect2);
    MRX2MemFree(list);
    list = next;
  }
  return 0;
}

MRX_TABLECTL* empty_table() {
  MRX_TABLECTL* table = heap_new<MRX_TABLECTL>();
  if (!table) return nullptr;
  table->hltables = heap_new<MRX_HlTables>();
  table->vltables = heap_new<MRX_VlTables>();
  if (!table->hltables || !table->vltables) {
    // Whichever part is missing, free_table copes with it, so one call undoes a half-made table.
    free_table(table);
    return nullptr;
  }
  table->co = 10000;
  table->si = 0;
  return table;
}

// The record keeps the table's origin in page coordinates, while its lines and cells are stored
// relative to that origin. On any failure the whole record is freed and null returned.
MRX_TABLECTL* table_record(const TableGrid& grid, int dpi) {
  MRX_TABLECTL* table = empty_table();
  if (!table) return nullptr;
  const int x0 = grid.box.x, y0 = grid.box.y;
  table->x0 = clamp16(x0), table->y0 = clamp16(y0);
  table->xl = clamp16(grid.box.width), table->yl = clamp16(grid.box.height);
  table->xmid = clamp16(grid.box.width / 2), table->ymid = clamp16(grid.box.height / 2);
  // The size of 10.5 point type in pixels: at 300 dpi 43.75, rounded to 44.
  table->charSizeInTable = clamp16(std::lround((dpi > 0 ? dpi : 300) * 10.5 / 72));
  // The slack for matching rules to the grid: 6 pixels at 300 dpi, and never under 3.
  const int tol = std::max(3, (dpi > 0 ? dpi : 300) / 50);
  auto covered = [&](bool horizontal, int at, int from, int to, int& thickness) {
    for (const Rule& r : grid.lines) {
      if (r.horizontal != horizontal) continue;
      const int pos = horizontal ? r.box.y + r.box.height / 2 : r.box.x + r.box.width / 2;
      const int lo = horizontal ? r.box.x : r.box.y, hi = horizontal ? r.box.right() : r.box.bottom();
      // With a slack of 6, a horizontal rule centred at y 500 and running from x 104 to 396 covers
      // the span 100 to 400 at y 503. A single rule must cover the whole span; pieces are not
      // joined.
      if (std::abs(pos - at) <= tol && lo <= from + tol && hi >= to - tol) {
        thickness = horizontal ? r.box.height : r.box.width;
        return true;
      }
    }
    return false;
  };
  bool failed = false;
  // Horizontal lines: one segment per column span, each carrying the cell
  // that starts below it.
  for (std::size_t r = 0; r < grid.rows.size() && !failed; ++r) {
    for (std::size_t c = 0; c + 1 < grid.columns.size() && !failed; ++c) {
      int thickness = 1;
      // A span without a rule gets no segment, and a cell starting there gets no cell record,
      // since cells hang on the line above them.
      if (!covered(true, grid.rows[r], grid.columns[c], grid.columns[c + 1], thickness)) continue;
      auto* lines = table_at<MRX_HlTables, MRX_lineTable>(table->hltables, clamp16(grid.rows[r] - y0), true, &MRX_lineTable::y);
      MRX_line* line = new_line(grid.columns[c] - x0, grid.rows[r] - y0, grid.columns[c + 1] - x0, grid.rows[r] - y0, thickness);
      if (!line || !add_line(lines, line)) {
        // The line was not taken over by a table, so freeing the table below would not reach it.
        free_line(line);
        failed = true;
        break;
      }
      for (const GridCell& cell : grid.cells) {
        // A cell spanning several rows or columns is attached once, at its top left position.
        if (cell.row != static_cast<int>(r) || cell.column != static_cast<int>(c)) continue;
        MRX_Cell* data = heap_new<MRX_Cell>();
        if (!data) {
          // The line is already in its table here, so free_table releases it with the rest.
          failed = true;
          break;
        }
        std::memcpy(data->engine0, kCellMark, 4);
        const short origin[2] = {clamp16(x0), clamp16(y0)};
        // Two shorts right behind the four mark bytes. cell_origin reads the same layout, so both
        // must change together.
        std::memcpy(data->engine0 + 4, origin, 4);
        data->x = clamp16(cell.box.x - x0), data->y = clamp16(cell.box.y - y0);
        data->width = clamp16(cell.box.width), data->height = clamp16(cell.box.height);
        line->celldata = data;
      }
    }
  }
  // Vertical segments run between neighbouring rows in the same way but carry no cells.
  for (std::size_t c = 0; c < grid.columns.size() && !failed; ++c) {
    for (std::size_t r = 0; r + 1 < grid.rows.size(); ++r) {
      int thickness = 1;
      if (!covered(false, grid.columns[c], grid.rows[r], grid.rows[r + 1], thickness)) continue;
      auto* lines = table_at<MRX_VlTables, MRX_VlineTable>(table->vltables, clamp16(grid.columns[c] - x0), true, &MRX_VlineTable::x);
      MRX_line* line = new_line(grid.columns[c] - x0, grid.rows[r] - y0, grid.columns[c] - x0, grid.rows[r + 1] - y0, thickness);
      if (!line || !add_line(lines, line)) {
        free_line(line);
        failed = true;
        break;
      }
    }
  }
  if (failed) {
    free_table(table);
    return nullptr;
  }
  return table;
}

int free_table(MRX_TABLECTL* table) {
  if (!table) return 0;
  if (MRX_HlTables* h = table->hltables) {
    // The counts are capped at the array sizes, so a record with a count that is too large does
    // not lead past the arrays.
    for (int i = 0; i < std::min<int>(h->count, MRX_LINE_TABLES); ++i) {
      if (!h->table[i]) continue;
      for (int k = 0; k < std::min<int>(h->table[i]->maxIndex, MRX_LINES_PER_TABLE); ++k) free_line(h->table[i]->line[k]);
      MRX2MemFree(h->table[i]);
    }
    MRX2MemFree(h);
  }
  if (MRX_VlTables* v = table->vltables) {
    for (int i = 0; i < std::min<int>(v->count, MRX_LINE_TABLES); ++i) {
      if (!v->table[i]) continue;
      for (int k = 0; k < std::min<int>(v->table[i]->maxIndex, MRX_LINES_PER_TABLE); ++k) free_line(v->table[i]->line[k]);
      MRX2MemFree(v->table[i]);
    }
    MRX2MemFree(v);
  }
  MRX2MemFree(table->aloneline);
  MRX2MemFree(table);
  return 0;
}

// Returns 0 when added, 1 when a table is full or memory is short, and 2 for a missing record or a
// slanted line. Coordinates are used as given, without subtracting the table's origin.
int append_table_line(MRX_TABLECTL* table, short x1, short y1, short x2, short y2) {
  if (!table || !table->hltables || !table->vltables) return 2;
  MRX_line* line = nullptr;
  // This test comes first, so a single point counts as a horizontal line. Ends are stored in
  // ascending order: x 50 to 20 becomes 20 to 50.
  if (y1 == y2) {
    auto* lines = table_at<MRX_HlTables, MRX_lineTable>(table->hltables, y1, true, &MRX_lineTable::y);
    if (!lines) return 1;
    line = new_line(std::min(x1, x2), y1, std::max(x1, x2), y2, 1);
    if (!line || !add_line(lines, line)) return free_line(line), 1;
  } else if (x1 == x2) {
    auto* lines = table_at<MRX_VlTables, MRX_VlineTable>(table->vltables, x1, true, &MRX_VlineTable::x);
    if (!lines) return 1;
    line = new_line(x1, std::min(y1, y2), x2, std::max(y1, y2), 1);
    if (!line || !add_line(lines, line)) return free_line(line), 1;
  } else {
    return 2;
  }
  return 0;
}

int delete_table_line(MRX_TABLECTL* table, short x1, short y1, short x2, short y2) {
  if (!table || !table->hltables || !table->vltables) return 2;
  auto remove_from = [&](MRX_line** lines, short& count) {
    for (int k = 0; k < count; ++k) {
      MRX_line* l = lines[k];
      // The line matches in either direction, but its ends must agree exactly. Only the first
      // match is removed.
      const bool same = (l->x1 == x1 && l->y1 == y1 && l->x2 == x2 && l->y2 == y2) ||
                        (l->x1 == x2 && l->y1 == y2 && l->x2 == x1 && l->y2 == y1);
      if (!same) continue;
      free_line(l);
      // Closes the gap so the lines in use stay contiguous. A line table left empty stays in place
      // with a count of 0.
      for (int j = k; j + 1 < count; ++j) lines[j] = lines[j + 1];
      lines[--count] = nullptr;
      return true;
    }
    return false;
  };
  if (y1 == y2) {
    auto* lines = table_at<MRX_HlTables, MRX_lineTable>(table->hltables, y1, false, &MRX_lineTable::y);
    return lines && remove_from(lines->line, lines->maxIndex) ? 0 : 2;
  }
  if (x1 == x2) {
    auto* lines = table_at<MRX_VlTables, MRX_VlineTable>(table->vltables, x1, false, &MRX_VlineTable::x);
    return lines && remove_from(lines->line, lines->maxIndex) ? 0 : 2;
  }
  return 2;
}

// The array grows by one entry per call and may move, so an entry returned earlier must not be
// used after the next call.
MRX_AloneLine* append_alone_line(MRX_TABLECTL* table) {
  if (!table || table->alonelinenum < 0 || table->alonelinenum >= 32767) return nullptr;
  const LONG bytes = static_cast<LONG>(sizeof(MRX_AloneLine)) * (table->alonelinenum + 1);
  void* grown = table->aloneline ? MRX2MemReAlloc(table->aloneline, bytes) : MRX2MemAlloc(bytes);
  // The record is changed only after this check, so a failure leaves its pointer and count as they
  // were.
  if (!grown) return nullptr;
  table->aloneline = static_cast<MRX_AloneLine*>(grown);
  MRX_AloneLine* entry = &table->aloneline[table->alonelinenum++];
  std::memset(entry, 0, sizeof *entry);
  return entry;
}

// False for a null cell or one without the mark, leaving x0 and y0 untouched. Adding the origin to
// the cell's own position gives its place on the page.
bool cell_origin(const MRX_Cell* cell, int& x0, int& y0) {
  if (!cell || std::memcmp(cell->engine0, kCellMark, 4) != 0) return false;
  short origin[2];
  std::memcpy(origin, cell->engine0 + 4, 4);
  x0 = origin[0], y0 = origin[1];
  return true;
}

}  // namespace fvocr
