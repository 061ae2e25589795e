// How a library or program name as the components write it is found on disk
// (see loader.h for the rules).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pal/base/types.h"

namespace pal {

struct LibraryName {
  std::wstring folder;  // the folder part as written (empty for a bare name)
  std::wstring file;    // the file part, ".dll" added when it had no extension
  bool absolute = false;
};

LibraryName split_library_name(std::wstring_view name);

// The file names to try for a file part: the mapped one, then as written.
std::vector<std::wstring> library_file_candidates(std::wstring_view file);

// The first candidate that is a regular file in the native folder (matched
// without regard to case).
std::optional<std::string> find_in_folder(const std::string& folder, const std::vector<std::wstring>& candidates);

// The folders of the package's own libraries: the folder of
// libfvpal_modules.so.
const std::vector<std::string>& library_folders();

// The first candidate found in the package's library folders.
std::optional<std::string> find_in_library_folders(const std::vector<std::wstring>& candidates);

// True when a loaded object's file name is one of the candidates.
bool file_name_matches(const std::string& file_name, const std::vector<std::wstring>& candidates);

}  // namespace pal
