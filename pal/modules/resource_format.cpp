/*
 * Writes and reads the chunk format for embedded resources, and packs string tables into blocks of
 * sixteen. build_chunk lays out one chunk, while parse_section walks a run of them and has
 * parse_chunk check each size and offset before it makes a view. The views point into the caller's
 * bytes, which must outlive them. The functions keep no state between calls.
 */
#include "pal/modules/resource_format.h"

#include <algorithm>
#include <cstring>

#include "pal/base/utf.h"

namespace pal::rc {

// Working byte by byte allows unaligned addresses and gives the same result on any host: 0x34 0x12
// reads as 0x1234.
WORD read_u16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

DWORD read_u32(const BYTE* p) {
  // Each byte is widened first, because a top byte of 0x80 or more shifted by 24 would not fit in
  // an int.
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}

// The put functions overwrite, so the bytes must already exist; the append functions grow the
// vector first.
void put_u16(std::vector<BYTE>& out, std::size_t at, WORD value) {
  out[at] = static_cast<BYTE>(value);
  out[at + 1] = static_cast<BYTE>(value >> 8);
}

void put_u32(std::vector<BYTE>& out, std::size_t at, DWORD value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

void append_u16(std::vector<BYTE>& out, WORD value) {
  out.resize(out.size() + 2);
  put_u16(out, out.size() - 2, value);
}

void append_u32(std::vector<BYTE>& out, DWORD value) {
  out.resize(out.size() + 4);
  put_u32(out, out.size() - 4, value);
}

// Rounds up with zero bytes: size 33 with alignment 8 becomes 40, and 40 stays 40. The alignment
// must not be zero.
void pad_to(std::vector<BYTE>& out, std::size_t alignment) {
  out.resize((out.size() + alignment - 1) / alignment * alignment, 0);
}

std::vector<BYTE> build_chunk(const std::vector<ResourceItem>& items) {
  // Header and entry table are reserved as zeros and filled in by offset, since the vector may
  // move as it grows. The reserved header bytes 24 to 31 stay zero.
  std::vector<BYTE> out(kHeaderSize + items.size() * kEntrySize, 0);
  std::copy(std::begin(kChunkMagic), std::end(kChunkMagic), out.begin());
  put_u32(out, 8, kHeaderSize);
  put_u32(out, 12, static_cast<DWORD>(items.size()));
  put_u32(out, 20, kEntrySize);
  // Every item records an offset, even one without a name, so that the index matches items. Two
  // items put the first name at 32 + 2 * 28 = 88.
  std::vector<std::size_t> name_offsets;
  for (const ResourceItem& item : items) {
    name_offsets.push_back(out.size());
    out.insert(out.end(), item.type_name.begin(), item.type_name.end());
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Padding comes before out.size() is stored as the data offset. If the names end at 91, the
    // first datum starts at 96.
    pad_to(out, 8);
    const ResourceItem& item = items[i];
    const std::size_t entry = kHeaderSize + i * kEntrySize;
    put_u32(out, entry, item.type_number);
    put_u32(out, entry + 4, item.type_name.empty() ? 0 : static_cast<DWORD>(name_offsets[i]));
    put_u32(out, entry + 8, static_cast<DWORD>(item.type_name.size()));
    put_u32(out, entry + 12, item.id);
    put_u32(out, entry + 16, item.language);
    put_u32(out, entry + 20, static_cast<DWORD>(out.size()));
    put_u32(out, entry + 24, static_cast<DWORD>(item.data.size()));
    out.insert(out.end(), item.data.begin(), item.data.end());
  }
  pad_to(out, kChunkAlign);
  // The size can be written only after the final padding, and parse_chunk refuses one that is not
  // a multiple of 16.
  put_u32(out, 16, static_cast<DWORD>(out.size()));
  return out;
}

namespace {

// True when [offset, offset + length) lies inside [0, limit).
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  // Subtracting avoids the overflow that offset + length could have. With limit 100, offset 90 and
  // length 20, the test is 20 <= 10 and fails.
  return offset <= limit && length <= limit - offset;
}

// Views are appended as entries pass, so a failure can leave some behind; parse_section clears
// them.
bool parse_chunk(const BYTE* chunk, std::size_t available, std::size_t& chunk_size, std::vector<ResourceView>& out) {
  if (available < kHeaderSize || !std::equal(std::begin(kChunkMagic), std::end(kChunkMagic), chunk)) return false;
  const DWORD header_size = read_u32(chunk + 8);
  const DWORD count = read_u32(chunk + 12);
  const DWORD size = read_u32(chunk + 16);
  const DWORD entry_size = read_u32(chunk + 20);
  // Larger header and entry sizes are accepted, and the loop steps by the stored sizes, so added
  // trailing fields are skipped.
  if (header_size < kHeaderSize || entry_size < kEntrySize || size % kChunkAlign != 0 || size < header_size ||
      size > available) {
    return false;
  }
  // The product is taken in 64 bits, since count times entry_size can exceed 32.
  if (!within(header_size, static_cast<std::uint64_t>(count) * entry_size, size)) return false;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* entry = chunk + header_size + static_cast<std::size_t>(i) * entry_size;
    ResourceView view;
    view.type_number = read_u32(entry);
    const DWORD name_offset = read_u32(entry + 4);
    const DWORD name_length = read_u32(entry + 8);
    view.id = read_u32(entry + 12);
    const DWORD language = read_u32(entry + 16);
    const DWORD data_offset = read_u32(entry + 20);
    view.size = read_u32(entry + 24);
    if (language > 0xFFFF || !within(data_offset, view.size, size)) return false;
    view.language = static_cast<WORD>(language);
    // Type number 0 requires a name and any other number forbids one, so a type is identified in
    // just one way.
    if (view.type_number == 0) {
      if (name_length == 0 || name_offset == 0 || !within(name_offset, name_length, size)) return false;
      view.type_name =
          from_utf8(std::string_view(reinterpret_cast<const char*>(chunk + name_offset), name_length));
    } else if (name_length != 0) {
      return false;
    }
    view.data = chunk + data_offset;
    out.push_back(std::move(view));
  }
  chunk_size = size;
  return true;
}

}  // namespace

bool parse_section(const BYTE* data, std::size_t size, std::vector<ResourceView>& out) {
  out.clear();
  std::size_t offset = 0;
  while (offset < size) {
    const std::size_t rest = size - offset;
    // The linker may leave zero fill between the chunks of different objects.
    const std::size_t block = std::min(rest, kChunkAlign);
    // A chunk starts with its nonzero magic, so an all-zero block cannot be one. Fill is skipped
    // 16 bytes at a time, which suits chunks that start on multiples of 16.
    if (std::all_of(data + offset, data + offset + block, [](BYTE b) { return b == 0; })) {
      offset += block;
      continue;
    }
    std::size_t chunk_size = 0;
    if (!parse_chunk(data + offset, rest, chunk_size, out)) {
      out.clear();
      return false;
    }
    // An accepted chunk is at least 32 bytes long, so the loop always advances.
    offset += chunk_size;
  }
  return true;
}

std::vector<ResourceItem> string_table_items(const std::vector<std::pair<DWORD, std::wstring>>& strings) {
  std::vector<std::pair<DWORD, std::wstring>> sorted = strings;
  // The sort is stable, so when an id is given twice the later text overwrites the earlier one.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ResourceItem> items;
  std::size_t i = 0;
  while (i < sorted.size()) {
    // Id 35 gives block 2 and position 3, and is stored under resource id 3. Blocks without any
    // string are not produced.
    const DWORD block = sorted[i].first / 16;
    std::u16string texts[16];
    for (; i < sorted.size() && sorted[i].first / 16 == block; ++i) texts[sorted[i].first % 16] = to_utf16(sorted[i].second);
    ResourceItem item;
    item.type_number = 6;
    item.id = block + 1;
    // All sixteen positions are written; an undefined one is just a zero count, so a block has at
    // least 32 bytes.
    for (const std::u16string& text : texts) {
      append_u16(item.data, static_cast<WORD>(text.size()));
      for (char16_t c : text) append_u16(item.data, static_cast<WORD>(c));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Strings have no index, so each one before the wanted position is stepped over by its count. A
// position of 16 or more gives false.
bool string_from_block(const BYTE* data, std::size_t size, unsigned position, std::u16string& out) {
  std::size_t offset = 0;
  for (unsigned index = 0; index < 16; ++index) {
    if (size - offset < 2) return false;
    const std::size_t length = read_u16(data + offset);
    offset += 2;
    // Both checks keep offset at or below size, so the unsigned subtraction cannot wrap.
    if ((size - offset) / 2 < length) return false;
    if (index == position) {
      out.resize(length);
      for (std::size_t k = 0; k < length; ++k) out[k] = static_cast<char16_t>(read_u16(data + offset + 2 * k));
      return true;
    }
    offset += 2 * length;
  }
  return false;
}

}  // namespace pal::rc
