// Colours of what the engines recognise, measured in the colour original of
// the current page: mean colours of boxes and masks, the snapping to clean
// colours, and the clustering that gives one text line or one table a small
// set of uniform colours. The callbacks here are handed to the engines.
#include "ocr/manager/colour.h"

#include <algorithm>
#include <cstdlib>

#include "ocr/manager/manager.h"

namespace fvocr {

// Averages pixels of the page's original through OriginalReader, with a 1-bit image of the same
// page choosing which pixels count, and turns the averages into uniform colours. GetBoxColor and
// ExtractFigureColors measure; the callbacks for characters, lines and cells call them, put in
// black or white where nothing could be measured, and write the result into the caller's records,
// in several cases after SnapColour or AssignClusterColours. Everything depends on the shared page
// state: without page().original nothing is measured. The process-wide flag here decides whether
// measuring a 1-bit original uses its palette or the reversed boxes.
int& colour_table_flag() {
  static int flag = 0;
  return flag;
}

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0;

inline uint32_t rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r & 0xFF) | static_cast<uint32_t>(g & 0xFF) << 8 | static_cast<uint32_t>(b & 0xFF) << 16;
}
inline int red_of(uint32_t c) { return c & 0xFF; }
inline int green_of(uint32_t c) { return (c >> 8) & 0xFF; }
inline int blue_of(uint32_t c) { return (c >> 16) & 0xFF; }
// The sum of the three channel differences, from 0 to 765; the fourth byte does not count.
inline int distance(uint32_t a, uint32_t b) {
  return std::abs(red_of(a) - red_of(b)) + std::abs(green_of(a) - green_of(b)) + std::abs(blue_of(a) - blue_of(b));
}

// Holds the colour-table flag at 1 for the life of the object.
struct ColourTableScope {
  // This initialiser runs before the constructor body, so saved holds the value from before the
  // object. A nested scope therefore puts back 1, and the outermost one the original value.
  int saved = colour_table_flag();
  ColourTableScope() { colour_table_flag() = 1; }
  ~ColourTableScope() { colour_table_flag() = saved; }
};

// These are the depths OriginalReader::add can decode. The measuring functions ignore the result
// of add, so other depths have to be turned away first; otherwise pixels would be counted with
// nothing added and the mean would come out black.
bool depth_readable(unsigned bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The leftmost pixel is the top bit of its byte: x = 10 is byte 1, bit 5. There is no bounds
// check, so the caller keeps x and y inside the image.
inline bool bit_set(const MRX_IMAGE& image, int x, int y) {
  return (image.data[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// A 1-bit original measured without its colour table: the reversed reserve
// boxes say whether the first selected pixel lies on white or black.
uint32_t judged_one_bit(int x, int y, bool inverted) {
  const bool reversed = IsPointInReversedBox(x, y) != 0;
  // A selected pixel is black outside a reversed box and white inside one; with inverted set, as
  // for background pixels, the two swap.
  return reversed != inverted ? kWhite : kBlack;
}

}  // namespace

// With light the result leans towards bright channels, without it towards dark ones: (200, 100,
// 60) becomes (255, 255, 0) with light and (255, 0, 0) without. A middle grey such as (120, 120,
// 120) meets none of the conditions and comes back unchanged.
void SnapColour(int r, int g, int b, uint32_t* out, int light) {
  if (!out) return;
  const bool greyish = std::abs(r - g) < 32 && std::abs(g - b) < 32 && std::abs(r - b) < 32;
  const int mean = (r + g + b) / 3;
  int c[3] = {r, g, b};
  if (greyish && light && mean > 152) {
    c[0] = c[1] = c[2] = 255;
  } else if (greyish && !light && mean < 104) {
    c[0] = c[1] = c[2] = 0;
  } else {
    // The tests read this copy and not c, so a channel already snapped does not influence the
    // next. Exceeding one of the two other channels is enough: in (200, 100, 60) with light, green
    // goes to 255 because 1000 > 780, although red is larger.
    const int in[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
      const int o1 = in[(i + 1) % 3], o2 = in[(i + 2) % 3];
      if (light) {
        // Strictly above 1.3 times the other channel: 10 c > 13 o.
        if (10 * in[i] > 13 * o1 || 10 * in[i] > 13 * o2) {
          c[i] = 255;
        } else if (in[i] < 64) {
          c[i] = 0;
        }
      } else {
        if (10 * o1 > 13 * in[i] || 10 * o2 > 13 * in[i]) {
          c[i] = 0;
        } else if (in[i] > 192) {
          c[i] = 255;
        }
      }
    }
  }
  *out = (*out & 0xFF000000u) | rgb(c[0], c[1], c[2]);
}

// Works in place: the colours are read and replaced through the pointers in items. When memory
// runs out, no item has been changed yet.
int AssignClusterColours(uint32_t* const* items, int count, uint32_t seed, int light) {
  if (count <= 0) return MRX_OK;
  constexpr int kClusters = 8;
  uint32_t centre[kClusters] = {seed};
  int n = 1;
  while (n < kClusters) {
    // Each round adds the item that lies farthest from its nearest centre. chosen stays -1 only
    // when every item already equals a centre, and the test for best == 0 leaves the loop before
    // chosen is used.
    int best = 0, chosen = -1;
    for (int i = 0; i < count; ++i) {
      int nearest = INT32_MAX;
      for (int k = 0; k < n; ++k) nearest = std::min(nearest, distance(*items[i], centre[k]));
      if (nearest > best) {
        best = nearest;
        chosen = i;
      }
    }
    if (best == 0) break;
    centre[n++] = *items[chosen] & kWhite;
  }
  // Each item's cluster, kept in one shared-heap block.
  auto* member = static_cast<int*>(heap_alloc(sizeof(int) * static_cast<std::size_t>(count)));
  if (!member) return MRX_ERR_MEMORY;
  uint32_t sum[kClusters][3] = {};
  unsigned members[kClusters] = {};
  for (int i = 0; i < count; ++i) {
    int nearest = 0;
    for (int k = 1; k < n; ++k) {
      // On a tie the lower-numbered cluster wins. The items are assigned once; the centres are not
      // recomputed afterwards.
      if (distance(*items[i], centre[k]) < distance(*items[i], centre[nearest])) nearest = k;
    }
    member[i] = nearest;
    sum[nearest][0] += red_of(*items[i]);
    sum[nearest][1] += green_of(*items[i]);
    sum[nearest][2] += blue_of(*items[i]);
    ++members[nearest];
  }
  uint32_t colour[kClusters] = {};
  for (int k = 0; k < n; ++k) {
    // The seed need not match an item, so cluster 0 can be empty: white characters seeded with
    // black all go to cluster 1. The test avoids a division by zero, and an empty cluster keeps
    // colour 0.
    if (members[k]) colour[k] = rgb(sum[k][0] / members[k], sum[k][1] / members[k], sum[k][2] / members[k]);
  }
  // Groups of clusters, each ended by -1; merged while two of them hold
  // clusters at distance 60 or less.
  int group[kClusters][kClusters + 1];
  int groups = n;
  for (int k = 0; k < n; ++k) {
    group[k][0] = k;
    group[k][1] = -1;
  }
  auto size_of = [&](int a) {
    int s = 0;
    while (group[a][s] >= 0) ++s;
    return s;
  };
  bool merged = true;
  while (merged) {
    merged = false;
    for (int a = 0; a < groups && !merged; ++a) {
      for (int b = a + 1; b < groups && !merged; ++b) {
        for (int p = 0; group[a][p] >= 0 && !merged; ++p) {
          for (int q = 0; group[b][q] >= 0 && !merged; ++q) {
            // One close pair joins two whole groups, so groups can form chains. Greys of 0, 20 and
            // 40 end up together: each neighbour is 60 away, although 0 and 40 are 120 apart.
            if (distance(colour[group[a][p]], colour[group[b][q]]) > 60) continue;
            int end = size_of(a);
            for (int m = 0; group[b][m] >= 0; ++m) group[a][end++] = group[b][m];
            group[a][end] = -1;
            // The last group moves into slot b, which keeps the groups packed. The loop indices no
            // longer fit after that, so merged ends all four loops and the scan starts again from
            // the first pair.
            std::copy(group[groups - 1], group[groups - 1] + kClusters + 1, group[b]);
            --groups;
            merged = true;
          }
        }
      }
    }
  }
  uint32_t snapped[kClusters] = {};
  for (int a = 0; a < groups; ++a) {
    uint32_t s[3] = {};
    unsigned total = 0;
    for (int m = 0; group[a][m] >= 0; ++m) {
      const int k = group[a][m];
      for (int c = 0; c < 3; ++c) s[c] += sum[k][c];
      // Sums and counts are added up instead of averaging the cluster means, so larger clusters
      // weigh more: three items with red 100 and one with red 120 give 105, not 110.
      total += members[k];
    }
    // SnapColour keeps the fourth byte of out, so starting from 0 clears that byte in the items.
    uint32_t out = 0;
    if (total) {
      SnapColour(static_cast<int>(s[0] / total), static_cast<int>(s[1] / total), static_cast<int>(s[2] / total), &out,
                 light);
    } else {
      SnapColour(0, 0, 0, &out, light);
    }
    for (int m = 0; group[a][m] >= 0; ++m) snapped[group[a][m]] = out;
  }
  for (int i = 0; i < count; ++i) *items[i] = snapped[member[i]];
  heap_free(member);
  return MRX_OK;
}

// mode selects the pixels: 0 takes those set in the binary image, 2 those in an all-zero byte of
// it, and other values the whole box. On -1 the output may already have been set to 0, so callers
// supply their own fallback.
extern "C" int GetBoxColor(int x, int y, int w, int h, LONG* colour, int mode) {
  PageState& p = page();
  if (!p.original || !colour) return -1;
  if (SetCurrentImage(0, nullptr, &p.copy) != MRX_OK) return -1;
  *colour = 0;
  const MRX_IMAGE* binary = &p.copy;
  if (!p.colour_source_flag) {
    if (MakeBinaryImage(&p.binary) != MRX_OK) return -1;
    binary = &p.binary;
  }
  const BITMAPINFOHEADER* dib = p.original;
  if (!depth_readable(dib->biBitCount)) return -1;
  // Clipped to the page on every side: a box that starts above or left of
  // the page is read from row and column 0.
  const int width = std::min<int>(dib->biWidth, binary->width);
  // The original and the binary image are read at the same coordinates, so the smaller of the two
  // sets the limit. A negative biHeight leaves no rows and ends in -1.
  const int height = std::min<int>(dib->biHeight, binary->height);
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = static_cast<int>(std::min<long>(static_cast<long>(x) + w, width)) - 1;
  const int y1 = static_cast<int>(std::min<long>(static_cast<long>(y) + h, height)) - 1;
  // Only the rows are tested here. A box without columns selects no pixel and gets its -1 from the
  // count further down.
  if (y0 > y1) return -1;
  const bool one_bit = dib->biBitCount == 1;
  const OriginalReader reader(dib);
  long r = 0, g = 0, b = 0, count = 0;
  for (int row = y0; row <= y1; ++row) {
    const unsigned char* line = binary->data + static_cast<std::size_t>(row) * binary->bytes_per_line;
    for (int col = x0; col <= x1; ++col) {
      if (mode == 0 && !((line[col >> 3] >> (7 - (col & 7))) & 1)) continue;
      // The whole byte is tested, so background close to ink is left out as well: one set pixel at
      // column 13 excludes columns 8 to 15.
      if (mode == 2 && line[col >> 3] != 0) continue;
      // This sits inside the loop because the answer depends on where the first selected pixel
      // lies. The rest of the box is not looked at.
      if (one_bit && !colour_table_flag()) {
        *colour = static_cast<LONG>(judged_one_bit(col, row, mode == 2));
        return 0;
      }
      reader.add(col, row, r, g, b);
      ++count;
    }
  }
  if (count == 0) return -1;
  // For a 1-bit original the mean red alone decides between pure white and black: with red 255 on
  // 150 of 200 pixels and 0 on the others, the mean of 191 gives white.
  if (one_bit) {
    *colour = static_cast<LONG>(r / count > 128 ? kWhite : kBlack);
  } else {
    *colour = static_cast<LONG>(rgb(static_cast<int>(r / count), static_cast<int>(g / count), static_cast<int>(b / count)));
  }
  return 0;
}

extern "C" int ExtractFigureColors(int x, int y, MRX_IMAGE* mask, unsigned* colour) {
  const BITMAPINFOHEADER* dib = page().original;
  if (!dib || !mask || !mask->data || !colour || !depth_readable(dib->biBitCount)) return -1;
  // The mask record is cut so that it stays on the page.
  if (x + mask->width > dib->biWidth) mask->width = static_cast<short>(std::max<LONG>(dib->biWidth - x, 0));
  // The caller's record is changed, but bytes_per_line stays as it was, so the rows are still
  // found. A mask wholly past the right or bottom edge gets size 0.
  if (y + mask->height > dib->biHeight) mask->height = static_cast<short>(std::max<LONG>(dib->biHeight - y, 0));
  const bool one_bit = dib->biBitCount == 1;
  if (one_bit && !colour_table_flag()) {
    // The mask's pixels are not consulted in this case: its corner alone is judged, so the corner
    // has to lie on the page.
    if (x < 0 || y < 0 || x >= dib->biWidth || y >= dib->biHeight) return -1;
    *colour = judged_one_bit(x, y, false);
    return 0;
  }
  const OriginalReader reader(dib);
  long r = 0, g = 0, b = 0, count = 0;
  // A mask that starts above or left of the page is entered further in: with x = -3 reading begins
  // at mask column 3, which is page column 0.
  for (int my = std::max(0, -y); my < mask->height; ++my) {
    for (int mx = std::max(0, -x); mx < mask->width; ++mx) {
      if (!bit_set(*mask, mx, my)) continue;
      reader.add(x + mx, y + my, r, g, b);
      ++count;
    }
  }
  if (count == 0) return -1;
  if (one_bit) {
    *colour = r / count >= 129 ? kWhite : kBlack;
  } else {
    *colour = rgb(static_cast<int>(r / count), static_cast<int>(g / count), static_cast<int>(b / count));
  }
  return 0;
}

namespace {

// A character's colour measured over its box: the fallback when there is none.
uint32_t measured_char_colour(const _MRX_CandInf& c, int light) {
  LONG colour = 0;
  if (GetBoxColor(c.x, c.y, c.width, c.height, &colour, 0) == -1) return light ? kWhite : kBlack;
  return static_cast<uint32_t>(colour);
}

// Candidates of the double-size page in page pixels during the call.
struct CandidateScale {
  _MRX_CandInf* list;
  // Decided once at construction, so the destructor undoes exactly the scaling that was done, even
  // if the page flags have changed in between.
  bool active;
  CandidateScale(_MRX_CandInf* l)
      : list(l), active(page().double_active && page().double_engine_flag && page().scale > 1) {
    if (active) ScaleCandidatesDown(list, page().scale);
  }
  ~CandidateScale() {
    if (active) ScaleCandidatesUp(list, page().scale);
  }
};

bool is_space_code(unsigned short code) { return code == 32 || code == 10 || code == 0x8140 || code == 0x0D0A; }

}  // namespace

// An empty list gives 2. The candidates stay in page pixels until the function returns, on the
// error paths too, because scale is released last.
extern "C" int SetCharColors(_MRX_CandInf** list, int light) {
  if (!list || !*list) return 2;
  const CandidateScale scale(*list);
  int count = 0;
  for (_MRX_CandInf* c = *list; c; c = c->next) ++count;
  auto* items = static_cast<uint32_t**>(heap_alloc(sizeof(uint32_t*) * static_cast<std::size_t>(count)));
  if (!items) return MRX_ERR_MEMORY;
  uint32_t seed = kBlack;
  int i = 0;
  for (_MRX_CandInf* c = *list; c; c = c->next) {
    c->colour = measured_char_colour(*c, light);
    // The seed is the last character that is not pure white, whose channels would sum to 765. If
    // all are white it stays black.
    if (red_of(c->colour) + green_of(c->colour) + blue_of(c->colour) < 765) seed = c->colour & kWhite;
    // The pointers lead to the colour fields themselves, so the clustering writes its result
    // straight into the list.
    items[i++] = &c->colour;
  }
  const int clustered = AssignClusterColours(items, count, seed, light);
  heap_free(items);
  // If the clustering fails, the candidates keep their individually measured colours.
  if (clustered != MRX_OK) return clustered;
  bool seen = false;
  uint32_t previous = 0;
  for (_MRX_CandInf* c = *list; c; c = c->next) {
    if (is_space_code(c->cand[0].code)) {
      // A space takes the colour of the nearest earlier character that is not a space. Leading
      // spaces have none; with light they get all four bytes set, which differs from kWhite in the
      // fourth byte.
      c->colour = seen ? previous : (light ? 0xFFFFFFFFu : 0u);
    } else {
      seen = true;
      previous = c->colour;
    }
  }
  return MRX_OK;
}

extern "C" int SetCandColor(_MRX_CandInf* candidate, int light) {
  if (!candidate) return MRX_OK;
  // Only this candidate is scaled, not what follows it.
  _MRX_CandInf* next = candidate->next;
  candidate->next = nullptr;
  {
    const CandidateScale scale(candidate);
    const uint32_t c = measured_char_colour(*candidate, light);
    uint32_t out = 0;
    SnapColour(red_of(c), green_of(c), blue_of(c), &out, light);
    candidate->colour = out;
  }
  // The inner block has ended, so the candidate has been scaled back up while it was still cut
  // off. Restoring next any earlier would scale the rest of the list up without its having been
  // scaled down.
  candidate->next = next;
  return MRX_OK;
}

namespace {

// An index out of range or an empty slot counts as success and changes nothing. The line's
// coordinates go to GetBoxColor as they are, with mode 1, so every pixel of the line's box is
// averaged.
int set_line_colour(MRX_lineTable* lines, int light, int index, bool vertical) {
  if (!lines || index < 0 || index >= MRX_LINES_PER_TABLE || !lines->line[index]) return MRX_OK;
  const ColourTableScope scope;
  MRX_line& line = *lines->line[index];
  LONG colour = 0;
  const int found = vertical ? GetBoxColor(line.x1, line.y1, line.width, line.y2 - line.y1, &colour, 1)
                             : GetBoxColor(line.x1, line.y1, line.x2 - line.x1, line.width, &colour, 1);
  if (found == -1) {
    // Without a measurement the old value of line.color serves as a yes or no: with light, nonzero
    // means white and zero black; without light it is the other way round.
    const bool white = light ? line.color != 0 : line.color == 0;
    colour = static_cast<LONG>(white ? kWhite : kBlack);
  }
  uint32_t out = 0;
  const auto c = static_cast<uint32_t>(colour);
  SnapColour(red_of(c), green_of(c), blue_of(c), &out, light);
  line.color = static_cast<LONG>(out);
  return MRX_OK;
}

}  // namespace

extern "C" int SetHLineColors(MRX_lineTable* lines, int light, int index) {
  return set_line_colour(lines, light, index, false);
}
extern "C" int SetVLineColors(MRX_lineTable* lines, int light, int index) {
  return set_line_colour(lines, light, index, true);
}

namespace {

// The band mask of a slanted line from (ax, ay) to (bx, by) with the given
// width, cut from the binary page: along the line's longer extent (x for a
// horizontal line, y for a vertical one) one column per step, width pixels
// across from where the line passes. The mask's corner goes to (mx, my).
// 0, or 1 when the mask cannot be allocated (or 2 when it would be empty).
int MakeLineMask(MRX_IMAGE& mask, const MRX_IMAGE& binary, int ax, int ay, int bx, int by, int width, bool vertical,
                 int& mx, int& my) {
  if (vertical) {
    std::swap(ax, ay);
    std::swap(bx, by);
  }
  // From here ax and bx run along the line and ay and by across it, for both directions. Ordering
  // the ends lets the loop below count upwards only.
  if (ax > bx) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const int page_along = vertical ? binary.height : binary.width;
  const int page_across = vertical ? binary.width : binary.height;
  const int start = std::max(ax, 0);
  const int along = std::min(bx, page_along) - start;
  const int top = std::max(std::min(ay, by) - width / 2, 0);
  const int across = std::min(width + std::abs(by - ay), page_across - top);
  if (along <= 0 || across <= 0 || width <= 0) return 2;
  const int mw = vertical ? across : along, mh = vertical ? along : across;
  mask.width = static_cast<short>(mw);
  mask.height = static_cast<short>(mh);
  mask.bytes_per_line = static_cast<short>((mw + 7) / 8);
  mask.reserved = 0;
  mask.data = static_cast<unsigned char*>(heap_alloc(image_bytes(mask) ? image_bytes(mask) : 1));
  if (!mask.data) return MRX_ERR_MEMORY;
  const bool rises = by < ay;
  const int travel = across - width;
  for (int i = 0; i < along; ++i) {
    // The rounded shift across the line at step i. From (0, 10) to (100, 20) with width 4, top is
    // 8 and travel 10; step 50 gives 1100 / 200 = 5, so mask rows 5 to 8 are used, which are page
    // rows 13 to 16.
    const int offset = travel > 0 ? (2 * i * travel + along) / (2 * along) : 0;
    const int first = rises ? std::max(travel - offset, 0) : offset;
    for (int k = first; k < first + width && k < across; ++k) {
      const int px = vertical ? top + k : start + i, py = vertical ? start + i : top + k;
      // Only pixels set in the binary page enter the mask, so paper inside the band does not
      // dilute the mean.
      if (!bit_set(binary, px, py)) continue;
      const int qx = vertical ? k : i, qy = vertical ? i : k;
      mask.data[static_cast<std::size_t>(qy) * mask.bytes_per_line + (qx >> 3)] |=
          static_cast<unsigned char>(0x80 >> (qx & 7));
    }
  }
  mx = vertical ? top : start;
  my = vertical ? start : top;
  return MRX_OK;
}

// One line of a table in page coordinates, whatever kind of record it came from; colour points
// back at the field that receives the result.
struct TableLine {
  int ax, ay, bx, by, width, style;
  bool vertical;
  bool alone;
  uint32_t* colour;
};

// A table line's colour: 0, or 1 when its mask cannot be had.
int measure_table_line(const TableLine& t, const MRX_IMAGE* binary, int light, uint32_t& out) {
  const BITMAPINFOHEADER* dib = page().original;
  const bool one_bit = dib && dib->biBitCount == 1;
  // Style 0 is not measured: it is white, except for a 1-bit original with light, where it is
  // black.
  if (t.style == 0) {
    out = one_bit && light ? kBlack : kWhite;
    return MRX_OK;
  }
  if (one_bit) {
    // Without the automatic line completion's mark the colour follows the
    // style: a drawn line is black, or white with light.
    out = light ? kWhite : kBlack;
    return MRX_OK;
  }
  const uint32_t fallback = light ? kWhite : kBlack;
  const bool straight = t.vertical ? t.ax == t.bx : t.ay == t.by;
  if (straight) {
    LONG colour = 0;
    const int x = t.alone ? std::max(t.ax, 0) : t.ax, y = t.alone ? std::max(t.ay, 0) : t.ay;
    // The end points belong to the line, hence the + 1. The strip is one pixel thick whatever
    // t.width says, and mode 0 counts only its set pixels.
    const int found = t.vertical ? GetBoxColor(x, y, 1, t.by - y + 1, &colour, 0)
                                 : GetBoxColor(x, y, t.bx - x + 1, 1, &colour, 0);
    out = found == -1 ? fallback : static_cast<uint32_t>(colour);
    return MRX_OK;
  }
  if (!binary || !binary->data) {
    out = fallback;
    return MRX_OK;
  }
  MRX_IMAGE mask{};
  int mx = 0, my = 0;
  const int made = MakeLineMask(mask, *binary, t.ax, t.ay, t.bx, t.by, std::max(t.width, 1), t.vertical, mx, my);
  if (made == MRX_ERR_MEMORY) return MRX_ERR_MEMORY;
  unsigned colour = 0;
  // An empty mask or one without set pixels falls back to the plain colour; only a lack of memory
  // is reported to the caller.
  out = made == MRX_OK && ExtractFigureColors(mx, my, &mask, &colour) == 0 ? colour : fallback;
  free_image(mask);
  return MRX_OK;
}

}  // namespace

// Horizontal, vertical and stand-alone lines go into one clustering, so they share one set of
// colours across the table.
extern "C" int SetTableColors(MRX_TABLECTL** table, MRX_IMAGE* binary, int light) {
  if (!table || !*table) return MRX_OK;
  const ColourTableScope scope;
  MRX_TABLECTL& t = **table;
  const int x0 = t.x0, y0 = t.y0;
  int count = 0;
  // The same walk serves both passes, so the count from the first is the number of items the
  // second fills. Both skip empty table and line slots alike.
  auto each_line = [&](auto&& visit) {
    auto walk = [&](auto* tables, bool vertical) {
      for (int k = 0; tables && k < std::min<int>(tables->count, MRX_LINE_TABLES); ++k) {
        const auto* lt = tables->table[k];
        for (int m = 0; lt && m < std::min<int>(lt->maxIndex, MRX_LINES_PER_TABLE); ++m) {
          if (MRX_line* l = lt->line[m]) {
            visit(TableLine{x0 + l->x1, y0 + l->y1, x0 + l->x2, y0 + l->y2, static_cast<unsigned char>(l->width),
                            l->style, vertical, false, reinterpret_cast<uint32_t*>(&l->color)});
          }
        }
      }
    };
    walk(t.hltables, false);
    walk(t.vltables, true);
    for (int k = 0; t.aloneline && k < t.alonelinenum; ++k) {
      MRX_AloneLine& a = t.aloneline[k];
      const bool vertical = std::abs(a.y2 - a.y1) > std::abs(a.x2 - a.x1);
      visit(TableLine{x0 + a.x1, y0 + a.y1, x0 + a.x2, y0 + a.y2, 1, 1, vertical, true, &a.colour});
    }
  };
  each_line([&](const TableLine&) { ++count; });
  if (count == 0) return MRX_OK;
  auto* items = static_cast<uint32_t**>(heap_alloc(sizeof(uint32_t*) * static_cast<std::size_t>(count)));
  if (!items) return MRX_ERR_MEMORY;
  int i = 0, failed = MRX_OK;
  uint32_t seed = kBlack;
  int lowest = INT32_MAX;
  each_line([&](const TableLine& line) {
    // The walk cannot be broken off from here, so after a failure the remaining visits do nothing.
    if (failed != MRX_OK) return;
    uint32_t colour = 0;
    failed = measure_table_line(line, binary, light, colour);
    if (failed != MRX_OK) return;
    *line.colour = colour;
    const int sum = red_of(colour) + green_of(colour) + blue_of(colour);
    // The darkest line becomes the seed, whatever light says; among equals the first one visited
    // wins.
    if (sum < lowest) {
      lowest = sum;
      seed = colour;
    }
    items[i++] = line.colour;
  });
  const int clustered = failed == MRX_OK ? AssignClusterColours(items, count, seed, light) : failed;
  heap_free(items);
  return clustered;
}

// Cells are reached through the horizontal lines that carry celldata. Their colours stay plain
// averages, neither snapped nor clustered, and a 1-bit original follows the colour-table flag as
// it stands on entry.
extern "C" int SetCellColors(MRX_TABLECTL** table, int light) {
  if (!table || !*table || !(*table)->hltables) return MRX_OK;
  MRX_TABLECTL& t = **table;
  for (int k = 0; k < std::min<int>(t.hltables->count, MRX_LINE_TABLES); ++k) {
    const MRX_lineTable* lt = t.hltables->table[k];
    for (int m = 0; lt && m < std::min<int>(lt->maxIndex, MRX_LINES_PER_TABLE); ++m) {
      const MRX_line* l = lt->line[m];
      if (!l || !l->celldata) continue;
      MRX_Cell& cell = *l->celldata;
      LONG colour = 0;
      if (GetBoxColor(t.x0 + cell.x, t.y0 + cell.y, cell.width, cell.height, &colour, 2) == -1) {
        // The opposite of the fallback for characters, because here the background is wanted.
        colour = static_cast<LONG>(light ? kBlack : kWhite);
      }
      cell.colour = static_cast<uint32_t>(colour);
    }
  }
  return MRX_OK;
}

}  // namespace fvocr
