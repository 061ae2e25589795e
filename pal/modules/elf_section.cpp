/*
 * Looks up one section of an ELF file by name, going from the file header to the section headers,
 * then to the name table and the matching entry. Ranges taken from the headers are checked against
 * the file size before they are read. The status doubles as the default answer: it starts as
 * unreadable, turns to damaged once the ELF magic is seen, and becomes found as the very last
 * step, so a plain early return reports the right failure.
 */
#include "pal/modules/elf_section.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pal {

namespace {

// Owns the descriptor for the length of one lookup. Copying is disabled because two owners would
// close the same descriptor twice.
class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

  // Reads exactly size bytes at offset; false on a short read or an error.
  bool read_at(std::uint64_t offset, void* out, std::size_t size) const {
    auto* p = static_cast<char*>(out);
    // pread may deliver less than asked, so the loop advances until all bytes are in. An
    // interrupted call is retried, and 0 means the end of the file came too early. A size of 0
    // succeeds without reading.
    while (size > 0) {
      ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Written with a subtraction because offset + length could wrap around. With offset 90, length 20
// and limit 100, only 10 bytes remain, so the range is refused. The first test keeps the
// subtraction from going below zero.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

// Section headers are read in one piece; more than this many is not a file of
// ours.
constexpr std::uint64_t kMaxSections = 1u << 16;
// Bounds the memory allocated for section names to 16 MiB, whatever the header claims.
constexpr std::uint64_t kMaxNamesSize = 1u << 24;

}  // namespace

ElfSection read_elf_section(const std::string& path, std::string_view name, bool with_contents) {
  ElfSection result;
  File file(path);
  if (file.fd() < 0) {
    result.error = errno;
    return result;
  }
  struct stat st {};
  if (fstat(file.fd(), &st) != 0) {
    result.error = errno;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return result;
  }
  const auto file_size = static_cast<std::uint64_t>(st.st_size);

  Elf64_Ehdr header {};
  // Reads just the identification bytes first, so a short file of another kind counts as not ELF,
  // while a cut-off ELF file counts as damaged.
  if (file_size < EI_NIDENT || !file.read_at(0, header.e_ident, EI_NIDENT) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    result.status = ElfLookup::kNotElf;
    return result;
  }
  result.status = ElfLookup::kDamaged;
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      file_size < sizeof header || !file.read_at(0, &header, sizeof header)) {
    return result;
  }
  if (header.e_shoff == 0) {
    result.status = ElfLookup::kNoSection;
    return result;
  }
  // Entries may be larger than the structure known here but not smaller. The first header is
  // checked alone because it may be needed to learn the count.
  if (header.e_shentsize < sizeof(Elf64_Shdr) || !within(header.e_shoff, sizeof(Elf64_Shdr), file_size)) return result;

  // Extended numbering: section 0 carries the real count and string index.
  Elf64_Shdr first {};
  if (!file.read_at(header.e_shoff, &first, sizeof first)) return result;
  std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  std::uint64_t names_index = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  // The count is capped before it is multiplied. With at most 65536 entries of at most 65535
  // bytes, the product stays below 2^32 and cannot overflow.
  if (count == 0 || count > kMaxSections || names_index >= count ||
      !within(header.e_shoff, count * header.e_shentsize, file_size)) {
    return result;
  }
  std::vector<Elf64_Shdr> sections(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!file.read_at(header.e_shoff + i * header.e_shentsize, &sections[i], sizeof(Elf64_Shdr))) return result;
  }

  const Elf64_Shdr& names = sections[names_index];
  if (names.sh_type != SHT_STRTAB || names.sh_size > kMaxNamesSize ||
      !within(names.sh_offset, names.sh_size, file_size)) {
    return result;
  }
  std::vector<char> name_bytes(static_cast<std::size_t>(names.sh_size));
  if (!file.read_at(names.sh_offset, name_bytes.data(), name_bytes.size())) return result;

  const Elf64_Shdr* found = nullptr;
  for (const Elf64_Shdr& section : sections) {
    // A name must start and end inside the table before it is compared. A bad name ahead of the
    // match makes the whole lookup fail as damaged; entries after the match are not examined.
    if (section.sh_name >= name_bytes.size()) return result;
    const char* begin = name_bytes.data() + section.sh_name;
    const void* terminator = std::memchr(begin, 0, name_bytes.size() - section.sh_name);
    if (!terminator) return result;
    if (std::string_view(begin, static_cast<const char*>(terminator) - begin) == name) {
      found = &section;
      break;
    }
  }
  if (!found) {
    result.status = ElfLookup::kNoSection;
    return result;
  }
  // A section without bytes in the file, such as SHT_NOBITS, is refused even if its name matches.
  if (found->sh_type != SHT_PROGBITS || !within(found->sh_offset, found->sh_size, file_size) ||
      found->sh_size > SIZE_MAX / 2) {
    return result;
  }
  // Address and size are set before the contents are read and stay set if that read fails, so
  // callers must go by the status.
  result.address = found->sh_addr;
  result.size = found->sh_size;
  if (with_contents) {
    result.bytes.resize(static_cast<std::size_t>(found->sh_size));
    if (!file.read_at(found->sh_offset, result.bytes.data(), result.bytes.size())) {
      result.bytes.clear();
      return result;
    }
  }
  result.status = ElfLookup::kFound;
  return result;
}

}  // namespace pal
