// Quarter and half turns of a packed DIB, and the rotation by any angle.
//
// Coordinates: a DIB stores its rows bottom-up, so with r the stored row and
// W, H the source's size, the turns as displayed come to
//   clockwise          dst[r][x] = src[x][W - 1 - r]
//   counter-clockwise  dst[r][x] = src[H - 1 - x][r]
//   half               dst[r][x] = src[H - 1 - r][W - 1 - x]
// 1-bit pictures are turned eight rows at a time through an 8 × 8 bit
// transpose and half-turned through a bit-reversal table; the other depths
// copy pixels in square tiles, so that the rows read and the rows written
// both stay in the cache.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ocr/manager/image/image.h"
#include "ocr/segmentation/fvmrxvarne.h"

namespace mrximage {

namespace {

struct Reversal {
  unsigned char v[256];
  constexpr Reversal() : v{} {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = 0;
      for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
      v[i] = static_cast<unsigned char>(r);
    }
  }
};
constexpr Reversal kReverse;

struct Plane {
  unsigned char* px;
  std::size_t stride;
  int w;
  int h;
};

bool Turnable(const BITMAPINFOHEADER* dib) {
  if (!dib || dib->biWidth <= 0 || dib->biHeight <= 0 || dib->biCompression != 0) return false;
  const unsigned b = dib->biBitCount;
  return b == 1 || b == 4 || b == 8 || b == 16 || b == 24;
}

Plane PlaneOf(const BITMAPINFOHEADER* dib) {
  return Plane{const_cast<unsigned char*>(DibPixels(dib)), RowBytes(dib->biWidth, dib->biBitCount),
               static_cast<int>(dib->biWidth), static_cast<int>(dib->biHeight)};
}

// The new DIB of a turn or rotation, from the engine, with the source's
// colour table copied into it (no more entries than either table holds).
BITMAPINFOHEADER* MakeTarget(const BITMAPINFOHEADER* src, int w, int h) {
  BITMAPINFOHEADER* dst = CreateDibArea(w, h, src->biBitCount);
  if (!dst) return nullptr;
  if (dst->biWidth != w || dst->biHeight != h || dst->biBitCount != src->biBitCount || dst->biCompression != 0) {
    Log(__LINE__, "engine DIB of %d x %d x %u does not match\n", static_cast<int>(dst->biWidth),
        static_cast<int>(dst->biHeight), dst->biBitCount);
    MRX2MemFree(dst);
    return nullptr;
  }
  if (src->biBitCount <= 8) {
    const unsigned n = std::min(PaletteEntries(src), PaletteEntries(dst));
    std::memcpy(DibColours(dst), DibColours(src), 4u * n);
  }
  return dst;
}

// ---- 1 bit --------------------------------------------------------------------

// The 8 x 8 bit transpose of a word whose byte i (from the most significant)
// is row i: the result's byte b holds bit (7 - b) of every row, row 0 in the
// most significant bit.
inline std::uint64_t Transpose8(std::uint64_t x) {
  std::uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

// Source groups of eight rows become destination byte columns. Rows past the
// source's height read as 0 (a zero row), so the padding bits of every
// destination row stay clear; source bits past the width fall on rows that
// do not exist.
void TurnBits(const Plane& s, const Plane& d, bool clockwise) {
  const int groups = (s.h + 7) / 8;
  const int bytes = (s.w + 7) / 8;
  std::vector<unsigned char> zero(s.stride, 0);
  // Eight groups (64 source rows) at a time, so each destination row gets
  // eight bytes side by side instead of one byte far from the last.
  for (int k0 = 0; k0 < groups; k0 += 8) {
    const int nk = std::min(8, groups - k0);
    const unsigned char* rows[64];
    for (int i = 0; i < 64; ++i) {
      const int g = 8 * k0 + i;
      const int y = clockwise ? g : s.h - 1 - g;
      rows[i] = (g < s.h) ? s.px + s.stride * static_cast<std::size_t>(y) : zero.data();
    }
    for (int j = 0; j < bytes; ++j) {
      unsigned char out[8][8];  // [bit of the source byte][group]
      for (int kk = 0; kk < nk; ++kk) {
        const unsigned char* const* r = rows + 8 * kk;
        std::uint64_t x = 0;
        for (int i = 0; i < 8; ++i) x = x << 8 | r[i][j];
        x = Transpose8(x);
        for (int b = 7; b >= 0; --b, x >>= 8) out[b][kk] = static_cast<unsigned char>(x);
      }
      const int last = std::min(8, s.w - 8 * j);
      for (int b = 0; b < last; ++b) {
        const int col = 8 * j + b;
        const int r = clockwise ? s.w - 1 - col : col;
        unsigned char* to = d.px + d.stride * static_cast<std::size_t>(r) + k0;
        if (nk == 8) {
          std::memcpy(to, out[b], 8);
        } else {
          std::memcpy(to, out[b], static_cast<std::size_t>(nk));
        }
      }
    }
  }
}

// Each destination row is the mirrored source row H - 1 - r: destination
// byte j holds source pixels W - 8 - 8j ... W - 1 - 8j reversed.
void HalfBits(const Plane& s, const Plane& d) {
  const int bytes = (s.w + 7) / 8;
  const int tail = s.w & 7;
  for (int r = 0; r < s.h; ++r) {
    const unsigned char* src = s.px + s.stride * static_cast<std::size_t>(s.h - 1 - r);
    unsigned char* dst = d.px + d.stride * static_cast<std::size_t>(r);
    if (tail == 0) {
      for (int j = 0; j < bytes; ++j) dst[j] = kReverse.v[src[bytes - 1 - j]];
      continue;
    }
    for (int j = 0; j < bytes - 1; ++j) {
      const int start = s.w - 8 - 8 * j;
      const int q = start >> 3;
      const unsigned pair = static_cast<unsigned>(src[q]) << 8 | src[q + 1];
      dst[j] = kReverse.v[(pair << (start & 7) >> 8) & 0xFFu];
    }
    dst[bytes - 1] = kReverse.v[src[0] >> (8 - tail)];
  }
}

// ---- 4 bits and whole bytes ---------------------------------------------------

template <int B>
struct BytePixel {
  static void copy(unsigned char* drow, int dx, const unsigned char* srow, int sx) {
    std::memcpy(drow + B * static_cast<std::size_t>(dx), srow + B * static_cast<std::size_t>(sx), B);
  }
};

struct NibblePixel {
  static void copy(unsigned char* drow, int dx, const unsigned char* srow, int sx) {
    const unsigned v = (sx & 1) ? srow[sx >> 1] & 0x0Fu : srow[sx >> 1] >> 4;
    unsigned char& t = drow[dx >> 1];
    t = (dx & 1) ? static_cast<unsigned char>((t & 0xF0u) | v) : static_cast<unsigned char>((t & 0x0Fu) | v << 4);
  }
};

constexpr int kTile = 64;

// 4-bit pixels in square tiles.
template <class P>
void TurnTiles(const Plane& s, const Plane& d, bool clockwise) {
  // d has w = s.h and h = s.w.
  for (int r0 = 0; r0 < d.h; r0 += kTile) {
    const int r1 = std::min(d.h, r0 + kTile);
    for (int x0 = 0; x0 < d.w; x0 += kTile) {
      const int x1 = std::min(d.w, x0 + kTile);
      for (int r = r0; r < r1; ++r) {
        unsigned char* drow = d.px + d.stride * static_cast<std::size_t>(r);
        if (clockwise) {
          const int sx = s.w - 1 - r;
          for (int x = x0; x < x1; ++x) P::copy(drow, x, s.px + s.stride * static_cast<std::size_t>(x), sx);
        } else {
          for (int x = x0; x < x1; ++x) {
            P::copy(drow, x, s.px + s.stride * static_cast<std::size_t>(s.h - 1 - x), r);
          }
        }
      }
    }
  }
}

// Whole-byte pixels, kGroup source rows at a time: the group's rows are
// read front to back side by side (streams a prefetcher follows), and each
// source column becomes one contiguous run of kGroup pixels in its
// destination row.
template <int B>
void TurnGroups(const Plane& s, const Plane& d, bool clockwise) {
  constexpr int kGroup = 64;
  for (int y0 = 0; y0 < s.h; y0 += kGroup) {
    const int n = std::min(kGroup, s.h - y0);
    const unsigned char* rows[kGroup];
    for (int k = 0; k < n; ++k) rows[k] = s.px + s.stride * static_cast<std::size_t>(y0 + k);
    for (int c = 0; c < s.w; ++c) {
      const std::size_t at = B * static_cast<std::size_t>(c);
      if (clockwise) {
        // src[y0 + k][c] = dst[W - 1 - c][y0 + k]
        unsigned char* run = d.px + d.stride * static_cast<std::size_t>(s.w - 1 - c) + B * static_cast<std::size_t>(y0);
        for (int k = 0; k < n; ++k) std::memcpy(run + B * k, rows[k] + at, B);
      } else {
        // src[y0 + k][c] = dst[c][H - 1 - y0 - k]
        unsigned char* run = d.px + d.stride * static_cast<std::size_t>(c) + B * static_cast<std::size_t>(s.h - 1 - y0);
        for (int k = n - 1; k >= 0; --k) std::memcpy(run - B * k, rows[k] + at, B);
      }
    }
  }
}

template <class P>
void HalfPixels(const Plane& s, const Plane& d) {
  for (int r = 0; r < s.h; ++r) {
    const unsigned char* srow = s.px + s.stride * static_cast<std::size_t>(s.h - 1 - r);
    unsigned char* drow = d.px + d.stride * static_cast<std::size_t>(r);
    for (int x = 0; x < s.w; ++x) P::copy(drow, x, srow, s.w - 1 - x);
  }
}

template <template <class> class Op, class... Args>
bool ByDepth(unsigned bits, Args&&... args) {
  switch (bits) {
    case 4: Op<NibblePixel>::run(args...); return true;
    case 8: Op<BytePixel<1>>::run(args...); return true;
    case 16: Op<BytePixel<2>>::run(args...); return true;
    case 24: Op<BytePixel<3>>::run(args...); return true;
    default: return false;
  }
}

template <class P>
struct QuarterOp {
  static void run(const Plane& s, const Plane& d, bool clockwise) { TurnTiles<P>(s, d, clockwise); }
};
template <int B>
struct QuarterOp<BytePixel<B>> {
  static void run(const Plane& s, const Plane& d, bool clockwise) { TurnGroups<B>(s, d, clockwise); }
};
template <class P>
struct HalfOp {
  static void run(const Plane& s, const Plane& d) { HalfPixels<P>(s, d); }
};

BITMAPINFOHEADER* Quarter(const BITMAPINFOHEADER* dib, bool clockwise) {
  if (!Turnable(dib)) return nullptr;
  BITMAPINFOHEADER* out = MakeTarget(dib, dib->biHeight, dib->biWidth);
  if (!out) return nullptr;
  const Plane s = PlaneOf(dib), d = PlaneOf(out);
  if (dib->biBitCount == 1) {
    TurnBits(s, d, clockwise);
  } else {
    ByDepth<QuarterOp>(dib->biBitCount, s, d, clockwise);
  }
  return out;
}

}  // namespace

BITMAPINFOHEADER* TurnClockwise(const BITMAPINFOHEADER* dib) { return Quarter(dib, true); }

BITMAPINFOHEADER* TurnCounterClockwise(const BITMAPINFOHEADER* dib) { return Quarter(dib, false); }

BITMAPINFOHEADER* TurnHalf(const BITMAPINFOHEADER* dib) {
  if (!Turnable(dib)) return nullptr;
  if (dib->biBitCount == 1) {
    // A block of its own with the source's resolution and both colours.
    BITMAPINFOHEADER* out = NewDib(dib->biWidth, dib->biHeight, 1);
    if (!out) return nullptr;
    out->biXPelsPerMeter = dib->biXPelsPerMeter;
    out->biYPelsPerMeter = dib->biYPelsPerMeter;
    std::memcpy(DibColours(out), DibColours(dib), 4u * std::min(PaletteEntries(dib), 2u));
    HalfBits(PlaneOf(dib), PlaneOf(out));
    return out;
  }
  BITMAPINFOHEADER* out = MakeTarget(dib, dib->biWidth, dib->biHeight);
  if (!out) return nullptr;
  ByDepth<HalfOp>(dib->biBitCount, PlaneOf(dib), PlaneOf(out));
  return out;
}

BITMAPINFOHEADER* TurnByCode(const BITMAPINFOHEADER* dib, int code) {
  switch (code) {
    case 1: return TurnClockwise(dib);
    case 2: return TurnHalf(dib);
    case 3: return TurnCounterClockwise(dib);
    default: return nullptr;
  }
}

// ---- rotation -----------------------------------------------------------------

namespace {

// Half away from zero, then towards zero: v + 0.5 when positive, v - 0.5
// otherwise (both give 0 at zero), written without a branch so that a row's
// coordinates are computed in vector registers.
inline int RoundAway(double v) { return static_cast<int>(v + std::copysign(0.5, v)); }

// One destination row from the source pixels at (sx[x], sy[x]); a pixel
// whose source lies outside the picture is 0, and so is the row's padding.
template <unsigned Bits>
void RotateRow(const Plane& s, unsigned char* drow, std::size_t stride, const int* sx, const int* sy) {
  const auto w = static_cast<unsigned>(s.w), h = static_cast<unsigned>(s.h);
  const auto inside = [&](int x) {
    return static_cast<unsigned>(sx[x]) < w && static_cast<unsigned>(sy[x]) < h;
  };
  const auto src = [&](int x) { return s.px + s.stride * static_cast<std::size_t>(sy[x]); };
  std::size_t used;
  if constexpr (Bits == 1 || Bits == 4) {
    constexpr int kPerByte = 8 / Bits;
    used = (static_cast<std::size_t>(s.w) + kPerByte - 1) / kPerByte;
    for (int x0 = 0; x0 < s.w; x0 += kPerByte) {
      unsigned acc = 0;
      const int end = std::min(kPerByte, s.w - x0);
      for (int i = 0; i < end; ++i) {
        const int x = x0 + i;
        if (!inside(x)) continue;
        const int u = sx[x];
        const unsigned v = Bits == 1 ? (src(x)[u >> 3] >> (7 - (u & 7))) & 1u
                                     : ((u & 1) ? src(x)[u >> 1] & 0x0Fu : src(x)[u >> 1] >> 4);
        acc |= v << (8 - Bits - Bits * static_cast<unsigned>(i));
      }
      drow[x0 / kPerByte] = static_cast<unsigned char>(acc);
    }
  } else {
    constexpr std::size_t B = Bits / 8;
    used = B * static_cast<std::size_t>(s.w);
    for (int x = 0; x < s.w; ++x) {
      unsigned char* to = drow + B * static_cast<std::size_t>(x);
      if (inside(x)) {
        std::memcpy(to, src(x) + B * static_cast<std::size_t>(sx[x]), B);
      } else {
        std::memset(to, 0, B);
      }
    }
  }
  std::memset(drow + used, 0, stride - used);
}

}  // namespace

BITMAPINFOHEADER* RotateDib(const BITMAPINFOHEADER* dib, double angle) {
  if (!Turnable(dib)) return nullptr;
  const int w = dib->biWidth, h = dib->biHeight;
  const unsigned bits = dib->biBitCount;
  BITMAPINFOHEADER* out = MakeTarget(dib, w, h);
  if (!out) return nullptr;
  const Plane s = PlaneOf(dib), d = PlaneOf(out);
  const double theta = angle * 0.017453292519943295;
  const double c = std::cos(theta), sn = std::sin(theta);
  const int cx = w / 2, cy = h / 2;
  // X·c and X·s of every column, so a row costs one subtraction and one
  // addition per pixel besides the rounding.
  double* xc = static_cast<double*>(std::malloc(sizeof(double) * 2 * static_cast<std::size_t>(w)));
  int* sx = static_cast<int*>(std::malloc(sizeof(int) * 2 * static_cast<std::size_t>(w)));
  if (!xc || !sx) {
    std::free(xc);
    std::free(sx);
    MRX2MemFree(out);
    return nullptr;
  }
  double* xs = xc + w;
  int* sy = sx + w;
  for (int x = 0; x < w; ++x) {
    xc[x] = (x - cx) * c;
    xs[x] = (x - cx) * sn;
  }
  for (int r = 0; r < h; ++r) {
    const double y = r - cy;
    const double ys = y * sn, yc = y * c;
    for (int x = 0; x < w; ++x) {
      sx[x] = RoundAway(xc[x] - ys) + cx;
      sy[x] = RoundAway(xs[x] + yc) + cy;
    }
    unsigned char* drow = d.px + d.stride * static_cast<std::size_t>(r);
    switch (bits) {
      case 1: RotateRow<1>(s, drow, d.stride, sx, sy); break;
      case 4: RotateRow<4>(s, drow, d.stride, sx, sy); break;
      case 8: RotateRow<8>(s, drow, d.stride, sx, sy); break;
      case 16: RotateRow<16>(s, drow, d.stride, sx, sy); break;
      default: RotateRow<24>(s, drow, d.stride, sx, sy); break;
    }
  }
  std::free(xc);
  std::free(sx);
  return out;
}

}  // namespace mrximage
