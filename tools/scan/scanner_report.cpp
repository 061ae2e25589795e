/*
 * Explains a driver result code by collecting the matching rows of the driver's sense table into
 * one sentence. The feeder-check codes are tested against fixed constants instead, without that
 * table.
 */
#include "tools/scan/scanner_report.h"

#include <cstdio>

#include "driver/engine/sense_table.h"
#include "pal/base/utf.h"

namespace fvscan {
namespace {

constexpr DWORD kDoubleFeed = 10;
constexpr DWORD kDoubleFeedContinued = 70;
constexpr DWORD kFoldedCorner = 71;
constexpr DWORD kFoldedCornerContinued = 72;
// The driver's own senses (a command without an answer) say nothing the
// driver's text does not say already.
constexpr BYTE kDriverSenseKey = 0xF;

}  // namespace

std::string ScannerConditions(DWORD code) {
  if (code == 0) return {};
  std::string named;
  int count = 0;
  for (const SenseRow& row : kSenseRows) {
    if (row.code != code || row.key == kDriverSenseKey) continue;
    char sense[32];
    std::snprintf(sense, sizeof sense, " (sense %X/%02X/%02X)", row.key, row.asc, row.ascq);
    // The count is tested before it goes up, so only the second and later names get a comma in
    // front.
    named += (count++ ? ", " : "") + pal::to_utf8(row.name) + sense;
  }
  // Code 1 without a row still gets a sentence; other unmatched codes give an empty text.
  if (count == 0) return code == 1 ? "the scanner reported a condition the driver does not know" : std::string();
  return std::string("the scanner reported ") + (count > 1 ? "one of " : "") + named;
}

bool IsFeederCheckCode(DWORD code) {
  return code == kDoubleFeed || code == kDoubleFeedContinued || code == kFoldedCorner ||
         code == kFoldedCornerContinued;
}

// Codes other than the two double-feed ones fall to the folded-corner text, so test with
// IsFeederCheckCode first.
std::string FeederCheckText(DWORD code) {
  return code == kDoubleFeed || code == kDoubleFeedContinued ? "sheets were fed together (double feed)"
                                                             : "a folded corner was found";
}

}  // namespace fvscan
