// What the scanner reported behind a driver result code, in this program's
// own words: the driver's texts name many conditions only by a number.
#pragma once

#include <string>

#include "pal/base/types.h"

namespace fvscan {

// The scanner's own names for the conditions that give `code`, each with its
// sense key, code and qualifier, as "the scanner reported LAMP FAILURE ...
// (sense 4/80/01)"; several conditions share some codes, and all are named.
// Empty for codes that no scanner condition gives.
std::string ScannerConditions(DWORD code);

// True for the codes of a double feed or a folded corner.
bool IsFeederCheckCode(DWORD code);

// "sheets were fed together (double feed)" or "a folded corner was found".
std::string FeederCheckText(DWORD code);

}  // namespace fvscan
