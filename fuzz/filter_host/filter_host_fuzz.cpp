// The image filter host's request decoding from outside: the bytes a client
// leaves in its shared buffer (a DIB of any header) are turned into the
// image record the host hands the filter library, and an accepted page goes
// through the host's orientation call as the host makes it.
//
// Oracles: an accepted page fits the buffer it came in, and its record
// agrees with its header.
#include <cstdlib>
#include <cstring>

#include "fuzz/support/filter_library.h"
#include "fuzz/support/fuzz_support.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/host/keenra_proc.h"
#include "pal/globalmem/globalmem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fvfuzz::use_fresh_root();
  fvfuzz::start_filter_library();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The buffer: exactly the input after its first byte, which picks the run.
  const bool execute = data[0] & 1;
  const size_t available = size - 1;
  auto* buffer = static_cast<BYTE*>(std::malloc(available ? available : 1));
  if (!buffer) return 0;
  if (available) std::memcpy(buffer, data + 1, available);
  QDL_IMG_INF image{};
  ULONGLONG dibSize = 0;
  if (keenra::DibToImageInfo(buffer, available, &image, &dibSize)) {
    FVFUZZ_CHECK(dibSize <= available);
    const fvimg::DibHeader h = fvimg::read_header(buffer);
    FVFUZZ_CHECK(image.pOrgImg == buffer);
    FVFUZZ_CHECK(image.dwWidth == static_cast<std::uint32_t>(h.biWidth));
    FVFUZZ_CHECK(image.dwHeight == static_cast<std::uint32_t>(h.biHeight));
    FVFUZZ_CHECK(image.bitsPixel == h.biBitCount);
    const auto needed = fvimg::image_block_size(image.dwWidth, image.dwHeight, image.bitsPixel, true);
    FVFUZZ_CHECK(!needed || *needed <= available);
    if (execute && needed && image.dwWidth <= 2000 && image.dwHeight <= 2000) {
      QDL_IMG_FILTER_PARAM param{};
      param.verNo = 11;
      param.binaryMode = IMG_FLT_BINARY_OFF;
      param.autoOrient = 1;
      param.ocrLcId = 1033;
      if (QDL_ImgFlt_Execute(&image, &param) == 0 && image.outBuffKind == IMG_FLT_MEMAREA_NEW) {
        FVFUZZ_CHECK(GlobalSize(image.hOutBuff) >= *fvimg::image_block_size(image.dwWidth, image.dwHeight,
                                                                              image.bitsPixel, true));
      }
      if (image.outBuffKind == IMG_FLT_MEMAREA_NEW && image.hOutBuff) GlobalFree(image.hOutBuff);
    }
  }
  std::free(buffer);
  return 0;
}
