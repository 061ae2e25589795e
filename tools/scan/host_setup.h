// What an installation leaves behind for a scanning host to reach a scanner
// through the in-process HAL, done for the demo and the tests in place of
// the installer: the HAL service copied for the scanner under its per-device
// file name and registered (which writes the scanner's HAL_CLSID and
// INPROC_CLSID into its device key), the shared-buffer classes and the
// in-process HAL registered.
#pragma once

#include <string>

namespace fvscan {

// The folder of the HAL service's per-device copies.
inline constexpr const wchar_t* kServiceCopiesFolder = L"C:\\Program Files (x86)\\Corvantis\\FV7310\\";

struct SetupResult {
  std::wstring devicePath;  // the scanner set up
  std::wstring copy;        // the service's copy (Windows form)
};

// Sets up the road for the present scanner `devicePath` (empty: the first
// one) with the service class `digit` (0-9). False with a message.
bool SetUpHalRoad(const std::wstring& devicePath, int digit, SetupResult& result, std::string* error);

}  // namespace fvscan
