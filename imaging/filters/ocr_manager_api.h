// The OCR manager's exports as the filter library calls them. The OCR manager
// (and its stand-in) defines its functions with these very types and checks
// that at compile time, so a call through an address the library bound always
// has the type of the function behind it.
#pragma once

#include <cstdint>

namespace ocr_manager_api {

// The processing-mode record: eight 32-bit integers.
struct MrxMode {
  std::int32_t values[8];
};

using InitJCharRecog = int(int resolutionClass);
using InitJPostProc = int();
using SetOriginalImage = int(void* dib, int dpiX, int dpiY);
using TerminateJCharRecog = int();
using TerminateJPostProc = int();
using GetProcMode = int(MrxMode* mode);
using SetProcMode = int(const MrxMode* mode);
using Color_RotateImageAuto = int(int* orientation, int wantRotated, void* progress, void** rotated);
using CheckLocale = int(std::uint32_t lcid);
using SetLocale = int(std::uint32_t lcid);
using SetCharClass = int(int charClass);
using SetPostProcMode = int(int mode);
using SetOCRPath = int(const char* folder);

}  // namespace ocr_manager_api
