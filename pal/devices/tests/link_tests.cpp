// The virtual bus's socket messages put together from their fragments: what
// a peer can make the receiving side hold before the payload has arrived.
#include <gtest/gtest.h>

#include "pal/devices/vbus_link.h"

namespace {

using namespace pal::vbus::link;

pal::vbus::Bytes Fragment(std::uint32_t declared, std::size_t size, bool more) {
  Header h;
  h.magic = kRequestMagic;
  h.seq = 1;
  h.op = kWrite;
  h.pipe = 1;
  h.flags = more ? kMoreFragments : 0;
  h.count = declared;
  h.payload_size = declared;
  pal::vbus::Bytes m(kHeaderSize + size, 0x5A);
  encode(h, m.data());
  return m;
}

TEST(LinkAssembler, RoomGrowsWithWhatArrivedNotWithTheDeclaredSize) {
  Assembler assembler(kRequestMagic);
  Message out;
  // The largest transfer declared, one fragment sent: the room is about what
  // arrived, not the 16 MiB announced.
  ASSERT_EQ(assembler.feed(Fragment(kMaxTransfer, kMaxFragment, true), out), Assembler::Result::Incomplete);
  EXPECT_TRUE(assembler.busy());
  EXPECT_LE(assembler.held(), 2 * kMaxFragment);

  // A whole message of several fragments still arrives complete and in order.
  Assembler whole(kRequestMagic);
  const std::uint32_t size = 3 * kMaxFragment + 17;
  std::size_t sent = 0;
  Assembler::Result result = Assembler::Result::Incomplete;
  while (sent < size) {
    const std::size_t n = std::min<std::size_t>(kMaxFragment, size - sent);
    sent += n;
    result = whole.feed(Fragment(size, n, sent < size), out);
  }
  ASSERT_EQ(result, Assembler::Result::Complete);
  EXPECT_EQ(out.payload.size(), size);
  EXPECT_EQ(out.payload.capacity(), size);
}

}  // namespace
