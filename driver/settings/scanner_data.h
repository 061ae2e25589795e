// The scanner data of the process: what the first reserving open of a
// process reads from the scanner and every session of the process shares
// (ProcessScannerData), the power-off limits of the model check
// (PowerTimeoutLimits) and whether the settings model has been initialised
// once (SettingsInitialised).
//
// Sessions read the data while another session of the process writes it, so
// the record is only ever handed out as a copy taken under its lock, and
// changed under the same lock.
#pragma once

#include <functional>
#include <string>

#include "driver/engine/command_records.h"
#include "pal/base/types.h"

// Off-timeout limits in minutes, set by the model check of a reserving open.
// Until then they are those of the supported-settings documents.
struct PowerTimeoutLimits {
  WORD offMinimum = 0;
  WORD offMaximum = 60;
  WORD offDefault = 45;
};

// byPFont bit 4: the fitted imprinter has its own counters.
constexpr BYTE kSupportImprinterCounters = 0x10;

struct ProcessScannerData {
  std::wstring serialNumber;
  std::wstring firmwareVersion;
  BoardsVersion boardConfiguration{};
  DWORD feederTotal = 0;            // documents fed
  DWORD clearRollerScanCount = 0;
  DWORD rollerScanCount = 0;
  DWORD clearRollerWarning = 0;     // warning thresholds
  DWORD rollerWarning = 0;
  SupportInfo supportInfo{};        // as ReadSupportInfo leaves it
  WORD longestScan = 0;             // scan lines per page; 0: no limit
  DWORD powerSavingTime = 0;        // minutes
  DWORD powerOffTime = 0;           // minutes
  PowerTimeoutLimits powerTimeoutLimits;

  bool HasExtendedCapability() const { return (supportInfo.bysRGB & kSupportExtendedCapability) != 0; }
};

// A copy of the process's scanner data.
ProcessScannerData GetProcessScannerData();
// Runs `change` on the process's scanner data under its lock; `change` must
// not call back into these functions.
void UpdateProcessScannerData(const std::function<void(ProcessScannerData&)>& change);

bool IsSettingsInitialised();
void SetSettingsInitialised(bool initialised);
