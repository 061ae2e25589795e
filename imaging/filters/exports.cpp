// The exported entry points: each holds the library lock and runs its body;
// no exception leaves the library.
#include <new>

#include "imaging/filters/color_gray.h"
#include "imaging/filters/color_management.h"
#include "imaging/filters/debug_export.h"
#include "imaging/filters/color_space.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/execute.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/library_state.h"
#include "imaging/filters/ocr_proxy.h"
#include "imaging/filters/orientation.h"
#include "imaging/filters/paper_color.h"
#include "imaging/filters/pipeline.h"
#include "imaging/filters/resolution.h"
#include "imaging/filters/scan_dpi.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tone.h"
#include "imaging/filters/plural.h"
#include "imaging/geometry/control_sheet.h"
#include "imaging/geometry/page_decisions.h"

namespace {

// Turns the C-linkage exports into calls of the library's C++ bodies: an export wraps its call in
// a lambda and hands it to guarded or guarded_flag, which take the lock, run the lambda and turn
// an exception into a plain int. guarded passes the body's own result through and gives a result
// code for an exception; guarded_flag gives 0, for exports where a nonzero answer means success or
// carries a value. The bodies do the work on the caller's records, while the exports add only
// small adaptations such as null tests, casts and dropped results.
template <class Body>
int guarded(Body body) {
  try {
    // Taken inside the try, so an exception from taking the lock is translated too. While an
    // exception unwinds, the lock is released before the handler runs.
    fvimg::LibraryLock lock;
    // The result is computed before the lock's destructor runs, so the body lies wholly within the
    // lock.
    return body();
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  } catch (...) {
    // The caller can't tell this from the same code returned by the body itself.
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
}

// For the exports that answer 1 (done) or 0: any failure is 0.
template <class Body>
int guarded_flag(Body body) {
  // Running out of memory gets no handler of its own here: a result code is nonzero and would read
  // as done.
  try {
    fvimg::LibraryLock lock;
    return body();
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

// The lambda captures by reference, which holds because guarded runs it before returning and does
// not keep it.
FV_IMGPRO_API int ImgFltInitialize(QDL_INIT_INF* info) {
  return guarded([&] { return fvimg::initialize(info); });
}

// The lock is held until this returns, so exports that take the lock wait for it.
FV_IMGPRO_API int ImgFltWaitForFinInit(QDL_INIT_INF* info) {
  return guarded([&] { return fvimg::wait_for_fin_init(info); });
}

FV_IMGPRO_API int ImgFltTerminate(void) {
  return guarded([] { return fvimg::terminate(); });
}

// Answers a constant and touches no shared state, hence no lock.
FV_IMGPRO_API int ImgFltIsSupportDskwCrpEnhMode(void) { return 0; }

FV_IMGPRO_API int ExportCheckParam(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, int stepMask) {
  // The C interface has a signed mask; the cast keeps its bits, so -1 becomes 0xFFFFFFFF, every
  // step bit set.
  return guarded([&] { return fvimg::ImgFltCheckParam(image, param, static_cast<std::uint32_t>(stepMask)); });
}

FV_IMGPRO_API int QDL_ImgFlt_Execute(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  // The steps argument is left to its default, and default_steps() is evaluated here, with the
  // lock already held.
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

FV_IMGPRO_API int ImgFltRGBtoOptGray(QDL_IMG_INF* image, int type) {
  return guarded([&] { return fvimg::rgb_to_opt_gray(image, type); });
}

FV_IMGPRO_API int ImgFltMcdColor2Gray(QDL_IMG_INF* image, int mode, const ColorRangeEntry* table, int threshold) {
  return guarded([&] { return fvimg::mcd_color_to_gray(image, mode, table, threshold); });
}

FV_IMGPRO_API int ImgFltCalibColorLinear(QDL_IMG_INF* image, int index) {
  return guarded([&] { return fvimg::calib_color_linear(image, index); });
}

FV_IMGPRO_API void QDL_ImgFlt_AdjustRGB(uint8_t* data, int width, int height, int mode, int split,
                                        const AdjustRGBMatrix* matrix1, const AdjustRGBMatrix* matrix2) {
  // The export returns void, so the code from guarded is dropped and the caller is not told of a
  // failure. The lambda returns 0 only because guarded needs an int.
  guarded([&] {
    fvimg::adjust_rgb(data, width, height, mode, split, matrix1, matrix2);
    return 0;
  });
}

FV_IMGPRO_API int ImgFltConvBlackLevel(int scannerID, int depth, int binaryMode, int gammaKind, int bright,
                                       int contrast, const uint8_t* custom) {
  return guarded([&] {
    // A custom curve that is not there counts as none.
    const int kind = (gammaKind == IMG_FLT_GAMMA_CSTM && !custom) ? IMG_FLT_GAMMA_OFF : gammaKind;
    // custom is passed on as given, null included; only the kind changes. Kinds other than
    // IMG_FLT_GAMMA_CSTM go through as they are, whether or not a curve is given.
    return fvimg::conv_black_level(scannerID, depth, binaryMode, kind, bright, contrast, custom);
  });
}

// rgb must hold three values, and low and high, where given, have room for three. Either output
// may be null. A null rgb returns 0 and leaves both outputs untouched.
FV_IMGPRO_API int RGB2HSVRange(const int32_t* rgb, int32_t* low, int32_t* high, int type) {
  return guarded([&] {
    if (!rgb) return 0;
    fvimg::HsvRecord lo{}, hi{};
    const int rgb_int[3] = {rgb[0], rgb[1], rgb[2]};
    const int hue = fvimg::rgb_to_hsv_range(rgb_int, &lo, &hi, type);
    // The commas make the three stores one statement, so the null test covers them all. With
    // semicolons the second and third would run for a null pointer too.
    if (low) low[0] = lo.hue, low[1] = lo.saturation, low[2] = lo.value;
    if (high) high[0] = hi.hue, high[1] = hi.saturation, high[2] = hi.value;
    return hue;
  });
}

// A bad record answers 0 and not its own code, because a nonzero result here means that a level
// was found. level is not touched in that case.
FV_IMGPRO_API int ImgFltGetPaperGrayLevel(QDL_IMG_INF* image, uint8_t* level) {
  return guarded([&] {
    // Only a record that describes its page is sampled: the current image,
    // a new block the library handed out included.
    if (fvimg::check_image_record(image) != IMG_FLT_RC_OK) return 0;
    return fvimg::get_paper_gray_level(image, level);
  });
}

// The fvimg:: prefix matters in exports that share their name with the body: without it the call
// would find this export and recurse without end.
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

// Called directly, without guarded, so it takes no lock and does not wait for an export that holds
// it.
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

// flag goes to the body unchanged, and so does the profile name, which is not tested for null
// here.
FV_IMGPRO_API int QDL_ImgFlt_TranslateColorICM(QDL_IMG_INF* image, const char* profileName, int flag) {
  return guarded([&] { return fvimg::ImgFltTranslateICM(image, profileName, flag); });
}

FV_IMGPRO_API int ExportWriteFilterParam(const char* path, QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param,
                                         CIM_INFO* cim) {
  return guarded_flag([&] { return fvimg::ExportWriteFilterParam(path, image, param, cim); });
}

// The answer is 1 or 0, so a failed write does not tell its cause.
FV_IMGPRO_API int ExportMyWriteImage(QDL_IMG_INF* image, const char* path, void* block, int reverse) {
  return guarded_flag([&] { return fvimg::ExportMyWriteImage(image, path, block, reverse); });
}

FV_IMGPRO_API int ImgFltReversUpBottom(QDL_IMG_INF* image) {
  return guarded([&] {
    // Any nonzero code ends the call before a line is moved. The check and the flip share one hold
    // of the lock, so no other locked export can change the record between them.
    if (int rc = fvimg::check_image_record(image)) return rc;
    return fvimg::ImgFltFlipVertical(image);
  });
}

FV_IMGPRO_API void ImgFltMrxTerminate(void) {
  guarded([] {
    fvimg::ImgFltMrxTerminate();
    return 0;
  });
}

// No length is passed, so the caller's array needs room for all 20 values.
FV_IMGPRO_API int ImgFltMrxGetLcId(int32_t* lcids) {
  return guarded([&] { return fvimg::mrx_get_lcid(lcids); });
}

// One name yields both the export and the selector: TqZoneOcr defines the export TqZoneOcr and
// passes fvimg::kTqZoneOcr. A new forwarder therefore needs a constant of that spelling in fvimg.
// intptr_t lets each argument carry an integer or a pointer.
#define FV_TQ_FORWARDER(Name)                                                                       \
  FV_IMGPRO_API int Name(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) { \
    return guarded([&] { return fvimg::tq_forward(fvimg::k##Name, a, b, c, d, e, f); });           \
  }
// Expanded inside the extern "C" block, which gives these functions C linkage.
FV_TQ_FORWARDER(TqInitParam)
FV_TQ_FORWARDER(TqConvFilePara)
FV_TQ_FORWARDER(TqConvFile)
FV_TQ_FORWARDER(TqDeleteFreTemp)
FV_TQ_FORWARDER(TqZoneOcr)
#undef FV_TQ_FORWARDER

FV_IMGPRO_API int ImgFltFreGetLcId(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  // Written out because it has its own body without a selector, and answers 0, not 30, while the
  // proxy function is unbound.
  return guarded([&] { return fvimg::tq_fre_get_lcid(a, b, c, d, e, f); });
}

FV_IMGPRO_API int TqReInitEngine(int mode) {
  return guarded([&] { return fvimg::tq_reinit_engine(mode); });
}

FV_IMGPRO_API int TqIsAvailableFunc(int number) {
  return guarded([&] { return fvimg::tq_is_available(number); });
}

FV_IMGPRO_API int TqGetOcrVer(int32_t* major, int32_t* minor) {
  return guarded([&] { return fvimg::tq_get_ocr_version(major, minor); });
}

// The return value tells whether a decision was reached, 0 for yes; the decision itself goes out
// through result.
FV_IMGPRO_API int ImgFlt_Distin_Blank(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, DISTIN_BLANK* distin,
                                      DISTIN_BLANK_RESULT* result) {
  return guarded([&] { return fvimg::ImgFltDistinBlankCore(image, param, distin, result); });
}

FV_IMGPRO_API int ImgFlt_Distin_CLBW(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, DISTIN_CLBW* distin,
                                     DISTIN_CLBW_RESULT* result) {
  return guarded([&] { return fvimg::ImgFltDistinCLBWCore(image, param, distin, result); });
}

FV_IMGPRO_API int ImgFltRecognizeControlSheet(QDL_IMG_INF* image, int bMirror, int rotKind, int bInvert) {
  // guarded_flag is used although the answer is a number: digits 3 and 7 give (3 << 8) | 7 = 775.
  // A nonzero error code would read as a sheet, while 0 already means no control sheet.
  return guarded_flag([&] {
    return fvimg::ImgFltRecognizeControlSheet(image, bMirror, static_cast<std::uint32_t>(rotKind), bInvert);
  });
}

FV_IMGPRO_API int ImgFltExecutePluralFunc(QDL_IMG_INF** pages, QDL_IMG_FILTER_PARAM** params, DISTIN_CLBW** clbw,
                                          DISTIN_BLANK** blank, RECOGNIZE_INFO** recog, QDL_COMPO_INF* compo,
                                          PLURAL_RESULT** results, int pairMode) {
  // One hold of the lock covers both pages and their composition, so no other locked export runs
  // between front and back. The arrays come without lengths: two pages, four params and two
  // results are expected.
  return guarded([&] { return fvimg::ImgFltExecutePluralFunc(pages, params, clbw, blank, recog, compo, results, pairMode); });
}

}  // extern "C"
