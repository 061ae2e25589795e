// The byte layout of embedded resources, shared by the build-time generator
// (tools/fvrc.cpp) and the readers.
//
// The section "fv_resources" of a module is a sequence of chunks, one per
// fv_add_resources / fv_add_string_table / fv_add_version_info call, each a
// multiple of 16 bytes. All numbers are little-endian; offsets are relative to
// the chunk's start:
//
//   header (32 bytes)  magic "FVRSRC\0\1", header size, entry count,
//                      chunk size, entry size, 8 reserved bytes
//   entries (28 bytes) type number (0 for a named type), offset and length of
//                      the type name (UTF-8), id, language, offset and size of
//                      the data
//   names, then data   each datum 8-aligned; the chunk zero-padded to 16
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pal/base/types.h"

namespace pal::rc {

inline constexpr char kSectionName[] = "fv_resources";
inline constexpr BYTE kChunkMagic[8] = {'F', 'V', 'R', 'S', 'R', 'C', 0, 1};
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kEntrySize = 28;
inline constexpr std::size_t kChunkAlign = 16;
inline constexpr WORD kDefaultLanguage = 0x0409;

// A resource as the generator is given it.
struct ResourceItem {
  DWORD type_number = 0;   // 0 when the type is named
  std::string type_name;   // UTF-8, for a named type
  DWORD id = 0;
  WORD language = kDefaultLanguage;
  std::vector<BYTE> data;
};

// A resource as found in a section: data points into the parsed bytes.
struct ResourceView {
  DWORD type_number = 0;
  std::wstring type_name;
  DWORD id = 0;
  WORD language = 0;
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// One chunk holding the items.
std::vector<BYTE> build_chunk(const std::vector<ResourceItem>& items);

// Every resource of a section's bytes. False when the bytes are not a valid
// sequence of chunks (a bad magic, a size or offset outside its chunk or the
// section); out is then empty.
bool parse_section(const BYTE* data, std::size_t size, std::vector<ResourceView>& out);

// The RT_STRING blocks for a string table: string id n lies in block n/16 + 1
// at position n % 16; each block holds 16 counted UTF-16 strings.
std::vector<ResourceItem> string_table_items(const std::vector<std::pair<DWORD, std::wstring>>& strings);

// The string at a position of an RT_STRING block; false when the block is
// malformed. An empty string is a string that the table does not define.
bool string_from_block(const BYTE* data, std::size_t size, unsigned position, std::u16string& out);

// Little-endian reads and writes.
WORD read_u16(const BYTE* p);
DWORD read_u32(const BYTE* p);
void put_u16(std::vector<BYTE>& out, std::size_t at, WORD value);
void put_u32(std::vector<BYTE>& out, std::size_t at, DWORD value);
void append_u16(std::vector<BYTE>& out, WORD value);
void append_u32(std::vector<BYTE>& out, DWORD value);
void pad_to(std::vector<BYTE>& out, std::size_t alignment);

}  // namespace pal::rc
