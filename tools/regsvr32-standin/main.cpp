// RegSvr32 as a stand-in: RegSvr32 [/s] [/u] PATH loads the COM server PATH
// (by that absolute path) and calls its DllRegisterServer, or with /u its
// DllUnregisterServer. Exit code 0 on success, 3 when the library cannot be
// loaded, 4 when the export is missing, 5 when it fails. Each run is recorded
// in FV_ROOT/regsvr32-standin.log as "<switches> <path> -> <exit code>".
#include <cstdio>
#include <string>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/modules/loader.h"

int main(int argc, char** argv) {
  bool unregister = false;
  std::string path, switches;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "/s" || arg == "-s") {
      switches += arg + " ";
    } else if (arg == "/u" || arg == "-u") {
      unregister = true;
      switches += arg + " ";
    } else {
      path = arg;
    }
  }
  int code = 3;
  const std::wstring wide = pal::from_utf8(path);
  const bool absolute = wide.size() > 2 && ((wide[1] == L':' && wide[2] == L'\\') || wide[0] == L'/');
  if (absolute) {
    if (HMODULE module = LoadLibraryW(wide.c_str())) {
      using EntryFn = HRESULT (*)();
      auto entry = reinterpret_cast<EntryFn>(GetProcAddress(module, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
      code = !entry ? 4 : SUCCEEDED(entry()) ? 0 : 5;
      FreeLibrary(module);
    }
  }
  if (FILE* f = std::fopen((pal::fv_root() + "/regsvr32-standin.log").c_str(), "a")) {
    std::fprintf(f, "%s%s -> %d\n", switches.c_str(), path.c_str(), code);
    std::fclose(f);
  }
  return code;
}
