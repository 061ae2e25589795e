/*
 * Lays out, checks, allocates, copies, flips and fills bitmap blocks made of a header, a palette
 * and lines padded to four bytes. Sizes and offsets come from dib_stride and pixel_offset, so the
 * allocator, the record check and the pixel access agree. A page lives either in the caller's
 * pOrgImg or in a global block named by hOutBuff, and CurrentImage hides the difference. New
 * blocks leave ImgFltAllocDIB locked; ImgFltSetOutputDIB then records the handle and releases that
 * lock.
 */
#include "imaging/filters/dib.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// Sets bits [from, to) of a line, most significant bit first, to all ones or
// all zeros.
void fill_bits(std::byte* line, std::uint64_t from, std::uint64_t to, bool ones) {
  // An empty or reversed range changes nothing, and to - 1 below cannot wrap round.
  if (from >= to) return;
  const auto value = ones ? std::byte{0xFF} : std::byte{0x00};
  std::uint64_t first = from >> 3;
  const std::uint64_t last = (to - 1) >> 3;
  const unsigned head = static_cast<unsigned>(from & 7);
  const unsigned tail = static_cast<unsigned>(to & 7);
  // Changes only the masked bits, so neighbouring pixels in the same byte survive.
  auto apply = [&](std::uint64_t index, std::uint8_t mask) {
    auto b = std::to_integer<std::uint8_t>(line[index]);
    b = ones ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
    line[index] = std::byte{b};
  };
  if (first == last) {
    // Both ends lie in one byte, so the two masks are combined: bits 2 to 5 give 0x3F & 0xF8 =
    // 0x38.
    std::uint8_t mask = static_cast<std::uint8_t>(0xFFu >> head);
    if (tail) mask = static_cast<std::uint8_t>(mask & (0xFFu << (8 - tail)));
    apply(first, mask);
    return;
  }
  // Bits 3 to 13 take mask 0x1F in byte 0 here and 0xF8 in byte 1 at the end, with no whole byte
  // between.
  if (head) {
    apply(first, static_cast<std::uint8_t>(0xFFu >> head));
    ++first;
  }
  // When the range ends on a byte boundary the last byte is a whole one and belongs to the memset.
  std::uint64_t whole_end = tail ? last : last + 1;
  if (whole_end > first) std::memset(line + first, std::to_integer<int>(value), whole_end - first);
  if (tail) apply(last, static_cast<std::uint8_t>(0xFFu << (8 - tail)));
}

// Eight bits of a line starting at bit `bit` (which may lie up to 7 bits before
// the line), reading no byte at or beyond `limit_bytes`.
std::uint8_t fetch8(const std::byte* line, std::int64_t bit, std::uint64_t limit_bytes) {
  // At bit -3 the line's first eight bits move down by three. The upper three bits come out zero
  // and mean nothing; copy_bits masks them off.
  if (bit < 0) return static_cast<std::uint8_t>(fetch8(line, 0, limit_bytes) >> (-bit));
  const auto index = static_cast<std::uint64_t>(bit) >> 3;
  const unsigned shift = static_cast<unsigned>(bit & 7);
  // Bytes past the limit read as 0. The second byte is needed only when the eight bits straddle
  // two bytes.
  unsigned hi = index < limit_bytes ? std::to_integer<unsigned>(line[index]) : 0;
  unsigned lo = (shift && index + 1 < limit_bytes) ? std::to_integer<unsigned>(line[index + 1]) : 0;
  return static_cast<std::uint8_t>(((hi << 8 | lo) << shift) >> 8);
}

// Copies `count` bits from source bit `from` to destination bit `to`. When the
// two overlap, the destination must not lie after the source: bytes are
// written in ascending order and each reads only source bytes at or after it.
void copy_bits(std::byte* dst, std::uint64_t to, const std::byte* src, std::uint64_t from, std::uint64_t count,
               std::uint64_t src_limit_bytes) {
  // With no bits, end - 1 could wrap round when to is 0.
  if (count == 0) return;
  const std::uint64_t end = to + count;
  for (std::uint64_t j = to >> 3; j <= (end - 1) >> 3; ++j) {
    const std::uint64_t lo = std::max<std::uint64_t>(j * 8, to);
    const std::uint64_t hi = std::min<std::uint64_t>(j * 8 + 8, end);
    // Limits the write to the bits that belong to the copy. Four bits to position 3 give 0x1F &
    // 0xFE = 0x1E, so bits 3 to 6 change.
    std::uint8_t mask = static_cast<std::uint8_t>(0xFFu >> (lo - j * 8));
    mask = static_cast<std::uint8_t>(mask & (0xFFu << (j * 8 + 8 - hi)));
    // The source position that matches the first bit of destination byte j. It is negative when
    // the copy starts inside that byte and near the start of the source: from 0 to 3 gives -3.
    const std::int64_t source_bit = static_cast<std::int64_t>(from) + static_cast<std::int64_t>(j * 8) -
                                    static_cast<std::int64_t>(to);
    const std::uint8_t bits = fetch8(src, source_bit, src_limit_bytes);
    const auto old = std::to_integer<std::uint8_t>(dst[j]);
    dst[j] = std::byte{static_cast<std::uint8_t>((old & ~mask) | (bits & mask))};
  }
}

// Coordinates in 64 bits; right and bottom are exclusive.
struct NormalRect {
  std::int64_t left, top, right, bottom;
};

// Accepts corners in either order, which the fill functions rely on.
NormalRect normalised(const RECT& rect) {
  NormalRect r{rect.left, rect.top, rect.right, rect.bottom};
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

std::uint64_t clamp_to(std::int64_t value, std::uint64_t high) {
  // Must come before the cast, which would turn a negative value into a huge one and clamp it to
  // high.
  if (value < 0) return 0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(value), high);
}

// The copy geometry shared by the bit and byte forms; `copy_line` lays out one
// destination line from one source line (or fills it when source is null).
template <class CopyLine>
void copy_rect(const QDL_IMG_INF* image, const RECT& rect, const std::byte* source, std::byte* destination,
               CopyLine copy_line) {
  if (!image || !source || !destination) return;
  // Unlike the fills, a copy with reversed or empty corners does nothing. The destination must
  // hold bottom - top lines of the stride computed from the rectangle's own width.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  const unsigned depth = image->bitsPixel;
  const std::uint64_t source_stride = dib_stride(image->dwWidth, depth);
  const auto width = static_cast<std::int64_t>(rect.right) - rect.left;
  const std::uint64_t destination_stride = dib_stride(static_cast<std::uint64_t>(width), depth);
  // Columns left of the page become padding. With a page 4 wide and a rectangle from -2 to 6,
  // pad_left is 2, four columns are copied from x0 = 0, and the last two are left for copy_line to
  // fill.
  const std::int64_t pad_left = rect.left < 0 ? -static_cast<std::int64_t>(rect.left) : 0;
  const std::int64_t x0 = rect.left < 0 ? 0 : rect.left;
  const std::int64_t x1 = std::min<std::int64_t>(rect.right, image->dwWidth);
  const std::int64_t columns = std::max<std::int64_t>(0, x1 - x0);
  const std::int64_t lines = static_cast<std::int64_t>(rect.bottom) - rect.top;
  for (std::int64_t k = 0; k < lines; ++k) {
    const std::int64_t y = rect.top + k;
    std::byte* out = destination + static_cast<std::uint64_t>(k) * destination_stride;
    // A line above or below the page has no source, and copy_line fills it.
    const std::byte* in = (y >= 0 && y < static_cast<std::int64_t>(image->dwHeight))
                              ? source + static_cast<std::uint64_t>(y) * source_stride
                              : nullptr;
    copy_line(out, destination_stride, in, source_stride, static_cast<std::uint64_t>(pad_left),
              static_cast<std::uint64_t>(x0), static_cast<std::uint64_t>(in ? columns : 0), depth);
  }
}

}  // namespace

// Copies the header out, so the block needs no particular alignment.
DibHeader read_header(const void* block) {
  DibHeader header;
  std::memcpy(&header, block, sizeof header);
  return header;
}

void write_header(void* block, const DibHeader& header) { std::memcpy(block, &header, sizeof header); }

bool supported_depth(unsigned depth) { return depth == 1 || depth == 4 || depth == 8 || depth == 24; }

// Rounds the bits up to whole groups of four bytes: 10 pixels at 24 bits need 30 bytes and get
// (240 + 31) >> 3 = 33, masked to 32.
std::uint64_t dib_stride(std::uint64_t width, unsigned depth) { return ((width * depth + 31) >> 3) & ~std::uint64_t{3}; }

// Four bytes per entry: 8, 64 or 1024 bytes. At 24 bits there is no palette.
std::size_t palette_bytes(unsigned depth) {
  return (depth == 1 || depth == 4 || depth == 8) ? std::size_t{4} << depth : 0;
}

std::size_t pixel_offset(unsigned depth) { return kDibHeaderSize + palette_bytes(depth); }

// Gives no value for an unsupported depth or an oversized side, so callers must test the result
// before using it.
std::optional<std::uint64_t> image_block_size(std::uint64_t width, std::uint64_t height, unsigned depth,
                                              bool withHeader) {
  if (!supported_depth(depth) || width > kMaxImageSide || height > kMaxImageSide) return std::nullopt;
  // At most 65535 lines of 196608 bytes: far inside 64 bits.
  return height * dib_stride(width, depth) + (withHeader ? pixel_offset(depth) : 0);
}

// Compares the record with the header in its block, so that later code may take sizes from the
// record alone. It must pass before the pixels are used.
int check_image_record(const QDL_IMG_INF* image) {
  if (!image) return IMG_FLT_RC_RECORD;
  if (image->dataDIB != IMG_FLT_ON || !supported_depth(image->bitsPixel)) return IMG_FLT_RC_NOT_SUPPORTED;
  if (image->dwWidth == 0 || image->dwHeight == 0 || image->dwWidth > kMaxImageSide ||
      image->dwHeight > kMaxImageSide) {
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
  const void* block = image->pOrgImg;
  HGLOBAL locked = nullptr;
  if (image->outBuffKind == IMG_FLT_MEMAREA_NEW) {
    // The value is present here, because the depth and both sides were checked above.
    const std::uint64_t needed = *image_block_size(image->dwWidth, image->dwHeight, image->bitsPixel, true);
    // Only a global block can be asked for its size; for pOrgImg the header comparison is the one
    // check.
    if (GlobalSize(image->hOutBuff) < needed) return IMG_FLT_RC_RECORD;
    block = GlobalLock(image->hOutBuff);
    locked = image->hOutBuff;
  }
  if (!block) return IMG_FLT_RC_RECORD;
  const DibHeader header = read_header(block);
  // header is a copy, so the block can be released before it is compared.
  if (locked) GlobalUnlock(locked);
  // The comparison in 64 bits keeps the sign, so a negative height, the mark of a top-down bitmap,
  // is refused.
  if (header.biSize != kDibHeaderSize || header.biWidth != static_cast<std::int64_t>(image->dwWidth) ||
      header.biHeight != static_cast<std::int64_t>(image->dwHeight) || header.biBitCount != image->bitsPixel) {
    return IMG_FLT_RC_RECORD;
  }
  return IMG_FLT_RC_OK;
}

// Takes its geometry once; later changes to the record do not reach this object. Both pointers
// stay null when there is no block or the lock fails.
CurrentImage::CurrentImage(const QDL_IMG_INF& image) {
  if (image.outBuffKind == IMG_FLT_MEMAREA_NEW) {
    block_ = static_cast<std::byte*>(GlobalLock(image.hOutBuff));
    // Set only after a successful lock, so the destructor undoes just the lock taken here.
    if (block_) locked_ = image.hOutBuff;
  } else {
    block_ = static_cast<std::byte*>(image.pOrgImg);
  }
  // Without a header the pixels start at the block itself.
  if (block_) pixels_ = block_ + (image.dataDIB == IMG_FLT_ON ? pixel_offset(image.bitsPixel) : 0);
  stride_ = dib_stride(image.dwWidth, image.bitsPixel);
}

CurrentImage::~CurrentImage() {
  if (locked_) GlobalUnlock(locked_);
}

// Returns the block locked. The handle is not returned but can be found again from the pointer
// with GlobalHandle, as ImgFltSetOutputDIB does.
std::byte* ImgFltAllocDIB(const void* templateBlock, std::uint32_t width, std::uint32_t height, std::uint16_t depth,
                          bool withHeader) {
  const auto size = image_block_size(width, height, depth, withHeader);
  if (!size) return nullptr;
  // Zero-filled, so that line padding and any byte a filter leaves alone never
  // carries old heap contents out to the caller.
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(*size));
  if (!handle) return nullptr;
  auto* block = static_cast<std::byte*>(GlobalLock(handle));
  // A block without a header holds only lines, so there is nothing more to set up.
  if (!withHeader) return block;
  if (!templateBlock) {
    ImgFltWriteNewDibHeader(block, width, height, depth);
    return block;
  }
  // A template passes on its other header fields, such as the resolution, while size and depth are
  // replaced below. Its palette is taken only at equal depth, since the entry counts differ
  // otherwise.
  DibHeader header = read_header(templateBlock);
  bool palette_copied = false;
  if (header.biBitCount == depth && palette_bytes(depth) > 0) {
    std::memcpy(block + kDibHeaderSize, static_cast<const std::byte*>(templateBlock) + kDibHeaderSize,
                palette_bytes(depth));
    palette_copied = true;
  }
  header.biWidth = static_cast<std::int32_t>(width);
  header.biHeight = static_cast<std::int32_t>(height);
  header.biBitCount = depth;
  // The full palette is declared: 2, 16 or 256 entries, or 0 at 24 bits.
  header.biClrUsed = depth == 24 ? 0u : (1u << depth);
  write_header(block, header);
  if (!palette_copied) ImgFltSetDefaultPalette(block, depth);
  return block;
}

// Header fields not set here stay zero. The block must have room for the header and the palette of
// this depth.
void ImgFltWriteNewDibHeader(void* block, std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  DibHeader header{};
  header.biSize = kDibHeaderSize;
  header.biPlanes = 1;
  header.biWidth = static_cast<std::int32_t>(width);
  header.biHeight = static_cast<std::int32_t>(height);
  header.biBitCount = depth;
  header.biClrUsed = depth == 24 ? 0u : (1u << depth);
  write_header(static_cast<std::byte*>(block), header);
  ImgFltSetDefaultPalette(block, depth);
}

void ImgFltSetDefaultPalette(void* block, std::uint16_t depth) {
  // A 24-bit image has no palette, and writing one would run over its pixels.
  if (!block || !(depth == 1 || depth == 4 || depth == 8)) return;
  auto* palette = static_cast<std::uint8_t*>(block) + kDibHeaderSize;
  const unsigned entries = 1u << depth;
  for (unsigned i = 0; i < entries; ++i) {
    std::uint8_t grey;
    if (depth == 1) {
      grey = i == 0 ? 255 : 0;  // 0 white, 1 black
    } else if (depth == 4) {
      // Spreads 16 levels over the full range: 15 * 17 = 255.
      grey = static_cast<std::uint8_t>(i * 17);
    } else {
      grey = static_cast<std::uint8_t>(i);
    }
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = grey;
    palette[4 * i + 3] = 0;
  }
}

// The block must begin with a header, because the record's size and depth are read from it. The
// old hOutBuff is overwritten without being freed, so a caller that still needs it must keep it.
void ImgFltSetOutputDIB(std::byte* lockedBlock, QDL_IMG_INF* image) {
  if (!lockedBlock || !image) return;
  const DibHeader header = read_header(lockedBlock);
  image->dwWidth = static_cast<std::uint32_t>(header.biWidth);
  image->dwHeight = static_cast<std::uint32_t>(header.biHeight);
  image->bitsPixel = static_cast<std::uint8_t>(header.biBitCount & 0xFF);
  image->outBuffKind = IMG_FLT_MEMAREA_NEW;
  // The handle has to be found while the block is still locked. After the unlock below the caller
  // must not use lockedBlock, as a movable block may change its address.
  image->hOutBuff = GlobalHandle(lockedBlock);
  GlobalUnlock(image->hOutBuff);
}

int ImgFltFlipVertical(QDL_IMG_INF* image) {
  if (!image) return IMG_FLT_RC_RECORD;
  CurrentImage current(*image);
  if (!current.pixels()) return IMG_FLT_RC_RECORD;
  const std::uint64_t stride = current.stride();
  HGLOBAL work = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(stride));
  if (!work) return IMG_FLT_RC_NO_MEMORY;
  auto* line = static_cast<std::byte*>(GlobalLock(work));
  const std::uint64_t height = image->dwHeight;
  for (std::uint64_t i = 0; i < height / 2; ++i) {
    std::byte* a = current.pixels() + i * stride;
    std::byte* b = current.pixels() + (height - 1 - i) * stride;
    std::memcpy(line, a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, line, stride);
  }
  GlobalUnlock(work);
  GlobalFree(work);
  return IMG_FLT_RC_OK;
}

// Gives the same result without allocating, so undoing a flip cannot fail for want of memory.
int ImgFltFlipVerticalBack(QDL_IMG_INF* image) {
  if (!image) return IMG_FLT_RC_RECORD;
  CurrentImage current(*image);
  if (!current.pixels()) return IMG_FLT_RC_RECORD;
  const std::uint64_t stride = current.stride();
  const std::uint64_t height = image->dwHeight;
  for (std::uint64_t i = 0; i < height / 2; ++i) {
    std::byte* a = current.pixels() + i * stride;
    std::swap_ranges(a, a + stride, current.pixels() + (height - 1 - i) * stride);
  }
  return IMG_FLT_RC_OK;
}

// Undoes a flip made at the start of a call. If a step put its result into a new block, the
// caller's entry block is still flipped as well and has to be turned back with its own geometry.
int ImgFltFlipBackOnExit(QDL_IMG_INF* image, const QDL_IMG_INF& entry) {
  int rc = ImgFltFlipVerticalBack(image);
  const bool entryNew = entry.outBuffKind == IMG_FLT_MEMAREA_NEW;
  // True when the result sits in a different block from the one the call began with.
  const bool moved =
      image && image->outBuffKind == IMG_FLT_MEMAREA_NEW && (!entryNew || image->hOutBuff != entry.hOutBuff);
  // A NEW block the caller handed in may have been freed by the step that
  // replaced it; a live one is still the caller's.
  if (moved && (!entryNew || GlobalSize(entry.hOutBuff) != 0)) {
    // A copy, because entry is const; it still refers to the same pixels.
    QDL_IMG_INF original = entry;
    // The second flip runs even if the first failed, and the first error is the one returned.
    if (int back = ImgFltFlipVerticalBack(&original); !rc) rc = back;
  }
  return rc;
}

void ImgFltCopyRectBit(const QDL_IMG_INF* image, const RECT& rect, const std::byte* source, std::byte* destination) {
  // Black is 1 bits at 1 bpp and 0 (the darkest grey) at 4 bpp.
  copy_rect(image, rect, source, destination,
            [](std::byte* out, std::uint64_t out_stride, const std::byte* in, std::uint64_t in_stride,
               std::uint64_t pad_left, std::uint64_t x0, std::uint64_t columns, unsigned depth) {
              const bool black_ones = depth == 1;
              const std::uint64_t copied_from = pad_left * depth;
              const std::uint64_t copied_to = copied_from + columns * depth;
              // The copy goes before the fills: where output and source share memory, filling
              // first could erase bits not yet read.
              if (in) copy_bits(out, copied_from, in, x0 * depth, columns * depth, in_stride);
              fill_bits(out, 0, copied_from, black_ones);
              // Runs to the end of the stride, so the line padding is filled along with the
              // columns beyond the page.
              fill_bits(out, copied_to, out_stride * 8, black_ones);
            });
}

void ImgFltCopyRectByte(const QDL_IMG_INF* image, const RECT& rect, const std::byte* source, std::byte* destination) {
  copy_rect(image, rect, source, destination,
            [](std::byte* out, std::uint64_t out_stride, const std::byte* in, std::uint64_t, std::uint64_t pad_left,
               std::uint64_t x0, std::uint64_t columns, unsigned depth) {
              // Works on whole bytes, so it suits depths 8 and 24; 1 and 4 would give 0 bytes per
              // pixel.
              const std::uint64_t bytes = depth / 8;
              const std::uint64_t copied_from = pad_left * bytes;
              const std::uint64_t copied_to = copied_from + columns * bytes;
              // memmove allows source and destination to overlap within the line.
              if (in && columns) std::memmove(out + copied_from, in + x0 * bytes, columns * bytes);
              std::memset(out, 0, copied_from);
              if (out_stride > copied_to) std::memset(out + copied_to, 0, out_stride - copied_to);
            });
}

// Corners may come in either order and may lie outside the page; they are clamped to it. A
// rectangle wholly outside therefore leaves no column untouched.
void ImgFltFillOutsideRect(const QDL_IMG_INF* image, std::byte* pixels, RECT rect, int clearFlag) {
  if (!image || !pixels) return;
  const NormalRect r = normalised(rect);
  const unsigned depth = image->bitsPixel;
  const std::uint64_t stride = dib_stride(image->dwWidth, depth);
  const std::uint64_t height = image->dwHeight;
  // A clearFlag of 1 writes zeros and other values write ones. Under the default palettes ones are
  // black at 1 bit and white at 4 and 8.
  const bool ones = clearFlag != 1;
  const std::uint64_t top = clamp_to(r.top, height);
  const std::uint64_t bottom = std::max(top, clamp_to(r.bottom, height));
  // Bit positions rather than pixels, so one routine serves each depth: column 5 at 4 bits starts
  // at bit 20.
  const std::uint64_t left_bit = clamp_to(r.left, image->dwWidth) * depth;
  const std::uint64_t right_bit = std::max(left_bit, clamp_to(r.right, image->dwWidth) * depth);
  for (std::uint64_t y = 0; y < height; ++y) {
    std::byte* line = pixels + y * stride;
    if (y < top || y >= bottom) {
      fill_bits(line, 0, stride * 8, ones);
    } else {
      // Inside the band only the two sides are filled, the right one including the line padding.
      fill_bits(line, 0, left_bit, ones);
      fill_bits(line, right_bit, stride * 8, ones);
    }
  }
}

// Paints the part of the rectangle that lies on the page black under the default palettes: ones at
// 1 bit, zeros otherwise. The line padding stays as it was, because the right edge is clamped to
// the width.
void ImgFltFillInsideRect(std::uint32_t width, std::uint32_t height, unsigned depth, std::byte* pixels, RECT rect) {
  if (!pixels) return;
  const NormalRect r = normalised(rect);
  const std::uint64_t stride = dib_stride(width, depth);
  const std::uint64_t top = clamp_to(r.top, height);
  const std::uint64_t bottom = clamp_to(r.bottom, height);
  const std::uint64_t from = clamp_to(r.left, width) * depth;
  const std::uint64_t to = clamp_to(r.right, width) * depth;
  // A rectangle that clamps to nothing writes nothing: either the loop does not run or fill_bits
  // returns at once.
  for (std::uint64_t y = top; y < bottom; ++y) fill_bits(pixels + y * stride, from, to, depth == 1);
}

}  // namespace fvimg
