// The scan options as changes to the scanner's current-settings document.
//
// The current settings (LLD_CC_GET_SCANNER_CURRENT_STRING) hold only what is
// chosen: the image sources that are set, the streams that are set in them,
// one value per Enum. The supported settings (with the current marks) hold
// everything the scanner offers. An image source or stream that the options
// turn on is copied from the supported document into the current one, then
// the choices are marked:
//   sides       ImageSources/List/Item[@Name="ImageSource"] IsSet, by Type
//               Front and Back, in the document source that is set;
//   mode        Streams/List/Item[@Name="Stream"] IsSet, by Type Color, Gray,
//               Mono, in every image source that is set;
//   dpi         Resolutions/Enum of every stream that is set;
//   JPEG        Format/JPEGTransfer/Enum (On/Off) of every stream that is set
//               and has it;
//   feeder      Sensors/List/Item[@Name="Sensor"] by Type DFD (double feed)
//   checks      and DogEar (folded corner) in the document source that is
//               set: IsEnabled/Enum On/Off and Action/Enum Stop or
//               StopAndContinue.
#pragma once

#include <optional>
#include <string>

#include "tools/scan/scan_options.h"

namespace fvscan {

// Applies the options to `current`. Streams that offer JPEG transfer are set
// to JPEG with --jpeg and to raw lines without it. False with a message when
// the scanner does not offer a choice (the message names what it offers).
bool EditCurrentSettings(const ScanOptions& options, const std::wstring& supported, std::wstring& current,
                         std::string* error);

// What a current-settings document asks for.
struct ChosenSettings {
  bool front = false;
  bool back = false;
  std::optional<ColourMode> mode;  // of the first set stream
  unsigned dpi = 0;
  bool jpeg = false;
  FeederCheck doubleFeed = FeederCheck::Off;
  FeederCheck dogEar = FeederCheck::Off;
};

std::optional<ChosenSettings> ReadChosenSettings(const std::wstring& current, std::string* error);

// "duplex, color, 300 dpi, JPEG", with the feeder checks that are on.
std::string DescribeSettings(const ChosenSettings& chosen);

// The first difference between what the options ask for and what the
// scanner took, as a message; empty when it took everything.
std::string CheckSettingsTaken(const ScanOptions& options, const ChosenSettings& taken);

}  // namespace fvscan
