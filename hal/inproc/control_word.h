// The control word of IKPXHAL::Control and where the in-process HAL sends it.
//
// Bits 0-7 are the control code, bits 8-23 a value, bits 24-31 flags. Bit 31
// clear marks a standard code; bit 31 set with bit 30 clear a code that only
// the service knows; bits 31 and 30 set a code that nobody here serves.
#pragma once

#include "pal/base/types.h"

namespace fvinproc {

enum class ControlRoute {
  HalIdList,        // code 0: answered here, with or without a service
  OpenScanner,      // code 14: the open sequence
  ForwardStandard,  // codes 1-34 but 0 and 14: the service's, E_NOTIMPL without one
  ForwardService,   // bit 31 without bit 30: the service's, E_FAIL without one
  NotImplemented,   // codes above 34, and bits 31 and 30: E_NOTIMPL
};

struct ControlWord {
  DWORD code;   // bits 0-7
  DWORD value;  // bits 8-23
  DWORD flags;  // bits 24-31
};

constexpr ControlWord SplitControlWord(LONG lCC) {
  const DWORD word = static_cast<DWORD>(lCC);
  return ControlWord{word & 0xFFu, (word >> 8) & 0xFFFFu, word >> 24};
}

constexpr ControlRoute RouteControlWord(LONG lCC) {
  const DWORD word = static_cast<DWORD>(lCC);
  if (word & 0x80000000u) return (word & 0x40000000u) ? ControlRoute::NotImplemented : ControlRoute::ForwardService;
  const DWORD code = word & 0xFFu;
  if (code > 34) return ControlRoute::NotImplemented;
  if (code == 0) return ControlRoute::HalIdList;
  if (code == 14) return ControlRoute::OpenScanner;
  return ControlRoute::ForwardStandard;
}

}  // namespace fvinproc
