// The command line of fv-scan.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fvscan {

enum class Sides { Simplex, Duplex };
enum class ColourMode { Color, Gray, Mono };

struct ScanOptions {
  // The device interface path to scan from; empty: the first scanner listed.
  std::string device;
  // Changes to the scanner's current settings; an option not given leaves
  // the setting as the scanner has it.
  std::optional<Sides> sides;
  std::optional<ColourMode> mode;
  std::optional<unsigned> dpi;
  // Colour and grey images come as JPEG streams instead of raw lines.
  bool jpeg = false;
  // Scan straight through the driver library instead of the in-process HAL
  // and the HAL service (for diagnosis).
  bool direct = false;
  // The folder the images are written to (made when missing).
  std::string output;
};

struct ParsedCommandLine {
  ScanOptions options;
  bool help = false;   // --help: print the usage and stop
  std::string error;   // non-empty: the command line is wrong
};

// Reads the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, one option a line.
std::string UsageText();

const char* ModeName(ColourMode mode);

}  // namespace fvscan
