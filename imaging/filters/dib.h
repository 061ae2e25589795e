// Page images in the library's packed-bitmap form, and the helpers that every
// filter shares: the block layout, new images with their palettes, the hand-
// over of a new image to the image record, the line-order flip, the clipped
// rectangle copy and the fills inside and outside a rectangle.
//
// A block is a 40-byte bitmap header, a palette of 2^depth entries for 1, 4
// and 8 bits per pixel (none for 24), then the lines, each padded to 4 bytes.
// Header fields are read and written through DibHeader copies, so a caller's
// block needs no particular alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "imaging/filters/img_flt_records.h"
#include "pal/base/types.h"

namespace fvimg {

// The bitmap header at the start of every image block.
struct DibHeader {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(DibHeader) == 40);

inline constexpr std::size_t kDibHeaderSize = 40;
// The library handles pages of at most this many pixels each way.
inline constexpr std::uint32_t kMaxImageSide = 65535;

DibHeader read_header(const void* block);
void write_header(void* block, const DibHeader& header);

// True for the depths the library works with: 1, 4, 8 and 24.
bool supported_depth(unsigned depth);

// Bytes per line: ((width * depth + 31) >> 3) & ~3, in 64 bits.
std::uint64_t dib_stride(std::uint64_t width, unsigned depth);

// Bytes of the palette: 4 * 2^depth for 1, 4 and 8 bits, 0 otherwise.
std::size_t palette_bytes(unsigned depth);

// Where the lines start in a block with header: 40 + the palette.
std::size_t pixel_offset(unsigned depth);

// The size of a block of that shape (lines, plus header and palette when
// withHeader); nothing when the depth is unsupported or a side exceeds
// kMaxImageSide.
std::optional<std::uint64_t> image_block_size(std::uint64_t width, std::uint64_t height, unsigned depth,
                                              bool withHeader);

// Checks an image record against its current block before any step touches
// it: 13 (IMG_FLT_RC_RECORD) for a null record, a missing block, a NEW block
// smaller than the image, or a header that disagrees with the record (biSize
// not 40, width, height or depth different); 12 (IMG_FLT_RC_NOT_SUPPORTED) for
// a depth other than 1, 4, 8 or 24, a side of 0 or above 65535, or an image
// without header (dataDIB off). 0 when the record describes its block.
int check_image_record(const QDL_IMG_INF* image);

// The current image of a record: the block behind hOutBuff (locked for the
// life of this object) when outBuffKind is NEW, else pOrgImg.
class CurrentImage {
 public:
  explicit CurrentImage(const QDL_IMG_INF& image);
  ~CurrentImage();
  CurrentImage(const CurrentImage&) = delete;
  CurrentImage& operator=(const CurrentImage&) = delete;

  std::byte* block() const { return block_; }
  // The first line: after header and palette when dataDIB is on.
  std::byte* pixels() const { return pixels_; }
  std::uint64_t stride() const { return stride_; }

 private:
  HGLOBAL locked_ = nullptr;
  std::byte* block_ = nullptr;
  std::byte* pixels_ = nullptr;
  std::uint64_t stride_ = 0;
};

// A new movable, zero-filled global-memory image, locked; null when memory
// runs out, the depth is unsupported or a side exceeds 65535. With a header
// the 40 header bytes come from the template (or biSize 40 and biPlanes 1
// without one), the palette from the template when it has the same depth
// (else the default palette), and biWidth, biHeight, biBitCount and biClrUsed
// (2^depth, 0 for 24) are set. Without a header the block holds the lines
// alone. Find the handle with GlobalHandle.
std::byte* ImgFltAllocDIB(const void* templateBlock, std::uint32_t width, std::uint32_t height, std::uint16_t depth,
                          bool withHeader);

// Writes the default palette after the header for depth 1 (white, black), 4
// (16 greys) or 8 (256 greys); other depths leave the block untouched.
void ImgFltSetDefaultPalette(void* block, std::uint16_t depth);

// Writes a fresh header (bottom-up, no compression) and the default palette
// of a page of that size and depth at the start of a block.
void ImgFltWriteNewDibHeader(void* block, std::uint32_t width, std::uint32_t height, std::uint16_t depth);

// Hands a locked new block to the image record: width, height and depth from
// its header, outBuffKind NEW, hOutBuff its handle; the block is unlocked. A
// block already held in hOutBuff is not freed.
void ImgFltSetOutputDIB(std::byte* lockedBlock, QDL_IMG_INF* image);

// Swaps line i with line height - 1 - i of the current image. 0, or 10 when
// the one-line work buffer cannot be allocated (the image is then unchanged).
int ImgFltFlipVertical(QDL_IMG_INF* image);

// The same swap without a work buffer, so it cannot run out of memory: the
// flip that gives a caller its line order back on the way out of a call must
// not fail after the first flip succeeded. 0, or 13 when the record has no
// block.
int ImgFltFlipVerticalBack(QDL_IMG_INF* image);

// Gives a turned-over page its line order back on the way out of a call,
// whatever the call's result: the current image, and also the block the page
// was handed in (`entry`, the record after the first flip) when a step has
// moved the page to a new block and that block is still alive. Needs no
// memory. 0, or 13 when a record has no block.
int ImgFltFlipBackOnExit(QDL_IMG_INF* image, const QDL_IMG_INF& entry);

// Lays out the rectangle of the image as a new image (right - left) columns
// wide: source lines top .. bottom - 1, columns left .. right - 1, black where
// the rectangle lies outside the image (columns left of 0 or right of the
// width, lines above 0 or below the height). Source and destination may be the
// same buffer when the result is not larger than the source region it starts
// from. The Bit form serves 1 and 4 bits per pixel, the Byte form 8 and 24.
// An empty rectangle copies nothing.
void ImgFltCopyRectBit(const QDL_IMG_INF* image, const RECT& rect, const std::byte* source, std::byte* destination);
void ImgFltCopyRectByte(const QDL_IMG_INF* image, const RECT& rect, const std::byte* source, std::byte* destination);

// Fills everything outside the rectangle, line padding included: 0 bits when
// clearFlag is 1, 1 bits otherwise.
void ImgFltFillOutsideRect(const QDL_IMG_INF* image, std::byte* pixels, RECT rect, int clearFlag);

// Fills the rectangle (clipped to the image) with black: 1 bits at depth 1,
// 0 bits at every other depth.
void ImgFltFillInsideRect(std::uint32_t width, std::uint32_t height, unsigned depth, std::byte* pixels, RECT rect);

}  // namespace fvimg
