// The colour step: from the scanner's profile to sRGB through the module
// bound by name, its result codes and the sRGB decoding of the pipeline.
#include <lcms2.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "imaging/filters/color_management.h"
#include "imaging/filters/library_state.h"
#include "imaging/filters/srgb_curve.h"
#include "imaging/filters/steps.h"
#include "pal/base/utf.h"
#include "pal/icm/icm.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"
#include "test_support.h"

namespace {

using fvtest_img::TestPage;

// SetUp names the module but does not bind it. Tests that translate must install a profile and
// call QDL_ImgFlt_InitICM themselves, which lets one of them look at the unbound state. TearDown
// releases the module before the names are reset.
class ColorManagement : public fvtest_img::ImagingTest {
 protected:
  void SetUp() override {
    ImagingTest::SetUp();
    fvimg::module_names().colorManagement = "mscms.dll";
  }
  void TearDown() override {
    fvimg::QDL_ImgFlt_TerminateICM();
    fvimg::module_names() = fvimg::ModuleNames{};
    ImagingTest::TearDown();
  }

  // Takes over the profile and closes it once it is saved, so callers must not use the handle
  // again. It writes to the directory the system reports for colour profiles, which is where the
  // tests expect the translation to find a bare file name.
  static void install(const char* name, cmsHPROFILE profile) {
    char folder[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_TRUE(GetColorDirectoryA(nullptr, folder, &size));
    // The directory comes back in Windows form, while lcms opens files by native path, so the name
    // is mapped first. The folder is created because saving does not create it.
    const std::string native = pal::to_native_path(pal::from_utf8(std::string(folder) + "\\" + name));
    std::filesystem::create_directories(std::filesystem::path(native).parent_path());
    ASSERT_TRUE(cmsSaveProfileToFile(profile, native.c_str()));
    cmsCloseProfile(profile);
  }
};

void randomise(TestPage& page, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < page.info.dwHeight; ++y) {
    // Only pixel bytes are filled; the padding keeps its value. A width of 53 uses 159 bytes of a
    // 160-byte line.
    for (std::uint32_t i = 0; i < page.info.dwWidth * 3; ++i) page.pixels()[y * page.stride() + i] = std::byte(rng());
  }
}

// sRGB primaries with a linear red channel and sRGB-like green and blue.
cmsHPROFILE linear_red() {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* srgb = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {linear, srgb, srgb};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  // The profile holds its own copies of the curves, so they can be freed before it is used. Green
  // and blue share one curve, which is therefore freed once. The returned profile belongs to the
  // caller, and install closes it.
  cmsFreeToneCurve(linear);
  cmsFreeToneCurve(srgb);
  return profile;
}

// Converting to 8 bits and back can round a channel by one, so a difference of 1 is accepted. The
// comparison runs over whole lines, padding included.
TEST_F(ColorManagement, SrgbToSrgbIsTheIdentityWithinOneLevel) {
  install("scanner-srgb.icc", cmsCreate_sRGBProfile());
  ASSERT_EQ(fvimg::QDL_ImgFlt_InitICM(), 1);
  for (std::uint8_t order : {IMG_FLT_COLOR_RGB, IMG_FLT_COLOR_BGR}) {
    TestPage page(53, 17, 24);
    randomise(page, order + 1u);
    page.info.orderRGB = order;
    const auto before = page.pixel_bytes();
    ASSERT_EQ(fvimg::ImgFltTranslateICM(&page.info, "scanner-srgb.icc", 0), 0);
    const auto after = page.pixel_bytes();
    for (std::size_t i = 0; i < before.size(); ++i) {
      ASSERT_LE(std::abs(std::to_integer<int>(before[i]) - std::to_integer<int>(after[i])), 1) << i;
    }
  }
}

// The page is a uniform 128, so a difference between the channels can only come from the profile.
// Linear 128 / 255 = 0.502 encodes to about 188 in sRGB, while gamma 2.2 stays near 128. Reading
// the wrong end as red would swap the two and fail both limits.
TEST_F(ColorManagement, TheChannelOrderOfThePageDecidesWhichByteIsRed) {
  install("linear-red.icc", linear_red());
  ASSERT_EQ(fvimg::QDL_ImgFlt_InitICM(), 1);
  for (auto [order, red] : {std::pair{IMG_FLT_COLOR_RGB, 0}, std::pair{IMG_FLT_COLOR_BGR, 2}}) {
    TestPage page(8, 2, 24);
    std::memset(page.pixels(), 128, page.stride() * 2);
    page.info.orderRGB = static_cast<std::uint8_t>(order);
    ASSERT_EQ(fvimg::ImgFltTranslateICM(&page.info, "linear-red.icc", 0), 0);
    const int r = std::to_integer<int>(page.pixels()[red]);
    // 2 - red is the opposite end of the pixel, byte 2 for red first and byte 0 for blue first,
    // which makes it blue in both orders.
    const int other = std::to_integer<int>(page.pixels()[2 - red]);
    EXPECT_GT(r, 170) << "linear mid red is bright in sRGB";
    EXPECT_LT(other, 140);
  }
}

TEST_F(ColorManagement, AnswersItsCodesBeforeTouchingThePage) {
  install("grey.icc", [] {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return grey;
  }());
  TestPage page(16, 4, 24);
  const auto before = page.pixel_bytes();
  // This must come before the module is bound below, since the code for an unbound module can only
  // be seen here.
  EXPECT_EQ(fvimg::ImgFltTranslateICM(&page.info, "grey.icc", 0), IMG_FLT_RC_ICM) << "module not bound";
  ASSERT_EQ(fvimg::QDL_ImgFlt_InitICM(), 1);
  // The installed grey.icc is a real file, so the refused spellings of it show that a name must be
  // a plain file name. The last row does open it and fails one stage later, when the transform is
  // made.
  struct Case {
    const char* name;
    int flag;
    int expected;
  } cases[] = {
      {"grey.icc", 1, IMG_FLT_RC_ICM},             // a non-zero flag
      {"missing.icc", 0, IMG_FLT_RC_ICM_PROFILE},  // not in the colour directory
      {"..\\..\\grey.icc", 0, IMG_FLT_RC_ICM_PROFILE},
      {"color/grey.icc", 0, IMG_FLT_RC_ICM_PROFILE},
      {"C:grey.icc", 0, IMG_FLT_RC_ICM_PROFILE},
      {"", 0, IMG_FLT_RC_ICM_PROFILE},
      {nullptr, 0, IMG_FLT_RC_ICM_PROFILE},
      {"grey.icc", 0, IMG_FLT_RC_ICM},  // a grey profile makes no RGB transform
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fvimg::ImgFltTranslateICM(&page.info, c.name, c.flag), c.expected) << (c.name ? c.name : "null");
  }
  const std::string long_name(300, 'a');
  // 300 characters are more than MAX_PATH, so the name cannot fit a path buffer of that size.
  EXPECT_EQ(fvimg::ImgFltTranslateICM(&page.info, long_name.c_str(), 0), IMG_FLT_RC_ICM_PROFILE);
  page.info.orderRGB = IMG_FLT_COLOR_YCC;
  // The same name and flag gave IMG_FLT_RC_ICM above, so the channel order is checked before the
  // profile is used. The 8-bit page below shows the same for the depth.
  EXPECT_EQ(fvimg::ImgFltTranslateICM(&page.info, "grey.icc", 0), IMG_FLT_RC_NOT_SUPPORTED);
  EXPECT_EQ(page.pixel_bytes(), before);
  TestPage grey_page(16, 4, 8);
  EXPECT_EQ(fvimg::ImgFltTranslateICM(&grey_page.info, "grey.icc", 0), IMG_FLT_RC_NOT_SUPPORTED);
}

// A module whose validity check answers "not valid" for every profile.
BOOL IsColorProfileValidNever(HPROFILE profile, PBOOL valid) {
  // The real call still runs and its return value is passed on: the function succeeds, and only
  // its verdict is turned to "not valid". A caller therefore has to look at both results.
  const BOOL ok = IsColorProfileValid(profile, valid);
  if (ok) *valid = FALSE;
  return ok;
}

// The same profile translates well in the first test, so the refusal here can only come from the
// verdict of the replaced function.
TEST_F(ColorManagement, AProfileTheModuleCallsInvalidIsNotUsed) {
  install("scanner-srgb.icc", cmsCreate_sRGBProfile());
  const wchar_t* module = L"strictcms.dll";
  HMODULE real = LoadLibraryA("mscms.dll");
  for (int i = 0; i < 8; ++i) {
    pal::register_builtin_export(module, fvimg::kColorManagementNames[i],
                                 GetProcAddress(real, fvimg::kColorManagementNames[i]));
  }
  // Registered after the loop, so that the loop cannot put the real function back under this name.
  pal::register_builtin_export(module, "IsColorProfileValid", reinterpret_cast<FARPROC>(&IsColorProfileValidNever));
  // The name is read when the module is bound, so it has to be replaced before QDL_ImgFlt_InitICM
  // is called.
  fvimg::module_names().colorManagement = "strictcms.dll";
  ASSERT_EQ(fvimg::QDL_ImgFlt_InitICM(), 1);
  TestPage page(16, 4, 24);
  const auto before = page.pixel_bytes();
  EXPECT_EQ(fvimg::ImgFltTranslateICM(&page.info, "scanner-srgb.icc", 0), IMG_FLT_RC_ICM);
  EXPECT_EQ(page.pixel_bytes(), before);
}

TEST_F(ColorManagement, ReleasingTwiceDoesNothingTheSecondTime) {
  ASSERT_EQ(fvimg::QDL_ImgFlt_InitICM(), 1);
  EXPECT_NE(fvimg::library_state().icmModule, nullptr);
  fvimg::QDL_ImgFlt_TerminateICM();
  EXPECT_EQ(fvimg::library_state().icmModule, nullptr);
  // The stored function pointers are cleared along with the module handle, so none is left
  // pointing into a released module.
  EXPECT_EQ(fvimg::library_state().icm[5], nullptr);
  fvimg::QDL_ImgFlt_TerminateICM();
  EXPECT_EQ(fvimg::library_state().icmModule, nullptr);
}

// The table holds decoded levels rounded to whole numbers. Near black the sRGB curve is a division
// by 12.92, so 6 gives 0.46 and becomes 0, while 7 gives 0.54 and becomes 1.
TEST_F(ColorManagement, SrgbDecodingFollowsTheCurveOnEveryByte) {
  EXPECT_EQ(fvimg::kSrgbDecode[6], 0);
  EXPECT_EQ(fvimg::kSrgbDecode[7], 1);
  EXPECT_EQ(fvimg::kSrgbDecode[128], 55);
  EXPECT_EQ(fvimg::kSrgbDecode[255], 255);
  for (int i = 1; i < 256; ++i) EXPECT_LE(fvimg::kSrgbDecode[i - 1], fvimg::kSrgbDecode[i]) << i;
  TestPage page(5, 3, 8);  // 3 bytes of padding a line
  // The padding is filled too, because the step decodes whole strides and the check below expects
  // 55 in those bytes as well.
  for (std::size_t i = 0; i < page.stride() * 3; ++i) page.pixels()[i] = std::byte{128};
  ASSERT_EQ(fvimg::ImgFltSrgbDecode(&page.info), 0);
  for (std::size_t i = 0; i < page.stride() * 3; ++i) EXPECT_EQ(std::to_integer<int>(page.pixels()[i]), 55) << i;
  TestPage bits(5, 3, 1);
  EXPECT_EQ(fvimg::ImgFltSrgbDecode(&bits.info), IMG_FLT_RC_NOT_SUPPORTED);
}

TEST_F(ColorManagement, TheLibraryExportsTheColourFunctions) {
  HMODULE library = LoadLibraryW(L"FvImgPro.dll");
  ASSERT_NE(library, nullptr);
  for (const char* name : {"QDL_ImgFlt_InitICM", "QDL_ImgFlt_TerminateICM", "QDL_ImgFlt_TranslateColorICM"}) {
    EXPECT_NE(GetProcAddress(library, name), nullptr) << name;
  }
  // decltype takes only the type of the declared function, so the call goes through the address
  // from the loaded library.
  auto translate = reinterpret_cast<decltype(&QDL_ImgFlt_TranslateColorICM)>(
      GetProcAddress(library, "QDL_ImgFlt_TranslateColorICM"));
  TestPage page(8, 8, 24);
  // An unbound module and a non-zero flag both answer IMG_FLT_RC_ICM, so no profile has to be
  // installed for this call.
  EXPECT_EQ(translate(&page.info, "scanner.icc", 1), IMG_FLT_RC_ICM);
  EXPECT_TRUE(FreeLibrary(library));
}

}  // namespace
