// The interface exports: locales, the character-class rule, the processing
// mode and the engine folder.
#include <gtest/gtest.h>

#include <string>

#include "ocr/manager/manager.h"

extern "C" {
int MRXCheckLocale(unsigned lcid);
int MRXSetLocale(unsigned lcid);
int MRXSetOCRPath(const char* folder);
int MRXSetProcMode(const _MRX_MODE* mode);
int MRXGetProcMode(_MRX_MODE* out);
int MRXGetDefaultMode(_MRX_MODE* out);
int MRXSetCharClass(int char_class);
}

namespace {

TEST(Interface, LocalesOfTheEngine) {
  struct Case {
    unsigned lcid;
    int check;
    int set;
  };
  const Case cases[] = {{1031, 1, 0}, {1033, 1, 0}, {1034, 1, 0}, {1036, 1, 0}, {1040, 1, 0}, {1041, 1, 0},
                        {1046, 1, 0}, {1042, 0, 2}, {1049, 0, 2}, {2052, 0, 2}, {0, 0, 2}};
  // An accepted locale goes in first, so that a refusal has a known value to leave in place.
  ASSERT_EQ(MRXSetLocale(1033), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    EXPECT_EQ(MRXCheckLocale(c.lcid), c.check);
    const unsigned before = fvocr::settings().locale;
    EXPECT_EQ(MRXSetLocale(c.lcid), c.set);
    // A refused id must leave the locale alone. The row for 1046 stores 1046; 1042 then answers 2,
    // and 1046 is still there after the last row.
    EXPECT_EQ(fvocr::settings().locale, c.set == 0 ? c.lcid : before);
  }
}

TEST(Interface, ModeIsKeptClampedAndSetsTheDoubleScaleSwitch) {
  _MRX_MODE def{};
  MRXGetDefaultMode(&def);
  EXPECT_EQ(def.size, 32);
  EXPECT_EQ(def.resolution_class, 3);
  EXPECT_EQ(def.flag2, 1);
  EXPECT_EQ(def.last, 2);
  struct Case {
    int last;
    int stored;
    int flag5;
  };
  // The answer is last held to the range 0 to 3: 7 comes back as 3 and -2 as 0, while 1 and 3 pass
  // unchanged. The class 5 differs from the default 3, so reading back 5 proves that the given
  // record was taken.
  for (const Case& c : {Case{7, 3, 0}, Case{-2, 0, 1}, Case{1, 1, 0}, Case{3, 3, 1}}) {
    SCOPED_TRACE(c.last);
    _MRX_MODE mode{32, 5, 1, 0, 1, 0, c.flag5, c.last};
    EXPECT_EQ(MRXSetProcMode(&mode), c.stored);
    _MRX_MODE now{};
    MRXGetProcMode(&now);
    EXPECT_EQ(now.last, c.stored);
    EXPECT_EQ(now.resolution_class, 5);
    EXPECT_EQ(fvocr::settings().kept_mode.last, c.last);  // the caller's record as given
    EXPECT_EQ(fvocr::settings().double_switch, c.flag5);
  }
}

TEST(Interface, EngineFolderIsKeptAsGivenAndALongOneIsRefused) {
  EXPECT_EQ(MRXSetOCRPath("C:\\Program Files\\ocr"), 0);
  EXPECT_STREQ(fvocr::settings().engine_folder, "C:\\Program Files\\ocr");
  EXPECT_EQ(MRXSetOCRPath(""), 2);
  EXPECT_EQ(MRXSetOCRPath(nullptr), 2);
  EXPECT_EQ(MRXSetOCRPath(std::string(512, 'a').c_str()), 2);
  EXPECT_STREQ(fvocr::settings().engine_folder, "C:\\Program Files\\ocr");
  // The slash and 510 letters make 511 characters, which fit, while the 512 above are refused:
  // with the terminating null the limit is 512 bytes. The settings are process-wide and keep this
  // folder after the test.
  EXPECT_EQ(MRXSetOCRPath(("/" + std::string(510, 'b')).c_str()), 0);
}

TEST(Interface, CharClassWithoutEngineAnswersNothingBound) {
  // The rule itself is seen through the engine (engine tests); unbound, the
  // class goes nowhere and the answer is 0.
  EXPECT_EQ(MRXSetCharClass(0x12345), 0);
}

}  // namespace
