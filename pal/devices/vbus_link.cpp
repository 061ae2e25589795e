/*
 * Carries one bus message over a message-preserving socket as one or more pieces and puts it
 * together again. On the way out, fragments() cuts the payload and writes an encoded header before
 * each piece, and send_all() passes each piece to the socket as one message. On the way in,
 * receive() takes one socket message and Assembler::feed() decodes and checks it, then joins it to
 * what came before. The Assembler holds the state between calls, so one of them must see a
 * connection's messages in the order they arrived.
 */
#include "pal/devices/vbus_link.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pal::vbus::link {

namespace {
void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(std::uint8_t* p, std::uint32_t v) {
  put_le16(p, static_cast<std::uint16_t>(v));
  put_le16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t get_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get_le32(const std::uint8_t* p) {
  // The high half is widened before the shift; as a plain int, a half of 0x8000 or more would be
  // shifted into the sign bit.
  return get_le16(p) | (static_cast<std::uint32_t>(get_le16(p + 2)) << 16);
}
}  // namespace

void encode(const Header& h, std::uint8_t* out) {
  put_le32(out, h.magic);
  put_le32(out + 4, h.seq);
  out[8] = h.op;
  out[9] = h.pipe;
  put_le16(out + 10, h.flags);
  put_le32(out + 12, h.status);
  put_le32(out + 16, h.count);
  put_le32(out + 20, h.payload_size);
}

Header decode(const std::uint8_t* in) {
  Header h;
  h.magic = get_le32(in);
  h.seq = get_le32(in + 4);
  h.op = in[8];
  h.pipe = in[9];
  h.flags = get_le16(in + 10);
  h.status = get_le32(in + 12);
  h.count = get_le32(in + 16);
  h.payload_size = get_le32(in + 20);
  return h;
}

std::vector<Bytes> fragments(const Header& header, ByteView payload) {
  std::vector<Bytes> out;
  std::size_t offset = 0;
  // The body runs once even for an empty payload, so a request without data still goes out as a
  // bare header.
  do {
    const std::size_t n = std::min(kMaxFragment, payload.size() - offset);
    Header h = header;
    h.payload_size = static_cast<std::uint32_t>(payload.size());
    // Flags set by the caller are replaced here. With 150000 bytes the pieces are 65536, 65536 and
    // 18928, and the first two carry kMoreFragments.
    h.flags = static_cast<std::uint16_t>(offset + n < payload.size() ? kMoreFragments : 0);
    Bytes m(kHeaderSize + n);
    encode(h, m.data());
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), n, m.begin() + kHeaderSize);
    out.push_back(std::move(m));
    offset += n;
  } while (offset < payload.size());
  return out;
}

Assembler::Result Assembler::feed(ByteView socket_message, Message& out) {
  if (socket_message.size() < kHeaderSize) return Result::Error;
  const Header h = decode(socket_message.data());
  const ByteView part = socket_message.subspan(kHeaderSize);
  if (h.magic != magic_ || h.payload_size > kMaxTransfer || part.size() > kMaxFragment) return Result::Error;
  if (partial_) {
    const Header& first = partial_->header;
    // Each later fragment must repeat the first one's header; flags, status and count are not
    // compared, and the first fragment's values are the ones kept.
    if (h.seq != first.seq || h.op != first.op || h.pipe != first.pipe || h.payload_size != first.payload_size)
      return Result::Error;
  } else {
    partial_ = Message{h, {}};
  }
  Bytes& payload = partial_->payload;
  if (payload.size() + part.size() > h.payload_size) return Result::Error;
  // The room grows with what has arrived (doubling, never past the declared
  // size): a peer that declares a large transfer and sends one fragment makes
  // this side hold no more than about twice what it sent.
  if (payload.capacity() < payload.size() + part.size())
    payload.reserve(std::min<std::size_t>(h.payload_size, std::max(payload.capacity() * 2, payload.size() + part.size())));
  payload.insert(payload.end(), part.begin(), part.end());
  if (h.flags & kMoreFragments) {
    // More fragments announced after the declared size is reached is a contradiction, just as a
    // last fragment that leaves the payload short is.
    if (payload.size() == h.payload_size) return Result::Error;
    return Result::Incomplete;
  }
  if (payload.size() != h.payload_size) return Result::Error;
  out = std::move(*partial_);
  // The header kept is the first fragment's, which still has kMoreFragments set when the message
  // came in several pieces.
  out.header.flags = 0;
  partial_.reset();
  return Result::Complete;
}

bool send_all(int fd, const std::vector<Bytes>& fragments) {
  for (const Bytes& m : fragments) {
    ssize_t n;
    do {
      n = ::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // Earlier fragments may already be out when this fails, leaving the peer with half a message,
    // so the connection cannot carry another one.
    if (n != static_cast<ssize_t>(m.size())) return false;
  }
  return true;
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero too, hence >= and not >.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

ssize_t receive(int fd, Bytes& buffer, int flags) {
  // The buffer keeps this full size after the call; the return value alone tells how many bytes
  // are valid.
  buffer.resize(kHeaderSize + kMaxFragment + 1);
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &msg, flags);
  } while (n < 0 && errno == EINTR);
  if (n > 0 && (msg.msg_flags & MSG_TRUNC)) return 0;
  return n;
}

}  // namespace pal::vbus::link
