/*
 * Turns one side of a sheet, seen through a scan window, into the bytes of an image. A page source
 * builds one image object per request. That object copies the window, lays the sheet out once as a
 * grid of glyph boxes and draws lines only when bytes are asked for. An unskewed text, colour or
 * blank page is drawn by rows: a plan of the columns made once is joined with the terms of each
 * row. Skewed pages and file pages are looked up point by point. Both ways share the same placing
 * steps and limits, so a change to one must be made in the other too.
 */
#include "tools/virtual-scanner/pages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace fvvs {

namespace {

using namespace page_layout;

constexpr std::uint32_t kMaxPageLines = 65500;  // also the most a JPEG stream holds
// A multiple of 8, so a capped line of one-bit pixels fills exactly 2500 bytes.
constexpr std::uint32_t kMaxPagePixels = 20000;
// These caps are applied to the box counts while they are still doubles, before the conversion to
// 32 bits, so a huge paper size cannot overflow them.
constexpr std::uint32_t kMaxTextLines = 20000;
constexpr std::uint32_t kMaxTextCells = 10000;
// Vertical writing keeps at most this many columns.
constexpr std::uint32_t kMaxTextColumns = 1000;
// Line kinds.
constexpr std::uint8_t kText = 1, kFirst = 2, kLast = 4;
// Text keeps this far from the colour area.
constexpr double kAreaGap = 60;

// The colour of hue `hue` at saturation `saturation` and full value, each
// channel before rounding (0-1). A lower value v scales all three by v.
std::array<double, 3> hsv_unit(double hue, double saturation) {
  // The hue circle is cut into six sectors of 60 degrees; in each, one channel is full, one ramps
  // by x and one is lowest. Hue 90 at saturation 0.85 gives h = 1.5 and x = 0.425, so case 1
  // yields (0.425, 0.85, 0) and, with m = 0.15 added, (0.575, 1, 0.15).
  const double c = saturation;
  const double h = std::fmod(hue, 360.0) / 60.0;
  const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  const double m = 1 - c;
  return {r + m, g + m, b + m};
}

// The per-point version of the area colour. draw_row() does the same sum in fixed point, which is
// why the two may differ by one level.
Rgb hsv(double hue, double saturation, double value) {
  const std::array<double, 3> unit = hsv_unit(hue, saturation);
  auto byte = [&](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(value * v, 0.0, 1.0) * 255)); };
  return {byte(unit[0]), byte(unit[1]), byte(unit[2])};
}

constexpr double kAreaSaturation = 0.85;
// The area darkens from full value at its top to 0.4 at its bottom.
double area_value(double down) { return 1 - 0.6 * down; }

// The weights add up to 1000 and the 500 rounds, so a grey colour keeps its level: 16 gives (16000
// + 500) / 1000 = 16.
std::uint8_t grey_of(Rgb c) { return static_cast<std::uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000); }

// Used as value * 16 + 8, which makes thresholds from 8 to 248. Level 255 is then never black,
// while ink of level 16 stays white at the one place in sixteen whose threshold is 8.
constexpr std::uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Pages up to this size are kept whole once drawn; a larger one keeps only
// its last line.
constexpr std::uint64_t kMaxKeptPage = std::uint64_t{256} << 20;

// The image of one side of a sheet through a window, drawn a line at a time
// as the host reads it. Each line is drawn once: the page keeps what it drew
// for every later read (the scanner's buffer of the sheet).
class RenderedImage final : public PageImage {
 public:
  // The request only points at its window, sheet and tone tables, and PageSource::scan() passes
  // addresses of its own locals. Window, sheet and tables are therefore held by value here, as the
  // image outlives the request.
  explicit RenderedImage(const PageRequest& r)
      : window_(*r.window),
        art_(*r.sheet, r.side, paper_size(*r.window).first, paper_size(*r.window).second),
        geometry_(page_geometry(*r.window)) {
    // The second window uses table 0 for every channel. Otherwise colour takes tables 1 to 3 and
    // grey takes table 4; line art uses table 0 for either window.
    const bool second = (window_.id & kSecondWindow) != 0;
    auto table = [&](unsigned channel) {
      return r.gamma[channel] ? std::optional<GammaTable>(*r.gamma[channel]) : std::nullopt;
    };
    switch (geometry_.bits_per_pixel) {
      case 24:
        for (unsigned c = 0; c < 3; ++c) tone_[c] = table(second ? 0 : c + 1);
        break;
      case 8: tone_[0] = table(second ? 0 : 4); break;
      default: tone_[0] = table(0); break;
    }
    threshold_ = window_.byte(0x17) != 0 ? window_.byte(0x17) : 128;
    invert_ = (window_.byte(0x1D) & 0x80) != 0;
    mirror_ = (window_.byte(0x2A) & 0x80) != 0;
    dropout_ = (window_.byte(0x2D) >> 4) & 0x03;
    // Tone and inversion in one table per channel.
    const std::uint8_t flip = invert_ ? 0xFF : 0x00;
    // For line art the flip is left out here, because inverting the level before the threshold
    // would not give the same bits as inverting the result.
    for (unsigned c = 0; c < 3; ++c)
      for (unsigned v = 0; v < 256; ++v)
        levels_[c][v] = static_cast<std::uint8_t>(tone_[c] ? (*tone_[c])[v] : v) ^ (geometry_.bits_per_pixel == 1 ? 0 : flip);
    const std::uint32_t pixels = geometry_.pixels_per_line;
    xs_.resize(pixels);
    // Each pixel samples the page at its centre: at 300 dpi from a left edge of 0, pixels 0 and 1
    // look at x = 2 and x = 6. Mirroring only reverses this list, so the plan and the per-point
    // lookup need no mirror case of their own.
    for (std::uint32_t p = 0; p < pixels; ++p) {
      const std::uint32_t from = mirror_ ? pixels - 1 - p : p;
      xs_[p] = window_.upper_left_x + (from + 0.5) * 1200.0 / window_.x_resolution;
    }
    // An empty plan is what sends draw_line() to the point-by-point path.
    if (art_.draws_rows()) plan_ = art_.plan_columns(xs_);
    identity_levels_ = true;
    for (unsigned c = 0; c < 3; ++c)
      for (unsigned v = 0; v < 256; ++v) identity_levels_ = identity_levels_ && levels_[c][v] == v;
    keep_ = size() <= kMaxKeptPage;
    // Index 0 is paper (a default Rgb is white) and index 1 is ink, the order draw_shades()
    // expects. The loop needs levels_ and dropout_ to be set already, since it stores the finished
    // values.
    const Rgb shades[2] = {Rgb{}, Rgb{kInk, kInk, kInk}};
    for (unsigned i = 0; i < 2; ++i) {
      ink_colours_[i] = Rgb{levels_[0][shades[i].r], levels_[1][shades[i].g], levels_[2][shades[i].b]};
      ink_greys_[i] = levels_[0][grey(shades[i])];
    }
  }

  ImageGeometry geometry() const override { return geometry_; }
  std::uint64_t size() const override { return geometry_.bytes(); }

  // Any range may be asked for, in any order, as long as it ends within size(); nothing here
  // checks that. A kept page is served through view(), and only a page too large to keep reaches
  // the loop below.
  void copy(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (out.empty()) return;
    if (const std::uint8_t* kept = view(offset, out.size())) {
      std::memcpy(out.data(), kept, out.size());
      return;
    }
    const std::uint32_t bpl = geometry_.bytes_per_line;
    std::size_t done = 0;
    while (done < out.size()) {
      const std::uint64_t at = offset + done;
      const auto line = static_cast<std::int64_t>(at / bpl);
      const std::size_t column = static_cast<std::size_t>(at % bpl);
      // Reads that continue in the same line reuse it, so a host that reads in small pieces does
      // not cause a redraw for each piece.
      if (line != row_line_) {
        row_.resize(bpl);
        draw_line(line, row_.data());
        row_line_ = line;
      }
      const std::size_t n = std::min<std::size_t>(bpl - column, out.size() - done);
      std::memcpy(out.data() + done, row_.data() + column, n);
      done += n;
    }
  }

  // Returns null when the page is not kept or nothing is asked for. Otherwise the pointer stays
  // valid as long as the image, because the buffer is allocated once at full size. The drawing
  // state is mutable and has no lock, so two threads must not use one image at once.
  const std::uint8_t* view(std::uint64_t offset, std::size_t n) const override {
    if (!keep_ || n == 0) return nullptr;
    const std::uint32_t bpl = geometry_.bytes_per_line;
    if (!page_) page_.reset(new std::uint8_t[size()]);  // every byte is drawn before it is read
    // Lines are drawn strictly from the top down, so drawn_ alone tells which bytes are ready. A
    // read far down the page first draws every line above it that is still missing.
    const std::uint64_t last = (offset + n - 1) / bpl;
    for (; drawn_ <= last; ++drawn_) draw_line(static_cast<std::int64_t>(drawn_), page_.get() + drawn_ * bpl);
    return page_.get() + offset;
  }

  // Draws the next batch of a kept page and returns false once there is nothing left to prepare,
  // so it can be called repeatedly until then.
  bool work_ahead() const override {
    const std::uint32_t bpl = geometry_.bytes_per_line;
    if (!keep_ || bpl == 0 || drawn_ >= geometry_.lines) return false;
    // About 256 KiB of lines at a time, so that a request never waits long.
    const std::uint64_t lines = std::max<std::uint64_t>(1, (std::uint64_t{256} << 10) / bpl);
    view(std::min<std::uint64_t>(geometry_.lines, drawn_ + lines) * bpl - 1, 1);
    return true;
  }

 private:
  std::uint8_t grey(Rgb c) const {
    switch (dropout_) {
      case 1: return c.r;
      case 2: return c.g;
      case 3: return c.b;
      default: return grey_of(c);
    }
  }

  // `row` must have room for bytes_per_line bytes. It must also stay unchanged until the next
  // call, which may copy from it through last_row_.
  void draw_line(std::int64_t line, std::uint8_t* row) const {
    const std::uint32_t pixels = geometry_.pixels_per_line;
    const double y = window_.upper_left_y + (static_cast<double>(line) + 0.5) * 1200.0 / window_.y_resolution;
    colours_.resize(pixels);
    if (plan_) {
      // A row of the same terms as the one before is the same (the dither
      // of line art also depends on the line).
      const PageArt::RowTerms terms = art_.row_terms(y);
      const bool dither = geometry_.bits_per_pixel == 1 && window_.composition == 1;
      // Pays off on rows without ink and at high resolution: at 2400 dpi two rows fall in each
      // page unit and have the same offset. When the page is not kept, both rows share one buffer
      // and the bytes are already in place.
      if (last_row_ && terms == last_terms_ && !dither) {
        if (last_row_ != row) std::memcpy(row, last_row_, geometry_.bytes_per_line);
        last_row_ = row;
        return;
      }
      last_terms_ = terms;
      last_row_ = row;
      // The shades already include tone, drop-out and, for colour and grey, inversion, so the
      // levels must not be applied again on this path.
      if (!terms.area) {
        // Ink and paper only: two values of each pixel's bytes.
        if (geometry_.bits_per_pixel == 24) {
          art_.draw_shades(terms, *plan_, ink_colours_, reinterpret_cast<Rgb*>(row));
        } else if (geometry_.bits_per_pixel == 8) {
          art_.draw_shades(terms, *plan_, ink_greys_, row);
        } else {
          // Line art needs the plain marks first, since its threshold may differ from pixel to
          // pixel.
          ink_.resize(pixels);
          const std::uint8_t marks[2] = {0, 1};
          art_.draw_shades(terms, *plan_, marks, ink_.data());
          draw_ink_line(line, row);
        }
        return;
      }
      // Without a tone table or inversion the drawn colours are the final bytes, so they go
      // straight into the row.
      if (geometry_.bits_per_pixel == 24 && identity_levels_) {
        art_.draw_row(terms, *plan_, reinterpret_cast<Rgb*>(row));
        return;
      }
      art_.draw_row(terms, *plan_, colours_.data());
    } else {
      for (std::uint32_t p = 0; p < pixels; ++p) colours_[p] = art_.at(xs_[p], y);
    }
    const Rgb* c = colours_.data();
    switch (geometry_.bits_per_pixel) {
      case 24:
        for (std::uint32_t p = 0; p < pixels; ++p) {
          row[3 * p] = levels_[0][c[p].r];
          row[3 * p + 1] = levels_[1][c[p].g];
          row[3 * p + 2] = levels_[2][c[p].b];
        }
        break;
      case 8:
        // Grey is formed before the tone table is applied, in the same order as for ink_greys_.
        for (std::uint32_t p = 0; p < pixels; ++p) row[p] = levels_[0][grey(c[p])];
        break;
      default: {
        const std::uint8_t flip = invert_ ? 0xFF : 0x00;
        const bool dither = window_.composition == 1;
        // Bits are only ever set in the loop, so the row has to start at zero.
        std::memset(row, 0, geometry_.bytes_per_line);
        for (std::uint32_t p = 0; p < pixels; ++p) {
          const unsigned level = levels_[0][grey(c[p])];
          // The dither replaces the window's threshold. It is laid over image pixels, not page
          // positions, so mirroring does not turn the pattern round.
          const unsigned threshold = dither ? kBayer[line & 3][p & 3] * 16u + 8u : threshold_;
          if (level < threshold) row[p / 8] |= static_cast<std::uint8_t>(0x80 >> (p % 8));
        }
        // The unused bits after the last pixel are flipped too; draw_ink_line() does the same,
        // which keeps both paths equal.
        for (std::uint32_t b = 0; b < geometry_.bytes_per_line; ++b) row[b] ^= flip;
        break;
      }
    }
  }

  // The line art of ink_ (1 ink, 0 paper).
  void draw_ink_line(std::int64_t line, std::uint8_t* row) const {
    const std::uint32_t pixels = geometry_.pixels_per_line;
    const std::uint8_t* ink = ink_.data();
    // Whether paper (0-3) and ink (4-7) are black at each place of the
    // dither's row (the same at each place without a dither).
    const bool dither = window_.composition == 1;
    std::uint8_t black[8];
    // The upper bit of the index picks paper or ink and the lower two the place in the dither row.
    // Eight comparisons here replace one for each pixel.
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned threshold = dither ? kBayer[line & 3][i & 3] * 16u + 8u : threshold_;
      black[i] = ink_greys_[i >> 2] < threshold ? 1 : 0;
    }
    const std::uint8_t flip = invert_ ? 0xFF : 0x00;
    const std::uint32_t whole = pixels / 8;
    for (std::uint32_t b = 0; b < whole; ++b) {
      const std::uint8_t* at = ink + 8 * b;
      unsigned v = 0;
      // The place within the byte can stand for the pixel's column because 8 * b is a multiple of
      // 4. With a threshold of 128 and no tone table, ink on the first two pixels gives 0xC0, or
      // 0x3F inverted.
      for (unsigned k = 0; k < 8; ++k) v = (v << 1) | black[(at[k] << 2) | (k & 3)];
      row[b] = static_cast<std::uint8_t>(v ^ flip);
    }
    // Handles a last byte that is only partly used: with 10 pixels, byte 1 takes pixels 8 and 9
    // and then six zero bits.
    for (std::uint32_t b = whole; b < geometry_.bytes_per_line; ++b) {
      unsigned v = 0;
      for (std::uint32_t p = 8 * b; p < 8 * b + 8; ++p) v = (v << 1) | (p < pixels ? black[(ink[p] << 2) | (p & 3)] : 0);
      row[b] = static_cast<std::uint8_t>(v ^ flip);
    }
  }

  ScanWindow window_;
  PageArt art_;
  ImageGeometry geometry_;
  std::array<std::optional<GammaTable>, 3> tone_;
  std::uint8_t levels_[3][256];  // tone, then inversion (bits of line art are inverted after the threshold)
  unsigned threshold_ = 128;
  bool invert_ = false;
  bool mirror_ = false;
  unsigned dropout_ = 0;
  std::vector<double> xs_;           // page x of each pixel
  std::optional<ColumnPlan> plan_;  // for pages drawn a row at a time
  bool keep_ = false;
  mutable std::unique_ptr<std::uint8_t[]> page_;  // the lines drawn so far, when kept
  mutable std::uint64_t drawn_ = 0;
  bool identity_levels_ = false;  // no tone table, no inversion
  // Means something only while last_row_ is not null.
  mutable PageArt::RowTerms last_terms_;
  mutable const std::uint8_t* last_row_ = nullptr;  // the row drawn last, while it is still there
  mutable std::vector<Rgb> colours_;
  mutable std::vector<std::uint8_t> ink_;  // a row of ink and paper only
  // Paper (0) and ink (1) in the image: colour, and grey (of line art, the
  // level before the threshold).
  Rgb ink_colours_[2];
  std::uint8_t ink_greys_[2] = {};
  mutable std::vector<std::uint8_t> row_;  // the last line, when the page is not kept
  // No line has the number -1, so the first read always draws.
  mutable std::int64_t row_line_ = -1;
};

}  // namespace

PageArt::PageArt(const Sheet& sheet, unsigned side, double paper_width, double paper_length)
    : sheet_(sheet), side_(side), width_(paper_width), length_(paper_length) {
  // Paper 10200 units wide gets the full 600; paper 6000 wide gets 500.
  margin_x_ = std::min<double>(kMaxMargin, width_ / 12);
  margin_y_ = std::min<double>(kMaxMargin, length_ / 12);
  across_origin_ = margin_x_;
  const PageContent& page = sheet_.sides[side_].page;
  if (page.kind == PageKind::Text || page.kind == PageKind::Colour) {
    // A colour page sets its text in Latin, whatever writing its content names.
    writing_ = page.kind == PageKind::Text ? page.writing : Writing::Latin;
    type_ = &Type::of(writing_);
    vertical_ = writing_ == Writing::JapaneseVertical;
    const double text_width = std::max(0.0, width_ - 2 * margin_x_);
    const double text_length = std::max(0.0, length_ - 2 * margin_y_);
    across_pitch_ = type_->box_width();
    down_pitch_ = type_->box_height();
    if (vertical_) {
      // Columns from right to left, the first against the right margin.
      across_count_ = static_cast<std::uint32_t>(std::min<double>(kMaxTextColumns, text_width / across_pitch_));
      down_count_ = static_cast<std::uint32_t>(std::min<double>(kMaxTextCells, text_length / down_pitch_));
      // Only whole columns are placed, and the space left over goes to the left. On paper 9900
      // wide with a pitch of 200, 43 columns fit in 8700 units and start at 700 instead of 600.
      across_origin_ = width_ - margin_x_ - static_cast<double>(across_count_) * across_pitch_;
      // A line runs down the page in vertical writing, so its cells are counted along the other
      // axis.
      lines_ = across_count_;
      cells_ = down_count_;
    } else {
      across_count_ = static_cast<std::uint32_t>(std::min<double>(kMaxTextCells, text_width / across_pitch_));
      down_count_ = static_cast<std::uint32_t>(std::min<double>(kMaxTextLines, text_length / down_pitch_));
      lines_ = down_count_;
      cells_ = across_count_;
    }
  }
  line_kind_.assign(lines_, 0);
  for (std::uint32_t line = 0; line < lines_;) {
    // The length, 3 to 8 lines, depends only on seed, side and starting line, so the same sheet is
    // laid out alike each time. A paragraph cut off by the end of the page gets no kLast line.
    const unsigned length = 3 + static_cast<unsigned>(mix(sheet_.seed * 4 + side_ + (std::uint64_t{line} << 20)) % 6);
    for (unsigned k = 0; k < length && line < lines_; ++k)
      line_kind_[line++] = static_cast<std::uint8_t>(kText | (k == 0 ? kFirst : 0) | (k + 1 == length ? kLast : 0));
    if (line < lines_) line_kind_[line++] = 0;
  }
  // Zero skew gives a sine of exactly 0, which at() and draws_rows() test for.
  const double turn = sheet_.skew * std::numbers::pi / 180;
  cos_ = std::cos(turn);
  sin_ = std::sin(turn);
  // The key -1 matches no line, so each slot starts out empty. There is at least one slot, because
  // the lookup takes the line modulo their number.
  cache_.assign(vertical_ ? std::max<std::uint32_t>(lines_, 1) : 8, {-1, {}});
}

std::optional<PageRect> PageArt::colour_area() const {
  if (sheet_.sides[side_].page.kind != PageKind::Colour) return std::nullopt;
  return PageRect{0.15 * width_, 0.35 * length_, 0.65 * width_, 0.60 * length_};
}

PageRect PageArt::text_area() const { return {margin_x_, margin_y_, width_ - margin_x_, length_ - margin_y_}; }

const std::vector<std::uint16_t>& PageArt::line_glyphs(std::uint32_t line) const {
  auto& entry = cache_[line % cache_.size()];
  if (entry.first == line) return entry.second;
  entry.first = line;
  // Adding 2 keeps the text's seeds apart from those of the paragraph lengths on sides 0 and 1.
  // The line number goes into the upper half, so each line has its own base.
  const std::uint64_t base = mix(sheet_.seed * 4 + side_ + 2) ^ (std::uint64_t{line} << 32);
  const std::uint8_t kind = line_kind_[line];
  std::uint32_t limit = cells_;
  if (kind == 0) limit = 0;
  // A paragraph's last line is limited to between 30 and 79 percent of the cells: 45 to 118 of
  // 150.
  if (kind & kLast) limit = static_cast<std::uint32_t>(cells_ * (30 + mix(base ^ 1) % 50) / 100);
  // ink() and units() index the result by any cell below cells_, so it must hold that many glyphs
  // even when the limit is smaller.
  compose_line(writing_, base, LineRole{(kind & kFirst) != 0, (kind & kLast) != 0}, limit, cells_, entry.second);
  return entry.second;
}

std::u32string PageArt::line_text(std::uint32_t line) const {
  std::u32string text;
  if (!type_ || line >= lines_) return text;
  for (std::uint16_t g : line_glyphs(line)) text += g ? type_->character(g) : U' ';
  while (!text.empty() && text.back() == U' ') text.pop_back();
  return text;
}

// The same steps place a point for at() and for the plans of rows and
// columns, so that both draw the same page.
PageArt::Place PageArt::place(double v, double origin, std::uint32_t pitch, std::uint32_t count) {
  Place place;
  // Tested before the conversion to an unsigned box number, which a negative distance would spoil.
  if (v < origin) return place;
  const double t = v - origin;
  const auto box = static_cast<std::uint64_t>(t / pitch);
  if (box >= count) return place;
  // Rounding in the division can put a point just outside its box; this and the min below keep the
  // offset from 0 to pitch - 1. A point at 1330 with origin 600 and pitch 200 lands in box 3 at
  // offset 130.
  const double in_box = std::max(0.0, t - static_cast<double>(box) * pitch);
  place.index = static_cast<std::int64_t>(box);
  place.offset = std::min(static_cast<std::uint32_t>(in_box), pitch - 1);
  return place;
}

PageArt::Place PageArt::across(double x) const { return place(x, across_origin_, across_pitch_, across_count_); }
PageArt::Place PageArt::down(double y) const { return place(y, margin_y_, down_pitch_, down_count_); }

bool PageArt::ink(double x, double y) const {
  if (!type_) return false;
  const Place a = across(x), d = down(y);
  if (a.index < 0 || d.index < 0) return false;
  if (auto area = colour_area()) {
    // Text is left out inside the area and the gap around it, but the line keeps its glyphs, so
    // line_text() still returns the hidden ones.
    const PageRect clear{area->left - kAreaGap, area->top - kAreaGap, area->right + kAreaGap, area->bottom + kAreaGap};
    if (clear.contains(x, y)) return false;
  }
  const auto line = static_cast<std::uint32_t>(vertical_ ? across_count_ - 1 - a.index : d.index);
  const auto cell = static_cast<std::size_t>(vertical_ ? d.index : a.index);
  return type_->row(line_glyphs(line)[cell], d.offset)[a.offset] != 0;
}

Rgb PageArt::unturned(double x, double y) const {
  const PageContent& page = sheet_.sides[side_].page;
  switch (page.kind) {
    case PageKind::Blank: return Rgb{};
    case PageKind::File: {
      const PageFile& f = *page.file;
      const double fx = std::floor(x * f.dpi_x / 1200), fy = std::floor(y * f.dpi_y / 1200);
      // Checked before the conversion to an index, so points off the picture show white paper and
      // never reach the pixel data.
      if (fx < 0 || fy < 0 || fx >= f.width || fy >= f.height) return Rgb{};
      const std::size_t at = (static_cast<std::size_t>(fy) * f.width + static_cast<std::size_t>(fx)) * 3;
      return {f.rgb[at], f.rgb[at + 1], f.rgb[at + 2]};
    }
    case PageKind::Colour:
      if (auto area = colour_area(); area && area->contains(x, y)) {
        const double across = (x - area->left) / (area->right - area->left);
        const double down = (y - area->top) / (area->bottom - area->top);
        return hsv(360 * across, kAreaSaturation, area_value(down));
      }
      [[fallthrough]];
    case PageKind::Text: return ink(x, y) ? Rgb{kInk, kInk, kInk} : Rgb{};
  }
  return Rgb{};
}

Rgb PageArt::at(double x, double y) const {
  if (sin_ == 0) return unturned(x, y);
  // The print is turned clockwise: look up the point that was turned here.
  const double cx = width_ / 2, cy = length_ / 2;
  const double dx = x - cx, dy = y - cy;
  // The inverse of the turn, with y growing downwards. At 90 degrees, a place 100 units below the
  // centre shows the point of the print 100 units to its right.
  return unturned(cx + dx * cos_ + dy * sin_, cy - dx * sin_ + dy * cos_);
}

bool PageArt::draws_rows() const {
  const PageKind kind = sheet_.sides[side_].page.kind;
  return sin_ == 0 && (kind == PageKind::Text || kind == PageKind::Colour || kind == PageKind::Blank);
}

ColumnPlan PageArt::plan_columns(const std::vector<double>& xs) const {
  ColumnPlan plan;
  const std::size_t n = xs.size();
  // One past the last unit of the boxes. units() keeps a zero byte there, so a column outside the
  // text reads as paper without a test.
  const std::uint32_t none = across_count_ * across_pitch_;
  plan.unit.assign(n, none);
  plan.clear.assign(n, 0);
  plan.area.assign(n, 0);
  plan.hue.assign(n, {});
  const std::optional<PageRect> area = colour_area();
  for (std::size_t p = 0; p < n; ++p) {
    const double x = xs[p];
    // The same tests as ink() and unturned() make on the x of a point.
    if (const Place a = across(x); type_ && a.index >= 0)
      plan.unit[p] = static_cast<std::uint32_t>(a.index) * across_pitch_ + a.offset;
    if (!area) continue;
    plan.clear[p] = x >= area->left - kAreaGap && x < area->right + kAreaGap;
    plan.area[p] = x >= area->left && x < area->right;
    if (plan.area[p]) {
      const double across = (x - area->left) / (area->right - area->left);
      const std::array<double, 3> unit = hsv_unit(360 * across, kAreaSaturation);
      // At most 255 * 256 = 65280, which fits the 16 bits of the plan.
      for (unsigned c = 0; c < 3; ++c)
        plan.hue[p][c] = static_cast<std::uint16_t>(std::lround(std::clamp(unit[c], 0.0, 1.0) * 255 * 256));
    }
  }
  return plan;
}

PageArt::RowTerms PageArt::row_terms(double y) const {
  RowTerms row;
  if (type_) {
    // A row inks only where some glyph does, and a line of horizontal
    // writing only when it holds text.
    const Place d = down(y);
    // Rows between the inked parts of the glyphs keep band -1 and offset 0, so they compare equal
    // and draw_line() can copy them.
    if (d.index >= 0 && d.offset >= type_->ink_top() && d.offset < type_->ink_bottom() &&
        (vertical_ || line_kind_[static_cast<std::size_t>(d.index)] != 0)) {
      row.band = d.index;
      row.offset = d.offset;
    }
  }
  if (const std::optional<PageRect> area = colour_area()) {
    row.clear = y >= area->top - kAreaGap && y < area->bottom + kAreaGap;
    row.area = y >= area->top && y < area->bottom;
    if (row.area)
      row.value = static_cast<std::uint32_t>(
          std::lround(std::clamp(area_value((y - area->top) / (area->bottom - area->top)), 0.0, 1.0) * 32768));
  }
  return row;
}

// Needs a row with band 0 or more. The result is overwritten by the next call.
const std::uint8_t* PageArt::units(const RowTerms& row) const {
  const std::size_t width = std::size_t{across_count_} * across_pitch_;
  units_.resize(width + 1);
  units_[width] = 0;
  std::uint8_t* to = units_.data();
  // In horizontal writing one line serves the whole row, so its pointer is fetched once. In
  // vertical writing each box belongs to a different line.
  const std::uint16_t* line = vertical_ ? nullptr : line_glyphs(static_cast<std::uint32_t>(row.band)).data();
  auto fill = [&](auto pitch) {
    for (std::uint32_t b = 0; b < across_count_; ++b, to += pitch) {
      const std::uint16_t glyph =
          line ? line[b] : line_glyphs(across_count_ - 1 - b)[static_cast<std::size_t>(row.band)];
      std::memcpy(to, type_->row(glyph, row.offset), pitch);
    }
  };
  // A copy of a known size is a few moves, not a call.
  switch (across_pitch_) {
    case kCellWidth: fill(std::integral_constant<std::size_t, kCellWidth>{}); break;
    case kLinePitch: fill(std::integral_constant<std::size_t, kLinePitch>{}); break;
    default: fill(std::size_t{across_pitch_}); break;
  }
  return units_.data();
}

void PageArt::draw_shades(const RowTerms& row, const ColumnPlan& plan, const std::uint8_t shades[2],
                          std::uint8_t* out) const {
  const std::size_t n = plan.unit.size();
  if (row.band < 0) {
    std::memset(out, shades[0], n);
    return;
  }
  const std::uint8_t* ink = units(row);
  const std::uint32_t* unit = plan.unit.data();
  if (!row.clear) {
    for (std::size_t p = 0; p < n; ++p) out[p] = shades[ink[unit[p]]];
    return;
  }
  // The exclusive or turns clear 1 into 0, which masks the ink in the gap. The result is an index
  // into two shades, so ink bytes must be 0 or 1.
  for (std::size_t p = 0; p < n; ++p) out[p] = shades[ink[unit[p]] & (plan.clear[p] ^ 1)];
}

// Colour rows on white (or any grey) paper: the paper at memset's speed,
// then the ink, which covers a small part of the row.
void PageArt::draw_shades(const RowTerms& row, const ColumnPlan& plan, const Rgb shades[2], Rgb* out) const {
  const std::size_t n = plan.unit.size();
  const Rgb paper = shades[0], ink_colour = shades[1];
  // A byte fill can only paint a colour whose three channels are equal.
  if (paper.r == paper.g && paper.g == paper.b) {
    std::memset(static_cast<void*>(out), paper.r, n * sizeof(Rgb));
  } else {
    std::fill(out, out + n, paper);
  }
  if (row.band < 0) return;
  const std::uint8_t marks[2] = {0, 1};
  // The eight extra bytes let the last step of the loop read a full word. They are zeroed after
  // each drawing, as the buffer may hold marks of an earlier, longer row.
  marks_.resize(n + 8);
  draw_shades(row, plan, marks, marks_.data());
  std::memset(marks_.data() + n, 0, 8);
  // Eight pixels at a time, most of them paper.
  const std::uint8_t* mark = marks_.data();
  for (std::size_t p = 0; p < n; p += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, mark + p, 8);
    if (eight == 0) continue;
    // The second limit matters in the last step: with n = 10 it covers 8 to 15, but only pixels 8
    // and 9 exist.
    for (std::size_t k = p; k < p + 8 && k < n; ++k)
      if (mark[k]) out[k] = ink_colour;
  }
}

void PageArt::draw_row(const RowTerms& row, const ColumnPlan& plan, Rgb* out) const {
  const std::size_t n = plan.unit.size();
  const Rgb colours[2] = {Rgb{}, Rgb{kInk, kInk, kInk}};
  if (!row.area) {
    draw_shades(row, plan, colours, out);
    return;
  }
  const std::uint8_t* ink = row.band >= 0 ? units(row) : nullptr;
  for (std::size_t p = 0; p < n; ++p) {
    if (plan.area[p]) {
      const auto& h = plan.hue[p];
      // The hue has 8 fraction bits and the value 15, hence the shift by 23 after adding half.
      // Full hue 65280 at value 16384 is 127.5 and becomes 128; the largest product plus the half
      // still fits in 32 bits.
      auto level = [&](unsigned c) { return static_cast<std::uint8_t>((h[c] * row.value + (1u << 22)) >> 23); };
      out[p] = Rgb{level(0), level(1), level(2)};
      continue;
    }
    // The area itself was dealt with above, so `clear` matters here only for the gap on its left
    // and right.
    const bool inked = ink && !(row.clear && plan.clear[p]) && ink[plan.unit[p]] != 0;
    out[p] = colours[inked];
  }
}

ImageGeometry page_geometry(const ScanWindow& window) {
  ImageGeometry g = window_geometry(window);
  g.lines = std::min(g.lines, kMaxPageLines);
  // Too wide an image is cut off, not scaled, since the resolution stays as it was. The line size
  // has to follow: 2500, 20000 or 60000 bytes.
  if (g.pixels_per_line > kMaxPagePixels) {
    g.pixels_per_line = kMaxPagePixels;
    g.bytes_per_line = g.bits_per_pixel == 1 ? kMaxPagePixels / 8
                       : g.bits_per_pixel == 8 ? kMaxPagePixels
                                               : 3 * kMaxPagePixels;
  }
  return g;
}

std::pair<double, double> paper_size(const ScanWindow& window) {
  // Without a document size the paper reaches from its corner to the far edge of the frame, so a
  // frame at 1200 that is 6000 wide gives paper 7200 wide.
  const double width = window.document_width ? window.document_width
                                             : static_cast<double>(window.upper_left_x) + window.width;
  const double length = window.document_length ? window.document_length
                                               : static_cast<double>(window.upper_left_y) + window.length;
  return {width, length};
}

std::shared_ptr<PageImage> PageSource::scan(const ScanWindow& window, unsigned sheet) {
  Sheet text = text_sheet();
  // The sheet number becomes the seed, so scanning the same number again gives the same text.
  text.seed = sheet;
  PageRequest request;
  request.window = &window;
  request.sheet = &text;
  request.side = side_of(window.id);
  request.number = sheet;
  return scan_page(request);
}

std::shared_ptr<PageImage> PageSource::scan_page(const PageRequest& request) {
  // scan() fills in a sheet before it calls back here, so the two do not call each other
  // endlessly.
  if (!request.sheet) return scan(*request.window, request.number);
  return std::make_shared<RenderedImage>(request);
}

}  // namespace fvvs
