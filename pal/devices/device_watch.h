// Watching the present still-image devices: the platform's source of device
// arrival and removal notifications. A watcher is told of every scanner that
// is plugged in or pulled out after it started, on either backend: a virtual
// scanner's presence file appears or goes (or its server dies), or libusb
// reports a hot-plug event of the maker's vendor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pal::devices {

struct DeviceChange {
  bool arrived = false;  // true: plugged in; false: pulled out
  std::wstring path;     // the device interface path
};

using DeviceChangeCallback = std::function<void(const DeviceChange&)>;

// Starts a watcher. The callback runs on a thread of the devices area, one
// change at a time and in the order the changes were seen; an arrival comes
// after the device's class key carries its values, so a handler that
// enumerates the devices finds it. Answers a non-zero id, 0 when no watcher
// thread could be started.
std::uint64_t watch_devices(DeviceChangeCallback callback);

// Stops a watcher. When it returns, its callback no longer runs (unless the
// call comes from inside the callback itself, which must not happen).
void unwatch_devices(std::uint64_t id);

// Makes the watchers look at the devices again now (the libusb hot-plug
// callback and tests use it); changes are otherwise found within the
// rescan interval.
void rescan_devices();

}  // namespace pal::devices
