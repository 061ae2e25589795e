/*
 * Implements a small part of the Windows colour management functions on top of Little CMS. A
 * caller opens a destination profile, builds a transform from a named source profile to it, and
 * converts rows of 24-bit pixels. Handles are pointers to Profile and Transform objects, accepted
 * only while they are listed in g_profiles or g_transforms. One mutex guards both sets and is held
 * while a listed object is in use, so releasing a handle waits for a running call. A transform
 * keeps its own copy of the destination, so that profile may be closed first.
 */
#include "pal/icm/icm.h"

#include <lcms2.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "pal/base/utf.h"
#include "pal/modules/loader.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace {

// Used twice: to build the path reported to callers and to recognise that path, or the bare name,
// in open_named.
constexpr const char* kStandardSrgbName = "sRGB Color Space Profile.icm";

// Owns the Little CMS profile; deleting the object closes it. The object's address is the HPROFILE
// given to callers.
struct Profile {
  cmsHPROFILE handle = nullptr;
  ~Profile() {
    if (handle) cmsCloseProfile(handle);
  }
};

struct Transform {
  cmsHPROFILE source = nullptr;  // owned
  cmsHPROFILE destination = nullptr;  // owned (a copy of the destination's data)
  cmsUInt32Number intent = INTENT_PERCEPTUAL;
  // Little CMS transforms made on first use, one for each pair of input and output format, and
  // kept until the object is deleted.
  std::map<std::pair<BMFORMAT, BMFORMAT>, cmsHTRANSFORM> made;
  ~Transform() {
    for (auto& entry : made) cmsDeleteTransform(entry.second);
    if (source) cmsCloseProfile(source);
    if (destination) cmsCloseProfile(destination);
  }
};

std::mutex g_mutex;
std::set<const void*> g_profiles;
std::set<const void*> g_transforms;

// Only the pointer value is compared, so an unknown handle is never dereferenced. Callers hold
// g_mutex, and the result may be used only as long as they do.
Profile* live_profile(HPROFILE handle) {
  return g_profiles.count(handle) ? reinterpret_cast<Profile*>(handle) : nullptr;
}
Transform* live_transform(HTRANSFORM handle) {
  return g_transforms.count(handle) ? reinterpret_cast<Transform*>(handle) : nullptr;
}

// Lets a function set the error and return FALSE in one statement.
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Takes a handle out of its table and frees its object; a handle that is
// not in the table (never given out, or released already) fails.
template <class Object>
BOOL release(std::set<const void*>& live, const void* handle) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Of two threads releasing the same handle, only one gets a count of 1 here, so the object is
    // deleted once.
    if (live.erase(handle) == 0) return fail(ERROR_INVALID_HANDLE);
  }
  // Deleting outside the lock is enough: the handle is out of the set, and a call that was using
  // the object held the mutex until it finished.
  delete static_cast<const Object*>(handle);
  return TRUE;
}

std::string color_directory() {
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // A result of MAX_PATH or more is the size needed and not a length written, so the buffer holds
  // no usable path then. An empty string tells callers that there is no directory.
  if (length == 0 || length >= MAX_PATH) return {};
  std::string folder = pal::to_utf8(std::wstring(system, length));
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  // The result has no backslash at its end; code that appends a file name adds one.
  return folder + "spool\\drivers\\color";
}

// Copies text and its terminator into a caller's buffer of *size bytes.
BOOL give_text(const std::string& text, LPSTR buffer, PDWORD size) {
  if (!size) return fail(ERROR_INVALID_PARAMETER);
  const auto needed = static_cast<DWORD>(text.size() + 1);
  // A call with a null buffer or one that is too small learns the size needed, terminator
  // included: a text of 10 characters reports 11. The caller can then allocate and call again.
  if (!buffer || *size < needed) {
    *size = needed;
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), needed);
  *size = needed;
  return TRUE;
}

// A drive prefix counts as a folder as well, so "C:a.icm" is not placed under the colour
// directory.
bool has_folder(const std::string& name) {
  return name.find('\\') != std::string::npos || name.find('/') != std::string::npos ||
         (name.size() >= 2 && name[1] == ':');
}

// A profile named by file: a bare name lies in the colour directory; the
// standard sRGB name stands for the built-in profile unless a file of that
// name is installed.
cmsHPROFILE open_named(const std::string& name) {
  const std::string directory = color_directory();
  const std::string windows = has_folder(name) ? name : directory + "\\" + name;
  const std::string native = pal::to_native_path(pal::from_utf8(windows));
  // The file is tried first, so an installed profile takes precedence over the built-in sRGB one.
  if (cmsHPROFILE profile = cmsOpenProfileFromFile(native.c_str(), "r")) return profile;
  const std::string standard = directory + "\\" + kStandardSrgbName;
  // Full paths are compared, so the bare name and the path that GetStandardColorSpaceProfileA
  // returns both lead to the built-in profile.
  if (pal::iequals(pal::from_utf8(windows), pal::from_utf8(standard))) return cmsCreate_sRGBProfile();
  std::error_code error;
  // Tells a file that is there but can't be opened as a profile from one that is missing. The
  // error_code overload keeps exists from throwing.
  SetLastError(std::filesystem::exists(native, error) ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// Returns 0 for a format that is not supported, which TranslateBitmapBits refuses. Both supported
// formats take 3 bytes a pixel, and the row size there depends on it; a format of another width
// needs a change in both places.
cmsUInt32Number lcms_format(BMFORMAT format) {
  switch (format) {
    case BM_RGBTRIPLETS: return TYPE_RGB_8;
    case BM_BGRTRIPLETS: return TYPE_BGR_8;
    default: return 0;
  }
}

// Unknown values fall back to the perceptual intent and are not treated as errors.
cmsUInt32Number intent_of(LONG gamut_match) {
  switch (gamut_match) {
    case LCS_GM_BUSINESS: return INTENT_SATURATION;
    case LCS_GM_GRAPHICS: return INTENT_RELATIVE_COLORIMETRIC;
    case LCS_GM_ABS_COLORIMETRIC: return INTENT_ABSOLUTE_COLORIMETRIC;
    default: return INTENT_PERCEPTUAL;
  }
}

// A copy of an open profile that a transform can keep after the caller
// closes its handle.
cmsHPROFILE duplicate(cmsHPROFILE profile) {
  cmsUInt32Number bytes = 0;
  // The first call, without a buffer, only asks for the size; the second one writes the data.
  // Little CMS copies the block when it opens a profile from memory, so the array may go when the
  // function returns.
  if (!cmsSaveProfileToMem(profile, nullptr, &bytes) || bytes == 0) return nullptr;
  std::unique_ptr<unsigned char[]> data(new unsigned char[bytes]);
  if (!cmsSaveProfileToMem(profile, data.get(), &bytes)) return nullptr;
  return cmsOpenProfileFromMem(data.get(), bytes);
}

}  // namespace

extern "C" {

BOOL GetStandardColorSpaceProfileA(LPCSTR pMachineName, DWORD dwProfileID, LPSTR pProfileName, PDWORD pdwSize) {
  if (pMachineName) return fail(ERROR_INVALID_PARAMETER);
  if (dwProfileID != LCS_sRGB && dwProfileID != LCS_WINDOWS_COLOR_SPACE) return fail(ERROR_FILE_NOT_FOUND);
  const std::string directory = color_directory();
  if (directory.empty()) return fail(ERROR_FILE_NOT_FOUND);
  return give_text(directory + "\\" + kStandardSrgbName, pProfileName, pdwSize);
}

BOOL GetColorDirectoryA(LPCSTR pMachineName, LPSTR pBuffer, PDWORD pdwSize) {
  if (pMachineName) return fail(ERROR_INVALID_PARAMETER);
  const std::string directory = color_directory();
  if (directory.empty()) return fail(ERROR_FILE_NOT_FOUND);
  return give_text(directory, pBuffer, pdwSize);
}

HPROFILE OpenColorProfileA(PPROFILE pProfile, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationMode) {
  if (!pProfile || !pProfile->pProfileData || dwDesiredAccess != PROFILE_READ || dwCreationMode != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  cmsHPROFILE handle = nullptr;
  if (pProfile->dwType == PROFILE_FILENAME) {
    const auto* text = static_cast<const char*>(pProfile->pProfileData);
    // The name may end at a terminator or simply fill the buffer, so reading stops at cbDataSize
    // at the latest.
    const std::string name(text, strnlen(text, pProfile->cbDataSize));
    if (name.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // open_named sets the error itself, while the other branches set theirs here.
    handle = open_named(name);
  } else if (pProfile->dwType == PROFILE_MEMBUFFER) {
    handle = cmsOpenProfileFromMem(pProfile->pProfileData, pProfile->cbDataSize);
    if (!handle) SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  if (!handle) return nullptr;
  auto* profile = new Profile;
  profile->handle = handle;
  // Taken only now, so that reading the profile does not hold up other threads.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_profiles.insert(profile);
  return reinterpret_cast<HPROFILE>(profile);
}

BOOL IsColorProfileValid(HPROFILE hProfile, PBOOL pbValid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Profile* profile = live_profile(hProfile);
  if (!profile) return fail(ERROR_INVALID_HANDLE);
  if (!pbValid) return fail(ERROR_INVALID_PARAMETER);
  // The return value says whether the check could be made; the verdict goes to *pbValid. A profile
  // passes when it holds RGB data and has either a matrix with tone curves or a lookup table for
  // at least one direction.
  const bool rgb = cmsGetColorSpace(profile->handle) == cmsSigRgbData;
  const bool model = cmsIsMatrixShaper(profile->handle) ||
                     cmsIsCLUT(profile->handle, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) ||
                     cmsIsCLUT(profile->handle, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT);
  *pbValid = rgb && model ? TRUE : FALSE;
  return TRUE;
}

BOOL CloseColorProfile(HPROFILE hProfile) { return release<Profile>(g_profiles, hProfile); }

HTRANSFORM CreateColorTransformA(LPLOGCOLORSPACEA pLogColorSpace, HPROFILE hDestProfile, HPROFILE hTargetProfile,
                                 DWORD dwFlags) {
  // Proofing is not offered: a target profile or PROOF_MODE in the low 16 bits of dwFlags is
  // refused. The size check makes sure that the structure reaches as far as the fields read below.
  if (!pLogColorSpace || pLogColorSpace->lcsSignature != LCS_SIGNATURE || hTargetProfile ||
      pLogColorSpace->lcsSize < sizeof(LOGCOLORSPACEA) || (dwFlags & 0xFFFFu) == PROOF_MODE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string name(pLogColorSpace->lcsFilename, strnlen(pLogColorSpace->lcsFilename, MAX_PATH));
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Owned by the unique_ptr until it is registered, so each early return closes whichever profiles
  // were already opened.
  auto transform = std::make_unique<Transform>();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Profile* destination = live_profile(hDestProfile);
    if (!destination) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Copied under the lock, since the caller's profile could otherwise be closed by another
    // thread in the middle of it.
    transform->destination = duplicate(destination->handle);
  }
  transform->source = open_named(name);
  if (!transform->source || !transform->destination) {
    // When the source is missing, open_named has already set a more exact error, which must not be
    // overwritten. If only the copy of the destination failed, no error has been set yet.
    if (transform->source) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  transform->intent = intent_of(pLogColorSpace->lcsIntent);
  // Both ends must hold RGB for the triplet formats.
  if (cmsGetColorSpace(transform->source) != cmsSigRgbData ||
      cmsGetColorSpace(transform->destination) != cmsSigRgbData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Ownership passes to the handle; from here DeleteColorTransform frees the object.
  Transform* raw = transform.release();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_transforms.insert(raw);
  return reinterpret_cast<HTRANSFORM>(raw);
}

BOOL TranslateBitmapBits(HTRANSFORM hColorTransform, PVOID pSrcBits, BMFORMAT bmInput, DWORD dwWidth, DWORD dwHeight,
                         DWORD dwInputStride, PVOID pDestBits, BMFORMAT bmOutput, DWORD dwOutputStride,
                         PBMCALLBACKFN pfnCallBack, LPARAM ulCallbackData) {
  // Held for the whole conversion, which keeps the transform alive and protects its cache.
  // Conversions therefore run one after another, even on different transforms.
  std::lock_guard<std::mutex> lock(g_mutex);
  Transform* transform = live_transform(hColorTransform);
  if (!transform) return fail(ERROR_INVALID_HANDLE);
  const cmsUInt32Number in = lcms_format(bmInput);
  const cmsUInt32Number out = lcms_format(bmOutput);
  if (!pSrcBits || !pDestBits || !in || !out || pfnCallBack) return fail(ERROR_INVALID_PARAMETER);
  // Looking up a new pair inserts a null entry. If the transform can't be made, the entry is
  // erased again, so the map keeps only usable ones.
  auto& made = transform->made[{bmInput, bmOutput}];
  if (!made) {
    made = cmsCreateTransform(transform->source, in, transform->destination, out, transform->intent, 0);
    if (!made) {
      transform->made.erase({bmInput, bmOutput});
      return fail(ERROR_INVALID_PARAMETER);
    }
  }
  // Computed in 64 bits because three times a DWORD can exceed 32 bits: a width of 1,500,000,000
  // gives 4,500,000,000.
  const std::uint64_t row = std::uint64_t{dwWidth} * 3;
  // Rounds up to a multiple of 4, the row alignment of Windows bitmaps: 5 pixels take 15 bytes and
  // are padded to 16. It is used where the caller gives a stride of 0.
  const std::uint64_t padded = (row + 3) & ~std::uint64_t{3};
  const std::uint64_t in_stride = dwInputStride ? dwInputStride : padded;
  const std::uint64_t out_stride = dwOutputStride ? dwOutputStride : padded;
  // With a stride below the row size, each row would run into the next one.
  if (in_stride < row || out_stride < row) return fail(ERROR_INVALID_PARAMETER);
  const auto* source = static_cast<const unsigned char*>(pSrcBits);
  auto* destination = static_cast<unsigned char*>(pDestBits);
  for (DWORD y = 0; y < dwHeight; ++y) {
    // Converting row by row lets the two strides differ and leaves the padding bytes in the
    // destination untouched.
    cmsDoTransform(made, source + y * in_stride, destination + y * out_stride, dwWidth);
  }
  return TRUE;
}

BOOL DeleteColorTransform(HTRANSFORM hxform) { return release<Transform>(g_transforms, hxform); }

}  // extern "C"

namespace {

// Brings functions of different signatures to the one pointer type that the export table takes. A
// caller must cast back to the exact signature before calling.
template <class F>
FARPROC as_farproc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

// The functions of "mscms.dll", found by GetProcAddress from the moment this
// library is loaded.
const bool g_registered = [] {
  pal::register_builtin_export(L"mscms.dll", "GetStandardColorSpaceProfileA",
                               as_farproc(&GetStandardColorSpaceProfileA));
  pal::register_builtin_export(L"mscms.dll", "OpenColorProfileA", as_farproc(&OpenColorProfileA));
  pal::register_builtin_export(L"mscms.dll", "IsColorProfileValid", as_farproc(&IsColorProfileValid));
  pal::register_builtin_export(L"mscms.dll", "CloseColorProfile", as_farproc(&CloseColorProfile));
  pal::register_builtin_export(L"mscms.dll", "CreateColorTransformA", as_farproc(&CreateColorTransformA));
  pal::register_builtin_export(L"mscms.dll", "TranslateBitmapBits", as_farproc(&TranslateBitmapBits));
  pal::register_builtin_export(L"mscms.dll", "DeleteColorTransform", as_farproc(&DeleteColorTransform));
  pal::register_builtin_export(L"mscms.dll", "GetColorDirectoryA", as_farproc(&GetColorDirectoryA));
  return true;
}();

}  // namespace
