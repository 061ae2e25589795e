// Finding a section of an ELF file by reading its headers (the file is never
// loaded). Only the 64-bit little-endian form that our build produces is read;
// every offset and size is checked against the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pal/base/types.h"

namespace pal {

enum class ElfLookup {
  kFound,
  kNoSection,   // a valid ELF file without that section
  kNotElf,      // not an ELF file at all
  kDamaged,     // headers or the section outside the file, or malformed
  kUnreadable,  // the file could not be opened or read (errno in error)
};

struct ElfSection {
  ElfLookup status = ElfLookup::kUnreadable;
  int error = 0;
  std::uint64_t address = 0;  // the section's virtual address (before the load bias)
  std::uint64_t size = 0;
  std::vector<BYTE> bytes;    // the contents, when asked for
};

// The named section of the file at a native path.
ElfSection read_elf_section(const std::string& path, std::string_view name, bool with_contents);

}  // namespace pal
