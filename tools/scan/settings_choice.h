// Choosing the scan settings through whichever road reaches the scanner: read
// the current and supported documents, edit the current one by the options,
// hand it over, read back what the scanner took and check it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/scan/scan_options.h"
#include "tools/scan/settings_edit.h"

namespace fvscan {

struct SettingsAccess {
  // The current and supported documents; nullopt with a message.
  std::function<std::optional<std::wstring>(std::string* error)> current;
  std::function<std::optional<std::wstring>(std::string* error)> supported;
  // Hands the edited document over; `changed` says whether it differs from
  // the current one. False with a message when the scanner refused it.
  std::function<bool(const std::wstring& edited, bool changed, std::string* error)> set;
};

// nullopt with a message when a document cannot be had, the scanner refused
// the settings or did not take an option.
std::optional<ChosenSettings> ChooseSettings(const ScanOptions& options, const SettingsAccess& access,
                                             std::string* error);

}  // namespace fvscan
