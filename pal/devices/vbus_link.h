// The virtual bus: the messages between a USB client and a virtual device's
// socket (tools/virtual-scanner/PROTOCOL.md describes them): one request per
// USB operation, one answer per request that the device answers, each a
// header and a payload. A payload larger than one socket message travels as
// fragments that repeat the header.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pal::vbus {
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
}  // namespace pal::vbus

namespace pal::vbus::link {

constexpr std::uint32_t kRequestMagic = 0x52555646;  // "FVUR" in little-endian bytes
constexpr std::uint32_t kAnswerMagic = 0x41555646;   // "FVUA"

enum Op : std::uint8_t { kWrite = 1, kRead = 2, kResetPipe = 3, kCancelIo = 4 };

constexpr std::uint16_t kMoreFragments = 0x0001;
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kMaxFragment = 64 * 1024;
// The largest transfer one request may carry or ask for.
constexpr std::uint32_t kMaxTransfer = (1u << 24) + 64;

struct Header {
  std::uint32_t magic = 0;
  std::uint32_t seq = 0;
  std::uint8_t op = 0;
  std::uint8_t pipe = 0;
  std::uint16_t flags = 0;
  std::uint32_t status = 0;        // answers: the Windows error number
  std::uint32_t count = 0;         // read request: maximum; write answer: bytes written; else the payload size
  std::uint32_t payload_size = 0;  // the whole payload over all fragments
};

struct Message {
  Header header;
  Bytes payload;
};

void encode(const Header& h, std::uint8_t* out);
Header decode(const std::uint8_t* in);

// The socket messages of one message: a header per fragment, at most
// kMaxFragment payload bytes each.
std::vector<Bytes> fragments(const Header& header, ByteView payload);

// Puts messages together from their fragments.
class Assembler {
 public:
  explicit Assembler(std::uint32_t magic) : magic_(magic) {}
  enum class Result { Incomplete, Complete, Error };
  // Takes one socket message. Complete: the message is in `out`. Error: a bad
  // magic, sizes over the limits, or a fragment that does not continue the
  // message (the peer is then dropped).
  Result feed(ByteView socket_message, Message& out);
  // A message is half received.
  bool busy() const { return partial_.has_value(); }
  // The room held for the message half received, in bytes.
  std::size_t held() const { return partial_ ? partial_->payload.capacity() : 0; }

 private:
  std::uint32_t magic_;
  std::optional<Message> partial_;
};

// Sends every fragment with MSG_NOSIGNAL on a blocking socket; false when the
// peer has gone.
bool send_all(int fd, const std::vector<Bytes>& fragments);

// The address of a socket path; false when the path is too long for one.
bool socket_address(const std::string& path, sockaddr_un& addr);

// Receives one socket message into `buffer` (kHeaderSize + kMaxFragment + 1
// bytes): its size, 0 when the peer closed or sent a message larger than any
// fragment may be, -1 with errno otherwise.
ssize_t receive(int fd, Bytes& buffer, int flags);

}  // namespace pal::vbus::link
