// Reading a MetaBufferRecord back from the mapped metadata buffer, every
// offset and length checked against the mapped size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fvinproc {

// What a record delivers: the XML text and the data parts by dataKind.
struct MetaContents {
  std::wstring xml;
  std::span<const std::uint8_t> first;   // to the payload's first data operation
  std::span<const std::uint8_t> second;  // to its second
};

enum class MetaRecordState {
  Empty,      // the header is zero: the service wrote nothing since it was cleared
  Valid,      // `contents` holds what the record names
  Malformed,  // an offset or length leads outside the buffer
};

// Reads the record at the start of `view` (the whole mapped buffer). The XML
// text is read up to its null, and never past the bytes the record gives it.
MetaRecordState ReadMetaRecord(std::span<const std::uint8_t> view, MetaContents& contents);

}  // namespace fvinproc
