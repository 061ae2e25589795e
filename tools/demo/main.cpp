// The demo scanning host. It grows into a scan of the virtual scanner whose
// pages the filter library cleans; until the driver's exports are there it
// plugs in a virtual scanner, finds it as a Windows still-image device, opens
// its pipes and asks it who it is, the way the driver's session starts.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/engine/tessaline_interface.h"
#include "driver/transport/scanner_enum.h"
#include "driver/transport/usb_device.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/registry/registry.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

std::string text_field(const BYTE* data, std::size_t from, std::size_t length) {
  std::string text(reinterpret_cast<const char*>(data + from), length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = argc > 1 ? argv[1] : ".";
  std::printf("Folivar 7310 demo host (output folder %s)\n", out);
  pal::devices::set_usb_backend_enabled(false);

  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server(scanner);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "cannot plug in the virtual scanner: %s\n", error.c_str());
    return 1;
  }
  std::printf("virtual scanner plugged in\n");

  std::vector<std::wstring> paths;
  if (!EnumerateScanners(paths) || paths.empty()) {
    std::fprintf(stderr, "no scanner found\n");
    return 1;
  }
  for (const auto& path : paths) std::printf("found %s\n", pal::to_utf8(path).c_str());

  CUSBDevice device;
  device.SetUniqueName(paths[0]);
  if (!device.OpenPipes(true)) {
    std::fprintf(stderr, "cannot open the scanner's pipes\n");
    return 1;
  }
  CTessalineInterface engine;
  engine.SetDevice(&device);
  BYTE inquiry[96] = {};
  const BYTE cdb[6] = {0x12, 0, 0, 0, sizeof inquiry, 0};
  const bool ok = engine.DoSCSICommand(cdb, sizeof cdb, inquiry, sizeof inquiry, CTessalineInterface::kDataIn, true);
  device.Close();
  server.stop();
  if (!ok) {
    std::fprintf(stderr, "INQUIRY failed\n");
    return 1;
  }
  std::printf("vendor \"%s\", product \"%s\", revision \"%s\"\n", text_field(inquiry, 8, 8).c_str(),
              text_field(inquiry, 16, 16).c_str(), text_field(inquiry, 32, 4).c_str());

  const std::wstring class_key = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
  if (auto symbolic = pal::reg::read_string(HKEY_LOCAL_MACHINE, class_key, L"SymbolicName")) {
    std::printf("class key HKLM\\%s\n  SymbolicName = %s\n", pal::to_utf8(class_key).c_str(),
                pal::to_utf8(*symbolic).c_str());
  }
  return 0;
}
