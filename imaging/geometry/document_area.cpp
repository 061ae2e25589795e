/*
 * Finds the outermost paper pixels of a page as four points, and builds the half-size 1-bit edge
 * image and its row and column profiles. In 1-bit data a clear bit counts as paper and a set bit
 * as background. The depth-specific searches either read the page directly or, with clean set to
 * 1, go through a temporary 1-bit image in the shared work slot. Filling the slot releases what it
 * held before, so a result left there lasts until the next such call. The page's own pixels stay
 * unchanged, because cleaning and halving are done on the work image.
 */
#include "imaging/geometry/document_area.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "imaging/geometry/bilevel.h"
#include "imaging/geometry/masks.h"
#include "imaging/geometry/pixels.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {
namespace {

// The pixels a search reads: the caller's block, or the record's global
// block (locked for the search) with pixelSource 1.
class SearchPixels {
 public:
  // Picks the block once and skips the header when the record carries one, so pixels() points at
  // the first line. It is null when there is no block, which the callers that search a page
  // directly report as IMG_FLT_RC_RECORD.
  SearchPixels(const QDL_IMG_INF& image, int pixelSource) {
    std::uint8_t* block;
    // A record whose current image is a library block is read there too, so
    // a search never looks at a stale caller's block.
    if ((pixelSource == 1 || image.outBuffKind == IMG_FLT_MEMAREA_NEW) && image.hOutBuff) {
      locked_ = image.hOutBuff;
      block = static_cast<std::uint8_t*>(GlobalLock(locked_));
    } else {
      block = static_cast<std::uint8_t*>(image.pOrgImg);
    }
    pixels_ = block ? block + (image.dataDIB == IMG_FLT_ON ? pixel_offset(image.bitsPixel) : 0) : nullptr;
  }
  // The pointer from pixels() into a library block holds only while this object lives, so a search
  // has to finish within its scope.
  ~SearchPixels() {
    if (locked_) GlobalUnlock(locked_);
  }
  SearchPixels(const SearchPixels&) = delete;
  SearchPixels& operator=(const SearchPixels&) = delete;
  const std::uint8_t* pixels() const { return pixels_; }

 private:
  HGLOBAL locked_ = nullptr;
  const std::uint8_t* pixels_ = nullptr;
};

// The plain 1-bit search over the clamped area.
void find_points1(const std::uint8_t* bits, std::uint64_t stride, std::uint32_t width, std::uint32_t height,
                  const RECT& area, CropSquarePoints* out) {
  // The area is clamped to the image before any byte is read; x1 and y1 are exclusive. The
  // fallback points further down use the area as the caller gave it, not these clamped values.
  const std::int64_t x0 = std::max<std::int64_t>(area.left, 0), x1 = std::min<std::int64_t>(area.right, width);
  const std::int64_t y0 = std::max<std::int64_t>(area.top, 0), y1 = std::min<std::int64_t>(area.bottom, height);
  // The bytes b0 to b1 - 1 cover the area and bm splits each line in two. For columns 5 to 20 (x0
  // = 5, x1 = 21) this gives b0 = 0, b1 = 3 and bm = 1.
  const std::int64_t b0 = x0 / 8, b1 = (x1 + 7) / 8, bm = (b0 + b1) / 2, ym = (y0 + y1) / 2;
  // Set bits stand for columns outside the area. With x0 = 5 the mask is 0xF8, hiding pixels 0 to
  // 4 of the first byte; with x1 = 21 the last mask is 0x07, hiding pixels 21 to 23.
  const auto firstMask = static_cast<std::uint8_t>(~(0xFF >> (x0 & 7)));
  // An x1 on a byte boundary needs the separate 0: shifting by nothing would give 0xFF and hide
  // the whole last byte.
  const auto lastMask = static_cast<std::uint8_t>((x1 & 7) ? 0xFF >> (x1 & 7) : 0);
  // Forces the columns outside the area to background, so a byte other than 0xFF has a paper pixel
  // inside the area. Both masks apply when the area lies within one byte.
  auto byte_at = [&](std::int64_t y, std::int64_t b) -> std::uint8_t {
    std::uint8_t v = bits[stride * y + b];
    if (b == b0) v |= firstMask;
    if (b == b1 - 1) v |= lastMask;
    return v;
  };
  // Looks at the left half from the left edge inward, then at the right half from the right edge
  // inward. The point is therefore the leftmost paper pixel if the left half has one, and
  // otherwise the rightmost pixel of the line.
  auto line_hit = [&](std::int64_t y, IMG_FLT_POINT* p) {
    for (std::int64_t b = b0; b < bm; ++b) {
      const std::uint8_t v = byte_at(y, b);
      if (v != 0xFF) {
        *p = {static_cast<std::int32_t>(8 * b + kLeftmostZero[v]), static_cast<std::int32_t>(y)};
        return true;
      }
    }
    for (std::int64_t b = b1 - 1; b >= bm; --b) {
      const std::uint8_t v = byte_at(y, b);
      if (v != 0xFF) {
        *p = {static_cast<std::int32_t>(8 * b + kRightmostZero[v]), static_cast<std::int32_t>(y)};
        return true;
      }
    }
    return false;
  };
  // Top is the first line with paper going down and bottom the first going up. An area without
  // paper yields its own top left and bottom right corners.
  bool found = false;
  for (std::int64_t y = y0; y < y1 && !found; ++y) found = line_hit(y, &out->top);
  if (!found) out->top = {area.left, area.top};
  found = false;
  for (std::int64_t y = y1 - 1; y >= y0 && !found; --y) found = line_hit(y, &out->bottom);
  if (!found) out->bottom = {area.right - 1, area.bottom - 1};

  // Goes through byte columns from the left and stops after the first one with paper, since later
  // bytes can only hold larger x. All its lines must be read, because a lower line may have a
  // pixel further left within the same byte.
  std::int64_t M = std::int64_t{area.right} - 1, row = std::int64_t{area.bottom} - 1;
  for (std::int64_t b = b0; b < b1; ++b) {
    bool hit = false;
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint8_t v = byte_at(y, b);
      if (v == 0xFF) continue;
      hit = true;
      const std::int64_t x = 8 * b + kLeftmostZero[v];
      if (x < M || (x == M && y > ym)) M = x, row = y;
    }
    if (hit) break;
  }
  out->left = {static_cast<std::int32_t>(M), static_cast<std::int32_t>(row)};

  // The mirror of the left search: byte columns from the right, the largest x wins, and ties
  // follow the same rule about the middle line.
  std::int64_t O = area.left, orow = area.top;
  for (std::int64_t b = b1 - 1; b >= b0; --b) {
    bool hit = false;
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint8_t v = byte_at(y, b);
      if (v == 0xFF) continue;
      hit = true;
      const std::int64_t x = 8 * b + kRightmostZero[v];
      if (x > O || (x == O && y > ym)) O = x, orow = y;
    }
    if (hit) break;
  }
  // O still at area.left means that no paper was found to the right of the area's first column;
  // the point then goes to the last column.
  if (O == area.left) O = std::int64_t{area.right} - 1;
  out->right = {static_cast<std::int32_t>(O), static_cast<std::int32_t>(orow)};
}

// The plain search of a grey or colour page over the whole image; paper(line,
// x) tells whether a pixel is brighter than the black level.
template <class Paper>
void find_points_deep(const std::uint8_t* pixels, std::uint64_t stride, std::uint32_t w, std::uint32_t h, Paper paper,
                      CropSquarePoints* out) {
  // One pass over the lines gathers all four points. The -1 in minX and maxX means that no line
  // with paper has been seen yet.
  std::int64_t minX = -1, minRow = 0, maxX = -1, maxRow = 0;
  bool anyTop = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* line = pixels + stride * y;
    std::int64_t first = -1;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (paper(line, x)) {
        first = x;
        break;
      }
    }
    if (first < 0) continue;
    std::int64_t last = first;
    // Stops short of first, so a line with a single paper pixel has last equal to first and no
    // pixel is tested twice from the right.
    for (std::int64_t x = w - 1; x > first; --x) {
      if (paper(line, static_cast<std::uint32_t>(x))) {
        last = x;
        break;
      }
    }
    if (!anyTop) {
      out->top = {static_cast<std::int32_t>(first), static_cast<std::int32_t>(y)};
      anyTop = true;
    }
    // Overwritten on each line with paper, so the last such line remains. Top and bottom both take
    // the first paper pixel of their line, not its middle.
    out->bottom = {static_cast<std::int32_t>(first), static_cast<std::int32_t>(y)};
    // The strict comparisons keep the upper line when several share the same extreme column,
    // unlike the tie rule of find_points1.
    if (minX < 0 || first < minX) minX = first, minRow = y;
    if (last > maxX) maxX = last, maxRow = y;
  }
  // A page with no pixel above the level is reported as the full page, so the caller still gets
  // usable corners.
  if (!anyTop) {
    out->top = {0, 0};
    out->bottom = {static_cast<std::int32_t>(w) - 1, static_cast<std::int32_t>(h) - 1};
    out->left = {0, 0};
    out->right = {static_cast<std::int32_t>(w) - 1, static_cast<std::int32_t>(h) - 1};
    return;
  }
  out->left = {static_cast<std::int32_t>(minX), static_cast<std::int32_t>(minRow)};
  out->right = {static_cast<std::int32_t>(maxX), static_cast<std::int32_t>(maxRow)};
}

RECT whole_of(const QDL_IMG_INF& image) {
  return RECT{0, 0, static_cast<LONG>(image.dwWidth), static_cast<LONG>(image.dwHeight)};
}

// Locks a handed-over mask and describes it in the work slot as the
// caller's block (ORGN), keeping the handle for its release.
void adopt_work_block(QDL_IMG_INF& slot) {
  slot.pOrgImg = GlobalLock(slot.hOutBuff);
  // With this kind and pixelSource 0, SearchPixels reads pOrgImg as it stands and takes no lock of
  // its own.
  slot.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  slot.dataDIB = IMG_FLT_ON;  // masks always carry a header
}

// The work slot from a copy of the page's record and a new locked 1-bit mask.
void adopt_mask(const QDL_IMG_INF& page, std::byte* mask) {
  // The mask comes as a bare pointer, so GlobalHandle recovers the handle needed to free it. Size
  // and resolution are halved rounding down: 2481 pixels become 1240, and 300 dpi becomes 150.
  QDL_IMG_INF& slot = work_image();
  slot = page;
  slot.pOrgImg = mask;
  slot.hOutBuff = GlobalHandle(mask);
  slot.bitsPixel = 1;
  slot.dataDIB = IMG_FLT_ON;
  slot.dwWidth = page.dwWidth >> 1;
  slot.dwHeight = page.dwHeight >> 1;
  slot.imgDpiX = page.imgDpiX >> 1;
  slot.imgDpiY = page.imgDpiY >> 1;
  slot.outBuffKind = IMG_FLT_MEMAREA_ORGN;
}

// Builds the half-size threshold mask of a 4-, 8- or 24-bit page in the
// work slot. 0, 10 or the mask's code; the slot is empty on failure.
int half_mask(const QDL_IMG_INF& current, const QDL_IMG_FILTER_PARAM* param, bool background) {
  // The 24-bit threshold mask comes back as a new block, while the other builders take the slot
  // itself and replace its contents. The background masks exist for 8 and 24 bits, so background
  // must stay false for a 4-bit page.
  release_work_image();
  QDL_IMG_INF& slot = work_image();
  // The masks read the page's current block.
  CurrentImage pixels(current);
  // A private copy of the record that borrows the pointer held by pixels and has no handle of its
  // own. The mask must be finished before pixels goes out of scope.
  QDL_IMG_INF page = current;
  page.pOrgImg = pixels.block();
  page.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  page.hOutBuff = nullptr;
  if (page.bitsPixel == 24 && !background) {
    std::byte* mask = ImgFltHalfBilevel24(&page, param->blackLevel);
    if (!mask) return IMG_FLT_RC_NO_MEMORY;
    adopt_mask(page, mask);
    return IMG_FLT_RC_OK;
  }
  slot = page;
  slot.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  slot.hOutBuff = nullptr;
  QDL_IMG_FILTER_PARAM scratch = *param;
  scratch.binaryMode = IMG_FLT_THRESHOLD;
  int rc;
  if (background) {
    rc = page.bitsPixel == 24 ? ImgFltHalfBackground24(&slot) : ImgFltHalfBackground8(&slot);
  } else if (page.bitsPixel == 4) {
    // Four-bit samples run from 0 to 15, so the 8-bit black level is scaled down: 200 becomes 12.
    scratch.threshold = static_cast<std::uint8_t>(param->blackLevel >> 4);
    rc = ImgFltHalfBilevel4(&slot, &scratch);
  } else {
    scratch.threshold = param->blackLevel;
    rc = ImgFltHalfBilevel8(&slot, &scratch);
  }
  if (rc) {
    // Before the mask is built the slot describes the page's own block; clearing it keeps a failed
    // call from leaving that block behind as the work image.
    slot = QDL_IMG_INF{};
    return rc;
  }
  adopt_work_block(slot);
  return IMG_FLT_RC_OK;
}

// Rounds the edges down just as the mask size is rounded, so a right edge of 101 becomes 50 and
// stays within a mask 50 pixels wide.
RECT halved(const RECT& r) { return RECT{r.left >> 1, r.top >> 1, r.right >> 1, r.bottom >> 1}; }

// Runs the 1-bit search on a cleaned temporary image. A bilevel page is copied at full size, other
// depths become a half-size mask, so only the latter need the area halved and the points doubled.
// The slot is released again on each path after it was filled.
int clean_and_find(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, const RECT& area, CropSquarePoints* out) {
  const bool bilevel = image->bitsPixel == 1;
  int rc = bilevel ? make_work_copy(*image) : half_mask(*image, param, false);
  if (rc) return rc;
  QDL_IMG_INF& work = work_image();
  if (tuning::crop_remove_kind() == 1) {
    QDL_IMG_FILTER_PARAM noise = *param;
    // The window follows the resolution of the work image, which is halved for deeper pages.
    // Adding 127 rounds to the nearest whole number: 300 dpi gives 1627 / 254 = 6, and 150 dpi
    // gives 877 / 254 = 3.
    noise.noise_matrix = static_cast<std::uint16_t>((work.imgDpiX * 5 + 127) / 254);
    noise.noise_kind = IMG_FLT_RMVNS_WHITE;
    rc = ImgFltRemoveNoise(&work, &noise);
    if (rc) {
      release_work_image();
      return rc;
    }
  } else {
    ImgFltFillGapsH(&work, 15);
  }
  ImgFltFillGapsV(&work, 10, 40);
  const RECT searched = bilevel ? area : halved(area);
  SearchPixels pixels(work, 0);
  find_points1(pixels.pixels(), dib_stride(work.dwWidth, 1), work.dwWidth, work.dwHeight, searched, out);
  if (!bilevel) {
    // Back to page coordinates. The result is even, so it can lie one pixel off in a page of full
    // resolution: columns 98 and 99 both come from mask column 49 and are reported as 98.
    for (IMG_FLT_POINT* p : {&out->top, &out->bottom, &out->left, &out->right}) {
      p->x *= 2;
      p->y *= 2;
    }
  }
  release_work_image();
  return IMG_FLT_RC_OK;
}

template <class Paper>
int find_deep(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean, const RECT* area,
              CropSquarePoints* out, Paper paper) {
  // Shared by the 4-, 8- and 24-bit searches, which differ only in paper. The area counts only
  // with clean set to 1; pixelSource counts only without it.
  if (!image || !param || !out) return IMG_FLT_RC_RECORD;
  const RECT whole = whole_of(*image);
  if (clean == 1) return clean_and_find(image, param, area ? *area : whole, out);
  SearchPixels pixels(*image, pixelSource);
  if (!pixels.pixels()) return IMG_FLT_RC_RECORD;
  find_points_deep(pixels.pixels(), dib_stride(image->dwWidth, image->bitsPixel), image->dwWidth, image->dwHeight,
                   paper, out);
  return IMG_FLT_RC_OK;
}

}  // namespace

// Copies a 1-bit page, with its header if it has one, into a new block owned by the work slot. The
// size is worked out at 1 bit a pixel, so the image must be bilevel. The new block stays locked,
// with its handle kept for release_work_image.
int make_work_copy(const QDL_IMG_INF& image) {
  release_work_image();
  CurrentImage current(image);
  const bool dib = image.dataDIB == IMG_FLT_ON;
  const std::uint64_t size = *image_block_size(image.dwWidth, image.dwHeight, 1, dib);
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
  if (!handle) return IMG_FLT_RC_NO_MEMORY;
  void* block = GlobalLock(handle);
  std::memcpy(block, current.block(), static_cast<std::size_t>(size));
  QDL_IMG_INF& slot = work_image();
  slot = image;
  slot.pOrgImg = block;
  slot.hOutBuff = handle;
  slot.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  return IMG_FLT_RC_OK;
}

// Chooses the search by depth. The unnamed argument is ignored and pixelSource is passed as 0, so
// a library block is read only when the record marks it as its current image.
int ImgFltDetectDocumentArea(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int, int clean, const RECT* area,
                             CropSquarePoints* out) {
  if (!image) return IMG_FLT_RC_RECORD;
  const RECT whole = whole_of(*image);
  if (!area) area = &whole;
  switch (image->bitsPixel) {
    case 1: return ImgFltFindPaperPoints1(image, param, 0, clean, area, out);
    case 4: return ImgFltFindPaperPoints4(image, param, 0, clean, area, out);
    case 8: return ImgFltFindPaperPoints8(image, param, 0, clean, area, out);
    case 24: return ImgFltFindPaperPoints24(image, param, 0, clean, area, out);
    default: return IMG_FLT_RC_NOT_SUPPORTED;
  }
}

int ImgFltFindPaperPoints1(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                           const RECT* area, CropSquarePoints* out) {
  if (!image || !param || !out) return IMG_FLT_RC_RECORD;
  const RECT whole = whole_of(*image);
  if (!area) area = &whole;
  if (clean == 1) return clean_and_find(image, param, *area, out);
  SearchPixels pixels(*image, pixelSource);
  if (!pixels.pixels()) return IMG_FLT_RC_RECORD;
  find_points1(pixels.pixels(), dib_stride(image->dwWidth, 1), image->dwWidth, image->dwHeight, *area, out);
  return IMG_FLT_RC_OK;
}

int ImgFltFindPaperPoints4(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                           const RECT* area, CropSquarePoints* out) {
  // The level is taken before find_deep checks param, hence the test for null here. A black level
  // of 0x60 becomes 6, so sample 7 is paper and sample 6 is not.
  const unsigned level = param ? param->blackLevel >> 4 : 0;
  return find_deep(image, param, pixelSource, clean, area, out, [level](const std::uint8_t* line, std::uint32_t x) {
    return get_sample(line, 4, x) > level;
  });
}

int ImgFltFindPaperPoints8(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                           const RECT* area, CropSquarePoints* out) {
  const unsigned level = param ? param->blackLevel : 0;
  return find_deep(image, param, pixelSource, clean, area, out,
                   [level](const std::uint8_t* line, std::uint32_t x) { return line[x] > level; });
}

int ImgFltFindPaperPoints24(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, int pixelSource, int clean,
                            const RECT* area, CropSquarePoints* out) {
  const unsigned level = param ? param->blackLevel : 0;
  return find_deep(image, param, pixelSource, clean, area, out, [level](const std::uint8_t* line, std::uint32_t x) {
    const std::uint8_t* p = line + 3 * std::uint64_t{x};
    // All three channels must exceed the level. At level 64 a pixel of 200, 200, 30 is not paper,
    // so strong colours can count as background.
    return p[0] > level && p[1] > level && p[2] > level;
  });
}

// ---- Edge profiles -------------------------------------------------------

void ImgFltRowProfiles(const std::uint8_t* line0, std::int64_t stride, const RECT& area, std::int32_t* fromLeft,
                       std::int32_t* fromRight) {
  // The profiles are indexed by the absolute line number, not from area.top. The area is not
  // clamped, so it must lie inside the image and the arrays must reach area.bottom.
  if (area.right <= area.left) return;
  const std::int64_t b0 = area.left / 8, b1 = (std::int64_t{area.right} + 7) / 8;
  const auto firstMask = static_cast<std::uint8_t>(~(0xFF >> (area.left & 7)));
  const auto lastMask = static_cast<std::uint8_t>((area.right & 7) ? 0xFF >> (area.right & 7) : 0);
  for (std::int64_t y = area.top; y < area.bottom; ++y) {
    const std::uint8_t* line = line0 + stride * y;
    auto byte_at = [&](std::int64_t b) -> std::uint8_t {
      std::uint8_t v = line[b];
      if (b == b0) v |= firstMask;
      if (b == b1 - 1) v |= lastMask;
      return v;
    };
    // Only entries still at -1 are searched. The caller therefore presets the array to -1, and a
    // later call with another area fills just the lines that had no paper so far.
    if (fromLeft && fromLeft[y] == -1) {
      for (std::int64_t b = b0; b < b1; ++b) {
        const std::uint8_t v = byte_at(b);
        if (v != 0xFF) {
          fromLeft[y] = static_cast<std::int32_t>(8 * b + kLeftmostZero[v]);
          break;
        }
      }
    }
    if (fromRight && fromRight[y] == -1) {
      for (std::int64_t b = b1 - 1; b >= b0; --b) {
        const std::uint8_t v = byte_at(b);
        if (v != 0xFF) {
          fromRight[y] = static_cast<std::int32_t>(8 * b + kRightmostZero[v]);
          break;
        }
      }
    }
  }
}

// For each column of the area, finds the first line with paper from the top, from the bottom or
// both; a null array skips that side. Entries are indexed by absolute column, and those not at -1
// are kept.
void ImgFltColumnProfiles(const std::uint8_t* line0, std::int64_t stride, const RECT& area, std::int32_t* fromTop,
                          std::int32_t* fromBottom) {
  if (area.right <= area.left || area.bottom <= area.top) return;
  const std::int64_t b0 = area.left / 8, b1 = (std::int64_t{area.right} + 7) / 8;
  const auto firstMask = static_cast<std::uint8_t>(~(0xFF >> (area.left & 7)));
  const auto lastMask = static_cast<std::uint8_t>((area.right & 7) ? 0xFF >> (area.right & 7) : 0);
  auto side = [&](std::int32_t* profile, bool down) {
    if (!profile) return;
    for (std::int64_t b = b0; b < b1; ++b) {
      std::uint8_t mask = 0;
      if (b == b0) mask |= firstMask;
      if (b == b1 - 1) mask |= lastMask;
      std::uint8_t running = 0xFF;
      for (std::int64_t i = 0; i < std::int64_t{area.bottom} - area.top; ++i) {
        const std::int64_t y = down ? area.top + i : area.bottom - 1 - i;
        running = static_cast<std::uint8_t>((running & line0[stride * y + b]) | mask);
        if (running == 0xFF) continue;
        for (int bit = 0; bit < 8; ++bit) {
          if (!(running & (0x80 >> bit))) {
            std::int32_t& entry = profile[8 * b + bit];
            if (entry == -1) entry = static_cast<std::int32_t>(y);
          }
        }
        if ((running | mask) == mask) break;  // every column of the byte found
      }
    }
  };
  side(fromTop, true);
  side(fromBottom, false);
}

// Does one side of the column profile 32 columns at a time. It overwrites the entry of a column
// with paper whatever it held, and leaves a column without paper untouched, so the caller's preset
// marks those.
void ImgFltColumnProfileWords(const std::uint8_t* line0, std::int64_t strideWords, const RECT& area,
                              std::int32_t* profile, int fromTop) {
  if (area.right <= area.left || area.bottom <= area.top || !profile) return;
  const std::int64_t w0 = area.left / 32, w1 = (std::int64_t{area.right} + 31) / 32;
  // The same edge masks as in the byte version, for words: area.left = 40 gives a shift of 8 and
  // the mask 0xFF000000.
  const std::uint32_t firstMask = (area.left & 31) ? ~(~std::uint32_t{0} >> (area.left & 31)) : 0;
  const std::uint32_t lastMask = (area.right & 31) ? ~std::uint32_t{0} >> (area.right & 31) : 0;
  const std::int64_t stride = strideWords * 4;
  for (std::int64_t wi = w0; wi < w1; ++wi) {
    std::uint32_t edge = 0;
    if (wi == w0) edge |= firstMask;
    if (wi == w1 - 1) edge |= lastMask;
    std::uint32_t found = 0;
    for (std::int64_t i = 0; i < std::int64_t{area.bottom} - area.top; ++i) {
      const std::int64_t y = fromTop ? area.top + i : area.bottom - 1 - i;
      const std::uint8_t* p = line0 + stride * y + 4 * wi;
      // Joins the bytes with the first one on top, so the leftmost pixel is the highest bit
      // whatever the byte order of the machine.
      const std::uint32_t word = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
      // Columns that are clear here, not found on an earlier line and inside the area. Each is
      // entered once, at the first line met in the scan direction.
      std::uint32_t open = ~(word | found | edge);
      found |= open;
      while (open) {
        // The loop condition matters, as __builtin_clz is undefined for 0. A word of 0xFFFF7FFF
        // leaves 0x00008000 open, whose 16 leading zeros give column 32 * wi + 16.
        const int bit = __builtin_clz(open);
        profile[32 * wi + bit] = static_cast<std::int32_t>(y);
        open &= ~(0x80000000u >> bit);
      }
      if ((found | edge) == ~std::uint32_t{0}) break;
    }
  }
}

// ---- Edge image ------------------------------------------------------------

void ImgFltHalveBilevel(QDL_IMG_INF* image) {
  // Halves by keeping the even pixels of the even lines and dropping the rest, without averaging;
  // a mark one pixel wide on an odd column vanishes. An odd last line or column is lost.
  CurrentImage current(*image);
  auto* bits = reinterpret_cast<std::uint8_t*>(current.pixels());
  const std::uint32_t w = image->dwWidth, h = image->dwHeight, hw = w >> 1, hh = h >> 1;
  const std::uint64_t inStride = dib_stride(w, 1), outStride = dib_stride(hw, 1);
  // Output line k (from line 2k) starts before its source, so the lines can
  // be written in order in place; pairs of input bytes give one output byte.
  static const auto kEven = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
      int out = 0;
      // Gathers pixels 0, 2, 4 and 6 of a byte into the low four bits: 0xB2 has 1, 1, 0, 1 there
      // and becomes 0x0D. Two such halves make one output byte.
      for (int i = 0; i < 4; ++i) out |= ((v >> (7 - 2 * i)) & 1) << (3 - i);
      t[v] = static_cast<std::uint8_t>(out);
    }
    return t;
  }();
  std::vector<std::uint8_t> line(outStride);
  // A page one pixel wide halves to no columns: no line has bytes to write.
  for (std::uint32_t k = 0; outStride && k < hh; ++k) {
    const std::uint8_t* in = bits + inStride * (2 * std::uint64_t{k});
    std::memset(line.data(), 0, outStride);
    for (std::uint64_t j = 0; j < (std::uint64_t{hw} + 7) / 8; ++j) {
      const std::uint8_t a = in[2 * j], b = 2 * j + 1 < inStride ? in[2 * j + 1] : 0;
      line[j] = static_cast<std::uint8_t>(kEven[a] << 4 | kEven[b]);
    }
    // Clears the bits past the new width: with hw = 13 the mask 0xF8 keeps five pixels of the
    // second byte. Cleared padding looks like paper, so searches have to mask it, as their
    // last-byte masks do.
    if (hw & 7) line[hw / 8] &= static_cast<std::uint8_t>(0xFF << (8 - (hw & 7)));
    std::memcpy(bits + outStride * k, line.data(), outStride);
  }
  image->dwWidth = hw;
  image->dwHeight = hh;
  image->imgDpiX >>= 1;
  image->imgDpiY >>= 1;
  // The header in the block must agree with the record, as the line stride follows from the width.
  if (image->dataDIB == IMG_FLT_ON) {
    DibHeader header = read_header(current.block());
    header.biWidth = static_cast<std::int32_t>(hw);
    header.biHeight = static_cast<std::int32_t>(hh);
    write_header(current.block(), header);
  }
}

// Turns a strip of wLineWidth pixels along the left or right edge into background, so that the
// edge searches do not take it for paper.
void ImgFltRemoveWhiteLine(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param) {
  CurrentImage current(*image);
  auto* bits = reinterpret_cast<std::uint8_t*>(current.pixels());
  const std::uint32_t w = image->dwWidth;
  const std::uint64_t stride = dib_stride(w, 1);
  const std::uint32_t n = param->oldSpecInfo.wLineWidth;
  if (w == 0) return;
  for (std::uint32_t y = 0; y < image->dwHeight; ++y) {
    std::uint8_t* line = bits + stride * y;
    if (param->oldSpecInfo.wLineLoc == IMG_FLT_WLINE_LEFT) {
      // Pixels 0 .. n - 1, and pixel 8 * (n / 8) as the byte gathering starts
      // each byte with its first pixel set; never past the width.
      const std::uint32_t m = std::min(n, w);
      write_bits(line, 0, m, true);
      // With n = 16 this also sets pixel 16; with n = 12 pixel 8 is already in the strip. A width
      // of 0 still sets pixel 0.
      const std::uint32_t extra = 8 * (n / 8);
      if (extra < w) write_bits(line, extra, extra + 1, true);
    } else if (param->oldSpecInfo.wLineLoc == 2) {
      // On the right, a strip wider than the page leaves the line as it is, since w - n would wrap
      // around. Otherwise the fill runs through the padding to the end of the stride.
      if (n > w) continue;
      write_bits(line, w - n, stride * 8, true);
    }
  }
}

// Leaves a cleaned half-size 1-bit image in the work slot for the caller to read and release. On
// failure the slot is empty and the code is returned. White strip removal comes before the gap and
// noise filters, so they work on an image without the strip.
int ImgFltPrepareEdgeImage(const QDL_IMG_INF* page, const QDL_IMG_FILTER_PARAM* param) {
  release_work_image();
  int rc;
  switch (page->bitsPixel) {
    case 1:
      rc = make_work_copy(*page);
      // The copy is full size, so it is halved here to match the masks that the other depths get
      // directly.
      if (!rc) ImgFltHalveBilevel(&work_image());
      break;
    case 4: rc = half_mask(*page, param, false); break;
    case 8:
    case 24: rc = half_mask(*page, param, param->scannerID == 16); break;
    default: return IMG_FLT_RC_NOT_SUPPORTED;
  }
  if (rc) return rc;
  QDL_IMG_INF& edge = work_image();
  edge.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  if (param->oldSpecInfo.wLineLoc != 0) {
    QDL_IMG_FILTER_PARAM scratch = *param;
    // The strip width is given in page pixels but the edge image is half size: 9 becomes 4.
    scratch.oldSpecInfo.wLineWidth = static_cast<std::uint16_t>(param->oldSpecInfo.wLineWidth >> 1);
    ImgFltRemoveWhiteLine(&edge, &scratch);
  }
  const int delVerLineW = tuning::deskew().delVerLineW;
  if (param->scannerID == 16) {
    QDL_IMG_FILTER_PARAM noise = *param;
    // Ten times the factor used in clean_and_find, with the same rounding: an edge image of 150
    // dpi gives 7627 / 254 = 30.
    noise.noise_matrix = static_cast<std::uint16_t>((edge.imgDpiX * 50 + 127) / 254);
    noise.noise_kind = IMG_FLT_RMVNS_WHITE;
    // A noise removal that ran out of memory fails the edge image, which is
    // not left behind.
    if (int noise_rc = ImgFltRemoveNoise(&edge, &noise)) {
      release_work_image();
      return noise_rc;
    }
  } else {
    ImgFltFillGapsH(&edge, static_cast<std::uint16_t>(delVerLineW));
  }
  ImgFltFillGapsV(&edge, 10, 40);
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
