// The entry point of FV7310HS: the identity from the program's own file
// name, the diagnostics sink, and ATL's start step.
#include <string>
#include <vector>

#include "foundation/diag/diag_sink.h"
#include "hal/service/service_module.h"
#include "pal/base/utf.h"

int main(int argc, char** argv) {
  auto& module = kpxhal::CKPXHALServiceModuleT::Instance();
  const int found = module.InitModuleFromFileName();
  module.SetStiEsc(true);
  StartDiagSink(L"Corvantis", L"FV7310HAL");
  int exitCode = -1;
  if (found == 0) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(pal::from_utf8(argv[i]));
    exitCode = module.Run(args);
  }
  StopDiagSink();
  return exitCode;
}
