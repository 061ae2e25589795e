/*
 * Reads the settings of an ini file through the Windows profile calls, with a default for each key
 * that is absent. The integer readers end in read_int, which works out the file's path and
 * converts section and key to UTF-8 for the ANSI call; output_dir reads a string in a similar way.
 * The record readers start from the default member values of their struct and overwrite each
 * member with what read_int returns.
 */
#include "imaging/filters/tuning.h"

#include <initializer_list>
#include <utility>

#include "pal/base/utf.h"
#include "pal/paths/folders.h"
#include "pal/profile/profile.h"

namespace fvimg::tuning {

namespace {

// The file name in the ANSI code page (UTF-8 here), as the profile reader
// takes it.
std::string ansi_path() { return pal::to_utf8(file_path()); }

}  // namespace

std::wstring file_path() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  // The call returns 0 on failure and the needed size when the buffer is too short; both give an
  // empty path, which the readers answer with their defaults.
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(folder, length);
  // The system leaves a trailing backslash when its folder is the root of a drive, so one is added
  // just when it is missing.
  if (path.back() != L'\\') path += L'\\';
  return path + L"QdlImgFlt.ini";
}

int read_int(const wchar_t* section, const wchar_t* key, int fallback) {
  const std::string path = ansi_path();
  if (path.empty()) return fallback;
  // The call returns an unsigned value; the cast brings back negatives, so a key set to -1 arrives
  // as -1.
  return static_cast<int>(GetPrivateProfileIntA(pal::to_utf8(section).c_str(), pal::to_utf8(key).c_str(),
                                                fallback, path.c_str()));
}

int crop_remove_kind() { return read_int(L"Crop", L"nRmvKind", 0); }

namespace {

// Reads the keys of one section into the members of a record of defaults.
template <class Record>
Record read_keys(const wchar_t* section, std::initializer_list<std::pair<const wchar_t*, int Record::*>> keys) {
  Record values;
  // The member's own initialiser serves as the fallback, so a default is written once, in the
  // struct.
  for (const auto& [key, member] : keys) values.*member = read_int(section, key, values.*member);
  return values;
}

}  // namespace

Deskew deskew() {
  return read_keys<Deskew>(L"Deskew", {{L"allSideDetect", &Deskew::allSideDetect},
                                       {L"shearMaxAngle", &Deskew::shearMaxAngle},
                                       {L"delVerLineW", &Deskew::delVerLineW}});
}

int blank_save_result() { return read_int(L"Blank", L"filesaveResultBlank", 0); }

Clbw clbw() {
  return read_keys<Clbw>(L"CLBW", {{L"shikisaNo", &Clbw::shikisaNo},
                                   {L"shikisaNoBG", &Clbw::shikisaNoBG},
                                   {L"filesaveResultCLBW", &Clbw::filesaveResultCLBW}});
}

HoleRemoval hole_removal() {
  using H = HoleRemoval;
  return read_keys<H>(L"HoleRemoval", {{L"minDepth", &H::minDepth},
                                       {L"maxDepth", &H::maxDepth},
                                       {L"rangeMin", &H::rangeMin},
                                       {L"rangeMax", &H::rangeMax},
                                       {L"margin", &H::margin},
                                       {L"Up", &H::up},
                                       {L"Down", &H::down},
                                       {L"Left", &H::left},
                                       {L"Right", &H::right},
                                       {L"FillWhite", &H::fillWhite}});
}

AutoOrientation auto_orientation() {
  using A = AutoOrientation;
  return read_keys<A>(L"AutoImageOrientation",
                      {{L"dthClamp", &A::dthClamp}, {L"dthM", &A::dthM}, {L"dthN", &A::dthN}});
}

BorderRemoval border_removal() {
  BorderRemoval v;
  v.inflationSize = read_int(L"RmvBrdAuto", L"inflationSize", v.inflationSize);
  v.areaLimitCorner = read_int(L"RmvBrdAuto", L"areaLimitCorner", v.areaLimitCorner);
  v.areaLimitSide = read_int(L"RmvBrdAuto", L"areaLimitSide", v.areaLimitSide);
  // The bottom default depends on the side limit just read, so this record cannot go through
  // read_keys. A side limit of 12 gives a bottom default of 12; -1 gives 30.
  const int side_in_force = v.areaLimitSide >= 0 ? v.areaLimitSide : kBuiltInSideLimit;
  v.areaLimitBottom = read_int(L"RmvBrdAuto", L"areaLimitBottom", side_in_force);
  return v;
}

std::wstring output_dir() {
  const std::string path = ansi_path();
  if (path.empty()) return {};
  char buffer[MAX_PATH] = {};
  const DWORD length = GetPrivateProfileStringA("ImgFlt", "outputDir", "", buffer, MAX_PATH, path.c_str());
  return pal::from_utf8(std::string(buffer, length));
}

}  // namespace fvimg::tuning
