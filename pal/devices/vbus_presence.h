// Presence of the virtual bus's devices: while a device is plugged in, the file
// <runtime_dir>/usb/<instance>.dev describes it and its server holds an flock
// on it. A file whose holder has died is stale and is removed by the listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pal::vbus {

// An unsigned number of at most `max`, all of `text`: decimal, or hex after
// "0x" (base 0), or in the given base.
bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out, int base = 0);

struct PresentDevice {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  unsigned instance = 0;
  std::string serial;
  std::string socket;  // file name of the device's socket in usb_dir()
  std::string path;    // the device interface path
  long process = 0;    // the serving process

  std::string socket_path() const;
};

// <runtime_dir>/usb, created owner-only; empty when it cannot be made.
std::string usb_dir();
std::string socket_path_of(unsigned instance);

// \\?\usb#vid_3a6c&pid_3a21#<serial>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}
std::string device_interface_path(std::uint16_t vid, std::uint16_t pid, const std::string& serial);

// A device of the bus with its socket name and interface path filled in.
PresentDevice make_present_device(std::uint16_t vid, std::uint16_t pid, unsigned instance, const std::string& serial,
                                  long process);

// The devices whose presence files are held by a live server, by instance.
std::vector<PresentDevice> list_present_devices();

// The key=value text of a presence file, and back.
std::string format_presence(const PresentDevice& device);
std::optional<PresentDevice> parse_presence(std::string_view text);

// The claim of an instance number, held from start to stop of a server (also
// while a scripted disconnect has unplugged it), so that two servers never
// share a socket name.
class InstanceClaim {
 public:
  InstanceClaim() = default;
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  ~InstanceClaim() { release(); }
  bool claim(unsigned instance, std::string* error);
  void release();

 private:
  int fd_ = -1;
};

// The presence file of a plugged-in device.
class PresenceFile {
 public:
  PresenceFile() = default;
  PresenceFile(const PresenceFile&) = delete;
  PresenceFile& operator=(const PresenceFile&) = delete;
  ~PresenceFile() { withdraw(); }
  // Writes the file under a temporary name, locks it and renames it into
  // place, so a listing never sees it unlocked or half written.
  bool publish(const PresentDevice& device, std::string* error);
  // Removes the file, then lets go of its lock.
  void withdraw();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace pal::vbus
