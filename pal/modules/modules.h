// The modules area: loading libraries and binding exports, resources embedded
// in our modules, and version information. Include this header for all of it.
#pragma once

#include "pal/modules/loader.h"
#include "pal/modules/resources.h"
#include "pal/modules/version.h"
