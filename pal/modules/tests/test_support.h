// Files and names that the modules tests share.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"

namespace fvmodtest {

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The path needs a slash, because the text before the last one is taken
// as the folder.
inline void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  // An output stream creates no folders, so the parent has to exist before the open.
  pal::make_dirs(path.substr(0, path.find_last_of('/')), 0700);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True for folders as well as files; a link whose target is gone counts as absent.
inline bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The Windows form of a native path (drive Z: for files outside FV_ROOT).
inline std::wstring windows(const std::string& native) { return pal::to_windows_path(native); }

inline std::string data_file(const char* name) { return std::string(FVMODTEST_DATA_DIR) + "/" + name; }

inline std::string stray_library() { return std::string(FVMODTEST_STRAY_DIR) + "/libfvmodtest_stray.so"; }

}  // namespace fvmodtest
