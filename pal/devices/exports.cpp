// The functions that components bind by name from "setupapi.dll" at run time,
// registered with the loader's built-in system libraries.
#include "pal/devices/setupapi.h"
#include "pal/modules/loader.h"

namespace {

const bool registered = [] {
  pal::register_builtin_export(L"setupapi.dll", "SetupUninstallOEMInfW",
                               reinterpret_cast<FARPROC>(&SetupUninstallOEMInfW));
  return true;
}();

}  // namespace
