// The segmentation engine CVARNE_CS: page geometry, tuning parameters, and
// the text binarisation (global and block-wise Otsu thresholds with
// borrowing and a bilinear threshold surface).
#pragma once

#include <cstdint>

#include "ocr/segmentation/internal.h"

namespace varne {

// Result of Otsu's method over a 256-level histogram.
struct OtsuResult {
  int threshold = 0;
  double separability = 0;  // between-class variance in squared grey levels
};

// Otsu in double precision over a histogram (the global threshold).
OtsuResult otsu_double(const std::uint64_t histogram[256]);

// Otsu in 64-bit integers (the block thresholds): the separability is the
// between-class value divided by N^2, truncated.
struct BlockOtsu {
  int threshold = 0;
  std::int64_t separability = 0;
};
BlockOtsu otsu_integer(const std::uint32_t histogram[256]);
// The same over the occupied levels given in ascending order (the other bins
// are not read).
BlockOtsu otsu_levels(const std::uint32_t* histogram, const std::uint8_t* levels, int count);

// Final block thresholds after borrowing: a block whose separability is at
// most the floor takes the integer mean of the thresholds of the separable
// blocks of the nearest ring (Chebyshev distance 1 .. max(across, down) - 2)
// that holds any; otherwise it keeps its own. Linear in the grid.
void borrow_thresholds(const int* threshold, const std::int64_t* separability, int across, int down,
                       double floor, int* final_threshold);

// The luminance of a colour: (299 R + 587 G + 114 B) / 1000.
inline int luminance(Bgr c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; }

class CVARNE_CS {
 public:
  CVARNE_CS() = default;
  CVARNE_CS(const CVARNE_CS&) = delete;
  CVARNE_CS& operator=(const CVARNE_CS&) = delete;
  virtual ~CVARNE_CS() = default;

  bool StartupCheck() const { return true; }
  int SetImage(int height, int width, int stride, int bits, int xres, int yres, int palette_count,
               const unsigned char* colour_table, unsigned char* pixels, void* reserved, VARNE_PROGRESS progress);
  int SetImage(const PageGeometry& page, VARNE_PROGRESS progress);
  int SetParameters(int mode, float ratio, int colours, int area, float scale);

  // The one-bit text image of the page into out (h rows of out_bpl bytes),
  // kept only inside the text boxes of the list. 1 done; 0 when the buffer or
  // the list is missing or the page cannot be read; -1 when working memory
  // cannot be had (out untouched).
  int TextBinarisation(CBox* boxes, unsigned char* out, int out_bpl);

  const PageGeometry& page() const { return page_; }
  VARNE_PROGRESS progress() const { return progress_; }
  int colour_count() const { return colours_; }
  double ratio() const { return ratio_; }
  int mode_value() const { return mode_; }
  int area_value() const { return area_; }
  double scale() const { return scale_; }

  // The luminance map of the page: width and height rounded up to the block
  // size, the last column and row repeated into the padding.
  bool LuminanceMap(WorkBuffer<std::uint8_t>& map, int& map_width, int& map_height) const;
  // Rows y0..y1 - 1 of that map (rows below the page need its last row made).
  void LuminanceRows(std::uint8_t* map, int map_width, int y0, int y1) const;

 private:
  void* reserved_ = nullptr;
  VARNE_PROGRESS progress_ = nullptr;
  PageGeometry page_;
  int mode_ = 3;
  double ratio_ = 1.2;
  int colours_ = 64;
  int area_ = 25000;
  double scale_ = 1.0;
  double interpolation_weight_ = 1.0;
  int block_size_ = 16;
  double separability_floor_ = 100.0;
  int threshold_offset_ = 0;
  int reserved_values_[4] = {};
};

// The engine (null until VARNE_Initiate).
CVARNE_CS* engine();

// Sorts a box list by area (x1 - x0) x (y1 - y0), largest first; equal areas
// keep their order.
void sort_boxes_by_area(CBox& boxes);

}  // namespace varne
