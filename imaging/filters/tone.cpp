/*
 * Builds 256-byte level tables and runs page samples through them in place; it also inverts and
 * mirrors pages. A table starts as a base curve, then takes brightness, then contrast; ImgFltTone
 * maps the pixels through one table, or one per colour channel, and then stores the black level in
 * the parameters. conv_black_level repeats the same arithmetic for a single level, so a change to
 * brightness or contrast belongs in both places. The curves are computed once at first use and
 * shared, so code that adjusts one works on a copy.
 */
#include "imaging/filters/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "imaging/filters/dib.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/srgb_curve.h"
#include "imaging/filters/steps.h"

namespace fvimg {

namespace {

using Curve = std::array<std::uint8_t, 256>;

// Indexed by the high nibble of a contrast setting, so sixteen neighbouring settings share a
// percentage. Settings 128 to 143 give 0 and leave the table as it is; 0xA5 has index 10 and gives
// 20 percent.
constexpr int kContrastPercent[16] = {-80, -70, -60, -50, -40, -30, -20, -10, 0, 10, 20, 30, 40, 50, 60, 70};

// The fixed curves L2 to L9 are known by their values at a few levels: 0 and
// 255 at the ends, the levels 1, 16, 64, 128 and 192, and the first level that
// reaches 255. Between these knots each curve is the monotone cubic through
// them (Fritsch-Carlson tangents), rounded; levels below the first full one
// stay below 255.
constexpr CurveKnots kFixedCurves[8] = {
    {15, 64, 133, 192, 237, 220},  // L2
    {42, 106, 169, 213, 244, 219},  // L3
    {0, 25, 114, 176, 221, 254},    // L4
    {2, 22, 76, 140, 199, 255},     // L5
    {0, 43, 132, 186, 226, 255},    // L6
    {0, 0, 134, 202, 250, 200},     // L7
    {0, 39, 140, 202, 247, 205},    // L8
    {0, 60, 126, 180, 221, 255},    // L9
};

Curve monotone_curve_array(const CurveKnots& k) {
  double xs[8] = {0, 1, 16, 64, 128, 192, 0, 0};
  double ys[8] = {0, double(k.at1), double(k.at16), double(k.at64), double(k.at128), double(k.at192), 0, 0};
  int n = 6;
  // When firstFull is 255 the end knot is added once, because two knots at the same level would
  // make a segment of width zero and a division by zero in the slopes.
  if (k.firstFull < 255) {
    xs[n] = k.firstFull;
    ys[n++] = 255;
  }
  xs[n] = 255;
  ys[n++] = 255;
  double d[8] = {};
  double m[8] = {};
  for (int i = 0; i + 1 < n; ++i) d[i] = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  // An inner knot gets the mean of the two neighbouring slopes, or a level tangent where they
  // differ in sign or one is zero, so the curve does not overshoot there.
  for (int i = 1; i + 1 < n; ++i) m[i] = (d[i - 1] * d[i] <= 0) ? 0.0 : (d[i - 1] + d[i]) / 2;
  for (int i = 0; i + 1 < n; ++i) {
    // A flat segment needs level tangents at both ends to stay flat: from firstFull to 255 both
    // knots are 255 and the curve rests at 255.
    if (d[i] == 0) {
      m[i] = m[i + 1] = 0;
      continue;
    }
    const double a = m[i] / d[i];
    const double b = m[i + 1] / d[i];
    const double s = a * a + b * b;
    // The segment stays monotone while the tangent ratios lie within a circle of radius 3; longer
    // pairs are shrunk onto it. Ratios 4 and 3 give s = 25 and tau = 0.6, so they become 2.4 and
    // 1.8.
    if (s > 9) {
      const double tau = 3 / std::sqrt(s);
      m[i] = tau * a * d[i];
      m[i + 1] = tau * b * d[i];
    }
  }
  Curve c{};
  int seg = 0;
  for (int x = 0; x < 256; ++x) {
    while (seg + 2 < n && x > xs[seg + 1]) ++seg;
    const double h = xs[seg + 1] - xs[seg];
    const double t = (x - xs[seg]) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double y = (2 * t3 - 3 * t2 + 1) * ys[seg] + (t3 - 2 * t2 + t) * h * m[seg] + (-2 * t3 + 3 * t2) * ys[seg + 1] +
                     (t3 - t2) * h * m[seg + 1];
    long v = std::lround(std::clamp(y, 0.0, 255.0));
    // A value such as 254.6 just below firstFull would round to 255 too early, so it is held at
    // 254.
    if (x < k.firstFull) v = std::min(v, 254L);
    c[x] = static_cast<std::uint8_t>(v);
  }
  // Rounding cannot break the order of a monotone cubic, but the table is
  // made non-decreasing explicitly so that no knot set could.
  for (int x = 1; x < 256; ++x) c[x] = std::max(c[x], c[x - 1]);
  return c;
}

struct Curves {
  Curve builtin[10];
  Curve encode;
};

Curves build_curves() {
  Curves all{};
  for (int i = 0; i < 256; ++i) {
    all.builtin[0][i] = static_cast<std::uint8_t>(i);
    all.builtin[1][i] = static_cast<std::uint8_t>(std::lround(255.0 * std::sqrt(i / 255.0)));
    const double v = i / 255.0;
    // The sRGB transfer function has a straight part near black, but of the 8-bit levels only 0
    // falls in it: level 1 is 0.0039, takes the power branch and becomes 13.
    const double enc = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    all.encode[i] = static_cast<std::uint8_t>(std::lround(std::clamp(enc * 255.0, 0.0, 255.0)));
  }
  for (int c = 0; c < 8; ++c) all.builtin[c + 2] = monotone_curve_array(kFixedCurves[c]);
  return all;
}

const Curves& curves() {
  static const Curves all = build_curves();
  return all;
}

// Tone-table sets: slot 0/1 threshold STD/CRT, 2/3 halftone, 4/5 multi-level
// grey, 6/7 colour.
constexpr std::uint8_t kSetA[8] = {0, 1, 2, 3, 4, 1, 4, 4};
// Entries are indexes into Curves::builtin. Scanner 1 with a colour page and the CRT kind reads
// slot 7 here and gets curve 6.
constexpr std::uint8_t kSetB[8] = {0, 0, 0, 5, 5, 6, 5, 6};
constexpr std::uint8_t kSetC[8] = {0, 0, 7, 6, 7, 6, 7, 6};
constexpr std::uint8_t kSetD[8] = {0, 0, 8, 9, 8, 9, 8, 9};
constexpr std::uint8_t kSetE[8] = {0, 0, 0, 5, 7, 6, 7, 6};

const std::uint8_t* set_of(std::uint8_t scannerID) {
  switch (scannerID) {
    case 0: return kSetA;
    case 1: return kSetB;
    case 6: return kSetE;
    case 2: case 3: case 4: case 5: case 7: case 8: case 10: case 12: return kSetC;
    default: return kSetD;  // 9, 11, 13, 14, 15, 16
  }
}

std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

bool neutral(std::uint8_t v) { return v == 0 || v == 128; }

// Steps 1 and 2 of the tone table: the base curve and brightness.
void base_and_brightness(const QDL_IMG_FILTER_PARAM* p, int depth, const std::uint8_t* custom, std::uint8_t* out) {
  const std::uint8_t* base = nullptr;
  if (p->gamma == IMG_FLT_GAMMA_CSTM) {
    base = custom;
  } else if (p->gamma == IMG_FLT_GAMMA_STD || p->gamma == IMG_FLT_GAMMA_CRT) {
    base = ImgFltSelectToneTable(p->scannerID, depth, p->binaryMode, p->gamma);
  }
  // The identity stands in when gamma is off, the custom table is null or no built-in curve fits,
  // so the brightness step finds a full table in each case.
  if (!base) base = curves().builtin[0].data();
  std::memcpy(out, base, 256);
  if (!neutral(p->bright)) {
    // The delta runs from -127 to 127 and is clamped per level: a setting of 168 adds 40, so 230
    // would be 270 and becomes 255.
    const int delta = p->bright - 128;
    for (int i = 0; i < 256; ++i) out[i] = clamp255(out[i] + delta);
  }
}

void mark_in_place(QDL_IMG_INF* image) {
  if (image->outBuffKind != IMG_FLT_MEMAREA_NEW) image->outBuffKind = IMG_FLT_MEMAREA_ORGN;
}

// Bits of a byte in reverse order, and the two nibbles of a byte swapped.
struct ByteMaps {
  std::uint8_t reversed[256];
  std::uint8_t swapped[256];
};
constexpr ByteMaps make_byte_maps() {
  ByteMaps m{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1) << (7 - b);
    m.reversed[v] = static_cast<std::uint8_t>(r);
    m.swapped[v] = static_cast<std::uint8_t>(((v & 0x0F) << 4) | (v >> 4));
  }
  return m;
}
constexpr ByteMaps kByteMaps = make_byte_maps();

// Reverses count bytes in place, eight from each end at a time.
void reverse_bytes(std::uint8_t* bytes, std::uint64_t count) {
  std::uint8_t* a = bytes;
  std::uint8_t* b = bytes + count;
  // With 16 bytes or more left the two 8-byte windows cannot overlap; the rest, at most 15 bytes,
  // is left to std::reverse. Both ends are read before either is written.
  while (b - a >= 16) {
    std::uint64_t front, back;
    std::memcpy(&front, a, 8);
    std::memcpy(&back, b - 8, 8);
    front = __builtin_bswap64(front);
    back = __builtin_bswap64(back);
    std::memcpy(a, &back, 8);
    std::memcpy(b - 8, &front, 8);
    a += 8;
    b -= 8;
  }
  std::reverse(a, b);
}

// Shifts `count` bytes left by `bits` (1..7), zeros coming in at the end.
void shift_left_bits(std::uint8_t* line, std::uint64_t count, unsigned bits) {
  for (std::uint64_t j = 0; j + 1 < count; ++j) {
    // Goes front to back because each byte takes its low bits from the next one, which must still
    // be unshifted. With bits = 4, 0x12 0x34 becomes 0x23 0x40.
    line[j] = static_cast<std::uint8_t>((line[j] << bits) | (line[j + 1] >> (8 - bits)));
  }
  if (count) line[count - 1] = static_cast<std::uint8_t>(line[count - 1] << bits);
}

}  // namespace

void monotone_curve(const CurveKnots& knots, std::uint8_t* out) {
  const Curve c = monotone_curve_array(knots);
  std::memcpy(out, c.data(), c.size());
}

const std::uint8_t* builtin_tone_curve(int index) {
  return (index >= 0 && index < 10) ? curves().builtin[index].data() : nullptr;
}
const std::uint8_t* srgb_encode_curve() { return curves().encode.data(); }
const std::uint8_t* srgb_decode_curve() { return kSrgbDecode; }

int contrast_percent(std::uint8_t contrast) { return kContrastPercent[contrast >> 4]; }

const std::uint8_t* ImgFltSelectToneTable(std::uint8_t scannerID, int depth, std::uint8_t binaryMode, int gammaKind) {
  const bool crt = gammaKind == IMG_FLT_GAMMA_CRT;
  // Null is an answer the callers expect: base_and_brightness and ImgFltSubAreaTone then take the
  // identity, and conv_black_level keeps its levels as they are.
  if (!(gammaKind == IMG_FLT_GAMMA_STD || crt) || scannerID > 16) return nullptr;
  int slot;
  switch (binaryMode) {
    case IMG_FLT_THRESHOLD: slot = crt ? 1 : 0; break;
    case IMG_FLT_HALFTONE: slot = crt ? 3 : 2; break;
    // This mode ignores the CRT kind. Scanners 1 and 6 read slot 1, which is the identity in their
    // sets; the others read the multi-level grey slot.
    case IMG_FLT_DTH: slot = (scannerID == 1 || scannerID == 6) ? 1 : 4; break;
    case IMG_FLT_BINARY_OFF:
      if (depth == 4 || depth == 8) {
        slot = crt ? 5 : 4;
      } else if (depth == 24) {
        slot = crt ? 7 : 6;
      } else {
        return nullptr;
      }
      break;
    default: return nullptr;
  }
  return curves().builtin[set_of(scannerID)[slot]].data();
}

void apply_contrast(std::uint8_t* t, std::uint8_t contrast) {
  if (contrast == 0) return;
  const int k = contrast_percent(contrast);
  // The offset is the change that level 128 would get, so the value there is the pivot and stays
  // put. With the identity and 20 percent, o = 25: level 200 becomes 200 + 40 - 25 = 215 and level
  // 50 becomes 35.
  const int o = k * t[128] / 100;
  if (o == 0) return;
  for (int i = 0; i < 256; ++i) t[i] = clamp255(t[i] + k * t[i] / 100 - o);
}

void ImgFltToneLUT(const QDL_IMG_FILTER_PARAM* p, int depth, const std::uint8_t* custom, std::uint8_t* out) {
  base_and_brightness(p, depth, custom, out);
  // Contrast comes second because its pivot is read from entry 128 after brightness has moved it.
  apply_contrast(out, p->contrast);
}

int conv_black_level(int scannerID, int depth, int binaryMode, int gammaKind, int bright, int contrast,
                         const std::uint8_t* custom) {
  const std::uint8_t* curve = nullptr;
  if (gammaKind == IMG_FLT_GAMMA_CSTM) {
    curve = custom;
  } else if (gammaKind == IMG_FLT_GAMMA_STD || gammaKind == IMG_FLT_GAMMA_CRT) {
    curve = ImgFltSelectToneTable(static_cast<std::uint8_t>(scannerID), depth, static_cast<std::uint8_t>(binaryMode),
                                  gammaKind);
  } else if (gammaKind == 4) {
    curve = srgb_encode_curve();
  }
  // level follows one dark input level through the tone steps and base follows level 128, the
  // contrast pivot. With no curve, scanner 2, brightness 148 and 20 percent contrast, level goes
  // 50, 70, then 70 + 14 - 29 = 55, with base at 148.
  const int probe = (scannerID == 1 || scannerID == 6) ? 64 : 50;
  int base = curve ? curve[128] : 128;
  int level = curve ? curve[probe] : probe;
  if (bright != 0 && bright != 128) {
    level = std::clamp(level + bright - 128, 0, 255);
    base = std::clamp(base + bright - 128, 0, 255);
  }
  if (contrast != 0) {
    const int k = kContrastPercent[(contrast >> 4) & 15];
    const int o = base * k / 100;
    if (o != 0) level = std::clamp(level + level * k / 100 - o, 0, 255);
  }
  return std::clamp(level, 10, 245);
}

void map_bytes(std::uint8_t* bytes, std::uint64_t count, const std::uint8_t* table) {
  for (std::uint64_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}

int ImgFltTone(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* p) {
  if ((p->gamma == IMG_FLT_GAMMA_STD || p->gamma == IMG_FLT_GAMMA_CRT) && p->binaryMode == IMG_FLT_ASEPARATION) {
    return IMG_FLT_RC_OK;
  }
  const unsigned depth = image->bitsPixel;
  const std::uint32_t width = image->dwWidth;
  const std::uint64_t stride = dib_stride(width, depth);
  const CurrentImage current(*image);
  std::uint8_t* pixels = pixels_of(current);
  if (depth == 4) {
    std::uint8_t t[256];
    ImgFltToneLUT(p, 4, p->gamma_r, t);
    std::uint8_t level[16];
    // A 4-bit level j is looked up at 16 * j and the top nibble of the result is kept, so the
    // identity maps each level to itself.
    for (int j = 0; j < 16; ++j) level[j] = static_cast<std::uint8_t>(t[16 * j] >> 4);
    std::uint8_t pair[256];
    for (int v = 0; v < 256; ++v) pair[v] = static_cast<std::uint8_t>((level[v >> 4] << 4) | level[v & 15]);
    const std::uint64_t used = (std::uint64_t{width} + 1) / 2;
    for (std::uint32_t y = 0; y < image->dwHeight; ++y) {
      std::uint8_t* line = pixels + y * stride;
      map_bytes(line, used, pair);
      // With an odd width the low nibble of the last byte is padding; the lookup may have given it
      // a value, so it is cleared.
      if (width & 1) line[used - 1] &= 0xF0;
    }
  } else if (depth == 8) {
    std::uint8_t t[256];
    ImgFltToneLUT(p, 8, p->gamma_r, t);
    for (std::uint32_t y = 0; y < image->dwHeight; ++y) map_bytes(pixels + y * stride, width, t);
  } else if (depth == 24) {
    std::uint8_t red[256], green[256], blue[256];
    ImgFltToneLUT(p, 24, p->gamma_r, red);
    ImgFltToneLUT(p, 24, p->gamma_g, green);
    ImgFltToneLUT(p, 24, p->gamma_b, blue);
    const bool bgr = image->orderRGB == IMG_FLT_COLOR_BGR;
    const std::uint8_t* first = bgr ? blue : red;
    const std::uint8_t* third = bgr ? red : blue;
    for (std::uint32_t y = 0; y < image->dwHeight; ++y) {
      std::uint8_t* px = pixels + y * stride;
      for (std::uint32_t x = 0; x < width; ++x, px += 3) {
        px[0] = first[px[0]];
        px[1] = green[px[1]];
        px[2] = third[px[2]];
      }
    }
  }
  mark_in_place(image);
  p->blackLevel = static_cast<std::uint8_t>(
      conv_black_level(p->scannerID, depth, p->binaryMode, p->gamma, p->bright, p->contrast, p->gamma_r));
  return IMG_FLT_RC_OK;
}

void ImgFltSubAreaTone(const QDL_IMG_FILTER_PARAM* p, std::uint8_t* region, int area, int depth) {
  const IMG_FLT_SUBAREA* areas[3] = {&p->subArea1, &p->subArea2, &p->subArea3};
  if (area < 0 || area > 2 || !region) return;
  const IMG_FLT_SUBAREA& a = *areas[area];
  if (p->gamma == IMG_FLT_GAMMA_OFF && neutral(a.brightness) && neutral(p->contrast)) return;
  const std::uint8_t* base = nullptr;
  if (p->gamma == IMG_FLT_GAMMA_CSTM) {
    base = p->gamma_r;
  } else if (p->gamma == IMG_FLT_GAMMA_STD || p->gamma == IMG_FLT_GAMMA_CRT) {
    base = ImgFltSelectToneTable(p->scannerID, depth, a.binaryMode, p->gamma);
  }
  std::uint8_t t[256];
  std::memcpy(t, base ? base : curves().builtin[0].data(), 256);
  apply_contrast(t, p->contrast);
  map_bytes(region, std::uint64_t{a.dwWidth} * a.dwHeight, t);
}

int ImgFltInvert(QDL_IMG_INF* image) {
  // The padding at the line ends is inverted with the pixels, which lets the loop work the same
  // way at any depth.
  const std::uint64_t bytes = dib_stride(image->dwWidth, image->bitsPixel) * image->dwHeight;
  const CurrentImage current(*image);
  std::uint8_t* pixels = pixels_of(current);
  // Lines are whole 32-bit words, so the area is too; memcpy keeps the
  // caller's block free of any alignment demand.
  for (std::uint64_t i = 0; i + 4 <= bytes; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, pixels + i, 4);
    w = ~w;
    std::memcpy(pixels + i, &w, 4);
  }
  return IMG_FLT_RC_OK;
}

int ImgFltMirror(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM*) {
  const unsigned depth = image->bitsPixel;
  const std::uint32_t width = image->dwWidth;
  if (width == 0) return IMG_FLT_RC_OK;
  const std::uint64_t stride = dib_stride(width, depth);
  const std::uint64_t used = (std::uint64_t{width} * depth + 7) >> 3;
  const CurrentImage current(*image);
  std::uint8_t* pixels = pixels_of(current);
  for (std::uint32_t y = 0; y < image->dwHeight; ++y) {
    std::uint8_t* line = pixels + y * stride;
    if (depth == 24) {
      for (std::uint32_t a = 0, b = width - 1; a < b; ++a, --b) {
        std::swap(line[3 * a], line[3 * std::uint64_t{b}]);
        std::swap(line[3 * a + 1], line[3 * std::uint64_t{b} + 1]);
        std::swap(line[3 * a + 2], line[3 * std::uint64_t{b} + 2]);
      }
      continue;
    }
    // Reversing the used bytes in place is the reversal of the whole line
    // followed by the move of its used bytes back to the front.
    reverse_bytes(line, used);
    if (depth == 1) {
      for (std::uint64_t j = 0; j < used; ++j) line[j] = kByteMaps.reversed[line[j]];
      // After the reversal the unused bits of the last byte stand at the front of the line and
      // have to be shifted out. A width of 13 uses 2 bytes with 3 spare bits, so the line moves
      // left by 3.
      if (width & 7) shift_left_bits(line, used, 8 - (width & 7));
    } else if (depth == 4) {
      for (std::uint64_t j = 0; j < used; ++j) line[j] = kByteMaps.swapped[line[j]];
      if (width & 1) shift_left_bits(line, used, 4);
    }
    std::memset(line + used, 0, stride - used);
  }
  mark_in_place(image);
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
