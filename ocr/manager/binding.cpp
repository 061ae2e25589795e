// Loading and binding of the engine libraries (the jchar module's loader and
// the bindings of the other engines), and the callbacks handed to them.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ocr/manager/colour.h"
#include "ocr/manager/engines.h"
#include "ocr/manager/manager.h"
#include "ocr/manager/text/text.h"
#include "pal/base/errors.h"
#include "pal/base/utf.h"
#include "pal/modules/library_search.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"

namespace fvocr {

// Finds an engine library on disk, binds its entry points by name into one process-wide table per
// engine, and starts the jchar engine. InitJCharEngine drives the work: when no module is held it
// calls LoadJCharEngine, which picks a folder, opens the library and fills the table that jchar()
// returns. The callbacks are registered after that binding and before VARNE_Initiate. Each table
// is a function-local static, built on first use and shared by its callers.
JcharEngine& jchar() {
  static JcharEngine e;
  return e;
}
EcharEngine& echar() {
  static EcharEngine e;
  return e;
}
HandEngine& hand() {
  static HandEngine e;
  return e;
}
FigureEngine& figure() {
  static FigureEngine e;
  return e;
}

// Asks the dynamic linker which binary holds this very function and keeps that file's folder, with
// symbolic links resolved. It is worked out once, so the returned pointer stays valid between
// calls. A failed lookup gives an empty string, which load_engine_library refuses.
const char* package_folder() {
  static const std::string folder = [] {
    Dl_info info{};
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<const void*>(&package_folder), &info) == 0 || !info.dli_fname ||
        !realpath(info.dli_fname, resolved)) {
      return std::string();
    }
    const std::string path(resolved);
    const std::size_t slash = path.find_last_of('/');
    // "/opt/ocr/lib.so" gives "/opt/ocr"; a file directly under the root has its slash at 0 and
    // needs "/" rather than an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
  }();
  return folder.c_str();
}

namespace {

bool absolute_folder(const char* folder) {
  if (folder[0] == '/') return true;
  const bool letter = (folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z');
  // The tests run left to right, so a short string such as "C" stops at its terminator. "C:\ocr"
  // passes, while the drive-relative "C:ocr" does not.
  return letter && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
}

// Nobody but its owner (this user or the system) may change it.
bool only_owner_writes(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  // Mode 0755 passes; 0775 fails on the group write bit.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

HMODULE load_engine_library(const char* folder, const char* file) {
  if (!folder || !*folder) return nullptr;
  debug_print(kSrcJchar, __LINE__, "%s%c%s\n", folder, '\\', file);
  if (!absolute_folder(folder)) {
    debug_print(kSrcJchar, __LINE__, "%d\n", static_cast<int>(ERROR_MOD_NOT_FOUND));
    return nullptr;
  }
  const std::string native = folder[0] == '/' ? std::string(folder) : pal::to_native_path(pal::from_utf8(folder));
  const std::optional<std::string> found =
      pal::find_in_folder(native, pal::library_file_candidates(pal::from_utf8(file)));
  // The folder is checked as well as the file, because anyone who can write to the folder could
  // swap the file. A missing library and a refused one give the same logged code and null.
  if (!found || !only_owner_writes(native) || !only_owner_writes(*found)) {
    debug_print(kSrcJchar, __LINE__, "%d\n", static_cast<int>(ERROR_MOD_NOT_FOUND));
    return nullptr;
  }
  HMODULE module = LoadLibraryExA(found->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) debug_print(kSrcJchar, __LINE__, "%d\n", static_cast<int>(GetLastError()));
  return module;
}

// Tries the decorated name first, then the plain one, so a library exporting either form binds.
FARPROC find_entry(HMODULE module, const char* lookup, const char* plain) {
  if (!module) return nullptr;
  if (FARPROC f = GetProcAddress(module, lookup)) return f;
  return GetProcAddress(module, plain);
}

// Clears the module handle along with the entries, so the next InitJCharEngine loads again.
void ResetJCharEntries() { jchar() = JcharEngine{}; }

int LoadJCharEngine() {
  JcharEngine& e = jchar();
  const char* folder = settings().engine_folder[0] ? settings().engine_folder : package_folder();
  HMODULE module = load_engine_library(folder, FVOCR_JCHAR_FILE);
  if (!module) return MRX_ERR_NO_JCHAR;
  e.module = module;
  e.SetDebugger = reinterpret_cast<FVOCR_ENTRY_TYPE(SetDebugger)>(find_entry(module, "?SetDebugger@@YAXPAX@Z", "SetDebugger"));
  if (!e.SetDebugger) {
    ResetJCharEntries();
    return MRX_ERR_ENTRY_MISSING;
  }
  // The debug state is handed over before the remaining entries are looked up.
  e.SetDebugger(&debug());
  bool complete = true;
// Position 1 is skipped here. Each name is logged before its lookup and the first miss stops the
// rest, so the last name logged is the one that failed.
#define FVOCR_BIND_JCHAR(position, name, lookup, result, params)                                 \
  if (complete && position > 1) {                                                                \
    debug_print(kSrcJchar, __LINE__, "%s\n", lookup);                                            \
    e.name = reinterpret_cast<FVOCR_ENTRY_TYPE(name)>(find_entry(module, lookup, FVOCR_PLAIN(name))); \
    complete = e.name != nullptr;                                                                \
  }
  FVOCR_JCHAR_ENTRIES(FVOCR_BIND_JCHAR)
#undef FVOCR_BIND_JCHAR
  if (!complete) {
    // Binding is all or nothing: no half-filled table is left behind.
    ResetJCharEntries();
    return MRX_ERR_ENTRY_MISSING;
  }
  return MRX_OK;
}

// ---- callbacks ---------------------------------------------------------------------
//
// The engines hand their readings to the line editing of text/ (spaces, line
// feeds, font sizes) and to the colour callbacks of colour.cpp.

MRX_EditTextLine_fn edit_text_line_callback() { return EditTextLine; }

int InitJCharEngine() {
  if (!jchar().module) {
    const int loaded = LoadJCharEngine();
    if (loaded != MRX_OK) {
      debug_print(kSrcJchar, __LINE__, "%d\n", loaded);
      return loaded;
    }
    jchar().MRX2JSetFuncPtr(EditTextLine, ResetFontSize, SetCharColors, GetBoxColor, SetCandColor,
                            SetHLineColors, SetVLineColors, SetTableColors, SetCellColors);
  }
  // This runs on every call, even when the module was already loaded. If it fails the bindings
  // stay, so a retry comes straight here.
  const int started = VARNE_Initiate();
  if (started != 0) {
    debug_print(kSrcJchar, __LINE__, "%d", started);
    return started;
  }
  return MRX_OK;
}

}  // namespace fvocr
