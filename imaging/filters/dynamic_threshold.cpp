#include "imaging/filters/dynamic_threshold.h"

#include <algorithm>
#include <cstring>

#include "imaging/filters/binarize.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/library_state.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

constexpr int kWindow = 16;
constexpr int kHalf = 8;
constexpr int kProtectionPercent = 35;

struct Preset {
  int clamp, level;
};
constexpr Preset kPresets[5] = {{20, 190}, {40, 190}, {60, 190}, {60, 210}, {60, 234}};
// Entries of a record's own table: byte 0 the clamp, byte 2 the distance of
// the output level from 255, 8 bytes apart, one per dth_level.
constexpr int kTableEntries = 5;
constexpr int kTableStride = 8;

// T[v][m] = min(255, round(255 v / m)) for m >= 1, exact halves up; T[v][0] = 0.
int normalised(int v, int m) {
  if (m == 0) return 0;
  return std::min(255, (2 * 255 * v + m) / (2 * m));
}

// The kernel's working state: geometry, the lines of the window, the column
// sums and the output position. It lives at module level and is set afresh by
// every call; the library lock (taken by ImgFltBinarizeDTH) keeps two calls
// from sharing it.
struct DthKernel {
  unsigned depth = 0;
  std::uint32_t width = 0, height = 0;
  std::uint64_t stride = 0, outStride = 0;
  const std::uint8_t* source = nullptr;
  std::uint8_t* output = nullptr;
  int clamp = 0;
  int first = 0, last = -1;  // the window's stored lines first..last
  std::uint16_t* columns = nullptr;  // per pixel column: the clamped sum over the window lines
  std::uint16_t* limits = nullptr;   // per pixel column: black below this value
  std::uint8_t* unpacked[2] = {};    // 4 bpp: lines as values 0..240
  std::uint16_t blackBelow[256] = {};
};
DthKernel g_kernel;

// Stored line y as 8-bit values (the 4-bit nibbles times 16).
const std::uint8_t* values(DthKernel& k, int y, int slot) {
  const std::uint8_t* line = k.source + std::uint64_t(y) * k.stride;
  if (k.depth == 8) return line;
  std::uint8_t* out = k.unpacked[slot];
  for (std::uint32_t x = 0; x + 1 < k.width; x += 2) {
    out[x] = static_cast<std::uint8_t>(line[x / 2] & 0xF0);
    out[x + 1] = static_cast<std::uint8_t>((line[x / 2] & 0x0F) << 4);
  }
  if (k.width & 1) out[k.width - 1] = static_cast<std::uint8_t>(line[k.width / 2] & 0xF0);
  return out;
}

void add_line(DthKernel& k, int y) {
  const std::uint8_t* v = values(k, y, 0);
  const auto c = static_cast<std::uint8_t>(k.clamp);
  for (std::uint32_t x = 0; x < k.width; ++x) k.columns[x] = static_cast<std::uint16_t>(k.columns[x] + std::max(v[x], c));
}

void drop_line(DthKernel& k, int y) {
  const std::uint8_t* v = values(k, y, 0);
  const auto c = static_cast<std::uint8_t>(k.clamp);
  for (std::uint32_t x = 0; x < k.width; ++x) k.columns[x] = static_cast<std::uint16_t>(k.columns[x] - std::max(v[x], c));
}

// Moves the window to the lines of output line i: i - 8 .. i + 7 that exist.
void window_for(DthKernel& k, int i) {
  const int first = std::max(0, i - kHalf);
  const int last = std::min<int>(k.height - 1, i + kHalf - 1);
  while (k.last < last) add_line(k, ++k.last);
  while (k.first < first) drop_line(k, k.first++);
}

// The black limit of every column for the current window. The horizontal
// sum slides with the window; where the window is complete (16 x 16) the even
// column and the one after it share the mean of the even column's window.
void limits_of_window(DthKernel& k) {
  const int lines = k.last - k.first + 1;
  const int width = static_cast<int>(k.width);
  std::uint32_t sum = 0;
  for (int x = 0; x < std::min(width, kHalf); ++x) sum += k.columns[x];
  // Columns 8 .. width - 9 have all 16 columns and a column to slide in; the
  // clipped columns at both ends take the general path.
  const int interior_end = width - kHalf - 1;
  auto general = [&](int x) {
    const int from = std::max(0, x - kHalf);
    const int to = std::min(width - 1, x + kHalf - 1);
    const int cols = to - from + 1;
    const bool complete = lines == kWindow && cols == kWindow;
    const bool shares = lines == kWindow && (x & 1) && x - 1 - kHalf >= 0 && x - 1 + kHalf - 1 <= width - 1;
    if (shares) {
      k.limits[x] = k.limits[x - 1];
    } else {
      const std::uint32_t mean = complete ? sum >> 8 : sum / static_cast<std::uint32_t>(lines * cols);
      k.limits[x] = k.blackBelow[std::min<std::uint32_t>(mean, 255)];
    }
    if (x + kHalf < width) sum += k.columns[x + kHalf];
    if (x - kHalf >= 0) sum -= k.columns[x - kHalf];
  };
  int x = 0;
  for (; x < std::min(width, kHalf); ++x) general(x);
  if (lines == kWindow) {
    for (; x <= interior_end; ++x) {
      // The odd column shares the mean of the even one before it.
      k.limits[x] = (x & 1) ? k.limits[x - 1] : k.blackBelow[sum >> 8];
      sum += k.columns[x + kHalf];
      sum -= k.columns[x - kHalf];
    }
  } else {
    const std::uint32_t cells = static_cast<std::uint32_t>(lines * kWindow);
    for (; x <= interior_end; ++x) {
      k.limits[x] = k.blackBelow[std::min<std::uint32_t>(sum / cells, 255)];
      sum += k.columns[x + kHalf];
      sum -= k.columns[x - kHalf];
    }
  }
  for (; x < width; ++x) general(x);
}

void decide_line(DthKernel& k, int y) {
  const std::uint8_t* v = values(k, y, 1);
  const std::uint16_t* limit = k.limits;
  pack_bits(k.output + std::uint64_t(y) * k.outStride, k.width, [&](std::uint64_t x) { return v[x] < limit[x]; });
}

void run_kernel(DthKernel& k) {
  const int height = static_cast<int>(k.height);
  int i = 0;
  while (i < height) {
    window_for(k, i);
    limits_of_window(k);
    decide_line(k, i);
    // From line 8 on, while line i + 9 exists, two lines share the window of
    // the first.
    if (i >= kHalf && i + kHalf + 1 <= height - 1 && ((i - kHalf) & 1) == 0) {
      decide_line(k, i + 1);
      i += 2;
    } else {
      ++i;
    }
  }
}

}  // namespace

void dth_black_limits(int level, std::uint16_t* table) {
  for (int m = 0; m < 256; ++m) {
    const int protection = (kProtectionPercent * m + 50) / 100;
    // Black is a prefix of the values: below the protection level a value is
    // compared as it is, at or above it normalised, and the normalised value
    // of the protection level is never below the level itself.
    int v = 0;
    for (; v < 256; ++v) {
      const int compared = v >= protection ? normalised(v, m) : v;
      if (compared >= level) break;
    }
    table[m] = static_cast<std::uint16_t>(v);
  }
}

int ImgFltBinarizeDTH(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param) {
  if (!image || !param || image->dataDIB != IMG_FLT_ON) return IMG_FLT_RC_NOT_SUPPORTED;
  if ((image->bitsPixel != 4 && image->bitsPixel != 8) || image->dwWidth == 0 || image->dwHeight == 0 ||
      image->dwWidth > kMaxImageSide || image->dwHeight > kMaxImageSide) {
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
  if (param->dth_level >= kTableEntries) return IMG_FLT_RC_NOT_SUPPORTED;
  int clamp, level;
  if (param->pDthPrmTbl) {
    const std::uint8_t* entry = param->pDthPrmTbl + kTableStride * param->dth_level;
    clamp = entry[0];
    level = 255 - entry[2];
  } else {
    clamp = kPresets[param->dth_level].clamp;
    level = kPresets[param->dth_level].level;
  }
  if (image->dwHeight < 8) return IMG_FLT_RC_NO_MEMORY;

  LibraryLock lock;
  const CurrentImage current(*image);
  if (!current.block()) return IMG_FLT_RC_NOT_SUPPORTED;
  std::byte* block = ImgFltAllocDIB(current.block(), image->dwWidth, image->dwHeight, 1, true);
  if (!block) return IMG_FLT_RC_NO_MEMORY;
  const std::uint64_t width = image->dwWidth;
  // Column sums and limits, and two unpacked lines for a 4-bit page.
  const std::uint64_t work_bytes = 4 * width + (image->bitsPixel == 4 ? 2 * width : 0) + 16;
  WorkBuffer work(work_bytes, true);
  if (!work) {
    HGLOBAL made = GlobalHandle(block);
    GlobalUnlock(made);
    GlobalFree(made);
    return IMG_FLT_RC_DTH;
  }
  auto* bytes = work.as<std::uint8_t>();

  DthKernel& k = g_kernel;
  k = DthKernel{};
  k.depth = image->bitsPixel;
  k.width = image->dwWidth;
  k.height = image->dwHeight;
  k.stride = dib_stride(width, k.depth);
  k.outStride = dib_stride(width, 1);
  k.source = pixels_of(current);
  k.output = reinterpret_cast<std::uint8_t*>(block) + pixel_offset(1);
  k.clamp = clamp;
  k.columns = reinterpret_cast<std::uint16_t*>(bytes);
  k.limits = k.columns + width;
  for (int s = 0; s < 2 && k.depth == 4; ++s) k.unpacked[s] = bytes + 4 * width + s * width;
  dth_black_limits(level, k.blackBelow);
  run_kernel(k);
  k = DthKernel{};

  // The bilevel palette of this kernel: white with its fourth byte set too.
  auto* palette = reinterpret_cast<std::uint8_t*>(block) + kDibHeaderSize;
  std::memset(palette, 255, 4);
  std::memset(palette + 4, 0, 4);
  ImgFltSetOutputDIB(block, image);
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
