/*
 * Runs one pass of read, edit, hand over, read back and check, ending at the first step that fails
 * with that step's message in `error`.
 */
#include "tools/scan/settings_choice.h"

namespace fvscan {

std::optional<ChosenSettings> ChooseSettings(const ScanOptions& options, const SettingsAccess& access,
                                             std::string* error) {
  std::optional<std::wstring> current = access.current(error);
  if (!current) return std::nullopt;
  const std::optional<std::wstring> supported = access.supported(error);
  if (!supported) return std::nullopt;
  std::wstring edited = *current;
  if (!EditCurrentSettings(options, *supported, edited, error)) return std::nullopt;
  // Compared as text, so a mere difference in how the XML is written counts as a change too.
  const bool changed = edited != *current;
  if (!access.set(edited, changed, error)) return std::nullopt;
  // An unchanged document is handed over as well, but the first reading then still holds.
  if (changed) {
    current = access.current(error);
    if (!current) return std::nullopt;
  }
  std::optional<ChosenSettings> chosen = ReadChosenSettings(*current, error);
  if (!chosen) return std::nullopt;
  if (std::string refused = CheckSettingsTaken(options, *chosen); !refused.empty()) {
    *error = std::move(refused);
    return std::nullopt;
  }
  return chosen;
}

}  // namespace fvscan
