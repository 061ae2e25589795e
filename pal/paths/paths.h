// The paths area: Windows-form paths on Linux, known folders, files and
// folders, file handles, module file names, path splitting and the
// environment. Include this header for all of it.
//
// How Windows-form paths map under FV_ROOT is described in mapping.h:
//   X:\a\b -> FV_ROOT/drive_x/a/b, \\srv\sh\a -> FV_ROOT/unc/srv/sh/a,
//   Z:\a -> /a, a native absolute path is kept; existing components are
//   found without regard to case.
#pragma once

#include "pal/paths/environment.h"
#include "pal/paths/file_io.h"
#include "pal/paths/files.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/paths/module_path.h"
#include "pal/paths/splitpath.h"
