// The OCR engine proxy while it is not installed: forwarders, control
// exports, the version query and the version text's parsing.
#include <cstdint>

#include "imaging/filters/library_state.h"
#include "imaging/filters/ocr_proxy.h"
#include "test_support.h"

namespace {

using fvimg::library_state;

class OcrProxy : public fvtest_img::ImagingTest {
 protected:
  void TearDown() override {
    library_state().engineUses = 0;
    ImagingTest::TearDown();
  }
};

TEST_F(OcrProxy, ForwardersAnswer30WhileUnbound) {
  for (int slot = 0; slot < fvimg::kTqSlotCount; ++slot) {
    EXPECT_EQ(fvimg::tq_forward(static_cast<fvimg::TqSlot>(slot), 1, 2, 3, 4, 5, 6), 30) << fvimg::kTqNames[slot];
  }
  EXPECT_EQ(fvimg::tq_fre_get_lcid(0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(fvimg::tq_is_available(1), -1);
  EXPECT_EQ(fvimg::tq_is_available(2), -1);
}

TEST_F(OcrProxy, ReInitEngineFollowsTheUseCount) {
  // No counted use: nothing is loaded, whatever the mode.
  EXPECT_EQ(fvimg::tq_reinit_engine(1), 0);
  EXPECT_EQ(fvimg::tq_reinit_engine(5), 0);
  EXPECT_EQ(library_state().proxyModule, nullptr);
  library_state().engineUses = 1;
  EXPECT_EQ(fvimg::tq_reinit_engine(5), 32);
  // The proxy is not installed: the load fails and binds nothing.
  EXPECT_EQ(fvimg::tq_reinit_engine(1), 30);
  EXPECT_EQ(library_state().proxyModule, nullptr);
  EXPECT_EQ(fvimg::tq_reinit_engine(0), 30);  // no TqTerminate to call
}

TEST_F(OcrProxy, VersionOfAMissingProxyIs12) {
  std::int32_t major = 41, minor = 42;
  EXPECT_EQ(fvimg::tq_get_ocr_version(&major, &minor), 12);
  EXPECT_EQ(major, 41);
  EXPECT_EQ(minor, 42);
}

TEST_F(OcrProxy, VersionTextParsing) {
  struct Case {
    const char* text;
    bool parsed;
    std::int32_t major;
    std::int32_t minor;
  };
  const Case cases[] = {
      {"5, 1, 0, 2", true, 5, 1},
      {"7.0", true, 7, -1},        // no second separator: minor as the caller set it
      {"12.34.56", true, 12, 34},
      {"9", true, -1, -1},         // no separator: both untouched
      {"3,", true, 3, -1},
  };
  for (const Case& c : cases) {
    std::int32_t major = -1, minor = -1;
    EXPECT_EQ(fvimg::parse_version_text(c.text, &major, &minor), c.parsed) << c.text;
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
  const std::string long_text(260, '1');
  std::int32_t major = -1, minor = -1;
  EXPECT_FALSE(fvimg::parse_version_text(long_text.c_str(), &major, &minor));
  EXPECT_TRUE(fvimg::parse_version_text(std::string(259, '1').c_str(), &major, &minor));
}

}  // namespace
