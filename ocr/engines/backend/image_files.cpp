/*
 * Converts 1-bit image records to and from files: a TIFF page is loaded into a record, and a
 * record is saved as TIFF or, by way of a packed DIB in memory, as BMP. Loading decodes into a new
 * block and hands it to the record only once every row has succeeded. On the BMP side, dib_layout
 * is the one place that judges a header and derives the table and pixel sizes, which the file
 * header and the write both rely on. Failures come back as codes or null.
 */
#include "ocr/engines/backend/image_files.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ocr/engines/backend/bit_image.h"
#include "pal/globalmem/globalmem.h"

namespace fvocr {
namespace {

// Closes the file on every early return of the load and save functions.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff reports through these; the engines answer with codes instead.
void quiet(const char*, const char*, va_list) {}

// The handlers are global to libtiff, so this also quiets any other user of the library in the
// process.
void silence_libtiff() {
  TIFFSetErrorHandler(quiet);
  TIFFSetWarningHandler(quiet);
}

// Gives 0 when the tag is missing or not positive. A value of 118.11 per centimetre becomes
// 299.9994 and rounds to 300.
int dpi_of(TIFF* tiff, ttag_t tag) {
  float value = 0;
  uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tiff, tag, &value) || value <= 0) return 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_CENTIMETER) value *= 2.54f;
  return static_cast<int>(value + 0.5f);
}

// Reads through the pointer at once, so callers test for null first.
BitView view_of(const MRX_IMAGE* image) {
  return BitView{image->data, image->width, image->height, image->bytes_per_line};
}

}  // namespace

// On failure the record keeps its old pixels and sizes, but both resolutions have already been set
// to 0. Pages count from 0.
int load_tiff(MRX_IMAGE* image, const char* path, int page, int& xdpi, int& ydpi) {
  xdpi = ydpi = 0;
  if (!image || !path || !*path || page < 0) return kFileBadArgument;
  silence_libtiff();
  // The "m" turns off memory mapping, so libtiff reads the file through ordinary reads.
  TiffPtr tiff(TIFFOpen(path, "rm"));
  if (!tiff) return kFileUnreadable;
  if (page > 0 && !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page))) return kFileBadArgument;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
  // The page size is judged before any pixel is decoded.
  if (width == 0 || height == 0) return kFileUnreadable;
  if (width > static_cast<uint32_t>(kMaxSide) || height > static_cast<uint32_t>(kMaxSide) ||
      static_cast<long>(width) * static_cast<long>(height) > kMaxTiffPixels) {
    return kFileBadArgument;
  }
  // Rows are padded to 16 bits: a width of 17 takes 4 bytes.
  const int bpl = static_cast<int>(((width + 15) / 16) * 2);
  auto* data = static_cast<unsigned char*>(MRX2MemAlloc(static_cast<LONG>(bpl) * static_cast<LONG>(height)));
  if (!data) return kFileNoMemory;
  bool ok = true;
  if (bits == 1 && samples == 1 && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)) {
    const tmsize_t scan = TIFFScanlineSize(tiff.get());
    // Sized for the larger of the two, because the copy below reads the bytes the width calls for
    // even if libtiff reports a shorter scanline.
    std::vector<unsigned char> row(static_cast<std::size_t>(std::max<tmsize_t>(scan, bpl)));
    // Records hold black as a set bit, so files where 0 is black are flipped.
    const bool invert = photometric == PHOTOMETRIC_MINISBLACK;
    for (uint32_t y = 0; y < height && ok; ++y) {
      if (TIFFReadScanline(tiff.get(), row.data(), y, 0) < 0) {
        ok = false;
        break;
      }
      unsigned char* dst = data + static_cast<std::size_t>(y) * bpl;
      const std::size_t bytes = (width + 7) / 8;
      for (std::size_t i = 0; i < bytes; ++i) dst[i] = invert ? static_cast<unsigned char>(~row[i]) : row[i];
      // Inverting also turns the padding bits black; they are cleared to keep the space beyond the
      // width white.
      if (width % 8) dst[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - width % 8));
    }
  } else {
    // Grey and colour pages (stripped or tiled, any depth libtiff decodes):
    // read in bands of rows into RGBA and binarised at half brightness, so
    // the decoding buffer stays small whatever the file's strips are.
    char message[1024] = {};
    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageOK(tiff.get(), message) || !TIFFRGBAImageBegin(&rgba, tiff.get(), 0, message)) {
      ok = false;
    } else {
      // libtiff otherwise delivers the bottom row first, which would turn each band upside down.
      rgba.req_orientation = ORIENTATION_TOPLEFT;
      constexpr uint32_t kBand = 256;
      // At the greatest width this buffer takes about 32 MB, whatever the height.
      std::vector<uint32_t> band(static_cast<std::size_t>(width) * kBand);
      for (uint32_t y0 = 0; y0 < height && ok; y0 += kBand) {
        const uint32_t rows = std::min(kBand, height - y0);
        rgba.row_offset = static_cast<int>(y0);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, band.data(), width, rows)) {
          ok = false;
          break;
        }
        for (uint32_t r = 0; r < rows; ++r) {
          const uint32_t* src = band.data() + static_cast<std::size_t>(r) * width;
          unsigned char* dst = data + static_cast<std::size_t>(y0 + r) * bpl;
          for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            // The weights add up to 1000, so grey stays within 0 to 255. Pure red gives 76 and
            // turns black; pure green gives 149 and stays white.
            const unsigned grey = (299 * TIFFGetR(p) + 587 * TIFFGetG(p) + 114 * TIFFGetB(p)) / 1000;
            // Only black pixels are written, so white ones rely on their bits being clear
            // beforehand.
            if (grey < 128) dst[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
          }
        }
      }
      TIFFRGBAImageEnd(&rgba);
    }
  }
  // The record does not own the new block yet, so it has to be released here.
  if (!ok) {
    MRX2MemFree(data);
    return kFileUnreadable;
  }
  xdpi = dpi_of(tiff.get(), TIFFTAG_XRESOLUTION);
  ydpi = dpi_of(tiff.get(), TIFFTAG_YRESOLUTION);
  // The old pixels go only now that nothing can fail any more; from here on the record owns the
  // new block.
  MRX2MemFree(image->data);
  image->data = data;
  // The size check above keeps these within a short: sides reach 32767 at most and a row 4096
  // bytes.
  image->width = static_cast<short>(width);
  image->height = static_cast<short>(height);
  image->bytes_per_line = static_cast<short>(bpl);
  return kFileOk;
}

// Bit 1 of the variant chooses Group 4 compression and bit 2 appends a page to the file, so 3 does
// both.
int save_tiff(const MRX_IMAGE* image, const char* path, int variant, int xdpi, int ydpi) {
  if (!image || !path || !*path || !usable(view_of(image))) return kFileBadArgument;
  silence_libtiff();
  const bool append = (variant & 2) != 0;
  TiffPtr tiff(TIFFOpen(path, append ? "a" : "w"));
  if (!tiff) return kFileUnwritable;
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image->width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image->height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, (variant & 1) ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
  // The whole page forms a single strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image->height));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // An unknown resolution is stored as 0, which load_tiff reports as 0 again.
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(xdpi > 0 ? xdpi : 0));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(ydpi > 0 ? ydpi : 0));
  if (append) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  }
  const std::size_t bytes = (static_cast<std::size_t>(image->width) + 7) / 8;
  std::vector<unsigned char> row(bytes);
  for (int y = 0; y < image->height; ++y) {
    // Each row goes through a copy, so clearing the bits beyond the width leaves the caller's
    // image unchanged.
    std::memcpy(row.data(), image->data + static_cast<std::size_t>(y) * image->bytes_per_line, bytes);
    if (image->width % 8) row[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - image->width % 8));
    if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) return kFileUnwritable;
  }
  // Written explicitly because TIFFClose returns nothing and could not report a failure.
  if (!TIFFWriteDirectory(t)) return kFileUnwritable;
  TIFF* raw = tiff.release();
  TIFFClose(raw);
  return kFileOk;
}

// Accepts only the 40-byte header. A negative height means rows stored top first and counts by its
// size. Both outputs are to be used only when the result is true.
bool dib_layout(const BITMAPINFOHEADER* dib, unsigned& colours, unsigned long& pixelBytes) {
  if (!dib || dib->biSize != 40 || dib->biWidth <= 0 || dib->biHeight == 0 || dib->biWidth > kMaxSide ||
      dib->biHeight > kMaxSide || dib->biHeight < -kMaxSide) {
    return false;
  }
  const unsigned bits = dib->biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // A zero count means the full table, 256 entries at 8 bits; above 8 bits no table is counted.
  colours = bits <= 8 ? (dib->biClrUsed ? dib->biClrUsed : 1u << bits) : 0;
  if (colours > 256) return false;
  // Rows are padded to 32 bits: 10 pixels at 24 bits are 240 bits, which take 8 words or 32 bytes.
  const unsigned long stride = ((static_cast<unsigned long>(dib->biWidth) * bits + 31) / 32) * 4;
  pixelBytes = stride * static_cast<unsigned long>(dib->biHeight < 0 ? -dib->biHeight : dib->biHeight);
  return true;
}

// Lays out header, grey table and pixel space in one block, which the caller frees with
// MRX2MemFree. The positive height declares rows stored bottom first.
char* create_dib_area(unsigned width, unsigned height, unsigned bits) {
  if (width == 0 || height == 0 || width > static_cast<unsigned>(kMaxSide) || height > static_cast<unsigned>(kMaxSide)) return nullptr;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return nullptr;
  const unsigned colours = bits <= 8 ? 1u << bits : 0;
  const unsigned long stride = ((static_cast<unsigned long>(width) * bits + 31) / 32) * 4;
  const unsigned long total = 40 + 4ul * colours + stride * height;
  // Keeps the size within a signed 32-bit number; a 24-bit area at both side limits would need
  // about 3.2 billion bytes.
  if (total > 0x7FFFFFFFul) return nullptr;
  auto* block = static_cast<char*>(MRX2MemAlloc(static_cast<LONG>(total)));
  if (!block) return nullptr;
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
  header->biSize = 40;
  header->biWidth = static_cast<LONG>(width);
  header->biHeight = static_cast<LONG>(height);
  header->biPlanes = 1;
  header->biBitCount = static_cast<WORD>(bits);
  header->biSizeImage = static_cast<DWORD>(stride * height);
  header->biClrUsed = colours;
  auto* table = reinterpret_cast<RGBQUAD*>(block + 40);
  for (unsigned i = 0; i < colours; ++i) {
    // With 1 bit, entry 0 is white and entry 1 black, matching the records, so their bits can be
    // copied unchanged. Deeper tables rise evenly from black, in steps of 17 at 4 bits.
    const BYTE level = bits == 1 ? (i == 0 ? 255 : 0) : static_cast<BYTE>(i * 255 / (colours - 1));
    table[i] = RGBQUAD{level, level, level, 0};
  }
  return block;
}

BITMAPINFOHEADER* create_dib(const MRX_IMAGE* image, unsigned xdpi, unsigned ydpi) {
  if (!image || !usable(view_of(image))) return nullptr;
  char* block = create_dib_area(static_cast<unsigned>(image->width), static_cast<unsigned>(image->height), 1);
  if (!block) return nullptr;
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
  // An inch is 0.0254 m, so 300 dpi becomes 11811 pixels per metre.
  header->biXPelsPerMeter = static_cast<LONG>(xdpi * 10000u / 254u);
  header->biYPelsPerMeter = static_cast<LONG>(ydpi * 10000u / 254u);
  const std::size_t stride = ((static_cast<std::size_t>(image->width) + 31) / 32) * 4;
  const std::size_t bytes = (static_cast<std::size_t>(image->width) + 7) / 8;
  // The pixels follow the 40-byte header and two table entries of 4 bytes each.
  unsigned char* pixels = reinterpret_cast<unsigned char*>(block) + 40 + 8;
  for (int y = 0; y < image->height; ++y) {
    // Turns the row order round: in an image 10 rows high, row 0 lands in row 9.
    unsigned char* dst = pixels + stride * static_cast<std::size_t>(image->height - 1 - y);
    std::memcpy(dst, image->data + static_cast<std::size_t>(y) * image->bytes_per_line, bytes);
    if (image->width % 8) dst[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - image->width % 8));
  }
  return header;
}

// A header that dib_layout refuses leaves the file header all zero.
void set_file_header(BITMAPFILEHEADER* file, const BITMAPINFOHEADER* dib) {
  if (!file) return;
  std::memset(file, 0, sizeof *file);
  unsigned colours = 0;
  unsigned long pixels = 0;
  if (!dib_layout(dib, colours, pixels)) return;
  file->bfType = 0x4D42;  // "BM"
  // For a 1-bit DIB with both table entries this is 62.
  file->bfOffBits = static_cast<DWORD>(14 + 40 + 4ul * colours);
  file->bfSize = static_cast<DWORD>(file->bfOffBits + pixels);
}

// Writes at the file's current position and leaves it open for the caller.
int write_bmp(std::FILE* file, const BITMAPINFOHEADER* dib) {
  unsigned colours = 0;
  unsigned long pixels = 0;
  if (!file || !dib_layout(dib, colours, pixels)) return kFileBadArgument;
  BITMAPFILEHEADER header;
  set_file_header(&header, dib);
  const std::size_t body = 40 + 4ul * colours + pixels;
  // A DIB of the shared heap must hold what its header declares.
  if (HGLOBAL block = GlobalHandle(dib)) {
    if (GlobalSize(block) < body) return kFileBadArgument;
  }
  if (std::fwrite(&header, sizeof header, 1, file) != 1) return kFileUnwritable;
  // A packed DIB has the same layout as a BMP after its file header, so it goes out in one piece.
  if (std::fwrite(dib, 1, body, file) != body) return kFileUnwritable;
  // Flushing brings out write errors still hidden in the buffer.
  return std::fflush(file) == 0 ? kFileOk : kFileUnwritable;
}

int save_bmp(const MRX_IMAGE* image, const char* path, unsigned xdpi, unsigned ydpi) {
  if (!path || !*path) return kFileBadArgument;
  BITMAPINFOHEADER* dib = create_dib(image, xdpi, ydpi);
  // A null DIB has two possible causes; if the image itself is usable, memory ran out.
  if (!dib) return image && usable(view_of(image)) ? kFileNoMemory : kFileBadArgument;
  std::FILE* file = std::fopen(path, "wb");
  int result = kFileUnwritable;
  if (file) {
    result = write_bmp(file, dib);
    // Closing can fail too, but must not replace an earlier error code.
    if (std::fclose(file) != 0 && result == kFileOk) result = kFileUnwritable;
  }
  MRX2MemFree(dib);
  return result;
}

}  // namespace fvocr
