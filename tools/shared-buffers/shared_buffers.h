// The in-process server of the shared-buffer classes (libfvsharedbuffers.so)
// and their registration. The classes' interfaces are the platform layer's
// (pal/sharedbuffers/shared_buffers.h).
#pragma once

#include "pal/sharedbuffers/shared_buffers.h"

// The file name of the library, as its classes are registered
// (InprocServer32, in the install folder).
inline constexpr const wchar_t* kSharedBuffersLibrary = L"libfvsharedbuffers.so";

namespace fvbuf {

// Registers the three classes (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32,
// threading model Both) with the library at `libraryPath`, an absolute path;
// null: the library of the package's own folder. ERROR_SUCCESS or the
// registry's error (ERROR_FILE_NOT_FOUND when the library is not there).
LONG RegisterSharedBufferClasses(const wchar_t* libraryPath = nullptr);

}  // namespace fvbuf
