// The namespace of named kernel objects (events, semaphores, mutexes and file
// mappings) of one FV_ROOT, shared by every process that uses that FV_ROOT.
//
// How a name is kept:
// - A name is checked before use: no '/', no NUL, no '\' after an optional
//   "Global\" or "Local\" prefix, no invalid code point, at most MAX_PATH
//   characters; otherwise ERROR_INVALID_NAME. Both prefixes lead into the one
//   namespace, so "Global\X", "Local\X" and "X" are the same object. Names are
//   case-sensitive. All kinds share the namespace: a name that an object of
//   another kind uses is refused with ERROR_INVALID_HANDLE.
// - Each object is one file in the runtime folder's objects/ (owner-only, mode 0600,
//   opened with O_NOFOLLOW). Its file name is a hash of the name; the name is
//   stored inside and compared on every open, so the file name is never built
//   from a client's text. The file holds a header and the kind's shared state
//   (the payload), which every process maps shared.
// - Every holder (one per create or open) keeps a shared flock on the file.
//   When a holder goes and an exclusive non-blocking flock then succeeds, it
//   was the last one and removes the file. A process that dies loses its
//   flocks with its file descriptors, so an opener that finds a file on which
//   it can take the exclusive lock knows that every holder is gone: the object
//   no longer exists and is started afresh (create) or removed (open).
//   Opening, creating and removing run under an flock on
//   objects/namespace.lock in the runtime folder, so they are race-free across
//   processes.
// - A file of another user, or one that is not a regular file, is refused with
//   ERROR_ACCESS_DENIED.
// - An object may keep data beyond its payload in the same file, from
//   data_offset() on (the memory of a file mapping); it goes with the file.
// - Whenever an object is made afresh, the files of other objects whose
//   holders are all gone (killed processes) are removed as well, so that their
//   data does not stay behind when nobody opens their names again.
//
// A holder's file descriptor is closed on exec; a process that forks without
// exec shares its parent's holds until it exits.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pal/base/types.h"

namespace pal {

enum class NamedKind : std::uint32_t { event = 1, semaphore = 2, mutex = 3, mapping = 4 };

// Checks an object name from a client. An empty name stands for an unnamed
// object: true with `key` empty. A valid name gives true and `key`, the name
// without its prefix in UTF-8. Otherwise false with ERROR_INVALID_NAME.
bool object_name_key(std::wstring_view name, std::string& key);

// The same for a nul-terminated name (null or "" is unnamed).
bool object_name_key(LPCWSTR name, std::string& key);

// What identifies one object in every process: two holders of the same object
// have equal identities.
struct ObjectIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const ObjectIdentity&) const = default;
};

// One holder's claim on a named object: the open file, its shared flock and
// the shared mapping of its payload. Destroying it gives up the claim; the last
// claim removes the object.
class NamedObjectFile {
 public:
  ~NamedObjectFile();
  NamedObjectFile(const NamedObjectFile&) = delete;
  NamedObjectFile& operator=(const NamedObjectFile&) = delete;

  // The kind's shared state, `payload_size` bytes, zero when started afresh.
  void* payload() const { return payload_; }
  ObjectIdentity identity() const { return identity_; }

  // The object's file, for data beyond the payload: from data_offset() on
  // (a multiple of the page size), which is where the file ends when the
  // object is made.
  int fd() const { return fd_; }
  std::uint64_t data_offset() const { return map_size_; }

 private:
  friend struct NamedObjectAccess;
  NamedObjectFile() = default;

  std::string dir_;
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  void* payload_ = nullptr;
  ObjectIdentity identity_;
};

enum class NamedOpen { create_or_open, open_existing };

// Opens the named object `key` (from object_name_key, not empty) of `kind`
// whose payload is `payload_size` bytes. With create_or_open an absent (or
// dead) object is made: its payload starts zeroed and `init` fills it in; when
// `init` returns false the object is not made (init sets the last error).
// `existed` tells whether the object was there before. Failures give nullptr
// and the last error: ERROR_FILE_NOT_FOUND (absent, open_existing),
// ERROR_INVALID_HANDLE (the name belongs to an object of another kind),
// ERROR_ACCESS_DENIED (not the caller's file), or the system's error.
std::unique_ptr<NamedObjectFile> open_named_object(const std::string& key, NamedKind kind, std::size_t payload_size,
                                                   NamedOpen mode, const std::function<bool(NamedObjectFile&)>& init,
                                                   bool& existed);

}  // namespace pal
