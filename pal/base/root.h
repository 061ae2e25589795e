// FV_ROOT: the one folder under which every Windows-form path, the registry
// database and the runtime state of named objects live.
#pragma once

#include <string>

namespace pal {

// The root folder, without a trailing slash. FV_ROOT from the environment when
// set; otherwise /var/lib/folivar7310 for root and ~/.local/share/folivar7310
// for other users. Read on every call, so a test may change it before use.
std::string fv_root();

// The folder for runtime state (named objects, shared memory, sockets):
// FV_ROOT/run, created on first use with owner-only permissions. Empty when it
// cannot be created.
std::string runtime_dir();

// Creates a folder and its parents with the given mode; true when it exists.
bool make_dirs(const std::string& path, unsigned mode);

}  // namespace pal
