/*
 * Joins two pages into one bitmap, each copied with an optional quarter turn. The composer checks
 * both records, works out the joint size and depth, allocates a block and fills it with the
 * interval colour before either page is copied, so whatever a shorter page leaves uncovered keeps
 * that colour. Each page then goes through the turning copy, which needs the other page for its
 * turned size alone and writes one output row at a time. The band over the seam is painted last,
 * over the pages' own pixels, and the finished block is handed to the output record.
 */
#include "imaging/geometry/compose.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/geometry/pixels.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {
namespace {

// An odd turn swaps the sides: a 300 by 200 page is 200 wide and 300 high at turns 1 and 3.
std::uint32_t turned_width(const QDL_IMG_INF& p, int turn) { return turn == 1 || turn == 3 ? p.dwHeight : p.dwWidth; }
std::uint32_t turned_height(const QDL_IMG_INF& p, int turn) { return turn == 1 || turn == 3 ? p.dwWidth : p.dwHeight; }

// One page line of the turned page, in the page's own packing: row r of the
// page turned by `turn`.
void turned_row(const PixelView& page, int turn, std::uint32_t r, std::uint8_t* out) {
  const std::uint32_t W = page.width, H = page.height;
  const unsigned depth = page.depth;
  switch (turn) {
    case 0:
      std::memcpy(out, page.line(r), (std::uint64_t{W} * depth + 7) / 8);
      return;
    case 2: {
      const std::uint8_t* src = page.line(H - 1 - r);
      for (std::uint32_t x = 0; x < W; ++x) put_sample(out, depth, x, get_sample(src, depth, W - 1 - x));
      return;
    }
    case 1: {  // column W - 1 - r, from line 0 down
      const std::uint32_t c = W - 1 - r;
      if (depth == 8) {
        for (std::uint32_t x = 0; x < H; ++x) out[x] = page.line(x)[c];
      } else if (depth == 24) {
        for (std::uint32_t x = 0; x < H; ++x) std::memcpy(out + 3 * std::uint64_t{x}, page.line(x) + 3 * std::uint64_t{c}, 3);
      } else {
        // Samples smaller than a byte are put in one by one, so the row is cleared first and
        // nothing of the previous row stays in the unused bits of its last byte.
        std::memset(out, 0, (std::uint64_t{H} * depth + 7) / 8);
        for (std::uint32_t x = 0; x < H; ++x) put_sample(out, depth, x, get_sample(page.line(x), depth, c));
      }
      return;
    }
    default: {  // column r, from the last line up
      if (depth == 8) {
        for (std::uint32_t x = 0; x < H; ++x) out[x] = page.line(H - 1 - x)[r];
      } else if (depth == 24) {
        for (std::uint32_t x = 0; x < H; ++x)
          std::memcpy(out + 3 * std::uint64_t{x}, page.line(H - 1 - x) + 3 * std::uint64_t{r}, 3);
      } else {
        std::memset(out, 0, (std::uint64_t{H} * depth + 7) / 8);
        for (std::uint32_t x = 0; x < H; ++x) put_sample(out, depth, x, get_sample(page.line(H - 1 - x), depth, r));
      }
      return;
    }
  }
}

// Fills the pixel area of a view with the interval colour.
void fill_colour(const PixelView& v, int intvlColor, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                 std::uint32_t y1) {
  // The two branches below pass opposite values: a set bit is black on a 1-bit page, while at the
  // other depths all bits set stand for white.
  const bool white = intvlColor == IMG_FLT_COMP_WHITE;
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* line = v.line(y);
    if (v.depth == 1) {
      write_bits(line, x0, x1, !white);
    } else {
      write_bits(line, std::uint64_t{x0} * v.depth, std::uint64_t{x1} * v.depth, white);
    }
  }
}

}  // namespace

int ImgFltRotateBlit(const QDL_IMG_INF* page, int place, int turn, const QDL_IMG_INF* other, int otherTurn,
                     const QDL_IMG_INF* output) {
  if (!page || !output || !page->pOrgImg || !output->pOrgImg) return IMG_FLT_RC_RECORD;
  const unsigned outDepth = output->bitsPixel, depth = page->bitsPixel;
  if (!(outDepth == 1 || outDepth == 4 || outDepth == 8 || outDepth == 24)) return IMG_FLT_RC_COMPOSE;
  // The one conversion offered is from 1 bit to 24 bits; any other difference in depth is refused.
  const bool expand = outDepth == 24 && depth == 1;
  if (depth != outDepth && !expand) return IMG_FLT_RC_COMPOSE;
  if (turn < 0 || turn > 3) return IMG_FLT_RC_COMPOSE;
  std::uint64_t ox = 0, oy = 0;
  // Places 0 and 2 start at the origin and need no second page. With a left page 100 pixels wide
  // after its turn, place 1 starts at column 100.
  if (place == 1 || place == 3) {
    if (!other) return IMG_FLT_RC_RECORD;
    if (place == 1) ox = turned_width(*other, otherTurn);
    if (place == 3) oy = turned_height(*other, otherTurn);
  }
  const std::uint32_t tw = turned_width(*page, turn), th = turned_height(*page, turn);
  // Checked before the first write and in 64 bits, so neither a wrapped sum nor a page that is too
  // large can reach past the output's lines.
  if (ox + tw > output->dwWidth || oy + th > output->dwHeight) return IMG_FLT_RC_COMPOSE;
  CurrentImage source(*page);
  const PixelView src = view_of(*page, source.pixels());
  const PixelView dst = view_of(*output, static_cast<std::byte*>(output->pOrgImg) +
                                             (output->dataDIB == IMG_FLT_ON ? pixel_offset(outDepth) : 0));
  // One turned row in the page's own depth, not the output's; expansion to 24 bits happens when
  // the row is written out.
  std::vector<std::uint8_t> row((std::uint64_t{std::max(tw, th)} * depth + 7) / 8 + 8);
  for (std::uint32_t r = 0; r < th; ++r) {
    std::uint8_t* out = dst.line(static_cast<std::uint32_t>(oy + r));
    // At 8 and 24 bits a row starts on a byte boundary whatever ox is, so it can be copied
    // directly. At 1 bit a page placed at column 13 starts at bit 5 of byte 1 and has to go
    // through copy_bits.
    if (turn == 0 && !expand && depth >= 8) {
      std::memcpy(out + ox * depth / 8, src.line(r), std::uint64_t{tw} * depth / 8);
      continue;
    }
    turned_row(src, turn, r, row.data());
    if (expand) {
      std::uint8_t* o = out + ox * 3;
      // A set bit becomes three zero bytes, which is black, and a clear bit three 0xFF bytes,
      // which is white.
      for (std::uint32_t x = 0; x < tw; ++x) std::memset(o + 3 * std::uint64_t{x}, get_sample(row.data(), 1, x) ? 0 : 0xFF, 3);
    } else {
      copy_bits(out, ox * depth, row.data(), 0, std::uint64_t{tw} * depth);
    }
  }
  return IMG_FLT_RC_OK;
}

int ImgFltComposeCore(const QDL_IMG_INF* first, const QDL_IMG_INF* second, const QDL_COMPO_INF* compo,
                      QDL_IMG_INF* output) {
  if (!first || !second || !compo || !output) return IMG_FLT_RC_RECORD;
  if (int rc = check_image_record(first)) return rc;
  if (int rc = check_image_record(second)) return rc;
  const int type = compo->type;
  if (type < 0 || type > 3) return IMG_FLT_RC_COMPOSE;
  const int t1 = compo->rotAngle1, t2 = compo->rotAngle2;
  if (t1 > 3 || t2 > 3) return IMG_FLT_RC_COMPOSE;
  const std::uint64_t w1 = turned_width(*first, t1), h1 = turned_height(*first, t1);
  const std::uint64_t w2 = turned_width(*second, t2), h2 = turned_height(*second, t2);
  const bool sideBySide = type == IMG_FLT_COMP_L1R2 || type == IMG_FLT_COMP_L2R1;
  // Pages of 100 by 200 and 150 by 180 give 250 by 200 side by side, and 150 by 380 one above the
  // other.
  const std::uint64_t width = sideBySide ? w1 + w2 : std::max(w1, w2);
  const std::uint64_t height = sideBySide ? std::max(h1, h2) : h1 + h2;
  // Sides are 16-bit in the bitmaps the library makes: a larger composite is
  // refused rather than wrapped.
  if (width > kMaxImageSide || height > kMaxImageSide) return IMG_FLT_RC_COMPOSE;
  // The deeper page sets the output depth and, when it has a header, serves as the model for the
  // new one. On equal depths this is the first page.
  const QDL_IMG_INF* deeper = second->bitsPixel > first->bitsPixel ? second : first;
  const unsigned depth = deeper->bitsPixel;
  for (const QDL_IMG_INF* p : {first, second}) {
    if (p->bitsPixel != depth && !(depth == 24 && p->bitsPixel == 1)) return IMG_FLT_RC_COMPOSE;
  }
  // Everything not replaced below, such as resolution and the header setting, is inherited from
  // the first page.
  QDL_IMG_INF out = *first;
  CurrentImage deep(*deeper);
  const bool withHeader = out.dataDIB == IMG_FLT_ON;
  std::byte* block = ImgFltAllocDIB(deeper->dataDIB == IMG_FLT_ON ? deep.block() : nullptr,
                                    static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                    static_cast<std::uint16_t>(depth), withHeader);
  if (!block) return IMG_FLT_RC_NO_MEMORY;
  out.pOrgImg = block;
  out.dwWidth = static_cast<std::uint32_t>(width);
  out.dwHeight = static_cast<std::uint32_t>(height);
  out.bitsPixel = static_cast<std::uint8_t>(depth);
  out.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  out.hOutBuff = nullptr;
  const PixelView v = view_of(out, block + (withHeader ? pixel_offset(depth) : 0));
  fill_colour(v, compo->intvlColor, 0, out.dwWidth, 0, out.dwHeight);

  // The seam is the turned width or height of the page placed at the origin, which is also where
  // the other page starts.
  int place1, place2;
  std::uint64_t seam;
  switch (type) {
    case IMG_FLT_COMP_L1R2: place1 = 0, place2 = 1, seam = w1; break;
    case IMG_FLT_COMP_L2R1: place1 = 1, place2 = 0, seam = w2; break;
    case IMG_FLT_COMP_T1B2: place1 = 2, place2 = 3, seam = h1; break;
    default: place1 = 3, place2 = 2, seam = h2; break;
  }
  int rc = ImgFltRotateBlit(first, place1, t1, second, t2, &out);
  if (!rc) rc = ImgFltRotateBlit(second, place2, t2, first, t1, &out);
  // The output record is still untouched here, so freeing the new block leaves the caller as
  // before the call.
  if (rc) {
    GlobalFree(GlobalHandle(block));
    return rc;
  }
  // The band over the seam, kept inside the output.
  const std::int64_t n = compo->interval;
  if (n > 0) {
    std::int64_t from;
    if (!sideBySide) {
      from = static_cast<std::int64_t>(seam) - (n + 1) / 2;
    } else if (depth == 1) {
      // At 1 bit an odd interval puts its extra pixel after the seam: seam 100 and interval 5 give
      // columns 98 to 102, where the other rounding gives 97 to 101.
      from = static_cast<std::int64_t>(seam) - n / 2;
    } else if (depth == 4) {
      // The start is rounded down to an even column, a byte boundary at two pixels per byte: seam
      // 100 and interval 5 give 97, then 96, so columns 96 to 100.
      from = (static_cast<std::int64_t>(seam) - (n + 1) / 2) & ~std::int64_t{1};
    } else {
      from = static_cast<std::int64_t>(seam) - (n + 1) / 2;
    }
    const std::int64_t limit = sideBySide ? out.dwWidth : out.dwHeight;
    // An interval wider than the page before the seam is cut at the edge: seam 3 and interval 10
    // give -2 to 8, painted as 0 to 8.
    const auto a = static_cast<std::uint32_t>(std::clamp<std::int64_t>(from, 0, limit));
    const auto b = static_cast<std::uint32_t>(std::clamp<std::int64_t>(from + n, 0, limit));
    if (sideBySide) {
      fill_colour(v, compo->intvlColor, a, b, 0, out.dwHeight);
    } else {
      fill_colour(v, compo->intvlColor, 0, out.dwWidth, a, b);
    }
  }
  *output = out;
  // During the copies the record pointed at the new block. The first page's pointer is put back
  // before the block itself is handed over by the next call.
  output->pOrgImg = first->pOrgImg;
  ImgFltSetOutputDIB(block, output);
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
