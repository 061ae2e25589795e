// KPXInstallDriverX -i|-I|-u|-U <full path to inf>: installs or removes the
// scanner's driver package. It writes nothing to the console; its messages go
// to C:\Log\DifXActions.log when that folder exists, and the exit code tells
// the result (see ExitStatusOf for codes that do not fit an exit status).
#include <cstdint>
#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "setup/installer/src/installer.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(pal::from_utf8(argv[i]));
  const std::wstring program = argc > 0 ? pal::from_utf8(argv[0]) : std::wstring();
  return kpxinstall::ExitStatusOf(kpxinstall::RunInstaller(program, arguments));
}
