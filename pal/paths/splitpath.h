// The C runtime's secure path splitting and joining, with its rules:
//
// _wsplitpath_s(path, drive, n, dir, n, fname, n, ext, n): drive is "X:" when
// the second character is ":", dir runs to the last "\" or "/" (included),
// ext from the last "." of the rest (included), fname is what lies between.
// A component buffer may be null only with a size of 0. Result 0; EINVAL for a
// null path or a buffer/size mismatch; ERANGE when a component does not fit.
// On either error every given buffer is set to the empty string.
//
// _wmakepath_s(path, size, drive, dir, fname, ext): the drive's first letter
// and ":", the folder with a "\" added when it does not end in "\" or "/", the
// name, and the extension with a "." put before it when it has none. Null
// parts count as empty. Result 0; EINVAL for a null path or a size of 0;
// ERANGE when the result does not fit (path is then the empty string).
#pragma once

#include <cstddef>

using errno_t = int;

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

errno_t _wsplitpath_s(const wchar_t* path, wchar_t* drive, std::size_t driveNumberOfElements, wchar_t* dir,
                      std::size_t dirNumberOfElements, wchar_t* fname, std::size_t nameNumberOfElements, wchar_t* ext,
                      std::size_t extNumberOfElements);
errno_t _wmakepath_s(wchar_t* path, std::size_t sizeInWords, const wchar_t* drive, const wchar_t* dir,
                     const wchar_t* fname, const wchar_t* ext);
