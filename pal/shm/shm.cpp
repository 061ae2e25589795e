#include "pal/shm/shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pal/base/root.h"
#include "pal/sync/named_object.h"

namespace pal {

namespace {

// What a named mapping keeps in its namespace entry.
struct MappingRecord {
  std::uint64_t size;
  std::uint32_t writable;
  std::uint32_t creator_pid;
  std::uint64_t creator_start;
};

// When the process began, in clock ticks since boot (field 22 of
// /proc/<pid>/stat), so that a process id is told apart from a later process
// that got the same id. 0 when it cannot be read.
std::uint64_t process_start_time(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  // The command name in parentheses may hold blanks and parentheses itself.
  const char* p = std::strrchr(text, ')');
  if (!p) return 0;
  ++p;
  // Fields from the state (field 3) on; the start time is field 22.
  for (int field = 2; field < 22 && p; ++field) {
    while (*p == ' ') ++p;
    if (field == 21) return std::strtoull(p, nullptr, 10);
    p = std::strchr(p, ' ');
  }
  return 0;
}

// The memory of one mapping as this process reaches it: shared by the handles
// of one create or open and by the views made through them, so the mapping
// lives while any of them does. A named mapping's memory is the file of its
// namespace entry from `base` on; an unnamed one's is a memfd of its own.
//
// The memory is mapped into the process whole, once for reading and once for
// reading and writing as views ask for them, and every view is a place in
// that mapping: a host and a service that map and unmap a block of a shared
// buffer for every transfer then neither map pages afresh nor flush the
// mappings of every processor each time. The whole mapping goes with the
// memory.
struct MappingMemory {
  std::unique_ptr<NamedObjectFile> entry;  // named mappings only
  int own_fd = -1;                         // unnamed mappings only
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  bool writable = false;
  DWORD creator_pid = 0;
  std::uint64_t creator_start = 0;

  MappingMemory() = default;
  MappingMemory(const MappingMemory&) = delete;
  MappingMemory& operator=(const MappingMemory&) = delete;
  ~MappingMemory() {
    for (void* whole : wholes)
      if (whole) munmap(whole, static_cast<std::size_t>(size));
    if (own_fd >= 0) close(own_fd);
  }
  int fd() const { return entry ? entry->fd() : own_fd; }

  // The whole memory mapped for reading, or for reading and writing; null
  // with errno when it cannot be mapped.
  std::uint8_t* whole(bool write) {
    std::lock_guard guard(wholes_lock);
    void*& whole = wholes[write ? 1 : 0];
    if (!whole) {
      void* p = mmap(nullptr, static_cast<std::size_t>(size), write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                     fd(), static_cast<off_t>(base));
      if (p == MAP_FAILED) return nullptr;
      whole = p;
    }
    return static_cast<std::uint8_t*>(whole);
  }

 private:
  std::mutex wholes_lock;
  void* wholes[2] = {nullptr, nullptr};
};

class FileMapping final : public KernelObject {
 public:
  FileMapping(std::shared_ptr<MappingMemory> memory, DWORD access) : memory_(std::move(memory)), access_(access) {}
  const std::shared_ptr<MappingMemory>& memory() const { return memory_; }
  DWORD access() const { return access_; }

 private:
  std::shared_ptr<MappingMemory> memory_;
  DWORD access_;
};

// A view's base address: the mapping it lies in, and how many views of that
// place are not yet unmapped.
struct View {
  std::shared_ptr<MappingMemory> memory;
  std::size_t count = 0;
};

struct ViewTable {
  std::mutex lock;
  std::map<std::uintptr_t, View> views;
};

ViewTable& view_table() {
  // Never destroyed: views may be unmapped from static destructors of other
  // libraries.
  static ViewTable* table = new ViewTable;
  return *table;
}

std::nullptr_t fail_null(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Commits `size` bytes of memory from `offset` on; the Windows error on
// failure, 0 on success.
DWORD commit(int fd, std::uint64_t offset, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(INT64_MAX) - offset) return ERROR_NOT_ENOUGH_MEMORY;
  int rc = posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(size));
  if (rc == EOPNOTSUPP || rc == EINVAL) {
    rc = ftruncate(fd, static_cast<off_t>(offset + size)) == 0 ? 0 : errno;
  }
  if (rc == 0) return 0;
  return rc == ENOSPC || rc == EFBIG || rc == ENOMEM ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)
                                                     : win32_error_from_errno(rc);
}

// True when the file still holds `size` bytes from `offset` on (nobody shrank
// it behind our back), so that touching a view cannot fault.
bool holds(int fd, std::uint64_t offset, std::uint64_t size) {
  struct stat st {};
  return fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= offset + size;
}

// The named mappings this process holds, by runtime folder and name: a
// second create or open of a mapping the process still holds shares its
// memory (and so its whole mapping), instead of opening and mapping the same
// memory again, as a service does that opens a client's buffer for every
// read while it keeps it open.
struct HeldMappings {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<MappingMemory>> held;
};

HeldMappings& held_mappings() {
  static HeldMappings* held = new HeldMappings;  // used from static destructors too
  return *held;
}

std::shared_ptr<MappingMemory> open_named_afresh(const std::string& key, NamedOpen mode, std::uint64_t size,
                                                 bool writable, bool& existed);

// Creates or opens a named mapping.
std::shared_ptr<MappingMemory> open_named(const std::string& key, NamedOpen mode, std::uint64_t size, bool writable,
                                          bool& existed) {
  const std::string where = runtime_dir_path() + '\n' + key;
  HeldMappings& held = held_mappings();
  std::lock_guard guard(held.lock);
  if (auto it = held.held.find(where); it != held.held.end()) {
    if (std::shared_ptr<MappingMemory> memory = it->second.lock()) {
      if (holds(memory->fd(), memory->base, memory->size)) {
        existed = true;
        return memory;
      }
    }
    held.held.erase(it);
  }
  std::shared_ptr<MappingMemory> memory = open_named_afresh(key, mode, size, writable, existed);
  if (memory) {
    // Names whose mappings are gone leave the table now and then.
    if (held.held.size() > 64)
      std::erase_if(held.held, [](const auto& entry) { return entry.second.expired(); });
    held.held[where] = memory;
  }
  return memory;
}

std::shared_ptr<MappingMemory> open_named_afresh(const std::string& key, NamedOpen mode, std::uint64_t size,
                                                 bool writable, bool& existed) {
  auto memory = std::make_shared<MappingMemory>();
  memory->entry = open_named_object(
      key, NamedKind::mapping, sizeof(MappingRecord), mode,
      [&](NamedObjectFile& entry) {
        if (DWORD error = commit(entry.fd(), entry.data_offset(), size)) {
          SetLastError(error);
          return false;
        }
        auto* record = static_cast<MappingRecord*>(entry.payload());
        record->size = size;
        record->writable = writable ? 1 : 0;
        record->creator_pid = static_cast<std::uint32_t>(getpid());
        record->creator_start = process_start_time(getpid());
        return true;
      },
      existed);
  if (!memory->entry) return nullptr;
  const auto* record = static_cast<const MappingRecord*>(memory->entry->payload());
  memory->base = memory->entry->data_offset();
  memory->size = record->size;
  memory->writable = record->writable != 0;
  memory->creator_pid = record->creator_pid;
  memory->creator_start = record->creator_start;
  if (memory->size == 0 || !holds(memory->fd(), memory->base, memory->size)) return fail_null(ERROR_INVALID_HANDLE);
  return memory;
}

HANDLE insert_mapping(std::shared_ptr<MappingMemory> memory, DWORD access, bool existed) {
  HANDLE handle = insert_handle(std::make_shared<FileMapping>(std::move(memory), access));
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

}  // namespace pal

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) return pal::fail_null(ERROR_INVALID_HANDLE);
  const DWORD page = protect & ~static_cast<DWORD>(SEC_COMMIT);
  if (page != PAGE_READONLY && page != PAGE_READWRITE) return pal::fail_null(ERROR_INVALID_PARAMETER);
  const std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (size == 0) return pal::fail_null(ERROR_INVALID_PARAMETER);
  const bool writable = page == PAGE_READWRITE;
  std::string key;
  if (!pal::object_name_key(name, key)) return nullptr;

  if (key.empty()) {
    auto memory = std::make_shared<pal::MappingMemory>();
    memory->own_fd = memfd_create("fv-mapping", MFD_CLOEXEC);
    if (memory->own_fd < 0) return pal::fail_null(pal::win32_error_from_errno(errno));
    if (DWORD error = pal::commit(memory->own_fd, 0, size)) return pal::fail_null(error);
    memory->size = size;
    memory->writable = writable;
    memory->creator_pid = static_cast<DWORD>(getpid());
    memory->creator_start = pal::process_start_time(getpid());
    return pal::insert_mapping(std::move(memory), FILE_MAP_ALL_ACCESS, false);
  }
  bool existed = false;
  auto memory = pal::open_named(key, pal::NamedOpen::create_or_open, size, writable, existed);
  if (!memory) return nullptr;
  return pal::insert_mapping(std::move(memory), FILE_MAP_ALL_ACCESS, existed);
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL, LPCWSTR name) {
  std::string key;
  if (!pal::object_name_key(name, key)) return nullptr;
  if (key.empty()) return pal::fail_null(ERROR_INVALID_PARAMETER);
  bool existed = false;
  auto memory = pal::open_named(key, pal::NamedOpen::open_existing, 0, false, existed);
  if (!memory) return nullptr;
  if ((desiredAccess & FILE_MAP_WRITE) && !memory->writable) return pal::fail_null(ERROR_ACCESS_DENIED);
  return pal::insert_mapping(std::move(memory), desiredAccess, false);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap) {
  auto object = pal::lookup_handle_as<pal::FileMapping>(mapping);
  if (!object) return nullptr;
  const auto& memory = object->memory();
  const bool want_write = (desiredAccess & FILE_MAP_WRITE) != 0;
  const bool want_read = (desiredAccess & FILE_MAP_READ) != 0;
  if (!want_write && !want_read) return pal::fail_null(ERROR_INVALID_PARAMETER);
  if (want_write && (!(object->access() & FILE_MAP_WRITE) || !memory->writable)) {
    return pal::fail_null(ERROR_ACCESS_DENIED);
  }
  if (!want_write && !(object->access() & (FILE_MAP_READ | FILE_MAP_WRITE))) {
    return pal::fail_null(ERROR_ACCESS_DENIED);
  }
  const std::uint64_t offset = (static_cast<std::uint64_t>(fileOffsetHigh) << 32) | fileOffsetLow;
  if (offset % pal::kAllocationGranularity != 0) return pal::fail_null(ERROR_MAPPED_ALIGNMENT);
  if (offset >= memory->size) return pal::fail_null(ERROR_ACCESS_DENIED);
  const std::uint64_t room = memory->size - offset;
  if (numberOfBytesToMap > room) return pal::fail_null(ERROR_ACCESS_DENIED);
  const std::uint64_t length = numberOfBytesToMap ? numberOfBytesToMap : room;
  if (!pal::holds(memory->fd(), memory->base + offset, length)) return pal::fail_null(ERROR_ACCESS_DENIED);
  std::uint8_t* whole = memory->whole(want_write);
  if (!whole) {
    return pal::fail_null(errno == ENOMEM ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)
                                          : pal::win32_error_from_errno(errno));
  }
  std::uint8_t* base = whole + offset;
  auto& table = pal::view_table();
  std::lock_guard guard(table.lock);
  pal::View& view = table.views[reinterpret_cast<std::uintptr_t>(base)];
  view.memory = memory;
  ++view.count;
  return base;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  std::shared_ptr<pal::MappingMemory> released;
  {
    auto& table = pal::view_table();
    std::lock_guard guard(table.lock);
    auto it = table.views.find(reinterpret_cast<std::uintptr_t>(baseAddress));
    if (it == table.views.end()) return pal::fail(ERROR_INVALID_ADDRESS);
    if (--it->second.count > 0) return TRUE;
    released = std::move(it->second.memory);
    table.views.erase(it);
  }
  // The last view of a mapping whose handles are closed removes it: outside
  // the table's lock, as that takes the namespace lock.
  released.reset();
  return TRUE;
}

namespace pal {

bool file_mapping_info(HANDLE mapping, FileMappingInfo& info) {
  auto object = lookup_handle_as<FileMapping>(mapping);
  if (!object) return false;
  const auto& memory = object->memory();
  info.size = memory->size;
  info.writable = memory->writable;
  info.creator_pid = memory->creator_pid;
  return true;
}

bool is_mapping_creator(HANDLE mapping, DWORD pid) {
  auto object = lookup_handle_as<FileMapping>(mapping);
  if (!object) return false;
  const auto& memory = object->memory();
  if (pid == 0 || memory->creator_pid != pid) return false;
  const std::uint64_t start = process_start_time(static_cast<pid_t>(pid));
  return start != 0 && start == memory->creator_start;
}

}  // namespace pal
