// A stand-in for the OCR manager: the thirteen functions the filter library
// binds (under their plain names; the loader finds them for the decorated
// ones), answering like the real one for the locale check.
#include <cstring>

#include "fake_ocr_manager.h"

namespace {
FakeOcrStateRecord g_state = {};
}

extern "C" {

__attribute__((visibility("default"))) FakeOcrStateRecord* FakeOcrState() { return &g_state; }

__attribute__((visibility("default"))) int MRXInitJCharRecog(int) { return 0; }
__attribute__((visibility("default"))) int MRXInitJPostProc() { return 0; }
__attribute__((visibility("default"))) int MRXSetOriginalImage(void*, int, int) { return 0; }
__attribute__((visibility("default"))) int MRXTerminateJCharRecog() {
  ++g_state.terminateCharRecogCalls;
  return 0;
}
__attribute__((visibility("default"))) int MRXTerminateJPostProc() {
  ++g_state.terminatePostProcCalls;
  return 0;
}
__attribute__((visibility("default"))) int MRXGetProcMode(void*) { return 0; }
__attribute__((visibility("default"))) int MRXSetProcMode(void*) { return 0; }
__attribute__((visibility("default"))) int MRXColor_RotateImageAuto(int* orientation, int, void*, void**) {
  if (orientation) *orientation = 0;
  return 0;
}
__attribute__((visibility("default"))) int MRXCheckLocale(unsigned lcid) {
  ++g_state.checkLocaleCalls;
  switch (lcid) {
    case 1031: case 1033: case 1034: case 1036: case 1040: case 1041: case 1046: return 1;
    default: return 0;
  }
}
__attribute__((visibility("default"))) int MRXSetLocale(unsigned) { return 0; }
__attribute__((visibility("default"))) int MRXSetCharClass(int) { return 0; }
__attribute__((visibility("default"))) int MRXSetPostProcMode(int) { return 0; }
#ifndef FAKE_WITHOUT_SET_OCR_PATH
__attribute__((visibility("default"))) int MRXSetOCRPath(const char* folder) {
  ++g_state.setOcrPathCalls;
  std::strncpy(g_state.lastFolder, folder ? folder : "", sizeof g_state.lastFolder - 1);
  return g_state.setOcrPathResult;
}
#endif

}  // extern "C"
