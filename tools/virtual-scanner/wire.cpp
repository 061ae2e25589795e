/*
 * Converts between plain values and the big-endian byte layouts of the command, data and status
 * blocks, the CDB and the sense data. Multi-byte fields go through the get_be and put_be helpers,
 * so the result does not depend on the host's byte order. The three block builders share one
 * header writer, whose output parse_block_header can read back. Sense data has its own writer and
 * reader, plus a table that gives whole senses by name.
 */
#include "tools/virtual-scanner/wire.h"

#include <algorithm>
#include <charconv>

namespace fvvs {

std::uint16_t get_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t get_be24(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}
// The first byte is widened to unsigned before the shift: as a promoted int, a value of 0x80 or
// more shifted by 24 would not fit.
std::uint32_t get_be32(const std::uint8_t* p) { return (static_cast<std::uint32_t>(p[0]) << 24) | get_be24(p + 1); }

void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
// The top byte of v is dropped: 0x01020304 is written as 02 03 04. put_be32 relies on this after
// writing that byte itself.
void put_be24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  put_be16(p + 1, static_cast<std::uint16_t>(v));
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  put_be24(p + 1, v);
}

// Checks the size only. The kind of block is left to is_command_header and is_data_header, and the
// length field is returned as received.
std::optional<BlockHeader> parse_block_header(ByteView transfer) {
  if (transfer.size() < kDataHeaderSize) return std::nullopt;
  BlockHeader h;
  h.length = get_be32(transfer.data());
  h.type = get_be16(transfer.data() + 4);
  h.code = get_be16(transfer.data() + 6);
  h.reserved = get_be32(transfer.data() + 8);
  return h;
}

bool is_command_header(const BlockHeader& h) { return h.type == kCommandBlockType && h.code == kCommandBlockCode; }
bool is_data_header(const BlockHeader& h) { return h.type == kDataBlockType && h.code == kDataBlockCode; }

namespace {
// Writes exactly 12 bytes, so p must have room for them. The length counts the whole block, header
// included.
void put_header(std::uint8_t* p, std::uint32_t length, std::uint16_t type, std::uint16_t code) {
  put_be32(p, length);
  put_be16(p + 4, type);
  put_be16(p + 6, code);
  put_be32(p + 8, 0);
}
}  // namespace

Bytes make_command_block(ByteView cdb) {
  Bytes block(kCommandBlockSize, 0);
  put_header(block.data(), kCommandBlockSize, kCommandBlockType, kCommandBlockCode);
  // A CDB shorter than the field keeps the zeros from the allocation behind it: a 6-byte CDB fills
  // bytes 12-17 and leaves 18-23 zero.
  std::copy_n(cdb.begin(), std::min(cdb.size(), kCdbFieldSize), block.begin() + kCdbFieldOffset);
  return block;
}

Bytes make_data_block(ByteView data) {
  Bytes block(kDataHeaderSize + data.size(), 0);
  // For 5 bytes of data the length field holds 17; empty data gives a bare header with length 12.
  put_header(block.data(), static_cast<std::uint32_t>(block.size()), kDataBlockType, kDataBlockCode);
  std::copy(data.begin(), data.end(), block.begin() + kDataHeaderSize);
  return block;
}

std::array<std::uint8_t, kStatusBlockSize> make_status_block(std::uint8_t status) {
  std::array<std::uint8_t, kStatusBlockSize> block{};
  put_header(block.data(), kStatusBlockSize, kStatusBlockType, kStatusBlockCode);
  // Stored as a 32-bit big-endian number, so the status itself lands in byte 15 and bytes 12-14
  // are zero.
  put_be32(block.data() + 12, status);
  return block;
}

std::size_t cdb_length(std::uint8_t opcode) {
  if (opcode < 0x20) return 6;
  // The first test has already taken the codes below 0x20. So 0x12 gives 6, 0x28 gives 10, 0x80
  // gives 12 and 0xE0 gives 10.
  if (opcode < 0x60 || opcode >= 0xE0) return 10;
  return 12;
}

std::uint32_t cdb_transfer_length(ByteView cdb) {
  // Bytes 6-8 are read below. The test also comes before the 6-byte case, so a view cut to 6 bytes
  // yields 0; pass the whole CDB field.
  if (cdb.size() < 10) return 0;
  if (cdb_length(cdb[0]) == 6) return cdb[4];
  return get_be24(cdb.data() + 6);
}

std::array<std::uint8_t, kSenseSize> Sense::bytes() const {
  std::array<std::uint8_t, kSenseSize> b{};
  // Current error, fixed format; the valid bit says the information field
  // carries a value.
  b[0] = static_cast<std::uint8_t>(0x70 | (information != 0 ? 0x80 : 0));
  b[2] = static_cast<std::uint8_t>((key & 0x0F) | (ili ? 0x20 : 0) | (eom ? 0x40 : 0) | (filemark ? 0x80 : 0));
  put_be32(b.data() + 3, information);
  // The additional length counts the bytes after byte 7: 18 - 8 = 10.
  b[7] = static_cast<std::uint8_t>(kSenseSize - 8);
  b[12] = asc;
  b[13] = ascq;
  return b;
}

// Inverse of bytes() for keys up to 0x0F. Byte 0 is not consulted, so the information field is
// read whether or not the valid bit is set.
std::optional<Sense> Sense::parse(ByteView bytes) {
  if (bytes.size() < kSenseSize) return std::nullopt;
  Sense s;
  s.key = bytes[2] & 0x0F;
  s.ili = (bytes[2] & 0x20) != 0;
  s.eom = (bytes[2] & 0x40) != 0;
  s.filemark = (bytes[2] & 0x80) != 0;
  s.information = get_be32(bytes.data() + 3);
  s.asc = bytes[12];
  s.ascq = bytes[13];
  return s;
}

namespace {
struct NamedSense {
  const char* name;
  Sense sense;
};
// Each entry gives key, asc and ascq; the information field and the flags keep their defaults of
// zero and false. The order here is the order in which sense_names lists them.
constexpr NamedSense kNamedSenses[] = {
    {"not-ready", {0x2, 0x00, 0x00}},
    {"becoming-ready", {0x2, 0x04, 0x01}},
    {"cover-open", {0x2, 0x04, 0x80}},
    {"imprinter-open", {0x2, 0x04, 0x82}},
    {"scanner-stopped", {0x2, 0x80, 0x01}},
    {"adf-stopped", {0x2, 0x80, 0x02}},
    {"no-paper", {0x3, 0x3A, 0x00}},
    {"jam", {0x3, 0x80, 0x01}},
    {"jam-discharge", {0x3, 0x80, 0x02}},
    {"jam-feed", {0x3, 0x80, 0x06}},
    {"skew", {0x3, 0x80, 0x0A}},
    {"double-feed", {0x3, 0x80, 0x0D}},
    {"stapled", {0x3, 0x80, 0x0F}},
    {"dog-ear", {0x3, 0x80, 0x9D}},
    {"internal-error", {0x4, 0x08, 0x82}},
    {"lamp-failure", {0x4, 0x80, 0x01}},
    {"parameter-length", {0x5, 0x1A, 0x00}},
    {"invalid-opcode", {0x5, 0x20, 0x00}},
    {"invalid-field", {0x5, 0x24, 0x00}},
    {"invalid-parameter", {0x5, 0x26, 0x00}},
    {"unit-attention", {0x6, 0x29, 0x00}},
    {"transfer-error", {0xB, 0x80, 0x01}},
};
}  // namespace

// The match is exact and case-sensitive.
std::optional<Sense> named_sense(std::string_view name) {
  for (const auto& n : kNamedSenses)
    if (name == n.name) return n.sense;
  return std::nullopt;
}

std::string sense_names() {
  std::string out;
  for (const auto& n : kNamedSenses) {
    if (!out.empty()) out += ", ";
    out += n.name;
  }
  return out;
}

std::string hex(ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first, so 0x3A becomes "3a".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

}  // namespace fvvs
