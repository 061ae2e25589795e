// A filter library with the 27 exports the image filter host binds, whose
// start answers what the test sets; built once complete and once without the
// last export.
#include <cstdint>

// C linkage keeps the names unmangled and default visibility keeps them exported, so
// GetProcAddress finds them by their plain names.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
// This state lives as long as the library stays loaded, so a test holds its own handle to script
// it or read the counter. Zero results let the start succeed.
int g_initResult = 0;
int g_waitResult = 0;
int g_terminateCalls = 0;
}  // namespace

// (11, 0) fails the initialization and (0, 13) only the wait after it; the values hold until the
// next call.
FAKE_API void FakeFilterScript(int initResult, int waitResult) {
  g_initResult = initResult;
  g_waitResult = waitResult;
}
FAKE_API int FakeFilterTerminateCalls() { return g_terminateCalls; }

FAKE_API int ImgFltInitialize(void*) { return g_initResult; }
FAKE_API int ImgFltWaitForFinInit(void*) { return g_waitResult; }
FAKE_API int ImgFltTerminate() {
  ++g_terminateCalls;
  return 0;
}
// Binding only looks these names up, so an empty parameter list is enough.
#define FAKE_EXPORT(Name) \
  FAKE_API int Name() { return 0; }
FAKE_EXPORT(QDL_ImgFlt_Execute)
FAKE_EXPORT(QDL_ImgFlt_AdjustRGB)
FAKE_EXPORT(ImgFlt_Distin_Blank)
FAKE_EXPORT(ImgFlt_Distin_CLBW)
FAKE_EXPORT(QDL_ImgFlt_Execute_With_Distin_CLBW)
FAKE_EXPORT(ImgFltRecognizeControlSheet)
FAKE_EXPORT(ImgFlt_ComposeImg)
FAKE_EXPORT(QDL_ImgFlt_InitICM)
FAKE_EXPORT(QDL_ImgFlt_TranslateColorICM)
FAKE_EXPORT(QDL_ImgFlt_TerminateICM)
FAKE_EXPORT(ImgFltIsSupportDskwCrpEnhMode)
FAKE_EXPORT(ImgFltMrxGetLcId)
FAKE_EXPORT(ImgFltMrxTerminate)
FAKE_EXPORT(ImgFltGetLcmScanDpi)
FAKE_EXPORT(ImgFltChangeResolutionVerticalScan)
FAKE_EXPORT(ImgFltRGBtoOptGray)
FAKE_EXPORT(ImgFltMcdColor2Gray)
FAKE_EXPORT(ImgFltExecutePluralFunc)
FAKE_EXPORT(ImgFltConvBlackLevel)
FAKE_EXPORT(ImgProGetMultiCropInf)
FAKE_EXPORT(ImgProCropFromMulti)
FAKE_EXPORT(ImgProDeleteMultiCropInf)
FAKE_EXPORT(ImgProDivideImage)
#ifndef FAKE_WITHOUT_LAST
FAKE_EXPORT(ExportMyWriteImage)
#endif
