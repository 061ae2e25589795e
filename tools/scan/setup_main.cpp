// fv-scan-setup: sets the HAL road up for a present scanner, as the
// installation does: fv-scan-setup [--device PATH].
#include <cstring>
#include <iostream>
#include <string>

#include "pal/base/utf.h"
#include "tools/scan/host_setup.h"

int main(int argc, char** argv) {
  std::wstring device;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
      device = pal::from_utf8(argv[++i]);
    } else {
      std::cerr << "usage: fv-scan-setup [--device PATH]\n";
      return 2;
    }
  }
  fvscan::SetupResult result;
  std::string error;
  if (!fvscan::SetUpHalRoad(device, 0, result, &error)) {
    std::cerr << "fv-scan-setup: " << error << "\n";
    return 1;
  }
  std::cout << "HAL service registered for " << pal::to_utf8(result.devicePath) << ": " << pal::to_utf8(result.copy)
            << "\n";
  return 0;
}
