// Preparation of a colour or grey page for a compressed PDF: for every text
// and table region the host passes in, its text colours (at most 12) and one
// 1-bit mask per colour holding the connected components of that colour; the
// text is then cleaned out of the page picture (pdf_background.cpp). The
// caller's current page is left as it was.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ocr/manager/colour.h"
#include "ocr/manager/manager.h"
#include "ocr/manager/pdf.h"

extern "C" int MRXSetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int ydpi);

namespace fvocr {

namespace {

constexpr int kGreyLimit = 225;           // squared spread around the mean of a greyish colour
constexpr int kChromaticNear = 32 * 32;   // chromatic colours this close are one
constexpr int kGreyNear = 96 * 96;        // greyish colours this close are one
constexpr int kChromaticLimit = 3136;     // farthest chromatic palette colour a component takes
constexpr double kLargestPoints = 48.0;   // components this large are not text
constexpr int kCells = 2 * 16 * 16 * 16;  // chromatic cells, then greyish cells

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The integer mean m drops the fraction. (100,110,120) has m = 110 and a spread of 100 + 0 + 100 =
// 200, so it is greyish; (90,110,130) gives 800 and is chromatic.
bool greyish(const Rgb& c) {
  const int m = (c.r + c.g + c.b) / 3;
  return (c.r - m) * (c.r - m) + (c.g - m) * (c.g - m) + (c.b - m) * (c.b - m) <= kGreyLimit;
}
int squared(const Rgb& a, const Rgb& b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}
// Each channel is cut to its top four bits, packed as red, green, blue. (200,100,50) gives 12, 6,
// 3 and cell 16 * (16 * 12 + 6) + 3 = 3171; white gives 4095 + 4096 = 8191, the last index below
// kCells.
int cell_of(const Rgb& c) {
  return 16 * (16 * (16 * c.r / 256) + 16 * c.g / 256) + 16 * c.b / 256 + (greyish(c) ? 4096 : 0);
}

// Sums of component means, not of pixels: a component counts once however large it is, so count
// ranks colours by number of components.
struct Cell {
  long r = 0, g = 0, b = 0;
  int count = 0;
};

// colour comes from the first walk and is only used for matching. r, g, b and count gather the
// components assigned in the second walk and give the layer's final colour. The mask belongs to
// the entry until build_layers moves it into a layer.
struct PaletteEntry {
  Rgb colour;
  bool grey = false;
  long r = 0, g = 0, b = 0;
  int count = 0;
  int assigned = 0;  // components given this colour so far
  MRX_IMAGE mask{};
};

// The leftmost pixel is the highest bit of its byte: x = 10 is bit 0x20 of byte 1.
inline bool bit(const MRX_IMAGE& image, int x, int y) {
  return (image.data[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] >> (7 - (x & 7))) & 1;
}
inline void set_bit(MRX_IMAGE& image, int x, int y) {
  image.data[static_cast<std::size_t>(y) * image.bytes_per_line + (x >> 3)] |= static_cast<unsigned char>(0x80 >> (x & 7));
}

int popcount8(unsigned v) { return __builtin_popcount(v & 0xFF); }

// White-on-black: at least 1.25 times as many black pixels as white ones.
bool white_on_black(const MRX_IMAGE& binary, const MRX_RECT& r) {
  long black = 0, total = 0;
  const int x1 = r.x + r.width - 1;
  for (int y = r.y; y < r.y + r.height; ++y) {
    const unsigned char* row = binary.data + static_cast<std::size_t>(y) * binary.bytes_per_line;
    for (int byte = r.x >> 3; byte <= x1 >> 3; ++byte) {
      unsigned mask = 0xFF;
      // Trims the first and last byte to the rectangle; both cuts apply when they are the same
      // byte. For x from 3 to 10 the masks are 0x1F and 0xE0, which count 5 + 3 = 8 pixels.
      if (byte == r.x >> 3) mask &= 0xFFu >> (r.x & 7);
      if (byte == x1 >> 3) mask &= 0xFFu << (7 - (x1 & 7));
      black += popcount8(row[byte] & mask);
      total += popcount8(mask);
    }
  }
  const long white = total - black;
  // The ratio in whole numbers: 56 black and 44 white pass (220 <= 224), 55 and 45 do not (225 >
  // 220). The test on total keeps an empty rectangle from passing as 0 <= 0.
  return 5 * white <= 4 * black && total > 0;
}

// One preparation call's state.
struct Preparation {
  BITMAPINFOHEADER* dib = nullptr;
  int width = 0, height = 0, xdpi = 0, ydpi = 0;
  // Borrowed from the current page, so the destructor leaves it alone; the page must outlive this
  // object.
  const MRX_IMAGE* binary = nullptr;
  MRX_IMAGE inverted{};
  std::vector<Cell> cells;
  std::vector<PaletteEntry> palette;
  // The engine's own component images of the region being worked on.
  MRX_IMAGE** images = nullptr;
  int image_count = 0;
  // Tells the second walk over a region that the component images are already there.
  bool images_held = false;

  // Cleans up after early error returns too. Masks already handed to a layer have been reset in
  // the palette, so they are not freed twice.
  ~Preparation() {
    release_images();
    free_image(inverted);
    for (PaletteEntry& e : palette) free_image(e.mask);
  }
  void release_images() {
    for (int i = 0; images && i < image_count; ++i) {
      if (images[i]) {
        heap_free(images[i]->data);
        heap_free(images[i]);
      }
    }
    heap_free(images);
    images = nullptr;
    image_count = 0;
    images_held = false;
  }
};

// The mean colour of a component and the number of pixels counted.
struct Mean {
  Rgb colour;
  long pixels = 0;
};

Mean mean_colour(const Preparation& p, const _OUTBOX& c, const MRX_IMAGE* own, bool reversed) {
  const OriginalReader reader(p.dib);
  long r = 0, g = 0, b = 0, n = 0;
  // For a component touching the page border, the rim test below replaces the neighbours above and
  // below by the pixel itself, so only the horizontal neighbours can reject it.
  const bool page_edge = c.x0 == 0 || c.y0 == 0 || c.x1 >= p.width - 1 || c.y1 >= p.height - 1;
  const MRX_IMAGE& labelled = reversed ? p.inverted : *p.binary;
  // The component's pixel (x, y) of the page: set in its own image or in the
  // labelled image.
  auto set_at = [&](int x, int y) {
    // Positions outside the box or the page count as not set, which lets the rim test ask for
    // neighbours without checking bounds itself.
    if (x < c.x0 || x > c.x1 || y < c.y0 || y > c.y1 || x < 0 || y < 0 || x >= p.width || y >= p.height) return false;
    // The component's own image starts at the box's top left corner. The labelled image is the
    // fallback, and there the box may also hold pixels of other components.
    if (own) {
      const int u = x - c.x0, v = y - c.y0;
      return u < own->width && v < own->height && bit(*own, u, v);
    }
    return bit(labelled, x, y);
  };
  for (int y = std::max<int>(c.y0, 0); y <= std::min<int>(c.y1, p.height - 1); ++y) {
    for (int x = std::max<int>(c.x0, 0); x <= std::min<int>(c.x1, p.width - 1); ++x) {
      if (!set_at(x, y)) continue;
      // The first four set pixels are taken without the rim test, so a stroke too thin to have an
      // inside still yields a colour instead of n = 0.
      if (reversed && n >= 4) {
        // Inside light text only: the rim takes the dark ground's colour.
        const int up = page_edge ? y : y - 1, down = page_edge ? y : y + 1;
        const int right = page_edge && x + 1 >= p.width ? x : x + 1;
        if (!set_at(x - 1, y) || !set_at(right, y) || !set_at(x, up) || !set_at(x, down)) continue;
      }
      reader.add(x, y, r, g, b);
      ++n;
    }
  }
  Mean m;
  m.pixels = n;
  // With no pixels the colour stays black and pixels stays 0; the caller has to check pixels
  // before using the colour.
  if (n) m.colour = Rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
  return m;
}

// Greyish and chromatic colours are never matched with each other. A greyish colour takes the
// nearest greyish entry at whatever distance, while a chromatic one is refused beyond the limit: a
// difference of (40,40,0) is 3200 > 3136 and gives -1. On a tie the earlier entry wins, which is
// the more frequent or equally frequent colour.
int nearest_palette_colour(const std::vector<PaletteEntry>& palette, const Rgb& c) {
  const bool grey = greyish(c);
  int best = -1, best_distance = 0;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (palette[i].grey != grey) continue;
    const int d = squared(palette[i].colour, c);
    if (best < 0 || d < best_distance) {
      best = static_cast<int>(i);
      best_distance = d;
    }
  }
  if (!grey && best >= 0 && best_distance > kChromaticLimit) return -1;
  return best;
}

// Draws a component into a palette colour's mask.
void draw_component(const Preparation& p, PaletteEntry& e, const MRX_RECT& region, const _OUTBOX& c,
                    const MRX_IMAGE* own, bool reversed) {
  // Component coordinates are those of the page, mask coordinates those of the region, so pixels
  // outside either are skipped. Bits are only ever set, which lets many components share one mask.
  const MRX_IMAGE& labelled = reversed ? p.inverted : *p.binary;
  for (int y = c.y0; y <= c.y1; ++y) {
    const int my = y - region.y;
    if (my < 0 || my >= e.mask.height || y < 0 || y >= p.height) continue;
    for (int x = c.x0; x <= c.x1; ++x) {
      const int mx = x - region.x;
      if (mx < 0 || mx >= e.mask.width || x < 0 || x >= p.width) continue;
      const bool on = own ? (x - c.x0 < own->width && y - c.y0 < own->height && bit(*own, x - c.x0, y - c.y0))
                          : bit(labelled, x, y);
      if (on) set_bit(e.mask, mx, my);
    }
  }
}

// Walks the region's components: without a palette it fills the histogram,
// with one it assigns each component to its colour and draws it. 0, or 1.
int walk_components(Preparation& p, const MRX_RECT& region, bool reversed, bool assign) {
  const int x0 = region.x, y0 = region.y, x1 = region.x + region.width - 1, y1 = region.y + region.height - 1;
  // Labels one pixel beyond the region where there is room, so that a component running over the
  // region's edge shows itself by touching the wider frame. A region spanning x = 100 to 199 is
  // labelled from 99 to 200.
  const int lx0 = x0 >= 2 ? x0 - 1 : x0, ly0 = y0 >= 2 ? y0 - 1 : y0;
  const int lx1 = x1 + 1 < p.width ? x1 + 1 : x1, ly1 = y1 + 1 < p.height ? y1 + 1 : y1;
  const MRX_IMAGE& labelled = reversed ? p.inverted : *p.binary;
  _OUTBOX* list = nullptr;
  // Once this call has been made, each way out of the function goes through MRX2CsLabelFree, and
  // the list must not be used after that.
  jchar().Ocr2GetRect(labelled.data, labelled.bytes_per_line, static_cast<short>(lx0), static_cast<short>(ly0),
                      static_cast<short>(lx1), static_cast<short>(ly1), &list);
  int count = 0;
  for (_OUTBOX* c = list; c; c = c->next) ++count;
  // The images are fetched in the first walk and found by index in the second, so both walks must
  // label the same area and meet the components in the same order.
  if (!p.images_held && count > 0) {
    p.images = static_cast<MRX_IMAGE**>(heap_alloc(sizeof(MRX_IMAGE*) * static_cast<std::size_t>(count)));
    if (!p.images) {
      jchar().MRX2CsLabelFree();
      return MRX_ERR_MEMORY;
    }
    p.image_count = count;
    p.images_held = true;
    MRX_RECT area{static_cast<short>(x0), static_cast<short>(y0), static_cast<short>(x1 - x0),
                  static_cast<short>(y1 - y0)};
    if (jchar().MRX2GetBrunImage(list, &labelled, p.images, &area) != 0) {
      jchar().MRX2CsLabelFree();
      return MRX_ERR_MEMORY;
    }
  }
  int index = 0;
  for (_OUTBOX* c = list; c; c = c->next, ++index) {
    // The box corners are inclusive, so ex and ey are one less than the size in pixels. At 300 dpi
    // an ex of 200 gives 200 * 72 / 300 = 48 points and the component is skipped.
    const int ex = c->x1 - c->x0, ey = c->y1 - c->y0;
    const double points = std::max(ex * 72.0 / p.xdpi, ey * 72.0 / p.ydpi);
    if (points >= kLargestPoints) continue;
    // A component on the frame may continue outside the region, so it is left out. Where the frame
    // lies on the page border nothing can continue, and the component is kept.
    if ((c->x0 == lx0 && lx0 != 0) || (c->y0 == ly0 && ly0 != 0) || (c->x1 == lx1 && lx1 != p.width - 1) ||
        (c->y1 == ly1 && ly1 != p.height - 1)) {
      continue;
    }
    const MRX_IMAGE* own = p.images && index < p.image_count ? p.images[index] : nullptr;
    if (own && !own->data) own = nullptr;
    const Mean m = mean_colour(p, *c, own, reversed);
    if (m.pixels == 0) continue;  // nothing of it to measure
    if (!assign) {
      // Only components at least 6 pixels wide and high may propose a colour. Smaller ones are
      // still matched and drawn in the second walk.
      if (ex > 4 && ey > 4) {
        Cell& cell = p.cells[static_cast<std::size_t>(cell_of(m.colour))];
        cell.r += m.colour.r;
        cell.g += m.colour.g;
        cell.b += m.colour.b;
        ++cell.count;
      }
      continue;
    }
    const int k = nearest_palette_colour(p.palette, m.colour);
    // Without a fitting colour the component goes into no mask.
    if (k < 0) continue;
    PaletteEntry& e = p.palette[static_cast<std::size_t>(k)];
    // Specks count for no colour: the first component of a colour when it is
    // a point, later ones up to 5 x 5 pixels or one pixel thin.
    const bool speck = e.assigned == 0 ? (ex <= 1 && ey <= 1) : ((ex <= 4 && ey <= 4) || ex == 1 || ey == 1);
    // Specks raise this as well, so the milder speck test applies to the first component of a
    // colour only, whatever its size.
    ++e.assigned;
    if (!speck) {
      e.r += m.colour.r;
      e.g += m.colour.g;
      e.b += m.colour.b;
      ++e.count;
    }
    // A single pixel is not drawn, although it has counted as assigned. Other specks are drawn
    // without influencing the layer's colour.
    if (ex >= 1 || ey >= 1) draw_component(p, e, region, *c, own, reversed);
  }
  jchar().MRX2CsLabelFree();
  return MRX_OK;
}

// The region's colours, most frequent first, at most 12.
int build_palette(Preparation& p, const MRX_RECT& region, bool reversed) {
  // Clearing does not free masks, so those of the previous region must have been moved to layers
  // or freed by now.
  p.palette.clear();
  p.cells.assign(kCells, Cell{});
  const int walked = walk_components(p, region, reversed, false);
  if (walked != MRX_OK) return walked;
  std::vector<int> order;
  for (int i = 0; i < kCells; ++i) {
    if (p.cells[static_cast<std::size_t>(i)].count > 0) order.push_back(i);
  }
  // The stable sort keeps equally frequent cells in index order, chromatic before greyish, so the
  // same page gives the same palette.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return p.cells[static_cast<std::size_t>(a)].count > p.cells[static_cast<std::size_t>(b)].count;
  });
  for (int i : order) {
    if (static_cast<int>(p.palette.size()) >= PDF_MAX_COLOURS) break;
    const Cell& cell = p.cells[static_cast<std::size_t>(i)];
    const Rgb c{static_cast<int>(cell.r / cell.count), static_cast<int>(cell.g / cell.count),
                static_cast<int>(cell.b / cell.count)};
    const bool grey = greyish(c);
    bool near = false;
    // A colour close to an accepted one is dropped, not averaged into it; its components find
    // their entry in the second walk. Greys 40 and 90 are one colour (3 * 50 * 50 = 7500 <= 9216),
    // greys 40 and 100 are two (10800).
    for (const PaletteEntry& e : p.palette) {
      if (e.grey == grey && squared(e.colour, c) <= (grey ? kGreyNear : kChromaticNear)) near = true;
    }
    if (near) continue;
    PaletteEntry e;
    e.colour = c;
    e.grey = grey;
    p.palette.push_back(e);
  }
  return MRX_OK;
}

int build_layers(Preparation& p, const std::vector<PdfRegion>& regions, PDF_REGION_IMAGE* images) {
  // Counts the layered regions, including those that end up without layers, so that images[e]
  // stays in step with the layered entries of the list.
  int e = 0;
  for (const PdfRegion& region : regions) {
    if (!pdf_layered(region.type)) continue;
    const bool reversed = pdf_reversed(region.type);
    // The inverted copy covers the whole page and is made at the first reversed region, then kept
    // for later ones.
    if (reversed && !p.inverted.data) {
      MRX_RECT whole{0, 0, p.binary->width, p.binary->height};
      if (CopyAndReverseImage(p.binary, &p.inverted, &whole) != MRX_OK) return MRX_ERR_MEMORY;
    }
    const int built = region.rect.width > 0 && region.rect.height > 0 ? build_palette(p, region.rect, reversed) : 0;
    if (built != MRX_OK) return built;
    if (region.rect.width <= 0 || region.rect.height <= 0 || p.palette.empty()) {
      p.palette.clear();
      ++e;
      continue;
    }
    // Rows are padded to whole 16-bit words: a width of 100 gives 115 / 16 * 2 = 14 bytes.
    const short bpl = static_cast<short>((region.rect.width + 15) / 16 * 2);
    for (PaletteEntry& entry : p.palette) {
      entry.mask.data = static_cast<unsigned char*>(
          heap_alloc(static_cast<std::size_t>(region.rect.height + 16) * static_cast<std::size_t>(bpl)));
      if (!entry.mask.data) return MRX_ERR_MEMORY;
      entry.mask.width = region.rect.width;
      entry.mask.height = region.rect.height;
      entry.mask.bytes_per_line = bpl;
    }
    const int assigned = walk_components(p, region.rect, reversed, true);
    p.release_images();
    if (assigned != MRX_OK) return assigned;
    PDF_REGION_IMAGE& element = images[e];
    for (PaletteEntry& entry : p.palette) {
      // Nothing but specks, or nothing at all, was assigned to this colour. There is no mean to
      // divide out, so the colour and whatever was drawn in its mask are dropped.
      if (entry.count == 0) {
        free_image(entry.mask);
        continue;
      }
      PDF_COLOR_LAYER& layer = element.layer[element.layers++];
      // The layer gets the mean of the components really assigned to it, which can differ from the
      // palette colour they were matched against.
      layer.red = static_cast<int>(entry.r / entry.count);
      layer.green = static_cast<int>(entry.g / entry.count);
      layer.blue = static_cast<int>(entry.b / entry.count);
      layer.mask = entry.mask;
      layer.rect = region.rect;
      // The layer owns the mask from here on; without this reset the palette's clean-up would free
      // it as well.
      entry.mask = MRX_IMAGE{};
      // Ends up as the index of the last element with layers plus one, so elements without layers
      // in between are included.
      images[0].count = e + 1;
    }
    p.palette.clear();
    ++e;
  }
  return MRX_OK;
}

// The caller's list in engine types, clipped to the page; white-on-black
// text judged on the binary image.
std::vector<PdfRegion> convert_regions(const PDF_REGION* regions, const MRX_IMAGE& binary, int width, int height) {
  std::vector<PdfRegion> out;
  for (const PDF_REGION* r = regions; r; r = r->next) {
    short type = r->type;
    // The caller's types 2 and 3 are swapped in the engine's numbering, and values outside 0 to 4
    // become 0.
    if (type == 2) {
      type = 3;
    } else if (type == 3) {
      type = 2;
    } else if (type < 0 || type > 4) {
      type = 0;
    }
    // Both edges are clipped, so x = -10 with width 50 becomes x = 0 with width 40. A region
    // wholly off the page gets size 0 but stays in the list, keeping its place.
    const int x0 = std::max<int>(r->x, 0), y0 = std::max<int>(r->y, 0);
    const int x1 = std::min<int>(r->x + r->width, width), y1 = std::min<int>(r->y + r->height, height);
    PdfRegion region{MRX_RECT{static_cast<short>(x0), static_cast<short>(y0), static_cast<short>(std::max(x1 - x0, 0)),
                              static_cast<short>(std::max(y1 - y0, 0))},
                     type};
    if ((type == 0 || type == 1) && region.rect.width > 0 && region.rect.height > 0 &&
        white_on_black(binary, region.rect)) {
      region.type = static_cast<short>(type + 128);
    }
    out.push_back(region);
  }
  return out;
}

// The caller's current page, kept aside while the PDF page is worked on:
// its record with the derived images, and its reserve boxes.
struct SavedPage {
  PageState state;
  std::vector<RESERVE_BOX> boxes;

  // The copied record takes over the image pointers. Clearing them in the page keeps the PDF work
  // from freeing or overwriting the caller's images.
  SavedPage() {
    PageState& p = page();
    state = p;
    p.binary = MRX_IMAGE{};
    p.copy = MRX_IMAGE{};
    p.dbl.binary = MRX_IMAGE{};
    p.dbl.copy = MRX_IMAGE{};
    for (const RESERVE_BOX* b = GetBlockPtr(); b; b = b->next) boxes.push_back(*b);
  }
  // Frees the PDF page's images first, then rebuilds the engine-side state and the boxes. The
  // record is assigned last so that it overrides whatever those calls changed in the page.
  ~SavedPage() {
    PageState& p = page();
    free_image(p.binary);
    free_image(p.copy);
    free_image(p.dbl.binary);
    free_image(p.dbl.copy);
    VARNE_RemoveAll();
    if (state.original) VARNE_Initiate();
    VARNE_SetImageInfo(state.original, state.callback, state.xdpi, state.ydpi);
    for (const RESERVE_BOX& b : boxes) VARNE_AddToTail(b.x0, b.y0, b.x1, b.y1, b.kind, b.flag);
    // VARNE_AddToTail takes no reversed flag, so the flags are set afterwards by walking the new
    // list in the order the boxes were added.
    std::size_t i = 0;
    for (RESERVE_BOX* b = GetBlockPtr(); b && i < boxes.size(); b = b->next) b->reversed = boxes[i++].reversed;
    if (jchar().MRX2LayoutSetResolution) jchar().MRX2LayoutSetResolution(state.xdpi);
    p = state;
  }
};

int prepare(BITMAPINFOHEADER* dib, PDF_REGION* regions, PDF_REGION_IMAGE** out) {
  // The resolution comes from the first region: without a region, or with a
  // resolution of 0, the component sizes cannot be measured.
  if (!regions || !out || regions->xdpi <= 0 || regions->ydpi <= 0) return MRX_ERR_ARGUMENT;
  // Must exist before MRXSetOriginalImage replaces the current page. Its destructor restores the
  // caller's page on each return below, and runs after that of prep, which still points at the
  // page's binary image.
  const SavedPage saved;
  MRXSetOriginalImage(dib, regions->xdpi, regions->ydpi);
  PageState& p = page();
  const int made = MakeBinaryImage(&p.binary);
  if (made != MRX_OK) return made;
  const int bits = p.original->biBitCount;
  // A 1-bit page needs no colour analysis: the whole page becomes one layer. The mask is a copy
  // because the page's binary image is freed when saved is destroyed.
  if (bits == 1) {
    auto* images = static_cast<PDF_REGION_IMAGE*>(heap_alloc(sizeof(PDF_REGION_IMAGE)));
    if (!images) return MRX_ERR_MEMORY;
    MRX_IMAGE mask{};
    if (copy_image(p.binary, mask) != MRX_OK) {
      heap_free(images);
      return MRX_ERR_MEMORY;
    }
    images->count = 1;
    images->layers = 1;
    images->layer[0].mask = mask;
    images->layer[0].rect = MRX_RECT{0, 0, static_cast<short>(dib->biWidth), static_cast<short>(dib->biHeight)};
    *out = images;
    return MRX_OK;
  }
  // Other depths succeed without touching *out, as does a page with no layered region, so the
  // caller should set its pointer to null beforehand.
  if (bits != 8 && bits != 24) return MRX_OK;
  Preparation prep;
  prep.dib = dib;
  prep.width = dib->biWidth;
  prep.height = dib->biHeight;
  prep.xdpi = regions->xdpi;
  prep.ydpi = regions->ydpi;
  prep.binary = &p.binary;
  const std::vector<PdfRegion> list = convert_regions(regions, p.binary, prep.width, prep.height);
  const auto layered = std::count_if(list.begin(), list.end(), [](const PdfRegion& r) { return pdf_layered(r.type); });
  if (layered == 0) return MRX_OK;
  if (!jchar().Ocr2GetRect || !jchar().MRX2CsLabelFree || !jchar().MRX2GetBrunImage || !jchar().MRX2ImageExpansion) {
    return MRX_ERR_NOT_BOUND;
  }
  // One element per layered region. layers is only incremented later and count only set once a
  // layer exists, so this relies on heap_alloc returning zeroed memory.
  auto* images = static_cast<PDF_REGION_IMAGE*>(heap_alloc(sizeof(PDF_REGION_IMAGE) * static_cast<std::size_t>(layered)));
  if (!images) return MRX_ERR_MEMORY;
  *out = images;
  // *out is already set, so after a failure the layers finished so far can still be released
  // through MRXFreeRegionImage.
  const int built = build_layers(prep, list, images);
  if (built != MRX_OK) return built;
  // Runs only after all masks are complete, since it works from the finished layers.
  return CleanTextBackground(dib, list, images);
}

}  // namespace

}  // namespace fvocr

using namespace fvocr;

FVOCR_EXPORT int MRXPdfPreProc(BITMAPINFOHEADER* dib, PDF_REGION* regions, PDF_REGION_IMAGE** out) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcPdf);
    return prepare(dib, regions, out);
  });
}

FVOCR_EXPORT void MRXFreeRegionImage(PDF_REGION*, PDF_REGION_IMAGE* images) {
  guarded([&] {
    FVOCR_ENTRY_LOG(kSrcPdf);
    if (!images) return 0;
    // The first element counts the elements that hold layers.
    const int count = images->count;
    for (int e = 0; e < count; ++e) {
      // The clamp keeps a damaged layer count from running past the fixed array of slots.
      const int layers = std::clamp<int>(images[e].layers, 0, PDF_LAYER_SLOTS);
      for (int l = 0; l < layers; ++l) free_image(images[e].layer[l].mask);
    }
    heap_free(images);
    return 0;
  });
}
