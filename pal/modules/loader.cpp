/*
 * Maps Windows library names and module handles onto dlopen, dlsym and dlclose, beside a table of
 * built-in libraries that have no file of their own. A load goes from the split name through its
 * candidate file names to either a built-in anchor address or dlopen, and count_use then turns the
 * dlopen handle into the base address that callers see. Later calls tell the two kinds of module
 * apart by address range alone. The built-in table and the use counts each have their own mutex,
 * and neither is held across dlopen or dlclose.
 */
#include "pal/modules/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "pal/modules/library_search.h"
#include "pal/modules/loaded_objects.h"
#include "pal/modules/module_state.h"
#include "pal/modules/version.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace pal {

namespace {

// ---- built-in system libraries ----------------------------------------------

constexpr const wchar_t* kSystemLibraries[] = {
    L"kernel32.dll", L"user32.dll", L"advapi32.dll", L"shell32.dll",  L"psapi.dll",
    L"version.dll",  L"mscms.dll",  L"wtsapi32.dll", L"setupapi.dll",
};

// The pseudo module of built-in library i is the address of byte i.
constexpr std::size_t kMaxBuiltinLibraries = 64;
// Only the addresses count: library 3 is &g_builtin_anchor[3], and builtin_slot turns that back
// into 3.
unsigned char g_builtin_anchor[kMaxBuiltinLibraries];

// names[i] and exports[i] describe the same library. Entries are only ever appended, so an index
// already handed out as a module keeps its meaning.
struct BuiltinLibraries {
  std::mutex mutex;
  std::vector<std::wstring> names;  // folded
  std::vector<std::map<std::string, FARPROC, std::less<>>> exports;
};

// A local static is built on the first call, so a static initialiser in another library can
// register exports before this file's own globals are set up.
BuiltinLibraries& builtins() {
  static BuiltinLibraries libraries;
  return libraries;
}

// The suffix is added after folding, so it has to be spelt the way fold_case spells it; otherwise
// "version" and "version.dll" would become two libraries. A dot anywhere in the name counts as an
// extension.
std::wstring builtin_key(std::wstring_view library) {
  std::wstring key = fold_case(library);
  if (key.find(L'.') == std::wstring::npos) key += L".DLL";
  return key;
}

// The index of a library, added when asked; -1 when absent or the table is full.
int builtin_index(BuiltinLibraries& libraries, const std::wstring& key, bool add) {
  // The caller holds libraries.mutex, here and in add_export.
  for (std::size_t i = 0; i < libraries.names.size(); ++i) {
    if (libraries.names[i] == key) return static_cast<int>(i);
  }
  if (!add || libraries.names.size() == kMaxBuiltinLibraries) return -1;
  // Both vectors grow together to keep their indexes in step.
  libraries.names.push_back(key);
  libraries.exports.emplace_back();
  return static_cast<int>(libraries.names.size() - 1);
}

// An existing export of the same name is overwritten. With the table full the index is -1 and
// nothing is stored.
void add_export(BuiltinLibraries& libraries, std::wstring_view library, std::string_view name, FARPROC function) {
  const int index = builtin_index(libraries, builtin_key(library), true);
  if (index >= 0) libraries.exports[static_cast<std::size_t>(index)][std::string(name)] = function;
}

// The pointer must be cast back to its real function type before it is called.
template <class F>
FARPROC as_farproc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

// The libraries and exports that this area provides itself, set up on first
// use so that registrations from other libraries' static initialisers may come
// in any order.
BuiltinLibraries& builtins_ready() {
  BuiltinLibraries& libraries = builtins();
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the whole set is registered. The
  // mutex is taken inside, so builtins_ready must be called before locking it: a caller already
  // holding it would deadlock on first use. For the same reason the lambda uses add_export and not
  // register_builtin_export, which would enter this call_once again.
  std::call_once(once, [&libraries] {
    std::lock_guard<std::mutex> lock(libraries.mutex);
    // These names go in first and so take slots 0 to 8 in array order; version.dll is slot 5.
    for (const wchar_t* name : kSystemLibraries) builtin_index(libraries, builtin_key(name), true);
    add_export(libraries, L"version.dll", "GetFileVersionInfoSizeW", as_farproc(&GetFileVersionInfoSizeW));
    add_export(libraries, L"version.dll", "GetFileVersionInfoSizeA", as_farproc(&GetFileVersionInfoSizeA));
    add_export(libraries, L"version.dll", "GetFileVersionInfoW", as_farproc(&GetFileVersionInfoW));
    add_export(libraries, L"version.dll", "GetFileVersionInfoA", as_farproc(&GetFileVersionInfoA));
    add_export(libraries, L"version.dll", "VerQueryValueW", as_farproc(&VerQueryValueW));
    add_export(libraries, L"version.dll", "VerQueryValueA", as_farproc(&VerQueryValueA));
    add_export(libraries, L"kernel32.dll", "GetSystemWow64DirectoryW", as_farproc(&GetSystemWow64DirectoryW));
  });
  return libraries;
}

// Looks up without adding, so asking for an unknown name does not create a module.
HMODULE builtin_module(std::wstring_view file) {
  BuiltinLibraries& libraries = builtins_ready();
  std::lock_guard<std::mutex> lock(libraries.mutex);
  const int index = builtin_index(libraries, builtin_key(file), false);
  return index < 0 ? nullptr : reinterpret_cast<HMODULE>(&g_builtin_anchor[index]);
}

// The range covers all 64 anchors, used or not, so callers must still compare the slot with
// names.size().
std::optional<std::size_t> builtin_slot(HMODULE module) {
  const auto* p = reinterpret_cast<const unsigned char*>(module);
  if (p < g_builtin_anchor || p >= g_builtin_anchor + kMaxBuiltinLibraries) return std::nullopt;
  return static_cast<std::size_t>(p - g_builtin_anchor);
}

// "_Name@8" (a stdcall decoration) -> "Name"; "?Name@@YGHH@Z" (a name
// decorated with its whole signature) -> "Name".
std::optional<std::string> undecorated(std::string_view name) {
  // In "?Name@@YGHH@Z" the "@@" is at index 5, so the four characters from index 1 are taken. An
  // empty name or a missing signature gives nothing.
  if (name.size() >= 4 && name[0] == '?') {
    const std::size_t end = name.find("@@");
    if (end == std::string_view::npos || end < 2 || end + 2 == name.size()) return std::nullopt;
    // A scoped name such as "?Run@Box@@..." has "Run@Box" before the "@@" and is refused, because
    // the plain "Run" would lose its scope.
    if (name.substr(1, end - 1).find_first_of("?@$") != std::string_view::npos) return std::nullopt;
    return std::string(name.substr(1, end - 1));
  }
  if (name.size() < 4 || name[0] != '_') return std::nullopt;
  // In "_Name@8" the last '@' is at index 5, which again leaves "Name". What follows it must be
  // all digits.
  const std::size_t at = name.rfind('@');
  if (at == std::string_view::npos || at < 2 || at + 1 == name.size()) return std::nullopt;
  for (std::size_t i = at + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  }
  return std::string(name.substr(1, at - 1));
}

// ---- loaded libraries ---------------------------------------------------------

// The uses counted by LoadLibrary and GetModuleHandleExW; each holds one
// reference of the system's loader, given back by FreeLibrary.
struct Use {
  // dlopen returns the same handle each time it opens the same object, so the first one kept here
  // serves for every dlclose.
  void* handle = nullptr;
  unsigned count = 0;
};

// Guards g_uses, which is keyed by the base address given out as HMODULE.
std::mutex g_uses_mutex;
std::map<HMODULE, Use> g_uses;

// The link map's l_addr is the load bias, which need not be the start of the mapping, so the
// module is found from an address inside it.
HMODULE base_of_handle(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  // The dynamic section lies inside the library's mapping.
  return module_from_address(map->l_ld);
}

// Records a use of a library that the handle (from dlopen) holds; gives the
// handle back and returns nullptr when the library cannot be placed.
HMODULE count_use(void* handle) {
  // Takes over the handle in either case: it is closed on failure, or its reference now belongs to
  // the count. Three loads of one library give count 3 and three loader references.
  HMODULE base = base_of_handle(handle);
  if (!base) {
    dlclose(handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_uses_mutex);
  Use& use = g_uses[base];
  if (!use.handle) use.handle = handle;
  ++use.count;
  return base;
}

// RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
// RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded later.
HMODULE load_file(const std::string& path) {
  // The loader lock is not held here: the library's initialisers may call
  // back into this area.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return count_use(handle);
}

// A reference of the system's loader to an object already in the process, for
// the length of a lookup.
void* reference_object(const LoadedObject& object, int mode) {
  // RTLD_NOLOAD never maps anything new but still adds a reference, so the caller must dlclose the
  // result or pass it to count_use. A null name stands for the program.
  return dlopen(object.is_program ? nullptr : object.name.c_str(), mode | RTLD_NOLOAD);
}

}  // namespace

bool is_builtin_module(HMODULE module) {
  std::optional<std::size_t> slot = builtin_slot(module);
  if (!slot) return false;
  BuiltinLibraries& libraries = builtins_ready();
  std::lock_guard<std::mutex> lock(libraries.mutex);
  return *slot < libraries.names.size();
}

// Going through builtins_ready puts the area's own exports in place first, so a registration made
// here can replace one of them.
void register_builtin_export(std::wstring_view library, std::string_view name, FARPROC function) {
  BuiltinLibraries& libraries = builtins_ready();
  std::lock_guard<std::mutex> lock(libraries.mutex);
  add_export(libraries, library, name, function);
}

HMODULE module_from_address(const void* address) {
  std::optional<LoadedObject> object = loaded_object_at(address);
  return object ? object->base : nullptr;
}

}  // namespace pal

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (!lpLibFileName || hFile || (dwFlags & ~LOAD_WITH_ALTERED_SEARCH_PATH) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const pal::LibraryName name = pal::split_library_name(lpLibFileName);
  const std::vector<std::wstring> candidates = pal::library_file_candidates(name.file);
  // A name with a folder that is not absolute stops here, before any search.
  if (candidates.empty() || (!name.folder.empty() && !name.absolute)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A file found in the named folder is final: if dlopen refuses it, no other place is tried. Only
  // a missing file falls through to the bare-name search.
  if (name.absolute) {
    if (auto installed = pal::find_in_folder(pal::to_native_path(name.folder), candidates)) {
      return pal::load_file(*installed);
    }
  }
  // Built-ins win over files in the library folders, and no use is counted for them.
  if (HMODULE builtin = pal::builtin_module(name.file)) return builtin;
  if (auto own = pal::find_in_library_folders(candidates)) return pal::load_file(*own);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  // Null is passed on before any conversion, so that LoadLibraryExW reports the error.
  if (!lpLibFileName) return LoadLibraryExW(nullptr, hFile, dwFlags);
  return LoadLibraryExW(pal::from_utf8(lpLibFileName).c_str(), hFile, dwFlags);
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule) return pal::fail(ERROR_INVALID_HANDLE);
  if (pal::is_builtin_module(hLibModule)) return TRUE;
  void* handle = nullptr;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(pal::g_uses_mutex);
    auto it = pal::g_uses.find(hLibModule);
    if (it == pal::g_uses.end()) return pal::fail(ERROR_INVALID_HANDLE);
    handle = it->second.handle;
    // Erasing the entry at zero makes a further FreeLibrary fail with ERROR_INVALID_HANDLE.
    if (--it->second.count == 0) {
      pal::g_uses.erase(it);
      last = true;
    }
  }
  // This must come before dlclose, while the module is still mapped.
  if (last) pal::forget_module_resources(hLibModule);
  // Each counted use owns one loader reference, so dlclose runs on every call and not just the
  // last. The mutex is already released, because the library's finalisers may call back into
  // FreeLibrary.
  dlclose(handle);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!hModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A value below 0x10000 is an ordinal and not a pointer, and must not be read as text. The list
  // of names then stays empty, so for a known module the search ends in ERROR_PROC_NOT_FOUND.
  const bool by_ordinal = (reinterpret_cast<ULONG_PTR>(lpProcName) >> 16) == 0;
  std::vector<std::string> names;
  if (!by_ordinal) {
    // The name as written goes first, so an export that really has the decorated name is preferred
    // to the plain one.
    names.emplace_back(lpProcName);
    if (auto plain = pal::undecorated(lpProcName)) names.push_back(*plain);
  }

  if (std::optional<std::size_t> slot = pal::builtin_slot(hModule)) {
    pal::BuiltinLibraries& libraries = pal::builtins_ready();
    std::lock_guard<std::mutex> lock(libraries.mutex);
    if (*slot >= libraries.names.size()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    const auto& exports = libraries.exports[*slot];
    for (const std::string& name : names) {
      if (auto it = exports.find(name); it != exports.end()) return it->second;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }

  std::optional<pal::LoadedObject> object = pal::loaded_object_at(hModule);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The extra reference keeps the object loaded during the lookup and is given back below. The
  // returned address is good only while the caller's own use lasts.
  void* handle = pal::reference_object(*object, RTLD_LAZY);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  FARPROC result = nullptr;
  for (const std::string& name : names) {
    void* symbol = dlsym(handle, name.c_str());
    // dlsym also searches the library's dependencies; an export is only one
    // that the module itself defines.
    Dl_info info {};
    // If a library merely depends on libc, dlsym finds "malloc" through it, but dli_fbase is then
    // libc's base and the symbol is passed over.
    if (symbol && dladdr(symbol, &info) != 0 && info.dli_fbase == static_cast<void*>(object->base)) {
      result = reinterpret_cast<FARPROC>(symbol);
      break;
    }
  }
  dlclose(handle);
  if (!result) SetLastError(ERROR_PROC_NOT_FOUND);
  return result;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return pal::program_module();
  const std::vector<pal::LoadedObject> objects = pal::loaded_objects();
  const pal::LibraryName name = pal::split_library_name(lpModuleName);
  const std::vector<std::wstring> candidates = pal::library_file_candidates(name.file);
  if (!candidates.empty()) {
    if (name.folder.empty()) {
      if (HMODULE builtin = pal::builtin_module(name.file)) return builtin;
      // Both names are tried because the library may have been loaded through a link whose file
      // name differs from its target's.
      for (const pal::LoadedObject& object : objects) {
        if (pal::file_name_matches(pal::base_name(object.name), candidates) ||
            pal::file_name_matches(pal::base_name(object.path), candidates)) {
          return object.base;
        }
      }
    } else if (auto file = pal::find_in_folder(pal::to_native_path(name.folder), candidates)) {
      // Object paths have their links resolved, so the wanted file must be resolved as well before
      // the two are compared.
      const std::string wanted = pal::real_path(*file);
      for (const pal::LoadedObject& object : objects) {
        if (object.path == wanted) return object.base;
      }
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return GetModuleHandleW(nullptr);
  return GetModuleHandleW(pal::from_utf8(lpModuleName).c_str());
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!phModule) return pal::fail(ERROR_INVALID_PARAMETER);
  *phModule = nullptr;
  if ((dwFlags & ~kKnown) != 0) return pal::fail(ERROR_INVALID_PARAMETER);
  HMODULE module = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
                       ? pal::module_from_address(reinterpret_cast<const void*>(lpModuleName))
                       : GetModuleHandleW(lpModuleName);
  if (!module) return pal::fail(ERROR_MOD_NOT_FOUND);
  // Built-in modules have no loader reference to count, and FreeLibrary accepts them without one.
  if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !pal::is_builtin_module(module)) {
    // The module may be the program or a library that came in as a dependency, with no entry in
    // g_uses yet. Taking a reference and counting it creates the entry that FreeLibrary needs.
    std::optional<pal::LoadedObject> object = pal::loaded_object_at(module);
    void* handle = object ? pal::reference_object(*object, RTLD_NOW) : nullptr;
    if (!handle || !pal::count_use(handle)) return pal::fail(ERROR_MOD_NOT_FOUND);
  }
  *phModule = module;
  return TRUE;
}
