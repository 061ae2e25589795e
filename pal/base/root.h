// FV_ROOT: the one folder under which every Windows-form path and the registry
// database live; and the runtime folder beside it, where named objects, shared
// memory and sockets are kept.
#pragma once

#include <string>

namespace pal {

// The root folder, without a trailing slash. FV_ROOT from the environment when
// set; otherwise /var/lib/folivar7310 for root and ~/.local/share/folivar7310
// for other users. Read on every call, so a test may change it before use.
std::string fv_root();

// The folder for runtime state (named objects, shared memory, sockets) of the
// current root, created on first use with owner-only permissions; empty when
// it cannot be created. It lies on a memory file system, where Linux keeps
// runtime state, so that shared memory is never written back to a disk:
// /run/folivar7310 for root (when /run is memory-backed), otherwise
// $XDG_RUNTIME_DIR/folivar7310, otherwise a private folder
// /dev/shm/folivar7310-<uid>; in it one folder per root, root-<hash of the
// root's path>, so that every root (each test has its own) keeps its own
// objects and the processes of one root meet. Only when no memory file system
// is usable it is FV_ROOT/run, as a folder of this user only.
std::string runtime_dir();

// The path runtime_dir() gives for the current root, without making it.
std::string runtime_dir_path();

// Makes `path` a folder of this user only, when missing: true when it is a
// real folder (not a link) owned by this user, whose group and other rights
// are then taken away; false for anything else, which is left as it is.
bool private_folder(const std::string& path);

// Creates a folder and its parents with the given mode; true when it exists.
bool make_dirs(const std::string& path, unsigned mode);

}  // namespace pal
