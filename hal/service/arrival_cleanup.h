// Device-arrival cleanup: when a scanner of the service's own model arrives,
// the copies of the service and the TWAIN data sources that no scanner's
// device key names any more are removed.
#pragma once

#include <string>
#include <vector>

#include "pal/base/types.h"

namespace kpxhal {

// Whether any key under the still-image device class holds the string
// value `name` equal to `value` (without regard to case).
bool FindDeviceKeyByValue(const std::wstring& name, const std::wstring& value);

// The vendor and product id of a device path ("vid_%X&pid_%X"); 0 when
// absent or unreadable.
void DeviceIds(const std::wstring& path, unsigned& vid, unsigned& pid);

// The Program Files folder (32-bit) and the Windows folder, each ending in a
// backslash.
bool GetProgramFilesFolder(std::wstring& out);
bool GetWindowsFolder(std::wstring& out);

// How long an unregistration run of a stale copy may take before it is
// ended (and the copy kept for the next arrival).
inline constexpr DWORD kUnregisterLimitMs = 30000;
inline constexpr DWORD kStopServiceLimitMs = 15000;

// The cleanup for an arrived device `deviceName`, run by the service copy
// at `programPath` for its scanner `ownSymbolicName`. Only files in the
// package's own folders are touched, and only copies whose names have the
// copies' form (<D>HS_<index>_<digit>.exe) that are regular files of this
// user or of root and writable by no one else. A stale copy is unregistered
// by running it with the one argument "-UnregServer" (an argument vector,
// no command line made from registry text), waited for at most
// kUnregisterLimitMs.
void CleanUpStaleCopies(const std::wstring& ownSymbolicName, const std::wstring& deviceName,
                        const std::wstring& programPath);

}  // namespace kpxhal
