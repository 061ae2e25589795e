// The program and the libraries mapped into this process, as the system's
// loader lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pal/base/types.h"

namespace pal {

struct LoadedObject {
  HMODULE base = nullptr;        // the start of its mapping: our HMODULE
  std::uintptr_t bias = 0;       // what its virtual addresses are moved by
  std::string name;              // the file name as it was loaded (may be a link)
  std::string path;              // the absolute path of its file, links resolved
  bool is_program = false;
  // The loaded segments [start, end) as mapped from the file.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;

  // True when [address, address + size) lies in one of the segments.
  bool holds(std::uintptr_t address, std::uint64_t size) const;
};

// Every object, the program first.
std::vector<LoadedObject> loaded_objects();

// The program's module.
HMODULE program_module();

// The object whose mapping holds the address.
std::optional<LoadedObject> loaded_object_at(const void* address);

// The last component of a native path.
std::string base_name(const std::string& path);

// The canonical absolute form of a native path (the path itself when it
// cannot be resolved).
std::string real_path(const std::string& path);

}  // namespace pal
