// The tuning file QdlImgFlt.ini in the Windows folder: the few constants of
// the library that a machine may change without a new build. Nothing creates
// or writes the file; without it (or without the Windows folder) every key
// has its default. Each reader reads its keys afresh on every call, so an edit
// takes effect with the next page. Values are returned as read (decimal,
// signed 32-bit); each reader's step clamps or ignores what is out of range.
#pragma once

#include <string>

namespace fvimg::tuning {

// The file's path: the Windows folder + "\QdlImgFlt.ini"; empty when the
// Windows folder cannot be obtained.
std::wstring file_path();

// One integer key of the file, or the default.
int read_int(const wchar_t* section, const wchar_t* key, int fallback);

// [Crop] nRmvKind (0).
int crop_remove_kind();

struct Deskew {
  int allSideDetect = 0;
  int shearMaxAngle = 50;  // hundredths of a degree
  int delVerLineW = 15;    // tenths of a millimetre
};
Deskew deskew();

// [Blank] filesaveResultBlank (0).
int blank_save_result();

struct Clbw {
  int shikisaNo = 0;
  int shikisaNoBG = 0;
  int filesaveResultCLBW = 0;
};
Clbw clbw();

struct HoleRemoval {
  int minDepth = 10;
  int maxDepth = 254;
  int rangeMin = 38;
  int rangeMax = 120;
  int margin = 5;
  int up = 1;
  int down = 1;
  int left = 1;
  int right = 1;
  int fillWhite = 0;
};
HoleRemoval hole_removal();

// [AutoImageOrientation]: -1 keeps the built-in value.
struct AutoOrientation {
  int dthClamp = -1;
  int dthM = -1;
  int dthN = -1;
};
AutoOrientation auto_orientation();

// [RmvBrdAuto]. areaLimitBottom defaults to the side limit in force: the
// key areaLimitSide when it is 0 or more, else the built-in side limit 30.
struct BorderRemoval {
  int inflationSize = 1;
  int areaLimitCorner = -1;
  int areaLimitSide = -1;
  int areaLimitBottom = 30;
};
inline constexpr int kBuiltInSideLimit = 30;
BorderRemoval border_removal();

// [ImgFlt] outputDir: the folder of the parameter dumps (at most 259
// characters, read in the ANSI code page); empty switches the dumps off.
std::wstring output_dir();

}  // namespace fvimg::tuning
