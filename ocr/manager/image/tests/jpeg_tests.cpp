// The JPEG reader and writer: colour, grey and progressive files, refused
// CMYK, truncated and oversized files, the density and the untouched DIB of a
// write.
#include <gtest/gtest.h>

#include <cstdlib>

#include <jpeglib.h>

#include "ocr/manager/image/tests/fixtures.h"

namespace mrximage::testing {
namespace {

// A w x h file encoded by libjpeg itself: the top half red, the bottom half
// blue (grey: light over dark), in the given colour space.
std::vector<unsigned char> Encode(int w, int h, J_COLOR_SPACE space, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_compress, which can already report
  // errors.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Given a null buffer and size 0, jpeg_mem_dest allocates the output itself and enlarges it as
  // needed. The buffer belongs to the caller and outlives the compressor, hence the std::free
  // after the copy.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
  c.in_color_space = space;
  // The defaults depend on in_color_space, so that field is set first. Quality and progression
  // come afterwards because this call would overwrite them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * c.input_components);
  while (c.next_scanline < c.image_height) {
    const bool top = c.next_scanline < c.image_height / 2;
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &row[static_cast<std::size_t>(x) * c.input_components];
      if (space == JCS_GRAYSCALE) {
        p[0] = top ? 200 : 40;
      } else if (space == JCS_CMYK) {
        p[0] = 0, p[1] = 255, p[2] = 255, p[3] = 0;
      } else {
        // libjpeg takes red first, while the DIB read back holds blue first. A reader that forgot
        // to swap would show the two halves in each other's colours.
        p[0] = top ? 255 : 0, p[1] = 0, p[2] = top ? 0 : 255;
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<unsigned char> bytes(out, out + size);
  std::free(out);
  return bytes;
}

DibPtr Read(const std::vector<unsigned char>& f) { return DibPtr(ReadJpegBytes(f.data(), f.size())); }

// Compares channel by channel within a tolerance, because JPEG is lossy. Blue is the low byte:
// 0xFF0000 matches b 0, g 0, r 255.
bool Near(std::uint32_t bgr, int b, int g, int r, int tol = 12) {
  return std::abs(static_cast<int>(bgr & 0xFF) - b) <= tol && std::abs(static_cast<int>((bgr >> 8) & 0xFF) - g) <= tol &&
         std::abs(static_cast<int>(bgr >> 16) - r) <= tol;
}

TEST(JpegRead, ColourFileBecomesABottomUpBgrDib) {
  for (bool progressive : {false, true}) {
    DibPtr d = Read(Encode(33, 20, JCS_RGB, progressive));
    ASSERT_NE(d, nullptr) << progressive;
    EXPECT_EQ(d->biSize, 40u);
    EXPECT_EQ(d->biBitCount, 24);
    EXPECT_EQ(d->biWidth, 33);
    EXPECT_EQ(d->biHeight, 20);
    EXPECT_EQ(d->biSizeImage, RowBytes(33, 24) * 20);
    // Encode leaves libjpeg's default density, whose unit 0 means a bare aspect ratio, so there is
    // no resolution to report.
    EXPECT_EQ(d->biXPelsPerMeter, 0);
    // Rows 0 to 9 of the 20 are red and the rest blue, so rows 2 and 17 lie well away from the
    // edge, where compression mixes the colours.
    EXPECT_TRUE(Near(Get(d.get(), 5, 2), 0, 0, 255)) << std::hex << Get(d.get(), 5, 2);
    EXPECT_TRUE(Near(Get(d.get(), 5, 17), 255, 0, 0)) << std::hex << Get(d.get(), 5, 17);
    // Row padding is zero (33 x 3 = 99 bytes in a 100-byte row).
    for (int y = 0; y < 20; ++y) EXPECT_EQ(RowAt(d.get(), y)[99], 0);
  }
}

TEST(JpegRead, GreyFileIsExpandedToThreeEqualChannels) {
  DibPtr d = Read(Encode(16, 16, JCS_GRAYSCALE));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->biBitCount, 24);
  const std::uint32_t top = Get(d.get(), 3, 3), bottom = Get(d.get(), 3, 12);
  EXPECT_TRUE(Near(top, 200, 200, 200, 3)) << std::hex << top;
  EXPECT_TRUE(Near(bottom, 40, 40, 40, 3)) << std::hex << bottom;
}

TEST(JpegRead, RefusesWhatItCannotOrMustNotDecode) {
  EXPECT_EQ(Read(Encode(16, 16, JCS_CMYK)), nullptr) << "CMYK";

  const auto good = Encode(64, 64, JCS_RGB);
  // On data that ends early libjpeg by default only warns and supplies an end marker, which would
  // yield a partly filled picture; the reader has to turn that into a refusal. Keeping 2 bytes
  // leaves just the start marker.
  for (std::size_t keep : {good.size() / 2, std::size_t{200}, std::size_t{2}}) {
    EXPECT_EQ(Read(std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(keep))), nullptr)
        << "cut to " << keep;
  }
  EXPECT_EQ(Read({0xFF, 0xD8, 0xFF, 0xD9}), nullptr) << "no frame";
  EXPECT_EQ(Read({'G', 'I', 'F', '8'}), nullptr) << "no JPEG";

  // The frame header declares a larger picture than the data holds: past
  // the bound it is refused before anything is allocated.
  for (auto [w, h] : {std::pair{65000, 65000}, {30000, 30000}, {32768, 100}}) {
    auto big = good;
    for (std::size_t i = 2; i + 9 < big.size(); ++i) {
      // FF C0 opens a baseline frame header, which Encode writes when progressive is off. After
      // the marker come two length bytes and one precision byte, then height and width, high byte
      // first: 65000 is stored as FD E8.
      if (big[i] == 0xFF && big[i + 1] == 0xC0) {
        big[i + 5] = static_cast<unsigned char>(h >> 8);
        big[i + 6] = static_cast<unsigned char>(h);
        big[i + 7] = static_cast<unsigned char>(w >> 8);
        big[i + 8] = static_cast<unsigned char>(w);
        break;
      }
    }
    EXPECT_EQ(Read(big), nullptr) << w << " x " << h;
  }
}

TEST(JpegRead, ReadsThroughAStream) {
  const auto bytes = Encode(8, 8, JCS_RGB);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  // The reader starts at the stream's current position, hence the rewind, and leaves the stream
  // open for the caller to close.
  DibPtr d(ReadJpegFile(f));
  std::fclose(f);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->biWidth, 8);
}

// A negative ppm_x selects the writer's form without a density, so the header's own fields are
// used. A failed write may still return the bytes that got out before it, so check ok first.
std::vector<unsigned char> WriteToBytes(const BITMAPINFOHEADER* dib, int quality, bool* ok, LONG ppm_x = -1,
                                        LONG ppm_y = -1) {
  std::FILE* f = std::tmpfile();
  *ok = ppm_x < 0 ? WriteJpegFile(f, quality, dib) : WriteJpegFile(f, quality, dib, ppm_x, ppm_y);
  // The position after writing is taken as the file's length, so it must be read before the
  // rewind.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(std::ftell(f)));
  std::rewind(f);
  if (!bytes.empty()) {
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
  return bytes;
}

// Reads the header without decoding any pixels. The standard error manager ends the process on a
// fatal error, so pass this only files that were written successfully.
std::pair<int, int> Density(const std::vector<unsigned char>& bytes, int* unit) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  *unit = d.density_unit;
  std::pair<int, int> v{d.X_density, d.Y_density};
  jpeg_destroy_decompress(&d);
  return v;
}

TEST(JpegWrite, RoundTripKeepsThePictureAndTheDensityAndNeverTouchesTheDib) {
  DibPtr src(NewDib(40, 24, 24));
  // The factors keep each channel within its byte: x * 6 reaches 234 and y * 10 reaches 230. The
  // gentle slope also loses little in compression.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) Set(src.get(), x, y, static_cast<std::uint32_t>((x * 6) | (y * 10) << 8 | 128u << 16));
  // These values differ from the densities passed below, so the file shows which of the two the
  // writer used.
  src->biXPelsPerMeter = 1234;
  src->biYPelsPerMeter = 5678;
  const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(src.get()),
                                          reinterpret_cast<unsigned char*>(src.get()) + DibTotalBytes(src.get()));
  bool ok = false;
  const auto bytes = WriteToBytes(src.get(), 90, &ok, PelsPerMetre(100), PelsPerMetre(150));
  ASSERT_TRUE(ok);
  // Covers header and pixels, so a writer that swapped channels in place or stored the given
  // density in the source would be caught.
  EXPECT_EQ(std::memcmp(before.data(), src.get(), before.size()), 0);
  int unit = 0;
  EXPECT_EQ(Density(bytes, &unit), (std::pair{100, 150}));
  // Unit 1 is dots per inch.
  EXPECT_EQ(unit, 1);

  DibPtr back = Read(bytes);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->biWidth, 40);
  ASSERT_EQ(back->biHeight, 24);
  for (int y = 0; y < 24; y += 5)
    for (int x = 0; x < 40; x += 7) {
      const std::uint32_t v = Get(src.get(), x, y);
      EXPECT_TRUE(Near(Get(back.get(), x, y), v & 0xFF, (v >> 8) & 0xFF, v >> 16, 10)) << x << "," << y;
    }

  // Without given values the header's own fields are the density.
  WriteToBytes(src.get(), 70, &ok);
  ASSERT_TRUE(ok);
  // 1234 x 0.0254 = 31.3 and 5678 x 0.0254 = 144.2, rounded to whole dots per inch.
  EXPECT_EQ(Density(WriteToBytes(src.get(), 70, &ok), &unit), (std::pair{31, 144}));
}

TEST(JpegWrite, PaletteDepthsGoThroughTheColourTable) {
  DibPtr src(NewDib(16, 16, 1));
  // RGBQUAD lists blue, green, red, so index 0 is red and index 1 white.
  DibColours(src.get())[0] = RGBQUAD{0, 0, 255, 0};
  DibColours(src.get())[1] = RGBQUAD{255, 255, 255, 0};
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 16; ++x) Set(src.get(), x, y, 1);
  bool ok = false;
  DibPtr back = Read(WriteToBytes(src.get(), 95, &ok));
  ASSERT_TRUE(ok);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(Near(Get(back.get(), 3, 2), 0, 0, 255, 16)) << std::hex << Get(back.get(), 3, 2);
  EXPECT_TRUE(Near(Get(back.get(), 3, 13), 255, 255, 255, 16));
}

TEST(JpegWrite, FailsCleanly) {
  DibPtr rle(NewDib(8, 8, 8));
  rle->biCompression = 1;
  // Starts as true so that the false below can come only from the writer.
  bool ok = true;
  WriteToBytes(rle.get(), 70, &ok);
  EXPECT_FALSE(ok) << "run-length rows";
  // On Linux this device opens normally but reports no space left when data is written to it.
  // Where it cannot be opened, the check is skipped.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full) {
    DibPtr big = Patterned(300, 300, 24);
    EXPECT_FALSE(WriteJpegFile(full, 70, big.get())) << "device full";
    std::fclose(full);
  }
  EXPECT_FALSE(WriteJpegFile(nullptr, 70, rle.get()));
}

}  // namespace
}  // namespace mrximage::testing
