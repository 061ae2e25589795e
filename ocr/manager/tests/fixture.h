// Test support of the OCR manager: the fake engine bound from its folder,
// the manager's state reset between tests, generated pages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ocr/manager/manager.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "pal/globalmem/globalmem.h"
#include "tools/ocr-fake-engine/fake_engine.h"

extern "C" {
int MRXSetOCRPath(const char* folder);
int MRXSetLocale(unsigned lcid);
int MRXSetProcMode(const _MRX_MODE* mode);
int MRXInitJCharRecog(int resolution_class);
int MRXInitJPostProc();
int MRXTerminateJPostProc();
int MRXTerminateJCharRecog();
int MRXSetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int ydpi);
int MRXAddRect(MRX_RECT* rect, short type);
int MRXDeleteRect(MRX_RECT* rect);
int MRXDeleteAllRect();
}

namespace fvocr_test {

inline std::string fake_folder(const std::string& variant = "full") {
  return std::string(FV_OCR_FAKE_ENGINE_DIR) + "/" + variant;
}

// Every piece of process-wide state back to how the library loads, but the
// libraries already loaded.
inline void reset_manager() {
  fvocr::ResetImageState();
  fvocr::ResetJCharEntries();
  fvocr::settings() = fvocr::InterfaceSettings{};
  fvocr::page() = fvocr::PageState{};
  IMRXConst::GetInstance()->SetProcMode(nullptr);
}

// The fake engine's record of a bound module, emptied.
inline FakeEngineRecord* fake_of(HMODULE module) {
  auto fn = reinterpret_cast<FakeEngineFn>(GetProcAddress(module, "FakeEngine"));
  if (!fn) return nullptr;
  FakeEngineRecord* record = fn();
  *record = FakeEngineRecord{};
  return record;
}

// The manager bound to the complete fake engine.
class BoundManager : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_manager();
    ASSERT_EQ(MRXSetOCRPath(fake_folder().c_str()), 0);
    ASSERT_EQ(MRXInitJCharRecog(3), 0);
    fake = fake_of(fvocr::jchar().module);
    ASSERT_NE(fake, nullptr);
  }
  void TearDown() override {
    reset_manager();
    if (fake) *fake = FakeEngineRecord{};
  }

  FakeEngineRecord* fake = nullptr;
};

}  // namespace fvocr_test
