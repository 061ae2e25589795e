#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tools/ocr-standin/ocr_standin.h"
#include "imaging/filters/library_state.h"
#include "pal/base/utf.h"
#include "pal/modules/modules.h"
#include "pal/paths/paths.h"
#include "test_support.h"

namespace {

using fvimg::library_state;
using fvimg::module_names;

const std::string kFull = std::string(FAKES_DIR) + "/full";
const std::string kPartial = std::string(FAKES_DIR) + "/partial";
const std::string kMissing = std::string(FAKES_DIR) + "/missing";

// The stand-in OCR manager also lies in the package's library folder, where
// the loader falls back to: the missing case names a module that exists
// nowhere, as for colour management below.
std::string ocr_in(const std::string& folder) {
  return folder + (folder == kMissing ? "/no-such-ocr.dll" : "/duriruzarad.dll");
}
// "mscms.dll" is a system library the loader always has, so a folder
// without the fake would fall back to it: the missing case names a module
// that exists nowhere.
std::string icm_in(const std::string& folder) {
  return folder + (folder == kMissing ? "/no-such-cms.dll" : "/mscms.dll");
}

// True while the library file of the folder is loaded in this process.
bool loaded(const std::string& folder, const char* file) {
  return GetModuleHandleA((folder + "/" + file).c_str()) != nullptr;
}

class Frame : public fvtest_img::ImagingTest {
 protected:
  void SetUp() override {
    ImagingTest::SetUp();
    use(kFull, kFull);
  }
  void TearDown() override {
    // Whatever a test left bound goes, so the next test starts unbound.
    while (library_state().ocrUses > 0 || library_state().icmUses > 0) fvimg::terminate();
    fvimg::ImgFltMrxTerminate();
    fvimg::QDL_ImgFlt_TerminateICM();
    library_state().engineUses = 0;
    library_state().TqWaitForFinInit = nullptr;
    library_state().version = 0;
    ImagingTest::TearDown();
  }
  static void use(const std::string& ocr_folder, const std::string& icm_folder) {
    module_names().ocrManager = ocr_in(ocr_folder);
    module_names().colorManagement = icm_in(icm_folder);
  }
  static QDL_INIT_INF info(std::uint16_t verNo, std::uint8_t useICM, std::uint32_t flags = 0) {
    QDL_INIT_INF i{};
    i.verNo = verNo;
    i.useICM = useICM;
    i.flags = flags;
    return i;
  }
};

TEST_F(Frame, FlagTableOfTheStartCalls) {
  struct Case {
    std::uint16_t verNo;
    std::uint8_t useICM;
    bool modules_present;
    int init_rc;
    std::uint32_t init_flags;
    int wait_rc;
  };
  const Case cases[] = {
      {8, 1, true, IMG_FLT_RC_VERSION, 0, IMG_FLT_RC_VERSION},
      {9, 0, true, 0, QDL_INIT_FLAG_OCR, IMG_FLT_RC_VERSION},
      {9, 1, true, 0, QDL_INIT_FLAG_OCR | QDL_INIT_FLAG_ICM, IMG_FLT_RC_VERSION},
      {10, 1, true, 0, QDL_INIT_FLAG_OCR | QDL_INIT_FLAG_ICM, 0},
      {11, 0, true, 0, QDL_INIT_FLAG_OCR, 0},
      {11, 1, true, 0, QDL_INIT_FLAG_OCR | QDL_INIT_FLAG_ICM, 0},
      {11, 1, false, 0, 0, 0},
      {11, 2, true, 0, QDL_INIT_FLAG_OCR, 0},  // only 1 asks for colour management
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "verNo " << c.verNo << " useICM " << int(c.useICM) << " modules "
                                    << c.modules_present);
    use(c.modules_present ? kFull : kMissing, c.modules_present ? kFull : kMissing);
    QDL_INIT_INF i = info(c.verNo, c.useICM, 0xFFFF0000u);
    EXPECT_EQ(fvimg::initialize(&i), c.init_rc);
    EXPECT_EQ(i.flags, c.init_flags);
    EXPECT_EQ(library_state().version, c.verNo);
    EXPECT_EQ(loaded(kFull, "libduriruzarad.so"), (c.init_flags & QDL_INIT_FLAG_OCR) != 0);
    EXPECT_EQ(loaded(kFull, "libmscms.so"), (c.init_flags & QDL_INIT_FLAG_ICM) != 0);
    i.flags |= QDL_INIT_FLAG_OCR_ENGINE;  // asks for the engine, which is not bound
    EXPECT_EQ(fvimg::wait_for_fin_init(&i), c.wait_rc);
    if (c.wait_rc == 0) {
      EXPECT_EQ(i.flags & QDL_INIT_FLAG_OCR_ENGINE, 0u);
    }
    EXPECT_EQ(fvimg::terminate(), 0);
    EXPECT_FALSE(loaded(kFull, "libduriruzarad.so"));
    EXPECT_FALSE(loaded(kFull, "libmscms.so"));
  }
}

TEST_F(Frame, UsersShareOneBindingUntilTheLastTerminate) {
  QDL_INIT_INF first = info(11, 1);
  QDL_INIT_INF second = info(11, 1);
  ASSERT_EQ(fvimg::initialize(&first), 0);
  HMODULE ocr = library_state().ocrModule;
  HMODULE icm = library_state().icmModule;
  ASSERT_EQ(fvimg::initialize(&second), 0);
  EXPECT_EQ(second.flags, QDL_INIT_FLAG_OCR | QDL_INIT_FLAG_ICM);
  EXPECT_EQ(library_state().ocrModule, ocr);
  EXPECT_EQ(library_state().icmModule, icm);
  EXPECT_EQ(library_state().ocrUses, 2);
  EXPECT_EQ(library_state().icmUses, 2);
  auto* fake = reinterpret_cast<OcrStandinStateRecord* (*)()>(GetProcAddress(ocr, "OcrStandinState"))();
  EXPECT_EQ(fake->setOcrPathCalls, 1) << "bound once";

  fvimg::terminate();
  EXPECT_TRUE(loaded(kFull, "libduriruzarad.so"));
  EXPECT_TRUE(loaded(kFull, "libmscms.so"));
  EXPECT_NE(library_state().ocr.MRXCheckLocale, nullptr);
  fvimg::terminate();
  EXPECT_FALSE(loaded(kFull, "libduriruzarad.so"));
  EXPECT_FALSE(loaded(kFull, "libmscms.so"));
  EXPECT_EQ(library_state().ocr.MRXCheckLocale, nullptr);
  EXPECT_EQ(library_state().icm[0], nullptr);
  // One more terminate than initialisations changes nothing.
  EXPECT_EQ(fvimg::terminate(), 0);
  EXPECT_EQ(library_state().ocrUses, 0);
}

TEST_F(Frame, OcrManagerLearnsItsFolderAndCanRefuseIt) {
  QDL_INIT_INF i = info(11, 0);
  ASSERT_EQ(fvimg::initialize(&i), 0);
  auto* fake = reinterpret_cast<OcrStandinStateRecord* (*)()>(GetProcAddress(library_state().ocrModule, "OcrStandinState"))();
  EXPECT_EQ(pal::from_utf8(fake->lastFolder), pal::to_windows_path(kFull));
  EXPECT_TRUE(fvimg::ocr_locale_supported(1033));
  EXPECT_FALSE(fvimg::ocr_locale_supported(1049));
  fvimg::terminate();
  EXPECT_FALSE(fvimg::ocr_locale_supported(1033));

  // A manager that refuses its folder is not kept. (The test holds a load of
  // its own, so the fake keeps its state between the loads.)
  HMODULE keep = LoadLibraryA(ocr_in(kFull).c_str());
  ASSERT_NE(keep, nullptr);
  reinterpret_cast<OcrStandinStateRecord* (*)()>(GetProcAddress(keep, "OcrStandinState"))()->setOcrPathResult = 2;
  EXPECT_EQ(fvimg::ImgFltLoadOcrManager(), IMG_FLT_RC_OCR_UNAVAILABLE);
  EXPECT_EQ(library_state().ocrModule, nullptr);
  EXPECT_EQ(library_state().ocr.MRXCheckLocale, nullptr);
  FreeLibrary(keep);
  EXPECT_FALSE(loaded(kFull, "libduriruzarad.so"));
}

TEST_F(Frame, IncompleteModulesAreNotCounted) {
  use(kPartial, kPartial);
  QDL_INIT_INF i = info(11, 1);
  EXPECT_EQ(fvimg::initialize(&i), 0);
  EXPECT_EQ(i.flags, 0u);
  EXPECT_EQ(library_state().ocrUses, 0);
  EXPECT_EQ(library_state().icmUses, 0);
  // The OCR manager without MRXSetOCRPath is freed at once; the colour module
  // stays stored, incomplete, until it is released.
  EXPECT_FALSE(loaded(kPartial, "libduriruzarad.so"));
  EXPECT_TRUE(loaded(kPartial, "libmscms.so"));
  EXPECT_EQ(fvimg::initialize(&i), 0);  // binding again does not pile up loads
  fvimg::QDL_ImgFlt_TerminateICM();
  EXPECT_FALSE(loaded(kPartial, "libmscms.so"));
  fvimg::QDL_ImgFlt_TerminateICM();  // twice does nothing
}

TEST_F(Frame, WaitForFinInitFollowsTheEngineProxy) {
  static int answer = 0;
  static int calls = 0;
  library_state().TqWaitForFinInit = [] {
    ++calls;
    return answer;
  };
  struct Case {
    int answer;
    std::uint32_t asked;
    int rc;
    std::uint32_t flag;
    int uses;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},                                   // not asked: not called
      {7, QDL_INIT_FLAG_OCR_ENGINE, 7, 0, 0},            // refused: its code, bit cleared
      {65535, QDL_INIT_FLAG_OCR_ENGINE, 0, 0, 0},        // "not available" is no error
      {0, QDL_INIT_FLAG_OCR_ENGINE, 0, QDL_INIT_FLAG_OCR_ENGINE, 1},
      {9, 0, 0, QDL_INIT_FLAG_OCR_ENGINE, 2},            // ready before: counted, not called
  };
  int expected_calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    answer = c.answer;
    QDL_INIT_INF i = info(10, 0, c.asked);
    EXPECT_EQ(fvimg::wait_for_fin_init(&i), c.rc);
    EXPECT_EQ(i.flags & QDL_INIT_FLAG_OCR_ENGINE, c.flag);
    EXPECT_EQ(library_state().engineUses, c.uses);
    if (c.asked && library_state().engineUses <= 1) ++expected_calls;
    EXPECT_EQ(calls, expected_calls);
  }
}

TEST_F(Frame, NullRecordsAreRefused) {
  EXPECT_EQ(fvimg::initialize(nullptr), IMG_FLT_RC_RECORD);
  EXPECT_EQ(fvimg::wait_for_fin_init(nullptr), IMG_FLT_RC_RECORD);
}

// One host's terminate does not take the lock away from another host: the lock
// keeps excluding other threads after every use has ended.
TEST_F(Frame, LockOutlivesEveryTerminate) {
  QDL_INIT_INF a = info(11, 0), b = info(11, 0);
  fvimg::initialize(&a);
  fvimg::wait_for_fin_init(&a);
  fvimg::initialize(&b);
  fvimg::wait_for_fin_init(&b);
  fvimg::terminate();
  {
    fvimg::LibraryLock held;
    std::atomic<bool> got{true};
    std::thread other([&] {
      got = TryEnterCriticalSection(&library_state().lock) != FALSE;
      if (got) LeaveCriticalSection(&library_state().lock);
    });
    other.join();
    EXPECT_FALSE(got) << "another thread entered while the lock was held";
    fvimg::terminate();
  }
  std::thread later([] {
    EXPECT_TRUE(TryEnterCriticalSection(&library_state().lock));
    LeaveCriticalSection(&library_state().lock);
  });
  later.join();
}

}  // namespace
