#include "tools/virtual-scanner/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "pal/base/errors.h"
#include "tools/virtual-scanner/bus.h"

namespace fvvs {

namespace {
constexpr auto kNotConnected = static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
}

DWORD Client::connect(unsigned instance) { return connect_path(socket_path_of(instance)); }

DWORD Client::connect_path(const std::string& socket_path) {
  close();
  sockaddr_un addr;
  if (!link::socket_address(socket_path, addr)) return static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return pal::win32_error_from_errno(errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    // No socket, or one that nobody serves: the device is not there.
    return err == ENOENT || err == ECONNREFUSED ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND)
                                                : pal::win32_error_from_errno(err);
  }
  fd_ = fd;
  assembler_ = link::Assembler(link::kAnswerMagic);
  return 0;
}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint32_t Client::send_request(std::uint8_t op, std::uint8_t pipe, std::uint32_t count, ByteView payload) {
  if (fd_ < 0) return 0;
  link::Header h;
  h.magic = link::kRequestMagic;
  h.seq = next_seq_++;
  if (next_seq_ == 0) next_seq_ = 1;
  h.op = op;
  h.pipe = pipe;
  h.count = count;
  if (!link::send_all(fd_, link::fragments(h, payload))) {
    close();
    return 0;
  }
  return h.seq;
}

Client::Wait Client::wait_answer(std::uint32_t seq, std::uint32_t other, DWORD timeout_ms, link::Message& out) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (fd_ < 0) return Wait::Lost;
    int wait = -1;
    if (timeout_ms != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Wait::TimedOut;
    const ssize_t n = link::receive(fd_, buffer_, 0);
    link::Message m;
    auto fed = n > 0 ? assembler_.feed(ByteView(buffer_.data(), static_cast<std::size_t>(n)), m)
                     : link::Assembler::Result::Error;
    if (fed == link::Assembler::Result::Error) {
      close();
      return Wait::Lost;
    }
    if (fed == link::Assembler::Result::Complete && (m.header.seq == seq || (other != 0 && m.header.seq == other))) {
      out = std::move(m);
      return Wait::Answer;
    }
  }
}

DWORD Client::call(std::uint8_t op, std::uint8_t pipe, std::uint32_t count, ByteView payload, DWORD timeout_ms,
                   bool cancel_on_timeout, link::Message& answer) {
  const std::uint32_t seq = send_request(op, pipe, count, payload);
  if (seq == 0) return kNotConnected;
  switch (wait_answer(seq, 0, timeout_ms, answer)) {
    case Wait::Answer: return answer.header.status;
    case Wait::Lost: return kNotConnected;
    case Wait::TimedOut: break;
  }
  if (!cancel_on_timeout) return WAIT_TIMEOUT;
  // The device answers requests in order: an answer to the transfer before
  // the cancel's means it completed after all.
  const std::uint32_t cancel = send_request(link::kCancelIo, pipe, 0, {});
  if (cancel == 0) return kNotConnected;
  switch (wait_answer(seq, cancel, kControlTimeout, answer)) {
    case Wait::Answer:
      if (answer.header.seq == seq) return answer.header.status;
      answer = link::Message{};
      return WAIT_TIMEOUT;
    case Wait::Lost: return kNotConnected;
    case Wait::TimedOut: break;
  }
  return WAIT_TIMEOUT;
}

DWORD Client::write(std::uint8_t pipe, ByteView data, DWORD timeout_ms, DWORD* written) {
  if (written) *written = 0;
  if (data.size() > link::kMaxTransfer) return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  link::Message answer;
  DWORD error = call(link::kWrite, pipe, static_cast<std::uint32_t>(data.size()), data, timeout_ms, true, answer);
  if (error == 0 && written) *written = answer.header.count;
  return error;
}

DWORD Client::read(std::uint8_t pipe, std::uint32_t max, Bytes& out, DWORD timeout_ms) {
  out.clear();
  link::Message answer;
  DWORD error = call(link::kRead, pipe, max, {}, timeout_ms, true, answer);
  if (error == 0) out = std::move(answer.payload);
  return error;
}

DWORD Client::reset_pipe(std::uint8_t pipe, DWORD timeout_ms) {
  link::Message answer;
  return call(link::kResetPipe, pipe, 0, {}, timeout_ms, false, answer);
}

DWORD Client::cancel_io(std::uint8_t pipe, DWORD timeout_ms) {
  link::Message answer;
  return call(link::kCancelIo, pipe, 0, {}, timeout_ms, false, answer);
}

}  // namespace fvvs
