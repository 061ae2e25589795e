/*
 * Reads a two-digit bar code from a band near one edge of a page. The recogniser finds the band
 * from the sheet's orientation and the resolution, thresholds a copy if the page is not 1-bit, and
 * tries up to three parallel scan lines until one decodes. Each line becomes a list of alternating
 * space and bar lengths, which are put in reading order, cleared of specks, replaced in place by
 * narrow and wide symbols and compared with the digit table. Each stage relies on the list still
 * alternating between space and bar.
 */
#include "imaging/geometry/control_sheet.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/filters/binarize.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/filter_image.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/bilevel.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// Symbols overwrite the run lengths in the same vector. A bar's symbol is 128 more than that of a
// space of the same width, so the two cannot be confused in the table comparison.
constexpr std::uint16_t kNarrowBar = 129, kWideBar = 130, kNarrowSpace = 1, kWideSpace = 2;

// The digits' bars (N narrow, W wide), each followed by a narrow space.
constexpr std::uint16_t kDigits[10][10] = {
    {129, 1, 129, 1, 130, 1, 130, 1, 129, 1}, {130, 1, 129, 1, 129, 1, 129, 1, 130, 1},
    {129, 1, 130, 1, 129, 1, 129, 1, 130, 1}, {130, 1, 130, 1, 129, 1, 129, 1, 129, 1},
    {129, 1, 129, 1, 130, 1, 129, 1, 130, 1}, {130, 1, 129, 1, 130, 1, 129, 1, 129, 1},
    {129, 1, 130, 1, 130, 1, 129, 1, 129, 1}, {129, 1, 129, 1, 129, 1, 130, 1, 130, 1},
    {130, 1, 129, 1, 129, 1, 130, 1, 129, 1}, {129, 1, 130, 1, 129, 1, 130, 1, 129, 1},
};

std::uint32_t px(std::uint32_t tenths, std::uint32_t dpi) { return tenths_to_pixels(static_cast<std::uint16_t>(tenths), dpi); }

// Turns runs into symbols in place; the number of symbols, or -1.
int classify_bars(std::vector<std::uint16_t>& runs, std::uint32_t unit, std::uint32_t dpiY) {
  // A run shorter than a quarter of the unit is taken as a speck or a gap and joined with both
  // neighbours, which have the same colour, so alternation survives. With unit 14, bar 10, space
  // 2, bar 8 become one bar of 20. The index stays put after a join so that the run now following
  // is tested too.
  if (unit > 3) {
    for (std::size_t i = 1; i + 1 < runs.size();) {
      if ((runs[i] & 0x7FFF) < unit / 4) {
        const std::uint32_t sum = (runs[i - 1] & 0x7FFFu) + (runs[i] & 0x7FFFu) + (runs[i + 1] & 0x7FFFu);
        // The sum is capped at 15 bits because bit 15 carries the bar flag.
        runs[i - 1] = static_cast<std::uint16_t>((runs[i - 1] & 0x8000u) | std::min(sum, 0x7FFFu));
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      } else {
        ++i;
      }
    }
  }
  if (runs.size() < 20) return -1;
  const std::uint32_t q = px(30, dpiY), bar_max = px(70, dpiY), space_max = px(40, dpiY);
  // A quiet zone is a space longer than 30 tenths; a bar of any length does not qualify.
  auto quiet = [&](std::size_t i) { return !(runs[i] & 0x8000) && (runs[i] & 0x7FFF) > q; };
  std::size_t start = runs.size();
  // Two quiet zones 20 runs apart enclose 19 runs: ten for the first digit and nine for the
  // second, whose closing space is part of the margin.
  for (std::size_t i = 0; i + 21 <= runs.size(); ++i) {
    if (quiet(i) && quiet(i + 20)) {
      start = i;
      break;
    }
  }
  if (start == runs.size() || runs.size() - start - 1 < 19) return -1;
  int symbols = 0;
  // The write position equals i, since the loop ends at the first run that is too long and skips
  // none. A length equal to the unit still counts as narrow.
  for (std::size_t i = start + 1; i < runs.size(); ++i) {
    const bool bar = runs[i] & 0x8000;
    const std::uint32_t length = runs[i] & 0x7FFF;
    if ((bar && length > bar_max) || (!bar && length > space_max)) break;
    runs[start + 1 + symbols] = bar ? (length > unit ? kWideBar : kNarrowBar) : (length > unit ? kWideSpace : kNarrowSpace);
    ++symbols;
  }
  // Dropping the leading margin puts the first bar at index 0, where the caller starts comparing.
  runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(start) + 1);
  return symbols >= 19 ? symbols : -1;
}

// Nine symbols are enough to tell the digits apart, because the five bars lie at even positions 0
// to 8. A wide space matches no row.
int match_digit(const std::uint16_t* symbols, int count) {
  for (int d = 0; d < 10; ++d)
    if (std::equal(symbols, symbols + count, kDigits[d])) return d;
  return -1;
}

}  // namespace

int ImgFltDecodeControlSheetLine(const std::uint8_t* bits, std::uint32_t length, int bMirror, std::uint32_t rotKind,
                                 int bInvert, std::uint32_t dpiX, std::uint32_t dpiY) {
  std::vector<std::uint16_t> runs;
  runs.reserve(128);
  // Starting as a space makes the first run a space even when the first bit is set; that run then
  // has length 0. The bits 0011 give space 2, bar 2.
  bool bar = false;
  std::uint32_t run = 0;
  // The limit of 127 here and the final push keep the list within the 128 reserved entries; the
  // rest of a busier line is ignored.
  for (std::uint32_t i = 0; i < length && runs.size() < 127; ++i) {
    bool set = (bits[i >> 3] >> (7 - (i & 7))) & 1;
    if (bInvert) set = !set;
    if (set != bar) {
      runs.push_back(static_cast<std::uint16_t>((bar ? 0x8000u : 0u) | std::min(run, 0x7FFFu)));
      bar = set;
      run = 0;
    }
    ++run;
  }
  runs.push_back(static_cast<std::uint16_t>((bar ? 0x8000u : 0u) | std::min(run, 0x7FFFu)));
  // At these angles the scan meets the code from its far end, and mirroring reverses that once
  // more, so a mirrored sheet at 90 or 180 is already in reading order.
  const bool reverse = ((rotKind == IMG_FLT_ANGLE_90 || rotKind == IMG_FLT_ANGLE_180) && !bMirror) ||
                       ((rotKind == IMG_FLT_ANGLE_0 || rotKind == IMG_FLT_ANGLE_270) && bMirror);
  if (reverse) std::reverse(runs.begin(), runs.end());
  if (classify_bars(runs, px(35, dpiX), dpiY) < 0) return 0;
  const int first = match_digit(runs.data(), 10);
  const int second = match_digit(runs.data() + 10, 9);
  if (first < 0 || second < 0) return 0;
  // Digits 4 and 7 give 0x0407.
  return (first << 8) | second;
}

int ImgFltRecognizeControlSheet(const QDL_IMG_INF* image, int bMirror, std::uint32_t rotKind, int bInvert) {
  if (!image || check_image_record(image) != IMG_FLT_RC_OK) return 0;
  rotKind &= 0xFF;
  if (rotKind > IMG_FLT_ANGLE_270) return 0;
  const std::uint32_t w = image->dwWidth, h = image->dwHeight;
  const bool along_x = rotKind == IMG_FLT_ANGLE_0 || rotKind == IMG_FLT_ANGLE_180;
  const std::uint32_t along_dpi = along_x ? image->imgDpiX : image->imgDpiY;
  const std::uint32_t across_dpi = along_x ? image->imgDpiY : image->imgDpiX;
  const std::int64_t scan = px(680, along_dpi);
  const std::int64_t depth = px(190, across_dpi), distance = px(250, across_dpi), inset = px(30, across_dpi);
  // The three scan lines lie 30 tenths inside each border of the band and midway between: about
  // 280, 345 and 410 tenths from the edge.
  const std::int64_t step = (depth - 2 * inset) / 2;
  const std::int64_t along_size = along_x ? w : h, across_size = along_x ? h : w;
  const std::int64_t start = (along_size - scan) / 2;
  // The band is measured from the low edge at 0 and 90, otherwise from the high edge; the scans
  // move towards higher coordinates in both cases.
  std::int64_t across = (rotKind == IMG_FLT_ANGLE_0 || rotKind == IMG_FLT_ANGLE_90)
                            ? distance + inset
                            : inset + across_size - distance - depth;
  // A page too small for the scan line, or whose band lies off the page, is
  // no control sheet: nothing outside the page is read.
  if (start < 0 || across < 0 || start + scan >= along_size) return 0;

  // The bilevel page: the page itself at 1 bit, else a thresholded copy.
  QDL_IMG_INF work = *image;
  HGLOBAL made = nullptr;
  // The record copy takes the result, so the caller's record keeps its own bitmap. The handle is
  // kept for freeing at the end.
  if (image->bitsPixel != 1) {
    QDL_IMG_FILTER_PARAM p{};
    p.binaryMode = IMG_FLT_THRESHOLD;
    p.threshold = 128;
    if (ImgFltBinarize(&work, &p, 0) != IMG_FLT_RC_OK) return 0;
    made = work.hOutBuff;
  }
  int result = 0;
  {
    // The enclosing block ends this object's life before the thresholded bitmap is freed.
    const CurrentImage bits(work);
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(bits.pixels());
    const std::uint64_t stride = dib_stride(w, 1);
    // A turned-over page is read with its lines in reverse order, so the
    // caller's bitmap is never flipped.
    const bool turned = image->dataUpDown == IMG_FLT_UPDOWN_TURNOVER;
    auto line = [&](std::int64_t y) { return pixels + stride * static_cast<std::uint64_t>(turned ? h - 1 - y : y); };
    std::vector<std::uint8_t> buffer;
    for (int attempt = 0; attempt < 3 && result == 0; ++attempt, across += step) {
      // On a small page a later step can pass the far edge; the attempts end there before a line
      // is read.
      if (across >= across_size) break;
      std::uint32_t length;
      if (along_x) {
        // The ends are rounded outwards to whole bytes so the line can be copied without shifting:
        // start 101 and scan 803 give pixels 96 to 904.
        const std::int64_t first = start & ~7, last = std::min<std::int64_t>((start + scan + 7) & ~7, w);
        length = static_cast<std::uint32_t>(last - first);
        buffer.assign((length + 7) / 8, 0);
        const std::uint8_t* from = line(across) + first / 8;
        std::memcpy(buffer.data(), from, std::min<std::size_t>(buffer.size(), (stride - first / 8)));
      } else {
        // Across the lines the bits are gathered one per line into the same packed form, so both
        // directions share one decoder. The earlier bounds check keeps start + i on the page.
        length = static_cast<std::uint32_t>(scan);
        buffer.assign((length + 7) / 8, 0);
        for (std::uint32_t i = 0; i < length; ++i) {
          const std::uint8_t* l = line(start + i);
          if ((l[across >> 3] >> (7 - (across & 7))) & 1) buffer[i >> 3] |= static_cast<std::uint8_t>(0x80u >> (i & 7));
        }
      }
      result = ImgFltDecodeControlSheetLine(buffer.data(), length, bMirror, rotKind, bInvert, image->imgDpiX,
                                            image->imgDpiY);
    }
  }
  if (made) GlobalFree(made);
  return result;
}

}  // namespace fvimg
