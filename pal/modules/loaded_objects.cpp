/*
 * Takes a snapshot of the objects the dynamic loader has mapped, with their bases, segments and
 * names. The loader's callback collects the raw data, a second pass settles the bases and the
 * program's name, and file paths are resolved just for the objects handed out with a path. Nothing
 * is cached, so libraries loaded or unloaded later show up in the next call.
 */
#include "pal/modules/loaded_objects.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace pal {

namespace {

// readlink adds no terminating null, so the string is built from the returned length. A failure
// gives an empty string.
std::string program_path() {
  char buffer[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// Called by dl_iterate_phdr for each object; returning 0 keeps the iteration going, also for an
// object that is skipped.
int collect(dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::vector<LoadedObject>*>(data);
  LoadedObject object;
  object.bias = info->dlpi_addr;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t lowest = UINTPTR_MAX;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    object.segments.emplace_back(start, start + ph.p_memsz);
    // Rounds down to the page start: with 4096-byte pages, 0x1234 becomes 0x1000.
    lowest = std::min(lowest, start & ~(page - 1));
  }
  // Objects without a loaded segment are dropped, which lets walk take the first segment without a
  // check.
  if (object.segments.empty()) return 0;
  object.base = reinterpret_cast<HMODULE>(lowest);
  // The loader reports the main program first, so the first object kept is taken as the program.
  object.is_program = out->empty();
  object.name = info->dlpi_name ? info->dlpi_name : "";
  out->push_back(std::move(object));
  return 0;
}

}  // namespace

// The whole range must lie in one segment. In 0x1000 to 0x3000, address 0x2ff0 with size 0x20
// fails because only 0x10 bytes remain. Comparing with the remainder avoids an overflowing sum.
bool LoadedObject::holds(std::uintptr_t address, std::uint64_t size) const {
  for (const auto& [start, end] : segments) {
    if (address >= start && address <= end && size <= end - address) return true;
  }
  return false;
}

namespace {

// The objects with their bases and names; paths are filled by the callers
// that need them.
std::vector<LoadedObject> walk() {
  std::vector<LoadedObject> out;
  dl_iterate_phdr(collect, &out);
  // dladdr takes the loader's other lock, so it is asked only after the walk.
  for (LoadedObject& object : out) {
    Dl_info dl {};
    // The base reported by dladdr replaces the rounded one; the rounded address stays as the
    // fallback when dladdr finds nothing.
    if (dladdr(reinterpret_cast<void*>(object.segments.front().first), &dl) != 0 && dl.dli_fbase) {
      object.base = static_cast<HMODULE>(dl.dli_fbase);
    }
    // The loader reports the main program with an empty name, so its path is taken from /proc.
    if (object.is_program) object.name = program_path();
  }
  return out;
}

void fill_path(LoadedObject& object) { object.path = object.name.empty() ? object.name : real_path(object.name); }

}  // namespace

std::vector<LoadedObject> loaded_objects() {
  std::vector<LoadedObject> out = walk();
  for (LoadedObject& object : out) fill_path(object);
  return out;
}

HMODULE program_module() {
  std::vector<LoadedObject> objects = walk();
  return objects.empty() ? nullptr : objects.front().base;
}

std::optional<LoadedObject> loaded_object_at(const void* address) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  for (LoadedObject& object : walk()) {
    // The base is compared separately because rounding can put it below the first segment. The
    // size of 1 excludes the address just past a segment's end.
    if (reinterpret_cast<std::uintptr_t>(object.base) == where || object.holds(where, 1)) {
      fill_path(object);
      return std::move(object);
    }
  }
  return std::nullopt;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves links and relative parts. A path that cannot be resolved comes back unchanged, so the
// result need not exist on disk. realpath allocates the buffer, which is freed once it has been
// copied.
std::string real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string result = resolved;
  free(resolved);
  return result;
}

}  // namespace pal
