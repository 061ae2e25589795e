// Serves a VirtualScanner on its Unix-domain socket, on a thread of its own.
//
// start() plugs the device in: the socket <runtime_dir>/usb/<instance>.sock
// listens and the presence file is published; stop() unplugs it. A scripted
// disconnect unplugs it while the server runs and may plug it in again later.
// Every connection is one open handle on the device; all of them share the
// device's two pipes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tools/virtual-scanner/bus.h"
#include "tools/virtual-scanner/scanner.h"

namespace fvvs {

class DeviceServer {
 public:
  explicit DeviceServer(VirtualScanner& scanner);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Plugs the device in and starts serving; false with a message when the
  // instance is taken, another present device has the same interface path or
  // the socket cannot be made.
  bool start(std::string* error = nullptr);
  // Unplugs the device: connections close, presence and socket go.
  void stop();

  // True while the device is plugged in (false during a scripted disconnect).
  bool plugged() const { return plugged_; }
  // The description that the presence file carries.
  PresentDevice device() const { return device_; }

 private:
  struct Connection {
    int fd = -1;
    link::Assembler assembler{link::kRequestMagic};
    std::deque<Bytes> outbox;
    std::size_t outbox_bytes = 0;
    bool dead = false;     // opened before an unplug: answers "not connected"
    bool closing = false;  // to be closed by the loop
  };
  struct HeldRead {
    std::uint64_t connection;
    std::uint32_t seq;
    std::uint32_t max;
  };

  void run();
  bool plug(std::string* error);
  void unplug();
  void accept_connections();
  void receive(std::uint64_t id, Connection& c);
  void handle(std::uint64_t id, Connection& c, const link::Message& m);
  void answer(Connection& c, const link::Header& request, std::uint32_t status, std::uint32_t count,
              ByteView payload = {});
  void serve_held_reads();
  void flush(Connection& c);
  void drop_held(std::optional<std::uint64_t> connection, std::uint8_t pipe);

  VirtualScanner& scanner_;
  DeviceConfig config_;
  PresentDevice device_;
  InstanceClaim claim_;
  PresenceFile presence_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> plugged_{false};
  std::atomic<bool> stopping_{false};
  bool running_ = false;
  std::optional<std::chrono::steady_clock::time_point> replug_at_;
  std::map<std::uint64_t, Connection> connections_;
  std::uint64_t next_connection_ = 1;
  std::deque<HeldRead> held_;
  Bytes receive_buffer_;
  std::thread thread_;
};

}  // namespace fvvs
