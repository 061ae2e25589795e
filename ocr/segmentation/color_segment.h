// Colour feature maps and colour block segmentation: the page reduced to at
// most 512 samples a side, quantised to the engine's colour count and
// described by hue, edge strength and brightness; regions with local
// contrast judged flat, text-like or not text.
#pragma once

#include <cstdint>
#include <vector>

#include "ocr/segmentation/engine.h"

namespace varne {

// A matrix of single-precision values, row-major.
class FloatMatrix {
 public:
  FloatMatrix() = default;
  void resize(int rows, int columns, float fill = 0.0f);
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // 0 outside the matrix.
  float at(int r, int c) const {
    return (r < 0 || c < 0 || r >= rows_ || c >= columns_) ? 0.0f : values_[static_cast<std::size_t>(r) * columns_ + c];
  }
  float& ref(int r, int c) { return values_[static_cast<std::size_t>(r) * columns_ + c]; }
  float minimum() const;
  FloatMatrix minus(float value) const;

 private:
  char name_[33] = "unnamed";
  int rows_ = 0;
  int columns_ = 0;
  std::vector<float> values_;
};

// The sample size of a page: n columns, m rows.
void sample_size(int page_width, int page_height, int& m, int& n);

// The feature step: hue feature H, edge strength E (in the saturation
// matrix) and brightness V of the page the engine holds. False when the page
// cannot be read or memory runs out.
bool colour_features(const CVARNE_CS& engine, FloatMatrix& hue, FloatMatrix& saturation_edge,
                     FloatMatrix& brightness);

// The sample image only, after quantisation (for tests): m x n of B, G, R.
bool quantised_samples(const CVARNE_CS& engine, std::vector<Bgr>& samples, int& m, int& n);

// Mask operations over m x n byte masks.
void local_contrast_mask(const FloatMatrix& x, std::uint8_t* mask, int threshold);
void erode3x3(const std::uint8_t* in, std::uint8_t* out, int m, int n);
void dilate3x3(const std::uint8_t* in, std::uint8_t* out, int m, int n);

// A connected region of a mask: its box (inclusive) in map coordinates.
struct Region {
  int x0, x1, y0, y1;
};
// Labels the 8-connected regions of a mask that have more than 2 runs:
// labels[i] is 0 or the region number (1, 2, ... in the order of their first
// run). False when memory runs out.
bool label_regions(const std::uint8_t* mask, int m, int n, std::vector<std::int32_t>& labels,
                   std::vector<Region>& regions);

// Periodicity of a profile.
bool periodic_profile(const std::vector<double>& v);

// Kind of a region: -1 flat, 0 degenerate, 1 text-like, -2 not text.
int judge_region(const std::vector<std::int32_t>& labels, int n, std::int32_t label, const Region& box,
                 const FloatMatrix& brightness);

// The colour block segmentation of the engine's page into the list. False
// when the masks cannot be had.
bool color_block_segmentation(CVARNE_CS& engine, CBox& boxes);

}  // namespace varne
