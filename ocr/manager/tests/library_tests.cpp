// The library as the package installs it: libduriruzarad.so in the package's
// library folder, found by the name the filter library loads, with the
// exports the filter library binds.
#include <gtest/gtest.h>

#include "pal/modules/loader.h"

namespace {

TEST(Library, TheFilterLibrarysNameReachesTheManagerWithItsExports) {
  HMODULE module = LoadLibraryA("duriruzarad.dll");
  ASSERT_NE(module, nullptr);
  for (const char* name : {"_MRXInitJCharRecog@4", "_MRXInitJPostProc@0", "_MRXSetOriginalImage@12",
                           "_MRXTerminateJCharRecog@0", "_MRXTerminateJPostProc@0", "_MRXGetProcMode@4",
                           "_MRXSetProcMode@4", "_MRXCheckLocale@4", "_MRXSetLocale@4", "_MRXSetCharClass@4",
                           "_MRXSetPostProcMode@4", "_MRXSetOCRPath@4"}) {
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  }
  // Not the stand-in: it has no script record.
  EXPECT_EQ(GetProcAddress(module, "OcrStandinState"), nullptr);
  using CheckLocale = int (*)(unsigned);
  auto check = reinterpret_cast<CheckLocale>(GetProcAddress(module, "_MRXCheckLocale@4"));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check(1041), 1);
  EXPECT_EQ(check(1042), 0);
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
