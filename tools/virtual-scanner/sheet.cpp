/*
 * Turns the words of a scenario's sheet line into a Sheet, loading PNG files for pages that name
 * one. parse_sheet goes through the words, with parse_page for page contents and split_side for
 * marks that can sit on either side. A page file is read, decoded to RGB and classified as
 * colourful or dark once, at load time, and then shared as constant data. Failures return false,
 * null or nullopt, and the parsers and loaders also fill in a message if the caller passed a place
 * for it.
 */
#include "tools/virtual-scanner/sheet.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tools/virtual-scanner/wire.h"

namespace fvvs {

namespace {

// Larger files and images than a page of the scanner needs are refused.
constexpr std::size_t kMaxPageFileBytes = 256u << 20;
// At three bytes a pixel this bounds the decoded image to 192 MiB.
constexpr std::uint64_t kMaxPagePixels = 64u << 20;
constexpr double kDefaultFileDpi = 300;

// Returns false so that a parser can report and leave in one statement; a null error drops the
// message.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// O_NOFOLLOW refuses a path whose last part is a symbolic link. Type and size are checked on the
// open descriptor, so they belong to the file that is then read. If the file shrinks meanwhile,
// the read ends early and the call fails; bytes added later are ignored.
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(error, "cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxPageFileBytes) {
    ::close(fd);
    return fail(error, path + " is not a regular file of at most 256 MiB");
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != out.size()) return fail(error, "cannot read " + path);
  return true;
}

// The physical pixel size of a PNG file from its pHYs chunk (pixels per
// metre), which the simplified reading interface does not report.
std::optional<std::pair<double, double>> png_dpi(const std::vector<std::uint8_t>& file) {
  std::size_t at = 8;  // after the signature
  // A chunk takes 12 bytes besides its data: length, type and checksum. A first chunk with 13 data
  // bytes at offset 8 thus puts the next one at 33.
  while (at + 12 <= file.size()) {
    const std::uint32_t length = get_be32(&file[at]);
    const std::string_view type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // Subtracting from the file size, which the loop condition allows, avoids the overflow that
    // adding an untested length could cause.
    if (length > file.size() - at - 12) break;
    // The unit byte must be 1, for metres; with 0 the two numbers give only an aspect ratio. 11811
    // pixels per metre times 0.0254 is about 300 dpi.
    if (type == "pHYs" && length == 9 && file[at + 16] == 1) {
      const std::uint32_t x = get_be32(&file[at + 8]), y = get_be32(&file[at + 12]);
      if (x > 0 && y > 0) return std::pair{x * 0.0254, y * 0.0254};
    }
    if (type == "IDAT" || type == "IEND") break;  // pHYs comes before the image data
    at += 12 + length;
  }
  return std::nullopt;
}

struct ControlSheetName {
  const char* name;
  std::uint16_t code;
};
// Names are matched exactly, including case. A sheet not listed can still be given by its
// hexadecimal code.
constexpr ControlSheetName kControlSheets[] = {
    {"simplex", 0x0002},    {"duplex", 0x0102},        {"binary", 0x0003}, {"dither", 0x0103},
    {"error-diffusion", 0x0203}, {"dynamic-threshold", 0x0303}, {"gray", 0x0105}, {"color", 0x0205},
    {"user-1", 0x0104},     {"user-2", 0x0204},        {"user-3", 0x0304}, {"user-4", 0x0404},
    {"user-5", 0x0504},     {"user-6", 0x0604},        {"user-7", 0x0704}, {"user-8", 0x0804},
    {"user-9", 0x0904},
};

// Replaces the whole page, so nothing of an earlier value remains. Files are loaded here, so a
// missing or broken image fails the scenario line and not a later scan; the loader's message is
// passed on.
bool parse_page(std::string_view value, PageContent& page, std::string* error) {
  if (value == "text") {
    page = {PageKind::Text, nullptr};
  } else if (value == "text-ja") {
    page = {PageKind::Text, nullptr, Writing::Japanese};
  } else if (value == "text-ja-vertical") {
    page = {PageKind::Text, nullptr, Writing::JapaneseVertical};
  } else if (value == "colour") {
    page = {PageKind::Colour, nullptr};
  } else if (value == "blank") {
    page = {PageKind::Blank, nullptr};
  } else if (value.starts_with("file:") && value.size() > 5) {
    auto file = load_page_file(std::string(value.substr(5)), error);
    if (!file) return false;
    page = {PageKind::File, std::move(file)};
  } else {
    return fail(error, "a page is text, text-ja, text-ja-vertical, colour, blank or file:PATH, not '" + std::string(value) + "'");
  }
  return true;
}

// "VALUE" or "VALUE@front|back|both": the value and the sides it applies to.
bool split_side(std::string_view word, std::string_view& value, std::array<bool, 2>& sides) {
  const std::size_t at = word.find('@');
  value = word.substr(0, at);
  sides = {true, false};
  if (at == std::string_view::npos) return true;
  const std::string_view side = word.substr(at + 1);
  if (side == "back") {
    sides = {false, true};
  } else if (side == "both") {
    sides = {true, true};
  } else if (side != "front") {
    return false;
  }
  return true;
}

}  // namespace

// The size limit is applied after the header is read and before the pixel buffer is allocated.
// Without a usable pHYs chunk the resolution is taken as 300 dpi.
std::shared_ptr<const PageFile> load_page_file(const std::string& path, std::string* error) {
  std::vector<std::uint8_t> file;
  if (!read_whole_file(path, file, error)) return nullptr;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    fail(error, path + " is not a PNG image: " + image.message);
    return nullptr;
  }
  // The product is formed in 64 bits; in 32 bits 65536 x 65536 would wrap to 0 and pass the limit.
  if (image.width == 0 || image.height == 0 || std::uint64_t{image.width} * image.height > kMaxPagePixels) {
    png_image_free(&image);
    fail(error, path + ": an image of more than 64 Mi pixels");
    return nullptr;
  }
  auto page = std::make_shared<PageFile>();
  page->path = path;
  page->width = image.width;
  page->height = image.height;
  image.format = PNG_FORMAT_RGB;
  page->rgb.resize(PNG_IMAGE_SIZE(image));
  // Transparent parts are laid on white paper.
  const png_color white{255, 255, 255};
  // A row stride of 0 means tightly packed rows, which the pixel loop below relies on.
  if (!png_image_finish_read(&image, &white, page->rgb.data(), 0, nullptr)) {
    fail(error, path + ": " + image.message);
    png_image_free(&image);
    return nullptr;
  }
  if (auto dpi = png_dpi(file)) {
    page->dpi_x = dpi->first;
    page->dpi_y = dpi->second;
  } else {
    page->dpi_x = page->dpi_y = kDefaultFileDpi;
  }
  // One pixel is enough for either flag, and the scan stops once both are set. (200,150,150) has a
  // spread of 50, over 48, so it is colourful; its brightness of 164 is not below 128, so it is
  // not dark. (100,100,100) is dark but not colourful.
  for (std::size_t i = 0; i + 2 < page->rgb.size() && !(page->colourful && page->dark); i += 3) {
    const int r = page->rgb[i], g = page->rgb[i + 1], b = page->rgb[i + 2];
    if (std::max({r, g, b}) - std::min({r, g, b}) > 48) page->colourful = true;
    if ((299 * r + 587 * g + 114 * b) / 1000 < 128) page->dark = true;
  }
  return page;
}

bool PageContent::colourful() const {
  switch (kind) {
    case PageKind::Colour: return true;
    case PageKind::File: return file && file->colourful;
    default: return false;
  }
}

// A file page with nothing darker than the threshold counts as blank, even if it has light
// colours. A file page without its file is blank too.
bool PageContent::blank() const {
  switch (kind) {
    case PageKind::Blank: return true;
    case PageKind::File: return !file || !file->dark;
    default: return false;
  }
}

std::optional<std::uint16_t> control_sheet_code(std::string_view name) {
  for (const auto& c : kControlSheets)
    if (name == c.name) return c.code;
  std::uint64_t code;
  // The 0x prefix is required, so a plain decimal number is refused, as is code 0.
  if (name.starts_with("0x") && parse_unsigned(name, 0xFFFF, code) && code != 0) return static_cast<std::uint16_t>(code);
  return std::nullopt;
}

// The pages come from Sheet's own defaults; the text must be kept in step with them.
Sheet text_sheet() {
  Sheet sheet;
  sheet.text = "sheet front=text back=text";
  return sheet;
}

// Starts from a default sheet and applies the words in order, so a repeated key such as
// "front=text front=blank" ends with the last value. After a failure the sheet may be partly
// filled. The text member is not set here.
bool parse_sheet(const std::vector<std::string_view>& words, Sheet& sheet, std::string* error) {
  sheet = Sheet{};
  for (std::string_view word : words) {
    const std::size_t eq = word.find('=');
    const std::string_view key = word.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : word.substr(eq + 1);
    // Tells a bare word from one with '=': "dog-ear" is accepted, "dog-ear=" is an error.
    const bool valued = eq != std::string_view::npos;
    std::uint64_t number = 0;
    std::string_view what;
    std::array<bool, 2> sides{};
    if (valued && (key == "front" || key == "back")) {
      if (!parse_page(value, sheet.sides[key == "back" ? 1 : 0].page, error)) return false;
    } else if (!valued && word == "double-feed") {
      sheet.double_feed = true;
    } else if (!valued && word == "dog-ear") {
      sheet.dog_ear = true;
    } else if (valued && key == "jam-at") {
      if (!parse_unsigned(value, 100, number)) return fail(error, "jam-at takes a percentage of the sheet, 0-100");
      sheet.jam_at = static_cast<unsigned>(number);
    } else if (valued && key == "patch") {
      // The character itself is stored as the patch: "patch=T@both" puts 'T', 0x54, on both sides.
      if (!split_side(value, what, sides) || what.size() != 1 || std::string_view("234T").find(what[0]) == std::string_view::npos)
        return fail(error, "patch takes 2, 3, 4 or T, with @front, @back or @both");
      for (unsigned s = 0; s < 2; ++s)
        if (sides[s]) sheet.sides[s].patch = static_cast<std::uint8_t>(what[0]);
    } else if (valued && key == "control-sheet") {
      std::optional<std::uint16_t> code;
      if (split_side(value, what, sides)) code = control_sheet_code(what);
      // The separation sheet is refused here even by its code, because it has its own word and its
      // own flag.
      if (!code || *code == kSeparationSheet)
        return fail(error, "control-sheet takes a sheet name (simplex, duplex, binary, dither, error-diffusion, "
                           "dynamic-threshold, gray, color, user-1 to user-9) or a code 0xNNNN, with @front, @back or @both");
      for (unsigned s = 0; s < 2; ++s)
        if (sides[s]) sheet.sides[s].control_sheet = *code;
    } else if (!valued && (word == "separation" || word.starts_with("separation@"))) {
      if (!split_side(word, what, sides)) return fail(error, "separation takes @front, @back or @both");
      for (unsigned s = 0; s < 2; ++s)
        if (sides[s]) sheet.sides[s].separation = true;
    } else if (valued && key == "skew") {
      double degrees = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), degrees);
      // The number must use up the whole value, so "3deg" fails. The negated comparison also
      // refuses "nan", which from_chars accepts and for which a plain "> 45" would be false.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !(std::fabs(degrees) <= 45))
        return fail(error, "skew takes degrees from -45 to 45");
      sheet.skew = degrees;
    } else if (valued && key == "at") {
      // The limit keeps the time far below the top of the 64-bit range.
      if (!parse_unsigned(value, 1ull << 48, number)) return fail(error, "bad " + std::string(word));
      sheet.at_ms = number;
    } else {
      return fail(error, "unexpected '" + std::string(word) + "'");
    }
  }
  return true;
}

}  // namespace fvvs
