/*
 * Translates between Windows-form and native paths by taking a path apart into a kind of root and
 * its resolved components, then building the wanted form from those pieces. Parsing works on text
 * alone, except that a relative path first needs the current folder; folders are searched for
 * matching names later, while to_native_path walks the components. The reverse direction strips
 * the root folder from a native path and falls back to drive Z:. The two directions meet in
 * relative paths, where the current folder is turned into Windows form and parsed again together
 * with the given text.
 */
#include "pal/paths/mapping.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <vector>

#include "pal/base/errors.h"
#include "pal/base/root.h"
#include "pal/base/utf.h"

namespace pal {

namespace {

bool is_ascii_alpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
wchar_t ascii_upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// A path taken apart: where it is rooted and its components, with "." and
// ".." already resolved.
struct ParsedPath {
  enum class Kind { kDrive, kNative, kUnc, kDevice } kind = Kind::kDrive;
  wchar_t drive = L'C';  // upper case, for kDrive
  std::vector<std::wstring> parts;
  bool trailing_separator = false;
};

// Appends to out.parts, and ".." removes a part only while more than min_depth are held. For a
// share the depth is 2, so "srv\sh\..\a" gives srv, sh, a: the server and share names cannot be
// popped.
void split_into(std::wstring_view text, std::size_t min_depth, ParsedPath& out) {
  std::size_t start = 0;
  // The comparison includes the end of the text, so empty text or text ending in a separator gets
  // one more pass. That pass yields an empty part, which is dropped, and start then moves past the
  // size.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_path_separator(text[end])) ++end;
    std::wstring_view part = text.substr(start, end - start);
    if (part == L"..") {
      if (out.parts.size() > min_depth) out.parts.pop_back();
    } else if (!part.empty() && part != L".") {
      out.parts.emplace_back(part);
    }
    start = end + 1;
  }
  out.trailing_separator = !text.empty() && is_path_separator(text.back());
}

std::wstring current_folder_windows() { return to_windows_path(current_native_folder()); }

bool has_drive(std::wstring_view s) { return s.size() >= 2 && s[1] == L':' && is_ascii_alpha(s[0]); }

// The order of the tests decides the kind. A leading "/" is checked first, so "//srv/sh" is a
// native path and not a share, and the later tests for a leading separator meet only a backslash
// there.
ParsedPath parse(std::wstring_view path) {
  if (std::size_t nul = path.find(L'\0'); nul != std::wstring_view::npos) path = path.substr(0, nul);
  ParsedPath out;
  using Kind = ParsedPath::Kind;
  if (!path.empty() && path[0] == L'/') {
    out.kind = Kind::kNative;
    split_into(path, 0, out);
    return out;
  }
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && is_path_separator(path[3])) {
      std::wstring_view rest = path.substr(4);
      // What is left begins with a letter and a colon, so the nested call goes straight to the
      // drive branch and cannot recurse again.
      if (has_drive(rest)) return parse(rest);
      if (rest.size() >= 4 && iequals(rest.substr(0, 3), L"UNC") && is_path_separator(rest[3])) {
        out.kind = Kind::kUnc;
        split_into(rest.substr(4), 2, out);
        return out;
      }
      out.kind = Kind::kDevice;
      split_into(rest, 0, out);
      return out;
    }
    out.kind = Kind::kUnc;
    split_into(path.substr(2), 2, out);
    return out;
  }
  if (has_drive(path)) {
    out.kind = Kind::kDrive;
    out.drive = ascii_upper(path[0]);
    // Cutting off just the letter and colon makes "X:a" and "X:\a" equal, since the separator in
    // the second adds only an empty component.
    split_into(path.substr(2), 0, out);
    return out;
  }
  if (!path.empty() && is_path_separator(path[0])) {
    out.kind = Kind::kDrive;
    out.drive = L'C';
    split_into(path.substr(1), 0, out);
    return out;
  }
  // Relative: joined to the current folder. Its Windows form is always
  // rooted, so this recursion ends.
  std::wstring joined = current_folder_windows();
  // A current folder that is a drive root already ends in a backslash; the doubled one this makes
  // is dropped as an empty component.
  joined += L'\\';
  joined += path;
  return parse(joined);
}

// Looks up one component in a folder: the exact name when it exists, else the
// one entry whose name equals it without regard to case. Empty when there is
// neither.
std::string find_component(const std::string& folder, const std::wstring& component) {
  std::string exact = to_utf8(component);
  std::string candidate = (folder == "/" ? "" : folder) + "/" + exact;
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as an
  // exact match.
  if (lstat(candidate.c_str(), &st) == 0) return exact;
  // Scanning the folder makes sense only when the name is absent; other errors, such as a parent
  // that is not a folder, end the search.
  if (errno != ENOENT) return {};
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return {};
  std::wstring wanted = fold_case(component);
  std::string found;
  int matches = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (fold_case(from_utf8(name)) == wanted) {
      // A second match already makes the name ambiguous. With "Foo" and "FOO" on disk, a search
      // for "foo" stops here with matches at 2 and returns the empty string.
      if (++matches > 1) break;
      found = name;
    }
  }
  closedir(dir);
  return matches == 1 ? found : std::string();
}

std::string drive_folder(wchar_t drive) {
  std::string folder = fv_root() + "/drive_";
  // Expects an upper-case letter, as parse stores it: L'C' - L'A' is 2, and 2 past 'a' gives
  // "drive_c".
  folder += static_cast<char>(drive - L'A' + 'a');
  return folder;
}

locale_t folding_locale() {
  // Created once on first use and kept for the life of the process. It may be null, which
  // fold_case has to check.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string current_native_folder() {
  std::string cwd = "/";
  // With a null buffer and size 0 the C library allocates as much as the path needs, and the
  // caller must free it.
  if (char* buffer = getcwd(nullptr, 0)) {
    cwd = buffer;
    std::free(buffer);
  }
  return cwd;
}

wchar_t fold_case(wchar_t c) {
  // ASCII skips the locale, so these letters fold even when the locale could not be created.
  if (c < 0x80) return ascii_upper(c);
  locale_t locale = folding_locale();
  if (!locale) return c;
  return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale));
}

std::wstring fold_case(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = fold_case(c);
  return out;
}

bool iequals(std::wstring_view a, std::wstring_view b) {
  // Folding maps one character to one character, so texts of different length cannot be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && fold_case(a[i]) != fold_case(b[i])) return false;
  return true;
}

// Chooses the root folder for the kind of path, then walks down from it, replacing each component
// by its spelling on disk. Drive Z: and native paths leave the root empty, so their walk starts at
// "/".
std::string to_native_path(std::wstring_view windows_path) {
  using Kind = ParsedPath::Kind;
  ParsedPath parsed = parse(windows_path);
  std::string root;
  switch (parsed.kind) {
    case Kind::kDrive:
      if (parsed.drive != L'Z') {
        root = drive_folder(parsed.drive);
        // The system drive always exists, as on Windows.
        if (parsed.drive == L'C') {
          struct stat st {};
          if (stat(root.c_str(), &st) != 0) make_dirs(root, 0700);
        }
      }
      break;
    case Kind::kNative: break;
    case Kind::kUnc: root = fv_root() + "/unc"; break;
    case Kind::kDevice: root = fv_root() + "/dev"; break;
  }
  std::string path = root;
  bool looking = true;
  for (const std::wstring& part : parsed.parts) {
    std::string name;
    if (looking) {
      name = find_component(path.empty() ? "/" : path, part);
      // Nothing can exist below a missing component, so the search stops for the rest. If only
      // "users" is on disk, C:\Users\New\x becomes drive_c/users/New/x under the root.
      if (name.empty()) looking = false;
    }
    if (!looking) name = to_utf8(part);
    path += '/';
    path += name;
  }
  if (path.empty()) path = "/";
  return path;
}

std::wstring to_windows_path(const std::string& native_in) {
  std::string native = native_in;
  if (native.empty()) return {};
  if (native[0] != '/') {
    std::string cwd = current_native_folder();
    native = (cwd == "/" ? "" : cwd) + "/" + native;
  }
  // Collapse repeated slashes and drop a trailing one.
  std::string clean;
  for (char c : native)
    if (!(c == '/' && !clean.empty() && clean.back() == '/')) clean += c;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();

  auto backslashed = [](std::string_view rest) {
    std::wstring text = from_utf8(rest);
    for (wchar_t& c : text)
      if (c == L'/') c = L'\\';
    return text;
  };
  // Gives the Windows form of a path below this root, or an empty string when the root does not
  // cover it. A covered path yields at least "C:\" or a leading "\\", so empty is unambiguous.
  auto under = [&](const std::string& root) -> std::wstring {
    if (root.empty() || clean.compare(0, root.size(), root) != 0) return {};
    std::string_view rest = std::string_view(clean).substr(root.size());
    // The root must end at a component boundary: with root /r, the path /r2/x passes the prefix
    // test but leaves "2/x" and is refused here.
    if (!rest.empty() && rest[0] != '/') return {};
    constexpr std::string_view kDrive = "/drive_";
    if (rest.substr(0, kDrive.size()) == kDrive && rest.size() >= kDrive.size() + 1) {
      char letter = rest[kDrive.size()];
      std::string_view after = rest.substr(kDrive.size() + 1);
      // A folder such as drive_z or drive_cd is no drive and ends up below Z:. For Z this matters,
      // because to_native_path reads that letter as the native root.
      if (letter >= 'a' && letter <= 'y' && (after.empty() || after[0] == '/')) {
        std::wstring out(1, static_cast<wchar_t>(letter - 'a' + L'A'));
        out += L":\\";
        if (!after.empty()) out += backslashed(after.substr(1));
        return out;
      }
    }
    constexpr std::string_view kUnc = "/unc/";
    if (rest.substr(0, kUnc.size()) == kUnc && rest.size() > kUnc.size()) {
      return L"\\\\" + backslashed(rest.substr(kUnc.size()));
    }
    return {};
  };
  std::string root = fv_root();
  std::wstring result = under(root);
  if (result.empty()) {
    // getcwd reports a path with symbolic links resolved, so a root reached through a link would
    // not match as spelled. The second attempt compares against its resolved name.
    if (char* real = realpath(root.c_str(), nullptr)) {
      std::string real_root = real;
      std::free(real);
      if (real_root != root) result = under(real_root);
    }
  }
  if (!result.empty()) return result;
  // The cleaned path starts with "/", so "/etc/x" becomes "Z:\etc\x" and "/" becomes "Z:\".
  return L"Z:" + backslashed(clean);
}

std::wstring full_windows_path(std::wstring_view path) {
  using Kind = ParsedPath::Kind;
  ParsedPath parsed = parse(path);
  std::wstring out;
  switch (parsed.kind) {
    case Kind::kDrive:
      out = std::wstring(1, parsed.drive) + L":\\";
      break;
    case Kind::kUnc: out = L"\\\\"; break;
    case Kind::kDevice: out = L"\\\\.\\"; break;
    // A native path may lie below the root, so it goes through to_windows_path to show its drive
    // or share. That call drops a trailing slash, which is put back unless the result already ends
    // in one, as "Z:\" does.
    case Kind::kNative: {
      std::string native;
      for (const std::wstring& part : parsed.parts) native += "/" + to_utf8(part);
      out = to_windows_path(native.empty() ? "/" : native);
      if (parsed.trailing_separator && out.back() != L'\\') out += L'\\';
      return out;
    }
  }
  for (std::size_t i = 0; i < parsed.parts.size(); ++i) {
    if (i) out += L'\\';
    out += parsed.parts[i];
  }
  // Without components a drive already ends in its backslash, and a second one would be wrong.
  if (parsed.trailing_separator && !parsed.parts.empty()) out += L'\\';
  return out;
}

DWORD missing_path_error(const std::string& native) {
  std::size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string parent = slash == 0 ? "/" : native.substr(0, slash);
  struct stat st {};
  // stat follows links, so a parent that links to a folder counts as a folder, while a parent that
  // is a plain file gives ERROR_PATH_NOT_FOUND.
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

DWORD path_error_from_errno(int err, const std::string& native) {
  if (err == ENOENT || err == ENOTDIR) return missing_path_error(native);
  return win32_error_from_errno(err);
}

bool is_32bit_windows() {
  const char* value = std::getenv("FV_32BIT_WINDOWS");
  // The value must be exactly "1"; "10" or "true" leave this off.
  return value && value[0] == '1' && value[1] == '\0';
}

}  // namespace pal
