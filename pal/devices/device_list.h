// The scanners that are present (internal to the devices area): what the
// enumeration lists and what CreateFileW opens, from both backends, and their
// class keys in the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pal/base/types.h"

namespace pal::devices {

// The USB vendor of the maker's scanners.
constexpr std::uint16_t kScannerVendor = 0x3A6C;

struct DeviceRecord {
  enum class Kind { Usb, Virtual };
  Kind kind = Kind::Virtual;
  bool present = true;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::wstring instance;     // the instance part of the path
  std::wstring path;         // \\?\usb#vid_vvvv&pid_pppp#<instance>#{6bdd1fc6-...}
  std::wstring instance_id;  // USB\VID_VVVV&PID_PPPP\<instance>
  std::wstring class_key;    // "0000": the name of its key under the class key
  // Virtual devices: the socket to connect to.
  std::string socket_path;
  // USB devices: where the device sits on the bus.
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;
};

// The interface path and the instance id of a device.
std::wstring interface_path(std::uint16_t vid, std::uint16_t pid, std::wstring_view instance);
std::wstring instance_id(std::uint16_t vid, std::uint16_t pid, std::wstring_view instance);

// Whether two device paths name the same interface: equal without regard to
// case after the \\?\ or \\.\ prefix.
bool same_device_path(std::wstring_view a, std::wstring_view b);

// The present devices, USB scanners first, then the virtual ones by instance.
std::vector<DeviceRecord> present_devices();
std::optional<DeviceRecord> find_present_device(std::wstring_view path);

// The backends' listings.
std::vector<DeviceRecord> usb_devices();
std::vector<DeviceRecord> virtual_devices();
bool usb_backend_enabled();

// HKLM path of the still-image class key (no trailing backslash).
extern const wchar_t kClassKeyPath[];

// Finds or makes the class key of a present device and writes its values;
// returns the key's name, empty when the registry cannot be written.
std::wstring ensure_class_key(const DeviceRecord& device);

// The class keys that name a device: the key name with SymbolicName and
// DeviceInstanceID (either may be empty, not both).
struct ClassKey {
  std::wstring name;
  std::wstring symbolic_name;
  std::wstring instance_id;
};
std::vector<ClassKey> class_keys();

}  // namespace pal::devices
