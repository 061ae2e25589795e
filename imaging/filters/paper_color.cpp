/*
 * Evens out or whitens the paper behind a page, changing the pixels in place. For 24-bit pages the
 * paper colour is detected first, then pixels close to it are painted with one colour; a page
 * without a detectable paper colour is left as it is. ImgFltWhiteLevel serves 4- and 8-bit pages
 * without that detection: it measures three short line segments and stretches the grey values
 * through a table so that the measured level becomes full white.
 */
#include "imaging/filters/paper_color.h"

#include <algorithm>
#include <cmath>

#include "imaging/filters/color_space.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/steps.h"

namespace fvimg {

namespace {

// The paper colour with the 5 mm margin and the identity channel map, as
// (r, g, b); false when none is found.
bool paper_colour(const QDL_IMG_INF* image, std::uint8_t* rgb) {
  DISTIN_CLBW margin{};
  // 5 mm in pixels, rounded: at 300 dpi (15000 + 127) / 254 = 59.
  margin.ignWidth = static_cast<std::uint16_t>((std::uint64_t{image->imgDpiX} * 50 + 127) / 254);
  std::uint8_t bgr[3] = {255, 255, 255};
  if (ImgFltDetectBackgroundColor(image, &margin, bgr) != 1) return false;
  // The detector answers in b, g, r order, so the ends are swapped here.
  rgb[0] = bgr[2];
  rgb[1] = bgr[1];
  rgb[2] = bgr[0];
  return true;
}

bool in_box(const ColorRangeBox& box, int r, int b) {
  return r >= box.minR && r <= box.maxR && b >= box.minB && b <= box.maxB;
}

}  // namespace

std::uint8_t paper_gray_level(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The weights are 0.587, 0.299 and 0.114 scaled by 2^24 and add up to exactly 2^24, so white
  // stays 255. The last term is one half for rounding. Pure red gives 76.245, hence 76.
  const double sum = g * 9848225.792 + r * 5016387.584 + b * 1912602.624 + 8388608.0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(sum) >> 24);
}

int get_paper_gray_level(const QDL_IMG_INF* image, std::uint8_t* level) {
  if (!image || image->bitsPixel != 24) return 0;
  std::uint8_t rgb[3];
  if (!paper_colour(image, rgb)) return 0;
  if (level) *level = paper_gray_level(rgb[0], rgb[1], rgb[2]);
  return 1;
}

void uniform_background(QDL_IMG_INF* image, int variant, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // One box per green value: the pixel's green picks the entry, which then bounds its red and
  // blue. far is filled and read only for variant 1.
  ColorRangeBox near[256], far[256];
  {
    CDeltaE delta;
    double l, a, bb;
    delta.RGBtoLab(r, g, b, &l, &a, &bb);
    delta.MakeColorRange(r, g, b, 42.25, near);
  }
  if (variant == 1) {
    CDeltaE delta;
    double l, a, bb;
    delta.RGBtoLab(r, g, b, &l, &a, &bb);
    delta.MakeColorRange(r, g, b, 169.0, far);
  }
  const int ri = red_index(*image);
  const int bi = 2 - ri;
  std::uint8_t paper[3];
  paper[ri] = r;
  paper[1] = g;
  paper[bi] = b;
  for_each_pixel24(*image, [&](std::uint8_t* px) {
    const int pr = px[ri], pg = px[1], pb = px[bi];
    if (variant == 1) {
      // Variant 1 has three zones: pixels outside far stay, pixels also inside near turn white,
      // and those between move halfway to white, for example 200 to 227, which softens the edge.
      if (!in_box(far[pg], pr, pb)) return;
      if (in_box(near[pg], pr, pb)) {
        px[0] = px[1] = px[2] = 255;
      } else {
        px[0] = static_cast<std::uint8_t>((px[0] + 255) >> 1);
        px[1] = static_cast<std::uint8_t>((px[1] + 255) >> 1);
        px[2] = static_cast<std::uint8_t>((px[2] + 255) >> 1);
      }
    } else if (in_box(near[pg], pr, pb)) {
      px[0] = paper[0];
      px[1] = paper[1];
      px[2] = paper[2];
    }
  });
}

int ImgFltUniformBackground(QDL_IMG_INF* image, int variant) {
  if (image->bitsPixel != 24) return IMG_FLT_RC_BACK_UNIFORM;
  std::uint8_t rgb[3];
  if (!paper_colour(image, rgb)) return IMG_FLT_RC_OK;
  uniform_background(image, variant, rgb[0], rgb[1], rgb[2]);
  return IMG_FLT_RC_OK;
}

int ImgFltWhiteLevel(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM*) {
  const unsigned depth = image->bitsPixel;
  if (depth != 4 && depth != 8) return IMG_FLT_RC_NOT_SUPPORTED;
  const std::uint64_t width = image->dwWidth, height = image->dwHeight;
  const std::uint64_t dpi_x = image->imgDpiX, dpi_y = image->imgDpiY;
  // The page must be about 20.1 mm wide and 5.1 mm high to hold the segments measured below.
  if (width < dpi_x * 201 / 254 || height < dpi_y * 51 / 254) return IMG_FLT_RC_OK;
  const std::uint64_t d = dpi_x * 100 / 254;
  const std::uint64_t y1 = dpi_y * 30 / 254;
  const std::uint64_t step = dpi_y * 10 / 254;
  const std::uint64_t lines[3] = {y1, y1 + step, y1 + 2 * step};
  // A resolution too low for a 10 mm segment, or a segment outside the page,
  // measures nothing: the page is left as it is.
  if (d == 0 || width / 2 < d || width / 2 + d > width || lines[2] >= height) return IMG_FLT_RC_OK;
  const std::uint64_t stride = dib_stride(width, depth);
  const CurrentImage current(*image);
  std::uint8_t* pixels = pixels_of(current);
  std::uint64_t white = ~std::uint64_t{0};
  for (std::uint64_t y : lines) {
    const std::uint8_t* line = pixels + y * stride;
    std::uint64_t sum = 0;
    for (std::uint64_t x = width / 2 - d; x < width / 2 + d; ++x) {
      sum += depth == 8 ? line[x] : ((x & 1) ? line[x / 2] & 15 : line[x / 2] >> 4);
    }
    // The darkest of the three averages wins.
    white = std::min(white, sum / (2 * d));
  }
  const int top = depth == 8 ? 255 : 15;
  std::uint8_t level[256];
  for (int v = 0; v <= top; ++v) {
    // v * top / W in one division, so that exact halves stay exact.
    const double scaled = white == 0 ? double(v * top) : double(v * top) / double(white);
    const double stretched = std::floor(scaled + 0.5);
    level[v] = static_cast<std::uint8_t>(std::min<double>(top, stretched));
  }
  if (depth == 8) {
    for (std::uint64_t y = 0; y < height; ++y) {
      std::uint8_t* line = pixels + y * stride;
      for (std::uint64_t x = 0; x < width; ++x) line[x] = level[line[x]];
    }
  } else {
    std::uint8_t pair[256];
    // Maps both pixels of a byte at once, the left one in the high half. With an odd width the
    // unused half of the last byte is mapped too.
    for (int v = 0; v < 256; ++v) pair[v] = static_cast<std::uint8_t>((level[v >> 4] << 4) | level[v & 15]);
    const std::uint64_t used = (width + 1) / 2;
    for (std::uint64_t y = 0; y < height; ++y) {
      std::uint8_t* line = pixels + y * stride;
      for (std::uint64_t x = 0; x < used; ++x) line[x] = pair[line[x]];
    }
  }
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
