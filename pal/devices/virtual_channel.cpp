// The channel to a virtual scanner: one connection to its socket per open
// handle (tools/virtual-scanner/PROTOCOL.md). Requests go out on the calling
// thread; a thread of the channel receives the answers, in the order the
// device gives them, and hands each to the device file.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "pal/devices/device_file.h"
#include "pal/devices/device_list.h"
#include "pal/devices/vbus_link.h"

namespace pal::devices {

namespace link = vbus::link;
// The bus's byte types, under the name this file has always used.
namespace fvvs = vbus;

namespace {

constexpr auto kNotConnected = static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
// A device that takes no bytes for this long is taken for gone.
constexpr int kSendLimitSeconds = 10;

class VirtualChannel final : public Channel {
 public:
  explicit VirtualChannel(int fd) : fd_(fd) {}
  ~VirtualChannel() override { close(); }

  bool begin() {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void attach(CompletionSink* sink) override { sink_ = sink; }

  DWORD start(const Transfer& t) override {
    link::Header h;
    h.magic = link::kRequestMagic;
    h.op = static_cast<std::uint8_t>(t.op);
    h.pipe = t.pipe;
    h.count = t.op == Op::Write ? static_cast<std::uint32_t>(t.out.size()) : t.op == Op::Read ? t.max : 0;
    std::lock_guard sending(send_lock_);
    {
      std::lock_guard guard(lock_);
      if (dead_) return kNotConnected;
      h.seq = take_seq();
      pending_[h.seq] = Pending{t.id, t.op, t.pipe, t.max, false};
    }
    if (!link::send_all(fd_, link::fragments(h, t.op == Op::Write ? t.out : std::span<const std::uint8_t>{}))) {
      std::lock_guard guard(lock_);
      pending_.erase(h.seq);
      dead_ = true;
      return kNotConnected;
    }
    return 0;
  }

  void cancel(std::uint8_t pipe, DWORD limit_ms) override {
    link::Header h;
    h.magic = link::kRequestMagic;
    h.op = link::kCancelIo;
    h.pipe = pipe;
    {
      std::lock_guard sending(send_lock_);
      {
        std::lock_guard guard(lock_);
        if (dead_) return;
        h.seq = take_seq();
        pending_[h.seq] = Pending{0, Op::CancelIo, pipe, 0, true};
      }
      if (!link::send_all(fd_, link::fragments(h, {}))) {
        std::lock_guard guard(lock_);
        pending_.erase(h.seq);
        dead_ = true;
        return;
      }
    }
    // The device answers in order: once the cancel is answered, every answer
    // before it has been handed on and the pipe's other requests are dropped.
    std::unique_lock guard(lock_);
    answered_.wait_for(guard, std::chrono::milliseconds(limit_ms),
                       [&] { return dead_ || pending_.find(h.seq) == pending_.end(); });
    pending_.erase(h.seq);
    for (auto it = pending_.begin(); it != pending_.end();)
      it = it->second.pipe == pipe && it->first < h.seq ? pending_.erase(it) : std::next(it);
  }

  void close() override {
    if (thread_.joinable()) {
      stopping_ = true;
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
      thread_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (fd_ >= 0) ::close(fd_);
    wake_fd_ = fd_ = -1;
  }

 private:
  struct Pending {
    std::uint64_t id;
    Op op;
    std::uint8_t pipe;
    std::uint32_t max;
    bool internal;  // a cancel of the channel's own
  };

  // Under lock_.
  std::uint32_t take_seq() {
    const std::uint32_t seq = next_seq_++;
    if (next_seq_ == 0) next_seq_ = 1;
    return seq;
  }

  void run() {
    link::Assembler assembler(link::kAnswerMagic);
    fvvs::Bytes buffer;
    while (!stopping_) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stopping_) return;
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = link::receive(fd_, buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      link::Message m;
      auto fed = n > 0 ? assembler.feed(fvvs::ByteView(buffer.data(), static_cast<std::size_t>(n)), m)
                       : link::Assembler::Result::Error;
      if (fed == link::Assembler::Result::Incomplete) continue;
      if (fed == link::Assembler::Result::Error || !deliver(m)) break;
    }
    if (stopping_) return;
    // The connection is gone or broke the protocol: the device is lost.
    {
      std::lock_guard guard(lock_);
      dead_ = true;
      pending_.clear();
    }
    answered_.notify_all();
    sink_->lost();
    // Wait for close().
    while (!stopping_) {
      pollfd wake{wake_fd_, POLLIN, 0};
      ::poll(&wake, 1, -1);
    }
  }

  // Hands one answer on; false when it breaks the protocol.
  bool deliver(const link::Message& m) {
    Pending p;
    {
      std::lock_guard guard(lock_);
      auto it = pending_.find(m.header.seq);
      if (it == pending_.end()) return true;  // a request given up
      p = it->second;
      if (m.header.op != static_cast<std::uint8_t>(p.op) || m.header.pipe != p.pipe) return false;
      // A read brings at most what was asked, and says so; nothing else
      // brings bytes.
      if (p.op == Op::Read ? m.header.count != m.payload.size() || m.payload.size() > p.max : !m.payload.empty())
        return false;
      pending_.erase(it);
    }
    if (p.internal) {
      answered_.notify_all();
      return true;
    }
    sink_->complete(p.id, m.header.status, m.payload, m.header.count);
    return true;
  }

  int fd_;
  int wake_fd_ = -1;
  CompletionSink* sink_ = nullptr;
  std::mutex send_lock_;
  std::mutex lock_;
  std::condition_variable answered_;
  std::map<std::uint32_t, Pending> pending_;
  std::uint32_t next_seq_ = 1;
  bool dead_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Channel> open_virtual_channel(const DeviceRecord& device) {
  sockaddr_un addr;
  if (!link::socket_address(device.socket_path, addr)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(win32_error_from_errno(errno));
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    // No socket, or one that nobody serves: the device is not there.
    SetLastError(err == ENOENT || err == ECONNREFUSED ? ERROR_FILE_NOT_FOUND
                 : err == EACCES                     ? ERROR_ACCESS_DENIED
                                                     : win32_error_from_errno(err));
    return nullptr;
  }
  timeval limit{kSendLimitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  auto channel = std::make_unique<VirtualChannel>(fd);
  if (!channel->begin()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return channel;
}

}  // namespace pal::devices
