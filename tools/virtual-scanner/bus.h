// The virtual bus that the virtual scanner plugs into: its socket messages
// and presence files belong to the platform layer's devices area; the
// emulator uses them under its own namespace.
#pragma once

#include "pal/devices/vbus_link.h"
#include "pal/devices/vbus_presence.h"
#include "tools/virtual-scanner/wire.h"

namespace fvvs {

namespace link = pal::vbus::link;
using pal::vbus::device_interface_path;
using pal::vbus::format_presence;
using pal::vbus::InstanceClaim;
using pal::vbus::list_present_devices;
using pal::vbus::parse_presence;
using pal::vbus::PresenceFile;
using pal::vbus::PresentDevice;
using pal::vbus::socket_path_of;
using pal::vbus::usb_dir;

}  // namespace fvvs
