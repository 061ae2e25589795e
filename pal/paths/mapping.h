// How Windows-form paths map to native paths under FV_ROOT.
//
//   X:\a\b            -> FV_ROOT/drive_x/a/b   (drive letters A: to Y:, in lower
//                                              case in the folder name)
//   Z:\a\b            -> /a/b                  (Z: is reserved for the native
//                                              file system as a whole)
//   X:a               -> as X:\a               (there is no per-drive current
//                                              folder)
//   \\?\X:\a, \\.\X:\a -> as X:\a              (the long-path prefix is dropped)
//   \\?\UNC\srv\sh\a  -> as \\srv\sh\a
//   \\srv\sh\a        -> FV_ROOT/unc/srv/sh/a
//   \\?\name, \\.\name -> FV_ROOT/dev/name     (device namespace; CreateFileW
//                                              hands these to the device hook)
//   \a\b              -> as C:\a\b             (rooted without a drive)
//   a\b, .\a, ..\a    -> relative to the current folder
//   /abs/native/path  -> kept (a path that begins with "/" is already native)
//
// Backslashes and slashes both separate components; empty components and "."
// are dropped and ".." removes the component before it without ever climbing
// above the root of its drive (or the share of a UNC path). Each component that
// exists on disk is matched without regard to case: an exact match wins, else a
// unique case-insensitive match; a component that has no match, or more than
// one, and everything after it are kept as written. Text after an embedded
// NUL is ignored. The drive C: always exists: its folder is created on first
// use; any other drive exists when its folder exists.
//
// The reverse: FV_ROOT/drive_x/... is shown as X:\..., FV_ROOT/unc/s/h/... as
// \\s\h\..., and any other native path as a path on the reserved drive Z:
// (Z:\ stands for /), which to_native_path maps back to the same native path.
#pragma once

#include <string>
#include <string_view>

#include "pal/base/types.h"
#include "pal/base/utf.h"

namespace pal {

// The native Linux path for a Windows-form path (see above).
std::string to_native_path(std::wstring_view windows_path);

// The Windows-form path for a native path (relative paths are taken from the
// current folder).
std::wstring to_windows_path(const std::string& native);

// The full Windows form of a path: relative paths are joined to the current
// folder, separators become backslashes, "." and ".." are resolved, the
// \\?\ prefix is dropped; a trailing separator is kept. Letter case is kept
// as written (nothing is looked up on disk).
std::wstring full_windows_path(std::wstring_view path);

// The current folder as a native path ("/" when it cannot be read).
std::string current_native_folder();

// Backslash and slash both separate the components of a Windows-form path.
inline bool is_path_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Simple upper-case folding, as Windows compares file, section and key names.
wchar_t fold_case(wchar_t c);
std::wstring fold_case(std::wstring_view text);
bool iequals(std::wstring_view a, std::wstring_view b);

// The error that Windows gives for a path that does not exist:
// ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
DWORD missing_path_error(const std::string& native);

// The Windows error for errno after a call on `native`, with ENOENT and
// ENOTDIR told apart as missing_path_error does.
DWORD path_error_from_errno(int err, const std::string& native);

// True when the queries answer as a 32-bit Windows (environment variable
// FV_32BIT_WINDOWS=1), so the 32-bit branches of callers can be tested.
bool is_32bit_windows();

}  // namespace pal
