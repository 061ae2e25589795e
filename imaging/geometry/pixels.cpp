/*
 * Fills and copies runs of bits in packed lines, where bit 0 is the top bit of byte 0. Both
 * functions change partly covered bytes through masks, so neighbouring bits survive. A copy that
 * starts on a byte boundary on both sides goes through memcpy; the rest build each destination
 * byte from two source bytes. Source and destination must not overlap.
 */
#include "imaging/geometry/pixels.h"

#include <algorithm>

namespace fvimg {

void write_bits(std::uint8_t* line, std::uint64_t from, std::uint64_t to, bool ones) {
  if (from >= to) return;
  const std::uint64_t b0 = from >> 3, b1 = (to - 1) >> 3;
  const auto head = static_cast<std::uint8_t>(0xFF >> (from & 7));
  // With from 3 and to 6, head is 0x1F and tail 0xFC; both fall in byte 0, so their overlap 0x1C
  // covers bits 3 to 5.
  const auto tail = static_cast<std::uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  auto apply = [&](std::uint64_t b, std::uint8_t mask) {
    line[b] = static_cast<std::uint8_t>(ones ? line[b] | mask : line[b] & ~mask);
  };
  if (b0 == b1) return apply(b0, head & tail);
  apply(b0, head);
  if (b1 > b0 + 1) std::memset(line + b0 + 1, ones ? 0xFF : 0, b1 - b0 - 1);
  apply(b1, tail);
}

void copy_bits(std::uint8_t* dst, std::uint64_t to, const std::uint8_t* src, std::uint64_t from, std::uint64_t count) {
  if (count == 0) return;
  if ((to & 7) == 0 && (from & 7) == 0) {
    const std::uint64_t whole = count >> 3;
    std::memcpy(dst + (to >> 3), src + (from >> 3), whole);
    const unsigned rest = static_cast<unsigned>(count & 7);
    if (rest) {
      const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
      std::uint8_t& d = dst[(to >> 3) + whole];
      d = static_cast<std::uint8_t>((d & ~mask) | (src[(from >> 3) + whole] & mask));
    }
    return;
  }
  // Byte by byte of the destination, each from a 16-bit window of the source.
  const std::uint64_t end = to + count;
  // Bounds the window's reads, whose second byte may lie past the copied bits.
  const std::uint64_t srcEnd = (from + count + 7) >> 3;
  for (std::uint64_t j = to >> 3; j <= (end - 1) >> 3; ++j) {
    const std::uint64_t lo = std::max<std::uint64_t>(j * 8, to), hi = std::min<std::uint64_t>(j * 8 + 8, end);
    auto mask = static_cast<std::uint8_t>(0xFF >> (lo - j * 8));
    mask = static_cast<std::uint8_t>(mask & (0xFF << (j * 8 + 8 - hi)));
    // Source bit that lands on bit 0 of this destination byte.
    const std::int64_t s = static_cast<std::int64_t>(from) + static_cast<std::int64_t>(j * 8) - static_cast<std::int64_t>(to);
    std::uint32_t window;
    // Arises only in the first byte, when from is less than to & 7; the wanted bits then all lie
    // in src[0].
    if (s < 0) {
      window = std::uint32_t{src[0]} >> (-s);
    } else {
      const std::uint64_t sb = static_cast<std::uint64_t>(s) >> 3;
      const unsigned shift = static_cast<unsigned>(s & 7);
      const std::uint32_t a = sb < srcEnd ? src[sb] : 0u, b = sb + 1 < srcEnd ? src[sb + 1] : 0u;
      window = ((a << 8 | b) << shift) >> 8;
    }
    dst[j] = static_cast<std::uint8_t>((dst[j] & ~mask) | (window & mask));
  }
}

}  // namespace fvimg
