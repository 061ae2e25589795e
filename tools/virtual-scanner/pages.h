// The pages the virtual scanner scans, and how a window sees them.
//
// A side of a sheet is a picture on paper, described in page units of 1/1200
// inch from the paper's top-left corner (the unit of the window blocks):
//
// - text: lines of English words in real type (type.h), 6 lines to the inch
//   (a line every 200 units), in paragraphs of 3 to 8 lines with a blank line
//   between, the last line of a paragraph shorter; letters 60 units apart;
//   ink 16 on paper 255. The margins are half an inch, or a twelfth of the
//   paper where it is smaller.
// - text-ja, text-ja-vertical: the same paragraphs in Japanese sentences,
//   along the lines or in columns 200 units apart from right to left.
// - colour: the English text around a colour area that covers 15-65 % of the
//   paper's width and 35-60 % of its length: full hue from red on its left
//   edge round the colour circle to its right edge, getting darker downwards.
// - blank: paper white (255) everywhere.
// - file: the image of a PNG file at its own resolution (pHYs, else 300 dpi)
//   from the top-left corner, white paper beyond it.
//
// A skewed sheet's print is turned clockwise about the paper's centre. The
// paper is as large as the window's document size (the frame when the window
// gives none).
//
// A window turns the page into its image: pixel (x, y) shows the page at
// upper-left + (x + 1/2, y + 1/2) x 1200 / resolution. Colour is RGB, grey is
// 0.299 R + 0.587 G + 0.114 B, line art is black (1) where the grey is below
// the window's threshold (128 when it gives 0) and a 4 x 4 ordered dither for
// the dithered composition; most significant bit first. The window's colour
// drop-out picks one channel as the grey, the tone tables the host sent apply
// when the window asks for downloaded tones, and the window may invert the
// image (RIF) and mirror it (right-left pixel order).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/virtual-scanner/image.h"
#include "tools/virtual-scanner/sheet.h"
#include "tools/virtual-scanner/type.h"

namespace fvvs {

struct Rgb {
  std::uint8_t r = 255, g = 255, b = 255;
  bool operator==(const Rgb&) const = default;
};
static_assert(sizeof(Rgb) == 3, "a row of Rgb is a row of 24-bit pixels");

namespace page_layout {
constexpr std::uint32_t kLinePitch = 200;
constexpr std::uint32_t kCellWidth = 60;
constexpr std::uint32_t kMaxMargin = 600;
constexpr std::uint8_t kInk = 16;
constexpr std::uint8_t kPaper = 255;
}  // namespace page_layout

// A rectangle in page units.
struct PageRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool contains(double x, double y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// What the columns of an image show of an unturned page, worked out once per
// image so that each row is drawn with integer work per pixel.
struct ColumnPlan {
  // Where the column crosses the row of glyph boxes across the text (the
  // cells of a line, or the columns of vertical writing): in page units from
  // the left edge of the first box, the whole row's width where it crosses
  // none.
  std::vector<std::uint32_t> unit;
  std::vector<std::uint8_t> clear;   // 1: the column crosses the gap kept around the colour area
  std::vector<std::uint8_t> area;    // 1: the column crosses the colour area
  // The area's colour of the column at full value, in 1/256 of a level.
  std::vector<std::array<std::uint16_t, 3>> hue;
};

// The picture on one side of a sheet.
class PageArt {
 public:
  PageArt(const Sheet& sheet, unsigned side, double paper_width, double paper_length);

  // The colour of the page at a point, in page units.
  Rgb at(double x, double y) const;
  // Whether rows can be drawn with draw_row: a text, colour or blank page
  // of a sheet that is not skewed.
  bool draws_rows() const;
  // What a row shows across the columns: rows of equal terms are equal.
  struct RowTerms {
    std::int64_t band = -1;    // the text line (or the row of boxes of vertical writing) the row inks, -1 none
    std::uint32_t offset = 0;  // the row of the glyphs' boxes it crosses
    bool clear = false;        // the row crosses the gap around the colour area
    bool area = false;         // the row crosses the colour area
    std::uint32_t value = 0;   // the area's value in the row, in 1/32768
    bool operator==(const RowTerms&) const = default;
  };
  RowTerms row_terms(double y) const;
  // The plan of the columns at page x positions `xs`.
  ColumnPlan plan_columns(const std::vector<double>& xs) const;
  // The row of these terms through the plan's columns: at() of every
  // column, the colour area's levels within one of rounding.
  void draw_row(const RowTerms& row, const ColumnPlan& plan, Rgb* out) const;
  // A row that crosses no colour area is ink and paper only: `shades[1]`
  // where draw_row draws ink, `shades[0]` where it draws paper.
  void draw_shades(const RowTerms& row, const ColumnPlan& plan, const std::uint8_t shades[2], std::uint8_t* out) const;
  void draw_shades(const RowTerms& row, const ColumnPlan& plan, const Rgb shades[2], Rgb* out) const;
  // The colour area of a colour page.
  std::optional<PageRect> colour_area() const;
  // The margins: text lies inside this rectangle (before any skew).
  PageRect text_area() const;
  // The characters of a text line (a column of vertical writing, counted
  // from the right), blanks as spaces: what a reader of the page reads.
  std::u32string line_text(std::uint32_t line) const;
  // The number of text lines (columns of vertical writing) of the page.
  std::uint32_t lines() const { return lines_; }

 private:
  // Where a coordinate falls on a row of boxes: the box and the offset in
  // it, or none (-1).
  struct Place {
    std::int64_t index = -1;
    std::uint32_t offset = 0;
  };
  static Place place(double v, double origin, std::uint32_t pitch, std::uint32_t count);
  Place across(double x) const;
  Place down(double y) const;
  Rgb unturned(double x, double y) const;
  bool ink(double x, double y) const;
  const std::vector<std::uint16_t>& line_glyphs(std::uint32_t line) const;

  Sheet sheet_;
  unsigned side_;
  double width_, length_;
  double margin_x_, margin_y_;
  Writing writing_ = Writing::Latin;
  const Type* type_ = nullptr;  // text and colour pages
  bool vertical_ = false;
  // The grid of glyph boxes: across from `across_origin_` in boxes of
  // `across_pitch_`, down from the top margin in boxes of `down_pitch_`.
  double across_origin_ = 0;
  std::uint32_t across_pitch_ = 1, across_count_ = 0;
  std::uint32_t down_pitch_ = 1, down_count_ = 0;
  std::uint32_t lines_ = 0;  // text lines (columns of vertical writing)
  std::uint32_t cells_ = 0;  // boxes of a line
  std::vector<std::uint8_t> line_kind_;  // per line: 0 empty, else kText with kFirst and kLast
  double cos_ = 1, sin_ = 0;
  // The glyphs of the lines drawn last, a slot per line modulo their count
  // (a few lines are enough for a row, skewed or not; vertical writing keeps
  // every column, which each row crosses).
  mutable std::vector<std::pair<std::int64_t, std::vector<std::uint16_t>>> cache_;
  // The ink of the row of these terms across the glyph boxes, a byte a
  // page unit, and blank paper past them.
  const std::uint8_t* units(const RowTerms& row) const;
  mutable std::vector<std::uint8_t> units_;
  mutable std::vector<std::uint8_t> marks_;  // the ink of a colour row
};

// The image of a window: the window's geometry, at most 65500 lines of at most
// 20000 pixels.
ImageGeometry page_geometry(const ScanWindow& window);
// The paper a window sees: its document size, else its frame.
std::pair<double, double> paper_size(const ScanWindow& window);

// The device's own image source: it renders each side of the sheets through
// the window (without a sheet, the text sheet of its number).
class PageSource final : public ImageSource {
 public:
  std::shared_ptr<PageImage> scan(const ScanWindow& window, unsigned sheet) override;
  std::shared_ptr<PageImage> scan_page(const PageRequest& request) override;
};

}  // namespace fvvs
