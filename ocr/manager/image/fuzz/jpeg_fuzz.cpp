// The JPEG reader on any bytes: a 24-bit DIB of the declared size or
// nothing, never a crash or a read past its input. A picture it reads is
// written again and must read back at the same size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "ocr/manager/image/image.h"
#include "ocr/segmentation/fvmrxvarne.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mrximage::SetPixelLimitForTesting(1 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BITMAPINFOHEADER* dib = mrximage::ReadJpegBytes(data, size);
  if (!dib) return 0;
  FVFUZZ_CHECK(dib->biSize == 40 && dib->biBitCount == 24 && dib->biWidth > 0 && dib->biHeight > 0);
  FVFUZZ_CHECK(dib->biSizeImage == mrximage::RowBytes(dib->biWidth, 24) * static_cast<std::size_t>(dib->biHeight));
  if (static_cast<std::int64_t>(dib->biWidth) * dib->biHeight <= 4096) {
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&buffer, &length);
    FVFUZZ_CHECK(f && mrximage::WriteJpegFile(f, 70, dib));
    std::fclose(f);
    BITMAPINFOHEADER* back = mrximage::ReadJpegBytes(reinterpret_cast<unsigned char*>(buffer), length);
    FVFUZZ_CHECK(back && back->biWidth == dib->biWidth && back->biHeight == dib->biHeight);
    MRX2MemFree(back);
    std::free(buffer);
  }
  MRX2MemFree(dib);
  return 0;
}
