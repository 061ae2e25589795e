/*
 * Builds the bytes of a version resource from a VersionSpec and reads such bytes back into a tree
 * of VersionNode. Building appends to one vector: begin_block leaves a zero length in the header,
 * the children go in behind it, and end_block fills the length in, so the calls must nest as the
 * blocks do. Parsing recurses over the same layout and holds a child within its parent's end. The
 * nodes keep offsets, not bytes, so node_text needs the blob that was parsed.
 */
#include "pal/modules/version_format.h"

#include "pal/base/utf.h"
#include "pal/modules/resource_format.h"
#include "pal/modules/version.h"

namespace pal::ver {

namespace {

using rc::append_u16;
using rc::append_u32;
using rc::pad_to;
using rc::put_u16;
using rc::read_u16;

// Writes a block's header, key and value; the children follow, then
// end_block sets the length.
std::size_t begin_block(std::vector<BYTE>& out, std::u16string_view key, WORD type, const std::vector<BYTE>& value,
                        WORD value_length) {
  // The padding goes in before start is taken, so it counts towards the parent's length and not
  // towards the sibling before it.
  pad_to(out, 4);
  const std::size_t start = out.size();
  append_u16(out, 0);
  append_u16(out, value_length);
  append_u16(out, type);
  for (char16_t c : key) append_u16(out, static_cast<WORD>(c));
  append_u16(out, 0);
  pad_to(out, 4);
  out.insert(out.end(), value.begin(), value.end());
  return start;
}

void end_block(std::vector<BYTE>& out, std::size_t start) { put_u16(out, start, static_cast<WORD>(out.size() - start)); }

// {1, 2, 3, 4} gives 0x00010002 for first = 0 and 0x00030004 for first = 2.
DWORD high_low(const WORD (&v)[4], int first) {
  return (static_cast<DWORD>(v[first]) << 16) | v[first + 1];
}

}  // namespace

std::vector<BYTE> build_version_blob(const VersionSpec& spec) {
  std::vector<BYTE> fixed;
  // The order is that of the members of VS_FIXEDFILEINFO; the 13 DWORDs make its 52 bytes.
  for (DWORD field : {static_cast<DWORD>(VS_FFI_SIGNATURE), static_cast<DWORD>(VS_FFI_STRUCVERSION),
                      high_low(spec.file_version, 0), high_low(spec.file_version, 2),
                      high_low(spec.product_version, 0), high_low(spec.product_version, 2),
                      static_cast<DWORD>(VS_FFI_FILEFLAGSMASK), DWORD{0}, static_cast<DWORD>(VOS_NT_WINDOWS32),
                      spec.file_type, DWORD{0}, DWORD{0}, DWORD{0}}) {
    append_u32(fixed, field);
  }
  std::vector<BYTE> out;
  const std::size_t root = begin_block(out, u"VS_VERSION_INFO", 0, fixed, static_cast<WORD>(fixed.size()));

  const std::size_t string_info = begin_block(out, u"StringFileInfo", 1, {}, 0);
  wchar_t table_key[9];
  static const wchar_t kHex[] = L"0123456789abcdef";
  const DWORD code = (static_cast<DWORD>(spec.language) << 16) | spec.code_page;
  // Takes the highest digit first: 0x0409 and 1200 (0x04B0) give the key "040904b0".
  for (int i = 0; i < 8; ++i) table_key[i] = kHex[(code >> (28 - 4 * i)) & 0xF];
  table_key[8] = 0;
  const std::size_t table = begin_block(out, to_utf16(table_key), 1, {}, 0);
  for (const auto& [key, value] : spec.strings) {
    std::u16string text = to_utf16(value);
    std::vector<BYTE> bytes;
    for (char16_t c : text) append_u16(bytes, static_cast<WORD>(c));
    append_u16(bytes, 0);
    // Counted in UTF-16 units, not bytes: "1.0" gives 4 here while bytes holds 8.
    const std::size_t block = begin_block(out, to_utf16(key), 1, bytes, static_cast<WORD>(text.size() + 1));
    end_block(out, block);
  }
  // Both must close before VarFileInfo begins, because end_block measures up to the vector's
  // present end.
  end_block(out, table);
  end_block(out, string_info);

  const std::size_t var_info = begin_block(out, u"VarFileInfo", 1, {}, 0);
  std::vector<BYTE> translation;
  append_u16(translation, spec.language);
  append_u16(translation, spec.code_page);
  const std::size_t var = begin_block(out, u"Translation", 0, translation, static_cast<WORD>(translation.size()));
  end_block(out, var);
  end_block(out, var_info);
  end_block(out, root);
  return out;
}

namespace {

// build_version_blob reaches depth 3 (root, StringFileInfo, table, string); the bound stops deeply
// nested input from using up the stack.
constexpr int kMaxDepth = 8;

std::size_t align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

bool parse_block(const BYTE* data, std::size_t offset, std::size_t limit, int depth, VersionNode& node) {
  // offset > limit is tested first, so the unsigned subtraction cannot wrap.
  if (depth > kMaxDepth || offset > limit || limit - offset < 6) return false;
  const std::size_t length = read_u16(data + offset);
  const std::size_t value_length = read_u16(data + offset + 2);
  node.type = read_u16(data + offset + 4);
  // The minimum of 6 also makes the child loop below move forward on each pass.
  if (length < 6 || length > limit - offset || node.type > 1) return false;
  node.offset = offset;
  node.end = offset + length;
  std::size_t p = offset + 6;
  node.key.clear();
  for (;;) {
    if (node.end - p < 2) return false;
    const char16_t c = static_cast<char16_t>(read_u16(data + p));
    p += 2;
    if (c == 0) break;
    node.key.push_back(c);
  }
  node.value_offset = align4(p);
  node.value_bytes = node.type == 1 ? value_length * 2 : value_length;
  if (node.value_offset > node.end || node.value_bytes > node.end - node.value_offset) {
    // A block without a value may end right after its key.
    if (node.value_bytes != 0) return false;
    // With the value placed at the end, the child loop finds nothing to read.
    node.value_offset = node.end;
  }
  node.children.clear();
  std::size_t child = align4(node.value_offset + node.value_bytes);
  while (child < node.end) {
    VersionNode next;
    if (!parse_block(data, child, node.end, depth + 1, next)) return false;
    // May lie past node.end after the last child, which ends the loop.
    child = align4(next.end);
    node.children.push_back(std::move(next));
  }
  return true;
}

}  // namespace

bool parse_version_blob(const BYTE* data, std::size_t size, VersionNode& root) {
  return parse_block(data, 0, size, 0, root);
}

std::u16string node_text(const BYTE* blob, const VersionNode& node) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < node.value_bytes; i += 2) {
    const char16_t c = static_cast<char16_t>(read_u16(blob + node.value_offset + i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace pal::ver
