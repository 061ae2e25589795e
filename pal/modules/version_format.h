// The byte layout of a version resource (VS_VERSIONINFO), built by the
// generator and read by GetFileVersionInfo and VerQueryValue.
//
// Every block is: WORD wLength (the block with its children, without trailing
// padding), WORD wValueLength (characters with the terminator for a text
// value, bytes otherwise), WORD wType (1 text, 0 binary), the key in UTF-16
// with a terminator, padding to 4, the value, padding to 4, the children. The
// root "VS_VERSION_INFO" holds the VS_FIXEDFILEINFO and the children
// "StringFileInfo" (one table "040904b0" of strings) and "VarFileInfo"
// ("Translation": language, code page).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pal/base/types.h"

namespace pal::ver {

struct VersionSpec {
  WORD file_version[4] = {0, 0, 0, 0};
  WORD product_version[4] = {0, 0, 0, 0};
  DWORD file_type = 0;
  WORD language = 0x0409;
  WORD code_page = 1200;
  std::vector<std::pair<std::wstring, std::wstring>> strings;  // key, value in order
};

std::vector<BYTE> build_version_blob(const VersionSpec& spec);

// One block of a parsed blob; offsets are relative to the blob's start.
struct VersionNode {
  std::size_t offset = 0;
  std::size_t end = 0;
  WORD type = 0;
  std::u16string key;
  std::size_t value_offset = 0;
  std::size_t value_bytes = 0;
  std::vector<VersionNode> children;
};

// Parses and checks a blob: every block inside its parent and the blob, keys
// terminated. size bounds the blob; the root's wLength may be smaller.
bool parse_version_blob(const BYTE* data, std::size_t size, VersionNode& root);

// The text of a text block, up to its first terminator.
std::u16string node_text(const BYTE* blob, const VersionNode& node);

}  // namespace pal::ver
