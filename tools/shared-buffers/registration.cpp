// Registration of the shared-buffer classes as in-process servers.
#include <string>

#include "pal/modules/library_search.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "tools/shared-buffers/shared_buffers.h"

namespace fvbuf {

LONG RegisterSharedBufferClasses(const wchar_t* libraryPath) {
  std::wstring path;
  if (libraryPath) {
    path = libraryPath;
  } else {
    const auto found = pal::find_in_library_folders({kSharedBuffersLibrary});
    if (!found) return ERROR_FILE_NOT_FOUND;
    path = pal::to_windows_path(*found);
  }
  for (const CLSID& clsid : {CLSID_VBuffer, CLSID_RasterBlocks, CLSID_RasterBlockDescriptor}) {
    const std::wstring key = L"CLSID\\" + pal::com::guid_to_string(clsid) + L"\\InprocServer32";
    if (LONG rc = pal::reg::write_string(HKEY_CLASSES_ROOT, key, L"", path); rc != ERROR_SUCCESS) return rc;
    if (LONG rc = pal::reg::write_string(HKEY_CLASSES_ROOT, key, L"ThreadingModel", L"Both"); rc != ERROR_SUCCESS)
      return rc;
  }
  return ERROR_SUCCESS;
}

}  // namespace fvbuf
