// The scanner engine's blocks on its two bulk pipes, byte for byte.
//
// A command travels as a 24-byte command block on the bulk-out pipe, an
// optional data block (12-byte header and the data) in the direction of the
// command, and a 16-byte status block on the bulk-in pipe. Every multi-byte
// field is big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pal/devices/vbus_presence.h"

namespace fvvs {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

constexpr std::uint8_t kBulkInPipe = 1;
constexpr std::uint8_t kBulkOutPipe = 2;

constexpr std::size_t kCommandBlockSize = 24;
constexpr std::size_t kDataHeaderSize = 12;
constexpr std::size_t kStatusBlockSize = 16;
constexpr std::size_t kCdbFieldOffset = 12;
constexpr std::size_t kCdbFieldSize = 12;

constexpr std::uint16_t kCommandBlockType = 1;
constexpr std::uint16_t kCommandBlockCode = 0x9000;
constexpr std::uint16_t kDataBlockType = 2;
constexpr std::uint16_t kDataBlockCode = 0xB000;
// The host examines only bytes 12-15 of a status block; the device fills the
// head like the other blocks.
constexpr std::uint16_t kStatusBlockType = 3;
constexpr std::uint16_t kStatusBlockCode = 0xC000;

// The largest data phase the device accepts in one command (the largest image
// read of the engine); a CDB asking for more is refused.
constexpr std::uint32_t kMaxDataLength = 0x400000;

enum class ScsiStatus : std::uint8_t { Good = 0x00, CheckCondition = 0x02, Busy = 0x08 };

std::uint16_t get_be16(const std::uint8_t* p);
std::uint32_t get_be24(const std::uint8_t* p);
std::uint32_t get_be32(const std::uint8_t* p);
void put_be16(std::uint8_t* p, std::uint16_t v);
void put_be24(std::uint8_t* p, std::uint32_t v);
void put_be32(std::uint8_t* p, std::uint32_t v);

// The 12-byte head shared by command, data and status blocks.
struct BlockHeader {
  std::uint32_t length = 0;
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::uint32_t reserved = 0;
};

// The head of a transfer; nullopt when it holds fewer than 12 bytes.
std::optional<BlockHeader> parse_block_header(ByteView transfer);

bool is_command_header(const BlockHeader& h);
bool is_data_header(const BlockHeader& h);

// A command block around a CDB of at most 12 bytes (longer CDBs are cut).
Bytes make_command_block(ByteView cdb);
// A data block: header (length = data + 12) and the data.
Bytes make_data_block(ByteView data);
std::array<std::uint8_t, kStatusBlockSize> make_status_block(std::uint8_t status);

// The length of the CDB of an operation code by its group: 6 bytes for
// 0x00-0x1F, 10 for 0x20-0x5F and the vendor codes 0xE0-0xFF, else 12.
std::size_t cdb_length(std::uint8_t opcode);
// The transfer length of a CDB: byte 4 of a 6-byte CDB, bytes 6-8
// (big-endian) of the others. `cdb` is the 12-byte CDB field.
std::uint32_t cdb_transfer_length(ByteView cdb);

constexpr std::size_t kSenseSize = 18;

// Fixed-format sense data as REQUEST SENSE returns it.
struct Sense {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::uint32_t information = 0;  // residue of a short read
  bool ili = false;               // incorrect length
  bool eom = false;               // end of medium
  bool filemark = false;

  std::array<std::uint8_t, kSenseSize> bytes() const;
  // Reads the fields back from at least 18 bytes (nullopt for fewer).
  static std::optional<Sense> parse(ByteView bytes);
  bool operator==(const Sense&) const = default;
};

// Senses by the names that scenarios use ("jam", "no-paper", ...).
std::optional<Sense> named_sense(std::string_view name);
// The names known to named_sense, for messages.
std::string sense_names();

namespace senses {
inline constexpr Sense kNone{};
inline constexpr Sense kInvalidOpcode{0x5, 0x20, 0x00};
inline constexpr Sense kInvalidField{0x5, 0x24, 0x00};
inline constexpr Sense kParameterLength{0x5, 0x1A, 0x00};
}  // namespace senses

// Lower-case hex of bytes, without separators.
std::string hex(ByteView bytes);

// An unsigned number of at most `max`, all of `text` (the virtual bus's own
// parser, which its presence files use).
using pal::vbus::parse_unsigned;

}  // namespace fvvs
