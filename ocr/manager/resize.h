// The double-size up-scaler's object (one per process, see manager.h for
// EnsureResizer, ReleaseResizer and ScaleDib).
#pragma once

#include "pal/base/bitmap.h"

namespace fvocr {

class CResizeImage {
 public:
  CResizeImage() = default;
  CResizeImage(const CResizeImage&) = delete;
  CResizeImage& operator=(const CResizeImage&) = delete;
  virtual ~CResizeImage();

  // The 24-bit source: size, bytes per row, rows (not owned), resolution.
  void init(int width, int height, int row_size, const unsigned char* bits, LONG x_ppm, LONG y_ppm);
  // The enlarged copy as a packed DIB owned by the object (the previous one
  // is freed first); null on failure or for a factor other than 2.
  BITMAPINFOHEADER* resize(int factor);
  // One output pixel (blue, green, red) by the general sampler.
  void sample(int x, int y, unsigned char* out) const;
  // The source pixel, coordinates clamped into the picture.
  const unsigned char* pixel(int x, int y) const;

 private:
  int width_ = 0;
  int height_ = 0;
  int row_size_ = 0;
  const unsigned char* bits_ = nullptr;
  LONG x_ppm_ = 0;
  LONG y_ppm_ = 0;
  int out_row_size_ = 0;
  BITMAPINFOHEADER* output_ = nullptr;
};

}  // namespace fvocr
