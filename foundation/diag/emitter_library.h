// The log-emitter library that the diagnostics sink hands its lines to.
//
// The configuration server names the library by a path. That path is only
// accepted when it names one of the package's own library files: a bare
// library name is looked for in the package's library folders by the
// loader's rules, and an absolute path (Windows form or native) must lead,
// symbolic links resolved, to a file that lies directly in one of those
// folders. Anything else is refused and nothing is loaded, so a
// configuration cannot make a deliverable run code from another place.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pal/base/types.h"

// The emitter's entry point "Emit": company, level, process id, thread id,
// time stamp, source (component "." feature) and message.
using DiagEmitProc = void (*)(const wchar_t* company, DWORD level, DWORD pid, DWORD tid, const wchar_t* timeStamp,
                              const wchar_t* source, const wchar_t* message);

// The native path of the package's library file that `path` names, or
// nothing when it names no such file.
std::optional<std::string> ResolvePackageLibrary(const std::wstring& path);

// One bound emitter library. Held by shared pointers: a line being emitted
// keeps the library loaded until its call has returned, even when a settings
// load unbinds it at the same moment.
class CEmitterLibrary {
 public:
  // Loads the library that `path` names and binds "Emit"; null when the path
  // is refused, the library does not load or lacks the entry (it is then
  // freed again).
  static std::shared_ptr<CEmitterLibrary> Bind(const std::wstring& path);

  ~CEmitterLibrary();
  CEmitterLibrary(const CEmitterLibrary&) = delete;
  CEmitterLibrary& operator=(const CEmitterLibrary&) = delete;

  DiagEmitProc Entry() const { return m_emit; }

  // The library stays loaded when this binding goes (the sink leaves its
  // emitter loaded when it is destroyed).
  void KeepLoaded() { m_keepLoaded = true; }

 private:
  CEmitterLibrary(HMODULE library, DiagEmitProc emit) : m_library(library), m_emit(emit) {}

  HMODULE m_library;
  DiagEmitProc m_emit;
  bool m_keepLoaded = false;
};
