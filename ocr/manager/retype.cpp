// Photo-region re-typing: a photo region (type 4) whose non-black area varies
// strongly in saturation and brightness in the colour original becomes a
// figure region (type 2). Only pixels white in the M image count, so the
// strokes the engine already sees do not.
#include <algorithm>
#include <cmath>

#include "ocr/manager/manager.h"

namespace fvocr {

void RgbToHsv(double blue, double green, double red, double* hue, double* saturation, double* value) {
  const double mx = std::fmax(red, std::fmax(green, blue));
  const double mn = std::fmin(red, std::fmin(green, blue));
  double h = 0, s = 0;
  if (mx != 0) {
    s = (mx - mn) / mx;
    if (s != 0) {
      if (red == mx) {
        h = 60 * ((green - blue) / (mx - mn));
      } else if (green == mx) {
        h = 60 * ((blue - red) / (mx - mn) + 2);
      } else {
        h = 60 * ((red - green) / (mx - mn) + 4);
      }
    }
  }
  if (hue) *hue = (std::sin(h * M_PI / 360) + 1) * 127.5;
  if (saturation) *saturation = s * 255;
  if (value) *value = mx;
}

namespace {

// The colour of a pixel of a packed DIB, rows counted from the top.
void colour_at(const BITMAPINFOHEADER* dib, int x, int y, double& b, double& g, double& r) {
  const int height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
  const int row = dib->biHeight < 0 ? y : height - 1 - y;
  const unsigned bits = dib->biBitCount;
  const unsigned char* line = dib_bits(dib) + dib_stride(dib->biWidth, bits) * static_cast<std::size_t>(row);
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const unsigned char*>(dib) + dib->biSize);
  const unsigned entries = dib_palette_entries(dib);
  auto from_table = [&](unsigned index) {
    if (index >= entries) index = 0;
    b = table[index].rgbBlue;
    g = table[index].rgbGreen;
    r = table[index].rgbRed;
  };
  switch (bits) {
    case 1: from_table((line[x >> 3] >> (7 - (x & 7))) & 1u); break;
    case 4: from_table((line[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u); break;
    case 8: from_table(line[x]); break;
    case 16: {
      const unsigned v = line[2 * x] | (line[2 * x + 1] << 8);
      b = ((v & 31u) << 3);
      g = (((v >> 5) & 31u) << 3);
      r = (((v >> 10) & 31u) << 3);
      break;
    }
    case 24: b = line[3 * x]; g = line[3 * x + 1]; r = line[3 * x + 2]; break;
    case 32: b = line[4 * x]; g = line[4 * x + 1]; r = line[4 * x + 2]; break;
    default: b = g = r = 0; break;
  }
}

}  // namespace

// 1 when the spread of saturation and value over the white pixels of the M
// image reaches 36; a region with no such pixel does not vary (0), and a
// variance that rounding leaves below zero counts as none.
int PhotoRegionVaries(const BITMAPINFOHEADER* dib, const MRX_IMAGE* m_image, int x0, int y0, int x1, int y1) {
  if (!dib) return -1;
  if (!m_image || !m_image->data) return 0;
  const int width = dib->biWidth;
  const int height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
  const int right = std::min({x1, width - 1, static_cast<int>(m_image->width) - 1});
  const int bottom = std::min({y1, height - 1, static_cast<int>(m_image->height) - 1});
  double sum_s = 0, sum_v = 0, sum_s2 = 0, sum_v2 = 0;
  long long n = 0;
  for (int y = std::max(y0, 0); y <= bottom; ++y) {
    const unsigned char* mrow = m_image->data + static_cast<std::size_t>(y) * m_image->bytes_per_line;
    for (int x = std::max(x0, 0); x <= right; ++x) {
      const unsigned char byte = mrow[x >> 3];
      if (byte == 0xFF) {
        x |= 7;  // a whole black byte
        continue;
      }
      if ((byte >> (7 - (x & 7))) & 1u) continue;
      double b, g, r, s, v;
      colour_at(dib, x, y, b, g, r);
      RgbToHsv(b, g, r, nullptr, &s, &v);
      sum_s += s;
      sum_v += v;
      sum_s2 += s * s;
      sum_v2 += v * v;
      ++n;
    }
  }
  if (n == 0) return 0;
  const double mean_s = sum_s / n, mean_v = sum_v / n;
  const double var_s = std::fmax(0.0, sum_s2 / n - mean_s * mean_s);
  const double var_v = std::fmax(0.0, sum_v2 / n - mean_v * mean_v);
  return std::sqrt(var_s + var_v) >= 36 ? 1 : 0;
}

void RetypePhotoRegions(const BITMAPINFOHEADER* original, const MRX_IMAGE* m_image, _MRX_REGN* list) {
  for (_MRX_REGN* r = list; r; r = r->next) {
    if (r->type != MRX_REGION_PHOTO || !r->rect) continue;
    const MRX_RECT& rect = *r->rect;
    if (PhotoRegionVaries(original, m_image, rect.x, rect.y, rect.x + rect.width - 1, rect.y + rect.height - 1) == 1) {
      r->type = MRX_REGION_FIGURE;
    }
  }
}

}  // namespace fvocr
