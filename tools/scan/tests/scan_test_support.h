// Shared pieces of fv-scan's tests: a virtual scanner served in-process, the
// driver library loaded as the program loads it, and PNG files read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/testing/testing.h"
#include "tools/scan/driver_session.h"
#include "tools/scan/scan_options.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace fvscantest {

// A virtual scanner plugged in for the test (its feeder: the default batch
// of three duplex text sheets unless a scenario says otherwise).
class VirtualDevice {
 public:
  explicit VirtualDevice(std::string_view scenario = {}) : server(scanner) {
    pal::devices::set_usb_backend_enabled(false);
    if (!scenario.empty()) {
      std::string error;
      auto parsed = fvvs::Scenario::parse(scenario, &error);
      EXPECT_TRUE(parsed) << error;
      if (parsed) {
        EXPECT_TRUE(scanner.set_scenario(std::move(*parsed), &error)) << error;
      }
    }
    std::string error;
    started = server.start(&error);
    EXPECT_TRUE(started) << error;
    path = server.device().path;
  }
  ~VirtualDevice() { server.stop(); }

  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server;
  bool started = false;
  std::string path;
};

// libFV7310LD.so loaded as the program loads it.
class DriverLibrary : public fvscan::DriverLibrary {
 public:
  DriverLibrary() { EXPECT_TRUE(Bound()) << "cannot load FV7310LD: " << loadError; }
};

// A PNG file read back: its header and its rows as stored.
struct PngFile {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  std::uint32_t ppmX = 0;  // pixels per metre, 0 when absent
  std::uint32_t ppmY = 0;
  std::vector<std::vector<std::uint8_t>> rows;
};
PngFile ReadPng(const std::string& path);

// The header of a JPEG file (libjpeg).
struct JpegHeader {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
};
JpegHeader ReadJpegHeader(const std::string& path);

// A JPEG file decoded (libjpeg): its header and its rows of samples, one
// byte a component.
struct JpegFile {
  JpegHeader header;
  std::vector<std::vector<std::uint8_t>> rows;
};
JpegFile ReadJpeg(const std::string& path);

using fvscan::Options;

// A new empty folder under the test's FV_ROOT.
std::string NewFolder(const std::string& name);

// The names of the files in a folder, sorted.
std::vector<std::string> FileNames(const std::string& folder);

}  // namespace fvscantest
