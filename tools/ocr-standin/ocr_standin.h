// The scriptable stand-in OCR manager libduriruzarad.so: the thirteen
// functions the filter library binds, answering as a test or a script tells
// it. Tests in the same process reach its record through the export
// OcrStandinState; a process started by a test (the image filter host) reads
// the answers from the environment variable FV_OCR_STANDIN when the library
// loads, as a list of key=value pairs separated by commas:
//   orientation  what MRXColor_RotateImageAuto writes (0..3, -1 no decision)
//   rotate       its status
//   image        MRXSetOriginalImage's status
//   charrecog    MRXInitJCharRecog's status      postproc  MRXInitJPostProc's
//   setlocale    MRXSetLocale's status (-1: the real rule: 0 for a supported
//                locale, 2 otherwise)
//   termchar     MRXTerminateJCharRecog's status termpost  MRXTerminateJPostProc's
//   ocrpath      MRXSetOCRPath's status
// The real OCR manager takes this library's place under the same name.
#pragma once

#include <cstdint>

struct OcrStandinStateRecord {
  // Answers (set by the test).
  int setOcrPathResult;
  int orientation;
  int rotateStatus;
  int setImageStatus;
  int initCharRecogStatus;
  int initPostProcStatus;
  int setLocaleStatus;  // -1: the real rule
  int terminateCharRecogStatus;
  int terminatePostProcStatus;
  // What the library was asked (counted or kept by the stand-in).
  int setOcrPathCalls;
  char lastFolder[600];
  int checkLocaleCalls;
  int setLocaleCalls;
  std::uint32_t lastLocale;
  int initCharRecogCalls;
  int lastResolutionClass;
  int initPostProcCalls;
  int terminatePostProcCalls;
  int terminateCharRecogCalls;
  int setImageCalls;
  int rotateCalls;
  int getModeCalls;
  int setModeCalls;
  std::int32_t lastMode[8];
  int lastDpiX;
  int lastDpiY;
  // The page the manager holds (null once told to drop it), and a copy of
  // its header and first bytes of pixels as they were handed over.
  const void* currentPage;
  std::int32_t pageWidth;
  std::int32_t pageHeight;
  std::uint16_t pageBitCount;
  std::int32_t pageXPelsPerMeter;
  std::int32_t pageYPelsPerMeter;
  // Set when the rotation ran on a page whose header no longer matched the
  // one handed over (the caller freed or changed it too early).
  int stalePageSeen;
};
