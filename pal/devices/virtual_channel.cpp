// The channel to a virtual scanner: one connection to its socket per open
// handle (tools/virtual-scanner/PROTOCOL.md). Requests go out on the calling
// thread; a thread of the channel receives the answers, in the order the
// device gives them, and hands each to the device file.
#include <poll.h>
#include <pthread.h>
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
#include <optional>
#include <thread>

#include "pal/devices/device_file.h"
#include "pal/devices/device_io.h"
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
    thread_ = std::thread([this] {
      // Named, so that profiles and benchmarks tell the channel's thread apart.
      pthread_setname_np(pthread_self(), "fv-vs-channel");
      run();
    });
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

  // A read's answer received straight into the caller's buffer, fragment by
  // fragment.
  struct InPlace {
    std::uint32_t seq = 0;
    std::uint64_t id = 0;
    std::uint32_t size = 0;  // the payload over all fragments
    std::uint32_t done = 0;  // received so far
    std::uint32_t status = 0;
    bool drop = false;  // the request is gone: the bytes are read and dropped
  };

  // Receives one socket message, if it is a fragment of a read's answer
  // with bytes: into the caller's buffer while the request is outstanding.
  // `peeked` is the header of a message that begins an answer; null for the
  // next fragment of the answer under way. Returns 1 when it took the
  // message, 0 when the message is for the general path, 2 when nothing has
  // come yet, -1 when it breaks the protocol.
  int receive_in_place(const link::Header* peeked) {
    if (peeked) {
      const link::Header& h = *peeked;
      if (h.op != link::kRead || h.payload_size == 0 || h.payload_size > link::kMaxTransfer) return 0;
      InPlace next;
      next.seq = h.seq;
      next.size = h.payload_size;
      next.status = h.status;
      {
        std::lock_guard guard(lock_);
        auto it = pending_.find(h.seq);
        if (it == pending_.end() || it->second.internal) {
          next.drop = true;  // a request given up
        } else {
          const Pending& p = it->second;
          // A read brings at most what was asked, and says so.
          if (p.op != Op::Read || p.pipe != h.pipe || h.count != h.payload_size || h.payload_size > p.max) return -1;
          next.id = p.id;
        }
      }
      in_place_ = next;
    } else if (!in_place_) {
      return 0;
    }
    InPlace& r = *in_place_;
    const std::size_t want = std::min<std::size_t>(link::kMaxFragment, r.size - r.done);
    std::uint8_t head[link::kHeaderSize];
    std::uint8_t beyond = 0;
    bool nothing = false;  // no message has come yet
    auto receive = [&](std::span<std::uint8_t> into) -> long long {
      // A fragment longer than the payload still due runs into `beyond`.
      iovec iov[3] = {{head, sizeof head}, {into.data(), std::min(want, into.size())}, {&beyond, 1}};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = 3;
      ssize_t n;
      do {
        n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      nothing = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      if (n < static_cast<ssize_t>(link::kHeaderSize) || (msg.msg_flags & MSG_TRUNC)) return -1;
      const auto part = static_cast<std::size_t>(n) - link::kHeaderSize;
      return part > iov[1].iov_len ? -1 : static_cast<long long>(part);
    };
    long long got = -1;
    if (!r.drop) {
      const std::optional<long long> filled = sink_->fill(r.id, r.done, receive);
      if (filled)
        got = *filled;
      else
        r.drop = true;
    }
    if (r.drop) {
      scratch_.resize(want);
      got = receive(scratch_);
    }
    if (got < 0) return nothing ? 2 : -1;
    note_copied(static_cast<std::uint64_t>(got));  // the socket's copy
    const link::Header part = link::decode(head);
    if (part.magic != link::kAnswerMagic || part.seq != r.seq || part.op != link::kRead ||
        part.payload_size != r.size)
      return -1;
    r.done += static_cast<std::uint32_t>(got);
    const bool more = (part.flags & link::kMoreFragments) != 0;
    if (more == (r.done == r.size)) return -1;  // the fragments and the sizes disagree
    if (more) return 1;
    const InPlace finished = r;
    in_place_.reset();
    {
      std::lock_guard guard(lock_);
      auto it = pending_.find(finished.seq);
      if (it == pending_.end()) return 1;  // given up meanwhile
      pending_.erase(it);
    }
    if (!finished.drop) sink_->complete_in_place(finished.id, finished.status, finished.done);
    return 1;
  }

  void run() {
    link::Assembler assembler(link::kAnswerMagic);
    fvvs::Bytes buffer;
    // After a message the next one is looked for at once: the fragments of
    // an answer come back to back. poll() only when nothing is there.
    bool look_now = false;
    while (!stopping_) {
      if (!look_now) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (stopping_) return;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      }
      look_now = true;
      // The bytes of a read's answer go straight to the caller's buffer;
      // everything else through the assembler.
      if (in_place_) {
        const int taken = receive_in_place(nullptr);
        if (taken < 0) break;
        if (taken == 2) look_now = false;
        continue;
      }
      if (!assembler.busy()) {
        std::uint8_t head[link::kHeaderSize];
        const ssize_t peeked = ::recv(fd_, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          look_now = false;
          continue;
        }
        if (peeked == static_cast<ssize_t>(sizeof head)) {
          const link::Header h = link::decode(head);
          if (h.magic != link::kAnswerMagic) break;
          const int taken = receive_in_place(&h);
          if (taken < 0) break;
          if (taken == 2) look_now = false;
          if (taken > 0) continue;
        }
      }
      const ssize_t n = link::receive(fd_, buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        look_now = false;
        continue;
      }
      // The socket's copy and the assembler's.
      if (n > static_cast<ssize_t>(link::kHeaderSize)) note_copied(2 * static_cast<std::uint64_t>(n - link::kHeaderSize));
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
  std::optional<InPlace> in_place_;  // of the channel's thread
  fvvs::Bytes scratch_;              // for the bytes of a request given up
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
