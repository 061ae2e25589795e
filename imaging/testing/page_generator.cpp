/*
 * Draws synthetic scans as packed DIBs and records where the sheet and its text blocks lie.
 * generate_page prepares text, ink and bars in the coordinates (u, v) of the unturned sheet, then
 * maps the centre of each image pixel back to (u, v) and blends backing, paper and ink there.
 * Holes, patches, streaks and stripes are placed in image coordinates instead and do not turn with
 * the sheet. One Random per page feeds the text first and the streaks after it, so a change in the
 * number of draws for the text moves the streaks. sheet_spec and its A4 form choose an image large
 * enough for a turned sheet; paint_cards works alone on a caller's 8-bit pixels.
 */
#include "imaging/testing/page_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imaging/testing/sample_text.h"

namespace fvtest_img {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Bytes per line, rounded up to 32 bits: 10 pixels of 1 bit give (10 + 31) >> 3 = 5, masked down
// to 4; 1700 pixels of 24 bits give 5103, masked to 5100.
std::uint64_t stride_of(std::uint64_t width, unsigned depth) { return ((width * depth + 31) >> 3) & ~std::uint64_t{3}; }
// Four bytes for each of 2^depth entries: 8, 64 and 1024 bytes for depths 1, 4 and 8, none for 24.
std::size_t palette_of(unsigned depth) { return depth <= 8 ? std::size_t{4} << depth : 0; }

// Written byte by byte, so the file order is little-endian on any host.
void put32(std::byte* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = std::byte(value >> (8 * i));
}
void put16(std::byte* at, std::uint16_t value) {
  at[0] = std::byte(value);
  at[1] = std::byte(value >> 8);
}

// A small generator of its own, so pages repeat on every machine.
class Random {
 public:
  // A xorshift state of zero would yield zeros for ever; the added constant gives seed 0 a
  // non-zero start.
  explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // A number from 0 to n - 1. With n = 0 the answer is 0 and no draw is used up.
  std::uint32_t below(std::uint32_t n) { return n ? next() % n : 0; }

 private:
  std::uint32_t state_;
};

// The weights add up to 1, so equal channels keep their value: white stays 255.
std::uint8_t grey_of(double r, double g, double b) {
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  return static_cast<std::uint8_t>(std::clamp(std::lround(y), 0L, 255L));
}

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The text of the sheet as ink (1) and paper (0), one bit per pixel of the
// unturned sheet, looked up at the point of the sheet each pixel's centre
// falls on.
struct TextLayout {
  long width = 0, height = 0;
  std::size_t stride = 0;  // bytes per row
  std::vector<std::uint8_t> bits;

  // Negative points are turned away before the cast, because -0.5 would truncate to column 0 and
  // smear ink past the edge. The lowest bit of a byte is its leftmost pixel, the reverse of the
  // 1-bit DIB rows. An empty layout has width 0 and answers false.
  bool ink(double u, double v) const {
    if (u < 0 || v < 0) return false;
    const auto x = static_cast<long>(u), y = static_cast<long>(v);
    if (x >= width || y >= height) return false;
    return (bits[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x >> 3)] >> (x & 7)) & 1;
  }
  void set(long x, long y) {
    // Letters that reach over the sheet's edge are clipped here.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    bits[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x >> 3)] |= std::uint8_t(1u << (x & 7));
  }
};

// The glyphs the text lines use (letters, full stop and comma) in DejaVu
// Sans at one x-height, as ink where FreeType's coverage is at least half.
struct LineType {
  // A letter's glyph, its coverage made ink (1) and paper (0); a character
  // the face cannot render has none and no advance.
  std::array<Glyph, 128> letters;

  // Slot 0 is left unrendered, so characters of 128 and above come out blank and with no advance.
  const Glyph& of(char32_t c) const { return letters[c < letters.size() ? c : 0]; }
  double advance(const std::u32string& text) const {
    double sum = 0;
    for (char32_t c : text) sum += of(c).advance;
    return sum;
  }
};

// Works back from the wanted x-height to a font size: a trial face gives the height of 'x' as a
// share of the em, and the em is the x-height divided by it. With a share of 0.5, an x-height of
// 14 pixels needs an em of 28.
LineType render_line_type(double xHeight) {
  const GlyphFace unit(Face::Latin, 12, 12, 72);
  const double share = unit.top_share(U'x');
  // metric_share answers 0 when it cannot load the letter, and the division below would then have
  // no usable result.
  if (!(share > 0)) throw std::runtime_error("fonts: the Latin face has no x-height");
  // At 72 dpi a point is a pixel.
  const double em = xHeight / share;
  const GlyphFace face(Face::Latin, em, em, 72);
  LineType type;
  std::u32string characters = U" .,";
  for (char32_t c = U'a'; c <= U'z'; ++c) characters += {c, static_cast<char32_t>(c - U'a' + U'A')};
  for (char32_t c : characters) {
    Glyph& letter = type.letters[c];
    if (!face.render(c, letter)) {
      // Discards whatever a failed render may have left, so the letter takes no room and draws
      // nothing.
      letter = Glyph{};
      continue;
    }
    for (std::uint8_t& cover : letter.coverage) cover = cover >= 128;
  }
  return type;
}

// The type at an x-height, rendered once for all the pages that use it.
std::shared_ptr<const LineType> line_type(double xHeight) {
  static std::mutex mutex;
  static std::map<long, std::shared_ptr<const LineType>> sizes;
  // The key counts 1/64 pixels, and the type is rendered from the key, not from the argument, so
  // the result does not depend on which caller came first. 14.173 becomes 907, which is rendered
  // as 14.171875.
  const long key = std::lround(xHeight * 64);
  std::lock_guard<std::mutex> lock(mutex);
  auto found = sizes.find(key);
  if (found != sizes.end()) return found->second;
  // Callers hold a shared_ptr, so a type still in use outlives its removal from the map.
  if (sizes.size() >= 32) sizes.clear();  // a bound on what pages of many sizes keep
  auto type = std::make_shared<const LineType>(render_line_type(key / 64.0));
  sizes.emplace(key, type);
  return type;
}

// A line of words from the word list that fits in `room` pixels: now and
// then a comma or a full stop after a word, a full stop at the end of the
// paragraph's last line. `capital` says whether the next word starts a
// sentence, and is left so for the line after.
std::u32string compose_line(const LineType& type, double room, bool last, bool& capital, Random& random) {
  // Words are added until one does not fit. That word has already used its two draws, but it
  // leaves `capital` untouched. If even the first word is too wide the line stays empty and gets
  // no full stop.
  std::u32string line;
  const double stop = type.of(U'.').advance;
  const double space = type.of(U' ').advance;
  double used = 0;
  while (true) {
    const std::string_view word = kEnglishWords[random.below(static_cast<std::uint32_t>(std::size(kEnglishWords)))];
    const std::uint32_t mark = random.below(12);  // 0 a full stop, 1 a comma
    std::u32string next(word.begin(), word.end());
    // The arithmetic relies on the words starting with a lower-case letter from a to z.
    if (capital) next[0] = next[0] - U'a' + U'A';
    if (mark <= 1) next += mark == 0 ? U'.' : U',';
    const double width = type.advance(next) + (line.empty() ? 0 : space);
    // A paragraph's last line keeps room for its full stop from the start, so the one added after
    // the loop still fits.
    if (used + width + (last ? stop : 0) > room) break;
    if (!line.empty()) line += U' ';
    line += next;
    used += width;
    capital = mark == 0;
  }
  if (last && !line.empty()) {
    // A comma or full stop already at the end is replaced, so the paragraph does not close on two
    // marks.
    if (line.back() == U',' || line.back() == U'.') line.back() = U'.';
    else line += U'.';
  }
  return line;
}

// Lines of English words in DejaVu Sans: from 15 mm inside the sheet's edges
// (less on a small sheet), a line every 4.2 mm with its x-height of 1.8 mm at
// the top of its pitch (ascenders and descenders reach above and below), in
// paragraphs of three to eight lines with a blank line after each, the last
// line of a paragraph shorter.
TextLayout layout_text(double width, double height, std::uint32_t dpi, Random& random) {
  TextLayout text;
  const double mm = dpi / 25.4;
  // On a 1700 pixel wide sheet at 200 dpi 15 mm is 118 pixels, below 1700 / 8 = 212; a sheet 400
  // pixels wide gets 50 instead.
  const double margin = std::min(15 * mm, std::min(width, height) / 8);
  // The lower bounds keep the line count finite and the letters at least a pixel high when the
  // resolution is very low.
  const double pitch = std::max(4.2 * mm, 3.0);
  const double xHeight = std::max(1.8 * mm, 1.0);
  const double usable = height - 2 * margin;
  const auto count = usable > 0 ? static_cast<std::size_t>(usable / pitch) : 0;
  // With no room for a line the layout stays empty and takes no random draws.
  if (count == 0) return text;
  text.width = static_cast<long>(std::ceil(width));
  text.height = static_cast<long>(std::ceil(height));
  text.stride = static_cast<std::size_t>((text.width + 7) / 8);
  text.bits.assign(text.stride * static_cast<std::size_t>(text.height), 0);
  const std::shared_ptr<const LineType> type = line_type(xHeight);
  std::size_t inParagraph = 0;
  // Three plus 0 to 5 gives the three to eight lines.
  std::size_t paragraphLength = 3 + random.below(6);
  bool capital = false;
  for (std::size_t i = 0; i < count; ++i) {
    // Once a paragraph is full, this pitch is left blank and the next paragraph starts one pitch
    // lower.
    if (inParagraph == paragraphLength) {
      inParagraph = 0;
      paragraphLength = 3 + random.below(6);
      continue;
    }
    if (inParagraph++ == 0) capital = true;
    // `inParagraph` already counts the current line here, so it equals the length on the last one.
    const bool last = inParagraph == paragraphLength;
    // The last line ends earlier by 40 percent of the sheet's width.
    const double end = width - margin - (last ? width * 0.4 : 0);
    const std::u32string line = compose_line(*type, end - margin, last, capital, random);
    const long baseline = std::lround(margin + static_cast<double>(i) * pitch + xHeight);
    double pen = margin;
    for (char32_t c : line) {
      const Glyph& letter = type->of(c);
      // `top` counts upward from the baseline while rows count downward, so it is subtracted.
      const long x0 = std::lround(pen) + letter.left, y0 = baseline - letter.top;
      for (unsigned r = 0; r < letter.height; ++r)
        for (unsigned k = 0; k < letter.width; ++k)
          if (letter.coverage[std::size_t{r} * letter.width + k]) text.set(x0 + k, y0 + r);
      pen += letter.advance;
    }
  }
  return text;
}

long round_to_long(double v) { return std::lround(v); }

// ---- text blocks -------------------------------------------------------------

// One rendered glyph: its coverage and where it lands.
struct PlacedGlyph {
  long x = 0, y = 0;
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> coverage;
};

// Grows to enclose the boxes added to it. The flag is needed because a box at 0, 0 is a real
// position; boxes without area are ignored, and an untouched Box yields a zero RECT.
struct Box {
  long x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // right and bottom exclusive
  bool empty = true;
  void add(long ax0, long ay0, long ax1, long ay1) {
    if (ax1 <= ax0 || ay1 <= ay0) return;
    if (empty) {
      x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1, empty = false;
      return;
    }
    x0 = std::min(x0, ax0), y0 = std::min(y0, ay0), x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
  }
  RECT rect() const { return empty ? RECT{} : RECT{LONG(x0), LONG(y0), LONG(x1), LONG(y1)}; }
};

// Ink darkness (0 paper .. 255 ink) over the unturned sheet, sampled with
// bilinear weights so turned sheets are drawn smoothly.
struct InkMask {
  long width = 0, height = 0;
  std::vector<std::uint8_t> dark;

  // There is no bounds check: callers clip first.
  std::uint8_t& at(long x, long y) { return dark[static_cast<std::size_t>(y) * width + x]; }
  double sample(double u, double v) const {
    // Values belong to pixel centres, hence the half: u = 3.5 reads column 3 alone, while u = 4
    // takes half of column 3 and half of column 4. Neighbours outside the mask count as paper, so
    // ink fades out at its border.
    const double fx = u - 0.5, fy = v - 0.5;
    // Floor rather than a cast, because the point may be negative here and a cast would round it
    // towards zero.
    const long x = static_cast<long>(std::floor(fx)), y = static_cast<long>(std::floor(fy));
    const double ax = fx - x, ay = fy - y;
    auto value = [&](long px, long py) -> double {
      if (px < 0 || py < 0 || px >= width || py >= height) return 0;
      return dark[static_cast<std::size_t>(py) * width + px];
    };
    const double top = value(x, y) + ax * (value(x + 1, y) - value(x, y));
    const double bottom = value(x, y + 1) + ax * (value(x + 1, y + 1) - value(x, y + 1));
    return (top + ay * (bottom - top)) / 255.0;
  }
  void fill(const RECT& r, std::uint8_t level) {
    for (long y = std::max<long>(0, r.top); y < std::min<long>(height, r.bottom); ++y)
      for (long x = std::max<long>(0, r.left); x < std::min<long>(width, r.right); ++x) at(x, y) = level;
  }
};

// Lays out one block into glyphs, per line boxes and the block's box.
std::vector<PlacedGlyph> lay_out_block(const TextBlock& block, std::uint32_t dpi, std::vector<RECT>& lines, Box& whole) {
  const GlyphFace face(block.face, block.sizePt, block.sizePt, dpi);
  const double em = pixels_of_points(block.sizePt, dpi);
  const double pitch = block.lineSpacing * em;
  const double ascent = face.ascender();
  const double emAscent = face.em_ascent(em);
  // Starts with one line, so the count is the number of newlines plus one, and empty text still
  // gives one line.
  std::vector<std::u32string> texts(1);
  for (char32_t c : block.text) {
    if (c == U'\n') texts.emplace_back();
    else texts.back() += c;
  }
  std::vector<PlacedGlyph> glyphs;
  const double columns = static_cast<double>(texts.size());
  for (std::size_t line = 0; line < texts.size(); ++line) {
    Box box;
    double penX = block.vertical ? block.x + (columns - 1 - line) * pitch : block.x;
    double penY = block.vertical ? block.y : block.y + line * pitch;
    for (char32_t c : texts[line]) {
      Glyph rendered;
      // A character that fails to render is dropped and leaves no gap.
      if (!face.render(c, rendered)) continue;
      PlacedGlyph glyph;
      glyph.width = rendered.width;
      glyph.height = rendered.height;
      const double advance = rendered.advance;
      if (block.vertical) {
        // Centres the glyph across its em square and sets its baseline where the face's height,
        // fitted into the square, would put it.
        double left = penX + (em - advance) / 2 + rendered.left;
        double top = penY + emAscent - rendered.top;
        if (hangs_top_right(c)) left += 0.6 * em, top -= 0.6 * em;
        glyph.x = std::lround(left);
        glyph.y = std::lround(top);
        // Vertical text moves on by a full square whatever the glyph's own advance; a space takes
        // half of one.
        penY += c == U' ' ? em / 2 : em;
      } else {
        glyph.x = std::lround(penX + rendered.left);
        glyph.y = std::lround(penY + ascent - rendered.top);
        penX += advance;
      }
      glyph.coverage = std::move(rendered.coverage);
      // Blank glyphs have moved the pen by now, but they are neither drawn nor counted in the box.
      if (glyph.width && glyph.height) {
        box.add(glyph.x, glyph.y, glyph.x + glyph.width, glyph.y + glyph.height);
        glyphs.push_back(std::move(glyph));
      }
    }
    // A line without ink still adds its zero RECT, so the index of a box is the number of its
    // line.
    lines.push_back(box.rect());
    if (!box.empty) whole.add(box.x0, box.y0, box.x1, box.y1);
  }
  return glyphs;
}

// The photograph's darkness at paper point (u, v) inside its rectangle: broad
// soft shapes and a fine grain, the same on every machine.
double photo_dark(const RECT& r, double u, double v) {
  // At least 1, so an empty or reversed rectangle does not lead to a division by zero.
  const double w = std::max<double>(1, r.right - r.left), h = std::max<double>(1, r.bottom - r.top);
  const double su = (u - r.left) / w, sv = (v - r.top) / h;
  double d = 0.45 + 0.25 * std::sin(su * 7.0 + 1.3) * std::cos(sv * 5.0) + 0.2 * std::sin((su + sv) * 13.0);
  // The grain is a hash of the whole-pixel position, not a draw from Random, so a photograph does
  // not shift the page's random sequence. Its low byte shifts the darkness by up to 0.15 either
  // way.
  const auto ix = static_cast<std::uint32_t>(u), iy = static_cast<std::uint32_t>(v);
  std::uint32_t n = ix * 73856093u ^ iy * 19349663u;
  n ^= n >> 13;
  n *= 0x5bd1e995u;
  n ^= n >> 15;
  d += ((n & 0xFF) / 255.0 - 0.5) * 0.3;
  return clamp01(d);
}

// Paints the photographs first, then the rules, then the blocks in order, each over what is there.
// For every block it adds one block box and one list of line boxes to `truth`, in coordinates of
// the unturned sheet and not clipped to it.
InkMask paint_mask(const PageSpec& spec, double W, double H, PageTruth& truth) {
  InkMask mask;
  mask.width = std::max(0L, static_cast<long>(std::ceil(W)));
  mask.height = std::max(0L, static_cast<long>(std::ceil(H)));
  mask.dark.assign(static_cast<std::size_t>(mask.width) * mask.height, 0);
  for (const RECT& r : spec.photos) {
    for (long y = std::max<long>(0, r.top); y < std::min<long>(mask.height, r.bottom); ++y)
      for (long x = std::max<long>(0, r.left); x < std::min<long>(mask.width, r.right); ++x)
        mask.at(x, y) = static_cast<std::uint8_t>(std::lround(255 * photo_dark(r, x + 0.5, y + 0.5)));
  }
  for (const RECT& r : spec.rules) mask.fill(r, 255);
  if (spec.blocks.empty()) return mask;
  for (const TextBlock& block : spec.blocks) {
    std::vector<RECT> lines;
    Box whole;
    const std::vector<PlacedGlyph> glyphs = lay_out_block(block, spec.dpi, lines, whole);
    // An inverse block without visible glyphs gets no dark field, since it has no box to pad.
    if (block.inverse && !whole.empty) {
      const long pad = std::lround(block.pad);
      // The padded field replaces the glyphs' box, so the recorded block box includes the padding;
      // the line boxes do not.
      whole = Box{whole.x0 - pad, whole.y0 - pad, whole.x1 + pad, whole.y1 + pad, false};
      mask.fill(whole.rect(), 255);
    }
    for (const PlacedGlyph& g : glyphs) {
      for (unsigned r = 0; r < g.height; ++r) {
        const long y = g.y + r;
        if (y < 0 || y >= mask.height) continue;
        for (unsigned c = 0; c < g.width; ++c) {
          const long x = g.x + c;
          if (x < 0 || x >= mask.width) continue;
          const std::uint8_t cover = g.coverage[std::size_t{r} * g.width + c];
          std::uint8_t& d = mask.at(x, y);
          // Inverse text is cut out of the dark: coverage 200 on a field of 255 leaves 55.
          // Ordinary text keeps the darker of the two values, so overlapping glyphs do not erase
          // each other.
          d = block.inverse ? std::min<std::uint8_t>(d, 255 - cover) : std::max(d, cover);
        }
      }
    }
    // One entry per block even when nothing was drawn, which keeps these lists in step with
    // spec.blocks.
    truth.blockBoxes.push_back(whole.rect());
    truth.lineBoxes.push_back(std::move(lines));
  }
  return mask;
}

}  // namespace

// A point is 1/72 inch: 12 points at 200 dpi are 33.3 pixels.
double pixels_of_points(double points, std::uint32_t dpi) { return points * dpi / 72.0; }

// A sheet that covers the image exactly, with the generated text lines off and black ink, for
// callers that add their own content.
PageSpec plain_spec(std::uint32_t width, std::uint32_t height, std::uint32_t dpi, unsigned depth) {
  PageSpec spec;
  spec.width = width;
  spec.height = height;
  spec.depth = depth;
  spec.dpi = dpi;
  spec.paper = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  spec.text = false;
  spec.ink = 0;
  return spec;
}

std::uint64_t GeneratedPage::stride() const { return stride_of(width, depth); }
// Points into `block`, behind the header and the palette, so it holds only until the block is
// resized.
std::byte* GeneratedPage::pixels() { return block.data() + 40 + palette_of(depth); }
const std::byte* GeneratedPage::pixels() const { return block.data() + 40 + palette_of(depth); }

// Describes the page in place: the record carries a pointer to `block`, so the page must outlive
// it and keep its size. The lines count as upright because generate_page writes the top one first.
QDL_IMG_INF GeneratedPage::info() {
  QDL_IMG_INF record{};
  record.pOrgImg = block.data();
  record.dwWidth = width;
  record.dwHeight = height;
  record.bitsPixel = static_cast<std::uint8_t>(depth);
  record.dataDIB = IMG_FLT_ON;
  record.dataUpDown = IMG_FLT_UPDOWN_NORMAL;
  record.orderRGB = IMG_FLT_COLOR_BGR;
  record.inLineAlign = IMG_FLT_MEM_BNDRY32;
  record.outLineAlign = IMG_FLT_MEM_BNDRY32;
  record.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  record.imgDpiX = dpi;
  record.imgDpiY = dpi;
  record.lineLength = static_cast<std::uint32_t>(stride());
  return record;
}

GeneratedPage generate_page(const PageSpec& spec) {
  if (spec.depth != 1 && spec.depth != 4 && spec.depth != 8 && spec.depth != 24) {
    throw std::invalid_argument("generate_page: depth must be 1, 4, 8 or 24");
  }
  if (spec.width == 0 || spec.height == 0) throw std::invalid_argument("generate_page: empty image");
  GeneratedPage page;
  page.width = spec.width;
  page.height = spec.height;
  page.depth = spec.depth;
  page.dpi = spec.dpi;
  const std::uint64_t stride = page.stride();
  // Zero filling is needed by the 1-bit and 4-bit rows, which are built by OR-ing bits in.
  page.block.assign(40 + palette_of(spec.depth) + stride * spec.height, std::byte{0});

  // Header and default palette (white, black for 1 bit; greys otherwise).
  std::byte* header = page.block.data();
  put32(header + 0, 40);
  put32(header + 4, spec.width);
  put32(header + 8, spec.height);
  put16(header + 12, 1);
  put16(header + 14, static_cast<std::uint16_t>(spec.depth));
  put32(header + 20, static_cast<std::uint32_t>(stride * spec.height));
  // An inch is 0.0254 m, so 200 dpi becomes 7874 pixels per metre.
  const std::uint32_t ppm = static_cast<std::uint32_t>(std::lround(spec.dpi / 0.0254));
  put32(header + 24, ppm);
  put32(header + 28, ppm);
  put32(header + 32, spec.depth == 24 ? 0 : 1u << spec.depth);
  if (spec.depth <= 8) {
    const unsigned entries = 1u << spec.depth;
    for (unsigned i = 0; i < entries; ++i) {
      std::uint8_t level = 0;
      // With index 0 white, an untouched 1-bit row is blank paper and a set bit is ink. The deeper
      // palettes run from black to white: 4-bit entry i is 17 * i, from 0 to 255.
      if (spec.depth == 1) level = i == 0 ? 255 : 0;
      else level = static_cast<std::uint8_t>(i * 255 / (entries - 1));
      std::byte* entry = header + 40 + 4 * i;
      entry[0] = entry[1] = entry[2] = std::byte{level};
    }
  }

  // The turned sheet: top-left corner O, unit top direction e1, unit side
  // direction e2 (down the left edge).
  const double W = static_cast<double>(spec.paper.right) - spec.paper.left;
  const double H = static_cast<double>(spec.paper.bottom) - spec.paper.top;
  // The sheet turns about the centre of its rectangle, which therefore stays in place at any
  // angle.
  const double cx = (static_cast<double>(spec.paper.left) + spec.paper.right) / 2;
  const double cy = (static_cast<double>(spec.paper.top) + spec.paper.bottom) / 2;
  const double a = spec.angleDeg * kPi / 180;
  const double s = spec.shearDeg * kPi / 180;
  // y grows downward, so a positive angle turns clockwise. At 90 degrees without shear e1 is (0,
  // 1) and e2 is (-1, 0): the top edge runs down the right-hand side.
  const PointD e1{std::cos(a), std::sin(a)};
  const PointD e2{-std::sin(a + s), std::cos(a + s)};
  // Steps back from the centre by half of both sides to reach the top-left corner.
  const PointD origin{cx - W / 2 * e1.x - H / 2 * e2.x, cy - W / 2 * e1.y - H / 2 * e2.y};
  const double det = e1.x * e2.y - e1.y * e2.x;  // cos(shear)

  PageTruth& truth = page.truth;
  truth.angleDeg = spec.angleDeg;
  truth.shearDeg = spec.shearDeg;
  // The corners go round the sheet: top-left, top-right, bottom-right, bottom-left, named as on
  // the unturned sheet. They may lie outside the image.
  truth.corners[0] = origin;
  truth.corners[1] = {origin.x + W * e1.x, origin.y + W * e1.y};
  truth.corners[2] = {origin.x + W * e1.x + H * e2.x, origin.y + W * e1.y + H * e2.y};
  truth.corners[3] = {origin.x + H * e2.x, origin.y + H * e2.y};
  auto box_of = [&](const PointD* points, int n) {
    double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (int i = 1; i < n; ++i) {
      x0 = std::min(x0, points[i].x);
      x1 = std::max(x1, points[i].x);
      y0 = std::min(y0, points[i].y);
      y1 = std::max(y1, points[i].y);
    }
    // Pixels whose centre lies on the paper.
    RECT box{static_cast<LONG>(std::ceil(x0 - 0.5)), static_cast<LONG>(std::ceil(y0 - 0.5)),
             static_cast<LONG>(std::floor(x1 - 0.5)) + 1, static_cast<LONG>(std::floor(y1 - 0.5)) + 1};
    // Edges at 10.2 and 20.7 give left 10 and right 21, the right side being exclusive. The clamp
    // cuts this to the image, and a sheet wholly outside ends up with an empty box.
    box.left = std::clamp<LONG>(box.left, 0, static_cast<LONG>(spec.width));
    box.right = std::clamp<LONG>(box.right, 0, static_cast<LONG>(spec.width));
    box.top = std::clamp<LONG>(box.top, 0, static_cast<LONG>(spec.height));
    box.bottom = std::clamp<LONG>(box.bottom, 0, static_cast<LONG>(spec.height));
    return box;
  };
  // The sheet alone; `outline` below also takes in the tab.
  truth.rect = box_of(truth.corners, 4);
  {
    std::vector<PointD> outline(truth.corners, truth.corners + 4);
    if (spec.tab.edge != Edge::None) {
      const double o = spec.tab.offset, l = spec.tab.length, d = spec.tab.depth;
      // The tab's corners in sheet coordinates, outside the edge by its depth. box_of looks only
      // at minima and maxima, so their order does not matter.
      PointD local[4];
      switch (spec.tab.edge) {
        case Edge::Top: local[0] = {o, -d}, local[1] = {o + l, -d}, local[2] = {o, 0}, local[3] = {o + l, 0}; break;
        case Edge::Bottom: local[0] = {o, H}, local[1] = {o + l, H}, local[2] = {o, H + d}, local[3] = {o + l, H + d}; break;
        case Edge::Left: local[0] = {-d, o}, local[1] = {0, o}, local[2] = {-d, o + l}, local[3] = {0, o + l}; break;
        case Edge::Right: local[0] = {W, o}, local[1] = {W + d, o}, local[2] = {W, o + l}, local[3] = {W + d, o + l}; break;
        case Edge::None: break;
      }
      for (const PointD& p : local) {
        outline.push_back({origin.x + p.x * e1.x + p.y * e2.x, origin.y + p.x * e1.y + p.y * e2.y});
      }
    }
    truth.outline = box_of(outline.data(), static_cast<int>(outline.size()));
  }
  {
    const PointD* c = truth.corners;
    // The comparisons are strict, so a tie keeps the earlier corner: an upright sheet reports
    // corner 0 as top and left, 1 as right and 2 as bottom.
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int i = 1; i < 4; ++i) {
      if (c[i].y < c[top].y) top = i;
      if (c[i].y > c[bottom].y) bottom = i;
      if (c[i].x < c[left].x) left = i;
      if (c[i].x > c[right].x) right = i;
    }
    auto point = [](const PointD& p) {
      return IMG_FLT_POINT{static_cast<std::int32_t>(round_to_long(p.x)), static_cast<std::int32_t>(round_to_long(p.y))};
    };
    truth.extremes.top = point(c[top]);
    truth.extremes.bottom = point(c[bottom]);
    truth.extremes.left = point(c[left]);
    truth.extremes.right = point(c[right]);
  }

  Random random(spec.seed);
  TextLayout text;
  // Must stay ahead of the streaks, which draw from the same generator.
  if (spec.text) text = layout_text(W, H, spec.dpi, random);
  const bool drawn = !spec.blocks.empty() || !spec.rules.empty() || !spec.photos.empty();
  InkMask mask;
  // This call also fills the block and line boxes of the truth.
  if (drawn) mask = paint_mask(spec, W, H, truth);

  // The control sheet's bars as intervals of u, and the band of v they fill.
  std::vector<std::pair<double, double>> bars;
  const double mm = spec.dpi / 25.4;
  if (spec.controlCode.number >= 0) {
    // Five bars to a digit, two of them wide, so codes of the same bar sizes have the same total
    // width whatever the number.
    static const char* const kPatterns[10] = {"NNWWN", "WNNNW", "NWNNW", "WWNNN", "NNWNW",
                                              "WNWNN", "NWWNN", "NNNWW", "WNNWN", "NWNWN"};
    const double narrow = spec.controlCode.narrowMm * mm, wide = spec.controlCode.wideMm * mm;
    std::vector<double> widths;
    // Tens first, then units: 12 gives the patterns of 1 and 2, and 5 those of 0 and 5. Hundreds
    // are dropped.
    for (int digit : {spec.controlCode.number / 10 % 10, spec.controlCode.number % 10})
      for (const char* c = kPatterns[digit]; *c; ++c) widths.push_back(*c == 'W' ? wide : narrow);
    // Ten bars have nine narrow gaps between them; with six narrow and four wide bars the total is
    // 15 narrow and 4 wide widths, centred on the sheet below.
    double total = narrow * static_cast<double>(widths.size() - 1);
    for (double bw : widths) total += bw;
    double at = (W - total) / 2;
    for (double bw : widths) {
      bars.emplace_back(at, at + bw);
      at += bw + narrow;
    }
  }
  auto code_ink = [&](double u, double v) {
    // The bars stand from 26 mm to 43 mm below the sheet's top edge.
    if (bars.empty() || v < 26 * mm || v >= 43 * mm) return false;
    for (const auto& b : bars)
      if (u >= b.first && u < b.second) return true;
    return false;
  };

  // Under shear, u and v run along slanted sides; times the cosine of the shear they become
  // distances at right angles to the edges, which the coverage ramps need.
  const double cs = det;
  const double sqrt2 = std::sqrt(2.0);
  std::vector<std::uint8_t> rgb(std::size_t{spec.width} * 3);
  std::vector<std::uint8_t> streakColumns(spec.width, 0);
  // Two draws may hit the same column, so fewer separate streaks than asked for can appear.
  for (std::uint32_t i = 0; i < spec.streaks; ++i) streakColumns[random.below(spec.width)] = 1;

  for (std::uint32_t y = 0; y < spec.height; ++y) {
    std::byte* row = page.pixels() + stride * y;
    const double py = y + 0.5 - origin.y;
    for (std::uint32_t x = 0; x < spec.width; ++x) {
      const double px = x + 0.5 - origin.x;
      // Solves pixel = origin + u * e1 + v * e2 for u and v. The division needs a shear short of
      // 90 degrees, where the determinant would be zero.
      const double u = (px * e2.y - py * e2.x) / det;
      const double v = (e1.x * py - e1.y * px) / det;
      // How much of the pixel the paper covers, as a ramp one pixel wide: 0.5 with the centre on
      // an edge, 1 from half a pixel inside, 0 from half a pixel outside. The nearest edge
      // decides.
      double cover = std::min(std::min(clamp01(0.5 + u * cs), clamp01(0.5 + (W - u) * cs)),
                              std::min(clamp01(0.5 + v * cs), clamp01(0.5 + (H - v) * cs)));
      if (spec.dogEar > 0 && cover > 0) {
        // Cuts a triangle off the top-right corner with both legs `dogEar` long. On the cut (W -
        // u) + v equals dogEar, and dividing by the root of 2 turns the excess into a distance.
        cover = std::min(cover, clamp01(0.5 + ((W - u) + v - spec.dogEar) / sqrt2 * cs));
      }
      if (spec.tab.edge != Edge::None) {
        const double o = spec.tab.offset, l = spec.tab.length, d = spec.tab.depth;
        // The tab has the same soft edges as the sheet on three sides. On the side where they
        // join, the 1.5 lets it reach over the sheet's edge, staying full until half a pixel
        // inside, where the sheet itself is full; the maximum below then leaves no pale seam.
        double t = 0;
        switch (spec.tab.edge) {
          case Edge::Top:
            t = std::min(std::min(clamp01(0.5 + (u - o) * cs), clamp01(0.5 + (o + l - u) * cs)),
                         std::min(clamp01(0.5 + (v + d) * cs), clamp01(1.5 - v * cs)));
            break;
          case Edge::Bottom:
            t = std::min(std::min(clamp01(0.5 + (u - o) * cs), clamp01(0.5 + (o + l - u) * cs)),
                         std::min(clamp01(0.5 + (H + d - v) * cs), clamp01(1.5 + (v - H) * cs)));
            break;
          case Edge::Left:
            t = std::min(std::min(clamp01(0.5 + (v - o) * cs), clamp01(0.5 + (o + l - v) * cs)),
                         std::min(clamp01(0.5 + (u + d) * cs), clamp01(1.5 - u * cs)));
            break;
          case Edge::Right:
            t = std::min(std::min(clamp01(0.5 + (v - o) * cs), clamp01(0.5 + (o + l - v) * cs)),
                         std::min(clamp01(0.5 + (W + d - u) * cs), clamp01(1.5 + (u - W) * cs)));
            break;
          case Edge::None: break;
        }
        cover = std::max(cover, t);
      }
      double r = spec.backing.r, g = spec.backing.g, b = spec.backing.b;
      if (cover > 0) {
        double pr = spec.paperColor.r, pg = spec.paperColor.g, pb = spec.paperColor.b;
        // Text lines and bars are fully ink or fully paper at the pixel's centre; photographs,
        // rules and blocks come next through the smooth mask.
        if ((spec.text && text.ink(u, v)) || code_ink(u, v)) pr = pg = pb = spec.ink;
        if (drawn) {
          const double d = mask.sample(u, v);
          // Moves the colour towards the ink by the darkness: paper 255 with ink 0 and a darkness
          // of 0.4 gives 153.
          if (d > 0) pr += d * (spec.ink - pr), pg += d * (spec.ink - pg), pb += d * (spec.ink - pb);
        }
        // Paper with its ink is blended over the backing last, so print at the very edge fades
        // together with the sheet.
        r += cover * (pr - r);
        g += cover * (pg - g);
        b += cover * (pb - b);
      }
      for (const PageSpec::Patch& patch : spec.patches) {
        const auto px_ = static_cast<LONG>(x), py_ = static_cast<LONG>(y);
        // A patch replaces paper and print alike, with hard edges, and is left out where the sheet
        // covers half of the pixel or less.
        if (cover > 0.5 && px_ >= patch.rect.left && px_ < patch.rect.right && py_ >= patch.rect.top &&
            py_ < patch.rect.bottom) {
          r = patch.colour.r, g = patch.colour.g, b = patch.colour.b;
        }
      }
      for (const PageSpec::Hole& hole : spec.holes) {
        const double dx = x + 0.5 - hole.x, dy = y + 0.5 - hole.y, half = hole.size / 2;
        // A quick way past pixels that the hole cannot touch; the margin of 1 is wider than the
        // half pixel over which its rim fades.
        if (std::abs(dx) > half + 1 || std::abs(dy) > half + 1) continue;
        const double in = hole.square ? std::min(clamp01(0.5 + half - std::abs(dx)), clamp01(0.5 + half - std::abs(dy)))
                                      : clamp01(0.5 + half - std::hypot(dx, dy));
        // A hole shows the backing, also through a patch, because it is applied afterwards.
        r += in * (spec.backing.r - r);
        g += in * (spec.backing.g - g);
        b += in * (spec.backing.b - b);
      }
      // Streaks and stripes belong to the scan and not to the sheet, so they replace whatever was
      // computed, backing included. Where both meet, the stripe's level wins.
      bool override = streakColumns[x] != 0;
      double level = spec.streakLevel;
      if (spec.whiteStripe.edge == Edge::Left && x < spec.whiteStripe.width) override = true, level = spec.whiteStripe.level;
      // Written as a sum so that nothing is subtracted from unsigned values: a stripe of 3 on 1700
      // columns starts at 1697, and one of width 0 covers no column.
      if (spec.whiteStripe.edge == Edge::Right && x + spec.whiteStripe.width >= spec.width) {
        override = true, level = spec.whiteStripe.level;
      }
      if (override) r = g = b = level;
      rgb[3 * x] = static_cast<std::uint8_t>(std::lround(r));
      rgb[3 * x + 1] = static_cast<std::uint8_t>(std::lround(g));
      rgb[3 * x + 2] = static_cast<std::uint8_t>(std::lround(b));
    }
    for (std::uint32_t x = 0; x < spec.width; ++x) {
      const std::uint8_t* p = &rgb[3 * x];
      switch (spec.depth) {
        case 24:
          // `rgb` holds red first, the DIB blue first.
          row[3 * x] = std::byte{p[2]};
          row[3 * x + 1] = std::byte{p[1]};
          row[3 * x + 2] = std::byte{p[0]};
          break;
        // The 8-bit palette is a straight grey ramp, so the grey value serves as its own index.
        case 8: row[x] = std::byte{grey_of(p[0], p[1], p[2])}; break;
        case 4: {
          // The upper four bits choose the entry: grey 200 gives 12, whose palette grey is 204.
          // Even columns fill the high half of the byte.
          const std::uint8_t nibble = grey_of(p[0], p[1], p[2]) >> 4;
          row[x / 2] |= std::byte(x % 2 ? nibble : nibble << 4);
          break;
        }
        case 1:
          // Grey below 128 becomes ink, and the leftmost pixel is the highest bit.
          if (grey_of(p[0], p[1], p[2]) < 128) row[x / 8] |= std::byte(0x80 >> (x % 8));
          break;
      }
    }
  }
  return page;
}

// Sizes the image to hold the turned sheet with 5 mm around it. An upright A4 at 200 dpi is 1654 x
// 2339 pixels; with margins of 39 the image is 1732 x 2417 and the paper starts at 39, 39.
PageSpec sheet_spec(double widthMm, double heightMm, std::uint32_t dpi, unsigned depth, double angleDeg,
                    double shearDeg) {
  const double mm = dpi / 25.4;
  const double W = std::round(widthMm * mm);
  const double H = std::round(heightMm * mm);
  const double a = std::abs(angleDeg) * kPi / 180;
  const double sh = std::abs(shearDeg) * kPi / 180;
  // Magnitudes, so a sheet turned upside down or on its side gets its box too.
  const double boxW = W * std::abs(std::cos(a)) + H * std::abs(std::sin(a + sh));
  // The magnitudes have lost whether angle and shear turn the same way. The sum in the width and
  // the difference here take the larger case for sheets turned by less than a quarter, and
  // stopping at 0 keeps the cosine at its peak of 1.
  const double boxH = W * std::abs(std::sin(a)) + H * std::abs(std::cos(std::max(0.0, a - sh)));
  const double margin = std::round(5 * mm);
  PageSpec spec;
  spec.width = static_cast<std::uint32_t>(std::ceil(boxW + 2 * margin));
  spec.height = static_cast<std::uint32_t>(std::ceil(boxH + 2 * margin));
  spec.depth = depth;
  spec.dpi = dpi;
  // The paper is centred before turning. generate_page turns it about that centre, so the turned
  // box stays centred too.
  const LONG left = static_cast<LONG>(std::round((spec.width - W) / 2));
  const LONG top = static_cast<LONG>(std::round((spec.height - H) / 2));
  spec.paper = RECT{left, top, left + static_cast<LONG>(W), top + static_cast<LONG>(H)};
  spec.angleDeg = angleDeg;
  spec.shearDeg = shearDeg;
  return spec;
}

PageSpec a4_spec(std::uint32_t dpi, unsigned depth, double angleDeg, double shearDeg) {
  return sheet_spec(210, 297, dpi, depth, angleDeg, shearDeg);
}

// Fills turned rectangles with one level, one byte per pixel, row 0 first. Edges are hard, and
// `stride` must cover at least `width` bytes.
void paint_cards(std::uint8_t* pixels, std::uint64_t stride, std::uint32_t width, std::uint32_t height,
                 const std::vector<Card>& cards, std::uint8_t level) {
  for (const Card& c : cards) {
    const double a = c.angleDeg * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    // Half the diagonal reaches the corners at any angle, so the square searched around the centre
    // holds the whole card; the extra pixel allows for rounding.
    const double reach = std::hypot(c.w, c.h) / 2 + 1;
    const auto y0 = static_cast<std::int64_t>(std::max(0.0, c.cy - reach));
    // The limits are clipped to the image, and a card that lies wholly outside leaves an empty
    // loop.
    const auto y1 = static_cast<std::int64_t>(std::min<double>(height, c.cy + reach));
    const auto x0 = static_cast<std::int64_t>(std::max(0.0, c.cx - reach));
    const auto x1 = static_cast<std::int64_t>(std::min<double>(width, c.cx + reach));
    for (std::int64_t y = y0; y < y1; ++y)
      for (std::int64_t x = x0; x < x1; ++x) {
        const double dx = x + 0.5 - c.cx, dy = y + 0.5 - c.cy;
        // Turns the offset back by the card's angle, so the test below compares it with an upright
        // rectangle.
        const double u = dx * ca + dy * sa, v = -dx * sa + dy * ca;
        if (std::abs(u) <= c.w / 2 && std::abs(v) <= c.h / 2) pixels[stride * y + x] = level;
      }
  }
}

}  // namespace fvtest_img
