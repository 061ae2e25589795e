// The double-size up-scaler: a 24-bit page enlarged to twice its width and
// height by bilinear interpolation on a sample grid offset by a quarter
// pixel. The interior uses the fixed weights 9, 3, 3, 1 (sixteenths) as two
// separable passes in integers; the first row, the last two rows and the two
// border columns go through the general sampler, which clamps its
// coordinates into the picture. Both give the same values: the weights are
// exact binary fractions.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ocr/manager/manager.h"
#include "ocr/manager/resize.h"

namespace fvocr {

CResizeImage::~CResizeImage() { std::free(output_); }

void CResizeImage::init(int width, int height, int row_size, const unsigned char* bits, LONG x_ppm, LONG y_ppm) {
  width_ = width;
  height_ = height;
  row_size_ = row_size;
  bits_ = bits;
  x_ppm_ = x_ppm;
  y_ppm_ = y_ppm;
}

const unsigned char* CResizeImage::pixel(int x, int y) const {
  x = x < 0 ? 0 : (x >= width_ ? width_ - 1 : x);
  y = y < 0 ? 0 : (y >= height_ ? height_ - 1 : y);
  return bits_ + static_cast<std::size_t>(y) * row_size_ + static_cast<std::size_t>(x) * 3;
}

void CResizeImage::sample(int x, int y, unsigned char* out) const {
  const double sx = x * 0.5 - 0.25, sy = y * 0.5 - 0.25;
  const double fx0 = std::floor(sx), fy0 = std::floor(sy);
  const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
  const double fx = sx - fx0, fy = sy - fy0;
  const double wtl = 1 - fx - fy + fx * fy, wtr = fx - fx * fy, wbl = fy - fx * fy, wbr = fx * fy;
  const unsigned char* tl = pixel(x0, y0);
  const unsigned char* tr = pixel(x0 + 1, y0);
  const unsigned char* bl = pixel(x0, y0 + 1);
  const unsigned char* br = pixel(x0 + 1, y0 + 1);
  for (int k = 0; k < 3; ++k) {
    out[k] = static_cast<unsigned char>(tl[k] * wtl + tr[k] * wtr + bl[k] * wbl + br[k] * wbr);
  }
}

namespace {

// The vertical pass of two source rows r (near) and r + 1 (far) for an output
// row between them: 3 * near + far, per byte of the row.
void vertical(const unsigned char* __restrict near, const unsigned char* __restrict far, std::size_t count,
              unsigned short* __restrict out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned short>(3u * near[i] + far[i]);
}

// The horizontal pass of a vertical row into output columns 1 .. 2W-2:
// (3 * left + right) / 16 for odd columns, (left + 3 * right) / 16 for even
// ones, where left and right are source columns c and c + 1. Measured: the
// plain loop beats what the vectoriser makes of the interleaved triples.
__attribute__((optimize("no-tree-vectorize"))) void horizontal(const unsigned short* __restrict v, int width, unsigned char* __restrict out) {
  for (int c = 0; c + 1 < width; ++c) {
    const unsigned short* p = v + 3 * c;
    unsigned char* o = out + 6 * c;
    o[0] = static_cast<unsigned char>((3u * p[0] + p[3]) >> 4);
    o[1] = static_cast<unsigned char>((3u * p[1] + p[4]) >> 4);
    o[2] = static_cast<unsigned char>((3u * p[2] + p[5]) >> 4);
    o[3] = static_cast<unsigned char>((p[0] + 3u * p[3]) >> 4);
    o[4] = static_cast<unsigned char>((p[1] + 3u * p[4]) >> 4);
    o[5] = static_cast<unsigned char>((p[2] + 3u * p[5]) >> 4);
  }
}

}  // namespace

// Each call makes the whole output again; a block of the same size as the
// previous output is used again rather than freed and allocated anew.
BITMAPINFOHEADER* CResizeImage::resize(int factor) {
  if (factor != 2 || width_ <= 0 || height_ <= 0 || !bits_) {
    std::free(output_);
    output_ = nullptr;
    return nullptr;
  }
  const int out_w = 2 * width_, out_h = 2 * height_;
  out_row_size_ = static_cast<int>(dib_stride(out_w, 24));
  const std::size_t image = static_cast<std::size_t>(out_row_size_) * out_h;
  if (!output_ || output_->biWidth != out_w || output_->biHeight != out_h) {
    std::free(output_);
    output_ = static_cast<BITMAPINFOHEADER*>(std::calloc(1, sizeof(BITMAPINFOHEADER) + image));
    if (!output_) return nullptr;
  }
  BITMAPINFOHEADER& h = *output_;
  h = BITMAPINFOHEADER{};
  h.biSize = 40;
  h.biWidth = out_w;
  h.biHeight = out_h;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = 0;
  h.biSizeImage = static_cast<DWORD>(image);
  h.biXPelsPerMeter = x_ppm_ * 2;
  h.biYPelsPerMeter = y_ppm_ * 2;
  unsigned char* out = reinterpret_cast<unsigned char*>(output_ + 1);
  const auto row = [&](int i) { return out + static_cast<std::size_t>(i) * out_row_size_; };
  const auto sampled_row = [&](int i) {
    for (int j = 0; j < out_w; ++j) sample(j, i, row(i) + 3 * j);
  };
  const std::size_t bytes = 3 * static_cast<std::size_t>(width_);
  std::vector<unsigned short> v(bytes);
  for (int r = 0; r + 1 < height_; ++r) {
    // Output rows 2r+1 (nearer source row r) and 2r+2 (nearer row r+1).
    for (int i = 2 * r + 1; i <= 2 * r + 2; ++i) {
      if (i >= out_h - 2) continue;
      const bool odd = (i & 1) != 0;
      unsigned char* o = row(i);
      vertical(pixel(0, odd ? r : r + 1), pixel(0, odd ? r + 1 : r), bytes, v.data());
      horizontal(v.data(), width_, o + 3);
      sample(0, i, o);
      sample(out_w - 1, i, o + 3 * (out_w - 1));
    }
  }
  sampled_row(0);
  if (out_h >= 2) {
    sampled_row(out_h - 2);
    sampled_row(out_h - 1);
  }
  return output_;
}

namespace {
CResizeImage* g_resizer = nullptr;
}

int EnsureResizer() {
  if (!g_resizer) g_resizer = new (std::nothrow) CResizeImage;
  return g_resizer ? 1 : 0;
}

void ReleaseResizer() {
  delete g_resizer;
  g_resizer = nullptr;
}

BITMAPINFOHEADER* ScaleDib(const BITMAPINFOHEADER* dib, int factor) {
  if (!dib || dib->biBitCount != 24 || factor != 2 || !EnsureResizer()) return nullptr;
  g_resizer->init(dib->biWidth, dib->biHeight, static_cast<int>(dib_stride(dib->biWidth, 24)), dib_bits(dib),
                  dib->biXPelsPerMeter, dib->biYPelsPerMeter);
  try {
    return g_resizer->resize(factor);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace fvocr
