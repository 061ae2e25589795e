// libusb hot-plug events of the maker's scanners: while a device watcher
// runs, a libusb context of its own with an event thread asks the watcher to
// list the devices again whenever a device of the vendor arrives or leaves.
// Without hot-plug support (or without a USB subsystem) the watcher's
// periodic listing still finds real scanners.
#include <libusb.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pal/devices/device_list.h"
#include "pal/devices/device_watch.h"

namespace pal::devices {

namespace {

struct Hotplug {
  std::mutex lock;
  libusb_context* context = nullptr;
  libusb_hotplug_callback_handle handle = 0;
  std::thread events;
  std::atomic<bool> stop{false};
};

Hotplug& hotplug() {
  static auto* h = new Hotplug;
  return *h;
}

int on_hotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void*) {
  rescan_devices();
  return 0;  // stay registered
}

}  // namespace

bool start_usb_hotplug() {
  Hotplug& h = hotplug();
  std::lock_guard guard(h.lock);
  if (h.context) return true;
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) || libusb_init(&h.context) != 0) {
    h.context = nullptr;
    return false;
  }
  if (libusb_hotplug_register_callback(
          h.context,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          LIBUSB_HOTPLUG_NO_FLAGS, kScannerVendor, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, on_hotplug,
          nullptr, &h.handle) != LIBUSB_SUCCESS) {
    libusb_exit(h.context);
    h.context = nullptr;
    return false;
  }
  h.stop = false;
  libusb_context* context = h.context;
  h.events = std::thread([&h, context] {
    while (!h.stop) {
      timeval limit{0, 250000};
      libusb_handle_events_timeout_completed(context, &limit, nullptr);
    }
  });
  return true;
}

void stop_usb_hotplug() {
  Hotplug& h = hotplug();
  std::lock_guard guard(h.lock);
  if (!h.context) return;
  h.stop = true;
  // Deregistering wakes the event thread.
  libusb_hotplug_deregister_callback(h.context, h.handle);
  h.events.join();
  libusb_exit(h.context);
  h.context = nullptr;
}

}  // namespace pal::devices
