// The multi-crop and divide exports. Detection holds the library lock itself,
// for every version; the other three take no lock.
#include <new>

#include "imaging/geometry/multicrop.h"

namespace {

template <class Body>
int unlocked(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  } catch (...) {
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
}

}  // namespace

extern "C" {

FV_IMGPRO_API int ImgProGetMultiCropInf(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, MULTI_CROP_INF* info) {
  return unlocked([&] { return fvimg::ImgProGetMultiCropInfCore(image, param, info); });
}

FV_IMGPRO_API int ImgProCropFromMulti(QDL_IMG_INF* input, QDL_IMG_INF* output, MULTI_CROP_INF* info, int index) {
  return unlocked([&] { return fvimg::ImgProCropFromMultiCore(input, output, info, index); });
}

FV_IMGPRO_API int ImgProDeleteMultiCropInf(MULTI_CROP_INF* info) {
  return unlocked([&] { return fvimg::ImgProDeleteMultiCropInfCore(info); });
}

FV_IMGPRO_API int ImgProDivideImage(QDL_IMG_INF* input, QDL_IMG_INF* output, void* unused, int part) {
  (void)unused;
  return unlocked([&] { return fvimg::ImgProDivideImageCore(input, output, part); });
}

}  // extern "C"
