// The sheets of the virtual scanner's feeder: what is printed on each side and
// what happens to the sheet on its way through (a double feed, a folded
// corner, a jam, a special sheet or a patch code that the scanner reports).
//
// A scenario describes a sheet on one line:
//
//   sheet [front=PAGE] [back=PAGE] [double-feed] [dog-ear] [jam-at=PERCENT]
//         [patch=2|3|4|T[@SIDE]] [control-sheet=NAME[@SIDE]] [separation[@SIDE]]
//         [skew=DEGREES] [at=MS]
//
// PAGE is text (English words), text-ja (Japanese, written across),
// text-ja-vertical (Japanese in columns from right to left), colour, blank or
// file:PATH (a PNG image); SIDE is front (the default), back or both.
// PROTOCOL.md tells what each part does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fvvs {

// A page image loaded from a file: 8-bit RGB, top row first.
struct PageFile {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpi_x = 300;  // from the file's physical size, else 300
  double dpi_y = 300;
  std::vector<std::uint8_t> rgb;
  bool colourful = false;  // some pixel is clearly coloured
  bool dark = false;       // some pixel is darker than mid-grey
};

// Loads a PNG file (opened without following a symbolic link); nullptr with a
// message when it cannot be read or is larger than the scanner could use.
std::shared_ptr<const PageFile> load_page_file(const std::string& path, std::string* error = nullptr);

enum class PageKind { Text, Colour, Blank, File };

// The writing of a text page.
enum class Writing : std::uint8_t { Latin, Japanese, JapaneseVertical };

// What one side of a sheet carries.
struct PageContent {
  PageKind kind = PageKind::Text;
  std::shared_ptr<const PageFile> file;  // PageKind::File
  Writing writing = Writing::Latin;      // PageKind::Text

  // A page with colour on it (auto colour keeps the colour image of it).
  bool colourful() const;
  // A page with nothing on it (blank-page detection removes its image).
  bool blank() const;
};

// Sheet-type codes of the special sheets (READ data type 0x92): low byte the
// kind, high byte the variant.
constexpr std::uint16_t kSeparationSheet = 0x0001;
// The names of the control sheets in scenarios and their codes.
std::optional<std::uint16_t> control_sheet_code(std::string_view name);

struct SheetSide {
  PageContent page;
  std::uint8_t patch = 0;           // patch code seen on the side: '2', '3', '4', 'T' (0 none)
  std::uint16_t control_sheet = 0;  // control-sheet code printed on the side (0 none)
  bool separation = false;          // the side carries the separation mark
};

struct Sheet {
  std::array<SheetSide, 2> sides;  // front, back
  bool double_feed = false;        // two sheets go through together
  bool dog_ear = false;            // a folded corner
  std::optional<unsigned> jam_at;  // the sheet jams after this percentage of its length
  double skew = 0;                 // the print is turned clockwise by this many degrees
  std::optional<std::uint64_t> at_ms;  // put into the feeder by hand at this time of the device's clock
  unsigned seed = 0;               // varies the generated text from sheet to sheet
  std::string text;                // the scenario line

  const SheetSide& front() const { return sides[0]; }
  const SheetSide& back() const { return sides[1]; }
};

// The sheet of the default batch: text on both sides.
Sheet text_sheet();

// Reads the words of a sheet line after "sheet"; false with a message.
bool parse_sheet(const std::vector<std::string_view>& words, Sheet& sheet, std::string* error = nullptr);

}  // namespace fvvs
