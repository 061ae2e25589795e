// Setting the package up as a machine would have it, for the demo and the
// tests: the machine's own part first (the Windows folders, the registration
// runner and the driver store's library in the system folders, the scanning
// platform's shared-buffer classes), then the package installed by its
// installer program from the payload folder, its exit code checked.
#pragma once

#include <string>

namespace fvscan {

// The folder of the HAL service's per-device copies.
inline constexpr const wchar_t* kServiceCopiesFolder = L"C:\\Program Files (x86)\\Corvantis\\FV7310\\";
// The copy that the package's payload holds: the one for device key 0000,
// COM class 0.
inline constexpr const wchar_t* kPayloadServiceCopy = L"FV7310HS_0000_0.exe";

struct SetupResult {
  std::wstring devicePath;  // the scanner set up
  std::wstring copy;        // the service's copy (Windows form)
};

// The payload folder (native): $FV_PAYLOAD when set, else the payload folder
// of the build beside the package's library folder.
std::string PayloadFolder();

// What a machine provides before the package is installed. False with a
// message.
bool PrepareMachine(std::string* error);

// Runs the installer program of the payload with -i (install) or -u
// (uninstall) and the payload's INF; false with a message unless it ends
// with 0 or 1.
bool RunPackageInstaller(bool install, std::string* error);

// Prepares the machine and installs the package for the present scanner
// `devicePath` (empty: the first one) with the service class `digit` (the
// payload serves class 0 of device key 0000). False with a message.
bool SetUpHalRoad(const std::wstring& devicePath, int digit, SetupResult& result, std::string* error);

}  // namespace fvscan
