// Names derived from a device interface path, and text taken from fixed-width
// fields of the scanner's records.
#pragma once

#include <cstddef>
#include <string>

// The still-image interface class of the scanner's device paths.
inline constexpr const wchar_t* kImageInterfaceClassSuffix = L"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// The name of the device-present event that the HAL service sets while the
// device is there: "Global\KPX_" + the upper-cased path from its first
// "VID_" up to the interface class, with every "&" made "_", + "_ON".
// Empty when the path lacks either part (such a device is never present).
std::wstring DevicePresentEventName(const std::wstring& devicePath);

// True when the device's present event exists and is set.
bool IsDevicePresent(const std::wstring& devicePath);

// The device-instance part of a USB interface path: the text after the first
// "#" that follows the first "pid_", up to the next "#". Empty when the path
// has no such part.
std::wstring DeviceInstancePart(const std::wstring& devicePath);

// A fixed-width text field of a scanner record as wide text: the bytes up to
// the first zero byte, each one character (the scanner sends ASCII; a byte
// above 0x7F is taken as its Latin-1 character, never sign-extended).
std::wstring DeviceFieldText(const void* field, std::size_t width);
