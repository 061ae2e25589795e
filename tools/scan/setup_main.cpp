// fv-scan-setup: sets a machine up with the package for the tests and the
// demo, through the package's installer program.
//
//   fv-scan-setup [--device PATH]   the machine's part, then the package
//                                   installed for the present scanner
//   fv-scan-setup --machine         the machine's part only (the Windows
//                                   folders, RegSvr32 and the driver store's
//                                   library, the shared-buffer classes)
#include <cstring>
#include <iostream>
#include <string>

#include "pal/base/utf.h"
#include "tools/scan/host_setup.h"

int main(int argc, char** argv) {
  std::wstring device;
  bool machineOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
      device = pal::from_utf8(argv[++i]);
    } else if (std::strcmp(argv[i], "--machine") == 0) {
      machineOnly = true;
    } else {
      std::cerr << "usage: fv-scan-setup [--device PATH] | --machine\n";
      return 2;
    }
  }
  std::string error;
  if (machineOnly) {
    if (!fvscan::PrepareMachine(&error)) {
      std::cerr << "fv-scan-setup: " << error << "\n";
      return 1;
    }
    std::cout << "The machine is ready for the package\n";
    return 0;
  }
  fvscan::SetupResult result;
  if (!fvscan::SetUpHalRoad(device, 0, result, &error)) {
    std::cerr << "fv-scan-setup: " << error << "\n";
    return 1;
  }
  std::cout << "The package is installed for " << pal::to_utf8(result.devicePath) << ": "
            << pal::to_utf8(result.copy) << "\n";
  return 0;
}
