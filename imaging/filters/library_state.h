// The library's one state object (its application object): the optional
// modules it has bound, their use counts, the OCR locale, the interface
// version the host announced, and the library lock.
//
// The lock is created when the library is loaded and deleted when it is
// unloaded. Every exported entry point holds it for its whole run, whatever
// version the hosts announced: the library keeps module-wide work data, so two
// hosts in one process must never run filter operations at the same time,
// and one host's ImgFltTerminate must never take the lock away from another
// host that holds or waits for it. The lock is recursive, so an entry point
// may call another.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/filters/img_flt_records.h"
#include "imaging/filters/ocr_manager_api.h"
#include "pal/base/types.h"
#include "pal/modules/loader.h"
#include "pal/sync/sync.h"

namespace fvimg {

using MrxMode = ocr_manager_api::MrxMode;

// The thirteen functions of the OCR manager that the library binds, in the
// order of binding, with the types the OCR manager declares them with.
struct OcrManagerFunctions {
  ocr_manager_api::InitJCharRecog* MRXInitJCharRecog = nullptr;
  ocr_manager_api::InitJPostProc* MRXInitJPostProc = nullptr;
  ocr_manager_api::SetOriginalImage* MRXSetOriginalImage = nullptr;
  ocr_manager_api::TerminateJCharRecog* MRXTerminateJCharRecog = nullptr;
  ocr_manager_api::TerminateJPostProc* MRXTerminateJPostProc = nullptr;
  ocr_manager_api::GetProcMode* MRXGetProcMode = nullptr;
  ocr_manager_api::SetProcMode* MRXSetProcMode = nullptr;
  ocr_manager_api::Color_RotateImageAuto* MRXColor_RotateImageAuto = nullptr;
  ocr_manager_api::CheckLocale* MRXCheckLocale = nullptr;
  ocr_manager_api::SetLocale* MRXSetLocale = nullptr;
  ocr_manager_api::SetCharClass* MRXSetCharClass = nullptr;
  ocr_manager_api::SetPostProcMode* MRXSetPostProcMode = nullptr;
  ocr_manager_api::SetOCRPath* MRXSetOCRPath = nullptr;
};

// The eight colour-management functions, bound by name in this order. The
// colour-management step casts them to their signatures.
inline constexpr const char* kColorManagementNames[8] = {
    "GetStandardColorSpaceProfileA", "OpenColorProfileA",    "IsColorProfileValid",  "CloseColorProfile",
    "CreateColorTransformA",         "TranslateBitmapBits", "DeleteColorTransform", "GetColorDirectoryA"};

struct LibraryState {
  LibraryState();
  ~LibraryState();
  LibraryState(const LibraryState&) = delete;
  LibraryState& operator=(const LibraryState&) = delete;

  HMODULE ocrModule = nullptr;
  std::uint32_t ocrLocale = 0;  // LCID the OCR manager is set to, 0 none
  std::int32_t ocrUses = 0;
  OcrManagerFunctions ocr;

  HMODULE proxyModule = nullptr;
  std::int32_t engineUses = 0;
  // The OCR engine proxy's readiness call, once the proxy is bound.
  int (*TqWaitForFinInit)() = nullptr;

  std::uint16_t version = 0;  // verNo of the last ImgFltInitialize

  HMODULE icmModule = nullptr;
  std::int32_t icmUses = 0;
  FARPROC icm[8] = {};

  CRITICAL_SECTION lock;
};

// The one state object of this library.
LibraryState& library_state();

// Holds the library lock for the life of the object.
class LibraryLock {
 public:
  LibraryLock();
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

// The names under which the optional modules are loaded. Tests point them at
// their fake libraries (by absolute path); nothing else changes them.
struct ModuleNames {
  std::string ocrManager = "duriruzarad.dll";
  std::string colorManagement = "mscms.dll";
};
ModuleNames& module_names();

// Binds the OCR manager (when not bound yet): loads it, binds the thirteen
// functions and tells it its folder. 0, or 27 (the module is then freed and
// nothing stays bound).
int ImgFltLoadOcrManager();

// Ends recognition when a locale is set and frees the OCR manager.
void ImgFltMrxTerminate();

// True when the OCR manager's locale check is bound and answers 1.
bool ocr_locale_supported(std::uint32_t lcid);

// Binds the colour-management module: 1 when all eight functions are bound,
// else 0 (a module that loaded stays stored until released).
int QDL_ImgFlt_InitICM();

// Frees the colour-management module and clears its functions.
void QDL_ImgFlt_TerminateICM();

// The start and end of a host's use of the library (the bodies of the
// exports ImgFltInitialize, ImgFltWaitForFinInit and ImgFltTerminate). A null
// record gives 13.
int initialize(QDL_INIT_INF* info);
int wait_for_fin_init(QDL_INIT_INF* info);
int terminate();

}  // namespace fvimg
