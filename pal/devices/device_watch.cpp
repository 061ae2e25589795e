// The device watcher: one thread for all watchers of the process. It lists
// the present devices whenever the virtual bus's folder changes (inotify),
// when the libusb hot-plug callback or rescan_devices() asks, and at least
// once a second, and reports the difference to the previous listing.
//
// The folder is watched for files that appear, go or are renamed into place
// and for files closed after writing: a presence file is held open for
// writing by its server, so a server that dies closes it. Files closed after
// reading are not watched, since the listing itself reads them.
#include "pal/devices/device_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pal/devices/device_list.h"
#include "pal/devices/vbus_presence.h"

namespace pal::devices {

bool start_usb_hotplug();
void stop_usb_hotplug();

namespace {

constexpr int kRescanIntervalMs = 1000;

struct Watcher {
  // Held while callbacks run, so that unwatch_devices waits for a running one.
  std::mutex delivery;
  // Guards the fields below.
  std::mutex lock;
  std::map<std::uint64_t, DeviceChangeCallback> callbacks;
  std::uint64_t next_id = 1;
  std::thread thread;
  int wake_fd = -1;
  // The running thread's own stop flag: a thread that is being stopped
  // keeps its flag while a new one starts.
  std::shared_ptr<std::atomic<bool>> stop;
  bool usb_hotplug = false;
};

// Never destroyed: the thread may outlive static destruction otherwise.
Watcher& watcher() {
  static auto* w = new Watcher;
  return *w;
}

void poke(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// The present devices by folded path.
std::map<std::wstring, DeviceRecord> snapshot() {
  std::map<std::wstring, DeviceRecord> out;
  for (DeviceRecord& r : present_devices()) {
    std::wstring key = r.path;
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
    out.emplace(std::move(key), std::move(r));
  }
  return out;
}

void deliver(Watcher& w, const std::vector<DeviceChange>& changes) {
  if (changes.empty()) return;
  std::lock_guard delivering(w.delivery);
  std::vector<DeviceChangeCallback> targets;
  {
    std::lock_guard guard(w.lock);
    for (auto& [id, cb] : w.callbacks) targets.push_back(cb);
  }
  for (const DeviceChange& change : changes)
    for (auto& cb : targets) cb(change);
}

void run(Watcher& w, int wake_fd, std::shared_ptr<std::atomic<bool>> stop,
         std::map<std::wstring, DeviceRecord> known) {
  const std::string dir = vbus::usb_dir();
  int notify_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify_fd >= 0 && (dir.empty() || inotify_add_watch(notify_fd, dir.c_str(),
                                                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                                              IN_CLOSE_WRITE | IN_DELETE_SELF) < 0)) {
    ::close(notify_fd);
    notify_fd = -1;
  }
  for (;;) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {notify_fd, POLLIN, 0}};
    ::poll(fds, notify_fd >= 0 ? 2 : 1, kRescanIntervalMs);
    if (*stop) break;
    std::uint64_t count;
    while (::read(wake_fd, &count, sizeof count) > 0) {
    }
    if (notify_fd >= 0) {
      alignas(inotify_event) char buffer[4096];
      while (::read(notify_fd, buffer, sizeof buffer) > 0) {
      }
    }
    auto now = snapshot();
    std::vector<DeviceChange> changes;
    for (auto& [key, record] : known)
      if (!now.count(key)) changes.push_back({false, record.path});
    for (auto& [key, record] : now) {
      if (known.count(key)) continue;
      // Handlers look the device up in its class key.
      ensure_class_key(record);
      changes.push_back({true, record.path});
    }
    known = std::move(now);
    deliver(w, changes);
  }
  if (notify_fd >= 0) ::close(notify_fd);
}

}  // namespace

std::uint64_t watch_devices(DeviceChangeCallback callback) {
  if (!callback) return 0;
  Watcher& w = watcher();
  std::lock_guard guard(w.lock);
  if (!w.thread.joinable()) {
    w.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.wake_fd < 0) return 0;
    w.stop = std::make_shared<std::atomic<bool>>(false);
    try {
      // The listing the changes are measured against is taken before the
      // first watcher is told of anything.
      w.thread = std::thread(run, std::ref(w), w.wake_fd, w.stop, snapshot());
    } catch (...) {
      ::close(w.wake_fd);
      w.wake_fd = -1;
      return 0;
    }
    w.usb_hotplug = usb_backend_enabled() && start_usb_hotplug();
  }
  const std::uint64_t id = w.next_id++;
  w.callbacks.emplace(id, std::move(callback));
  return id;
}

void unwatch_devices(std::uint64_t id) {
  Watcher& w = watcher();
  std::thread finished;
  int finished_fd = -1;
  bool hotplug = false;
  {
    std::lock_guard delivering(w.delivery);
    std::lock_guard guard(w.lock);
    if (!w.callbacks.erase(id) || !w.callbacks.empty() || !w.thread.joinable()) return;
    *w.stop = true;
    finished_fd = std::exchange(w.wake_fd, -1);
    poke(finished_fd);
    finished = std::move(w.thread);
    hotplug = std::exchange(w.usb_hotplug, false);
  }
  if (hotplug) stop_usb_hotplug();
  finished.join();
  ::close(finished_fd);
}

void rescan_devices() {
  Watcher& w = watcher();
  std::lock_guard guard(w.lock);
  poke(w.wake_fd);
}

}  // namespace pal::devices
