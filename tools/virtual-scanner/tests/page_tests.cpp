// The pages of the sheets: what the generated pages carry where, how a window
// turns them into its image, pages loaded from PNG files, and the scenario
// lines that describe sheets.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tools/virtual-scanner/pages.h"
#include "tools/virtual-scanner/tests/helpers.h"
#include "tools/virtual-scanner/tests/scan_helpers.h"

namespace fvvs::testing {
namespace {

using namespace page_layout;

// A window of the whole of a 4 x 2 inch paper at 100 dpi: 400 x 200 pixels.
TestWindow paper_window(std::uint8_t composition, std::uint8_t bits) {
  TestWindow w = small(0x00, composition, bits);
  w.width = 4800;
  w.length = 2400;
  return w;
}

// The front image of the one sheet of a scenario through a window.
Bytes scan_front(const std::string& scenario, const TestWindow& window, const std::function<void(Engine&)>& before = {}) {
  Engine e;
  e.use(scenario);
  set_window(e, window);
  if (before) before(e);
  EXPECT_EQ(e.run("1B 00 00 00 00 00").status, 0);
  return read_all(e, 0x00, 0x100000);
}

// The grey of pixel (x, y) of an 8-bit image of `pixels` per line.
int at(const Bytes& image, std::uint32_t pixels, std::uint32_t x, std::uint32_t y) { return image.at(std::size_t{y} * pixels + x); }

TEST(Pages, TextLinesLieInTheirBandsInsideTheMargins) {
  // 4 x 2 inch: margins of 1/12 of the paper (400 and 200 units), 10 lines.
  const Bytes image = scan_front("sheet front=text", paper_window(2, 8));
  ASSERT_EQ(image.size(), 400u * 200);
  const Type& type = Type::of(Writing::Latin);
  for (std::uint32_t y = 0; y < 200; ++y) {
    // Page units of the row's middle, and where in its line it falls.
    const double page_y = (y + 0.5) * 12;
    const double in_line = std::fmod(page_y - 200, kLinePitch);
    const bool in_text = page_y >= 200 && page_y < 2200 && in_line >= type.ink_top() && in_line < type.ink_bottom();
    int ink = 0;
    for (std::uint32_t x = 0; x < 400; ++x) {
      const int v = at(image, 400, x, y);
      EXPECT_TRUE(v == kInk || v == kPaper) << x << "," << y;
      if (v == kInk) {
        ++ink;
        const double page_x = (x + 0.5) * 12;
        EXPECT_TRUE(page_x >= 400 && page_x < 4400) << "ink in the margin at " << x << "," << y;
      }
    }
    if (!in_text) {
      EXPECT_EQ(ink, 0) << "row " << y;
    }
  }
  // The x-height band of the first line holds letters all along.
  int ink = 0;
  for (std::uint32_t x = 0; x < 400; ++x) ink += at(image, 400, x, 24) == kInk;  // page y 294: in the x-height
  EXPECT_GT(ink, 20);
}

TEST(Pages, AColourPageHasItsAreaAndTextAroundIt) {
  const Bytes image = scan_front("sheet front=colour", paper_window(5, 24));
  ASSERT_EQ(image.size(), 400u * 200 * 3);
  auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * 400 + x) * 3;
    return Rgb{image[i], image[i + 1], image[i + 2]};
  };
  // The area covers 15-65 % across (x 60-259) and 35-60 % down (y 70-119):
  // red at its left edge, cyan half way across, darker downwards.
  const Rgb red = rgb(60, 70), cyan = rgb(160, 70), low = rgb(160, 119);
  EXPECT_GT(red.r, 240);
  EXPECT_LT(std::max(red.g, red.b), 60);
  EXPECT_LT(cyan.r, 60);
  EXPECT_GT(std::min(cyan.g, cyan.b), 240);
  EXPECT_LT(low.g, 120);
  for (std::uint32_t x = 0; x < 400; ++x)
    for (std::uint32_t y = 0; y < 200; ++y) {
      const Rgb c = rgb(x, y);
      const bool grey = c.r == c.g && c.g == c.b;
      const bool area = x >= 60 && x < 260 && y >= 70 && y < 120;
      if (area) {
        ASSERT_FALSE(grey) << x << "," << y;
      } else {
        ASSERT_TRUE(grey && (c.r == kInk || c.r == kPaper)) << x << "," << y;
      }
    }
}

// Rows drawn from a plan of the columns show what the page shows point by
// point: the same ink and paper everywhere, the colour area within one level
// of rounding; at several resolutions and offsets, mirrored or not.
TEST(Pages, RowsDrawnFromAColumnPlanShowThePageAsItIsAtEachPoint) {
  const struct Case {
    const char* sheet;
    double width, length;  // the paper, in page units
    double left, top, step;  // the first pixel's centre and the pixel pitch
    bool mirror;
  } cases[] = {
      {"front=text", 10200, 13200, 2, 2, 4, false},       // letter at 300 dpi
      {"front=colour", 10200, 13200, 2, 2, 4, false},     // the colour area at 300 dpi
      {"front=colour", 10200, 13200, 1.5, 1.5, 3, true},  // 400 dpi, mirrored
      {"front=colour", 4800, 2400, 606, 306, 12, false},  // a window inside a small paper at 100 dpi
      {"front=text back=text", 9917, 14033, 7.1, 3.3, 11.9, false},  // A4 at an odd pitch
      {"front=text-ja", 9917, 14033, 2, 2, 4, false},                // Japanese across, A4 at 300 dpi
      {"front=text-ja", 10200, 13200, 4.3, 1.1, 6, true},            // 200 dpi, mirrored
      {"front=text-ja-vertical", 9917, 14033, 2, 2, 4, false},       // columns from the right
      {"front=text-ja-vertical", 4800, 4800, 3.7, 0.2, 7.3, true},   // a small paper at an odd pitch, mirrored
      {"front=blank", 10200, 13200, 2, 2, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sheet) + " pitch " + std::to_string(c.step));
    std::string error;
    std::vector<std::string_view> words;
    std::string_view rest = c.sheet;
    for (std::size_t at; (at = rest.find(' ')) != std::string_view::npos; rest.remove_prefix(at + 1))
      words.push_back(rest.substr(0, at));
    words.push_back(rest);
    Sheet sheet = text_sheet();
    ASSERT_TRUE(parse_sheet(words, sheet, &error)) << error;
    sheet.seed = 7;
    const PageArt art(sheet, 0, c.width, c.length);
    ASSERT_TRUE(art.draws_rows());
    const auto pixels = static_cast<std::size_t>(c.width / c.step);
    std::vector<double> xs(pixels);
    for (std::size_t p = 0; p < pixels; ++p) xs[p] = c.left + static_cast<double>(c.mirror ? pixels - 1 - p : p) * c.step;
    const ColumnPlan plan = art.plan_columns(xs);
    std::vector<Rgb> row(pixels);
    long inked = 0, coloured = 0;
    for (double y = c.top; y < c.length; y += c.step) {
      art.draw_row(art.row_terms(y), plan, row.data());
      for (std::size_t p = 0; p < pixels; ++p) {
        const Rgb want = art.at(xs[p], y);
        const Rgb got = row[p];
        if (want.r == want.g && want.g == want.b && (want.r == kInk || want.r == kPaper)) {
          ASSERT_EQ(got, want) << p << "," << y;
          inked += want.r == kInk;
        } else {
          ASSERT_LE(std::abs(got.r - want.r), 1) << p << "," << y;
          ASSERT_LE(std::abs(got.g - want.g), 1) << p << "," << y;
          ASSERT_LE(std::abs(got.b - want.b), 1) << p << "," << y;
          ++coloured;
        }
      }
    }
    const bool blank = std::string(c.sheet) == "front=blank";
    EXPECT_EQ(inked > 0, !blank);
    EXPECT_EQ(coloured > 0, std::string(c.sheet) == "front=colour");
  }
  // Skewed sheets and file pages are drawn point by point.
  Sheet skewed = text_sheet();
  skewed.skew = 2;
  EXPECT_FALSE(PageArt(skewed, 0, 10200, 13200).draws_rows());
}

TEST(Pages, LineArtIsBlackInkMostSignificantBitFirstAtTheWindowsThreshold) {
  const Bytes grey = scan_front("sheet front=text", paper_window(2, 8));
  const Bytes bits = scan_front("sheet front=text", paper_window(0, 1));
  ASSERT_EQ(bits.size(), 50u * 200);
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 400; ++x) {
      const bool black = (bits[y * 50 + x / 8] & (0x80 >> (x % 8))) != 0;
      ASSERT_EQ(black, at(grey, 400, x, y) == kInk) << x << "," << y;
    }
  // A threshold at the ink's grey leaves nothing black; inverted, the paper is.
  struct Case {
    const char* name;
    std::uint8_t threshold, rif;
    bool all_black, all_white;
  };
  const Case cases[] = {{"threshold 16", 16, 0, false, true}, {"inverted blank", 128, 0x80, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.use(c.rif ? "sheet front=blank" : "sheet front=text");
    Bytes block = window_block(paper_window(0, 1), false);
    block[0x17] = c.threshold;
    block[0x1D] = c.rif;
    Bytes data(kWindowHeaderSize, 0);
    put_be16(&data[6], static_cast<std::uint16_t>(block.size()));
    data.insert(data.end(), block.begin(), block.end());
    ASSERT_EQ(e.run("24 00 00 00 00 00 00 00 4A 00", 0, data).status, 0);
    ASSERT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    const Bytes image = read_all(e, 0x00, 0x10000);
    ASSERT_EQ(image.size(), 50u * 200);
    EXPECT_EQ(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; }), c.all_black);
    EXPECT_EQ(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0x00; }), c.all_white);
  }
}

// Writes a PNG file of RGB pixels; with a resolution in dots per inch, a
// pHYs chunk says so.
class PngFile {
 public:
  PngFile(std::uint32_t width, std::uint32_t height, const std::function<Rgb(std::uint32_t, std::uint32_t)>& pixel,
          std::optional<unsigned> dpi = std::nullopt) {
    path_ = ::testing::TempDir() + "/fvvs-page-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(count_++) + ".png";
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const Rgb c = pixel(x, y);
        rgb.insert(rgb.end(), {c.r, c.g, c.b});
      }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr));
    std::vector<std::uint8_t> file(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, rgb.data(), 0, nullptr));
    file.resize(size);
    if (dpi) {
      // After the signature (8) and the header chunk (25 bytes).
      Bytes chunk = from_hex("00000009 70485973");
      Bytes body(9, 0);
      const auto per_metre = static_cast<std::uint32_t>(std::lround(*dpi / 0.0254));
      put_be32(&body[0], per_metre);
      put_be32(&body[4], per_metre);
      body[8] = 1;
      chunk.insert(chunk.end(), body.begin(), body.end());
      Bytes crc(4, 0);
      put_be32(crc.data(), crc32(ByteView(chunk).subspan(4)));
      chunk.insert(chunk.end(), crc.begin(), crc.end());
      file.insert(file.begin() + 33, chunk.begin(), chunk.end());
    }
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ~PngFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  static std::uint32_t crc32(ByteView bytes) {
    std::uint32_t c = 0xFFFFFFFF;
    for (std::uint8_t b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  }
  static inline int count_ = 0;
  std::string path_;
};

TEST(Pages, AFilePageLiesAtItsOwnResolutionFromTheTopLeftCorner) {
  // A red square from (10, 20) to (30, 40) in a 60 x 80 image.
  auto square = [](std::uint32_t x, std::uint32_t y) {
    return x >= 10 && x < 30 && y >= 20 && y < 40 ? Rgb{255, 0, 0} : Rgb{250, 250, 250};
  };
  struct Case {
    const char* name;
    std::optional<unsigned> dpi;
    double scale;  // image pixels per window pixel at 100 dpi
  };
  const Case cases[] = {{"200 dpi file", 200, 2.0}, {"no resolution: 300 dpi", std::nullopt, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PngFile file(60, 80, square, c.dpi);
    const Bytes image = scan_front("sheet front=file:" + file.path(), paper_window(5, 24));
    ASSERT_EQ(image.size(), 400u * 200 * 3);
    for (std::uint32_t y = 0; y < 200; ++y)
      for (std::uint32_t x = 0; x < 400; ++x) {
        const std::size_t i = (std::size_t{y} * 400 + x) * 3;
        const double fx = std::floor((x + 0.5) * c.scale), fy = std::floor((y + 0.5) * c.scale);
        const bool red = fx >= 10 && fx < 30 && fy >= 20 && fy < 40;
        const bool inside = fx < 60 && fy < 80;
        const Rgb expected = red ? Rgb{255, 0, 0} : inside ? Rgb{250, 250, 250} : Rgb{};
        ASSERT_EQ((Rgb{image[i], image[i + 1], image[i + 2]}), expected) << x << "," << y;
      }
  }
}

TEST(Pages, ASkewedSheetTurnsItsPrintClockwise) {
  // A black line across the middle of a 4 x 2 inch page drawn at 100 dpi.
  const PngFile file(400, 200, [](std::uint32_t, std::uint32_t y) { return y >= 99 && y < 101 ? Rgb{0, 0, 0} : Rgb{}; }, 100);
  for (double degrees : {0.0, 3.0, -2.0}) {
    SCOPED_TRACE(degrees);
    const Bytes image = scan_front("sheet front=file:" + file.path() + " skew=" + std::to_string(degrees), paper_window(2, 8));
    auto line_at = [&](std::uint32_t x) {
      double sum = 0;
      int n = 0;
      for (std::uint32_t y = 0; y < 200; ++y)
        if (at(image, 400, x, y) < 128) sum += y, ++n;
      return n ? sum / n : -1;
    };
    const double left = line_at(80), right = line_at(320);
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    EXPECT_NEAR(right - left, 240 * std::tan(degrees * std::numbers::pi / 180), 1.0);
    EXPECT_NEAR((left + right) / 2, 100, 1.0);  // turned about the centre
  }
}

TEST(Pages, TheWindowsToneTablesDropOutMirrorAndDitherApply) {
  // Left half red, right half a mid grey.
  const PngFile file(400, 200, [](std::uint32_t x, std::uint32_t) { return x < 200 ? Rgb{220, 0, 0} : Rgb{128, 128, 128}; }, 100);
  const std::string sheet = "sheet front=file:" + file.path();
  Bytes inverse(266, 0);
  for (int i = 0; i < 256; ++i) inverse[10 + i] = static_cast<std::uint8_t>(255 - i);
  auto with = [&](std::size_t offset, std::uint8_t value, std::optional<std::pair<const char*, Bytes>> send = {}) {
    Engine e;
    e.use(sheet);
    Bytes block = window_block(paper_window(offset == 0x19 ? 1 : 2, offset == 0x19 ? 1 : 8), false);
    block[offset] = value;
    Bytes data(kWindowHeaderSize, 0);
    put_be16(&data[6], static_cast<std::uint16_t>(block.size()));
    data.insert(data.end(), block.begin(), block.end());
    EXPECT_EQ(e.run("24 00 00 00 00 00 00 00 4A 00", 0, data).status, 0);
    if (send) {
      EXPECT_EQ(e.run(send->first, 0, send->second).status, 0);
    }
    EXPECT_EQ(e.run("1B 00 00 00 00 00").status, 0);
    return read_all(e, 0x00, 0x100000);
  };
  const Bytes plain = with(0x2C, 0x00);
  EXPECT_EQ(at(plain, 400, 10, 10), 66);  // 0.299 x 220
  EXPECT_EQ(at(plain, 400, 300, 10), 128);
  // The grey table (channel 4) applies only when the window asks for the tables sent.
  const Bytes toned = with(0x2C, 0x80, std::pair{"2A 00 03 00 00 04 00 01 0A 00", inverse});
  EXPECT_EQ(at(toned, 400, 10, 10), 255 - 66);
  EXPECT_EQ(at(toned, 400, 300, 10), 127);
  EXPECT_EQ(with(0x2C, 0x01, std::pair{"2A 00 03 00 00 04 00 01 0A 00", inverse}), plain);
  // A table sent for the back leaves the front alone.
  EXPECT_EQ(with(0x2C, 0x80, std::pair{"2A 00 05 00 00 04 00 01 0A 00", inverse}), plain);
  // Red drop-out: the red channel is the grey.
  EXPECT_EQ(at(with(0x2D, 0x10), 400, 10, 10), 220);
  // Right-left pixel order.
  const Bytes mirrored = with(0x2A, 0x80);
  for (std::uint32_t x = 0; x < 400; ++x) ASSERT_EQ(at(mirrored, 400, x, 50), at(plain, 400, 399 - x, 50));
  // Dithered mid grey: half the pixels black, in a 4 x 4 pattern.
  const Bytes dithered = with(0x19, 1);
  ASSERT_EQ(dithered.size(), 50u * 200);
  int black = 0;
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 200; x < 400; ++x) black += (dithered[y * 50 + x / 8] >> (7 - x % 8)) & 1;
  EXPECT_EQ(black, 200 * 200 / 2);
}

// Rows of ink and paper only and rows through the colour area are drawn on
// two roads: inversion and tone tables apply alike on both.
TEST(Pages, InversionAndToneTablesApplyAlikeToEveryRowOfAColourPage) {
  Bytes inverse(266, 0);
  for (int i = 0; i < 256; ++i) inverse[10 + i] = static_cast<std::uint8_t>(255 - i);
  struct Case {
    const char* name;
    std::uint8_t composition, bits;
    std::vector<const char*> tables;  // the tone tables sent (with byte 0x2C 0x80)
  };
  const Case cases[] = {
      {"grey", 2, 8, {"2A 00 03 00 00 04 00 01 0A 00"}},
      {"colour", 5, 24, {"2A 00 03 00 00 01 00 01 0A 00", "2A 00 03 00 00 02 00 01 0A 00", "2A 00 03 00 00 03 00 01 0A 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scan = [&](std::uint8_t rif, bool toned) {
      Bytes block = window_block(paper_window(c.composition, c.bits), false);
      block[0x1D] = rif;
      block[0x2C] = toned ? 0x80 : 0x00;
      return scan_front("sheet front=colour", paper_window(c.composition, c.bits), [&](Engine& e) {
        Bytes data(kWindowHeaderSize, 0);
        put_be16(&data[6], static_cast<std::uint16_t>(block.size()));
        data.insert(data.end(), block.begin(), block.end());
        ASSERT_EQ(e.run("24 00 00 00 00 00 00 00 4A 00", 0, data).status, 0);
        if (toned)
          for (const char* cdb : c.tables) ASSERT_EQ(e.run(cdb, 0, inverse).status, 0);
      });
    };
    const Bytes plain = scan(0x00, false);
    ASSERT_EQ(plain.size(), 400u * 200 * c.bits / 8);
    for (const Bytes& turned : {scan(0x80, false), scan(0x00, true)}) {
      ASSERT_EQ(turned.size(), plain.size());
      for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(turned[i], 255 - plain[i]) << i;
    }
    EXPECT_NE(std::count(plain.begin(), plain.end(), kInk), 0);
  }
}

TEST(Pages, SheetLinesParseAndBadOnesSayWhy) {
  const PngFile file(4, 4, [](std::uint32_t, std::uint32_t) { return Rgb{0, 0, 200}; });
  std::string error;
  auto s = Scenario::parse("sheet front=colour back=file:" + file.path() +
                               " double-feed dog-ear jam-at=40 patch=T@both control-sheet=dither@back separation "
                               "skew=-1.5 at=2500\n"
                               "sheets 2\n"
                               "feeder empty\n"
                               "sheet front=text-ja back=text-ja-vertical\n",
                           &error);
  ASSERT_TRUE(s) << error;
  ASSERT_EQ(s->setups().size(), 4u);
  const Sheet& japanese = *s->setups()[3].sheet;
  EXPECT_EQ(japanese.front().page.kind, PageKind::Text);
  EXPECT_EQ(japanese.front().page.writing, Writing::Japanese);
  EXPECT_EQ(japanese.back().page.kind, PageKind::Text);
  EXPECT_EQ(japanese.back().page.writing, Writing::JapaneseVertical);
  EXPECT_EQ(s->setups()[0].sheet->front().page.writing, Writing::Latin);
  const Sheet& sheet = *s->setups()[0].sheet;
  EXPECT_EQ(sheet.front().page.kind, PageKind::Colour);
  EXPECT_EQ(sheet.back().page.kind, PageKind::File);
  EXPECT_TRUE(sheet.back().page.colourful());
  EXPECT_FALSE(sheet.back().page.blank());
  EXPECT_TRUE(sheet.double_feed && sheet.dog_ear);
  EXPECT_EQ(sheet.jam_at, 40u);
  EXPECT_EQ(sheet.front().patch, 'T');
  EXPECT_EQ(sheet.back().patch, 'T');
  EXPECT_EQ(sheet.front().control_sheet, 0);
  EXPECT_EQ(sheet.back().control_sheet, 0x0103);
  EXPECT_TRUE(sheet.front().separation && !sheet.back().separation);
  EXPECT_EQ(sheet.skew, -1.5);
  EXPECT_EQ(sheet.at_ms, 2500u);
  EXPECT_EQ(s->setups()[1].number, 2u);
  EXPECT_EQ(s->setups()[2].kind, Setup::Kind::EmptyFeeder);

  const std::string link = file.path() + ".link";
  ASSERT_EQ(::symlink(file.path().c_str(), link.c_str()), 0);
  const struct {
    std::string text;
    std::string message;
  } bad[] = {
      {"sheet front=photo", "line 1: a page is text, text-ja, text-ja-vertical, colour, blank or file:PATH, not 'photo'"},
      {"sheet back=text-jp", "line 1: a page is text, text-ja, text-ja-vertical, colour, blank or file:PATH, not 'text-jp'"},
      {"sheet front=file:/no/such/page.png", "line 1: cannot open /no/such/page.png"},
      {"sheet back=file:" + link, "line 1: cannot open " + link},
      {"sheet front=file:" + std::string(FV_VSCANNER_EXE), "line 1: " + std::string(FV_VSCANNER_EXE) + " is not a PNG image"},
      {"sheet jam-at=101", "line 1: jam-at takes a percentage"},
      {"sheet patch=5", "line 1: patch takes 2, 3, 4 or T"},
      {"sheet patch=2@side", "line 1: patch takes 2, 3, 4 or T"},
      {"sheet control-sheet=separation", "line 1: control-sheet takes a sheet name"},
      {"sheet control-sheet=0x0001", "line 1: control-sheet takes a sheet name"},
      {"sheet separation@top", "line 1: separation takes @front, @back or @both"},
      {"sheet skew=50", "line 1: skew takes degrees from -45 to 45"},
      {"sheet at=later", "line 1: bad at=later"},
      {"sheet crumpled", "line 1: unexpected 'crumpled'"},
      {"sheets 0", "line 1: sheets needs a count of 1-10000"},
      {"sheets", "line 1: sheets needs a count"},
      {"feeder full", "line 1: feeder takes 'empty'"},
      {"state band=0", "line 1: state band takes 1-16777216 bytes"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    std::string message;
    EXPECT_FALSE(Scenario::parse(b.text, &message));
    EXPECT_EQ(message.substr(0, b.message.size()), b.message);
  }
  ::unlink(link.c_str());
}

TEST(Pages, TheFirstScriptedSheetReplacesTheBatchAndHandFedSheetsComeInTimeOrder) {
  VirtualScanner scanner;
  EXPECT_EQ(scanner.state().feeder.sheets.size(), kDefaultBatch);
  ASSERT_TRUE(scanner.set_scenario(*Scenario::parse("sheet front=blank\nsheet front=text at=900\nsheet front=colour at=300\n"
                                                    "sheets 2")));
  DeviceState s = scanner.state();
  ASSERT_EQ(s.feeder.sheets.size(), 3u);
  EXPECT_EQ(s.feeder.sheets[0].front().page.kind, PageKind::Blank);
  ASSERT_EQ(s.feeder.by_hand.size(), 2u);
  EXPECT_EQ(s.feeder.by_hand[0].at_ms, 300u);
  EXPECT_EQ(s.feeder.by_hand[1].at_ms, 900u);
  // A later scenario adds to the feeder.
  ASSERT_TRUE(scanner.set_scenario(*Scenario::parse("sheets 1")));
  EXPECT_EQ(scanner.state().feeder.sheets.size(), 4u);
  // No paper empties it; paper again is a fresh batch.
  ASSERT_TRUE(scanner.set_scenario(*Scenario::parse("state paper=0")));
  EXPECT_TRUE(scanner.state().feeder.sheets.empty());
  ASSERT_TRUE(scanner.set_scenario(*Scenario::parse("state paper=1")));
  EXPECT_EQ(scanner.state().feeder.sheets.size(), kDefaultBatch);
  EXPECT_EQ(scanner.state().feeder.by_hand.size(), 2u);
}

}  // namespace
}  // namespace fvvs::testing
