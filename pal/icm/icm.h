// Colour management: the ICM calls the components bind from "mscms.dll" at
// run time, over lcms2.
//
// The module is a built-in system library of the loader: LoadLibrary
// ("mscms.dll") gives its pseudo module and GetProcAddress finds the eight
// functions below, registered when this library loads. Components that link
// it may also call the functions directly.
//
// What stands where:
// - The colour directory is the system folder's spool\drivers\color (under
//   FV_ROOT, like every Windows-form path). Profiles named without a folder
//   are looked for there.
// - The standard sRGB profile is built in: GetStandardColorSpaceProfileA
//   names "sRGB Color Space Profile.icm" in the colour directory, and
//   OpenColorProfileA opens the built-in profile for that name when no such
//   file has been installed there.
// - A transform converts 8-bit RGB or BGR triplets (BM_RGBTRIPLETS,
//   BM_BGRTRIPLETS) from its source profile to its destination profile with
//   the intent of the logical colour space; other bitmap formats are refused
//   with ERROR_INVALID_PARAMETER. ENABLE_GAMUT_CHECKING is accepted and has no
//   effect on the bytes.
// - Handles are checked: a handle this area did not give out (or already
//   closed) fails with ERROR_INVALID_HANDLE.
#pragma once

#include "pal/base/errors.h"
#include "pal/base/types.h"

FV_DECLARE_HANDLE(HPROFILE);
FV_DECLARE_HANDLE(HTRANSFORM);
using PHPROFILE = HPROFILE*;
using PBOOL = BOOL*;

#define PROFILE_FILENAME 1u
#define PROFILE_MEMBUFFER 2u

#define PROFILE_READ 1u
#define PROFILE_READWRITE 2u

#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x00000001u
#endif
#ifndef OPEN_EXISTING
#define OPEN_EXISTING 3u
#endif

#define LCS_SIGNATURE 0x50534F43u  // 'PSOC'
#define LCS_CALIBRATED_RGB 0x00000000u
#define LCS_sRGB 0x73524742u  // 'sRGB'
#define LCS_WINDOWS_COLOR_SPACE 0x57696E20u

#define LCS_GM_BUSINESS 1u
#define LCS_GM_GRAPHICS 2u
#define LCS_GM_IMAGES 4u
#define LCS_GM_ABS_COLORIMETRIC 8u

#define PROOF_MODE 0x00000001u
#define NORMAL_MODE 0x00000002u
#define BEST_MODE 0x00000003u
#define ENABLE_GAMUT_CHECKING 0x00010000u

using BMFORMAT = DWORD;
#define BM_x555RGB 0x0000u
#define BM_RGBTRIPLETS 0x0002u
#define BM_BGRTRIPLETS 0x0004u

struct PROFILE {
  DWORD dwType;
  PVOID pProfileData;
  DWORD cbDataSize;
};
using PPROFILE = PROFILE*;

using FXPT2DOT30 = LONG;
struct CIEXYZ {
  FXPT2DOT30 ciexyzX, ciexyzY, ciexyzZ;
};
struct CIEXYZTRIPLE {
  CIEXYZ ciexyzRed, ciexyzGreen, ciexyzBlue;
};

struct LOGCOLORSPACEA {
  DWORD lcsSignature;
  DWORD lcsVersion;
  DWORD lcsSize;
  LONG lcsCSType;
  LONG lcsIntent;
  CIEXYZTRIPLE lcsEndpoints;
  DWORD lcsGammaRed;
  DWORD lcsGammaGreen;
  DWORD lcsGammaBlue;
  CHAR lcsFilename[MAX_PATH];
};
using LPLOGCOLORSPACEA = LOGCOLORSPACEA*;

using PBMCALLBACKFN = BOOL (*)(ULONG, ULONG, LPARAM);

extern "C" {

// The file name (with folder) of a standard profile; only LCS_sRGB and
// LCS_WINDOWS_COLOR_SPACE are known. *pdwSize is the buffer's size in bytes;
// with a buffer too small (or none) it receives the size needed and the call
// fails with ERROR_INSUFFICIENT_BUFFER. A machine name must be null.
BOOL GetStandardColorSpaceProfileA(LPCSTR pMachineName, DWORD dwProfileID, LPSTR pProfileName, PDWORD pdwSize);

// The colour directory, with the same size rules.
BOOL GetColorDirectoryA(LPCSTR pMachineName, LPSTR pBuffer, PDWORD pdwSize);

// Opens a profile from a file (PROFILE_FILENAME; a name without folder is
// taken from the colour directory) or from memory (PROFILE_MEMBUFFER) for
// reading. Only PROFILE_READ with OPEN_EXISTING is supported. Null with
// ERROR_FILE_NOT_FOUND for a missing file, ERROR_INVALID_PARAMETER for data
// that is not a profile.
HPROFILE OpenColorProfileA(PPROFILE pProfile, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationMode);

// TRUE when the handle is good; *pbValid is TRUE only for a profile that can
// take part in an RGB transform (an RGB device or colour space profile with
// a matrix-shaper or lookup-table model).
BOOL IsColorProfileValid(HPROFILE hProfile, PBOOL pbValid);

BOOL CloseColorProfile(HPROFILE hProfile);

// A transform from the logical colour space's profile (lcsFilename, a file
// name as for OpenColorProfileA) to hDestProfile. hTargetProfile must be
// null (no proofing).
HTRANSFORM CreateColorTransformA(LPLOGCOLORSPACEA pLogColorSpace, HPROFILE hDestProfile, HPROFILE hTargetProfile,
                                 DWORD dwFlags);

// Converts dwHeight lines of dwWidth pixels. A stride of 0 means lines
// padded to 4 bytes. The callback is not supported (must be null).
BOOL TranslateBitmapBits(HTRANSFORM hColorTransform, PVOID pSrcBits, BMFORMAT bmInput, DWORD dwWidth, DWORD dwHeight,
                         DWORD dwInputStride, PVOID pDestBits, BMFORMAT bmOutput, DWORD dwOutputStride,
                         PBMCALLBACKFN pfnCallBack, LPARAM ulCallbackData);

BOOL DeleteColorTransform(HTRANSFORM hxform);

}  // extern "C"
