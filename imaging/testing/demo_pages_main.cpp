// fv-demo-pages FOLDER: writes the generated pages of the demonstration batch
// as PNG files (letter size, the virtual scanner's page, at 200 dpi), for the virtual scanner to scan from files:
//   skewed.png    a sheet in real type turned 3 degrees on the dark backing
//   holes.png     a cut sheet in real type with three filing holes along its left edge
//   colour.png    a page in real type around a colour picture
//   control.png   a control sheet numbered 12
//   upside-down.png  a letter in real type, fed upside down
//   sideways.png     a landscape page in real type, fed with its top to the right
#include <png.h>

#include <cstdio>
#include <string>

#include "imaging/testing/page_generator.h"
#include "imaging/testing/sample_text.h"

namespace {

bool write_png(const std::string& path, const fvtest_img::GeneratedPage& page) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, page.width, page.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const auto ppm = static_cast<png_uint_32>(page.dpi / 0.0254 + 0.5);
  png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  png_set_bgr(png);  // the generated page stores blue, green, red
  for (std::uint32_t y = 0; y < page.height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(page.pixels() + y * page.stride()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

fvtest_img::PageSpec a4_page() {
  fvtest_img::PageSpec spec;
  spec.dpi = 200;
  spec.width = 1700;   // 8.5 inches
  spec.height = 2200;  // 11 inches
  spec.depth = 24;
  spec.paper = {-10, -10, 1710, 2210};  // cut: paper everywhere
  return spec;
}

// A block of paragraphs in real type at (x, y), in pixels of the sheet.
fvtest_img::TextBlock paragraph(double x, double y, double sizePt, std::u32string text) {
  fvtest_img::TextBlock b;
  b.text = std::move(text);
  b.face = fvtest_img::Face::Latin;
  b.sizePt = sizePt;
  b.x = x;
  b.y = y;
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fv-demo-pages FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const double mm = 200 / 25.4;

  fvtest_img::PageSpec skewed = a4_page();
  skewed.paper = {static_cast<LONG>(15 * mm), static_cast<LONG>(16 * mm), static_cast<LONG>(201 * mm),
                  static_cast<LONG>(263 * mm)};
  skewed.angleDeg = 3;
  // Real type, so that orientation reads the page as upright.
  skewed.text = false;
  for (int i = 0; i < 3; ++i) {
    skewed.blocks.push_back(paragraph(30 * mm, (30 + 75 * i) * mm, 11, fvtest_img::joined(fvtest_img::english_lines())));
  }

  fvtest_img::PageSpec holes = a4_page();
  holes.seed = 5;
  holes.holes = {{12 * mm, 60 * mm, 6 * mm, false}, {12 * mm, 140 * mm, 6 * mm, false}, {12 * mm, 220 * mm, 6 * mm, false}};
  holes.text = false;
  for (int i = 0; i < 4; ++i) {
    holes.blocks.push_back(paragraph(30 * mm, (25 + 60 * i) * mm, 11, fvtest_img::joined(fvtest_img::english_lines())));
  }

  fvtest_img::PageSpec colour = a4_page();
  colour.text = false;
  colour.blocks = {paragraph(25 * mm, 25 * mm, 11, fvtest_img::joined(fvtest_img::english_lines())),
                   paragraph(25 * mm, 200 * mm, 11, fvtest_img::joined(fvtest_img::english_lines()))};
  for (int band = 0; band < 6; ++band) {
    const fvtest_img::Rgb hues[] = {{220, 40, 40}, {230, 160, 30}, {220, 220, 40}, {40, 170, 60}, {40, 90, 200}, {140, 60, 180}};
    colour.patches.push_back({{static_cast<LONG>((40 + 22 * band) * mm), static_cast<LONG>(80 * mm),
                               static_cast<LONG>((62 + 22 * band) * mm), static_cast<LONG>(180 * mm)},
                              hues[band]});
  }

  fvtest_img::PageSpec control = a4_page();
  control.text = false;
  control.controlCode.number = 12;

  // A letter turned half way on the sheet: the print reads upside down.
  fvtest_img::PageSpec upsideDown = a4_page();
  upsideDown.text = false;
  upsideDown.angleDeg = 180;
  fvtest_img::TextBlock heading = paragraph(25 * mm, 25 * mm, 16, U"Notice of the annual meeting");
  heading.inverse = true;
  heading.pad = 2 * mm;
  upsideDown.blocks = {heading, paragraph(25 * mm, 45 * mm, 11, fvtest_img::joined(fvtest_img::english_lines())),
                       paragraph(25 * mm, 90 * mm, 11, fvtest_img::joined(fvtest_img::english_lines()))};
  upsideDown.photos = {{static_cast<LONG>(110 * mm), static_cast<LONG>(140 * mm), static_cast<LONG>(190 * mm),
                        static_cast<LONG>(200 * mm)}};

  // A landscape page (11 x 8.5 inches) on the portrait sheet, its top edge
  // to the right: it was fed sideways.
  fvtest_img::PageSpec sideways = a4_page();
  sideways.text = false;
  sideways.paper = {-250, 250, 1950, 1950};
  sideways.angleDeg = 90;
  sideways.blocks = {paragraph(30 * mm, 25 * mm, 12, fvtest_img::joined(fvtest_img::english_lines())),
                     paragraph(30 * mm, 75 * mm, 12, fvtest_img::joined(fvtest_img::english_lines()))};

  const struct {
    const char* name;
    fvtest_img::PageSpec spec;
  } pages[] = {{"skewed.png", skewed},          {"holes.png", holes},       {"control.png", control}, {"colour.png", colour},
               {"upside-down.png", upsideDown}, {"sideways.png", sideways}};
  for (const auto& p : pages) {
    const std::string path = folder + "/" + p.name;
    if (!write_png(path, fvtest_img::generate_page(p.spec))) {
      std::fprintf(stderr, "fv-demo-pages: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
