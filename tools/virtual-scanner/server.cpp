/*
 * Puts a virtual scanner on a Unix-domain socket and carries messages between client connections
 * and the scanner's two pipes. One thread runs a poll loop that accepts connections, assembles
 * requests, passes writes to the scanner and parks reads in held_ until the scanner has something
 * for them. Answers go through an outbox per connection, flushed at once and again when the socket
 * has room. Trouble on a connection sets its closing flag; the loop closes and erases it at the
 * end of the turn, so references stay valid until then. This state has no lock, which is why
 * stop() joins the thread before touching it.
 */
#include "tools/virtual-scanner/server.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pal/base/errors.h"

namespace fvvs {

namespace {

// A connection accepted beyond this number is closed at once, without an answer.
constexpr std::size_t kMaxConnections = 64;
// A client that leaves this much of its answers unread is dropped.
constexpr std::size_t kMaxOutbox = 64u << 20;
// Messages taken from one connection per turn of the loop, so one busy client
// cannot starve the others.
constexpr int kMessagesPerTurn = 64;

// Answers carry Windows error codes in their status field, with 0 for success.
constexpr auto kNotConnected = static_cast<std::uint32_t>(ERROR_DEVICE_NOT_CONNECTED);
constexpr auto kBadParameter = static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER);

// The kernel supplies the peer's credentials, so the client cannot choose the user id compared
// here.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

DeviceServer::DeviceServer(VirtualScanner& scanner)
    : scanner_(scanner) {}

DeviceServer::~DeviceServer() { stop(); }

// Fills in device_ before plug(), which takes the socket path and the published description from
// it. The thread starts last, so a failure on the way has no thread to join. Calling it while
// running changes nothing and returns true.
bool DeviceServer::start(std::string* error) {
  if (running_) return true;
  config_ = scanner_.config();
  // Common way out for failures: it hands on the message and gives the instance claim back, so a
  // later start can try again.
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    claim_.release();
    return false;
  };
  if (config_.instance > kMaxInstance) return fail("instance number over " + std::to_string(kMaxInstance));
  if (!valid_serial(config_.serial)) return fail("bad serial number '" + config_.serial + "'");
  std::string message;
  if (!claim_.claim(config_.instance, &message)) return fail(message);

  device_ = PresentDevice{};
  device_.vid = config_.vid;
  device_.pid = config_.pid;
  device_.instance = config_.instance;
  device_.serial = config_.serial;
  device_.socket = std::to_string(config_.instance) + ".sock";
  device_.path = device_interface_path(config_.vid, config_.pid, config_.serial);
  device_.process = static_cast<long>(getpid());
  // The claim covers the instance number alone; two instances with the same vid, pid and serial
  // would still share one interface path.
  for (const auto& other : list_present_devices())
    if (other.path == device_.path) return fail("device " + device_.path + " is already present");

  // Lets stop() interrupt a poll that may be waiting without a time limit.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return fail("no eventfd");
  if (!plug(&message)) {
    ::close(wake_fd_);
    wake_fd_ = -1;
    return fail(message);
  }
  // Cleared before the thread exists, or a restart after stop() would leave the loop at once.
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] {
    // Named, so that profiles and benchmarks tell the device's thread apart.
    pthread_setname_np(pthread_self(), "fv-vs-device");
    run();
  });
  return true;
}

// The flag is set before the wake-up write, so the loop sees it when poll returns. After the join
// this thread alone owns the connections. running_ is a plain bool, so start() and stop() must not
// overlap.
void DeviceServer::stop() {
  if (!running_) return;
  stopping_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  // A scripted disconnect may have unplugged the device already.
  if (plugged_) unplug();
  for (auto& [id, c] : connections_) ::close(c.fd);
  connections_.clear();
  held_.clear();
  replug_at_.reset();
  ::close(wake_fd_);
  wake_fd_ = -1;
  claim_.release();
  running_ = false;
}

// Runs at the start and again for a scripted replug, each time with a new socket. A failure
// removes what was made so far and leaves plugged_ false.
bool DeviceServer::plug(std::string* error) {
  const std::string path = device_.socket_path();
  sockaddr_un addr;
  if (!link::socket_address(path, addr)) {
    if (error) *error = "socket path too long: " + path;
    return false;
  }
  ::unlink(path.c_str());
  // SOCK_SEQPACKET keeps message boundaries: one receive takes one fragment, and a send takes a
  // whole fragment or nothing.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The folder is owner-only already; the socket itself is made so as well.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    if (error) *error = "cannot listen on " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  std::string message;
  // Published once the socket listens, so a client that finds the device can connect. Early
  // connections wait in the backlog until the loop accepts them.
  if (!presence_.publish(device_, &message)) {
    if (error) *error = message;
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  listen_fd_ = fd;
  scanner_.power_on();
  plugged_ = true;
  return true;
}

// Leaves connections open but dead, so their later requests are answered "not connected". They
// stay dead after a replug; a client has to open a new connection to reach the device again.
void DeviceServer::unplug() {
  plugged_ = false;
  presence_.withdraw();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(device_.socket_path().c_str());
  }
  // Every open handle is now one of a removed device.
  for (const HeldRead& r : held_) {
    auto it = connections_.find(r.connection);
    if (it != connections_.end()) {
      link::Header h;
      h.seq = r.seq;
      h.op = link::kRead;
      h.pipe = kBulkInPipe;
      answer(it->second, h, kNotConnected, 0);
    }
  }
  held_.clear();
  for (auto& [id, c] : connections_) c.dead = true;
  scanner_.note_unplug();
}

// One turn polls, replugs if due, accepts, handles ready connections, serves held reads, lets the
// scanner work ahead and finally removes closing connections.
void DeviceServer::run() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  bool working_ahead = false;
  while (!stopping_) {
    fds.clear();
    ids.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
    const std::size_t first_connection = fds.size();
    for (auto& [id, c] : connections_) {
      // POLLOUT is asked for only while answers wait; a socket with room would otherwise wake the
      // loop endlessly.
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.outbox.empty() ? 0 : POLLOUT)), 0});
      ids.push_back(id);
    }
    int timeout = -1;
    if (replug_at_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*replug_at_ - std::chrono::steady_clock::now());
      // A replug time already past gives a negative remainder, which poll would take as "wait
      // forever"; hence the floor of 0.
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    // While the device has work to do ahead of the host, it only looks for
    // requests between pieces of it.
    if (working_ahead) timeout = 0;
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof v);
    }
    if (stopping_) break;
    if (replug_at_ && std::chrono::steady_clock::now() >= *replug_at_) {
      replug_at_.reset();
      plug(nullptr);
    }
    // A replug just above may have opened listen_fd_ after fds was built. Then first_connection is
    // 1 and fds[1] is a connection or does not exist, so accepting waits for the next turn.
    if (listen_fd_ >= 0 && first_connection == 2 && (fds[1].revents & POLLIN)) accept_connections();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const short ev = fds[first_connection + i].revents;
      auto it = connections_.find(ids[i]);
      if (it == connections_.end() || ev == 0) continue;
      Connection& c = it->second;
      if (ev & POLLOUT) flush(c);
      // Input goes before a hang-up, so requests sent just before the client closed are still
      // handled; the receive that then returns 0 marks the connection closing.
      if (ev & POLLIN) {
        receive(ids[i], c);
      } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
        c.closing = true;
      }
    }
    serve_held_reads();
    working_ahead = plugged_ && scanner_.work_ahead();
    // The held reads go with their connection, and this is the one place in the loop where entries
    // leave the map.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second.closing) {
        drop_held(it->first, kBulkInPipe);
        ::close(it->second.fd);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Takes connections until accept4 fails, normally because the backlog is empty. Ids count upwards
// and are not reused as descriptors are, so a held read cannot be matched to a newer connection.
void DeviceServer::accept_connections() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (connections_.size() >= kMaxConnections || !peer_is_us(fd)) {
      ::close(fd);
      continue;
    }
    Connection c;
    c.fd = fd;
    connections_.emplace(next_connection_++, std::move(c));
  }
}

// Stops after its share of messages even if more are waiting; poll reports the rest on the next
// turn. A partly assembled message stays in the connection's assembler meanwhile.
void DeviceServer::receive(std::uint64_t id, Connection& c) {
  for (int i = 0; i < kMessagesPerTurn && !c.closing; ++i) {
    ssize_t n = link::receive(c.fd, receive_buffer_, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      c.closing = true;
      return;
    }
    link::Message m;
    switch (c.assembler.feed(ByteView(receive_buffer_.data(), static_cast<std::size_t>(n)), m)) {
      case link::Assembler::Result::Error: c.closing = true; return;
      case link::Assembler::Result::Incomplete: break;
      case link::Assembler::Result::Complete:
        handle(id, c, m);
        // The request just handled may have given a waiting read its data, so reads are tried
        // before the next request is taken.
        serve_held_reads();
        break;
    }
  }
}

// A write must carry exactly the number of bytes in its count, and the other operations no
// payload. Anything else closes the connection without an answer.
void DeviceServer::handle(std::uint64_t id, Connection& c, const link::Message& m) {
  const link::Header& h = m.header;
  const bool known = h.op == link::kWrite || h.op == link::kRead || h.op == link::kResetPipe || h.op == link::kCancelIo;
  if (!known || (h.op == link::kWrite ? h.count != m.payload.size() : !m.payload.empty())) {
    c.closing = true;  // not our protocol
    return;
  }
  if (c.dead || !plugged_) {
    answer(c, h, kNotConnected, 0);
    return;
  }
  switch (h.op) {
    case link::kWrite: {
      if (h.pipe != kBulkOutPipe) return answer(c, h, kBadParameter, 0);
      Outcome out = scanner_.bulk_out(m.payload);
      // The client's write stays unanswered, but the connection lives on and its later requests
      // are served.
      if (out.kind == Outcome::Kind::Silent) return;
      if (out.kind == Outcome::Kind::Disconnect) {
        // Gone before the host hears of it.
        unplug();
        if (out.replug_ms >= 0)
          replug_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(out.replug_ms);
      }
      return answer(c, h, out.error, out.count);
    }
    case link::kRead:
      if (h.pipe != kBulkInPipe) return answer(c, h, kBadParameter, 0);
      // Reads are not answered here: they queue behind earlier ones, from whatever connection,
      // because the pipe is shared.
      held_.push_back(HeldRead{id, h.seq, std::min(h.count, link::kMaxTransfer)});
      return;
    case link::kResetPipe: {
      const std::uint32_t error = scanner_.reset_pipe(h.pipe);
      // A reset aborts what is outstanding on the pipe; aborted reads are not
      // answered.
      if (error == 0) drop_held(std::nullopt, h.pipe);
      return answer(c, h, error, 0);
    }
    case link::kCancelIo:
      if (h.pipe != kBulkInPipe && h.pipe != kBulkOutPipe) return answer(c, h, kBadParameter, 0);
      scanner_.note_cancel(h.pipe);
      // Unlike a reset, a cancel removes the reads of the calling connection alone.
      drop_held(id, h.pipe);
      return answer(c, h, 0, 0);
  }
}

// Without a connection id the reads of all connections are dropped.
void DeviceServer::drop_held(std::optional<std::uint64_t> connection, std::uint8_t pipe) {
  if (pipe != kBulkInPipe) return;  // only reads are ever held
  std::erase_if(held_, [&](const HeldRead& r) { return !connection || r.connection == *connection; });
}

// Serves strictly from the front. If the scanner has nothing yet for the oldest read, later ones
// wait too, which keeps bulk-in data in the order of the requests.
void DeviceServer::serve_held_reads() {
  while (!held_.empty()) {
    const HeldRead r = held_.front();
    auto it = connections_.find(r.connection);
    if (it == connections_.end() || it->second.closing) {
      held_.pop_front();
      continue;
    }
    auto out = scanner_.bulk_in(r.max);
    if (!out) return;
    held_.pop_front();
    link::Header h;
    h.seq = r.seq;
    h.op = link::kRead;
    h.pipe = kBulkInPipe;
    answer(it->second, h, out->error, out->count, std::move(out->bytes));
  }
}

// Splits the payload into fragments that share one buffer, freed when the last of them is gone. A
// payload one byte over kMaxFragment gives two messages: a full one flagged kMoreFragments and one
// of a single byte without the flag.
void DeviceServer::answer(Connection& c, const link::Header& request, std::uint32_t status, std::uint32_t count,
                          Bytes payload) {
  if (c.closing) return;
  link::Header h;
  h.magic = link::kAnswerMagic;
  h.seq = request.seq;
  h.op = request.op;
  h.pipe = request.pipe;
  h.status = status;
  h.count = count;
  h.payload_size = static_cast<std::uint32_t>(payload.size());
  // The fragments of the protocol, each sent from the payload itself.
  const auto shared = std::make_shared<const Bytes>(std::move(payload));
  std::size_t offset = 0;
  // The body runs at least once, so an answer without payload still sends its header.
  do {
    Outgoing f;
    f.payload = shared;
    f.offset = offset;
    f.size = std::min(link::kMaxFragment, shared->size() - offset);
    h.flags = static_cast<std::uint16_t>(offset + f.size < shared->size() ? link::kMoreFragments : 0);
    link::encode(h, f.head.data());
    offset += f.size;
    c.outbox_bytes += link::kHeaderSize + f.size;
    c.outbox.push_back(std::move(f));
  } while (offset < shared->size());
  // Checked before flushing, so the whole new answer counts together with what was still unread.
  if (c.outbox_bytes > kMaxOutbox) {
    c.closing = true;
    return;
  }
  flush(c);
}

// Sends in order until the outbox is empty or the socket is full. What remains makes the loop ask
// for POLLOUT and come back here.
void DeviceServer::flush(Connection& c) {
  while (!c.outbox.empty() && !c.closing) {
    const Outgoing& m = c.outbox.front();
    iovec iov[2] = {{const_cast<std::uint8_t*>(m.head.data()), m.head.size()},
                    {const_cast<std::uint8_t*>(m.payload->data() + m.offset), m.size}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = m.size ? 2 : 1;
    const std::size_t size = m.head.size() + m.size;
    ssize_t n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n != static_cast<ssize_t>(size)) {
      c.closing = true;
      return;
    }
    note_copied(m.size);  // the socket's copy
    c.outbox_bytes -= size;
    c.outbox.pop_front();
  }
}

}  // namespace fvvs
