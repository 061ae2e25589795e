// The device watcher: devices that appear on the virtual bus or leave it
// (also when the process that served one dies) are reported once each, after
// their class key carries the device's values; a stopped watcher hears no
// more.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pal/base/utf.h"
#include "pal/devices/device_list.h"
#include "pal/devices/device_io.h"
#include "pal/devices/device_watch.h"
#include "pal/devices/vbus_presence.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/testing/testing.h"

namespace {

// Publishes devices on the virtual bus and checks what a registered watcher is told. Each device
// carries the id of the process that serves it, which is why one test publishes from a child
// process and kills it. The fixture registers a callback that puts the changes into Heard, and the
// tests wait there for a number of changes before they look at them under its lock. The USB
// backend is switched off first, so real hardware can't add changes of its own.
pal::vbus::PresentDevice bus_device(unsigned instance, const std::string& serial) {
  return pal::vbus::make_present_device(0x3A6C, 0x3A21, instance, serial, getpid());
}

// The changes a watcher heard, with the class key's path seen at arrival.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<pal::devices::DeviceChange> changes;
  std::vector<bool> keyed;

  // The class keys are read during the callback, before the lock is taken, so keyed tells what was
  // there when the change was reported. Both lists grow together: keyed[i] belongs to changes[i].
  void take(const pal::devices::DeviceChange& c) {
    bool has_key = false;
    for (const auto& key : pal::devices::class_keys()) has_key = has_key || pal::iequals(key.symbolic_name, c.path);
    std::lock_guard guard(lock);
    changes.push_back(c);
    keyed.push_back(has_key);
    changed.notify_all();
  }
  // Returns true as soon as at least n changes are there and false after 20 seconds. More than n
  // also passes, so exact counts need a check of their own.
  bool wait_for(std::size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return changes.size() >= n; });
  }
};

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    pal::devices::set_usb_backend_enabled(false);
    id_ = pal::devices::watch_devices([this](const pal::devices::DeviceChange& c) { heard_.take(c); });
    ASSERT_NE(id_, 0u);
  }
  void TearDown() override {
    // An id of 0 means that there is no watcher to stop. The callback points into this fixture, so
    // it is stopped before heard_ goes away.
    if (id_) pal::devices::unwatch_devices(id_);
  }
  Heard heard_;
  std::uint64_t id_ = 0;
};

TEST_F(Watch, PlugAndUnplugAreReportedOnceEach) {
  const auto device = bus_device(1, "WATCH1");
  {
    // The end of this block destroys the presence file, and that is the unplugging.
    pal::vbus::PresenceFile presence;
    ASSERT_TRUE(presence.publish(device, nullptr));
    ASSERT_TRUE(heard_.wait_for(1));
  }
  ASSERT_TRUE(heard_.wait_for(2));
  // Time for a repeated report to turn up; without it the exact count below would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::lock_guard guard(heard_.lock);
  ASSERT_EQ(heard_.changes.size(), 2u);
  EXPECT_TRUE(heard_.changes[0].arrived);
  EXPECT_EQ(heard_.changes[0].path, pal::from_utf8(device.path));
  EXPECT_TRUE(heard_.keyed[0]) << "the class key is there when the arrival is told";
  EXPECT_FALSE(heard_.changes[1].arrived);
}

FV_TEST_CHILD(bus_holder) {
  pal::vbus::PresenceFile presence;
  if (!presence.publish(bus_device(2, "WATCH2"), nullptr)) return 1;
  // Keeps the device published until a signal ends the process.
  pause();
  return 0;
}

TEST_F(Watch, ADeviceWhoseServerDiesLeaves) {
  const pid_t child = fvtest::spawn_child("bus_holder");
  ASSERT_TRUE(heard_.wait_for(1));
  // SIGKILL can't be caught, so no destructor in the child gets to withdraw the device.
  kill(child, SIGKILL);
  // Collects the child first: until then its process id would still exist as a zombie.
  fvtest::wait_child(child);
  ASSERT_TRUE(heard_.wait_for(2));
  std::lock_guard guard(heard_.lock);
  EXPECT_FALSE(heard_.changes[1].arrived);
}

TEST_F(Watch, AStoppedWatcherHearsNothing) {
  // Leaves 0 in id_, so TearDown does not stop the same watcher twice.
  pal::devices::unwatch_devices(std::exchange(id_, 0));
  pal::vbus::PresenceFile presence;
  ASSERT_TRUE(presence.publish(bus_device(3, "WATCH3"), nullptr));
  // Asks for a scan outright, so the silence is not just a scan that was still due.
  pal::devices::rescan_devices();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::lock_guard guard(heard_.lock);
  EXPECT_TRUE(heard_.changes.empty());
}

}  // namespace
