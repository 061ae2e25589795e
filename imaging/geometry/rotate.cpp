/*
 * Turns a page by any angle and cuts pages to a window or a fixed size. ImgFltSetupRotation
 * reduces angle, shear and size to a start position and two steps in 1/8192 pixel; run_turn walks
 * the output lines with them, and a turn_line variant chosen by depth fetches each pixel from the
 * source. The result goes to a new block or, in mode 0, back into the page's own buffer.
 * ImgFltRotate adds up the angles, sends quarter turns to a blit, stores the result in the image
 * record and trims it if asked.
 */
#include "imaging/geometry/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/compose.h"
#include "imaging/geometry/pixels.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds half away from zero.
std::int32_t round_fixed(double v) { return static_cast<std::int32_t>(std::lround(v)); }

std::uint8_t* pixels_of(const QDL_IMG_INF& image, std::uint8_t* block) {
  return block + (image.dataDIB == IMG_FLT_ON ? pixel_offset(image.bitsPixel) : 0);
}

// One fill colour in the form each depth needs: a set bit is black at 1 bit, while high values are
// white elsewhere.
struct Fill {
  std::uint8_t byte;  // 8 and 24 bits
  std::uint8_t nibble;
  std::uint8_t bit;
};

Fill fill_of(const QDL_IMG_INF& image, bool black) {
  // YCC pages get 128 in all three bytes whether or not black is asked for.
  if (image.bitsPixel == 24 && image.orderRGB == IMG_FLT_COLOR_YCC) return Fill{128, 8, 0};
  return black ? Fill{0, 0, 1} : Fill{255, 15, 0};
}

// The output pixels [u0, u1) of a line whose source position lies inside
// (x < xLimit, y < yLimit in whole pixels): the inside set of a line is an
// interval, found from the linear bounds and settled by exact tests at its
// ends.
void inside_span(std::int64_t X, std::int64_t Y, std::int32_t C, std::int32_t S, std::uint32_t outW,
                 std::int64_t xLimit, std::int64_t yLimit, std::uint32_t* u0, std::uint32_t* u1) {
  auto inside = [&](std::int64_t u) {
    const std::int64_t sx = (X + u * C) >> 13, sy = (Y + u * S) >> 13;
    return sx >= 0 && sx < xLimit && sy >= 0 && sy < yLimit;
  };
  double lo = 0, hi = outW;
  // Narrows lo .. hi to the u for which p0 + u * d lies from 0 up to end. With X = -16384, C =
  // 8192 and a limit of 100 it gives 2 and 102: the first column inside and the first one past it.
  auto clip = [&](double p0, double d, double limit) {
    const double end = limit * 8192;
    if (d == 0) {
      if (p0 < 0 || p0 >= end) hi = lo;
      return;
    }
    double a = -p0 / d, b = (end - p0) / d;
    if (d < 0) std::swap(a, b);
    lo = std::max(lo, a);
    hi = std::min(hi, b);
  };
  clip(static_cast<double>(X), C, static_cast<double>(xLimit));
  clip(static_cast<double>(Y), S, static_cast<double>(yLimit));
  if (hi <= lo) {
    *u0 = *u1 = 0;
    return;
  }
  // The loops below correct these rounded ends with the integer arithmetic turn_line uses. Without
  // them an error in the doubles could let turn_line, which tests nothing inside the span, read
  // past the page.
  auto a = static_cast<std::int64_t>(std::clamp(std::floor(lo), 0.0, double(outW)));
  auto b = static_cast<std::int64_t>(std::clamp(std::ceil(hi), 0.0, double(outW)));
  while (a > 0 && inside(a - 1)) --a;
  while (a < b && !inside(a)) ++a;
  while (b < outW && inside(b)) ++b;
  while (b > a && !inside(b - 1)) --b;
  *u0 = static_cast<std::uint32_t>(a);
  *u1 = static_cast<std::uint32_t>(b);
}

// One output line of the turn: outW pixels from (X, Y), stepping (C, S).
// Pixels outside the page take the fill; inside, the loop has no tests.
template <unsigned Depth, bool Interpolate>
void turn_line(const PixelView& src, std::int64_t X, std::int64_t Y, std::int32_t C, std::int32_t S,
               std::uint32_t outW, std::uint8_t* out, const Fill& fill, std::int64_t ahead) {
  // Writes the line in three runs: fill up to u0, source pixels up to u1, fill up to outW.
  // Positions shifted right by 13 give the whole pixel, and their low 13 bits the fraction. A line
  // that misses the page has u0 = u1 = 0 and comes entirely from the last run.
  const std::int64_t W = src.width, H = src.height;
  std::uint32_t u0, u1;
  // Interpolation also reads the pixel to the right and the line below, so positions in the page's
  // last column or line count as outside and take the fill.
  inside_span(X, Y, C, S, outW, Interpolate ? W - 1 : W, Interpolate ? H - 1 : H, &u0, &u1);
  const std::uint8_t* base = src.base;
  const std::uint64_t stride = src.stride;
  if constexpr (Depth == 1) {
    std::uint32_t acc = 0;
    unsigned n = 0;
    std::uint64_t at = 0;
    auto push = [&](unsigned bit) {
      acc = (acc << 1) | bit;
      if (++n == 8) {
        out[at++] = static_cast<std::uint8_t>(acc);
        acc = 0;
        n = 0;
      }
    };
    std::uint32_t u = 0;
    for (; u < u0; ++u) push(fill.bit);
    std::int64_t x = X + std::int64_t{u0} * C, y = Y + std::int64_t{u0} * S;
    for (; u < u1; ++u, x += C, y += S) {
      const std::int64_t sx = x >> 13;
      const std::uint8_t* p = base + stride * (y >> 13) + (sx >> 3);
      __builtin_prefetch(p + ahead);
      push((*p >> (7 - (sx & 7))) & 1u);
    }
    for (; u < outW; ++u) push(fill.bit);
    // Moves the leftover bits to the top of their byte: with 3 left, acc shifts by 5 and the low
    // bits are zero.
    if (n) out[at] = static_cast<std::uint8_t>(acc << (8 - n));
  } else if constexpr (Depth == 4) {
    auto nib = [](const std::uint8_t* l, std::int64_t x) -> std::uint32_t {
      return x & 1 ? l[x >> 1] & 0x0Fu : l[x >> 1] >> 4;
    };
    auto put = [&](std::uint32_t u, std::uint32_t v) {
      std::uint8_t& b = out[u >> 1];
      // The even pixel overwrites the whole byte and the odd one merges into it, so pixels must be
      // put in rising order. After an odd count the last low nibble is zero.
      b = u & 1 ? static_cast<std::uint8_t>((b & 0xF0) | v) : static_cast<std::uint8_t>(v << 4);
    };
    std::uint32_t u = 0;
    for (; u < u0; ++u) put(u, fill.nibble);
    std::int64_t x = X + std::int64_t{u0} * C, y = Y + std::int64_t{u0} * S;
    for (; u < u1; ++u, x += C, y += S) {
      const std::int64_t sx = x >> 13;
      const std::uint8_t* l0 = base + stride * (y >> 13);
      if constexpr (Interpolate) {
        const std::uint8_t* l1 = l0 + stride;
        const std::uint32_t fx = static_cast<std::uint32_t>(x & 8191), fy = static_cast<std::uint32_t>(y & 8191);
        // Each product is rounded on its own, so a sum can pass the maximum: halfway between two
        // samples of 15 both halves round to 8 and make 16, which no longer fits a nibble. The
        // limit of 15 below catches this.
        const std::uint32_t top = ((nib(l0, sx + 1) * fx + 4096) >> 13) + ((nib(l0, sx) * (8192 - fx) + 4096) >> 13);
        const std::uint32_t bottom = ((nib(l1, sx + 1) * fx + 4096) >> 13) + ((nib(l1, sx) * (8192 - fx) + 4096) >> 13);
        put(u, std::min<std::uint32_t>(((top * (8192 - fy) + 4096) >> 13) + ((bottom * fy + 4096) >> 13), 15));
      } else {
        put(u, nib(l0, sx));
      }
    }
    for (; u < outW; ++u) put(u, fill.nibble);
  } else if constexpr (Depth == 8) {
    std::memset(out, fill.byte, u0);
    std::int64_t x = X + std::int64_t{u0} * C, y = Y + std::int64_t{u0} * S;
    for (std::uint32_t u = u0; u < u1; ++u, x += C, y += S) {
      const std::int64_t sx = x >> 13;
      const std::uint8_t* l0 = base + stride * (y >> 13);
      __builtin_prefetch(l0 + sx + ahead);
      if constexpr (Interpolate) {
        const std::uint8_t* l1 = l0 + stride;
        const std::uint32_t fx = static_cast<std::uint32_t>(x & 8191), fy = static_cast<std::uint32_t>(y & 8191);
        const std::uint32_t top = ((l0[sx + 1] * fx + 4096) >> 13) + ((l0[sx] * (8192 - fx) + 4096) >> 13);
        const std::uint32_t bottom = ((l1[sx + 1] * fx + 4096) >> 13) + ((l1[sx] * (8192 - fx) + 4096) >> 13);
        // Halfway between two samples of 255 the halves make 128 + 128 = 256, which would wrap to
        // 0 without the limit.
        out[u] = static_cast<std::uint8_t>(
            std::min<std::uint32_t>(((top * (8192 - fy) + 4096) >> 13) + ((bottom * fy + 4096) >> 13), 255));
      } else {
        out[u] = l0[sx];
      }
    }
    std::memset(out + u1, fill.byte, outW - u1);
  } else {
    std::memset(out, fill.byte, 3 * std::uint64_t{u0});
    std::int64_t x = X + std::int64_t{u0} * C, y = Y + std::int64_t{u0} * S;
    for (std::uint32_t u = u0; u < u1; ++u, x += C, y += S) {
      std::uint8_t* o = out + 3 * std::uint64_t{u};
      const std::uint8_t* p00 = base + stride * (y >> 13) + 3 * (x >> 13);
      __builtin_prefetch(p00 + ahead);
      if constexpr (Interpolate) {
        const std::uint8_t* p10 = p00 + stride;
        // Ten fraction bits keep the weighted sum within 32 bits: 255 * 2^20 is 267386880, whereas
        // 13-bit fractions would make weights of 2^26 and need 34 bits.
        const std::uint32_t fx = static_cast<std::uint32_t>((x >> 3) & 1023), fy = static_cast<std::uint32_t>((y >> 3) & 1023);
        const std::uint32_t w11 = fx * fy, w10 = (1024 - fx) * fy, w01 = fx * (1024 - fy), w00 = (1024 - fx) * (1024 - fy);
        // The four weights add up to 2^20, so the rounded value never
        // exceeds 255: the clamp is implied.
        o[0] = static_cast<std::uint8_t>((p10[3] * w11 + p10[0] * w10 + p00[3] * w01 + 1024 + p00[0] * w00) >> 20);
        o[1] = static_cast<std::uint8_t>((p10[4] * w11 + p10[1] * w10 + p00[4] * w01 + 1024 + p00[1] * w00) >> 20);
        o[2] = static_cast<std::uint8_t>((p10[5] * w11 + p10[2] * w10 + p00[5] * w01 + 1024 + p00[2] * w00) >> 20);
      } else {
        o[0] = p00[0];
        o[1] = p00[1];
        o[2] = p00[2];
      }
    }
    std::memset(out + 3 * std::uint64_t{u1}, fill.byte, 3 * std::uint64_t{outW - u1});
  }
}

using LineTurner = void (*)(const PixelView&, std::int64_t, std::int64_t, std::int32_t, std::int32_t, std::uint32_t,
                            std::uint8_t*, const Fill&, std::int64_t);

LineTurner turner_for(unsigned depth, bool interpolate) {
  switch (depth) {
    case 1: return turn_line<1, false>;  // bilevel pages are never interpolated
    case 4: return interpolate ? turn_line<4, true> : turn_line<4, false>;
    case 8: return interpolate ? turn_line<8, true> : turn_line<8, false>;
    case 24: return interpolate ? turn_line<24, true> : turn_line<24, false>;
    default: return nullptr;
  }
}

// Runs every output line of the turn, handing each to sink(v, line) as
// soon as it is made in `line`.
template <class Target, class Sink>
void run_turn(const PixelView& src, const RotationSetup& s, LineTurner turn, const Fill& fill, Target target,
              Sink sink) {
  // The position moves by (rowDx, rowDy) per line. target(v) must supply room for the full stride,
  // since the padding is written too.
  std::int64_t X = s.startX, Y = s.startY;
  // The source bytes the same output column reads a few lines later: each
  // output line crosses many source lines, too many streams for the
  // hardware to foresee, so the reads are announced ahead.
  constexpr std::int64_t kLinesAhead = 4;
  // With rowDy = 7094 and rowDx = -4096, four lines on means 28376 >> 13 = 3 source lines down and
  // 2 pixels back, so at 8 bits ahead is 3 strides less 2 bytes.
  const std::int64_t ahead = (kLinesAhead * s.rowDy >> 13) * static_cast<std::int64_t>(src.stride) +
                             ((kLinesAhead * s.rowDx >> 13) * src.depth) / 8;
  const std::uint64_t used = (std::uint64_t{s.width} * src.depth + 7) / 8;
  const std::uint64_t stride = dib_stride(s.width, src.depth);
  for (std::uint32_t v = 0; v < s.height; ++v) {
    std::uint8_t* line = target(v);
    turn(src, X, Y, s.C, s.S, s.width, line, fill, ahead);
    std::memset(line + used, 0, stride - used);  // padding stays zero
    sink(v, line);
    X += s.rowDx;
    Y += s.rowDy;
  }
}

}  // namespace

// Output pixel (u, v) reads the source at X = startX + u * C + v * rowDx and Y = startY + u * S +
// v * rowDy, in 1/8192 pixel. Mode 0 takes its size from the window, which must not be null; mode
// 1 uses the box around the turned page, other modes a square on the longer side. After a false
// result s may be partly filled.
bool ImgFltSetupRotation(const QDL_IMG_INF* image, double theta, double phi, int mode, const RECT* window,
                         RotationSetup* s) {
  const double c = std::cos(theta), sn = std::sin(theta);
  // A theta of -30 degrees gives C = 7094 and S = 4096: one output pixel to the right moves the
  // source 0.866 columns and 0.5 lines.
  s->C = round_fixed(c * 8192);
  s->S = round_fixed(-sn * 8192);
  if (!std::isfinite(theta) || !std::isfinite(phi)) return false;
  const double t = std::tan(phi);
  // A shear so steep that a line step leaves 32 bits is refused.
  if (!(std::abs(s->C * t) < 1e9 && std::abs(s->S * t) < 1e9)) return false;
  // Without shear the line step is (-S, C), at right angles to the pixel step (C, S); phi tilts it
  // by adding tan(phi) times the pixel step.
  s->rowDx = static_cast<std::int32_t>(std::trunc(s->C * t)) - s->S;
  s->rowDy = static_cast<std::int32_t>(std::trunc(s->S * t)) + s->C;
  const double w = image->dwWidth, h = image->dwHeight;
  if (mode == 0) {
    const std::int64_t ww = std::int64_t{window->right} - window->left, wh = std::int64_t{window->bottom} - window->top;
    if (ww <= 0 || wh <= 0 || ww > 65535 || wh > 65535) return false;
    s->width = static_cast<std::uint32_t>(ww);
    s->height = static_cast<std::uint32_t>(wh);
    // Output pixel (0, 0) reads the window's own corner whatever the angle, so the turn pivots
    // there and not about the page's centre.
    s->startX = std::int64_t{window->left} * 8192;
    s->startY = std::int64_t{window->top} * 8192;
    return true;
  }
  double W, H;
  if (mode == 1) {
    // A 200 x 100 page turned by 30 degrees spans 173.2 + 50 columns and 100 + 86.6 lines, so 223
    // x 187.
    W = std::trunc(std::abs(w * c) + std::abs(h * sn) + 0.5);
    H = std::trunc(std::abs(w * sn) + std::abs(h * c) + 0.5);
  } else {
    W = H = std::max(w, h);
  }
  // A side beyond 16 bits would wrap: refused.
  if (W < 1 || H < 1 || W > 65535 || H > 65535) return false;
  // The output holds the turned page and fill around it. Beyond four times
  // the page's own pixels (or four megapixels for a small page) it is mostly
  // fill, from a long, thin page turned far: gigabytes for a page of
  // megabytes, refused as memory the turn cannot have.
  if (W * H > std::max(4 * w * h, double{1 << 22})) return false;
  s->width = static_cast<std::uint32_t>(W);
  s->height = static_cast<std::uint32_t>(H);
  const std::int64_t left = window ? window->left : 0, top = window ? window->top : 0;
  const std::uint32_t hw = s->width >> 1, hh = s->height >> 1;
  // Without shear, output pixel (hw, hh) lands on the page's middle pixel, to within rounding. A
  // window only shifts the output by its left and top; a null one counts as 0, 0.
  s->startX = left * s->C + top * s->rowDx + std::int64_t{image->dwWidth >> 1} * 8192 -
              static_cast<std::int64_t>(std::trunc((hw * c + hh * sn) * 8192));
  s->startY = left * s->S + top * s->rowDy + std::int64_t{image->dwHeight >> 1} * 8192 -
              static_cast<std::int64_t>(std::trunc((hh * c - hw * sn) * 8192));
  return true;
}

// Gives the number of lines by which writing must trail reading when a turn overwrites its own
// page. Apart from rounding, both offsets change evenly along lines and columns, so their gap is
// widest at a corner of the output and four tests are enough.
std::uint32_t ImgFltInPlaceLag(std::uint32_t pageWidth, std::uint32_t outWidth, std::uint32_t outHeight, POINT origin,
                               std::int32_t C, std::int32_t S, std::int32_t rowDx, std::int32_t rowDy,
                               unsigned bitsPixel) {
  const std::int64_t pageStride = static_cast<std::int64_t>(dib_stride(pageWidth, bitsPixel));
  const std::int64_t outStride = static_cast<std::int64_t>(dib_stride(outWidth, bitsPixel));
  const std::int64_t w1 = std::int64_t{outWidth} - 1, h1 = std::int64_t{outHeight} - 1;
  // Offsets of the corners (w - 1, 0) and (0, h - 1), truncating toward zero.
  const std::int64_t ax = C * w1 / 8192, ay = S * w1 / 8192;
  const std::int64_t bx = rowDx * h1 / 8192, by = rowDy * h1 / 8192;
  struct Corner {
    std::int64_t u, v, sx, sy;
  };
  const Corner corners[4] = {{0, 0, origin.x, origin.y},
                             {w1, 0, origin.x + ax, origin.y + ay},
                             {0, h1, origin.x + bx, origin.y + by},
                             {w1, h1, origin.x + ax + bx, origin.y + ay + by}};
  std::int64_t lag = 0;
  for (const Corner& k : corners) {
    // Two lines and two pixels come off each read as a margin for truncated positions. Even an
    // unturned 8-bit page with 1000-byte lines, at origin 0, 0, therefore has a gap of 2002 bytes
    // at its first corner, and a lag of 3.
    const std::int64_t read = (k.sy - 2) * pageStride + std::int64_t{bitsPixel} * (k.sx - 2) / 8;
    const std::int64_t write = k.v * outStride + std::int64_t{bitsPixel} * k.u / 8;
    if (write > read) lag = std::max(lag, (write - read + outStride - 1) / outStride);
  }
  return static_cast<std::uint32_t>(std::min<std::int64_t>(lag, outHeight));
}

// Returns -1 on failure, 0 when mode 0 has overwritten the page, and otherwise the address of a
// new block that passes to the caller. Each return of -1 comes before the first change to the page
// or its header.
std::intptr_t ImgFltRotateByDepth(QDL_IMG_INF* image, double theta, double phi, int mode, int interpolate,
                                  int fillBlack, const RECT* window) {
  if (!image) return -1;
  const LineTurner turn = turner_for(image->bitsPixel, interpolate != 0);
  if (!turn) return -1;
  const RECT whole{0, 0, static_cast<LONG>(image->dwWidth), static_cast<LONG>(image->dwHeight)};
  if (!window) window = &whole;
  RotationSetup s;
  if (!ImgFltSetupRotation(image, theta, phi, mode, window, &s)) return -1;
  const Fill fill = fill_of(*image, fillBlack != 0);
  CurrentImage current(*image);
  // src holds its own copy of size and stride, so the header rewrite below does not disturb the
  // reading.
  const PixelView src = view_of(*image, current.pixels());
  const unsigned depth = image->bitsPixel;
  const std::uint64_t outStride = dib_stride(s.width, depth);

  if (mode != 0) {
    std::byte* block = ImgFltAllocDIB(image->dataDIB == IMG_FLT_ON ? current.block() : nullptr, s.width, s.height,
                                      static_cast<std::uint16_t>(depth), image->dataDIB == IMG_FLT_ON);
    if (!block) return -1;
    auto* out = pixels_of(*image, reinterpret_cast<std::uint8_t*>(block));
    run_turn(src, s, turn, fill, [&](std::uint32_t v) { return out + outStride * v; }, [](std::uint32_t, std::uint8_t*) {});
    return reinterpret_cast<std::intptr_t>(block);
  }

  // In place: the window's turn must fit the page's buffer.
  if (outStride * s.height > src.stride * src.height) return -1;
  const std::uint32_t lag = ImgFltInPlaceLag(image->dwWidth, s.width, s.height, POINT{window->left, window->top}, s.C,
                                             s.S, s.rowDx, s.rowDy, depth);
  HGLOBAL ringHandle = nullptr;
  std::uint8_t* ring = nullptr;
  if (lag > 0) {
    // One slot more than the lag, for the line being made beside those still waiting. The
    // allocation precedes the header write, so its failure leaves the page as it was.
    ringHandle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(outStride * (lag + 1)));
    if (!ringHandle) return -1;
    ring = static_cast<std::uint8_t*>(GlobalLock(ringHandle));
  }
  std::uint8_t* page = src.base;
  // Only the header inside the block takes the new size; the record's dwWidth and dwHeight stay as
  // they were.
  if (image->dataDIB == IMG_FLT_ON) {
    DibHeader header = read_header(current.block());
    header.biWidth = static_cast<std::int32_t>(s.width);
    header.biHeight = static_cast<std::int32_t>(s.height);
    write_header(current.block(), header);
  }
  if (lag == 0) {
    run_turn(src, s, turn, fill, [&](std::uint32_t v) { return page + outStride * v; }, [](std::uint32_t, std::uint8_t*) {});
  } else {
    const std::uint32_t slots = lag + 1;
    run_turn(
        src, s, turn, fill, [&](std::uint32_t v) { return ring + outStride * (v % slots); },
        [&](std::uint32_t v, std::uint8_t*) {
          if (v >= lag) std::memcpy(page + outStride * (v - lag), ring + outStride * ((v - lag) % slots), outStride);
        });
    // The sink leaves the last lag lines in the ring; by now the page is no longer read, so they
    // can all be written.
    for (std::uint32_t v = s.height > lag ? s.height - lag : 0; v < s.height; ++v) {
      std::memcpy(page + outStride * v, ring + outStride * (v % slots), outStride);
    }
    GlobalFree(ringHandle);
  }
  return 0;
}

// Does the mode 0 turn into a new block and leaves the page's pixels alone. image and window must
// not be null. The pixels go behind a header whatever dataDIB says; -1 means failure.
std::intptr_t ImgFltRotateWindowCopy(QDL_IMG_INF* image, double theta, double phi, int interpolate, int fillBlack,
                                     const RECT* window) {
  const LineTurner turn = turner_for(image->bitsPixel, interpolate != 0);
  RotationSetup s;
  if (!turn || !ImgFltSetupRotation(image, theta, phi, 0, window, &s)) return -1;
  CurrentImage current(*image);
  const PixelView src = view_of(*image, current.pixels());
  std::byte* block = ImgFltAllocDIB(current.block(), s.width, s.height, image->bitsPixel, true);
  if (!block) return -1;
  auto* out = reinterpret_cast<std::uint8_t*>(block) + pixel_offset(image->bitsPixel);
  const std::uint64_t outStride = dib_stride(s.width, image->bitsPixel);
  run_turn(src, s, turn, fill_of(*image, fillBlack != 0), [&](std::uint32_t v) { return out + outStride * v; },
           [](std::uint32_t, std::uint8_t*) {});
  return reinterpret_cast<std::intptr_t>(block);
}

// Replaces the page by the part under rect, which may reach over the page's edges; whatever lies
// outside becomes fill. An empty rect, or one wider or higher than the page, changes nothing,
// because the result has to fit the same buffer.
void ImgFltCutInPlace(QDL_IMG_INF* image, const RECT& rect, bool fillBlack) {
  const std::int64_t w = std::int64_t{rect.right} - rect.left, h = std::int64_t{rect.bottom} - rect.top;
  if (w <= 0 || h <= 0 || w > image->dwWidth || h > image->dwHeight) return;
  CurrentImage current(*image);
  const unsigned depth = image->bitsPixel;
  auto* base = reinterpret_cast<std::uint8_t*>(current.pixels());
  const std::uint64_t ss = dib_stride(image->dwWidth, depth), ds = dib_stride(static_cast<std::uint64_t>(w), depth);
  const Fill fill = fill_of(*image, fillBlack);
  const bool fillOnes = depth == 1 ? fill.bit != 0 : fill.byte == 255;
  const std::int64_t x0 = std::max<std::int64_t>(rect.left, 0), x1 = std::min<std::int64_t>(rect.right, image->dwWidth);
  // Each line is assembled here first, because its source and destination in the page can overlap.
  std::vector<std::uint8_t> line(ds);
  auto cut_line = [&](std::int64_t k) {
    const std::int64_t y = rect.top + k;
    if (fill.byte == 128 && depth == 24) {
      std::memset(line.data(), 128, ds);
    } else {
      std::memset(line.data(), fillOnes ? 0xFF : 0, ds);
    }
    if (y >= 0 && y < image->dwHeight && x1 > x0) {
      // Offsets are in bits, so one call serves each depth: with left = -10 at 24 bits the copy
      // starts 240 bits into the line.
      copy_bits(line.data(), static_cast<std::uint64_t>(x0 - rect.left) * depth, base + ss * y,
                static_cast<std::uint64_t>(x0) * depth, static_cast<std::uint64_t>(x1 - x0) * depth);
    }
    // Line padding stays zero.
    const std::uint64_t used = static_cast<std::uint64_t>(w) * depth;
    if (used < ds * 8) write_bits(line.data(), used, ds * 8, false);
    std::memcpy(base + ds * k, line.data(), ds);
  };
  // Lines whose place lies at or before their source go first, top down;
  // then the others (a negative top) bottom up, so no source line is
  // overwritten before it is read.
  std::int64_t split = 0;
  while (split < h && static_cast<std::int64_t>(ds) * split > (rect.top + split) * static_cast<std::int64_t>(ss)) ++split;
  for (std::int64_t k = split; k < h; ++k) cut_line(k);
  for (std::int64_t k = split; k-- > 0;) cut_line(k);
  // The size changes only now, as cut_line tests y against the old height.
  image->dwWidth = static_cast<std::uint32_t>(w);
  image->dwHeight = static_cast<std::uint32_t>(h);
  if (image->dataDIB == IMG_FLT_ON) {
    DibHeader header = read_header(current.block());
    header.biWidth = static_cast<std::int32_t>(w);
    header.biHeight = static_cast<std::int32_t>(h);
    write_header(current.block(), header);
  }
}

// Cuts the page to the given size around the box P, then fills what lies beside the box. P's
// points belong to the box, hence the + 1 in its width and height.
void ImgFltCutFixedSize(QDL_IMG_INF* image, IMG_FLT_SIZE size, int position, const CropSquarePoints& P,
                        int topAligned, int fillBlack) {
  const std::int32_t w = size.cx, h = size.cy;
  if (w <= 0 || h <= 0) return;
  std::int32_t left;
  if (position == IMG_FLT_FIXED_LEFT) {
    left = P.left.x;
  } else if (position == IMG_FLT_FIXED_RIGHT) {
    left = P.right.x - w + 1;
  } else {
    // A box from 100 to 299 cut to 300 columns starts at 100 + (299 - 300 - 100 + 1) / 2 = 50,
    // leaving 50 columns on either side.
    left = P.left.x + (P.right.x - w - P.left.x + 1) / 2;
  }
  const std::int32_t top = topAligned ? P.top.y : P.top.y + (P.bottom.y - h - P.top.y + 1) / 2;
  ImgFltCutInPlace(image, RECT{left, top, left + w, top + h}, fillBlack != 0);
  const std::int32_t bw = P.right.x - P.left.x + 1, bh = P.bottom.y - P.top.y + 1;
  if (bw == w && bh == h) return;
  std::int32_t bx = 0;
  if (position == IMG_FLT_FIXED_LEFT) {
    bx = 0;
  } else if (position == IMG_FLT_FIXED_RIGHT) {
    bx = w - bw;
  } else {
    bx = (w - bw) / 2;
  }
  CurrentImage current(*image);
  // Black is 1 bits at 1 bit per pixel and 0 bits at the other depths.
  const bool ones = (image->bitsPixel == 1) == (fillBlack != 0);
  ImgFltFillOutsideRect(image, current.pixels(), RECT{bx, 0, bx + bw, bh}, ones ? 0 : 1);
}

}  // namespace fvimg

namespace fvimg {

int ImgFltRotate(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  if (!image || !param) return IMG_FLT_RC_RECORD;
  std::uint32_t A = param->rotAngle;
  // The verNo test comes first, so the automatic fields are not read from an older record.
  const bool automatic =
      param->verNo >= 9 && param->autoOrient != IMG_FLT_OFF && param->autoAngle != IMG_FLT_AUTO_ANGLE_UNDECIDED;
  // Angles run from 0 to 35999 hundredths of a degree; the page stays as it
  // is for one outside.
  if (A > 35999 || (automatic && param->autoAngle > 35999)) return IMG_FLT_RC_NO_MEMORY;
  if (automatic) {
    // Both angles are below 36000, so one subtraction is enough: 35000 + 2000 becomes 1000.
    A += param->autoAngle;
    if (A >= 36000) A -= 36000;
  }
  const std::uint32_t w = image->dwWidth, h = image->dwHeight;
  const bool withHeader = image->dataDIB == IMG_FLT_ON;
  // Exact quarter turns bypass the fixed-point arithmetic, and odd ones swap width and height. An
  // angle of 0 also produces a new block.
  if (A == 0 || A == 9000 || A == 18000 || A == 27000) {
    const int turn = static_cast<int>(A / 9000);
    const bool swap = turn == 1 || turn == 3;
    CurrentImage current(*image);
    std::byte* block = ImgFltAllocDIB(withHeader ? current.block() : nullptr, swap ? h : w, swap ? w : h,
                                      image->bitsPixel, withHeader);
    if (!block) return IMG_FLT_RC_NO_MEMORY;
    // out and page are copies, so image keeps its old fields if the blit fails.
    QDL_IMG_INF out = *image;
    out.pOrgImg = block;
    out.dwWidth = swap ? h : w;
    out.dwHeight = swap ? w : h;
    out.outBuffKind = IMG_FLT_MEMAREA_ORGN;
    out.dataUpDown = IMG_FLT_UPDOWN_NORMAL;
    QDL_IMG_INF page = *image;
    page.dataUpDown = IMG_FLT_UPDOWN_NORMAL;
    if (int rc = ImgFltRotateBlit(&page, 0, turn, nullptr, 0, &out)) {
      GlobalFree(GlobalHandle(block));
      return rc;
    }
    image->dwWidth = out.dwWidth;
    image->dwHeight = out.dwHeight;
    image->outBuffKind = IMG_FLT_MEMAREA_NEW;
    image->hOutBuff = GlobalHandle(block);
    GlobalUnlock(image->hOutBuff);
    return IMG_FLT_RC_OK;
  }
  // The sign is reversed: 4500 gives theta = -pi / 4 and so C = S = 5793.
  const double theta = -static_cast<double>(A) / 18000 * kPi;
  const bool cut = param->rotCut == 1;
  // For a cut, mode 2 makes a square on the longer side, to be trimmed below; otherwise mode 1
  // keeps the whole turned page.
  const std::intptr_t result = ImgFltRotateByDepth(image, theta, 0, cut ? 2 : 1, 0,
                                                   param->rotCrvcColor == IMG_FLT_COMP_BLACK, nullptr);
  if (result == -1) return IMG_FLT_RC_NO_MEMORY;
  auto* block = reinterpret_cast<std::byte*>(result);
  if (withHeader) {
    ImgFltSetOutputDIB(block, image);
  } else {
    RotationSetup s;
    // The turn returned only the block, so its size is worked out again from the same values. This
    // must precede the two assignments below, because the old dwWidth and dwHeight are its input.
    ImgFltSetupRotation(image, theta, 0, cut ? 2 : 1, nullptr, &s);
    image->dwWidth = s.width;
    image->dwHeight = s.height;
    image->outBuffKind = IMG_FLT_MEMAREA_NEW;
    image->hOutBuff = GlobalHandle(block);
    GlobalUnlock(image->hOutBuff);
  }
  if (cut) {
    // Back to the page's own size, centred; near a quarter or three-quarter
    // turn the page's sides trade places.
    const std::int32_t m = static_cast<std::int32_t>(std::max(w, h));
    const bool upright = A < 4500 || (A >= 13500 && A < 22500) || A >= 31500;
    const std::int32_t kw = static_cast<std::int32_t>(upright ? w : h), kh = static_cast<std::int32_t>(upright ? h : w);
    CropSquarePoints corners{};
    // A 300 x 200 page turned by 3000 gives m = 300 and corners (0, 50) and (299, 249). m - kw and
    // m + kw are both even or both odd, so halving them keeps the box exactly kw wide.
    corners.top = corners.left = IMG_FLT_POINT{(m - kw) / 2, (m - kh) / 2};
    corners.bottom = corners.right = IMG_FLT_POINT{(m + kw) / 2 - 1, (m + kh) / 2 - 1};
    ImgFltCutFixedSize(image, IMG_FLT_SIZE{corners.right.x - corners.left.x + 1, corners.bottom.y - corners.top.y + 1},
                       IMG_FLT_FIXED_CENTER, corners, 0, param->rotCrvcColor != IMG_FLT_COMP_WHITE);
  }
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
