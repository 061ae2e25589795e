// Colour management over lcms2, as the components bind it by name.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "pal/icm/icm.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"

namespace {

// The folder comes back in Windows form without a trailing separator, so callers add the backslash
// themselves before a file name.
std::string directory() {
  char buffer[MAX_PATH] = {};
  DWORD size = sizeof buffer;
  EXPECT_TRUE(GetColorDirectoryA(nullptr, buffer, &size));
  return buffer;
}

// A profile file in the colour directory, as an installer would put it.
std::string install(const std::string& name, cmsHPROFILE profile) {
  // The colour directory is a Windows-form path, while std::filesystem and lcms2 open native ones,
  // so the mapping must come first.
  const std::string native = pal::to_native_path(pal::from_utf8(directory() + "\\" + name));
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  EXPECT_TRUE(cmsSaveProfileToFile(profile, native.c_str()));
  // The profile is closed here, so a caller hands over ownership and can pass a freshly created
  // one inline.
  cmsCloseProfile(profile);
  return native;
}

// Builds an RGB profile with the same power curve on all three channels. lcms2 copies the curves
// into the profile, so the one shared curve is freed once, right after creation. The caller owns
// the returned profile.
cmsHPROFILE gamma_rgb(double gamma) {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return profile;
}

// The PROFILE only points at the name's characters, so the string must outlive the open call. The
// size counts the terminating null as well.
HPROFILE open_file(const std::string& name) {
  PROFILE p{PROFILE_FILENAME, const_cast<char*>(name.c_str()), static_cast<DWORD>(name.size() + 1)};
  return OpenColorProfileA(&p, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

// The source profile is given by file name inside the logical colour space, the destination by an
// open handle. Value-initialising the structure leaves the intent, endpoints and gammas at zero.
HTRANSFORM transform_from(const std::string& source, HPROFILE destination) {
  LOGCOLORSPACEA space{};
  space.lcsSignature = LCS_SIGNATURE;
  space.lcsVersion = 0x400;
  space.lcsSize = sizeof space;
  space.lcsCSType = LCS_CALIBRATED_RGB;
  std::snprintf(space.lcsFilename, MAX_PATH, "%s", source.c_str());
  return CreateColorTransformA(&space, destination, nullptr, NORMAL_MODE | ENABLE_GAMUT_CHECKING);
}

// Asks twice: the first call has no buffer and fails with the size needed, the second fills a
// string of that size. The size counts the terminating null, so the last character is cut off
// before the name is returned.
std::string standard_srgb() {
  DWORD size = 0;
  EXPECT_FALSE(GetStandardColorSpaceProfileA(nullptr, LCS_sRGB, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::string name(size, '\0');
  EXPECT_TRUE(GetStandardColorSpaceProfileA(nullptr, LCS_sRGB, name.data(), &size));
  name.resize(size - 1);
  return name;
}

// Compares each looked-up address with the function itself, so a name registered for the wrong
// function fails as surely as a missing one.
TEST(Icm, TheLoaderBindsTheEightNamesOfTheModule) {
  HMODULE module = LoadLibraryA("mscms.dll");
  ASSERT_NE(module, nullptr);
  const std::pair<const char*, FARPROC> names[] = {
      {"GetStandardColorSpaceProfileA", reinterpret_cast<FARPROC>(&GetStandardColorSpaceProfileA)},
      {"OpenColorProfileA", reinterpret_cast<FARPROC>(&OpenColorProfileA)},
      {"IsColorProfileValid", reinterpret_cast<FARPROC>(&IsColorProfileValid)},
      {"CloseColorProfile", reinterpret_cast<FARPROC>(&CloseColorProfile)},
      {"CreateColorTransformA", reinterpret_cast<FARPROC>(&CreateColorTransformA)},
      {"TranslateBitmapBits", reinterpret_cast<FARPROC>(&TranslateBitmapBits)},
      {"DeleteColorTransform", reinterpret_cast<FARPROC>(&DeleteColorTransform)},
      {"GetColorDirectoryA", reinterpret_cast<FARPROC>(&GetColorDirectoryA)},
  };
  for (const auto& [name, function] : names) EXPECT_EQ(GetProcAddress(module, name), function) << name;
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Icm, NamesTheColourDirectoryAndTheStandardProfileWithSizeRules) {
  const std::string folder = directory();
  EXPECT_NE(folder.find("spool\\drivers\\color"), std::string::npos) << folder;
  char small[4] = {};
  DWORD size = sizeof small;
  // Four bytes cannot hold the folder, so the call must fail and still report the full size,
  // terminator included.
  EXPECT_FALSE(GetColorDirectoryA(nullptr, small, &size));
  EXPECT_EQ(size, folder.size() + 1);
  // The size variable now holds the full length from the call before, so it is the machine name
  // that has to cause this refusal.
  EXPECT_FALSE(GetColorDirectoryA("\\\\other", small, &size));
  EXPECT_EQ(standard_srgb(), folder + "\\sRGB Color Space Profile.icm");
  DWORD unused = 0;
  EXPECT_FALSE(GetStandardColorSpaceProfileA(nullptr, 0x1234, nullptr, &unused));
}

// The same profile on both sides makes the conversion an identity apart from rounding, which is
// why one level of difference per byte is allowed.
TEST(Icm, SrgbToSrgbKeepsEveryByteWithinOneLevel) {
  HPROFILE srgb = open_file(standard_srgb());
  ASSERT_NE(srgb, nullptr);
  BOOL valid = FALSE;
  ASSERT_TRUE(IsColorProfileValid(srgb, &valid));
  EXPECT_TRUE(valid);
  HTRANSFORM transform = transform_from(standard_srgb(), srgb);
  ASSERT_NE(transform, nullptr);
  // The handle is closed before the transform is first used, which pins down that a transform does
  // not depend on its profile handles staying open.
  EXPECT_TRUE(CloseColorProfile(srgb)) << "the transform keeps what it needs";
  // A fixed seed gives the same bytes on each run, so a failing position can be reproduced.
  std::mt19937 rng(3);
  const DWORD width = 101, height = 7;
  // Must match the padding the call works out for a stride of 0. Here 101 pixels take 303 bytes,
  // rounded up to 304, which leaves one padding byte per line.
  const DWORD stride = (width * 3 + 3) & ~3u;
  std::vector<unsigned char> in(stride * height), out(stride * height, 0);
  for (auto& b : in) b = static_cast<unsigned char>(rng());
  // Input and output use the same channel order, so bytes can be compared position by position in
  // both rounds.
  for (BMFORMAT format : {BM_RGBTRIPLETS, BM_BGRTRIPLETS}) {
    ASSERT_TRUE(TranslateBitmapBits(transform, in.data(), format, width, height, 0, out.data(), format, 0, nullptr, 0));
    for (DWORD y = 0; y < height; ++y) {
      // Stops after the 303 pixel bytes. The padding byte is random in the input and is not part
      // of the picture, so it is not compared.
      for (DWORD i = 0; i < width * 3; ++i) {
        ASSERT_LE(std::abs(int(in[y * stride + i]) - int(out[y * stride + i])), 1) << y << "," << i;
      }
    }
  }
  EXPECT_FALSE(TranslateBitmapBits(transform, in.data(), BM_x555RGB, width, 1, 0, out.data(), BM_RGBTRIPLETS, 0,
                                   nullptr, 0));
  EXPECT_TRUE(DeleteColorTransform(transform));
  // A second delete must be recognised as a stale handle instead of touching the transform again.
  EXPECT_FALSE(DeleteColorTransform(transform));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Icm, ConvertsFromAnInstalledDeviceProfile) {
  // Gamma 1.0 makes the device values proportional to light, so the conversion to sRGB has a
  // visible and predictable effect.
  install("scanner.icc", gamma_rgb(1.0));
  HPROFILE srgb = open_file(standard_srgb());
  ASSERT_NE(srgb, nullptr);
  // The bare file name also exercises the lookup in the colour directory on the source side.
  HTRANSFORM transform = transform_from("scanner.icc", srgb);
  ASSERT_NE(transform, nullptr);
  // Linear mid grey becomes the brighter sRGB value of the same light.
  unsigned char pixel[4] = {128, 128, 128, 0};
  unsigned char out[4] = {};
  ASSERT_TRUE(TranslateBitmapBits(transform, pixel, BM_RGBTRIPLETS, 1, 1, 4, out, BM_RGBTRIPLETS, 4, nullptr, 0));
  // 128 of 255 is about 0.502 of full light, which the sRGB curve encodes as about 0.737, or 188.
  // The bound of 180 leaves room for rounding but would catch an unconverted 128.
  EXPECT_GT(out[0], 180);
  // Both profiles map equal channels to a neutral colour, so grey must stay grey apart from small
  // rounding differences.
  EXPECT_NEAR(out[0], out[1], 2);
  EXPECT_TRUE(DeleteColorTransform(transform));
  EXPECT_TRUE(CloseColorProfile(srgb));
}

TEST(Icm, TellsMissingUnreadableAndUnsuitableProfilesApart) {
  EXPECT_EQ(open_file("missing.icc"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  const std::string junk = pal::to_native_path(pal::from_utf8(directory() + "\\junk.icc"));
  std::filesystem::create_directories(std::filesystem::path(junk).parent_path());
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before it is opened as a profile.
  std::ofstream(junk) << "not a profile";
  EXPECT_EQ(open_file("junk.icc"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  install("grey.icc", cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  HPROFILE grey = open_file("grey.icc");
  ASSERT_NE(grey, nullptr);
  // Starts as TRUE so that the later check proves the call wrote FALSE; the call itself succeeds
  // because the handle is good.
  BOOL valid = TRUE;
  ASSERT_TRUE(IsColorProfileValid(grey, &valid));
  EXPECT_FALSE(valid) << "a grey profile cannot take part in an RGB transform";
  HPROFILE srgb = open_file(standard_srgb());
  // The grey file opens as a profile but is refused as a source, so creating a transform needs
  // more than a readable file.
  EXPECT_EQ(transform_from("grey.icc", srgb), nullptr);
  EXPECT_EQ(transform_from("missing.icc", srgb), nullptr);
  EXPECT_TRUE(CloseColorProfile(grey));
  EXPECT_TRUE(CloseColorProfile(srgb));
  // Once closed, the handle must fail both for a second close and for the validity query.
  EXPECT_FALSE(CloseColorProfile(grey));
  EXPECT_FALSE(IsColorProfileValid(grey, &valid));
}

}  // namespace
