/*
 * Converts a 24-bit page in place, line by line, from a named colour profile to sRGB through
 * functions bound at run time. The entry point first proves the module, the page and the profile
 * name, then opens the sRGB destination profile and builds one transform. The lines go through
 * that transform, after which it and the profile are released. The page is written only in that
 * last stage, so a refusal before it leaves the pixels as they were.
 */
#include "imaging/filters/color_management.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "imaging/filters/dib.h"
#include "imaging/filters/library_state.h"
#include "imaging/filters/work_buffer.h"
#include "pal/icm/icm.h"
#include "pal/paths/files.h"

namespace fvimg {

namespace {

// The eight functions as bound, in the order of kColorManagementNames.
struct Icm {
  // decltype takes the pointer type from the declaration without calling or linking to the
  // function itself.
  decltype(&::GetStandardColorSpaceProfileA) GetStandardColorSpaceProfileA;
  decltype(&::OpenColorProfileA) OpenColorProfileA;
  decltype(&::IsColorProfileValid) IsColorProfileValid;
  decltype(&::CloseColorProfile) CloseColorProfile;
  decltype(&::CreateColorTransformA) CreateColorTransformA;
  decltype(&::TranslateBitmapBits) TranslateBitmapBits;
  decltype(&::DeleteColorTransform) DeleteColorTransform;
  decltype(&::GetColorDirectoryA) GetColorDirectoryA;
};

template <class F>
F cast(FARPROC f) {
  return reinterpret_cast<F>(f);
}

// All or nothing: icm is assigned only when the eight pointers are present. The index order must
// match the member order, because the casts would let a swapped pair compile.
bool bound(Icm& icm) {
  const FARPROC* f = library_state().icm;
  for (int i = 0; i < 8; ++i) {
    if (!f[i]) return false;
  }
  icm = Icm{cast<decltype(Icm::GetStandardColorSpaceProfileA)>(f[0]), cast<decltype(Icm::OpenColorProfileA)>(f[1]),
            cast<decltype(Icm::IsColorProfileValid)>(f[2]),           cast<decltype(Icm::CloseColorProfile)>(f[3]),
            cast<decltype(Icm::CreateColorTransformA)>(f[4]),         cast<decltype(Icm::TranslateBitmapBits)>(f[5]),
            cast<decltype(Icm::DeleteColorTransform)>(f[6]),          cast<decltype(Icm::GetColorDirectoryA)>(f[7])};
  return true;
}

// A profile is named by its file name alone: it must not lead out of the
// colour directory.
bool plain_file_name(const char* name) {
  // "scanner.icc" passes; "C:scanner.icc" is refused for the colon, and "a..b.icc" for the two
  // dots even though it names no folder.
  if (!name || !*name) return false;
  const std::string text(name);
  return text.find_first_of("\\/:") == std::string::npos && text.find("..") == std::string::npos;
}

// Each line is converted into the work buffer and copied back only on success, so the line that
// fails keeps its old pixels.
int translate_lines(const Icm& icm, HTRANSFORM transform, QDL_IMG_INF* image, BMFORMAT format) {
  CurrentImage current(*image);
  const std::uint64_t stride = current.stride();
  WorkBuffer work(stride, true);
  if (!work) return IMG_FLT_RC_NO_MEMORY;
  std::byte* line = current.pixels();
  for (std::uint32_t y = 0; y < image->dwHeight; ++y, line += stride) {
    // Clears the padding bytes too, which the conversion need not write but the copy below takes
    // along.
    std::memset(work.data(), 0, stride);
    if (!icm.TranslateBitmapBits(transform, line, format, image->dwWidth, 1, static_cast<DWORD>(stride), work.data(),
                                 format, static_cast<DWORD>(stride), nullptr, 0)) {
      return IMG_FLT_RC_ICM;
    }
    std::memcpy(line, work.data(), stride);
  }
  return IMG_FLT_RC_OK;
}

}  // namespace

int ImgFltTranslateICM(QDL_IMG_INF* image, const char* profileName, int flag) {
  if (flag != 0) return IMG_FLT_RC_ICM;
  Icm icm{};
  if (!bound(icm)) return IMG_FLT_RC_ICM;
  if (int rc = check_image_record(image)) return rc;
  if (image->bitsPixel != 24) return IMG_FLT_RC_NOT_SUPPORTED;
  // The channel order of the page, not one assumed for every page.
  BMFORMAT format;
  if (image->orderRGB == IMG_FLT_COLOR_RGB) {
    format = BM_RGBTRIPLETS;
  } else if (image->orderRGB == IMG_FLT_COLOR_BGR) {
    format = BM_BGRTRIPLETS;
  } else {
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
  if (!plain_file_name(profileName)) return IMG_FLT_RC_ICM_PROFILE;

  DWORD size = 0;
  // This call only asks for the length, so its result is ignored and size is tested instead.
  icm.GetStandardColorSpaceProfileA(nullptr, LCS_sRGB, nullptr, &size);
  if (size == 0) return IMG_FLT_RC_ICM;
  WorkBuffer srgb_name(size, true);
  if (!srgb_name) return IMG_FLT_RC_NO_MEMORY;
  if (!icm.GetStandardColorSpaceProfileA(nullptr, LCS_sRGB, srgb_name.as<char>(), &size)) return IMG_FLT_RC_ICM;

  char directory[MAX_PATH] = {};
  DWORD directory_size = MAX_PATH;
  if (!icm.GetColorDirectoryA(nullptr, directory, &directory_size)) return IMG_FLT_RC_ICM;
  LOGCOLORSPACEA space{};
  const int length = std::snprintf(space.lcsFilename, MAX_PATH, "%s\\%s", directory, profileName);
  // A path that does not fit is refused, never cut to another file's name.
  if (length < 0 || length >= MAX_PATH) return IMG_FLT_RC_ICM_PROFILE;
  if (_access(space.lcsFilename, 4) != 0) return IMG_FLT_RC_ICM_PROFILE;

  // The size counts the closing zero. The record points into srgb_name, which must live until the
  // profile has been opened.
  PROFILE profile{PROFILE_FILENAME, srgb_name.data(), static_cast<DWORD>(std::strlen(srgb_name.as<char>()) + 1)};
  HPROFILE destination = icm.OpenColorProfileA(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!destination) return IMG_FLT_RC_ICM;
  BOOL valid = FALSE;
  // The answer counts, not only that the question could be asked.
  if (!icm.IsColorProfileValid(destination, &valid) || !valid) {
    icm.CloseColorProfile(destination);
    return IMG_FLT_RC_ICM;
  }
  // The source profile is the file already put in lcsFilename, so the record must not be cleared
  // here.
  space.lcsSignature = LCS_SIGNATURE;
  space.lcsVersion = 0x400;
  space.lcsSize = sizeof space;
  space.lcsCSType = LCS_CALIBRATED_RGB;
  HTRANSFORM transform = icm.CreateColorTransformA(&space, destination, nullptr, NORMAL_MODE | ENABLE_GAMUT_CHECKING);
  if (!transform) {
    icm.CloseColorProfile(destination);
    return IMG_FLT_RC_ICM;
  }
  int rc = translate_lines(icm, transform, image, format);
  // Both releases run whatever happened before, but their failure is reported only when no earlier
  // error is held in rc.
  if (!icm.DeleteColorTransform(transform) && rc == IMG_FLT_RC_OK) rc = IMG_FLT_RC_ICM;
  if (!icm.CloseColorProfile(destination) && rc == IMG_FLT_RC_OK) rc = IMG_FLT_RC_ICM;
  return rc;
}

}  // namespace fvimg
