/*
 * Splits a path into views over the input and joins parts through a temporary string. Both
 * functions check that the result fits before they copy it, so a result that is too long leaves
 * empty strings instead of a partial path.
 */
#include "pal/paths/splitpath.h"

#include <cerrno>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pal/paths/mapping.h"

namespace {

struct Out {
  wchar_t* buffer;
  std::size_t size;
};


void clear_all(std::initializer_list<Out> outs) {
  for (const Out& out : outs)
    if (out.buffer && out.size) out.buffer[0] = L'\0';
}

}  // namespace

errno_t _wsplitpath_s(const wchar_t* path, wchar_t* drive, std::size_t driveNumberOfElements, wchar_t* dir,
                      std::size_t dirNumberOfElements, wchar_t* fname, std::size_t nameNumberOfElements, wchar_t* ext,
                      std::size_t extNumberOfElements) {
  // The order must match parts below (drive, folder, name, extension), because the loops pair the
  // two by index.
  const std::initializer_list<Out> outs = {
      {drive, driveNumberOfElements}, {dir, dirNumberOfElements}, {fname, nameNumberOfElements},
      {ext, extNumberOfElements}};
  bool mismatch = false;
  for (const Out& out : outs) mismatch |= (out.buffer == nullptr) != (out.size == 0);
  if (!path || mismatch) {
    clear_all(outs);
    return EINVAL;
  }
  std::wstring_view rest(path);
  std::wstring_view parts[4];
  if (rest.size() >= 2 && rest[1] == L':') {
    parts[0] = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  std::size_t last_sep = std::wstring_view::npos;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (pal::is_path_separator(rest[i])) last_sep = i;
  // "C:\a\b.tar.gz" splits into "C:", "\a\", "b.tar" and ".gz". Taking the folder off first keeps
  // a dot in a folder name from starting the extension.
  if (last_sep != std::wstring_view::npos) {
    parts[1] = rest.substr(0, last_sep + 1);
    rest.remove_prefix(last_sep + 1);
  }
  std::size_t dot = rest.find_last_of(L'.');
  // Without a dot the position is npos and the whole rest becomes the name. A name like ".profile"
  // is all extension.
  parts[2] = rest.substr(0, dot);
  if (dot != std::wstring_view::npos) parts[3] = rest.substr(dot);

  std::size_t i = 0;
  // All sizes are checked before the first copy, counting the terminator: "C:" needs room for 3.
  for (const Out& out : outs) {
    if (out.buffer && parts[i].size() + 1 > out.size) {
      clear_all(outs);
      return ERANGE;
    }
    ++i;
  }
  i = 0;
  for (const Out& out : outs) {
    if (out.buffer) {
      parts[i].copy(out.buffer, parts[i].size());
      out.buffer[parts[i].size()] = L'\0';
    }
    ++i;
  }
  return 0;
}

errno_t _wmakepath_s(wchar_t* path, std::size_t sizeInWords, const wchar_t* drive, const wchar_t* dir,
                     const wchar_t* fname, const wchar_t* ext) {
  if (!path || sizeInWords == 0) return EINVAL;
  std::wstring result;
  if (drive && drive[0]) {
    // Only the first character counts, so "C", "C:" and "C:\" all give "C:".
    result += drive[0];
    result += L':';
  }
  if (dir && dir[0]) {
    result += dir;
    if (!pal::is_path_separator(result.back())) result += L'\\';
  }
  if (fname) result += fname;
  if (ext && ext[0]) {
    if (ext[0] != L'.') result += L'.';
    result += ext;
  }
  if (result.size() + 1 > sizeInWords) {
    path[0] = L'\0';
    return ERANGE;
  }
  result.copy(path, result.size());
  path[result.size()] = L'\0';
  return 0;
}
