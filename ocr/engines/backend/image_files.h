// Binary image files of the engines: TIFF (uncompressed or CCITT group 4,
// one page or many) over libtiff, packed DIBs and BMP files.
#pragma once

#include <cstdio>

#include "ocr/manager/public/mrx_records.h"

namespace fvocr {

// TIFF pages larger than this are refused before anything is decoded: at
// most 32767 pixels on a side (the records hold 16-bit sizes) and at most
// 100 million pixels (an A3 page at 600 dpi has 70 million).
inline constexpr long kMaxTiffPixels = 100'000'000;

// Result codes of the file entries.
enum : int {
  kFileOk = 0,
  kFileNoMemory = 1,
  kFileBadArgument = 2,   // null record or path, an empty image, a page that is too large or not there
  kFileUnreadable = 1537, // cannot be opened or is not a TIFF file we can read
  kFileUnwritable = 1544,
};

// Reads page `page` (0 the first) into the record; its data come from the
// shared heap (the old data are freed). Bilevel pages are taken as they
// are (either photometric sense); grey and colour pages are binarised at
// half brightness. The resolution in dpi, 0 when the file has none.
int load_tiff(MRX_IMAGE* image, const char* path, int page, int& xdpi, int& ydpi);

// Writes the image as a bilevel TIFF page; bit 0 of `variant` selects CCITT
// group 4 compression (else none), bit 1 appends the page to an existing
// file instead of replacing the file.
int save_tiff(const MRX_IMAGE* image, const char* path, int variant, int xdpi, int ydpi);

// A zero-filled packed DIB (header, colour table, pixels) from the shared
// heap; 1, 4, 8 or 24 bits; 1-bit tables are white then black, 4 and 8 bits
// grey ramps. Null for other depths, sizes outside 1..32767 or no memory.
char* create_dib_area(unsigned width, unsigned height, unsigned bits);
// A 1-bit packed DIB of the image (rows bottom-up as in every DIB, set bits
// black) with the resolution in its header; null on failure.
BITMAPINFOHEADER* create_dib(const MRX_IMAGE* image, unsigned xdpi, unsigned ydpi);
// The file header of a packed DIB.
void set_file_header(BITMAPFILEHEADER* file, const BITMAPINFOHEADER* dib);
// Writes the file header and the DIB; 0, 2 bad DIB, 1544 write failure.
int write_bmp(std::FILE* file, const BITMAPINFOHEADER* dib);
int save_bmp(const MRX_IMAGE* image, const char* path, unsigned xdpi, unsigned ydpi);

// The sizes of a packed DIB when its header is sound: colour table entries
// and pixel bytes; false for anything else.
bool dib_layout(const BITMAPINFOHEADER* dib, unsigned& colours, unsigned long& pixelBytes);

}  // namespace fvocr
