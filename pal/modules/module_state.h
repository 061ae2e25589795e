// What the loader and the resource functions of this area share.
#pragma once

#include "pal/base/types.h"

namespace pal {

// True for the pseudo module of a built-in system library.
bool is_builtin_module(HMODULE module);

// Drops what the resource functions remember of a module that is being
// unloaded.
void forget_module_resources(HMODULE module);

}  // namespace pal
