// The background of a PDF page: after the text of the text and table
// regions went into colour layers, it is painted out of the page picture in
// place. A thin ring around the characters takes the colour of the nearby
// background, the character pixels the mean grey of the background in their
// 8 x 8 block; white-on-black text is filled from its dark surroundings.
// Every pixel is addressed by x and y and tested against the page's width
// and height, so a region at an edge never reaches another row or outside
// the picture.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ocr/manager/manager.h"
#include "ocr/manager/pdf.h"

namespace fvocr {

namespace {

// The page text mask outlives the call; it is held outside the shared heap,
// which a preparation leaves as it found it.
struct TextMask {
  std::vector<unsigned char> bits;
  MRX_IMAGE image{};
};
TextMask& text_mask() {
  static TextMask mask;
  return mask;
}

struct Bgr {
  int b = 0, g = 0, r = 0;
};

// The page picture: 8-bit indices or 24-bit colours, rows bottom-up.
class Picture {
 public:
  explicit Picture(BITMAPINFOHEADER* dib)
      : bits_(const_cast<unsigned char*>(dib_bits(dib))),
        width_(dib->biWidth),
        height_(dib->biHeight),
        depth_(dib->biBitCount / 8),
        stride_(dib_stride(dib->biWidth, dib->biBitCount)) {}

  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool grey_depth() const { return depth_ == 1; }

  unsigned char* at(int x, int y) const {
    return bits_ + static_cast<std::size_t>(height_ - 1 - y) * stride_ + static_cast<std::size_t>(x) * depth_;
  }
  Bgr colour(int x, int y) const {
    const unsigned char* p = at(x, y);
    return depth_ == 1 ? Bgr{p[0], p[0], p[0]} : Bgr{p[0], p[1], p[2]};
  }
  void put(int x, int y, const Bgr& c) const {
    if (!inside(x, y)) return;
    unsigned char* p = at(x, y);
    if (depth_ == 1) {
      p[0] = static_cast<unsigned char>(c.b);
    } else {
      p[0] = static_cast<unsigned char>(c.b);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.r);
    }
  }

 private:
  unsigned char* bits_;
  int width_, height_, depth_;
  std::size_t stride_;
};

inline int cb_of(const Bgr& c) { return ((c.b * 32768 - c.r * 11056 - c.g * 21712) >> 16) + 128; }
inline int cr_of(const Bgr& c) { return ((c.r * 32768 - c.b * 5328 - c.g * 27439) >> 16) + 128; }
inline int clamp255(long v) { return static_cast<int>(std::clamp<long>(v, 0, 255)); }

// The colour with the chroma of c and luminance 100.
Bgr dark_with_hue(const Bgr& c) {
  const long cb = cb_of(c), cr = cr_of(c);
  return Bgr{clamp255((cb * 116130 - 8311040) >> 16), clamp255((15430400 - cr * 46799 - cb * 22551) >> 16),
             clamp255((cr * 91881 - 5207168) >> 16)};
}

inline bool mask_bit(const MRX_IMAGE& m, int x, int y) {
  if (x < 0 || y < 0 || x >= m.width || y >= m.height) return false;
  return (m.data[static_cast<std::size_t>(y) * m.bytes_per_line + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// A mean of page colours.
struct Sum {
  long b = 0, g = 0, r = 0;
  int n = 0;
  void add(const Bgr& c) {
    b += c.b;
    g += c.g;
    r += c.r;
    ++n;
  }
  Bgr mean() const { return Bgr{static_cast<int>(b / n), static_cast<int>(g / n), static_cast<int>(r / n)}; }
};

// The ring fill of one region: A holds the text, B the dilated text, both
// padded (8 columns, 3 rows) around the region at (rx, ry).
int ring_fill(const Picture& pic, const MRX_IMAGE& a, const MRX_IMAGE& b, int rx, int ry, int rw, int rh,
              bool reversed) {
  const int ox = rx - 8, oy = ry - 3;  // page position of padded (0, 0)
  _OUTBOX* list = nullptr;
  // The whole padded mask but its outer pixel; the page's own edges are
  // kept by the writes, which test every position against the page.
  const short lx1 = static_cast<short>(rw + 15);
  const short ly1 = static_cast<short>(rh + 5);
  jchar().Ocr2GetRect(a.data, a.bytes_per_line, 1, 1, lx1, ly1, &list);
  static constexpr int kAround[8][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const _OUTBOX* c = list; c; c = c->next) {
    Bgr last{128, 128, 128};
    bool filled = false;
    for (int py = c->y0 - 2; py <= c->y1 + 2; ++py) {
      bool marked = false;
      for (int px = c->x0 - 2; px <= c->x1 + 2; ++px) {
        const int x = ox + px, y = oy + py;
        if (mask_bit(a, px, py)) {
          if (!reversed) continue;
          Sum s;
          if (pic.inside(x, y - 1)) s.add(pic.colour(x, y - 1));
          if (pic.inside(x - 1, y)) s.add(pic.colour(x - 1, y));
          if (pic.inside(x - 1, y - 1)) s.add(pic.colour(x - 1, y - 1));
          if (s.n) pic.put(x, y, pic.grey_depth() ? s.mean() : dark_with_hue(s.mean()));
          continue;
        }
        bool near_text = false;
        for (const auto& d : kAround) near_text = near_text || mask_bit(b, px + d[0], py + d[1]);
        if (!near_text) continue;
        const bool upper_clear =
            !mask_bit(b, px, py) && !mask_bit(b, px - 1, py - 1) && !mask_bit(b, px, py - 1) && !mask_bit(b, px + 1, py - 1);
        if (upper_clear && pic.inside(x, y - 1)) {
          last = pic.colour(x, y - 1);
          pic.put(x, y, last);
          marked = true;
          filled = true;
          continue;
        }
        if (marked) {
          bool close = true;
          if (!pic.grey_depth() && pic.inside(x, y)) {
            const Bgr here = pic.colour(x, y);
            close = std::abs(cb_of(here) - cb_of(last)) + std::abs(cr_of(here) - cr_of(last)) <= 40;
          }
          if (close) {
            if (filled) pic.put(x, y, last);
            continue;
          }
        }
        Sum s;
        for (const auto& d : kAround) {
          const int nx = x + d[0], ny = y + d[1];
          if (!mask_bit(b, px + d[0], py + d[1]) && pic.inside(nx, ny)) s.add(pic.colour(nx, ny));
        }
        if (s.n) {
          last = s.mean();
          pic.put(x, y, last);
          filled = true;
        } else if (filled) {
          pic.put(x, y, last);
        }
      }
    }
  }
  jchar().MRX2CsLabelFree();
  return MRX_OK;
}

bool grey_ramp(const BITMAPINFOHEADER* dib) {
  if (dib_palette_entries(dib) != 256) return false;
  const unsigned char* q = reinterpret_cast<const unsigned char*>(dib) + dib->biSize;
  for (int i = 0; i < 256; ++i, q += 4) {
    if (q[0] != i || q[1] != i || q[2] != i) return false;
  }
  return true;
}

// The text pixels of a region take the mean grey of the background pixels
// of their block of 8 rows by 8 columns.
void block_fill(const Picture& pic, const MRX_IMAGE& mask, int rx, int ry) {
  for (int by = 0; by < mask.height; by += 8) {
    const int rows = std::min(8, mask.height - by);
    for (int byte = 0; byte < mask.bytes_per_line; ++byte) {
      bool any = false;
      for (int r = 0; r < rows && !any; ++r) any = mask.data[static_cast<std::size_t>(by + r) * mask.bytes_per_line + byte] != 0;
      if (!any) continue;
      long sum = 0;
      int n = 0;
      for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < 8; ++k) {
          const int mx = byte * 8 + k, x = rx + mx, y = ry + by + r;
          if (mx >= mask.width || !pic.inside(x, y) || mask_bit(mask, mx, by + r)) continue;
          const Bgr c = pic.colour(x, y);
          sum += pic.grey_depth() ? c.b : (c.r * 19595 + c.g * 38470 + c.b * 7471) >> 16;
          ++n;
        }
      }
      const int value = n ? static_cast<int>(sum / n) : 128;
      for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < 8; ++k) {
          const int mx = byte * 8 + k;
          if (mask_bit(mask, mx, by + r)) pic.put(rx + mx, ry + by + r, Bgr{value, value, value});
        }
      }
    }
  }
}

// A padded copy of a region mask: 8 columns left, 3 rows above.
bool padded(const MRX_IMAGE& mask, MRX_IMAGE& out) {
  out.width = static_cast<short>(mask.width + 16);
  out.height = static_cast<short>(mask.height + 6);
  out.bytes_per_line = static_cast<short>(mask.bytes_per_line + 2);
  out.reserved = 0;
  out.data = static_cast<unsigned char*>(
      heap_alloc(static_cast<std::size_t>(mask.height + 16) * static_cast<std::size_t>(out.bytes_per_line)));
  if (!out.data) return false;
  for (int y = 0; y < mask.height; ++y) {
    std::memcpy(out.data + static_cast<std::size_t>(y + 3) * out.bytes_per_line + 1,
                mask.data + static_cast<std::size_t>(y) * mask.bytes_per_line, static_cast<std::size_t>(mask.bytes_per_line));
  }
  return true;
}

}  // namespace

const MRX_IMAGE& pdf_text_mask() { return text_mask().image; }
void ReleasePdfTextMask() { text_mask() = TextMask{}; }

int CleanTextBackground(BITMAPINFOHEADER* dib, const std::vector<PdfRegion>& regions, PDF_REGION_IMAGE* images) {
  if (!dib || !images || (dib->biBitCount != 8 && dib->biBitCount != 24)) return MRX_OK;
  const Picture pic(dib);
  ReleasePdfTextMask();
  TextMask& page_mask = text_mask();
  page_mask.image.width = static_cast<short>(pic.width());
  page_mask.image.height = static_cast<short>(pic.height());
  page_mask.image.bytes_per_line = static_cast<short>((pic.width() + 15) / 16 * 2);
  page_mask.bits.assign(static_cast<std::size_t>(pic.height() + 16) * static_cast<std::size_t>(page_mask.image.bytes_per_line), 0);
  page_mask.image.data = page_mask.bits.data();
  const bool block_fills = dib->biBitCount == 24 || grey_ramp(dib);
  const int in_use = images[0].count;
  int e = 0;
  for (const PdfRegion& region : regions) {
    if (!pdf_layered(region.type)) continue;
    if (e >= in_use) break;
    const PDF_REGION_IMAGE& element = images[e++];
    if (element.layers <= 0) continue;
    // The region mask: every layer's mask OR-ed together.
    const MRX_IMAGE& first = element.layer[0].mask;
    MRX_IMAGE mask{};
    if (copy_image(first, mask) != MRX_OK) return MRX_ERR_MEMORY;
    for (int l = 1; l < std::min(element.layers, PDF_LAYER_SLOTS); ++l) {
      const MRX_IMAGE& m = element.layer[l].mask;
      for (std::size_t i = 0; i < std::min(image_bytes(m), image_bytes(mask)); ++i) mask.data[i] |= m.data[i];
    }
    MRX_IMAGE a{}, b{};
    if (!padded(mask, a) || !padded(mask, b)) {
      free_image(a);
      free_image(b);
      free_image(mask);
      return MRX_ERR_MEMORY;
    }
    const MRX_RECT& r = element.layer[0].rect;
    MRX_RECT whole{0, 0, b.width, b.height};
    jchar().MRX2ImageExpansion(&b, &whole, 1);
    ring_fill(pic, a, b, r.x, r.y, r.width, r.height, pdf_reversed(region.type));
    free_image(a);
    free_image(b);
    if (!pdf_reversed(region.type) && block_fills) block_fill(pic, mask, r.x, r.y);
    free_image(mask);
  }
  return MRX_OK;
}

}  // namespace fvocr
