// Real device events: a device that appears on or leaves the virtual bus
// while a service with a device notification runs reaches the service's
// handler as arrival and removal-complete, without any injection.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pal/devices/vbus_presence.h"
#include "pal/services/tests/test_support.h"

namespace {

using fvsvc::Service;

// Publishes devices on the virtual bus, from this process or from a child, and checks what a
// running service logs for them. The fixture installs and starts the test service. A test then
// polls that service's log for a line with the event code and the device path, since the handler
// runs in another process and the log is how its calls become visible here. The order of
// publishing and starting decides the result: only a device published after the start gives an
// arrival.
const std::string kSerial = "PLUG01";

// The record carries the id of the process that builds it. The kill test builds the same device in
// parent and child and relies on both getting the same path.
pal::vbus::PresentDevice device_of(unsigned instance, const std::string& serial) {
  return pal::vbus::make_present_device(0x3A6C, 0x3A21, instance, serial, getpid());
}

// Waits until the service logged a line with the event code and the path.
bool logged(const std::wstring& service, DWORD type, const std::string& path, int limit_ms = 20000) {
  // For an arrival this gives "control 11 32768 device ", the start of the line that the handler
  // writes.
  const std::string head = "control 11 " + std::to_string(type) + " device ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    // The log is read before the deadline is checked, so even a limit of 0 gets one look.
    for (const auto& line : fvsvc::log_lines(service))
      if (line.starts_with(head) && line.ends_with(" " + path)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Counts device events of every type and path, so an exact count also shows that no unexpected
// event came in.
std::size_t device_lines(const std::wstring& service) {
  std::size_t n = 0;
  for (const auto& line : fvsvc::log_lines(service)) n += line.starts_with("control 11 ");
  return n;
}

class PlugTest : public ::testing::Test {
 protected:
  void TearDown() override { fvsvc::kill_service(name_); }

  void start(const std::string& options = {}) {
    ASSERT_TRUE(fvsvc::install(name_, fvsvc::image_path(options))) << GetLastError();
    Service service(name_);
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(service.wait_for(SERVICE_RUNNING));
  }

  std::wstring name_ = L"Plug";
};

TEST_F(PlugTest, PluggingInAndPullingOutReachTheHandler) {
  start();
  const auto device = device_of(4, kSerial);
  {
    // The inner scope is the unplugging: when it ends, the presence object is destroyed and the
    // device leaves the bus.
    pal::vbus::PresenceFile presence;
    std::string error;
    ASSERT_TRUE(presence.publish(device, &error)) << error;
    EXPECT_TRUE(logged(name_, DBT_DEVICEARRIVAL, device.path));
  }
  EXPECT_TRUE(logged(name_, DBT_DEVICEREMOVECOMPLETE, device.path));
  EXPECT_EQ(device_lines(name_), 2u);
}

FV_TEST_CHILD(bus_device) {
  pal::vbus::PresenceFile presence;
  if (!presence.publish(device_of(6, args.at(0)), nullptr)) return 1;
  // Keeps the presence object alive until the parent kills the child. SIGKILL runs no destructor,
  // so the removal has to be noticed without any cleanup by the child.
  pause();
  return 0;
}

TEST_F(PlugTest, ADeviceWhoseServerIsKilledIsReportedRemoved) {
  start();
  const pid_t child = fvtest::spawn_child("bus_device", {"KILLED1"});
  ASSERT_GT(child, 0);
  const std::string path = device_of(6, "KILLED1").path;
  ASSERT_TRUE(logged(name_, DBT_DEVICEARRIVAL, path));
  kill(child, SIGKILL);
  fvtest::wait_child(child);
  EXPECT_TRUE(logged(name_, DBT_DEVICEREMOVECOMPLETE, path));
}

TEST_F(PlugTest, ADevicePresentBeforeTheServiceStartedGivesNoArrival) {
  pal::vbus::PresenceFile presence;
  ASSERT_TRUE(presence.publish(device_of(2, "EARLY1"), nullptr));
  start();
  // A device plugged in later is reported; the earlier one never is.
  pal::vbus::PresenceFile later;
  ASSERT_TRUE(later.publish(device_of(3, "LATER1"), nullptr));
  ASSERT_TRUE(logged(name_, DBT_DEVICEARRIVAL, device_of(3, "LATER1").path));
  EXPECT_EQ(device_lines(name_), 1u);
}

}  // namespace
