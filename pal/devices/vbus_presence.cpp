/*
 * Records which virtual devices are plugged in as small text files, with file locks showing
 * whether their servers still live. A server claims its instance number through a lock file and
 * publishes a presence file that it keeps locked exclusively; the kernel drops both locks when the
 * process ends, however it ends. A listing tries a shared lock on each presence file: refusal
 * means a live server, whose text is then parsed, while success means the holder is gone and the
 * file is cleared away. The descriptors held by InstanceClaim and PresenceFile are therefore the
 * real state, and closing one gives up what it stands for.
 */
#include "pal/devices/vbus_presence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "pal/base/root.h"

namespace pal::vbus {

namespace {

constexpr std::size_t kMaxPresenceFile = 4096;
// Without O_CLOEXEC a program started by the server would inherit the descriptor and keep the lock
// alive after the server's death. O_NOFOLLOW makes the open fail when the name itself is a
// symbolic link.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW;

std::string file_of(unsigned instance, const char* suffix) {
  return usb_dir() + "/" + std::to_string(instance) + suffix;
}

// "12.dev" -> 12
std::optional<unsigned> instance_of_name(std::string_view name) {
  if (!name.ends_with(".dev")) return std::nullopt;
  name.remove_suffix(4);
  // The digit check comes first because parse_unsigned() would take a name such as "0x1f" as hex.
  if (name.empty() || name.size() > 4 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v;
  if (!parse_unsigned(name, 9999, v)) return std::nullopt;
  return static_cast<unsigned>(v);
}

std::string read_small(int fd) {
  std::string text;
  char buf[1024];
  ssize_t n;
  while (text.size() <= kMaxPresenceFile && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, buf + n);
  // An oversized file yields an empty text, which parse_presence() rejects for lack of fields. The
  // loop stops after the read that crosses the limit, so at most 5120 bytes are held.
  return text.size() > kMaxPresenceFile ? std::string() : text;
}

// A presence file nobody holds: its server died. It is removed unless another
// server has meanwhile put a new file under the same name.
void remove_stale(const std::string& path, int fd, unsigned instance) {
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return;
  // The caller's lock belongs to the opened file, not to its name. If publish() has renamed a new
  // file into place since, the inode differs and the new file must stay.
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return;
  ::unlink(path.c_str());
  // The socket goes too when no server claims the instance.
  int claim = ::open(file_of(instance, ".lock").c_str(), O_RDONLY | kOpenFlags);
  if (claim >= 0) {
    // A server that is alive but unplugged has no presence file yet still holds its claim, so this
    // lock fails and its socket stays.
    if (flock(claim, LOCK_EX | LOCK_NB) == 0) ::unlink(socket_path_of(instance).c_str());
    ::close(claim);
  }
}

}  // namespace

bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out, int base) {
  if (base == 0) {
    base = 10;
    // A lone "0x" is not taken as a prefix and then fails as decimal at the "x". A leading zero
    // does not mean octal: "010" is 10.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      text.remove_prefix(2);
      base = 16;
    }
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // Signs, blanks, trailing characters and values beyond 64 bits are all refused, and `out` keeps
  // its old value on failure.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) return false;
  out = v;
  return true;
}

std::string PresentDevice::socket_path() const { return usb_dir() + "/" + socket; }

std::string usb_dir() {
  std::string run = pal::runtime_dir();
  if (run.empty()) return {};
  std::string dir = run + "/usb";
  if (!pal::make_dirs(dir, 0700)) return {};
  return dir;
}

std::string socket_path_of(unsigned instance) { return file_of(instance, ".sock"); }

std::string device_interface_path(std::uint16_t vid, std::uint16_t pid, const std::string& serial) {
  char ids[32];
  // The ids are lower-case hex padded to four digits, so 0x1a becomes "001a".
  std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", vid, pid);
  return std::string("\\\\?\\usb#") + ids + "#" + serial + "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

PresentDevice make_present_device(std::uint16_t vid, std::uint16_t pid, unsigned instance, const std::string& serial,
                                  long process) {
  PresentDevice d;
  d.vid = vid;
  d.pid = pid;
  d.instance = instance;
  d.serial = serial;
  d.socket = std::to_string(instance) + ".sock";
  d.path = device_interface_path(vid, pid, serial);
  d.process = process;
  return d;
}

std::string format_presence(const PresentDevice& d) {
  char ids[64];
  std::snprintf(ids, sizeof ids, "vid=0x%04x\npid=0x%04x\n", d.vid, d.pid);
  return std::string(ids) + "instance=" + std::to_string(d.instance) + "\nserial=" + d.serial + "\nsocket=" + d.socket +
         "\npath=" + d.path + "\nprocess=" + std::to_string(d.process) + "\n";
}

std::optional<PresentDevice> parse_presence(std::string_view text) {
  PresentDevice d;
  // One bit per required field: 1 + 2 + 4 + 8 + 16 + 32 = 63 means all six were read. The process
  // number is optional and sets none. Unknown keys and bad values are skipped, so a bad value
  // shows up as a missing bit unless a good line for the same key exists.
  unsigned seen = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    std::uint64_t v;
    if (key == "vid" && parse_unsigned(value, 0xFFFF, v)) {
      d.vid = static_cast<std::uint16_t>(v);
      seen |= 1;
    } else if (key == "pid" && parse_unsigned(value, 0xFFFF, v)) {
      d.pid = static_cast<std::uint16_t>(v);
      seen |= 2;
    } else if (key == "instance" && parse_unsigned(value, 9999, v)) {
      d.instance = static_cast<unsigned>(v);
      seen |= 4;
    } else if (key == "serial" && !value.empty()) {
      d.serial = value;
      seen |= 8;
    } else if (key == "socket" && !value.empty() && value.find('/') == std::string_view::npos) {
      // socket_path() appends this to the device folder, so a value with a slash, which could name
      // a file in some other folder, is not taken.
      d.socket = value;
      seen |= 16;
    } else if (key == "path" && !value.empty()) {
      d.path = value;
      seen |= 32;
    } else if (key == "process" && parse_unsigned(value, 0x7FFFFFFF, v)) {
      d.process = static_cast<long>(v);
    }
  }
  if (seen != 63) return std::nullopt;
  return d;
}

std::vector<PresentDevice> list_present_devices() {
  std::vector<PresentDevice> out;
  const std::string dir = usb_dir();
  if (dir.empty()) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* entry = ::readdir(d)) {
    auto instance = instance_of_name(entry->d_name);
    if (!instance) continue;
    const std::string path = dir + "/" + entry->d_name;
    // O_NONBLOCK keeps the listing from hanging on a FIFO of this name, since the file type can be
    // checked only after opening.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | kOpenFlags);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      // The lock is shared so that two listings running at once do not take each other for a live
      // server.
      if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        remove_stale(path, fd, *instance);
      } else if (auto device = parse_presence(read_small(fd)); device && device->instance == *instance) {
        out.push_back(std::move(*device));
      }
    }
    ::close(fd);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.instance < b.instance; });
  return out;
}

bool InstanceClaim::claim(unsigned instance, std::string* error) {
  // Also needed when the same number is claimed again: a second descriptor would conflict with the
  // lock this object already holds.
  release();
  if (usb_dir().empty()) {
    if (error) {
      // Saved first, because building the message may change errno.
      const int reason = errno;
      *error = "cannot make the device folder " + pal::runtime_dir_path() + "/usb: " + std::strerror(reason);
    }
    return false;
  }
  fd_ = ::open(file_of(instance, ".lock").c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600);
  if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (error) *error = "instance " + std::to_string(instance) + " is in use";
    release();
    return false;
  }
  return true;
}

void InstanceClaim::release() {
  // Closing drops the lock but leaves the lock file. If it were unlinked, one server could hold
  // the old file while another locked a new one under the same name.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PresenceFile::publish(const PresentDevice& device, std::string* error) {
  withdraw();
  const std::string dir = usb_dir();
  const std::string path = dir + "/" + std::to_string(device.instance) + ".dev";
  // The leading dot and the ".new" ending keep instance_of_name() from accepting the temporary
  // file.
  const std::string temp = dir + "/." + std::to_string(device.instance) + ".dev.new";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600);
  const std::string text = format_presence(device);
  bool ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (error) *error = "cannot write " + path;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  // The descriptor stays open to hold the lock, which follows the file through the rename; closing
  // it here would make the next listing treat the device as stale.
  fd_ = fd;
  path_ = path;
  return true;
}

void PresenceFile::withdraw() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace pal::vbus
