// The metadata buffer of IKPXHAL::Read: a one-megabyte shared buffer that the
// client creates and names; at the end of every Read the service writes, from
// offset 0:
//
//   MetaBufferRecord (40 bytes, five little-endian unsigned 64-bit numbers)
//   the "Operation" XML text at xmlOffset: UTF-16LE with its null, xmlBytes
//       bytes ((characters + 1) x 2); under the root Operation a copy of
//       every Result document the driver returned during the read
//   the background data at dataOffset, dataBytes bytes (0: none)
//
// dataKind says how the data part is delivered: 0 whole to the first data
// operation, 1 whole to the second, 2 two halves of dataBytes / 2 bytes (an
// odd last byte is not delivered); the service writes 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kpxhal {

struct MetaBufferRecord {
  std::uint64_t xmlOffset;
  std::uint64_t xmlBytes;
  std::uint64_t dataOffset;
  std::uint64_t dataBytes;
  std::uint64_t dataKind;
};
static_assert(sizeof(MetaBufferRecord) == 40);
static_assert(offsetof(MetaBufferRecord, xmlOffset) == 0);
static_assert(offsetof(MetaBufferRecord, xmlBytes) == 8);
static_assert(offsetof(MetaBufferRecord, dataOffset) == 16);
static_assert(offsetof(MetaBufferRecord, dataBytes) == 24);
static_assert(offsetof(MetaBufferRecord, dataKind) == 32);

inline constexpr std::uint64_t kMetaBufferSize = 0x100000;
inline constexpr std::uint64_t kMetaDataKindHalves = 2;
// The name under which the in-process HAL creates its metadata buffer (the
// buffer class makes it unique, see tools/shared-buffers).
inline constexpr const wchar_t* kMetaBufferName = L"Meta";
// The metadata buffer name that asks for no metadata (exact, case-sensitive).
inline constexpr const wchar_t* kNoMetaBuffer = L"None";

// The record for an XML text of `characters` UTF-16 units and `dataBytes`
// bytes of data, as the service writes it.
constexpr MetaBufferRecord MakeMetaBufferRecord(std::uint64_t characters, std::uint64_t dataBytes) {
  const std::uint64_t xmlBytes = (characters + 1) * 2;
  return MetaBufferRecord{sizeof(MetaBufferRecord), xmlBytes, sizeof(MetaBufferRecord) + xmlBytes, dataBytes,
                          kMetaDataKindHalves};
}

// Reads the record from a view of `viewBytes` bytes and checks that the XML
// text and the data lie inside the view (the buffer is written by another
// process, so nothing of it is trusted). False when they do not.
inline bool ReadMetaBufferRecord(const void* view, std::uint64_t viewBytes, MetaBufferRecord& out) {
  if (!view || viewBytes < sizeof(MetaBufferRecord)) return false;
  std::memcpy(&out, view, sizeof out);
  auto inside = [viewBytes](std::uint64_t offset, std::uint64_t bytes) {
    return offset <= viewBytes && bytes <= viewBytes - offset;
  };
  return out.xmlOffset >= sizeof(MetaBufferRecord) && out.xmlBytes >= 2 && out.xmlBytes % 2 == 0 &&
         inside(out.xmlOffset, out.xmlBytes) && inside(out.dataOffset, out.dataBytes);
}

}  // namespace kpxhal
