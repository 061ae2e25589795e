// The page decisions a scanning host takes on every side: blank or not, and
// colour or black-and-white, with the paper-colour detection the colour
// decision measures against. None of them changes the caller's page.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// Blank-page detection: 0 decided; 13 a bad record; 12 an unsupported depth;
// 10 or 6 when a work image cannot be had.
int ImgFltDistinBlankCore(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, DISTIN_BLANK* distin,
                          DISTIN_BLANK_RESULT* result);

// The grey band of a normalised green at a level (0 .. 3; a higher level is
// the widest band): a cell is grey when its normalised red lies in
// rLo .. rHi and its blue in bLo .. bHi (inclusive).
struct GreyBand {
  std::uint8_t rLo, rHi, bLo, bHi;
};
GreyBand grey_band(int level, int green);

// The band [lower, upper) of each channel (red, green, blue) in which the
// samples of a paper whose peak colour is (r, g, b) lie.
struct PaperBands {
  std::uint8_t lo[3];
  std::uint8_t hi[3];
};
PaperBands paper_bands(int r, int g, int b);

// The C runtime's generator the sampling uses: seeded with 1 at the start of
// each pass, so every decision repeats.
class SampleRandom {
 public:
  int next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

 private:
  std::uint32_t state_ = 1;
};

// The paper colour with every sampled byte mapped through `map` (the identity
// for every caller but the colour decision on an sRGB page).
int detect_background_color(const QDL_IMG_INF* image, std::uint32_t ignWidth, const std::uint8_t* map,
                            std::uint8_t* bgr);

// Counts the colour cells against the reference colour (blue, green, red);
// true when they exceed the share of distin->colorRatio.
bool ImgFltCountColorPixels(const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, const DISTIN_CLBW* distin,
                            std::uint32_t* colorCells, const std::uint8_t* referenceBgr, int level,
                            std::uint32_t* cells, const std::uint8_t* map);

// Writes one small result file of a decision (its name only; the folder is
// the user's own temporary folder), owner-only and never through a link.
// Nothing happens when the file cannot be made.
void write_result_file(const wchar_t* name, const char* text);

}  // namespace fvimg
