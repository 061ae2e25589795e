/*
 * Turns the mapped metadata buffer into a copied XML text and up to two byte spans.
 */
#include "hal/inproc/meta_record.h"

#include <algorithm>

#include "hal/service/public/meta_buffer.h"
#include "pal/base/utf.h"

namespace fvinproc {

// The spans in `contents` point into `view`, so they are valid only while it stays mapped; the XML
// is a copy.
MetaRecordState ReadMetaRecord(std::span<const std::uint8_t> view, MetaContents& contents) {
  contents = MetaContents{};
  constexpr std::size_t header = sizeof(kpxhal::MetaBufferRecord);
  if (view.size() >= header && std::all_of(view.begin(), view.begin() + header, [](std::uint8_t b) { return b == 0; }))
    return MetaRecordState::Empty;
  kpxhal::MetaBufferRecord record{};
  if (!kpxhal::ReadMetaBufferRecord(view.data(), view.size(), record)) return MetaRecordState::Malformed;

  const auto xml = view.subspan(record.xmlOffset, record.xmlBytes);
  std::size_t end = 0;
  while (end + 1 < xml.size() && (xml[end] != 0 || xml[end + 1] != 0)) end += 2;
  // The loop steps by whole UTF-16 units: for the bytes 41 00 00 00 it stops at end = 2, one
  // character.
  contents.xml = pal::from_utf16le_bytes(xml.data(), end);

  const auto data = view.subspan(record.dataOffset, record.dataBytes);
  if (data.empty()) return MetaRecordState::Valid;
  switch (record.dataKind) {
    case 0: contents.first = data; break;
    case 1: contents.second = data; break;
    case kpxhal::kMetaDataKindHalves: {
      // Ten bytes give 0-4 to the first part and 5-9 to the second.
      const std::size_t half = data.size() / 2;
      contents.first = data.first(half);
      contents.second = data.subspan(half, half);
      break;
    }
    default: break;
  }
  return MetaRecordState::Valid;
}

}  // namespace fvinproc
