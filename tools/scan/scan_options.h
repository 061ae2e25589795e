// The command line of fv-scan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fvscan {

enum class Sides { Simplex, Duplex };
enum class ColourMode { Color, Gray, Mono };
// A feeder check: off, on and stopping the job, or on and letting the scanner
// go on after it reported the sheet.
enum class FeederCheck { Off, Stop, Continue };
// How the program reaches the scanner: as a scanning host, through the
// in-process HAL and the HAL service; or straight through the driver
// library (for diagnosis).
enum class Road { Hal, Direct };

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
  // The feeder's double-feed and folded-corner detection.
  std::optional<FeederCheck> doubleFeed;
  std::optional<FeederCheck> dogEar;
  // --hal or --direct; the default is DefaultRoad().
  std::optional<Road> road;
  // The folder the images are written to (made when missing).
  std::string output;
  // --clean: what the image filter library does to every side before it is
  // written ("default", "none" or a list; page_cleanup.h). The command line
  // cleans by default; a job set up without one writes the sides as scanned.
  std::string clean = "none";
  // --language: the language the orientation step reads text in; empty
  // takes the user's locale.
  std::string language;
};

struct ParsedCommandLine {
  ScanOptions options;
  bool help = false;   // --help: print the usage and stop
  std::string error;   // non-empty: the command line is wrong
};

// Scan options of the settings they change (for programs that scan without
// a command line: tests and benchmarks).
ScanOptions Options(std::optional<Sides> sides, std::optional<ColourMode> mode, std::optional<unsigned> dpi = {},
                    bool jpeg = false);

// Reads the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, one option a line.
std::string UsageText();

// A text from the command line or a device, as it may be shown in a
// message: at most `longest` characters, control bytes as \xNN.
std::string Shown(std::string_view text, std::size_t longest = 200);
// A path as the progress lines show it: whole, control bytes as \xNN.
inline std::string ShownPath(std::string_view path) { return Shown(path, path.size()); }

const char* ModeName(ColourMode mode);
const char* FeederCheckName(FeederCheck check);  // "off", "stop", "continue"

// The road taken when the command line names none.
Road DefaultRoad();

}  // namespace fvscan
