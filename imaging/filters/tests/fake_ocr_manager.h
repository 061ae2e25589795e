// What the fake OCR manager records, read by the tests through its
// FakeOcrState export.
#pragma once

struct FakeOcrStateRecord {
  int setOcrPathResult;      // what MRXSetOCRPath answers (set by the test)
  int setOcrPathCalls;
  char lastFolder[600];
  int checkLocaleCalls;
  int terminatePostProcCalls;
  int terminateCharRecogCalls;
};
