// The virtual bus from outside: socket messages as a peer may send them, put
// together into requests and answers, and the presence files that announce a
// device. Oracles: a message put together fits the limits and is sent again
// as fragments that put together the same message; a presence text read and
// written reads back the same.
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "pal/devices/vbus_link.h"
#include "pal/devices/vbus_presence.h"

namespace link = pal::vbus::link;

namespace {

void messages(const uint8_t* data, size_t size) {
  // Socket messages: a 2-byte length, then that many bytes, as often as the
  // input goes on.
  const std::uint32_t magic = (data[0] & 1) ? link::kAnswerMagic : link::kRequestMagic;
  link::Assembler assembler(magic);
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = data[at] | (size_t{data[at + 1]} << 8);
    at += 2;
    if (n > size - at) n = size - at;
    link::Message message;
    const auto result = assembler.feed(pal::vbus::ByteView(data + at, n), message);
    at += n;
    if (result == link::Assembler::Result::Error) break;
    if (result != link::Assembler::Result::Complete) continue;
    FVFUZZ_CHECK(message.header.magic == magic);
    FVFUZZ_CHECK(message.payload.size() == message.header.payload_size);
    FVFUZZ_CHECK(message.payload.size() <= link::kMaxTransfer);
    link::Assembler again(magic);
    link::Message copy;
    link::Assembler::Result last = link::Assembler::Result::Incomplete;
    for (const auto& fragment : link::fragments(message.header, pal::vbus::ByteView(message.payload.data(), message.payload.size()))) {
      FVFUZZ_CHECK(last == link::Assembler::Result::Incomplete);
      last = again.feed(pal::vbus::ByteView(fragment.data(), fragment.size()), copy);
    }
    FVFUZZ_CHECK(last == link::Assembler::Result::Complete);
    FVFUZZ_CHECK(copy.payload == message.payload);
    FVFUZZ_CHECK(copy.header.seq == message.header.seq && copy.header.op == message.header.op);
  }
}

void presence(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto device = pal::vbus::parse_presence(text);
  if (!device) return;
  const auto again = pal::vbus::parse_presence(pal::vbus::format_presence(*device));
  FVFUZZ_CHECK(again.has_value());
  FVFUZZ_CHECK(again->vid == device->vid && again->pid == device->pid && again->instance == device->instance);
  FVFUZZ_CHECK(again->serial == device->serial && again->socket == device->socket && again->path == device->path);
  FVFUZZ_CHECK(again->process == device->process);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 2) presence(data, size);
  else messages(data, size);
  return 0;
}
