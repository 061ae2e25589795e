/*
 * Answers version queries from a library's resource section, without loading the library. A name
 * is first resolved to a file, then the version resource is read and checked, and then a buffer is
 * laid out with the raw block, an index and ready-made text copies. Later queries work on that
 * buffer alone and return pointers into it, so the caller must keep it alive and unchanged while
 * using them. The size and fill calls share one layout routine, which keeps their sizes in
 * agreement.
 */
#include "pal/modules/version.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "pal/modules/elf_section.h"
#include "pal/modules/library_search.h"
#include "pal/modules/loaded_objects.h"
#include "pal/modules/resource_format.h"
#include "pal/modules/version_format.h"
#include "pal/paths/mapping.h"

namespace pal {

namespace {

using rc::read_u32;

// Behind the blob, at the next multiple of 8, GetFileVersionInfo writes the
// text copies that VerQueryValue hands out:
//   magic (8 bytes), count, size of the whole buffer
//   count entries of 16 bytes: offset of the text block in the blob, offset of
//   its wide copy, offset of its UTF-8 copy, 0
//   the copies (each terminated; wide copies 8-aligned)
constexpr BYTE kTextMagic[8] = {'F', 'V', 'V', 'T', 'X', 'T', 0, 1};
// 8 bytes of magic and two 32-bit numbers; query_value reads the numbers at offsets 8 and 12.
constexpr std::size_t kTextHeaderSize = 16;
constexpr std::size_t kTextEntrySize = 16;

// Rounds up to a multiple of 8: 13 becomes 20, and clearing the low three bits gives 16. A
// multiple of 8 stays as it is.
std::size_t align8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file that a name stands for. A path is taken as it is, else the mapped
// name in its folder; a bare name is one of the loaded libraries or a library
// of the package.
std::optional<std::string> resolve_file(std::wstring_view name, DWORD& error) {
  // The error is written only on failure, so callers set it to ERROR_SUCCESS beforehand and may
  // then test it alone.
  const LibraryName parts = split_library_name(name);
  const std::vector<std::wstring> candidates = library_file_candidates(parts.file);
  if (!parts.folder.empty()) {
    const std::string native = to_native_path(name);
    // The exact path wins over a mapped name in the same folder.
    if (is_regular_file(native)) return native;
    if (auto found = find_in_folder(to_native_path(parts.folder), candidates)) return found;
    error = missing_path_error(native);
    return std::nullopt;
  }
  // Loaded libraries come before the package's folders, so a bare name describes the copy in use.
  // Either the recorded name or the file's own name may match, but the path is what gets returned.
  for (const LoadedObject& object : loaded_objects()) {
    if (!object.path.empty() && (file_name_matches(base_name(object.name), candidates) ||
                                 file_name_matches(base_name(object.path), candidates))) {
      return object.path;
    }
  }
  if (auto found = find_in_library_folders(candidates)) return found;
  error = ERROR_FILE_NOT_FOUND;
  return std::nullopt;
}

// The node offsets in root count from the start of blob, so the two belong together.
struct VersionResource {
  std::vector<BYTE> blob;
  ver::VersionNode root;
};

// Reads the version resource of a file from its resource section.
DWORD read_version_resource(const std::string& path, VersionResource& out) {
  ElfSection section = read_elf_section(path, rc::kSectionName, true);
  switch (section.status) {
    case ElfLookup::kFound: break;
    case ElfLookup::kUnreadable: return path_error_from_errno(section.error, path);
    // A file that is not ELF counts as one without version information; only a broken ELF file is
    // a bad format.
    case ElfLookup::kNotElf:
    case ElfLookup::kNoSection: return ERROR_RESOURCE_TYPE_NOT_FOUND;
    case ElfLookup::kDamaged: return ERROR_BAD_FORMAT;
  }
  std::vector<rc::ResourceView> views;
  if (!rc::parse_section(section.bytes.data(), section.bytes.size(), views)) return ERROR_BAD_FORMAT;
  const rc::ResourceView* found = nullptr;
  for (const rc::ResourceView& view : views) {
    // 16 is the Windows resource type for version information.
    if (view.type_number != 16) continue;
    // Id 1 is preferred, otherwise the first one stays: ids 5, 3, 1 select 1, while 5, 3 select 5.
    if (!found || (view.id == 1 && found->id != 1)) found = &view;
  }
  if (!found) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  if (!ver::parse_version_blob(found->data, found->size, out.root) || out.root.key != u"VS_VERSION_INFO") {
    return ERROR_BAD_FORMAT;
  }
  // The view points into section, which ends with this function, so the bytes are copied. Anything
  // behind the root node's end is dropped.
  out.blob.assign(found->data, found->data + out.root.end);
  return ERROR_SUCCESS;
}

// The node's offset is the key by which query_value later finds the copies.
struct TextCopy {
  std::size_t node_offset;
  std::wstring wide;
  std::string narrow;
};

// Gathers a node before its children. The condition must stay the same as in query_value, which
// expects an index entry for every text node that has a value.
void collect_texts(const BYTE* blob, const ver::VersionNode& node, std::vector<TextCopy>& out) {
  if (node.type == 1 && node.value_bytes > 0) {
    std::wstring wide = from_utf16(ver::node_text(blob, node));
    std::string narrow = to_utf8(wide);
    out.push_back({node.offset, std::move(wide), std::move(narrow)});
  }
  for (const ver::VersionNode& child : node.children) collect_texts(blob, child, out);
}

// Lays out the buffer of GetFileVersionInfo; writes it when out is given.
std::size_t lay_out(const VersionResource& resource, BYTE* out) {
  std::vector<TextCopy> texts;
  collect_texts(resource.blob.data(), resource.root, texts);
  const std::size_t index = align8(resource.blob.size());
  std::size_t at = index + kTextHeaderSize + texts.size() * kTextEntrySize;
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (const TextCopy& text : texts) {
    // With at = 100 and the text "3.1", the wide copy starts at 104 and takes 4 characters of 4
    // bytes, the narrow copy starts at 120 and the next free byte is 124.
    const std::size_t wide_at = align8(at);
    const std::size_t narrow_at = wide_at + (text.wide.size() + 1) * sizeof(wchar_t);
    places.emplace_back(wide_at, narrow_at);
    at = narrow_at + text.narrow.size() + 1;
  }
  const std::size_t total = align8(at);
  if (!out) return total;

  // Clears the alignment gaps, so they don't keep old contents of the caller's buffer.
  std::memset(out, 0, total);
  std::memcpy(out, resource.blob.data(), resource.blob.size());
  std::vector<BYTE> header(sizeof kTextMagic);
  std::memcpy(header.data(), kTextMagic, sizeof kTextMagic);
  rc::append_u32(header, static_cast<DWORD>(texts.size()));
  rc::append_u32(header, static_cast<DWORD>(total));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rc::append_u32(header, static_cast<DWORD>(texts[i].node_offset));
    rc::append_u32(header, static_cast<DWORD>(places[i].first));
    rc::append_u32(header, static_cast<DWORD>(places[i].second));
    rc::append_u32(header, 0);
  }
  std::memcpy(out + index, header.data(), header.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(out + places[i].first, texts[i].wide.c_str(), (texts[i].wide.size() + 1) * sizeof(wchar_t));
    std::memcpy(out + places[i].second, texts[i].narrow.c_str(), texts[i].narrow.size() + 1);
  }
  return total;
}

DWORD version_info_size(std::wstring_view name, LPDWORD handle) {
  if (handle) *handle = 0;
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> path = resolve_file(name, error);
  VersionResource resource;
  // Without a path, error already holds the reason from resolve_file.
  if (path) error = read_version_resource(*path, resource);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return static_cast<DWORD>(lay_out(resource, nullptr));
}

BOOL version_info(std::wstring_view name, DWORD length, LPVOID data) {
  if (!data) return fail(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> path = resolve_file(name, error);
  VersionResource resource;
  if (path) error = read_version_resource(*path, resource);
  if (error != ERROR_SUCCESS) return fail(error);
  // Measured before anything is written, so a short buffer stays untouched. The file is read anew
  // in each call, and this also catches one that has grown since the size was asked for.
  if (lay_out(resource, nullptr) > length) return fail(ERROR_INSUFFICIENT_BUFFER);
  lay_out(resource, static_cast<BYTE*>(data));
  return TRUE;
}

// Walks the buffer that version_info filled to the value of a sub-block.
BOOL query_value(LPCVOID block, std::wstring_view sub_block, bool wide, LPVOID* value, PUINT length) {
  if (!block || !value) return fail(ERROR_INVALID_PARAMETER);
  const auto* bytes = static_cast<const BYTE*>(block);
  ver::VersionNode root;
  // No buffer length is passed in, so the block's own first 16-bit field has to supply it. The
  // index is then sought at the same rounded position where lay_out put it.
  const std::size_t blob_size = rc::read_u16(bytes);
  if (!ver::parse_version_blob(bytes, blob_size, root)) return fail(ERROR_INVALID_PARAMETER);
  const BYTE* index = bytes + align8(blob_size);
  if (!std::equal(std::begin(kTextMagic), std::end(kTextMagic), index)) return fail(ERROR_INVALID_PARAMETER);

  const ver::VersionNode* node = &root;
  std::size_t start = 0;
  // Empty parts are skipped, so a lone backslash selects the root, and leading or doubled ones do
  // no harm. After the last part, start is one past the size and the loop ends.
  while (start <= sub_block.size()) {
    std::size_t end = sub_block.find(L'\\', start);
    if (end == std::wstring_view::npos) end = sub_block.size();
    const std::wstring_view part = sub_block.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const ver::VersionNode* next = nullptr;
    for (const ver::VersionNode& child : node->children) {
      if (iequals(from_utf16(child.key), part)) {
        next = &child;
        break;
      }
    }
    if (!next) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    node = next;
  }

  // The block stores UTF-16, but wchar_t has 4 bytes here, so texts are answered from the copies.
  // Binary values and empty texts go on to the raw bytes below.
  if (node->type == 1 && node->value_bytes > 0) {
    const DWORD count = read_u32(index + 8);
    const DWORD total = read_u32(index + 12);
    for (DWORD i = 0; i < count; ++i) {
      const BYTE* entry = index + kTextHeaderSize + static_cast<std::size_t>(i) * kTextEntrySize;
      if (read_u32(entry) != node->offset) continue;
      const DWORD at = read_u32(entry + (wide ? 4 : 8));
      // An offset outside the recorded total means a damaged index, and must not become a pointer.
      if (at >= total) return fail(ERROR_INVALID_PARAMETER);
      *value = const_cast<BYTE*>(bytes + at);
      if (length) {
        *length = wide ? static_cast<UINT>(std::wcslen(static_cast<const wchar_t*>(*value)) + 1)
                       : static_cast<UINT>(std::strlen(static_cast<const char*>(*value)) + 1);
      }
      return TRUE;
    }
    return fail(ERROR_INVALID_PARAMETER);
  }
  *value = const_cast<BYTE*>(bytes + node->value_offset);
  // Raw values report bytes, while the texts above report characters with the terminator.
  if (length) *length = static_cast<UINT>(node->value_bytes);
  return TRUE;
}

}  // namespace

}  // namespace pal

// An empty name is refused like a null one, and the handle is cleared here because
// version_info_size is not reached.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (!lptstrFilename || !*lptstrFilename) {
    if (lpdwHandle) *lpdwHandle = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return pal::version_info_size(lptstrFilename, lpdwHandle);
}

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  // Passing null on lets the wide function clear the handle and set the error.
  if (!lptstrFilename) return GetFileVersionInfoSizeW(nullptr, lpdwHandle);
  return GetFileVersionInfoSizeW(pal::from_utf8(lptstrFilename).c_str(), lpdwHandle);
}

// The handle is ignored; the file is looked up again by its name.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  if (!lptstrFilename || !*lptstrFilename) return pal::fail(ERROR_INVALID_PARAMETER);
  return pal::version_info(lptstrFilename, dwLen, lpData);
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  if (!lptstrFilename) return pal::fail(ERROR_INVALID_PARAMETER);
  return GetFileVersionInfoW(pal::from_utf8(lptstrFilename).c_str(), dwHandle, dwLen, lpData);
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!lpSubBlock) return pal::fail(ERROR_INVALID_PARAMETER);
  return pal::query_value(pBlock, lpSubBlock, true, lplpBuffer, puLen);
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!lpSubBlock) return pal::fail(ERROR_INVALID_PARAMETER);
  // The widened path is a temporary that lives until the call returns; the answer points into
  // pBlock, not into it. Passing false selects the UTF-8 copies and leaves binary values
  // unaffected.
  return pal::query_value(pBlock, pal::from_utf8(lpSubBlock), false, lplpBuffer, puLen);
}
