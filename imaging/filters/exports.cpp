// The exported entry points: each holds the library lock and runs its body;
// no exception leaves the library.
#include <new>

#include "imaging/filters/color_management.h"
#include "imaging/filters/debug_export.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/execute.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/library_state.h"
#include "imaging/filters/pipeline.h"
#include "imaging/filters/resolution.h"
#include "imaging/filters/scan_dpi.h"
#include "imaging/filters/steps.h"

namespace {

template <class Body>
int guarded(Body body) {
  try {
    fvimg::LibraryLock lock;
    return body();
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  } catch (...) {
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
}

// For the exports that answer 1 (done) or 0: any failure is 0.
template <class Body>
int guarded_flag(Body body) {
  try {
    fvimg::LibraryLock lock;
    return body();
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

FV_IMGPRO_API int ImgFltInitialize(QDL_INIT_INF* info) {
  return guarded([&] { return fvimg::initialize(info); });
}

FV_IMGPRO_API int ImgFltWaitForFinInit(QDL_INIT_INF* info) {
  return guarded([&] { return fvimg::wait_for_fin_init(info); });
}

FV_IMGPRO_API int ImgFltTerminate(void) {
  return guarded([] { return fvimg::terminate(); });
}

FV_IMGPRO_API int ImgFltIsSupportDskwCrpEnhMode(void) { return 0; }

FV_IMGPRO_API int ExportCheckParam(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, int stepMask) {
  return guarded([&] { return fvimg::ImgFltCheckParam(image, param, static_cast<std::uint32_t>(stepMask)); });
}

FV_IMGPRO_API int QDL_ImgFlt_Execute(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  return guarded([&] { return fvimg::execute(image, param); });
}

FV_IMGPRO_API int QDL_ImgFlt_Execute_With_Distin_CLBW(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* monoParam,
                                                      QDL_IMG_FILTER_PARAM* colorParam, DISTIN_CLBW* distin,
                                                      DISTIN_CLBW_RESULT* result) {
  return guarded([&] { return fvimg::execute_with_clbw(image, monoParam, colorParam, distin, result); });
}

FV_IMGPRO_API int QDL_ImgFlt_Execute_Multi(QDL_IMG_INF* input, QDL_IMG_FILTER_PARAM** params, CIM_INFO** cims,
                                           QDL_IMG_INF* outputs, uint16_t count) {
  return guarded([&] { return fvimg::execute_multi(input, params, cims, outputs, count); });
}

FV_IMGPRO_API int ImgFltChangeFilterResolution(QDL_IMG_INF* image, uint16_t dpi) {
  return guarded([&] { return fvimg::ImgFltChangeFilterResolution(image, dpi); });
}

FV_IMGPRO_API int ImgFltSmoothFilter3x3(QDL_IMG_INF* image, uint16_t level) {
  return guarded([&] { return fvimg::ImgFltSmoothFilter3x3(image, level); });
}

FV_IMGPRO_API int ImgFltChangeResolutionVerticalScan(QDL_IMG_INF* image, uint16_t dpi, uint16_t mode) {
  return guarded([&] { return fvimg::ImgFltChangeResolutionVerticalScan(image, dpi, mode); });
}

FV_IMGPRO_API int ImgProMTF(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  return guarded([&] { return fvimg::ImgProMTF(image, param); });
}

FV_IMGPRO_API int ImgFltGetLcmScanDpi(int scannerID, int dpi, int scale) {
  return fvimg::ImgFltGetLcmScanDpi(scannerID, dpi, scale);
}

FV_IMGPRO_API int QDL_ImgFlt_InitICM(void) {
  return guarded_flag([] { return fvimg::QDL_ImgFlt_InitICM(); });
}

FV_IMGPRO_API void QDL_ImgFlt_TerminateICM(void) {
  guarded([] {
    fvimg::QDL_ImgFlt_TerminateICM();
    return 0;
  });
}

FV_IMGPRO_API int QDL_ImgFlt_TranslateColorICM(QDL_IMG_INF* image, const char* profileName, int flag) {
  return guarded([&] { return fvimg::ImgFltTranslateICM(image, profileName, flag); });
}

FV_IMGPRO_API int ExportWriteFilterParam(const char* path, QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param,
                                         CIM_INFO* cim) {
  return guarded_flag([&] { return fvimg::ExportWriteFilterParam(path, image, param, cim); });
}

FV_IMGPRO_API int ExportMyWriteImage(QDL_IMG_INF* image, const char* path, void* block, int reverse) {
  return guarded_flag([&] { return fvimg::ExportMyWriteImage(image, path, block, reverse); });
}

FV_IMGPRO_API int ImgFltReversUpBottom(QDL_IMG_INF* image) {
  return guarded([&] {
    if (int rc = fvimg::check_image_record(image)) return rc;
    return fvimg::ImgFltFlipVertical(image);
  });
}

}  // extern "C"
