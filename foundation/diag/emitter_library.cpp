/*
 * Turns a configured library name into a loaded emitter binding. Bind has the name resolved to a
 * real file path, then loads that path instead of the name it was given. The binding owns the
 * handle, and its destructor frees the library unless KeepLoaded was called.
 */
#include "foundation/diag/emitter_library.h"

#include "pal/base/utf.h"
#include "pal/modules/library_search.h"
#include "pal/modules/loaded_objects.h"
#include "pal/modules/modules.h"
#include "pal/paths/mapping.h"

namespace {

// True when `file` (resolved) lies directly in `folder` (resolved).
bool lies_directly_in(const std::string& file, const std::string& folder) {
  // With "/" kept, "/a.so" would be tested for a slash at index 1; the empty base tests index 0.
  const std::string base = folder == "/" ? std::string() : folder;
  // The slash test keeps "/lib2/a.so" from matching "/lib".
  if (file.size() <= base.size() + 1 || file.compare(0, base.size(), base) != 0 || file[base.size()] != '/')
    return false;
  return file.find('/', base.size() + 1) == std::string::npos;
}

}  // namespace

std::optional<std::string> ResolvePackageLibrary(const std::wstring& path) {
  const pal::LibraryName name = pal::split_library_name(path);
  const std::vector<std::wstring> candidates = pal::library_file_candidates(name.file);
  if (candidates.empty()) return std::nullopt;

  std::optional<std::string> file;
  // A relative path with a folder takes neither branch, so file stays empty and is refused.
  if (name.folder.empty()) {
    file = pal::find_in_library_folders(candidates);
  } else if (name.absolute) {
    file = pal::find_in_folder(pal::to_native_path(name.folder), candidates);
  }
  if (!file) return std::nullopt;

  const std::string real = pal::real_path(*file);
  for (const std::string& folder : pal::library_folders()) {
    if (lies_directly_in(real, pal::real_path(folder))) return real;
  }
  return std::nullopt;
}

std::shared_ptr<CEmitterLibrary> CEmitterLibrary::Bind(const std::wstring& path) {
  const std::optional<std::string> file = ResolvePackageLibrary(path);
  if (!file) return nullptr;
  HMODULE library = LoadLibraryW(pal::from_utf8(*file).c_str());
  if (!library) return nullptr;
  auto emit = reinterpret_cast<DiagEmitProc>(GetProcAddress(library, "Emit"));
  if (!emit) {
    FreeLibrary(library);
    return nullptr;
  }
  CEmitterLibrary* binding = nullptr;
  try {
    binding = new CEmitterLibrary(library, emit);
  } catch (...) {
    FreeLibrary(library);
    throw;
  }
  // Outside the try: if this throws, shared_ptr deletes the binding, which already frees the
  // library.
  return std::shared_ptr<CEmitterLibrary>(binding);
}

CEmitterLibrary::~CEmitterLibrary() {
  if (!m_keepLoaded) FreeLibrary(m_library);
}
