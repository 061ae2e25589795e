// The edittext module: measures a recognised list of characters (character
// size, gap between characters, gap between lines, in page pixels), reports
// the result as a font size in tenths of a point, and for the engines'
// EditTextLine callback inserts spaces for indentation and line feeds for
// empty lines so that the text keeps the page's layout.
#include <algorithm>
#include <cstdint>

#include "ocr/manager/text/text.h"

// insert_nodes takes its new nodes from here and links them into the caller's list, which owns
// them from then on. A null result is treated as failure and ends the insertion.
extern "C" _MRX_CandInf* MRXCreateCandInf();

namespace fvocr {

namespace {

constexpr unsigned short kLineFeed = 10;
constexpr unsigned short kSpace = 32;
constexpr unsigned short kWideSpace = 0x8140;

// The single measurement of the module. Each measuring call starts by resetting it, analyse_pitch
// and estimate_font_size refine it in turn, and MRXGetFontSize reads whatever the last call left,
// so results must be fetched before the next list is measured.
FontMeasure g_measure;

unsigned short code_of(const _MRX_CandInf& n) { return n.cand[0].code; }
bool is_line_feed(const _MRX_CandInf& n) { return code_of(n) == kLineFeed; }
bool is_blank(const _MRX_CandInf& n) {
  const unsigned short c = code_of(n);
  return c == kLineFeed || c == kSpace || c == kWideSpace;
}

// The page's horizontal resolution, 400 when the page has none.
int x_resolution() { return page().xdpi > 0 ? page().xdpi : 400; }

// The gaps start at the large value kNotMeasured so that a running minimum can be taken straight
// from them, and a value still equal to it afterwards means that no usable gap was found. A
// character size of 0 likewise means not yet set.
void reset_measure(int slant) {
  g_measure.slant = slant;
  g_measure.char_size = 0;
  g_measure.line_gap = kNotMeasured;
  g_measure.char_gap = kNotMeasured;
}

bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// Being in this class is not enough to count as half a unit: WritingUnits also asks for the node's
// MRX_CAND_HALF_UNIT flag.
bool half_unit_class(unsigned c) {
  if (in(c, 32, 223) || in(c, 0x8250, 0x829A) || in(c, 0x8340, 0x8396)) return true;
  if (in(c, 0x8140, 0x8149) || in(c, 0x8168, 0x816A) || in(c, 0x816D, 0x8170) || in(c, 0x8193, 0x8197)) return true;
  switch (c) {
    case 0x814F: case 0x8151: case 0x815E: case 0x8160: case 0x8162: case 0x8166: case 0x8175: case 0x8176:
    case 0x817B: case 0x817C: case 0x8181: case 0x8183: case 0x8184: case 0x8190:
      return true;
    default:
      return false;
  }
}

// Marks whose box says little about the size of the type. CharSizeSample leaves them out unless
// its limit is -1, so a line of dots and commas does not pull the mean down.
bool punctuation(unsigned c) {
  if (c == 34 || c == 39 || in(c, 43, 45) || c == 47 || in(c, 94, 96) || in(c, 161, 165) || c == 176 || c == 222 ||
      c == 223)
    return true;
  if (in(c, 0x8140, 0x8145) || in(c, 0x814A, 0x814F)) return true;
  switch (c) {
    case 0x815E: case 0x815F: case 0x8168: case 0x8175: case 0x8176: case 0x817C:
      return true;
    default:
      return false;
  }
}

// Small letters and small kana that fill only part of the character's height. Their box is scaled
// by 1.7, and this test overrides the general factor for small letters and kana.
bool without_ascender(unsigned c) {
  switch (c) {
    case 'a': case 'c': case 'e': case 'm': case 'n': case 'o': case 'r': case 's': case 'u': case 'v': case 'w':
    case 'x': case 'z':
    case 0x8281: case 0x8283: case 0x8285: case 0x828D: case 0x828E: case 0x828F: case 0x8292: case 0x8293:
    case 0x8295: case 0x8296: case 0x8297: case 0x8298: case 0x829A:
    case 0x829F: case 0x82A1: case 0x82A3: case 0x82A5: case 0x82A7: case 0x82C1: case 0x82E1: case 0x82E3:
    case 0x82E5: case 0x82EC:
    case 0x8340: case 0x8342: case 0x8344: case 0x8346: case 0x8348: case 0x8362: case 0x8383: case 0x8385:
    case 0x8387: case 0x838E: case 0x8395: case 0x8396:
      return true;
    default:
      return in(c, 167, 175);
  }
}

// Slant correction of a position along the line.
int slant_shift(int along_from_start, int slant) { return (along_from_start * slant + 5000) / 10000; }

// One sampling pass over the list: the number of samples and their sum.
void sample_sizes(const _MRX_CandInf* list, int limit, int& count, double& sum) {
  count = 0;
  sum = 0;
  for (const _MRX_CandInf* n = list; n; n = n->next) CharSizeSample(*n, count, sum, limit);
}

}  // namespace

FontMeasure& font_measure() { return g_measure; }

double WritingUnits(const _MRX_CandInf& node) {
  return (node.flags & MRX_CAND_HALF_UNIT) && half_unit_class(code_of(node)) ? 0.5 : 1.0;
}

// Adds the node's estimated character size to count and sum, and returns the estimate even when
// the limit keeps it out. Limit 0 accepts every size, -1 does so and lets punctuation in too, and
// a positive limit accepts only smaller estimates. The return value 0 means there was nothing to
// estimate, as for an empty box.
double CharSizeSample(const _MRX_CandInf& node, int& count, double& sum, int limit) {
  const unsigned c = code_of(node);
  const int w = node.width;
  const int h = node.height;
  double size = 0;
  if (in(c, '0', '9') || in(c, 'A', 'Z') || in(c, 0x824F, 0x8258) || in(c, 0x8260, 0x8279)) {
    // The factors bring boxes of different shapes to one common size, with integer division here:
    // a capital 14 high gives 168 / 10 = 16, a 'b' 13 high gives 169 / 10 = 16, and an 'a' 10 high
    // gives 17 further down.
    size = h * 12 / 10;
  } else if (in(c, 'a', 'z') || in(c, 0x8281, 0x829A)) {
    size = h * 13 / 10;
  } else if (in(c, 0x829F, 0x82F1) || in(c, 0x8340, 0x8396)) {
    size = std::max(w, h) * 11 / 10;
  }
  if (punctuation(c)) {
    // With any other limit the size stays 0, because no punctuation code lies in the ranges tested
    // above, and the mark is dropped below.
    if (limit == -1) size = std::max(w, h);
  } else if (without_ascender(c)) {
    size = h * 1.7;
  } else if (c == 'i' || c == 't' || c == 0x8289 || c == 0x8294) {
    size = h * 1.33;
  } else if (c == 'j' || c == 0x828A) {
    size = h * 1.15;
  } else if (c == 0x8158) {
    size = h * 1.3;
  } else if (size == 0) {
    // Codes without a rule of their own, such as kanji, are taken to fill their cell, so the
    // longer side is the size.
    size = std::max(w, h);
  }
  if (size == 0) return 0;
  if (limit == 0 || limit == -1 || size < limit) {
    sum += size;
    count += 1;
  }
  return size;
}

namespace {

// Measures the list: character size, and the smallest line and character gaps
// (the latter only with sample_gaps), with the extents of the text across and
// along the lines.
void analyse_pitch(const _MRX_CandInf* list, const MRX_RECT& area, bool vertical, int& extent1, int& extent2,
                   bool sample_gaps) {
  FontMeasure& m = g_measure;
  const int slant = m.slant;
  // Each line's bounds start inside out, at the far side of the area and at -1, so that its first
  // character sets them. They are put back to these values at every line feed.
  int top = area.y + area.height, bottom = -1;
  int right = -1, left = area.x + area.width;
  int previous_edge = -1;
  bool line_sampled = false;
  bool gap_sampled = false;
  int count = 0;
  double sum = 0;
  for (const _MRX_CandInf* n = list; n; n = n->next) {
    const _MRX_CandInf* s = n->next;
    if (sample_gaps && s && !is_blank(*n) && !is_blank(*s)) {
      // A neighbour at x = 33 after a character at x = 10 with width 20 gives a gap of 3. Pairs
      // touching a space or line feed are left out, so neither word spacing nor a line change
      // passes for the gap between characters.
      const int gap = vertical ? s->y - n->height - n->y : s->x - n->width - n->x;
      gap_sampled = true;
      if (gap > 0 && gap < m.char_gap) m.char_gap = gap;
    }
    if (!is_line_feed(*n) && code_of(*n) != kWideSpace) {
      if (!vertical) {
        // The first shift corrects the position across the lines, and the second, taken from the
        // first, corrects the position along them. Without the first, a slanted line would look
        // taller than it is and the gaps to its neighbours smaller.
        const int t = slant_shift(n->x - area.x + 1, slant);
        const int t2 = slant_shift(t, slant);
        top = std::min(top, n->y - t);
        bottom = std::max(bottom, n->y + n->height - 1 - t);
        extent1 = std::max(extent1, bottom);
        extent2 = std::max(extent2, n->x + t2 + n->width - 1);
      } else {
        const int t = slant_shift(n->y - area.y + 1, slant);
        const int t2 = slant_shift(t, slant);
        right = std::max(right, n->x + t + n->width - 1);
        left = std::min(left, n->x + t);
        extent1 = std::min(extent1, left);
        extent2 = std::max(extent2, n->y + t2 + n->height - 1);
      }
    }
    if (is_line_feed(*n)) {
      // A line gap is taken only when a line feed closes a line and an edge of an earlier line is
      // known. A last line without a line feed therefore adds to the extents and the character
      // size, but not to the line gap.
      if (previous_edge != -1) {
        const int gap = vertical ? previous_edge - right + 1 : top - previous_edge + 1;
        line_sampled = true;
        if (gap > 0 && gap < m.line_gap) m.line_gap = gap;
      }
      previous_edge = vertical ? left : bottom;
      top = area.y + area.height;
      bottom = -1;
      right = -1;
      left = area.x + area.width;
    }
    CharSizeSample(*n, count, sum, 0);
  }

  // Character size: the mean, then the mean of the estimates below 1.5 times
  // it; punctuation counts only when nothing else was sampled.
  if (count > 0) {
    // The second pass sheds headlines and merged characters: estimates of 20, 20, 20 and 60 have
    // the mean 30, the limit becomes 45, and the mean of the rest is 20. If nothing lies below the
    // limit, the first mean stands.
    const double mean = sum / count;
    int second = 0;
    double second_sum = 0;
    sample_sizes(list, static_cast<int>(mean * 1.5), second, second_sum);
    m.char_size = second > 0 ? second_sum / second : mean;
  } else if (list) {
    sample_sizes(list, -1, count, sum);
  }
  if (count == 0) m.char_size = x_resolution() * 10.5 / 720;
  else if (m.char_size == 0) m.char_size = sum / count;
  const double size = m.char_size;

  // A gap that was sampled but never measured (all samples overlapping)
  // counts as no sample: 65565 is no distance.
  if (!line_sampled || m.line_gap == kNotMeasured) {
    // The usual gap is taken as 7.5 to 10.5 of the character size, so a size of 42 pixels gives
    // 30.
    m.line_gap = static_cast<int>(size * 7.5 / 10.5);
  } else if (m.line_gap > static_cast<int>(size)) {
    const int measured = m.line_gap;
    const int e = static_cast<int>(size * 7.5 / 10.5);
    // A gap wider than a character may hide empty lines, and k estimates how many. With size 42,
    // usual gap 30 and 102 measured, k is (102 - 30) / 72 + 0.5, cut to 1, and the true gap is
    // (102 - 42) / 2 = 30.
    const int k = static_cast<int>((measured - e) / (e + size) + 0.5);
    if (k > 0) {
      m.line_gap = static_cast<int>((measured - k * size) / (k + 1));
      if (m.line_gap < 0) {
        m.line_gap = 0;
        m.char_size = static_cast<double>(measured) / k;
      }
    }
  }
  if (!gap_sampled || m.char_gap == kNotMeasured) {
    m.char_gap = 0;
  } else if (m.char_gap > static_cast<int>(m.char_size)) {
    const int measured = m.char_gap;
    const double s = m.char_size;
    // Here k is the number of characters that would fit into the gap. For size 42, a gap of 50
    // gives k = 1 and (50 - 42) / 2 = 4. A gap of 66 gives k = 2 and a negative result, so the gap
    // becomes 0 and the size shrinks to 66 / 2 = 33.
    const int k = static_cast<int>(measured / s + 0.5);
    if (k > 0) {
      m.char_gap = static_cast<int>((measured - k * s) / (k + 1));
      if (m.char_gap < 0) {
        m.char_gap = 0;
        m.char_size = static_cast<double>(measured) / k;
      }
    }
  }
}

// The kinds differ in how they enlarge the measured size and divide the lines. Cell enlarges it
// least and fits horizontal rows to the width of the area instead of the text's extent. Old also
// starts a new line where positions run backwards. Plain does neither.
enum class Estimator { Plain, Cell, Old };

void estimate_font_size(const _MRX_CandInf* list, const MRX_RECT& area, bool vertical, int extent1, int extent2,
                        Estimator kind) {
  FontMeasure& m = g_measure;
  // The extents keep their starting value -1 when the list holds no character with a place on the
  // page, and the default size is used then.
  if (extent1 == -1 || extent2 == -1) {
    ResetFontSize();
    return;
  }
  const int r = x_resolution();
  const double floor = r * 60 / 720;
  // The size starts deliberately large and is only reduced from here on, by each line that would
  // not fit and at last by the height of all lines. The floor is 6 points, which is 25 pixels at
  // 300 dpi.
  double s = std::max(m.char_size, floor) * (kind == Estimator::Cell ? 1.05 : 1.25);
  m.char_size = s;
  // Both extents run from the edge of the area to the far edge of the text, so a margin before the
  // text counts as room for it.
  const int across = vertical ? area.x + area.width - extent1 : extent1 - area.y + 1;
  const int along = vertical ? extent2 - area.y + 1 : extent2 - area.x + 1;
  const bool cell_rows = kind == Estimator::Cell && !vertical;

  int n = 0;
  double u = 0;
  int feeds = 0;
  int trailing = 0;
  bool have_last = false;
  int last_position = 0;
  // Fits the line just ended: the room left after its characters is spread over the n - 1 gaps.
  // Because s is captured by reference, a size reduced by one line applies to the lines after it.
  auto end_line = [&] {
    if (cell_rows) {
      // A line without characters has no units to share the width with.
      if (u > 0) {
        // Subtracting the negative term widens the area by a twentieth of the mean advance per
        // unit: with 810 pixels of text and 20 units it adds 2 pixels.
        const int o = area.width - static_cast<int>(-0.05 * along / u);
        if (n <= 1) {
          if (o < s * u && o < s) s = m.char_size = o;
        } else {
          const int g = static_cast<int>((o - s * u) / (n - 1));
          if (g >= 1 && g < m.char_gap) m.char_gap = g;
          if (g < 1) {
            m.char_gap = 0;
            const int fallback = static_cast<int>(o / u);
            if (fallback < s) s = m.char_size = fallback;
          }
        }
      }
    } else {
      const int t = static_cast<int>(u + 0.5);
      if (n <= 1) {
        const double need = kind == Estimator::Old ? static_cast<int>(s * t) : s * t;
        if (along < need && along < s) s = m.char_size = along;
      } else if (t > 0) {
        // With 500 pixels along the line, size 50 and 11 full characters, g is (500 - 550) / 10 =
        // -5. The gap then becomes 0 and the size 500 / 11 = 45.
        const int g = static_cast<int>((along - s * t) / (n - 1));
        if (g >= 1 && g < m.char_gap) m.char_gap = g;
        if (g < 1) {
          m.char_gap = 0;
          if (along / t < s) s = m.char_size = along / t;
        }
      }
    }
    n = 0;
    u = 0;
  };
  for (const _MRX_CandInf* node = list; node; node = node->next) {
    if (is_line_feed(*node)) {
      ++feeds;
      ++trailing;
      end_line();
      continue;
    }
    trailing = 0;
    // A node at (0, 0) counts as having no position. It must not be compared, or it would look
    // like a step back and end the line too early.
    const bool positioned = node->x != 0 || node->y != 0;
    if (kind == Estimator::Old && positioned) {
      const int position = vertical ? node->y : node->x;
      const bool goes_back = have_last && position < last_position;
      have_last = true;
      last_position = position;
      if (goes_back) {
        end_line();
        continue;
      }
    }
    ++n;
    u += WritingUnits(*node);
  }

  // Line feeds at the end separate nothing, so they are taken off. Three lines each closed by a
  // line feed, with two empty ones after them, give 5 - 3 + 1 = 3.
  const int lines = feeds - trailing + 1;
  double c = s;
  if (cell_rows) {
    const int across2 = across - static_cast<int>(-0.05 * across / lines);
    if (lines >= 2 && static_cast<int>((across2 - lines * s) / (lines - 1)) >= 1) {
      // Adding 9 before the division rounds up to whole points, in tenths: 45 pixels at 300 dpi
      // are 108 tenths, which become 110. The line gap is computed from this rounded size, while
      // char_size keeps the unrounded one. Rounding up can use more than the room there is, hence
      // the lower bound of 0.
      int p = 9 + static_cast<int>(s * 720 / r);
      p = p / 10 * 10;
      m.line_gap = std::max(0, (across - lines * r * p / 720) / (lines - 1));
      return;
    }
    if (lines >= 2) {
      // The lines do not fit even without gaps, so they are set solid and share the height
      // equally.
      m.line_gap = 0;
      c = across2 / lines;
    } else if (across2 < s) {
      c = across2;
    }
  } else if (lines > 1) {
    const int g = static_cast<int>((across - s * lines) / (lines - 1));
    if (g > 0) {
      m.line_gap = g;
      return;
    }
    m.line_gap = 0;
    c = across / lines;
  } else {
    if (!(across < s * lines)) return;
    c = across;
  }
  // The height may only make the size smaller. Enlarging it here would break the fit along the
  // lines found above.
  if (c < s) m.char_size = c;
}

// Inserts count new nodes with the given code and flags before *where; where
// then points at the link after the last new node. 1 when a node cannot be
// made (the nodes made so far stay).
int insert_nodes(_MRX_CandInf**& where, int count, unsigned short code, unsigned short flags) {
  // A count of zero or less inserts nothing, so callers may pass the result for a line that starts
  // before the edge of the area.
  for (int i = 0; i < count; ++i) {
    _MRX_CandInf* node = MRXCreateCandInf();
    if (!node) return 1;
    node->cand[0].code = code;
    node->inserted = -1;
    node->flags = flags;
    node->next = *where;
    *where = node;
    where = &node->next;
  }
  return 0;
}

// Spaces before each line's first character and line feeds for the empty
// lines between lines, for horizontal lines (top to bottom) or vertical
// columns (right to left).
int insert_codes(_MRX_CandInf** list, const MRX_RECT& area, bool vertical, bool insert_spaces) {
  const FontMeasure& m = g_measure;
  const int slant = m.slant;
  int previous = vertical ? area.x + area.width - 1 : area.y;
  // This is the address of a link, not a node, so new nodes can also go before the head of the
  // list.
  _MRX_CandInf** line_start = list;
  for (int line = 0; *line_start; ++line) {
    // The line's bounds.
    int near_edge = INT32_MAX;  // top, or right of a column (kept as its negative)
    int far_edge = INT32_MIN;   // bottom, or left of a column (kept as its negative)
    bool any = false;
    _MRX_CandInf* n = *line_start;
    for (; n && !is_line_feed(*n); n = n->next) {
      if (code_of(*n) == kWideSpace) continue;
      any = true;
      if (!vertical) {
        // The edges are corrected for slant in the same way as in analyse_pitch, so they can be
        // compared with the line gap measured there.
        const int t = slant_shift(n->x - area.x + 1, slant);
        near_edge = std::min(near_edge, n->y - t);
        far_edge = std::max(far_edge, n->y + n->height - 1 - t);
      } else {
        const int t = slant_shift(n->y - area.y + 1, slant);
        // Negated, the rightmost edge is the smallest value, so columns running right to left use
        // the same minimum and maximum as rows running downwards.
        near_edge = std::min(near_edge, -(n->x + n->width - 1 + t));
        far_edge = std::max(far_edge, -(n->x + t));
      }
    }
    // A line that is empty or holds only wide spaces has no bounds to measure from, so insertion
    // ends here with success and the rest of the list stays as it is.
    if (!any) break;
    _MRX_CandInf** where = line_start;
    if (insert_spaces) {
      const _MRX_CandInf& first = **line_start;
      const int offset = vertical ? first.y - area.y - 1 : first.x - area.x - 1;
      // A space is half a character plus the gap, and 0.2 rounds up from a fraction of 0.8. For a
      // line starting at 110 in an area at 10, with size 40 and gap 5, 99 / 25 + 0.2 = 4.16 gives
      // 4 spaces.
      const int k = static_cast<int>(offset / (m.char_size * 0.5 + m.char_gap) + 0.2);
      if (insert_nodes(where, k, kSpace, MRX_CAND_INSERTED_SPACE)) return 1;
    }
    if (line > 0) {
      // One empty line takes a gap and a character. With the previous bottom at 100, this line's
      // top at 250, gap 30 and size 42, (220 - 100 - 1) / 72 + 0.2 = 1.85 gives one line feed.
      const double step = m.line_gap + m.char_size;
      int k;
      if (!vertical) {
        const int top = near_edge - m.line_gap;
        k = static_cast<int>((top - previous - 1) / step + 0.2);
      } else {
        previous -= m.line_gap;
        const int right = -near_edge;
        k = static_cast<int>((previous - right - 1) / step + 0.2);
      }
      _MRX_CandInf** front = line_start;
      if (insert_nodes(front, k, kLineFeed, MRX_CAND_INSERTED_LF)) return 1;
    }
    previous = vertical ? -far_edge : far_edge;
    // Past spaces already present, the rest of the line and its line feed.
    _MRX_CandInf** next = where;
    while (*next && code_of(**next) == kSpace) next = &(*next)->next;
    while (*next && !is_line_feed(**next)) next = &(*next)->next;
    if (!*next) break;
    line_start = &(*next)->next;
  }
  return 0;
}

void start_extents(const MRX_RECT& area, bool vertical, int& extent1, int& extent2) {
  // The starting values must match the direction in which analyse_pitch moves them: for columns
  // extent1 sinks from the right edge, for rows it grows from -1.
  extent1 = vertical ? area.x + area.width : -1;
  extent2 = -1;
}

// Measures without changing the list and without slant. A null area leaves the measurement merely
// reset, while a null or empty list ends in the default size. Plain does not sample the gaps
// between characters, so its character gap stays 0.
int calc_font_size(_MRX_CandInf** list, MRX_RECT* area, short vertical, Estimator kind) {
  reset_measure(0);
  if (!area) return 0;
  const bool v = vertical == 1;
  const _MRX_CandInf* head = list ? *list : nullptr;
  int extent1, extent2;
  start_extents(*area, v, extent1, extent2);
  analyse_pitch(head, *area, v, extent1, extent2, kind != Estimator::Plain);
  estimate_font_size(head, *area, v, extent1, extent2, kind);
  return 0;
}

}  // namespace

extern "C" void ResetFontSize(void) {
  FontMeasure& m = g_measure;
  // The default is 10.5 points in pixels, about 58.3 at 400 dpi, with a line gap of 41. The slant
  // is left alone.
  m.char_size = (page().xdpi > 0 ? page().xdpi : 400) * 105 / 720.0;
  m.line_gap = static_cast<int>(m.char_size * 7.5 / 10.5);
  m.char_gap = 0;
}

extern "C" int EditTextLine(_MRX_CandInf** list, MRX_RECT* area, short vertical, int slant, int insert_spaces,
                            short kind) {
  reset_measure(slant);
  if (!list || !area) return 0;
  // The area is scaled in a copy, so the caller's rectangle keeps its values. The candidates are
  // scaled in place and have to be scaled back before returning.
  MRX_RECT work = *area;
  const PageState& p = page();
  const bool scaled = p.double_engine_flag && p.scale > 1;
  if (scaled) {
    ScaleRectDown(&work, area, p.scale);
    ScaleCandidatesDown(*list, p.scale);
  }
  const bool v = vertical == 1;
  int extent1, extent2;
  start_extents(work, v, extent1, extent2);
  analyse_pitch(*list, work, v, extent1, extent2, insert_spaces != 0);
  // The order matters. Insertion needs the measured size and gaps before the estimate enlarges
  // them, and the estimate then runs over the lengthened list, so inserted line feeds count as
  // lines. When insertion fails, the estimate is skipped and the pitch measurement stays.
  int result = insert_codes(list, work, v, insert_spaces != 0);
  if (result == 0) estimate_font_size(*list, work, v, extent1, extent2, kind == 3 ? Estimator::Cell : Estimator::Plain);
  // The list goes back to the engine's scale also when a node could not be made.
  if (scaled) ScaleCandidatesUp(*list, p.scale);
  return result;
}

}  // namespace fvocr

using namespace fvocr;

FVOCR_EXPORT int MRXCalcFontSize(_MRX_CandInf** list, MRX_RECT* area, short vertical) {
  return guarded([&] { return calc_font_size(list, area, vertical, Estimator::Plain); });
}

FVOCR_EXPORT int MRXCalcCellFontSize(_MRX_CandInf** list, MRX_RECT* area, short vertical) {
  return guarded([&] { return calc_font_size(list, area, vertical, Estimator::Cell); });
}

FVOCR_EXPORT int MRXCalcOldFontSize(_MRX_CandInf** list, MRX_RECT* area, short vertical) {
  return guarded([&] { return calc_font_size(list, area, vertical, Estimator::Old); });
}

FVOCR_EXPORT void MRXGetFontSize(int* size, int* char_gap, int* line_gap) {
  guarded([&] {
    const FontMeasure& m = font_measure();
    const int r = page().xdpi > 0 ? page().xdpi : 400;
    // The size is turned from pixels into tenths of a point, so 43.75 pixels at 300 dpi are 105.
    // The gaps stay in pixels and are capped at 400, which also hides a gap still marked as not
    // measured. Any of the pointers may be null.
    if (size) *size = static_cast<int>(m.char_size * 720 / r);
    if (char_gap) *char_gap = std::min(m.char_gap, 400);
    if (line_gap) *line_gap = std::min(m.line_gap, 400);
    return 0;
  });
}
