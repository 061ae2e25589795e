/*
 * Decides whether a scanned page is blank and whether it counts as colour or monochrome, and can
 * write either result to a small text file. The blank test reduces the page to one bit per pixel,
 * through a temporary grey copy when it is 24-bit, and compares the shares of black and white
 * inside the margin. The colour test samples one small block per cell, scales it against white or
 * a detected paper colour, and counts the blocks whose red or blue lies too far from their green.
 * Both tests work on local copies of the settings they adjust and release the temporary blocks
 * they make.
 */
#include "imaging/geometry/page_decisions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "imaging/filters/binarize.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/dynamic_threshold.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/paper_color.h"
#include "imaging/filters/srgb_curve.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "pal/globalmem/globalmem.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace fvimg {

namespace {

// Stands in for the sRGB decode table when no decoding is wanted, so the pixel loops do one lookup
// either way and need no branch.
constexpr std::array<std::uint8_t, 256> kIdentity = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}();

// Set and clear bits of every byte value.
constexpr std::array<std::uint8_t, 256> kSetBits = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(i)));
  return t;
}();

// Pixels per millimetre of the record's horizontal resolution (its low 16 bits).
std::uint32_t pixels_per_mm(const QDL_IMG_INF& image) { return ((image.imgDpiX & 0xFFFFu) * 10u + 127u) / 254u; }

// The margin left out at every edge: the record's, or none when the inner
// area would be narrower or lower than `least`.
std::uint32_t margin_for(const QDL_IMG_INF& image, std::uint32_t ignWidth, std::uint32_t least) {
  // Signed 64-bit arithmetic lets a margin wider than half the image give a negative inner size,
  // which fails the test below; unsigned arithmetic would wrap to a huge size and keep the margin.
  const std::int64_t w = std::int64_t{image.dwWidth} - 2 * std::int64_t{ignWidth};
  const std::int64_t h = std::int64_t{image.dwHeight} - 2 * std::int64_t{ignWidth};
  return (w < least || h < least) ? 0 : ignWidth;
}

// ---- blank page --------------------------------------------------------

// The 8-bit grey copy of a 24-bit current image, as a new locked block with
// the page's header, 8 bits and the grey palette; null when memory runs out.
std::byte* grey_copy(const QDL_IMG_INF& image, bool srgb) {
  const CurrentImage current(image);
  std::byte* block = ImgFltAllocDIB(current.block(), image.dwWidth, image.dwHeight, 8, true);
  if (!block) return nullptr;
  ImgFltSetDefaultPalette(block, 8);
  const std::uint8_t* map = srgb ? kSrgbDecode : kIdentity.data();
  // Red and blue are the two outer bytes of a pixel and green is the middle one, so the blue index
  // follows from the red one.
  const int ri = red_index(image), bi = 2 - ri;
  const std::uint64_t in_stride = dib_stride(image.dwWidth, 24), out_stride = dib_stride(image.dwWidth, 8);
  const auto* in = pixels_of(current);
  auto* out = reinterpret_cast<std::uint8_t*>(block) + pixel_offset(8);
  for (std::uint32_t y = 0; y < image.dwHeight; ++y) {
    const std::uint8_t* px = in + y * in_stride;
    std::uint8_t* o = out + y * out_stride;
    for (std::uint32_t x = 0; x < image.dwWidth; ++x, px += 3) {
      const std::uint64_t r = map[px[ri]], g = map[px[1]], b = map[px[bi]];
      // Fixed-point luminance with 24 fraction bits; the added half rounds to nearest. The weights
      // sum to 16777214, two short of 2^24, so the result cannot pass 255, and white (255, 255,
      // 255) still gives 255 thanks to the rounding.
      o[x] = static_cast<std::uint8_t>((5016387 * r + 9848225 * g + 1912602 * b + (1u << 23)) >> 24);
    }
  }
  return block;
}

// Counts the set bits of the 1-bit page inside the margin.
void count_bits(const std::uint8_t* pixels, std::uint64_t stride, std::uint32_t width, std::uint32_t height,
                std::uint32_t margin, std::uint64_t& black, std::uint64_t& white) {
  black = white = 0;
  // Margins that meet or overlap leave both counts at 0, which the caller reads as a blank page.
  // Past this point width - margin and height - margin cannot wrap.
  if (width <= 2 * std::uint64_t{margin} || height <= 2 * std::uint64_t{margin}) return;
  const std::uint32_t x0 = margin, x1 = width - margin;  // columns x0 .. x1 - 1
  // The row is split into loose leading bits, whole bytes and loose trailing bits. With width 100
  // and margin 10 the columns are 10 to 89: bits 10 to 15, bytes 2 to 10, then bits 88 and 89, so
  // 6 + 72 + 2 = 80 pixels.
  const std::uint32_t first_full = (x0 + 7) / 8, last_full = x1 / 8;  // whole bytes [first_full, last_full)
  for (std::uint32_t y = margin; y < height - margin; ++y) {
    const std::uint8_t* line = pixels + y * stride;
    std::uint64_t set = 0;
    // With no whole byte inside, the three-part split could run past x1: for columns 10 to 13
    // first_full is 2, and the leading loop would go on to column 15. Such short rows are counted
    // bit by bit.
    if (first_full >= last_full) {
      for (std::uint32_t x = x0; x < x1; ++x) set += (line[x >> 3] >> (7 - (x & 7))) & 1;
    } else {
      for (std::uint32_t x = x0; x < first_full * 8; ++x) set += (line[x >> 3] >> (7 - (x & 7))) & 1;
      for (std::uint32_t i = first_full; i < last_full; ++i) set += kSetBits[line[i]];
      for (std::uint32_t x = last_full * 8; x < x1; ++x) set += (line[x >> 3] >> (7 - (x & 7))) & 1;
    }
    black += set;
    white += (x1 - x0) - set;
  }
}

void save_blank_result(const DISTIN_BLANK_RESULT& result) {
  if (tuning::blank_save_result() != 1) return;
  char text[96];
  std::snprintf(text, sizeof text, "[blackRatio] %.2f%%\n[whiteRatio] %.2f%%\n", result.blackRatio,
                result.whiteRatio);
  write_result_file(L"resultBlank.txt", text);
}

// ---- colour decision -----------------------------------------------------

// The grey bands as distances below and above the diagonal, at anchor greens;
// between anchors the distance runs linearly (rounded), and the band is
// limited to 0 .. 255. The anchors reproduce the measured entries of the
// table; the band widens with the level.
struct Anchor {
  // Distances from green, not absolute values: a band runs from green minus the Below distance to
  // green plus the Above distance, separately for red and blue.
  int green, rBelow, rAbove, bBelow, bAbove;
};
// Each level's list must rise in green, start at 1 and end at 255, so that every green from 1 to
// 255 lies between two neighbouring anchors.
constexpr Anchor kLevel0[] = {{1, 0, 0, 0, 0}, {16, 3, 3, 2, 2}, {128, 12, 13, 8, 9}, {250, 20, 20, 13, 13},
                              {255, 20, 20, 13, 13}};
constexpr Anchor kLevel1[] = {{1, 0, 0, 0, 0},      {16, 6, 7, 4, 4},      {64, 16, 17, 11, 12},
                              {128, 25, 27, 17, 19}, {192, 33, 36, 23, 25}, {255, 41, 45, 29, 31}};
constexpr Anchor kLevel2[] = {{1, 0, 0, 0, 0},      {16, 11, 20, 8, 12},   {128, 49, 58, 33, 39},
                              {192, 65, 70, 44, 51}, {255, 81, 82, 55, 63}};
constexpr Anchor kLevel3[] = {{1, 0, 0, 0, 0}, {16, 16, 36, 12, 23}, {128, 88, 122, 60, 82}, {255, 143, 143, 98, 98}};

// Indexed by level, then by the normalised green of the sampled block.
struct BandTable {
  GreyBand band[4][256];
};

template <std::size_t N>
void fill_level(GreyBand* out, const Anchor (&anchors)[N]) {
  out[0] = {0, 0, 0, 0};  // no normalised value is 0
  auto lerp = [](int d0, int d1, int g0, int g1, int g) {
    const int den = g1 - g0, num = (d1 - d0) * (g - g0);
    // Integer division rounded to the nearest, with negative differences mirrored so that they
    // round the same way. Level 1 at green 40 lies between anchors 16 and 64: red below is 6 + (10
    // * 24 + 24) / 48 = 11 and red above is 7 + 5 = 12, so red may run from 29 to 52.
    return d0 + (num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
  };
  for (int g = 1; g < 256; ++g) {
    // The search stops at the last pair at the latest, so anchors[i + 1] exists even for green
    // 255, where the interpolation lands exactly on the final anchor.
    std::size_t i = 0;
    while (i + 2 < N && anchors[i + 1].green <= g) ++i;
    const Anchor& a = anchors[i];
    const Anchor& b = anchors[i + 1];
    auto clip = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    out[g] = {clip(g - lerp(a.rBelow, b.rBelow, a.green, b.green, g)),
              clip(g + lerp(a.rAbove, b.rAbove, a.green, b.green, g)),
              clip(g - lerp(a.bBelow, b.bBelow, a.green, b.green, g)),
              clip(g + lerp(a.bAbove, b.bAbove, a.green, b.green, g))};
  }
}

const BandTable& band_table() {
  // Built once, on the first call; the language makes the initialisation of a local static safe
  // when several threads arrive together. Afterwards the table is only read.
  static const BandTable table = [] {
    BandTable t{};
    fill_level(t.band[0], kLevel0);
    fill_level(t.band[1], kLevel1);
    fill_level(t.band[2], kLevel2);
    fill_level(t.band[3], kLevel3);
    return t;
  }();
  return table;
}

// The paper-band polynomials: coefficients of 1, R, G, B, R², G², B², GR,
// BG, BR, R³, G³, B³, R²G, G²R, G²B, B²G, B²R, R²B, RGB; lower and upper
// bound of red, of green, of blue.
constexpr double kPaperPoly[6][20] = {
    {-2.591, 0.8724, 0.0, 0.0, 0.000745557836, 0.0, 0.001442596593, 0.0, 0.0, -0.002885193186, 2.548257e-06},
    {3.997, 1.1292, 0.0, 0.0, 0.002493906719, 0.0, 0.001424494299, 0.0, 0.0, -0.002848988598, -5.271842e-06},
    {-3.006, 0.0, 0.8938, 0.0, 0.0, 0.000205192484, -0.000104839631, 0.0, 0.000209679262, 0.0, 0.0, -7.05703e-07},
    {0.658, 0.0, 1.1419, 0.0, 0.0, -0.000914205927, -0.000462979893, 0.0, 0.000925959787, 0.0, 0.0, 1.226276e-06},
    {-1.913, 0.0, 0.0, 0.8676, -0.000337999956, 0.0, -0.000240857721, 0.0, 0.0, 0.000675999912, 0.0, 0.0,
     1.28089e-07},
    {1.992, 0.0, 0.0, 1.1427, -5.7297836e-05, 0.0, 2.14272e-06, 0.0, 0.0, 0.000114595672, 0.0, 0.0, -1.06405e-06},
};

std::uint8_t eval_poly(const double* c, double r, double g, double b) {
  // The order must match the columns of kPaperPoly. Rows there list fewer than 20 coefficients;
  // the rest are zero, so those terms drop out.
  const double terms[20] = {1,         r,         g,         b,         r * r,     g * g,     b * b,
                            g * r,     b * g,     b * r,     r * r * r, g * g * g, b * b * b, r * r * g,
                            g * g * r, g * g * b, b * b * g, b * b * r, r * r * b, r * g * b};
  double v = 0;
  for (int i = 0; i < 20; ++i) v += c[i] * terms[i];
  v += 0.5;
  // Written as a negation so that a NaN also gives 0. The limits are applied before the cast
  // because converting an out-of-range double to a byte is undefined.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

// The first value with the largest three-tap sum of a histogram.
int smoothed_peak(const std::uint32_t* h) {
  int peak = 0;
  std::uint64_t best = 0;
  for (int i = 0; i < 256; ++i) {
    // At both ends the missing neighbour is replaced by the end value itself, so a peak at 0 or
    // 255 is not at a disadvantage. With 10 samples at 254 and 30 at 255, value 254 scores 40 and
    // value 255 scores 70.
    const std::uint64_t s = std::uint64_t{i == 0 ? h[0] : h[i - 1]} + h[i] + (i == 255 ? h[255] : h[i + 1]);
    // The strict comparison keeps the lowest value on a tie; an empty histogram gives 0.
    if (s > best) best = s, peak = i;
  }
  return peak;
}

void save_clbw_result(double ratio) {
  if (tuning::clbw().filesaveResultCLBW != 1) return;
  char text[64];
  std::snprintf(text, sizeof text, "[colorRatio] %.4f\n", ratio);
  write_result_file(L"resultCLBW.txt", text);
}

}  // namespace

// Best effort: with no temporary folder or no file it returns silently, so a decision never fails
// because of its report. The name is appended directly, which relies on the folder ending in a
// separator.
void write_result_file(const wchar_t* name, const char* text) {
  WCHAR folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length == 0 || length > MAX_PATH) return;
  const std::string path = pal::to_native_path(std::wstring(folder) + name);
  // An existing file is emptied first. O_NOFOLLOW makes the open fail if the name is a symbolic
  // link, and mode 0600 limits a newly created file to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    // write may take only part of the text, so the loop continues from where it stopped; an error
    // ends it with what has been written so far.
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

int ImgFltDistinBlankCore(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, DISTIN_BLANK* distin,
                          DISTIN_BLANK_RESULT* result) {
  if (!distin || !result || !image) return IMG_FLT_RC_RECORD;
  // A copy, because the small-page fallback below changes the settings and the caller's record
  // must stay as it was.
  DISTIN_BLANK d = *distin;
  if (d.toBinKind == IMG_FLT_DISTIN_TOBIN_FTH) {
    if (d.threshold == 0) return IMG_FLT_RC_RECORD;
  } else if (d.toBinKind != IMG_FLT_DISTIN_TOBIN_DTH) {
    return IMG_FLT_RC_RECORD;
  }
  // The ratio is in hundredths of a percent, so 1 to 500 means 0.01 % to 5 %.
  if (d.ratio == 0 || d.ratio > 500) return IMG_FLT_RC_RECORD;
  // When fewer than 16 pixels remain in either direction, the whole page is judged with a fixed
  // threshold of 128, whatever method was asked for. A page 200 wide with a margin of 95 leaves 10
  // and falls back.
  if (std::int64_t{image->dwWidth} - 2 * std::int64_t{d.ignWidth} < 16 ||
      std::int64_t{image->dwHeight} - 2 * std::int64_t{d.ignWidth} < 16) {
    d.toBinKind = IMG_FLT_DISTIN_TOBIN_FTH;
    d.threshold = 128;
    d.ignWidth = 0;
  }
  const int rc = [&]() -> int {
    if (int check = check_image_record(image)) return check;
    // The record is copied so that the buffer and depth changes made on the way to a bilevel page
    // stay out of the caller's record.
    QDL_IMG_INF work = *image;
    QDL_IMG_FILTER_PARAM cleared{};
    const unsigned depth = image->bitsPixel;
    HGLOBAL grey = nullptr;  // the grey copy of a colour page, freed at the end
    auto binarise = [&]() -> int {
      if (d.toBinKind == IMG_FLT_DISTIN_TOBIN_FTH) {
        cleared.binaryMode = IMG_FLT_THRESHOLD;
        // A 4-bit page has levels 0 to 15, so the 8-bit threshold is scaled down: 128 becomes 8.
        cleared.threshold = work.bitsPixel == 4 ? static_cast<std::uint8_t>(d.threshold >> 4) : d.threshold;
        return work.bitsPixel == 4 ? ImgFltThreshold4to1(&work, &cleared) : ImgFltThreshold8to1(&work, &cleared);
      }
      cleared.binaryMode = IMG_FLT_DTH;
      cleared.dth_level = (depth == 24 && param && param->sRGB == 1) ? 3 : 2;
      return ImgFltBinarizeDTH(&work, &cleared);
    };
    int status = IMG_FLT_RC_OK;
    bool made = false;  // work holds a bilevel block of its own
    if (depth == 1) {
      // counted as it stands
    } else if (depth == 4 || depth == 8) {
      status = binarise();
      made = status == IMG_FLT_RC_OK;
    } else if (depth == 24) {
      std::byte* block = grey_copy(*image, param && param->sRGB == 1);
      if (!block) return IMG_FLT_RC_NO_MEMORY;
      // The block comes back locked as a pointer; its handle is needed to unlock and free it at
      // the end.
      grey = GlobalHandle(block);
      // Redirects the working record to the grey copy as an 8-bit original without an output
      // buffer, so binarise reads the copy and not the colour page.
      work.pOrgImg = block;
      work.outBuffKind = IMG_FLT_MEMAREA_ORGN;
      work.hOutBuff = nullptr;
      work.bitsPixel = 8;
      status = binarise();
      made = status == IMG_FLT_RC_OK;
    } else {
      return IMG_FLT_RC_NOT_SUPPORTED;
    }
    if (status == IMG_FLT_RC_OK) {
      std::uint64_t black = 0, white = 0;
      {
        // The view of the page lives only in this scope, so it is gone before the block behind it
        // is freed.
        const CurrentImage bits(work);
        count_bits(pixels_of(bits), dib_stride(work.dwWidth, 1), work.dwWidth, work.dwHeight, d.ignWidth, black,
                   white);
      }
      const std::uint64_t total = black + white;
      // No counted pixel: nothing on the page, so it is blank.
      result->blackRatio = total ? static_cast<double>(black) / static_cast<double>(total) * 100.0 : 0.0;
      result->whiteRatio = total ? static_cast<double>(white) / static_cast<double>(total) * 100.0 : 100.0;
      const double need = d.ratio / 100.0;
      // The page is blank when one of the two colours falls short, so an almost entirely black
      // page is blank too. With ratio 50 the need is 0.5 %: 0.3 % black is blank, 99.8 % black is
      // blank, 2 % black is not. Both cannot fall short, as the shares add up to 100 and the need
      // is at most 5.
      result->notBlank = (result->blackRatio >= need) == (result->whiteRatio >= need) ? 1 : 0;
    }
    // A page that was already 1-bit is counted in place and still belongs to the caller; only a
    // block made here is freed.
    if (made) GlobalFree(work.hOutBuff);
    if (grey) {
      GlobalUnlock(grey);
      GlobalFree(grey);
    }
    return status;
  }();
  save_blank_result(*result);
  return rc;
}

// Out-of-range arguments are pulled to the nearest valid level or green instead of reading outside
// the table.
GreyBand grey_band(int level, int green) {
  return band_table().band[std::clamp(level, 0, 3)][std::clamp(green, 0, 255)];
}

PaperBands paper_bands(int r, int g, int b) {
  PaperBands bands{};
  for (int c = 0; c < 3; ++c) {
    // Rows come in pairs per channel, lower bound first. All three peaks go into each bound, so a
    // channel's band also depends on the other two. For peaks of 255 the red bounds are 217 and
    // 255.
    bands.lo[c] = eval_poly(kPaperPoly[2 * c], r, g, b);
    bands.hi[c] = eval_poly(kPaperPoly[2 * c + 1], r, g, b);
  }
  return bands;
}

// Returns 1 and the paper colour in blue, green, red order, or 0 and white when no colour
// dominates or the image is not a usable 24-bit one. The colour is in mapped values, so later
// comparisons must use the same map.
int detect_background_color(const QDL_IMG_INF* image, std::uint32_t ignWidth, const std::uint8_t* map,
                            std::uint8_t* bgr) {
  std::uint8_t found[3] = {255, 255, 255};
  int rc = 0;
  if (image && image->bitsPixel == 24 && image->dwWidth && image->dwHeight) {
    const CurrentImage current(*image);
    const std::uint8_t* pixels = pixels_of(current);
    if (pixels) {
      const std::uint32_t g = margin_for(*image, ignWidth, pixels_per_mm(*image));
      const std::uint32_t W = image->dwWidth - 2 * g, H = image->dwHeight - 2 * g;
      // Picks a power of two that splits a side of 64 or more into 32 to 64 blocks, keeping the
      // number of samples bounded whatever the resolution. For 2480, 2480 >> 6 is 38, k ends at 6
      // and the side is 64, giving 39 blocks; below 64 every pixel is its own block.
      auto block_side = [](std::uint32_t n) {
        unsigned k = 0;
        if (n >= 64) {
          for (std::uint32_t t = n >> 6; t > 1; t >>= 1) ++k;
          ++k;
        }
        return std::uint32_t{1} << k;
      };
      const std::uint32_t bw = block_side(W), bh = block_side(H);
      const std::uint64_t stride = dib_stride(image->dwWidth, 24);
      const int ri = red_index(*image), bi = 2 - ri;
      std::uint32_t hist[3][256] = {};
      std::uint64_t samples = 0;
      SampleRandom random;
      for (std::uint32_t y0 = 0; y0 < H; y0 += bh) {
        for (std::uint32_t x0 = 0; x0 < W; x0 += bw) {
          // One random pixel per block; the mask works as a modulus because the side is a power of
          // two. The last block may stick out of the area, so its sample is pulled back to the
          // edge below.
          std::uint32_t x = x0 + (static_cast<std::uint32_t>(random.next()) & (bw - 1));
          std::uint32_t y = y0 + (static_cast<std::uint32_t>(random.next()) & (bh - 1));
          if (x >= W) x = W - 1;
          if (y >= H) y = H - 1;
          const std::uint8_t* px = pixels + (g + y) * stride + 3 * std::uint64_t{g + x};
          ++hist[0][map[px[ri]]];
          ++hist[1][map[px[1]]];
          ++hist[2][map[px[bi]]];
          ++samples;
        }
      }
      const int peak[3] = {smoothed_peak(hist[0]), smoothed_peak(hist[1]), smoothed_peak(hist[2])};
      const auto half = static_cast<std::uint64_t>(static_cast<double>(samples) * 50 / 100 + 0.5);
      const PaperBands bands = paper_bands(peak[0], peak[1], peak[2]);
      bool all = true;
      for (int c = 0; c < 3; ++c) {
        // Each channel must on its own have more than half of the samples inside its band, lower
        // bound included and upper bound excluded. One channel that is too spread out rejects the
        // whole colour.
        std::uint64_t in = 0;
        for (int v = bands.lo[c]; v < bands.hi[c]; ++v) in += hist[c][v];
        all = all && in > half;
      }
      if (all) {
        // The peaks are held red first, the result blue first.
        found[0] = static_cast<std::uint8_t>(peak[2]);
        found[1] = static_cast<std::uint8_t>(peak[1]);
        found[2] = static_cast<std::uint8_t>(peak[0]);
        rc = 1;
      }
    }
  }
  if (bgr) std::memcpy(bgr, found, 3);
  return rc;
}

// Looks at raw, undecoded values; a null margin record means no margin.
int ImgFltDetectBackgroundColor(const QDL_IMG_INF* image, const DISTIN_CLBW* margin, std::uint8_t* bgr) {
  return detect_background_color(image, margin ? margin->ignWidth : 0, kIdentity.data(), bgr);
}

// Returns true when the colour cells exceed the permitted share. After an early stop colorCells
// holds just the count reached so far, while cellsOut always holds the number of cells in the
// whole area.
bool ImgFltCountColorPixels(const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, const DISTIN_CLBW* distin,
                            std::uint32_t* colorCells, const std::uint8_t* referenceBgr, int level,
                            std::uint32_t* cellsOut, const std::uint8_t* map) {
  const std::uint32_t mm = pixels_per_mm(*image);
  const std::uint32_t f = margin_for(*image, distin->ignWidth, mm);
  const std::uint32_t W = image->dwWidth - 2 * f, H = image->dwHeight - 2 * f;
  // A resolution under 13 dpi makes no whole millimetre: every pixel is a cell.
  const std::uint32_t s = (f > 0 && mm > 0) ? mm : 1;
  // Partial cells at the right and bottom count as whole ones, matching the loops below. At 300
  // dpi a cell is 12 pixels, so an inner area of 2360 by 3388 gives 197 * 283 = 55751 cells; a
  // colorRatio of 100, that is 1 %, then allows 557. Without a margin each pixel is a cell.
  const std::uint64_t cells = std::uint64_t{(W + s - 1) / s} * ((H + s - 1) / s);
  const auto limit = static_cast<std::uint64_t>(distin->colorRatio / 10000.0 * static_cast<double>(cells));
  // Averaging a block of up to 4 by 4 pixels dampens single-pixel noise. A 12-pixel cell gives v =
  // 4, k = 2 and r = 8, so the random offset runs from 0 to 7 and the block stays inside its cell.
  const std::uint32_t v = s >= 4 ? 4 : (s >= 2 ? 2 : 1);
  const int k = v == 4 ? 2 : (v == 2 ? 1 : 0);
  const std::uint32_t r = s - v;
  // Stopping at the limit is enough for a yes or no; only version 4 and later with endDistin set
  // to 1 counts on to get the true ratio.
  const bool stop_early = param->verNo < 4 || distin->endDistin != 1;
  const GreyBand* bands = band_table().band[std::clamp(level, 0, 3)];
  // Normalisation tables per channel: sum of the block -> 1 .. 255. A
  // reference of 0 (black paper) normalises that channel to 255.
  const std::uint32_t sums = 255 * v * v + 1;
  // Sized for the largest block, 16 pixels of 255; smaller blocks use just the front.
  std::uint8_t norm_storage[3][16 * 255 + 1];
  const std::uint32_t ref[3] = {referenceBgr[2], referenceBgr[1], referenceBgr[0]};  // red, green, blue
  for (int c = 0; c < 3; ++c) {
    for (std::uint32_t sum = 0; sum < sums; ++sum) {
      int n = 255;
      if (ref[c] != 0) {
        // The factor is 256 divided by the pixels in the block, so q is the block's mean relative
        // to the reference on a scale of 256. A 4 by 4 block with sum 3200 (mean 200) against
        // reference 250 gives 3200 * 16 / 250 = 204.8, rounded to 205; a block as bright as the
        // paper is capped at 255.
        const double q = static_cast<double>(sum) * static_cast<double>(1u << (8 - 2 * k)) / ref[c] + 0.5;
        n = q >= 255 ? 255 : static_cast<int>(q);
      }
      norm_storage[c][sum] = static_cast<std::uint8_t>(std::max(n, 1));
    }
  }
  const CurrentImage current(*image);
  const std::uint8_t* pixels = pixels_of(current);
  const std::uint64_t stride = dib_stride(image->dwWidth, 24);
  const int ri = red_index(*image), bi = 2 - ri;
  SampleRandom random;
  std::uint64_t colour = 0;
  bool exceeded = false;
  for (std::uint32_t y0 = 0; y0 < H && !exceeded; y0 += s) {
    for (std::uint32_t x0 = 0; x0 < W; x0 += s) {
      std::uint32_t dx = 0, dy = 0;
      if (r > 0) {
        dx = static_cast<std::uint32_t>(random.next()) % r;
        dy = static_cast<std::uint32_t>(random.next()) % r;
      }
      std::uint32_t x = x0 + dx >= W ? W - 1 : x0 + dx;
      std::uint32_t y = y0 + dy >= H ? H - 1 : y0 + dy;
      // The block may reach into the margin but not past the image. The subtraction cannot wrap
      // for v above 1: that needs a margin in force, which guarantees an inner area at least one
      // cell wide and high.
      x = std::min(f + x, image->dwWidth - v);  // a block never leaves the image
      y = std::min(f + y, image->dwHeight - v);
      std::uint32_t sr = 0, sg = 0, sb = 0;
      for (std::uint32_t j = 0; j < v; ++j) {
        const std::uint8_t* px = pixels + (y + j) * stride + 3 * std::uint64_t{x};
        for (std::uint32_t i = 0; i < v; ++i, px += 3) {
          sr += map[px[ri]];
          sg += map[px[1]];
          sb += map[px[bi]];
        }
      }
      const std::uint8_t nr = norm_storage[0][sr], ng = norm_storage[1][sg], nb = norm_storage[2][sb];
      const GreyBand& band = bands[ng];
      // Green is the yardstick: the cell is coloured when red or blue leaves the band for that
      // green. At level 1 and green 40, red 45 with blue 40 is grey, while red 60 is colour.
      if (nr < band.rLo || nr > band.rHi || nb < band.bLo || nb > band.bHi) ++colour;
      if (stop_early && colour > limit) {
        exceeded = true;
        break;
      }
    }
  }
  if (!exceeded) exceeded = colour > limit;
  if (colorCells) *colorCells = static_cast<std::uint32_t>(colour);
  if (cellsOut) *cellsOut = static_cast<std::uint32_t>(cells);
  return exceeded;
}

int ImgFltDistinCLBWCore(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, DISTIN_CLBW* distin,
                         DISTIN_CLBW_RESULT* result) {
  if (!image || !param || !distin || !result) return IMG_FLT_RC_RECORD;
  if (image->bitsPixel != 24) return IMG_FLT_RC_RECORD;
  // In hundredths of a percent, so at most 50 % of the cells.
  if (distin->colorRatio == 0 || distin->colorRatio > 5000) return IMG_FLT_RC_RECORD;
  if (check_image_record(image) != IMG_FLT_RC_OK) return IMG_FLT_RC_RECORD;
  const std::uint8_t* map = param->sRGB == 1 ? kSrgbDecode : kIdentity.data();
  int plain_level = 1, paper_level = 2;
  std::uint8_t reference[3] = {255, 255, 255};
  const bool against_paper = param->verNo >= 4 && distin->backDistin == 1;
  if (against_paper) {
    // The return value is not needed: when no paper colour is found the reference is white, as in
    // the plain comparison.
    detect_background_color(image, distin->ignWidth, map, reference);
    // One channel at 127 or less marks the paper as dark, and the widest band is used. Scaling up
    // to a dark reference also enlarges small differences between the channels.
    if (reference[0] <= 127 || reference[1] <= 127 || reference[2] <= 127) paper_level = 3;
  }
  const tuning::Clbw tuned = tuning::clbw();
  // Only positive settings override the defaults, so level 0 cannot be chosen this way.
  if (tuned.shikisaNo > 0) plain_level = std::min(tuned.shikisaNo, 3);  // the table has levels 0 .. 3
  if (tuned.shikisaNoBG > 0) paper_level = std::min(tuned.shikisaNoBG, 3);
  std::uint32_t colour = 0, cells = 0;
  const bool exceeded = ImgFltCountColorPixels(image, param, distin, &colour, reference,
                                               against_paper ? paper_level : plain_level, &cells, map);
  const double measured = cells ? static_cast<double>(colour) / cells * 100.0 : 0.0;
  // Not exceeding the limit means every cell was visited, so the measured percentage is complete.
  if (!exceeded) {
    result->isMono = 1;
    result->colorRatio = measured;
  } else if (param->verNo >= 4 && distin->endDistin == 1) {
    result->isMono = 0;
    result->colorRatio = measured;
  } else {
    // The count stopped just past the limit and says nothing about the whole page, so the limit
    // itself is reported: a colorRatio of 100 gives 1.0 %.
    result->isMono = 0;
    result->colorRatio = distin->colorRatio / 100.0;
  }
  save_clbw_result(result->colorRatio);
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
