/*
 * Finds structure in one-bit page images with Leptonica and edits areas of them. Most public
 * functions first cut the wanted area out as a Pix through checked_pix and give nullopt or false
 * if that fails, which differs from an empty result. The finders then add the corner of the
 * clipped area to their boxes, so results are in page coordinates, while the editors write their
 * Pix back with from_pix. layout_regions runs several finders in turn on one working copy and
 * clears what each has found before the next looks.
 */
#include "ocr/engines/backend/analysis.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace fvocr {
namespace {

// The resolution the page layout needs at least.
constexpr int kLayoutDpi = 150;

struct BoxaDeleter {
  void operator()(Boxa* b) const { boxaDestroy(&b); }
};
using BoxaPtr = std::unique_ptr<Boxa, BoxaDeleter>;

std::vector<Area> boxes_of(Boxa* boxa, int dx, int dy) {
  std::vector<Area> out;
  const int n = boxaGetCount(boxa);
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h) == 0) out.push_back(Area{x + dx, y + dy, w, h});
  }
  return out;
}

// On success clipped holds the part of area inside the image, and its corner is the offset between
// Pix and page coordinates. After nullopt it must not be used.
std::optional<PixPtr> checked_pix(const BitView& view, const Area& area, Area& clipped) {
  if (!usable(view)) return std::nullopt;
  clipped = clip(view, area);
  if (clipped.empty()) return std::nullopt;
  PixPtr pix = to_pix(view, clipped);
  if (!pix) return std::nullopt;
  return pix;
}

Area unite(const Area& a, const Area& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return Area{x0, y0, std::max(a.right(), b.right()) - x0, std::max(a.bottom(), b.bottom()) - y0};
}

bool overlaps(const Area& a, const Area& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

int black_pixels(Pix* pix, const Area& box) {
  Box* b = boxCreate(box.x, box.y, box.width, box.height);
  l_int32 count = 0;
  pixCountPixelsInRect(pix, b, &count, nullptr);
  boxDestroy(&b);
  return count;
}

void clear_box(Pix* pix, const Area& box) {
  Box* b = boxCreate(box.x, box.y, box.width, box.height);
  pixClearInRect(pix, b);
  boxDestroy(&b);
}

// Line groups of one table: ruling lines joined through their crossings.
std::vector<TableGrid> find_tables(Pix* pix, int dpi, int dx, int dy) {
  std::vector<TableGrid> tables;
  // At 300 dpi a horizontal run needs 120 pixels and a vertical one 37, a line may be 10 thick,
  // and tol is 6. The fixed minimums take over at low resolution: at 100 dpi, dpi / 50 is 2 and
  // tol stays 3.
  const int hLength = std::max(40, dpi * 2 / 5);
  const int vLength = std::max(16, dpi / 8);
  const int thick = std::max(3, dpi / 30);
  const int tol = std::max(3, dpi / 50);
  PixPtr hmask(pixOpenCompBrick(nullptr, pix, hLength, 1));
  PixPtr vmask(pixOpenCompBrick(nullptr, pix, 1, vLength));
  if (!hmask || !vmask) return tables;
  BoxaPtr hb(pixConnCompBB(hmask.get(), 8));
  BoxaPtr vb(pixConnCompBB(vmask.get(), 8));
  if (!hb || !vb) return tables;
  std::vector<Area> hs, vs;
  for (const Area& a : boxes_of(hb.get(), 0, 0))
    if (a.height <= thick) hs.push_back(a);
  // A vertical line of a table reaches a horizontal line at both ends; the
  // strokes of letters do not.
  auto meets = [&](int x, int y) {
    for (const Area& h : hs)
      if (x >= h.x - tol && x <= h.right() + tol && y >= h.y - tol && y <= h.bottom() + tol) return true;
    return false;
  };
  for (const Area& a : boxes_of(vb.get(), 0, 0)) {
    if (a.width > thick) continue;
    const int cx = a.x + a.width / 2;
    if (meets(cx, a.y) && meets(cx, a.bottom() - 1)) vs.push_back(a);
  }
  // Group lines that cross or touch.
  const std::size_t n = hs.size() + vs.size();
  // One union-find over all lines: horizontal line i has index i, vertical line j has hs.size() +
  // j. A root is its own parent.
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  // Growing the horizontal line alone is enough to join lines that stop less than tol short of
  // each other. Two horizontal lines join only through a vertical one.
  auto grown = [&](const Area& a) { return Area{a.x - tol, a.y - tol, a.width + 2 * tol, a.height + 2 * tol}; };
  for (std::size_t i = 0; i < hs.size(); ++i)
    for (std::size_t j = 0; j < vs.size(); ++j)
      if (overlaps(grown(hs[i]), vs[j])) parent[find(i)] = find(hs.size() + j);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < n; ++i)
    if (std::find(roots.begin(), roots.end(), find(i)) == roots.end()) roots.push_back(find(i));
  for (std::size_t root : roots) {
    TableGrid grid;
    std::vector<Area> rowLines, columnLines;
    for (std::size_t i = 0; i < hs.size(); ++i)
      if (find(i) == root) rowLines.push_back(hs[i]);
    for (std::size_t j = 0; j < vs.size(); ++j)
      if (find(hs.size() + j) == root) columnLines.push_back(vs[j]);
    // A closed cell needs two lines each way, so a lone underline or separator drops out here.
    if (rowLines.size() < 2 || columnLines.size() < 2) continue;
    for (const Area& a : rowLines) grid.box = unite(grid.box, a), grid.lines.push_back({a, true});
    for (const Area& a : columnLines) grid.box = unite(grid.box, a), grid.lines.push_back({a, false});
    // Takes the centre of each line and keeps one position per cluster, so a line broken into
    // pieces counts once. With tol 6, 100, 103 and 240 become 100 and 240. Distances are taken
    // from the first of a cluster, so a cluster can't creep along.
    auto positions = [&](const std::vector<Area>& lines, bool horizontal) {
      std::vector<int> at;
      for (const Area& a : lines) at.push_back(horizontal ? a.y + a.height / 2 : a.x + a.width / 2);
      std::sort(at.begin(), at.end());
      std::vector<int> merged;
      for (int v : at)
        if (merged.empty() || v - merged.back() > tol) merged.push_back(v);
      return merged;
    };
    grid.rows = positions(rowLines, true);
    grid.columns = positions(columnLines, false);
    // Grid cells, merged where no line separates them.
    const std::size_t R = grid.rows.size() > 0 ? grid.rows.size() - 1 : 0, C = grid.columns.size() > 0 ? grid.columns.size() - 1 : 0;
    // A side of a cell counts as drawn only if one single piece spans it from end to end, give or
    // take tol. at is the position across the line, from and to are the ends along it.
    auto covered = [&](const std::vector<Area>& lines, bool horizontal, int at, int from, int to) {
      for (const Area& a : lines) {
        const int pos = horizontal ? a.y + a.height / 2 : a.x + a.width / 2;
        const int lo = horizontal ? a.x : a.y, hi = horizontal ? a.right() : a.bottom();
        if (std::abs(pos - at) <= tol && lo <= from + tol && hi >= to - tol) return true;
      }
      return false;
    };
    // A second union-find, now over grid cells numbered r * C + c. If merging left a single
    // position one way, R or C is 0 and the table gets no cells.
    std::vector<std::size_t> cellParent(R * C);
    std::iota(cellParent.begin(), cellParent.end(), 0);
    auto cfind = [&](std::size_t i) {
      while (cellParent[i] != i) i = cellParent[i] = cellParent[cellParent[i]];
      return i;
    };
    for (std::size_t r = 0; r < R; ++r)
      for (std::size_t c = 0; c < C; ++c) {
        // Looking right and down meets each inner side once. A missing side joins the two cells:
        // with C = 3, cells 1 and 2 become one if columns[2] isn't drawn in row 0.
        if (c + 1 < C && !covered(columnLines, false, grid.columns[c + 1], grid.rows[r], grid.rows[r + 1]))
          cellParent[cfind(r * C + c)] = cfind(r * C + c + 1);
        if (r + 1 < R && !covered(rowLines, true, grid.rows[r + 1], grid.columns[c], grid.columns[c + 1]))
          cellParent[cfind(r * C + c)] = cfind((r + 1) * C + c);
      }
    std::vector<std::size_t> done;
    for (std::size_t i = 0; i < R * C; ++i) {
      const std::size_t root2 = cfind(i);
      if (std::find(done.begin(), done.end(), root2) != done.end()) continue;
      done.push_back(root2);
      std::size_t r0 = R, c0 = C, r1 = 0, c1 = 0;
      for (std::size_t k = 0; k < R * C; ++k)
        if (cfind(k) == root2) r0 = std::min(r0, k / C), c0 = std::min(c0, k % C), r1 = std::max(r1, k / C), c1 = std::max(c1, k % C);
      GridCell cell;
      cell.row = static_cast<int>(r0);
      cell.column = static_cast<int>(c0);
      // The box runs between line centres, and c1 + 1 is the line that closes the last column. dx
      // and dy are added here because grid.rows and grid.columns are still local; they are shifted
      // below.
      cell.box = Area{grid.columns[c0] + dx, grid.rows[r0] + dy, grid.columns[c1 + 1] - grid.columns[c0],
                      grid.rows[r1 + 1] - grid.rows[r0]};
      grid.cells.push_back(cell);
    }
    std::sort(grid.cells.begin(), grid.cells.end(), [](const GridCell& a, const GridCell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    grid.box.x += dx, grid.box.y += dy;
    for (int& r : grid.rows) r += dy;
    for (int& c : grid.columns) c += dx;
    for (Rule& l : grid.lines) l.box.x += dx, l.box.y += dy;
    tables.push_back(std::move(grid));
  }
  return tables;
}

}  // namespace

bool centre_inside(const Area& area, const std::vector<Area>& boxes) {
  const int cx = area.x + area.width / 2, cy = area.y + area.height / 2;
  for (const Area& b : boxes)
    if (cx >= b.x && cx < b.right() && cy >= b.y && cy < b.bottom()) return true;
  return false;
}

std::optional<std::vector<Area>> components(const BitView& view, const Area& area) {
  Area clipped;
  auto pix = checked_pix(view, area, clipped);
  if (!pix) return std::nullopt;
  BoxaPtr boxa(pixConnCompBB(pix->get(), 8));
  if (!boxa) return std::vector<Area>{};
  return boxes_of(boxa.get(), clipped.x, clipped.y);
}

std::optional<double> measure_skew(const BitView& view, const Area& area) {
  Area clipped;
  auto pix = checked_pix(view, area, clipped);
  if (!pix) return std::nullopt;
  l_float32 angle = 0, confidence = 0;
  // The sweep goes 7 degrees to either side in steps of 0.5 at half size, then the search narrows
  // down to 0.01 at full size. Larger turns lie outside its range.
  if (pixFindSkewSweepAndSearch(pix->get(), &angle, &confidence, 2, 1, 7.0f, 0.5f, 0.01f) != 0) return std::nullopt;
  if (confidence <= 0) return std::nullopt;
  // Leptonica reports the turn that deskews; the page itself is turned the
  // other way.
  return -static_cast<double>(angle);
}

// A positive angle turns clockwise, so passing the negative of measure_skew straightens the area.
// The result keeps the size of the clipped area: corners turned out of it are lost and white comes
// in.
bool rotate_area(const BitView& view, const Area& area, double degrees) {
  Area clipped;
  auto pix = checked_pix(view, area, clipped);
  if (!pix) return false;
  if (degrees == 0) return true;
  const float radians = static_cast<float>(degrees * M_PI / 180.0);
  PixPtr turned(pixRotate(pix->get(), radians, L_ROTATE_SAMPLING, L_BRING_IN_WHITE, clipped.width, clipped.height));
  if (!turned) return false;
  from_pix(view, clipped, turned.get());
  return true;
}

namespace {

// The first blank position at or after `from` (before `limit`) in a run of
// ink counts, or `otherwise` when there is none.
int cut_at_blank(const std::vector<int>& ink, int from, int limit, int otherwise) {
  for (int i = from; i < std::min<int>(limit, static_cast<int>(ink.size())); ++i)
    if (ink[i] == 0) return i;
  return otherwise;
}

}  // namespace

// Cuts a large area down to the part where reading starts. across limits the size across the
// lines, along the size in the direction of writing; the image itself isn't changed.
Area trial_band(const BitView& view, const Area& wanted, bool vertical, int across, int along) {
  const Area area = clip(view, wanted);
  if (area.empty() || !usable(view)) return area;
  auto black = [&](int x, int y) {
    return (view.data[static_cast<std::size_t>(y) * view.bytesPerLine + x / 8] & (0x80 >> (x % 8))) != 0;
  };
  // Ink per row and per column of the area, counted from the side where
  // reading starts (the top for lines; the right for columns).
  std::vector<int> rows(area.height, 0), columns(area.width, 0);
  // For vertical writing the columns are counted from the right, so index 0 is where reading
  // starts in both cases.
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x)
      if (black(area.x + x, area.y + y)) ++rows[y], ++columns[vertical ? area.width - 1 - x : x];
  Area band = area;
  const std::vector<int>& first = vertical ? columns : rows;   // across the writing direction
  const std::vector<int>& second = vertical ? rows : columns;  // along it
  const int acrossSize = vertical ? area.width : area.height;
  const int alongSize = vertical ? area.height : area.width;
  int keepAcross = acrossSize, keepAlong = alongSize;
  // Across the lines the cut waits for the next blank, however far: a line
  // cut through reads as other letters. Along them a letter cut at the end
  // does no harm.
  if (acrossSize > across * 3 / 2) keepAcross = cut_at_blank(first, across, acrossSize, acrossSize);
  // An area up to half again the limit stays whole. With along = 1000, 1500 is kept; 1501 is cut
  // at the first blank from 1000 to 1499, else at 1000. Across the lines, a missing blank keeps
  // the full size.
  if (alongSize > along * 3 / 2) keepAlong = cut_at_blank(second, along, along * 3 / 2, along);
  if (vertical) {
    band.x = area.right() - keepAcross;
    band.width = keepAcross;
    band.height = keepAlong;
  } else {
    band.height = keepAcross;
    band.width = keepAlong;
  }
  return band;
}

bool extract_white_letters(const BitView& view, const Area& area) {
  Area clipped;
  auto pix = checked_pix(view, area, clipped);
  if (!pix) return false;
  // Inverted, the letters are ink and the black block is background. White paper round the block
  // is ink now too, but it touches the border and goes with the border components; so does a
  // letter that reaches the edge.
  pixInvert(pix->get(), pix->get());
  PixPtr letters(pixRemoveBorderConnComps(pix->get(), 8));
  if (!letters) return false;
  from_pix(view, clipped, letters.get());
  return true;
}

bool clear_noise(const BitView& view, const Area& area, int size) {
  Area clipped;
  auto pix = checked_pix(view, area, clipped);
  if (!pix) return false;
  if (size <= 0) return true;
  l_int32 changed = 0;
  // Selects the components with both sides at most size, since size + 1 is an exclusive bound;
  // they are then subtracted. With size 3 a 3 by 3 speck goes and a 2 by 10 stroke stays.
  PixPtr small(pixSelectBySize(pix->get(), size + 1, size + 1, 8, L_SELECT_IF_BOTH, L_SELECT_IF_LT, &changed));
  if (!small) return false;
  pixSubtract(pix->get(), pix->get(), small.get());
  from_pix(view, clipped, pix->get());
  return true;
}

bool grow_area(const BitView& view, const Area& area, int amount, bool grow) {
  Area clipped;
  auto pix = checked_pix(view, area, clipped);
  if (!pix) return false;
  if (amount <= 0) return true;
  // An odd brick is centred, so edges move by amount on every side: 3 gives 7. The cap keeps it at
  // 129. Shrinking removes strokes thinner than the brick.
  const int size = 2 * std::min(amount, 64) + 1;
  PixPtr out(grow ? pixDilateBrick(nullptr, pix->get(), size, size) : pixErodeBrick(nullptr, pix->get(), size, size));
  if (!out) return false;
  from_pix(view, clipped, out.get());
  return true;
}

std::optional<std::vector<Rule>> ruling_lines(const BitView& view, const Area& area, int minLength) {
  Area clipped;
  auto pix = checked_pix(view, area, clipped);
  if (!pix) return std::nullopt;
  std::vector<Rule> rules;
  const int length = std::max(minLength, 2);
  // Thickness isn't limited here, unlike in find_tables, so a solid block that is long enough both
  // ways is listed twice.
  for (bool horizontal : {true, false}) {
    PixPtr mask(horizontal ? pixOpenBrick(nullptr, pix->get(), length, 1) : pixOpenBrick(nullptr, pix->get(), 1, length));
    if (!mask) return std::nullopt;
    BoxaPtr boxa(pixConnCompBB(mask.get(), 8));
    if (!boxa) continue;
    for (const Area& a : boxes_of(boxa.get(), clipped.x, clipped.y)) rules.push_back({a, horizontal});
  }
  return rules;
}

std::optional<TableGrid> table_grid(const BitView& view, const Area& area, int dpi) {
  Area clipped;
  auto pix = checked_pix(view, area, clipped);
  if (!pix) return std::nullopt;
  std::vector<TableGrid> tables = find_tables(pix->get(), dpi > 0 ? dpi : 300, clipped.x, clipped.y);
  if (tables.empty()) return std::nullopt;
  // The largest table of the area.
  return *std::max_element(tables.begin(), tables.end(), [](const TableGrid& a, const TableGrid& b) {
    return static_cast<long>(a.box.width) * a.box.height < static_cast<long>(b.box.width) * b.box.height;
  });
}

std::optional<std::vector<Region>> layout_regions(const BitView& view, const Area& area, int dpi,
                                                  const std::string& language) {
  Area clipped;
  auto pixOpt = checked_pix(view, area, clipped);
  if (!pixOpt) return std::nullopt;
  if (dpi <= 0) dpi = 300;
  PixPtr work(pixCopy(nullptr, pixOpt->get()));
  std::vector<Region> regions;
  auto to_page = [&](Area a) {
    a.x += clipped.x, a.y += clipped.y;
    return a;
  };

  // Tables from ruling lines.
  for (const TableGrid& t : find_tables(work.get(), dpi, 0, 0)) {
    // find_tables gets no offset, because clear_box needs the box in the coordinates of work;
    // to_page shifts only the copy that is returned. Cleared rules can't be taken for photographs
    // or black blocks later.
    regions.push_back({to_page(t.box), RegionKind::Table, false});
    clear_box(work.get(), t.box);
  }

  // Photographs: areas of fine dots.
  {
    l_int32 found = 0;
    Pix* text = nullptr;
    PixPtr mask(pixGenerateHalftoneMask(work.get(), &text, &found, nullptr));
    pixDestroy(&text);
    if (mask && found) {
      BoxaPtr boxa(pixConnCompBB(mask.get(), 8));
      const int minimum = dpi / 3;
      std::vector<Area> photos;
      for (const Area& a : boxa ? boxes_of(boxa.get(), 0, 0) : std::vector<Area>{}) {
        if (a.width >= minimum && a.height >= minimum) photos.push_back(a);
      }
      // A part of a photograph's mask that lies inside another part's box
      // is the same photograph.
      for (std::size_t i = 0; i < photos.size(); ++i) {
        bool inside = false;
        for (std::size_t j = 0; j < photos.size() && !inside; ++j) {
          const Area& o = photos[j];
          // For example, (150, 150, 120, 110) lies in (100, 100, 400, 300), because 270 <= 500 and
          // 260 <= 400.
          inside = j != i && photos[i].x >= o.x && photos[i].y >= o.y && photos[i].right() <= o.right() &&
                   photos[i].bottom() <= o.bottom();
        }
        if (inside) continue;
        regions.push_back({to_page(photos[i]), RegionKind::Photo, false});
        clear_box(work.get(), photos[i]);
      }
    }
  }

  // White letters on black: large blocks that are mostly black.
  {
    BoxaPtr boxa(pixConnCompBB(work.get(), 8));
    for (const Area& a : boxa ? boxes_of(boxa.get(), 0, 0) : std::vector<Area>{}) {
      if (a.width < dpi / 4 || a.height < dpi / 12) continue;
      const long total = static_cast<long>(a.width) * a.height;
      // Compares whole numbers for 60 percent: a block of 300 by 100 needs 18000 black pixels.
      if (black_pixels(work.get(), a) * 10L < total * 6) continue;
      // The shape decides the writing direction, a square counting as horizontal; the flag marks
      // white on black.
      regions.push_back({to_page(a), a.width >= a.height ? RegionKind::Text : RegionKind::VerticalText, true});
      clear_box(work.get(), a);
    }
  }

  // Text and pictures of the recogniser's page layout, found on a copy of
  // 150 to 300 dpi when the page has more: letters keep enough pixels for
  // the layout, which then takes a fraction of the time. A reduced pixel is
  // black where any pixel it stands for is, so the blocks scaled back cover
  // all their ink (and stay inside the page, the copy's sides being rounded
  // down).
  int factor = 1;
  while (dpi / (factor * 2) >= kLayoutDpi) factor *= 2;
  // 600 dpi gives factor 4 and 450 gives 2, for copies of 150 and 225 dpi. Below 300 the page is
  // used as it is.
  PixPtr reduced;
  if (factor > 1) {
    reduced.reset(pixReduceRankBinaryCascade(work.get(), 1, factor >= 4 ? 1 : 0, factor >= 8 ? 1 : 0, factor >= 16 ? 1 : 0));
    // Without the copy the full image is used, and the factor must follow or the boxes would come
    // back too large.
    if (!reduced) factor = 1;
  }
  std::optional<std::vector<Block>> blocks =
      Recognisers::layout(factor > 1 ? reduced.get() : work.get(), dpi / factor, language);
  // A failed layout fails the whole call, tables and photographs found so far included.
  if (!blocks) return std::nullopt;
  for (const Block& b : *blocks) {
    const Area box{b.x * factor, b.y * factor, b.width * factor, b.height * factor};
    if (box.empty()) continue;
    switch (b.kind) {
      case BlockKind::Text:
      // Ruled tables are already cleared, so what the layout calls a table is passed on as text.
      case BlockKind::Table: regions.push_back({to_page(box), RegionKind::Text, false}); break;
      case BlockKind::VerticalText: regions.push_back({to_page(box), RegionKind::VerticalText, false}); break;
      case BlockKind::Picture: regions.push_back({to_page(box), RegionKind::Picture, false}); break;
      case BlockKind::Line:
      case BlockKind::Noise: break;
    }
  }
  return regions;
}

}  // namespace fvocr
