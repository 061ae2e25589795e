// fv-diagconfig: registers the package's diagnostics-configuration server
// (the library libFvDiagConfig.so beside this program) in the registry of
// FV_ROOT, or removes it again.
//
//   fv-diagconfig register
//   fv-diagconfig unregister
#include <cstdio>
#include <cstring>

#include "pal/base/errors.h"
#include "pal/modules/modules.h"

int main(int argc, char** argv) {
  const bool doRegister = argc == 2 && std::strcmp(argv[1], "register") == 0;
  const bool doUnregister = argc == 2 && std::strcmp(argv[1], "unregister") == 0;
  if (!doRegister && !doUnregister) {
    std::fprintf(stderr, "usage: fv-diagconfig register | unregister\n");
    return 2;
  }
  // A bare name: found in the package's library folder only.
  HMODULE library = LoadLibraryW(L"FvDiagConfig.dll");
  if (!library) {
    std::fprintf(stderr, "fv-diagconfig: cannot load the server library (error %u)\n", GetLastError());
    return 1;
  }
  using Entry = HRESULT (*)();
  auto entry =
      reinterpret_cast<Entry>(GetProcAddress(library, doRegister ? "DllRegisterServer" : "DllUnregisterServer"));
  const HRESULT hr = entry ? entry() : E_UNEXPECTED;
  FreeLibrary(library);
  if (hr < 0) {
    std::fprintf(stderr, "fv-diagconfig: %s failed (0x%08X)\n", doRegister ? "registration" : "removal",
                 static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}
