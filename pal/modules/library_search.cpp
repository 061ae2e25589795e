/*
 * Turns a library or program name in Windows form into a file on disk. The name is split into
 * folder and file part, the file part is expanded into candidate names, and a folder search
 * returns the first candidate that is a regular file. The order of the candidates is therefore
 * their priority. The same candidates can also be matched against the file names of objects
 * already loaded.
 */
#include "pal/modules/library_search.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "pal/base/utf.h"
#include "pal/modules/loaded_objects.h"
#include "pal/paths/mapping.h"

namespace pal {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Libraries whose Windows name differs from our build's name.
struct Alias {
  // Both names are stems without extension; the Windows one is compared without regard to case.
  const wchar_t* windows;
  const wchar_t* ours;
};
constexpr Alias kAliases[] = {
    // One build per architecture: the 32-bit name stands for the 64-bit build.
    {L"FvImgPro", L"FvImgPro64"},
};

// The length test comes first because the subtraction would wrap around for a text shorter than
// the suffix.
bool ends_with_ignoring_case(std::wstring_view text, std::wstring_view suffix) {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

// For example, "C:\bin\foo" gives the folder "C:\bin\", the file "foo.dll" and absolute set, while
// "foo." gives an empty folder and the file "foo". The folder keeps its last separator.
LibraryName split_library_name(std::wstring_view name) {
  LibraryName out;
  std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) {
    out.folder = name.substr(0, slash + 1);
    out.file = name.substr(slash + 1);
  } else {
    out.file = name;
  }
  const std::wstring_view folder = out.folder;
  const bool drive = folder.size() >= 2 && folder[1] == L':' &&
                     ((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z'));
  out.absolute = !folder.empty() && (is_separator(folder[0]) || drive);
  // A name without extension is a library; a trailing dot means "no
  // extension" and is dropped.
  if (!out.file.empty() && out.file.back() == L'.') {
    out.file.pop_back();
  } else if (out.file.find(L'.') == std::wstring::npos && !out.file.empty()) {
    out.file += L".dll";
  }
  return out;
}

// "FvImgPro.dll" gives "libFvImgPro64.so" and then "FvImgPro.dll"; "tool.exe" gives "tool" and
// then "tool.exe". An empty file part gives no candidates.
std::vector<std::wstring> library_file_candidates(std::wstring_view file) {
  std::vector<std::wstring> out;
  if (file.empty()) return out;
  if (ends_with_ignoring_case(file, L".dll")) {
    std::wstring stem(file.substr(0, file.size() - 4));
    for (const Alias& alias : kAliases) {
      if (iequals(stem, alias.windows)) stem = alias.ours;
    }
    out.push_back(L"lib" + stem + L".so");
  } else if (ends_with_ignoring_case(file, L".exe")) {
    out.emplace_back(file.substr(0, file.size() - 4));
  }
  out.emplace_back(file);
  return out;
}

std::optional<std::string> find_in_folder(const std::string& folder, const std::vector<std::wstring>& candidates) {
  for (const std::wstring& candidate : candidates) {
    // A candidate containing a separator would lead out of the given folder, so it is skipped.
    if (candidate.empty() || candidate.find_first_of(L"\\/") != std::wstring::npos) continue;
    std::string path = to_native_path(from_utf8(folder) + L"/" + candidate);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts, while a directory of the
    // same name does not.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::nullopt;
}

// The list is worked out on the first call and kept for the life of the process, so the returned
// reference stays valid.
const std::vector<std::string>& library_folders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> out;
    Dl_info info {};
    // The address of this very function identifies the object that contains it. A name that is not
    // an absolute path is not used, and the list then stays empty.
    if (dladdr(reinterpret_cast<const void*>(&library_folders), &info) != 0 && info.dli_fname &&
        info.dli_fname[0] == '/') {
      const std::string path = real_path(info.dli_fname);
      const std::size_t slash = path.find_last_of('/');
      // For a library directly in the root the slash is at position 0, and cutting there would
      // leave an empty folder, so "/" is given instead.
      out.push_back(slash == 0 ? std::string(1, '/') : path.substr(0, slash));
    }
    return out;
  }();
  return folders;
}

std::optional<std::string> find_in_library_folders(const std::vector<std::wstring>& candidates) {
  for (const std::string& folder : library_folders()) {
    if (auto found = find_in_folder(folder, candidates)) return found;
  }
  return std::nullopt;
}

// Compares whole names without regard to case, so the caller passes a file name without its
// folder.
bool file_name_matches(const std::string& file_name, const std::vector<std::wstring>& candidates) {
  const std::wstring name = from_utf8(file_name);
  for (const std::wstring& candidate : candidates) {
    if (iequals(name, candidate)) return true;
  }
  return false;
}

}  // namespace pal
