/*
 * Reduces 24-bit pages to 8- or 4-bit grey, optionally dropping chosen colours, and corrects
 * colour values in place. The colour-to-grey entry points check the page and give a line converter
 * to reduce_in_place, which shrinks the page inside its own block and then updates palette, header
 * and record. ImgFltOptimalGray chooses by scanner and selected colour between a single channel
 * and mcd_color_to_gray, which replaces pixels inside hue, saturation and value ranges.
 * calib_color_linear works on 24-bit pixels and so has to run before a reduction, while adjust_rgb
 * takes raw line data without a record.
 */
#include "imaging/filters/color_gray.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/paper_color.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tone.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// The in-place depth reduction of a 24-bit page to 8 or 4 bits. convert(in,
// out) turns one 24-bit line into one reduced line of sN bytes (padding
// included). The first n lines, whose output would overwrite input not read
// yet, go through the work buffer; every later line's output lies before its
// input and is converted through one line buffer and moved into place.
template <class ConvertLine>
int reduce_in_place(QDL_IMG_INF* image, unsigned depth, int too_small, ConvertLine convert) {
  const std::uint64_t width = image->dwWidth;
  const std::uint64_t height = image->dwHeight;
  const std::uint64_t s24 = dib_stride(width, 24);
  const std::uint64_t sn = dib_stride(width, depth);
  const std::uint64_t palette = palette_bytes(depth);
  // The grey page with its palette must fit where the colour pixels were. This also turns away
  // equal strides, such as a page one pixel wide at depth 8, and an empty page, so the division
  // below never has a zero divisor.
  if (height * s24 < height * sn + palette) return too_small;
  const std::uint64_t n = std::min(height, (palette + (s24 - sn) - 1) / (s24 - sn));
  // The extra line is the buffer for the lines after the first n. Up to here the page is
  // untouched, so a failure leaves it intact.
  WorkBuffer work((n + 1) * sn);
  if (!work) return IMG_FLT_RC_NO_MEMORY;
  auto* buffer = work.as<std::uint8_t>();
  const CurrentImage current(*image);
  auto* block = reinterpret_cast<std::uint8_t*>(current.block());
  const std::uint8_t* in = block + kDibHeaderSize;
  std::uint8_t* out = block + kDibHeaderSize + palette;
  for (std::uint64_t y = 0; y < n; ++y) convert(in + y * s24, buffer + y * sn);
  std::memcpy(out, buffer, n * sn);
  std::uint8_t* line = buffer + n * sn;
  for (std::uint64_t y = n; y < height; ++y) {
    // Output and input of one line can still overlap, so the line is finished in the buffer before
    // it is stored.
    convert(in + y * s24, line);
    std::memmove(out + y * sn, line, sn);
  }
  // The palette lies where the first colour lines were, so it can only be written once they have
  // been read.
  ImgFltSetDefaultPalette(block, static_cast<std::uint16_t>(depth));
  DibHeader header = read_header(block);
  header.biBitCount = static_cast<std::uint16_t>(depth);
  write_header(block, header);
  // Later steps take their strides from the record, so it has to change together with the header.
  image->bitsPixel = static_cast<std::uint8_t>(depth);
  return IMG_FLT_RC_OK;
}

// Checks that a record describes a 24-bit page with its header, as the
// reductions need: 0, 13 for a bad record, `not24` otherwise.
int check_colour_page(const QDL_IMG_INF* image, int not24) {
  if (!image) return IMG_FLT_RC_RECORD;
  // Depth is judged before the record as a whole, so a page that is merely not 24-bit gets the
  // caller's own code.
  if (image->dataDIB != IMG_FLT_ON || image->bitsPixel != 24) return not24;
  return check_image_record(image) == IMG_FLT_RC_OK ? IMG_FLT_RC_OK : IMG_FLT_RC_RECORD;
}

// The weighted channels as tables, the rounding half in the red one: the
// luminance sum of a pixel plus 2^23 is three lookups and two additions.
struct LumaTables {
  std::uint32_t r[256], g[256], b[256];
};
constexpr LumaTables make_luma_tables() {
  LumaTables t{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    // A pixel adds one entry from each table, so the half may stand in only one of them; in all
    // three it would count three times.
    t.r[v] = kLumaR * v + (1u << 23);
    t.g[v] = kLumaG * v;
    t.b[v] = kLumaB * v;
  }
  return t;
}
constexpr LumaTables kLuma = make_luma_tables();

template <bool RedFirst>
void gray8_line(const std::uint8_t* in, std::uint8_t* out, std::uint64_t width, std::uint64_t stride) {
  constexpr int ri = RedFirst ? 0 : 2;
  constexpr int bi = RedFirst ? 2 : 0;
  for (std::uint64_t x = 0; x < width; ++x) {
    const std::uint32_t sum = kLuma.r[in[3 * x + ri]] + kLuma.g[in[3 * x + 1]] + kLuma.b[in[3 * x + bi]];
    out[x] = static_cast<std::uint8_t>(sum >> 24);
  }
  // The line goes through a work buffer, and clearing the padding keeps the buffer's old contents
  // out of the page.
  std::memset(out + width, 0, stride - width);
}

template <bool RedFirst>
void gray4_line(const std::uint8_t* in, std::uint8_t* out, std::uint64_t width) {
  constexpr int ri = RedFirst ? 0 : 2;
  constexpr int bi = RedFirst ? 2 : 0;
  // Eight pixels to a 32-bit word stored big-endian; a partial last group
  // is stored whole, with zero nibbles.
  for (std::uint64_t x0 = 0; x0 < width; x0 += 8) {
    std::uint32_t word = 0;
    const std::uint64_t end = std::min(width, x0 + 8);
    for (std::uint64_t x = x0; x < end; ++x) {
      // The top four bits of the sum are the high nibble of the 8-bit grey, so 0xB7 gives 0xB.
      const std::uint32_t nibble = (kLuma.r[in[3 * x + ri]] + kLuma.g[in[3 * x + 1]] + kLuma.b[in[3 * x + bi]]) >> 28;
      word |= nibble << (28 - 4 * (x - x0));
    }
    // Lines of 4-bit pixels are padded to whole 32-bit words, so the last store stays within the
    // line and clears its padding. A width of 10 fills two words, the second with two pixels and
    // six zero nibbles.
    std::uint8_t* o = out + x0 / 2;
    o[0] = static_cast<std::uint8_t>(word >> 24);
    o[1] = static_cast<std::uint8_t>(word >> 16);
    o[2] = static_cast<std::uint8_t>(word >> 8);
    o[3] = static_cast<std::uint8_t>(word);
  }
}

// Takes one byte of each pixel as the grey, without weighting; index is its position in the pixel,
// so the caller has to allow for the channel order.
void channel_line(const std::uint8_t* in, std::uint8_t* out, std::uint64_t width, std::uint64_t stride, int index) {
  for (std::uint64_t x = 0; x < width; ++x) out[x] = in[3 * x + index];
  std::memset(out + width, 0, stride - width);
}

// Exact truncating division of 0 <= n < 65536 by 1 <= d <= 255:
// (n * (floor(2^32 / d) + 1)) >> 32.
struct Reciprocals {
  std::uint64_t m[256];
};
constexpr Reciprocals make_reciprocals() {
  Reciprocals r{};
  // Entry 0 stays zero and is not meant to be used. For d = 7 the entry is 613566757, and 100
  // times that shifted down by 32 gives 14, as 100 / 7 does.
  for (std::uint64_t d = 1; d < 256; ++d) r.m[d] = (std::uint64_t{1} << 32) / d + 1;
  return r;
}
constexpr Reciprocals kReciprocals = make_reciprocals();

inline int divide(int n, int d) {
  // Works on the magnitude and restores the sign, so results round toward zero like the built-in
  // division. The largest dividend here is 255 * 255 = 65025, inside the range of the method.
  const std::uint64_t q = (static_cast<std::uint64_t>(n < 0 ? -n : n) * kReciprocals.m[d]) >> 32;
  return n < 0 ? -static_cast<int>(q) : static_cast<int>(q);
}

// A used range entry with its hue bounds in degrees.
struct Range {
  // A hueFrom above hueTo describes a range that passes through 0 degrees. Saturation and value
  // bounds are inclusive and run from 0 to 255.
  int hueFrom, hueTo, satMin, satMax, valMin, valMax;
};

// Saturation 0..255 of a colour with largest and smallest channel mx, mn.
inline int saturation_of(int mx, int mn) { return mx == 0 ? 0 : divide((mx - mn) * 255, mx); }

// Hue 0..359 of a colour of non-zero saturation: red largest first, then green.
inline int hue_of(int r, int g, int b, int mx, int mn) {
  const int delta = mx - mn;
  int hue;
  if (r == mx) {
    hue = divide((g - b) * 60, delta);
  } else if (g == mx) {
    hue = divide((b - r) * 60, delta) + 120;
  } else {
    hue = divide((r - g) * 60, delta) + 240;
  }
  // Red shades leaning to blue come out negative: red 200, green 50, blue 100 gives -20, which
  // becomes 340.
  if (hue < 0) hue += 360;
  if (hue >= 360) hue -= 360;
  return hue;
}

// The range test, entries in order, first match wins; saturation and hue
// are worked out only for a pixel that gets that far, once each.
bool matches(const Range* ranges, int count, int red, int green, int blue) {
  const int mx = std::max({red, green, blue});
  const int mn = std::min({red, green, blue});
  // -1 marks a value not worked out yet; real saturations and hues are never negative.
  int sat = -1, hue = -1;
  for (int i = 0; i < count; ++i) {
    const Range& r = ranges[i];
    if (mx < r.valMin || mx > r.valMax) continue;
    if (sat < 0) sat = saturation_of(mx, mn);
    if (sat < r.satMin || sat > r.satMax) continue;
    // A grey pixel has no channel difference to divide by and gets hue 0, so it can only match a
    // range that admits both saturation 0 and hue 0.
    if (hue < 0) hue = sat == 0 ? 0 : hue_of(red, green, blue, mx, mn);
    // A range from 269 to 69 takes both 340 and 10, since either side of the wrap is enough; an
    // ordinary range needs both bounds met.
    const bool in_hue = r.hueTo < r.hueFrom ? (hue >= r.hueFrom || hue <= r.hueTo) : (hue >= r.hueFrom && hue <= r.hueTo);
    if (in_hue) return true;
  }
  return false;
}

template <bool RedFirst>
void dropout_line(const std::uint8_t* in, std::uint8_t* out, std::uint64_t width, std::uint64_t stride,
                  const Range* ranges, int count, int mode, int threshold) {
  constexpr int ri = RedFirst ? 0 : 2;
  constexpr int bi = RedFirst ? 2 : 0;
  const std::uint64_t limit = std::uint64_t(threshold) << 24;
  // Threshold 0 has a second meaning: it switches the luminance test off and paints replaced
  // pixels white.
  const auto replaced = static_cast<std::uint8_t>(threshold == 0 ? 255 : threshold);
  // A pixel whose largest channel is below every range's value floor matches
  // none: most of a page's dark pixels are settled by this one comparison.
  int floor = 256;
  // Without ranges the floor stays at 256, above any channel value, so no pixel matches.
  for (int i = 0; i < count; ++i) floor = std::min(floor, ranges[i].valMin);
  for (std::uint64_t x = 0; x < width; ++x) {
    const int r = in[3 * x + ri], g = in[3 * x + 1], b = in[3 * x + bi];
    const std::uint32_t y = kLuma.r[r] + kLuma.g[g] + kLuma.b[b];
    // The rounding half is part of y here; the test is on the plain sum.
    const bool tested = threshold == 0 || std::uint64_t(y - (1u << 23)) <= limit;
    const bool match = tested && std::max({r, g, b}) >= floor && matches(ranges, count, r, g, b);
    // Mode 0 replaces matching pixels and keeps the rest; mode 1 does the reverse. In mode 0 with
    // threshold 192, a matching pixel of grey 80 is lifted to 192, while one of grey 220 fails the
    // luminance test and keeps its own grey. Any other mode replaces every pixel.
    out[x] = (mode == static_cast<int>(match)) ? static_cast<std::uint8_t>(y >> 24) : replaced;
  }
  std::memset(out + width, 0, stride - width);
}

// Ranges of the optimal grey: (hueFrom, hueTo, satMin, satMax, valMin, valMax).
constexpr ColorRangeEntry kRed04[] = {{1151, 298, 89, 255, 128, 255}};
// Hue bounds count 256 steps to 60 degrees, 1536 to the full circle. mcd_color_to_gray turns 170
// and 852 into 39 and 199 degrees.
constexpr ColorRangeEntry kGreen04[] = {{170, 852, 46, 255, 64, 255}};
constexpr ColorRangeEntry kBlue04[] = {{639, 1364, 89, 255, 128, 255}};
// Either entry is enough: darker pixels, from value 49, must be strongly coloured, while from
// value 166 a saturation of 38 will do.
constexpr ColorRangeEntry kBlue23[] = {{724, 1152, 128, 255, 49, 255}, {724, 1152, 38, 255, 166, 255}};
constexpr ColorRangeEntry kRed15[] = {{1236, 213, 115, 255, 64, 255}, {1236, 213, 13, 255, 115, 255}};
constexpr ColorRangeEntry kGreen[] = {{170, 852, 115, 255, 64, 255}, {170, 852, 13, 255, 115, 255}};
constexpr ColorRangeEntry kBlue15[] = {{639, 1065, 128, 255, 49, 255}, {639, 1065, 13, 255, 141, 255}};
constexpr ColorRangeEntry kBlue[] = {{639, 1364, 128, 255, 49, 255}, {639, 1364, 13, 255, 141, 255}};

// The linearisation curves of the colour calibration. Only the red curve of
// scanner 2 is known by its values (1 -> 3, 16 -> 19, 64 -> 68, 128 -> 126,
// 192 -> 179); every other curve is the identity.
struct CalibSet {
  int index;
  std::int32_t matrix[12];  // per output red, green, blue: offset, kR, kG, kB
};
constexpr CalibSet kCalibration[] = {
    {2, {-159, 1269, -41, -222, -85, -79, 1082, 24, -27, 6, -177, 1211}},
    {3, {-119, 1283, -47, -235, -25, -85, 1100, 12, 35, 5, -177, 1214}},
    {4, {0, 1402, -206, -204, 0, -188, 1281, -69, 0, -5, -133, 1184}},
    {5, {55, 1257, -84, -206, 108, -124, 1028, 50, 204, 33, -365, 1293}},
    {7, {0, 1119, 68, -202, 0, 27, 1040, -74, 0, 45, -302, 1266}},
    {8, {0, 1243, -54, -181, 0, -60, 1020, 42, 0, 9, -156, 1162}},
    {10, {0, 1281, -92, -213, 0, -133, 1083, 45, 0, 79, -401, 1348}},
};

std::uint8_t calibrated(std::int64_t offset, std::int64_t kr, std::int64_t kg, std::int64_t kb, int r, int g, int b) {
  // Coefficients are in 1024ths and offsets in 64ths of a level, which the factor 16 brings to the
  // same scale. Red in set 4 for the pixel 100, 50, 20 is 140200 - 10300 - 4080 = 125820, or 122
  // after the shift. Negative sums are cut to 0 first.
  const std::int64_t sum = std::max<std::int64_t>(0, 16 * offset + kr * r + kg * g + kb * b);
  return static_cast<std::uint8_t>(std::min<std::int64_t>(255, sum >> 10));
}

std::uint8_t adjusted(const AdjustRGBMatrix& m, int row, int a, int b, int c) {
  const std::int64_t sum = std::int64_t{m.m[3 * row]} * a + std::int64_t{m.m[3 * row + 1]} * b +
                           std::int64_t{m.m[3 * row + 2]} * c;
  // The mask keeps the shift count within 0 to 31, so 32 acts as 0. A negative sum stays negative
  // through the shift and ends at 0.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum >> (m.shift & 31), 0, 255));
}

}  // namespace

Hsv rgb_to_hsv(int r, int g, int b) {
  const int mx = std::max({r, g, b});
  const int mn = std::min({r, g, b});
  Hsv c{0, saturation_of(mx, mn), mx};
  // Greys keep hue 0, the same convention as in matches, and hue_of is not asked to divide by a
  // zero difference.
  if (c.sat != 0) c.hue = hue_of(r, g, b, mx, mn);
  return c;
}

int ImgFltColorToGray8(QDL_IMG_INF* image) {
  if (int rc = check_colour_page(image, IMG_FLT_RC_NOT_SUPPORTED)) return rc;
  const std::uint64_t width = image->dwWidth;
  const std::uint64_t stride = dib_stride(width, 8);
  // The channel order is settled once for the page, so the pixel loop runs with constant offsets.
  // Any order other than RGB is read as blue first.
  if (image->orderRGB == IMG_FLT_COLOR_RGB) {
    return reduce_in_place(image, 8, IMG_FLT_RC_NO_MEMORY,
                           [&](const std::uint8_t* in, std::uint8_t* out) { gray8_line<true>(in, out, width, stride); });
  }
  return reduce_in_place(image, 8, IMG_FLT_RC_NO_MEMORY,
                         [&](const std::uint8_t* in, std::uint8_t* out) { gray8_line<false>(in, out, width, stride); });
}

int ImgFltColorToGray4(QDL_IMG_INF* image) {
  if (int rc = check_colour_page(image, IMG_FLT_RC_NOT_SUPPORTED)) return rc;
  const std::uint64_t width = image->dwWidth;
  if (image->orderRGB == IMG_FLT_COLOR_RGB) {
    // No stride is passed on, because gray4_line fills whole words and so covers the padding
    // itself.
    return reduce_in_place(image, 4, IMG_FLT_RC_NO_MEMORY,
                           [&](const std::uint8_t* in, std::uint8_t* out) { gray4_line<true>(in, out, width); });
  }
  return reduce_in_place(image, 4, IMG_FLT_RC_NO_MEMORY,
                         [&](const std::uint8_t* in, std::uint8_t* out) { gray4_line<false>(in, out, width); });
}

int ImgFltGray8ToGray4(QDL_IMG_INF* image) {
  if (!image || image->dataDIB != IMG_FLT_ON) return IMG_FLT_RC_RECORD;
  if (image->bitsPixel != 8) return IMG_FLT_RC_COLOR_TO_GRAY;
  const std::uint32_t width = image->dwWidth;
  const std::uint32_t height = image->dwHeight;
  // Taken before the new page enters the record, since the copy back needs the block the page came
  // from.
  const HGLOBAL source = source_handle(*image);
  const CurrentImage current(*image);
  if (!current.block()) return IMG_FLT_RC_RECORD;
  std::byte* made = ImgFltAllocDIB(current.block(), width, height, 4, true);
  if (!made) return IMG_FLT_RC_NO_MEMORY;
  const std::uint64_t s8 = dib_stride(width, 8);
  const std::uint64_t s4 = dib_stride(width, 4);
  const std::uint8_t* in = pixels_of(current);
  auto* out = reinterpret_cast<std::uint8_t*>(made) + pixel_offset(4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = in + y * s8;
    std::uint8_t* dst = out + y * s4;
    for (std::uint32_t x = 0; x + 1 < width; x += 2) {
      // The low nibbles are cut off, not rounded: 0x9F and 0x34 become 0x93.
      dst[x / 2] = static_cast<std::uint8_t>((src[x] & 0xF0) | (src[x + 1] >> 4));
    }
    // The last pixel of an odd width has no partner and leaves the low nibble zero.
    if (width & 1) dst[width / 2] = static_cast<std::uint8_t>(src[width - 1] & 0xF0);
  }
  ImgFltSetOutputDIB(made, image);
  // Copied back into the page's own block, which holds the smaller page.
  copy_back_into_source(image, source, pixel_offset(4) + s4 * height);
  return IMG_FLT_RC_OK;
}

int rgb_to_opt_gray(QDL_IMG_INF* image, int type) {
  // All three colour bits together select no single channel, so the weighted grey is made.
  if ((type & 7) == 7) return ImgFltColorToGray8(image);
  if (int rc = check_colour_page(image, IMG_FLT_RC_NOT_SUPPORTED)) return rc;
  const bool blue_first = image->orderRGB == IMG_FLT_COLOR_BGR;
  // Green is the middle byte in either order, so 1 serves type 2 and also any type other than 1
  // and 4.
  int index = 1;
  if (type == 1) index = blue_first ? 2 : 0;
  if (type == 4) index = blue_first ? 0 : 2;
  const std::uint64_t width = image->dwWidth;
  const std::uint64_t stride = dib_stride(width, 8);
  return reduce_in_place(image, 8, IMG_FLT_RC_NO_MEMORY, [&](const std::uint8_t* in, std::uint8_t* out) {
    channel_line(in, out, width, stride, index);
  });
}

int mcd_color_to_gray(QDL_IMG_INF* image, int mode, const ColorRangeEntry* table, int threshold) {
  Range ranges[6];
  int count = 0;
  // Six entries are read whatever the table holds, so a shorter one has to be padded by the
  // caller. A null table gives no ranges, and mode 0 then yields the plain grey.
  for (int i = 0; table && i < 6; ++i) {
    const ColorRangeEntry& e = table[i];
    // Marks an unused entry. If it were kept, an all-zero entry would match pure black, whose hue,
    // saturation and value are all 0.
    if (e.hueFrom == 0 && e.hueTo == 0 && e.satMin == 0) continue;
    ranges[count++] = {e.hueFrom * 60 >> 8, e.hueTo * 60 >> 8, e.satMin, e.satMax, e.valMin, e.valMax};
  }
  if (int rc = check_colour_page(image, IMG_FLT_RC_COLOR_RANGE)) return rc;
  // Keeps the replacement grey within a byte: 300 becomes 255, and a negative value becomes 0,
  // which turns the luminance test off.
  threshold = std::clamp(threshold, 0, 255);
  const std::uint64_t width = image->dwWidth;
  const std::uint64_t stride = dib_stride(width, 8);
  if (image->orderRGB == IMG_FLT_COLOR_RGB) {
    return reduce_in_place(image, 8, IMG_FLT_RC_COLOR_RANGE, [&](const std::uint8_t* in, std::uint8_t* out) {
      dropout_line<true>(in, out, width, stride, ranges, count, mode, threshold);
    });
  }
  return reduce_in_place(image, 8, IMG_FLT_RC_COLOR_RANGE, [&](const std::uint8_t* in, std::uint8_t* out) {
    dropout_line<false>(in, out, width, stride, ranges, count, mode, threshold);
  });
}

int ImgFltOptimalGray(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  const int id = param->scannerID;
  const int s = param->optimalGray;
  int threshold = 192;
  if (id == 10 || id == 12) {
    std::uint8_t level = 0;
    // The measured paper level replaces 192 only on a result of 1, so dropped colours blend into
    // the actual paper where it could be measured.
    if (get_paper_gray_level(image, &level) == 1) threshold = level;
  }
  const ColorRangeEntry* ranges = nullptr;
  std::size_t count = 0;
  // Taking the table by reference keeps its array type, from which std::size gets the number of
  // entries.
  auto use = [&](const auto& table) {
    ranges = table;
    count = std::size(table);
  };
  if (id == 1 || id == 6) {
    // These scanners drop a colour by its channel alone.
  } else if (id == 0 || id == 4) {
    if (s == 1) use(kRed04);
    if (s == 2) use(kGreen04);
    if (s == 4) use(kBlue04);
  } else if (id == 2 || id == 3) {
    if (s == 4) use(kBlue23);
  } else if (id == 15) {
    if (s == 1) use(kRed15);
    if (s == 2) use(kGreen);
    if (s == 4) use(kBlue15);
  } else {
    if (s == 2) use(kGreen);
    if (s == 4) use(kBlue);
  }
  // Reached without ranges for scanners 1 and 6 and for selections that have no table, such as 1
  // on scanner 2.
  if (!ranges) return rgb_to_opt_gray(image, s);
  // The zeroed tail fills the table up to the six entries mcd_color_to_gray reads, and it skips
  // them as unused.
  ColorRangeEntry table[6] = {};
  std::copy(ranges, ranges + count, table);
  return mcd_color_to_gray(image, 0, table, threshold);
}

int calib_color_linear(QDL_IMG_INF* image, int index) {
  // 0 means the page cannot be processed. An index without a calibration set still returns 1 and
  // leaves the pixels as they are.
  if (!image || image->bitsPixel != 24 || check_image_record(image) != IMG_FLT_RC_OK) return 0;
  const CalibSet* set = nullptr;
  for (const CalibSet& c : kCalibration) {
    if (c.index == index || (index == 12 && c.index == 10)) set = &c;
  }
  if (!set) return 1;
  std::uint8_t red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) red[i] = green[i] = blue[i] = static_cast<std::uint8_t>(i);
  if (index == 2) monotone_curve({3, 19, 68, 126, 179, 255}, red);
  const std::int32_t* m = set->matrix;
  const int ri = red_index(*image);
  const int bi = 2 - ri;
  for_each_pixel24(*image, [&](std::uint8_t* px) {
    // All three channels are read before any is written, because each result depends on all of
    // them.
    const int r = red[px[ri]], g = green[px[1]], b = blue[px[bi]];
    px[ri] = calibrated(m[0], m[1], m[2], m[3], r, g, b);
    px[1] = calibrated(m[4], m[5], m[6], m[7], r, g, b);
    px[bi] = calibrated(m[8], m[9], m[10], m[11], r, g, b);
  });
  return 1;
}

void adjust_rgb(std::uint8_t* data, int width, int height, int mode, int split, const AdjustRGBMatrix* matrix1,
                const AdjustRGBMatrix* matrix2) {
  if (!data || !matrix1 || width <= 0 || height <= 0) return;
  if (split && !matrix2) return;
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  auto matrix_at = [&](std::uint64_t x) -> const AdjustRGBMatrix& {
    // The right part begins at w / 2 rounded down: with width 5, columns 2 to 4 use the second
    // matrix.
    return (split && x >= w / 2) ? *matrix2 : *matrix1;
  };
  if (mode == 0) {
    for (int y = 0; y < height; ++y) {
      // In mode 0 a line is three runs of w bytes, one per component, so a line takes 3 * w bytes.
      std::uint8_t* p0 = data + std::uint64_t(y) * 3 * w;
      std::uint8_t* p1 = p0 + w;
      std::uint8_t* p2 = p1 + w;
      for (std::uint64_t x = 0; x < w; ++x) {
        const AdjustRGBMatrix& m = matrix_at(x);
        const int a = p0[x], b = p1[x], c = p2[x];
        p0[x] = adjusted(m, 0, a, b, c);
        p1[x] = adjusted(m, 1, a, b, c);
        p2[x] = adjusted(m, 2, a, b, c);
      }
    }
  } else if (mode == 1) {
    // A single line has no neighbour to take the missing component from, so it is left unchanged.
    if (height < 2) return;
    int y = 0;
    for (; y + 1 < height; y += 2) {
      std::uint8_t* q0 = data + std::uint64_t(y) * 2 * w;  // P0, P1
      std::uint8_t* q1 = q0 + 2 * w;                       // P2, P3
      for (std::uint64_t x = 0; x < w; ++x) {
        const AdjustRGBMatrix& m = matrix_at(x);
        // A pair of lines shares P2 as its first component and P0 as its third, while P1 and P3
        // are each line's own second one. All four are read first because every result mixes
        // values that are about to be overwritten.
        const int v0 = q0[x], v1 = q0[w + x], v2 = q1[x], v3 = q1[w + x];
        q1[x] = adjusted(m, 0, v2, v3, v0);
        q0[w + x] = adjusted(m, 1, v2, v1, v0);
        q1[w + x] = adjusted(m, 1, v2, v3, v0);
        q0[x] = adjusted(m, 2, v2, v1, v0);
      }
    }
    // An odd height leaves one line without a partner. It borrows P2 from the line before, as the
    // last pair left it, and writes only its own two runs.
    if (y < height) {
      std::uint8_t* last = data + std::uint64_t(y) * 2 * w;
      const std::uint8_t* pair_p2 = last - 2 * w;
      for (std::uint64_t x = 0; x < w; ++x) {
        const AdjustRGBMatrix& m = matrix_at(x);
        const int p2 = pair_p2[x], q0 = last[x], q1 = last[w + x];
        last[x] = adjusted(m, 2, p2, q1, q0);
        last[w + x] = adjusted(m, 1, p2, q1, q0);
      }
    }
  }
}

}  // namespace fvimg
