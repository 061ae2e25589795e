// The BMP reader on any bytes: it answers a DIB or nothing, and every DIB it
// answers holds the rows its header declares. The DIB then goes through the
// conversion to 24 bits and a quarter turn, which read every pixel.
#include <cstdint>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "ocr/manager/image/image.h"
#include "ocr/segmentation/fvmrxvarne.h"

namespace {

BITMAPINFOHEADER* HeapDibArea(int w, int h, int bits) { return mrximage::NewDib(w, h, static_cast<unsigned>(bits)); }

// Reads every byte the header says the DIB holds (the sanitizer reports a
// block that is shorter).
unsigned Touch(const BITMAPINFOHEADER* dib) {
  const auto* p = reinterpret_cast<const unsigned char*>(dib);
  unsigned sum = 0;
  for (std::size_t i = 0, n = mrximage::DibTotalBytes(dib); i < n; ++i) sum += p[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mrximage::SetPixelLimitForTesting(1 << 20);
  mrximage::SetCreateDibArea(HeapDibArea);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BITMAPINFOHEADER* dib = mrximage::ReadBmpBytes(data, size);
  if (!dib) return 0;
  const unsigned bits = dib->biBitCount;
  FVFUZZ_CHECK(dib->biSize == 40 && dib->biCompression == 0);
  FVFUZZ_CHECK(dib->biWidth > 0 && dib->biHeight > 0);
  FVFUZZ_CHECK(bits == 1 || bits == 4 || bits == 8 || bits == 24);
  FVFUZZ_CHECK(dib->biSizeImage == mrximage::RowBytes(dib->biWidth, bits) * static_cast<std::size_t>(dib->biHeight));
  volatile unsigned sink = Touch(dib);
  (void)sink;
  BITMAPINFOHEADER* rgb = mrximage::ConvertDibTo24(dib);
  FVFUZZ_CHECK(rgb != nullptr);
  BITMAPINFOHEADER* turned = mrximage::TurnClockwise(rgb == dib ? dib : rgb);
  FVFUZZ_CHECK(turned != nullptr);
  sink = Touch(turned);
  MRX2MemFree(turned);
  if (rgb != dib) MRX2MemFree(rgb);
  MRX2MemFree(dib);
  return 0;
}
