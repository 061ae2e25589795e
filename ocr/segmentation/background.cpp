// Background recovery: the pixels of a rectangle of a page with the text
// painted over in the colour of what surrounds it, worked out on a
// quarter-resolution copy and spread back over the text pixels.
#include <algorithm>

#include "ocr/segmentation/background.h"
#include "ocr/segmentation/engine.h"

namespace varne {

namespace {

struct Dib {
  BITMAPINFOHEADER* header = nullptr;
  PageGeometry geometry;
};

std::size_t header_bytes(const BITMAPINFOHEADER* page) {
  return page->biSize + 4u * palette_entries(page);
}

// A new packed DIB with the page's header and colour table and the given
// size, from the shared heap (zero-filled).
BITMAPINFOHEADER* new_dib_like(const BITMAPINFOHEADER* page, int width, int height) {
  const std::size_t head = header_bytes(page);
  const std::size_t stride = dib_stride(width, page->biBitCount);
  auto* block = static_cast<unsigned char*>(heap_alloc(head + stride * static_cast<std::size_t>(height)));
  if (!block) return nullptr;
  std::memcpy(block, page, head);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
  header->biWidth = width;
  header->biHeight = height;
  header->biSizeImage = 0;
  return header;
}

// Copies pixel x of one row to pixel tx of another, at any bit count.
inline void copy_pixel(const unsigned char* from, int x, unsigned char* to, int tx, int bits) {
  switch (bits) {
    case 1: {
      const unsigned bit = (from[x >> 3] >> (7 - (x & 7))) & 1u;
      const unsigned char mask = static_cast<unsigned char>(0x80u >> (tx & 7));
      to[tx >> 3] = static_cast<unsigned char>(bit ? (to[tx >> 3] | mask) : (to[tx >> 3] & ~mask));
      break;
    }
    case 4: {
      const unsigned v = (x & 1) ? (from[x >> 1] & 0x0F) : (from[x >> 1] >> 4);
      unsigned char& t = to[tx >> 1];
      t = static_cast<unsigned char>((tx & 1) ? ((t & 0xF0) | v) : ((t & 0x0F) | (v << 4)));
      break;
    }
    default: {
      const int bytes = bits / 8;
      std::memcpy(to + static_cast<std::size_t>(tx) * bytes, from + static_cast<std::size_t>(x) * bytes, bytes);
    }
  }
}

// The rectangle of the page as a new DIB in the same orientation; null when
// the rectangle does not lie inside the page or memory runs out.
BITMAPINFOHEADER* crop(const BITMAPINFOHEADER* page, const PageGeometry& g, const MRX_RECT& rect) {
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 || rect.x + rect.width > g.width ||
      rect.y + rect.height > g.height) {
    return nullptr;
  }
  BITMAPINFOHEADER* out = new_dib_like(page, rect.width, rect.height);
  if (!out) return nullptr;
  const PageGeometry o = geometry_of(out, g.xres, g.yres);
  for (int y = 0; y < rect.height; ++y) {
    const unsigned char* from = g.row(rect.y + y);
    unsigned char* to = o.row(y);
    if (g.bits >= 8) {
      const int bytes = g.bits / 8;
      std::memcpy(to, from + static_cast<std::size_t>(rect.x) * bytes, static_cast<std::size_t>(rect.width) * bytes);
    } else {
      for (int x = 0; x < rect.width; ++x) copy_pixel(from, rect.x + x, to, x, g.bits);
    }
  }
  return out;
}

inline bool bit_at(const MRX_IMAGE& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
  return (image.data[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] >> (7 - (x & 7))) & 1;
}

inline void set_bit(MRX_IMAGE& image, int x, int y) {
  image.data[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] |= static_cast<unsigned char>(0x80u >> (x & 7));
}

// Frees an image's data when it has any.
struct ImageHolder {
  MRX_IMAGE image{};
  ~ImageHolder() { MRX2MemFree(image.data); }
};

// Writes a colour into pixel x of a row: the nearest palette entry for 4 and
// 8 bits (the lowest index on ties), 5-5-5 for 16 bits, bytes for 24 and 32.
void write_colour(unsigned char* row, int x, const PageGeometry& g, const PixelReader& reader, Bgr c) {
  switch (g.bits) {
    case 4:
    case 8: {
      int best = 768;
      int index = 0;
      const int count = std::min(g.palette_count, g.bits == 4 ? 16 : 256);
      for (int i = 0; i < count; ++i) {
        const Bgr p = reader.palette(static_cast<unsigned>(i));
        const int d = std::abs(p.b - c.b) + std::abs(p.g - c.g) + std::abs(p.r - c.r);
        if (d < best) {
          best = d;
          index = i;
        }
      }
      if (g.bits == 8) {
        row[x] = static_cast<unsigned char>(index);
      } else {
        unsigned char& t = row[x >> 1];
        t = static_cast<unsigned char>((x & 1) ? ((t & 0xF0) | index) : ((t & 0x0F) | (index << 4)));
      }
      break;
    }
    case 16: {
      const unsigned w = (c.b >> 3) | ((c.g >> 3) << 5) | ((c.r >> 3) << 10);
      row[2 * x] = static_cast<unsigned char>(w & 0xFF);
      row[2 * x + 1] = static_cast<unsigned char>(w >> 8);
      break;
    }
    case 24:
    case 32: {
      unsigned char* p = row + static_cast<std::size_t>(x) * (g.bits / 8);
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      break;
    }
    default: break;
  }
}

}  // namespace

void fill_text_cells(const PageGeometry& image, const MRX_IMAGE& mask, const RESERVE_BOX& box) {
  const PixelReader reader(image);
  ClippedBox c;
  if (!clip_box(box, std::min<int>(image.width, mask.width), std::min<int>(image.height, mask.height), c)) return;
  // Only cells the mask covers take part, so samples never fall outside it.
  const int width = std::min<int>(image.width, mask.width);
  const int height = std::min<int>(image.height, mask.height);
  const bool direct = (image.bits == 24 || image.bits == 32) && !reader.masked();
  const int bytes = image.bits / 8;
  for (int y = c.y0; y <= c.y1; ++y) {
    for (int x = c.x0; x <= c.x1; ++x) {
      if (!bit_at(mask, x, y)) continue;
      int samples = 0;
      int sum_b = 0, sum_g = 0, sum_r = 0;
      auto take = [&](int sx, int sy) {
        // Callers keep sx and sy inside the image, which the mask covers.
        if ((mask.data[static_cast<std::size_t>(sy) * mask.bytes_per_line + (sx >> 3)] >> (7 - (sx & 7))) & 1) return;
        Bgr p;
        if (direct) {
          const unsigned char* q = image.row(sy) + static_cast<std::size_t>(sx) * bytes;
          p = Bgr{q[0], q[1], q[2]};
        } else {
          p = reader.at(image.row(sy), sx);
        }
        sum_b += p.b;
        sum_g += p.g;
        sum_r += p.r;
        ++samples;
      };
      const int reach = std::max({x, width - x, y, height - y});
      for (int r = 3; r <= reach && samples <= 7; ++r) {
        const int col0 = std::max(x - r + 1, 1), col1 = std::min(x + r - 1, width - 1);
        for (int sy : {y - r, y + r}) {
          if (sy < 0 || sy >= height) continue;
          for (int sx = col0; sx <= col1; ++sx) take(sx, sy);
        }
        const int row0 = std::max(y - r, 0), row1 = std::min(y + r, height - 1);
        for (int sx : {x - r, x + r}) {
          if (sx < 0 || sx >= width) continue;
          for (int sy = row0; sy <= row1; ++sy) take(sx, sy);
        }
      }
      if (samples == 0) {
        for (int sy = std::max(y - 2, 0); sy <= std::min(y + 2, height - 1); ++sy) {
          for (int sx = std::max(x - 2, 0); sx <= std::min(x + 2, width - 1); ++sx) take(sx, sy);
        }
      }
      if (samples == 0) continue;
      const Bgr mean{static_cast<std::uint8_t>(sum_b / samples), static_cast<std::uint8_t>(sum_g / samples),
                     static_cast<std::uint8_t>(sum_r / samples)};
      write_colour(image.row(y), x, image, reader, mean);
    }
  }
}

int background_recovery(MRX_IMAGE* text_mask, MRX_IMAGE* binary, BITMAPINFOHEADER** out, MRX_RECT* rect,
                        BITMAPINFOHEADER* page, void* callback, int xdpi, int ydpi, VARNE_EXPAND expand) {
  if (out) *out = nullptr;
  CBox* live = live_boxes();
  CVARNE_CS* eng = engine();
  if (!live || !eng) return VARNE_FAILED;
  if (!out || !rect || !dib_acceptable(page)) return VARNE_NO_MEMORY;
  const int xres = resolution_of(page->biXPelsPerMeter, xdpi);
  const int yres = resolution_of(page->biYPelsPerMeter, ydpi);
  const PageGeometry g = geometry_of(page, xres, yres);
  eng->SetImage(g, reinterpret_cast<VARNE_PROGRESS>(callback));
  eng->SetParameters(3, 1.2f, 64, 25, 1.0f);
  if (!g.usable()) return VARNE_NO_MEMORY;
  // The rectangle must lie inside the page before anything is cut.
  if (rect->x < 0 || rect->y < 0 || rect->width <= 0 || rect->height <= 0 || rect->x + rect->width > g.width ||
      rect->y + rect->height > g.height) {
    return VARNE_NO_MEMORY;
  }
  const int rx = rect->x, ry = rect->y;
  const int rx1 = rect->x + rect->width - 1, ry1 = rect->y + rect->height - 1;

  if (g.bits == 1) {
    BITMAPINFOHEADER* cut = crop(page, g, *rect);
    if (!cut) return VARNE_NO_MEMORY;
    if (live->AddHead(rx, ry, rx1, ry1, 1, 1) < 0) {
      MRX2MemFree(cut);
      return VARNE_NO_MEMORY;
    }
    RESERVE_BOX* head = live->head();
    if (m_pdfBkgFlag == 0 && JudgeReverse(text_mask, head)) head->reversed = 1;
    const bool black = head->reversed == 1;
    const unsigned char* palette = reinterpret_cast<const unsigned char*>(cut) + cut->biSize;
    const bool zero_is_black = palette[0] == 0 && palette[1] == 0 && palette[2] == 0 && palette[3] == 0;
    const bool bit = black ? !zero_is_black : zero_is_black;
    const PageGeometry o = geometry_of(cut, xres, yres);
    const int full = o.width / 8;
    const unsigned char tail = static_cast<unsigned char>(0xFF00u >> (o.width % 8));
    for (int y = 0; y < o.height; ++y) {
      unsigned char* row = o.row(y);
      std::memset(row, bit ? 0xFF : 0x00, static_cast<std::size_t>(full));
      if (o.width % 8) row[full] = bit ? tail : 0;
    }
    if (!live->RemoveHead()) {
      MRX2MemFree(cut);
      return VARNE_FAILED;
    }
    *out = cut;
    return VARNE_OK;
  }

  // Deeper pages: the rectangle's box goes to the head and away again.
  if (live->AddHead(rx, ry, rx1, ry1, 1, 1) < 0) return VARNE_NO_MEMORY;
  if (!live->RemoveHead()) return VARNE_FAILED;

  ImageHolder part;
  ImageHolder cells;
  ImageHolder second;
  BITMAPINFOHEADER* target = nullptr;
  BITMAPINFOHEADER* cut = nullptr;
  BITMAPINFOHEADER* reduced = nullptr;
  WorkBuffer<std::uint8_t> own_bits;  // T, one byte per pixel, with the flag set
  auto fail = [&](int code) {
    MRX2MemFree(reduced);
    MRX2MemFree(cut);
    return code;
  };
  if (!binary || MRXGetPartImage(&part.image, binary, rect, 4, nullptr) != 0) return fail(VARNE_NO_MEMORY);
  MRX_RECT whole{0, 0, part.image.width, part.image.height};
  if (expand) expand(&part.image, &whole, 2);
  cut = crop(page, g, *rect);
  if (!cut) return fail(VARNE_NO_MEMORY);
  target = cut;
  const int w = cut->biWidth;
  const int h = cut->biHeight;
  const bool pdf_mode = m_pdfBkgFlag != 0;
  if (pdf_mode) {
    if (!own_bits.allocate(static_cast<std::size_t>(w) * h, true)) return fail(VARNE_NO_MEMORY);
    const MRX_IMAGE* clear_from = text_mask;
    if (g_table_flag != 0) {
      MRX_RECT again = *rect;
      if (MRXGetPartImage(&second.image, binary, &again, 4, nullptr) != 0) return fail(VARNE_NO_MEMORY);
      clear_from = &second.image;
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool set = bit_at(part.image, x, y) && !(clear_from && clear_from->data && bit_at(*clear_from, x, y));
        own_bits[static_cast<std::size_t>(y) * w + x] = set ? 1 : 0;
      }
    }
    if (g_table_flag == 0) {
      // The part image takes the text mask's pixels, expanded again, and the
      // page itself is the target.
      std::memset(part.image.data, 0, static_cast<std::size_t>(part.image.bytes_per_line) * part.image.height);
      if (text_mask && text_mask->data) {
        for (int y = 0; y < part.image.height; ++y) {
          for (int x = 0; x < part.image.width; ++x) {
            if (bit_at(*text_mask, x, y)) set_bit(part.image, x, y);
          }
        }
      }
      if (expand) expand(&part.image, &whole, 2);
      target = page;
    }
  }

  // Cell mask: one bit per 4 x 4 cell that holds a set pixel.
  const int cw = (w + 3) / 4;
  const int ch = (h + 3) / 4;
  const int cell_bpl = static_cast<int>(dib_stride(cw, 1));
  if (cell_bpl > 32767 || cw > 32767 || ch > 32767) return fail(VARNE_NO_MEMORY);
  cells.image.data = static_cast<unsigned char*>(heap_alloc(static_cast<std::size_t>(cell_bpl) * ch));
  if (!cells.image.data) return fail(VARNE_NO_MEMORY);
  cells.image.width = static_cast<short>(cw);
  cells.image.height = static_cast<short>(ch);
  cells.image.bytes_per_line = static_cast<short>(cell_bpl);
  // Each byte of the part image covers two cells of a row: its high and its
  // low four pixels.
  const int part_rows = std::min<int>(h, part.image.height);
  const int part_bytes = (std::min<int>(w, part.image.width) + 7) / 8;
  for (int y = 0; y < part_rows; ++y) {
    const unsigned char* row = part.image.data + static_cast<std::size_t>(y) * part.image.bytes_per_line;
    for (int b = 0; b < part_bytes; ++b) {
      const unsigned char v = row[b];
      if (!v) continue;
      if (v & 0xF0) set_bit(cells.image, 2 * b, y / 4);
      if ((v & 0x0F) && 2 * b + 1 < cw) set_bit(cells.image, 2 * b + 1, y / 4);
    }
  }
  std::int64_t set_cells = 0;
  for (int y = 0; y < ch; ++y) {
    const unsigned char* row = cells.image.data + static_cast<std::size_t>(y) * cell_bpl;
    for (int b = 0; b < cell_bpl; ++b) set_cells += kBitCount[row[b]];
  }
  if (set_cells == static_cast<std::int64_t>(cw) * ch) {
    if (target != cut) MRX2MemFree(cut);
    *out = target;
    return VARNE_OK;
  }

  // Reduced image: every fourth pixel of every fourth row of the target.
  const PageGeometry t = geometry_of(target, xres, yres);
  reduced = new_dib_like(page, cw, ch);
  if (!reduced) return fail(VARNE_NO_MEMORY);
  const PageGeometry rg = geometry_of(reduced, xres, yres);
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) copy_pixel(t.row(4 * y), 4 * x, rg.row(y), x, t.bits);
  }
  if (live->AddHead(0, 0, cw - 1, ch - 1, 1, 1) < 0) return fail(VARNE_NO_MEMORY);
  eng->SetImage(rg, reinterpret_cast<VARNE_PROGRESS>(callback));
  eng->SetParameters(3, 1.2f, 64, 25, 1.0f);
  fill_text_cells(rg, cells.image, *live->head());
  if (!live->RemoveHead()) return fail(VARNE_FAILED);

  // Spread back over the target: the pixels of every set cell, or with the
  // PDF flag on 8- and 24-bit pages every pixel whose own bit is set.
  const bool own_test = pdf_mode && (t.bits == 8 || t.bits == 24);
  for (int y = 0; y < h; ++y) {
    unsigned char* row = t.row(y);
    const unsigned char* from = rg.row(y / 4);
    if (own_test) {
      const std::uint8_t* own = own_bits.get() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        if (own[x]) copy_pixel(from, x / 4, row, x, t.bits);
      }
      continue;
    }
    const unsigned char* cell_row = cells.image.data + static_cast<std::size_t>(y / 4) * cell_bpl;
    for (int b = 0; b < cell_bpl; ++b) {
      if (!cell_row[b]) continue;
      for (int k = 0; k < 8; ++k) {
        if (!(cell_row[b] & (0x80u >> k))) continue;
        const int cx = 8 * b + k;
        for (int x = 4 * cx; x < std::min(4 * cx + 4, w); ++x) copy_pixel(from, cx, row, x, t.bits);
      }
    }
  }
  MRX2MemFree(reduced);
  reduced = nullptr;
  if (target != cut) MRX2MemFree(cut);
  *out = target;
  return VARNE_OK;
}

}  // namespace varne

FV_VARNE_API int VARNE_BackgroundRecovery(MRX_IMAGE* text_mask, MRX_IMAGE* binary, BITMAPINFOHEADER** out,
                                          MRX_RECT* rect, BITMAPINFOHEADER* page, void* callback, int xdpi,
                                          int ydpi, VARNE_EXPAND expand) {
  return varne::background_recovery(text_mask, binary, out, rect, page, callback, xdpi, ydpi, expand);
}
