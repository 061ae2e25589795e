// The image filter host's binding of the filter library: the library loaded
// by absolute path and the 27 exports the host binds, all or nothing, with the
// library started as the host uses it (interface version 11, no colour
// management).
#pragma once

#include <string>

#include "imaging/filters/img_flt_api.h"
#include "pal/modules/loader.h"

namespace keenra {

inline constexpr int kFilterExportCount = 27;
// The exports, in the order of binding.
extern const char* const kFilterExportNames[kFilterExportCount];

struct FilterLibraryEntryPoints {
  HMODULE module = nullptr;
  FARPROC entries[kFilterExportCount] = {};

  // The exports the host calls.
  decltype(&QDL_ImgFlt_Execute) execute() const { return reinterpret_cast<decltype(&QDL_ImgFlt_Execute)>(entries[0]); }
  decltype(&ImgFltMrxGetLcId) mrx_get_lcid() const {
    return reinterpret_cast<decltype(&ImgFltMrxGetLcId)>(entries[11]);
  }
  decltype(&ImgFltInitialize) initialize() const { return reinterpret_cast<decltype(&ImgFltInitialize)>(entries[15]); }
  decltype(&ImgFltWaitForFinInit) wait_for_fin_init() const {
    return reinterpret_cast<decltype(&ImgFltWaitForFinInit)>(entries[16]);
  }
  decltype(&ImgFltTerminate) terminate() const { return reinterpret_cast<decltype(&ImgFltTerminate)>(entries[17]); }
};

// The filter library's absolute path: "FvImgPro.dll" (our FvImgPro64 build)
// in the host program's own folder; empty when the program's path is unknown.
std::wstring filter_library_path();

// Binds once: true when bound. The library at `path` must export all 27
// names and start with ImgFltInitialize and ImgFltWaitForFinInit answering 0;
// otherwise it is freed (without ImgFltTerminate) and nothing stays bound.
bool BindFilterLibrary(FilterLibraryEntryPoints& binding, const std::wstring& path = filter_library_path());

// Puts "<common program files>\Corvantis\" in front of Path once per
// process (marked by TES_PATH_SET; nothing when Path is not set).
void put_maker_folder_on_path();

// When bound: ImgFltTerminate, FreeLibrary, everything cleared.
void UnbindFilterLibrary(FilterLibraryEntryPoints& binding);

}  // namespace keenra
